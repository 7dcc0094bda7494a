// The catalogue of every declared trace point, as data: what the catalogue file that formats
// trace messages is generated from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "trace/trace_point.h"

namespace ry::trace {

struct CatalogueEntry {
  const char* name;
  Component component;
  uint16_t number;
  Level level;
  const char* kinds;  // comma-separated kind names, "-" for none
  const char* format;
};

namespace internal {
template <typename Signature>
struct KindList;
template <typename... K>
struct KindList<void(K...)> {
  static constexpr size_t kLength = ((__builtin_strlen(K::kName) + 1) + ... + 0) + 2;
  struct Text {
    char chars[kLength];
  };
  static constexpr Text Make() {
    Text t{};
    size_t at = 0;
    if constexpr (sizeof...(K) == 0) {
      t.chars[at++] = '-';
    } else {
      bool first = true;
      auto add = [&](const char* name) {
        if (!first) t.chars[at++] = ',';
        first = false;
        for (size_t i = 0; name[i] != 0; ++i) t.chars[at++] = name[i];
      };
      (add(K::kName), ...);
    }
    t.chars[at] = 0;
    return t;
  }
  static constexpr Text kText = Make();
};
}  // namespace internal

inline constexpr CatalogueEntry kCatalogue[] = {
#define RY_TRACE_POINT(name, component, number, level, kinds, format)                              \
  {#name, Component::component, number, Level::level, internal::KindList<void kinds>::kText.chars, \
   format},
#include "trace/points/all.def"
#undef RY_TRACE_POINT
};

inline constexpr size_t kCatalogueSize = sizeof kCatalogue / sizeof kCatalogue[0];

}  // namespace ry::trace
