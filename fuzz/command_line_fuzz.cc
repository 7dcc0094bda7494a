// The host's command-line splitter, two ways:
// - the input as a UTF-16 command line: the host's split gives what the quoting rules, written
//   out independently here, give (a count pass and a fill pass that agree, at every capacity);
// - the input as argv bytes (arguments separated by NUL bytes, any bytes in them): the command
//   line the platform builds from them splits back into exactly those arguments, each converted
//   from UTF-8 with U+FFFD for what is ill-formed (ICU's conversion is the reference).
#include <unicode/ustring.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "host/command_line.h"
#include "platform/posix/command_line_posix.h"
#include "runtime/objects.h"
#include "runtime/runtime_lifecycle.h"

namespace {

// The splitting rules: blanks and tabs separate arguments outside quotes; a double quote toggles
// quoting; n backslashes before a quote give n / 2 backslashes, and the quote itself for odd n;
// other backslashes stand for themselves.
std::vector<std::u16string> ReferenceSplit(const std::u16string& text) {
  std::vector<std::u16string> args;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
    if (i >= n) break;
    std::u16string arg;
    size_t backslashes = 0;
    bool quoted = false;
    for (; i < n; ++i) {
      const char16_t c = text[i];
      if (c == u'\\') {
        ++backslashes;
        continue;
      }
      if (c == u'"') {
        arg.append(backslashes / 2, u'\\');
        if (backslashes % 2 == 1)
          arg.push_back(u'"');
        else
          quoted = !quoted;
        backslashes = 0;
        continue;
      }
      arg.append(backslashes, u'\\');
      backslashes = 0;
      if (!quoted && (c == u' ' || c == u'\t')) break;
      arg.push_back(c);
    }
    arg.append(backslashes, u'\\');
    args.push_back(arg);
  }
  return args;
}

// The host's split: a count pass, then a fill pass at the count, then one at a capacity short of
// it, whose entries must be the first ones.
std::vector<std::u16string> HostSplit(const std::u16string& text, size_t short_by) {
  const ry::StringSpan span{text.size() * 2, text.data()};
  uint32_t count = 0;
  ry::Status status = ry::SplitCommandLine(&span, nullptr, 0, &count);
  RY_FUZZ_CHECK(status == ry::StatusSuccess || status == ry::StatusBufferTooSmall);
  RY_FUZZ_CHECK(status == ry::StatusSuccess ? count == 0 : count > 0);
  std::vector<ry::StringObject*> array(count + 1, nullptr);
  uint32_t filled = 0;
  RY_FUZZ_CHECK(ry::SplitCommandLine(&span, array.data(), count, &filled) == ry::StatusSuccess);
  RY_FUZZ_CHECK(filled == count && array[count] == nullptr);
  std::vector<std::u16string> args;
  for (uint32_t i = 0; i < count; ++i) {
    RY_FUZZ_CHECK(array[i] != nullptr && array[i]->text.length % 2 == 0);
    const auto* units = static_cast<const char16_t*>(array[i]->text.chars);
    args.emplace_back(units, units + array[i]->text.length / 2);
  }
  if (count > 0) {
    const uint32_t capacity = count - static_cast<uint32_t>(short_by % count) - 1;
    std::vector<ry::StringObject*> part(count, nullptr);
    uint32_t needed = 0;
    RY_FUZZ_CHECK(ry::SplitCommandLine(&span, part.data(), capacity, &needed) ==
                  ry::StatusBufferTooSmall);
    RY_FUZZ_CHECK(needed == count);
    for (uint32_t i = 0; i < capacity; ++i) {
      RY_FUZZ_CHECK(part[i] != nullptr);
      const auto* units = static_cast<const char16_t*>(part[i]->text.chars);
      RY_FUZZ_CHECK(std::u16string(units, units + part[i]->text.length / 2) == args[i]);
    }
    for (uint32_t i = capacity; i < count; ++i) RY_FUZZ_CHECK(part[i] == nullptr);
    ry::ReleaseObjectArray(reinterpret_cast<void* const*>(part.data()), capacity);
  }
  ry::ReleaseObjectArray(reinterpret_cast<void* const*>(array.data()), count);
  return args;
}

std::u16string Lenient(const std::string& s) {
  std::u16string out(s.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  RY_FUZZ_CHECK(U_SUCCESS(status));
  out.resize(static_cast<size_t>(length));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (ry::IsFailure(ry::StartRuntime())) {
    std::fprintf(stderr,
                 "command_line_fuzz: the runtime did not start (system/ beside the binary?)\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;  // the rules are local: longer lines find nothing new
  std::u16string text(size / 2, u'\0');
  std::memcpy(text.data(), data, text.size() * 2);
  RY_FUZZ_CHECK(HostSplit(text, size) == ReferenceSplit(text));

  std::vector<std::string> argv;
  std::vector<std::u16string> want;
  const auto* bytes = reinterpret_cast<const char*>(data);
  for (size_t begin = 0; begin <= size;) {
    const void* nul = std::memchr(bytes + begin, '\0', size - begin);
    const size_t end =
        nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : size;
    argv.emplace_back(bytes + begin, end - begin);
    want.push_back(Lenient(argv.back()));
    begin = end + 1;
  }
  const std::u16string line = platform::posix::BuildCommandLine(argv);
  RY_FUZZ_CHECK(ReferenceSplit(line) == want);
  RY_FUZZ_CHECK(HostSplit(line, size) == want);
  return 0;
}
