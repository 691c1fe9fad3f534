/*
 * Reads, writes and compares recovery targets together with the digests of their two keys. Both
 * readers end in the one constructor, which computes the digests from the keys, so a digest found
 * in a receipt is only compared and never stored. The receipt form is the level-2 form plus three
 * fields, and toReceiptJson writes the same eight keys that fromReceiptJson demands.
 */
#include "app/api/recovery/current_recovery_target.h"

#include <ostream>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

constexpr char kBindingChanged[] = "Recovery receipt changed its key binding.";

// Hashes the decoded key bytes, not their base64url text.
std::string signingKeyDigest(const std::string& publicKey) {
  std::optional<Bytes> bytes = base64UrlDecodeCanonical(publicKey);
  // The target's constructor has already proven the key canonical.
  return zelvaneBodySha256Base64Url(bytes.value());
}

}  // namespace

// target_ is declared before the digests and so is initialized first. The digests must read the
// member, because the parameter has been moved from by then.
CurrentRecoveryTarget::CurrentRecoveryTarget(Z7Level2RecoveryTarget target)
    : target_(std::move(target)),
      signingKeySha256_(signingKeyDigest(target_.targetSigningPublicKey())),
      sealingKeySha256_(api::z7P256PublicJwkThumbprint(target_.targetSealingPublicJwk())) {}

CurrentRecoveryTarget CurrentRecoveryTarget::fromLevel2Json(const Json& object) {
  api::requireExactJsonKeys(object, {"target_device_id", "target_client_install_id", "candidate_generation",
                                     "target_signing_public_key", "target_sealing_public_jwk"});
  std::string deviceId = api::requiredString(object, "target_device_id");
  std::string installId = api::requiredString(object, "target_client_install_id");
  std::string signingKey = api::requiredString(object, "target_signing_public_key");
  std::int64_t generation = api::requiredInt(object, "candidate_generation");
  // Handed on by reference; the target's constructor keeps its own validated copy.
  const Json& jwk = api::requiredObject(object, "target_sealing_public_jwk");
  return CurrentRecoveryTarget(
      Z7Level2RecoveryTarget(std::move(deviceId), std::move(installId), generation, std::move(signingKey), jwk));
}

CurrentRecoveryTarget CurrentRecoveryTarget::fromReceiptJson(const Json& object) {
  api::requireExactJsonKeys(
      object, {"target_device_id", "target_client_install_id", "candidate_generation", "target_signing_public_key",
               "target_sealing_public_jwk", "target_device_generation", "target_signing_key_sha256",
               "target_sealing_key_sha256"});
  // fromLevel2Json accepts exactly five keys and would refuse the eight of a receipt, so the five
  // are copied out first. The key check above has already shown that they are there.
  Json level2 = Json::object();
  for (const char* key : {"target_device_id", "target_client_install_id", "candidate_generation",
                          "target_signing_public_key", "target_sealing_public_jwk"}) {
    level2[key] = object.at(key);
  }
  CurrentRecoveryTarget target = fromLevel2Json(level2);
  const Json& generation = object.at("target_device_generation");
  const Json& signing = object.at("target_signing_key_sha256");
  const Json& sealing = object.at("target_sealing_key_sha256");
  // Each type test stands before the read it protects, as && stops at the first false. A digest
  // sent as a number, or a generation sent as the text "1", thus ends in the binding message and
  // not in a type error of the JSON library. A generation of 2 is refused as well.
  const bool bound = isJsonInteger(generation) && generation.get<std::int64_t>() == 1 && signing.is_string() &&
                     signing.get_ref<const std::string&>() == target.signingKeySha256_ && sealing.is_string() &&
                     sealing.get_ref<const std::string&>() == target.sealingKeySha256_;
  if (!bound) throw FormatException(kBindingChanged);
  return target;
}

// Compares the keys through their digests, whereas operator== also compares the stored keys
// themselves.
bool CurrentRecoveryTarget::matches(const CurrentRecoveryTarget& other) const {
  return target_.targetDeviceId() == other.target_.targetDeviceId() &&
         target_.targetClientInstallId() == other.target_.targetClientInstallId() &&
         target_.candidateGeneration() == other.target_.candidateGeneration() &&
         signingKeySha256_ == other.signingKeySha256_ && sealingKeySha256_ == other.sealingKeySha256_;
}

Json CurrentRecoveryTarget::toJson() const { return target_.toJson(); }

// The constant 1 is the one device generation that fromReceiptJson takes, so the two must change
// together.
Json CurrentRecoveryTarget::toReceiptJson() const {
  Json out = target_.toJson();
  out["target_device_generation"] = 1;
  out["target_signing_key_sha256"] = signingKeySha256_;
  out["target_sealing_key_sha256"] = sealingKeySha256_;
  return out;
}

std::ostream& operator<<(std::ostream& out, const CurrentRecoveryTarget& target) {
  return out << writeJson(target.toReceiptJson());
}

}  // namespace zelvane
