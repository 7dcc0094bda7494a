#include "logring/log_reader.h"

#include <atomic>
#include <cstring>

#include "logring/log_reader_testing.h"
#include "logring/log_writer.h"
#include "logring/logger.h"
#include "logring/ring_views.h"
#include "logring/ring_writer.h"
#include "platform/errors.h"
#include "platform/events.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "runtime/allocator.h"
#include "runtime/objects.h"
#include "strings/encoding.h"
#include "strings/sanitize.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

// Bytes that the control-character rules replace: 0x00-0x08, 0x0B, 0x0C, 0x0E-0x1F and 0x7F.
constexpr bool IsReplacedControl(uint8_t b) {
  return (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0D) || b == 0x7F;
}

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

// The patterns of LogControlCharRules, one byte each, in table order.
constexpr char kControlBytes[kLogControlCharRuleCount] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0B, 0x0C, 0x0E, 0x0F, 0x10, 0x11,
    0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x7F};

constexpr ReplacementRule ControlRule(size_t i) {
  return {0, 0, {1, &kControlBytes[i]}, {3, kReplacementCharacter}};
}

uint32_t Load32(const uint32_t* field, std::memory_order order) {
  return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(field)).load(order);
}
uint64_t Load64(const void* field, std::memory_order order) {
  return std::atomic_ref<uint64_t>(*static_cast<uint64_t*>(const_cast<void*>(field))).load(order);
}

// The five texts of a record in cleaning order, with the trace point of each failure.
void TraceCleanFailure(size_t text, Status status) {
  switch (text) {
    case 0: RY_TRACE(LoggerSanitizeMessageFailed, TraceStatus(status)); break;
    case 1: RY_TRACE(LoggerSanitizePluginNameFailed, TraceStatus(status)); break;
    case 2: RY_TRACE(LoggerSanitizePluginVersionFailed, TraceStatus(status)); break;
    case 3: RY_TRACE(LoggerSanitizeSourceFailed, TraceStatus(status)); break;
    default: RY_TRACE(LoggerSanitizeThreadNameFailed, TraceStatus(status)); break;
  }
}

StringSpan* InfoText(LogRecordInfo* info, size_t text) {
  StringSpan* texts[] = {&info->message, &info->plugin_name, &info->plugin_version, &info->source,
                         &info->thread_name};
  return texts[text];
}

// Records up to this size are copied out of the ring onto the reader's stack.
constexpr uint32_t kStackCopySize = 1024;

// True when record (size bytes, offset form) is laid out exactly as BuildLogRecord lays out a
// record of its header values and texts: header size 160, zero reserved fields, flags without
// the header-only bit, the five texts in order from offset 168, each followed by a zero byte,
// and nothing behind them. Each location is compared whole: one with its high half set is not
// the offset the check of the spans took from its low half.
bool IsBuiltLayout(const LogRecord* record, uint32_t size) {
  if (record->header_size != kLogRecordInfoSize || record->reserved0 != 0 ||
      record->reserved1 != 0 || record->reserved3 != 0 || record->reserved4 != 0 ||
      (record->flags & kLogRecordHeaderOnly) != 0)
    return false;
  const char* base = reinterpret_cast<const char*>(record);
  const StringSpan* texts[] = {&record->message, &record->plugin_name, &record->plugin_version,
                               &record->source, &record->thread_name};
  uint64_t at = kLogRecordHeaderSize;
  for (const StringSpan* text : texts) {
    if (reinterpret_cast<uintptr_t>(text->chars) != at) return false;
    at += text->length;
    if (at >= size || base[at] != 0) return false;
    ++at;
  }
  return at == size;
}

// The drains running on this thread, innermost first. A callback may start a drain; one of a
// Logger whose drain is already running here would work on the read offset the outer drain
// still holds, and deliver its records a second time.
struct ActiveDrain {
  const void* logger;
  const ActiveDrain* outer;
};
thread_local const ActiveDrain* t_active_drains = nullptr;

bool IsDrainingOnThisThread(const void* body) {
  for (const ActiveDrain* d = t_active_drains; d != nullptr; d = d->outer)
    if (d->logger == body) return true;
  return false;
}

enum class DrainEnd { Drained, AtBusyEntry, Stopped, Damaged };

// Stops a drain at damage: the busy flag stays set and R stays where it is.
DrainEnd Damaged() {
  RY_TRACE(LogRecordEntryBeyondCapacity);
  return DrainEnd::Damaged;
}

