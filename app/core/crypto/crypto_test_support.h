// Helpers for the crypto wrappers' tests: vectors as hex, repeated bytes and
// single-bit tampering. Only the *_test.cpp files of this folder include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "app/core/bytes.h"
#include "app/core/hex.h"

namespace zelvane::crypto_test {

// The bytes of a lower-case hex vector; a mistyped vector throws.
inline Bytes hex(std::string_view text) {
  auto bytes = hexDecodeLowerCase(text);
  if (!bytes) throw std::invalid_argument("malformed hex in a test vector");
  return *bytes;
}

inline Bytes repeated(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

// A copy with the bits of `mask` flipped in byte `index`.
inline Bytes flipped(ByteView bytes, std::size_t index, std::uint8_t mask = 0x01) {
  Bytes out(bytes.begin(), bytes.end());
  out.at(index) ^= mask;
  return out;
}

}  // namespace zelvane::crypto_test
