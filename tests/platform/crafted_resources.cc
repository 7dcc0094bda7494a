/*
 * Builds damaged version resources as byte vectors. Apart from the empty and the too deeply nested
 * ones, they start from the bytes of ValidResource, which are then cut short or overwritten in
 * place. A patch finds its node through the pre-order offsets that ValidResource reports, adds a
 * field's position in the node header and rewrites 16 bits there. Lengths elsewhere keep their old
 * values, so the fault stays where it was put. CraftedResources pairs a name with the function
 * that builds the bytes on demand.
 */
#include "tests/platform/crafted_resources.h"

#include "tools/ryversion/version_tree.h"

namespace ryversion::test {
namespace {

// Byte positions from a node's start. Its total length is at 0, which callers pass as a literal.
constexpr size_t kValueLengthField = 2;
constexpr size_t kTypeField = 4;
constexpr size_t kKey = 6;

// Little-endian, low byte first; at + 1 must lie inside the vector.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The valid resource with one 16-bit field of one node changed.
std::vector<uint8_t> WithField(NodeIndex node, size_t field,
                               uint32_t (*value)(uint16_t old, size_t size)) {
  // The callback gets the field's old value and the blob's size, so a fault can be relative to
  // either. Put16 keeps the low 16 bits of the result.
  std::vector<size_t> offsets;
  std::vector<uint8_t> b = ValidResource(&offsets);
  size_t at = offsets[node] + field;
  Put16(b, at, value(Get16(b, at), b.size()));
  return b;
}

std::vector<uint8_t> RootBeyondBlob() {
  return WithField(kRoot, 0, [](uint16_t, size_t size) { return uint32_t(size + 4); });
}

std::vector<uint8_t> Truncated() {
  std::vector<uint8_t> b = ValidResource();
  b.resize(b.size() / 2);
  return b;
}

std::vector<uint8_t> LastByteCut() {
  std::vector<uint8_t> b = ValidResource();
  b.pop_back();
  return b;
}

std::vector<uint8_t> HeaderOnly() {
  std::vector<uint8_t> b = ValidResource();
  // Leaves the root's length and value length; its type and key are gone.
  b.resize(4);
  return b;
}

std::vector<uint8_t> Empty() {
  return {};
}

// One byte beyond the parent's end.
std::vector<uint8_t> OddLength() {
  return WithField(kFileVersion, 0, [](uint16_t old, size_t) { return uint32_t(old + 1); });
}

std::vector<uint8_t> ZeroLengthChild() {
  // A reader that steps by the child's length would stay on this node forever.
  return WithField(kFileVersion, 0, [](uint16_t, size_t) { return uint32_t(0); });
}

std::vector<uint8_t> ValueBeyondNode() {
  // 256 is too much in bytes or in 16-bit units: name, value and both terminators take 20 units.
  return WithField(kFileVersion, kValueLengthField, [](uint16_t, size_t) { return 0x100u; });
}

std::vector<uint8_t> FixedInfoBeyondRoot() {
  return WithField(kRoot, kValueLengthField, [](uint16_t, size_t) { return 0xFFFFu; });
}

std::vector<uint8_t> TranslationBeyondBlob() {
  // Claims 64 bytes where one translation pair takes 4.
  return WithField(kTranslation, kValueLengthField, [](uint16_t, size_t) { return 0x40u; });
}

std::vector<uint8_t> ChildBeyondParent() {
  // The table overruns "StringFileInfo" but stays within the root.
  return WithField(kTable, 0, [](uint16_t old, size_t) { return uint32_t(old + 8); });
}

std::vector<uint8_t> BadType() {
  // Nodes are binary (0) or text (1); 2 is neither.
  return WithField(kTranslation, kTypeField, [](uint16_t, size_t) { return 2u; });
}

std::vector<uint8_t> KeyUnterminated() {
  // "Translation" is the last node: its key, without a terminator, runs to the end of the blob.
  std::vector<size_t> offsets;
  std::vector<uint8_t> b = ValidResource(&offsets);
  // Stopping at at + 1 keeps both bytes of the write inside the blob.
  for (size_t at = offsets[kTranslation] + kKey; at + 1 < b.size(); at += 2) Put16(b, at, 'A');
  return b;
}

std::vector<uint8_t> TextUnterminated() {
  // The last unit of "FileVersion"'s value is its terminator.
  std::vector<size_t> offsets;
  std::vector<uint8_t> b = ValidResource(&offsets);
  size_t end = offsets[kFileVersion] + Get16(b, offsets[kFileVersion]);
  Put16(b, end - 2, 'x');
  return b;
}

std::vector<uint8_t> WrongRootKey() {
  std::vector<uint8_t> b = ValidResource();
  Put16(b, kKey + 2 * 14, 'X');  // "VS_VERSION_INFX"
  return b;
}

std::vector<uint8_t> TooDeep() {
  Node leaf = TextNode(u"leaf", u"x");
  // Wraps the leaf in 20 parents, innermost first.
  for (int i = 0; i < 20; ++i) leaf = ParentNode(u"n", true, {leaf});
  Node root = BinaryNode(u"VS_VERSION_INFO", FixedFileInfo({1, 2, 3, 4}, kFileTypeDll));
  root.children.push_back(leaf);
  return Serialize(root);
}

}  // namespace

std::vector<uint8_t> ValidResource(std::vector<size_t>* offsets) {
  Stamp stamp;
  stamp.version = {1, 2, 3, 4};
  stamp.file_type = kFileTypeDll;
  // The table's name is this pair in hex: 0x04b0 is 1200. A second translation, table or string
  // would shift the positions NodeIndex stands for.
  stamp.translations = {{0x0409, 1200}};
  stamp.tables = {{"040904b0", {{u"FileVersion", u"1.2.3.4"}}}};
  return Serialize(BuildTree(stamp), offsets);
}

const std::vector<CraftedResource>& CraftedResources() {
  static const std::vector<CraftedResource> kAll = {
      {"root_beyond_blob", RootBeyondBlob},
      {"truncated", Truncated},
      {"last_byte_cut", LastByteCut},
      {"header_only", HeaderOnly},
      {"empty", Empty},
      {"odd_length", OddLength},
      {"zero_length_child", ZeroLengthChild},
      {"value_beyond_node", ValueBeyondNode},
      {"fixed_info_beyond_root", FixedInfoBeyondRoot},
      {"translation_beyond_blob", TranslationBeyondBlob},
      {"child_beyond_parent", ChildBeyondParent},
      {"bad_type", BadType},
      {"key_unterminated", KeyUnterminated},
      {"text_unterminated", TextUnterminated},
      {"wrong_root_key", WrongRootKey},
      {"too_deep", TooDeep},
  };
  return kAll;
}

}  // namespace ryversion::test
