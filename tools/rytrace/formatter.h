// Turns trace messages into lines of text, or of JSON, with the catalogue.
//
// One line per message:
//   2025-01-02 03:04:05.678901Z 1234/1240 Verbose host 26: Run ended with 0x0000000000000000
//   StatusSuccess
// time (microseconds, its zone marked: "Z" for UTC, "+01:00" for local time, or "+1.234567"
// seconds after an origin), process/thread id, level name, component and message number, then
// the catalogue's format text with the arguments. A field the message did not carry is "-". A
// message the catalogue does not know, or whose arguments do not fit the catalogue's kinds, is
// shown with its GUID, number and arguments in hex. Text arguments are shown with control
// characters escaped and ill-formed UTF-8 or UTF-16 replaced by U+FFFD, so a message cannot drive
// the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/trace_session.h"
#include "tools/rytrace/catalogue.h"

namespace rytrace {

// "Error", "Warning", "Information", "Verbose", "Critical", else "Level N".
std::string LevelName(uint8_t level);

enum class TimeStyle {
  kUtc,       // "YYYY-MM-DD HH:MM:SS.uuuuuuZ"
  kLocal,     // "YYYY-MM-DD HH:MM:SS.uuuuuu+HH:MM", in the zone of TZ
  kRelative,  // "+S.uuuuuu" seconds after the origin ("-S.uuuuuu" before it)
};
// The time of nanoseconds since 1970.
std::string TimeText(uint64_t nanoseconds, TimeStyle style = TimeStyle::kUtc, uint64_t origin = 0);

struct LineStyle {
  TimeStyle time = TimeStyle::kUtc;
  uint64_t origin = 0;  // kRelative: nanoseconds since 1970 that show as +0
  bool colour = false;  // the level name in the terminal's colour for it
};

// What the catalogue makes of a message.
struct MessageText {
  bool known = false;     // in the catalogue, and its arguments fit the entry
  uint8_t level = 0;      // known: the entry's
  std::string component;  // known: the entry's, shown escaped
  // known: the format text with the arguments; otherwise why not, and the arguments in hex.
  std::string text;
  // known: text in pieces, the format's literal text and each argument as shown.
  struct Piece {
    bool argument;
    std::string text;
  };
  std::vector<Piece> pieces;
};
MessageText DescribeMessage(const Catalogue* catalogue, const platform::TraceMessageView& message);

// The value of one argument of a known message: the integer kinds as numbers, the others
// (strings, GUIDs) as the text the formatter shows of them.
struct ArgumentValue {
  Kind kind;
  uint64_t integer = 0;  // u64, u32, u8
  std::string text;      // guid, str, wstr, cwstr
};
// The arguments of a message by its entry's kinds; false when they do not fit the entry.
bool ArgumentValues(const CatalogueEntry& entry, const platform::TraceMessageView& message,
                    std::vector<ArgumentValue>* values);

// The line of one message (no newline). catalogue may be null.
std::string FormatMessage(const Catalogue* catalogue, const platform::TraceMessageView& message,
                          const LineStyle& style = {});
// The same with the message's text already described (or put together from several messages).
std::string FormatMessage(const MessageText& text, const platform::TraceMessageView& message,
                          const LineStyle& style = {});

// One JSON object (no newline) of a message: "type" "message", "time" (UTC, ISO 8601) and
// "timestamp" (nanoseconds), "pid", "tid", "sequence", "guid", "number", "known", "level" and
// "level_name", "component", "text". What the message did not carry, or the catalogue does not
// know, is null.
std::string JsonMessage(const Catalogue* catalogue, const platform::TraceMessageView& message);
// {"type":"lost","pid":P,"count":N}
std::string JsonLost(uint32_t pid, uint64_t count);
// text as a JSON string, quotes included; text must be UTF-8.
std::string JsonString(const std::string& text);

// Text shown for strings: UTF-8 with ill-formed sequences replaced and control characters escaped.
std::string SafeUtf8(const uint8_t* data, size_t size);
std::string SafeUtf16(const uint8_t* data, size_t size);  // size in bytes, little-endian units

}  // namespace rytrace
