// The provider side of trace sessions: a controller in every process that registers a provider.
//
// On the first registration it checks the runtime folder and connects to every running session,
// waiting a bounded time for their settings so that a session that enables the provider does so
// before RegisterTraceGuidsW returns. From then on a detached agent thread (the platform thread
// the control callbacks run on) connects to new sessions and follows settings changes and
// sessions that end. The agent starts watching the folder (inotify) a short while after the
// registration and then looks at it again, so a session that started in between is connected
// then: a process whose whole run is shorter never places the watch, whose removal at exit waits
// for the kernel's grace period and would cost a short run several times its own length.
//
// Each connected session is one sink: a ring in shared memory the session gave, written without
// locks by the threads at trace points. When several sessions enable the same control GUID, one
// receives its messages: a session for this process only before one for every process, and among
// those the one that enabled it last. When that one stops, the provider falls back to the next in
// that order, or is disabled.
//
// Everything here is never destroyed: trace points and the agent may run while the process exits.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/annotated_mutex.h"
#include "platform/common/trace_registry.h"
#include "platform/common/trace_session_records.h"
#include "platform/common/trace_session_ring.h"
#include "platform/posix/trace_session_wire.h"

namespace platform {
namespace trace_session {
namespace {

using trace_internal::MakeLoggerHandle;

// How long the first registration waits for the running sessions' settings.
constexpr int kHandshakeTimeoutMs = 2000;
// How often the agent tries again to watch the runtime folder after losing it.
constexpr int kRewatchIntervalMs = 5000;
// How long after the first registration the agent places its watch on the runtime folder.
constexpr int kFirstWatchDelayMs = 100;

// Read by every message, written only when the client starts and after a fork: a cache line of its
// own, so that nothing written often shares it.
alignas(64) std::atomic<uint32_t> g_process_id{0};
thread_local uint32_t t_thread_id = 0;

uint32_t CurrentThreadId() {
  uint32_t id = t_thread_id;
  if (id == 0) [[unlikely]] {
    id = static_cast<uint32_t>(syscall(SYS_gettid));
    t_thread_id = id;
  }
  return id;
}

uint64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// One connected session.
class Link final : public trace_internal::TraceSink {
 public:
  // Runs on the thread at the trace point: formats the message into the ring, never waits.
  void Deliver(uint32_t flags, const Guid* guid, uint16_t number, const TraceArgument* args,
               size_t count) override {
    uint32_t pid = g_process_id.load(std::memory_order_relaxed);
    if (pid != owner_pid) return;  // a forked child's inherited link: the session is not its own
    // The sequence number is the session's to give, where it merges the threads' buffers.
    MessageStamp stamp{flags, 0, 0, 0, number, nullptr};
    if ((flags & TRACE_MESSAGE_TIMESTAMP) != 0) stamp.timestamp = NowNs();
    if ((flags & TRACE_MESSAGE_SYSTEMINFO) != 0) {
      stamp.process_id = pid;
      stamp.thread_id = CurrentThreadId();
    }
    if ((flags & TRACE_MESSAGE_GUID) != 0) stamp.guid = guid;
    bool wake = false;
    ring.Write(stamp, args, count, &wake);
    if (wake) {
      uint64_t one = 1;
      ssize_t ignored = write(event_fd, &one, sizeof one);  // non-blocking eventfd
      (void)ignored;
    }
  }

  int socket_fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  uint32_t owner_pid = 0;
  // Set once, from the first settings, before the sink is attached.
  RingWriter ring;
  void* mapping = nullptr;
  size_t mapping_size = 0;
  int event_fd = -1;
  int sink = 0;
  bool active = false;  // settings received and the ring attached
  bool closed = false;
  bool for_this_process = false;  // the session enables this process only
  std::vector<SettingsEntry> table;
};

// The sink that receives a control GUID's messages in this process now.
struct Current {
  Guid guid;
  Link* link;
  TRACEHANDLE logger;
};

// An enable (logger != 0) or disable request for every provider of a GUID.
struct Action {
  Guid guid;
  TRACEHANDLE logger;
};

// The logger last put in force for every provider of a GUID (0: disabled).
struct Applied {
  Guid guid;
  TRACEHANDLE logger;
};

class Client final : public trace_internal::TraceController {
 public:
  void OnProviderRegistered(uint64_t registration, const Guid& control_guid) override
      RY_REQUIRES(trace_internal::RegistryLock());

