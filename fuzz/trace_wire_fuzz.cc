// The session side of the trace-session protocol against a hostile peer. A session runs in this
// process; the input is a script of what peers do on its socket: connect, send any packet, end
// the connection, and, as an admitted provider, write any bytes into the ring the session gave
// it and wake the session. Whatever they do, the session answers only with well-formed packets
// (settings carrying a ring and an eventfd, a reply, a status), hands its callback only records
// of the size their header states, each shown as rytrace shows it, and is done with every
// connection of this process soon after the last one ends.
//   input: steps of one control byte, a 16-bit length and that many bytes; control & 3 is
//   0 send the bytes as one packet, 1 the same on a new connection, 2 end the connection,
//   3 write into the ring (the first 8 bytes are the reserve position, the rest go into the data
//   area where the last write ended) and wake the session; control & 4 then waits for the
//   session's answer and reads it.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/rytrace_fuzz_support.h"
#include "platform/common/trace_session_records.h"
#include "platform/common/trace_session_ring.h"
#include "platform/posix/trace_session_wire.h"
#include "platform/trace_session.h"
#include "tools/rytrace/catalogue.h"

namespace {

namespace ts = platform::trace_session;

constexpr size_t kMaxSteps = 16;
constexpr uint32_t kRingSize = 1u << 16;

rytrace::Catalogue g_catalogue;
std::unique_ptr<platform::TraceSession> g_session;
std::string g_socket;
std::atomic<uint64_t> g_stops{0};

// One connection of the script, with the ring the session gave it, if any.
struct Connection {
  int fd = -1;
  uint8_t* ring = nullptr;
  size_t ring_size = 0;
  int event_fd = -1;
  uint64_t write_at = 0;

  void End() {
    if (ring != nullptr) munmap(ring, ring_size);
    if (event_fd >= 0) close(event_fd);
    if (fd >= 0) close(fd);
    *this = Connection{};
  }

  // Reads what the session says, if it says anything within a short wait: it answers at once,
  // and an answer that comes later is only a path less explored.
  void Answer() {
    if (fd < 0 || !ts::WaitReadable(fd, 2)) return;
    alignas(8) uint8_t packet[sizeof(ts::SettingsPacket) + 64];
    std::vector<int> fds;
    bool truncated = false;
    const ssize_t size = ts::ReceivePacket(fd, packet, sizeof packet, &fds, &truncated);
    RY_FUZZ_CHECK(!truncated);
    if (size <= 0) {
      RY_FUZZ_CHECK(fds.empty());
      return;
    }
    const auto length = static_cast<size_t>(size);
    if (ts::IsPacket(packet, length, ts::kPacketSettings)) {
      ts::SettingsPacket settings;
      std::memcpy(&settings, packet, length < sizeof settings ? length : sizeof settings);
      RY_FUZZ_CHECK(settings.count <= ts::kMaxSettingsEntries);
      RY_FUZZ_CHECK(length == ts::SettingsPacketSize(settings.count));
      if (ring == nullptr) {
        RY_FUZZ_CHECK(fds.size() == 2);
        struct stat st;
        RY_FUZZ_CHECK(fstat(fds[0], &st) == 0 &&
                      static_cast<size_t>(st.st_size) ==
                          ts::RingMappingSize(kRingSize, ts::kRingBuffers));
        void* mapping = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE,
                             MAP_SHARED, fds[0], 0);
        RY_FUZZ_CHECK(mapping != MAP_FAILED);
        close(fds[0]);
        ring = static_cast<uint8_t*>(mapping);
        ring_size = static_cast<size_t>(st.st_size);
        event_fd = fds[1];
        fds.clear();
      }
    } else if (ts::IsPacket(packet, length, ts::kPacketReply)) {
      RY_FUZZ_CHECK(length == sizeof(ts::ReplyPacket));
      ts::ReplyPacket reply;
      std::memcpy(&reply, packet, sizeof reply);
      RY_FUZZ_CHECK(reply.error == 0 || reply.error == 87);
    } else {
      RY_FUZZ_CHECK(ts::IsPacket(packet, length, ts::kPacketStatus) &&
                    length == sizeof(ts::StatusPacket));
    }
    for (int extra : fds) close(extra);
  }

