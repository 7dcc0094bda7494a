// Version resources on POSIX. A module's resources are ELF notes in a PT_NOTE segment of its
// image: owner "ryhost", type 1, and a descriptor of
//   u16 resource type, u16 resource name, u16 language, u16 reserved (0), then the resource bytes
// (descriptor size - 8 bytes). The notes are found through the program headers the dynamic
// loader keeps for each loaded object, so no state is kept here: the image is the record.

#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "platform/common/version_info_tree.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/little_endian.h"
#include "platform/resources.h"

namespace platform {
namespace {

constexpr char kNoteOwner[] = "ryhost";  // namesz 7, terminator included
constexpr uint32_t kNoteTypeResource = 1;
constexpr size_t kDescriptorHeader = 8;

// The program headers of one loaded object.
struct Image {
  ElfW(Addr) base = 0;
  const ElfW(Phdr) * phdr = nullptr;
  size_t phnum = 0;
};

// One resource note of an image.
struct Note {
  const uint8_t* header;  // the note's Nhdr
  uint16_t type;
  uint16_t name;
  uint16_t language;
  const uint8_t* data;
  size_t size;
};

bool Contains(const Image& image, const ElfW(Phdr) & segment, uintptr_t address) {
  uintptr_t start = image.base + segment.p_vaddr;
  return address >= start && address - start < segment.p_memsz;
}

// True when [start, start + size) lies in one readable loaded segment, so it may be read.
bool IsLoaded(const Image& image, uintptr_t start, size_t size) {
  for (size_t i = 0; i < image.phnum; ++i) {
    const ElfW(Phdr)& s = image.phdr[i];
    if (s.p_type != PT_LOAD || (s.p_flags & PF_R) == 0) continue;
    uintptr_t seg_start = image.base + s.p_vaddr;
    if (start >= seg_start && start - seg_start <= s.p_memsz &&
        size <= s.p_memsz - (start - seg_start))
      return true;
  }
  return false;
}

// Calls visit(note) for each resource note of the image until it returns true; returns whether
// one did. Every note header and size is checked against its segment.
template <typename Visit>
bool ForEachResourceNote(const Image& image, Visit visit) {
  for (size_t i = 0; i < image.phnum; ++i) {
    const ElfW(Phdr)& s = image.phdr[i];
    if (s.p_type != PT_NOTE) continue;
    uintptr_t start = image.base + s.p_vaddr;
    size_t size = s.p_filesz < s.p_memsz ? s.p_filesz : s.p_memsz;
    if (!IsLoaded(image, start, size)) continue;
    // Notes in a segment aligned to 8 are padded to 8, all others to 4.
    size_t align = s.p_align == 8 ? 8 : 4;
    auto pad = [align](uint64_t n) { return (n + align - 1) & ~uint64_t(align - 1); };
    const uint8_t* p = reinterpret_cast<const uint8_t*>(start);
    size_t offset = 0;
    while (size - offset >= 12) {
      uint32_t namesz = ReadLe32(p + offset);
      uint32_t descsz = ReadLe32(p + offset + 4);
      uint32_t type = ReadLe32(p + offset + 8);
      uint64_t name_at = offset + 12;
      uint64_t desc_at = name_at + pad(namesz);
      uint64_t next = desc_at + pad(descsz);
      if (desc_at > size || descsz > size - desc_at) break;  // a damaged segment: stop here
      if (type == kNoteTypeResource && namesz == sizeof kNoteOwner &&
          std::memcmp(p + name_at, kNoteOwner, sizeof kNoteOwner) == 0 &&
          descsz >= kDescriptorHeader && ReadLe16(p + desc_at + 6) == 0) {
        const uint8_t* desc = p + desc_at;
        Note note{p + offset,         ReadLe16(desc),           ReadLe16(desc + 2),
                  ReadLe16(desc + 4), desc + kDescriptorHeader, descsz - kDescriptorHeader};
        if (visit(note)) return true;
      }
      if (next >= size) break;
      offset = static_cast<size_t>(next);
    }
  }
  return false;
}

struct ModuleMatch {
  ElfW(Addr) base;
  const ElfW(Dyn) * dynamic;
  Image* out;
  bool found;
};

// The loaded object whose load bias and dynamic section are the link map's.
int MatchModule(struct dl_phdr_info* info, size_t, void* context) {
  auto* match = static_cast<ModuleMatch*>(context);
  if (info->dlpi_addr != match->base) return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& s = info->dlpi_phdr[i];
    if (s.p_type == PT_DYNAMIC &&
        reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + s.p_vaddr) == match->dynamic) {
      *match->out = {info->dlpi_addr, info->dlpi_phdr, info->dlpi_phnum};
      match->found = true;
      return 1;
    }
  }
  return 0;
}

