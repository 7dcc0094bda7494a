// A provider process for the session tests: registers a control GUID through the platform and
// reports what its control callback is told; sends messages on command.
//
//   trace_fixture [--guid GUID] [--wait] [COMMAND...]
//
// Without --wait it registers at once; with it, on the command "register". Commands come from
// the arguments (then it exits) or, when there are none, one per line on stdin:
//   register              register the provider (with --wait)
//   emit NUMBER COUNT [THREADS]
//                         send COUNT messages NUMBER of the host component, argument: u64 index;
//                         with THREADS, COUNT from each of that many threads at once, argument:
//                         the thread's number (from 0) in the high 32 bits and the index
//   text NUMBER TEXT      send one message with a narrow string; "$pid" in TEXT is the process id
//   flood NUMBER          send messages NUMBER on a thread of their own, as fast as it can, while
//                         enabled, until "calm"; prints "flooding" once the thread runs
//   calm                  end the flood; prints "emitted COUNT"
//   state                 print "state LEVEL FLAGS ENABLED"
//   quit                  exit 0
// Output lines: "ready PID ENABLED-DURING-REGISTRATION", "enable LEVEL FLAGS", "disable",
// "emitted COUNT", "state ...".

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tracing.h"
#include "trace/control_guid.h"
#include "trace/trace_point.h"

namespace {

// The control GUID the fixture registers under: the host's unless --guid names another.
platform::Guid g_control = ry::kHostControlGuid;
// The host component's message GUID.
constexpr platform::Guid kHostMessages = ry::trace::InfoOf(ry::trace::Component::Host).guid;

std::atomic<uint64_t> g_logger{0};
std::atomic<uint32_t> g_level{0};
std::atomic<uint32_t> g_flags{0};
std::atomic<bool> g_registering{false};
std::atomic<bool> g_enabled_while_registering{false};
platform::TRACEHANDLE g_registration = 0;
std::thread g_flood;
std::atomic<bool> g_calm{false};
std::atomic<uint64_t> g_flooded{0};

// One write per line, so lines from the callback's thread never interleave with others.
void Say(const std::string& line) {
  std::string text = line + "\n";
  ssize_t ignored = write(1, text.data(), text.size());
  (void)ignored;
}

uint32_t Callback(uint32_t request, void*, uint32_t* size, void* buffer) {
  if (size != nullptr) *size = 0;
  if (request == platform::WMI_ENABLE_EVENTS) {
    platform::TRACEHANDLE logger = platform::GetTraceLoggerHandle(buffer);
    g_flags = platform::GetTraceEnableFlags(logger);
    g_level = platform::GetTraceEnableLevel(logger);
    g_logger = logger;
    if (g_registering) g_enabled_while_registering = true;
    Say("enable " + std::to_string(g_level.load()) + " " + std::to_string(g_flags.load()));
  } else if (request == platform::WMI_DISABLE_EVENTS) {
    g_logger = 0;
    g_level = 0;
    g_flags = 0;
    Say("disable");
  } else {
    return 87;
  }
  return 0;
}

constexpr uint32_t kFlags = platform::TRACE_MESSAGE_SEQUENCE | platform::TRACE_MESSAGE_GUID |
                            platform::TRACE_MESSAGE_TIMESTAMP | platform::TRACE_MESSAGE_SYSTEMINFO;

void Register() {
  platform::TRACE_GUID_REGISTRATION registration = {&g_control, 0};
  g_registering = true;
  platform::RegisterTraceGuidsW(Callback, nullptr, &g_control, 1, &registration, nullptr, nullptr,
                                &g_registration);
  g_registering = false;
  Say("ready " + std::to_string(getpid()) + " " + (g_enabled_while_registering ? "1" : "0"));
}

bool ParseGuid(const std::string& text, platform::Guid* guid) {
  unsigned d1, d2, d3, b[8];
  if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0],
                  &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]) != 11)
    return false;
  guid->data1 = d1;
  guid->data2 = static_cast<uint16_t>(d2);
  guid->data3 = static_cast<uint16_t>(d3);
  for (int i = 0; i < 8; ++i) guid->data4[i] = static_cast<uint8_t>(b[i]);
  return true;
}

