// Shared by the logring tests: a started runtime with the "Logger" type, the host's trace
// messages captured for the length of each test, and small builders and readers of records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "logring/log_record.h"
#include "logring/logger.h"
#include "platform/fault_injection.h"
#include "platform/trace_capture.h"
#include "runtime/allocator.h"
#include "runtime/tag_stats.h"
#include "tests/runtime/runtime_bootstrap.h"
#include "tests/support/trace_messages.h"
#include "trace/trace_point.h"
#include "trace/trace_provider.h"

namespace ry::test {

// Starts the runtime and registers "Logger" once per process.
inline void BootstrapLogring() {
  BootstrapRuntime();
  static const bool done = [] {
    if (IsFailure(RegisterLoggerType())) {
      std::fprintf(stderr, "logring bootstrap: \"Logger\" not registered\n");
      std::abort();
    }
    return true;
  }();
  (void)done;
}

// The text of a span as bytes.
inline std::string Text(const StringSpan& span) {
  return std::string(static_cast<const char*>(span.chars), span.length);
}

// The text of a span of an offset-form record.
inline std::string TextAt(const LogRecord* record, const StringSpan& span) {
  const char* base = reinterpret_cast<const char*>(record);
  return std::string(base + reinterpret_cast<uintptr_t>(span.chars), span.length);
}

inline uint64_t OffsetOf(const StringSpan& span) {
  return reinterpret_cast<uintptr_t>(span.chars);
}

// The five texts of a record, in string-area order.
struct RecordTexts {
  std::string message, plugin_name, plugin_version, source, thread_name;
  bool operator==(const RecordTexts&) const = default;
};

inline RecordTexts TextsOf(const LogRecord* offset_form) {
  const LogRecord* r = offset_form;
  return {TextAt(r, r->message), TextAt(r, r->plugin_name), TextAt(r, r->plugin_version),
          TextAt(r, r->source), TextAt(r, r->thread_name)};
}

// An info whose texts point at the strings of texts (which must outlive it).
inline LogRecordInfo InfoOf(const RecordTexts& texts) {
  LogRecordInfo info = {};
  info.header_size = kLogRecordInfoSize;
  info.message = {texts.message.size(), texts.message.data()};
  info.plugin_name = {texts.plugin_name.size(), texts.plugin_name.data()};
  info.plugin_version = {texts.plugin_version.size(), texts.plugin_version.data()};
  info.source = {texts.source.size(), texts.source.data()};
  info.thread_name = {texts.thread_name.size(), texts.thread_name.data()};
  return info;
}

// A built record copied into test-owned bytes (the built block is freed).
inline std::vector<uint8_t> BuildBytes(const LogRecordInfo& info) {
  LogRecord* record = nullptr;
  uint32_t size = 0;
  Status status = BuildLogRecord(&info, &record, &size);
  EXPECT_EQ(status, StatusSuccess);
  if (IsFailure(status)) return {};
  std::vector<uint8_t> bytes(size);
  std::memcpy(bytes.data(), record, size);
  FreeMemory(record);
  return bytes;
}

inline LogRecord* AsRecord(std::vector<uint8_t>& bytes) {
  return reinterpret_cast<LogRecord*>(bytes.data());
}

// Bytes in use under tag now.
inline int64_t BytesInUse(AllocTag tag) {
  for (const TagStatsEntry& e : TagStats)
    if (e.tag == tag) return e.bytes_in_use;
  return 0;
}

// Starts the runtime once per process and captures every message of the host for the length
// of the test.
class LogringTest : public testing::Test {
 protected:
  void SetUp() override {
    BootstrapLogring();
    RegisterTraceProvider();
    capture_.emplace(kHostControlGuid, 5, 1);
  }
  void TearDown() override {
    platform::fault::DisarmAll();
    capture_.reset();
    UnregisterTraceProvider();
  }

