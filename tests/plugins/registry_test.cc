// Plugin objects and the interface registry in process: LoadPlugin and UnloadPlugin over the
// signed fixture plugins, reference counts of lookups, the PluginList's order, refused calls and
// their trace messages, module paths, and lookups racing loads and unloads.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/trace_capture.h"
#include "plugins/host_api.h"
#include "plugins/interfaces.h"
#include "plugins/plugin.h"
#include "plugins/plugin_driver.h"
#include "runtime/objects.h"
#include "strings/string_builder.h"
#include "strings/string_object.h"
#include "tests/plugins/plugins_test_support.h"
#include "tests/runtime/runtime_bootstrap.h"
#include "tests/support/wine.h"
#include "trace/trace_point.h"
#include "trace/trace_provider.h"

namespace ry::plugins_test {
namespace {

// The fixture interface's layout (tests/plugins/fixtures/fixture_support.h).
struct FixtureInterface {
  // Must stay first: tests pass &header to stand for the whole structure and cast found bodies
  // back to FixtureInterface.
  InterfaceDescriptor header;
  uint64_t which;
  const char* label;
};
constexpr RyGuid kFixtureGuid = {
    0x5EC0F1A7u, 0x0001u, 0x4A11u, {0x8F, 0x00, 0xF1, 0xC7, 0xF1, 0xC7, 0xF1, 0xC7}};

// Span lengths are in bytes, so "rybus" is passed as 10. The caller owns the returned reference
// and must release it.
StringObject* Text16(const std::u16string& text) {
  StringSpan span = {text.size() * 2, text.data()};
  StringObject* out = nullptr;
  EXPECT_EQ(CreateStringUtf16(&span, &out, MakeAllocTag("TST1")), StatusSuccess);
  return out;
}

// Widens byte by byte, which is right for ASCII only; a multi-byte UTF-8 character would become
// several wrong code units.
std::u16string Utf16(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Reads the count without taking a reference, so something else must keep the object alive during
// the call.
int32_t StrongCount(void* body) {
  return std::atomic_ref<int32_t>(HeaderOfBody(body)->strong).load();
}

// Walks the circular list under the shared lock until it is back at the head, which is a sentinel
// and no plugin. The pointers carry no references: they stay valid only while the test keeps those
// plugins loaded.
std::vector<PluginObject*> ListedPlugins() {
  std::vector<PluginObject*> plugins;
  AcquireRwLockShared(&g_plugin_list.lock);
  for (ListLink* l = g_plugin_list.head.next; l != &g_plugin_list.head; l = l->next)
    plugins.push_back(PluginOfLink(l));
  ReleaseRwLock(&g_plugin_list.lock);
  return plugins;
}

// Gives each test a fresh trace capture around process-wide registry state. A test gets plugins
// through Load or LoadOrFail, must unload them itself, and reads the trace through Numbers and
// Messages, which filter the capture by the component's GUID.
class RegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::BootstrapRuntime();
    // The types belong to the process, not the suite, so a repeated suite setup must not register
    // them again.
    if (g_plugin_type == nullptr) {
      ASSERT_EQ(RegisterPluginTypes(0, nullptr), StatusSuccess);
    }
  }
  void SetUp() override {
    RegisterTraceProvider();
    capture_.emplace(kHostControlGuid, 5, 1);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the capture ends while the provider is still registered.
    capture_.reset();
    UnregisterTraceProvider();
    // The list is global, so a plugin left here would show up in the next test's lists and
    // lookups.
    EXPECT_TRUE(ListedPlugins().empty()) << "a test left a plugin loaded";
  }

  // Loads a fixture module under name; the result and *out as LoadPlugin gives them.
  Status Load(const std::string& fixture, const std::string& name, PluginObject** out) {
    // The name and path references are dropped whatever LoadPlugin returns; on success the caller
    // is left with the plugin to unload.
    StringObject* name_object = Text16(Utf16(name));
    StringObject* path = Text16(Utf16(kFixtures + "/" + fixture));
    Status status = LoadPlugin(name_object, path, out);
    ReleaseObject(path);
    ReleaseObject(name_object);
    return status;
  }
  // Returns null after a failed load and records the failure without stopping the test, so callers
  // that go on to use the plugin check for null first.
  PluginObject* LoadOrFail(const std::string& fixture, const std::string& name) {
    PluginObject* plugin = nullptr;
    EXPECT_EQ(Load(fixture, name, &plugin), StatusSuccess);
    return plugin;
  }

