// Byte strings as the app passes them around, and small helpers on them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvane {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The UTF-8 bytes of a text, unchanged.
inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The bytes as a text, unchanged (no decoding or validation).
inline std::string textOf(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

inline Bytes concatBytes(std::initializer_list<ByteView> parts) {
  Bytes out;
  std::size_t size = 0;
  for (auto part : parts) size += part.size();
  out.reserve(size);
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace zelvane