// *retained says whether the drain took its own reference on the logger: it does before the first
// callback, which may release the caller's (an empty drain touches no count).
DrainEnd Drain(void* body, bool* retained, LoggerPrefix* logger, LogRecordCallback callback,
               void* user, uint32_t* last_w, uint32_t* r_out) {
  RingControl* control = logger->reader_control;
  const char* ring = static_cast<const char*>(logger->reader_data) + kRingHeaderSize;
  const auto* header = static_cast<const RingHeader*>(logger->reader_data);
  std::atomic_ref<uint32_t> read_offset(control->read_offset);

  const uint32_t c = Load32(&control->capacity, std::memory_order_relaxed);
  uint32_t r = read_offset.load(std::memory_order_acquire);
  *r_out = r;
  if (c % kRingAlignment != 0 || c < 2 * kRingAlignment) return Damaged();
  uint64_t consumed = 0;
  // W is loaded again only once the drain has caught up with the value it has: every value W
  // took is a valid end for the entries before it, and a look at W for each entry would take
  // the line from the writer, which stores it for each record.
  uint32_t w = 0;
  bool have_w = false;
  for (;;) {
    if (!have_w || r == w) {
      w = Load32(&header->write_offset, std::memory_order_seq_cst);
      if (w % kRingAlignment != 0 || w > c - kRingAlignment) return Damaged();
      *last_w = w;
      have_w = true;
    }
    if (r == w) return DrainEnd::Drained;
    if (r % kRingAlignment != 0 || r > c - kRingAlignment) return Damaged();
    if (consumed >= c) return DrainEnd::Stopped;

    const char* entry = ring + r;
    if (Load64(entry + 8, std::memory_order_acquire) != kRingEntryMagic) {
      RY_TRACE(LogRecordEntryMagicDamaged);
      return DrainEnd::Damaged;
    }
    const uint64_t state = Load64(entry, std::memory_order_acquire);
    RingAcquire(logger);
    if ((state & kRingStateWrap) != 0) {
      if (r <= w) return Damaged();
      consumed += c - r;
      r = 0;
      *r_out = r;
      RingRelease(logger);
      read_offset.store(r, std::memory_order_release);
      continue;
    }
    if ((state & kRingStateBusy) != 0) return DrainEnd::AtBusyEntry;

    const auto size = static_cast<uint32_t>(state & kRingStateSizeMask);
    const auto padding =
        static_cast<uint32_t>((state & kRingStatePaddingMask) >> kRingStatePaddingShift);
    if (padding != RingPadding(size) || (state >> 37) != 0) return Damaged();
    uint32_t end = r + kRingAlignment;
    if (end < r) {
      RY_TRACE(LogRecordReadOffsetWraps, static_cast<uint64_t>(StatusOverflow));
      return DrainEnd::Damaged;
    }
    if (end + padding < end) {
      RY_TRACE(LogRecordPaddingWraps, static_cast<uint64_t>(StatusOverflow));
      return DrainEnd::Damaged;
    }
    end += padding;
    if (end + size < end) {
      RY_TRACE(LogRecordPayloadWraps, static_cast<uint64_t>(StatusOverflow));
      return DrainEnd::Damaged;
    }
    end += size;
    if (end > c - kRingAlignment || (r < w && end > w)) return Damaged();

    uint32_t result = 0;
    if ((state & kRingStateDiscard) == 0 && !*retained) {
      RetainObject(body);
      *retained = true;
    }
    if ((state & kRingStateDiscard) == 0)
      result =
          static_cast<uint32_t>(DecodeLogRecord(callback, user, entry + sizeof(RingEntry), size)) &
          0xFF;
    consumed += end - r;
    r = end;
    *r_out = r;
    RingRelease(logger);
    read_offset.store(r, std::memory_order_release);
    if (result != 0) return DrainEnd::Stopped;
  }
}

}  // namespace

const ReplacementRule LogControlCharRules[kLogControlCharRuleCount] = {
    ControlRule(0),  ControlRule(1),  ControlRule(2),  ControlRule(3),  ControlRule(4),
    ControlRule(5),  ControlRule(6),  ControlRule(7),  ControlRule(8),  ControlRule(9),
    ControlRule(10), ControlRule(11), ControlRule(12), ControlRule(13), ControlRule(14),
    ControlRule(15), ControlRule(16), ControlRule(17), ControlRule(18), ControlRule(19),
    ControlRule(20), ControlRule(21), ControlRule(22), ControlRule(23), ControlRule(24),
    ControlRule(25), ControlRule(26), ControlRule(27), ControlRule(28), ControlRule(29),
};

