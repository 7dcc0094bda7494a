// The two encodings of the string operations described once each, so that every operation is
// written once as a template over the description and its two exported names are wrappers.
//
// A description names the code unit and its size, the string and builder functions of its kind,
// its conversion to the other encoding, its formatter, and the trace points each operation sends
// for it. Internal to strings/: nothing outside this folder includes it. Stateless; any thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "base/string_span.h"
#include "platform/format.h"
#include "platform/text.h"
#include "strings/encoding.h"
#include "strings/replace.h"
#include "strings/string_builder.h"
#include "strings/string_object.h"
#include "trace/trace_point.h"

// RY_TRACE for a trace point named by a type, such as a point of an encoding's description.
#define RY_TRACE_AT(point, ...)                           \
  do {                                                    \
    if (::ry::trace::Enabled(point::kLevel)) [[unlikely]] \
      point::Emit(__VA_ARGS__);                           \
  } while (0)

namespace ry::strings_internal {

// Used as a template argument only: it holds no data, and every member is a type, a constant or a
// static function, resolved at compile time. In a conversion from UTF-8, the converter, strict
// flag and trace points come from here, while creation and text access come from Utf16. A member
// that shared templates use must exist under the same name and with a matching signature in both
// structs.
struct Utf8 {
  using Unit = char;
  // Bytes per unit. StringSpan lengths are in bytes while the converters and formatters count
  // units, so templates divide by this on the way in and multiply on the way out.
  static constexpr uint64_t kUnitSize = 1;
  // A unit as the number it stands for (bytes above 0x7f are not negative).
  static constexpr uint32_t Value(Unit unit) { return static_cast<unsigned char>(unit); }
  // Writable text of an object the caller is still filling, such as a conversion's result or a
  // builder's buffer. The pointer steps in units, so a byte length must be divided by kUnitSize
  // before it is added.
  static Unit* Chars(StringObject* string) { return MutableChars8(string); }

  // These are constant function pointers, so a template calls E::Create(...) like a plain
  // function.
  static constexpr auto Create = &CreateStringUtf8;
  static constexpr auto InitBuilder = &InitStringBuilderUtf8;
  static constexpr auto GrowBuilder = &GrowStringBuilderUtf8;
  static constexpr auto AppendString = &AppendStringUtf8;
  static int32_t ReleaseBuilder(StringBuilder* builder) {
    return ReleaseStringBuilderUtf8(builder);
  }

  // Converts length units at in to the other encoding: the platform's converter, with its
  // sizing pass when room is 0. The flag that makes it strict is kStrict.
  using Other = char16_t;
  // Passed as flags, it makes ill-formed input fail; with flags 0 the converter substitutes U+FFFD
  // and goes on.
  static constexpr uint32_t kStrict = platform::MB_ERR_INVALID_CHARS;
  // Returns the number of Other units, or 0 on failure, which includes a room that is too small.
  // The length is explicit, so zero bytes convert like other characters and no terminator is added
  // or counted. The bytes C3 A9 with length 2 give 1.
  static int32_t Convert(uint32_t flags, const Unit* in, int32_t length, Other* out, int32_t room) {
    return platform::MultiByteToWideChar(platform::CP_UTF8, flags, in, length, out, room);
  }
  // Unlike Convert above, which fills a caller's buffer, this one creates a string object that the
  // caller must release.
  static constexpr auto ConvertToOther = &ConvertUtf8ToUtf16;
  static constexpr auto Validate = &ValidateUtf8;
  // Called twice per append: with a null buffer and room 0 to measure, then to write. A negative
  // result from the measuring call means the format was rejected.
  static constexpr auto Formatter = &platform::_vsnprintf;
  // Needs only the declaration from replace.h, so replace.cc can define the function through a
  // template over this same struct.
  static constexpr auto ReplaceStrings = &ReplaceStringsUtf8;