  // Fork handlers: the lock is held across fork so the child sees consistent state.
  void LockForFork() RY_ACQUIRE(mutex_) { mutex_.Lock(); }
  void UnlockAfterFork(bool child) RY_RELEASE(mutex_) {
    if (child) AfterFork();
    mutex_.Unlock();
  }

 private:
  bool InitLocked() RY_REQUIRES(mutex_);
  void ScanLocked() RY_REQUIRES(mutex_);
  void ConnectLocked(const char* file_name) RY_REQUIRES(mutex_);
  void HandleReadableLocked(Link* link) RY_REQUIRES(mutex_);
  bool ApplySettingsLocked(Link* link, const SettingsPacket& packet, uint32_t count,
                           std::vector<int>& fds) RY_REQUIRES(mutex_);
  bool ActivateLocked(Link* link, std::vector<int>& fds) RY_REQUIRES(mutex_);
  void SetCurrentLocked(const Guid& guid, Link* link, TRACEHANDLE logger) RY_REQUIRES(mutex_);
  void ReleaseLocked(const Guid& guid, Link* link) RY_REQUIRES(mutex_);
  void MarkLocked(const Guid& guid) RY_REQUIRES(mutex_);
  TRACEHANDLE CurrentLoggerLocked(const Guid& guid) const RY_REQUIRES(mutex_);
  TRACEHANDLE& AppliedLocked(const Guid& guid) RY_REQUIRES(mutex_);
  void CloseLocked(Link* link) RY_REQUIRES(mutex_);
  void ReadWatchLocked() RY_REQUIRES(mutex_);
  bool WatchLocked() RY_REQUIRES(mutex_);
  void WaitForHandshakesLocked() RY_REQUIRES(mutex_);
  void TakeWork(std::vector<Action>* actions, std::vector<Link*>* dead) RY_REQUIRES(mutex_);
  static void Finish(const std::vector<Action>& actions, const std::vector<Link*>& dead);
  void AgentLoop();
  void AfterFork() RY_REQUIRES(mutex_);

