#include "app/api/onboarding/zelvane_z7_owner_recovery_share_a_registration.h"

#include <ostream>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/packages/zelvane_release_state_endpoints.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {

ZelvaneZ7OwnerRecoveryShareARegistration::ZelvaneZ7OwnerRecoveryShareARegistration(Fields fields)
    : fields_(std::move(fields)) {
  requireCanonicalZelvaneUuid(fields_.registrationId, "registrationId");
  if (fields_.authorityGeneration < 1 || fields_.timeLockRound < 1) {
    throw FormatException("Z7 owner recovery Share-A generation is invalid.");
  }
  requireCanonicalZelvaneBase64Url(fields_.currentVerifierSha256, 32, "currentVerifierSha256");
  requireCanonicalZelvaneBase64Url(fields_.factorCommitmentSha256, 32, "factorCommitmentSha256");
  requireCanonicalZelvaneBase64Url(fields_.packageRootSha256, 32, "packageRootSha256");
  requireCanonicalZelvaneBase64Url(fields_.deathMaterialRootSha256, 32, "deathMaterialRootSha256");
  requireCanonicalZelvaneBase64Url(fields_.shareACommitmentSha256, 32, "shareACommitmentSha256");
  requireCanonicalZelvaneBase64Url(fields_.registrationReceiptSha256, 32, "registrationReceiptSha256");
  requireCanonicalZ7Ciphertext(fields_.timeLockCiphertextBase64Url, "timeLockCiphertextBase64Url", 16384, 64);
  if (fields_.drandNetwork != "drand-quicknet") {
    throw FormatException("Z7 owner recovery Share-A time-lock binding is invalid.");
  }
}

ZelvaneZ7OwnerRecoveryShareARegistration ZelvaneZ7OwnerRecoveryShareARegistration::fromJson(const Json& json) {
  api::requireExactJsonKeys(
      json, {"registration_id", "authority_generation", "current_verifier_sha256", "factor_commitment_sha256",
             "package_root_sha256", "death_material_root_sha256", "time_lock_ciphertext_base64url", "time_lock_round",
             "drand_network", "share_a_commitment_sha256", "registration_receipt_sha256", "registered_at"});
  return ZelvaneZ7OwnerRecoveryShareARegistration(Fields{
      .registrationId = api::requiredString(json, "registration_id"),
      .authorityGeneration = api::requiredInt(json, "authority_generation"),
      .currentVerifierSha256 = api::requiredString(json, "current_verifier_sha256"),
      .factorCommitmentSha256 = api::requiredString(json, "factor_commitment_sha256"),
      .packageRootSha256 = api::requiredString(json, "package_root_sha256"),
      .deathMaterialRootSha256 = api::requiredString(json, "death_material_root_sha256"),
      .timeLockCiphertextBase64Url = api::requiredString(json, "time_lock_ciphertext_base64url"),
      .timeLockRound = api::requiredInt(json, "time_lock_round"),
      .drandNetwork = api::requiredString(json, "drand_network"),
      .shareACommitmentSha256 = api::requiredString(json, "share_a_commitment_sha256"),
      .registrationReceiptSha256 = api::requiredString(json, "registration_receipt_sha256"),
      .registeredAt = api::requiredDateTime(json, "registered_at"),
  });
}

Json ZelvaneZ7OwnerRecoveryShareARegistration::toJson() const {
  Json json = Json::object();
  json["registration_id"] = fields_.registrationId;
  json["authority_generation"] = fields_.authorityGeneration;
  json["current_verifier_sha256"] = fields_.currentVerifierSha256;
  json["factor_commitment_sha256"] = fields_.factorCommitmentSha256;
  json["package_root_sha256"] = fields_.packageRootSha256;
  json["death_material_root_sha256"] = fields_.deathMaterialRootSha256;
  json["time_lock_ciphertext_base64url"] = fields_.timeLockCiphertextBase64Url;
  json["time_lock_round"] = fields_.timeLockRound;
  json["drand_network"] = fields_.drandNetwork;
  json["share_a_commitment_sha256"] = fields_.shareACommitmentSha256;
  json["registration_receipt_sha256"] = fields_.registrationReceiptSha256;
  json["registered_at"] = formatIso8601Utc(fields_.registeredAt);
  return json;
}

std::string ZelvaneZ7OwnerRecoveryShareARegistration::text() const {
  return "ZelvaneZ7OwnerRecoveryShareARegistration(registrationId: " + fields_.registrationId +
         ", authorityGeneration: " + std::to_string(fields_.authorityGeneration) +
         ", timeLockRound: " + std::to_string(fields_.timeLockRound) + ", drandNetwork: " + fields_.drandNetwork +
         ", shareACommitmentSha256: " + fields_.shareACommitmentSha256 +
         ", timeLockCiphertext: <redacted>, registeredAt: " + formatIso8601Utc(fields_.registeredAt) + ")";
}

std::ostream& operator<<(std::ostream& out, const ZelvaneZ7OwnerRecoveryShareARegistration& registration) {
  return out << registration.text();
}

}  // namespace zelvane
