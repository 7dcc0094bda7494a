// Search, replacement and sanitizing beside plain baselines in the same run.
//
//   *_Host       the host operation (fast paths included)
//   *_Reference  the plain path: one window, one platform comparison (or one rule test) at a
//                time, as the operations are defined
//   *_Icu / *_StringView  what a library does for the same job: ICU folding both texts into
//                ready buffers and searching the folded text; std::string_view::find
//
// Texts are 64 KiB of ASCII, Latin or CJK prose with the pattern only at the very end, so every
// window is tried. Sanitizing runs over 4 KiB of log-like text with the control-character rules
// a log reader uses. Throughput is in text bytes.
#include <benchmark/benchmark.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <string>
#include <string_view>
#include <vector>

#include "runtime/objects.h"
#include "strings/sanitize.h"
#include "strings/search.h"
#include "tests/runtime/runtime_bootstrap.h"
#include "tests/strings/reference_paths.h"

namespace {

using ry::StringObject;
using ry::StringSpan;

constexpr ry::AllocTag kTag = ry::MakeAllocTag("BS42");
constexpr size_t kTextBytes = 64 * 1024;

// Indexed by the benchmark argument, so the order must match the prose, needle and needle_case
// arrays in SampleOf.
const char* const kScriptNames[] = {"ascii", "latin", "cjk"};

// Prose of the script up to about kTextBytes, then the pattern (in another case).
struct Sample {
  std::string text8, pattern8;
  std::u16string text16, pattern16;
};

// One unit per input byte is enough room: sequences of one to three bytes become one unit and four
// bytes become two. The extra unit leaves space for a terminator, which the final resize cuts off.
std::u16string Utf16Of(const std::string& s) {
  std::u16string out(s.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, s.data(),
                static_cast<int32_t>(s.size()), &error);
  out.resize(static_cast<size_t>(length));
  return out;
}

// The first call builds the samples for all three scripts, and later calls return references into
// the same static vector. The benchmarks therefore can keep spans into a sample, and they fetch it
// before their timed loops so that building it is not measured.
const Sample& SampleOf(int script) {
  static const std::vector<Sample> samples = [] {
    const char* const prose[] = {
        "The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs. ",
        "D\xC3\xA9j\xC3\xA0 vu: \xC3\xBC" "ber na\xC3\xAFve caf\xC3\xA9s, se\xC3\xB1or. ",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xA8"
        "\xE4\xB8\xAD\xE6\x96\x87\xE7\x9A\x84\xE6\x96\x87\xE6\x9C\xAC\xE3\x80\x82",
    };
    // needle goes into the text and needle_case becomes the pattern, so the first two scripts
    // match only when case is ignored. The cjk pair is identical because its characters have no
    // case. Literals are split before E and e because a hex escape takes every hex digit after it,
    // and those letters would become part of the escape.
    const char* const needle[] = {"Needle Found", ("CAF\xC3\x89 N\xC3\x89" "E"),
                                  "\xE6\x9C\xAC\xE6\x96\x87\xE3\x82\xA2"};
    const char* const needle_case[] = {"nEEDLE fOUND", ("caf\xC3\xA9 n\xC3\xA9" "e"),
                                       "\xE6\x9C\xAC\xE6\x96\x87\xE3\x82\xA2"};
    std::vector<Sample> out;
    for (int s = 0; s < 3; ++s) {
      Sample sample;
      while (sample.text8.size() < kTextBytes) sample.text8 += prose[s];
      // Only whole copies of the prose are added, so no character is split and the text ends a
      // little over kTextBytes. The ascii prose is 79 bytes: 830 copies make 65570 bytes, and the
      // 12-byte needle brings the text to 65582.
      sample.text8 += needle[s];
      sample.pattern8 = needle_case[s];
      sample.text16 = Utf16Of(sample.text8);
      sample.pattern16 = Utf16Of(sample.pattern8);
      out.push_back(std::move(sample));
    }
    return out;
  }();
  return samples[static_cast<size_t>(script)];
}

// Reads the script from argument 0, so it serves only benchmarks registered with one. bytes is the
// size of the text for one iteration, and UTF-16 callers pass two bytes per unit: the same ascii
// text counts double there.
void Finish(benchmark::State& state, size_t bytes) {
  state.SetLabel(kScriptNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void FindIgnoringCaseUtf16_Host(benchmark::State& state) {
  ry::test::BootstrapRuntime();
  const Sample& s = SampleOf(static_cast<int>(state.range(0)));
  // Span lengths are in bytes, so the unit count is doubled. The span only points at the sample,
  // which lives until the program ends.
  const StringSpan t{s.text16.size() * 2, s.text16.data()};
  const StringSpan p{s.pattern16.size() * 2, s.pattern16.data()};
  // The last argument selects the comparison: 1 ignores case, 0 in the exact benchmarks below does
  // not.
  for (auto _ : state) benchmark::DoNotOptimize(ry::FindStringUtf16(&t, &p, 1));
  // Repeats the search once outside the timed loop, so that a run that misses the pattern is
  // reported as an error instead of a plausible speed.
  if (ry::FindStringUtf16(&t, &p, 1) == ry::kNotFound) state.SkipWithError("not found");
  Finish(state, t.length);
}

void FindIgnoringCaseUtf16_Reference(benchmark::State& state) {
  const Sample& s = SampleOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ry::test::reference::Find16(s.text16, s.pattern16, true, false));
  }
  Finish(state, s.text16.size() * 2);
}

void FindIgnoringCaseUtf16_Icu(benchmark::State& state) {
  const Sample& s = SampleOf(static_cast<int>(state.range(0)));
  // Allocated once, so the loop pays for folding and searching but not for memory. Default folding
  // can lengthen a text, as when ß becomes ss, so a new sample with such letters may need more
  // than one spare unit.
  std::u16string folded_text(s.text16.size() + 1, u'\0');
  std::u16string folded_pattern(s.pattern16.size() + 1, u'\0');
  for (auto _ : state) {
    // Has to start clean in each iteration, because ICU functions return at once when the code
    // passed in already holds a failure.
    UErrorCode error = U_ZERO_ERROR;
    const int32_t n = u_strFoldCase(folded_text.data(), static_cast<int32_t>(folded_text.size()),
                                    s.text16.data(), static_cast<int32_t>(s.text16.size()),
                                    U_FOLD_CASE_DEFAULT, &error);
    const int32_t m = u_strFoldCase(folded_pattern.data(),
                                    static_cast<int32_t>(folded_pattern.size()),
                                    s.pattern16.data(), static_cast<int32_t>(s.pattern16.size()),
                                    U_FOLD_CASE_DEFAULT, &error);
    // The search uses the folded lengths n and m, not the original sizes, as folding may change
    // them.
    benchmark::DoNotOptimize(u_strFindFirst(folded_text.data(), n, folded_pattern.data(), m));
  }
  Finish(state, s.text16.size() * 2);
}

void FindIgnoringCaseUtf8_Host(benchmark::State& state) {
  ry::test::BootstrapRuntime();
  const Sample& s = SampleOf(static_cast<int>(state.range(0)));
  const StringSpan t{s.text8.size(), s.text8.data()};
  const StringSpan p{s.pattern8.size(), s.pattern8.data()};
  for (auto _ : state) benchmark::DoNotOptimize(ry::FindStringUtf8(&t, &p, 1));
  if (ry::FindStringUtf8(&t, &p, 1) == ry::kNotFound) state.SkipWithError("not found");
  Finish(state, t.length);
}

void FindIgnoringCaseUtf8_Reference(benchmark::State& state) {
  const Sample& s = SampleOf(static_cast<int>(state.range(0)));
  std::vector<ry::test::Message> traces;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ry::test::reference::Find8(s.text8, s.pattern8, true, false, &traces));
  }
  Finish(state, s.text8.size());
}

