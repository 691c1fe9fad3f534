/*
 * Assembles the body that prepares a heartbeat, from already built registrations up to the whole
 * request. An item takes the two registrations of one package, checks its own ids and digests, and
 * then checks that they agree with what the registrations contain. The request adds the device's
 * authorization data and collects the items. Checks run in the constructors, so toJson() only
 * copies values; text() describes the same data with the sensitive values masked.
 */
#include "app/api/heartbeat/zelvane_z7_prepare_heartbeat_request.h"

#include <ostream>

#include "app/api/heartbeat/zelvane_key_protocol_heartbeat_rules.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {

namespace rules = key_protocol_heartbeat;

ZelvaneZ7PrepareHeartbeatDeathShareItem::ZelvaneZ7PrepareHeartbeatDeathShareItem(Fields fields)
    : fields_(std::move(fields)) {
  // Form checks come first and comparisons last, so a mismatch error below means that the digests
  // themselves were well formed.
  rules::requireUuid(fields_.childOperationId, "childOperationId");
  rules::requireUuid(fields_.childIdempotencyKey, "childIdempotencyKey");
  rules::requireUuid(fields_.materialId, "materialId");
  rules::requireUuid(fields_.stablePackId, "stablePackId");
  rules::requireUuid(fields_.beneficiaryId, "beneficiaryId");
  rules::requireDigest(fields_.stablePackRootSha256, "stablePackRootSha256");
  rules::requireDigest(fields_.z7PackKeyEnvelopeSha256, "z7PackKeyEnvelopeSha256");
  rules::requireDigest(fields_.shareBCommitmentSha256, "shareBCommitmentSha256");
  rules::requireDigest(fields_.beneficiaryKeyCommitmentSha256, "beneficiaryKeyCommitmentSha256");
  if (fields_.stablePackByteSize < 1) throw FormatException("Z7 stable pack byte size is invalid.");
  // The digest is taken over the decoded ciphertext bytes, not over their base64url text; hashing
  // the text would give another value. This ties the announced digest to the envelope sent with
  // it: an item that pairs one package's digest with another package's envelope is refused.
  if (zelvaneBodySha256Base64Url(fields_.packEnvelopeRegistration.envelopeCiphertext()) !=
      fields_.z7PackKeyEnvelopeSha256) {
    throw FormatException("Z7 pack envelope ciphertext digest does not match.");
  }
  // The commitment is sent twice, in the item and inside its Share A registration, and both copies
  // have to be the same text.
  if (fields_.deathShareARegistration.beneficiaryKeyCommitmentSha256() != fields_.beneficiaryKeyCommitmentSha256) {
    throw FormatException("Z7 beneficiary key commitment does not match death Share A.");
  }
}

Json ZelvaneZ7PrepareHeartbeatDeathShareItem::toJson() const {
  Json json = Json::object();
  json["child_operation_id"] = fields_.childOperationId;
  json["child_idempotency_key"] = fields_.childIdempotencyKey;
  json["material_id"] = fields_.materialId;
  json["stable_pack_id"] = fields_.stablePackId;
  json["beneficiary_id"] = fields_.beneficiaryId;
  json["stable_pack_root_sha256"] = fields_.stablePackRootSha256;
  json["stable_pack_byte_size"] = fields_.stablePackByteSize;
  json["z7_pack_key_envelope_sha256"] = fields_.z7PackKeyEnvelopeSha256;
  json["share_b_commitment_sha256"] = fields_.shareBCommitmentSha256;
  json["beneficiary_key_commitment_sha256"] = fields_.beneficiaryKeyCommitmentSha256;
  // The registrations are nested as objects of their own, with their ciphertexts in full.
  json["pack_envelope_registration"] = fields_.packEnvelopeRegistration.toJson();
  json["death_share_a_registration"] = fields_.deathShareARegistration.toJson();
  return json;
}