  // The numbers of the captured messages of one component, in order.
  std::vector<uint16_t> Numbers(trace::Component component) const {
    std::vector<uint16_t> numbers;
    for (const auto& m : capture_->Messages())
      if (m.guid == trace::InfoOf(component).guid) numbers.push_back(m.number);
    return numbers;
  }
  std::vector<platform::CapturedMessage> Messages(trace::Component component, uint16_t number) {
    std::vector<platform::CapturedMessage> found;
    for (const auto& m : capture_->Messages())
      if (m.guid == trace::InfoOf(component).guid && m.number == number) found.push_back(m);
    return found;
  }
  void ClearMessages() { capture_->Clear(); }

 private:
  std::optional<platform::TraceCapture> capture_;
};

uint64_t U64Argument(const platform::CapturedMessage& m, size_t i) {
  uint64_t v = 0;
  // Argument bytes have no promised alignment, hence the copy. The argument must hold at least 8
  // bytes; a missing one makes at() throw.
  std::memcpy(&v, m.arguments.at(i).data(), 8);
  return v;
}

std::u16string WideArgument(const platform::CapturedMessage& m, size_t i) {
  const std::vector<uint8_t>& bytes = m.arguments.at(i);
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  // Drops one terminator if the argument carries it, so the result compares equal to a plain
  // literal. Six bytes holding ".." and a null give "..".
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

TEST_F(RegistryTest, APathWithTwoFullStopsIsRefusedBeforeAnythingIsCreated) {
  // Live counts are compared with this starting value rather than zero, so the check does not
  // depend on what earlier code created.
  const int64_t live = g_plugin_type->live_instances;
  // Two adjacent full stops are refused wherever they stand, even inside a file name such as
  // "rybus..dll", not only as a parent folder component.
  for (const char16_t* path :
       {u"a..b/rybus.dll", u"/tmp/../rybus.dll", u"x/..", u"..", u"fixtures/rybus..dll"}) {
    SCOPED_TRACE(std::string(path, path + std::char_traits<char16_t>::length(path)));
    ClearMessages();
    StringObject* name = Text16(u"rybus");
    StringObject* path_object = Text16(path);
    // Starts non-null so that the check below proves LoadPlugin clears the output on refusal.
    PluginObject* plugin = reinterpret_cast<PluginObject*>(1);
    EXPECT_EQ(LoadPlugin(name, path_object, &plugin), StatusInvalidName);
    EXPECT_EQ(plugin, nullptr);
    EXPECT_EQ(g_plugin_type->live_instances, live);
    // Comparing the whole sequence also shows that no other plugin message was traced, before or
    // after the refusal.
    EXPECT_EQ(Numbers(trace::Component::Plugin), (std::vector<uint16_t>{12}));
    auto refused = Messages(trace::Component::Plugin, 12);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(WideArgument(refused[0], 0), path);
    ReleaseObject(path_object);
    ReleaseObject(name);
  }
  // A path of fewer than 4 bytes is not examined: "." goes on to the module loader.
  PluginObject* plugin = nullptr;
  StringObject* name = Text16(u"rybus");
  StringObject* dot = Text16(u".");
  // "." is one code unit, 2 bytes, whereas ".." is 4 and was refused above. Which error comes back
  // is left open; it only must not be the name refusal.
  EXPECT_NE(LoadPlugin(name, dot, &plugin), StatusInvalidName);
  EXPECT_EQ(plugin, nullptr);
  ReleaseObject(dot);
  ReleaseObject(name);
}

TEST_F(RegistryTest, LoadFailuresAreTracedAndLeaveNothing) {
  const int64_t live = g_plugin_type->live_instances;
  struct Case {
    std::string name;
    std::u16string plugin_name;
    std::string fixture;
    Status status;
    uint16_t trace;
  };
  const Case cases[] = {
      {"an unpaired surrogate in the name",
       u"ry\xD800"
       "bus",
       "fixture_bus.dll", StatusFromWin32Error(1113), 16},
      {"no such module", u"rybus", "no_such_fixture.dll", StatusFromWin32Error(126), 18},
      {"unsigned", u"rycon", "fixture_unsigned.dll", StatusFromWin32Error(577), 18},
      {"no SaPluginEntry", u"rycon", "fixture_no_entry.dll", StatusNotFound, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.status == StatusFromWin32Error(577) && test::RunningUnderWine()) {
      std::printf("not checked under wine, which loads unsigned modules: %s\n", c.name.c_str());
      continue;
    }
    ClearMessages();
    StringObject* name = Text16(c.plugin_name);
    StringObject* path = Text16(Utf16(kFixtures + "/" + c.fixture));
    PluginObject* plugin = nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(LoadPlugin(name, path, &plugin), c.status);
    std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(plugin, nullptr);
    EXPECT_EQ(said.find("called"), std::string::npos) << said;  // no entry call at all
    auto failed = Messages(trace::Component::Plugin, c.trace);
    ASSERT_EQ(failed.size(), 1u);
    if (c.trace == 16) {
      EXPECT_EQ(U64Argument(failed[0], 0), static_cast<uint64_t>(c.status));
    }
    if (c.trace == 18) {
      EXPECT_EQ(U64Argument(failed[0], 1), static_cast<uint64_t>(c.status));
    }
    EXPECT_EQ(g_plugin_type->live_instances, live);
    ReleaseObject(path);
    ReleaseObject(name);
  }
}

TEST_F(RegistryTest, LookupsFindTheFirstInterfaceAndAddOneReferenceEach) {
  PluginObject* bus = LoadOrFail("fixture_bus.dll", "rybus");
  ASSERT_NE(bus, nullptr);
  // A Plugin body begins with the identity: the body names its own plugin.
  void* first = nullptr;
  ASSERT_EQ(FindInterface(bus, &kFixtureGuid, &first), StatusSuccess);
  EXPECT_EQ(static_cast<FixtureInterface*>(first)->which, 1u);  // registered twice: the first
  EXPECT_EQ(static_cast<FixtureInterface*>(first)->header.size, sizeof(FixtureInterface));
  EXPECT_EQ(InterfaceBodySize(first), sizeof(FixtureInterface));
  // The expected counts run 2 after the first lookup, 3 after the second, and 1 once both are
  // released.
  const int32_t held = StrongCount(first);
  EXPECT_EQ(held, 2);  // the owner's list and this lookup
  void* again = nullptr;
  ASSERT_EQ(FindInterface(bus, &kFixtureGuid, &again), StatusSuccess);
  EXPECT_EQ(again, first);
  EXPECT_EQ(StrongCount(first), held + 1);
  ReleaseObject(again);
  ReleaseObject(first);
  // Reading the count after the release is valid because the owner's list still holds the last
  // reference.
  EXPECT_EQ(StrongCount(first), held - 1);
  EXPECT_EQ(StrongCount(bus), 3);  // the loader's reference and one per interface

  ClearMessages();
  const RyGuid other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  void* none = reinterpret_cast<void*>(1);
  // A known plugin without this GUID and an unknown plugin give the same status; only message 27
  // tells them apart, and it is traced for the unknown one.
  EXPECT_EQ(FindInterface(bus, &other, &none), StatusNotRegistered);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(Messages(trace::Component::Plugin, 27).empty());  // the plugin exists

  uint8_t stranger[16];
  // Fills the identity with A0 to AF, a recognisable pattern to compare with the bytes in the
  // trace message.
  for (int i = 0; i < 16; ++i) stranger[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(FindInterface(stranger, &kFixtureGuid, &none), StatusNotRegistered);
  auto unknown = Messages(trace::Component::Plugin, 27);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].arguments.at(0), std::vector<uint8_t>(stranger, stranger + 16));
  // Neither failed lookup may leave a reference on the plugin.
  EXPECT_EQ(StrongCount(bus), 3);
  EXPECT_EQ(UnloadPlugin(bus), StatusSuccess);
}

TEST_F(RegistryTest, TheAllZeroIdentityFindsTheFirstPluginThatNeverSetOne) {
  PluginObject* first = LoadOrFail("fixture_main.dll", "rycon");
  // Loading one module twice under different names gives two plugin objects, each with its own
  // interfaces.
  PluginObject* second = LoadOrFail("fixture_main.dll", "ryscm");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const uint8_t zero[16] = {};
  void* run = nullptr;
  ASSERT_EQ(FindInterface(zero, &kRunInterfaceGuid, &run), StatusSuccess);
  // Both plugins come from the same module, so the interface's contents could not tell them apart;
  // the owner in its prefix can.
  EXPECT_EQ(static_cast<InterfacePrefix*>(GetObjectPrefix(run))->owner, first);
  ReleaseObject(run);
  EXPECT_EQ(UnloadPlugin(first), StatusSuccess);
  EXPECT_EQ(UnloadPlugin(second), StatusSuccess);
}

TEST_F(RegistryTest, PluginsStayOnTheListInLoadingOrder) {
  PluginObject* bus = LoadOrFail("fixture_bus.dll", "rybus");
  PluginObject* comms = LoadOrFail("fixture_comms.dll", "rycomms");
  EXPECT_EQ(ListedPlugins(), (std::vector<PluginObject*>{bus, comms}));
  EXPECT_EQ(UnloadPlugin(bus), StatusSuccess);
  // Unloading the first entry must relink the list around it, leaving the later plugin listed and
  // still findable.
  EXPECT_EQ(ListedPlugins(), (std::vector<PluginObject*>{comms}));
  void* found = nullptr;
  ASSERT_EQ(FindInterface(comms, &kFixtureGuid, &found), StatusSuccess);
  ReleaseObject(found);
  EXPECT_EQ(UnloadPlugin(comms), StatusSuccess);
}

TEST_F(RegistryTest, AnInterfaceHeldAcrossAnUnloadKeepsItsOwnerUntilReleased) {
  PluginObject* bus = LoadOrFail("fixture_bus.dll", "rybus");
  uint8_t identity[16];
  // The lookup after the unload needs the identity, and a copy does not depend on how long the
  // plugin object lives.
  std::memcpy(identity, bus->identity, 16);
  void* held = nullptr;
  ASSERT_EQ(FindInterface(identity, &kFixtureGuid, &held), StatusSuccess);

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(UnloadPlugin(bus), StatusSuccess);
  // Unloading makes entry call 2 at once, but call 3 has to wait, because the held interface still
  // keeps the plugin alive.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "bus: entry 2\n");
  void* after = reinterpret_cast<void*>(1);
  EXPECT_EQ(FindInterface(identity, &kFixtureGuid, &after), StatusNotRegistered);
  EXPECT_EQ(after, nullptr);
  // The count was 3: the loader's reference and two interfaces. The unload drops the loader's and
  // that of the interface nobody holds, leaving 1.
  EXPECT_EQ(StrongCount(bus), 1);  // only the held interface's reference is left
  EXPECT_EQ(static_cast<FixtureInterface*>(held)->which, 1u);

  // Interfaces registered once the plugin's were dropped are refused, and nothing is kept.
  ClearMessages();
  const int64_t interfaces = g_plugin_interface_type->live_instances;
  // The descriptor is well formed with its full size, so the refusal can come only from the
  // plugin's state.
  FixtureInterface late = {{sizeof(FixtureInterface), 0, kFixtureGuid}, 9, "late"};
  EXPECT_EQ(RegisterInterface(bus, &late.header), StatusNotPermitted);
  EXPECT_EQ(Messages(trace::Component::Plugin, 29).size(), 1u);
  EXPECT_EQ(g_plugin_interface_type->live_instances, interfaces);
  EXPECT_EQ(StrongCount(bus), 1);

  // A second unload touches nothing.
  RetainObject(bus);
  EXPECT_EQ(UnloadPlugin(bus), StatusInvalidArgument);
  EXPECT_EQ(Messages(trace::Component::Plugin, 30).size(), 1u);
  EXPECT_EQ(StrongCount(bus), 2);
  ReleaseObject(bus);

  ::testing::internal::CaptureStdout();
  // This frees the interface, which gives up the last reference to its owner, and only then does
  // entry call 3 happen. Neither held nor bus may be used afterwards.
  ReleaseObject(held);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "bus: entry 3\n");
}

