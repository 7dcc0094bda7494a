// Version resources through the platform calls: this test binary's own resource (stamped as
// ryhost is), fixture modules loaded with dlopen (unusual tables, no resource, damaged
// resources), the errors of each call, and the stamp in the ryhost executable itself.

#include <dlfcn.h>
#include <elf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/common/version_info_tree.h"
#include "platform/resources.h"
#include "tests/platform/crafted_resources.h"
#include "tools/ryversion/version_tree.h"

namespace platform {
namespace {

// Looks up version resources in loaded modules and compares them with what was stamped.
// VersionBlock takes a module through find, load and lock; Ask then runs one VerQueryValueW on the
// block and keeps its outputs and error in a Query, which Text, Fixed and Translations decode.
// Null stands for the executable throughout, and modules come from Fixture, which leaves them
// loaded so that pointers into them stay good. The last test reads the ryhost binary from disk
// instead, walking its ELF notes and calling the parser directly.
constexpr const char16_t* kFixedInfo = u"\\";
constexpr const char16_t* kTranslation = u"\\VarFileInfo\\Translation";
// The middle part joins language and code page in hex: 0409, then 04b0, which is 1200, the pair
// that kTranslation lists.
constexpr const char16_t* kFileVersion = u"\\StringFileInfo\\040904b0\\FileVersion";

// Widens char by char without decoding, so it is right only for ASCII text such as version
// numbers.
std::u16string U16(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

// A fixture module, loaded for the whole test program (never unloaded: resources stay valid).
HMODULE Fixture(const std::string& name) {
  std::string path = std::string(RY_RESOURCE_FIXTURE_DIR) + "/" + name + ".dll";
  // dlopen returns the same handle for a library that is already loaded, so tests may ask for one
  // fixture repeatedly.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // After a failed load the null result would mean the executable to the resource calls, so read
  // this failure before the ones that follow it.
  EXPECT_NE(module, nullptr) << dlerror();
  return module;
}

// The module's version resource through FindResourceExW, LoadResource and LockResource.
const void* VersionBlock(HMODULE module) {
  // Language 0 accepts a resource in any language, so fixtures stamped with a language are found
  // too.
  HRSRC found = FindResourceExW(module, RT_VERSION, 1, 0);
  EXPECT_NE(found, nullptr) << GetLastError();
  if (found == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(module, found);
  EXPECT_NE(loaded, nullptr) << GetLastError();
  if (loaded == nullptr) return nullptr;
  const void* block = LockResource(loaded);
  // The handle from LoadResource is already the address of the data; locking validates it and
  // gives the same address back.
  EXPECT_EQ(block, static_cast<const void*>(loaded));
  return block;
}

// The outcome of one query, with the outputs as the call left them, so failing queries can be
// checked for cleared outputs as well as for their error.
struct Query {
  Bool ok;
  const uint8_t* data;
  // Bytes for binary values (52 for the fixed block), 16-bit units including the terminator for
  // text.
  uint32_t length;
  uint32_t error;
};

// The outputs start as 1 and 99, values no correct answer gives here, so a failing call that
// leaves them untouched is noticed by the tests that expect null and 0.
Query Ask(const void* block, const char16_t* path) {
  void* buffer = reinterpret_cast<void*>(1);
  uint32_t length = 99;
  SetLastError(0);
  Bool ok = VerQueryValueW(block, path, &buffer, &length);
  return {ok, static_cast<const uint8_t*>(buffer), length, GetLastError()};
}

std::u16string Text(const Query& q) {
  EXPECT_TRUE(q.ok) << q.error;
  // A length of 0 must stop here: the subtraction below would wrap to a huge count. Otherwise one
  // unit is the terminator, so "2.0 deutsch" has length 12 and yields 11 characters.
  if (!q.ok || q.length == 0) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(q.data), q.length - 1);
}

// Reads the 32-bit word at 4 * index, so index 9 is bytes 36 to 39 of the 52. The query must have
// succeeded, since data is used unchecked.
uint32_t Fixed(const Query& q, size_t index) {
  uint32_t v = 0;
  std::memcpy(&v, q.data + 4 * index, 4);
  return v;
}

// Flattens the list to language, code page, language, code page. The length is in bytes: 4 gives
// one pair, 12 gives three.
std::vector<uint16_t> Translations(const Query& q) {
  std::vector<uint16_t> pairs(q.length / 2);
  std::memcpy(pairs.data(), q.data, pairs.size() * 2);
  return pairs;
}

TEST(Resources, TheExecutableCarriesTheProjectVersion) {
  HMODULE self = GetModuleHandleW(nullptr);
  ASSERT_NE(self, nullptr);
  const void* block = VersionBlock(self);
  ASSERT_NE(block, nullptr);
  // A null module is the executable.
  EXPECT_EQ(FindResourceExW(nullptr, RT_VERSION, 1, 0), FindResourceExW(self, RT_VERSION, 1, 0));

  Query fixed = Ask(block, kFixedInfo);
  ASSERT_TRUE(fixed.ok);
  ASSERT_EQ(fixed.length, 52u);
  EXPECT_EQ(Fixed(fixed, 0), 0xFEEF04BDu);
  std::array<uint16_t, 4> v;
  ASSERT_TRUE(ryversion::ParseVersion(RY_FILE_VERSION, &v));
  EXPECT_EQ(Fixed(fixed, 2), (uint32_t{v[0]} << 16) | v[1]);
  EXPECT_EQ(Fixed(fixed, 3), (uint32_t{v[2]} << 16) | v[3]);
  EXPECT_EQ(Fixed(fixed, 9), ryversion::kFileTypeApp);

  Query translation = Ask(block, kTranslation);
  ASSERT_TRUE(translation.ok);
  EXPECT_EQ(translation.length, 4u);
  EXPECT_EQ(Translations(translation), (std::vector<uint16_t>{0x0409, 1200}));

  Query file_version = Ask(block, kFileVersion);
  EXPECT_EQ(Text(file_version), U16(RY_FILE_VERSION));
  // The terminator counts, hence the plus one.
  EXPECT_EQ(file_version.length, std::string(RY_FILE_VERSION).size() + 1);
}

TEST(Resources, ModulesAreStampedWithTheProjectVersion) {
  const void* block = VersionBlock(Fixture("default"));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Text(Ask(block, kFileVersion)), U16(RY_FILE_VERSION));
  // The version is the same as the executable's, but the file type word must say library, not
  // application.
  EXPECT_EQ(Fixed(Ask(block, kFixedInfo), 9), ryversion::kFileTypeDll);
}

TEST(Resources, FixtureTablesReadAsStamped) {
  const void* cp1252 = VersionBlock(Fixture("cp1252"));
  ASSERT_NE(cp1252, nullptr);
  EXPECT_EQ(Translations(Ask(cp1252, kTranslation)), (std::vector<uint16_t>{0x0409, 1252}));
  // 04e4 is 1252, so the table's name agrees with the translation checked above.
  EXPECT_EQ(Text(Ask(cp1252, u"\\StringFileInfo\\040904e4\\FileVersion")), u"9.9.9.9 (1252)");
  // The path is well formed but names the 04b0 table, which this module lacks. The lookup doesn't
  // fall back to the table that exists.
  EXPECT_EQ(Ask(cp1252, kFileVersion).error, ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(Fixed(Ask(cp1252, kFixedInfo), 2), 0x00010002u);
  EXPECT_EQ(Fixed(Ask(cp1252, kFixedInfo), 3), 0x00030004u);

  const void* empty = VersionBlock(Fixture("empty_file_version"));
  ASSERT_NE(empty, nullptr);
  Query q = Ask(empty, kFileVersion);
  ASSERT_TRUE(q.ok);
  // An empty string is present and consists of its terminator alone; a missing one would make the
  // query fail.
  EXPECT_EQ(q.length, 1u);
  EXPECT_EQ(reinterpret_cast<const char16_t*>(q.data)[0], u'\0');

  const void* tables = VersionBlock(Fixture("tables"));
  ASSERT_NE(tables, nullptr);
  EXPECT_EQ(Translations(Ask(tables, kTranslation)),
            (std::vector<uint16_t>{0x0407, 1200, 0x0409, 65001, 0x0409, 1200}));
  EXPECT_EQ(Text(Ask(tables, u"\\StringFileInfo\\040704b0\\FileVersion")), u"2.0 deutsch");
  EXPECT_EQ(Text(Ask(tables, kFileVersion)), u"2.0 english");
  EXPECT_EQ(Text(Ask(tables, u"\\StringFileInfo\\040904b0\\ProductName")), u"ryhost fixture");
  // fde9 is 65001, and this table holds UTF-8 bytes. Text would read them as 16-bit units, so the
  // value is compared as a char string.
  Query utf8 = Ask(tables, u"\\StringFileInfo\\0409fde9\\FileVersion");
  ASSERT_TRUE(utf8.ok);
  EXPECT_STREQ(reinterpret_cast<const char*>(utf8.data), "2.0 \xc3\xbc utf-8");

  // The reader does not judge encodings: a lone surrogate is given back as stored.
  const void* surrogate = VersionBlock(Fixture("lone_surrogate"));
  ASSERT_NE(surrogate, nullptr);
  EXPECT_EQ(Text(Ask(surrogate, kFileVersion)), std::u16string(u"1.") + char16_t(0xD800));

  const void* no_var = VersionBlock(Fixture("no_var_file_info"));
  ASSERT_NE(no_var, nullptr);
  EXPECT_EQ(Ask(no_var, kTranslation).error, ERROR_RESOURCE_TYPE_NOT_FOUND);
  // A resource without translations is still sound, and its strings can be reached by a full path.
  EXPECT_EQ(Text(Ask(no_var, kFileVersion)), U16(RY_FILE_VERSION));
}

struct FindCase {
  const char* module;  // fixture name, or null for the executable
  uint16_t type, name, language;
  uint32_t error;  // 0: found
};

TEST(Resources, FindResourceMatchesTypeNameAndLanguage) {
  // Among the executable, language_0409 and name_2, each failing row misses in one key only, so
  // the error must name that key. A module with no resource at all has an error of its own.
  const FindCase cases[] = {
      {nullptr, RT_VERSION, 1, 0, 0},
      {nullptr, 6, 1, 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {nullptr, RT_VERSION, 2, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {nullptr, RT_VERSION, 1, 0x0407, ERROR_RESOURCE_LANG_NOT_FOUND},
      // Language 0 also takes a resource in any language; others match exactly.
      {"language_0409", RT_VERSION, 1, 0, 0},
      {"language_0409", RT_VERSION, 1, 0x0409, 0},
      {"language_0409", RT_VERSION, 1, 0x0407, ERROR_RESOURCE_LANG_NOT_FOUND},
      {"name_2", RT_VERSION, 2, 0, 0},
      {"name_2", RT_VERSION, 1, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"none", RT_VERSION, 1, 0, ERROR_RESOURCE_DATA_NOT_FOUND},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(std::string(c.module ? c.module : "executable") + " " + std::to_string(c.type) +
                 "/" + std::to_string(c.name) + "/" + std::to_string(c.language));
    HMODULE module = c.module ? Fixture(c.module) : nullptr;
    SetLastError(0);
    HRSRC found = FindResourceExW(module, c.type, c.name, c.language);
    if (c.error == 0) {
      EXPECT_NE(found, nullptr) << GetLastError();
      // A found handle must also load and lock, not merely be non-null.
      EXPECT_NE(LockResource(LoadResource(module, found)), nullptr);
    } else {
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

TEST(Resources, HandlesThatNameNoResourceFail) {
  HMODULE other = Fixture("default");
  HRSRC mine = FindResourceExW(nullptr, RT_VERSION, 1, 0);
  ASSERT_NE(mine, nullptr);

  SetLastError(0);
  EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_EQ(LoadResource(other, mine), nullptr);  // a resource of another module
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);

  const auto* block = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, mine)));
  ASSERT_NE(block, nullptr);
  int on_stack = 0;
  // Null, a stack address, an address inside a real resource and a code address. The third shows
  // that only the start of a resource is accepted, not any address within it.
  const void* not_resources[] = {nullptr, &on_stack, block + 4,
                                 reinterpret_cast<const void*>(&Fixture)};
  for (const void* p : not_resources) {
    SetLastError(0);
    EXPECT_EQ(LockResource(static_cast<HGLOBAL>(p)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }

  SetLastError(0);
  // Only null, for the executable, is served; a lookup by name is refused even for a plausible
  // one.
  EXPECT_EQ(GetModuleHandleW(u"ryhost"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Resources, VerQueryValueRejectsBadArgumentsAndUnknownBlocks) {
  const void* block = VersionBlock(nullptr);
  ASSERT_NE(block, nullptr);
  void* buffer = reinterpret_cast<void*>(1);
  uint32_t length = 5;
  EXPECT_EQ(VerQueryValueW(block, nullptr, &buffer, &length), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Refused calls clear both outputs, so a caller that ignores the result doesn't go on with the
  // old pointer and length.
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(VerQueryValueW(block, kFixedInfo, nullptr, &length), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(VerQueryValueW(block, kFixedInfo, &buffer, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Ask(nullptr, kFixedInfo).error, ERROR_INVALID_PARAMETER);

  // A copy of a resource is not a resource: its size is not known.
  std::vector<uint8_t> copy = ryversion::test::ValidResource();
  // The copied bytes are a valid resource, so the refusal is due to the address alone.
  Query q = Ask(copy.data(), kFixedInfo);
  EXPECT_FALSE(q.ok);
  EXPECT_EQ(q.error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(q.data, nullptr);
  EXPECT_EQ(q.length, 0u);
}

TEST(Resources, DamagedResourcesInModulesFailEveryQuery) {
  for (const auto& crafted : ryversion::test::CraftedResources()) {
    SCOPED_TRACE(crafted.kind);
    // Finding, loading and locking succeed on damaged data; the damage is reported only by the
    // query.
    const void* block = VersionBlock(Fixture(std::string("crafted_") + crafted.kind));
    ASSERT_NE(block, nullptr);
    // All three paths must fail for each kind of damage, even where the damage lies away from the
    // value asked for.
    for (const char16_t* path : {kFixedInfo, kTranslation, kFileVersion}) {
      Query q = Ask(block, path);
      EXPECT_FALSE(q.ok);
      EXPECT_EQ(q.error, ERROR_INVALID_DATA);
      EXPECT_EQ(q.data, nullptr);
      EXPECT_EQ(q.length, 0u);
    }
  }
}

TEST(Resources, InjectedFaultsFailEachCallOnce) {
  struct Step {
    fault::Service service;
    // Makes the call and returns true if it failed. The later steps pass through the earlier
    // services too, but only the armed one may fail.
    bool (*fails)();
  };
  const Step steps[] = {
      {fault::Service::FindResource,
       [] { return FindResourceExW(nullptr, RT_VERSION, 1, 0) == nullptr; }},
      {fault::Service::LoadResource,
       [] { return LoadResource(nullptr, FindResourceExW(nullptr, RT_VERSION, 1, 0)) == nullptr; }},
      {fault::Service::LockResource,
       [] {
         return LockResource(LoadResource(nullptr, FindResourceExW(nullptr, RT_VERSION, 1, 0))) ==
                nullptr;
       }},
      {fault::Service::VerQueryValue, [] { return !Ask(VersionBlock(nullptr), kFixedInfo).ok; }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.service));
    fault::Arm(step.service, 1, ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(0);
    EXPECT_TRUE(step.fails());
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    // The fault was armed for the first call only, so the same call now succeeds.
    EXPECT_FALSE(step.fails());
  }
  fault::DisarmAll();
}

// The resource note of an ELF file on disk, read through its program headers.
std::vector<uint8_t> ResourceInFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty result stands for every failure: a short file, headers past the end, or no matching
  // note.
  if (file.size() < sizeof(Elf64_Ehdr)) return {};
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  for (size_t i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    // Checks the end of the header about to be copied, so a count larger than the file holds stops
    // the walk.
    if (eh.e_phoff + (i + 1) * sizeof ph > file.size()) return {};
    std::memcpy(&ph, file.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type != PT_NOTE || ph.p_offset + ph.p_filesz > file.size()) continue;
    size_t at = ph.p_offset, end = ph.p_offset + ph.p_filesz;
    size_t align = ph.p_align == 8 ? 8 : 4;
    // Rounds up to the alignment: with 4, a name of 7 bytes takes 8 and one of 8 stays 8.
    auto pad = [align](size_t n) { return (n + align - 1) / align * align; };
    // 12 is the size of a note header, which must fit before it is read.
    while (at + 12 <= end) {
      Elf64_Nhdr nh;
      std::memcpy(&nh, file.data() + at, sizeof nh);
      size_t name = at + 12, desc = name + pad(nh.n_namesz);
      // A note that claims more than its segment holds ends the walk of this segment; later
      // segments are still tried.
      if (desc + nh.n_descsz > end) break;
      // The name size of 7 includes the terminating zero, which memcmp compares too. The first 8
      // bytes of the descriptor are not part of the result.
      if (nh.n_type == 1 && nh.n_namesz == 7 && std::memcmp(file.data() + name, "ryhost", 7) == 0)
        return std::vector<uint8_t>(file.begin() + static_cast<ptrdiff_t>(desc + 8),
                                    file.begin() + static_cast<ptrdiff_t>(desc + nh.n_descsz));
      at = desc + pad(nh.n_descsz);
    }
  }
  return {};
}

TEST(Resources, RyhostIsStamped) {
  // ryhost is not loaded here and the platform calls accept only resources of loaded modules, so
  // the bytes go straight to the parser with an explicit size.
  std::vector<uint8_t> resource = ResourceInFile(RY_HOST_BINARY);
  ASSERT_FALSE(resource.empty());
  verinfo::Value v;
  ASSERT_EQ(verinfo::QueryValue(resource.data(), resource.size(), kFileVersion, &v), 0u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(v.data), v.length - 1),
            U16(RY_FILE_VERSION));
  ASSERT_EQ(verinfo::QueryValue(resource.data(), resource.size(), kTranslation, &v), 0u);
  EXPECT_EQ(v.length, 4u);
}

}  // namespace
}  // namespace platform
