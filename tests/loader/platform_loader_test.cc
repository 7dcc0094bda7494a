// The platform loader: LoadLibraryExW, K32GetModuleInformation, GetProcAddress, FreeLibrary.

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/modules.h"
#include "platform/posix/modules_testing.h"
#include "tests/loader/test_support.h"

namespace ry::test {
namespace {

using platform::HMODULE;

using IdentityFunction = int (*)();

int IdentityOf(HMODULE module) {
  auto f =
      reinterpret_cast<IdentityFunction>(platform::GetProcAddress(module, "RyFixtureIdentity"));
  return f != nullptr ? f() : -1;
}

HMODULE Load(const std::string& path, uint32_t flags) {
  std::u16string wide = Wide(path);
  return platform::LoadLibraryExW(wide.c_str(), nullptr, flags);
}

// Expected SizeOfImage of an ELF file: its PT_LOAD extent in whole pages.
uint64_t LoadExtentOf(const std::string& path) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  uint64_t low = UINT64_MAX;
  uint64_t high = 0;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, bytes.data() + header.e_phoff + i * header.e_phentsize, sizeof ph);
    if (ph.p_type != PT_LOAD) continue;
    low = std::min<uint64_t>(low, ph.p_vaddr);
    high = std::max<uint64_t>(high, ph.p_vaddr + ph.p_memsz);
  }
  uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return ((high + page - 1) & ~(page - 1)) - (low & ~(page - 1));
}

constexpr uint32_t kSigned = platform::LOAD_LIBRARY_REQUIRE_SIGNED_TARGET;
constexpr uint32_t kSystem = platform::LOAD_LIBRARY_SEARCH_SYSTEM32;

class PlatformLoaderTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::posix::SetSealedCopyHookForTesting(nullptr, nullptr); }
  TempDir dir_;
};

TEST_F(PlatformLoaderTest, SignedModuleLoadsAndRuns) {
  HMODULE module = Load(FixturePath("identity_one.dll"), kSigned);
  ASSERT_NE(module, nullptr) << platform::GetLastError();
  EXPECT_EQ(IdentityOf(module), 1);
  EXPECT_EQ(platform::FreeLibrary(module), 1);
}

TEST_F(PlatformLoaderTest, TheSameSignedFileLoadedTwiceIsOneModule) {
  std::string path = dir_ / "one.dll";
  CopyFile(FixturePath("identity_one.dll"), path);
  HMODULE first = Load(path, kSigned);
  ASSERT_NE(first, nullptr);
  int mappings = SealedCopyMappings();
  HMODULE second = Load(path, kSigned);
  EXPECT_EQ(second, first);
  EXPECT_EQ(SealedCopyMappings(), mappings);

  // A copy with other bytes at the same path is another module.
  WriteBytes(path, ReadBytes(FixturePath("identity_two.dll")));
  HMODULE other = Load(path, kSigned);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, first);
  EXPECT_EQ(IdentityOf(other), 2);

  // Two loads, two frees: the module stays until the last one.
  auto count =
      reinterpret_cast<IdentityFunction>(platform::GetProcAddress(first, "RyFixtureCount"));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(platform::FreeLibrary(first), 1);
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(platform::FreeLibrary(first), 1);
  EXPECT_EQ(platform::GetProcAddress(first, "RyFixtureCount"), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(platform::FreeLibrary(first), 0);
  EXPECT_EQ(platform::FreeLibrary(other), 1);
}

TEST_F(PlatformLoaderTest, UnsignedModuleLoadsOnlyWithoutTheSignatureFlag) {
  std::string path = dir_ / "unsigned.dll";
  WriteBytes(path, Unsigned(ReadBytes(FixturePath("identity_one.dll"))));
  EXPECT_EQ(Load(path, kSigned), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_IMAGE_HASH);
  HMODULE module = Load(path, 0);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(IdentityOf(module), 1);
  // The same file again is the same module.
  EXPECT_EQ(Load(path, 0), module);
  EXPECT_EQ(platform::FreeLibrary(module), 1);
  EXPECT_EQ(platform::FreeLibrary(module), 1);
}

