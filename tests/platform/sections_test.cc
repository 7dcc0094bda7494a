// Sections and views: sharing between views, real read-only protection, view sizes, memory that
// outlives the handles, and the refusals.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "platform/errors.h"
#include "platform/events.h"
#include "platform/fault_injection.h"
#include "platform/handles.h"
#include "platform/sections.h"

namespace platform {
namespace {

// The page size is read at run time, so the expected view sizes are written as multiples of it and
// hold on 4 KiB and 64 KiB pages alike.
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Makes an unnamed section backed by memory, not by a file. The size goes into the low 32 bits
// with the high half 0. A failure comes back as null, which the tests look for together with
// GetLastError.
Handle NewSection(uint32_t bytes, uint32_t protect = SEC_COMMIT | PAGE_READWRITE) {
  return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, protect, 0, bytes, nullptr);
}

// Asks for a view of the whole section at an address the call chooses. Both outputs are in-out
// parameters, so they are cleared first: a leftover address would count as a base chosen by the
// caller, and a leftover size would limit the view. Tests that need a particular size or base call
// NtMapViewOfSection themselves.
NTSTATUS Map(Handle section, uint32_t protect, void** view, size_t* size) {
  *view = nullptr;
  *size = 0;
  return NtMapViewOfSection(section, GetCurrentProcess(), view, 0, 0, nullptr, size, ViewUnmap, 0,
                            protect);
}

TEST(Sections, ViewsShareTheMemoryInWholePages) {
  // 116 bytes is far less than a page, yet both views must come back a full page long.
  Handle section = NewSection(100 + 16);
  ASSERT_NE(section, nullptr);
  void* writer;
  void* reader;
  size_t writer_size, reader_size;
  ASSERT_EQ(Map(section, PAGE_READWRITE, &writer, &writer_size), STATUS_SUCCESS);
  ASSERT_EQ(Map(section, PAGE_READONLY, &reader, &reader_size), STATUS_SUCCESS);
  EXPECT_EQ(writer_size, kPage);
  EXPECT_EQ(reader_size, kPage);
  EXPECT_NE(writer, reader);
  EXPECT_EQ(static_cast<unsigned char*>(reader)[kPage - 1], 0);  // zero-filled, whole page usable
  // Seven bytes include the terminating null, so the string comparison through the other view
  // stops inside the copied text.
  std::memcpy(writer, "shared", 7);
  // The last byte of the page lies far past the 116 bytes asked for, so this shows that the
  // rounded-up tail is shared as well.
  static_cast<char*>(writer)[kPage - 1] = 'z';
  EXPECT_STREQ(static_cast<char*>(reader), "shared");
  EXPECT_EQ(static_cast<char*>(reader)[kPage - 1], 'z');
  EXPECT_EQ(NtUnmapViewOfSection(GetCurrentProcess(), writer), STATUS_SUCCESS);
  EXPECT_EQ(NtUnmapViewOfSection(GetCurrentProcess(), reader), STATUS_SUCCESS);
  EXPECT_NE(CloseHandle(section), 0);
}

TEST(Sections, ViewSizeRoundsUpAndMayBeSmallerThanTheSection) {
  // One byte more than three pages takes a fourth page, hence the expected size of 4 * kPage.
  Handle section = NewSection(static_cast<uint32_t>(3 * kPage + 1));
  void* view = nullptr;
  size_t size = 0;
  ASSERT_EQ(Map(section, PAGE_READWRITE, &view, &size), STATUS_SUCCESS);
  EXPECT_EQ(size, 4 * kPage);
  NtUnmapViewOfSection(GetCurrentProcess(), view);
  // The address has to go back to null before the next call, because a non-null base is refused,
  // as MappingRefusals shows.
  view = nullptr;
  // One page and one byte rounds up to two pages, which is half of the four-page section.
  size = kPage + 1;
  ASSERT_EQ(NtMapViewOfSection(section, GetCurrentProcess(), &view, 0, 0, nullptr, &size, ViewShare,
                               0, PAGE_READONLY),
            STATUS_SUCCESS);
  EXPECT_EQ(size, 2 * kPage);
  NtUnmapViewOfSection(GetCurrentProcess(), view);
  view = nullptr;
  // Rounded up, this would be five pages, one more than the section has. The refusal must leave
  // both in-out values as they were passed in.
  size = 4 * kPage + 1;
  EXPECT_EQ(NtMapViewOfSection(section, GetCurrentProcess(), &view, 0, 0, nullptr, &size, ViewShare,
                               0, PAGE_READONLY),
            STATUS_INVALID_VIEW_SIZE);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(size, 4 * kPage + 1);
  CloseHandle(section);
}

// The section is reached through two handles, and both are closed before the views are used. From
// then on the views alone hold the memory, first two of them and then one.
TEST(Sections, ViewsKeepTheMemoryAfterTheHandlesAreClosed) {
  Handle section = NewSection(64);
  Handle copy = nullptr;
  ASSERT_NE(DuplicateHandle(GetCurrentProcess(), section, GetCurrentProcess(), &copy,
                            SECTION_ALL_ACCESS, 0, 0),
            0);
  void* writer;
  void* reader;
  size_t size;
  ASSERT_EQ(Map(section, PAGE_READWRITE, &writer, &size), STATUS_SUCCESS);
  // Mapping through the duplicate shows that it names the same section and not a copy of its
  // contents.
  ASSERT_EQ(Map(copy, PAGE_READONLY, &reader, &size), STATUS_SUCCESS);
  ASSERT_NE(CloseHandle(section), 0);
  ASSERT_NE(CloseHandle(copy), 0);
  static_cast<char*>(writer)[10] = 'x';
  EXPECT_EQ(static_cast<char*>(reader)[10], 'x');
  NtUnmapViewOfSection(GetCurrentProcess(), writer);
  // Removing the writer's view must not take the memory from the reader, which still sees the byte
  // stored earlier.
  EXPECT_EQ(static_cast<char*>(reader)[10], 'x');
  NtUnmapViewOfSection(GetCurrentProcess(), reader);
}

// The suite name ends in DeathTest so that GoogleTest runs it ahead of the ordinary suites, before
// they have had a chance to start threads.
TEST(SectionsDeathTest, AWriteThroughAReadOnlyViewFaults) {
  Handle section = NewSection(64);
  void* reader;
  size_t size;
  ASSERT_EQ(Map(section, PAGE_READONLY, &reader, &size), STATUS_SUCCESS);
  // The store runs in a child process, so the view stays usable here afterwards. The volatile cast
  // stops the compiler from dropping a store whose result is not read, and the empty pattern
  // accepts any text on standard error.
  EXPECT_DEATH(static_cast<volatile char*>(reader)[0] = 1, "");
  // Nor can its protection be raised.
  EXPECT_NE(mprotect(reader, size, PROT_READ | PROT_WRITE), 0);
  NtUnmapViewOfSection(GetCurrentProcess(), reader);
  CloseHandle(section);
}

// Two separate limits give two statuses: the protection the section was created with gives
// STATUS_SECTION_PROTECTION, and the rights of the handle give STATUS_ACCESS_DENIED. In both
// halves a read-only view must still succeed.
TEST(Sections, ReadOnlySectionsAndAccessRights) {
  Handle read_only = NewSection(64, PAGE_READONLY);
  ASSERT_NE(read_only, nullptr);
  void* view;
  size_t size;
  EXPECT_EQ(Map(read_only, PAGE_READWRITE, &view, &size), STATUS_SECTION_PROTECTION);
  ASSERT_EQ(Map(read_only, PAGE_READONLY, &view, &size), STATUS_SUCCESS);
  NtUnmapViewOfSection(GetCurrentProcess(), view);

  Handle section = NewSection(64);
  Handle readable = nullptr;
  // The section itself is read-write; the duplicate handle carries read access alone, so the next
  // refusal can come from nothing but the handle.
  ASSERT_NE(DuplicateHandle(GetCurrentProcess(), section, GetCurrentProcess(), &readable,
                            FILE_MAP_READ, 0, 0),
            0);
  EXPECT_EQ(Map(readable, PAGE_READWRITE, &view, &size), STATUS_ACCESS_DENIED);
  ASSERT_EQ(Map(readable, PAGE_READONLY, &view, &size), STATUS_SUCCESS);
  NtUnmapViewOfSection(GetCurrentProcess(), view);
  for (Handle h : {read_only, section, readable}) CloseHandle(h);
}

TEST(Sections, CreationRefusals) {
  struct Case {
    const char* what;
    Handle file;
    uint32_t protect, high, low;
    const char16_t* name;
    uint32_t error;
  } cases[] = {
      {"size 0", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 0, nullptr, ERROR_INVALID_PARAMETER},
      {"a file", reinterpret_cast<Handle>(uintptr_t{8}), PAGE_READWRITE, 0, 64, nullptr,
       ERROR_INVALID_HANDLE},
      {"a name", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 64, u"ring", ERROR_INVALID_PARAMETER},
      {"execute protection", INVALID_HANDLE_VALUE, 0x40, 0, 64, nullptr, ERROR_INVALID_PARAMETER},
      {"more than the memory there is", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0x7FFFFFFF,
       0xFFFFFFFF, nullptr, ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const Case& c : cases) {
    // The last error is cleared before each case, so that a code left by the previous case cannot
    // pass for this one's.
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingW(c.file, nullptr, c.protect, c.high, c.low, c.name), nullptr)
        << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

TEST(Sections, MappingRefusals) {
  Handle section = NewSection(64);
  // A live handle of the wrong kind must be told apart from a dead one: the event gives a type
  // mismatch, the closed section an invalid handle.
  Handle event = CreateEventW(nullptr, 0, 0, nullptr);
  Handle closed = NewSection(64);
  CloseHandle(closed);
  void* view;
  size_t size;
  EXPECT_EQ(Map(event, PAGE_READWRITE, &view, &size), STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(Map(closed, PAGE_READWRITE, &view, &size), STATUS_INVALID_HANDLE);
  EXPECT_EQ(Map(section, 0x40, &view, &size), STATUS_INVALID_PAGE_PROTECTION);
  view = &size;  // a base address chosen by the caller
  size = 0;
  EXPECT_EQ(NtMapViewOfSection(section, GetCurrentProcess(), &view, 0, 0, nullptr, &size, ViewUnmap,
                               0, PAGE_READWRITE),
            STATUS_INVALID_PARAMETER);
  view = nullptr;
  // The offset is a whole page, so its alignment cannot be the reason for the refusal.
  int64_t offset = static_cast<int64_t>(kPage);
  EXPECT_EQ(NtMapViewOfSection(section, GetCurrentProcess(), &view, 0, 0, &offset, &size, ViewUnmap,
                               0, PAGE_READWRITE),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(NtMapViewOfSection(section, reinterpret_cast<Handle>(uintptr_t{4}), &view, 0, 0,
                               nullptr, &size, ViewUnmap, 0, PAGE_READWRITE),
            STATUS_INVALID_HANDLE);
  // Neither the refused offset nor the refused process handle may leave an address behind.
  EXPECT_EQ(view, nullptr);
  CloseHandle(section);
  CloseHandle(event);
}

TEST(Sections, UnmapTakesOnlyTheStartOfAView) {
  Handle section = NewSection(static_cast<uint32_t>(2 * kPage));
  void* view;
  size_t size;
  ASSERT_EQ(Map(section, PAGE_READWRITE, &view, &size), STATUS_SUCCESS);
  // This address is inside the two-page view but one page past its start, so it must be refused
  // without unmapping half of the view.
  EXPECT_EQ(NtUnmapViewOfSection(GetCurrentProcess(), static_cast<char*>(view) + kPage),
            STATUS_NOT_MAPPED_VIEW);
  static_cast<char*>(view)[kPage] = 1;  // still mapped
  EXPECT_EQ(NtUnmapViewOfSection(GetCurrentProcess(), view), STATUS_SUCCESS);
  // The view went away with the call above, so its former start is now as unknown as any other
  // address.
  EXPECT_EQ(NtUnmapViewOfSection(GetCurrentProcess(), view), STATUS_NOT_MAPPED_VIEW);
  CloseHandle(section);
}

TEST(Sections, InjectedFailures) {
  // The count of 1 makes the next creation fail and no later one: the NewSection further down
  // succeeds without disarming.
  fault::Arm(fault::Service::CreateFileMapping, 1, ERROR_NOT_ENOUGH_MEMORY);
  SetLastError(0);
  EXPECT_EQ(NewSection(64), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);

  Handle section = NewSection(64);
  ASSERT_NE(section, nullptr);
  fault::Arm(fault::Service::MapViewOfSection, 1, static_cast<uint32_t>(STATUS_NO_MEMORY));
  void* view;
  size_t size;
  EXPECT_EQ(Map(section, PAGE_READWRITE, &view, &size), STATUS_NO_MEMORY);
  EXPECT_EQ(view, nullptr);
  // The same section maps normally once the injected failure is used up, so the failed attempt did
  // it no harm.
  ASSERT_EQ(Map(section, PAGE_READWRITE, &view, &size), STATUS_SUCCESS);
  NtUnmapViewOfSection(GetCurrentProcess(), view);
  CloseHandle(section);
  // The failure points outlive a test, so they are cleared here to keep them from firing in a
  // later one.
  fault::DisarmAll();
}

}  // namespace
}  // namespace platform
