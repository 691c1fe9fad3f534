/*
 * Serves draws from the front of the queue; the size is checked before anything is taken, so a
 * refused draw leaves queue and count unchanged.
 */
#include "app/core/secure_random_fake.h"

#include <stdexcept>

namespace zelvane {

void ScriptedSecureRandom::fill(std::span<std::uint8_t> out) {
  if (out.size() > queued_.size()) throw std::logic_error("ScriptedSecureRandom: no scripted bytes left");
  for (auto& byte : out) {
    byte = queued_.front();
    queued_.pop_front();
  }
  drawn_ += out.size();
}

}  // namespace zelvane