  // The messages of the log components (logger, shared memory, log record) since the start of
  // the test or the last ClearMessages.
  std::vector<Message> Messages() const {
    std::vector<Message> out;
    for (const auto& m : capture_->Messages()) {
      for (auto c : {trace::Component::Logger, trace::Component::SharedMemory,
                     trace::Component::LogRecord}) {
        if (m.guid == trace::InfoOf(c).guid) out.push_back({c, m.number, m.arguments});
      }
    }
    return out;
  }
  void ClearMessages() { capture_->Clear(); }

 private:
  std::optional<platform::TraceCapture> capture_;
};

}  // namespace ry::test

#include "logring/ring_writer.h"
#include "runtime/objects.h"

namespace ry::test {

// A Logger object whose ring lives in plain test memory instead of sections: both sides' views
// point at the same buffers, and there are no events. The prefix is cleared before the object
// goes, so the destroy callback finds nothing to give back.
class PlainRing {
 public:
  explicit PlainRing(uint32_t capacity) : data_((kRingHeaderSize + capacity) / 8 + 1) {
    EXPECT_EQ(CreateObject(g_logger_type, 0, kLoggerTag, &body_, 0), StatusSuccess);
    prefix_ = CheckedLoggerPrefix(body_);
    header()->capacity = capacity;
    control_.capacity = capacity;
    prefix_->writer_control = &control_;
    prefix_->writer_data = data_.data();
    prefix_->reader_control = &control_;
    prefix_->reader_data = data_.data();
    InitializeRwLock(WriterLockOf(prefix_));
  }
  ~PlainRing() {
    *prefix_ = LoggerPrefix{};
    ReleaseObject(body_);
  }
  PlainRing(const PlainRing&) = delete;
  PlainRing& operator=(const PlainRing&) = delete;

  void* body() const { return body_; }
  LoggerPrefix* prefix() const { return prefix_; }
  RingHeader* header() { return reinterpret_cast<RingHeader*>(data_.data()); }
  RingControl& control() { return control_; }
  char* ring() { return reinterpret_cast<char*>(data_.data()) + kRingHeaderSize; }
  uint64_t& StateAt(uint32_t offset) { return *reinterpret_cast<uint64_t*>(ring() + offset); }
  uint64_t& MagicAt(uint32_t offset) { return *reinterpret_cast<uint64_t*>(ring() + offset + 8); }
  // Places W and R (an empty ring when equal).
  void SetOffsets(uint32_t w, uint32_t r) {
    header()->write_offset = w;
    control_.read_offset = r;
  }
  // Reserves, fills and commits one entry of bytes, as the writer does; the entry's ring offset,
  // or -1 when the ring refused it.
  int64_t Put(const std::vector<uint8_t>& bytes) {
    const auto size = static_cast<uint32_t>(bytes.size());
    AcquireRwLockExclusive(WriterLockOf(prefix_));
    void* payload = ReserveRingEntry(prefix_, size);
    ReleaseRwLock(WriterLockOf(prefix_));
    if (payload == nullptr) return -1;
    std::memcpy(payload, bytes.data(), size);
    CommitRingEntry(prefix_, payload, size);
    return static_cast<char*>(payload) - sizeof(RingEntry) - ring();
  }
  std::vector<uint8_t> Snapshot() const {
    const auto* b = reinterpret_cast<const uint8_t*>(data_.data());
    return std::vector<uint8_t>(b, b + data_.size() * 8);
  }

 private:
  std::vector<uint64_t> data_;  // header and ring area, 8-byte aligned
  RingControl control_ = {};
  void* body_ = nullptr;
  LoggerPrefix* prefix_ = nullptr;
};

// A record with message text and the other texts empty, in offset form.
inline std::vector<uint8_t> MessageRecord(const std::string& message) {
  RecordTexts texts{message, "", "", "", ""};
  return BuildBytes(InfoOf(texts));
}

}  // namespace ry::test

#include "logring/log_writer.h"

