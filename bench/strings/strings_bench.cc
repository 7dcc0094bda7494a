// The host's conversions and validation beside ICU's converters, over texts of four scripts at
// 64 bytes and 64 KiB, and formatted appends beside snprintf. Throughput is in input bytes.
//
// The host operations include what a caller pays: the sizing pass, the one allocation of the
// result object and its release. ICU is shown converting into a buffer that is already there
// (the least it can do) and with a preflight and an allocation, as a caller that does not know
// the size must.
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/objects.h"
#include "runtime/tag_stats.h"
#include "strings/encoding.h"
#include "strings/format.h"
#include "strings/string_builder.h"
#include "tests/runtime/runtime_bootstrap.h"

namespace {

using ry::StringObject;
using ry::StringSpan;

constexpr ry::AllocTag kTag = ry::MakeAllocTag("BS00");

enum Script { kAscii, kLatin, kCjk, kEmoji };

// A sample of the script repeated and cut at a character boundary to at most size bytes.
std::string Text(int script, size_t size) {
  static const char* const kSamples[] = {
      "The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs. ",
      "D\xC3\xA9j\xC3\xA0 vu: \xC3\xBC"
      "ber na\xC3\xAFve caf\xC3\xA9s, se\xC3\xB1or, "
      "\xC5\x93uvre \xC3\xA0 la cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
      "e. ",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xA8"
      "\xE4\xB8\xAD\xE6\x96\x87\xE7\x9A\x84\xE6\x96\x87\xE6\x9C\xAC\xE3\x80\x82",
      "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89\xF0\x9F\x9A\x80\xF0\x9F\x8C\x8D\xF0\x9F\x90\xB1"
      "\xF0\x9F\x8D\x95\xF0\x9F\x8E\xB8\xF0\x9F\x92\xA1",
  };
  std::string sample = kSamples[script];
  std::string text;
  while (text.size() + sample.size() <= size) text += sample;
  for (size_t i = 0; i < sample.size() && text.size() < size; ++i) {
    // Add whole characters only.
    size_t length = 1;
    const auto lead = static_cast<unsigned char>(sample[i]);
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    if (text.size() + length > size) break;
    text.append(sample, i, length);
    i += length - 1;
  }
  return text;
}

std::u16string Utf16Of(const std::string& text) {
  std::u16string out(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &error);
  out.resize(length);
  return out;
}

void Label(benchmark::State& state, size_t bytes) {
  static const char* const kNames[] = {"ascii", "latin", "cjk", "emoji"};
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void HostUtf8ToUtf16(benchmark::State& state) {
  ry::test::BootstrapRuntime();
  const std::string text = Text(static_cast<int>(state.range(0)), state.range(1));
  const StringSpan span{text.size(), text.data()};
  for (auto _ : state) {
    StringObject* out = nullptr;
    if (ry::ConvertUtf8ToUtf16(0, &span, &out, kTag) != 0) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out);
    ry::ReleaseObject(out);
  }
  Label(state, text.size());
}

void IcuFromUtf8(benchmark::State& state) {
  const std::string text = Text(static_cast<int>(state.range(0)), state.range(1));
  std::u16string out(text.size() + 1, u'\0');
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                  static_cast<int32_t>(text.size()), &error);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  Label(state, text.size());
}

void IcuFromUtf8Sized(benchmark::State& state) {
  const std::string text = Text(static_cast<int>(state.range(0)), state.range(1));
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &error);
    auto* out = static_cast<UChar*>(std::malloc((length + 1) * sizeof(UChar)));
    error = U_ZERO_ERROR;
    u_strFromUTF8(out, length + 1, &length, text.data(), static_cast<int32_t>(text.size()), &error);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  Label(state, text.size());
}

void HostUtf16ToUtf8(benchmark::State& state) {
  ry::test::BootstrapRuntime();
  const std::u16string text = Utf16Of(Text(static_cast<int>(state.range(0)), state.range(1)));
  const StringSpan span{text.size() * 2, text.data()};
  for (auto _ : state) {
    StringObject* out = nullptr;
    if (ry::ConvertUtf16ToUtf8(0, &span, &out, kTag) != 0) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out);
    ry::ReleaseObject(out);
  }
  Label(state, text.size() * 2);
}

void IcuToUtf8(benchmark::State& state) {
  const std::u16string text = Utf16Of(Text(static_cast<int>(state.range(0)), state.range(1)));
  std::string out(text.size() * 3 + 1, '\0');
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &error);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  Label(state, text.size() * 2);
}

void IcuToUtf8Sized(benchmark::State& state) {
  const std::u16string text = Utf16Of(Text(static_cast<int>(state.range(0)), state.range(1)));
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &error);
    auto* out = static_cast<char*>(std::malloc(length + 1));
    error = U_ZERO_ERROR;
    u_strToUTF8(out, length + 1, &length, text.data(), static_cast<int32_t>(text.size()), &error);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  Label(state, text.size() * 2);
}

void HostValidateUtf8(benchmark::State& state) {
  const std::string text = Text(static_cast<int>(state.range(0)), state.range(1));
  const StringSpan span{text.size(), text.data()};
  for (auto _ : state) benchmark::DoNotOptimize(ry::ValidateUtf8(&span));
  Label(state, text.size());
}

// ICU has no validation call; its preflight (no output) checks the whole text.
void IcuPreflightUtf8(benchmark::State& state) {
  const std::string text = Text(static_cast<int>(state.range(0)), state.range(1));
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &error);
    benchmark::DoNotOptimize(length);
  }
  Label(state, text.size());
}

