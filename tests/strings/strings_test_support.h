// Shared by the string tests: a started runtime, the host's trace messages captured for the
// length of each test, and small readers of string objects and captured arguments.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/trace_capture.h"
#include "runtime/builtin_types.h"
#include "strings/string_object.h"
#include "tests/runtime/runtime_bootstrap.h"
#include "tests/support/trace_messages.h"
#include "trace/trace_point.h"
#include "trace/trace_provider.h"

namespace ry::test {

// The text of a string object (or any span) as bytes or as code units.
inline std::string Bytes(const StringSpan* span) {
  return std::string(static_cast<const char*>(span->chars), span->length);
}
inline std::string Bytes(const StringObject* s) {
  return Bytes(SpanOf(s));
}
inline std::u16string Units(const StringSpan* span) {
  std::u16string out(span->length / 2, u'\0');
  if (!out.empty()) std::memcpy(out.data(), span->chars, out.size() * 2);
  return out;
}
inline std::u16string Units(const StringObject* s) {
  return Units(SpanOf(s));
}

// True when the span's characters are those of the object's own body, as the layout promises.
inline bool PointsIntoItself(const StringObject* s) {
  return s->text.chars == reinterpret_cast<const char*>(s) + kStringCharsOffset;
}

// Live objects of each string type, to show that a failure leaves nothing behind.
inline std::pair<int64_t, int64_t> LiveStrings() {
  return {g_string_utf8_type->live_instances, g_string_utf16_type->live_instances};
}

// Starts the runtime once per process and captures every message of the host, verbose ones
// included, for the length of the test.
class StringsTest : public testing::Test {
 protected:
  void SetUp() override {
    BootstrapRuntime();
    RegisterTraceProvider();
    capture_.emplace(kHostControlGuid, 5, 1);
  }
  void TearDown() override {
    platform::fault::DisarmAll();
    capture_.reset();
    UnregisterTraceProvider();
  }

  // The messages since the start of the test (or the last ClearMessages), of the components
  // given (all when none).
  std::vector<Message> Messages(std::vector<trace::Component> components = {}) const {
    std::vector<Message> out;
    for (const auto& m : capture_->Messages()) {
      for (size_t c = 0; c < std::size(trace::kComponents); ++c) {
        if (!(m.guid == trace::kComponents[c].guid)) continue;
        auto component = static_cast<trace::Component>(c);
        bool wanted = components.empty();
        for (auto w : components) wanted = wanted || w == component;
        if (wanted) out.push_back({component, m.number, m.arguments});
      }
    }
    return out;
  }
  void ClearMessages() { capture_->Clear(); }

 private:
  std::optional<platform::TraceCapture> capture_;
};

}  // namespace ry::test
