// The app server's receipt for a registered owner recovery Share A.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/json.h"

namespace zelvane {

struct ZelvaneZ7OwnerRecoveryShareAReceipt {
  std::string registrationId;
  std::int64_t authorityGeneration = 0;  // >= 1
  std::string ciphertextSha256;

  // Exactly "registration_id" (UUID, "registrationId"), "authority_generation"
  // (positive), "ciphertext_sha256" (digest) and "replayed" (boolean).
  static ZelvaneZ7OwnerRecoveryShareAReceipt fromJson(const Json& json);
};

}  // namespace zelvane