  // Every field below is guarded by mutex_.
  locks::Mutex mutex_;
  bool started_ RY_GUARDED_BY(mutex_) = false;
  bool environment_read_ RY_GUARDED_BY(mutex_) = false;
  bool has_xdg_ RY_GUARDED_BY(mutex_) = false;
  std::string xdg_ RY_GUARDED_BY(mutex_);
  std::string folder_ RY_GUARDED_BY(mutex_);
  int inotify_fd_ RY_GUARDED_BY(mutex_) = -1;
  bool watching_ RY_GUARDED_BY(mutex_) = false;
  std::vector<Link*> links_ RY_GUARDED_BY(mutex_);
  std::vector<Current> current_ RY_GUARDED_BY(mutex_);
  std::vector<Applied> applied_ RY_GUARDED_BY(mutex_);
  std::vector<Guid> registered_ RY_GUARDED_BY(mutex_);  // control GUIDs of the registrations seen
  // Work the agent does outside the lock: GUIDs whose receiving session may have changed (it puts
  // the final choice in force, not each step on the way) and links to take apart.
  std::vector<Guid> changed_ RY_GUARDED_BY(mutex_);
  std::vector<Link*> dead_ RY_GUARDED_BY(mutex_);
};

Client& TheClient() {
  static Client* client = new Client;
  return *client;
}

bool SameGuid(const Guid& a, const Guid& b) {
  return a == b;
}

void Client::OnProviderRegistered(uint64_t registration, const Guid& control_guid) {
  locks::MutexLock<locks::Mutex> lock(&mutex_);
  bool first = true;
  for (const Guid& guid : registered_) first = first && !SameGuid(guid, control_guid);
  if (first) registered_.push_back(control_guid);
  if (!started_) {
    if (!InitLocked()) return;  // tried again at the next registration
    started_ = true;
    std::thread([this] { AgentLoop(); }).detach();
  }
  TRACEHANDLE logger = CurrentLoggerLocked(control_guid);
  if (logger != 0) trace_internal::EnableProviderLocked(registration, logger);
  // The only provider of this GUID has just been given the current logger; with others, the agent
  // puts it in force for all of them.
  if (first) AppliedLocked(control_guid) = logger;
}

TRACEHANDLE Client::CurrentLoggerLocked(const Guid& guid) const {
  for (const Current& c : current_)
    if (SameGuid(c.guid, guid)) return c.logger;
  return 0;
}

TRACEHANDLE& Client::AppliedLocked(const Guid& guid) {
  for (Applied& a : applied_)
    if (SameGuid(a.guid, guid)) return a.logger;
  applied_.push_back({guid, 0});
  return applied_.back().logger;
}

void Client::MarkLocked(const Guid& guid) {
  for (const Guid& g : changed_)
    if (SameGuid(g, guid)) return;
  changed_.push_back(guid);
}

bool Client::InitLocked() {
  if (!environment_read_) {
    const char* xdg = secure_getenv("XDG_RUNTIME_DIR");
    has_xdg_ = xdg != nullptr;
    if (has_xdg_) xdg_ = xdg;
    environment_read_ = true;
  }
  g_process_id.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed);
  std::string error;
  if (!ResolveRuntimeFolder(has_xdg_ ? xdg_.c_str() : nullptr, true, &folder_, &error))
    return false;
  if (inotify_fd_ < 0) inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) return false;
  // The agent watches later, then looks again: a session that appears in between is seen then.
  watching_ = false;
  ScanLocked();
  WaitForHandshakesLocked();
  return true;
}

bool Client::WatchLocked() {
  return inotify_add_watch(inotify_fd_, folder_.c_str(),
                           IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                               IN_DONT_FOLLOW) >= 0;
}

bool IsSessionFileName(const char* name) {
  size_t length = std::strlen(name);
  size_t suffix = sizeof kSessionSuffix - 1;
  if (length <= suffix || name[0] == '.') return false;
  return std::strcmp(name + length - suffix, kSessionSuffix) == 0;
}

void Client::ScanLocked() {
  DIR* dir = opendir(folder_.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (IsSessionFileName(entry->d_name)) ConnectLocked(entry->d_name);
  }
  closedir(dir);
}

void Client::ConnectLocked(const char* file_name) {
  std::string path = folder_ + "/" + file_name;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return;
  for (const Link* link : links_) {
    if (link->device == st.st_dev && link->inode == st.st_ino) return;  // connected already
  }
  int fd = ConnectSeqPacket(path);
  if (fd < 0) return;  // a session that died, or one too busy to accept
  if (!PeerIsSameUser(fd)) {
    close(fd);
    return;
  }
  HelloPacket hello{MakeHeader(kPacketHello), g_process_id.load(std::memory_order_relaxed), 0};
  if (!SendPacket(fd, &hello, sizeof hello)) {
    close(fd);
    return;
  }
  auto* link = new Link;
  link->socket_fd = fd;
  link->device = st.st_dev;
  link->inode = st.st_ino;
  link->owner_pid = g_process_id.load(std::memory_order_relaxed);
  links_.push_back(link);
}

void Client::WaitForHandshakesLocked() {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Link*> waiting;
    for (Link* link : links_) {
      if (!link->active && !link->closed) {
        fds.push_back({link->socket_fd, POLLIN, 0});
        waiting.push_back(link);
      }
    }
    if (fds.empty()) return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= kHandshakeTimeoutMs) return;  // the agent finishes what is left
    int ready = poll(fds.data(), fds.size(), static_cast<int>(kHandshakeTimeoutMs - elapsed));
    if (ready < 0 && errno != EINTR) return;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents != 0) HandleReadableLocked(waiting[i]);
    }
  }
}

void Client::HandleReadableLocked(Link* link) {
  while (!link->closed) {
    SettingsPacket packet;
    std::vector<int> fds;
    bool truncated = false;
    ssize_t size = ReceivePacket(link->socket_fd, &packet, sizeof packet, &fds, &truncated);
    if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    bool ok =
        size > 0 && !truncated && IsPacket(&packet, static_cast<size_t>(size), kPacketSettings) &&
        static_cast<size_t>(size) >= SettingsPacketSize(0) && packet.count <= kMaxSettingsEntries &&
        static_cast<size_t>(size) == SettingsPacketSize(packet.count);
    if (ok) ok = ApplySettingsLocked(link, packet, packet.count, fds);
    for (int fd : fds) close(fd);
    if (!ok) CloseLocked(link);
  }
}