TEST_F(RegistryTest, DescriptorsShorterThanTheirKeyAndOwnersThatAreNoPluginsAreRefused) {
  PluginObject* bus = LoadOrFail("fixture_bus.dll", "rybus");
  const int64_t interfaces = g_plugin_interface_type->live_instances;
  // 23 is one byte below the smallest accepted size.
  FixtureInterface descriptor = {{23, 0, kFixtureGuid}, 0, nullptr};
  EXPECT_EQ(RegisterInterface(bus, &descriptor.header), StatusInvalidArgument);
  auto short_one = Messages(trace::Component::Plugin, 28);
  ASSERT_EQ(short_one.size(), 1u);
  // The message carries the rejected size as four little-endian bytes, so 23 appears as 23, 0, 0,
  // 0.
  EXPECT_EQ(short_one[0].arguments.at(0), (std::vector<uint8_t>{23, 0, 0, 0}));

  StringObject* text = Text16(u"no plugin");
  // The size is made valid again so that the owner is the only thing wrong in the next call.
  descriptor.header.size = sizeof descriptor;
  // The string is a live object of another type, so a null check alone would not catch it.
  EXPECT_EQ(RegisterInterface(reinterpret_cast<PluginObject*>(text), &descriptor.header),
            StatusInvalidArgument);
  EXPECT_EQ(Messages(trace::Component::Plugin, 31).size(), 1u);
  EXPECT_EQ(g_host_api.UnloadPlugin(bus, reinterpret_cast<PluginObject*>(text)),
            StatusInvalidArgument);
  ReleaseObject(text);
  EXPECT_EQ(g_plugin_interface_type->live_instances, interfaces);

  // 24 bytes is the smallest: the GUID and nothing else.
  const RyGuid own = {7, 7, 7, {7, 7, 7, 7, 7, 7, 7, 7}};
  // Uses a GUID of its own, since a lookup by kFixtureGuid would return the interface the fixture
  // registered first.
  descriptor.header = {24, 0, own};
  ASSERT_EQ(RegisterInterface(bus, &descriptor.header), StatusSuccess);
  void* found = nullptr;
  ASSERT_EQ(FindInterface(bus, &own, &found), StatusSuccess);
  // The body takes the declared 24 bytes, not the size of the FixtureInterface that the descriptor
  // happens to sit in.
  EXPECT_EQ(InterfaceBodySize(found), 24u);
  ReleaseObject(found);
  EXPECT_EQ(UnloadPlugin(bus), StatusSuccess);
}

