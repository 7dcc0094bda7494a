#include "platform/common/version_info_tree.h"

#include "platform/errors.h"
#include "platform/little_endian.h"

namespace platform::verinfo {
namespace {

constexpr size_t kHeaderSize = 6;  // wLength, wValueLength, wType
constexpr uint16_t kTypeText = 1;
constexpr char16_t kEmptyText[1] = {0};

constexpr size_t Align4(size_t offset) {
  return (offset + 3) & ~size_t{3};
}

// One node, as offsets into the span. Only built for nodes that passed every check.
struct Node {
  size_t begin;
  size_t end;             // begin + wLength
  size_t key_begin;       // first key unit
  size_t key_units;       // key length, terminator excluded
  size_t value_begin;     // <= end
  size_t value_bytes;     // value_begin + value_bytes <= end
  uint16_t value_length;  // wValueLength as stored
  bool text;
  size_t children_begin;  // children lie in [children_begin, end); none when >= end
};

// Parses the node at offset, which must lie within [offset, limit). False when any part of it
// falls outside that range or its fields are inconsistent.
bool ParseNode(const uint8_t* data, size_t offset, size_t limit, Node* node) {
  // The smallest node is its header and an empty key.
  if (offset > limit || limit - offset < kHeaderSize + 2) return false;
  uint16_t length = ReadLe16(data + offset);
  uint16_t value_length = ReadLe16(data + offset + 2);
  uint16_t type = ReadLe16(data + offset + 4);
  if (length < kHeaderSize + 2 || length > limit - offset) return false;
  if (type > kTypeText) return false;
  size_t end = offset + length;

  size_t key_begin = offset + kHeaderSize;
  size_t k = key_begin;
  for (;;) {
    if (end - k < 2) return false;  // the key runs to the end of the node
    if (ReadLe16(data + k) == 0) break;
    k += 2;
  }
  size_t key_end = k + 2;

  bool text = type == kTypeText;
  size_t value_bytes = text ? size_t{value_length} * 2 : value_length;
  size_t value_begin = Align4(key_end);
  if (value_bytes == 0) {
    // A node without a value may end right after its key, before the padding.
    if (value_begin > end) value_begin = end;
  } else {
    if (value_begin > end || value_bytes > end - value_begin) return false;
    if (text) {
      bool terminated = false;
      for (size_t v = value_begin; v < value_begin + value_bytes; v += 2) {
        if (ReadLe16(data + v) == 0) {
          terminated = true;
          break;
        }
      }
      if (!terminated) return false;
    }
  }

  node->begin = offset;
  node->end = end;
  node->key_begin = key_begin;
  node->key_units = (k - key_begin) / 2;
  node->value_begin = value_begin;
  node->value_bytes = value_bytes;
  node->value_length = value_length;
  node->text = text;
  node->children_begin = Align4(value_begin + value_bytes);
  return true;
}

char16_t FoldAscii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c;
}

bool KeyEquals(const uint8_t* data, const Node& node, const char16_t* key, size_t units) {
  if (node.key_units != units) return false;
  for (size_t i = 0; i < units; ++i) {
    char16_t c = ReadLe16(data + node.key_begin + 2 * i);
    if (FoldAscii(c) != FoldAscii(key[i])) return false;
  }
  return true;
}

bool ParseRoot(const uint8_t* data, size_t size, Node* root) {
  static constexpr char16_t kRootKey[] = u"VS_VERSION_INFO";
  if (data == nullptr || !ParseNode(data, 0, size, root)) return false;
  return KeyEquals(data, *root, kRootKey, sizeof kRootKey / sizeof kRootKey[0] - 1);
}

}  // namespace

bool IsWellFormed(const uint8_t* data, size_t size) {
  Node root;
  if (!ParseRoot(data, size, &root)) return false;
  // Depth-first over the children, with the next child and the end of each open parent.
  struct Frame {
    size_t next;
    size_t end;
  };
  Frame stack[kMaxDepth];
  int depth = 1;
  stack[0] = {root.children_begin, root.end};
  while (depth > 0) {
    Frame& frame = stack[depth - 1];
    if (frame.next >= frame.end) {
      --depth;
      continue;
    }
    Node child;
    if (!ParseNode(data, frame.next, frame.end, &child)) return false;
    frame.next = Align4(child.end);
    if (child.children_begin < child.end) {
      if (depth == kMaxDepth) return false;
      stack[depth++] = {child.children_begin, child.end};
    }
  }
  return true;
}

uint32_t QueryValue(const uint8_t* data, size_t size, const char16_t* sub_block, Value* out) {
  *out = {nullptr, 0, false};
  if (!IsWellFormed(data, size)) return ERROR_INVALID_DATA;
  Node node;
  ParseRoot(data, size, &node);
  const char16_t* p = sub_block;
  for (;;) {
    while (*p == u'\\') ++p;
    if (*p == 0) break;
    const char16_t* key = p;
    while (*p != 0 && *p != u'\\') ++p;
    size_t units = static_cast<size_t>(p - key);
    bool found = false;
    Node child;
    // The tree is well formed, so every child parses.
    for (size_t c = node.children_begin; c < node.end; c = Align4(child.end)) {
      ParseNode(data, c, node.end, &child);
      if (KeyEquals(data, child, key, units)) {
        found = true;
        break;
      }
    }
    if (!found) return ERROR_RESOURCE_TYPE_NOT_FOUND;
    node = child;
  }
  if (node.text && node.value_bytes == 0) {
    out->data = reinterpret_cast<const uint8_t*>(kEmptyText);
  } else {
    out->data = data + node.value_begin;
  }
  out->length = node.value_length;
  out->text = node.text;
  return ERROR_SUCCESS;
}

}  // namespace platform::verinfo
