/*
 * Turns the JSON answers of the level-2 recovery stages into typed records and gives those records
 * their printable forms. Each `fromJson` first pins the exact key set, then checks field by field
 * and returns a record only once every check has passed, so a caller does not see a half-filled
 * one. The stream operators either call the record's `text()` or print chosen fields directly.
 * Nothing here keeps state between calls; the release preparation is the one reader that also
 * compares the answer with a value its caller already holds.
 */
#include "app/api/recovery/zelvane_level2_recovery_records.h"

#include <ostream>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/packages/zelvane_release_state_endpoints.h"
#include "app/core/canonical_encoding.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {

Z7Level2AuthCapability Z7Level2AuthCapability::fromJson(const Json& object) {
  api::requireExactJsonKeys(object, {"auth_capability", "auth_capability_expires_at"});
  Z7Level2AuthCapability out;
  out.authCapability = api::requiredString(object, "auth_capability");
  out.authCapabilityExpiresAt = api::requiredDateTime(object, "auth_capability_expires_at");
  return out;
}

// The expiry is printed because it tells when the capability lapses without revealing it.
std::string Z7Level2AuthCapability::text() const {
  return "Z7Level2AuthCapability(authCapability: <redacted>, expiresAt: " + formatIso8601Utc(authCapabilityExpiresAt) +
         ")";
}

std::ostream& operator<<(std::ostream& out, const Z7Level2AuthCapability& capability) {
  return out << capability.text();
}

Z7Level2AuthCompletion Z7Level2AuthCompletion::fromJson(const Json& object) {
  api::requireExactJsonKeys(object,
                            {"authorization_id", "user_id", "child_authorization_id", "auth_session_id", "state"});
  // `at` can rely on the key being there, since the exact-key check has already run.
  const Json& state = object.at("state");
  // The type test must come first: a null or numeric state then gets the same message as a wrong
  // text and never reaches `get_ref`. The state is checked but not stored, so holding a completion
  // already implies this value.
  if (!state.is_string() || state.get_ref<const std::string&>() != "AUTH_RESET_VERIFIED") {
    throw FormatException("Z7 Level 2 auth completion state is invalid.");
  }
  Z7Level2AuthCompletion out;
  // Two checks with two names: a missing or empty value is reported under the wire key
  // `authorization_id`, a malformed UUID under the member name `authorizationId`.
  out.authorizationId = requireCanonicalZelvaneUuid(api::requiredString(object, "authorization_id"), "authorizationId");
  out.userId = requireCanonicalZelvaneUuid(api::requiredString(object, "user_id"), "userId");
  out.childAuthorizationId =
      requireCanonicalZelvaneUuid(api::requiredString(object, "child_authorization_id"), "childAuthorizationId");
  out.authSessionId = requireCanonicalZelvaneUuid(api::requiredString(object, "auth_session_id"), "authSessionId");
  return out;
}

std::ostream& operator<<(std::ostream& out, const Z7Level2AuthCompletion& completion) {
  return out << "Z7Level2AuthCompletion(authorizationId: " << completion.authorizationId
             << ", userId: " << completion.userId << ", childAuthorizationId: " << completion.childAuthorizationId
             << ", authSessionId: " << completion.authSessionId << ")";
}

Z7Level2DeviceAuthorization Z7Level2DeviceAuthorization::fromJson(const Json& object) {
  api::requireExactJsonKeys(object, {"authorization_id", "user_id", "target_device_id", "candidate_generation",
                                     "supabase_recovery_token_hash", "auth_capability", "auth_capability_expires_at"});
  Z7Level2DeviceAuthorization out;
  out.authorizationId = requireCanonicalZelvaneUuid(api::requiredString(object, "authorization_id"), "authorizationId");
  out.userId = requireCanonicalZelvaneUuid(api::requiredString(object, "user_id"), "userId");
  out.targetDeviceId = requireCanonicalZelvaneUuid(api::requiredString(object, "target_device_id"), "targetDeviceId");
  out.candidateGeneration = api::requiredPositiveGeneration(object, "candidate_generation");
  // The token hash and the capability are opaque here: they must be non-empty, but no UUID or
  // digest form is asked of them.
  out.supabaseRecoveryTokenHash = api::requiredString(object, "supabase_recovery_token_hash");
  out.authCapability = api::requiredString(object, "auth_capability");
  out.authCapabilityExpiresAt = api::requiredDateTime(object, "auth_capability_expires_at");
  return out;
}

// A secret added to this record must be redacted by hand here, because the stream operator prints
// whatever this returns.
std::string Z7Level2DeviceAuthorization::text() const {
  return "Z7Level2DeviceAuthorization(authorizationId: " + authorizationId + ", userId: " + userId +
         ", targetDeviceId: " + targetDeviceId + ", candidateGeneration: " + std::to_string(candidateGeneration) +
         ", supabaseRecoveryTokenHash: <redacted>, authCapability: <redacted>)";
}

