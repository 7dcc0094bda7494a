// Shared by the host tests: captured trace messages reduced to component, number and raw
// argument bytes, and a runner that captures the messages of a scenario in a child process (for
// steps, such as hardening, whose effects last for the life of the process).
#pragma once

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/process.h"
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

// The messages of scenario, run with the host's provider registered and every message captured
// at verbose level, as the wire bytes that cross from the child: each message's component index,
// number, argument count, then each argument's size and bytes.
inline std::string CaptureWire(const std::function<void()>& scenario) {
  std::vector<platform::CapturedMessage> captured;
  {
    platform::TraceCapture capture(kHostControlGuid, 5, 1);
    RegisterTraceProvider();
    scenario();
    captured = capture.Messages();
    UnregisterTraceProvider();
  }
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
  return wire;
}

inline std::vector<Message> ParseWire(const std::string& wire) {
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

#if defined(_WIN32)
// Runs scenario in a child and returns the messages it sent. Windows has no fork: the child is
// a death-test child (the test binary started again for this test), which writes its wire to a
// file the parent reads; a child that does not end cleanly fails the test.
//
// A child runs its test from the start and, of the calls before its own, runs no scenario: it
// reads what the parent's children wrote for them, so it goes on with what the parent saw. The
// parent names the files (its children inherit the name) and removes them when it ends.
inline std::vector<Message> CaptureInChild(const std::function<void()>& scenario) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static const bool parent = std::getenv("RY_CAPTURE_PARENT") == nullptr;
  static std::vector<std::filesystem::path> files;
  if (parent && files.empty()) {
    std::string id = std::to_string(platform::GetCurrentProcessId());
    _putenv_s("RY_CAPTURE_PARENT", id.c_str());
    std::atexit([] {
      std::error_code ignored;
      for (const auto& f : files) std::filesystem::remove(f, ignored);
    });
  }
  std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("ry-capture-" +
                                                std::string(std::getenv("RY_CAPTURE_PARENT")) +
                                                "-" + std::to_string(files.size() + 1) + ".bin");
  files.push_back(file);
  if (parent) std::filesystem::remove(file);
  EXPECT_EXIT(
      {
        std::string wire = CaptureWire(scenario);
        std::ofstream out(file, std::ios::binary);
        out.write(wire.data(), static_cast<std::streamsize>(wire.size()));
        out.close();
        std::fflush(nullptr);
        std::_Exit(out ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
  std::ifstream in(file, std::ios::binary);
  std::string wire((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseWire(wire);
}
#else
// Runs scenario in a child with the host's provider registered and every message captured at
// verbose level; returns the messages it sent. A child that does not end cleanly fails the test.
inline std::vector<Message> CaptureInChild(const std::function<void()>& scenario) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string wire = CaptureWire(scenario);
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
  return ParseWire(wire);
}
#endif

}  // namespace ry::test