TEST_F(PlatformLoaderTest, ALoadAfterAnUnsignedReloadIsItsOwnModule) {
  // Loading one unsigned file twice must not leave the dynamic loader a name that a later,
  // different module opened on a reused descriptor number would be mistaken for.
  std::string one = dir_ / "one.dll", two = dir_ / "two.dll", three = dir_ / "three.dll";
  WriteBytes(one, Unsigned(ReadBytes(FixturePath("identity_one.dll"))));
  WriteBytes(two, Unsigned(ReadBytes(FixturePath("identity_two.dll"))));
  WriteBytes(three, Unsigned(ReadBytes(FixturePath("identity_two.dll"))));
  HMODULE a = Load(one, 0);
  HMODULE b = Load(two, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Load(one, 0), a);
  HMODULE c = Load(three, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_EQ(IdentityOf(c), 2);
  for (HMODULE m : {a, a, b, c}) EXPECT_EQ(platform::FreeLibrary(m), 1);
}

TEST_F(PlatformLoaderTest, RefusedImagesAreNeverMapped) {
  const std::vector<uint8_t> signed_image = ReadBytes(FixturePath("identity_one.dll"));
  const std::vector<uint8_t> body = Unsigned(signed_image);
  TestKey stranger = MakeKey(dir_.path(), "stranger");
  auto with = [&](auto mutate) {
    std::vector<uint8_t> bytes = signed_image;
    mutate(bytes);
    return bytes;
  };
  auto block_byte = [&](size_t offset, uint8_t value) {
    return with([=](std::vector<uint8_t>& b) { b[b.size() - 128 + offset] = value; });
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"unsigned", body},
      {"truncated by one byte", with([](std::vector<uint8_t>& b) { b.pop_back(); })},
      {"truncated inside the body", with([](std::vector<uint8_t>& b) { b.erase(b.begin() + 64); })},
      {"one byte tampered", with([&](std::vector<uint8_t>& b) { b[body.size() / 2] ^= 0x20; })},
      {"signed by an unknown key", SignedWith(body, stranger.key.get())},
      {"unknown version", block_byte(88, 3)},
      {"retired version, signed by the trusted key",
       SignedWithRetiredVersion(body, BuildSigningKey().get())},
      {"retired version number in a current block", block_byte(88, 1)},
      {"wrong block size", block_byte(92, 64)},
      {"wrong signed length", block_byte(80, static_cast<uint8_t>(body.size() + 1))},
      {"reserved byte set", block_byte(100, 1)},
      {"wrong magic", block_byte(121, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ / "refused.dll";
    WriteBytes(path, c.bytes);
    int mappings = SealedCopyMappings();
    int descriptors = OpenDescriptors();
    platform::SetLastError(0);
    EXPECT_EQ(Load(path, kSigned), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_IMAGE_HASH);
    EXPECT_EQ(SealedCopyMappings(), mappings);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

TEST_F(PlatformLoaderTest, NamesAndFilesThatAreRefused) {
  std::string folder = dir_ / "folder.dll";
  MakeFolder(folder);
  std::string fifo = dir_ / "fifo.dll";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string text = dir_ / "text.dll";
  WriteBytes(text, {'h', 'e', 'l', 'l', 'o'});
  std::string link = dir_ / "link.dll";
  ASSERT_EQ(symlink(FixturePath("identity_one.dll").c_str(), link.c_str()), 0);
  std::string wrong_machine = dir_ / "machine.dll";
  {
    std::vector<uint8_t> bytes = Unsigned(ReadBytes(FixturePath("identity_one.dll")));
    bytes[offsetof(Elf64_Ehdr, e_machine)] ^= 0x7F;
    WriteBytes(wrong_machine, bytes);
  }
  std::string missing = dir_ / "missing.dll";
  // A signed module whose header was changed afterwards: the header is checked first.
  std::string not_elf = dir_ / "not-elf.dll";
  {
    std::vector<uint8_t> bytes = ReadBytes(FixturePath("identity_one.dll"));
    std::memcpy(bytes.data(), "RIFF", 4);
    WriteBytes(not_elf, bytes);
  }

  struct Case {
    const char* name;
    std::u16string file;
    uint32_t flags;
    uint32_t error;
  };
  const Case cases[] = {
      {"empty name", u"", 0, platform::ERROR_INVALID_PARAMETER},
      {"unknown flag", Wide(FixturePath("identity_one.dll")), 0x1,
       platform::ERROR_INVALID_PARAMETER},
      {"path with the system-folder flag", u"fixtures/identity_one.dll", kSystem,
       platform::ERROR_INVALID_PARAMETER},
      {"backslash with the system-folder flag", u"..\\bcryptprimitives.dll", kSystem,
       platform::ERROR_INVALID_PARAMETER},
      {"dot-dot with the system-folder flag", u"..", kSystem, platform::ERROR_INVALID_PARAMETER},
      {"not in the system folder", u"identity_one.dll", kSystem, platform::ERROR_MOD_NOT_FOUND},
      {"missing file", Wide(missing), 0, platform::ERROR_MOD_NOT_FOUND},
      {"missing file, signed", Wide(missing), kSigned, platform::ERROR_MOD_NOT_FOUND},
      {"missing folder", Wide(missing + "/x.dll"), 0, platform::ERROR_MOD_NOT_FOUND},
      {"lone surrogate", Wide(dir_.path()) + u"/\xD800.dll", 0, platform::ERROR_MOD_NOT_FOUND},
      {"folder", Wide(folder), 0, platform::ERROR_BAD_EXE_FORMAT},
      {"fifo", Wide(fifo), kSigned, platform::ERROR_BAD_EXE_FORMAT},
      {"text", Wide(text), 0, platform::ERROR_BAD_EXE_FORMAT},
      {"text, signed", Wide(text), kSigned, platform::ERROR_BAD_EXE_FORMAT},
      {"signed, header changed", Wide(not_elf), kSigned, platform::ERROR_BAD_EXE_FORMAT},
      {"other machine", Wide(wrong_machine), 0, platform::ERROR_BAD_EXE_FORMAT},
      {"symbolic link", Wide(link), kSigned, platform::ERROR_CANT_RESOLVE_FILENAME},
      {"needs a missing library", Wide(FixturePath("needs_absent_library.dll")), kSigned,
       platform::ERROR_MOD_NOT_FOUND},
      {"imports a missing symbol", Wide(FixturePath("undefined_import.dll")), kSigned,
       platform::ERROR_PROC_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetLastError(0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::LoadLibraryExW(c.file.c_str(), nullptr, c.flags), nullptr);
    EXPECT_EQ(platform::GetLastError(), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }

  platform::SetLastError(0);
  EXPECT_EQ(platform::LoadLibraryExW(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
  int reserved = 0;
  std::u16string good = Wide(FixturePath("identity_one.dll"));
  EXPECT_EQ(platform::LoadLibraryExW(good.c_str(), &reserved, kSigned), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
}

TEST_F(PlatformLoaderTest, ModuleInformationComesFromTheLoadedProgramHeaders) {
  const std::string path = FixturePath("identity_one.dll");
  HMODULE module = Load(path, kSigned);
  ASSERT_NE(module, nullptr);
  platform::MODULEINFO info{};
  ASSERT_EQ(
      platform::K32GetModuleInformation(platform::GetCurrentProcess(), module, &info, sizeof info),
      1);
  EXPECT_EQ(info.SizeOfImage, LoadExtentOf(path));
  auto base = reinterpret_cast<uintptr_t>(info.base);
  auto identity =
      reinterpret_cast<uintptr_t>(platform::GetProcAddress(module, "RyFixtureIdentity"));
  EXPECT_GE(identity, base);
  EXPECT_LT(identity, base + info.SizeOfImage);
  if (info.EntryPoint != nullptr) {
    EXPECT_GE(reinterpret_cast<uintptr_t>(info.EntryPoint), base);
    EXPECT_LT(reinterpret_cast<uintptr_t>(info.EntryPoint), base + info.SizeOfImage);
  }

  // The executable's own handle is a module too.
  HMODULE self = dlopen(nullptr, RTLD_LAZY);
  platform::MODULEINFO own{};
  EXPECT_EQ(platform::K32GetModuleInformation(platform::GetCurrentProcess(), self, &own, 24), 1);
  EXPECT_GT(own.SizeOfImage, 0u);
  EXPECT_NE(own.EntryPoint, nullptr);

  int local = 0;
  struct Case {
    const char* name;
    platform::Handle process;
    HMODULE module;
    platform::MODULEINFO* info;
    uint32_t size;
    uint32_t error;
  };
  const Case cases[] = {
      {"other process", nullptr, module, &info, 24, platform::ERROR_INVALID_HANDLE},
      {"no record", platform::GetCurrentProcess(), module, nullptr, 24,
       platform::ERROR_INVALID_PARAMETER},
      {"record too small", platform::GetCurrentProcess(), module, &info, 23,
       platform::ERROR_INSUFFICIENT_BUFFER},
      {"not a module", platform::GetCurrentProcess(), &local, &info, 24,
       platform::ERROR_MOD_NOT_FOUND},
      {"null module", platform::GetCurrentProcess(), nullptr, &info, 24,
       platform::ERROR_MOD_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetLastError(0);
    EXPECT_EQ(platform::K32GetModuleInformation(c.process, c.module, c.info, c.size), 0);
    EXPECT_EQ(platform::GetLastError(), c.error);
  }
  EXPECT_EQ(platform::FreeLibrary(module), 1);
}

TEST_F(PlatformLoaderTest, ExportsAreOnlyWhatTheModuleItselfDefines) {
  HMODULE module = Load(FixturePath("identity_one.dll"), kSigned);
  ASSERT_NE(module, nullptr);
  int local = 0;
  struct Case {
    const char* name;
    HMODULE module;
    const char* export_name;
    uint32_t error;
  };
  const Case cases[] = {
      {"missing", module, "RyNoSuchExport", platform::ERROR_PROC_NOT_FOUND},
      {"defined by a dependency", module, "malloc", platform::ERROR_PROC_NOT_FOUND},
      {"ordinal", module, reinterpret_cast<const char*>(uintptr_t{5}),
       platform::ERROR_PROC_NOT_FOUND},
      {"null name", module, nullptr, platform::ERROR_INVALID_PARAMETER},
      {"not a module", &local, "RyFixtureIdentity", platform::ERROR_MOD_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetLastError(0);
    EXPECT_EQ(platform::GetProcAddress(c.module, c.export_name), nullptr);
    EXPECT_EQ(platform::GetLastError(), c.error);
  }
  EXPECT_NE(platform::GetProcAddress(module, "RyFixtureCount"), nullptr);
  EXPECT_EQ(platform::FreeLibrary(module), 1);
  EXPECT_EQ(platform::FreeLibrary(&local), 0);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_MOD_NOT_FOUND);
}

TEST_F(PlatformLoaderTest, FreeingTheLastLoadUnmapsTheCopy) {
  std::string path = dir_ / "one.dll";
  CopyFile(FixturePath("identity_one.dll"), path);
  int mappings = SealedCopyMappings();
  int descriptors = OpenDescriptors();
  HMODULE module = Load(path, kSigned);
  ASSERT_NE(module, nullptr);
  EXPECT_GT(SealedCopyMappings(), mappings);
  EXPECT_EQ(platform::FreeLibrary(module), 1);
  EXPECT_EQ(SealedCopyMappings(), mappings);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// What the unload action of the fixture "unload_action.dll" does from its destructor.
struct UnloadAction {
  std::vector<std::string> to_load;  // loaded (unsigned) from inside FreeLibrary
  std::vector<HMODULE> loaded;
  HMODULE to_free = nullptr;  // freed from inside FreeLibrary
  int freed = -1;
};

void RunUnloadAction(void* context) {
  auto* action = static_cast<UnloadAction*>(context);
  for (const std::string& path : action->to_load) action->loaded.push_back(Load(path, 0));
  if (action->to_free != nullptr) action->freed = platform::FreeLibrary(action->to_free);
}

// Loads "unload_action.dll" and arms its destructor with action.
HMODULE LoadWithUnloadAction(UnloadAction* action) {
  HMODULE module = Load(FixturePath("unload_action.dll"), kSigned);
  if (module == nullptr) return nullptr;
  using Arm = void (*)(void (*)(void*), void*);
  auto arm = reinterpret_cast<Arm>(platform::GetProcAddress(module, "RyFixtureOnUnload"));
  if (arm == nullptr) return nullptr;
  arm(RunUnloadAction, action);
  return module;
}

TEST_F(PlatformLoaderTest, ADestructorMayLoadModulesWhileItsModuleIsFreed) {
  // Enough new modules that the loader's bookkeeping must grow while the module is being freed.
  UnloadAction action;
  const std::vector<uint8_t> body = Unsigned(ReadBytes(FixturePath("identity_one.dll")));
  for (int i = 0; i < 40; ++i) {
    action.to_load.push_back(dir_ / ("loaded-" + std::to_string(i) + ".dll"));
    WriteBytes(action.to_load.back(), body);
  }
  int descriptors = OpenDescriptors();
  HMODULE module = LoadWithUnloadAction(&action);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(platform::FreeLibrary(module), 1);
  EXPECT_EQ(platform::GetProcAddress(module, "RyFixtureOnUnload"), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_MOD_NOT_FOUND);
  ASSERT_EQ(action.loaded.size(), action.to_load.size());
  for (HMODULE loaded : action.loaded) {
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(IdentityOf(loaded), 1);
    EXPECT_EQ(platform::FreeLibrary(loaded), 1);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(PlatformLoaderTest, ADestructorMayFreeAnotherModuleWhileItsModuleIsFreed) {
  int descriptors = OpenDescriptors();
  int mappings = SealedCopyMappings();
  HMODULE before = Load(FixturePath("identity_two.dll"), kSigned);
  UnloadAction action;
  HMODULE module = LoadWithUnloadAction(&action);
  HMODULE after = Load(FixturePath("identity_one.dll"), kSigned);
  ASSERT_NE(before, nullptr);
  ASSERT_NE(module, nullptr);
  ASSERT_NE(after, nullptr);
  action.to_free = before;
  EXPECT_EQ(platform::FreeLibrary(module), 1);
  EXPECT_EQ(action.freed, 1);
  EXPECT_EQ(platform::GetProcAddress(module, "RyFixtureOnUnload"), nullptr);
  EXPECT_EQ(platform::GetProcAddress(before, "RyFixtureIdentity"), nullptr);
  EXPECT_EQ(IdentityOf(after), 1);
  EXPECT_EQ(platform::FreeLibrary(after), 1);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(SealedCopyMappings(), mappings);
}

// What the seam below sees and does while a signed load is under way.
struct SwapPlan {
  std::string path;                  // the module file being loaded
  std::vector<uint8_t> replacement;  // written over it in place
  std::string renamed_in;            // or renamed over it, when not empty
  bool wrote_copy = false;           // any change to the sealed copy succeeded
};

void SwapDuringLoad(int sealed_fd, void* context) {
  auto* plan = static_cast<SwapPlan*>(context);
  if (!plan->renamed_in.empty()) {
    rename(plan->renamed_in.c_str(), plan->path.c_str());
  } else {
    int fd = open(plan->path.c_str(), O_WRONLY | O_TRUNC);
    if (fd >= 0) {
      ssize_t n = write(fd, plan->replacement.data(), plan->replacement.size());
      (void)n;
      close(fd);
    }
  }
  // Nothing may change the copy either: not writing, growing, shrinking, mapping it writable,
  // nor lifting its seals.
  uint8_t byte = 0;
  if (pwrite(sealed_fd, &byte, 1, 0) == 1) plan->wrote_copy = true;
  if (ftruncate(sealed_fd, 1) == 0) plan->wrote_copy = true;
  struct stat st;
  fstat(sealed_fd, &st);
  if (ftruncate(sealed_fd, st.st_size + 4096) == 0) plan->wrote_copy = true;
  void* view = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, sealed_fd, 0);
  if (view != MAP_FAILED) {
    plan->wrote_copy = true;
    munmap(view, 4096);
  }
  if (fcntl(sealed_fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE) == 0) plan->wrote_copy = true;
  std::string reopened = "/proc/self/fd/" + std::to_string(sealed_fd);
  int again = open(reopened.c_str(), O_WRONLY);
  if (again >= 0) {
    if (write(again, &byte, 1) == 1) plan->wrote_copy = true;
    close(again);
  }
}

TEST_F(PlatformLoaderTest, ChangingTheFileOnceTheCopyExistsChangesNothing) {
  const std::vector<uint8_t> one = ReadBytes(FixturePath("identity_one.dll"));
  const std::vector<uint8_t> two = ReadBytes(FixturePath("identity_two.dll"));
  struct Case {
    const char* name;
    std::vector<uint8_t> at_open;     // the file when the load opens it
    std::vector<uint8_t> swapped_in;  // what replaces it once the copy is sealed
    bool by_rename;
    int identity;  // of the loaded module; 0: refused with 577
  };
  const Case cases[] = {
      {"overwritten with another signed module", one, two, false, 1},
      {"renamed over with another signed module", one, two, true, 1},
      {"overwritten with a tampered copy", one,
       [&] {
         auto b = one;
         b[200] ^= 1;
         return b;
       }(),
       false, 1},
      {"unsigned at open, signed afterwards", Unsigned(one), one, false, 0},
      {"unsigned at open, renamed over with a signed one", Unsigned(one), one, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwapPlan plan;
    plan.path = dir_ / (std::string(c.by_rename ? "renamed" : "overwritten") + ".dll");
    WriteBytes(plan.path, c.at_open);
    if (c.by_rename) {
      plan.renamed_in = dir_ / "incoming.dll";
      WriteBytes(plan.renamed_in, c.swapped_in);
    } else {
      plan.replacement = c.swapped_in;
    }
    platform::posix::SetSealedCopyHookForTesting(SwapDuringLoad, &plan);
    HMODULE module = Load(plan.path, kSigned);
    platform::posix::SetSealedCopyHookForTesting(nullptr, nullptr);
    EXPECT_FALSE(plan.wrote_copy);
    EXPECT_EQ(ReadBytes(plan.path), c.swapped_in);  // the swap really happened
    if (c.identity == 0) {
      EXPECT_EQ(module, nullptr);
      EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_IMAGE_HASH);
    } else {
      ASSERT_NE(module, nullptr);
      EXPECT_EQ(IdentityOf(module), c.identity);
      EXPECT_EQ(platform::FreeLibrary(module), 1);
    }
  }
}

TEST_F(PlatformLoaderTest, ConcurrentLoadsOfOneFileGiveOneModule) {
  std::string one = dir_ / "one.dll";
  std::string two = dir_ / "two.dll";
  CopyFile(FixturePath("identity_one.dll"), one);
  CopyFile(FixturePath("identity_two.dll"), two);
  constexpr int kThreads = 8;
  constexpr int kLoads = 20;
  std::vector<std::vector<HMODULE>> loaded(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLoads; ++i) loaded[t].push_back(Load(t % 2 == 0 ? one : two, kSigned));
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    for (HMODULE module : loaded[t]) {
      ASSERT_NE(module, nullptr);
      EXPECT_EQ(module, loaded[t % 2][0]);
    }
  }
  EXPECT_EQ(IdentityOf(loaded[0][0]), 1);
  EXPECT_EQ(IdentityOf(loaded[1][0]), 2);
  for (int t = 0; t < kThreads; ++t)
    for (HMODULE module : loaded[t]) EXPECT_EQ(platform::FreeLibrary(module), 1);
  EXPECT_EQ(platform::GetProcAddress(loaded[0][0], "RyFixtureIdentity"), nullptr);
}

TEST_F(PlatformLoaderTest, LoadFailureIsInjectable) {
  platform::fault::Arm(platform::fault::Service::LoadLibrary, 1, platform::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(Load(FixturePath("identity_one.dll"), kSigned), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_NOT_ENOUGH_MEMORY);
  HMODULE module = Load(FixturePath("identity_one.dll"), kSigned);
  EXPECT_NE(module, nullptr);
  platform::fault::Arm(platform::fault::Service::GetModuleInformation, 1,
                       platform::ERROR_ACCESS_DENIED);
  platform::MODULEINFO info{};
  EXPECT_EQ(platform::K32GetModuleInformation(platform::GetCurrentProcess(), module, &info, 24), 0);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(platform::K32GetModuleInformation(platform::GetCurrentProcess(), module, &info, 24), 1);
  EXPECT_EQ(platform::FreeLibrary(module), 1);
}

}  // namespace
}  // namespace ry::test