// Runs one command; false for quit.
bool Command(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word == "register") {
    Register();
  } else if (word == "emit") {
    unsigned number = 0;
    uint64_t count = 0;
    unsigned threads = 0;
    in >> number >> count >> threads;
    std::atomic<uint64_t> sent{0};
    auto emit = [&](uint64_t high) {
      for (uint64_t i = 0; i < count; ++i) {
        // Each message sent only while enabled, as a trace point does.
        uint64_t logger = g_logger.load();
        if (logger == 0 || (g_flags.load() & 1) == 0) continue;
        uint64_t value = high | i;
        platform::TraceArgument argument{&value, sizeof value};
        platform::TraceMessage(logger, kFlags, &kHostMessages, static_cast<uint16_t>(number),
                               &argument, 1);
        sent.fetch_add(1, std::memory_order_relaxed);
      }
    };
    if (threads == 0) {
      emit(0);
    } else {
      std::vector<std::thread> emitters;
      for (unsigned t = 0; t < threads; ++t) emitters.emplace_back(emit, uint64_t{t} << 32);
      for (std::thread& emitter : emitters) emitter.join();
    }
    Say("emitted " + std::to_string(sent.load()));
  } else if (word == "text") {
    unsigned number = 0;
    std::string text;
    in >> number;
    std::getline(in >> std::ws, text);
    size_t at = text.find("$pid");
    if (at != std::string::npos) text.replace(at, 4, std::to_string(getpid()));
    uint64_t logger = g_logger.load();
    uint64_t sent = 0;
    if (logger != 0) {
      platform::TraceArgument argument{text.c_str(), text.size() + 1};
      platform::TraceMessage(logger, kFlags, &kHostMessages, static_cast<uint16_t>(number),
                             &argument, 1);
      sent = 1;
    }
    Say("emitted " + std::to_string(sent));
  } else if (word == "flood" && !g_flood.joinable()) {
    unsigned number = 0;
    in >> number;
    g_calm = false;
    g_flood = std::thread([number] {
      Say("flooding");
      for (uint64_t i = 0; !g_calm.load(std::memory_order_relaxed); ++i) {
        uint64_t logger = g_logger.load();
        if (logger == 0) {
          std::this_thread::yield();
          continue;
        }
        platform::TraceArgument argument{&i, sizeof i};
        if (platform::TraceMessage(logger, kFlags, &kHostMessages, static_cast<uint16_t>(number),
                                   &argument, 1) == 0)
          g_flooded.fetch_add(1, std::memory_order_relaxed);
      }
    });
  } else if (word == "calm" && g_flood.joinable()) {
    g_calm = true;
    g_flood.join();
    Say("emitted " + std::to_string(g_flooded.load()));
  } else if (word == "state") {
    Say("state " + std::to_string(g_level.load()) + " " + std::to_string(g_flags.load()) + " " +
        (g_logger.load() != 0 ? "1" : "0"));
  } else if (word == "quit") {
    if (g_flood.joinable()) {
      g_calm = true;
      g_flood.join();
    }
    return false;
  } else if (!word.empty()) {
    Say("unknown command " + word);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool wait = false;
  std::vector<std::string> commands;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--guid" && i + 1 < argc) {
      if (!ParseGuid(argv[++i], &g_control)) return 2;
    } else if (arg == "--wait") {
      wait = true;
    } else {
      commands.push_back(arg);
    }
  }
  if (!wait) Register();
  if (!commands.empty()) {
    for (const std::string& command : commands)
      if (!Command(command)) break;
    return 0;
  }
  std::string line;
  while (std::getline(std::cin, line))
    if (!Command(line)) break;
  Command("quit");
  return 0;
}
