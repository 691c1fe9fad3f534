/*
 * Reads the server's answer to a heartbeat prepare into plain records and then holds those records
 * against the request that was sent. The heartbeat reader checks the exact key set, decodes each
 * death share through the share reader, and throws FormatException on the first fault, so a caller
 * gets a whole record or none. Matching is a separate, later step on the decoded record: first the
 * operation and its counts, then each share against the request item with the same child operation
 * and material. The comparison helpers split a lifecycle context into its own ids and its bound
 * values, so that equality and matching can share the second part.
 */
#include "app/api/heartbeat/zelvane_z7_prepared_heartbeat.h"

#include <map>
#include <set>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/heartbeat/zelvane_key_protocol_heartbeat_rules.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

namespace rules = key_protocol_heartbeat;

constexpr char kManifestMismatch[] = "Z7 heartbeat preparation does not match the request manifest.";
constexpr char kChildMismatch[] = "Z7 heartbeat child context does not match the request manifest.";

// The values that bind a child operation to its heartbeat: everything but
// the child's own operation id and idempotency key.
bool sameBinding(const ZelvaneZ7LifecycleContext& child, const ZelvaneZ7LifecycleContext& parent) {
  // Compares ten of the context's twelve values. The two left out, the operation id and the
  // idempotency key, differ by design between a child and its parent; sameItem checks them against
  // the request item instead. A value added to the context has to be added here too, or neither
  // matching nor equality will notice a difference in it.
  return child.ownerId == parent.ownerId && child.deviceId == parent.deviceId &&
         child.deviceGeneration == parent.deviceGeneration && child.clientInstallId == parent.clientInstallId &&
         child.authorityGeneration == parent.authorityGeneration &&
         child.releaseGeneration == parent.releaseGeneration && child.z7IntentSha256 == parent.z7IntentSha256 &&
         child.authorityBindingSha256 == parent.authorityBindingSha256 && child.stepUpPolicy == parent.stepUpPolicy &&
         child.emailConfirmedAt == parent.emailConfirmedAt;
}

// Full equality of two contexts: the two ids that sameBinding leaves out, then its ten bound
// values. Both equality operators below go through this.
bool sameContext(const ZelvaneZ7LifecycleContext& a, const ZelvaneZ7LifecycleContext& b) {
  return a.operationId == b.operationId && a.idempotencyKey == b.idempotencyKey && sameBinding(a, b);
}

// Holds a prepared share against the request item it claims to answer. The child's operation id
// and idempotency key are compared here, because they are the item's own and not the parent's. The
// item's two registrations have no counterpart in a prepared share, so they take no part.
bool sameItem(const ZelvaneZ7PreparedHeartbeatDeathShare& share, const ZelvaneZ7PrepareHeartbeatDeathShareItem& item) {
  return share.context.operationId == item.childOperationId() &&
         share.context.idempotencyKey == item.childIdempotencyKey() && share.materialId == item.materialId() &&
         share.stablePackId == item.stablePackId() && share.beneficiaryId == item.beneficiaryId() &&
         share.stablePackRootSha256 == item.stablePackRootSha256() &&
         share.stablePackByteSize == item.stablePackByteSize() &&
         share.z7PackKeyEnvelopeSha256 == item.z7PackKeyEnvelopeSha256() &&
         share.shareBCommitmentSha256 == item.shareBCommitmentSha256() &&
         share.beneficiaryKeyCommitmentSha256 == item.beneficiaryKeyCommitmentSha256();
}

}  // namespace

bool ZelvaneZ7PreparedHeartbeatDeathShare::operator==(const ZelvaneZ7PreparedHeartbeatDeathShare& other) const {
  return sameContext(context, other.context) && materialId == other.materialId && stablePackId == other.stablePackId &&
         beneficiaryId == other.beneficiaryId && stablePackRootSha256 == other.stablePackRootSha256 &&
         stablePackByteSize == other.stablePackByteSize && z7PackKeyEnvelopeSha256 == other.z7PackKeyEnvelopeSha256 &&
         shareBCommitmentSha256 == other.shareBCommitmentSha256 &&
         beneficiaryKeyCommitmentSha256 == other.beneficiaryKeyCommitmentSha256;
}