bool IsCleanLogText(const StringSpan* text) {
  const auto* bytes = static_cast<const uint8_t*>(text->chars);
  const uint64_t n = text->length;
  uint64_t i = 0;
  // Eight bytes at a time while they are ASCII: a word with a byte below 0x20 or equal to 0x7F
  // is looked at byte by byte (tab, line feed and carriage return pass); one with a byte above
  // 0x7F leaves the rest to the byte loop.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes + i, sizeof w);
    if ((w & kHigh) != 0) break;
    const uint64_t del = w ^ (0x7F * kOnes);
    const uint64_t suspect = ((w - 0x20 * kOnes) | (del - kOnes)) & ~w & kHigh;
    if (suspect == 0) continue;
    for (uint64_t k = i; k < i + 8; ++k)
      if (IsReplacedControl(bytes[k])) return false;
  }
  bool ascii = true;
  for (; i < n; ++i) {
    if (IsReplacedControl(bytes[i])) return false;
    ascii = ascii && bytes[i] < 0x80;
  }
  return ascii || ValidateUtf8(text) != 0;
}

Status CleanLogText(const StringSpan* text, StringObject** out) {
  return SanitizeStringUtf8(nullptr, text, LogControlCharRules, kLogControlCharRuleCount, out,
                            kLogMessageTag);
}

int32_t DecodeLogRecord(LogRecordCallback callback, void* user, const void* payload,
                        uint32_t size) {
  Status status = StatusSuccess;
  LogRecord* rebuilt = nullptr;
  uint32_t rebuilt_size = 0;
  int32_t result = 0;
  // The one read of the entry: everything below works on this private copy, on the stack when
  // the record is small.
  alignas(16) char stack_copy[kStackCopySize];
  auto* copy = size <= kStackCopySize
                   ? reinterpret_cast<LogRecord*>(stack_copy)
                   : static_cast<LogRecord*>(AllocateMemory(size, kLogRecordTag));
  if (copy == nullptr) {
    RY_TRACE(LoggerCopyNotAllocated);
    status = StatusOutOfMemory;
  } else {
    std::memcpy(copy, payload, size);
    if (auto* hook = internal::g_after_payload_copy.load(std::memory_order_relaxed)) [[unlikely]]
      hook(payload, size);
    // Checks every span against the copy and gives their addresses in it; the header-only form
    // needs no second block, and its spans obey the same rule as a whole copy's.
    LogRecord view;
    status = UnpackLogRecord(copy, size, &view, sizeof view, kUnpackHeaderOnly);
    if (IsFailure(status)) {
      RY_TRACE(LoggerUnpackRejected, TraceStatus(status));
    } else {
      LogRecordInfo info = {};
      const uint32_t h = copy->header_size;
      std::memcpy(&info, reinterpret_cast<const char*>(copy) + 8,
                  h < kLogRecordInfoSize ? h : kLogRecordInfoSize);
      info.header_size = h;
      // Header-only is a property of an unpacked copy, never of a record handed over.
      info.flags &= ~(kLogRecordOffsetForm | kLogRecordHeaderOnly);
      const StringSpan texts[] = {view.message, view.plugin_name, view.plugin_version, view.source,
                                  view.thread_name};
      StringObject* cleaned[5] = {};
      bool all_clean = true;
      for (size_t i = 0; i < 5 && !IsFailure(status); ++i) {
        *InfoText(&info, i) = texts[i];
        if (IsCleanLogText(&texts[i])) continue;
        all_clean = false;
        status = CleanLogText(&texts[i], &cleaned[i]);
        if (IsFailure(status)) {
          TraceCleanFailure(i, status);
        } else {
          *InfoText(&info, i) = *SpanOf(cleaned[i]);
        }
      }
      if (!IsFailure(status)) {
        if (all_clean && IsBuiltLayout(copy, size)) {
          // Rebuilding would give these very bytes back.
          result = callback(user, copy, size);
        } else {
          status = BuildLogRecord(&info, &rebuilt, &rebuilt_size);
          if (IsFailure(status)) RY_TRACE(LoggerRebuildRecordFailed, TraceStatus(status));
        }
      }
      for (StringObject* s : cleaned)
        if (s != nullptr) ReleaseObject(s);
    }
    if (copy != reinterpret_cast<LogRecord*>(stack_copy)) FreeMemory(copy);
  }
  if (IsFailure(status)) {
    RY_TRACE(LoggerRecordDropped, TraceStatus(status));
    return 0;
  }
  if (rebuilt == nullptr) return result;
  result = callback(user, rebuilt, rebuilt_size);
  FreeMemory(rebuilt);
  return result;
}