std::ostream& operator<<(std::ostream& out, const Z7Level2DeviceAuthorization& authorization) {
  return out << authorization.text();
}

ZelvaneZ7Level2ReleasePreparation ZelvaneZ7Level2ReleasePreparation::fromJson(
    const Json& object, const std::string& expectedAuthorizationId) {
  api::requireExactJsonKeys(
      object, {"authorization_id", "operation_id", "idempotency_key", "key_authority_request", "replayed"});
  // Fields are read into locals because the record is built in one go at the end. A malformed
  // answer is therefore reported as malformed before the authorization is compared.
  std::string authorizationId =
      requireCanonicalZelvaneUuid(api::requiredString(object, "authorization_id"), "authorizationId");
  std::string operationId = requireCanonicalZelvaneUuid(api::requiredString(object, "operation_id"), "operationId");
  std::string idempotencyKey =
      requireCanonicalZelvaneUuid(api::requiredString(object, "idempotency_key"), "idempotencyKey");
  ZelvaneZ7KeyAuthorityCanonicalRequest request =
      ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(api::requiredObject(object, "key_authority_request"));
  const bool replayed = api::requiredBool(object, "replayed");
  // This is a plain string comparison against a canonical lowercase UUID, so an expected id in
  // upper case would not match. It keeps an answer for another authorization from being used for
  // this one.
  if (authorizationId != expectedAuthorizationId) {
    throw FormatException("Z7 Level 2 release preparation does not match its authorization.");
  }
  // The initializers are positional. The first three members are all strings, so a swap here or in
  // the struct would still compile and silently mix up the ids.
  return ZelvaneZ7Level2ReleasePreparation{std::move(authorizationId), std::move(operationId),
                                           std::move(idempotencyKey), std::move(request), replayed};
}

// The idempotency key and the Key Authority request are left out of the text. `replayed` prints as
// 1 or 0 unless the stream has `boolalpha` set.
std::ostream& operator<<(std::ostream& out, const ZelvaneZ7Level2ReleasePreparation& preparation) {
  return out << "ZelvaneZ7Level2ReleasePreparation(authorizationId: " << preparation.authorizationId
             << ", operationId: " << preparation.operationId << ", replayed: " << preparation.replayed << ")";
}

namespace {

// Bounds on the decoded ciphertext, not on its base64url text. A minimum of 1 refuses an empty
// ciphertext.
constexpr std::size_t kMinimumCiphertextBytes = 1;
constexpr std::size_t kMaximumCiphertextBytes = 65536;

}  // namespace

ZelvaneZ7Level2ReleasedShareA ZelvaneZ7Level2ReleasedShareA::fromJson(const Json& object) {
  api::requireExactJsonKeys(object, {"material_format", "drand_network", "time_lock_round", "not_before",
                                     "ciphertext_base64url", "ciphertext_sha256", "share_a_commitment_sha256"});
  ZelvaneZ7Level2ReleasedShareA out;
  out.timeLockRound = api::requiredInt(object, "time_lock_round");
  // Round 0 is refused and round 1 is the lowest accepted.
  if (out.timeLockRound < 1) throw FormatException("Z7 Level 2 Share-A round must be positive.");
  out.notBefore = api::requiredDateTime(object, "not_before");
  const Json& ciphertext = object.at("ciphertext_base64url");
  // A value that is not a string becomes an empty text, so the bounded ciphertext check below
  // refuses it with its own message.
  out.ciphertextBase64Url = ciphertext.is_string() ? ciphertext.get<std::string>() : std::string();
  // The maximum is passed before the minimum; both have the same type, so the compiler would not
  // notice a swap.
  Bytes bytes = requireCanonicalZ7Ciphertext(out.ciphertextBase64Url, "ciphertext_base64url", kMaximumCiphertextBytes,
                                             kMinimumCiphertextBytes);
  const std::string digest = api::requiredZ7Digest(object, "ciphertext_sha256");
  // The digest covers the decoded bytes, not the base64url text. The result is kept in a variable
  // so that the bytes are wiped on a match and on a mismatch alike, before the throw. The digest
  // itself is not stored in the record.
  const bool same = zelvaneBodySha256Base64Url(bytes) == digest;
  wipeBytes(bytes);
  if (!same) throw FormatException("Z7 Level 2 Share-A ciphertext digest does not match.");
  out.materialFormat = api::requiredString(object, "material_format");
  out.drandNetwork = api::requiredString(object, "drand_network");
  out.shareACommitmentSha256 = api::requiredZ7Digest(object, "share_a_commitment_sha256");
  return out;
}

std::string ZelvaneZ7Level2ReleasedShareA::text() const {
  return "ZelvaneZ7Level2ReleasedShareA(drandNetwork: " + drandNetwork +
         ", timeLockRound: " + std::to_string(timeLockRound) + ", ciphertext: <redacted>)";
}

std::ostream& operator<<(std::ostream& out, const ZelvaneZ7Level2ReleasedShareA& shareA) {
  return out << shareA.text();
}

}  // namespace zelvane
