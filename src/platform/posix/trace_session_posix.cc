// The session side of trace sessions: a listening socket in the runtime folder and one thread that
// admits providers, gives each a ring, follows settings changes and drains the rings.
//
// The thread serves every ring in turn, a bounded batch at a time and never beyond the write
// position it saw when the batch began, so no writer can hold it. A connection that ends (its
// process ended, or hung up) is drained up to the write position seen at its end; then its ring is
// given up and what is left in it counted as lost. Stopping ends every connection the same way.
//
// Descriptors: the session raises its soft limit to the hard one when it starts and keeps one
// descriptor in reserve. While accept finds none free, the listening socket is not polled (it would
// stay readable and the thread would spin); a connection that still cannot be accepted a while
// later is accepted with the reserve descriptor, reported as not admitted and closed. A connection
// that does not greet within a deadline is ended.
//
// Divisions of this file:
//   the session's thread   Impl: accepting and refusing connections, admitting providers,
//                          tool requests, serving and giving up rings, sleeping, shutdown
//   TraceSession           starting, settings changes, waits, stopping
// The name's lock, the sweep of dead sessions and the listening socket are in
// trace_session_folder.cc; the requests tools send (stop, update, query, list) in
// trace_session_requests.cc; the provider side in trace_session_client.cc.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/trace_session.h"

#include "platform/common/trace_session_ring.h"
#include "platform/posix/trace_session_folder.h"
#include "platform/posix/trace_session_wire.h"

namespace platform {

using namespace trace_session;

namespace {

// Records taken from one ring before the thread serves the next one and looks at its sockets.
constexpr int kDrainBatch = 4096;
// The longest the thread sleeps without looking at the rings (a safety net; writers wake it).
constexpr int kIdleTimeoutMs = 200;
// A connection must have said what it is (hello, stop or update) this long after it was accepted.
constexpr int kGreetingTimeoutMs = 2000;
// After accept found no descriptor free: how long the listening socket rests before the next try.
// A connection that still cannot be accepted then is refused and reported.
constexpr int kAcceptRetryMs = 250;
// How long the drain of an ended connection waits for a record reserved before its end to be
// published (a writer of the process may have been stopped halfway, or killed).
constexpr int kEndGraceMs = 100;

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct Peer {
  int fd = -1;
  pid_t pid = 0;
  enum class Kind { kNew, kProvider, kTool } kind = Kind::kNew;
  int64_t greeting_deadline = 0;  // kNew: ended when it has not spoken by then
  // Providers, once admitted:
  void* mapping = nullptr;
  size_t mapping_size = 0;
  int event_fd = -1;
  RingReader ring;
  uint64_t reported_dropped = 0;
  bool settings_pending = false;
  // The connection is over: the ring is drained up to the write positions it had when it ended
  // (RingReader::MarkEnd), waiting until end_deadline at most for records not yet published, then
  // given up.
  bool ended = false;
  int64_t end_deadline = 0;
};

struct PendingWait {
  uint32_t pid;
  uint64_t round;  // accept rounds started before the wait was posted
  bool done;
};

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

struct TraceSession::Impl {
  TraceSessionOptions options;
  RecordCallback callback;
  std::string folder;
  std::string socket_path;
  std::string lock_path;
  int listen_fd = -1;
  int lock_fd = -1;
  int wake_fd = -1;
  int reserve_fd = -1;  // kept free for refusing a connection when no other descriptor is
  std::thread thread;

  // Shared with the callers' threads.
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<SettingsEntry> table;
  uint64_t table_version = 1;
  uint64_t adopted_version = 0;  // the table the thread gives providers now
  bool stopping = false;
  bool stopped = false;
  std::vector<PendingWait*> waits;
  // Counts the thread's passes over the listening socket: a wait is over only after a pass that
  // began after it was posted, so a connection still queued when its process ended is seen.
  uint64_t accept_round = 0;
  std::function<void()> stop_handler;
  AdmissionFailureHandler admission_failure_handler;
  std::atomic<uint64_t> lost{0};
  std::atomic<uint64_t> records{0};  // message records handed to the callback
  std::atomic<uint64_t> not_admitted{0};
  std::atomic<size_t> connected{0};