// A size field is believed only up to 64 KiB: a descriptor claiming more is refused before any
// of it is copied, whatever memory lies behind it.
TEST_F(RegistryTest, DescriptorsLongerThanTheBoundAreRefused) {
  PluginObject* bus = LoadOrFail("fixture_bus.dll", "rybus");
  const int64_t interfaces = g_plugin_interface_type->live_instances;
  for (uint32_t size : {0xFFFFFFFFu, 0x80000000u, kInterfaceDescriptorMaxSize + 1}) {
    SCOPED_TRACE(size);
    ClearMessages();
    FixtureInterface descriptor = {{size, 0, kFixtureGuid}, 0, nullptr};
    EXPECT_EQ(RegisterInterface(bus, &descriptor.header), StatusInvalidArgument);
    EXPECT_EQ(g_host_api.RegisterInterface(bus, &descriptor.header), StatusInvalidArgument);
    auto too_long = Messages(trace::Component::Plugin, 33);
    ASSERT_EQ(too_long.size(), 2u);
    uint8_t bytes[4];
    std::memcpy(bytes, &size, sizeof bytes);
    EXPECT_EQ(too_long[0].arguments.at(0), std::vector<uint8_t>(bytes, bytes + 4));
    EXPECT_EQ(g_plugin_interface_type->live_instances, interfaces);
  }

  // 64 KiB itself is taken, all of it.
  std::vector<uint8_t> largest(kInterfaceDescriptorMaxSize, 0x5A);
  const RyGuid own = {9, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
  RyInterfaceDescriptor header = {kInterfaceDescriptorMaxSize, 0, own};
  std::memcpy(largest.data(), &header, sizeof header);
  ASSERT_EQ(RegisterInterface(bus, reinterpret_cast<RyInterfaceDescriptor*>(largest.data())),
            StatusSuccess);
  void* found = nullptr;
  ASSERT_EQ(FindInterface(bus, &own, &found), StatusSuccess);
  EXPECT_EQ(InterfaceBodySize(found), kInterfaceDescriptorMaxSize);
  EXPECT_EQ(std::memcmp(found, largest.data(), largest.size()), 0);
  ReleaseObject(found);
  EXPECT_EQ(UnloadPlugin(bus), StatusSuccess);
}

TEST_F(RegistryTest, ModulePathsAreTheExecutablesFolderASeparatorAndTheFile) {
  const platform::UnicodeText& image = platform::GetProcessParameters().ImagePathName;
  std::u16string exe(image.buffer, image.length / 2);
  std::u16string folder = exe.substr(0, exe.rfind(platform::kPathSeparator));
  struct Case {
    std::u16string file;
    std::u16string path;
  };
  const std::u16string separator(1, platform::kPathSeparator);
  const Case cases[] = {
      {u"rycon.dll", folder + separator + u"rycon.dll"},
      {separator + u"rycon.dll", folder + separator + u"rycon.dll"},  // already separated
      {u"", folder},
  };
  for (const Case& c : cases) {
    StringSpan file = {c.file.size() * 2, c.file.data()};
    StringObject* path = nullptr;
    ASSERT_EQ(BuildModulePath(&file, &path), StatusSuccess);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(path->text.chars), path->text.length / 2),
              c.path);
    ReleaseObject(path);
  }
  StringSpan huge = {UINT64_MAX - 2, u""};
  StringObject* none = reinterpret_cast<StringObject*>(1);
  EXPECT_EQ(BuildModulePath(&huge, &none), StatusOverflow);
  EXPECT_EQ(none, nullptr);
}

