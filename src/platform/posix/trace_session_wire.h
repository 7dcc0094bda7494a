// Internal to the POSIX backend: what session and provider processes say to each other, and the
// socket and file helpers both sides use.
//
// A session listens on a SOCK_SEQPACKET Unix socket "<name>.session" in the runtime folder, and
// holds an flock on "<name>.lock" for as long as it runs (a lock that nobody holds marks a session
// that died). Each packet starts with a PacketHeader; a packet of the wrong size, magic or version
// ends the connection.
//
//   provider -> session  Hello      once, after connecting
//   session  -> provider Settings   the control GUIDs it enables in this process; the first one
//                                   carries the ring's memfd and the session's eventfd; later ones
//                                   replace the earlier settings. A session that does not enable
//                                   the process closes the connection instead.
//   tool     -> session  Stop / Update, answered by Reply; Query, answered by Status
//
// Either side ending the connection ends the session for that process: the provider disables
// what the session enabled.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform::trace_session {

inline constexpr uint32_t kPacketMagic = 0x53545952;  // "RYTS"
inline constexpr uint16_t kProtocolVersion = 1;

enum PacketType : uint16_t {
  kPacketHello = 1,
  kPacketSettings = 2,
  kPacketStop = 3,
  kPacketUpdate = 4,
  kPacketReply = 5,
  kPacketQuery = 6,   // a PacketHeader alone
  kPacketStatus = 7,  // StatusPacket
};

struct PacketHeader {
  uint32_t magic;
  uint16_t version;
  uint16_t type;
};
static_assert(sizeof(PacketHeader) == 8);

struct HelloPacket {
  PacketHeader header;
  uint32_t process_id;  // informational: the session uses the socket's credentials
  uint32_t reserved;
};
static_assert(sizeof(HelloPacket) == 16);

struct SettingsEntry {
  Guid control_guid;
  uint32_t flags;
  uint8_t level;
  uint8_t reserved[3];
};
static_assert(sizeof(SettingsEntry) == 24);
static_assert(offsetof(SettingsEntry, flags) == 16);
static_assert(offsetof(SettingsEntry, level) == 20);

inline constexpr uint32_t kMaxSettingsEntries = 64;

// SettingsPacket options: the session enables this process only (it has a process filter).
inline constexpr uint32_t kSettingsForThisProcess = 0x1;

// Sent with count entries: 16 + 24 * count bytes.
struct SettingsPacket {
  PacketHeader header;
  uint32_t count;
  uint32_t options;
  SettingsEntry entries[kMaxSettingsEntries];
};
static_assert(offsetof(SettingsPacket, entries) == 16);

inline constexpr size_t SettingsPacketSize(uint32_t count) {
  return offsetof(SettingsPacket, entries) + sizeof(SettingsEntry) * count;
}

struct UpdatePacket {
  PacketHeader header;
  uint32_t flags;  // 0: keep the current flags
  uint8_t level;   // 0: keep the current level
  uint8_t reserved[3];
};
static_assert(sizeof(UpdatePacket) == 16);

struct ReplyPacket {
  PacketHeader header;
  uint32_t error;  // Win32 error, 0 for done
  uint32_t reserved;
};
static_assert(sizeof(ReplyPacket) == 16);

// What a session says of itself (rytrace list).
struct StatusPacket {
  PacketHeader header;
  uint32_t process_filter;  // 0: every process of the user
  uint32_t processes;       // providers connected now
  uint64_t records;         // message records handed to the session's callback
  uint64_t lost;            // messages its providers dropped, as reported in lost records
  uint32_t flags;           // of the first control GUID it enables
  uint8_t level;            // of the first control GUID it enables; 0 when it enables none
  uint8_t reserved[3];
  uint32_t enabled;  // control GUIDs it enables
  uint32_t reserved2;
};
static_assert(sizeof(StatusPacket) == 48);
static_assert(offsetof(StatusPacket, records) == 16);
static_assert(offsetof(StatusPacket, lost) == 24);
static_assert(offsetof(StatusPacket, flags) == 32);
static_assert(offsetof(StatusPacket, level) == 36);
static_assert(offsetof(StatusPacket, enabled) == 40);

inline PacketHeader MakeHeader(PacketType type) {
  return {kPacketMagic, kProtocolVersion, type};
}
// True when a received packet of size bytes has a valid header of this type.
bool IsPacket(const void* packet, size_t size, PacketType type);

inline constexpr char kSessionSuffix[] = ".session";
inline constexpr char kLockSuffix[] = ".lock";

// "<folder>/<name><suffix>".
std::string SessionFile(const std::string& folder, const std::string& name, const char* suffix);
// True when path fits a Unix socket address.
bool FitsSocketAddress(const std::string& path);

// The folder decision with the environment given, for the provider (which reads the environment
// once) and tests. xdg may be null.
bool ResolveRuntimeFolder(const char* xdg_runtime_dir, bool create, std::string* folder,
                          std::string* error);

// A connected, non-blocking, close-on-exec SOCK_SEQPACKET socket to the socket at path, or -1 with
// errno set. Connecting to a socket that nobody listens on fails with ECONNREFUSED.
int ConnectSeqPacket(const std::string& path);
// The credentials of a connected socket's peer; false when they cannot be read.
bool PeerCredentials(int fd, pid_t* pid, uid_t* uid);
// True when the peer runs as this process's effective user.
bool PeerIsSameUser(int fd);

// Sends one packet without waiting, with fds attached when count is not 0. Returns false with
// errno set (EAGAIN when it would have to wait). Never raises SIGPIPE.
bool SendPacket(int fd, const void* data, size_t size, const int* fds = nullptr, int count = 0);
// Receives one packet without waiting: its size (0 when the peer closed), or -1 with errno set.
// Descriptors that arrive with it are appended to *fds when fds is not null, closed otherwise;
// *truncated is set when the packet or its descriptors did not fit.
ssize_t ReceivePacket(int fd, void* buffer, size_t capacity, std::vector<int>* fds,
                      bool* truncated);

// Waits up to timeout_ms for fd to become readable (or closed); false at the timeout.
bool WaitReadable(int fd, int timeout_ms);

}  // namespace platform::trace_session

namespace platform {

// The user's runtime folder for sessions: "rytrace" in XDG_RUNTIME_DIR when that is set and usable,
// else /tmp/rytrace-<uid>. With create, makes it (mode 0700) when missing. Fails, with the reason
// in *error, unless it is a real directory (not a symbolic link) owned by the user with no
// permissions for group or others.
bool GetTraceRuntimeFolder(bool create, std::string* folder, std::string* error);

}  // namespace platform
