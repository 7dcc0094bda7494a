// Trace points: declared once, as data, in trace/points/*.def; emitted with RY_TRACE.
//
//   RY_TRACE(HostStartRuntimeFailed, TraceStatus(status));
//
// The test before a message is the comparison of ProviderList with its sentinel, a load of the
// enable flags and a load of the level; the arguments are evaluated only after it has passed.
// A call whose arguments do not match the point's declared kinds does not compile.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/tracing.h"
#include "platform/types.h"
#include "trace/trace_provider.h"

namespace ry::trace {

enum class Level : uint8_t { Error = 2, Warning = 3, Information = 4, Verbose = 5 };

enum class Component : uint8_t {
#define RY_TRACE_COMPONENT(id, name, ...) id,
#include "trace/components.def"
#undef RY_TRACE_COMPONENT
};

struct ComponentInfo {
  const char* name;
  platform::Guid guid;
};

inline constexpr ComponentInfo kComponents[] = {
#define RY_TRACE_COMPONENT(id, name, d1, d2, d3, a, b, c, d, e, f, g, h) \
  {name, {d1, d2, d3, {a, b, c, d, e, f, g, h}}},
#include "trace/components.def"
#undef RY_TRACE_COMPONENT
};

inline constexpr const ComponentInfo& InfoOf(Component c) {
  return kComponents[static_cast<size_t>(c)];
}

// A counted UTF-16 string: a 16-bit byte length, then that many bytes of characters.
struct CountedWStr {
  uint16_t length;
  const char16_t* chars;  // null sends the text "NULL"
};

// Argument kinds: their identities and spellings come from trace/argument_kinds.def.
enum class ArgumentKind : uint8_t {
#define RY_TRACE_ARGUMENT_KIND(id, name) id,
#include "trace/argument_kinds.def"
#undef RY_TRACE_ARGUMENT_KIND
};

inline constexpr const char* kArgumentKindNames[] = {
#define RY_TRACE_ARGUMENT_KIND(id, name) name,
#include "trace/argument_kinds.def"
#undef RY_TRACE_ARGUMENT_KIND
};

constexpr const char* ArgumentKindName(ArgumentKind kind) {
  return kArgumentKindNames[static_cast<size_t>(kind)];
}

// The argument kinds' types. Each names its catalogue spelling, the C++ values it accepts, the
// value it is passed on as, and how many {address, length} pairs it sends.
struct U64 {
  static constexpr const char* kName = ArgumentKindName(ArgumentKind::U64);
  using Param = uint64_t;
  template <typename A>
  static constexpr bool kAccepts = std::is_integral_v<A> && sizeof(A) == 8;
  static constexpr size_t kPairs = 1;
};
struct U32 {
  static constexpr const char* kName = ArgumentKindName(ArgumentKind::U32);
  using Param = uint32_t;
  template <typename A>
  static constexpr bool kAccepts = std::is_integral_v<A> && sizeof(A) == 4;
  static constexpr size_t kPairs = 1;
};
struct U8 {
  static constexpr const char* kName = ArgumentKindName(ArgumentKind::U8);
  using Param = uint8_t;
  template <typename A>
  static constexpr bool kAccepts = std::is_integral_v<A> && sizeof(A) == 1;
  static constexpr size_t kPairs = 1;
};
struct GuidArg {
  static constexpr const char* kName = ArgumentKindName(ArgumentKind::Guid);
  using Param = const platform::Guid*;
  template <typename A>
  static constexpr bool kAccepts =
      std::is_same_v<A, const platform::Guid*> || std::is_same_v<A, platform::Guid*>;
  static constexpr size_t kPairs = 1;
};
struct Str {
  static constexpr const char* kName = ArgumentKindName(ArgumentKind::Str);
  using Param = const char*;
  template <typename A>
  static constexpr bool kAccepts = std::is_same_v<A, const char*> || std::is_same_v<A, char*> ||
                                   std::is_same_v<A, std::nullptr_t>;
  static constexpr size_t kPairs = 1;
};
struct WStr {
  static constexpr const char* kName = ArgumentKindName(ArgumentKind::WStr);
  using Param = const char16_t*;
  template <typename A>
  static constexpr bool kAccepts =
      std::is_same_v<A, const char16_t*> || std::is_same_v<A, char16_t*> ||
      std::is_same_v<A, std::nullptr_t>;
  static constexpr size_t kPairs = 1;
};
struct CWStr {
  static constexpr const char* kName = ArgumentKindName(ArgumentKind::CWStr);
  using Param = CountedWStr;
  template <typename A>
  static constexpr bool kAccepts = std::is_same_v<A, CountedWStr>;
  static constexpr size_t kPairs = 2;
};

// Encoding of one argument into its {address, length} pairs, advancing out.
void Encode(const uint64_t& v, platform::TraceArgument*& out);
void Encode(const uint32_t& v, platform::TraceArgument*& out);
void Encode(const uint8_t& v, platform::TraceArgument*& out);
void Encode(const platform::Guid* const& v, platform::TraceArgument*& out);
void Encode(const char* const& v, platform::TraceArgument*& out);
void Encode(const char16_t* const& v, platform::TraceArgument*& out);
void Encode(const CountedWStr& v, platform::TraceArgument*& out);

// Sends one message with the host block's logger handle and message flags 0x2B.
void Send(const platform::Guid& guid, uint16_t number, const platform::TraceArgument* args,
          size_t count);

// One emitting routine per argument signature.
template <typename... K>
struct Emitter {
  [[gnu::noinline]] static void Emit(const platform::Guid& guid, uint16_t number,
                                     typename K::Param... values) {
    platform::TraceArgument args[(K::kPairs + ... + 0) + 1] = {};
    platform::TraceArgument* out = args;
    (Encode(values, out), ...);
    Send(guid, number, args, static_cast<size_t>(out - args));
  }
};

template <Component C, uint16_t N, Level L, typename Signature>
struct Point;

template <Component C, uint16_t N, Level L, typename... K>
struct Point<C, N, L, void(K...)> {
  static constexpr Component kComponent = C;
  static constexpr uint16_t kNumber = N;
  static constexpr Level kLevel = L;
  static constexpr size_t kArity = sizeof...(K);
  static const platform::Guid& Guid() { return InfoOf(C).guid; }

