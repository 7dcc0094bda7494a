/*
 * Collects trace records as ExportItems and writes them as Chrome trace-event JSON or as a CTF
 * folder. Add turns a raw record into an item with its shown text and typed arguments; WriteChrome
 * and WriteCtf sort the items by time if needed, then walk them once. Both write through
 * OutputFile, which holds back a write failure until Close, so success is known only there. For
 * CTF, the metadata text and the stream's bytes come from separate functions that must agree on
 * ids, field order and widths, since a reader decodes the stream by the metadata alone.
 */
#include "tools/rytrace/export.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "platform/common/trace_session_records.h"
#include "platform/tracing.h"

namespace rytrace {
namespace {

// A file being written: created anew (or replaced), written in pieces, closed with the first
// failure's reason.
class OutputFile {
 public:
  // Covers the early returns, such as WriteCtf leaving with the metadata open because the stream
  // could not be created.
  ~OutputFile() {
    if (fd_ >= 0) close(fd_);
  }
  bool Open(const std::string& path, bool replace, std::string* error) {
    path_ = path;
    // O_EXCL makes the check for an existing file and its creation one step, so a file that
    // appears in between is refused too, not overwritten. With replace, O_TRUNC empties the old
    // contents first.
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), 0644);
    if (fd_ >= 0) return true;
    *error = errno == EEXIST ? path + " already exists; give --force to replace it"
                             : "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  void Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // write may take only part of the data, so the loop goes on from where it stopped. Once error_
    // is set, this and later calls write nothing, which lets callers chain writes without checking
    // each one.
    while (error_ == 0 && size > 0) {
      ssize_t n = write(fd_, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that takes nothing sets no errno; counting it as EIO keeps the loop from
        // spinning.
        error_ = n < 0 ? errno : EIO;
        break;
      }
      bytes += n;
      size -= static_cast<size_t>(n);
    }
  }
  void Write(const std::string& text) { Write(text.data(), text.size()); }
  bool Close(std::string* error) {
    // An earlier write error wins over one from close, as it is the first cause. close is still
    // checked, since some file systems report a failed write only then.
    int problem = error_;
    if (close(fd_) != 0 && problem == 0) problem = errno;
    // Marks the file closed, so that the destructor does not close the same descriptor number
    // again, which might by then belong to another file.
    fd_ = -1;
    if (problem != 0) *error = "writing " + path_ + " failed: " + std::strerror(problem);
    return problem == 0;
  }

 private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Chrome trace-event JSON

// Microseconds since the origin, to the nanosecond: "1234.567".
std::string Microseconds(uint64_t timestamp, uint64_t origin) {
  // Unsigned subtraction would wrap for a time before the origin, so such a time counts as 0. A
  // delta of 1234567 ns gives 1234 and 567, hence "1234.567"; the padding to three digits keeps 5
  // ns as "0.005" and not "0.5".
  uint64_t delta = timestamp > origin ? timestamp - origin : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03u", static_cast<unsigned long long>(delta / 1000),
                static_cast<unsigned>(delta % 1000));
  return text;
}

// Integers become bare JSON numbers; every other kind already has its shown text and goes out as a
// quoted string.
std::string JsonValue(const ArgumentValue& value) {
  switch (value.kind) {
    case Kind::kU64:
    case Kind::kU32:
    case Kind::kU8: return std::to_string(value.integer);
    default: return JsonString(value.text);
  }
}

// Builds one instant event. A known message is named by its text and grouped by component; an
// unknown one is named by GUID and number, with the raw description kept in "text". Arguments are
// numbered from 1, as in the CTF fields. Not meant for lost records, which WriteChrome turns into
// counter events before it gets here.
std::string ChromeEvent(const ExportItem& item, uint64_t origin) {
  std::string ts = Microseconds(item.timestamp, origin);
  std::string ids = ",\"pid\":" + std::to_string(item.pid) + ",\"tid\":" + std::to_string(item.tid);
  std::string args;
  std::string name;
  std::string category;
  if (item.entry != nullptr) {
    name = item.text.text;
    category = item.text.component;
    args = "\"level\":" + std::to_string(item.text.level) +
           ",\"level_name\":" + JsonString(LevelName(item.text.level)) +
           ",\"component\":" + JsonString(item.text.component) +
           ",\"number\":" + std::to_string(item.number) + ",\"text\":" + JsonString(item.text.text);
    for (size_t i = 0; i < item.values.size(); ++i)
      args += ",\"arg" + std::to_string(i + 1) + "\":" + JsonValue(item.values[i]);
  } else {
    name = GuidText(item.guid) + " " + std::to_string(item.number);
    category = "unknown";
    args = "\"guid\":" + JsonString(GuidText(item.guid)) +
           ",\"number\":" + std::to_string(item.number) + ",\"text\":" + JsonString(item.text.text);
  }
  return "{\"name\":" + JsonString(name) + ",\"cat\":" + JsonString(category) +
         ",\"ph\":\"i\",\"s\":\"t\",\"ts\":" + ts + ids + ",\"args\":{" + args + "}}";
}