void HostValidateUtf16(benchmark::State& state) {
  const std::u16string text = Utf16Of(Text(static_cast<int>(state.range(0)), state.range(1)));
  const StringSpan span{text.size() * 2, text.data()};
  for (auto _ : state) benchmark::DoNotOptimize(ry::ValidateUtf16(&span));
  Label(state, text.size() * 2);
}

void IcuPreflightUtf16(benchmark::State& state) {
  const std::u16string text = Utf16Of(Text(static_cast<int>(state.range(0)), state.range(1)));
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &error);
    benchmark::DoNotOptimize(length);
  }
  Label(state, text.size() * 2);
}

// What every conversion pays besides converting: creating its result object and releasing it.
void HostCreateAndReleaseString(benchmark::State& state) {
  ry::test::BootstrapRuntime();
  const StringSpan size{static_cast<uint64_t>(state.range(0)), nullptr};
  for (auto _ : state) {
    StringObject* out = nullptr;
    if (ry::CreateStringUtf8(&size, &out, kTag) != 0) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out);
    ry::ReleaseObject(out);
  }
}
BENCHMARK(HostCreateAndReleaseString)->Arg(64)->Arg(128)->Arg(64 * 1024);
// The empty string from 1 and 8 threads at once: the threads meet only in the tracker's buckets,
// the type's instance count and the tag's statistics.
BENCHMARK(HostCreateAndReleaseString)->Arg(0)->Threads(1)->Threads(8);

// The floor of the row above: only the updates of shared counters that the design demands per
// create and release, from the same threads on the same lines. The allocation counts under the
// tag (allocations, bytes in use and its peak) and the type's live instances and their peak; the
// release counts under the tag (releases, bytes in use) and takes one live instance off.
struct alignas(64) TypeCounters {
  int64_t live_instances = 0;
  int64_t peak_instances = 0;
};
TypeCounters g_floor_type;
constexpr ry::AllocTag kFloorTag = 0x4C464242;  // "BBFL"

void SharedCountersOfCreateAndRelease(benchmark::State& state) {
  ry::test::BootstrapRuntime();
  constexpr int64_t kBlock = 48;  // what an empty string's object takes, header excluded
  for (auto _ : state) {
    ry::CountTagAllocation(kFloorTag, kBlock);
    const int64_t live = std::atomic_ref<int64_t>(g_floor_type.live_instances)
                             .fetch_add(1, std::memory_order_relaxed) +
                         1;
    std::atomic_ref<int64_t> peak(g_floor_type.peak_instances);
    int64_t seen = peak.load(std::memory_order_relaxed);
    while (live > seen && !peak.compare_exchange_weak(seen, live, std::memory_order_relaxed)) {
    }
    std::atomic_ref<int64_t>(g_floor_type.live_instances).fetch_sub(1, std::memory_order_relaxed);
    ry::CountTagRelease(kFloorTag, kBlock);
  }
}
BENCHMARK(SharedCountersOfCreateAndRelease)->Threads(1)->Threads(8);

void Texts(benchmark::internal::Benchmark* b) {
  for (int script = kAscii; script <= kEmoji; ++script)
    for (int64_t size : {64, 64 * 1024}) b->Args({script, size});
}

BENCHMARK(HostUtf8ToUtf16)->Apply(Texts);
BENCHMARK(IcuFromUtf8)->Apply(Texts);
BENCHMARK(IcuFromUtf8Sized)->Apply(Texts);
BENCHMARK(HostUtf16ToUtf8)->Apply(Texts);
BENCHMARK(IcuToUtf8)->Apply(Texts);
BENCHMARK(IcuToUtf8Sized)->Apply(Texts);
BENCHMARK(HostValidateUtf8)->Apply(Texts);
BENCHMARK(IcuPreflightUtf8)->Apply(Texts);
BENCHMARK(HostValidateUtf16)->Apply(Texts);
BENCHMARK(IcuPreflightUtf16)->Apply(Texts);

// A two-integer message appended to a builder that has room: the builder is emptied again after
// each append by hand (the message has the same length every time, so the bytes behind the text
// stay zero, as the builder needs).
void HostAppendFormatUtf8(benchmark::State& state) {
  ry::test::BootstrapRuntime();
  ry::StringBuilder builder;
  if (ry::InitStringBuilderUtf8(&builder, 256, kTag) != 0) state.SkipWithError("the builder failed");
  unsigned a = 123456, b = 789;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    if (ry::AppendFormattedUtf8(&builder, "Processed %u items in %u ms", a, b) != 0)
      state.SkipWithError("failed");
    benchmark::DoNotOptimize(builder.buffer->text.length);
    builder.buffer->text.length = 0;
  }
  ry::ReleaseStringBuilderUtf8(&builder);
}

// The whole life of a formatted string: a new builder, the append, the release.
void HostFormatIntoNewBuilder(benchmark::State& state) {
  ry::test::BootstrapRuntime();
  unsigned a = 123456, b = 789;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    ry::StringBuilder builder;
    if (ry::InitStringBuilderUtf8(&builder, 0, kTag) != 0) state.SkipWithError("the builder failed");
    if (ry::AppendFormattedUtf8(&builder, "Processed %u items in %u ms", a, b) != 0) state.SkipWithError("the append failed");
    benchmark::DoNotOptimize(builder.buffer->text.length);
    ry::ReleaseStringBuilderUtf8(&builder);
  }
}

void Snprintf(benchmark::State& state) {
  unsigned a = 123456, b = 789;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    char buffer[256];
    int n = std::snprintf(buffer, sizeof buffer, "Processed %u items in %u ms", a, b);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buffer);
  }
}

BENCHMARK(HostAppendFormatUtf8);
BENCHMARK(HostFormatIntoNewBuilder);
BENCHMARK(Snprintf);

}  // namespace
