#include "app/recovery/level2/z7_level2_resume_run.h"

#include <span>

#include "app/core/crypto/secure_memory.h"

namespace zelvane {

Z7Level2SecretText& Z7Level2SecretText::operator=(const Z7Level2SecretText& other) {
  if (this != &other) {
    wipe();
    text_ = other.text_;
  }
  return *this;
}

Z7Level2SecretText& Z7Level2SecretText::operator=(Z7Level2SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = other.text_;
    other.wipe();
  }
  return *this;
}

void Z7Level2SecretText::wipe() noexcept {
  if (!text_.empty()) wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text_.data()), text_.size()));
  text_.clear();
}

}  // namespace zelvane