// ---------------------------------------------------------------------------------------------
// CTF

constexpr uint32_t kCtfMagic = 0xC1FC1FC1;
// The metadata text spells out ids 0 and 1 for "lost" and "unknown", so these constants and that
// text must change together. Catalogue entries follow from 2: the entry at place 5 has id 7.
constexpr uint32_t kLostEventId = 0;
constexpr uint32_t kUnknownEventId = 1;
constexpr uint32_t kFirstEntryEventId = 2;
// Packets end after the first event that takes them past this size.
constexpr size_t kPacketContent = 64 * 1024;

// The log level CTF readers name (4 WARNING, 6 INFO, 14 DEBUG) of a host level.
int CtfLogLevel(uint8_t level) {
  switch (level) {
    case 1: return 2;   // CRIT
    case 2: return 3;   // ERR
    case 3: return 4;   // WARNING
    case 4: return 6;   // INFO
    case 5: return 14;  // DEBUG
  }
  return 13;  // DEBUG_LINE: a level the host does not use
}

// A name as a TSDL string literal holds it: what is not plain is replaced.
std::string TsdlName(const std::string& text) {
  // Works byte by byte, so a space becomes one underscore and a character of three UTF-8 bytes
  // becomes three. Quotes and backslashes are replaced too, so the name cannot end the literal
  // early.
  std::string out;
  for (char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '-' || c == '.' || c == ':';
    out.push_back(plain ? c : '_');
  }
  return out;
}

// Whether the entry's format shows argument i in hex (as a status or as hex).
bool ShownInHex(const CatalogueEntry& entry, size_t i) {
  // An argument may appear several times in a format; one hex use is enough to make the whole
  // field hex.
  for (const FormatPiece& piece : ParseFormat(entry.format))
    if (piece.type == FormatPiece::Type::kArgument && piece.argument == i &&
        (piece.style == FormatPiece::Style::kStatus || piece.style == FormatPiece::Style::kHex))
      return true;
  return false;
}

// Gives the TSDL type of one argument. The sizes must match what CtfEvent puts for the same kind,
// and align = 8 (bits) means fields follow each other with no padding bytes. The base only tells a
// reader how to print the number.
std::string CtfFieldType(const CatalogueEntry& entry, size_t i) {
  int size = 0;
  switch (entry.kinds[i]) {
    case Kind::kU64: size = 64; break;
    case Kind::kU32: size = 32; break;
    case Kind::kU8: size = 8; break;
    default: return "string";
  }
  return "integer { size = " + std::to_string(size) +
         "; align = 8; signed = false; base = " + (ShownInHex(entry, i) ? "16" : "10") + "; }";
}