  // The thread's own.
  std::vector<Peer*> peers;
  size_t first_served = 0;  // where the next pass over the rings starts
  std::vector<SettingsEntry> sent_table;
  uint64_t sent_version = 0;
  std::vector<uint8_t> record;
  bool listener_resting = false;  // accept found no descriptor free
  int64_t listener_rest_until = 0;
  int accept_failures = 0;  // passes in a row on which accept found no descriptor free

  void Wake() {
    uint64_t one = 1;
    ssize_t ignored = write(wake_fd, &one, sizeof one);
    (void)ignored;
  }

  // After a change of the table (mutex held through lock): waits until the thread has taken it,
  // so that every provider admitted from then on gets it.
  void AwaitAdoption(std::unique_lock<std::mutex>& lock) {
    ++table_version;
    Wake();
    uint64_t version = table_version;
    changed.wait(lock, [&] { return adopted_version >= version || stopped; });
  }

  void Run();
  void AcceptAll(int64_t now);
  void RefuseWaiting(int error);
  void ReportNotAdmitted(pid_t pid, int error);
  void HandlePeer(Peer* peer);
  void AdmitProvider(Peer* peer);
  void HandleTool(Peer* peer, const void* packet, size_t size);
  StatusPacket Status();
  bool SendSettings(Peer* peer);
  bool ServeRings(int64_t now);
  bool Drain(Peer* peer);
  void ReportLost(Peer* peer, uint64_t left);
  void EndPeer(Peer* peer);
  bool FreeEnded(int64_t now);
  void CheckWaits();
  void Sleep(bool progress, int64_t now);
  void Shutdown();
  void CountConnected();
};

void TraceSession::Impl::ReportNotAdmitted(pid_t pid, int error) {
  not_admitted.fetch_add(1, std::memory_order_relaxed);
  AdmissionFailureHandler handler;
  {
    std::lock_guard lock(mutex);
    handler = admission_failure_handler;
  }
  if (handler) handler(static_cast<uint32_t>(pid), std::strerror(error));
}

void TraceSession::Impl::AcceptAll(int64_t now) {
  if (listen_fd < 0) return;
  if (listener_resting) {
    if (now < listener_rest_until) return;
    listener_resting = false;
  }
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (OutOfDescriptors(errno)) {
        // Connections wait in the backlog while the listener rests; those still waiting at the
        // next failure have waited long enough and are refused.
        int error = errno;
        if (accept_failures++ > 0) RefuseWaiting(error);
        listener_resting = true;
        listener_rest_until = now + kAcceptRetryMs;
        return;
      }
      accept_failures = 0;
      return;  // EAGAIN: nothing waits any more
    }
    accept_failures = 0;
    pid_t pid;
    uid_t uid;
    if (!PeerCredentials(fd, &pid, &uid) || uid != geteuid()) {
      close(fd);  // another user's process: sessions are private
      continue;
    }
    auto* peer = new Peer;
    peer->fd = fd;
    peer->pid = pid;
    peer->greeting_deadline = now + kGreetingTimeoutMs;
    peers.push_back(peer);
  }
}

// Accepts every waiting connection with the reserve descriptor, one at a time, and closes it:
// the provider then knows it is not traced, and the session reports it.
void TraceSession::Impl::RefuseWaiting(int error) {
  for (;;) {
    if (reserve_fd < 0) reserve_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (reserve_fd < 0) return;  // not even that one is free: stay resting
    close(reserve_fd);
    reserve_fd = -1;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    int accept_error = errno;
    pid_t pid = 0;
    uid_t uid = 0;
    bool ours = fd >= 0 && PeerCredentials(fd, &pid, &uid) && uid == geteuid();
    if (fd >= 0) close(fd);
    reserve_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (ours) ReportNotAdmitted(pid, error);
    if (fd < 0 && accept_error != EINTR && accept_error != ECONNABORTED) return;  // none waits
  }
}

