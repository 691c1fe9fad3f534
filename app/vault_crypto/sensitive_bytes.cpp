/*
 * Keeps the two states of the holder consistent: the optional is engaged until disposal, and the
 * in-use mark blocks both a second loan and a disposal.
 */
#include "app/vault_crypto/sensitive_bytes.h"

#include "app/core/crypto/secure_memory.h"

namespace zelvane {

SensitiveBytes::SensitiveBytes(ByteView bytes) : bytes_(std::vector<std::uint8_t>(bytes.begin(), bytes.end())) {}

SensitiveBytes::~SensitiveBytes() {
  if (bytes_) wipeBytes(*bytes_);
}

void SensitiveBytes::beginUse() {
  // Checked first because use() dereferences bytes_ right afterwards.
  if (!bytes_) throw StateError("Sensitive bytes have been disposed.");
  if (inUse_) throw StateError("Sensitive bytes are already in use.");
  inUse_ = true;
}

void SensitiveBytes::dispose() {
  if (!bytes_) return;
  if (inUse_) throw StateError("Sensitive bytes cannot be disposed while in use.");
  wipeBytes(*bytes_);
  bytes_.reset();
}

}  // namespace zelvane
