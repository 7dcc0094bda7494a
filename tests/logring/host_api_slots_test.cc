// The log slots of the host operation table, called as a plugin calls them: a plugin's record
// goes through a logger it made and comes back cleaned, with its identity, name and version.

#include <cstdarg>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugins/host_api.h"
#include "tests/logring/logring_test_support.h"

namespace ry::test {
namespace {

// Takes two records along the whole path through the table: create and attach a logger, write,
// wait, read, unpack, repack, detach. One record is written for a plugin and one with a null
// plugin, so their identity fields can be compared. The read callback unpacks each record into
// memory of its own, because the checks run after the drain has ended.
class LogSlotsTest : public LogringTest {
 protected:
  void SetUp() override {
    LogringTest::SetUp();
    FakePluginType();
  }
};

// The slot takes a va_list, so this wrapper turns a variadic call into one; the source name and
// number are fixed for the checks below.
void WriteThroughTable(RyPluginObject* plugin, const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_host_api.WriteLogRecordV(plugin, 1, 3, 0, "slots.c", 7, format, args);
  va_end(args);
}

TEST_F(LogSlotsTest, APluginsRecordsComeBackThroughTheTable) {
  FakePlugin plugin("rycomms", "2.0");
  auto* ctx = static_cast<RyPluginObject*>(plugin.body());
  void* logger = nullptr;
  ASSERT_EQ(g_host_api.CreateLogger(ctx, &logger, 0), StatusSuccess);
  ASSERT_EQ(g_host_api.AttachLogger(ctx, logger), StatusSuccess);
  // Joined before the next write, which fixes the order: this record is first, the host's second.
  // Its \x01 must come back as U+FFFD.
  std::thread([&] { WriteThroughTable(ctx, "from a thread: %d\x01", 5); }).join();
  WriteThroughTable(nullptr, "from the host");
  EXPECT_EQ(g_host_api.WaitForLogRecords(ctx, logger, nullptr, 1000), 1u);

  struct Kept {
    std::vector<std::vector<uint8_t>> unpacked;
    static int32_t Callback(void* user, const RyLogRecord* record, uint32_t size) {
      std::vector<uint8_t> copy(size);
      auto* d = reinterpret_cast<RyLogRecord*>(copy.data());
      EXPECT_EQ(g_host_api.UnpackLogRecord(record, size, d, size, 0), StatusSuccess);
      // Moving hands over the heap block, so pointers into the unpacked record stay valid; a copy
      // would leave them aimed at freed memory.
      static_cast<Kept*>(user)->unpacked.push_back(std::move(copy));  // keeps its buffer
      return 0;
    }
  } kept;
  EXPECT_EQ(g_host_api.ReadLogRecords(ctx, logger, &Kept::Callback, &kept), 0u);
  ASSERT_EQ(kept.unpacked.size(), 2u);
  auto* first = reinterpret_cast<LogRecord*>(kept.unpacked[0].data());
  EXPECT_EQ(Text(first->message), "from a thread: 5\xEF\xBF\xBD");
  EXPECT_EQ(Text(first->plugin_name), "rycomms");
  EXPECT_EQ(Text(first->plugin_version), "2.0");
  EXPECT_EQ(Text(first->source), "slots.c");
  EXPECT_EQ(first->source_number, 7u);
  // The identity is compared with the first 16 bytes of the plugin's body.
  EXPECT_EQ(std::memcmp(first->plugin_identity, plugin.body(), 16), 0);
  auto* second = reinterpret_cast<LogRecord*>(kept.unpacked[1].data());
  EXPECT_EQ(Text(second->message), "from the host");
  EXPECT_EQ(Text(second->plugin_name), "");
  // Packing the unpacked copy is the slot's too.
  EXPECT_EQ(g_host_api.PackLogRecord(second, static_cast<uint32_t>(kept.unpacked[1].size())),
            StatusSuccess);

  // Detached while the test still holds the reference it got from CreateLogger, which the release
  // then gives up.
  g_host_api.DetachLogger(ctx, logger);
  ReleaseObject(logger);
}

}  // namespace
}  // namespace ry::test
