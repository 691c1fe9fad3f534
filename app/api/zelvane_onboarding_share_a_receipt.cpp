/*
 * Parses the Share A receipt by checking the exact key set and then reading each value through a
 * reader that also checks its form.
 */
#include "app/api/zelvane_onboarding_share_a_receipt.h"

#include "app/api/zelvane_api_fields.h"
#include "app/auth/canonical_encoding.h"

namespace zelvane {

ZelvaneZ7OwnerRecoveryShareAReceipt ZelvaneZ7OwnerRecoveryShareAReceipt::fromJson(const Json& json) {
  api::requireExactJsonKeys(json, {"registration_id", "authority_generation", "ciphertext_sha256", "replayed"});
  ZelvaneZ7OwnerRecoveryShareAReceipt out;
  out.registrationId = requireCanonicalZelvaneUuid(api::requiredString(json, "registration_id"), "registrationId");
  out.authorityGeneration = api::requiredPositiveGeneration(json, "authority_generation");
  out.ciphertextSha256 = api::requiredZ7Digest(json, "ciphertext_sha256");
  // The flag must be present as a boolean, but the struct has no field for it, so callers cannot
  // tell a replayed registration from a first one.
  api::requiredBool(json, "replayed");
  return out;
}

}  // namespace zelvane
