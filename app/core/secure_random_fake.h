// The test random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

#include "app/core/secure_random.h"

namespace zelvane {

// Hands out exactly the bytes a test queued, in order, across calls; a draw
// beyond them fails (std::logic_error), so a golden test knows every byte used.
class ScriptedSecureRandom final : public SecureRandom {
 public:
  ScriptedSecureRandom() = default;
  explicit ScriptedSecureRandom(ByteView bytes) { push(bytes); }

  void push(ByteView bytes) { queued_.insert(queued_.end(), bytes.begin(), bytes.end()); }
  // Queues `count` bytes of the value `value`.
  void pushRepeated(std::uint8_t value, std::size_t count) { queued_.insert(queued_.end(), count, value); }
  void fill(std::span<std::uint8_t> out) override;

  std::size_t remaining() const { return queued_.size(); }
  std::size_t drawn() const { return drawn_; }

 private:
  std::deque<std::uint8_t> queued_;
  std::size_t drawn_ = 0;
};

}  // namespace zelvane