  // Has no OddLength, unlike its UTF-16 counterpart, as every byte length is whole in 1-byte
  // units. A shared template may name such a point only inside an if constexpr on the unit size.
  struct StringPoints {
    using HeaderOverflow = trace::StringCreateUtf8HeaderOverflow;
    using SizeOverflow = trace::StringCreateUtf8SizeOverflow;
    using Failed = trace::StringCreateUtf8Failed;
  };
  struct BuilderPoints {
    using InitFailed = trace::StringBuilderInitUtf8Failed;
    using GrowOverflow = trace::StringBuilderGrowUtf8Overflow;
    using GrowFailed = trace::StringBuilderGrowUtf8Failed;
    using AppendOverflow = trace::StringAppendUtf8Overflow;
    using AppendGrowFailed = trace::StringAppendUtf8GrowFailed;
    using RepeatedOverflow = trace::StringAppendRepeatedUtf8Overflow;
    using RepeatedGrowFailed = trace::StringAppendRepeatedUtf8GrowFailed;
  };
  // Chosen by the source encoding: when a UTF-8 source converts but the UTF-16 object cannot be
  // created, CreateFailed is sent from this set.
  struct ConvertPoints {
    using EmptyFailed = trace::EncodingUtf8ToUtf16EmptyFailed;
    using TooLong = trace::EncodingUtf8ToUtf16TooLong;
    using SizingFailed = trace::EncodingUtf8ToUtf16SizingFailed;
    using CreateFailed = trace::EncodingUtf8ToUtf16CreateFailed;
    using CountMismatch = trace::EncodingUtf8ToUtf16CountMismatch;
    using ValidateTooLong = trace::EncodingValidateUtf8TooLong;
  };
  // One point per stage of an append, in the order they can fail: measuring, adding the lengths,
  // growing, writing. MeasureFailed is sent without a value, the others with a status.
  struct FormatPoints {
    using MeasureFailed = trace::EncodingFormatUtf8MeasureFailed;
    using Overflow = trace::EncodingFormatUtf8Overflow;
    using GrowFailed = trace::EncodingFormatUtf8GrowFailed;
    using WriteFailed = trace::EncodingFormatUtf8WriteFailed;
  };
  // Replacing "ab" in "xxabyy" appends "xx" (RunFailed), the replacement (ReplacementFailed), then
  // "yy" (FinalRunFailed). A failure at any of these three also releases the builder; after
  // InitFailed there is none to release.
  struct ReplacePoints {
    using InitFailed = trace::StringReplaceUtf8InitFailed;
    using RunFailed = trace::StringReplaceUtf8RunFailed;
    using ReplacementFailed = trace::StringReplaceUtf8ReplacementFailed;
    using FinalRunFailed = trace::StringReplaceUtf8FinalRunFailed;
  };
  // The aliases name a direction relative to this encoding: ToOther is to UTF-16 here and to UTF-8
  // in the struct below.
  struct SanitizePoints {
    using ReplaceFailed = trace::StringSanitizeUtf8ReplaceFailed;
    using ToOtherFailed = trace::StringSanitizeUtf8ToUtf16Failed;
    using BackFailed = trace::StringSanitizeUtf8BackFailed;
  };
  struct SplitPoints {
    using FirstOverflow = trace::StringSplitFirstUtf8Overflow;
    using FirstBeyondText = trace::StringSplitFirstUtf8BeyondText;
    using LastOverflow = trace::StringSplitLastUtf8Overflow;
    using LastBeyondText = trace::StringSplitLastUtf8BeyondText;
  };
};

// Counterpart of Utf8 under the same member names. What differs in kind is the 2-byte unit: a byte
// length can now be odd, which is why some point sets below have extra members.
struct Utf16 {
  using Unit = char16_t;
  static constexpr uint64_t kUnitSize = 2;
  // The value of one unit, not of a character: a surrogate pair gives two separate values.
  // char16_t is unsigned, so widening needs no cast.
  static constexpr uint32_t Value(Unit unit) { return unit; }
  // For a text of 6 bytes, the end is at Chars(string) + 3, not + 6.
  static Unit* Chars(StringObject* string) { return MutableChars16(string); }

  static constexpr auto Create = &CreateStringUtf16;
  static constexpr auto InitBuilder = &InitStringBuilderUtf16;
  static constexpr auto GrowBuilder = &GrowStringBuilderUtf16;
  static constexpr auto AppendString = &AppendStringUtf16;
  static int32_t ReleaseBuilder(StringBuilder* builder) {
    return ReleaseStringBuilderUtf16(builder);
  }

