// Version resources: finding a module's resource and reading the VS_VERSIONINFO tree in it.
//
// A module's resources are kept in ELF notes (owner "ryhost", type 1) inside a loaded segment of
// the module; the build writes them (cmake/ry_version.cmake). Every function here is stateless
// and may be called from any thread. Resource memory is part of the module's image: it is
// read-only and stays valid for as long as the module is loaded (modules the host loads are never
// unloaded). Nothing here allocates or needs freeing.
//
// Failures return null (or 0) and set the calling thread's last error.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace platform {

// The resource type of a version resource.
inline constexpr uint16_t RT_VERSION = 16;

// Opaque handles. An HRSRC is the address of the resource's note in the module's image; an
// HGLOBAL is the address of the resource's bytes, the same address LockResource returns.
struct ResourceNote;
using HRSRC = const ResourceNote*;
struct ResourceData;
using HGLOBAL = const ResourceData*;

// The handle of a module that is already loaded. Only null is supported: it gives the executable.
// A name fails with ERROR_NOT_SUPPORTED (50).
HMODULE GetModuleHandleW(const char16_t* module_name);

// Finds the resource of the given type, name and language in a module (null: the executable).
// An exact language match wins; language 0 (neutral) also accepts the first resource of that type
// and name in any language. Errors: ERROR_RESOURCE_DATA_NOT_FOUND (1812) when the module carries no
// resource at all, ERROR_RESOURCE_TYPE_NOT_FOUND (1813) when none of that type,
// ERROR_RESOURCE_NAME_NOT_FOUND (1814) when none of that name, ERROR_RESOURCE_LANG_NOT_FOUND
// (1815) when none in that language; ERROR_INVALID_HANDLE (6) when the module's image cannot be
// found. module must be null or a handle of a loaded module.
HRSRC FindResourceExW(HMODULE module, uint16_t type, uint16_t name, uint16_t language);

// The resource's bytes. resource must come from FindResourceExW on the same module (null: the
// executable): otherwise ERROR_RESOURCE_DATA_NOT_FOUND (1812); null: ERROR_INVALID_HANDLE (6).
HGLOBAL LoadResource(HMODULE module, HRSRC resource);

// The address of the resource's bytes. resource must come from LoadResource: an address that is
// not the data of a resource of a loaded module fails with ERROR_INVALID_HANDLE (6).
const void* LockResource(HGLOBAL resource);

// Reads a value of the version resource at block, which must be an address LockResource returned
// (anything else fails with ERROR_INVALID_PARAMETER (87): the size of the resource is known only
// for those). sub_block is a path of keys separated by backslashes, matched case-insensitively for
// ASCII: "\\" gives the fixed file information (length in bytes),
// "\\VarFileInfo\\Translation" the translation list (length in bytes),
// "\\StringFileInfo\\040904b0\\FileVersion" a string (length in characters, terminator included).
// Repeated backslashes are one separator. A text value always holds a 16-bit 0 within its length;
// an empty text value gives an empty string of length 0 that is not inside the block.
//
// The whole tree is checked against the resource's size before the lookup: a tree with any length
// or offset outside its bounds fails with ERROR_INVALID_DATA (13); a path that names no node fails
// with ERROR_RESOURCE_TYPE_NOT_FOUND (1813); null arguments fail with ERROR_INVALID_PARAMETER. On
// failure *buffer is null and *length 0. The value is read-only memory of the module.
Bool VerQueryValueW(const void* block, const char16_t* sub_block, void** buffer, uint32_t* length);

}  // namespace platform
