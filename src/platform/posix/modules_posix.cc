// Module loading on POSIX.
//
// The module file is opened once (O_NOFOLLOW) and never by its path again. An unsigned load
// hands that descriptor to the dynamic loader as "/proc/self/fd/N". A signed load copies the
// file into a memfd, hashing it on the way, seals it against every change, verifies the copy's
// signature from that digest and a read-only mapping and hands the copy to the dynamic loader the
// same way: what was verified is what is mapped.
//
// The descriptor stays open for as long as its module is loaded. The dynamic loader knows the
// module by the name "/proc/self/fd/N" and returns an already loaded module of the same name
// without opening anything, so that number must not be reused while the module is loaded.

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/common/annotated_mutex.h"
#include "platform/common/utf_codec.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/modules.h"
#include "platform/posix/errors_posix.h"
#include "platform/posix/exec_supervisor_posix.h"
#include "platform/posix/mitigations_posix.h"
#include "platform/posix/modules_testing.h"
#include "platform/posix/system_folder_posix.h"
#include "platform/signed_image.h"
#include "platform/system_folder.h"

#ifndef MFD_NOEXEC_SEAL
#define MFD_NOEXEC_SEAL 0x0008U  // newer kernels: the copy can never be made executable as a file
#endif

namespace platform {
namespace posix {
namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__riscv)
constexpr uint16_t kMachine = EM_RISCV;
#else
#error "set the ELF machine of this architecture"
#endif
static_assert(sizeof(void*) == 8, "modules are 64-bit ELF images");

constexpr uint32_t kKnownFlags = LOAD_LIBRARY_REQUIRE_SIGNED_TARGET | LOAD_LIBRARY_SEARCH_SYSTEM32;
constexpr unsigned kSeals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;

// A module loaded through LoadLibraryExW.
struct LoadedModule {
  HMODULE handle;
  int fd;       // its name to the dynamic loader, open while the module is loaded
  bool sealed;  // fd is a sealed, verified copy of the source file
  dev_t source_device;
  ino_t source_inode;
  uint64_t size;                             // bytes of fd
  uint8_t digest[RY_SIGNATURE_DIGEST_SIZE];  // sealed: of its signed bytes
  // FreeLibrary dropped its last load while a module's destructor ran (inside another dlclose):
  // the dynamic loader unmaps it only once that outer dlclose is done, so whether it is gone can
  // be asked only then.
  bool unload_pending;
  // Further descriptors the dynamic loader knows as names of this module (it matched a later
  // load to it by its file): open while the module is loaded, or a new file opened on the same
  // number would be taken for this module.
  std::vector<int> alias_fds;
};

// Guards the registry and keeps every descriptor in it open while it names a module. Recursive:
// a module's constructor may load another module.
locks::RecursiveMutex& RegistryMutex() {
  static auto* mutex = new locks::RecursiveMutex;
  return *mutex;
}

std::vector<LoadedModule>& Registry() RY_REQUIRES(RegistryMutex()) {
  static auto* registry = new std::vector<LoadedModule>;
  return *registry;
}

// How many dlclose calls of FreeLibrary are under way (on the one thread that holds the registry
// mutex): more than one means a destructor is freeing a module.
int g_closing_depth RY_GUARDED_BY(RegistryMutex()) = 0;

std::atomic<SealedCopyHook> g_hook{nullptr};
std::atomic<void*> g_hook_context{nullptr};

HMODULE MainProgram() {
  static HMODULE main = dlopen(nullptr, RTLD_LAZY);
  return main;
}

std::string FdPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

template <typename T>
T Fail(uint32_t error, T result) {
  SetLastError(error);
  return result;
}

// Strict: a name with no UTF-8 form names no file.
bool NameToUtf8(const char16_t* name, std::string* out) {
  size_t n = 0;
  while (name[n] != 0) ++n;
  utf::Result size = utf::Utf16ToUtf8(name, n, nullptr, 0, true);
  if (size.ill_formed) return false;
  out->assign(size.units, '\0');
  utf::Utf16ToUtf8(name, n, reinterpret_cast<uint8_t*>(out->data()), out->size(), true);
  return true;
}

// The paths a name stands for, in search order; empty with *error when the name is refused.
std::vector<std::string> CandidatePaths(const std::string& name, uint32_t flags, uint32_t* error) {
  const Folders& folders = GetFolders();
  *error = ERROR_INVALID_PARAMETER;
  if ((flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0) {
    bool bare = name.find_first_of("/\\") == std::string::npos &&
                name.find("..") == std::string::npos && name != ".";
    if (!bare) return {};
    if (folders.error != 0) {
      *error = folders.error;
      return {};
    }
    return {folders.system + "/" + name};
  }
  if (name.find('/') != std::string::npos) return {name};
  if (name == "." || name == "..") return {};
  if (folders.error != 0) {
    *error = folders.error;
    return {};
  }
  return {folders.executable + "/" + name, folders.system + "/" + name};
}

// Opens the first candidate that exists: a descriptor, or -1 with *error.
int OpenModuleFile(const std::vector<std::string>& candidates, struct stat* st, uint32_t* error) {
  *error = ERROR_MOD_NOT_FOUND;
  for (const std::string& path : candidates) {
    // O_NONBLOCK: opening a FIFO must not wait; it is refused below as not a regular file.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      *error = Win32ErrorFromErrno(errno);
      return -1;
    }
    if (fstat(fd, st) != 0) {
      *error = Win32ErrorFromErrno(errno);
      close(fd);
      return -1;
    }
    if (!S_ISREG(st->st_mode)) {
      *error = ERROR_BAD_EXE_FORMAT;
      close(fd);
      return -1;
    }
    return fd;
  }
  return -1;
}

// A 64-bit little-endian ELF shared object for this machine.
bool IsLoadableElfHeader(const uint8_t* bytes, uint64_t size) {
  Elf64_Ehdr header;
  if (size < sizeof header) return false;
  std::memcpy(&header, bytes, sizeof header);
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
         header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == ELFDATA2LSB &&
         header.e_type == ET_DYN && header.e_machine == kMachine;
}

uint32_t ErrorOfFailedDlopen() {
  const char* text = dlerror();
  if (text == nullptr) return ERROR_BAD_EXE_FORMAT;
  if (std::strstr(text, "cannot open shared object file") != nullptr) return ERROR_MOD_NOT_FOUND;
  if (std::strstr(text, "undefined symbol") != nullptr) return ERROR_PROC_NOT_FOUND;
  return ERROR_BAD_EXE_FORMAT;
}

LoadedModule* FindLoaded(HMODULE handle) RY_REQUIRES(RegistryMutex()) {
  for (LoadedModule& m : Registry())
    if (m.handle == handle) return &m;
  return nullptr;
}

// Hands fd to the dynamic loader and records the module. Takes ownership of fd: it is closed on
// failure, and also when the loader returned a module that is already recorded (the same file
// loaded again), whose own descriptor keeps naming it. Call with the registry mutex held.
HMODULE MapAndRecord(int fd, bool sealed, const struct stat& source, uint64_t size,
                     const uint8_t* digest) RY_REQUIRES(RegistryMutex()) {
  // A verified copy's segments may be mapped executable once the signature policy supervises
  // executable mappings.
  if (sealed && !exec_supervisor::Register(fd)) {
    uint32_t error = Win32ErrorFromErrno(errno);
    close(fd);
    return Fail(error, HMODULE{nullptr});
  }
  HMODULE handle = dlopen(FdPath(fd).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    uint32_t error = ErrorOfFailedDlopen();
    if (sealed) exec_supervisor::Unregister(fd);
    close(fd);
    return Fail(error, HMODULE{nullptr});
  }
  if (LoadedModule* loaded = FindLoaded(handle)) {
    if (sealed) exec_supervisor::Unregister(fd);  // nothing more is mapped through it
    loaded->unload_pending = false;
    loaded->alias_fds.push_back(fd);
    return handle;
  }
  LoadedModule entry{handle, fd, sealed, source.st_dev, source.st_ino, size, {}, false, {}};
  if (digest != nullptr) std::memcpy(entry.digest, digest, sizeof entry.digest);
  Registry().push_back(std::move(entry));
  return handle;
}

// One more load of a recorded module, through its own descriptor, so that the dynamic loader
// learns no second name for it. Call with the registry mutex held.
HMODULE LoadAgain(LoadedModule& m) RY_REQUIRES(RegistryMutex()) {
  HMODULE again = dlopen(FdPath(m.fd).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (again == nullptr) return Fail(ErrorOfFailedDlopen(), HMODULE{nullptr});
  m.unload_pending = false;
  return again;
}

HMODULE LoadUnsigned(int fd, const struct stat& st) {
  uint8_t header[sizeof(Elf64_Ehdr)];
  ssize_t n = pread(fd, header, sizeof header, 0);
  if (n != static_cast<ssize_t>(sizeof header) || !IsLoadableElfHeader(header, sizeof header)) {
    close(fd);
    return Fail(ERROR_BAD_EXE_FORMAT, HMODULE{nullptr});
  }
  locks::MutexLock<locks::RecursiveMutex> lock(&RegistryMutex());
  // The same file already loaded: that module once more, through its own descriptor, so that the
  // dynamic loader learns no second name for it.
  for (LoadedModule& m : Registry()) {
    if (m.sealed || m.source_device != st.st_dev || m.source_inode != st.st_ino) continue;
    close(fd);
    return LoadAgain(m);
  }
  return MapAndRecord(fd, false, st, static_cast<uint64_t>(st.st_size), nullptr);
}

// Whether memfd_create knows MFD_NOEXEC_SEAL; learnt from the first refusal.
std::atomic<bool> g_noexec_seal{true};

int CreateCopyFile() {
  if (g_noexec_seal.load(std::memory_order_relaxed)) {
    int copy = memfd_create("ry-module", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_NOEXEC_SEAL);
    if (copy >= 0 || errno != EINVAL) return copy;
    g_noexec_seal.store(false, std::memory_order_relaxed);
  }
  return memfd_create("ry-module", MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

// A copy of a module file in a sealed memfd, and the digest of its signed bytes taken while it
// was copied.
struct SealedCopy {
  int fd = -1;
  uint64_t size = 0;
  bool hashed = false;  // digest is of the first size - RY_SIGNATURE_BLOCK_SIZE bytes
  uint8_t digest[RY_SIGNATURE_DIGEST_SIZE] = {};
};

// Bytes read, hashed and written at a time: small enough to stay in the cache between the three,
// and below the size from which the C library's allocator maps each block afresh.
constexpr size_t kCopyChunk = 64 * 1024;

// Writes all of bytes to fd. False with errno.
bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies size bytes of fd (fewer if the file shrinks meanwhile) into a new memfd, hashing the
// bytes below the expected signature block on the way, and seals the copy against writing,
// growing and shrinking. Each chunk is read into a private buffer, hashed there and written from
// there, so what is hashed is what the copy holds whatever happens to the file meanwhile; only
// this process holds the memfd until it is sealed. False with *error.
bool CopyToSealedMemfd(int fd, uint64_t size, SealedCopy* out, uint32_t* error) {
  int copy = CreateCopyFile();
  if (copy < 0) {
    *error = Win32ErrorFromErrno(errno);
    return false;
  }
  const size_t buffer_size = size < kCopyChunk ? static_cast<size_t>(size) + 1 : kCopyChunk;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[buffer_size]);
  if (buffer == nullptr) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    close(copy);
    return false;
  }
  const uint64_t signed_length =
      size > RY_SIGNATURE_BLOCK_SIZE ? size - RY_SIGNATURE_BLOCK_SIZE : 0;
  SignedBytesDigest digest;
  uint64_t done = 0;
  while (done < size) {
    size_t want = size - done < buffer_size ? static_cast<size_t>(size - done) : buffer_size;
    ssize_t n = read(fd, buffer.get(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n < 0 || !WriteAll(copy, buffer.get(), static_cast<size_t>(n))) {
      *error = errno == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : Win32ErrorFromErrno(errno);
      close(copy);
      return false;
    }
    if (done < signed_length) {
      uint64_t upto = done + static_cast<uint64_t>(n) < signed_length
                          ? done + static_cast<uint64_t>(n)
                          : signed_length;
      digest.Add(buffer.get(), static_cast<size_t>(upto - done));
    }
    done += static_cast<uint64_t>(n);
  }
  if (fcntl(copy, F_ADD_SEALS, kSeals) != 0 ||
      (static_cast<unsigned>(fcntl(copy, F_GET_SEALS)) & kSeals) != kSeals) {
    *error = Win32ErrorFromErrno(errno);
    close(copy);
    return false;
  }
  out->fd = copy;
  out->size = done;
  // A file that shrank while it was copied leaves a digest of the wrong bytes: the check hashes
  // the copy itself then.
  out->hashed = done == size;
  if (out->hashed) digest.Finish(out->digest);
  return true;
}

// Why the last signed load on this thread was refused for its signature, and when the trust
// store was the reason, which entry of it and why.
struct LoadRefusal {
  SignatureRefusal signature{};
  TrustRefusal refusal = TrustRefusal::kNone;
  std::string path;
};
thread_local LoadRefusal t_refusal;

HMODULE LoadSigned(int fd, const struct stat& st) {
  uint32_t error = 0;
  SealedCopy sealed;
  bool copied_ok = CopyToSealedMemfd(fd, static_cast<uint64_t>(st.st_size), &sealed, &error);
  close(fd);
  if (!copied_ok) return Fail(error, HMODULE{nullptr});
  int copy = sealed.fd;
  if (SealedCopyHook hook = g_hook.load(std::memory_order_acquire))
    hook(copy, g_hook_context.load(std::memory_order_acquire));

  struct stat copied;
  if (fstat(copy, &copied) != 0) {
    error = Win32ErrorFromErrno(errno);
    close(copy);
    return Fail(error, HMODULE{nullptr});
  }
  auto size = static_cast<uint64_t>(copied.st_size);
  if (size < sizeof(Elf64_Ehdr)) {
    close(copy);
    return Fail(ERROR_BAD_EXE_FORMAT, HMODULE{nullptr});
  }
  // One read-only view of the whole copy. The copy was hashed as it was made, so the check
  // reads only its header and signature block, unless it has to hash the copy itself.
  const bool hashed = sealed.hashed && sealed.size == size;
  void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED | (hashed ? 0 : MAP_POPULATE), copy, 0);
  if (view == MAP_FAILED) {
    error = Win32ErrorFromErrno(errno);
    close(copy);
    return Fail(error, HMODULE{nullptr});
  }
  const auto* bytes = static_cast<const uint8_t*>(view);
  error = ERROR_SUCCESS;
  SignatureReport report;
  if (!IsLoadableElfHeader(bytes, size)) {
    error = ERROR_BAD_EXE_FORMAT;
  } else {
    const Folders& folders = GetFolders();
    std::string trust = folders.system + "/" + kTrustFolderName;
    SignatureCheck check = VerifySignedImageWithDigest(
        bytes, size, hashed ? sealed.digest : nullptr, folders.error == 0 ? trust.c_str() : nullptr,
        folders.executable_owner, &report);
    if (check == SignatureCheck::kOutOfResources) {
      error = ERROR_NOT_ENOUGH_MEMORY;
    } else if (check != SignatureCheck::kValid) {
      error = ERROR_INVALID_IMAGE_HASH;
      t_refusal.signature.check = check;
      std::memcpy(t_refusal.signature.key_id, report.block.key_id, RY_SIGNATURE_KEY_ID_SIZE);
      if (check == SignatureCheck::kBytesAfterBlock)
        t_refusal.signature.bytes_after_block =
            size - report.block.signed_length - RY_SIGNATURE_BLOCK_SIZE;
      if (check == SignatureCheck::kUntrustedStore) {
        t_refusal.refusal = report.refusal;
        t_refusal.path = trust;
        if (report.refused_key_file) {
          char name[kTrustFileNameSize];
          TrustFileNameOf(report.block.key_id, name);
          t_refusal.path += std::string("/") + name;
        }
      }
    }
  }
  if (error != ERROR_SUCCESS) {
    munmap(view, size);
    close(copy);
    return Fail(error, HMODULE{nullptr});
  }

  locks::MutexLock<locks::RecursiveMutex> lock(&RegistryMutex());
  munmap(view, size);
  // The same file with the same verified bytes (by their digest), already loaded: that module,
  // once more.
  for (LoadedModule& m : Registry()) {
    if (!m.sealed || m.source_device != st.st_dev || m.source_inode != st.st_ino ||
        m.size != size || std::memcmp(m.digest, report.digest, sizeof m.digest) != 0)
      continue;
    close(copy);
    return LoadAgain(m);
  }
  return MapAndRecord(copy, true, st, size, report.digest);
}

// Program-header walk of one loaded object, found by its load address and name.
struct ImageExtent {
  ElfW(Addr) address;
  const char* name;
  bool found;
  uintptr_t begin;
  uintptr_t end;
  void* entry;
};

int MeasureImage(struct dl_phdr_info* info, size_t, void* data) {
  auto* extent = static_cast<ImageExtent*>(data);
  const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (info->dlpi_addr != extent->address || std::strcmp(name, extent->name) != 0) return 0;
  uintptr_t low = UINTPTR_MAX;
  uintptr_t high = 0;
  const ElfW(Ehdr)* header = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    if (ph.p_vaddr < low) low = ph.p_vaddr;
    if (ph.p_vaddr + ph.p_memsz > high) high = ph.p_vaddr + ph.p_memsz;
    if (ph.p_offset == 0 && ph.p_filesz >= sizeof(ElfW(Ehdr)))
      header = reinterpret_cast<const ElfW(Ehdr)*>(info->dlpi_addr + ph.p_vaddr);
  }
  if (high == 0) return 0;
  auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  extent->found = true;
  extent->begin = info->dlpi_addr + (low & ~(page - 1));
  extent->end = info->dlpi_addr + ((high + page - 1) & ~(page - 1));
  extent->entry = header != nullptr && header->e_entry != 0
                      ? reinterpret_cast<void*>(info->dlpi_addr + header->e_entry)
                      : nullptr;
  return 1;
}

// Closes the descriptors of the modules whose last load was freed and that the dynamic loader
// has really unmapped, and forgets them. A module the dynamic loader still keeps (loaded again
// meanwhile, or a dependency of another module) keeps its name. Call with the registry mutex held
// and no dlclose of FreeLibrary under way.
void ForgetUnloaded() RY_REQUIRES(RegistryMutex()) {
  std::vector<LoadedModule>& registry = Registry();
  for (size_t i = 0; i < registry.size();) {
    if (!registry[i].unload_pending) {
      ++i;
      continue;
    }
    registry[i].unload_pending = false;
    if (void* again = dlopen(FdPath(registry[i].fd).c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
      // Dropping the probe's own reference unloads nothing: the module is in use.
      ++g_closing_depth;
      dlclose(again);
      --g_closing_depth;
      ++i;
      continue;
    }
    dlerror();
    if (registry[i].sealed) exec_supervisor::Unregister(registry[i].fd);
    close(registry[i].fd);
    for (int alias : registry[i].alias_fds) close(alias);
    registry.erase(registry.begin() + static_cast<ptrdiff_t>(i));
  }
}

// A handle LoadLibraryExW gave out, or the executable's own.
bool IsKnownModule(HMODULE module) {
  if (module == nullptr) return false;
  if (module == MainProgram()) return true;
  locks::MutexLock<locks::RecursiveMutex> lock(&RegistryMutex());
  return FindLoaded(module) != nullptr;
}

}  // namespace

void SetSealedCopyHookForTesting(SealedCopyHook hook, void* context) {
  g_hook_context.store(context, std::memory_order_release);
  g_hook.store(hook, std::memory_order_release);
}

}  // namespace posix

