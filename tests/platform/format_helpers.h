// Calls of the formatters with C variadic arguments, for the tests: the sizing pass, then the
// writing pass into a buffer of exactly the measured size plus one.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/format.h"

namespace text_test {

inline int Format8(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = platform::_vsnprintf(buffer, count, format, args);
  va_end(args);
  return n;
}

inline int Format16(char16_t* buffer, size_t count, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = platform::_vsnwprintf(buffer, count, format, args);
  va_end(args);
  return n;
}

// The output of the 8-bit form, or nullopt when the format is rejected. Checks that both passes
// agree and that the text is terminated.
template <typename... Args>
std::optional<std::string> Ours8(const char* format, Args... args) {
  int n = Format8(nullptr, 0, format, args...);
  if (n < 0) return std::nullopt;
  std::string out(static_cast<size_t>(n) + 1, '\x7f');
  int r = Format8(out.data(), out.size(), format, args...);
  if (r != n || out[static_cast<size_t>(n)] != '\0') return std::string("<passes disagree>");
  out.resize(static_cast<size_t>(n));
  return out;
}

template <typename... Args>
std::optional<std::u16string> Ours16(const char16_t* format, Args... args) {
  int n = Format16(nullptr, 0, format, args...);
  if (n < 0) return std::nullopt;
  std::u16string out(static_cast<size_t>(n) + 1, u'\x7f');
  int r = Format16(out.data(), out.size(), format, args...);
  if (r != n || out[static_cast<size_t>(n)] != u'\0') return std::u16string(u"<passes disagree>");
  out.resize(static_cast<size_t>(n));
  return out;
}

// glibc's output for a format known to mean the same in both dialects.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// Not inlined, so that the compiler does not check the test's formats as its own.
template <typename... Args>
[[gnu::noinline]] std::string Glibc(const char* format, Args... args) {
  int n = std::snprintf(nullptr, 0, format, args...);
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, args...);
  out.resize(static_cast<size_t>(n));
  return out;
}
#pragma GCC diagnostic pop

inline std::u16string Widen(const std::string& s) {
  std::u16string out;
  for (char c : s) out.push_back(static_cast<unsigned char>(c));
  return out;
}

}  // namespace text_test
