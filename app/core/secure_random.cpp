/*
 * Fills the caller's buffer from libsodium, calling sodium_init before each draw; a repeated call
 * returns 1, which is not a failure.
 */
#include "app/core/secure_random.h"

#include <sodium.h>

#include <stdexcept>

namespace zelvane {

void SystemSecureRandom::fill(std::span<std::uint8_t> out) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  randombytes_buf(out.data(), out.size());
}

}  // namespace zelvane
