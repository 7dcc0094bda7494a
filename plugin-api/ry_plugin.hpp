// The C++ header of the plugin interface: thin holders over the C declarations, so that a C++
// plugin is a dozen lines. Everything here is inline and calls the host only through the
// operation table of the plugin's own Plugin object; nothing is linked.
//
//   #include "ry_plugin.hpp"
//
//   static ryhost::Status Load(ryhost::Plugin& plugin, const RyPluginStartInfo&) {
//     plugin.Log(ryhost::Level::kInfo, "hello from %s", "a C++ plugin");
//     return 0;
//   }
//   RYHOST_PLUGIN(Load, nullptr)
//
// Ownership: Ref<T> owns one strong reference on a host object and releases it when it goes;
// WeakRef<T> one weak reference. StringBuilder owns its buffer object. Logger owns one reference
// on a Logger object and detaches it before releasing it when it was attached. None of them is
// copyable; all are movable. Each holds the address of the host's operation table, which stays
// valid for the life of the process.
//
// Threads: a holder is used by one thread at a time; the host operations behind them may be
// called from any thread (Logger::Read only from one thread at a time per logger).
//
// Failures: operations that can fail return a Status (0 success, negative failure) or, for the
// lookups, an empty holder and the status through an optional out parameter. A slot the host does
// not provide (null in the table) fails with kStatusUnsupported, and logging through it does
// nothing.
#ifndef RY_PLUGIN_HPP_
#define RY_PLUGIN_HPP_

#include <cstdarg>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ry_host_api.h"
#include "ry_plugin.h"
#include "ry_status.h"

#define RYHOST_EXPORT __attribute__((visibility("default")))

namespace ryhost {

using Status = RyStatus;

// The host's own status codes that plugins meet most.
inline constexpr Status kStatusUnsupported = RY_STATUS_UNSUPPORTED;
inline constexpr Status kStatusOutOfMemory = RY_STATUS_OUT_OF_MEMORY;
inline constexpr Status kStatusInvalidArgument = RY_STATUS_INVALID_ARGUMENT;
inline constexpr Status kStatusNotRegistered = RY_STATUS_NOT_REGISTERED;
inline constexpr Status kStatusNotFound = RY_STATUS_NOT_FOUND;

inline constexpr bool Failed(Status status) {
  return status < 0;
}

// The levels of log records (ry_levels.h): the numbering of the host's trace levels.
enum class Level : uint32_t {
  kCritical = RY_LEVEL_CRITICAL,
  kError = RY_LEVEL_ERROR,
  kWarning = RY_LEVEL_WARNING,
  kInfo = RY_LEVEL_INFO,
  kVerbose = RY_LEVEL_VERBOSE,
};

// A span over text the caller keeps alive.
inline RyStringSpan Span(std::string_view text) {
  return RyStringSpan{text.size(), text.data()};
}
inline RyStringSpan Span(std::u16string_view text) {
  return RyStringSpan{text.size() * sizeof(char16_t), text.data()};
}
inline std::string_view View(const RyStringSpan& span) {
  return {static_cast<const char*>(span.chars), static_cast<size_t>(span.length)};
}

// One strong reference on the host object whose body is a T.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns (for example from a create operation).
  Ref(const RyHostApi* api, T* body) : api_(api), body_(body) {}
  // Adds a reference of its own on body.
  static Ref Retain(const RyHostApi* api, T* body) {
    if (body != nullptr) api->RetainObject(const_cast<std::remove_const_t<T>*>(body));
    return Ref(api, body);
  }
  Ref(Ref&& other) noexcept : api_(other.api_), body_(std::exchange(other.body_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = other.api_;
      body_ = std::exchange(other.body_, nullptr);
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }

  T* get() const { return body_; }
  T* operator->() const { return body_; }
  explicit operator bool() const { return body_ != nullptr; }
  const RyHostApi* api() const { return api_; }

  // Gives the reference up to the caller.
  T* release() { return std::exchange(body_, nullptr); }
  void reset() {
    if (T* body = std::exchange(body_, nullptr))
      api_->ReleaseObject(const_cast<std::remove_const_t<T>*>(body));
  }
  // For an out parameter of a create operation: drops the current reference and hands out the
  // place the new one is stored in.
  T** out(const RyHostApi* api) {
    reset();
    api_ = api;
    return &body_;
  }

 private:
  const RyHostApi* api_ = nullptr;
  T* body_ = nullptr;
};

// One weak reference: does not keep the object alive; Lock gives a strong one while it lives.
template <class T>
class WeakRef {
 public:
  WeakRef() = default;
  explicit WeakRef(const Ref<T>& strong) : api_(strong.api()) {
    if (strong)
      api_->RetainWeakReference(const_cast<std::remove_const_t<T>*>(strong.get()), &weak_);
  }
  WeakRef(WeakRef&& other) noexcept
      : api_(other.api_), weak_(std::exchange(other.weak_, nullptr)) {}
  WeakRef& operator=(WeakRef&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = other.api_;
      weak_ = std::exchange(other.weak_, nullptr);
    }
    return *this;
  }
  WeakRef(const WeakRef&) = delete;
  WeakRef& operator=(const WeakRef&) = delete;
  ~WeakRef() { reset(); }

