// Turns trace messages into lines of text with the catalogue.
//
// One line per message:
//   2025-01-02 03:04:05.678901 1234/1240 Verbose host 26: Run ended with 0x0000000000000000
//   StatusSuccess
// time (UTC, microseconds), process/thread id, level name, component and message number, then the
// catalogue's format text with the arguments. A field the message did not carry is "-". A message
// the catalogue does not know, or whose arguments do not fit the catalogue's kinds, is shown with
// its GUID, number and arguments in hex. Text arguments are shown with control characters escaped
// and ill-formed UTF-8 or UTF-16 replaced by U+FFFD, so a message cannot drive the terminal.
#pragma once

#include <cstdint>
#include <string>

#include "platform/trace_session.h"
#include "tools/rytrace/catalogue.h"

namespace rytrace {

// "Error", "Warning", "Information", "Verbose", "Critical", else "Level N".
std::string LevelName(uint8_t level);
// "YYYY-MM-DD HH:MM:SS.uuuuuu" (UTC) of nanoseconds since 1970.
std::string TimeText(uint64_t nanoseconds);

// The line of one message (no newline). catalogue may be null.
std::string FormatMessage(const Catalogue* catalogue, const platform::TraceMessageView& message);

// Text shown for strings: UTF-8 with ill-formed sequences replaced and control characters escaped.
std::string SafeUtf8(const uint8_t* data, size_t size);
std::string SafeUtf16(const uint8_t* data, size_t size);  // size in bytes, little-endian units

}  // namespace rytrace
