// Hashing of record fields for the records that promise a hash over the same
// fields as their equality: one running value mixed field by field, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/core/utc_instant.h"

namespace zelvane {

class RecordHasher {
 public:
  template <typename T>
  RecordHasher& add(const T& value) {
    if constexpr (std::is_enum_v<T>) {
      mix(std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(value)));
    } else if constexpr (std::is_same_v<T, UtcInstant>) {
      mix(std::hash<std::int64_t>{}(value.microsecondsSinceEpoch()));
    } else {
      mix(std::hash<T>{}(value));
    }
    return *this;
  }

  template <typename T>
  RecordHasher& add(const std::optional<T>& value) {
    mix(value.has_value() ? 1 : 0);
    if (value) add(*value);
    return *this;
  }

  template <typename T>
  RecordHasher& add(const std::vector<T>& values) {
    mix(values.size());
    for (const auto& value : values) add(value);
    return *this;
  }

  std::size_t value() const { return seed_; }

 private:
  void mix(std::size_t hash) { seed_ ^= hash + 0x9e3779b97f4a7c15ULL + (seed_ << 6) + (seed_ >> 2); }
  std::size_t seed_ = 0;
};

}  // namespace zelvane
