/*
 * Decides which messages are shown and fills a Filter from comma-separated lists. Admits tests the
 * process first, then, for messages the catalogue knows, level and component; a message must pass
 * all of them.
 */
#include "tools/rytrace/filter.h"

#include "platform/tracing.h"

namespace rytrace {
namespace {

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    parts.push_back(list.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

}  // namespace

bool Filter::AdmitsProcess(uint32_t pid) const {
  if (pids.empty()) return true;
  for (uint32_t p : pids)
    if (p == pid) return true;
  return false;
}

bool Filter::Admits(const platform::TraceMessageView& message, const MessageText& text) const {
  if (!pids.empty()) {
    // A message without its ids cannot be of the process asked for.
    if ((message.message_flags & platform::TRACE_MESSAGE_SYSTEMINFO) == 0) return false;
    if (!AdmitsProcess(message.process_id)) return false;
  }
  if (!text.known) return true;
  // Higher numbers are more detailed: a max_level of 3 admits levels up to 3.
  if (max_level != 0 && text.level > max_level) return false;
  if (components.empty()) return true;
  for (const std::string& c : components)
    if (c == text.component) return true;
  return false;
}

// Names ahead of an empty one are already added when this returns false: "a,,b" leaves "a" in the
// filter.
bool AddComponents(const std::string& list, Filter* filter) {
  for (const std::string& name : SplitList(list)) {
    if (name.empty()) return false;
    filter->components.push_back(name);
  }
  return true;
}

bool AddPids(const std::string& list, Filter* filter) {
  for (const std::string& text : SplitList(list)) {
    // Ten digits hold the largest 32-bit value, 4294967295, and keep the 64-bit sum from wrapping
    // before the range test.
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value == 0 || value > 0xFFFFFFFFu) return false;
    filter->pids.push_back(static_cast<uint32_t>(value));
  }
  return true;
}

}  // namespace rytrace
