// Version resources for tests: one well-formed resource and damaged variants of it, each with a
// fault a reader must catch. Shared by the unit tests and the fixture modules that carry them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ryversion::test {

// The well-formed resource: file version 1.2.3.4, translation {0x0409, 1200}, table "040904b0"
// with "FileVersion" = "1.2.3.4". Node offsets in pre-order: kRoot, kStringFileInfo, kTable,
// kFileVersion, kVarFileInfo, kTranslation (the last node, ending where the resource ends).
enum NodeIndex { kRoot, kStringFileInfo, kTable, kFileVersion, kVarFileInfo, kTranslation };
std::vector<uint8_t> ValidResource(std::vector<size_t>* offsets = nullptr);

struct CraftedResource {
  const char* kind;  // also names the fixture module: "crafted_<kind>.dll"
  std::vector<uint8_t> (*make)();
};

// Every damaged variant; no query on any of them may succeed.
const std::vector<CraftedResource>& CraftedResources();

}  // namespace ryversion::test
