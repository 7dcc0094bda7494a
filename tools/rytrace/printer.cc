/*
 * Takes raw trace records one at a time, copies each to the optional trace file, then counts it as
 * a loss or parses, describes, filters and prints it. A text summary puts a folding step before
 * printing: a group stays in folding_ until a different message, a loss, a quiet spell or Finish
 * shows it. Output lines go through Emit, which turns itself off after the first failed write
 * while the file goes on. OnRecord and the quiet-fold thread share the state under mutex_; Finish
 * joins that thread first and then works without the lock.
 */
#include "tools/rytrace/printer.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/trace_session.h"
#include "platform/tracing.h"

namespace rytrace {
namespace {

constexpr std::chrono::seconds kLiveReportInterval{1};
// The most values of one argument a folded line lists; more are counted.
constexpr size_t kFoldedValues = 8;
// How long a live group waits for more of its kind before it is shown.
constexpr std::chrono::milliseconds kFoldQuiet{10};

}  // namespace

Printer::Printer(const Catalogue* catalogue, PrinterOptions options)
    : catalogue_(catalogue), options_(std::move(options)) {
  // Started in the body, when every member the thread uses has been constructed. Replaying a file
  // needs no thread, as the next record or Finish shows the group.
  if (options_.live && options_.summary && !options_.json)
    quiet_folds_ = std::thread([this] { ShowQuietFolds(); });
}

Printer::~Printer() {
  StopQuietFolds();
}

void Printer::ShowQuietFolds() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!folding_.active) {
      wake_.wait(lock);
      continue;
    }
    // Worked out afresh on each pass, because a message that joins moves last without waking the
    // thread. With messages at 0 ms and 6 ms, it wakes at 10 ms, finds the group due at 16 ms and
    // sleeps again.
    auto due = folding_.last + kFoldQuiet;
    if (std::chrono::steady_clock::now() >= due)
      ShowFold();
    else
      wake_.wait_until(lock, due);
  }
}

void Printer::StopQuietFolds() {
  // Not joinable when no thread was started or Finish has already joined it, so the destructor can
  // call this again.
  if (!quiet_folds_.joinable()) return;
  {
    // Set under the mutex, so the thread cannot test stopping_, miss the notification and then
    // sleep for good.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  quiet_folds_.join();
}

bool Printer::OpenOutput(const std::string& path, bool replace, std::string* error) {
  if (path.empty()) return true;
  file_ = std::make_unique<TraceFileWriter>();
  CatalogueHash hash{};
  if (catalogue_ != nullptr && catalogue_->loaded()) hash = catalogue_->hash();
  return file_->Open(path, replace, hash, error);
}

void Printer::Emit(std::string line) {
  if (!printing_) return;
  line.push_back('\n');
  // Flushed per line, so a failure shows up at the line that caused it.
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    // A reader that went away (EPIPE) ends the printing quietly; other failures are reported.
    printing_ = false;
    if (errno != EPIPE) stdout_error_ = errno;
  }
}

void Printer::ReportDrops(uint32_t pid, Drops* drops) {
  if (drops->pending == 0) return;
  std::fprintf(stderr, "rytrace: %llu message(s) of process %u lost\n",
               static_cast<unsigned long long>(drops->pending), pid);
  if (options_.json) Emit(JsonLost(pid, drops->pending));
  // Only pending is cleared; total keeps growing for the sum in Finish.
  drops->pending = 0;
  drops->reported = std::chrono::steady_clock::now();
}

void Printer::ReportPendingDrops() {
  for (auto& [pid, drops] : drops_) ReportDrops(pid, &drops);
}

void Printer::Lost(uint32_t pid, uint64_t count) {
  // Losses of processes the filter leaves out are missing from the final total too.
  if (!options_.filter.AdmitsProcess(pid)) return;
  ShowFold();  // a gap ends a group: what was lost may have been of another kind
  Drops& drops = drops_[pid];
  drops.total += count;
  drops.pending += count;
  if (options_.live && std::chrono::steady_clock::now() - drops.reported >= kLiveReportInterval)
    ReportDrops(pid, &drops);
}

void Printer::OnRecord(const uint8_t* record, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  OnRecordLocked(record, size);
}

void Printer::OnRecordLocked(const uint8_t* record, size_t size) {
  if (file_ != nullptr) file_->Write(record, size);
  platform::TraceRecordHeader header;
  if (size < sizeof header) return;
  std::memcpy(&header, record, sizeof header);
  if (header.type == platform::kTraceRecordLost && size == sizeof(platform::TraceLostRecord)) {
    platform::TraceLostRecord lost;
    std::memcpy(&lost, record, sizeof lost);
    Lost(lost.process_id, lost.count);
    return;
  }
  // Tested after lost records are handled, so losses are still counted once standard output is
  // gone.
  if (!printing_) return;
  platform::TraceMessageView view;
  std::string why;
  if (!platform::ParseTraceMessage(record, size, &view, &why)) {
    Emit(options_.json ? "{\"type\":\"malformed\",\"error\":" + JsonString(why) + "}"
                       : "malformed message: " + why);
    return;
  }
  MessageText text = DescribeMessage(catalogue_, view);
  if (!options_.filter.Admits(view, text)) return;
  if (options_.live) {
    auto now = std::chrono::steady_clock::now();
    for (auto& [pid, drops] : drops_)
      if (now - drops.reported >= kLiveReportInterval) ReportDrops(pid, &drops);
  } else {
    ReportPendingDrops();
  }
  if (options_.json) {
    Emit(JsonMessage(catalogue_, view));
    return;
  }
  // A separate flag marks the origin as set, since no timestamp value is reserved for "none".
  if (!origin_set_ && (view.message_flags & platform::TRACE_MESSAGE_TIMESTAMP) != 0) {
    options_.style.origin = view.timestamp;
    origin_set_ = true;
  }
  if (options_.summary) {
    Fold(view, std::move(text));
    return;
  }
  Emit(FormatMessage(text, view, options_.style));
}