  using Other = char;
  // Belongs to WideCharToMultiByte and is not interchangeable with the flag in Utf8. With it, an
  // unpaired surrogate makes the conversion fail.
  static constexpr uint32_t kStrict = platform::WC_ERR_INVALID_CHARS;
  // Here length counts 2-byte units, while room and the result count bytes. The single unit 20AC
  // gives 3, the pair D83D DE00 gives 4, so the size has to be measured, not computed from length.
  static int32_t Convert(uint32_t flags, const Unit* in, int32_t length, Other* out, int32_t room) {
    return platform::WideCharToMultiByte(platform::CP_UTF8, flags, in, length, out, room);
  }
  static constexpr auto ConvertToOther = &ConvertUtf16ToUtf8;
  static constexpr auto Validate = &ValidateUtf16;
  // Room and result are in units: 5 formatted characters add 10 bytes to the builder's length.
  static constexpr auto Formatter = &platform::_vsnwprintf;
  static constexpr auto ReplaceStrings = &ReplaceStringsUtf16;

  struct StringPoints {
    using OddLength = trace::StringCreateUtf16OddLength;
    using HeaderOverflow = trace::StringCreateUtf16HeaderOverflow;
    using SizeOverflow = trace::StringCreateUtf16SizeOverflow;
    using Failed = trace::StringCreateUtf16Failed;
  };
  struct BuilderPoints {
    using InitFailed = trace::StringBuilderInitUtf16Failed;
    using GrowOverflow = trace::StringBuilderGrowUtf16Overflow;
    using GrowFailed = trace::StringBuilderGrowUtf16Failed;
    using AppendOddLength = trace::StringAppendUtf16OddLength;
    using AppendOverflow = trace::StringAppendUtf16Overflow;
    using AppendGrowFailed = trace::StringAppendUtf16GrowFailed;
    using RepeatedCountOverflow = trace::StringAppendRepeatedUtf16CountOverflow;
    using RepeatedOverflow = trace::StringAppendRepeatedUtf16Overflow;
    using RepeatedGrowFailed = trace::StringAppendRepeatedUtf16GrowFailed;
  };
  struct ConvertPoints {
    using EmptyFailed = trace::EncodingUtf16ToUtf8EmptyFailed;
    using TooLong = trace::EncodingUtf16ToUtf8TooLong;
    using SizingFailed = trace::EncodingUtf16ToUtf8SizingFailed;
    using CreateFailed = trace::EncodingUtf16ToUtf8CreateFailed;
    using CountMismatch = trace::EncodingUtf16ToUtf8CountMismatch;
    using ValidateTooLong = trace::EncodingValidateUtf16TooLong;
  };
  struct FormatPoints {
    using MeasureFailed = trace::EncodingFormatUtf16MeasureFailed;
    using Overflow = trace::EncodingFormatUtf16Overflow;
    using GrowFailed = trace::EncodingFormatUtf16GrowFailed;
    using WriteFailed = trace::EncodingFormatUtf16WriteFailed;
  };
  // OddByte is sent only after all whole units were searched: a 7-byte text has its 3 units
  // processed, then the replacement ends with StatusOverflow and the partly built result is
  // released.
  struct ReplacePoints {
    using InitFailed = trace::StringReplaceUtf16InitFailed;
    using RunFailed = trace::StringReplaceUtf16RunFailed;
    using ReplacementFailed = trace::StringReplaceUtf16ReplacementFailed;
    using FinalRunFailed = trace::StringReplaceUtf16FinalRunFailed;
    using OddByte = trace::StringReplaceUtf16OddByte;
  };
  struct SanitizePoints {
    using ReplaceFailed = trace::StringSanitizeUtf16ReplaceFailed;
    using ToOtherFailed = trace::StringSanitizeUtf16ToUtf8Failed;
    using BackFailed = trace::StringSanitizeUtf16BackFailed;
  };
  struct SplitPoints {
    using FirstOverflow = trace::StringSplitFirstUtf16Overflow;
    using FirstBeyondText = trace::StringSplitFirstUtf16BeyondText;
    using LastOverflow = trace::StringSplitLastUtf16Overflow;
    using LastBeyondText = trace::StringSplitLastUtf16BeyondText;
  };
};

}  // namespace ry::strings_internal
