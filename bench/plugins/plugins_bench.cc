// Interface lookups: FindInterface and the ReleaseObject of its result, with 2, 16 and 64 plugins
// on the PluginList, from 1 and from 8 threads at once, each looking up the interface of the
// plugin loaded last (a walk of the list would cover all of it). Beside it, the baseline:
//
//   BM_FindAndRelease/plugins:N        FindInterface + ReleaseObject
//   BM_SharedMapLookup/plugins:N       the same lookup in a std::unordered_map of shared_ptr under
//                                      a std::shared_mutex (copy the shared_ptr, drop it)
//
// The plugins are the signed fixture "bus", loaded N times in this process (each load takes a
// fresh identity).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugins/interfaces.h"
#include "plugins/plugin.h"
#include "plugins/plugin_driver.h"
#include "runtime/objects.h"
#include "runtime/runtime_lifecycle.h"
#include "strings/string_object.h"

namespace {

constexpr RyGuid kFixtureGuid = {
    0x5EC0F1A7u, 0x0001u, 0x4A11u, {0x8F, 0x00, 0xF1, 0xC7, 0xF1, 0xC7, 0xF1, 0xC7}};

ry::StringObject* Text16(const std::string& ascii) {
  std::u16string text(ascii.begin(), ascii.end());
  ry::StringSpan span = {text.size() * 2, text.data()};
  ry::StringObject* out = nullptr;
  if (ry::CreateStringUtf16(&span, &out, ry::MakeAllocTag("BNCH")) != ry::StatusSuccess)
    std::abort();
  return out;
}

std::vector<ry::PluginObject*> g_loaded;

// Loads or unloads fixture plugins until count are loaded.
void LoadPlugins(size_t count) {
  static bool started = [] {
    if (ry::IsFailure(ry::StartRuntime())) std::abort();
    static ry::StringObject* argv[] = {Text16("--fx-bus-quiet")};
    if (ry::IsFailure(ry::RegisterPluginTypes(1, argv))) std::abort();
    return true;
  }();
  (void)started;
  while (g_loaded.size() > count) {
    (void)ry::UnloadPlugin(g_loaded.back());
    g_loaded.pop_back();
  }
  while (g_loaded.size() < count) {
    ry::StringObject* name = Text16("rybus");
    ry::StringObject* path = Text16(std::string(RY_PLUGIN_FIXTURE_DIR) + "/fixture_bus.dll");
    ry::PluginObject* plugin = nullptr;
    if (ry::IsFailure(ry::LoadPlugin(name, path, &plugin))) std::abort();
    ry::ReleaseObject(path);
    ry::ReleaseObject(name);
    g_loaded.push_back(plugin);
  }
}

void BM_FindAndRelease(benchmark::State& state) {
  if (state.thread_index() == 0) LoadPlugins(static_cast<size_t>(state.range(0)));
  uint8_t identity[16];
  for (auto _ : state) {
    // Read inside the loop: the loop's start is where the threads meet after the set-up.
    std::memcpy(identity, g_loaded.back()->identity, sizeof identity);
    void* found = nullptr;
    if (ry::FindInterface(identity, &kFixtureGuid, &found) != ry::StatusSuccess) {
      state.SkipWithError("lookup failed");
      break;
    }
    benchmark::DoNotOptimize(found);
    ry::ReleaseObject(found);
  }
}
BENCHMARK(BM_FindAndRelease)
    ->ArgName("plugins")
    ->Arg(2)
    ->Arg(16)
    ->Arg(64)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

struct Key {
  uint64_t low, high;
  bool operator==(const Key& other) const { return low == other.low && high == other.high; }
};
struct KeyHash {
  size_t operator()(const Key& k) const { return std::hash<uint64_t>()(k.low ^ (k.high * 31)); }
};
struct Interface {
  int which;
};

std::shared_mutex g_map_lock;
std::unordered_map<Key, std::shared_ptr<Interface>, KeyHash> g_map;

void BM_SharedMapLookup(benchmark::State& state) {
  if (state.thread_index() == 0) {
    std::unique_lock lock(g_map_lock);
    g_map.clear();
    for (int64_t i = 0; i < state.range(0); ++i)
      g_map[Key{static_cast<uint64_t>(i), 0}] = std::make_shared<Interface>(Interface{1});
  }
  const Key wanted = {static_cast<uint64_t>(state.range(0) - 1), 0};
  for (auto _ : state) {
    std::shared_ptr<Interface> found;
    {
      std::shared_lock lock(g_map_lock);
      auto it = g_map.find(wanted);
      if (it != g_map.end()) found = it->second;
    }
    benchmark::DoNotOptimize(found.get());
  }
}
BENCHMARK(BM_SharedMapLookup)
    ->ArgName("plugins")
    ->Arg(2)
    ->Arg(16)
    ->Arg(64)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
