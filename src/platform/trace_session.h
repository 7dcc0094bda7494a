// Trace sessions between processes: the controller side of event tracing.
//
// A session is a named endpoint in the user's private runtime folder. It enables control GUIDs,
// each at a level and flags, optionally for one process only. Every process of the same user that
// registers a provider (RegisterTraceGuidsW) connects to the running sessions and to those that
// start later; a session that enables the provider's control GUID enables it through its control
// callback. The provider writes its messages into a shared-memory ring per session without locks
// or system calls; the session's own thread drains the rings and hands each message to the
// session's callback as one record. A message that finds no room is dropped and counted; the
// session reports the count as a lost record.
//
// This is the session side: only tools (rytrace), tests and benchmarks run it; the host is a
// provider (platform/tracing.h). The interface names no backend's type: the records a session
// hands over are laid out in platform/common/trace_session_records.h. The POSIX backend runs
// sessions itself (trace_session_posix.cc, beside the provider side in trace_session_client.cc);
// on a system whose own event tracing collects the providers' messages, its tools do this job and
// the backend provides none of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/trace_session_records.h"
#include "platform/types.h"

namespace platform {

// Session names: 1 to 64 letters, digits, '-', '_' and '.', not starting with '.'.
bool IsValidTraceSessionName(std::string_view name);

struct TraceSessionOptions {
  std::string name;             // IsValidTraceSessionName
  uint32_t process_filter = 0;  // when not 0, only this process is enabled
  // Bytes of each buffer of a process's ring (one shared, and one for each of up to 16 writing
  // threads): a power of two, 64 KiB to 64 MiB. Memory is taken as the buffers fill.
  uint32_t buffer_size = 1u << 20;
};

class TraceSession {
 public:
  // Called on the session's own thread with one record at a time: messages of a process merged
  // from its threads' buffers by timestamp (each thread's in the order it wrote them), their
  // sequence numbers given in that order; lost records; never two calls at once. Must not call
  // back into the session, except Lost() and ConnectedProcesses().
  using RecordCallback = std::function<void(const uint8_t* record, size_t size)>;

  // Starts a session. Fails, with a one-line reason in *error, when the name is not valid, is in
  // use by a running session of this user, or the runtime folder is not usable.
  static std::unique_ptr<TraceSession> Start(const TraceSessionOptions& options,
                                             RecordCallback callback, std::string* error);
  ~TraceSession();  // Stop()
  TraceSession(const TraceSession&) = delete;
  TraceSession& operator=(const TraceSession&) = delete;

  // Enables control_guid at level and flags (or changes the level and flags it has) in every
  // connected process the filter admits, and in those that connect later. Returns once every
  // process that connects from then on gets the new settings (those connected already are told
  // without waiting for them). Any thread but the session's own (the callback).
  void Enable(const Guid& control_guid, uint8_t level, uint32_t flags);
  // Stops enabling control_guid: its providers get a disable request. As Enable.
  void Disable(const Guid& control_guid);
  // Changes the level and flags of every enabled control GUID. As Enable.
  void Update(uint8_t level, uint32_t flags);

  // Waits until process pid has no connection left open or waiting to be accepted and every
  // message it wrote before its connection ended has been handed to the callback (or counted as
  // lost); false at the timeout. Call after the process has ended.
  bool WaitForProcessEnd(uint32_t pid, int timeout_ms);

  // Called on the session's thread when another process asks this session to stop
  // (RequestTraceSessionStop). The session keeps running until Stop.
  void SetStopRequestHandler(std::function<void()> handler);

  // Called on the session's thread for a process of the user that connected but could not be
  // admitted, with a one-line reason: no descriptor was free to accept its connection, or none or
  // no memory for its ring. The process is not traced by this session (its providers learn it by
  // the connection's end). As the record callback, it must not call back into the session.
  using AdmissionFailureHandler =
      std::function<void(uint32_t process_id, const std::string& reason)>;
  void SetAdmissionFailureHandler(AdmissionFailureHandler handler);

  // Disables every provider (ends every connection), hands over what they had written up to then
  // and reports the rest (written while it stopped) as lost, removes the session's name and ends
  // its thread. A provider that goes on writing cannot hold it: it returns in about the time the
  // callback takes for one ring's worth of records per process. Idempotent.
  void Stop();

  const std::string& name() const;
  // Messages dropped so far by the session's providers, as reported in lost records.
  uint64_t Lost() const;
  // Processes that could not be admitted so far (see SetAdmissionFailureHandler).
  uint64_t NotAdmitted() const;
  // Processes connected now (tests).
  size_t ConnectedProcesses() const;

  struct Impl;

 private:
  explicit TraceSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Asks the running session name of this user to stop, or to change the level and flags of what
// it enables (a level or flags of 0 keeps the session's current value). False, with a one-line
// reason, when there is no such session or it did not answer.
bool RequestTraceSessionStop(const std::string& name, std::string* error);
bool RequestTraceSessionUpdate(const std::string& name, uint8_t level, uint32_t flags,
                               std::string* error);

// What a running session says of itself.
struct TraceSessionStatus {
  std::string name;
  bool answered = true;         // false: it runs but did not answer; the rest is unknown
  uint32_t process_filter = 0;  // 0: every process of the user
  uint8_t level = 0;            // of the first control GUID it enables; 0 when none
  uint32_t flags = 0;
  uint32_t enabled = 0;    // control GUIDs it enables
  uint32_t processes = 0;  // providers connected now
  uint64_t records = 0;    // message records handed over so far
  uint64_t lost = 0;       // messages its providers dropped so far
};

// Asks the running session name of this user what it is doing. False, with a one-line reason,
// as RequestTraceSessionStop.
bool QueryTraceSession(const std::string& name, TraceSessionStatus* status, std::string* error);
// The running sessions of this user, by name; sessions that end while they are asked are left
// out. An empty list when the runtime folder does not exist yet; false, with the reason, when it
// is not usable or cannot be read.
bool ListTraceSessions(std::vector<TraceSessionStatus>* sessions, std::string* error);

}  // namespace platform