bool TraceSession::Impl::SendSettings(Peer* peer) {
  SettingsPacket packet{};
  packet.header = MakeHeader(kPacketSettings);
  packet.count = static_cast<uint32_t>(sent_table.size());
  packet.options = options.process_filter != 0 ? kSettingsForThisProcess : 0;
  std::copy(sent_table.begin(), sent_table.end(), packet.entries);
  if (SendPacket(peer->fd, &packet, SettingsPacketSize(packet.count))) {
    peer->settings_pending = false;
    return true;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    peer->settings_pending = true;  // sent when the socket has room
    return true;
  }
  return false;
}

void TraceSession::Impl::AdmitProvider(Peer* peer) {
  peer->kind = Peer::Kind::kProvider;
  if (options.process_filter != 0 && static_cast<uint32_t>(peer->pid) != options.process_filter) {
    EndPeer(peer);  // not a process of this session: closing tells it so
    return;
  }
  size_t size = RingMappingSize(options.buffer_size, kRingBuffers);
  int ring_fd = memfd_create("rytrace-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (ring_fd < 0) {
    ReportNotAdmitted(peer->pid, errno);
    EndPeer(peer);
    return;
  }
  // Sealed against shrinking, so the provider's mapping can never fault.
  bool ok = ftruncate(ring_fd, static_cast<off_t>(size)) == 0 &&
            fcntl(ring_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
  void* mapping =
      ok ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, ring_fd, 0) : MAP_FAILED;
  int event_fd = mapping != MAP_FAILED ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  if (mapping == MAP_FAILED || event_fd < 0) {
    int error = errno;
    if (mapping != MAP_FAILED) munmap(mapping, size);
    close(ring_fd);
    ReportNotAdmitted(peer->pid, error);
    EndPeer(peer);
    return;
  }
  InitRing(mapping, options.buffer_size, kRingBuffers);
  peer->mapping = mapping;
  peer->mapping_size = size;
  peer->event_fd = event_fd;
  peer->ring.Attach(mapping);

  SettingsPacket packet{};
  packet.header = MakeHeader(kPacketSettings);
  packet.count = static_cast<uint32_t>(sent_table.size());
  packet.options = options.process_filter != 0 ? kSettingsForThisProcess : 0;
  std::copy(sent_table.begin(), sent_table.end(), packet.entries);
  int fds[2] = {ring_fd, event_fd};
  ok = SendPacket(peer->fd, &packet, SettingsPacketSize(packet.count), fds, 2);
  close(ring_fd);  // the mapping keeps the memory
  if (!ok) EndPeer(peer);
  // Counted before any of its records can be drained, so that whoever has seen one of them also
  // sees the process among the connected ones.
  CountConnected();
}

void TraceSession::Impl::HandleTool(Peer* peer, const void* packet, size_t size) {
  peer->kind = Peer::Kind::kTool;
  ReplyPacket reply{MakeHeader(kPacketReply), 0, 0};
  std::function<void()> handler;
  if (IsPacket(packet, size, kPacketQuery) && size == sizeof(PacketHeader)) {
    StatusPacket status = Status();
    SendPacket(peer->fd, &status, sizeof status);
    EndPeer(peer);
    return;
  }
  if (IsPacket(packet, size, kPacketStop) && size == sizeof(PacketHeader)) {
    std::lock_guard lock(mutex);
    handler = stop_handler;
  } else if (IsPacket(packet, size, kPacketUpdate) && size == sizeof(UpdatePacket)) {
    UpdatePacket update;
    std::memcpy(&update, packet, sizeof update);
    std::lock_guard lock(mutex);
    for (SettingsEntry& entry : table) {
      if (update.level != 0) entry.level = update.level;  // 0 keeps the current value
      if (update.flags != 0) entry.flags = update.flags;
    }
    ++table_version;
  } else {
    reply.error = 87;  // ERROR_INVALID_PARAMETER
  }
  // The answer comes after the handler, so a requester that got it knows the stop was delivered.
  if (handler) handler();
  SendPacket(peer->fd, &reply, sizeof reply);
  EndPeer(peer);
}

