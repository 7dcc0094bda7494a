// Where rytrace's records go: a trace file (every record, as it comes), and standard output
// (the records the filter admits, as text lines or JSON lines, each written as it is made).
// Dropped messages are reported per process as their lost records come: on standard error
// ("rytrace: 17 message(s) of process 1234 lost") and, with JSON, as a "lost" object in the
// stream; Finish adds the total.
//
// One thread at a time: the session's thread while it runs, then the one that calls Finish. With
// live and summary, the printer has a thread of its own that shows a group once no message has
// joined it for a moment; a mutex keeps it and the caller apart.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/rytrace/catalogue.h"
#include "tools/rytrace/filter.h"
#include "tools/rytrace/formatter.h"
#include "tools/rytrace/trace_file.h"

namespace rytrace {

struct PrinterOptions {
  Filter filter;
  bool json = false;
  LineStyle style;  // text lines; a relative time counts from the first message shown
  // Records arrive from a running session: drops of one process are reported at once, then at
  // most once a second. Otherwise (a file) consecutive lost records of a process make one
  // report, given before the next message shown.
  bool live = false;
  // Text lines only: consecutive messages of one kind (same process, component and number) make
  // one line, the first's, whose arguments list every value they took and which ends with the
  // count ("[7 times]"). A group is shown when a message of another kind comes, or at Finish.
  bool summary = false;
};

class Printer {
 public:
  Printer(const Catalogue* catalogue, PrinterOptions options);
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // Keeps every record in a new trace file too (path empty: none). False with the reason.
  bool OpenOutput(const std::string& path, bool replace, std::string* error);

  // The record goes to the file first, so a line on the terminal means it is in the file.
  void OnRecord(const uint8_t* record, size_t size);

  // Reports the drops not reported yet and the total, and closes the trace file; false when the
  // file or standard output could not be written.
  bool Finish();

  // False once standard output has gone away (its reader closed it) or failed.
  bool printing() const { return printing_; }

 private:
  struct Drops {
    uint64_t total = 0;
    uint64_t pending = 0;  // not reported yet
    std::chrono::steady_clock::time_point reported{};
  };

  void Lost(uint32_t pid, uint64_t count);
  void ReportDrops(uint32_t pid, Drops* drops);
  void ReportPendingDrops();
  void Emit(std::string line);
  // --summary: adds a message to the group it continues, else shows the group and starts one.
  void Fold(const platform::TraceMessageView& view, MessageText text);
  void ShowFold();
  void OnRecordLocked(const uint8_t* record, size_t size);
  // The live summary's thread: shows a group that has been still for kFoldQuiet.
  void ShowQuietFolds();
  void StopQuietFolds();

  // The messages --summary is folding: the first one's view and text, every value each
  // argument took (in order of first appearance), and how many there were.
  struct Folding {
    bool active = false;
    platform::TraceMessageView first;
    MessageText text;
    std::vector<std::vector<std::string>> values;  // per piece; empty for literal text
    uint64_t count = 0;
    std::chrono::steady_clock::time_point last{};  // when a message last joined
  };

  const Catalogue* catalogue_;
  PrinterOptions options_;
  std::unique_ptr<TraceFileWriter> file_;
  std::map<uint32_t, Drops> drops_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread quiet_folds_;
  Folding folding_;
  bool origin_set_ = false;
  bool printing_ = true;
  int stdout_error_ = 0;
};

// Whether rytrace colours its lines: "auto" (standard output is a terminal and NO_COLOR is not
// set), "always" or "never"; false for another word.
bool ParseColourChoice(const std::string& when, bool* colour);

}  // namespace rytrace
