/*
 * Turns a trace point's arguments into {address, length} pairs and passes them to the platform as
 * one message. The pairs hold addresses, not copies, so the encoded values must stay alive until
 * Send returns; Emitter's by-value parameters do. Null strings are replaced by the text "NULL".
 */
#include <cstring>

#include "trace/trace_point.h"

namespace ry::trace {
namespace {

constexpr char kNullText[] = "NULL";
constexpr char16_t kNullWideText[] = u"NULL";
// In bytes, without the terminator: 4 characters of 2 bytes. It is a named constant because its
// address is sent.
constexpr uint16_t kNullWideLength = 8;

size_t WideLength(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace

void Encode(const uint64_t& v, platform::TraceArgument*& out) {
  *out++ = {&v, 8};
}
void Encode(const uint32_t& v, platform::TraceArgument*& out) {
  *out++ = {&v, 4};
}
void Encode(const uint8_t& v, platform::TraceArgument*& out) {
  *out++ = {&v, 1};
}
// Sends the 16 bytes v points to, not the pointer; null gets no substitute here.
void Encode(const platform::Guid* const& v, platform::TraceArgument*& out) {
  *out++ = {v, 16};
}

void Encode(const char* const& v, platform::TraceArgument*& out) {
  if (v == nullptr)
    *out++ = {kNullText, sizeof kNullText};
  else
    *out++ = {v, std::strlen(v) + 1};
}

void Encode(const char16_t* const& v, platform::TraceArgument*& out) {
  // Lengths are in bytes and include the terminator: u"ab" sends 2 * (2 + 1) = 6, null sends 10.
  if (v == nullptr)
    *out++ = {kNullWideText, sizeof kNullWideText};
  else
    *out++ = {v, 2 * (WideLength(v) + 1)};
}

// Fills two pairs, the length before the characters, which is what CWStr::kPairs reserves in
// Emitter's array.
void Encode(const CountedWStr& v, platform::TraceArgument*& out) {
  if (v.chars == nullptr) {
    *out++ = {&kNullWideLength, 2};
    *out++ = {kNullWideText, kNullWideLength};
  } else {
    *out++ = {&v.length, 2};
    *out++ = {v.chars, v.length};
  }
}

void Send(const platform::Guid& guid, uint16_t number, const platform::TraceArgument* args,
          size_t count) {
  // Read again although Enabled has tested it: the provider may have been unregistered in between.
  void* head = std::atomic_ref<void*>(ProviderList).load(std::memory_order_relaxed);
  if (head == &ProviderList) return;
  auto* block = static_cast<TraceControlBlock*>(head);
  uint64_t logger = std::atomic_ref<uint64_t>(block->logger_handle).load(std::memory_order_relaxed);
  constexpr uint32_t kFlags = platform::TRACE_MESSAGE_SEQUENCE | platform::TRACE_MESSAGE_GUID |
                              platform::TRACE_MESSAGE_TIMESTAMP |
                              platform::TRACE_MESSAGE_SYSTEMINFO;
  platform::TraceMessage(logger, kFlags, &guid, number, args, count);
}

}  // namespace ry::trace