StatusPacket TraceSession::Impl::Status() {
  StatusPacket status{};
  status.header = MakeHeader(kPacketStatus);
  status.process_filter = options.process_filter;
  status.processes = static_cast<uint32_t>(connected.load(std::memory_order_relaxed));
  status.records = records.load(std::memory_order_relaxed);
  status.lost = lost.load(std::memory_order_relaxed);
  std::lock_guard lock(mutex);
  status.enabled = static_cast<uint32_t>(table.size());
  if (!table.empty()) {
    status.level = table[0].level;
    status.flags = table[0].flags;
  }
  return status;
}

void TraceSession::Impl::HandlePeer(Peer* peer) {
  while (!peer->ended) {
    alignas(8) uint8_t packet[sizeof(SettingsPacket)];
    bool truncated = false;
    ssize_t size = ReceivePacket(peer->fd, packet, sizeof packet, nullptr, &truncated);
    if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (size <= 0 || truncated || peer->kind != Peer::Kind::kNew) {
      EndPeer(peer);  // closed, broken, or saying more than its one packet
      return;
    }
    auto length = static_cast<size_t>(size);
    if (IsPacket(packet, length, kPacketHello) && length == sizeof(HelloPacket))
      AdmitProvider(peer);
    else
      HandleTool(peer, packet, length);
  }
}

// Reports the messages the peer's process dropped since the last report, and left records that
// will never be taken.
void TraceSession::Impl::ReportLost(Peer* peer, uint64_t left) {
  uint64_t dropped = peer->ring.Dropped();
  uint64_t count = left;
  if (dropped > peer->reported_dropped) count += dropped - peer->reported_dropped;
  peer->reported_dropped = std::max(dropped, peer->reported_dropped);
  if (count == 0) return;
  TraceLostRecord record{
      {sizeof(TraceLostRecord), kTraceRecordLost, 0}, static_cast<uint32_t>(peer->pid), 0, count};
  lost.fetch_add(count, std::memory_order_relaxed);
  callback(reinterpret_cast<const uint8_t*>(&record), sizeof record);
}

// Hands records of the peer's ring to the callback, merged in the order of their timestamps: at
// most a batch, and none reserved after the batch began (or after the connection ended). True
// when there were any.
bool TraceSession::Impl::Drain(Peer* peer) {
  if (peer->mapping == nullptr) return false;
  bool any = false;
  peer->ring.BeginPass();
  for (int n = 0; n < kDrainBatch; ++n) {
    RingReader::Result result = peer->ring.Next(&record);
    if (result == RingReader::Result::kEmpty) break;
    if (result == RingReader::Result::kCorrupt) {
      // A record with an impossible length: nothing after it can be found. Stop reading this
      // process; ending the connection disables it.
      ReportLost(peer, 0);
      EndPeer(peer);
      munmap(peer->mapping, peer->mapping_size);
      peer->mapping = nullptr;
      return any;
    }
    any = true;
    records.fetch_add(1, std::memory_order_relaxed);
    callback(record.data(), record.size());
  }
  peer->ring.PublishTail();
  ReportLost(peer, 0);
  return any;
}

