// The code-integrity options file, against a reference reading written out here: the parser
// accepts exactly the texts the reference accepts and turns test signing on exactly when it
// does, and a refused text leaves the options alone. Appending a comment line or a blank line
// never changes the outcome; appending a second setting always makes the text malformed.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/code_integrity.h"
#include "platform/posix/code_integrity_posix.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// Lines split at '\n'; each loses what follows a '#' and its blanks at both ends; a line left
// empty is nothing; any other is NAME = VALUE with blanks around both, the one name
// "test-signing" given once, the value "on" or "off". A NUL anywhere refuses the text.
bool Reference(const std::string& text, bool* test_signing, bool* has_setting) {
  if (text.find('\0') != std::string::npos) return false;
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n')
      lines.emplace_back();
    else
      lines.back().push_back(c);
  }
  bool seen = false;
  bool on = false;
  for (std::string line : lines) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    while (!line.empty() && IsBlank(line.back())) line.pop_back();
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) ++start;
    line.erase(0, start);
    if (line.empty()) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos || seen) return false;
    std::string name = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    while (!name.empty() && IsBlank(name.back())) name.pop_back();
    while (!value.empty() && IsBlank(value.front())) value.erase(0, 1);
    if (name != "test-signing") return false;
    if (value == "on")
      on = true;
    else if (value != "off")
      return false;
    seen = true;
  }
  *test_signing = on;
  *has_setting = seen;
  return true;
}

// The parser's verdict: -1 refused (options untouched), else the test-signing bit.
int Parse(const std::string& text) {
  constexpr uint32_t kUntouched = 0xA5A5A5A5;
  uint32_t options = kUntouched;
  if (!platform::posix::ParseCodeIntegrityOptions(text.data(), text.size(), &options)) {
    RY_FUZZ_CHECK(options == kUntouched);
    return -1;
  }
  RY_FUZZ_CHECK((options & platform::CODEINTEGRITY_OPTION_ENABLED) != 0);
  RY_FUZZ_CHECK((options & ~(platform::CODEINTEGRITY_OPTION_ENABLED |
                             platform::CODEINTEGRITY_OPTION_TESTSIGN)) == 0);
  return (options & platform::CODEINTEGRITY_OPTION_TESTSIGN) != 0 ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  bool on = false;
  bool has_setting = false;
  const int want = Reference(text, &on, &has_setting) ? (on ? 1 : 0) : -1;
  const int got = Parse(text);
  RY_FUZZ_CHECK(got == want);
  // A text that ends in the middle of a line gets its line ended first.
  const std::string ended = text.empty() || text.back() == '\n' ? text : text + "\n";
  RY_FUZZ_CHECK(Parse(ended + "# comment\n\n \t\r\n") == got);
  if (got >= 0) RY_FUZZ_CHECK(Parse(ended + "test-signing = off\n") == (has_setting ? -1 : 0));
  return 0;
}
