// Zeroing of secret bytes and comparison that does not leak where bytes differ.
#pragma once

#include <cstdint>
#include <span>

#include "app/core/bytes.h"

namespace zelvane {

// Overwrites the bytes with zeros in a way the compiler cannot optimise away.
void wipeBytes(std::span<std::uint8_t> bytes);

// Overwrites the vector's bytes with zeros, then empties it.
void wipeBytes(Bytes& bytes);

// Whether both hold the same bytes, taking time that depends only on the
// length. Texts of different lengths are unequal (the length is not secret).
bool constantTimeEquals(ByteView a, ByteView b);

// Wipes a byte vector when the enclosing scope ends, however it ends. Used for
// secret intermediates (key copies, shared secrets) inside the crypto wrappers.
class WipeOnExit {
 public:
  explicit WipeOnExit(Bytes& bytes) : bytes_(bytes) {}
  ~WipeOnExit() { wipeBytes(bytes_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Bytes& bytes_;
};

}  // namespace zelvane
