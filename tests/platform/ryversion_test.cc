// The version resource generator: its parsing of versions, translations and texts, the binary
// layout it writes, and the tool's exit status and messages on bad arguments.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/ryversion/version_tree.h"

namespace ryversion {
namespace {

// Tests the resource generator at two levels. The first tests call its functions in process: the
// parsers turn argument text into numbers and UTF-16, and Serialize lays a tree of nodes out as
// bytes. The later ones run the built tool through a shell, with RunTool for the exit status alone
// and RunToolForOutput for its messages as well, and then read back the files it wrote. Across
// these runs, status 2 means bad arguments and 1 a file that can't be read or written.
TEST(RyVersion, ParsesVersions) {
  struct Case {
    const char* text;
    bool ok;
    std::array<uint16_t, 4> parts;
  };
  // Missing trailing parts become 0, so "7" is 7.0.0.0. A part above 65535, a fifth part, an empty
  // part or any other character makes the whole text invalid.
  const Case cases[] = {
      {"1.2.3.4", true, {1, 2, 3, 4}},
      {"0.1.0.0", true, {0, 1, 0, 0}},
      {"7", true, {7, 0, 0, 0}},
      {"65535.0.0.65535", true, {65535, 0, 0, 65535}},
      {"65536.0.0.0", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1..2", false, {}},
      {"1.2.", false, {}},
      {"", false, {}},
      {"a.b", false, {}},
      {"1.2-rc", false, {}},
  };
  for (const Case& c : cases) {
    // Starting from 9s shows that a short version really writes its zeros. After a failure the
    // contents are not checked.
    std::array<uint16_t, 4> parts{9, 9, 9, 9};
    EXPECT_EQ(ParseVersion(c.text, &parts), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(parts, c.parts) << c.text;
    }
  }
}

TEST(RyVersion, ParsesTranslationKeys) {
  uint16_t language = 0, code_page = 0;
  EXPECT_TRUE(ParseTranslation("040904b0", &language, &code_page));
  EXPECT_EQ(language, 0x0409);
  EXPECT_EQ(code_page, 1200);
  // Hex digits may be upper case: FDE9 is 65001.
  EXPECT_TRUE(ParseTranslation("0409FDE9", &language, &code_page));
  EXPECT_EQ(code_page, 65001);
  // Exactly eight hex digits are required: one too few, one too many, a space, a 0x prefix and an
  // empty key all fail.
  for (const char* bad : {"040904b", "040904b00", "0409 4b0", "0x0904b0", ""})
    EXPECT_FALSE(ParseTranslation(bad, &language, &code_page)) << bad;
}

TEST(RyVersion, ParsesTextWithEscapes) {
  struct Case {
    const char* text;
    bool ok;
    std::u16string out;
  };
  const Case cases[] = {
      {"plain", true, u"plain"},
      {"", true, u""},
      {"\xc3\xbc and \xf0\x9f\x98\x80", true, u"\u00fc and \U0001F600"},
      {"a\\\\b", true, u"a\\b"},
      {"\\u00FCx", true, u"\u00fcx"},
      {"\\uD800", true, std::u16string(1, char16_t(0xD800))},
      {"\\u12", false, {}},
      {"\\x", false, {}},
      {"trailing\\", false, {}},
      {"\xc3", false, {}},          // cut sequence
      {"\xed\xa0\x80", false, {}},  // an encoded surrogate
      {"\xc0\xaf", false, {}},      // overlong
  };
  for (const Case& c : cases) {
    std::u16string out;
    EXPECT_EQ(ParseText(c.text, &out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.text;
    }
  }
  std::string utf8;
  EXPECT_TRUE(ToUtf8(u"\u00fc\U0001F600", &utf8));
  EXPECT_EQ(utf8, "\xc3\xbc\xf0\x9f\x98\x80");
  // A lone surrogate, which ParseText can produce, has no UTF-8 form, so the conversion fails
  // rather than substituting a character.
  EXPECT_FALSE(ToUtf8(std::u16string(1, char16_t(0xDC00)), &utf8));
}

TEST(RyVersion, SerialisesTheDocumentedLayout) {
  // "A" (text "xy") and "BB" (binary, 3 bytes) under a root "R" with a 2-byte binary value.
  Node root = BinaryNode(u"R", {0xAA, 0xBB});
  root.children.push_back(TextNode(u"A", u"xy"));
  root.children.push_back(BinaryNode(u"BB", {1, 2, 3}));
  std::vector<size_t> offsets;
  std::vector<uint8_t> bytes = Serialize(root, &offsets);
  // A node's length leaves out the padding after it, but its parent's includes that. "A" is 6
  // header bytes, 4 of key, 2 of padding and 6 of value, so 18; "BB" then starts at 16 + 20 = 36,
  // and the root's 51 is 36 + 15. Text values count 16-bit units, binary values count bytes.
  const std::vector<uint8_t> expected = {
      // root at 0: wLength 51, wValueLength 2, binary, "R", padding, value, padding
      51, 0, 2, 0, 0, 0, 'R', 0, 0, 0, 0, 0, 0xAA, 0xBB, 0, 0,
      // "A" at 16: wLength 18, 3 characters, text, "A", padding, "xy" and 0, padding
      18, 0, 3, 0, 1, 0, 'A', 0, 0, 0, 0, 0, 'x', 0, 'y', 0, 0, 0, 0, 0,
      // "BB" at 36: wLength 15, 3 bytes, binary, "BB", value; no trailing padding
      15, 0, 3, 0, 0, 0, 'B', 0, 'B', 0, 0, 0, 1, 2, 3};
  EXPECT_EQ(bytes, expected);
  // Offsets come in the order the nodes are written, the root first.
  EXPECT_EQ(offsets, (std::vector<size_t>{0, 16, 36}));
}

TEST(RyVersion, Utf8TextEndsWithAWholeZeroUnit) {
  // Both odd and even lengths matter, because the value is counted in 16-bit units. For "a" one
  // zero fills up the first unit and a whole zero unit must still follow, so the value has at
  // least 4 bytes.
  for (const char* text : {"", "a", "ab", "abc"}) {
    Node node = Utf8TextNode(u"k", text);
    ASSERT_EQ(node.value.size() % 2, 0u) << text;
    EXPECT_EQ(node.value_length, node.value.size() / 2) << text;
    EXPECT_EQ(node.value[node.value.size() - 1], 0) << text;
    EXPECT_EQ(node.value[node.value.size() - 2], 0) << text;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(node.value.data())), text);
  }
}

TEST(RyVersion, RejectsTreesBeyondSixteenBitLengths) {
  Node root = BinaryNode(u"VS_VERSION_INFO", {});
  // Every child fits on its own, but each takes 48 bytes (6 of header, 8 of key, 2 of padding, 32
  // of text), so 2000 of them need 96000, beyond the 65535 a 16-bit length can hold.
  for (int i = 0; i < 2000; ++i) root.children.push_back(TextNode(u"key", u"a value of text"));
  EXPECT_THROW(Serialize(root), std::length_error);
}

// The arguments pass through a shell, which splits them and removes one level of backslashes.
// Returns -1 if the command did not exit normally, so a crash never looks like a status the tests
// expect.
int RunTool(const std::string& args) {
  std::string command = std::string(RY_VERSION_TOOL) + " " + args + " 2>/dev/null";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RyVersion, TheToolRefusesBadArguments) {
  std::string out = testing::TempDir() + "ryversion_test.c";
  // Of the four backslashes before q the compiler leaves two and the shell one, so the tool sees
  // \q, an unknown escape.
  const char* bad[] = {
      "",
      "--file-version 1.2.3.4",
      "--output OUT --file-version 1.x",
      "--output OUT --translation 0409",
      "--output OUT --string FileVersion=1",
      "--output OUT --string 040904b0/=1",
      "--output OUT --string 040904b0/Name=\\\\q",
      "--output OUT --string 0409fde9/Name=\\\\uD800",
      "--output OUT --file-type exe",
      "--output OUT --resource-name 70000",
      "--output OUT --unknown",
      "--output OUT extra",
      "--output OUT --format xml",
  };
  for (std::string args : bad) {
    // OUT becomes a path in the temporary folder, so a run that wrongly succeeds leaves no file in
    // the working directory.
    if (size_t at = args.find("OUT"); at != std::string::npos) args.replace(at, 3, out);
    EXPECT_EQ(RunTool(args), 2) << args;
  }
  ASSERT_EQ(RunTool("--output " + out + " --file-version 1.2.3.4 --resource-language 0x0409"), 0);
  std::ifstream in(out);
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(source.find(".pushsection .note.ryhost.resource,\\\"aR\\\",%note"), std::string::npos);
  // Type 16, name 1 as no --resource-name was given, and language 0x0409, which is 1033.
  EXPECT_NE(source.find(".short 16, 1, 1033, 0"), std::string::npos);
  std::remove(out.c_str());
}

// Standard output and standard error of the tool, and its exit status.
struct ToolResult {
  // Stays -1 if the pipe can't be opened or the command does not exit normally.
  int status;
  std::string output;  // both streams
};
ToolResult RunToolForOutput(const std::string& args) {
  std::string command = std::string(RY_VERSION_TOOL) + " " + args + " 2>&1";
  ToolResult result{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(RyVersion, TheToolSaysWhatWentWrongInOneLine) {
  ToolResult help = RunToolForOutput("--help");
  EXPECT_EQ(help.status, 0);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(help.output.rfind("usage: ryversion --output FILE", 0), 0u) << help.output;
  ToolResult version = RunToolForOutput("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "ryversion " RY_PROJECT_VERSION "\n");

  struct Case {
    const char* args;
    int status;
    std::string output;
  };
  // The entire output is compared, so an extra line on either stream fails the case.
  const Case cases[] = {
      {"", 2, "ryversion: missing --output FILE (see ryversion --help)\n"},
      {"--output x.c --file-type exe", 2,
       "ryversion: bad value 'exe' for --file-type: app or dll (see ryversion --help)\n"},
      {"--output x.c --file-versoin 1", 2,
       "ryversion: unknown option '--file-versoin'; did you mean --file-version? (see ryversion "
       "--help)\n"},
      {"--output x.c --string 0409fde9/Name=\\\\uD800", 2,
       "ryversion: a lone surrogate cannot be stored as UTF-8 (see ryversion --help)\n"},
      {"--output /nonexistent/folder/y.c", 1,
       "ryversion: cannot write /nonexistent/folder/y.c: No such file or directory\n"},
      {"--output x.c --blob /nonexistent/blob", 1,
       "ryversion: cannot read /nonexistent/blob: No such file or directory\n"},
  };
  const std::string out = testing::TempDir() + "ryversion_messages_test.c";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string args = c.args;
    // The expected messages never mention x.c, so the path can be swapped without touching them.
    if (size_t at = args.find("x.c"); at != std::string::npos) args.replace(at, 3, out);
    ToolResult r = RunToolForOutput(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

// For Windows images: a resource script naming an RT_VERSION resource (type 16) in the language
// asked for, whose bytes, in the file beside it, are the resource's exactly.
TEST(RyVersion, TheResourceScriptCarriesTheResourceBytes) {
  std::string blob = testing::TempDir() + "ryversion_blob.bin";
  // The explicit length of 21 keeps the zero bytes, at which a plain literal would be cut.
  const std::string bytes("\x34\x00\x00\x00VS_VERSION_INFO\x00\xff", 21);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // tool runs.
  std::ofstream(blob, std::ios::binary) << bytes;
  std::string out = testing::TempDir() + "ryversion_test.rc";
  ASSERT_EQ(RunTool("--output " + out + " --format rc --blob " + blob +
                    " --resource-name 3 --resource-language 0x0409"),
            0);
  std::ifstream script_in(out);
  std::string script((std::istreambuf_iterator<char>(script_in)), std::istreambuf_iterator<char>());
  // 0x0409 splits into its low ten bits, 9, and the rest, 1. The next line gives the name 3, then
  // the type 16.
  EXPECT_NE(script.find("LANGUAGE 9, 1\n3 16 \"" + out + ".bin\"\n"), std::string::npos) << script;
  std::ifstream bytes_in(out + ".bin", std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(bytes_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, bytes);
  std::remove(out.c_str());
  std::remove((out + ".bin").c_str());
  std::remove(blob.c_str());
}

}  // namespace
}  // namespace ryversion