void FindExactUtf8_Host(benchmark::State& state) {
  const Sample& s = SampleOf(static_cast<int>(state.range(0)));
  // Taken from the text itself, because pattern8 differs in case and would not match exactly.
  // Twelve bytes are the whole ascii needle. The latin needle has 10 bytes and the cjk one 9, so
  // their patterns also take in the last 2 or 3 bytes of the prose, which still start at a
  // character boundary.
  const std::string pattern = s.text8.substr(s.text8.size() - 12);
  const StringSpan t{s.text8.size(), s.text8.data()};
  const StringSpan p{pattern.size(), pattern.data()};
  for (auto _ : state) benchmark::DoNotOptimize(ry::FindStringUtf8(&t, &p, 0));
  Finish(state, t.length);
}

void FindExactUtf8_StringView(benchmark::State& state) {
  const Sample& s = SampleOf(static_cast<int>(state.range(0)));
  // The same 12 bytes as in the host benchmark, so both look for the same match at the end of the
  // text.
  const std::string pattern = s.text8.substr(s.text8.size() - 12);
  const std::string_view text(s.text8);
  for (auto _ : state) benchmark::DoNotOptimize(text.find(pattern));
  Finish(state, s.text8.size());
}

// A log-like text with a few control characters and the control-character rules.
struct LogSample {
  std::string text;
  std::vector<ry::test::reference::Rule8> rules;
  std::vector<std::string> patterns;
  // These entries point into the strings of patterns and at the replacement text, so patterns must
  // not change once the table is built.
  std::vector<ry::ReplacementRule> table;
};