TEST_F(RegistryTest, TheOperationTable) {
  EXPECT_EQ(g_host_api.size, 568u);
  EXPECT_EQ(g_host_api.ReleaseStringBuilderUtf8, &ReleaseStringBuilderUtf8);
  EXPECT_EQ(g_host_api.ReleaseStringBuilderUtf16, &ReleaseStringBuilderUtf16);
  // Every slot holds its operation, except those whose operations this build does not have yet:
  // those are null, never a stand-in.
  const std::vector<unsigned> not_built = {};
  const auto* slots =
      reinterpret_cast<void* const*>(reinterpret_cast<const char*>(&g_host_api) + 8);
  for (unsigned n = 0; n < RY_HOST_API_SLOT_COUNT; ++n) {
    bool missing = std::find(not_built.begin(), not_built.end(), n) != not_built.end();
    EXPECT_EQ(slots[n] == nullptr, missing) << "slot " << n;
  }
  RyInterfaceDescriptor* found = reinterpret_cast<RyInterfaceDescriptor*>(1);
  EXPECT_EQ(g_host_api.FindInterface(nullptr, &kFixtureGuid, &found), StatusInvalidArgument);
  EXPECT_EQ(found, nullptr);
}

// What FindInterface must give, found the plain way: the first plugin on the list whose identity
// is the 16 bytes, then the first interface on its own list with the GUID. Null for none.
void* ExpectedByListWalk(const uint8_t identity[16], const RyGuid& guid) {
  PluginObject* owner = nullptr;
  for (PluginObject* plugin : ListedPlugins()) {
    if (std::memcmp(plugin->identity, identity, 16) == 0) {
      owner = plugin;
      break;
    }
  }
  if (owner == nullptr) return nullptr;
  PluginPrefix* prefix = PluginPrefixOf(owner);
  void* first = nullptr;
  AcquireRwLockShared(&prefix->interface_lock);
  for (ListLink* l = prefix->interfaces.next; l != &prefix->interfaces; l = l->next) {
    auto* body = reinterpret_cast<char*>(l) + g_plugin_interface_type->descriptor.prefix_size +
                 sizeof(ObjectHeader);
    if (std::memcmp(&reinterpret_cast<InterfaceDescriptor*>(body)->guid, &guid, 16) == 0) {
      first = body;
      break;
    }
  }
  ReleaseRwLock(&prefix->interface_lock);
  return first;
}