  // A strong reference, or an empty one once the object is destroyed.
  Ref<T> Lock() const {
    if (weak_ == nullptr) return {};
    void* body = nullptr;
    if (api_->UpgradeWeakReference(weak_, &body) <= 0 || body == nullptr) return {};
    return Ref<T>(api_, static_cast<T*>(body));
  }
  void reset() {
    if (void* weak = std::exchange(weak_, nullptr)) api_->ReleaseWeakReference(weak);
  }

 private:
  const RyHostApi* api_ = nullptr;
  void* weak_ = nullptr;
};

// A UTF-8 string builder whose buffer is a host string object. The first failure sticks: later
// appends do nothing and status() reports it.
class StringBuilder {
 public:
  StringBuilder(RyPluginObject* self, uint64_t capacity = 64,
                RyAllocTag tag = RY_ALLOC_TAG('R', 'y', 'S', 'B'))
      : api_(self->host_api) {
    status_ = api_->InitStringBuilderUtf8 != nullptr
                  ? api_->InitStringBuilderUtf8(self, &builder_, capacity, tag)
                  : kStatusUnsupported;
  }
  StringBuilder(const StringBuilder&) = delete;
  StringBuilder& operator=(const StringBuilder&) = delete;
  ~StringBuilder() {
    if (builder_.buffer != nullptr) api_->ReleaseStringBuilderUtf8(&builder_);
  }

  StringBuilder& Append(std::string_view text) {
    if (!Failed(status_)) {
      RyStringSpan span = Span(text);
      status_ = api_->AppendStringUtf8(&builder_, &span);
    }
    return *this;
  }
  StringBuilder& AppendFormat(const char* format, ...)
      __attribute__((format(RY_PRINTF_ARCHETYPE, 2, 3))) {
    va_list args;
    va_start(args, format);
    if (!Failed(status_)) status_ = api_->AppendFormatUtf8(&builder_, format, args);
    va_end(args);
    return *this;
  }

  Status status() const { return status_; }
  // The text built so far (empty after a failure of the set-up).
  std::string_view view() const {
    return builder_.buffer != nullptr ? View(builder_.buffer->text) : std::string_view();
  }
  // The buffer as a string object of its own (one new reference).
  Ref<RyStringObject> Take() {
    if (builder_.buffer == nullptr) return {};
    return Ref<RyStringObject>::Retain(api_, builder_.buffer);
  }

 private:
  const RyHostApi* api_;
  RyStringBuilder builder_{};
  Status status_;
};

// The plugin itself: its Plugin object body and the host's operation table behind it.
class Plugin {
 public:
  explicit Plugin(RyPluginObject* self) : self_(self) {}

  RyPluginObject* self() const { return self_; }
  const RyHostApi& host() const { return *self_->host_api; }

  // Sets the identity by which other plugins find this one.
  void SetIdentity(const RyGuid& identity) const {
    uint8_t bytes[16];
    static_assert(sizeof identity == sizeof bytes);
    __builtin_memcpy(bytes, &identity, sizeof bytes);
    RySetIdentity(self_, bytes);
  }

  // Publishes an interface: Descriptor starts with an RyInterfaceDescriptor whose size and guid
  // are filled in.
  template <class Descriptor>
  Status Register(const Descriptor& descriptor) const {
    static_assert(std::is_standard_layout_v<Descriptor>);
    return host().RegisterInterface(self_,
                                    reinterpret_cast<const RyInterfaceDescriptor*>(&descriptor));
  }

  // The interface guid of the plugin whose identity is identity, or an empty holder.
  template <class Interface>
  Ref<const Interface> Find(const RyGuid& identity, const RyGuid& guid,
                            Status* status = nullptr) const {
    RyInterfaceDescriptor* found = nullptr;
    Status s = host().FindInterface(&identity, &guid, &found);
    if (status != nullptr) *status = s;
    if (Failed(s) || found == nullptr) return {};
    return Ref<const Interface>(self_->host_api, reinterpret_cast<const Interface*>(found));
  }

  // Writes one log record on behalf of this plugin to every attached logger.
  void Log(Level level, const char* format, ...) const
      __attribute__((format(RY_PRINTF_ARCHETYPE, 3, 4))) {
    va_list args;
    va_start(args, format);
    LogV(level, nullptr, 0, format, args);
    va_end(args);
  }
  // The same with a source text and number of the caller's (a file and line, say).
  void LogV(Level level, const char* source, uint32_t source_number, const char* format,
            va_list args) const {
    if (host().WriteLogRecordV == nullptr) return;
    host().WriteLogRecordV(self_, 0, static_cast<uint32_t>(level), 0, source, source_number, format,
                           args);
  }

