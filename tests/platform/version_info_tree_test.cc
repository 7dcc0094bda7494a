// The VS_VERSIONINFO reader over resources in memory: lookups in well-formed trees, and damaged,
// truncated and mutated trees that must fail without reading outside the bytes given. Each tree
// is copied into a heap block of exactly its size, so that AddressSanitizer sees any overread.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/common/version_info_tree.h"
#include "tests/platform/crafted_resources.h"
#include "tools/ryversion/version_tree.h"

namespace platform::verinfo {
namespace {

using ryversion::BinaryNode;
using ryversion::Node;
using ryversion::ParentNode;
using ryversion::TextNode;

// A resource in a heap block of exactly its size.
class Blob {
 public:
  // An empty input still gets a block of one byte, so data() is not null while size() is 0, and
  // the copy is skipped.
  explicit Blob(const std::vector<uint8_t>& bytes)
      : size_(bytes.size()), data_(new uint8_t[bytes.empty() ? 1 : bytes.size()]) {
    if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
  }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  // The value is inside the block, or is the static empty text.
  bool Holds(const Value& v) const {
    // length counts 16-bit units for text but bytes for binary values, so text is doubled before
    // it is compared with the block.
    size_t bytes = v.text ? size_t{v.length} * 2 : v.length;
    if (v.text && v.length == 0) return v.data != nullptr && v.data[0] == 0 && v.data[1] == 0;
    // The size is compared with the bytes left after v.data, not added to the pointer, so a huge
    // length cannot overflow. In a block of 100 bytes, a value at offset 90 may have up to 10. A
    // value of 0 bytes may sit right at the end.
    return v.data >= data() && v.data <= data() + size_ && bytes <= size_t(data() + size_ - v.data);
  }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

// The result includes the terminator when v.length counts it, so expected strings need an explicit
// u'\0' at the end.
std::u16string TextOf(const Value& v) {
  std::u16string s(v.length, u'\0');
  std::memcpy(s.data(), v.data, s.size() * 2);
  return s;
}

// A resource with two tables, a UTF-8 table, an empty string and a non-ASCII key.
std::vector<uint8_t> RichResource() {
  ryversion::Stamp stamp;
  stamp.version = {5, 6, 7, 8};
  stamp.translations = {{0x0407, 1200}, {0x0409, 65001}, {0x0409, 1200}};
  stamp.tables = {
      {"040704b0", {{u"FileVersion", u"5.6 de"}}},
      {"0409fde9", {{u"FileVersion", u"5.6 \u00fc"}}},
      {"040904b0",
       {{u"FileVersion", u"5.6 en"}, {u"Comments", u""}, {u"\u00c4rger", u"non-ASCII key"}}},
  };
  return ryversion::Serialize(ryversion::BuildTree(stamp));
}

struct FoundCase {
  const char16_t* path;
  uint32_t length;
  bool text;
  std::u16string content;  // text values only, terminator included
};

TEST(VersionInfoTree, FindsValuesByPath) {
  Blob blob(RichResource());
  // The root's value is 13 words of 32 bits, 52 bytes, and is named by an empty path or by
  // separators alone. Translation holds three pairs of 16-bit numbers, 12 bytes. "5.6 en" has 6
  // characters and a terminator, so 7. StringFileInfo has children but no value, and still
  // succeeds with length 0. The strings are built with a length because a plain literal would end
  // before its u'\0'.
  const FoundCase cases[] = {
      {u"\\", 52, false, {}},
      {u"", 52, false, {}},
      {u"\\\\", 52, false, {}},
      {u"\\VarFileInfo\\Translation", 12, false, {}},
      {u"\\StringFileInfo\\040904b0\\FileVersion", 7, true, std::u16string(u"5.6 en\0", 7)},
      {u"\\StringFileInfo\\040704b0\\FileVersion", 7, true, std::u16string(u"5.6 de\0", 7)},
      // Keys match case-insensitively for ASCII; separators may repeat or be left out.
      {u"\\stringfileinfo\\040904B0\\fileversion", 7, true, std::u16string(u"5.6 en\0", 7)},
      {u"StringFileInfo\\\\040904b0\\FileVersion\\", 7, true, std::u16string(u"5.6 en\0", 7)},
      {u"\\StringFileInfo\\040904b0\\Comments", 1, true, std::u16string(1, u'\0')},
      {u"\\StringFileInfo\\040904b0\\\u00c4rger", 14, true, std::u16string(u"non-ASCII key\0", 14)},
      {u"\\StringFileInfo", 0, true, std::u16string()},
  };
  for (const FoundCase& c : cases) {
    // The path is narrowed unit by unit just for the failure message; the query itself uses the
    // 16-bit path.
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    Value v;
    // A failed lookup ends the test here, before the checks that read through v.
    ASSERT_EQ(QueryValue(blob.data(), blob.size(), c.path, &v), ERROR_SUCCESS);
    EXPECT_EQ(v.length, c.length);
    EXPECT_EQ(v.text, c.text);
    EXPECT_TRUE(blob.Holds(v));
    if (c.text && c.length > 0) {
      EXPECT_EQ(TextOf(v), c.content);
    }
  }
}

TEST(VersionInfoTree, ReportsTheFixedInformationAndTranslationsAsStored) {
  Blob blob(RichResource());
  Value v;
  ASSERT_EQ(QueryValue(blob.data(), blob.size(), u"\\", &v), ERROR_SUCCESS);
  uint32_t fixed[13];
  std::memcpy(fixed, v.data, sizeof fixed);
  EXPECT_EQ(fixed[0], 0xFEEF04BDu);
  EXPECT_EQ(fixed[2], 0x00050006u);
  EXPECT_EQ(fixed[3], 0x00070008u);

  ASSERT_EQ(QueryValue(blob.data(), blob.size(), u"\\VarFileInfo\\Translation", &v), 0u);
  uint16_t pairs[6];
  std::memcpy(pairs, v.data, sizeof pairs);
  // The pairs keep the order in which RichResource lists them, language first and code page
  // second.
  const uint16_t expected[6] = {0x0407, 1200, 0x0409, 65001, 0x0409, 1200};
  EXPECT_EQ(std::memcmp(pairs, expected, sizeof pairs), 0);

  // A code page 65001 table holds UTF-8 bytes followed by a whole 16-bit 0.
  ASSERT_EQ(QueryValue(blob.data(), blob.size(), u"\\StringFileInfo\\0409fde9\\FileVersion", &v),
            0u);
  // The text is compared as bytes up to the first 0: four ASCII bytes and the two of the u with
  // umlaut.
  EXPECT_STREQ(reinterpret_cast<const char*>(v.data), "5.6 \xc3\xbc");
  // length counts 16-bit units for this table too, so the last unit is the terminator even though
  // the text is UTF-8.
  EXPECT_EQ(reinterpret_cast<const char16_t*>(v.data)[v.length - 1], u'\0');
}

TEST(VersionInfoTree, AbsentPathsAreNotFound) {
  Blob blob(RichResource());
  const char16_t* paths[] = {
      u"\\StringFileInfo\\040904e4\\FileVersion",  // no such table
      u"\\StringFileInfo\\040904b0\\ProductName",  // no such string
      u"\\StringFile",                             // a prefix of a key
      u"\\StringFileInfoX",                        // a key and more
      u"\\VarFileInfo\\Translation\\More",         // below a leaf
      u"\\StringFileInfo\\040904b0\\\u00e4rger",   // only ASCII folds
      u"\\VS_VERSION_INFO",                        // the root is not its own child
  };
  for (const char16_t* path : paths) {
    // Filled with a pointer and a length beforehand, so the checks below prove that a failed query
    // clears them.
    Value v{reinterpret_cast<const uint8_t*>(path), 7, true};
    EXPECT_EQ(QueryValue(blob.data(), blob.size(), path, &v), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.length, 0u);
  }
}

TEST(VersionInfoTree, EmptyValuesStayInBounds) {
  // A text value of length 0 reads as an empty string; a node may end right after its key.
  Node root = BinaryNode(u"VS_VERSION_INFO", ryversion::FixedFileInfo({1, 0, 0, 0}, 1));
  Node empty_text;
  empty_text.key = u"Empty";
  empty_text.text = true;
  root.children.push_back(ParentNode(u"StringFileInfo", true, {empty_text}));
  root.children.push_back(ParentNode(u"VarFileInfo", true, {BinaryNode(u"Translation", {})}));
  Blob blob(ryversion::Serialize(root));

  Value v;
  ASSERT_EQ(QueryValue(blob.data(), blob.size(), u"\\StringFileInfo\\Empty", &v), 0u);
  EXPECT_EQ(v.length, 0u);
  EXPECT_TRUE(v.text);
  // Even with length 0 the pointer must lead to a 0 unit, so that a caller can read it as a
  // string.
  EXPECT_EQ(reinterpret_cast<const char16_t*>(v.data)[0], u'\0');

  ASSERT_EQ(QueryValue(blob.data(), blob.size(), u"\\VarFileInfo\\Translation", &v), 0u);
  EXPECT_EQ(v.length, 0u);
  // An empty binary value has no terminator to look for. Its pointer must still lie within the
  // block or exactly at its end.
  EXPECT_TRUE(blob.Holds(v));
}

TEST(VersionInfoTree, AnOddSizedBinaryValueKeepsItsSiblingsReadable) {
  Node root = BinaryNode(u"VS_VERSION_INFO", {});
  // Nodes in this format start on 32-bit boundaries, so three bytes of value need padding before
  // the next node. A reader that stepped by the bare length would look for After at the wrong
  // offset.
  root.children.push_back(BinaryNode(u"Odd", {1, 2, 3}));
  root.children.push_back(TextNode(u"After", u"ok"));
  Blob blob(ryversion::Serialize(root));
  Value v;
  ASSERT_EQ(QueryValue(blob.data(), blob.size(), u"\\Odd", &v), 0u);
  EXPECT_EQ(v.length, 3u);
  EXPECT_EQ(v.data[2], 3);
  ASSERT_EQ(QueryValue(blob.data(), blob.size(), u"\\After", &v), 0u);
  EXPECT_EQ(TextOf(v), std::u16string(u"ok\0", 3));
}

TEST(VersionInfoTree, TheFirstOfTwoEqualKeysWins) {
  Node root = BinaryNode(u"VS_VERSION_INFO", {});
  root.children.push_back(TextNode(u"Key", u"first"));
  // The two keys differ in case alone, and the query uses a third spelling that matches both, so
  // the order in the resource decides.
  root.children.push_back(TextNode(u"KEY", u"second"));
  Blob blob(ryversion::Serialize(root));
  Value v;
  ASSERT_EQ(QueryValue(blob.data(), blob.size(), u"\\key", &v), 0u);
  EXPECT_EQ(TextOf(v), std::u16string(u"first\0", 6));
}

TEST(VersionInfoTree, NestingIsLimited) {
  // Tries both sides of the limit: a tree of kMaxDepth levels is accepted, one with a level more
  // is refused.
  for (int levels : {kMaxDepth, kMaxDepth + 1}) {
    SCOPED_TRACE(levels);
    Node node = TextNode(u"leaf", u"x");
    // Starts at 1 because the leaf is already a level: with levels at 3 the loop adds two parents
    // around it. The root added below is not counted.
    for (int i = 1; i < levels; ++i) node = ParentNode(u"n", true, {node});
    Node root = BinaryNode(u"VS_VERSION_INFO", {});
    root.children.push_back(node);
    Blob blob(ryversion::Serialize(root));
    EXPECT_EQ(IsWellFormed(blob.data(), blob.size()), levels <= kMaxDepth);
  }
}

TEST(VersionInfoTree, DamagedResourcesFailEveryQuery) {
  const char16_t* queries[] = {u"\\", u"\\VarFileInfo\\Translation",
                               u"\\StringFileInfo\\040904b0\\FileVersion"};
  Blob valid(ryversion::test::ValidResource());
  // The undamaged resource must pass first, or the failures below would say nothing about the
  // damage.
  ASSERT_TRUE(IsWellFormed(valid.data(), valid.size()));
  for (const auto& crafted : ryversion::test::CraftedResources()) {
    SCOPED_TRACE(crafted.kind);
    Blob blob(crafted.make());
    EXPECT_FALSE(IsWellFormed(blob.data(), blob.size()));
    for (const char16_t* query : queries) {
      Value v;
      // The answer must be invalid data, not a missing path, and the output must be empty, so a
      // caller never receives part of a damaged tree.
      EXPECT_EQ(QueryValue(blob.data(), blob.size(), query, &v), ERROR_INVALID_DATA);
      EXPECT_EQ(v.data, nullptr);
      EXPECT_EQ(v.length, 0u);
    }
  }
}

TEST(VersionInfoTree, EveryTruncationFails) {
  std::vector<uint8_t> valid = ryversion::test::ValidResource();
  // Covers each length from 0 to one byte short of the whole. Every prefix gets its own block, so
  // a read past the cut leaves the allocation.
  for (size_t n = 0; n < valid.size(); ++n) {
    Blob blob(std::vector<uint8_t>(valid.begin(), valid.begin() + static_cast<ptrdiff_t>(n)));
    Value v;
    EXPECT_EQ(QueryValue(blob.data(), blob.size(), u"\\", &v), ERROR_INVALID_DATA) << n;
  }
  Value v;
  // A null pointer with size 0 is treated as one more truncated resource.
  EXPECT_EQ(QueryValue(nullptr, 0, u"\\", &v), ERROR_INVALID_DATA);
}

TEST(VersionInfoTree, MutatedResourcesNeverReadOutOfBounds) {
  const std::vector<uint8_t> valid = RichResource();
  const char16_t* queries[] = {
      u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo\\040904b0\\FileVersion",
      u"\\StringFileInfo\\0409fde9\\FileVersion", u"\\StringFileInfo\\040904b0\\Comments"};
  // mt19937 gives the same numbers on every standard library, and the code takes remainders
  // instead of using a distribution, whose results may differ. A round number therefore identifies
  // the same damage everywhere.
  std::mt19937 random(20261220);
  int succeeded = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> bytes = valid;
    // Changes one to four bytes. Positions may repeat and a byte may receive its old value, so a
    // round can leave the resource intact.
    int flips = 1 + static_cast<int>(random() % 4);
    for (int f = 0; f < flips; ++f) {
      size_t at = random() % bytes.size();
      bytes[at] = static_cast<uint8_t>(random());
    }
    // About one round in eight is also cut, to a length from 0 up to one byte less than the whole.
    if (random() % 8 == 0) bytes.resize(random() % bytes.size());
    Blob blob(bytes);
    for (const char16_t* query : queries) {
      Value v;
      // Failure is a valid answer to damage. What counts then is that the query read nothing
      // outside the block.
      if (QueryValue(blob.data(), blob.size(), query, &v) != ERROR_SUCCESS) continue;
      ++succeeded;
      ASSERT_TRUE(blob.Holds(v)) << "round " << round;
      if (v.text && v.length > 0) {
        const auto* units = reinterpret_cast<const uint8_t*>(v.data);
        bool terminated = false;
        // Looks for a 0 unit anywhere within the length, not just at the end, since a changed byte
        // can put one earlier. Without one, a caller that treats the value as a string would run
        // past it. The two bytes of a unit are tested separately, which needs no alignment.
        for (uint32_t i = 0; i < v.length; ++i)
          terminated |= units[2 * i] == 0 && units[2 * i + 1] == 0;
        ASSERT_TRUE(terminated) << "round " << round;
      }
    }
  }
  // Damage to a value's bytes leaves the tree well formed: some queries must still succeed.
  EXPECT_GT(succeeded, 0);
}

}  // namespace
}  // namespace platform::verinfo