// Describes the stream to a CTF reader. The packet header and context here mirror WritePacket, and
// the event header, context and fields mirror CtfEvent; a field added, moved or widened on one
// side only makes every byte after it decode wrongly.
std::string CtfMetadata(const Catalogue& catalogue) {
  std::string m =
      "/* CTF 1.8 */\n"
      "\n"
      "typealias integer { size = 8; align = 8; signed = false; } := uint8_t;\n"
      "typealias integer { size = 16; align = 8; signed = false; } := uint16_t;\n"
      "typealias integer { size = 32; align = 8; signed = false; } := uint32_t;\n"
      "typealias integer { size = 64; align = 8; signed = false; } := uint64_t;\n"
      "\n"
      "trace {\n"
      "\tmajor = 1;\n"
      "\tminor = 8;\n"
      "\tbyte_order = le;\n"
      "\tpacket.header := struct {\n"
      "\t\tuint32_t magic;\n"
      "\t\tuint32_t stream_id;\n"
      "\t};\n"
      "};\n"
      "\n"
      "env {\n"
      "\ttracer_name = \"rytrace\";\n"
      "\tdomain = \"ryhost\";\n"
      "};\n"
      "\n"
      "clock {\n"
      "\tname = \"realtime\";\n"
      "\tdescription = \"nanoseconds since 1970-01-01 00:00:00 UTC\";\n"
      "\tfreq = 1000000000;\n"
      "\toffset = 0;\n"
      "};\n"
      "\n"
      "typealias integer { size = 64; align = 8; signed = false; map = clock.realtime.value; } "
      ":= uint64_clock_t;\n"
      "\n"
      "stream {\n"
      "\tid = 0;\n"
      "\tpacket.context := struct {\n"
      "\t\tuint64_clock_t timestamp_begin;\n"
      "\t\tuint64_clock_t timestamp_end;\n"
      "\t\tuint64_t content_size;\n"
      "\t\tuint64_t packet_size;\n"
      "\t};\n"
      "\tevent.header := struct {\n"
      "\t\tuint32_t id;\n"
      "\t\tuint64_clock_t timestamp;\n"
      "\t};\n"
      "\tevent.context := struct {\n"
      "\t\tuint32_t pid;\n"
      "\t\tuint32_t tid;\n"
      "\t};\n"
      "};\n"
      "\n"
      "event {\n"
      "\tname = \"lost\";\n"
      "\tid = 0;\n"
      "\tstream_id = 0;\n"
      "\tloglevel = 4;\n"
      "\tfields := struct {\n"
      "\t\tuint64_t count;\n"
      "\t};\n"
      "};\n"
      "\n"
      "event {\n"
      "\tname = \"unknown\";\n"
      "\tid = 1;\n"
      "\tstream_id = 0;\n"
      "\tfields := struct {\n"
      "\t\tstring guid;\n"
      "\t\tuint16_t number;\n"
      "\t\tstring text;\n"
      "\t};\n"
      "};\n";
  const std::vector<CatalogueEntry>& entries = catalogue.entries();
  // Every entry gets an event class, whether or not the trace uses it, so the id is simply the
  // entry's place plus kFirstEntryEventId.
  for (size_t e = 0; e < entries.size(); ++e) {
    const CatalogueEntry& entry = entries[e];
    m += "\nevent {\n\tname = \"" + TsdlName(entry.component) + ":" + std::to_string(entry.number) +
         "\";\n\tid = " + std::to_string(kFirstEntryEventId + e) +
         ";\n\tstream_id = 0;\n\tloglevel = " + std::to_string(CtfLogLevel(entry.level)) +
         ";\n\tfields := struct {\n\t\tstring text;\n";
    for (size_t i = 0; i < entry.kinds.size(); ++i)
      m += "\t\t" + CtfFieldType(entry, i) + " arg" + std::to_string(i + 1) + ";\n";
    m += "\t};\n};\n";
  }
  return m;
}

// Appends the value's bytes as they lie in memory, so the stream matches the metadata's byte_order
// = le on a little-endian host. Callers name T explicitly, because its size decides the field's
// width in the file.
template <typename T>
void Put(std::string* out, T value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutString(std::string* out, const std::string& text) {
  // The texts are shown forms: controls are escaped, so none holds a NUL.
  out->append(text);
  // The NUL is the end mark of a CTF string; the reader finds the next field by it.
  out->push_back('\0');
}

// The event's bytes: header, context, fields.
std::string CtfEvent(const ExportItem& item, uint32_t entry_index) {
  std::string out;
  // The lost case is tested first, because a lost record has a null entry as well and would
  // otherwise be taken for an unknown message.
  uint32_t id = item.lost               ? kLostEventId
                : item.entry == nullptr ? kUnknownEventId
                                        : kFirstEntryEventId + entry_index;
  Put<uint32_t>(&out, id);
  Put<uint64_t>(&out, item.timestamp);
  Put<uint32_t>(&out, item.pid);
  Put<uint32_t>(&out, item.tid);
  if (item.lost) {
    Put<uint64_t>(&out, item.count);
  } else if (item.entry == nullptr) {
    PutString(&out, GuidText(item.guid));
    Put<uint16_t>(&out, item.number);
    PutString(&out, item.text.text);
  } else {
    PutString(&out, item.text.text);
    // The values come in the order of the entry's kinds, which is the order in which the metadata
    // declares arg1, arg2 and so on.
    for (const ArgumentValue& v : item.values) {
      switch (v.kind) {
        case Kind::kU64: Put<uint64_t>(&out, v.integer); break;
        case Kind::kU32: Put<uint32_t>(&out, static_cast<uint32_t>(v.integer)); break;
        case Kind::kU8: Put<uint8_t>(&out, static_cast<uint8_t>(v.integer)); break;
        default: PutString(&out, v.text); break;
      }
    }
  }
  return out;
}

void WritePacket(OutputFile* file, const std::string& events, uint64_t begin, uint64_t end) {
  std::string packet;
  Put<uint32_t>(&packet, kCtfMagic);
  Put<uint32_t>(&packet, 0);  // stream id
  Put<uint64_t>(&packet, begin);
  Put<uint64_t>(&packet, end);
  // CTF counts both sizes in bits, header included. The 24 bytes put so far, the two 8-byte sizes
  // still to come and, say, 100 bytes of events give (24 + 16 + 100) * 8 = 1120.
  const uint64_t bits = (packet.size() + 2 * sizeof(uint64_t) + events.size()) * 8;
  Put<uint64_t>(&packet, bits);  // content size
  Put<uint64_t>(&packet, bits);  // packet size: no padding
  file->Write(packet);
  file->Write(events);
}

}  // namespace

