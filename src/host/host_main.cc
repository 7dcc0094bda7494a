#include "host/host_main.h"

#include <cstring>

#include "host/command_line.h"
#include "host/hardening.h"
#include "os/thread_name.h"
#include "platform/process.h"
#include "plugins/plugin_driver.h"
#include "plugins/version_report.h"
#include "runtime/alloc_tag.h"
#include "runtime/allocator.h"
#include "runtime/objects.h"
#include "runtime/runtime_lifecycle.h"
#include "strings/string_object.h"
#include "trace/trace_point.h"
#include "trace/trace_provider.h"

namespace ry {
namespace {

constexpr char16_t kMainThreadName[] = u"main";
constexpr char16_t kVersionArgument[] = u"--version";
constexpr uint64_t kVersionArgumentLength = sizeof kVersionArgument - 2;  // 18 bytes

bool IsVersionRequest(const StringObject* argument) {
  return argument->text.length == kVersionArgumentLength &&
         std::memcmp(argument->text.chars, kVersionArgument, kVersionArgumentLength) == 0;
}

// Reports the host's own file version through its information message.
Status ReportVersion() {
  StringObject* version = nullptr;
  Status status = GetFileVersionString(nullptr, &version);
  if (IsFailure(status)) {
    RY_TRACE(HostVersionFailed, TraceStatus(status));
    return status;
  }
  RY_TRACE(HostVersion, static_cast<const char*>(version->text.chars));
  ReleaseObject(version);
  return status;
}

// What the arguments ask for. "--version" anywhere wins; otherwise the plugin driver runs the
// main plugin with every argument.
Status Run(StringObject* const* argv, uint32_t argc) {
  for (uint32_t i = 0; i < argc; ++i) {
    if (IsVersionRequest(argv[i])) return ReportVersion();
  }
  return PluginDriver(argc, argv);
}

// Splits the command line into the argument array (a counting pass, then a filling pass into an
// array of exactly that size), runs, and releases the arguments.
Status RunWithArguments() {
  const platform::UnicodeText& command_line = platform::GetProcessParameters().CommandLine;
  const StringSpan text = {command_line.length, command_line.buffer};

  uint32_t argc = 0;
  Status status = SplitCommandLine(&text, nullptr, 0, &argc);
  if (status != StatusBufferTooSmall) {
    // A failure, or no argument at all: both mean the command line cannot be run.
    RY_TRACE(HostCountPassUnexpected, static_cast<uint64_t>(status));
    return StatusUnexpectedResult;
  }

  const uint32_t capacity = argc;
  auto** argv = static_cast<StringObject**>(AllocateMemory(uint64_t{capacity} * 8, kArgvTag));
  if (argv == nullptr) {
    RY_TRACE(HostArgvAllocFailed);
    return StatusOutOfMemory;
  }

  Status result;
  status = SplitCommandLine(&text, argv, capacity, &argc);
  if (IsFailure(status)) {
    RY_TRACE(HostFillPassFailed, TraceStatus(status));
    result = status;
  } else {
    result = Run(argv, argc);
  }

  // The array holds at most capacity entries, whatever count the filling pass reported.
  ReleaseObjectArray(reinterpret_cast<void* const*>(argv), argc < capacity ? argc : capacity);
  FreeMemory(argv);
  return result;
}

}  // namespace

Status HostMain() {
  RegisterTraceProvider();
  HardenProcess();
  RY_TRACE(HostSequenceStarted);
  const StringSpan main_name = {sizeof kMainThreadName - 2, kMainThreadName};
  (void)SetThreadName(&main_name);  // an unnamed main thread does not stop the run

  Status result = StartRuntime();
  if (IsFailure(result))
    RY_TRACE(HostStartRuntimeFailed, TraceStatus(result));
  else
    result = RunWithArguments();

  StopRuntime();

  if (TracingActive()) {
    RY_TRACE(HostMainResult, static_cast<uint64_t>(result));
    UnregisterTraceProvider();
  }
  return result;
}

}  // namespace ry