namespace internal {
std::atomic<void (*)(void* body)> g_before_busy_clear{nullptr};
std::atomic<void (*)(const void* payload, uint32_t size)> g_after_payload_copy{nullptr};
std::atomic<void (*)(void* body)> g_during_linger{nullptr};
}  // namespace internal

uint32_t ReadLogRecords(void* body, LogRecordCallback callback, void* user) {
  LoggerPrefix* logger = CheckedLoggerPrefix(body);
  // A Logger object that CreateLogger did not make has no ring to read.
  if (logger == nullptr || logger->reader_control == nullptr || logger->reader_data == nullptr)
    return 0;
  if (IsDrainingOnThisThread(body)) {
    RY_TRACE(LoggerNestedDrainRefused);
    return 0;
  }
  RingControl* control = logger->reader_control;
  // An empty ring is left without storing to the control section: a polling reader then keeps
  // the line that the writers load R, C and the busy flag from in their caches. With the flag 0
  // all along, a writer whose entry this look missed signals the event, as after any drain.
  {
    const auto* header = static_cast<const RingHeader*>(logger->reader_data);
    const uint32_t c = Load32(&control->capacity, std::memory_order_relaxed);
    const uint32_t w = Load32(&header->write_offset, std::memory_order_acquire);
    if (c % kRingAlignment == 0 && c >= 2 * kRingAlignment && w % kRingAlignment == 0 &&
        w <= c - kRingAlignment && Load32(&control->read_offset, std::memory_order_relaxed) == w &&
        Load32(&control->reader_busy, std::memory_order_relaxed) == 0)
      return 0;
  }
  std::atomic_ref<uint32_t> busy(control->reader_busy);
  busy.store(1, std::memory_order_release);

  uint32_t last_w = 0;
  uint32_t r = 0;
  bool retained = false;
  const ActiveDrain active = {body, t_active_drains};
  t_active_drains = &active;
  const DrainEnd end = Drain(body, &retained, logger, callback, user, &last_w, &r);
  t_active_drains = active.outer;
  uint32_t result = 0;
  if (end != DrainEnd::Damaged) {
    if (auto* hook = internal::g_before_busy_clear.load(std::memory_order_relaxed)) [[unlikely]]
      hook(body);
    busy.store(0, std::memory_order_seq_cst);
    const char* ring = static_cast<const char*>(logger->reader_data) + kRingHeaderSize;
    const auto* header = static_cast<const RingHeader*>(logger->reader_data);
    if (end == DrainEnd::Stopped ||
        Load32(&header->write_offset, std::memory_order_seq_cst) != last_w) {
      result = 1;
    } else if (end == DrainEnd::AtBusyEntry &&
               (Load64(ring + r, std::memory_order_seq_cst) & kRingStateBusy) == 0) {
      // Committed after the drain looked at it and before the flag was clear: no event came.
      result = 1;
    }
  }
  if (retained) ReleaseObject(body);
  return result;
}

