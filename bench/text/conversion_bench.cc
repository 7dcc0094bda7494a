// UTF-8 <-> UTF-16 conversion and strict validation beside ICU, over texts of four scripts at
// 64 bytes and 64 KiB. Throughput is counted in bytes of the UTF-8 form of the text in every
// direction, so the figures of one text compare across directions.

#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

using platform::CP_UTF8;

struct Sample {
  const char* name;
  const char* text;  // repeated to the wanted size
};

// The texts are written as plain characters, so the file must be read and compiled as UTF-8 for
// the byte counts and boundaries to hold.
const Sample kSamples[] = {
    {"ascii", "The quick brown fox jumps over the lazy dog; 0123456789. "},
    {"latin", "Größere Änderungen für Café Société: déjà vu, naïve façade, Ærø. "},
    {"cjk", "日本語のテキストと中文文本、한국어 텍스트를 섞은 문장입니다。"},
    {"emoji", "😀😃😄😁😆😅🤣😂🙂🙃😉😊😇🥰😍🤩"},
};

// The sample repeated to at most size bytes, cut at a character boundary.
std::string MakeText(const char* sample, size_t size) {
  std::string s;
  while (s.size() < size) s += sample;
  // Steps back while the first byte to be cut is a continuation byte. If s[64] is the third byte
  // of a character, n goes to 62, its lead byte, and the whole character is dropped. When s is
  // exactly size bytes long, s[n] is the terminating null and nothing moves.
  size_t n = size;
  while ((static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

// A buffer of one unit per UTF-8 byte is enough, since no sequence produces more units than it has
// bytes. The call returns the units written, and the string is cut to that.
std::u16string ToUtf16(const std::string& s) {
  std::u16string out(s.size(), u'\0');
  int32_t n = platform::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int32_t>(s.size()),
                                            out.data(), static_cast<int32_t>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

void Utf8ToUtf16Ours(benchmark::State& state, const std::string& text) {
  // Allocated before the loop, so only the conversion is timed. Ascii fills it completely; emoji
  // need half, two units for four bytes.
  std::vector<char16_t> out(text.size());
  for (auto _ : state) {
    int32_t n =
        platform::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int32_t>(text.size()),
                                      out.data(), static_cast<int32_t>(out.size()));
    benchmark::DoNotOptimize(n);
    // Makes the compiler treat the output as read, so that the writes to it count as needed work.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Utf8ToUtf16Icu(benchmark::State& state, const std::string& text) {
  std::vector<UChar> out(text.size());
  for (auto _ : state) {
    // Reset in each iteration because ICU does nothing when handed a failure. An ascii text fills
    // the buffer and leaves no room for a terminator, which ICU reports as a warning, not as a
    // failure.
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &n, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Utf16ToUtf8Ours(benchmark::State& state, const std::string& text) {
  // Converted outside the timed loop, so the cost of preparing the input is not measured.
  const std::u16string wide = ToUtf16(text);
  // Exactly large enough: wide came from this text, and converting it back gives the same number
  // of bytes.
  std::vector<char> out(text.size());
  for (auto _ : state) {
    int32_t n =
        platform::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int32_t>(wide.size()),
                                      out.data(), static_cast<int32_t>(out.size()));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Utf16ToUtf8Icu(benchmark::State& state, const std::string& text) {
  const std::u16string wide = ToUtf16(text);
  std::vector<char> out(text.size());
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n, wide.data(),
                static_cast<int32_t>(wide.size()), &status);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Strict validation: the sizing pass with the strict flag; ICU's preflight (no output).
void ValidateUtf8Ours(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    int32_t n = platform::MultiByteToWideChar(CP_UTF8, platform::MB_ERR_INVALID_CHARS, text.data(),
                                              static_cast<int32_t>(text.size()), nullptr, 0);
    // The returned size is the only result, as there is no output buffer, so keeping n alive is
    // enough and no memory clobber is needed.
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ValidateUtf8Icu(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // The reset matters most here: with no capacity ICU reports a buffer overflow even for valid
    // text. Carried into the next iteration, that failure would make the call return at once and
    // the loop would time nothing.
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8(nullptr, 0, &n, text.data(), static_cast<int32_t>(text.size()), &status);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ValidateUtf16Ours(benchmark::State& state, const std::string& text) {
  // Well-formed by construction, so validation has no early error to stop at and goes through the
  // whole text.
  const std::u16string wide = ToUtf16(text);
  for (auto _ : state) {
    int32_t n = platform::WideCharToMultiByte(CP_UTF8, platform::WC_ERR_INVALID_CHARS, wide.data(),
                                              static_cast<int32_t>(wide.size()), nullptr, 0);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ValidateUtf16Icu(benchmark::State& state, const std::string& text) {
  const std::u16string wide = ToUtf16(text);
  for (auto _ : state) {
    // As in the UTF-8 preflight, each call leaves an overflow failure behind, so the status must
    // start fresh.
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = 0;
    u_strToUTF8(nullptr, 0, &n, wide.data(), static_cast<int32_t>(wide.size()), &status);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

using Function = void (*)(benchmark::State&, const std::string&);

// Each row pairs two functions that do the same job on the same text. A new row is enough to have
// it registered for all samples and sizes.
const struct {
  const char* name;
  Function ours;
  Function icu;
} kOperations[] = {
    {"Utf8ToUtf16", Utf8ToUtf16Ours, Utf8ToUtf16Icu},
    {"Utf16ToUtf8", Utf16ToUtf8Ours, Utf16ToUtf8Icu},
    {"ValidateUtf8", ValidateUtf8Ours, ValidateUtf8Icu},
    {"ValidateUtf16", ValidateUtf16Ours, ValidateUtf16Icu},
};

// Registers every operation x sample x size, ours and ICU's side by side.
const bool kRegistered = [] {
  // Runs while the file's static objects are initialized, so the benchmarks exist before main
  // starts them. Four operations, four samples, two sizes and two implementations give 64
  // benchmarks.
  for (const auto& op : kOperations) {
    for (const Sample& sample : kSamples) {
      for (size_t size : {size_t{64}, size_t{65536}}) {
        std::string text = MakeText(sample.text, size);
        std::string suffix = std::string("/") + sample.name + "/" + std::to_string(size);
        // The library keeps its own copy of text for the run, so the local string may go away
        // after registration. Names come out like Utf8ToUtf16/ours/cjk/64, with icu in place of
        // ours for the counterpart.
        benchmark::RegisterBenchmark((std::string(op.name) + "/ours" + suffix).c_str(), op.ours,
                                     text);
        benchmark::RegisterBenchmark((std::string(op.name) + "/icu" + suffix).c_str(), op.icu,
                                     text);
      }
    }
  }
  return true;
}();

}  // namespace