  void WriteRing(const uint8_t* bytes, size_t size) {
    if (ring == nullptr) return;
    // The shared buffer: what any writer of the process can reach.
    auto* header = reinterpret_cast<ts::BufferHeader*>(ring + sizeof(ts::RingHeader));
    uint8_t* data = ring + ts::RingHeadersSize(ts::kRingBuffers);
    if (size >= 8) {
      uint64_t reserve;
      std::memcpy(&reserve, bytes, 8);
      std::atomic_ref<uint64_t>(header->reserve).store(reserve, std::memory_order_release);
      bytes += 8;
      size -= 8;
    }
    for (size_t i = 0; i < size; ++i) data[(write_at + i) & (kRingSize - 1)] = bytes[i];
    write_at += size;
    const uint64_t one = 1;
    RY_FUZZ_CHECK(write(event_fd, &one, sizeof one) == sizeof one);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string error;
  char folder[] = "/tmp/trace_wire_fuzz-XXXXXX";
  if (!g_catalogue.Load(RY_FUZZ_CATALOGUE, &error) || mkdtemp(folder) == nullptr ||
      setenv("XDG_RUNTIME_DIR", folder, 1) != 0) {
    std::fprintf(stderr, "trace_wire_fuzz: %s\n", error.c_str());
    std::abort();
  }
  platform::TraceSessionOptions options;
  options.name = "fuzz";
  options.buffer_size = kRingSize;
  g_session = platform::TraceSession::Start(
      options,
      [](const uint8_t* record, size_t size) {
        platform::TraceRecordHeader header;
        RY_FUZZ_CHECK(size >= sizeof header);
        std::memcpy(&header, record, sizeof header);
        RY_FUZZ_CHECK(header.size == size);
        ry_fuzz::ShowRecord(&g_catalogue, record, size);
      },
      &error);
  std::string runtime;
  if (g_session == nullptr || !platform::GetTraceRuntimeFolder(false, &runtime, &error)) {
    std::fprintf(stderr, "trace_wire_fuzz: %s\n", error.c_str());
    std::abort();
  }
  g_session->SetStopRequestHandler([] { g_stops.fetch_add(1, std::memory_order_relaxed); });
  // Two control GUIDs enabled, so that settings carry entries.
  g_session->Enable(platform::Guid{0x1234, 0x5678, 0x9ABC, {1, 2, 3, 4, 5, 6, 7, 8}}, 5, 1);
  g_session->Enable(platform::Guid{0x4321, 0x8765, 0xCBA9, {8, 7, 6, 5, 4, 3, 2, 1}}, 4, 3);
  g_socket = ts::SessionFile(runtime, "fuzz", ts::kSessionSuffix);
  // The session stops and its runtime folder goes when the run ends.
  static const std::string made = folder;
  std::atexit([] {
    g_session.reset();
    std::filesystem::remove_all(made);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Connection connection;
  size_t at = 0;
  for (size_t step = 0; step < kMaxSteps && at + 3 <= size; ++step) {
    const uint8_t control = data[at];
    uint16_t length;
    std::memcpy(&length, data + at + 1, 2);
    at += 3;
    const size_t n = length < size - at ? length : size - at;
    const uint8_t* bytes = data + at;
    at += n;
    switch (control & 3) {
      case 1: connection.End(); [[fallthrough]];
      case 0:
        if (connection.fd < 0) connection.fd = ts::ConnectSeqPacket(g_socket);
        // A full backlog refuses the connection (EAGAIN) while the session is busy elsewhere.
        if (connection.fd < 0) {
          RY_FUZZ_CHECK(errno == EAGAIN);
          break;
        }
        // The session may have ended the connection already: a failed send is its answer.
        (void)ts::SendPacket(connection.fd, bytes, n);
        break;
      case 2: connection.End(); break;
      case 3: connection.WriteRing(bytes, n); break;
    }
    if ((control & 4) != 0) connection.Answer();
  }
  connection.End();
  RY_FUZZ_CHECK(g_session->WaitForProcessEnd(static_cast<uint32_t>(getpid()), 5000));
  RY_FUZZ_CHECK(g_session->ConnectedProcesses() == 0);
  return 0;
}
