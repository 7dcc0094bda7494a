// Trace sessions between processes: a session in this process (or a `rytrace start` process),
// providers in fixture processes. Every test has its own runtime folder.

#include "platform/trace_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/trace_session_ring.h"
#include "platform/posix/trace_session_wire.h"
#include "tests/trace/child_process.h"

namespace platform {
namespace {

using tracing_test::ChildProcess;
using tracing_test::FixturePath;
using tracing_test::kWait;
using tracing_test::PrivateRuntimeDir;

// The host component's message GUID, which the fixture sends with.
constexpr Guid kHostMessages = {
    0xF68EC684, 0x9EB6, 0x327A, {0x9B, 0xE9, 0x52, 0x5E, 0x3E, 0x97, 0x0B, 0xB7}};

// Draws the provider GUID a test hands to its fixtures. Each conversion keeps the low bits of a
// fresh 32-bit draw; data1 takes a whole one.
Guid RandomGuid() {
  std::random_device random;
  Guid g;
  g.data1 = random();
  g.data2 = static_cast<uint16_t>(random());
  g.data3 = static_cast<uint16_t>(random());
  for (uint8_t& b : g.data4) b = static_cast<uint8_t>(random());
  return g;
}

// Writes the braced registry form that the fixture takes after --guid. It is 38 characters long
// (32 digits, 4 hyphens, 2 braces), so the 40 bytes also hold the terminator.
std::string GuidText(const Guid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

// Wall clock time as nanoseconds since 1970, e.g. 2 s and 5 ns give 2000000005. It has to be the
// realtime clock: the tests compare it with timestamps that another process puts on its messages.
uint64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// A parsed message together with the bytes it was parsed from. A copy would have its own bytes
// while its view still pointed into the first object's, so messages are built in place and handed
// out by reference.
struct Message {
  TraceMessageView view;  // arguments point into bytes
  std::vector<uint8_t> bytes;
};

// Collects what a session hands over.
class Collector {
 public:
  // The returned function holds a plain pointer to this collector, so the collector must outlive
  // the session that calls it. The tests declare the collector before the session, or use the
  // fixture's member.
  TraceSession::RecordCallback Callback() {
    return [this](const uint8_t* record, size_t size) {
      std::unique_lock lock(mutex_);
      // Waiting releases mutex_, so Count, LostTotal and Open can still be called while a closed
      // gate holds the session's thread here.
      gate_.wait(lock, [&] { return open_; });
      TraceRecordHeader header;
      // Copied out instead of cast, so nothing is assumed about the alignment of the record.
      std::memcpy(&header, record, sizeof header);
      if (header.type == kTraceRecordLost) {
        TraceLostRecord lost;
        std::memcpy(&lost, record, sizeof lost);
        // One lost record stands for as many messages as its count says, so the counts are added
        // up, not the records.
        lost_ += lost.count;
      } else {
        // The element is placed in the deque first and parsed there, because the view keeps
        // pointers into m.bytes. A record that fails to parse fails the test but still counts as a
        // message.
        messages_.emplace_back();
        Message& m = messages_.back();
        m.bytes.assign(record, record + size);
        std::string error;
        EXPECT_TRUE(ParseTraceMessage(m.bytes.data(), m.bytes.size(), &m.view, &error)) << error;
      }
      changed_.notify_all();
    };
  }

  // Holds the session's thread inside the callback until Open.
  void Close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    gate_.notify_all();
  }

  // True as soon as at least count messages are in, so it cannot show that no more will follow.
  // Tests that need an exact number first wait for the sending process to end. False after kWait.
  bool WaitForCount(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return messages_.size() >= count; });
  }
  size_t CountFrom(uint32_t pid) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const Message& m : messages_) n += m.view.process_id == pid;
    return n;
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }
  uint64_t LostTotal() {
    std::lock_guard lock(mutex_);
    return lost_;
  }
  // Stable: messages are only appended.
  const Message& At(size_t i) {
    // The lock covers only the lookup; the reference is used after it is released. That works
    // because appending to a deque leaves references to its elements valid. The caller must know
    // that i is below the count.
    std::lock_guard lock(mutex_);
    return messages_[i];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable gate_;
  // Guarded by mutex_, like the rest. The gate starts open, so only tests that call Close get a
  // slow session.
  bool open_ = true;
  // A vector would move its elements when it grows and break the references At has returned.
  std::deque<Message> messages_;
  uint64_t lost_ = 0;
};

// Gives each test its own runtime folder, provider GUID and collector. Sessions and child
// processes are locals of the test body, so they are gone before these members are destroyed; a
// session's callback still points at collector_ until then.
class SessionTest : public testing::Test {
 protected:
  // A filter of 0 admits every process. A failed start is recorded here but null is still
  // returned, so callers must check with ASSERT_NE before using the session.
  std::unique_ptr<TraceSession> StartSession(const std::string& name, uint32_t filter = 0,
                                             uint32_t buffer_size = 1u << 20) {
    TraceSessionOptions options;
    options.name = name;
    options.process_filter = filter;
    options.buffer_size = buffer_size;
    std::string error;
    auto session = TraceSession::Start(options, collector_.Callback(), &error);
    EXPECT_NE(session, nullptr) << error;
    return session;
  }