void TraceExport::Add(const uint8_t* record, size_t size) {
  platform::TraceRecordHeader header;
  if (size < sizeof header) return;
  // Copied out rather than cast, as the record's bytes need not be aligned for the struct.
  std::memcpy(&header, record, sizeof header);
  ExportItem item;
  if (header.type == platform::kTraceRecordLost && size == sizeof(platform::TraceLostRecord)) {
    platform::TraceLostRecord lost;
    std::memcpy(&lost, record, sizeof lost);
    item.lost = true;
    item.pid = lost.process_id;
    item.count = lost.count;
    // A lost record carries no time of its own here, so it takes that of the latest timed message
    // added before it. tid stays 0, as the loss is known per process only.
    item.timestamp = last_timestamp_;
    items_.push_back(std::move(item));
    sorted_ = false;
    return;
  }
  platform::TraceMessageView view;
  std::string why;
  // A record that does not parse is left out without a word; why is not passed on.
  if (!platform::ParseTraceMessage(record, size, &view, &why)) return;
  if ((view.message_flags & platform::TRACE_MESSAGE_TIMESTAMP) != 0) {
    item.timestamp = view.timestamp;
    last_timestamp_ = view.timestamp;
  } else {
    // A message sent without a time is placed at the last known one, which keeps it next to its
    // neighbours in the file after sorting.
    item.timestamp = last_timestamp_;
  }
  // Without this flag pid and tid stay 0, which WriteChrome shows as "process unknown".
  if ((view.message_flags & platform::TRACE_MESSAGE_SYSTEMINFO) != 0) {
    item.pid = view.process_id;
    item.tid = view.thread_id;
  }
  item.guid = view.guid;
  item.number = view.number;
  item.text = DescribeMessage(catalogue_, view);
  if (item.text.known) {
    // known implies a catalogue, since DescribeMessage finds nothing without one. The pointer
    // leads into the catalogue, which must therefore stay alive and unchanged until the export is
    // written.
    item.entry = catalogue_->Find(view.guid, view.number);
    if (item.entry != nullptr && !ArgumentValues(*item.entry, view, &item.values))
      item.entry = nullptr;
  }
  items_.push_back(std::move(item));
  sorted_ = false;
}

void TraceExport::Sort() {
  if (sorted_) return;
  // Stability matters: items with equal times keep their file order, so a lost record stays behind
  // the message whose time it borrowed.
  std::stable_sort(items_.begin(), items_.end(), [](const ExportItem& a, const ExportItem& b) {
    return a.timestamp < b.timestamp;
  });
  sorted_ = true;
}