const LogSample& LogSampleOf() {
  static const LogSample sample = [] {
    LogSample s;
    while (s.text.size() < 4096) {
      s.text += "2026-12-20 07:14:46 worker[12] request served in 3 ms\tstatus=200\n";
      if (s.text.size() % 5 == 0) s.text += "\x1B[0m";
    }
    // Of the 32 codes below 0x20, tab, line feed and carriage return are kept. That leaves 29
    // patterns, and 0x7F makes 30.
    for (int c = 0; c < 0x20; ++c) {
      if (c == 0x09 || c == 0x0A || c == 0x0D) continue;
      // The count form gives a one-byte string even for c = 0, where building from a C string
      // would give an empty one.
      s.patterns.push_back(std::string(1, static_cast<char>(c)));
    }
    s.patterns.push_back("\x7F");
    // Static because the table keeps pointers to its bytes after the lambda returns.
    static const std::string replacement = "\xEF\xBF\xBD";
    // Starts only when patterns is complete: short strings can hold their bytes inside the object,
    // so a later push_back could move them and leave the table's pointers dangling. Returning s is
    // fine, since moving a vector hands over its storage without moving the elements.
    for (const std::string& p : s.patterns) {
      s.rules.push_back({false, p, replacement});
      s.table.push_back({0, 0, {p.size(), p.data()}, {replacement.size(), replacement.data()}});
    }
    return s;
  }();
  return sample;
}

void SanitizeLogText_Host(benchmark::State& state) {
  ry::test::BootstrapRuntime();
  const LogSample& s = LogSampleOf();
  const StringSpan t{s.text.size(), s.text.data()};
  for (auto _ : state) {
    StringObject* out = nullptr;
    if (ry::SanitizeStringUtf8(nullptr, &t, s.table.data(), static_cast<uint32_t>(s.table.size()),
                               &out, kTag) != 0) {
      state.SkipWithError("failed");
    }
    benchmark::DoNotOptimize(out);
    // Released inside the loop, so the time covers the whole life of the result and results do not
    // pile up over the iterations.
    ry::ReleaseObject(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.text.size()));
}

void SanitizeLogText_Reference(benchmark::State& state) {
  const LogSample& s = LogSampleOf();
  std::vector<ry::test::Message> traces;
  for (auto _ : state) {
    // Replacement runs first and its output is then sanitized. The rules come from the same
    // patterns and replacement as the host's table.
    benchmark::DoNotOptimize(
        ry::test::reference::Sanitize8(ry::test::reference::Replace8(s.text, s.rules, &traces)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.text.size()));
}

// DenseRange(0, 2) runs arguments 0, 1 and 2, one for each script. A fourth script needs this
// bound, the loop in SampleOf and its arrays extended together.
BENCHMARK(FindIgnoringCaseUtf16_Host)->DenseRange(0, 2);
BENCHMARK(FindIgnoringCaseUtf16_Reference)->DenseRange(0, 2);
BENCHMARK(FindIgnoringCaseUtf16_Icu)->DenseRange(0, 2);
BENCHMARK(FindIgnoringCaseUtf8_Host)->DenseRange(0, 2);
BENCHMARK(FindIgnoringCaseUtf8_Reference)->DenseRange(0, 2);
BENCHMARK(FindExactUtf8_Host)->DenseRange(0, 2);
BENCHMARK(FindExactUtf8_StringView)->DenseRange(0, 2);
// No argument here: there is a single log text, and these two set their byte counts themselves
// instead of calling Finish.
BENCHMARK(SanitizeLogText_Host);
BENCHMARK(SanitizeLogText_Reference);

}  // namespace