// One batch from every ring, starting one further along on each pass.
bool TraceSession::Impl::ServeRings(int64_t now) {
  bool progress = false;
  size_t count = peers.size();
  if (first_served >= count) first_served = 0;
  for (size_t i = 0; i < count; ++i) {
    Peer* peer = peers[(first_served + i) % count];
    if (peer->kind == Peer::Kind::kNew && !peer->ended && now >= peer->greeting_deadline)
      EndPeer(peer);  // connected and said nothing
    if (peer->settings_pending && !peer->ended && !SendSettings(peer)) EndPeer(peer);
    if (peer->mapping == nullptr) continue;
    bool any = Drain(peer);
    // The grace of an ended ring is for records that do not come: it counts from the last one.
    if (any && peer->ended) peer->end_deadline = now + kEndGraceMs;
    progress = any || progress;
  }
  ++first_served;
  return progress;
}

void TraceSession::Impl::EndPeer(Peer* peer) {
  if (peer->ended) return;
  peer->ended = true;
  if (peer->fd >= 0) close(peer->fd);
  peer->fd = -1;
  if (peer->mapping != nullptr) {
    peer->ring.MarkEnd();
    peer->end_deadline = NowMs() + kEndGraceMs;
  }
}

// Frees the peers whose connection has ended once their ring is drained up to its end (or the
// grace for records not yet published is over), counting what is left as lost. True when any was
// freed.
bool TraceSession::Impl::FreeEnded(int64_t now) {
  bool freed = false;
  for (size_t i = 0; i < peers.size();) {
    Peer* peer = peers[i];
    if (!peer->ended ||
        (peer->mapping != nullptr && !peer->ring.ReachedEnd() && now < peer->end_deadline)) {
      ++i;
      continue;
    }
    if (peer->mapping != nullptr) {
      ReportLost(peer, peer->ring.CountLeft());
      munmap(peer->mapping, peer->mapping_size);
    }
    if (peer->event_fd >= 0) close(peer->event_fd);
    delete peer;
    peers.erase(peers.begin() + static_cast<ptrdiff_t>(i));
    freed = true;
  }
  CountConnected();
  return freed;
}

void TraceSession::Impl::CountConnected() {
  size_t n = 0;
  for (const Peer* peer : peers) n += peer->kind == Peer::Kind::kProvider && !peer->ended;
  connected.store(n, std::memory_order_relaxed);
}

void TraceSession::Impl::CheckWaits() {
  std::lock_guard lock(mutex);
  bool any = false;
  for (PendingWait* wait : waits) {
    bool open = false;
    for (const Peer* peer : peers) open = open || static_cast<uint32_t>(peer->pid) == wait->pid;
    if (!open && !wait->done && accept_round > wait->round) {
      wait->done = true;
      any = true;
    }
  }
  if (any) changed.notify_all();
}

// Waits for a socket, a ring or the wake descriptor; without progress, at most until the next
// deadline (the listener's rest, a greeting, an ended ring's grace).
void TraceSession::Impl::Sleep(bool progress, int64_t now) {
  std::vector<pollfd> fds;
  std::vector<Peer*> owners;  // null for the wake and listening descriptors
  fds.push_back({wake_fd, POLLIN, 0});
  owners.push_back(nullptr);
  if (listen_fd >= 0 && !listener_resting) {
    fds.push_back({listen_fd, POLLIN, 0});
    owners.push_back(nullptr);
  }
  int64_t wake_at = now + kIdleTimeoutMs;
  if (listener_resting) wake_at = std::min(wake_at, listener_rest_until);
  bool sleep = !progress;
  for (Peer* peer : peers) {
    if (peer->fd >= 0) {
      short events = POLLIN;
      if (peer->settings_pending) events |= POLLOUT;
      fds.push_back({peer->fd, events, 0});
      owners.push_back(peer);
    }
    if (peer->kind == Peer::Kind::kNew && !peer->ended)
      wake_at = std::min(wake_at, peer->greeting_deadline);
    if (peer->ended && peer->mapping != nullptr) wake_at = std::min(wake_at, peer->end_deadline);
    if (peer->event_fd >= 0 && peer->mapping != nullptr) {
      fds.push_back({peer->event_fd, POLLIN, 0});
      owners.push_back(peer);
      if (sleep && !peer->ring.PrepareToSleep()) sleep = false;
    }
  }
  int timeout = sleep ? static_cast<int>(std::max<int64_t>(0, wake_at - now)) : 0;
  int ready = poll(fds.data(), fds.size(), timeout);
  for (Peer* peer : peers) {
    if (peer->event_fd >= 0 && peer->mapping != nullptr) peer->ring.Woken();
  }
  if (ready <= 0) return;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    Peer* peer = owners[i];
    if (fds[i].fd == wake_fd || (peer != nullptr && fds[i].fd == peer->event_fd)) {
      uint64_t count;
      ssize_t ignored = read(fds[i].fd, &count, sizeof count);
      (void)ignored;
    } else if (peer != nullptr && !peer->ended) {
      if (peer->kind == Peer::Kind::kNew) {
        HandlePeer(peer);
      } else if ((fds[i].revents & (POLLHUP | POLLERR)) != 0) {
        EndPeer(peer);
      } else if ((fds[i].revents & POLLIN) != 0) {
        HandlePeer(peer);  // a provider says nothing after its hello: anything ends it
      }
    }
  }
}