// The shares are compared as a vector, so the same shares in another order make two preparations
// unequal. requireMatches, in contrast, looks shares up by key and accepts them in any order.
bool ZelvaneZ7PreparedHeartbeat::operator==(const ZelvaneZ7PreparedHeartbeat& other) const {
  return operationId == other.operationId && ownerReleaseGeneration == other.ownerReleaseGeneration &&
         sameContext(context, other.context) && expectedReleaseGeneration == other.expectedReleaseGeneration &&
         deathShareBManifestSha256 == other.deathShareBManifestSha256 &&
         expectedMaterialCount == other.expectedMaterialCount && deathShares == other.deathShares;
}

ZelvaneZ7PreparedHeartbeatDeathShare ZelvaneZ7PreparedHeartbeatDeathShare::fromJson(const Json& json) {
  // The exact key set comes first, so the lookups below can rely on each member being present, and
  // an unknown member is refused as well as a missing one.
  api::requireExactJsonKeys(json, {"context", "material_id", "stable_pack_id", "beneficiary_id",
                                   "stable_pack_root_sha256", "stable_pack_byte_size", "z7_pack_key_envelope_sha256",
                                   "share_b_commitment_sha256", "beneficiary_key_commitment_sha256"});
  const Json& context = json.at("context");
  if (!context.is_object()) throw FormatException("Z7 heartbeat death-share context must be an object.");
  // All three ids are read as strings before the first is checked as a UUID. With a malformed
  // material_id and a numeric beneficiary_id, the error is the one for the numeric member.
  const std::string materialId = api::requiredString(json, "material_id");
  const std::string stablePackId = api::requiredString(json, "stable_pack_id");
  const std::string beneficiaryId = api::requiredString(json, "beneficiary_id");
  ZelvaneZ7PreparedHeartbeatDeathShare share;
  share.materialId = rules::requireUuid(materialId, "materialId");
  share.stablePackId = rules::requireUuid(stablePackId, "stablePackId");
  share.beneficiaryId = rules::requireUuid(beneficiaryId, "beneficiaryId");
  share.stablePackRootSha256 = rules::digestField(json, "stable_pack_root_sha256", "stablePackRootSha256");
  share.z7PackKeyEnvelopeSha256 = rules::digestField(json, "z7_pack_key_envelope_sha256", "z7PackKeyEnvelopeSha256");
  share.shareBCommitmentSha256 = rules::digestField(json, "share_b_commitment_sha256", "shareBCommitmentSha256");
  share.beneficiaryKeyCommitmentSha256 =
      rules::digestField(json, "beneficiary_key_commitment_sha256", "beneficiaryKeyCommitmentSha256");
  share.stablePackByteSize = api::requiredInt(json, "stable_pack_byte_size");
  // A size of 1 is the smallest accepted, the same lower bound that the request item sets; 0 and
  // negative sizes are refused.
  if (share.stablePackByteSize < 1) throw FormatException("Z7 stable pack byte size is invalid.");
  // Decoded last, so a fault in the share's own members is reported before one inside its context.
  share.context = ZelvaneZ7LifecycleContext::fromJson(context);
  return share;
}