namespace ry::test {

// A Logger made by CreateLogger, released (and detached first, when attached) at the end.
class TestLogger {
 public:
  explicit TestLogger(uint32_t size = 0) {
    EXPECT_EQ(CreateLogger(&body_, size), StatusSuccess);
    prefix_ = body_ != nullptr ? CheckedLoggerPrefix(body_) : nullptr;
  }
  ~TestLogger() {
    if (body_ == nullptr) return;
    DetachLogger(body_);
    ReleaseObject(body_);
  }
  TestLogger(const TestLogger&) = delete;
  TestLogger& operator=(const TestLogger&) = delete;

  void* body() const { return body_; }
  LoggerPrefix* prefix() const { return prefix_; }
  void Attach() { EXPECT_EQ(AttachLogger(body_), StatusSuccess); }
  const RingHeader* header() const { return static_cast<const RingHeader*>(prefix_->reader_data); }
  const RingControl* control() const { return prefix_->reader_control; }
  const char* ring() const {
    return static_cast<const char*>(prefix_->reader_data) + kRingHeaderSize;
  }

  // The payloads of the committed entries from R to W, in ring order, read through the reader's
  // view without consuming them.
  std::vector<std::vector<uint8_t>> Payloads() const {
    std::vector<std::vector<uint8_t>> out;
    uint32_t r = control()->read_offset;
    const uint32_t w = header()->write_offset;
    while (r != w) {
      const uint64_t state = *reinterpret_cast<const uint64_t*>(ring() + r);
      if ((state & kRingStateWrap) != 0) {
        r = 0;
        continue;
      }
      const auto size = static_cast<uint32_t>(state & kRingStateSizeMask);
      const auto* p = reinterpret_cast<const uint8_t*>(ring() + r + sizeof(RingEntry));
      out.emplace_back(p, p + size);
      r += RingEntrySize(size);
    }
    return out;
  }

 private:
  void* body_ = nullptr;
  LoggerPrefix* prefix_ = nullptr;
};

}  // namespace ry::test

#include "strings/string_object.h"

namespace ry::test {

// Plugin objects as the plugin layer makes them: a 24-byte body beginning with the identity, and
// a prefix that holds the name and version string objects after the list links.
struct FakePluginPrefix {
  void* next;
  void* previous;
  StringObject* name;
  StringObject* version;
};

inline TypeObject* FakePluginType() {
  static TypeObject* type = [] {
    TypeDescriptor descriptor = {};
    descriptor.size = sizeof descriptor;
    descriptor.prefix_size = sizeof(FakePluginPrefix);
    static constexpr char16_t kName[] = u"TestPlugin";
    StringSpan name = {sizeof kName - 2, kName};
    TypeObject* t = nullptr;
    EXPECT_EQ(CreateType(&name, &descriptor, &t), StatusSuccess);
    SetLogPluginSource({t, offsetof(FakePluginPrefix, name), offsetof(FakePluginPrefix, version)});
    return t;
  }();
  return type;
}

class FakePlugin {
 public:
  FakePlugin(const std::string& name, const std::string& version) {
    EXPECT_EQ(CreateObject(FakePluginType(), 24, kLoggerTag, &body_, 0), StatusSuccess);
    for (uint8_t i = 0; i < 16; ++i)
      static_cast<uint8_t*>(body_)[i] = static_cast<uint8_t>(0x40 + i);
    auto* prefix = static_cast<FakePluginPrefix*>(GetObjectPrefix(body_));
    StringSpan n = {name.size(), name.data()}, v = {version.size(), version.data()};
    EXPECT_EQ(CreateStringUtf8(&n, &prefix->name, kLoggerTag), StatusSuccess);
    EXPECT_EQ(CreateStringUtf8(&v, &prefix->version, kLoggerTag), StatusSuccess);
  }
  ~FakePlugin() {
    auto* prefix = static_cast<FakePluginPrefix*>(GetObjectPrefix(body_));
    ReleaseObject(prefix->name);
    ReleaseObject(prefix->version);
    ReleaseObject(body_);
  }
  void* body() const { return body_; }

 private:
  void* body_ = nullptr;
};

}  // namespace ry::test