void TraceSession::Impl::Run() {
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (stopping) break;
      ++accept_round;
      if (table_version != sent_version) {
        sent_table = table;
        sent_version = table_version;
        adopted_version = table_version;
        changed.notify_all();
        for (Peer* peer : peers)
          if (peer->kind == Peer::Kind::kProvider && !peer->ended) peer->settings_pending = true;
      }
    }
    int64_t now = NowMs();
    AcceptAll(now);
    bool progress = ServeRings(now);
    // A peer freed gave descriptors back: accept may succeed again.
    if (FreeEnded(NowMs())) listener_resting = false;
    CheckWaits();
    Sleep(progress, NowMs());
  }
  Shutdown();
}

void TraceSession::Impl::Shutdown() {
  // No new connections; then end every provider's, handing over what it had written up to then.
  unlink(socket_path.c_str());
  close(listen_fd);
  listen_fd = -1;
  for (Peer* peer : peers) EndPeer(peer);
  for (;;) {
    int64_t now = NowMs();
    bool progress = ServeRings(now);
    FreeEnded(NowMs());
    if (peers.empty()) break;
    Sleep(progress, NowMs());
  }
  CountConnected();
  if (reserve_fd >= 0) close(reserve_fd);
  reserve_fd = -1;
  unlink(lock_path.c_str());
  close(lock_fd);
  lock_fd = -1;
  std::lock_guard lock(mutex);
  for (PendingWait* wait : waits) wait->done = true;
  stopped = true;
  changed.notify_all();
}

namespace {

// Sessions keep a descriptor per connection and two per ring: let them have as many as they may.
void RaiseDescriptorLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

bool ValidBufferSize(uint32_t size) {
  return size >= kRingMinCapacity && size <= kRingMaxCapacity && (size & (size - 1)) == 0;
}

}  // namespace

