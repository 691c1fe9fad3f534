/*
 * Parses the owner-key release answer into a read-only record and ties it to the authorization the
 * caller expects. The constructor is private, so outside code gets a first instance only through
 * fromJson, after all its checks have passed.
 */
#include "app/api/recovery/zelvane_z7_level2_owner_key_release.h"

#include <ostream>

#include "app/api/client/zelvane_api_fields.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {

ZelvaneZ7Level2OwnerKeyRelease ZelvaneZ7Level2OwnerKeyRelease::fromJson(const Json& object,
                                                                        const std::string& expectedAuthorizationId) {
  api::requireExactJsonKeys(object, {"authorization_id", "state", "sealed_share_b", "share_b_reference",
                                     "share_b_commitment_sha256", "share_a", "receipt_payload_sha256", "replayed"});
  const Json& state = object.at("state");
  // Tested before the other fields, so an answer in another state is reported as such and not as a
  // bad share or digest.
  if (!state.is_string() || state.get_ref<const std::string&>() != "OWNER_KEY_RELEASED") {
    throw FormatException("Z7 Level 2 owner-key release state is invalid.");
  }
  ZelvaneZ7Level2OwnerKeyRelease out;
  out.authorizationId_ =
      requireCanonicalZelvaneUuid(api::requiredString(object, "authorization_id"), "authorizationId");
  // Kept as a raw JSON object; its contents are not examined here.
  out.sealedShareB_ = api::requiredObject(object, "sealed_share_b");
  out.shareBReference_ =
      requireCanonicalZelvaneUuid(api::requiredString(object, "share_b_reference"), "shareBReference");
  out.shareBCommitmentSha256_ = api::requiredZ7Digest(object, "share_b_commitment_sha256");
  // Checked for form, then dropped.
  api::requiredZ7Digest(object, "receipt_payload_sha256");
  out.shareA_ = ZelvaneZ7Level2ReleasedShareA::fromJson(api::requiredObject(object, "share_a"));
  out.replayed_ = api::requiredBool(object, "replayed");
  // A plain string comparison, so the caller must pass the expected id in canonical form.
  if (out.authorizationId_ != expectedAuthorizationId) {
    throw FormatException("Z7 Level 2 release does not match its authorization.");
  }
  return out;
}

// Share A is printed through its own text(), which decides what it shows.
std::string ZelvaneZ7Level2OwnerKeyRelease::text() const {
  return "ZelvaneZ7Level2OwnerKeyRelease(authorizationId: " + authorizationId_ +
         ", shareBReference: " + shareBReference_ + ", sealedShareB: <redacted>, shareA: " + shareA_.text() + ")";
}

std::ostream& operator<<(std::ostream& out, const ZelvaneZ7Level2OwnerKeyRelease& release) {
  return out << release.text();
}

}  // namespace zelvane
