// The printf-style formatters: one parser of the dialect's directives for both forms, and the
// writers of each conversion. Floating-point conversions call snprintf with a format built here
// from the parsed and checked directive (flags, precision, letter), never with the caller's.

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/common/utf_codec.h"
#include "platform/format.h"

namespace platform {
namespace {

constexpr uint64_t kMaxCount = 0x7fffffff;

// The largest precision handed to snprintf. Every nonzero digit of a double's exact decimal
// expansion lies within 1074 places after the point (767 significant digits at most), and of its
// hexadecimal form within 13: the digits a larger precision asks for are zeros, added here.
constexpr int64_t kMaxFloatPrecision = 1100;
// Room for the longest text of that precision: sign, 309 integer digits, point, 1100 digits.
constexpr size_t kFloatText = 1536;

// Where the output goes: counts every character, stores those that fit.
template <typename Char>
class Sink {
 public:
  Sink(Char* buffer, size_t capacity)
      : buffer_(buffer), capacity_(buffer == nullptr ? 0 : capacity) {}

  uint64_t count() const { return count_; }
  // Characters that still fit, and where the next one goes (when any fits).
  size_t Room() const { return count_ < capacity_ ? static_cast<size_t>(capacity_ - count_) : 0; }
  Char* Cursor() const { return buffer_ + count_; }
  void Advance(uint64_t n) { count_ += n; }

  void Put(Char c) {
    if (count_ < capacity_) buffer_[count_] = c;
    ++count_;
  }
  void Fill(Char c, uint64_t n) {
    size_t k = Fitting(n);
    for (size_t j = 0; j < k; ++j) buffer_[count_ + j] = c;
    count_ += n;
  }
  void Write(const Char* s, size_t n) {
    size_t k = Fitting(n);
    if (k != 0) std::memcpy(buffer_ + count_, s, k * sizeof(Char));
    count_ += n;
  }
  // ASCII text (digits, signs, the text of a number) in either form.
  void WriteAscii(const char* s, size_t n) {
    if constexpr (sizeof(Char) == 1) {
      Write(s, n);
    } else {
      size_t k = Fitting(n);
      for (size_t j = 0; j < k; ++j) buffer_[count_ + j] = static_cast<unsigned char>(s[j]);
      count_ += n;
    }
  }

 private:
  size_t Fitting(uint64_t n) const {
    size_t room = Room();
    return n < room ? static_cast<size_t>(n) : room;
  }