// Every lookup of every identity and GUID in play gives what the list walk gives.
void ExpectLookupsAgreeWithTheListWalk(const std::vector<std::array<uint8_t, 16>>& identities,
                                       const std::vector<RyGuid>& guids, const std::string& when) {
  for (const auto& identity : identities) {
    for (const RyGuid& guid : guids) {
      void* expected = ExpectedByListWalk(identity.data(), guid);
      void* found = nullptr;
      Status status = FindInterface(identity.data(), &guid, &found);
      EXPECT_EQ(found, expected) << when << ", identity byte " << int(identity[0]);
      EXPECT_EQ(status, expected != nullptr ? StatusSuccess : StatusNotRegistered) << when;
      if (found != nullptr) ReleaseObject(found);
    }
  }
}

TEST_F(RegistryTest, TheFirstPluginWithAnIdentityAnswersEvenWithoutTheInterface) {
  ::testing::internal::CaptureStdout();
  PluginObject* first = LoadOrFail("fixture_bus.dll", "rybus");
  PluginObject* second = LoadOrFail("fixture_bus.dll", "rybus");
  const uint8_t shared[16] = {0x5A, 1, 2, 3};
  const RyGuid only_second = {0x51, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  std::memcpy(first->identity, shared, 16);
  std::memcpy(second->identity, shared, 16);
  // Each registers once more after taking the identity, as a plugin does in its load call.
  FixtureInterface again = {{sizeof(FixtureInterface), 0, kFixtureGuid}, 1, nullptr};
  ASSERT_EQ(RegisterInterface(first, &again.header), StatusSuccess);
  FixtureInterface descriptor = {{sizeof(FixtureInterface), 0, only_second}, 2, nullptr};
  ASSERT_EQ(RegisterInterface(second, &descriptor.header), StatusSuccess);

  // Both publish the fixture interface: the first one's answers.
  void* found = nullptr;
  ASSERT_EQ(FindInterface(shared, &kFixtureGuid, &found), StatusSuccess);
  EXPECT_EQ(found, ExpectedByListWalk(shared, kFixtureGuid));
  EXPECT_EQ(static_cast<InterfacePrefix*>(GetObjectPrefix(found))->owner, first);
  ReleaseObject(found);
  // Only the second publishes this one, and the first plugin with the identity decides.
  EXPECT_EQ(FindInterface(shared, &only_second, &found), StatusNotRegistered);
  EXPECT_EQ(found, nullptr);

  // With the first gone, the second answers both.
  EXPECT_EQ(UnloadPlugin(first), StatusSuccess);
  ASSERT_EQ(FindInterface(shared, &only_second, &found), StatusSuccess);
  EXPECT_EQ(static_cast<InterfacePrefix*>(GetObjectPrefix(found))->owner, second);
  ReleaseObject(found);
  EXPECT_EQ(UnloadPlugin(second), StatusSuccess);
  (void)::testing::internal::GetCapturedStdout();
}

// Loads, unloads, identities set before a registration (which the host sees) and changed with
// no registration (which it does not), among a few shared identities and GUIDs: after every
// step each lookup agrees with the list walk. Silent changes go to identities of their own, the
// case a lookup can always tell from the index (an identity changed silently to one that a later
// plugin holds is not told apart: the index answers with the later plugin).
TEST_F(RegistryTest, LookupsAgreeWithTheListWalkThroughChurn) {
  std::vector<std::array<uint8_t, 16>> identities;
  for (uint8_t i = 0; i < 4; ++i) identities.push_back({uint8_t(0xA0 + i), 0xC4, 0x11});
  const std::vector<RyGuid> guids = {kFixtureGuid,
                                     {0x61, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}},
                                     {0x62, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}}};
  std::vector<PluginObject*> loaded;
  uint32_t random = 12345;
  auto next = [&](uint32_t bound) {
    random = random * 1103515245u + 12345u;
    return (random >> 16) % bound;
  };
  ::testing::internal::CaptureStdout();
  for (int step = 0; step < 300; ++step) {
    uint32_t op = next(10);
    std::string what;
    if (loaded.empty() || (op < 3 && loaded.size() < 24)) {
      loaded.push_back(LoadOrFail("fixture_bus.dll", "rybus"));
      std::array<uint8_t, 16> own;
      std::memcpy(own.data(), loaded.back()->identity, 16);
      identities.push_back(own);
      what = "load";
    } else if (op < 5) {
      size_t which = next(static_cast<uint32_t>(loaded.size()));
      EXPECT_EQ(UnloadPlugin(loaded[which]), StatusSuccess);
      loaded.erase(loaded.begin() + static_cast<ptrdiff_t>(which));
      what = "unload";
    } else if (op < 8) {
      PluginObject* plugin = loaded[next(static_cast<uint32_t>(loaded.size()))];
      std::memcpy(plugin->identity, identities[next(4)].data(), 16);
      FixtureInterface descriptor = {{sizeof(FixtureInterface), 0, guids[next(3)]},
                                     static_cast<uint64_t>(step), nullptr};
      ASSERT_EQ(RegisterInterface(plugin, &descriptor.header), StatusSuccess);
      what = "identity set and interface registered";
    } else {
      PluginObject* plugin = loaded[next(static_cast<uint32_t>(loaded.size()))];
      std::array<uint8_t, 16> fresh = {0xE0, uint8_t(step), uint8_t(step >> 8), 0x5E};
      std::memcpy(plugin->identity, fresh.data(), 16);
      identities.push_back(fresh);
      what = "identity changed silently";
    }
    ExpectLookupsAgreeWithTheListWalk(identities, guids,
                                      "step " + std::to_string(step) + " (" + what + ")");
    if (HasFailure()) break;
  }
  for (PluginObject* plugin : loaded) EXPECT_EQ(UnloadPlugin(plugin), StatusSuccess);
  (void)::testing::internal::GetCapturedStdout();
}

