// The source of secret randomness, injected wherever keys, nonces or ids are made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "app/core/bytes.h"

namespace zelvane {

class SecureRandom {
 public:
  virtual ~SecureRandom() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;
  Bytes bytes(std::size_t count) {
    Bytes out(count);
    fill(out);
    return out;
  }
};

// The operating system's generator, through libsodium.
class SystemSecureRandom final : public SecureRandom {
 public:
  void fill(std::span<std::uint8_t> out) override;
};

}  // namespace zelvane