namespace {

// What the entry at the read offset holds, as the reader side sees it.
enum class AtRead { Nothing, Busy, Ready };

// Looks at the entry at R without consuming it: Nothing when the ring is empty or anything read
// is out of place (the drain reports damage; a wait does not), Busy while a writer fills it,
// Ready when a drain would move on (a committed entry or a wrap marker).
AtRead LookAtRead(const LoggerPrefix* logger, std::memory_order order) {
  const RingControl* control = logger->reader_control;
  const auto* header = static_cast<const RingHeader*>(logger->reader_data);
  const uint32_t c = Load32(&control->capacity, std::memory_order_relaxed);
  const uint32_t r = Load32(&control->read_offset, std::memory_order_relaxed);
  const uint32_t w = Load32(&header->write_offset, order);
  if (c % kRingAlignment != 0 || c < 2 * kRingAlignment || r % kRingAlignment != 0 ||
      r > c - kRingAlignment || r == w)
    return AtRead::Nothing;
  const char* entry = static_cast<const char*>(logger->reader_data) + kRingHeaderSize + r;
  if (Load64(entry + 8, std::memory_order_acquire) != kRingEntryMagic) return AtRead::Nothing;
  return (Load64(entry, order) & kRingStateBusy) != 0 ? AtRead::Busy : AtRead::Ready;
}

// The reader thread's last wait: on which logger, and whether records came. A reader lingers
// only while records keep coming, so an idle one sleeps on the event alone.
struct LastWait {
  const void* logger = nullptr;
  bool records = false;
};
thread_local LastWait t_last_wait;

uint64_t NowMicroseconds() {
  platform::FILETIME now;
  platform::GetSystemTimeAsFileTime(&now);
  return ((uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime) / 10;
}

// The linger of a wait: with the reader-busy flag held, so that writers leave the event alone,
// the ring is looked at every kLogLingerPauseMicroseconds for up to budget microseconds. true
// when an entry was committed meanwhile (*claimed_extra false), or when extra was signalled
// (*claimed_extra true, its signal taken as a wait on it takes it). false when the time passed
// with nothing: the flag is then 0 again and a commit that came after the last look signals the
// event as usual. *spent receives the microseconds the linger took.
//
// Only entries committed while the flag is held send no signal, and the flag is cleared before
// returning with the store-then-load handshake of a drain's end (the clear and the last look
// sequentially consistent, as the writer's commit and its load of the flag are): a commit the
// last look missed saw the flag 0 and signalled. A record is thus delivered within one pause of
// its commit while a reader lingers, and by the event after.
bool Linger(void* body, LoggerPrefix* logger, platform::Handle extra, uint64_t budget,
            bool* claimed_extra, uint64_t* spent) {
  *claimed_extra = false;
  std::atomic_ref<uint32_t> busy(logger->reader_control->reader_busy);
  busy.store(1, std::memory_order_seq_cst);
  const uint64_t start = NowMicroseconds();
  bool ready = false;
  for (uint32_t polls = 0; polls < kLogLingerMaxPolls; ++polls) {
    if (auto* hook = internal::g_during_linger.load(std::memory_order_relaxed)) [[unlikely]]
      hook(body);
    if (LookAtRead(logger, std::memory_order_acquire) == AtRead::Ready) {
      ready = true;
      break;
    }
    if (extra != nullptr && platform::WaitForSingleObject(extra, 0) == platform::WAIT_OBJECT_0) {
      *claimed_extra = true;
      break;
    }
    const uint64_t now = NowMicroseconds();
    if (now < start || now - start >= budget) break;
    const int64_t pause = -int64_t{kLogLingerPauseMicroseconds} * 10;
    (void)platform::NtDelayExecution(0, &pause);
  }
  const uint64_t end = NowMicroseconds();
  *spent = end >= start ? end - start : 0;
  RingRelease(logger);
  busy.store(0, std::memory_order_seq_cst);
  if (ready || *claimed_extra) return true;
  return LookAtRead(logger, std::memory_order_seq_cst) == AtRead::Ready;
}

}  // namespace

uint32_t WaitForLogRecords(void* body, platform::Handle extra, uint64_t timeout) {
  LoggerPrefix* logger = CheckedLoggerPrefix(body);
  if (logger == nullptr) return 0;
  RetainObject(body);
  uint32_t milliseconds = PlatformTimeout(timeout);
  LastWait& last = t_last_wait;
  const bool streaming = last.logger == body && last.records;
  last = {body, false};
  // A reader that has just had records lingers before it sleeps: only from a ring that is empty
  // or stops at an entry being written (a committed entry at R has signalled already, or its
  // drain reported it), with the flag 0 (a ring damaged under the flag keeps it), and never
  // longer than the time-out.
  if (streaming && milliseconds != 0 && logger->reader_control != nullptr &&
      logger->reader_data != nullptr &&
      Load32(&logger->reader_control->reader_busy, std::memory_order_relaxed) == 0 &&
      LookAtRead(logger, std::memory_order_acquire) != AtRead::Ready) {
    const uint64_t budget =
        milliseconds == platform::INFINITE || milliseconds >= kLogLingerMicroseconds / 1000
            ? kLogLingerMicroseconds
            : uint64_t{milliseconds} * 1000;
    bool claimed_extra = false;
    uint64_t spent = 0;
    if (Linger(body, logger, extra, budget, &claimed_extra, &spent)) {
      last.records = !claimed_extra;
      ReleaseObject(body);
      return claimed_extra ? 0 : 1;
    }
    if (milliseconds != platform::INFINITE) {
      const uint64_t spent_ms = spent / 1000;
      milliseconds = spent_ms >= milliseconds ? 0 : milliseconds - static_cast<uint32_t>(spent_ms);
    }
  }
  platform::Handle handles[2] = {logger->reader_event, extra};
  const uint32_t count = extra != nullptr ? 2 : 1;
  const uint32_t i = platform::WaitForMultipleObjects(count, handles, 0, milliseconds);
  uint32_t result = 0;
  if (i < count) {
    result = i == 0 ? 1 : 0;
  } else if (i != platform::WAIT_TIMEOUT) {
    (void)platform::GetLastError();
  }
  last.records = result != 0;
  ReleaseObject(body);
  return result;
}

}  // namespace ry