void Printer::Fold(const platform::TraceMessageView& view, MessageText text) {
  Folding& f = folding_;
  const bool ids = (view.message_flags & platform::TRACE_MESSAGE_SYSTEMINFO) != 0;
  // Without process ids two processes could not be told apart, so such a message starts its own
  // group. Equal piece counts keep the index into f.values in range.
  const bool continues = f.active && text.known && f.text.known && ids &&
                         f.first.process_id == view.process_id && f.first.guid == view.guid &&
                         f.first.number == view.number &&
                         f.text.pieces.size() == text.pieces.size();
  if (continues) {
    for (size_t i = 0; i < text.pieces.size(); ++i) {
      if (!text.pieces[i].argument) continue;
      std::vector<std::string>& seen = f.values[i];
      bool known = false;
      for (const std::string& v : seen) known = known || v == text.pieces[i].text;
      if (!known) seen.push_back(text.pieces[i].text);
    }
    ++f.count;
    f.last = std::chrono::steady_clock::now();
    return;
  }
  ShowFold();
  // The view's argument data is only valid during this call; a group needs only its fixed
  // fields, which are copied.
  f.active = true;
  f.first = view;
  f.first.arguments.clear();
  f.count = 1;
  f.last = std::chrono::steady_clock::now();
  f.values.assign(text.pieces.size(), {});
  for (size_t i = 0; i < text.pieces.size(); ++i)
    if (text.pieces[i].argument) f.values[i].push_back(text.pieces[i].text);
  // Moved last, because the loop above still reads text.
  f.text = std::move(text);
  wake_.notify_all();  // the live summary's thread waits for a group to show
}

void Printer::ShowFold() {
  Folding& f = folding_;
  if (!f.active) return;
  f.active = false;
  if (f.count == 1 || !f.text.known) {
    Emit(FormatMessage(f.text, f.first, options_.style));
    return;
  }
  MessageText merged = f.text;
  merged.text.clear();
  for (size_t i = 0; i < merged.pieces.size(); ++i) {
    if (!merged.pieces[i].argument) {
      merged.text += merged.pieces[i].text;
      continue;
    }
    const std::vector<std::string>& values = f.values[i];
    // Ten distinct values give the first eight, separated by commas, then " and 2 more".
    for (size_t k = 0; k < values.size() && k < kFoldedValues; ++k)
      merged.text += (k == 0 ? "" : ", ") + values[k];
    if (values.size() > kFoldedValues)
      merged.text += " and " + std::to_string(values.size() - kFoldedValues) + " more";
  }
  merged.text += " [" + std::to_string(f.count) + " times]";
  Emit(FormatMessage(merged, f.first, options_.style));
}

bool Printer::Finish() {
  StopQuietFolds();
  ShowFold();
  ReportPendingDrops();
  if (printing_ && std::fflush(stdout) != 0 && errno != EPIPE) stdout_error_ = errno;
  bool ok = true;
  if (stdout_error_ != 0) {
    std::fprintf(stderr, "rytrace: writing standard output failed: %s\n",
                 std::strerror(stdout_error_));
    ok = false;
  }
  uint64_t total = 0;
  std::string each;
  for (const auto& [pid, drops] : drops_) {
    if (drops.total == 0) continue;
    total += drops.total;
    each += (each.empty() ? ": " : ", ") + std::to_string(drops.total) + " of process " +
            std::to_string(pid);
  }
  if (total != 0) {
    // One process's share would only repeat the total. With two, the line ends like ": 17 of
    // process 1234, 3 of process 1240".
    if (drops_.size() == 1) each.clear();
    std::fprintf(stderr, "rytrace: %llu message(s) lost in all%s\n",
                 static_cast<unsigned long long>(total), each.c_str());
  }
  std::string error;
  if (file_ != nullptr && !file_->Close(&error)) {
    std::fprintf(stderr, "rytrace: %s\n", error.c_str());
    ok = false;
  }
  return ok;
}

bool ParseColourChoice(const std::string& when, bool* colour) {
  if (when == "always") {
    *colour = true;
  } else if (when == "never") {
    *colour = false;
  } else if (when == "auto") {
    // An empty NO_COLOR counts as not set.
    const char* no_colour = std::getenv("NO_COLOR");
    *colour = isatty(STDOUT_FILENO) && (no_colour == nullptr || no_colour[0] == '\0');
  } else {
    return false;
  }
  return true;
}

}  // namespace rytrace
