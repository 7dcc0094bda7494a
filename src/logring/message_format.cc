#include "logring/message_format.h"

#include <cstdint>
#include <cstring>

namespace ry {
namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes value in decimal ending just before end; returns where the digits start.
char* Decimal(char* end, uint32_t value) {
  while (value >= 100) {
    const uint32_t pair = (value % 100) * 2;
    value /= 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + pair, 2);
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs + value * 2, 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

char* Hexadecimal(char* end, uint32_t value, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    *--end = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return end;
}

// Appends n bytes at *at when they fit before limit.
bool Put(char** at, const char* limit, const char* text, size_t n) {
  if (static_cast<size_t>(limit - *at) < n) return false;
  std::memcpy(*at, text, n);
  *at += n;
  return true;
}

bool FormatAll(char* buffer, size_t capacity, const char* p, va_list args, size_t* length) {
  char* at = buffer;
  const char* const limit = buffer + capacity - 1;  // room for the zero byte
  for (;;) {
    const char* run = p;
    while (*p != 0 && *p != '%') ++p;
    if (!Put(&at, limit, run, static_cast<size_t>(p - run))) return false;
    if (*p == 0) break;
    char digits[12];
    char* const end = digits + sizeof digits;
    const char* text = nullptr;
    size_t n = 0;
    switch (p[1]) {
      case '%':
        text = "%";
        n = 1;
        break;
      case 'd':
      case 'i': {
        const int value = va_arg(args, int);
        const uint32_t magnitude =
            value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        char* start = Decimal(end, magnitude);
        if (value < 0) *--start = '-';
        text = start;
        n = static_cast<size_t>(end - start);
        break;
      }
      case 'u': {
        char* start = Decimal(end, va_arg(args, unsigned int));
        text = start;
        n = static_cast<size_t>(end - start);
        break;
      }
      case 'x':
      case 'X': {
        char* start = Hexadecimal(end, va_arg(args, unsigned int), p[1] == 'X');
        text = start;
        n = static_cast<size_t>(end - start);
        break;
      }
      case 's': {
        text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        n = std::strlen(text);
        break;
      }
      default: return false;  // any other directive, or a format ending in '%'
    }
    if (!Put(&at, limit, text, n)) return false;
    p += 2;
  }
  *at = 0;
  *length = static_cast<size_t>(at - buffer);
  return *length <= 0x7FFFFFFF;
}

}  // namespace

int FormatPlainMessage(char* buffer, size_t capacity, const char* format, va_list args) {
  if (buffer == nullptr || capacity == 0 || format == nullptr) return -1;
  va_list copy;
  va_copy(copy, args);
  size_t length = 0;
  const bool done = FormatAll(buffer, capacity, format, copy, &length);
  va_end(copy);
  return done ? static_cast<int>(length) : -1;
}

}  // namespace ry