Handle GetCurrentProcess() {
  return reinterpret_cast<Handle>(~uintptr_t{0});
}

HMODULE LoadLibraryExW(const char16_t* file, Handle reserved, uint32_t flags) {
  posix::t_refusal.refusal = TrustRefusal::kNone;
  posix::t_refusal.signature = SignatureRefusal{};
  uint32_t injected = 0;
  if (fault::ShouldFail(fault::Service::LoadLibrary, &injected))
    return posix::Fail(injected, HMODULE{nullptr});
  if (file == nullptr || file[0] == 0 || reserved != nullptr || (flags & ~posix::kKnownFlags) != 0)
    return posix::Fail(ERROR_INVALID_PARAMETER, HMODULE{nullptr});
  std::string name;
  if (!posix::NameToUtf8(file, &name)) return posix::Fail(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
  uint32_t error = 0;
  std::vector<std::string> candidates = posix::CandidatePaths(name, flags, &error);
  if (candidates.empty()) return posix::Fail(error, HMODULE{nullptr});

  struct stat st;
  int fd = posix::OpenModuleFile(candidates, &st, &error);
  if (fd < 0) return posix::Fail(error, HMODULE{nullptr});
  if ((flags & LOAD_LIBRARY_REQUIRE_SIGNED_TARGET) != 0 || posix::SignaturePolicyInForce())
    return posix::LoadSigned(fd, st);
  return posix::LoadUnsigned(fd, st);
}

TrustRefusal GetLoadTrustRefusal(char* path, size_t size) {
  const posix::LoadRefusal& last = posix::t_refusal;
  if (path != nullptr && size > 0) {
    size_t n = last.refusal == TrustRefusal::kNone ? 0 : std::min(last.path.size(), size - 1);
    std::memcpy(path, last.path.data(), n);
    path[n] = '\0';
  }
  return last.refusal;
}

void GetLoadSignatureRefusal(SignatureRefusal* out) {
  *out = posix::t_refusal.signature;
}

Bool K32GetModuleInformation(Handle process, HMODULE module, MODULEINFO* info, uint32_t size) {
  uint32_t injected = 0;
  if (fault::ShouldFail(fault::Service::GetModuleInformation, &injected))
    return posix::Fail(injected, Bool{0});
  if (process != GetCurrentProcess()) return posix::Fail(ERROR_INVALID_HANDLE, Bool{0});
  if (info == nullptr) return posix::Fail(ERROR_INVALID_PARAMETER, Bool{0});
  if (size < sizeof(MODULEINFO)) return posix::Fail(ERROR_INSUFFICIENT_BUFFER, Bool{0});
  if (!posix::IsKnownModule(module)) return posix::Fail(ERROR_MOD_NOT_FOUND, Bool{0});

  struct link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
    return posix::Fail(ERROR_MOD_NOT_FOUND, Bool{0});
  posix::ImageExtent extent{map->l_addr, map->l_name != nullptr ? map->l_name : "", false, 0, 0,
                            nullptr};
  dl_iterate_phdr(posix::MeasureImage, &extent);
  if (!extent.found) return posix::Fail(ERROR_MOD_NOT_FOUND, Bool{0});
  if (extent.end - extent.begin > UINT32_MAX) return posix::Fail(ERROR_NOT_SUPPORTED, Bool{0});
  info->base = reinterpret_cast<void*>(extent.begin);
  info->SizeOfImage = static_cast<uint32_t>(extent.end - extent.begin);
  info->EntryPoint = extent.entry;
  return 1;
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (!posix::IsKnownModule(module)) return posix::Fail(ERROR_MOD_NOT_FOUND, nullptr);
  if (name == nullptr) return posix::Fail(ERROR_INVALID_PARAMETER, nullptr);
  // Small values stand for export ordinals, which ELF images do not have.
  if (reinterpret_cast<uintptr_t>(name) < 0x10000)
    return posix::Fail(ERROR_PROC_NOT_FOUND, nullptr);
  dlerror();
  void* address = dlsym(module, name);
  if (address == nullptr) return posix::Fail(ERROR_PROC_NOT_FOUND, nullptr);
  // dlsym also searches the module's dependencies; an export is only what the module defines.
  struct link_map* own = nullptr;
  struct link_map* owner = nullptr;
  Dl_info symbol;
  if (dlinfo(module, RTLD_DI_LINKMAP, &own) != 0 ||
      dladdr1(address, &symbol, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 ||
      owner != own)
    return posix::Fail(ERROR_PROC_NOT_FOUND, nullptr);
  return address;
}

Bool FreeLibrary(HMODULE module) {
  locks::MutexLock<locks::RecursiveMutex> lock(&posix::RegistryMutex());
  if (posix::FindLoaded(module) == nullptr) return posix::Fail(ERROR_MOD_NOT_FOUND, Bool{0});
  // The module's destructors run inside dlclose and may load or free modules: the registry can
  // grow or lose entries meanwhile, so no entry is held across it; it is found again afterwards.
  ++posix::g_closing_depth;
  int closed = dlclose(module);
  --posix::g_closing_depth;
  if (closed != 0) return posix::Fail(ERROR_GEN_FAILURE, Bool{0});
  if (posix::LoadedModule* loaded = posix::FindLoaded(module)) loaded->unload_pending = true;
  if (posix::g_closing_depth == 0) posix::ForgetUnloaded();
  return 1;
}

}  // namespace platform