// The nested text() calls already mask the ciphertexts. The item's idempotency key and its own
// digests are left out.
std::string ZelvaneZ7PrepareHeartbeatDeathShareItem::text() const {
  return "ZelvaneZ7PrepareHeartbeatDeathShareItem(childOperationId: " + fields_.childOperationId +
         ", materialId: " + fields_.materialId + ", stablePackId: " + fields_.stablePackId +
         ", beneficiaryId: " + fields_.beneficiaryId +
         ", stablePackByteSize: " + std::to_string(fields_.stablePackByteSize) +
         ", packEnvelopeRegistration: " + fields_.packEnvelopeRegistration.text() +
         ", deathShareARegistration: " + fields_.deathShareARegistration.text() + ")";
}

ZelvaneZ7PrepareHeartbeatRequest::ZelvaneZ7PrepareHeartbeatRequest(Fields fields) : fields_(std::move(fields)) {
  rules::requireUuid(fields_.operationId, "operationId");
  rules::requireUuid(fields_.idempotencyKey, "idempotencyKey");
  rules::requireUuid(fields_.deviceId, "deviceId");
  rules::requireUuid(fields_.challengeId, "challengeId");
  // The signature has to be canonical base64url for 64 bytes; only its form is checked here, not
  // whether it verifies.
  requireCanonicalZelvaneBase64Url(fields_.authorizationSignature, 64, "authorizationSignature");
  // The checked result replaces the caller's value, so toJson() sends what validEmailOtp returned.
  // The code is optional, and an empty optional later becomes null.
  fields_.emailOtp = rules::validEmailOtp(fields_.emailOtp);
  // Generation 0 is accepted; only negative values are refused.
  if (fields_.expectedGeneration < 0) throw FormatException("Z7 heartbeat request is invalid.");
}

Json ZelvaneZ7PrepareHeartbeatRequest::toJson() const {
  // Starts as an array so that a request without items sends [] and not null. The items keep the
  // order of the list.
  Json items = Json::array();
  for (const ZelvaneZ7PrepareHeartbeatDeathShareItem& item : fields_.deathShareItems) items.push_back(item.toJson());
  Json json = Json::object();
  json["operation_id"] = fields_.operationId;
  json["idempotency_key"] = fields_.idempotencyKey;
  json["device_id"] = fields_.deviceId;
  json["expected_generation"] = fields_.expectedGeneration;
  json["challenge_id"] = fields_.challengeId;
  json["authorization_signature"] = fields_.authorizationSignature;
  // The key is written even without a code, with null as its value. Both branches are wrapped in
  // Json because the conditional operator needs a common type.
  json["email_otp"] = fields_.emailOtp ? Json(*fields_.emailOtp) : Json(nullptr);
  // Sent as null in each request; Fields supplies no value for it.
  json["nonce"] = nullptr;
  json["heartbeat_frequency_days"] = fields_.heartbeatFrequencyDays;
  json["death_share_b_items"] = std::move(items);
  json["heartbeat_client_contract"] = kZelvaneZ7HeartbeatClientContract;
  return json;
}

// Tells whether a code was given, as "<redacted>" or "none", without showing it. The items appear
// only as a count, which keeps the line short however many packages there are.
std::string ZelvaneZ7PrepareHeartbeatRequest::text() const {
  return "ZelvaneZ7PrepareHeartbeatRequest(operationId: " + fields_.operationId +
         ", idempotencyKey: " + fields_.idempotencyKey + ", deviceId: " + fields_.deviceId +
         ", expectedGeneration: " + std::to_string(fields_.expectedGeneration) +
         ", challengeId: " + fields_.challengeId +
         ", authorizationSignature: <redacted>, emailOtp: " + (fields_.emailOtp ? "<redacted>" : "none") +
         ", heartbeatFrequencyDays: " + std::to_string(fields_.heartbeatFrequencyDays) +
         ", deathShareItems: " + std::to_string(fields_.deathShareItems.size()) + ")";
}

std::ostream& operator<<(std::ostream& out, const ZelvaneZ7PrepareHeartbeatDeathShareItem& item) {
  return out << item.text();
}

std::ostream& operator<<(std::ostream& out, const ZelvaneZ7PrepareHeartbeatRequest& request) {
  return out << request.text();
}

}  // namespace zelvane
