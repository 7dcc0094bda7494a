// Fuzzes both formatters with formats made of the input. The arguments are a fixed pool large
// enough for any format the input can make (at most 8 '%', each taking at most a width, a
// precision and a value): 24 pointer-sized values that all point at a text readable as 8-bit
// and as UTF-16, and 8 doubles. The sizing pass, exact-fit, cut and writing passes must agree.

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/format.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// "x" as UTF-16; its bytes 'x', 0 also read as the 8-bit text "x".
alignas(8) const char16_t kText[] = u"x";
const void* const t = kText;

int Call8(char* buffer, size_t count, const char* format) {
  return [](char* b, size_t c, const char* f, ...) {
    va_list args;
    va_start(args, f);
    int n = platform::_vsnprintf(b, c, f, args);
    va_end(args);
    return n;
  }(buffer, count, format, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t,
         1.5, -0.0, 1e300, 5e-324, 3.0, -2.5, 0.1, 1e-7);
}

int Call16(char16_t* buffer, size_t count, const char16_t* format) {
  return [](char16_t* b, size_t c, const char16_t* f, ...) {
    va_list args;
    va_start(args, f);
    int n = platform::_vsnwprintf(b, c, f, args);
    va_end(args);
    return n;
  }(buffer, count, format, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t,
         1.5, -0.0, 1e300, 5e-324, 3.0, -2.5, 0.1, 1e-7);
}

template <typename Char, typename Call>
void Fuzz(const std::basic_string<Char>& format, Call call) {
  const int n = call(nullptr, 0, format.c_str());
  constexpr size_t kRoom = 4096;
  std::vector<Char> buffer(kRoom + 1, Char{0x5A});
  const int r = call(buffer.data(), kRoom, format.c_str());
  Check(buffer[kRoom] == Char{0x5A});  // nothing beyond count
  if (n < 0) {
    Check(r == -1 && buffer[0] == 0);
    return;
  }
  if (static_cast<size_t>(n) >= kRoom) {
    Check(r == (static_cast<size_t>(n) == kRoom ? n : -1));
    return;
  }
  Check(r == n && buffer[static_cast<size_t>(n)] == 0);
  const std::vector<Char> full(buffer.begin(), buffer.begin() + n);
  // Exact fit: no terminator; cut: the first half, -1.
  std::vector<Char> exact(static_cast<size_t>(n) + 1, Char{0x5A});
  Check(call(exact.data(), static_cast<size_t>(n), format.c_str()) == n);
  Check(exact[static_cast<size_t>(n)] == Char{0x5A});
  Check(std::equal(full.begin(), full.end(), exact.begin()));
  if (n >= 2) {
    const size_t half = static_cast<size_t>(n) / 2;
    std::vector<Char> cut(half + 1, Char{0x5A});
    Check(call(cut.data(), half, format.c_str()) == -1);
    Check(cut[half] == Char{0x5A});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  size_t percents = 0;
  for (size_t k = 0; k < size; ++k) percents += data[k] == '%';
  if (percents > 8) return 0;
  // The 8-bit form with the bytes as the format; the 16-bit form with each byte widened, and
  // with pairs of bytes as code units.
  std::string narrow(reinterpret_cast<const char*>(data), size);
  narrow = narrow.substr(0, narrow.find('\0'));
  Fuzz(narrow, Call8);
  std::u16string wide(narrow.begin(), narrow.end());
  for (auto& c : wide) c = static_cast<unsigned char>(c);
  Fuzz(wide, Call16);
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);
  units = units.substr(0, units.find(u'\0'));
  size_t unit_percents = 0;
  for (char16_t c : units) unit_percents += c == u'%';
  if (unit_percents <= 8) Fuzz(units, Call16);
  return 0;
}