bool TraceExport::WriteChrome(const std::string& path, bool replace, std::string* error) {
  Sort();
  OutputFile file;
  if (!file.Open(path, replace, error)) return false;
  // After sorting, the front item has the earliest time, so no "ts" falls before the origin.
  const uint64_t origin = items_.empty() ? 0 : items_.front().timestamp;
  std::string origin_text = TimeText(origin, TimeStyle::kUtc);
  // TimeText puts a space between date and time at index 10, as in "2024-01-02 03:04:05"; the T
  // makes it ISO 8601.
  origin_text[10] = 'T';
  file.Write("{\"displayTimeUnit\":\"ns\",\"otherData\":{\"tool\":\"rytrace\",\"origin\":" +
             JsonString(origin_text) + ",\"origin_ns\":" + std::to_string(origin) +
             "},\"traceEvents\":[\n");
  bool first = true;
  // Puts the separator before each event but the first, as JSON allows no comma after the last.
  auto emit = [&](const std::string& event) {
    file.Write((first ? "" : ",\n") + event);
    first = false;
  };
  // Names for the tracks: each process and thread, in order of first appearance.
  std::set<uint32_t> processes;
  // Keyed by process and thread together, so a thread id seen in two processes names a track in
  // both.
  std::set<std::pair<uint32_t, uint32_t>> threads;
  std::map<uint32_t, uint64_t> lost;  // per process, so far
  for (const ExportItem& item : items_) {
    std::string ts = Microseconds(item.timestamp, origin);
    std::string pid = std::to_string(item.pid);
    if (processes.insert(item.pid).second) {
      emit("{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" + pid +
           ",\"tid\":0,\"args\":{\"name\":" +
           JsonString(item.pid != 0 ? "process " + pid : "process unknown") + "}}");
      // The lost messages' counter starts at 0 with the process's first record.
      emit("{\"name\":\"lost messages\",\"ph\":\"C\",\"ts\":" + ts + ",\"pid\":" + pid +
           ",\"tid\":0,\"args\":{\"lost\":0}}");
    }
    if (item.lost) {
      // The counter shows a running total: losses of 3 and then 4 in one process are drawn as 0,
      // 3, 7.
      lost[item.pid] += item.count;
      emit("{\"name\":\"lost messages\",\"ph\":\"C\",\"ts\":" + ts + ",\"pid\":" + pid +
           ",\"tid\":0,\"args\":{\"lost\":" + std::to_string(lost[item.pid]) + "}}");
      continue;
    }
    if (threads.insert({item.pid, item.tid}).second) {
      std::string tid = std::to_string(item.tid);
      emit("{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":" + pid + ",\"tid\":" + tid +
           ",\"args\":{\"name\":" +
           JsonString("thread " + tid + (item.tid == item.pid ? " (main)" : "")) + "}}");
    }
    emit(ChromeEvent(item, origin));
  }
  file.Write("\n]}\n");
  return file.Close(error);
}

bool TraceExport::WriteCtf(const std::string& folder, bool replace, std::string* error) {
  Sort();
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot make the folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  // EEXIST above is also what mkdir reports for a plain file of that name, so the type is checked
  // here; stat follows a link to a folder.
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = folder + ": not a folder";
    return false;
  }
  static const Catalogue kEmpty;
  const Catalogue& catalogue = catalogue_ != nullptr ? *catalogue_ : kEmpty;
  // Entries are numbered by their place in the catalogue.
  std::map<const CatalogueEntry*, uint32_t> index;
  for (size_t e = 0; e < catalogue.entries().size(); ++e)
    index[&catalogue.entries()[e]] = static_cast<uint32_t>(e);

  OutputFile metadata;
  OutputFile stream;
  if (!metadata.Open(folder + "/metadata", replace, error) ||
      !stream.Open(folder + "/stream", replace, error))
    return false;
  metadata.Write(CtfMetadata(catalogue));
  std::string events;
  uint64_t begin = 0, end = 0;
  for (const ExportItem& item : items_) {
    if (events.empty()) begin = item.timestamp;
    end = item.timestamp;
    // The index is looked up by address, so it relies on Find handing out pointers to the elements
    // of entries(). The 0 passed for other items is not used by CtfEvent.
    events += CtfEvent(item, item.entry != nullptr ? index[item.entry] : 0);
    if (events.size() >= kPacketContent) {
      WritePacket(&stream, events, begin, end);
      events.clear();
    }
  }
  // Writes the last, partly filled packet. A trace without items still gets one empty packet, so
  // the stream is a valid one and not an empty file.
  if (!events.empty() || items_.empty()) WritePacket(&stream, events, begin, end);
  std::string stream_error;
  // Both files are closed and checked even when the first fails. The stream's reason goes to its
  // own string, so that it does not replace the metadata's.
  bool metadata_ok = metadata.Close(error);
  bool stream_ok = stream.Close(&stream_error);
  if (metadata_ok && !stream_ok) *error = stream_error;
  return metadata_ok && stream_ok;
}

}  // namespace rytrace
