// Building version resources: a VS_VERSIONINFO tree in memory, its binary form, and the source
// that puts it into a module as a resource note. Used by the ryversion tool and by tests that
// need well-formed or deliberately damaged resources.
//
// Errors (a value out of range, a tree too large for 16-bit lengths) throw std::invalid_argument
// or std::length_error. No shared state: any thread may call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ryversion {

// One node before serialisation.
struct Node {
  std::u16string key;
  bool text = false;           // wType 1
  std::vector<uint8_t> value;  // the value's bytes as stored
  uint16_t value_length = 0;   // wValueLength as stored
  std::vector<Node> children;
};

// A text node holding value as UTF-16 with a terminator; wValueLength counts the characters and
// the terminator.
Node TextNode(std::u16string key, const std::u16string& value);
// A text node holding value as UTF-8 bytes (what a code page 65001 table stores), followed by
// zero bytes up to an even length with a whole 16-bit 0 at the end; wValueLength counts 16-bit
// units.
Node Utf8TextNode(std::u16string key, const std::string& value);
// A binary node; wValueLength is the byte count.
Node BinaryNode(std::u16string key, std::vector<uint8_t> value);
// A node with no value, of the given type, holding children.
Node ParentNode(std::u16string key, bool text, std::vector<Node> children);

// The binary form: each node at a 32-bit aligned offset from the start, its key and value padded
// to 32 bits, its wLength running from its start to the end of its last part (trailing padding
// excluded). offsets, when given, receives every node's offset in pre-order (root first).
std::vector<uint8_t> Serialize(const Node& root, std::vector<size_t>* offsets = nullptr);

// File types of the fixed file information.
inline constexpr uint32_t kFileTypeApp = 1;
inline constexpr uint32_t kFileTypeDll = 2;

// The 52-byte fixed file information: signature 0xFEEF04BD, structure version 1.0, file and
// product version from the four numbers, flags mask 0x3F, the file type, everything else 0.
std::vector<uint8_t> FixedFileInfo(const std::array<uint16_t, 4>& version, uint32_t file_type);

// What a stamped version resource holds.
struct Stamp {
  std::array<uint16_t, 4> version{};
  uint32_t file_type = kFileTypeApp;
  // {language, code page} pairs, in order, for "Translation".
  std::vector<std::pair<uint16_t, uint16_t>> translations;
  struct Table {
    std::string key;  // 8 hex digits: language, code page
    std::vector<std::pair<std::u16string, std::u16string>> strings;
  };
  std::vector<Table> tables;
  bool string_file_info = true;
  bool var_file_info = true;
};

// The tree "VS_VERSION_INFO" { fixed info; "StringFileInfo" { tables }; "VarFileInfo"
// { "Translation" } }. A table whose code page is 65001 stores its strings as UTF-8.
Node BuildTree(const Stamp& stamp);

// "a.b.c.d" (one to four parts, each 0..65535; missing parts are 0).
bool ParseVersion(const std::string& text, std::array<uint16_t, 4>* version);
// "040904b0": language 0x0409, code page 0x04b0.
bool ParseTranslation(const std::string& text, uint16_t* language, uint16_t* code_page);
// UTF-8 text with the escapes \uXXXX (any 16-bit unit, lone surrogates included) and \\.
bool ParseText(const std::string& text, std::u16string* out);
// UTF-16 to UTF-8; false on a lone surrogate.
bool ToUtf8(const std::u16string& text, std::string* out);

// A source, valid as C and as C++, whose top-level assembly puts the resource into an allocated,
// retained note section
// ".note.ryhost.resource": owner "ryhost", type 1, descriptor {u16 type, u16 name, u16 language,
// u16 0} followed by the resource bytes. comment names what the resource belongs to.
std::string NoteSource(const std::vector<uint8_t>& resource, uint16_t type, uint16_t name,
                       uint16_t language, const std::string& comment);

}  // namespace ryversion
