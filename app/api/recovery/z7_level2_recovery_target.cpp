/*
 * Validates the parts of a recovery target once, on construction, and writes them as JSON. The
 * members are private and have no setters, so toJson writes them without checking again.
 */
#include "app/api/recovery/z7_level2_recovery_target.h"

#include <ostream>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/core/canonical_encoding.h"

namespace zelvane {

// Members are initialized in declaration order, which fixes the order of the checks. Moving a
// member in the class changes which error an input with two faults gives.
Z7Level2RecoveryTarget::Z7Level2RecoveryTarget(std::string targetDeviceId, std::string targetClientInstallId,
                                               std::int64_t candidateGeneration, std::string targetSigningPublicKey,
                                               const Json& targetSealingPublicJwk)
    : targetDeviceId_(requireCanonicalZelvaneUuid(targetDeviceId, "targetDeviceId")),
      targetClientInstallId_(requireCanonicalZelvaneUuid(targetClientInstallId, "targetClientInstallId")),
      candidateGeneration_(api::requirePositiveClientInt(candidateGeneration)),
      targetSigningPublicKey_(api::requiredZ7PublicKey(targetSigningPublicKey)),
      targetSealingPublicJwk_(api::validatedZ7SealingPublicJwk(targetSealingPublicJwk)) {}

// CurrentRecoveryTarget::toReceiptJson adds its fields to this object, so a key added here would
// also show up in receipts, and the exact key checks of both its readers would refuse it.
Json Z7Level2RecoveryTarget::toJson() const {
  Json out = Json::object();
  out["target_device_id"] = targetDeviceId_;
  out["target_client_install_id"] = targetClientInstallId_;
  out["candidate_generation"] = candidateGeneration_;
  out["target_signing_public_key"] = targetSigningPublicKey_;
  out["target_sealing_public_jwk"] = targetSealingPublicJwk_;
  return out;
}

std::ostream& operator<<(std::ostream& out, const Z7Level2RecoveryTarget& target) {
  return out << writeJson(target.toJson());
}

}  // namespace zelvane