bool ModuleImage(HMODULE module, Image* image) {
  if (module == nullptr) module = GetModuleHandleW(nullptr);
  struct link_map* map = nullptr;
  if (module == nullptr || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
    return false;
  ModuleMatch match{map->l_addr, map->l_ld, image, false};
  dl_iterate_phdr(MatchModule, &match);
  return match.found;
}

struct AddressMatch {
  uintptr_t address;
  Image* out;
  bool found;
};

// The loaded object one of whose segments holds the address.
int MatchAddress(struct dl_phdr_info* info, size_t, void* context) {
  auto* match = static_cast<AddressMatch*>(context);
  Image image{info->dlpi_addr, info->dlpi_phdr, info->dlpi_phnum};
  for (size_t i = 0; i < image.phnum; ++i) {
    if (image.phdr[i].p_type == PT_LOAD && Contains(image, image.phdr[i], match->address)) {
      *match->out = image;
      match->found = true;
      return 1;
    }
  }
  return 0;
}

// The resource note whose bytes begin at data, in whichever loaded object holds that address.
bool FindNoteByData(const void* data, Note* found) {
  Image image;
  AddressMatch match{reinterpret_cast<uintptr_t>(data), &image, false};
  dl_iterate_phdr(MatchAddress, &match);
  if (!match.found) return false;
  return ForEachResourceNote(image, [&](const Note& note) {
    if (note.data != data) return false;
    *found = note;
    return true;
  });
}

bool InjectedFailure(fault::Service service) {
  uint32_t error = 0;
  if (!fault::ShouldFail(service, &error)) return false;
  SetLastError(error);
  return true;
}

}  // namespace

HMODULE GetModuleHandleW(const char16_t* module_name) {
  if (module_name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // The executable is never unloaded, so the reference this takes needs no release.
  HMODULE self = dlopen(nullptr, RTLD_LAZY);
  if (self == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return self;
}

HRSRC FindResourceExW(HMODULE module, uint16_t type, uint16_t name, uint16_t language) {
  if (InjectedFailure(fault::Service::FindResource)) return nullptr;
  Image image;
  if (!ModuleImage(module, &image)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  bool any = false, type_seen = false, name_seen = false;
  const uint8_t* exact = nullptr;
  const uint8_t* neutral = nullptr;
  ForEachResourceNote(image, [&](const Note& note) {
    any = true;
    if (note.type != type) return false;
    type_seen = true;
    if (note.name != name) return false;
    name_seen = true;
    if (note.language == language) {
      exact = note.header;
      return true;
    }
    if (neutral == nullptr) neutral = note.header;
    return false;
  });
  if (exact != nullptr) return reinterpret_cast<HRSRC>(exact);
  if (language == 0 && neutral != nullptr) return reinterpret_cast<HRSRC>(neutral);
  SetLastError(!any         ? ERROR_RESOURCE_DATA_NOT_FOUND
               : !type_seen ? ERROR_RESOURCE_TYPE_NOT_FOUND
               : !name_seen ? ERROR_RESOURCE_NAME_NOT_FOUND
                            : ERROR_RESOURCE_LANG_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  if (InjectedFailure(fault::Service::LoadResource)) return nullptr;
  if (resource == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Image image;
  if (!ModuleImage(module, &image)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const uint8_t* data = nullptr;
  ForEachResourceNote(image, [&](const Note& note) {
    if (note.header != reinterpret_cast<const uint8_t*>(resource)) return false;
    data = note.data;
    return true;
  });
  if (data == nullptr) SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return reinterpret_cast<HGLOBAL>(data);
}

const void* LockResource(HGLOBAL resource) {
  if (InjectedFailure(fault::Service::LockResource)) return nullptr;
  Note note;
  if (resource == nullptr || !FindNoteByData(resource, &note)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return note.data;
}

Bool VerQueryValueW(const void* block, const char16_t* sub_block, void** buffer, uint32_t* length) {
  if (buffer != nullptr) *buffer = nullptr;
  if (length != nullptr) *length = 0;
  if (InjectedFailure(fault::Service::VerQueryValue)) return 0;
  Note note;
  if (block == nullptr || sub_block == nullptr || buffer == nullptr || length == nullptr ||
      !FindNoteByData(block, &note)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  verinfo::Value value;
  uint32_t error = verinfo::QueryValue(note.data, note.size, sub_block, &value);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  // The caller gets read-only memory of the module, as the interface states.
  *buffer = const_cast<uint8_t*>(value.data);
  *length = value.length;
  return 1;
}

}  // namespace platform
