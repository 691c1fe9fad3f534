/*
 * Turns the server's JSON account of a finished heartbeat operation into a checked value, or
 * throws. The parent reader checks its own ids, state and generations first, then hands each
 * element of "children" to the child reader, and last compares the children with each other and
 * with the announced count. Both readers first insist on an exact key set, so an added or missing
 * key fails before a value is read. The order of the reads decides which error a caller sees when
 * several fields are bad. Nothing is returned until every check has passed.
 */
#include "app/api/heartbeat/zelvane_z7_heartbeat_final_readback.h"

#include <limits>
#include <set>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/heartbeat/zelvane_key_protocol_heartbeat_rules.h"
#include "app/core/errors.h"

namespace zelvane {

namespace rules = key_protocol_heartbeat;

ZelvaneZ7HeartbeatFinalChildReadback ZelvaneZ7HeartbeatFinalChildReadback::fromJson(const Json& json) {
  api::requireExactJsonKeys(json, {"child_operation_id", "child_idempotency_key", "material_id", "stable_pack_id",
                                   "beneficiary_id", "stable_pack_root_sha256", "stable_pack_byte_size",
                                   "z7_pack_key_envelope_sha256", "share_b_commitment_sha256",
                                   "beneficiary_key_commitment_sha256", "receipt_payload_sha256", "committed_at"});
  // Texts first, then their forms, as the record lists them.
  const std::string childOperationId = api::requiredString(json, "child_operation_id");
  // All five ids are read as texts before one is checked as a UUID. A missing "beneficiary_id" is
  // therefore reported ahead of a malformed "child_operation_id".
  const std::string childIdempotencyKey = api::requiredString(json, "child_idempotency_key");
  const std::string materialId = api::requiredString(json, "material_id");
  const std::string stablePackId = api::requiredString(json, "stable_pack_id");
  const std::string beneficiaryId = api::requiredString(json, "beneficiary_id");
  ZelvaneZ7HeartbeatFinalChildReadback child;
  child.childOperationId = rules::requireUuid(childOperationId, "childOperationId");
  child.childIdempotencyKey = rules::requireUuid(childIdempotencyKey, "childIdempotencyKey");
  child.materialId = rules::requireUuid(materialId, "materialId");
  child.stablePackId = rules::requireUuid(stablePackId, "stablePackId");
  child.beneficiaryId = rules::requireUuid(beneficiaryId, "beneficiaryId");
  // The digests follow the same two passes: all five have to be present before the form of the
  // first is judged.
  const std::string root = api::requiredString(json, "stable_pack_root_sha256");
  const std::string envelope = api::requiredString(json, "z7_pack_key_envelope_sha256");
  const std::string shareB = api::requiredString(json, "share_b_commitment_sha256");
  const std::string beneficiaryKey = api::requiredString(json, "beneficiary_key_commitment_sha256");
  const std::string receipt = api::requiredString(json, "receipt_payload_sha256");
  child.stablePackRootSha256 = rules::requireDigest(root, "stablePackRootSha256");
  child.z7PackKeyEnvelopeSha256 = rules::requireDigest(envelope, "z7PackKeyEnvelopeSha256");
  child.shareBCommitmentSha256 = rules::requireDigest(shareB, "shareBCommitmentSha256");
  child.beneficiaryKeyCommitmentSha256 = rules::requireDigest(beneficiaryKey, "beneficiaryKeyCommitmentSha256");
  // Checked for its form only; the result is dropped because the child has no field for it.
  rules::requireDigest(receipt, "receiptPayloadSha256");
  child.stablePackByteSize = api::requiredInt(json, "stable_pack_byte_size");
  // A size of 1 is the smallest accepted; 0 and negative sizes are refused.
  if (child.stablePackByteSize < 1) throw FormatException("Z7 final heartbeat child byte size is invalid.");
  api::requiredDateTime(json, "committed_at");
  return child;
}

ZelvaneZ7HeartbeatFinalReadback ZelvaneZ7HeartbeatFinalReadback::fromJson(const Json& json) {
  api::requireExactJsonKeys(json, {"operation_id", "idempotency_key", "owner_id", "state", "authority_generation",
                                   "expected_release_generation", "owner_release_generation",
                                   "death_share_b_manifest_sha256", "expected_material_count", "confirmed_at",
                                   "next_check_in_at", "heartbeat_frequency_days", "trigger_state", "children"});
  const std::string operationId = api::requiredString(json, "operation_id");
  const std::string idempotencyKey = api::requiredString(json, "idempotency_key");
  const std::string ownerId = api::requiredString(json, "owner_id");
  ZelvaneZ7HeartbeatFinalReadback readback;
  readback.operationId = rules::requireUuid(operationId, "operationId");
  readback.idempotencyKey = rules::requireUuid(idempotencyKey, "idempotencyKey");
  readback.ownerId = rules::requireUuid(ownerId, "ownerId");

  readback.state = api::requiredString(json, "state");
  readback.authorityGeneration = api::requiredInt(json, "authority_generation");
  readback.expectedReleaseGeneration = api::requiredInt(json, "expected_release_generation");
  readback.ownerReleaseGeneration = api::requiredInt(json, "owner_release_generation");
  // Reads and checks in one step, so a malformed manifest digest is reported before the material
  // count is looked at.
  readback.deathShareBManifestSha256 =
      rules::digestField(json, "death_share_b_manifest_sha256", "deathShareBManifestSha256");
  readback.expectedMaterialCount = api::requiredInt(json, "expected_material_count");
  readback.heartbeatFrequencyDays = api::requiredInt(json, "heartbeat_frequency_days");

  // The key is known to exist from the exact key check above. The reference points into the
  // caller's JSON, and its type is still unchecked here.
  const Json& children = json.at("children");
  // One message covers all of these conditions. The state must equal "COMMITTED" exactly, and the
  // two release generations must pass isNextGeneration as a pair. An expected count of 0 is
  // allowed and goes with an empty array. The array test has to come before the loop below, which
  // takes the elements for children.
  const bool complete = readback.state == kZelvaneZ7CommittedState && readback.authorityGeneration > 0 &&
                        rules::isNextGeneration(readback.expectedReleaseGeneration, readback.ownerReleaseGeneration) &&
                        readback.expectedMaterialCount >= 0 && readback.heartbeatFrequencyDays > 0 &&
                        children.is_array();
  if (!complete) throw FormatException("Z7 heartbeat final readback is not a complete committed result.");

  for (const Json& child : children) {
    // Gives a non-object element its own message before the child reader asks for its keys.
    if (!child.is_object()) throw FormatException("Z7 heartbeat final child must be an object.");
    readback.children.push_back(ZelvaneZ7HeartbeatFinalChildReadback::fromJson(child));
  }
  std::set<std::string> operations;
  std::set<std::string> materials;
  bool distinct = true;
  // insert() stands left of && so that it runs even after a duplicate was found, and the flag
  // never turns true again. With operation ids A, B, A the third insert returns false and
  // `distinct` stays false. Operation ids and material ids are tracked in separate sets; pack and
  // beneficiary ids are not compared.
  for (const ZelvaneZ7HeartbeatFinalChildReadback& child : readback.children) {
    distinct = operations.insert(child.childOperationId).second && distinct;
    distinct = materials.insert(child.materialId).second && distinct;
  }
  // A wrong count shares the message for duplicates: an announced count of 3 with two distinct
  // children ends here too. The cast keeps the comparison signed.
  if (!distinct || readback.expectedMaterialCount != static_cast<std::int64_t>(readback.children.size())) {
    throw FormatException("Z7 heartbeat final child set contains duplicates.");
  }

  // The dates are read after the child set, so a bad date shows up only when the children are in
  // order.
  readback.confirmedAt = api::requiredDateTime(json, "confirmed_at");
  readback.nextCheckInAt = api::requiredDateTime(json, "next_check_in_at");
  api::requiredString(json, "trigger_state");
  return readback;
}

}  // namespace zelvane
