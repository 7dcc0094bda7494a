// The catalogue: generated from the trace point declarations, listed by `rytrace catalogue`, and
// read back with every field checked.

#include "tools/rytrace/catalogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "tests/trace/child_process.h"
#include "trace/catalogue.h"

namespace rytrace {
namespace {

using tracing_test::ChildProcess;

// The line a declared point must have, built here from the declarations themselves.
std::string ExpectedLine(const ry::trace::CatalogueEntry& point) {
  const ry::trace::ComponentInfo& component = ry::trace::InfoOf(point.component);
  const platform::Guid& g = component.guid;
  // The text takes 38 characters, 32 digits with four hyphens and two braces, so 39 bytes with the
  // terminator.
  char guid[40];
  std::snprintf(guid, sizeof guid, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  // A raw tab or newline in the format would split the entry into more fields or lines, and
  // doubling the backslash keeps a literal backslash before a t apart from an escaped tab. Other
  // control bytes pass through unchanged here.
  std::string format;
  for (const char* c = point.format; *c != 0; ++c) {
    if (*c == '\t')
      format += "\\t";
    else if (*c == '\n')
      format += "\\n";
    else if (*c == '\\')
      format += "\\\\";
    else
      format.push_back(*c);
  }
  return std::string(guid) + "\t" + std::to_string(point.number) + "\t" +
         std::to_string(static_cast<int>(point.level)) + "\t" + component.name + "\t" +
         point.kinds + "\t" + format;
}

TEST(CatalogueTest, RytraceListsEveryDeclaredTracePointExactlyOnce) {
  ChildProcess rytrace({tracing_test::RytracePath(), "catalogue"});
  // Waiting comes first because the captured output is sure to be complete only once the child has
  // ended.
  ASSERT_EQ(rytrace.Wait(), 0) << rytrace.Stderr();
  std::map<std::string, int> listed;
  for (const std::string& line : rytrace.StdoutLines()) ++listed[line];
  ASSERT_EQ(ry::trace::kCatalogueSize, std::size(ry::trace::kCatalogue));
  for (const ry::trace::CatalogueEntry& point : ry::trace::kCatalogue) {
    std::string line = ExpectedLine(point);
    // A line that was not printed is added by the lookup with count 0 and fails here, and one
    // printed twice fails with 2. Erasing the checked line leaves in the map only output that no
    // declaration accounts for, so even a header or comment line would be reported below.
    EXPECT_EQ(listed[line], 1) << point.name << ": " << line;
    listed.erase(line);
  }
  for (const auto& [line, count] : listed) ADD_FAILURE() << "not declared: " << line;
}

TEST(CatalogueTest, MalformedLinesAreRefusedWithTheirLineNumber) {
  const std::string guid = "{F68EC684-9EB6-327A-9BE9-525E3E970BB7}";
  const std::string good = guid + "\t18\t5\thost\t-\tProcess hardened";
  struct Case {
    const char* what;
    std::string text;
    const char* expect;
  };
  // The numeric cases sit one past the limit: 65536 does not fit 16 bits, nor 4294967296 32 bits.
  // The expected texts are fragments, so the rest of the wording may change. The control case also
  // requires the message to show the escape byte as visible text, not to emit it.
  const Case cases[] = {
      {"five fields", guid + "\t18\t5\thost\t-", "expected 6"},
      {"GUID without braces", "F68EC684-9EB6-327A-9BE9-525E3E970BB7\t18\t5\thost\t-\tx",
       "bad message GUID"},
      {"GUID with a bad digit", "{G68EC684-9EB6-327A-9BE9-525E3E970BB7}\t18\t5\thost\t-\tx",
       "bad message GUID"},
      {"number too large", guid + "\t65536\t5\thost\t-\tx", "bad message number"},
      {"level not a number", guid + "\t18\tv\thost\t-\tx", "bad level"},
      {"empty component", guid + "\t18\t5\t\t-\tx", "empty component"},
      {"unknown kind", guid + "\t18\t5\thost\tu16\tx", "unknown argument kind 'u16'"},
      {"reference past the arguments", guid + "\t18\t5\thost\tu64\t{2}", "refers past"},
      {"status of a string", guid + "\t18\t5\thost\tstr\t{1:status}", "shown as a status"},
      {"hex of a GUID", guid + "\t18\t5\thost\tguid\t{1:hex}", "shown in hex"},
      {"platform error of a u64", guid + "\t18\t5\thost\tu64\t{1:error}",
       "shown as a platform error but is u64"},
      {"error line without a name", "error\t50", "expected 3 tab-separated fields"},
      {"error number not a number", "error\t5x\tERROR_X", "bad error number '5x'"},
      {"error number too large", "error\t4294967296\tERROR_X", "bad error number"},
      {"error name with a control", "error\t50\tERROR\x1B[2J", "bad error name 'ERROR\\x1B[2J'"},
      {"error named twice", "error\t50\tERROR_A\nerror\t50\tERROR_B", "error 50 is named twice"},
      {"repeated point", good + "\n# comment\n\n" + good, "is already on line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Catalogue catalogue;
    std::string error;
    EXPECT_FALSE(catalogue.Parse("# header\n" + c.text + "\n", "cat", &error));
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    EXPECT_EQ(error.rfind("cat:", 0), 0u) << error;
  }
  Catalogue catalogue;
  std::string error;
  // The same good line parses with CRLF line ends, and the header is not counted as an entry.
  ASSERT_TRUE(catalogue.Parse("# header\r\n" + good + "\r\n", "cat", &error)) << error;
  ASSERT_EQ(catalogue.entries().size(), 1u);
  platform::Guid g;
  ASSERT_TRUE(ParseGuid(guid, &g));
  EXPECT_NE(catalogue.Find(g, 18), nullptr);
  EXPECT_EQ(catalogue.Find(g, 19), nullptr);
}

TEST(CatalogueTest, TheBuiltCatalogueNamesEveryPlatformError) {
  Catalogue catalogue;
  std::string error;
  ASSERT_TRUE(catalogue.Load(tracing_test::BinDir() + "/" + kCatalogueFileName, &error)) << error;
  struct Error {
    uint32_t number;
    const char* name;
  };
  // The expected table is expanded from errors.def, so an error added there is checked without
  // touching this test. Names the catalogue holds beyond that list are not noticed.
  const Error errors[] = {
#define RY_WIN32_ERROR(name, number) {number, #name},
#include "platform/errors.def"
#undef RY_WIN32_ERROR
  };
  for (const Error& e : errors) {
    SCOPED_TRACE(e.name);
    ASSERT_NE(catalogue.ErrorName(e.number), nullptr);
    EXPECT_STREQ(catalogue.ErrorName(e.number), e.name);
  }
  EXPECT_EQ(catalogue.ErrorName(0xFFFFFFFFu), nullptr);
}

TEST(CatalogueTest, FieldsRoundTripThroughEscaping) {
  CatalogueEntry entry;
  ASSERT_TRUE(ParseGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}", &entry.guid));
  entry.number = 65535;
  entry.level = 2;
  entry.component = "un\tit\x07";
  entry.kinds = {Kind::kCWStr, Kind::kU64};
  // The format mixes bytes that must be escaped with some that must not. The pair C2 9B is valid
  // UTF-8 but encodes a control character, and a lone 9B is not valid UTF-8, so both come out as
  // hex escapes, while the accented letter stays as it is. The backslash followed by t must not
  // come back as a tab.
  entry.format =
      "tab\there, newline\nthere, backslash \\t {1} {2:status}, escape \x1B[m, "
      "C1 \xC2\x9B, bare \x9B, \u00e9";
  std::string line = CatalogueLine(entry);
  // The exact text is compared before reading it back, because a mistake shared by writer and
  // reader would still survive the round trip.
  EXPECT_EQ(
      line,
      "{01234567-89AB-CDEF-0123-456789ABCDEF}\t65535\t2\tun\\tit\\x07\tcwstr,u64\ttab\\there, "
      "newline\\nthere, backslash \\\\t {1} {2:status}, escape \\x1B[m, C1 \\xC2\\x9B, bare "
      "\\x9B, \u00e9");
  CatalogueEntry back;
  std::string error;
  ASSERT_TRUE(ParseCatalogueLine(line, &back, &error)) << error;
  EXPECT_EQ(back.guid, entry.guid);
  EXPECT_EQ(back.number, entry.number);
  EXPECT_EQ(back.level, entry.level);
  EXPECT_EQ(back.component, entry.component);
  EXPECT_EQ(back.kinds, entry.kinds);
  EXPECT_EQ(back.format, entry.format);
}

TEST(CatalogueTest, CatalogueCommandFailsWithoutACatalogue) {
  ChildProcess rytrace({tracing_test::RytracePath(), "catalogue", "--catalogue", "/nonexistent"});
  EXPECT_EQ(rytrace.Wait(), 125);
  EXPECT_EQ(rytrace.Stderr(),
            "rytrace: cannot read the catalogue /nonexistent: No such file or directory\n");
}

}  // namespace
}  // namespace rytrace
