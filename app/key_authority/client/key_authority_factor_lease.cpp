// Factor leases: the server-authored reservation, the device-built
// consumption, and the sealed-factor answers they and the candidate
// reservation share.
#include <limits>

#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/client/key_authority_internal.h"

namespace zelvane {

using ka::secondsInstant;

// Holds an answer against the identity that was sent, so that an answer to another operation,
// device or generation is refused. Both answer parsers call it before they look at their own
// members; challenge, expiry and key thumbprint are compared there, because the expected set
// differs between the two.
void KeyAuthorityClient::validateResponseBinding(const Json& response,
                                                 const KeyAuthorityExpectedResponse& expected) const {
  // value() with a null default makes an absent member compare unequal instead of throwing.
  const bool ok = response.value("version", Json()) == ka::kProtocolVersion &&
                  response.value("action", Json()) == expected.action &&
                  ka::requiredString(response, "operation_id") == expected.operationId &&
                  ka::requiredString(response, "idempotency_key") == expected.idempotencyKey &&
                  ka::requiredString(response, "owner_id") == expected.ownerId &&
                  ka::requiredString(response, "device_id") == expected.deviceId &&
                  ka::requiredPositiveInt(response, "device_generation") == expected.deviceGeneration &&
                  response.value("client_install_id", Json()) == expected.clientInstallId &&
                  ka::requiredPositiveInt(response, "generation") == expected.generation &&
                  response.value("purpose", Json()) == wireValue(expected.requestPurpose);
  if (!ok) failKeyAuthority(kKeyAuthorityValidationFailed);
}

// Posts a reservation body that was made elsewhere, byte for byte. The body is first matched with
// its digest, then parsed and checked member by member, and the values read from it become both
// the post's identity and the expectation for the answer.
QCoro::Task<KeyAuthorityFactorLeaseChallenge> KeyAuthorityClient::reserveFactorLeaseFromCanonicalBody(
    std::string bearerToken, std::string canonicalBody, std::string canonicalBodySha256,
    std::string expectedDeviceKeyThumbprint) {
  ka::requireDigest(canonicalBodySha256, "canonicalBodySha256");
  ka::requireDigest(expectedDeviceKeyThumbprint, "expectedDeviceKeyThumbprint");
  Bytes bytes = ka::decodeCanonicalRequestBody(canonicalBody);
  // The digest is taken over the decoded bytes, not over the canonicalBody text. The same bytes
  // are parsed next and posted at the end, so the digest covers what is checked and what is sent.
  if (ka::sha256Base64Url(bytes) != canonicalBodySha256) {
    failKeyAuthority("Canonical factor-lease request body digest does not match.");
  }
  auto parsed = ka::parseJsonObjectBytes(bytes);
  if (!parsed) failKeyAuthority("Canonical factor-lease request body is invalid.");
  // Refers into parsed, which therefore has to stay in scope as long as body is read.
  const Json& body = *parsed;
  // Must come before the body[...] reads: operator[] on a const Json has no defined result for an
  // absent key.
  ka::requireExactKeys(body, {"version", "action", "operation_id", "idempotency_key", "owner_id", "device_id",
                              "device_generation", "client_install_id", "generation", "purpose", "challenge_id",
                              "challenge_nonce", "issued_at", "expires_at", "step_up_policy", "email_confirmed_at"});
  // Only this one action and purpose pass, which is why both can be written as constants into the
  // post further down.
  if (body["version"] != ka::kProtocolVersion || body["action"] != "reserve_factor_lease" ||
      body["purpose"] != "live-factor") {
    failKeyAuthority(kKeyAuthorityValidationFailed);
  }
  KeyAuthorityCanonicalPost post;
  post.operationId = ka::requiredString(body, "operation_id");
  post.idempotencyKey = ka::requiredString(body, "idempotency_key");
  post.ownerId = ka::requiredString(body, "owner_id");
  post.deviceId = ka::requiredString(body, "device_id");
  post.deviceGeneration = ka::requiredPositiveInt(body, "device_generation");
  post.clientInstallId = ka::requiredString(body, "client_install_id");
  const auto generation = ka::requiredPositiveInt(body, "generation");
  // The generation is kept in its own variable because it serves the check here, the post's
  // authorityGeneration and the expected answer.
  ka::validateCommon(post.clientInstallId, post.deviceGeneration, post.deviceId, generation, post.idempotencyKey,
                     post.operationId, post.ownerId);
  const auto challengeId = ka::requiredUuid(body, "challenge_id");
  const auto challengeNonce = ka::requiredBase64Url(body, "challenge_nonce", 16);
  const auto issuedAt = secondsInstant(ka::requiredPositiveInt(body, "issued_at"));
  const auto expiresAt = secondsInstant(ka::requiredPositiveInt(body, "expires_at"));
  // One reading of the clock serves the challenge check and the email check, so both judge the
  // body at the same instant.
  const UtcInstant now = clock_.now();
  const auto binding = ka::validateChallenge(expiresAt, issuedAt, now);
  const auto policy = keyAuthorityStepUpPolicyFromWire(ka::requiredString(body, "step_up_policy"));
  // A policy text outside the table arrives as an empty optional and is refused before *policy is
  // used.
  if (!policy) failKeyAuthority(kKeyAuthorityValidationFailed);
  // Stays empty when the member is null. A member that is neither null nor an integer is refused,
  // so a malformed time is not mistaken for a missing one.
  std::optional<UtcInstant> email;
  if (!ka::isJsonNull(body, "email_confirmed_at")) {
    auto seconds = ka::integerMember(body, "email_confirmed_at");
    if (!seconds) failKeyAuthority(kKeyAuthorityValidationFailed);
    email = secondsInstant(*seconds);
  }
  const auto emailSeconds = ka::validateStepUpEmail(binding, email, now, *policy);
  // This policy also needs the email time to equal the challenge's issue time: with issuedAt 1000,
  // a value of 1000 passes and 999 is refused. The other two policies skip this comparison.
  if (*policy == KeyAuthorityStepUpPolicy::deviceEmailRecent && emailSeconds != binding.issuedAt) {
    failKeyAuthority("Canonical factor-lease email authorization is invalid.");
  }
  post.action = "reserve_factor_lease";
  post.authorityGeneration = generation;
  post.bearerToken = bearerToken;
  // The original bytes are moved in, not serialised anew from the parsed object, since another
  // member order or spacing would no longer match bodySha256.
  post.body = std::move(bytes);
  post.bodySha256 = canonicalBodySha256;
  post.purpose = KeyAuthorityPurpose::liveFactor;

  // Has to run before the post is moved away in the last statement.
  auto expected = ka::expectedResponseOf(post, generation, KeyAuthorityPurpose::liveFactor);
  expected.challengeId = challengeId;
  expected.challengeNonce = challengeNonce;
  expected.expiresAt = expiresAt;
  // The body carries no key thumbprint, so the one in the answer is measured against the caller's
  // value.
  expected.sealingKeyThumbprint = expectedDeviceKeyThumbprint;
  co_return co_await postReserveFactorLease(std::move(post), std::move(expected));
}

// Sends the reservation and turns the answer into a challenge. An answer that differs from the
// expectation in identity, challenge, nonce, expiry or thumbprint throws, so a returned challenge
// is the one the posted body named.
QCoro::Task<KeyAuthorityFactorLeaseChallenge> KeyAuthorityClient::postReserveFactorLease(
    KeyAuthorityCanonicalPost post, KeyAuthorityExpectedResponse expected) {
  KeyAuthorityPostOptions options;
  auto sent = postCanonicalBody(std::move(post), std::move(options));
  const auto response = co_await std::move(sent);
  const Json answer = decodeKeyAuthoritySuccessfulResponse(response);
  // The answer's member set is not the request's: issued_at, step_up_policy and email_confirmed_at
  // are gone and the thumbprint is new.
  ka::requireExactKeys(answer, {"version", "action", "operation_id", "idempotency_key", "owner_id", "device_id",
                                "device_generation", "client_install_id", "generation", "purpose", "challenge_id",
                                "challenge_nonce", "expires_at", "authoritative_device_key_thumbprint"});
  validateResponseBinding(answer, expected);
  const auto challengeId = ka::requiredUuid(answer, "challenge_id");
  const auto nonce = ka::requiredBase64Url(answer, "challenge_nonce", 16);
  // Reads the clock again, since time went by while the request was under way and an expiry that
  // was ahead at the start may have passed.
  const auto expiresAt = ka::requiredFutureExpiry(answer, clock_.now());
  const auto thumbprint = ka::requiredDigest(answer, "authoritative_device_key_thumbprint");
  // An expectation without expiresAt skips just the expiry comparison; the other three still
  // apply.
  if (challengeId != expected.challengeId || nonce != expected.challengeNonce ||
      (expected.expiresAt && expiresAt != *expected.expiresAt) || thumbprint != expected.sealingKeyThumbprint) {
    failKeyAuthority(kKeyAuthorityValidationFailed);
  }
  // The identity fields can come from expected because validateResponseBinding has found the
  // answer's equal to them.
  KeyAuthorityFactorLeaseChallenge challenge;
  challenge.operationId = expected.operationId;
  challenge.idempotencyKey = expected.idempotencyKey;
  challenge.ownerId = expected.ownerId;
  challenge.deviceId = expected.deviceId;
  challenge.deviceGeneration = expected.deviceGeneration;
  challenge.clientInstallId = expected.clientInstallId;
  challenge.generation = expected.generation;
  challenge.challengeId = challengeId;
  challenge.challengeNonce = nonce;
  challenge.expiresAt = expiresAt;
  challenge.authoritativeDeviceKeyThumbprint = thumbprint;
  co_return challenge;
}

// Redeems a reserved challenge for the sealed factor. Unlike the reservation, the body is built
// here from the request's fields, and the challenge id, nonce and expiry from the earlier step go
// into it.
QCoro::Task<KeyAuthoritySealedFactorResponse> KeyAuthorityClient::consumeFactorLease(
    KeyAuthorityConsumeFactorLeaseRequest request) {
  ka::validateCommon(request.clientInstallId, request.deviceGeneration, request.deviceId, request.generation,
                     request.idempotencyKey, request.operationId, request.ownerId);
  ka::requireUuid(request.challengeId, "challengeId");
  ka::requireBase64Url(request.challengeNonce, "challengeNonce", 16);
  // Strictly later is required, so a challenge that expires at this very instant is refused before
  // anything is sent.
  if (!(request.challengeExpiresAt > clock_.now())) failKeyAuthority("Key Authority challengeExpiresAt is invalid.");
  // This thumbprint is not part of the body; it is kept to check which key the answer was sealed
  // for.
  ka::requireDigest(request.expectedDeviceKeyThumbprint, "expectedDeviceKeyThumbprint");
  Json body = Json::object();
  body["version"] = ka::kProtocolVersion;
  body["action"] = "consume_factor_lease";
  body["operation_id"] = request.operationId;
  body["idempotency_key"] = request.idempotencyKey;
  body["owner_id"] = request.ownerId;
  body["device_id"] = request.deviceId;
  body["device_generation"] = request.deviceGeneration;
  body["client_install_id"] = request.clientInstallId;
  body["generation"] = request.generation;
  body["purpose"] = "live-factor";
  body["challenge_id"] = request.challengeId;
  body["challenge_nonce"] = request.challengeNonce;
  // Sent as whole seconds since the epoch, the same unit in which the sealed factor's expiry is
  // compared later.
  body["expires_at"] = request.challengeExpiresAt.secondsSinceEpoch();
  // Has to carry the same values as the body above, because the expected answer is derived from
  // it. A field changed in only one of the two would make the binding check refuse a matching
  // answer.
  KeyAuthorityCanonicalPost identity;
  identity.action = "consume_factor_lease";
  identity.authorityGeneration = request.generation;
  identity.bearerToken = request.bearerToken;
  identity.clientInstallId = request.clientInstallId;
  identity.deviceId = request.deviceId;
  identity.deviceGeneration = request.deviceGeneration;
  identity.idempotencyKey = request.idempotencyKey;
  identity.operationId = request.operationId;
  identity.ownerId = request.ownerId;
  identity.purpose = KeyAuthorityPurpose::liveFactor;
  // identity is passed without a move, as it is needed again after the await.
  auto sent = postMembers(identity, std::move(body), nullptr);
  const auto response = co_await std::move(sent);
  auto expected = ka::expectedResponseOf(identity, request.generation, KeyAuthorityPurpose::liveFactor);
  // The sealed answer has no challenge_nonce member, so no nonce expectation is set, unlike in the
  // reservation.
  expected.challengeId = request.challengeId;
  expected.expiresAt = request.challengeExpiresAt;
  expected.sealingKeyThumbprint = request.expectedDeviceKeyThumbprint;
  // parseSealedFactor refuses an expectation that leaves this empty.
  expected.sealedFactorPurpose = KeyAuthorityPurpose::liveFactor;
  co_return parseSealedFactorResponse(response, expected);
}

// Checks the outer answer first and then the sealed object inside it, passing down the expiry,
// factor reference and thumbprint already read so that the inner object has to repeat them. The
// factor stays sealed; nothing is decrypted here.
KeyAuthoritySealedFactorResponse KeyAuthorityClient::parseSealedFactorResponse(
    const KeyAuthorityTransportResponse& response, const KeyAuthorityExpectedResponse& expected,
    const std::shared_ptr<ZelvaneAuthFlowFailureObserver>& diagnostic) const {
  // The stage is set before the work it names, so when a step throws, the observer still holds the
  // step that failed. The observer may be null, and consumeFactorLease passes none.
  if (diagnostic) diagnostic->setStage(ZelvaneAuthFlowStage::z7ReserveParse);
  const Json answer = decodeKeyAuthoritySuccessfulResponse(response);
  if (diagnostic) diagnostic->setStage(ZelvaneAuthFlowStage::z7ReserveBinding);
  ka::requireExactKeys(
      answer, {"version", "action", "operation_id", "idempotency_key", "owner_id", "device_id", "device_generation",
               "client_install_id", "generation", "purpose", "challenge_id", "factor_reference",
               "factor_commitment_sha256", "authoritative_device_key_thumbprint", "expires_at", "sealed_factor"});
  validateResponseBinding(answer, expected);
  const auto challengeId = ka::requiredUuid(answer, "challenge_id");
  const auto factorReference = ka::requiredUuid(answer, "factor_reference");
  const auto commitment = ka::requiredDigest(answer, "factor_commitment_sha256");
  const auto thumbprint = ka::requiredDigest(answer, "authoritative_device_key_thumbprint");
  const auto expiresAt = ka::requiredFutureExpiry(answer, clock_.now());
  // When no expiry is expected, the answer's own future expiry is taken over and becomes the one
  // the sealed object must match.
  if (challengeId != expected.challengeId || thumbprint != expected.sealingKeyThumbprint ||
      (expected.expiresAt && expiresAt != *expected.expiresAt)) {
    failKeyAuthority(kKeyAuthorityValidationFailed);
  }
  // Settled before parseSealedFactor, which reads its argument by key and so needs an object.
  if (!ka::isJsonObject(answer, "sealed_factor")) failKeyAuthority(kKeyAuthorityValidationFailed);
  auto out = ka::sealedResponseOf(expected);
  out.challengeId = challengeId;
  out.factorReference = factorReference;
  out.factorCommitmentSha256 = commitment;
  out.expiresAt = expiresAt;
  out.sealedFactor = parseSealedFactor(answer["sealed_factor"], expected, expiresAt, factorReference, thumbprint);
  return out;
}

// Accepts a sealed factor only if its own copy of owner, recipient, generation, challenge, expiry
// and key agrees with the request and the surrounding answer. A sealed object taken from another
// answer would differ in at least one of them, for example in key_reference.
KeyAuthoritySealedFactor KeyAuthorityClient::parseSealedFactor(const Json& sealed,
                                                               const KeyAuthorityExpectedResponse& expected,
                                                               UtcInstant expiresAt, const std::string& keyReference,
                                                               const std::string& recipientKeySha256) const {
  // As with the request body, the keys are settled before the sealed[...] reads on a const object.
  ka::requireExactKeys(sealed, {"version", "algorithm", "purpose", "owner_id", "recipient_id", "generation",
                                "key_reference", "challenge_id", "expires_at", "recipient_key_sha256",
                                "ephemeral_public_key", "nonce", "ciphertext", "aad_sha256"});
  // Guards the dereferences of sealedFactorPurpose below.
  if (!expected.sealedFactorPurpose) failKeyAuthority(kKeyAuthorityValidationFailed);
  auto expiry = ka::integerMember(sealed, "expires_at");
  // The order within the chain matters: expiry is tested before *expiry is read. recipient_id must
  // be the device id, while recipient_key_sha256 must equal the thumbprint from the outer answer.
  // The public key is only tested for being an object here and is examined by requireP256PublicJwk
  // afterwards.
  const bool ok = sealed["version"] == "z7s1" && sealed["algorithm"] == "P256-HKDF-SHA256-A256GCM" &&
                  sealed["purpose"] == wireValue(*expected.sealedFactorPurpose) &&
                  sealed["owner_id"] == expected.ownerId && sealed["recipient_id"] == expected.deviceId &&
                  ka::requiredPositiveInt(sealed, "generation") == expected.generation &&
                  sealed["key_reference"] == keyReference && sealed["challenge_id"] == expected.challengeId && expiry &&
                  *expiry == expiresAt.secondsSinceEpoch() && sealed["recipient_key_sha256"] == recipientKeySha256 &&
                  sealed["ephemeral_public_key"].is_object();
  if (!ok) failKeyAuthority(kKeyAuthorityValidationFailed);
  KeyAuthoritySealedFactor out;
  out.ephemeralPublicKey = ka::requireP256PublicJwk(sealed["ephemeral_public_key"]);
  // AES-GCM, named by the algorithm member, customarily takes a nonce of 12 bytes.
  out.nonce = ka::requiredBase64Url(sealed, "nonce", 12);
  out.ciphertext = ka::requiredBase64Url(sealed, "ciphertext", 48);
  out.aadSha256 = ka::requiredDigest(sealed, "aad_sha256");
  // From here on the values come from the expectation and the arguments, which the comparison
  // above has found equal to those in the sealed object.
  out.purpose = *expected.sealedFactorPurpose;
  out.ownerId = expected.ownerId;
  out.recipientId = expected.deviceId;
  out.generation = expected.generation;
  out.challengeId = expected.challengeId;
  out.keyReference = keyReference;
  out.expiresAt = expiresAt;
  out.recipientKeySha256 = recipientKeySha256;
  return out;
}

}  // namespace zelvane
