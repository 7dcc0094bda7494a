// Shared by the host tests: captured trace messages reduced to component, number and raw
// argument bytes, and a runner that captures the messages of a scenario in a child process (for
// steps, such as hardening, whose effects last for the life of the process).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/trace_capture.h"
#include "tests/support/trace_messages.h"
#include "trace/trace_point.h"
#include "trace/trace_provider.h"

namespace ry::test {

// A narrow text argument as sent: its characters and the terminating 0.
inline std::vector<uint8_t> TextBytes(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text) + 1);
}

inline std::vector<Message> Reduce(const std::vector<platform::CapturedMessage>& captured) {
  std::vector<Message> out;
  for (const auto& m : captured) {
    for (size_t c = 0; c < std::size(trace::kComponents); ++c) {
      if (m.guid == trace::kComponents[c].guid)
        out.push_back({static_cast<trace::Component>(c), m.number, m.arguments});
    }
  }
  return out;
}

// Runs scenario in a child with the host's provider registered and every message captured at
// verbose level; returns the messages it sent. A child that does not end cleanly fails the test.
inline std::vector<Message> CaptureInChild(const std::function<void()>& scenario) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::vector<platform::CapturedMessage> captured;
    {
      platform::TraceCapture capture(kHostControlGuid, 5, 1);
      RegisterTraceProvider();
      scenario();
      captured = capture.Messages();
      UnregisterTraceProvider();
    }
    // Each message: component index, number, argument count, then each argument's size and
    // bytes.
    std::string wire;
    auto put = [&wire](const void* p, size_t n) { wire.append(static_cast<const char*>(p), n); };
    for (const Message& m : Reduce(captured)) {
      uint32_t header[3] = {static_cast<uint32_t>(m.component), m.number,
                            static_cast<uint32_t>(m.arguments.size())};
      put(header, sizeof header);
      for (const auto& a : m.arguments) {
        uint32_t size = static_cast<uint32_t>(a.size());
        put(&size, sizeof size);
        put(a.data(), a.size());
      }
    }
    size_t done = 0;
    while (done < wire.size()) {
      ssize_t n = write(fds[1], wire.data() + done, wire.size() - done);
      if (n <= 0) _exit(2);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string wire;
  char chunk[4096];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) wire.append(chunk, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::vector<Message> messages;
  size_t at = 0;
  auto get = [&](void* p, size_t n) {
    if (at + n > wire.size()) return false;
    std::memcpy(p, wire.data() + at, n);
    at += n;
    return true;
  };
  uint32_t header[3];
  while (get(header, sizeof header)) {
    Message m{static_cast<trace::Component>(header[0]), static_cast<uint16_t>(header[1]), {}};
    for (uint32_t i = 0; i < header[2]; ++i) {
      uint32_t size = 0;
      get(&size, sizeof size);
      std::vector<uint8_t> bytes(size);
      if (size != 0) get(bytes.data(), size);
      m.arguments.push_back(bytes);
    }
    messages.push_back(m);
  }
  return messages;
}

}  // namespace ry::test