std::unique_ptr<TraceSession> TraceSession::Start(const TraceSessionOptions& options,
                                                  RecordCallback callback, std::string* error) {
  if (!IsValidTraceSessionName(options.name)) {
    *error = "invalid session name '" + options.name +
             "': use 1 to 64 letters, digits, '-', '_' or '.', not starting with '.'";
    return nullptr;
  }
  if (!ValidBufferSize(options.buffer_size)) {
    *error = "invalid buffer size " + std::to_string(options.buffer_size) +
             ": a power of two from 64 KiB to 64 MiB";
    return nullptr;
  }
  RaiseDescriptorLimit();
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->callback = std::move(callback);
  if (!GetTraceRuntimeFolder(true, &impl->folder, error)) return nullptr;
  impl->socket_path = SessionFile(impl->folder, options.name, kSessionSuffix);
  impl->lock_path = SessionFile(impl->folder, options.name, kLockSuffix);
  if (!FitsSocketAddress(impl->socket_path)) {
    *error = "the session's socket path is too long: " + impl->socket_path;
    return nullptr;
  }
  error->clear();
  if (!LockNameForSession(impl->lock_path, impl->socket_path, &impl->lock_fd, error)) {
    if (error->empty()) *error = "a session named '" + options.name + "' is already running";
    return nullptr;
  }
  SweepDeadSessions(impl->folder, options.name);
  impl->listen_fd = Listen(impl->folder, impl->socket_path, error);
  impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  impl->reserve_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (impl->listen_fd < 0 || impl->wake_fd < 0) {
    if (impl->reserve_fd >= 0) close(impl->reserve_fd);
    if (impl->wake_fd < 0 && error->empty()) *error = "cannot create an eventfd: " + ErrnoText();
    if (impl->listen_fd >= 0) {
      unlink(impl->socket_path.c_str());
      close(impl->listen_fd);
    }
    if (impl->wake_fd >= 0) close(impl->wake_fd);
    unlink(impl->lock_path.c_str());
    close(impl->lock_fd);
    return nullptr;
  }
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<TraceSession>(new TraceSession(std::move(impl)));
}

TraceSession::TraceSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TraceSession::~TraceSession() {
  Stop();
  close(impl_->wake_fd);
}

void TraceSession::Enable(const Guid& control_guid, uint8_t level, uint32_t flags) {
  std::unique_lock lock(impl_->mutex);
  bool found = false;
  for (SettingsEntry& entry : impl_->table) {
    if (entry.control_guid == control_guid) {
      entry.level = level;
      entry.flags = flags;
      found = true;
    }
  }
  if (!found && impl_->table.size() < kMaxSettingsEntries)
    impl_->table.push_back({control_guid, flags, level, {}});
  impl_->AwaitAdoption(lock);
}

void TraceSession::Disable(const Guid& control_guid) {
  std::unique_lock lock(impl_->mutex);
  auto& table = impl_->table;
  for (size_t i = 0; i < table.size();) {
    if (table[i].control_guid == control_guid)
      table.erase(table.begin() + static_cast<ptrdiff_t>(i));
    else
      ++i;
  }
  impl_->AwaitAdoption(lock);
}

void TraceSession::Update(uint8_t level, uint32_t flags) {
  std::unique_lock lock(impl_->mutex);
  for (SettingsEntry& entry : impl_->table) {
    entry.level = level;
    entry.flags = flags;
  }
  impl_->AwaitAdoption(lock);
}

bool TraceSession::WaitForProcessEnd(uint32_t pid, int timeout_ms) {
  std::unique_lock lock(impl_->mutex);
  if (impl_->stopped) return true;
  PendingWait wait{pid, impl_->accept_round, false};
  impl_->waits.push_back(&wait);
  impl_->Wake();
  bool done = impl_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                      [&] { return wait.done; });
  auto& waits = impl_->waits;
  for (size_t i = 0; i < waits.size(); ++i) {
    if (waits[i] == &wait) {
      waits.erase(waits.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  }
  return done;
}

void TraceSession::SetStopRequestHandler(std::function<void()> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->stop_handler = std::move(handler);
}

void TraceSession::SetAdmissionFailureHandler(AdmissionFailureHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->admission_failure_handler = std::move(handler);
}

void TraceSession::Stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->Wake();
  }
  if (impl_->thread.joinable() && impl_->thread.get_id() != std::this_thread::get_id())
    impl_->thread.join();
}

const std::string& TraceSession::name() const {
  return impl_->options.name;
}
uint64_t TraceSession::Lost() const {
  return impl_->lost.load(std::memory_order_relaxed);
}
uint64_t TraceSession::NotAdmitted() const {
  return impl_->not_admitted.load(std::memory_order_relaxed);
}
size_t TraceSession::ConnectedProcesses() const {
  return impl_->connected.load(std::memory_order_relaxed);
}

}  // namespace platform