  // Names the calling thread (shown in its log records).
  Status SetThreadName(std::u16string_view name) const {
    if (host().SetThreadName == nullptr) return kStatusUnsupported;
    RyStringSpan span = Span(name);
    return host().SetThreadName(&span);
  }

 private:
  RyPluginObject* self_;
};

// A Logger object: a ring the host's log-record writer fills while it is attached, and which its
// creator reads.
class Logger {
 public:
  Logger() = default;
  // Creates a logger whose ring holds at least size bytes.
  static Logger Create(const Plugin& plugin, uint32_t size, Status* status) {
    Logger logger;
    logger.plugin_ = plugin.self();
    const RyHostApi& host = plugin.host();
    if (host.CreateLogger == nullptr) {
      *status = kStatusUnsupported;
      return logger;
    }
    void* body = nullptr;
    *status = host.CreateLogger(plugin.self(), &body, size);
    if (!Failed(*status)) logger.logger_ = Ref<void>(plugin.self()->host_api, body);
    return logger;
  }
  Logger(Logger&& other) noexcept
      : plugin_(other.plugin_),
        logger_(std::move(other.logger_)),
        attached_(std::exchange(other.attached_, false)) {}
  Logger& operator=(Logger&& other) noexcept {
    if (this != &other) {
      Detach();
      plugin_ = other.plugin_;
      logger_ = std::move(other.logger_);
      attached_ = std::exchange(other.attached_, false);
    }
    return *this;
  }
  ~Logger() { Detach(); }

  explicit operator bool() const { return static_cast<bool>(logger_); }
  void* get() const { return logger_.get(); }

  // From now on every record written reaches this logger.
  Status Attach() {
    if (!logger_ || attached_) return kStatusInvalidArgument;
    Status status = host().AttachLogger(plugin_, logger_.get());
    attached_ = !Failed(status);
    return status;
  }
  // Stops the records; returns when no writer is inside the logger any more.
  void Detach() {
    if (attached_) host().DetachLogger(plugin_, logger_.get());
    attached_ = false;
  }
  // Waits up to timeout_ms for records (or for extra, when not null); true when records came.
  // Call it only after Read (or ReadAll) said nothing is left: the consumer loop is
  //   for (;;) { logger.ReadAll(on_record); logger.Wait(extra, timeout_ms); }
  // A wait that follows one that had records first lingers for up to about a millisecond,
  // looking at the ring every 20-100 us with the reader-busy flag held, so that writers skip
  // the event while records keep coming; each record then arrives within one pause.
  bool Wait(RyHandle extra, uint64_t timeout_ms) const {
    return logger_ && host().WaitForLogRecords(plugin_, logger_.get(), extra, timeout_ms) != 0;
  }
  // Hands every waiting record to on_record(const RyLogRecord*, uint32_t size) -> bool, which
  // returns true to stop. True when records may still be waiting: read again before waiting.
  template <class OnRecord>
  bool Read(OnRecord& on_record) const {
    if (!logger_) return false;
    auto trampoline = [](void* user, const RyLogRecord* record, uint32_t size) -> int32_t {
      return (*static_cast<OnRecord*>(user))(record, size) ? 1 : 0;
    };
    return host().ReadLogRecords(plugin_, logger_.get(), trampoline, &on_record) != 0;
  }
  // Reads until nothing is left: every record waiting now and those that arrive meanwhile.
  template <class OnRecord>
  void ReadAll(OnRecord& on_record) const {
    while (Read(on_record)) {
    }
  }

 private:
  const RyHostApi& host() const { return *plugin_->host_api; }

  RyPluginObject* plugin_ = nullptr;
  Ref<void> logger_;
  bool attached_ = false;
};

namespace detail {

template <class Load, class Unload>
Status Dispatch(RyPluginObject* self, uint32_t reason, void* info, Load load, Unload unload) {
  Plugin plugin(self);
  if (reason == RY_ENTRY_LOAD) {
    if constexpr (!std::is_null_pointer_v<Load>) {
      return load(plugin, *static_cast<const RyPluginStartInfo*>(info));
    }
  } else if (reason == RY_ENTRY_UNLOAD) {
    if constexpr (!std::is_null_pointer_v<Unload>) unload(plugin);
  }
  return 0;
}

}  // namespace detail
}  // namespace ryhost

// Defines the module's SaPluginEntry export. load is called for the load reason, as
// Status load(ryhost::Plugin&, const RyPluginStartInfo&); unload for the unload reason, as
// void unload(ryhost::Plugin&). Either may be nullptr.
#define RYHOST_PLUGIN(load, unload)                                                      \
  extern "C" RYHOST_EXPORT RyStatus SaPluginEntry(RyPluginObject* self, uint32_t reason, \
                                                  void* info) {                          \
    return ::ryhost::detail::Dispatch(self, reason, info, load, unload);                 \
  }

#endif  // RY_PLUGIN_HPP_