bool Client::ActivateLocked(Link* link, std::vector<int>& fds) {
  if (fds.size() != 2) return false;
  int ring_fd = fds[0];
  int event_fd = fds[1];
  // The session must not be able to shrink the ring under us: that would fault trace points.
  int seals = fcntl(ring_fd, F_GET_SEALS);
  struct stat st;
  if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || fstat(ring_fd, &st) != 0 ||
      !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(sizeof(RingHeader)) ||
      st.st_size > static_cast<off_t>(RingMappingSize(kRingMaxCapacity, kRingMaxBuffers)))
    return false;
  size_t size = static_cast<size_t>(st.st_size);
  void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, ring_fd, 0);
  if (mapping == MAP_FAILED) return false;
  if (!link->ring.Attach(mapping, size)) {
    munmap(mapping, size);
    return false;
  }
  // Trace points write to it: it must be an eventfd, which never makes a non-blocking writer wait.
  char link_text[32];
  std::string fd_path = "/proc/self/fd/" + std::to_string(event_fd);
  ssize_t length = readlink(fd_path.c_str(), link_text, sizeof link_text);
  bool is_eventfd =
      length == sizeof "anon_inode:[eventfd]" - 1 &&
      std::memcmp(link_text, "anon_inode:[eventfd]", static_cast<size_t>(length)) == 0;
  int flags = is_eventfd ? fcntl(event_fd, F_GETFL) : -1;
  if (flags < 0 || fcntl(event_fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    munmap(mapping, size);
    return false;
  }
  // Everything Deliver reads is set before the sink is attached (which publishes it).
  link->mapping = mapping;
  link->mapping_size = size;
  link->event_fd = event_fd;
  fds.pop_back();  // kept: the link owns the eventfd now
  link->sink = trace_internal::AttachSink(link);
  if (link->sink == 0) return false;  // every sink slot is taken; CloseLocked frees the rest
  link->active = true;
  return true;
}

bool Client::ApplySettingsLocked(Link* link, const SettingsPacket& packet, uint32_t count,
                                 std::vector<int>& fds) {
  if (!link->active) {
    if (!ActivateLocked(link, fds)) return false;
    link->for_this_process = (packet.options & kSettingsForThisProcess) != 0;
  } else if (!fds.empty()) {
    return false;  // only the first settings carry descriptors
  }
  std::vector<SettingsEntry> table(packet.entries, packet.entries + count);
  std::vector<SettingsEntry> old;
  old.swap(link->table);
  link->table = table;
  for (const SettingsEntry& entry : table) {
    bool same = false;
    for (const SettingsEntry& before : old) {
      if (SameGuid(before.control_guid, entry.control_guid))
        same = before.level == entry.level && before.flags == entry.flags;
    }
    if (!same)
      SetCurrentLocked(entry.control_guid, link,
                       MakeLoggerHandle(link->sink, entry.level, entry.flags));
  }
  for (const SettingsEntry& before : old) {
    bool kept = false;
    for (const SettingsEntry& entry : table)
      kept = kept || SameGuid(before.control_guid, entry.control_guid);
    if (!kept) ReleaseLocked(before.control_guid, link);
  }
  return true;
}

// The link enables guid anew (or with other settings): it takes over, unless the session now
// receiving is for this process only and this one is not.
void Client::SetCurrentLocked(const Guid& guid, Link* link, TRACEHANDLE logger) {
  for (Current& c : current_) {
    if (!SameGuid(c.guid, guid)) continue;
    if (c.link != link && c.link->for_this_process && !link->for_this_process) return;
    c.link = link;
    c.logger = logger;
    MarkLocked(guid);
    return;
  }
  current_.push_back({guid, link, logger});
  MarkLocked(guid);
}

// The link no longer enables guid: if it was the one receiving, the most recently connected other
// session that enables guid takes over (one for this process only first), or the providers are
// disabled.
void Client::ReleaseLocked(const Guid& guid, Link* link) {
  for (size_t i = 0; i < current_.size(); ++i) {
    if (!SameGuid(current_[i].guid, guid) || current_[i].link != link) continue;
    for (bool for_this_process : {true, false}) {
      for (auto other = links_.rbegin(); other != links_.rend(); ++other) {
        Link* candidate = *other;
        if (candidate == link || !candidate->active || candidate->closed ||
            candidate->for_this_process != for_this_process)
          continue;
        for (const SettingsEntry& entry : candidate->table) {
          if (SameGuid(entry.control_guid, guid)) {
            current_[i].link = candidate;
            current_[i].logger = MakeLoggerHandle(candidate->sink, entry.level, entry.flags);
            MarkLocked(guid);
            return;
          }
        }
      }
    }
    current_.erase(current_.begin() + static_cast<ptrdiff_t>(i));
    MarkLocked(guid);
    return;
  }
}