  Char* buffer_;
  uint64_t capacity_;
  uint64_t count_ = 0;
};

// The argument list, wrapped so that helpers can share it by reference.
struct Args {
  va_list list;
};

enum class Size {
  kNone,
  kChar,      // hh
  kShort,     // h
  kLong,      // l: 32-bit integers, UTF-16 text
  kLongLong,  // ll
  kIntMax,    // j
  kSize,      // z
  kPtrDiff,   // t
  kPointer,   // I
  kInt32,     // I32
  kInt64,     // I64
  kWide,      // w
};

struct Directive {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  uint64_t width = 0;
  int64_t precision = -1;  // -1: none
  Size size = Size::kNone;
};

template <typename Char>
void PadBefore(Sink<Char>& sink, const Directive& d, uint64_t length) {
  if (!d.left && d.width > length) sink.Fill(d.zero ? '0' : ' ', d.width - length);
}

template <typename Char>
void PadAfter(Sink<Char>& sink, const Directive& d, uint64_t length) {
  if (d.left && d.width > length) sink.Fill(' ', d.width - length);
}

// Integers ------------------------------------------------------------------------------------

// Reads an integer argument of the directive's size; false for a size integers do not take.
bool ReadInteger(Args& a, Size size, bool is_signed, uint64_t* magnitude, bool* negative) {
  int64_t s = 0;
  uint64_t u = 0;
  switch (size) {
    case Size::kNone:
    case Size::kLong:
    case Size::kInt32:
      if (is_signed) {
        s = va_arg(a.list, int);
      } else {
        u = va_arg(a.list, unsigned int);
      }
      break;
    case Size::kChar:
      if (is_signed) {
        s = static_cast<signed char>(va_arg(a.list, int));
      } else {
        u = static_cast<unsigned char>(va_arg(a.list, unsigned int));
      }
      break;
    case Size::kShort:
      if (is_signed) {
        s = static_cast<short>(va_arg(a.list, int));
      } else {
        u = static_cast<unsigned short>(va_arg(a.list, unsigned int));
      }
      break;
    case Size::kLongLong:
    case Size::kInt64:
      if (is_signed) {
        s = va_arg(a.list, long long);
      } else {
        u = va_arg(a.list, unsigned long long);
      }
      break;
    case Size::kIntMax:
      if (is_signed) {
        s = va_arg(a.list, intmax_t);
      } else {
        u = va_arg(a.list, uintmax_t);
      }
      break;
    case Size::kSize:
    case Size::kPtrDiff:
    case Size::kPointer:
      if (is_signed) {
        s = va_arg(a.list, ptrdiff_t);
      } else {
        u = va_arg(a.list, size_t);
      }
      break;
    case Size::kWide: return false;
  }
  if (is_signed) {
    *negative = s < 0;
    *magnitude = s < 0 ? 0 - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
  } else {
    *negative = false;
    *magnitude = u;
  }
  return true;
}

// Writes [padding][sign or prefix][zeros][digits][padding].
template <typename Char>
void WriteInteger(Sink<Char>& sink, const Directive& d, uint64_t magnitude, bool negative,
                  bool is_signed, unsigned base, bool upper) {
  const char* digit_chars = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[24];
  size_t n = 0;
  if (!(magnitude == 0 && d.precision == 0)) {
    char reversed[24];
    do {
      reversed[n++] = digit_chars[magnitude % base];
      magnitude /= base;
    } while (magnitude != 0);
    for (size_t k = 0; k < n; ++k) digits[k] = reversed[n - 1 - k];
  }
  char prefix[2];
  size_t prefix_length = 0;
  if (is_signed) {
    if (negative) {
      prefix[prefix_length++] = '-';
    } else if (d.plus) {
      prefix[prefix_length++] = '+';
    } else if (d.space) {
      prefix[prefix_length++] = ' ';
    }
  } else if (d.alt && base == 16 && n != 0 && !(n == 1 && digits[0] == '0')) {
    prefix[prefix_length++] = '0';
    prefix[prefix_length++] = upper ? 'X' : 'x';
  }
  uint64_t zeros = 0;
  if (d.precision >= 0 && static_cast<uint64_t>(d.precision) > n) zeros = d.precision - n;
  // '#' with octal: the first digit is a zero.
  if (d.alt && base == 8 && zeros == 0 && (n == 0 || digits[0] != '0')) zeros = 1;
  uint64_t length = prefix_length + zeros + n;
  if (d.zero && !d.left && d.precision < 0 && d.width > length) {
    zeros += d.width - length;
    length = d.width;
  }
  if (!d.left && d.width > length) sink.Fill(' ', d.width - length);
  sink.WriteAscii(prefix, prefix_length);
  sink.Fill('0', zeros);
  sink.WriteAscii(digits, n);
  PadAfter(sink, d, length);
}

// Floating point -------------------------------------------------------------------------------

template <typename Char>
void WriteFloat(Sink<Char>& sink, const Directive& d, char conversion, double value) {
  char format[32];
  size_t f = 0;
  format[f++] = '%';
  if (d.plus) format[f++] = '+';
  if (d.space) format[f++] = ' ';
  if (d.alt) format[f++] = '#';
  int64_t precision = d.precision;
  uint64_t extra_zeros = 0;
  if (precision > kMaxFloatPrecision) {
    extra_zeros = static_cast<uint64_t>(precision - kMaxFloatPrecision);
    precision = kMaxFloatPrecision;
  }
  if (precision >= 0) {
    f += static_cast<size_t>(
        std::snprintf(format + f, sizeof format - f, ".%d", static_cast<int>(precision)));
  }
  format[f++] = conversion;
  format[f] = 0;

  char text[kFloatText];
  int printed = std::snprintf(text, sizeof text, format, value);
  size_t n = printed < 0 ? 0 : static_cast<size_t>(printed);
  if (n >= sizeof text) n = sizeof text - 1;  // not reached: kFloatText bounds every text

  const bool finite = std::isfinite(value);
  const bool hex = conversion == 'a' || conversion == 'A';
  // %g drops trailing zeros unless '#' keeps them.
  if (!finite || ((conversion == 'g' || conversion == 'G') && !d.alt)) extra_zeros = 0;
  // The extra zeros end the digits: they go before the exponent.
  size_t split = n;
  if (extra_zeros != 0) {
    for (size_t k = 0; k < n; ++k) {
      char c = text[k];
      if (hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E')) {
        split = k;
        break;
      }
    }
  }
  // Zero padding goes after the sign and the "0x" of the hexadecimal form.
  size_t lead = 0;
  if (n > 0 && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) lead = 1;
  if (hex && n > lead + 1 && text[lead] == '0' && (text[lead + 1] == 'x' || text[lead + 1] == 'X'))
    lead += 2;

  const uint64_t length = n + extra_zeros;
  const uint64_t pad = d.width > length ? d.width - length : 0;
  if (!d.left) {
    if (d.zero && finite) {
      sink.WriteAscii(text, lead);
      sink.Fill('0', pad);
      sink.WriteAscii(text + lead, split - lead);
    } else {
      sink.Fill(' ', pad);
      sink.WriteAscii(text, split);
    }
  } else {
    sink.WriteAscii(text, split);
  }
  sink.Fill('0', extra_zeros);
  sink.WriteAscii(text + split, n - split);
  if (d.left) sink.Fill(' ', pad);
}

// Text -------------------------------------------------------------------------------------------

// How much of a zero-terminated text a conversion takes: input units read, output units made.
struct Measured {
  size_t in_units;
  uint64_t out_units;
};

template <typename Char>
size_t TextLength(const Char* s, int64_t precision) {
  size_t n = 0;
  if (precision < 0) {
    while (s[n] != 0) ++n;
  } else {
    while (n < static_cast<uint64_t>(precision) && s[n] != 0) ++n;
  }
  return n;
}

// UTF-16 text shown in 8-bit output: a precision counts bytes, and only whole characters go out.
// With a precision, no unit is read once the output is full, nor the unit after a high
// surrogate that could not fit whatever followed it (3 or 4 bytes).
Measured MeasureUtf16AsUtf8(const char16_t* s, int64_t precision) {
  if (precision < 0) {
    size_t units = TextLength(s, -1);
    return Measured{units, utf::Utf16ToUtf8(s, units, nullptr, 0, false).units};
  }
  const auto limit = static_cast<uint64_t>(precision);
  size_t i = 0;
  uint64_t out = 0;
  while (out < limit && s[i] != 0) {
    if ((s[i] & 0xFC00) == 0xD800 && limit - out < 3) break;
    utf::Decoded c = utf::DecodeUtf16(s + i, SIZE_MAX);
    uint32_t n = utf::Utf8Length(c.code_point);
    if (out + n > limit) break;
    out += n;
    i += c.length;
  }
  return Measured{i, out};
}

// UTF-8 text shown in UTF-16 output: a precision counts code units; no pair is split. With a
// precision, no byte is read once the output is full; the bytes of the character that does not
// fit are read (a zero byte ends it).
Measured MeasureUtf8AsUtf16(const uint8_t* s, int64_t precision) {
  if (precision < 0) {
    size_t bytes = TextLength(reinterpret_cast<const char*>(s), -1);
    return Measured{bytes, utf::Utf8ToUtf16(s, bytes, nullptr, 0, false).units};
  }
  size_t i = 0;
  uint64_t out = 0;
  while (out < static_cast<uint64_t>(precision) && s[i] != 0) {
    utf::Decoded c = utf::DecodeUtf8(s + i, SIZE_MAX);
    uint32_t n = utf::Utf16Length(c.code_point);
    if (out + n > static_cast<uint64_t>(precision)) break;
    out += n;
    i += c.length;
  }
  return Measured{i, out};
}

// Writes the measured conversion; where the buffer ends inside a character, the leading units
// of that character fill it.
void PutConverted(Sink<char>& sink, const char16_t* s, const Measured& m) {
  size_t room = sink.Room();
  if (room != 0) {
    auto* out = reinterpret_cast<uint8_t*>(sink.Cursor());
    utf::Result r = utf::Utf16ToUtf8(s, m.in_units, out, room, false);
    if (r.overflow && r.units < room) {
      uint8_t next[4];
      utf::Decoded c = utf::DecodeUtf16(s + r.consumed, m.in_units - r.consumed);
      utf::EncodeUtf8(c.code_point, next);
      std::memcpy(out + r.units, next, room - r.units);
    }
  }
  sink.Advance(m.out_units);
}

void PutConverted(Sink<char16_t>& sink, const uint8_t* s, const Measured& m) {
  size_t room = sink.Room();
  if (room != 0) {
    char16_t* out = sink.Cursor();
    utf::Result r = utf::Utf8ToUtf16(s, m.in_units, out, room, false);
    if (r.overflow && r.units < room) {
      char16_t next[2];
      utf::Decoded c = utf::DecodeUtf8(s + r.consumed, m.in_units - r.consumed);
      utf::EncodeUtf16(c.code_point, next);
      out[r.units] = next[0];
    }
  }
  sink.Advance(m.out_units);
}

// Whether a %s or %c of this size and letter takes UTF-16 (true) or 8-bit text; false when the
// size is not one text takes.
template <typename Char>
bool TextIsWide(Size size, bool capital, bool* wide) {
  switch (size) {
    case Size::kNone: *wide = (sizeof(Char) == 2) != capital; return true;
    case Size::kShort: *wide = false; return true;
    case Size::kLong:
    case Size::kWide: *wide = true; return true;
    default: return false;
  }
}

template <typename Char>
void WriteString(Sink<Char>& sink, const Directive& d, const void* arg, bool wide) {
  if (arg == nullptr) arg = wide ? static_cast<const void*>(u"(null)") : "(null)";
  if (wide == (sizeof(Char) == 2)) {
    const auto* s = static_cast<const Char*>(arg);
    size_t n = TextLength(s, d.precision);
    PadBefore(sink, d, n);
    sink.Write(s, n);
    PadAfter(sink, d, n);
    return;
  }
  if constexpr (sizeof(Char) == 1) {
    const auto* s = static_cast<const char16_t*>(arg);
    Measured m = MeasureUtf16AsUtf8(s, d.precision);
    PadBefore(sink, d, m.out_units);
    PutConverted(sink, s, m);
    PadAfter(sink, d, m.out_units);
  } else {
    const auto* s = static_cast<const uint8_t*>(arg);
    Measured m = MeasureUtf8AsUtf16(s, d.precision);
    PadBefore(sink, d, m.out_units);
    PutConverted(sink, s, m);
    PadAfter(sink, d, m.out_units);
  }
}

template <typename Char>
void WriteCharacter(Sink<Char>& sink, const Directive& d, int arg, bool wide) {
  Char units[4];
  size_t n = 1;
  if constexpr (sizeof(Char) == 1) {
    if (wide) {
      // A UTF-16 code unit; a surrogate alone is not a character.
      uint32_t c = static_cast<char16_t>(arg);
      if ((c & 0xF800) == 0xD800) c = 0xFFFD;
      n = utf::EncodeUtf8(c, reinterpret_cast<uint8_t*>(units));
    } else {
      units[0] = static_cast<char>(arg);
    }
  } else {
    if (wide) {
      units[0] = static_cast<char16_t>(arg);
    } else {
      // One byte read as UTF-8: only ASCII is a character by itself.
      auto b = static_cast<unsigned char>(arg);
      units[0] = b < 0x80 ? b : char16_t{0xFFFD};
    }
  }
  PadBefore(sink, d, n);
  sink.Write(units, n);
  PadAfter(sink, d, n);
}

// The parser ------------------------------------------------------------------------------------

template <typename Char>
bool IsDigit(Char c) {
  return c >= '0' && c <= '9';
}

// Formats one directive whose letter is conversion; false when the dialect has no such directive.
template <typename Char>
bool Convert(Sink<Char>& sink, const Directive& d, uint32_t conversion, Args& a) {
  uint64_t magnitude;
  bool negative;
  bool wide;
  switch (conversion) {
    case 'd':
    case 'i':
      if (!ReadInteger(a, d.size, true, &magnitude, &negative)) return false;
      WriteInteger(sink, d, magnitude, negative, true, 10, false);
      return true;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      if (!ReadInteger(a, d.size, false, &magnitude, &negative)) return false;
      WriteInteger(sink, d, magnitude, false, false,
                   conversion == 'u'   ? 10
                   : conversion == 'o' ? 8
                                       : 16,
                   conversion == 'X');
      return true;
    case 'c':
    case 'C':
      if (!TextIsWide<Char>(d.size, conversion == 'C', &wide)) return false;
      WriteCharacter(sink, d, va_arg(a.list, int), wide);
      return true;
    case 's':
    case 'S':
      if (!TextIsWide<Char>(d.size, conversion == 'S', &wide)) return false;
      WriteString(sink, d, va_arg(a.list, const void*), wide);
      return true;
    case 'p': {
      // The address as 16 uppercase hexadecimal digits.
      if (d.size != Size::kNone) return false;
      Directive p = d;
      p.precision = 2 * sizeof(void*);
      auto address = reinterpret_cast<uintptr_t>(va_arg(a.list, void*));
      WriteInteger(sink, p, address, false, false, 16, true);
      return true;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (d.size != Size::kNone && d.size != Size::kLong) return false;
      WriteFloat(sink, d, static_cast<char>(conversion), va_arg(a.list, double));
      return true;
    default:
      // Among them %n, which would let a format write memory.
      return false;
  }
}

// Formats the whole format; false when it is rejected or the output grows beyond kMaxCount.
template <typename Char>
bool FormatAll(Sink<Char>& sink, const Char* p, Args& a) {
  for (;;) {
    const Char* run = p;
    while (*p != 0 && *p != '%') ++p;
    sink.Write(run, static_cast<size_t>(p - run));
    if (sink.count() > kMaxCount) return false;
    if (*p == 0) return true;
    ++p;
    if (*p == '%') {
      sink.Put('%');
      ++p;
      continue;
    }
    Directive d;
    for (;; ++p) {
      if (*p == '-') {
        d.left = true;
      } else if (*p == '+') {
        d.plus = true;
      } else if (*p == ' ') {
        d.space = true;
      } else if (*p == '#') {
        d.alt = true;
      } else if (*p == '0') {
        d.zero = true;
      } else {
        break;
      }
    }
    if (*p == '*') {
      int w = va_arg(a.list, int);
      if (w < 0) {
        d.left = true;
        d.width = 0 - static_cast<uint64_t>(static_cast<int64_t>(w));
      } else {
        d.width = static_cast<uint64_t>(w);
      }
      ++p;
    } else {
      for (; IsDigit(*p); ++p) {
        d.width = d.width * 10 + static_cast<uint64_t>(*p - '0');
        if (d.width > kMaxCount) return false;
      }
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        int v = va_arg(a.list, int);
        d.precision = v < 0 ? -1 : v;
        ++p;
      } else {
        d.precision = 0;
        for (; IsDigit(*p); ++p) {
          d.precision = d.precision * 10 + static_cast<int64_t>(*p - '0');
          if (d.precision > static_cast<int64_t>(kMaxCount)) return false;
        }
      }
    }
    switch (*p) {
      case 'h':
        if (p[1] == 'h') {
          d.size = Size::kChar;
          p += 2;
        } else {
          d.size = Size::kShort;
          ++p;
        }
        break;
      case 'l':
        if (p[1] == 'l') {
          d.size = Size::kLongLong;
          p += 2;
        } else {
          d.size = Size::kLong;
          ++p;
        }
        break;
      case 'j':
        d.size = Size::kIntMax;
        ++p;
        break;
      case 'z':
        d.size = Size::kSize;
        ++p;
        break;
      case 't':
        d.size = Size::kPtrDiff;
        ++p;
        break;
      case 'w':
        d.size = Size::kWide;
        ++p;
        break;
      case 'I':
        if (p[1] == '3' && p[2] == '2') {
          d.size = Size::kInt32;
          p += 3;
        } else if (p[1] == '6' && p[2] == '4') {
          d.size = Size::kInt64;
          p += 3;
        } else {
          d.size = Size::kPointer;
          ++p;
        }
        break;
      default: break;
    }
    const uint32_t conversion = static_cast<uint32_t>(*p);
    if (conversion == 0) return false;  // the format ends inside a directive
    ++p;
    if (!Convert(sink, d, conversion, a)) return false;
    if (sink.count() > kMaxCount) return false;
  }
}

template <typename Char>
int Format(Char* buffer, size_t count, const Char* format, va_list args) {
  if (buffer == nullptr && count != 0) return -1;
  if (format == nullptr) {
    if (count != 0) buffer[0] = 0;
    return -1;
  }
  Sink<Char> sink(buffer, count);
  Args a;
  va_copy(a.list, args);
  bool ok = FormatAll(sink, format, a);
  va_end(a.list);
  if (!ok) {
    if (count != 0) buffer[0] = 0;
    return -1;
  }
  const uint64_t n = sink.count();
  if (buffer == nullptr) return static_cast<int>(n);
  if (n < count) {
    buffer[n] = 0;
    return static_cast<int>(n);
  }
  return n == count ? static_cast<int>(n) : -1;
}

}  // namespace

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
  return Format(buffer, count, format, args);
}

int _vsnwprintf(char16_t* buffer, size_t count, const char16_t* format, va_list args) {
  return Format(buffer, count, format, args);
}

}  // namespace platform
