/*
 * Plays the server's side of the two-step level-2 owner key release in memory. prepare turns the
 * binding and the caller's target keys into a Key Authority request body; finalize checks that the
 * authority's answer belongs to the same operation and parent, then joins its share B fields to
 * the configured share A. The FakeZ7Level2ReleaseServer coroutines pass the resulting JSON through
 * the app's own fromJson parsers, so whatever tamper changes is met by real parsing code. Both
 * steps read binding as it stands at the call, so it must hold the same ids for both.
 */
#include "tests/support/fake_z7_level2_routes.h"

#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"

namespace zelvane::test {

namespace {

// A 32-byte SHA-256 becomes 43 base64url characters; every digest in these replies has this form.
std::string digestOf(const Bytes& bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }

// A missing or non-string member reads as empty text instead of throwing, so an incomplete JWK
// still gets a thumbprint and an incomplete answer reaches the comparisons in finalize.
std::string textMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

Json FakeZ7Level2Routes::prepare(const std::string& authorizationId, const std::string& authorizationSignature,
                                 const std::string& challengeId, const Json& targetSealingPublicJwk,
                                 const std::string& targetSigningPublicKey) {
  // Recorded first, so a test sees the arguments even when tamper throws.
  calls.push_back({"prepare", Json{{"authorization_id", authorizationId},
                                   {"authorization_signature", authorizationSignature},
                                   {"challenge_id", challengeId},
                                   {"target_sealing_public_jwk", targetSealingPublicJwk},
                                   {"target_signing_public_key", targetSigningPublicKey}}});
  // RFC 7638: the JWK's required members in lexical order, no spaces.
  const std::string thumbprintInput = "{\"crv\":\"" + textMember(targetSealingPublicJwk, "crv") + "\",\"kty\":\"" +
                                      textMember(targetSealingPublicJwk, "kty") + "\",\"x\":\"" +
                                      textMember(targetSealingPublicJwk, "x") + "\",\"y\":\"" +
                                      textMember(targetSealingPublicJwk, "y") + "\"}";
  // Key text that does not decode counts as zero bytes for the digest below; the body still
  // carries the text as it came.
  const std::optional<Bytes> signingKey = base64UrlDecodeCanonical(targetSigningPublicKey);
  Json b = Json::object();
  b["version"] = "z7-key-authority-v1";
  b["action"] = "recover_owner_key_share";
  b["operation_id"] = binding.operationId;
  b["idempotency_key"] = binding.idempotencyKey;
  b["owner_id"] = binding.ownerId;
  b["recovery_parent_id"] = binding.recoveryAuthorizationId;
  b["device_id"] = binding.deviceId;
  b["client_install_id"] = binding.clientInstallId;
  b["device_generation"] = binding.deviceGeneration;
  b["authority_generation"] = binding.authorityGeneration;
  b["material_class"] = "Z7_FACTOR_SPLIT";
  b["purpose"] = "level2-owner-key";
  b["challenge_id"] = binding.challengeId;
  // A fixed nonce keeps the body repeatable: the same binding and keys give the same bytes and
  // digest.
  b["challenge_nonce"] = base64UrlEncodeUnpadded(Bytes(16, 0x4c));
  b["challenge_issued_at"] = binding.issuedAt;
  // The challenge lasts 600 seconds: issued at 1000, it expires at 1600.
  b["challenge_expires_at"] = binding.issuedAt + 600;
  b["target_signing_public_key"] = targetSigningPublicKey;
  b["target_signing_key_sha256"] = digestOf(signingKey.value_or(Bytes{}));
  b["target_sealing_public_jwk"] = targetSealingPublicJwk;
  b["target_sealing_key_sha256"] = digestOf(bytesOf(thumbprintInput));
  // Kept before tamper runs, so it stays the untouched body for a test to compare with.
  lastKeyAuthorityBody = b;
  // Serialised once, because the encoded body and its digest must cover the very same bytes.
  const Bytes bytes = bytesOf(writeJson(b));
  Json out = Json::object();
  out["authorization_id"] = authorizationId;
  out["operation_id"] = binding.operationId;
  out["idempotency_key"] = binding.idempotencyKey;
  out["key_authority_request"] =
      Json{{"body_base64url", base64UrlEncodeUnpadded(bytes)}, {"body_sha256", digestOf(bytes)}};
  out["replayed"] = preparationReplayed;
  // Runs after the digest is made: a hook that replaces body_base64url must also replace
  // body_sha256 if the two are to agree.
  if (tamper) tamper("prepare", out);
  return out;
}

Json FakeZ7Level2Routes::finalize(const std::string& authorizationId, const Json& keyAuthorityResponse) {
  calls.push_back(
      {"finalize", Json{{"authorization_id", authorizationId}, {"key_authority_response", keyAuthorityResponse}}});
  // The operation is compared before the parent, so an answer that is wrong in both gets the
  // operation message.
  if (textMember(keyAuthorityResponse, "operation_id") != binding.operationId) {
    throw StateError("level-2 release refused: operation");
  }
  // The parent must match twice, in the authority's answer and in the id the caller passes.
  if (textMember(keyAuthorityResponse, "recovery_parent_id") != binding.recoveryAuthorizationId ||
      authorizationId != binding.recoveryAuthorizationId) {
    throw StateError("level-2 release refused: parent");
  }
  Json a = Json::object();
  a["material_format"] = shareA.materialFormat;
  a["drand_network"] = shareA.drandNetwork;
  a["time_lock_round"] = shareA.round;
  a["not_before"] = shareA.notBefore;
  a["ciphertext_base64url"] = base64UrlEncodeUnpadded(shareA.ciphertext);
  // Computed from the configured ciphertext, so the two agree until tamper steps in, while the
  // commitment below is passed on as the test set it.
  a["ciphertext_sha256"] = digestOf(shareA.ciphertext);
  a["share_a_commitment_sha256"] = shareA.commitmentSha256;
  Json out = Json::object();
  out["authorization_id"] = authorizationId;
  out["state"] = "OWNER_KEY_RELEASED";
  out["sealed_share_b"] = keyAuthorityResponse.at("sealed_share_b");
  out["share_b_reference"] = keyAuthorityResponse.at("share_b_reference");
  out["share_b_commitment_sha256"] = keyAuthorityResponse.at("share_b_commitment_sha256");
  out["share_a"] = a;
  // Hashes the payload as writeJson writes it here, not the text in which the answer first
  // arrived.
  out["receipt_payload_sha256"] = digestOf(bytesOf(writeJson(keyAuthorityResponse.at("receipt_payload"))));
  out["replayed"] = releaseReplayed;
  if (tamper) tamper("finalize", out);
  return out;
}

// Only the named arguments reach the routes. As this is a coroutine, an error from prepare or from
// the parser comes out when the task is awaited.
QCoro::Task<ZelvaneZ7Level2ReleasePreparation> FakeZ7Level2ReleaseServer::prepareZ7Level2OwnerKeyRelease(
    std::string authorizationId, std::string authorizationSignature, std::string challengeId, std::string,
    std::optional<std::string>, Json targetSealingPublicJwk, std::string targetSigningPublicKey, std::string) {
  const Json body = routes_.prepare(authorizationId, authorizationSignature, challengeId, targetSealingPublicJwk,
                                    targetSigningPublicKey);
  co_return ZelvaneZ7Level2ReleasePreparation::fromJson(body, authorizationId);
}

QCoro::Task<ZelvaneZ7Level2OwnerKeyRelease> FakeZ7Level2ReleaseServer::finalizeZ7Level2OwnerKeyRelease(
    std::string authorizationId, Json keyAuthorityResponse, std::string, std::optional<std::string>, std::string) {
  const Json body = routes_.finalize(authorizationId, keyAuthorityResponse);
  co_return ZelvaneZ7Level2OwnerKeyRelease::fromJson(body, authorizationId);
}

}  // namespace zelvane::test