void Client::CloseLocked(Link* link) {
  if (link->closed) return;
  link->closed = true;
  for (const SettingsEntry& entry : link->table) ReleaseLocked(entry.control_guid, link);
  for (size_t i = 0; i < links_.size(); ++i) {
    if (links_[i] == link) {
      links_.erase(links_.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  }
  dead_.push_back(link);
}

void Client::TakeWork(std::vector<Action>* actions, std::vector<Link*>* dead) {
  for (const Guid& guid : changed_) {
    TRACEHANDLE logger = CurrentLoggerLocked(guid);
    TRACEHANDLE& applied = AppliedLocked(guid);
    if (applied != logger) actions->push_back({guid, logger});
    applied = logger;
  }
  changed_.clear();
  dead->swap(dead_);
}

// Outside the client lock: the enable requests take the registry lock, which registration holds
// while it calls into the client.
void Client::Finish(const std::vector<Action>& actions, const std::vector<Link*>& dead) {
  for (const Action& action : actions) trace_internal::EnableProviders(action.guid, action.logger);
  for (Link* link : dead) {
    // No provider names the sink any more; wait out deliveries under way, then free the ring.
    if (link->sink != 0) trace_internal::DetachSink(link->sink);
    if (link->mapping != nullptr) munmap(link->mapping, link->mapping_size);
    if (link->event_fd >= 0) close(link->event_fd);
    if (link->socket_fd >= 0) close(link->socket_fd);
    delete link;
  }
}

void Client::ReadWatchLocked() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t n = read(inotify_fd_, buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      auto* event = reinterpret_cast<inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        ScanLocked();
      } else if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        watching_ = false;
      } else if (event->len > 0 && IsSessionFileName(event->name)) {
        ConnectLocked(event->name);
      }
    }
  }
}

void Client::AgentLoop() {
  int unwatched_wait_ms = kFirstWatchDelayMs;
  for (;;) {
    std::vector<Action> actions;
    std::vector<Link*> dead;
    std::vector<pollfd> fds;
    std::vector<Link*> polled;
    bool watching;
    {
      locks::MutexLock<locks::Mutex> lock(&mutex_);
      TakeWork(&actions, &dead);
      fds.push_back({inotify_fd_, POLLIN, 0});
      for (Link* link : links_) {
        fds.push_back({link->socket_fd, POLLIN, 0});
        polled.push_back(link);
      }
      watching = watching_;
    }
    Finish(actions, dead);
    int ready = poll(fds.data(), fds.size(), watching ? -1 : unwatched_wait_ms);
    unwatched_wait_ms = kRewatchIntervalMs;
    if (ready < 0 && errno != EINTR) ready = 0;
    locks::MutexLock<locks::Mutex> lock(&mutex_);
    if (fds[0].revents != 0) ReadWatchLocked();
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents != 0) HandleReadableLocked(polled[i - 1]);
    }
    if (!watching_) {
      // Not watched yet, or the folder was removed or moved: make it again, watch it and look
      // afresh.
      std::string error;
      if (ResolveRuntimeFolder(has_xdg_ ? xdg_.c_str() : nullptr, true, &folder_, &error) &&
          WatchLocked()) {
        watching_ = true;
        ScanLocked();
      }
    }
  }
}

// In a forked child the agent thread is gone and the connections are the parent's: forget them
// (their sinks stay attached but drop what the child sends) and start afresh on the next
// registration. The registrations seen stay: the child's registry still holds them. Only
// async-signal-safe work here, and no allocation.
void Client::AfterFork() {
  g_process_id.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed);
  t_thread_id = 0;
  for (Link* link : links_) {
    if (link->socket_fd >= 0) close(link->socket_fd);
    if (link->event_fd >= 0) close(link->event_fd);
    link->socket_fd = -1;
    link->event_fd = -1;
  }
  links_.clear();
  current_.clear();
  applied_.clear();
  changed_.clear();
  dead_.clear();
  if (inotify_fd_ >= 0) close(inotify_fd_);
  inotify_fd_ = -1;
  watching_ = false;
  started_ = false;
}

// The fork handlers take the lock in one call and give it back in another, which the analysis
// cannot follow: LockForFork and UnlockAfterFork say what each does.
void LockBeforeFork() RY_NO_THREAD_SAFETY_ANALYSIS {
  TheClient().LockForFork();
}
void UnlockInParent() RY_NO_THREAD_SAFETY_ANALYSIS {
  TheClient().UnlockAfterFork(false);
}
void UnlockInChild() RY_NO_THREAD_SAFETY_ANALYSIS {
  TheClient().UnlockAfterFork(true);
}
}  // namespace

}  // namespace trace_session

namespace trace_internal {

void InstallSessionClient() {
  trace_session::g_process_id.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed);
  pthread_atfork(trace_session::LockBeforeFork, trace_session::UnlockInParent,
                 trace_session::UnlockInChild);
  AddController(&trace_session::TheClient());
}

}  // namespace trace_internal
}  // namespace platform
