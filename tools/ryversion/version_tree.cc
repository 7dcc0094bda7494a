/*
 * Turns a Stamp into the bytes of a version resource, and resource bytes into assembly text.
 * BuildTree makes nodes whose value bytes and value_length are already final; Serialize walks them
 * depth first into one vector, where alignment counts from the root and a node's length is filled
 * in once its children are written. The parsers supply the parts of a Stamp and write their
 * outputs only on success. NoteSource takes the bytes as they are and does not look inside them.
 */
#include "tools/ryversion/version_tree.h"

#include <cstdio>
#include <stdexcept>

namespace ryversion {
namespace {

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first, so the four bytes are little-endian on any host: 0xFEEF04BD becomes BD 04 EF FE.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// Overwrites two bytes already in out and keeps only the low 16 bits of v, so the caller checks
// the range first.
void Set16(std::vector<uint8_t>& out, size_t at, size_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PadTo4(std::vector<uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// The padding comes before begin is taken, so it counts in the parent's length but not in the
// node's own. A text node with key "A" and value "B" takes 6 bytes of header and 4 of key, pads
// from 10 to 12, adds 4 of value and gets length 16.
void Append(const Node& node, std::vector<uint8_t>& out, std::vector<size_t>* offsets) {
  PadTo4(out);
  size_t begin = out.size();
  if (offsets != nullptr) offsets->push_back(begin);
  Put16(out, 0);  // wLength, set below
  Put16(out, node.value_length);
  Put16(out, node.text ? 1 : 0);
  for (char16_t c : node.key) Put16(out, c);
  Put16(out, 0);
  if (!node.value.empty()) {
    PadTo4(out);
    out.insert(out.end(), node.value.begin(), node.value.end());
  }
  for (const Node& child : node.children) Append(child, out, offsets);
  size_t length = out.size() - begin;
  // The length field has 16 bits: without this check 65540 would be stored as 4.
  if (length > 0xFFFF) throw std::length_error("version resource node longer than 65535 bytes");
  Set16(out, begin, length);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(const std::string& text, size_t at, size_t digits, uint32_t* value) {
  if (at + digits > text.size()) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    int d = HexDigit(text[at + i]);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// Decodes one UTF-8 character at text[i]; false when ill-formed.
bool DecodeUtf8(const std::string& text, size_t* i, uint32_t* code_point) {
  // Needs *i < text.size(), and moves *i only on success. The cast matters where char is signed:
  // bytes from 0x80 up would turn negative and miss the range tests.
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t b0 = byte(*i);
  size_t n;
  uint32_t cp, min;
  if (b0 < 0x80) {
    *code_point = b0;
    ++*i;
    return true;
  } else if (b0 >= 0xC2 && b0 < 0xE0) {
    n = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    n = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 < 0xF5) {
    n = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  for (size_t k = 1; k <= n; ++k) {
    if (*i + k >= text.size()) return false;
    uint8_t b = byte(*i + k);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The loop checks only the top bits of continuation bytes, so overlong forms, surrogates and
  // values past the last code point are caught here: E0 80 80 decodes to 0, below the min of
  // 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
  *code_point = cp;
  *i += n + 1;
  return true;
}

}  // namespace

Node TextNode(std::u16string key, const std::u16string& value) {
  Node node;
  node.key = std::move(key);
  node.text = true;
  for (char16_t c : value) Put16(node.value, c);
  Put16(node.value, 0);
  // The cast can wrap only for a value whose bytes alone exceed the node limit, which Append then
  // refuses.
  node.value_length = static_cast<uint16_t>(value.size() + 1);
  return node;
}

Node Utf8TextNode(std::u16string key, const std::string& value) {
  Node node;
  node.key = std::move(key);
  node.text = true;
  node.value.assign(value.begin(), value.end());
  node.value.push_back(0);
  // The odd test comes first, so the index never goes below 0 for an empty value. "ab" ends as 4
  // bytes; "abc" with one zero is even but its last unit is not 0, so it grows to 6 bytes and
  // value_length 3.
  while (node.value.size() % 2 != 0 || node.value[node.value.size() - 2] != 0)
    node.value.push_back(0);
  node.value_length = static_cast<uint16_t>(node.value.size() / 2);
  return node;
}

Node BinaryNode(std::u16string key, std::vector<uint8_t> value) {
  Node node;
  node.key = std::move(key);
  if (value.size() > 0xFFFF) throw std::length_error("binary value longer than 65535 bytes");
  // The size is read before the move below takes the bytes away.
  node.value_length = static_cast<uint16_t>(value.size());
  node.value = std::move(value);
  return node;
}

Node ParentNode(std::u16string key, bool text, std::vector<Node> children) {
  Node node;
  node.key = std::move(key);
  node.text = text;
  node.children = std::move(children);
  return node;
}

// Offsets are appended to the caller's vector, which is not cleared first.
std::vector<uint8_t> Serialize(const Node& root, std::vector<size_t>* offsets) {
  std::vector<uint8_t> out;
  Append(root, out, offsets);
  return out;
}

std::vector<uint8_t> FixedFileInfo(const std::array<uint16_t, 4>& version, uint32_t file_type) {
  std::vector<uint8_t> out;
  uint32_t ms = (uint32_t{version[0]} << 16) | version[1];
  uint32_t ls = (uint32_t{version[2]} << 16) | version[3];
  Put32(out, 0xFEEF04BD);  // signature
  Put32(out, 0x00010000);  // structure version 1.0
  Put32(out, ms);          // file version
  Put32(out, ls);
  Put32(out, ms);  // product version
  Put32(out, ls);
  Put32(out, 0x3F);  // flags mask
  Put32(out, 0);     // flags
  Put32(out, 0);     // operating system: unknown
  Put32(out, file_type);
  Put32(out, 0);  // subtype
  Put32(out, 0);  // date
  Put32(out, 0);
  return out;
}

Node BuildTree(const Stamp& stamp) {
  Node root = BinaryNode(u"VS_VERSION_INFO", FixedFileInfo(stamp.version, stamp.file_type));
  if (stamp.string_file_info) {
    std::vector<Node> tables;
    for (const Stamp::Table& table : stamp.tables) {
      uint16_t language, code_page;
      // A Stamp can be filled without the parsers, so the key is checked again. Being 8 hex
      // digits, it is ASCII and can be widened char by char below.
      if (!ParseTranslation(table.key, &language, &code_page))
        throw std::invalid_argument("string table key is not 8 hex digits: " + table.key);
      std::vector<Node> strings;
      for (const auto& [name, value] : table.strings) {
        // The UTF-8 code page, written fde9 in the last four digits of a key.
        if (code_page == 65001) {
          std::string utf8;
          if (!ToUtf8(value, &utf8))
            throw std::invalid_argument("a lone surrogate cannot be stored as UTF-8");
          strings.push_back(Utf8TextNode(name, utf8));
        } else {
          strings.push_back(TextNode(name, value));
        }
      }
      tables.push_back(
          ParentNode(std::u16string(table.key.begin(), table.key.end()), true, std::move(strings)));
    }
    root.children.push_back(ParentNode(u"StringFileInfo", true, std::move(tables)));
  }
  if (stamp.var_file_info) {
    std::vector<uint8_t> pairs;
    for (const auto& [language, code_page] : stamp.translations) {
      // Four bytes a pair, language first: {0x0409, 1200} is stored as 09 04 B0 04.
      Put16(pairs, language);
      Put16(pairs, code_page);
    }
    std::vector<Node> translation;
    translation.push_back(BinaryNode(u"Translation", std::move(pairs)));
    root.children.push_back(ParentNode(u"VarFileInfo", true, std::move(translation)));
  }
  return root;
}

bool ParseVersion(const std::string& text, std::array<uint16_t, 4>* version) {
  std::array<uint16_t, 4> parts{};
  size_t part = 0, i = 0;
  while (true) {
    // Tested at the start of each part, so an empty text, "1.", "1..2" and a fifth part all fail.
    if (part == 4 || i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint32_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + static_cast<uint32_t>(text[i] - '0');
      // Tested after each digit, so v cannot overflow however long the number is.
      if (v > 0xFFFF) return false;
      ++i;
    }
    parts[part++] = static_cast<uint16_t>(v);
    if (i == text.size()) break;
    if (text[i] != '.') return false;
    ++i;
  }
  *version = parts;
  return true;
}

bool ParseTranslation(const std::string& text, uint16_t* language, uint16_t* code_page) {
  uint32_t l, c;
  if (text.size() != 8 || !ParseHex(text, 0, 4, &l) || !ParseHex(text, 4, 4, &c)) return false;
  *language = static_cast<uint16_t>(l);
  *code_page = static_cast<uint16_t>(c);
  return true;
}

bool ParseText(const std::string& text, std::u16string* out) {
  std::u16string result;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\') {
      if (i + 1 < text.size() && text[i + 1] == '\\') {
        result.push_back(u'\\');
        i += 2;
        continue;
      }
      uint32_t unit;
      // Each escape adds one unit unchecked, so a pair may be written as two escapes. A backslash
      // before anything else, or with fewer than four hex digits after the u, fails the whole
      // text.
      if (i + 1 < text.size() && text[i + 1] == 'u' && ParseHex(text, i + 2, 4, &unit)) {
        result.push_back(static_cast<char16_t>(unit));
        i += 6;
        continue;
      }
      return false;
    }
    uint32_t cp;
    if (!DecodeUtf8(text, &i, &cp)) return false;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
      cp -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(cp));
    }
  }
  *out = std::move(result);
  return true;
}

bool ToUtf8(const std::u16string& text, std::string* out) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    // A high surrogate followed by a low one is one character and uses up both units; any other
    // surrogate falls to the branch that fails.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      return false;
    }
    if (cp < 0x80) {
      result.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      result.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      result.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      result.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      result.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      result.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  *out = std::move(result);
  return true;
}

std::string NoteSource(const std::vector<uint8_t>& resource, uint16_t type, uint16_t name,
                       uint16_t language, const std::string& comment) {
  // The descriptor length, resource plus 8, must fit the note's 32-bit field.
  if (resource.size() > 0xFFFFFFFFu - 8) throw std::length_error("resource too large");
  std::string s;
  char line[128];
  s += "/* Version resource of " + comment + ", written by ryversion. */\n";
  s += "/* An allocated note (owner \"ryhost\", type 1) that linking keeps even when unused. */\n";
  s += "__asm__(\n";
  // pushsection and the closing popsection restore the section that was current, so what follows
  // the block does not land in the note.
  s += "    \".pushsection .note.ryhost.resource,\\\"aR\\\",%note\\n\"\n";
  s += "    \".balign 4\\n\"\n";
  // 7 is the length of "ryhost" with its zero; the 8 added bytes are the four shorts before the
  // resource.
  std::snprintf(line, sizeof line, "    \".long 7, %zu, 1\\n\"\n", resource.size() + 8);
  s += line;
  s += "    \".asciz \\\"ryhost\\\"\\n\"\n";
  s += "    \".balign 4\\n\"\n";
  std::snprintf(line, sizeof line, "    \".short %u, %u, %u, 0\\n\"\n", unsigned{type},
                unsigned{name}, unsigned{language});
  s += line;
  // An empty resource writes no .byte line and leaves a descriptor of just the four shorts.
  for (size_t i = 0; i < resource.size(); i += 16) {
    s += "    \".byte ";
    for (size_t k = i; k < resource.size() && k < i + 16; ++k) {
      std::snprintf(line, sizeof line, k == i ? "0x%02x" : ",0x%02x", unsigned{resource[k]});
      s += line;
    }
    s += "\\n\"\n";
  }
  // Pads the end to 4 bytes for whatever note follows; the descriptor length does not count this
  // padding.
  s += "    \".balign 4\\n\"\n";
  s += "    \".popsection\\n\");\n";
  return s;
}

}  // namespace ryversion
