// rycomms: an example secondary plugin written in C++ with the SDK's C++ header. It talks over
// the bus of "rybus", found through the host's interface registry, and shows several threads
// logging into one console.
//
// At load it finds the bus by rybus's identity, subscribes a collector to the topic "comms/work"
// and starts kWorkers threads. Each names itself, publishes kMessagesPerWorker messages on the
// topic and logs each one; the bus calls the collector on the publishing thread, and the
// collector logs what it received, so every thread's lines come out in the order it wrote them.
// When the collector has seen every message it unsubscribes itself from inside its own handler;
// when the last worker ends, rycomms tells the console (rycon) that its work is done. A worker
// that cannot make or publish a message ends; rycomms keeps the first such failure and reports
// it to the console before it says that its work is done, so that the run fails. At unload it
// stops and joins the workers: no thread of the plugin outlives its unload.
//
// Load rybus first: ryhost --main rycon --plug rybus --plug rycomms.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ry_bus.h"
#include "ry_console.h"
#include "ry_plugin.hpp"

namespace {

using ryhost::Level;
using ryhost::Plugin;
using ryhost::Ref;
using ryhost::Status;

constexpr int kWorkers = 3;
constexpr int kMessagesPerWorker = 4;
constexpr std::string_view kTopic = "comms/work";

// One loaded instance of the plugin.
struct Comms {
  explicit Comms(RyPluginObject* self) : plugin(self) {}

  Plugin plugin;
  Ref<const RyBusInterface> bus;
  Ref<const RyConsoleInterface> console;  // empty under another main plugin
  uint64_t subscription = 0;              // 0 once unsubscribed
  std::atomic<int> received{0};
  std::atomic<int> workers_left{kWorkers};
  std::atomic<bool> stopping{false};
  std::atomic<Status> failure{0};  // the first failure of any worker, 0 for none
  std::vector<std::thread> workers;

  // Keeps status when it is the first failure.
  void Fail(Status status) {
    Status none = 0;
    failure.compare_exchange_strong(none, status);
  }
};

// The instances, by their Plugin object body: the module may be loaded more than once.
std::mutex g_instances_lock;
std::vector<std::pair<RyPluginObject*, std::unique_ptr<Comms>>> g_instances;

// Called by the bus on the thread of whoever published.
void Collect(void* context, const RyBusMessage* message) {
  auto* comms = static_cast<Comms*>(context);
  int seen = comms->received.fetch_add(1) + 1;
  comms->plugin.Log(Level::kInfo, "received \"%.*s\" (message %llu)",
                    static_cast<int>(message->size), reinterpret_cast<const char*>(message->data),
                    static_cast<unsigned long long>(message->sequence));
  if (seen == kWorkers * kMessagesPerWorker) {
    // The last message: leave the topic from inside the delivery, which the bus allows.
    uint64_t subscription = std::exchange(comms->subscription, 0);
    Status status = comms->bus->Unsubscribe(subscription);
    comms->plugin.Log(Level::kInfo, "all %d messages received; unsubscribed (0x%016llX)", seen,
                      static_cast<unsigned long long>(status));
  }
}

void Work(Comms* comms, int number) {
  std::u16string name = u"comms-worker-" + std::u16string(1, static_cast<char16_t>(u'0' + number));
  comms->plugin.SetThreadName(name);
  RyStringSpan topic = ryhost::Span(kTopic);
  for (int i = 1; i <= kMessagesPerWorker && !comms->stopping.load(); ++i) {
    std::string text = "worker " + std::to_string(number) + " #" + std::to_string(i);
    RyBusMessage* message = nullptr;
    Status status =
        comms->bus->CreateMessage(comms->plugin.self(), &topic, text.data(), text.size(), &message);
    if (ryhost::Failed(status)) {
      comms->plugin.Log(Level::kError, "no message: 0x%016llX",
                        static_cast<unsigned long long>(status));
      comms->Fail(status);
      break;
    }
    Ref<RyBusMessage> held(&comms->plugin.host(), message);
    uint32_t delivered = 0;
    comms->plugin.Log(Level::kInfo, "publishing \"%s\"", text.c_str());
    status = comms->bus->Publish(message, &delivered);
    if (ryhost::Failed(status)) {
      comms->plugin.Log(Level::kError, "\"%s\" not published: 0x%016llX", text.c_str(),
                        static_cast<unsigned long long>(status));
      comms->Fail(status);
      break;
    }
    comms->plugin.Log(Level::kVerbose, "\"%s\" went to %u subscriber(s)", text.c_str(), delivered);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + number));
  }
  if (comms->workers_left.fetch_sub(1) == 1) {
    Status failure = comms->failure.load();
    if (ryhost::Failed(failure)) {
      comms->plugin.Log(Level::kError, "work failed: 0x%016llX",
                        static_cast<unsigned long long>(failure));
      if (comms->console && comms->console->header.size >= sizeof(RyConsoleInterface) &&
          comms->console->version >= 2)
        comms->console->WorkFailed(comms->plugin.self(), failure);
    } else {
      comms->plugin.Log(Level::kInfo, "work done");
    }
    if (comms->console) comms->console->WorkDone(comms->plugin.self());
  }
}

Status Load(Plugin& plugin, const RyPluginStartInfo&) {
  auto comms = std::make_unique<Comms>(plugin.self());
  Status status = 0;
  comms->bus = plugin.Find<RyBusInterface>(kRyBusPluginIdentity, kRyBusInterfaceGuid, &status);
  if (!comms->bus) {
    plugin.Log(Level::kError, "rybus is not loaded (0x%016llX): load it first with --plug rybus",
               static_cast<unsigned long long>(status));
    return ryhost::Failed(status) ? status : ryhost::kStatusNotRegistered;
  }
  comms->console =
      plugin.Find<RyConsoleInterface>(kRyConsolePluginIdentity, kRyConsoleInterfaceGuid);
  RyStringSpan topic = ryhost::Span(kTopic);
  status = comms->bus->Subscribe(plugin.self(), &topic, Collect, comms.get(), &comms->subscription);
  if (ryhost::Failed(status)) return status;

  for (int n = 1; n <= kWorkers; ++n) comms->workers.emplace_back(Work, comms.get(), n);
  plugin.Log(Level::kInfo, "started %d workers on \"%.*s\"", kWorkers,
             static_cast<int>(kTopic.size()), kTopic.data());
  std::lock_guard<std::mutex> hold(g_instances_lock);
  g_instances.emplace_back(plugin.self(), std::move(comms));
  return 0;
}

void Unload(Plugin& plugin) {
  std::unique_ptr<Comms> comms;
  {
    std::lock_guard<std::mutex> hold(g_instances_lock);
    for (auto it = g_instances.begin(); it != g_instances.end(); ++it) {
      if (it->first == plugin.self()) {
        comms = std::move(it->second);
        g_instances.erase(it);
        break;
      }
    }
  }
  if (!comms) return;
  comms->stopping.store(true);
  for (std::thread& worker : comms->workers) worker.join();
  // Every publisher has ended, so the collector's handler is not running: the subscription is
  // read without a race.
  if (comms->subscription != 0) comms->bus->Unsubscribe(comms->subscription);
  plugin.Log(Level::kVerbose, "workers joined");
  // The references on the bus and the console interfaces go with comms.
}

}  // namespace

RYHOST_PLUGIN(Load, Unload)
