// The level-2 owner-key share recovery request.
#include <limits>

#include "app/core/base64.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/client/key_authority_internal.h"

namespace zelvane {

namespace {

// Shared by the checks that compare members with each other. A single member of the wrong form can
// fail with its own text instead, such as "share_b_reference is invalid."
constexpr char kFailed[] = "Key Authority protocol validation failed.";

using ka::secondsInstant;

// The challenge a share was really sealed for. Its two values replace those of the request when
// the sealed share is parsed and the result is filled in.
struct EarlierChallenge {
  std::string challengeId;
  UtcInstant expiresAt;
};

// The share was sealed for an earlier challenge: the commit receipt must bind
// that challenge to this very request, its target keys and the share digests.
EarlierChallenge validateEarlierCommitReceipt(const Json& receipt, bool allowExpiredReplay, const Json& body,
                                              const Json& response, const Json& sealedShare, UtcInstant now) {
  if (!receipt.is_object()) failKeyAuthority(kFailed);
  bool ok = true;
  for (const char* key : {"operation_id", "idempotency_key", "owner_id", "recovery_parent_id", "device_id"}) {
    // Once one comparison has failed, the short circuit stops further members from being read, so
    // the failure carries the shared text and not that of a later malformed member.
    ok = ok && ka::requiredUuid(receipt, key) == body[key];
  }
  for (const char* key : {"device_generation", "client_install_id", "authority_generation", "material_class", "purpose",
                          "target_signing_key_sha256", "target_sealing_key_sha256"}) {
    // The receipt has had no exact-key check, so each member is looked for before it is read. The
    // body and the response both passed requireExactKeys in the caller and can be indexed
    // directly.
    ok = ok && receipt.contains(key) && receipt[key] == body[key];
  }
  for (const char* key : {"share_b_reference", "share_b_commitment_sha256", "sealed_share_b_sha256"}) {
    // These three are compared with the answer and not the request, since the request knows
    // nothing of the share. They tie the receipt to the share delivered beside it.
    ok = ok && receipt.contains(key) && receipt[key] == response[key];
  }
  if (!ok) failKeyAuthority(kFailed);
  const auto challengeId = ka::requiredUuid(receipt, "challenge_id");
  ka::requiredDigest(receipt, "challenge_nonce_sha256");
  // The expiry comes before the issue time; both are UtcInstant, so swapping them would still
  // compile. The earlier challenge is held to the same clock reading and the same replay choice as
  // the request's own.
  const auto binding = ka::validateChallenge(secondsInstant(ka::requiredPositiveInt(receipt, "challenge_expires_at")),
                                             secondsInstant(ka::requiredPositiveInt(receipt, "challenge_issued_at")),
                                             now, allowExpiredReplay);
  // A share without a "challenge_id" reads as null here, which equals no id and is refused. The
  // expiry must match to the second: one second less than the receipt's is a failure.
  if (sealedShare.value("challenge_id", Json()) != challengeId ||
      ka::requiredPositiveInt(sealedShare, "expires_at") != binding.expiresAt) {
    failKeyAuthority(kFailed);
  }
  return {challengeId, UtcInstant::fromSeconds(binding.expiresAt)};
}

}  // namespace

// Sends an already encoded recovery body unchanged and returns the sealed share. All checks of the
// body come before the post, so a body that fails them is never sent. The answer is then compared
// with the body, the challenge the share belongs to is settled, and only then is the share parsed
// against it. The text arguments are taken by value, so they live in the coroutine frame across
// the wait.
QCoro::Task<KeyAuthorityLevel2OwnerKeyRecoveryResponse> KeyAuthorityClient::recoverOwnerKeyShareFromCanonicalBody(
    bool allowExpiredReplay, std::string bearerToken, std::string canonicalBody, std::string canonicalBodySha256,
    std::string expectedDeviceKeyThumbprint) {
  ka::requireDigest(canonicalBodySha256, "canonicalBodySha256");
  ka::requireDigest(expectedDeviceKeyThumbprint, "expectedDeviceKeyThumbprint");
  Bytes bytes = ka::decodeCanonicalRequestBody(canonicalBody);
  // The digest covers the decoded bytes, not their base64url text. It is checked before parsing,
  // so a mismatch is reported even when the bytes are not JSON.
  if (ka::sha256Base64Url(bytes) != canonicalBodySha256) {
    failKeyAuthority("Canonical Level 2 recovery request digest does not match.");
  }
  auto parsed = ka::parseJsonObjectBytes(bytes);
  if (!parsed) failKeyAuthority("Canonical Level 2 recovery request is invalid.");
  const Json body = *parsed;
  // Later code indexes the body without asking whether a member exists, so a member read below
  // must also be listed here.
  ka::requireExactKeys(body, {"version",
                              "action",
                              "operation_id",
                              "idempotency_key",
                              "owner_id",
                              "recovery_parent_id",
                              "device_id",
                              "client_install_id",
                              "device_generation",
                              "authority_generation",
                              "material_class",
                              "purpose",
                              "challenge_id",
                              "challenge_nonce",
                              "challenge_issued_at",
                              "challenge_expires_at",
                              "target_signing_public_key",
                              "target_signing_key_sha256",
                              "target_sealing_public_jwk",
                              "target_sealing_key_sha256"});
  if (body["version"] != ka::kProtocolVersion || body["action"] != "recover_owner_key_share" ||
      body["material_class"] != "Z7_FACTOR_SPLIT" || body["purpose"] != "level2-owner-key") {
    failKeyAuthority(kFailed);
  }
  KeyAuthorityCanonicalPost post;
  post.operationId = ka::requiredUuid(body, "operation_id");
  post.idempotencyKey = ka::requiredUuid(body, "idempotency_key");
  post.ownerId = ka::requiredUuid(body, "owner_id");
  const auto recoveryParentId = ka::requiredUuid(body, "recovery_parent_id");
  post.deviceId = ka::requiredUuid(body, "device_id");
  post.deviceGeneration = ka::requiredPositiveInt(body, "device_generation");
  post.clientInstallId = ka::requiredUuid(body, "client_install_id");
  const auto authorityGeneration = ka::requiredPositiveInt(body, "authority_generation");
  const auto challengeId = ka::requiredUuid(body, "challenge_id");
  ka::requiredBase64Url(body, "challenge_nonce", 16);
  // Read once, before the wait, and used again for an earlier challenge's receipt. The time the
  // server takes to answer therefore cannot change the verdict.
  const UtcInstant now = clock_.now();
  const auto window = ka::validateChallenge(secondsInstant(ka::requiredPositiveInt(body, "challenge_expires_at")),
                                            secondsInstant(ka::requiredPositiveInt(body, "challenge_issued_at")), now,
                                            allowExpiredReplay);
  const auto signingKey = ka::requiredBase64Url(body, "target_signing_public_key", 32);
  const auto signingKeySha256 = ka::requiredDigest(body, "target_signing_key_sha256");
  if (!ka::isJsonObject(body, "target_sealing_public_jwk")) failKeyAuthority(kFailed);
  const Json sealingJwk = ka::requireP256PublicJwk(body["target_sealing_public_jwk"]);
  const auto sealingKeySha256 = ka::requiredDigest(body, "target_sealing_key_sha256");
  // The dereference relies on signingKey having passed requiredBase64Url above. Both digests must
  // fit the keys they stand beside, and the sealing key must also be the one the caller expects; a
  // body that is consistent in itself but targets another installation's key is refused.
  if (ka::sha256Base64Url(*base64UrlDecodeCanonical(signingKey)) != signingKeySha256 ||
      ka::p256PublicKeyThumbprint(sealingJwk) != sealingKeySha256 || sealingKeySha256 != expectedDeviceKeyThumbprint) {
    failKeyAuthority(kFailed);
  }
  // Five texts and two integers go in by position, so a swapped pair would compile. The order is
  // installation, device generation, device, authority generation, idempotency key, operation,
  // owner.
  ka::validateCommon(post.clientInstallId, post.deviceGeneration, post.deviceId, authorityGeneration,
                     post.idempotencyKey, post.operationId, post.ownerId);
  post.action = "recover_owner_key_share";
  post.authorityGeneration = authorityGeneration;
  post.bearerToken = bearerToken;
  // Sends the very bytes whose digest was checked, not a rewritten form of the parsed body.
  // `bytes` must not be read after this move; `body` serves the later comparisons.
  post.body = std::move(bytes);
  post.bodySha256 = canonicalBodySha256;
  post.purpose = KeyAuthorityPurpose::level2OwnerKey;
  KeyAuthorityPostOptions options;
  auto sent = postCanonicalBody(post, std::move(options));
  const auto response = co_await std::move(sent);

  const Json answer = decodeKeyAuthoritySuccessfulResponse(response);
  ka::requireExactKeys(answer, {"version",
                                "action",
                                "operation_id",
                                "idempotency_key",
                                "owner_id",
                                "recovery_parent_id",
                                "device_id",
                                "device_generation",
                                "authority_generation",
                                "client_install_id",
                                "material_class",
                                "purpose",
                                "sealed_share_b",
                                "share_b_reference",
                                "share_b_commitment_sha256",
                                "sealed_share_b_sha256",
                                "receipt_payload",
                                "receipt_payload_sha256",
                                "receipt_signature",
                                "receipt_signing_key_version",
                                "committed_at"});
  bool same = true;
  for (const char* key :
       {"version", "action", "operation_id", "idempotency_key", "owner_id", "recovery_parent_id", "device_id",
        "device_generation", "authority_generation", "client_install_id", "material_class", "purpose"}) {
    // These twelve members must come back as they were sent. The challenge is not among them: it
    // is found inside the sealed share, which may name an earlier one.
    same = same && answer[key] == body[key];
  }
  if (!same) failKeyAuthority(kFailed);
  const auto shareReference = ka::requiredUuid(answer, "share_b_reference");
  const auto shareCommitment = ka::requiredDigest(answer, "share_b_commitment_sha256");
  // The results of this and the next three calls are dropped. They check form only, and the values
  // reach the caller inside `out.response`.
  ka::requiredDigest(answer, "sealed_share_b_sha256");
  ka::requiredDigest(answer, "receipt_payload_sha256");
  ka::requiredBase64Url(answer, "receipt_signature", 64);
  ka::requiredPositiveInt(answer, "receipt_signing_key_version");
  if (!ka::parseCanonicalIsoTimestamp(ka::requiredString(answer, "committed_at"))) failKeyAuthority(kFailed);
  // Must come before the share is searched with value(), which needs an object.
  if (!ka::isJsonObject(answer, "receipt_payload") || !ka::isJsonObject(answer, "sealed_share_b")) {
    failKeyAuthority(kFailed);
  }
  const Json& sealedShare = answer["sealed_share_b"];
  std::string expectedChallengeId = challengeId;
  UtcInstant expectedExpiry = UtcInstant::fromSeconds(window.expiresAt);
  bool earlier = false;
  // If the share names this request's challenge, the receipt's contents are not examined and even
  // an empty object passes. Any other id, or none, needs a receipt that binds the earlier
  // challenge to this request.
  if (sealedShare.value("challenge_id", Json()) != challengeId) {
    auto prior =
        validateEarlierCommitReceipt(answer["receipt_payload"], allowExpiredReplay, body, answer, sealedShare, now);
    expectedChallengeId = prior.challengeId;
    expectedExpiry = prior.expiresAt;
    earlier = true;
  }
  auto expected = ka::expectedResponseOf(post, authorityGeneration, KeyAuthorityPurpose::level2OwnerKey);
  // Makes a share sealed for another purpose fail, for example one marked "live-factor".
  expected.sealedFactorPurpose = KeyAuthorityPurpose::level2OwnerKey;
  expected.challengeId = expectedChallengeId;
  expected.expiresAt = expectedExpiry;
  KeyAuthorityLevel2OwnerKeyRecoveryResponse out;
  out.sealedFactorResponse = ka::sealedResponseOf(expected);
  // Uses the expiry settled above, which is the earlier challenge's when the share was sealed for
  // that one, and the sealing key digest already matched to the caller's.
  out.sealedFactorResponse.sealedFactor =
      parseSealedFactor(sealedShare, expected, expectedExpiry, shareReference, sealingKeySha256);
  out.sealedFactorResponse.challengeId = expectedChallengeId;
  out.sealedFactorResponse.factorReference = shareReference;
  out.sealedFactorResponse.factorCommitmentSha256 = shareCommitment;
  out.sealedFactorResponse.expiresAt = expectedExpiry;
  out.operationId = post.operationId;
  out.idempotencyKey = post.idempotencyKey;
  out.recoveryParentId = recoveryParentId;
  out.shareReference = shareReference;
  out.shareCommitmentSha256 = shareCommitment;
  // True whenever the caller allowed an expired replay, even if the challenge is still current,
  // and also true without that choice when the share belongs to an earlier challenge.
  out.replayed = earlier || allowExpiredReplay;
  out.response = answer;
  co_return out;
}

}  // namespace zelvane
