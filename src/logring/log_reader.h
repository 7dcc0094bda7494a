// The reader side of a Logger: waiting for records and draining the ring through a callback.
//
// Protocol (the writers' half is in logring/ring_writer.h). Only the reader stores the read
// offset R and the reader-busy flag, through its read-write view of the control section; it
// reads the data section through a read-only view. Every value read from the ring is input: the
// capacity C trusted is the control section's; W must be a multiple of 16 within 0 .. C - 16; an
// entry at R needs R a multiple of 16 with R + 16 <= C, the magic, a state word whose padding
// agrees with its size, and an end at or before C - 16 (and at or before W when R < W); a wrap
// marker counts only while R > W. Anything else is a damaged ring: the drain stops there with
// result 0, leaving R at the damaged entry and the busy flag set, so later drains stop at the
// same place and writers no longer signal. No drain consumes more than C bytes before it
// returns 1. A drain that finds the ring empty (R = W, both valid, the flag 0) returns 0 without
// storing the flag, so a polling reader does not take the control line from the writers.
//
// Each payload is copied out of the ring once, into a private block; everything after works on
// that copy. The callback receives a record rebuilt from it, with every text made well-formed
// UTF-8 with no control characters other than tab, line feed and carriage return.
//
// Memory order: W and the state words are loaded with acquire order, R is stored with release
// order. Clearing the busy flag, the final load of W and the reload of the state word at R are
// sequentially consistent: the writers store W or a state word and then load the flag, and
// both halves of that handshake need the total order.
//
// Thread contract: one thread at a time drains a given Logger; writers run on any threads
// meanwhile. The callback runs on the reader's thread with no host lock held and may call any
// host operation, also detach and release the logger: a drain takes a reference of its own
// before its first callback, and a wait holds one for its duration. A drain started from a
// callback of a drain of the same Logger on the same thread delivers nothing and returns 0
// (traced): the outer drain keeps the read offset, and each record reaches a callback once.
#pragma once

#include <cstdint>

#include "logring/log_record.h"
#include "os/events.h"
#include "platform/types.h"
#include "strings/replace.h"
#include "strings/string_object.h"

namespace ry {

// Time-outs are those of the events and waits: kWaitForever (os/events.h) never expires.

// A lingering wait's pause between two looks at the ring, the longest it lingers, and a bound on
// its looks whatever the clock does.
inline constexpr uint32_t kLogLingerPauseMicroseconds = 20;
inline constexpr uint64_t kLogLingerMicroseconds = 1000;
inline constexpr uint32_t kLogLingerMaxPolls = 100;

// Drains the committed entries of logger's ring in ring order, handing each record to callback
// (user passed through). Returns 1 when records may still be waiting (the callback asked to
// stop, entries arrived or were committed during the drain, or the drain reached its bound);
// 0 when the ring was drained up to a busy entry or to the end, when the drain hit a damaged
// ring, when logger is not a Logger, or when this thread is already draining logger (from a
// callback; nothing is delivered). Every record the callback receives has its span locations
// below 2^32 and flags bit 30 (header-only) clear.
uint32_t ReadLogRecords(void* logger, LogRecordCallback callback, void* user);

// Copies, checks, cleans and rebuilds the record of a committed entry's payload (size bytes),
// hands it to callback and returns the callback's result; 0 when the record was dropped (traced).
int32_t DecodeLogRecord(LogRecordCallback callback, void* user, const void* payload, uint32_t size);

// Waits until logger's event is signalled (1), or extra (when not null) is signalled (0), or
// timeout milliseconds pass (0). Every value from 0xFFFFFFFF up, kWaitForever among them, waits
// without a time-out (PlatformTimeout, os/events.h). 0 also for a failed wait or when logger is
// not a Logger. The logger's event wins when both are signalled.
//
// A reader whose previous wait on this logger had records lingers first: it holds the
// reader-busy flag, so that writers do not signal, and looks at the ring every
// kLogLingerPauseMicroseconds (the system may stretch a pause to about 100 us) for up to
// kLogLingerMicroseconds or the time-out, returning 1 as soon as an entry is committed (0 when
// extra is signalled). Then it clears the flag as a drain does at its end and sleeps on the
// events. The linger starts only from an empty ring or one that stops at an entry being written,
// and never from a ring whose flag is set (a drain that met damage leaves it so).
uint32_t WaitForLogRecords(void* logger, platform::Handle extra, uint64_t timeout);

// The rules that clean a record's texts: each byte 0x00-0x08, 0x0B, 0x0C, 0x0E-0x1F and 0x7F,
// compared exactly, becomes U+FFFD (EF BF BD); tab, line feed and carriage return pass.
inline constexpr uint32_t kLogControlCharRuleCount = 30;
extern const ReplacementRule LogControlCharRules[kLogControlCharRuleCount];

// Cleans one text of a record: SanitizeStringUtf8 with LogControlCharRules, so control
// characters other than tab, line feed and carriage return become U+FFFD, and so does every
// ill-formed sequence. *out receives a new "StringUTF8" object (tag kLogMessageTag); on failure
// it is null and the status is the sanitizer's.
[[nodiscard]] Status CleanLogText(const StringSpan* text, StringObject** out);

// True when CleanLogText would give back text unchanged: well-formed UTF-8 with no byte that the
// control-character rules replace.
bool IsCleanLogText(const StringSpan* text);

}  // namespace ry
