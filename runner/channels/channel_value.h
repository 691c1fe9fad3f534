// The values that cross a method channel on the runner's side, as the
// toolkit's standard method codec carries them: null, booleans, 32-bit and
// 64-bit integers (kept apart), doubles, UTF-8 texts, byte lists (kept apart
// from lists), lists and maps with text keys.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "app/core/bytes.h"

namespace zelvane {

class ChannelValue;
using ChannelList = std::vector<ChannelValue>;
using ChannelMap = std::map<std::string, ChannelValue>;

class ChannelValue : public std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, Bytes,
                                         ChannelList, ChannelMap> {
 public:
  using variant::variant;
  ChannelValue() = default;
  // A text literal is a text, never a boolean.
  ChannelValue(const char* text) : variant(std::string(text)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(*this); }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(*this);
  }
  template <typename T>
  const T* get() const {
    return std::get_if<T>(this);
  }
  template <typename T>
  T* get() {
    return std::get_if<T>(this);
  }
};

// Zero-fills every byte list inside the value (nested ones too), keeping the
// value's shape; for the codec's own copies of keys and secrets.
void wipeChannelValue(ChannelValue& value);

}  // namespace zelvane