TEST_F(RegistryTest, LookupsRaceLoadsAndUnloads) {
  PluginObject* bus = LoadOrFail("fixture_bus.dll", "rybus");
  ASSERT_NE(bus, nullptr);
  uint8_t identity[16];
  // Copied before the threads start; they share it and only read it.
  std::memcpy(identity, bus->identity, 16);
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> finders;
  for (int t = 0; t < 8; ++t) {
    finders.emplace_back([&] {
      // At least a few rounds each, then until the loads and unloads are done.
      for (int i = 0; i < 100 || !stop.load(); ++i) {
        void* found = nullptr;
        // The bus plugin stays loaded throughout, so any failed lookup means that changes to the
        // list disturbed an unrelated entry.
        if (FindInterface(identity, &kFixtureGuid, &found) != StatusSuccess) ++failures;
        if (found != nullptr) ReleaseObject(found);
      }
    });
  }
  // Meanwhile other plugins come and go on the same list.
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 50; ++i) {
    PluginObject* comms = nullptr;
    if (Load("fixture_comms.dll", "rycomms", &comms) == StatusSuccess) {
      void* found = nullptr;
      // The reference is released before the unload, so the plugin can go completely within its
      // own round.
      if (FindInterface(comms, &kFixtureGuid, &found) == StatusSuccess) ReleaseObject(found);
      EXPECT_EQ(UnloadPlugin(comms), StatusSuccess);
    }
  }
  stop = true;
  // The threads use this function's locals by reference, so they must end before the counters are
  // read and before it returns.
  for (std::thread& t : finders) t.join();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(failures.load(), 0);
  // Back to the loader's reference plus one for each of the two interfaces: the race left the
  // plugin's count unchanged.
  EXPECT_EQ(StrongCount(bus), 3);
  EXPECT_EQ(UnloadPlugin(bus), StatusSuccess);
}

}  // namespace
}  // namespace ry::plugins_test
