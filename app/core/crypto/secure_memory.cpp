/*
 * Wipes and compares secret bytes through libsodium, handling empty input first so that neither
 * library call receives an empty buffer's possibly null pointer.
 */
#include "app/core/crypto/secure_memory.h"

#include <sodium.h>

namespace zelvane {

void wipeBytes(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

void wipeBytes(Bytes& bytes) {
  wipeBytes(std::span<std::uint8_t>(bytes));
  bytes.clear();
}

bool constantTimeEquals(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zelvane