ZelvaneZ7PreparedHeartbeat ZelvaneZ7PreparedHeartbeat::fromJson(const Json& json) {
  api::requireExactJsonKeys(
      json, {"operation_id", "state", "confirmed_at", "next_check_in_at", "heartbeat_frequency_days", "trigger_state",
             "owner_release_generation", "heartbeat_context", "expected_release_generation",
             "death_share_b_manifest_sha256", "expected_material_count", "death_share_b", "replayed"});
  // Thirteen keys are required but seven values are kept. The others are checked for form further
  // down and then dropped.
  const Json& context = json.at("heartbeat_context");
  const Json& shares = json.at("death_share_b");
  if (!context.is_object() || !shares.is_array()) throw FormatException("Z7 heartbeat response is invalid.");

  ZelvaneZ7PreparedHeartbeat prepared;
  prepared.operationId = rules::uuidField(json, "operation_id", "operationId");
  // The frequency is held in a local only for the range check below; the record has no member for
  // it.
  const std::int64_t frequency = api::requiredInt(json, "heartbeat_frequency_days");
  prepared.ownerReleaseGeneration = api::requiredInt(json, "owner_release_generation");
  prepared.expectedReleaseGeneration = api::requiredInt(json, "expected_release_generation");
  prepared.deathShareBManifestSha256 =
      rules::digestField(json, "death_share_b_manifest_sha256", "deathShareBManifestSha256");
  prepared.expectedMaterialCount = api::requiredInt(json, "expected_material_count");
  // Shares are appended in the order of the array, and one bad share refuses the whole answer.
  for (const Json& share : shares) {
    if (!share.is_object()) throw FormatException("Z7 heartbeat death-share item must be an object.");
    prepared.deathShares.push_back(ZelvaneZ7PreparedHeartbeatDeathShare::fromJson(share));
  }
  // The stated count has to equal the shares received: a count of 2 with one share is refused,
  // while 0 with an empty array passes. The size is cast to a signed type so that a negative count
  // stays negative in the comparison instead of turning into a huge unsigned number.
  const bool generationsValid =
      frequency >= 1 && prepared.ownerReleaseGeneration >= 0 &&
      rules::isNextGeneration(prepared.expectedReleaseGeneration, prepared.ownerReleaseGeneration) &&
      prepared.expectedMaterialCount == static_cast<std::int64_t>(prepared.deathShares.size());
  if (!generationsValid) throw FormatException("Z7 heartbeat generation is invalid.");

  // These reads are made for their checks alone, as are the dates and the flag below: a missing or
  // mistyped value throws, and the result is discarded.
  api::requiredString(json, "state");
  api::requiredDateTime(json, "confirmed_at");
  api::requiredDateTime(json, "next_check_in_at");
  api::requiredString(json, "trigger_state");
  prepared.context = ZelvaneZ7LifecycleContext::fromJson(context);
  api::requiredBool(json, "replayed");
  return prepared;
}

void ZelvaneZ7PreparedHeartbeat::requireMatches(const ZelvaneZ7PrepareHeartbeatRequest& request,
                                                const std::string& userId) const {
  const auto itemCount = static_cast<std::int64_t>(request.deathShareItems().size());
  // The context's release generation is tied to the answer's own owner generation; the other
  // comparisons tie the answer to the request or to the signed-in user. The number of shares is
  // tested again although the reader did so, because the members are public and a record can be
  // built without the reader. The per-share loop below depends on these equal counts.
  const bool operationMatches = operationId == request.operationId() && context.operationId == request.operationId() &&
                                context.idempotencyKey == request.idempotencyKey() && context.ownerId == userId &&
                                expectedReleaseGeneration == request.expectedGeneration() &&
                                context.releaseGeneration == ownerReleaseGeneration &&
                                expectedMaterialCount == itemCount &&
                                static_cast<std::int64_t>(deathShares.size()) == itemCount;
  if (!operationMatches) throw FormatException(kManifestMismatch);

  // A later item under the same key replaces an earlier one.
  std::map<std::string, const ZelvaneZ7PrepareHeartbeatDeathShareItem*> items;
  // The map points into the request's own items, which the caller's reference keeps alive for this
  // call. Canonical UUIDs contain no colon, so two different id pairs cannot join into the same
  // key. If a request repeats a key, the map holds fewer entries than the count, and no set of
  // shares can then match.
  for (const ZelvaneZ7PrepareHeartbeatDeathShareItem& item : request.deathShareItems()) {
    items[item.childOperationId() + ":" + item.materialId()] = &item;
  }
  // Each item is prepared once: with the counts equal, a share repeated for
  // one item would otherwise hide an item the server left out.
  std::set<std::string> prepared;
  for (const ZelvaneZ7PreparedHeartbeatDeathShare& share : deathShares) {
    const std::string key = share.context.operationId + ":" + share.materialId;
    auto found = items.find(key);
    // The end test must stay first, since the later tests read through the iterator. With n
    // shares, n items and no key used twice, finding each share's key also proves that each item
    // was prepared, so no second pass over the items is needed.
    if (found == items.end() || !prepared.insert(key).second || !sameItem(share, *found->second) ||
        !sameBinding(share.context, context)) {
      throw FormatException(kChildMismatch);
    }
  }
}

}  // namespace zelvane
