/*
 * Sends five requests under a user's key-authority path and turns each JSON answer into a record
 * that has passed strict checks. A public method hands its arguments to a file-local coroutine,
 * which builds the path and body, awaits the answer and gives it to the record's fromJson. The
 * readers work from the outside in: the key set comes first, then the version or algorithm where
 * there is one, then the members and the rules that tie them together. A broken rule in these
 * readers throws, so a caller gets a whole record or an exception. Pack assignments nest three
 * levels, and each level checks uniqueness or sums over the level below.
 */
#include "app/api/packages/zelvane_release_state_endpoints.h"

#include <set>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/client/zelvane_endpoint_support.h"
#include "app/core/ascii_text.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/crypto/sha256.h"
#include "app/records/devices/device_enrollment_validation.h"

namespace zelvane {
namespace {

// 2^53 - 1 = 9007199254740991, the largest integer up to which a double holds each whole number
// exactly. Generations in an adoption binding may equal it; 9007199254740992 is refused.
constexpr std::int64_t kMaxBindingInteger = (std::int64_t{1} << 53) - 1;
// This message covers rules between the packages of one assignment (repeats, sizes that do not add
// up); the next one covers a bad field inside a single package.
constexpr std::string_view kPackageBindingInconsistent = "Z7 pack assignment package binding is inconsistent.";
constexpr std::string_view kPackageMetadataInvalid = "Z7 pack assignment package metadata is invalid.";

// [[noreturn]] tells the compiler that control ends here, so the readers can go on after a failed
// check as if the check had held.
[[noreturn]] void fail(std::string_view message) { throw FormatException(std::string(message)); }

// For the outermost answer only. The nested readers rely on their callers, which test is_object()
// first and report a message of their own.
void requireObjectAnswer(const Json& object) {
  if (!object.is_object()) throw FormatException("API response must be a JSON object");
}

// The slash before `rest` is added here, so pass it without one: "release-seal" ends up as
// ".../key-authority/release-seal".
std::string keyAuthorityPath(const std::string& userId, std::string_view rest) {
  return zelvaneUserEndpointPath(userId) + "/key-authority/" + std::string(rest);
}

// An empty text passes, because the loop has nothing to refuse; the caller tests for that itself.
// '+' and '/' of ordinary base64 fail, as '-' and '_' stand in their place.
bool isBase64UrlAlphabet(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// These coroutines take their arguments by value so that the coroutine frame owns them. A
// reference or string_view parameter could dangle once the caller has returned and the task is
// still waiting for the network.
QCoro::Task<ZelvaneZ7ReleaseSeal> getReleaseSeal(ZelvaneApiRequests requests, std::string bearerToken,
                                                 std::string userId) {
  // Checked before the path is built, so a malformed id ends the task with an exception and no
  // request goes out.
  requireCanonicalZelvaneUuid(userId, "userId");
  Json answer = co_await requests.getJson(keyAuthorityPath(userId, "release-seal"), bearerToken);
  co_return ZelvaneZ7ReleaseSeal::fromJson(answer);
}

QCoro::Task<ZelvaneZ7ReleaseHeadAdoptionAuthorization> authorizeAdoption(
    ZelvaneApiRequests requests, std::string authorizationSignature, std::string challengeId,
    std::optional<std::string> emailOtp, std::string idempotencyKey, std::string operationId, std::string bearerToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) {
  // The members go out in the order they are added, and the endpoint test compares the body as
  // text, so moving one of these lines changes the request.
  Json body = Json::object();
  body["operation_id"] = operationId;
  body["idempotency_key"] = idempotencyKey;
  body["challenge_id"] = challengeId;
  body["authorization_signature"] = authorizationSignature;
  // Without a code the member is still sent, as "email_otp":null, and is not left out.
  body["email_otp"] = zelvaneOptionalJsonText(emailOtp);
  const std::string path = keyAuthorityPath(userId, "release-head-adoptions/authorizations");
  // Status 200 is the one listed as success. The step-up token travels in the options and so
  // becomes a request header, not a member of the body.
  ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({200}, stepUpAccessToken);
  Json answer = co_await requests.postJson(path, body, bearerToken, options);
  co_return ZelvaneZ7ReleaseHeadAdoptionAuthorization::fromJson(answer);
}

QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> finalizeAdoption(ZelvaneApiRequests requests,
                                                           std::string authorizationChallengeId, Json receipt,
                                                           std::string bearerToken,
                                                           std::optional<std::string> stepUpAccessToken,
                                                           std::string userId) {
  Json body = Json::object();
  body["authorization_challenge_id"] = authorizationChallengeId;
  // The receipt is embedded as the caller gave it; nothing here looks inside it.
  body["receipt"] = receipt;
  const std::string path = keyAuthorityPath(userId, "release-head-adoptions/finalize");
  ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({200}, stepUpAccessToken);
  Json answer = co_await requests.postJson(path, body, bearerToken, options);
  co_return ZelvaneZ7ReleaseHeadAdoption::fromJson(answer);
}

QCoro::Task<ZelvaneZ7PackAssignments> getPackAssignments(ZelvaneApiRequests requests, std::string bearerToken,
                                                         std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  Json answer = co_await requests.getJson(keyAuthorityPath(userId, "pack-assignments"), bearerToken);
  co_return ZelvaneZ7PackAssignments::fromJson(answer);
}

QCoro::Task<ZelvaneZ7PackAssignments> preparePackAssignments(ZelvaneApiRequests requests, std::string bearerToken,
                                                             std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  // The request carries no arguments, but an empty object is still posted, so the body is "{}".
  // The answer has the same shape as that of the plain read, hence the shared record.
  Json body = Json::object();
  ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({200});
  Json answer =
      co_await requests.postJson(keyAuthorityPath(userId, "pack-assignments/prepare"), body, bearerToken, options);
  co_return ZelvaneZ7PackAssignments::fromJson(answer);
}

}  // namespace

// Note the order of the limits: the maximum comes before the minimum. Both are of type
// std::size_t, so swapping them compiles and then refuses nearly every text.
Bytes requireCanonicalZ7Ciphertext(std::string_view text, std::string_view fieldName, std::size_t maximumBytes,
                                   std::size_t minimumBytes) {
  // The alphabet is tested before decoding so that a wrong character gets its own message: "AQ+D"
  // stops here, while a text with good characters but a bad length or stray bits goes on to the
  // decoder.
  if (text.empty() || text.find('=') != std::string_view::npos || !isBase64UrlAlphabet(text)) {
    fail(std::string(fieldName) + " must be canonical base64url without padding.");
  }
  std::optional<Bytes> bytes = base64UrlDecodeCanonical(text);
  // The empty optional is tested first, which keeps the size() calls from touching a value that is
  // not there. Both limits are inclusive and count decoded bytes, not characters.
  if (!bytes || bytes->size() < minimumBytes || bytes->size() > maximumBytes) {
    fail(std::string(fieldName) + " must be canonical base64url encoding between " + std::to_string(minimumBytes) +
         " and " + std::to_string(maximumBytes) + " bytes.");
  }
  // Moves the buffer out of the optional; returning *bytes alone would copy it.
  return std::move(*bytes);
}

// This reader sees the answer alone, not the request that led to it. It therefore checks the ids
// and generations for form and range, and keeps them in the binding copy for the caller.
ZelvaneZ7ReleaseHeadAdoptionAuthorization ZelvaneZ7ReleaseHeadAdoptionAuthorization::fromJson(const Json& object) {
  requireObjectAnswer(object);
  // The subscripts below read a const object and need each member to exist, so the exact key set
  // has to be settled before them.
  api::requireExactJsonKeys(object, {"version", "binding", "key_authority_request"});
  if (!isJsonText(object["version"], "z7-release-head-adoption-authorization-v1")) {
    fail("Z7 release head adoption authorization version is invalid.");
  }
  const Json& binding = object["binding"];
  const Json& request = object["key_authority_request"];
  if (!binding.is_object() || !request.is_object()) {
    fail("Z7 release head adoption authorization must carry JSON objects.");
  }
  api::requireExactJsonKeys(binding, {"owner_id", "operation_id", "idempotency_key", "device_id", "device_generation",
                                      "client_install_id", "authority_generation", "expected_release_generation",
                                      "authorization_challenge_id", "adoption_body_sha256"});
  // The type is tested before the text is read, so a number in device_id reports "device_id is
  // invalid", while a text that is no canonical UUID gets the UUID message.
  for (std::string_view key : {"owner_id", "operation_id", "idempotency_key", "device_id", "client_install_id",
                               "authorization_challenge_id"}) {
    if (!binding[key].is_string()) fail("Z7 release head adoption " + std::string(key) + " is invalid.");
    requireCanonicalZelvaneUuid(binding[key].get<std::string>(), key);
  }
  for (std::string_view key : {"device_generation", "authority_generation", "expected_release_generation"}) {
    const Json& value = binding[key];
    // The integer test must stay first: the && and || chain reads the number only once its type is
    // known. The accepted range is 1 to 2^53 - 1.
    if (!isJsonInteger(value) || value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > kMaxBindingInteger) {
      fail("Z7 release head adoption " + std::string(key) + " is invalid.");
    }
  }
  const Json& digest = binding["adoption_body_sha256"];
  if (!digest.is_string()) fail("Z7 release head adoption body digest is invalid.");
  // 32 is the length of a SHA-256 digest in bytes, which makes 43 characters of unpadded
  // base64url.
  requireCanonicalZelvaneBase64Url(digest.get<std::string>(), 32, "adoption_body_sha256");
  ZelvaneZ7KeyAuthorityCanonicalRequest keyAuthorityRequest = ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(request);
  // Ties the two halves of the answer together: the binding must name the digest of the very
  // request it comes with. The digests are compared as texts, and since the binding's one is
  // canonical by now, another spelling of the same digest would not match.
  if (keyAuthorityRequest.bodySha256() != digest.get<std::string>()) {
    fail("Z7 release head adoption binding does not match its request.");
  }
  return ZelvaneZ7ReleaseHeadAdoptionAuthorization{.binding = binding,
                                                   .keyAuthorityRequest = std::move(keyAuthorityRequest)};
}

ZelvaneZ7ReleaseHeadAdoption ZelvaneZ7ReleaseHeadAdoption::fromJson(const Json& object) {
  requireObjectAnswer(object);
  api::requireExactJsonKeys(object, {"version", "outcome", "operation_id", "from_owner_release_generation",
                                     "adopted_owner_release_generation", "superseded_operation_ids", "replayed"});
  if (!isJsonText(object["version"], "z7-release-head-adoption-v1") || !isJsonText(object["outcome"], "ADOPTED")) {
    fail("Z7 release head adoption outcome is invalid.");
  }
  ZelvaneZ7ReleaseHeadAdoption adoption;
  adoption.operationId = requireCanonicalZelvaneUuid(api::requiredString(object, "operation_id"), "operation_id");
  adoption.fromOwnerReleaseGeneration = api::requiredPositiveGeneration(object, "from_owner_release_generation");
  adoption.adoptedOwnerReleaseGeneration = api::requiredPositiveGeneration(object, "adopted_owner_release_generation");
  // The head stays or moves by exactly one. From 9, adopted 9 and 10 pass; 11 fails since 11 - 1
  // is 10, and 8 fails since 8 - 1 is 7. Subtracting from the adopted value, which is at least 1,
  // cannot overflow, whereas adding 1 to the other could.
  if (adoption.adoptedOwnerReleaseGeneration != adoption.fromOwnerReleaseGeneration &&
      adoption.adoptedOwnerReleaseGeneration - 1 != adoption.fromOwnerReleaseGeneration) {
    fail("Z7 release head adoption generation is invalid.");
  }
  // The superseded ids are checked for form and repeats and then dropped; the record has no field
  // for them.
  const Json& superseded = object["superseded_operation_ids"];
  if (!superseded.is_array()) fail("Z7 release head adoption superseded operations must be a list.");
  std::set<std::string> seen;
  for (const Json& id : superseded) {
    if (!id.is_string()) fail("Z7 release head adoption superseded operation is invalid.");
    requireCanonicalZelvaneUuid(id.get<std::string>(), "superseded_operation_ids");
    // insert() reports false in `second` when the id is already in the set, which is how a repeat
    // shows.
    if (!seen.insert(id.get<std::string>()).second) fail("Z7 release head adoption superseded operations repeat.");
  }
  // Called for its check alone: the member must be a boolean, but its value is not kept.
  api::requiredBool(object, "replayed");
  return adoption;
}

// The context digest is carried along for the caller, while the ciphertext digest is recomputed
// here from the decoded bytes.
ZelvaneZ7OwnerPackEnvelope ZelvaneZ7OwnerPackEnvelope::fromJson(const Json& object) {
  api::requireExactJsonKeys(object, {"algorithm", "context_sha256", "ciphertext_base64url", "ciphertext_sha256"});
  if (!isJsonText(object["algorithm"], "XCHACHA20-POLY1305")) fail("Z7 owner pack-envelope algorithm is invalid.");
  ZelvaneZ7OwnerPackEnvelope envelope;
  envelope.contextSha256 = api::requiredZ7Digest(object, "context_sha256");
  envelope.ciphertextSha256 = api::requiredZ7Digest(object, "ciphertext_sha256");
  // Any text, the empty one too, goes to the ciphertext check and gets its
  // message; a value that is not a text gets the reader's.
  const Json& ciphertextText = object["ciphertext_base64url"];
  envelope.ciphertextBase64Url = ciphertextText.is_string() ? ciphertextText.get<std::string>()
                                                            : api::requiredString(object, "ciphertext_base64url");
  // The maximum comes first in this call: 49 to 65536 decoded bytes are accepted, ends included.
  const Bytes ciphertext =
      requireCanonicalZ7Ciphertext(envelope.ciphertextBase64Url, "ciphertext_base64url", 65536, 49);
  // The digest covers the decoded bytes, not the base64url text.
  if (base64UrlEncodeUnpadded(sha256(ciphertext)) != envelope.ciphertextSha256) {
    fail("Z7 owner pack-envelope ciphertext digest does not match.");
  }
  return envelope;
}

// Names what the package holds, not the package itself. The revision is left out, so two revisions
// of one message share a key and cannot both be in a pack.
std::string ZelvaneZ7PackAssignmentPackage::membershipKey() const {
  if (contentIdentity) return "message1/" + contentIdentity->beneficiaryId() + "/" + contentIdentity->messageId();
  return assetRef;
}

ZelvaneZ7PackAssignmentPackage ZelvaneZ7PackAssignmentPackage::fromJson(const Json& object) {
  ZelvaneZ7PackAssignmentPackage package;
  // find() is used because the key set is not settled yet and the member may be absent. Its
  // presence decides which of the two key sets applies.
  auto identity = object.find("content_identity");
  if (identity != object.end() && !identity->is_null()) {
    if (!identity->is_object()) fail(kPackageMetadataInvalid);
    package.contentIdentity = BeneficiaryMessageIdentity::fromJson(*identity);
  }
  // The two kinds exclude each other: a message package with an asset_ref has a key too many. A
  // content_identity of null selects the asset list, which does not contain that key, so it is
  // refused as well.
  if (package.contentIdentity) {
    api::requireExactJsonKeys(object, {"encrypted_package_id", "content_identity", "allocation_bps", "key_id",
                                       "ciphertext_object_sha256", "ciphertext_object_size_bytes"});
  } else {
    api::requireExactJsonKeys(object, {"encrypted_package_id", "asset_ref", "allocation_bps", "key_id",
                                       "ciphertext_object_sha256", "ciphertext_object_size_bytes"});
  }
  package.encryptedPackageId =
      requireCanonicalZelvaneUuid(api::requiredString(object, "encrypted_package_id"), "encryptedPackageId");
  if (!package.contentIdentity) {
    const Json& assetRef = object["asset_ref"];
    // The reference is trimmed before it is stored, so " asset-1 " and "asset-1" count as the same
    // asset, and one made of spaces becomes empty and fails below.
    if (!assetRef.is_string()) fail(kPackageMetadataInvalid);
    package.assetRef = trimZelvaneText(assetRef.get<std::string>());
  }
  const Json& allocation = object["allocation_bps"];
  const Json& keyId = object["key_id"];
  // The order matters, as each type test guards the reads after it. The allocation must lie in 1
  // to 10000 and is not kept in the record. The key id is its prefix followed by 43 base64url
  // characters.
  const bool valid = (package.contentIdentity || !package.assetRef.empty()) && isJsonInteger(allocation) &&
                     allocation.get<std::int64_t>() >= 1 && allocation.get<std::int64_t>() <= 10000 &&
                     keyId.is_string() &&
                     ascii::isPrefixedBase64UrlRun(keyId.get_ref<const std::string&>(), "z7.kpack.v1.", 43);
  if (!valid) fail(kPackageMetadataInvalid);
  package.keyId = keyId.get<std::string>();
  package.ciphertextObjectSha256 = api::requiredZ7Digest(object, "ciphertext_object_sha256");
  package.ciphertextObjectSizeBytes = api::requiredPositiveGeneration(object, "ciphertext_object_size_bytes");
  return package;
}

ZelvaneZ7PackAssignment ZelvaneZ7PackAssignment::fromJson(const Json& object) {
  api::requireExactJsonKeys(object, {"beneficiary_id", "stable_pack_id", "stable_pack_root_sha256",
                                     "stable_pack_byte_size", "packages", "owner_pack_envelope"});
  ZelvaneZ7PackAssignment assignment;
  assignment.beneficiaryId =
      requireCanonicalZelvaneUuid(api::requiredString(object, "beneficiary_id"), "beneficiaryId");
  assignment.stablePackId = requireCanonicalZelvaneUuid(api::requiredString(object, "stable_pack_id"), "stablePackId");
  assignment.stablePackRootSha256 = api::requiredZ7Digest(object, "stable_pack_root_sha256");
  assignment.stablePackByteSize = api::requiredPositiveGeneration(object, "stable_pack_byte_size");

  const Json& packages = object["packages"];
  if (!packages.is_array() || packages.empty()) fail("Z7 pack assignment packages must be a non-empty JSON array.");
  // Two sets, because a package can repeat in two ways: under the same package id, or under a new
  // id with the same message or asset.
  std::set<std::string> ids;
  std::set<std::string> memberships;
  std::int64_t total = 0;
  // Repeats are noted here and reported after the loop, so a malformed package later in the list
  // is reported ahead of an earlier repeat.
  bool consistent = true;
  for (const Json& item : packages) {
    if (!item.is_object()) fail("Z7 pack assignment package must be a JSON object.");
    ZelvaneZ7PackAssignmentPackage package = ZelvaneZ7PackAssignmentPackage::fromJson(item);
    if (package.contentIdentity && package.contentIdentity->beneficiaryId() != assignment.beneficiaryId) {
      fail("Z7 message beneficiary mismatch.");
    }
    // After the first repeat the && chain stops inserting, which does no harm since the assignment
    // is refused anyway.
    consistent = consistent && ids.insert(package.encryptedPackageId).second &&
                 memberships.insert(package.membershipKey()).second;
    // Sizes are positive; a sum past the byte size can stop growing there.
    total = total > assignment.stablePackByteSize ? total : total + package.ciphertextObjectSizeBytes;
    // The move comes last in the loop body, after the checks and the sum have read the package.
    assignment.packages.push_back(std::move(package));
  }
  // The sizes must add up exactly. Packages of 10 and 5 bytes fit a pack of 15; a single one of 10
  // in a pack of 9 fails.
  if (!consistent || total != assignment.stablePackByteSize) fail(kPackageBindingInconsistent);

  const Json& envelope = object["owner_pack_envelope"];
  // The member itself is required by the key set above, but null is allowed and leaves
  // ownerPackEnvelope empty.
  if (!envelope.is_null()) {
    if (!envelope.is_object()) fail("Z7 owner pack envelope must be an object or null.");
    assignment.ownerPackEnvelope = ZelvaneZ7OwnerPackEnvelope::fromJson(envelope);
  }
  return assignment;
}

ZelvaneZ7PackAssignments ZelvaneZ7PackAssignments::fromJson(const Json& object) {
  requireObjectAnswer(object);
  api::requireExactJsonKeys(object, {"version", "owner_release_generation", "assignments"});
  if (!isJsonText(object["version"], "z7-pack-assignments-v1")) fail("Z7 pack-assignment version is invalid.");
  ZelvaneZ7PackAssignments result;
  result.ownerReleaseGeneration = api::requiredPositiveGeneration(object, "owner_release_generation");
  const Json& assignments = object["assignments"];
  if (!assignments.is_array()) fail("Z7 pack assignments must be a JSON array.");
  // Beneficiaries and packs must pair one to one, so each side has a set of its own. An empty list
  // passes with both sets empty.
  std::set<std::string> beneficiaries;
  std::set<std::string> packs;
  for (const Json& item : assignments) {
    if (!item.is_object()) fail("Z7 pack assignment must be a JSON object.");
    ZelvaneZ7PackAssignment assignment = ZelvaneZ7PackAssignment::fromJson(item);
    // Unlike a repeated package, a repeat here throws at once, before later assignments are read.
    if (!beneficiaries.insert(assignment.beneficiaryId).second || !packs.insert(assignment.stablePackId).second) {
      fail("Z7 pack assignments contain duplicate bindings.");
    }
    result.assignments.push_back(std::move(assignment));
  }
  return result;
}

QCoro::Task<ZelvaneZ7ReleaseSeal> ZelvaneReleaseStateEndpoints::getZ7ReleaseSeal(std::string bearerToken,
                                                                                 std::string userId) const {
  // This method is no coroutine itself. It copies the requests object into the helper's parameter,
  // so the running task does not hold `this`.
  return getReleaseSeal(apiRequests(), std::move(bearerToken), std::move(userId));
}

QCoro::Task<ZelvaneZ7ReleaseHeadAdoptionAuthorization> ZelvaneReleaseStateEndpoints::authorizeZ7ReleaseHeadAdoption(
    std::string authorizationSignature, std::string challengeId, std::optional<std::string> emailOtp,
    std::string idempotencyKey, std::string operationId, std::string bearerToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) const {
  // Most of these arguments are plain strings, so a swapped pair still compiles; keep the order in
  // step with authorizeAdoption.
  return authorizeAdoption(apiRequests(), std::move(authorizationSignature), std::move(challengeId),
                           std::move(emailOtp), std::move(idempotencyKey), std::move(operationId),
                           std::move(bearerToken), std::move(stepUpAccessToken), std::move(userId));
}

QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> ZelvaneReleaseStateEndpoints::finalizeZ7ReleaseHeadAdoption(
    std::string authorizationChallengeId, Json keyAuthorityReceipt, std::string bearerToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) const {
  return finalizeAdoption(apiRequests(), std::move(authorizationChallengeId), std::move(keyAuthorityReceipt),
                          std::move(bearerToken), std::move(stepUpAccessToken), std::move(userId));
}

QCoro::Task<ZelvaneZ7PackAssignments> ZelvaneReleaseStateEndpoints::getZ7PackAssignments(std::string bearerToken,
                                                                                         std::string userId) const {
  return getPackAssignments(apiRequests(), std::move(bearerToken), std::move(userId));
}

QCoro::Task<ZelvaneZ7PackAssignments> ZelvaneReleaseStateEndpoints::prepareZ7PackAssignments(std::string bearerToken,
                                                                                             std::string userId) const {
  return preparePackAssignments(apiRequests(), std::move(bearerToken), std::move(userId));
}

}  // namespace zelvane