  // Starts a provider process with this test's GUID and runtime folder, which is how it finds this
  // test's sessions. Each extra string becomes one argument, so a whole command such as "emit 40
  // 2" goes in a single string.
  std::unique_ptr<ChildProcess> Fixture(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {FixturePath(), "--guid", GuidText(guid_)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<ChildProcess>(argv, std::vector<std::string>{runtime_.Environment()});
  }

  PrivateRuntimeDir runtime_;
  Guid guid_ = RandomGuid();
  Collector collector_;
};

// The provider registers while no session exists, then follows one session through enable, a
// change of settings and stop. The fixture's output lines show the provider's side, the collector
// the session's.
TEST_F(SessionTest, SessionStartedLaterEnablesARunningProviderAndStoppingDisablesIt) {
  auto fixture = Fixture();
  // The last number tells whether the provider was already enabled when registration returned: 0
  // here, 1 in the tests where the session comes first.
  ASSERT_EQ(fixture->WaitForPrefix("ready"), "ready " + std::to_string(fixture->pid()) + " 0");

  auto session = StartSession("later");
  ASSERT_NE(session, nullptr);
  session->Enable(guid_, 5, 0x1);
  EXPECT_EQ(fixture->WaitForPrefix("enable"), "enable 5 1");

  // Taken before the command is sent and again after the messages have arrived, so every timestamp
  // must lie between the two.
  uint64_t before = NowNs();
  fixture->Send("emit 30 3");
  ASSERT_EQ(fixture->WaitForPrefix("emitted"), "emitted 3");
  ASSERT_TRUE(collector_.WaitForCount(3));
  uint64_t after = NowNs();
  for (uint64_t i = 0; i < 3; ++i) {
    const TraceMessageView& m = collector_.At(i).view;
    EXPECT_EQ(m.message_flags, 0x2Bu);
    EXPECT_EQ(m.guid, kHostMessages);
    EXPECT_EQ(m.number, 30);
    EXPECT_EQ(m.process_id, static_cast<uint32_t>(fixture->pid()));
    EXPECT_NE(m.thread_id, 0u);
    // Sequence numbers start at 1 while the fixture's own index, checked below, starts at 0: the
    // first message has sequence 1 and argument 0.
    EXPECT_EQ(m.sequence, i + 1);
    EXPECT_GE(m.timestamp, before);
    EXPECT_LE(m.timestamp, after);
    ASSERT_EQ(m.arguments.size(), 1u);
    uint64_t index;
    // Must be an ASSERT: the memcpy below reads 8 bytes whatever the size is.
    ASSERT_EQ(m.arguments[0].size, 8u);
    std::memcpy(&index, m.arguments[0].data, 8);
    EXPECT_EQ(index, i);
  }
  EXPECT_EQ(session->ConnectedProcesses(), 1u);

  // A running provider follows changes of level and flags.
  session->Enable(guid_, 3, 0x3);
  // The level is part of the prefix because the earlier line "enable 5 1" also begins with
  // "enable".
  EXPECT_EQ(fixture->WaitForPrefix("enable 3"), "enable 3 3");

  session->Stop();
  EXPECT_EQ(fixture->WaitForPrefix("disable"), "disable");
  fixture->Send("state");
  // Level and flags come first. While the provider is enabled at level 5 with flags 1 the line
  // reads "state 5 1 1"; after the disable all three are 0.
  EXPECT_EQ(fixture->WaitForPrefix("state"), "state 0 0 0");
  fixture->Send("quit");
  EXPECT_EQ(fixture->Wait(), 0);
}

TEST_F(SessionTest, RunningSessionEnablesAProviderBeforeRegistrationReturns) {
  auto session = StartSession("first");
  ASSERT_NE(session, nullptr);
  session->Enable(guid_, 4, 0x1);
  // Messages sent right after registering arrive: the enable came during registration.
  auto fixture = Fixture({"emit 40 2"});
  EXPECT_EQ(fixture->WaitForPrefix("ready"), "ready " + std::to_string(fixture->pid()) + " 1");
  EXPECT_EQ(fixture->Wait(), 0);
  // The fixture's exit alone does not say how far the session has read. Only after this wait is
  // the exact count below meaningful.
  EXPECT_TRUE(session->WaitForProcessEnd(static_cast<uint32_t>(fixture->pid()), 10000));
  ASSERT_EQ(collector_.Count(), 2u);
  EXPECT_EQ(collector_.At(1).view.number, 40);
  EXPECT_EQ(session->ConnectedProcesses(), 0u);
}

// Both processes must exist before the session, since the filter needs a process id. With --wait
// they hold back registration until told "register", so both register against a running session.
TEST_F(SessionTest, ProcessFilterEnablesOnlyItsProcess) {
  auto admitted = Fixture({"--wait"});
  auto other = Fixture({"--wait"});
  auto session = StartSession("filtered", static_cast<uint32_t>(admitted->pid()));
  ASSERT_NE(session, nullptr);
  session->Enable(guid_, 5, 0x1);
  other->Send("register");
  admitted->Send("register");
  EXPECT_EQ(admitted->WaitForPrefix("ready"), "ready " + std::to_string(admitted->pid()) + " 1");
  EXPECT_EQ(other->WaitForPrefix("ready"), "ready " + std::to_string(other->pid()) + " 0");
  other->Send("emit 50 5");
  admitted->Send("emit 51 2");
  // This counts messages sent while the provider is enabled, hence 0 for the process the filter
  // leaves out. Messages dropped on a full ring are included, as the tests with a slow session
  // show.
  EXPECT_EQ(other->WaitForPrefix("emitted"), "emitted 0");
  EXPECT_EQ(admitted->WaitForPrefix("emitted"), "emitted 2");
  other->Send("quit");
  admitted->Send("quit");
  EXPECT_EQ(other->Wait(), 0);
  EXPECT_EQ(admitted->Wait(), 0);
  EXPECT_TRUE(session->WaitForProcessEnd(static_cast<uint32_t>(admitted->pid()), 10000));
  ASSERT_EQ(collector_.Count(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(collector_.At(i).view.process_id, static_cast<uint32_t>(admitted->pid()));
    EXPECT_EQ(collector_.At(i).view.number, 51);
  }
  // Checked after the process has exited, when it can print nothing more.
  EXPECT_EQ(other->Stdout().find("enable"), std::string::npos);
}

// Two sessions enable the same GUID at different levels, so the level in the fixture's "enable"
// line tells which one the provider follows: 2 for the older, 5 for the newer.
TEST_F(SessionTest, NewestSessionReceivesAndTheOtherTakesOverWhenItStops) {
  auto fixture = Fixture();
  ASSERT_FALSE(fixture->WaitForPrefix("ready").empty());
  // A collector of its own, so it is clear which session received a message. It is declared before
  // the session that calls into it.
  Collector older_messages;
  TraceSessionOptions options;
  options.name = "older";
  std::string error;
  auto older = TraceSession::Start(options, older_messages.Callback(), &error);
  ASSERT_NE(older, nullptr) << error;
  older->Enable(guid_, 2, 0x1);
  ASSERT_EQ(fixture->WaitForPrefix("enable 2"), "enable 2 1");

  auto newer = StartSession("newer");
  ASSERT_NE(newer, nullptr);
  newer->Enable(guid_, 5, 0x1);
  ASSERT_EQ(fixture->WaitForPrefix("enable 5"), "enable 5 1");
  fixture->Send("emit 60 1");
  ASSERT_TRUE(collector_.WaitForCount(1));

  newer->Stop();
  // The older session takes over: a second "enable 2 1", and no disable.
  ASSERT_EQ(fixture->WaitForPrefix("enable 2", false, 2), "enable 2 1");
  fixture->Send("emit 61 1");
  ASSERT_TRUE(older_messages.WaitForCount(1));
  EXPECT_EQ(older_messages.At(0).view.number, 61);
  // Still only message 60: the stopped session did not get 61.
  EXPECT_EQ(collector_.Count(), 1u);
  EXPECT_EQ(fixture->Stdout().find("disable"), std::string::npos);
}

// Three sessions compete, told apart by level: 2 and 3 are open to every process, 5 is filtered to
// the fixture. The filter outweighs age, so level 5 wins until it stops; then age decides and 3
// wins over 2.
TEST_F(SessionTest, ASessionForThisProcessComesBeforeOnesForEveryProcess) {
  Collector everyone_messages;
  TraceSessionOptions options;
  options.name = "everyone";
  std::string error;
  auto everyone = TraceSession::Start(options, everyone_messages.Callback(), &error);
  ASSERT_NE(everyone, nullptr) << error;
  everyone->Enable(guid_, 2, 0x1);
  auto fixture = Fixture({"--wait"});
  auto targeted = StartSession("targeted", static_cast<uint32_t>(fixture->pid()));
  ASSERT_NE(targeted, nullptr);
  targeted->Enable(guid_, 5, 0x1);
  // Both answer during registration, in either order: the targeted session receives.
  fixture->Send("register");
  ASSERT_FALSE(fixture->WaitForPrefix("ready").empty());
  fixture->Send("state");
  EXPECT_EQ(fixture->WaitForPrefix("state"), "state 5 1 1");

  // A newer session for every process does not take over either.
  options.name = "newer-everyone";
  // Shares the collector with the first session for every process. Its count of 0 below therefore
  // covers both, and the level in the "enable" line tells them apart.
  auto newer = TraceSession::Start(options, everyone_messages.Callback(), &error);
  ASSERT_NE(newer, nullptr) << error;
  newer->Enable(guid_, 3, 0x1);
  fixture->Send("emit 90 1");
  ASSERT_TRUE(collector_.WaitForCount(1));
  EXPECT_EQ(everyone_messages.Count(), 0u);
  EXPECT_EQ(fixture->Stdout().find("enable 3"), std::string::npos);

  // When it stops, the most recent of the others takes over.
  targeted->Stop();
  EXPECT_EQ(fixture->WaitForPrefix("enable 3"), "enable 3 1");
  fixture->Send("emit 91 1");
  ASSERT_TRUE(everyone_messages.WaitForCount(1));
  EXPECT_EQ(everyone_messages.At(0).view.number, 91);
}

// Requests name a session, not a provider: the update carries no GUID, yet the provider enabled
// through that session gets the new level and flags.
TEST_F(SessionTest, DisableAndRequestsFromOtherProcessesReachTheProvider) {
  auto fixture = Fixture();
  ASSERT_FALSE(fixture->WaitForPrefix("ready").empty());
  auto session = StartSession("requests");
  ASSERT_NE(session, nullptr);
  std::atomic<int> stop_requests{0};
  session->SetStopRequestHandler([&] { ++stop_requests; });
  session->Enable(guid_, 4, 0x1);
  ASSERT_EQ(fixture->WaitForPrefix("enable"), "enable 4 1");

  std::string error;
  ASSERT_TRUE(RequestTraceSessionUpdate("requests", 2, 0x5, &error)) << error;
  EXPECT_EQ(fixture->WaitForPrefix("enable 2"), "enable 2 5");
  // Only the provider is disabled; the session keeps running and answers the stop request that
  // follows.
  session->Disable(guid_);
  EXPECT_EQ(fixture->WaitForPrefix("disable"), "disable");

  ASSERT_TRUE(RequestTraceSessionStop("requests", &error)) << error;
  EXPECT_EQ(stop_requests.load(), 1);  // answered after the handler ran

  EXPECT_FALSE(RequestTraceSessionStop("nobody", &error));
  EXPECT_EQ(error, "no session named 'nobody' is running");
  // A name with a path in it is refused as a name, with a different error from that for a valid
  // name nobody uses.
  EXPECT_FALSE(RequestTraceSessionUpdate("../x", 1, 1, &error));
  EXPECT_EQ(error, "invalid session name '../x'");
}

// With the session's thread held in its callback, the ring must fill up. The fixture still has to
// finish, and received plus lost must equal sent.
TEST_F(SessionTest, ASlowSessionMakesProvidersDropAndCountNeverWait) {
  auto session = StartSession("slow", 0, 1u << 16);
  ASSERT_NE(session, nullptr);
  collector_.Close();  // the session's thread blocks in its first callback
  session->Enable(guid_, 5, 0x1);
  // Far more than the ring holds: the 8-byte arguments alone come to 160000 bytes, against a
  // buffer of 65536.
  constexpr int kMessages = 20000;
  auto fixture = Fixture({"emit 70 " + std::to_string(kMessages)});
  EXPECT_EQ(fixture->WaitForPrefix("emitted"), "emitted " + std::to_string(kMessages));
  // The process finishes and exits while the gate is still closed, which shows that it does not
  // wait for the session. The gate must open before WaitForProcessEnd, as the session's thread
  // cannot get any further until then.
  EXPECT_EQ(fixture->Wait(), 0);
  collector_.Open();
  ASSERT_TRUE(session->WaitForProcessEnd(static_cast<uint32_t>(fixture->pid()), 10000));
  EXPECT_GT(collector_.LostTotal(), 0u);
  EXPECT_EQ(collector_.Count() + collector_.LostTotal(), static_cast<size_t>(kMessages));
  EXPECT_EQ(session->Lost(), collector_.LostTotal());
}

// Several threads of a process against a session too slow for them: every message is received
// or counted as lost, once, and the sequence numbers run 1, 2, 3 ... in the order the session
// hands the messages over, each thread's in the order it sent them.
TEST_F(SessionTest, ManyThreadsAgainstASlowSessionLoseNothingUncounted) {
  auto session = StartSession("threads", 0, 1u << 16);
  ASSERT_NE(session, nullptr);
  collector_.Close();  // the session's thread blocks in its first callback
  session->Enable(guid_, 5, 0x1);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  // The third number of the command is the thread count. Each thread sends 20000 messages, so
  // "emitted" reports 80000.
  auto fixture =
      Fixture({"emit 70 " + std::to_string(kPerThread) + " " + std::to_string(kThreads)});
  EXPECT_EQ(fixture->WaitForPrefix("emitted"), "emitted " + std::to_string(kThreads * kPerThread));
  EXPECT_EQ(fixture->Wait(), 0);
  collector_.Open();
  ASSERT_TRUE(session->WaitForProcessEnd(static_cast<uint32_t>(fixture->pid()), 10000));
  EXPECT_GT(collector_.LostTotal(), 0u);
  size_t received = collector_.Count();
  EXPECT_EQ(received + collector_.LostTotal(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_EQ(session->Lost(), collector_.LostTotal());
  std::map<uint64_t, uint64_t> next_index;  // by the sending thread's number
  for (size_t i = 0; i < received; ++i) {
    const TraceMessageView& m = collector_.At(i).view;
    // The sequence has no gaps even though messages were lost: a dropped message uses up no
    // number, so the received message at position i carries i + 1.
    ASSERT_EQ(m.sequence, i + 1);
    ASSERT_EQ(m.arguments.size(), 1u);
    uint64_t value;
    std::memcpy(&value, m.arguments[0].data, 8);
    // The upper 32 bits of the argument are the sending thread's number, the lower 32 its own
    // index: 0x0000000200000005 is message 5 of thread 2, after which that thread's next is 6. A
    // thread not seen before starts at 0.
    uint64_t& next = next_index[value >> 32];
    // At least, not equal: dropped messages leave holes in a thread's indexes. A smaller index
    // would mean a repeated or reordered message.
    ASSERT_GE(value & 0xFFFFFFFF, next) << "thread " << (value >> 32);
    next = (value & 0xFFFFFFFF) + 1;
  }
}

// A formatter slower than any writer: 20 microseconds a record.
TraceSession::RecordCallback Slow(TraceSession::RecordCallback inner) {
  return [inner](const uint8_t* record, size_t size) {
    // Spins instead of sleeping, because a sleep this short can last much longer than asked and
    // the delay would depend on the system's timers.
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
    inner(record, size);
  };
}

// The session named "hangup" listens at hangup.session in the runtime folder.
std::string SessionSocket(const std::string& name) {
  std::string folder, error;
  EXPECT_TRUE(GetTraceRuntimeFolder(false, &folder, &error)) << error;
  return folder + "/" + name + ".session";
}

// A provider of this process that talks to the session directly: it greets, maps the ring it is
// given and writes into it with the ring's own writer.
class RawProvider {
 public:
  // Greets first, then waits up to 10 seconds for the settings, which must bring exactly two
  // descriptors: the ring's shared memory, then the one used to wake the session. On failure, what
  // is already stored in the members is released by the destructor.
  bool Connect(const std::string& session) {
    fd_ = trace_session::ConnectSeqPacket(SessionSocket(session));
    if (fd_ < 0) return false;
    trace_session::HelloPacket hello{trace_session::MakeHeader(trace_session::kPacketHello),
                                     static_cast<uint32_t>(getpid()), 0};
    if (!trace_session::SendPacket(fd_, &hello, sizeof hello) ||
        !trace_session::WaitReadable(fd_, 10000))
      return false;
    trace_session::SettingsPacket settings;
    std::vector<int> fds;
    bool truncated = false;
    if (trace_session::ReceivePacket(fd_, &settings, sizeof settings, &fds, &truncated) <= 0 ||
        fds.size() != 2)
      return false;
    struct stat st;
    fstat(fds[0], &st);
    // The mapping covers the whole shared object, so its size is taken from the descriptor itself.
    size_ = static_cast<size_t>(st.st_size);
    mapping_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fds[0], 0);
    // The mapping stays valid without the descriptor.
    close(fds[0]);
    event_fd_ = fds[1];
    return mapping_ != MAP_FAILED && writer_.Attach(mapping_, size_);
  }
  ~RawProvider() {
    if (fd_ >= 0) close(fd_);
    if (event_fd_ >= 0) close(event_fd_);
    if (mapping_ != nullptr && mapping_ != MAP_FAILED) munmap(mapping_, size_);
  }

  bool Write(uint64_t index) {
    trace_session::MessageStamp stamp{
        0x2B, 1, NowNs(), static_cast<uint32_t>(getpid()), 31, &kHostMessages};
    // Points at the parameter, which is enough because the argument is only used within this call.
    TraceArgument argument{&index, sizeof index};
    bool wake = false;
    bool written = writer_.Write(stamp, &argument, 1, &wake);
    // The writer says when the session needs waking, so most of the cost of a system call per
    // message can be avoided. The result of the write is ignored: whether the message was stored
    // is already decided.
    if (wake) {
      uint64_t one = 1;
      ssize_t ignored = write(event_fd_, &one, sizeof one);
      (void)ignored;
    }
    return written;
  }
  // Closes only the socket. The ring stays mapped and the wake descriptor open, so Write still
  // works afterwards. The -1 keeps the destructor from closing the number a second time.
  void HangUp() {
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int event_fd_ = -1;
  void* mapping_ = nullptr;
  size_t size_ = 0;
  trace_session::RingWriter writer_;
};

// Runs Stop on a thread of its own; false when it has not returned within the wait.
bool StopsInTime(TraceSession* session, const std::function<void()>& unblock) {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::thread stopper([&] {
    session->Stop();
    // Set under the mutex, so the waiting thread cannot miss the change between its check and its
    // sleep.
    std::lock_guard lock(mutex);
    done = true;
    done_changed.notify_all();
  });
  bool in_time;
  {
    std::unique_lock lock(mutex);
    in_time = done_changed.wait_for(lock, kWait, [&] { return done; });
  }
  if (!in_time) unblock();  // lets a stuck session finish, so the test can end
  // The stopper uses this function's locals by reference, so it must have ended before they go.
  // With a stuck Stop this returns only once unblock has taken effect, which is why unblock comes
  // first.
  stopper.join();
  return in_time;
}

TEST_F(SessionTest, AProcessThatHangsUpAndGoesOnWritingHoldsUpNeitherOthersNorStop) {
  TraceSessionOptions options;
  options.name = "hangup";
  // Small, so that the writer below fills it quickly against a callback that takes at least 20
  // microseconds a record.
  options.buffer_size = 1u << 16;
  std::string error;
  auto session = TraceSession::Start(options, Slow(collector_.Callback()), &error);
  ASSERT_NE(session, nullptr) << error;
  std::atomic<int> stop_requests{0};
  session->SetStopRequestHandler([&] { ++stop_requests; });
  session->Enable(guid_, 5, 0x1);

  RawProvider raw;
  ASSERT_TRUE(raw.Connect("hangup"));
  std::atomic<bool> writing{true};
  std::atomic<bool> hung_up{false};
  std::thread writer([&] {
    uint64_t i = 0;
    while (raw.Write(i)) ++i;  // until the ring is full once
    raw.HangUp();
    hung_up = true;
    while (writing.load()) raw.Write(i++);
  });
  while (!hung_up.load()) std::this_thread::yield();

  // Another process is traced as usual meanwhile, and the session answers requests.
  auto fixture = Fixture({"emit 30 3"});
  // From the start of the writer thread to its join only EXPECT is used. An ASSERT would return
  // early and destroy a std::thread that is still joinable, which ends the whole program.
  EXPECT_EQ(fixture->Wait(), 0);
  auto fixture_pid = static_cast<uint32_t>(fixture->pid());
  EXPECT_TRUE(session->WaitForProcessEnd(fixture_pid, 10000));
  // Counted by process, since the collector also holds the messages the raw provider sent from
  // this process.
  EXPECT_EQ(collector_.CountFrom(fixture_pid), 3u);
  EXPECT_TRUE(RequestTraceSessionStop("hangup", &error)) << error;
  EXPECT_EQ(stop_requests.load(), 1);

  // The hung-up ring is given up: what it dropped and what was left in it is lost.
  EXPECT_TRUE(session->WaitForProcessEnd(static_cast<uint32_t>(getpid()), 10000));
  EXPECT_GT(collector_.LostTotal(), 0u);
  EXPECT_EQ(session->Lost(), collector_.LostTotal());
  EXPECT_TRUE(StopsInTime(session.get(), [&] { writing = false; }));
  // Cleared whether or not Stop was in time, or the join would not return. The join comes before
  // raw is destroyed, as the thread writes into its mapping.
  writing = false;
  writer.join();
}

// The fixture keeps its connection and floods the ring, so the session always finds more to read.
// Stop must return all the same, and the provider must still learn that it is disabled.
TEST_F(SessionTest, StopReturnsWhileAProviderWritesFlatOut) {
  TraceSessionOptions options;
  options.name = "flat-out";  // a ring that a writer could not leave empty by pausing
  std::string error;
  auto session = TraceSession::Start(options, Slow(collector_.Callback()), &error);
  ASSERT_NE(session, nullptr) << error;
  session->Enable(guid_, 5, 0x1);
  auto fixture = Fixture();
  ASSERT_EQ(fixture->WaitForPrefix("ready"), "ready " + std::to_string(fixture->pid()) + " 1");
  fixture->Send("flood 32");
  ASSERT_EQ(fixture->WaitForPrefix("flooding"), "flooding");
  // The provider outruns the session: its ring has been full.
  auto deadline = std::chrono::steady_clock::now() + kWait;
  // Polls until the first loss is counted, which proves the ring was full. The deadline turns a
  // fixture that is too slow into a failed check below instead of an endless loop.
  while (session->Lost() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(session->Lost(), 0u);

  EXPECT_TRUE(StopsInTime(session.get(), [&] { fixture->Send("calm"); }));
  EXPECT_EQ(fixture->WaitForPrefix("disable"), "disable");
  fixture->Send("quit");
  EXPECT_EQ(fixture->Wait(), 0);
}

// The highest descriptor open in this process.
int HighestDescriptor() {
  // Standard error's number is the least it returns. The entries "." and ".." become 0 through
  // atoi and change nothing. The descriptor of the open directory is listed too, so the result can
  // be that one.
  int highest = 2;
  DIR* dir = opendir("/proc/self/fd");
  while (const dirent* entry = readdir(dir)) highest = std::max(highest, std::atoi(entry->d_name));
  closedir(dir);
  return highest;
}

// User plus system time of the whole process, so the session's own thread is included wherever it
// runs.
double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The session lives in this process, so using up the process's descriptors leaves it none for
// accepting a connection. The test checks that it waits quietly, then refuses and reports, and
// recovers once descriptors are free.
TEST_F(SessionTest, WithNoDescriptorFreeTheSessionRestsThenRefusesAndReports) {
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 1024) GTEST_SKIP() << "hard descriptor limit too low";
  rlimit lowered = saved;
  // Must be below the hard limit before the session starts, or the check that it raises the soft
  // limit would prove nothing.
  lowered.rlim_cur = saved.rlim_max / 2;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  auto session = StartSession("crowded");
  ASSERT_NE(session, nullptr);
  rlimit raised;
  getrlimit(RLIMIT_NOFILE, &raised);
  EXPECT_EQ(raised.rlim_cur, saved.rlim_max);  // the session raised the soft limit

  std::mutex mutex;
  std::condition_variable reported;
  std::vector<std::pair<uint32_t, std::string>> refused;
  session->SetAdmissionFailureHandler([&](uint32_t pid, const std::string& reason) {
    std::lock_guard lock(mutex);
    refused.emplace_back(pid, reason);
    reported.notify_all();
  });
  session->Enable(guid_, 5, 0x1);

  // Every descriptor in use, but the one a provider connects with; given back at the end.
  struct Hoard {
    // Also runs when an ASSERT leaves the test early, so later tests do not inherit the exhausted
    // table or the lowered limit.
    ~Hoard() {
      for (int fd : fds) close(fd);
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<int> fds;
    rlimit limit;
  } hoard{{}, saved};
  // The limit is one above the highest number allowed. If 40 is the highest in use, the limit
  // becomes 72 and numbers up to 71 can be opened, so the loop below stays short.
  lowered.rlim_cur = static_cast<rlim_t>(HighestDescriptor() + 32);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) hoard.fds.push_back(fd);
  // Confirms that the loop ended on the per-process limit and not on some other failure of open.
  ASSERT_EQ(errno, EMFILE);
  // Frees exactly one descriptor, which the connect below takes. None is left for the session's
  // end of the connection.
  close(hoard.fds.back());
  hoard.fds.pop_back();
  int provider = trace_session::ConnectSeqPacket(SessionSocket("crowded"));
  ASSERT_GE(provider, 0);
  trace_session::HelloPacket hello{trace_session::MakeHeader(trace_session::kPacketHello),
                                   static_cast<uint32_t>(getpid()), 0};
  ASSERT_TRUE(trace_session::SendPacket(provider, &hello, sizeof hello));

  // The connection waits without the session's thread spinning over it...
  double cpu_before = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A thread spinning through the 300 ms would use about 0.3 s of processor time, twice what is
  // allowed here.
  EXPECT_LT(CpuSeconds() - cpu_before, 0.15);
  // ...and is then refused, and reported.
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(reported.wait_for(lock, kWait, [&] { return !refused.empty(); }));
    EXPECT_EQ(refused[0].first, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(refused[0].second, std::strerror(EMFILE));
  }
  EXPECT_EQ(session->NotAdmitted(), 1u);
  ASSERT_TRUE(trace_session::WaitReadable(provider, 10000));
  // Closed without settings: the end of the stream, or a reset for the greeting left unread.
  char byte;
  ssize_t got = recv(provider, &byte, 1, MSG_DONTWAIT);
  EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got << " " << errno;
  close(provider);
  for (int fd : hoard.fds) close(fd);
  // Emptied so that the destructor does not close the same numbers again, which may by then belong
  // to something else.
  hoard.fds.clear();
  // Restored before the fixture starts, since starting a child process and admitting it need
  // descriptors too.
  setrlimit(RLIMIT_NOFILE, &saved);

  // With descriptors free again, processes are admitted as before.
  auto fixture = Fixture({"emit 30 1"});
  EXPECT_EQ(fixture->WaitForPrefix("ready"), "ready " + std::to_string(fixture->pid()) + " 1");
  EXPECT_EQ(fixture->Wait(), 0);
  EXPECT_TRUE(session->WaitForProcessEnd(static_cast<uint32_t>(fixture->pid()), 10000));
  EXPECT_EQ(collector_.Count(), 1u);
}

TEST_F(SessionTest, AConnectionThatNeverSpeaksIsEnded) {
  auto session = StartSession("silent");
  ASSERT_NE(session, nullptr);
  int fd = trace_session::ConnectSeqPacket(SessionSocket("silent"));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(trace_session::WaitReadable(fd, 10000));
  char byte;
  // Zero is the orderly end of the stream: the session closed the connection, without sending
  // settings, because no greeting came.
  EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), 0);
  close(fd);
  EXPECT_EQ(session->NotAdmitted(), 0u);  // not a process that asked to be traced
}

TEST_F(SessionTest, NamesAreCheckedAndHeldWhileTheSessionRuns) {
  TraceSessionOptions options;
  std::string error;
  // The last one is 65 characters long.
  for (const char* bad : {"", ".hidden", "a/b", "..", "sp ace", "x\n",
                          "12345678901234567890123456789012345678901234567890123456789012345"}) {
    SCOPED_TRACE(bad);
    options.name = bad;
    EXPECT_EQ(TraceSession::Start(options, collector_.Callback(), &error), nullptr);
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(error.rfind("invalid session name", 0), 0u) << error;
  }
  // The name "x.session" is allowed: its socket is x.session.session, distinct from that of a
  // session named "x".
  for (const char* good : {"a", "run-123", "A.b_c-9", "x.session"})
    EXPECT_TRUE(IsValidTraceSessionName(good));

  options.name = "held";
  // The name is valid by now, so the size must be what is refused.
  options.buffer_size = 1000;
  EXPECT_EQ(TraceSession::Start(options, collector_.Callback(), &error), nullptr);
  EXPECT_EQ(error.rfind("invalid buffer size", 0), 0u) << error;
  options.buffer_size = 1u << 20;

  auto first = TraceSession::Start(options, collector_.Callback(), &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(TraceSession::Start(options, collector_.Callback(), &error), nullptr);
  EXPECT_EQ(error, "a session named 'held' is already running");
  // Stop alone frees the name; the first session object still exists when the name is used again.
  first->Stop();
  auto again = TraceSession::Start(options, collector_.Callback(), &error);
  EXPECT_NE(again, nullptr) << error;
}

TEST_F(SessionTest, KilledSessionLeavesTheProviderRunningAndItsNameFree) {
  // The fixture uses the host's control GUID here: `rytrace start` enables that one.
  ChildProcess fixture({FixturePath()}, {runtime_.Environment()});
  ASSERT_FALSE(fixture.WaitForPrefix("ready").empty());
  std::vector<std::string> start = {tracing_test::RytracePath(), "start", "doomed"};
  auto rytrace =
      std::make_unique<ChildProcess>(start, std::vector<std::string>{runtime_.Environment()});
  ASSERT_FALSE(rytrace->WaitForPrefix("rytrace: session 'doomed' is running", true).empty())
      << rytrace->Stderr();
  ASSERT_EQ(fixture.WaitForPrefix("enable"), "enable 4 1");

  rytrace->Kill(SIGKILL);
  // A death by signal is reported as 128 plus its number, 137 here. SIGKILL cannot be caught, so
  // the session had no chance to say goodbye and the provider has to notice the loss by itself.
  EXPECT_EQ(rytrace->Wait(), 128 + SIGKILL);
  EXPECT_EQ(fixture.WaitForPrefix("disable"), "disable");
  fixture.Send("emit 80 1000");
  EXPECT_EQ(fixture.WaitForPrefix("emitted"), "emitted 0");
  fixture.Send("state");
  EXPECT_EQ(fixture.WaitForPrefix("state"), "state 0 0 0");

  // The dead session's name is free again, and the provider is enabled by the new one.
  rytrace = std::make_unique<ChildProcess>(start, std::vector<std::string>{runtime_.Environment()});
  ASSERT_FALSE(rytrace->WaitForPrefix("rytrace: session 'doomed' is running", true).empty())
      << rytrace->Stderr();
  // Asks for the second matching line, since the one from the killed session is still in the
  // fixture's output.
  EXPECT_EQ(fixture.WaitForPrefix("enable", false, 2), "enable 4 1");
  ChildProcess stop({tracing_test::RytracePath(), "stop", "doomed"}, {runtime_.Environment()});
  EXPECT_EQ(stop.Wait(), 0) << stop.Stderr();
  // The stop command makes the other process end normally, with exit code 0.
  EXPECT_EQ(rytrace->Wait(), 0) << rytrace->Stderr();
  fixture.Send("quit");
  EXPECT_EQ(fixture.Wait(), 0);
}

TEST(RuntimeFolderTest, OnlyAPrivateRealDirectoryIsUsed) {
  namespace fs = std::filesystem;
  std::string base = (fs::temp_directory_path() / "rytrace-folder-XXXXXX").string();
  // Replaces the X's inside base itself, so from here on base is the path of the new folder.
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  std::string folder, error;

  ASSERT_TRUE(trace_session::ResolveRuntimeFolder(base.c_str(), true, &folder, &error)) << error;
  EXPECT_EQ(folder, base + "/rytrace");
  struct stat st;
  // lstat, so that a symbolic link would show up as itself and not as the folder it leads to.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  struct Case {
    const char* what;
    // Runs after the old folder has been removed and uses the path in folder, captured by
    // reference.
    std::function<void()> spoil;  // makes the folder path something that must be refused
    const char* expect;
  };
  const Case cases[] = {
      {"open to others",
       [&] {
         fs::create_directory(folder);
         // Set explicitly because the mode given by create_directory depends on the umask.
         chmod(folder.c_str(), 0755);
       },
       "open to other users (mode 0755)"},
      {"a symbolic link to a private folder",
       [&] {
         fs::create_directory(base + "/real");
         chmod((base + "/real").c_str(), 0700);
         fs::create_directory_symlink(base + "/real", folder);
       },
       "is not a directory"},
      {"a file", [&] { std::fclose(std::fopen(folder.c_str(), "w")); }, "is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    // Removing the folder path takes away only the link in the second case, so its target is
    // removed separately.
    fs::remove_all(base + "/real");
    c.spoil();
    // Asked to create the folder, yet what already stands at that path is refused and not replaced
    // or repaired.
    EXPECT_FALSE(trace_session::ResolveRuntimeFolder(base.c_str(), true, &folder, &error));
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
  }
  // Only root can give a folder away. After the chown it is still private, so the owner is the
  // only thing wrong with it.
  if (geteuid() == 0) {
    fs::remove_all(folder);
    ASSERT_TRUE(trace_session::ResolveRuntimeFolder(base.c_str(), true, &folder, &error));
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(trace_session::ResolveRuntimeFolder(base.c_str(), true, &folder, &error));
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
  }

  // A base that is not usable is passed over for the fallback folder.
  std::string fallback = "/tmp/rytrace-" + std::to_string(geteuid());
  // Open to every user, which makes even this absolute, existing folder unusable as a base.
  chmod(base.c_str(), 0777);
  for (const char* xdg : {"relative/dir", "", base.c_str()}) {
    SCOPED_TRACE(xdg);
    // Only the chosen path is compared. The result is left alone, since the state of the fallback
    // folder depends on the machine.
    trace_session::ResolveRuntimeFolder(xdg, false, &folder, &error);
    EXPECT_EQ(folder, fallback);
  }
  trace_session::ResolveRuntimeFolder(nullptr, false, &folder, &error);
  EXPECT_EQ(folder, fallback);
  fs::remove_all(base);
}

// Only root can make a peer of another user; the socket's credentials are its creator's.
TEST(PeerCredentialsTest, PeersOfAnotherUserAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  // Both ends were made by this process, so the peer has the same user.
  EXPECT_TRUE(trace_session::PeerIsSameUser(pair[0]));
  close(pair[0]);
  close(pair[1]);

  // Made before the fork so that parent and child share it; the child sends its descriptor over
  // one end.
  int channel[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, channel), 0);
  pid_t child = fork();
  // The child gives up its group before its user, as it could no longer change the group
  // afterwards. It creates the pair only then, so the pair carries the other user's credentials.
  if (child == 0) {
    // As nobody: make a pair and hand one end back.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(1);
    int theirs[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, theirs) != 0) _exit(2);
    char byte = 0;
    // One byte of data goes along to carry the descriptor. The exit codes 1 to 3 name the step
    // that failed, and _exit keeps the child from running the test program's own exit handlers.
    _exit(trace_session::SendPacket(channel[1], &byte, 1, &theirs[1], 1) ? 0 : 3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Checked before receiving: this process also holds the sending end open, so without a message
  // the receive could wait forever.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<int> fds;
  char byte;
  bool truncated;
  ASSERT_EQ(trace_session::ReceivePacket(channel[0], &byte, 1, &fds, &truncated), 1);
  ASSERT_EQ(fds.size(), 1u);
  // The child has already exited, but the credentials recorded when the pair was created still
  // count.
  EXPECT_FALSE(trace_session::PeerIsSameUser(fds[0]));
  close(fds[0]);
  close(channel[0]);
  close(channel[1]);
}

}  // namespace
}  // namespace platform