  template <typename... A>
  static void Emit(const A&... values) {
    static_assert(sizeof...(A) == sizeof...(K), "wrong number of arguments for this trace point");
    static_assert((K::template kAccepts<std::decay_t<A>> && ...),
                  "an argument does not match the kind this trace point declares");
    Emitter<K...>::Emit(InfoOf(C).guid, N, static_cast<typename K::Param>(values)...);
  }
};

#define RY_TRACE_POINT(name, component, number, level, kinds, format) \
  using name = Point<Component::component, number, Level::level, void kinds>;
#include "trace/points/all.def"
#undef RY_TRACE_POINT

// True when a message of level would be sent now.
inline bool Enabled(Level level) {
  void* head = std::atomic_ref<void*>(ProviderList).load(std::memory_order_relaxed);
  if (head == &ProviderList) [[likely]]
    return false;
  auto* block = static_cast<TraceControlBlock*>(head);
  if ((std::atomic_ref<uint32_t>(block->enable_flags).load(std::memory_order_relaxed) & 1) == 0)
    return false;
  return std::atomic_ref<uint8_t>(block->level).load(std::memory_order_relaxed) >=
         static_cast<uint8_t>(level);
}

}  // namespace ry::trace

#define RY_TRACE(point, ...)                                           \
  do {                                                                 \
    if (::ry::trace::Enabled(::ry::trace::point::kLevel)) [[unlikely]] \
      ::ry::trace::point::Emit(__VA_ARGS__);                           \
  } while (0)
