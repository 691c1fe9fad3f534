/*
 * Answers the level-2 recovery steps that release an owner key, for tests of the app.
 * `FakeZ7Level2Routes` builds the two release answers as JSON from its `binding` and `shareA`, and
 * the two server classes parse them into the client's types. `FakeZ7Level2AppServer` also plays
 * the operation before a release: a reservation, then the prepared candidate, then the commit.
 * Each of these steps leaves state that the next one reads. The commit copies the registered Share
 * A and its generation into `routes_`, so a later release hands out what was last committed.
 */
#include "tests/support/app_server/fake_z7_level2_routes.h"

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane::test {

namespace {

// The digest is SHA-256 in unpadded base64url (43 characters), not hex.
std::string digestOf(const Bytes& bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }

// A member that is missing or not a string reads as "", so a comparison with an expected id fails
// by mismatch, where `at` would throw.
std::string textMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// RFC 7638: the JWK's required members in lexical order, no spaces.
std::string thumbprintOf(const Json& jwk) {
  // The text is joined by hand because the hash depends on every byte of it. Values go in
  // unescaped, which suits curve names and base64url coordinates. A missing member is hashed as an
  // empty string and raises no error.
  const std::string input = "{\"crv\":\"" + textMember(jwk, "crv") + "\",\"kty\":\"" + textMember(jwk, "kty") +
                            "\",\"x\":\"" + textMember(jwk, "x") + "\",\"y\":\"" + textMember(jwk, "y") + "\"}";
  return digestOf(bytesOf(input));
}

// Text that is not canonical base64url becomes empty bytes, so a malformed key yields the digest
// of empty input instead of an exception.
Bytes decoded(const std::string& text) { return base64UrlDecodeCanonical(text).value_or(Bytes{}); }

// quicknet: round 1 at the genesis, one round every 3 s.
constexpr std::int64_t kQuicknetGenesis = 1692803367;
constexpr std::int64_t kQuicknetPeriod = 3;

}  // namespace

// The call is recorded first, so `calls` shows it even if a later step throws. The ids inside the
// Key Authority body come from `binding`; of the arguments, only the two target keys enter the
// body, and `authorizationId` is echoed in the outer answer.
Json FakeZ7Level2Routes::prepare(const std::string& authorizationId, const std::string& authorizationSignature,
                                 const std::string& challengeId, const Json& targetSealingPublicJwk,
                                 const std::string& targetSigningPublicKey) {
  calls.push_back({"prepare", Json{{"authorization_id", authorizationId},
                                   {"authorization_signature", authorizationSignature},
                                   {"challenge_id", challengeId},
                                   {"target_sealing_public_jwk", targetSealingPublicJwk},
                                   {"target_signing_public_key", targetSigningPublicKey}}});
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
  // The nonce is constant, so the same binding and target keys give the same body and digest on
  // every call.
  b["challenge_nonce"] = base64UrlEncodeUnpadded(Bytes(16, 0x4c));
  b["challenge_issued_at"] = binding.issuedAt;
  // The challenge lasts 600 seconds: issued at 1000, it expires at 1600.
  b["challenge_expires_at"] = binding.issuedAt + 600;
  b["target_signing_public_key"] = targetSigningPublicKey;
  b["target_signing_key_sha256"] = digestOf(signingKey.value_or(Bytes{}));
  b["target_sealing_public_jwk"] = targetSealingPublicJwk;
  // The sealing key is identified by its JWK thumbprint, whereas the signing key's digest above is
  // taken over its decoded raw bytes.
  b["target_sealing_key_sha256"] = thumbprintOf(targetSealingPublicJwk);
  // This copy is the body as built, before `tamper` gets the answer.
  lastKeyAuthorityBody = b;
  // The body is serialized once, and both the encoded text and the digest are taken from these
  // bytes. Serializing it again for either could let the two drift apart.
  const Bytes bytes = bytesOf(writeJson(b));
  Json out = Json::object();
  out["authorization_id"] = authorizationId;
  out["operation_id"] = binding.operationId;
  out["idempotency_key"] = binding.idempotencyKey;
  out["key_authority_request"] =
      Json{{"body_base64url", base64UrlEncodeUnpadded(bytes)}, {"body_sha256", digestOf(bytes)}};
  out["replayed"] = preparationReplayed;
  // The hook comes last, on the complete answer, so a change it makes to the body is not followed
  // by a new digest.
  if (tamper) tamper("prepare", out);
  return out;
}

// Accepts the Key Authority's response only for the operation and parent in `binding`, then joins
// the two halves of the release: sealed Share B is passed on from the response unchanged, and
// Share A comes from `shareA`.
Json FakeZ7Level2Routes::finalize(const std::string& authorizationId, const Json& keyAuthorityResponse) {
  calls.push_back(
      {"finalize", Json{{"authorization_id", authorizationId}, {"key_authority_response", keyAuthorityResponse}}});
  if (textMember(keyAuthorityResponse, "operation_id") != binding.operationId) {
    throw StateError("level-2 release refused: operation");
  }
  // The parent must match twice, in the response and in the authorization the request names, so a
  // response for one authorization cannot be finalized under another.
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
  // This digest is computed from the ciphertext held now, while the commitment on the next line is
  // given out as it was stored.
  a["ciphertext_sha256"] = digestOf(shareA.ciphertext);
  a["share_a_commitment_sha256"] = shareA.commitmentSha256;
  Json out = Json::object();
  out["authorization_id"] = authorizationId;
  out["state"] = "OWNER_KEY_RELEASED";
  // These members are read with `at`, so a response lacking one throws before any answer is made.
  out["sealed_share_b"] = keyAuthorityResponse.at("sealed_share_b");
  out["share_b_reference"] = keyAuthorityResponse.at("share_b_reference");
  out["share_b_commitment_sha256"] = keyAuthorityResponse.at("share_b_commitment_sha256");
  out["share_a"] = a;
  // The payload is serialized again here, so the digest matches only one taken over `writeJson`'s
  // form of the same payload.
  out["receipt_payload_sha256"] = digestOf(bytesOf(writeJson(keyAuthorityResponse.at("receipt_payload"))));
  out["replayed"] = releaseReplayed;
  if (tamper) tamper("finalize", out);
  return out;
}

QCoro::Task<ZelvaneZ7Level2ReleasePreparation> FakeZ7Level2ReleaseServer::prepareZ7Level2OwnerKeyRelease(
    std::string authorizationId, std::string authorizationSignature, std::string challengeId, std::string,
    std::optional<std::string>, Json targetSealingPublicJwk, std::string targetSigningPublicKey, std::string) {
  const Json body = routes_.prepare(authorizationId, authorizationSignature, challengeId, targetSealingPublicJwk,
                                    targetSigningPublicKey);
  // The answer is parsed by the client's own `fromJson` with the authorization asked for, so
  // whatever `tamper` changed meets the same parsing as a server's answer.
  co_return ZelvaneZ7Level2ReleasePreparation::fromJson(body, authorizationId);
}

QCoro::Task<ZelvaneZ7Level2OwnerKeyRelease> FakeZ7Level2ReleaseServer::finalizeZ7Level2OwnerKeyRelease(
    std::string authorizationId, Json keyAuthorityResponse, std::string, std::optional<std::string>, std::string) {
  // A refusal thrown by `finalize` is kept in the task and rethrown where the task is awaited.
  const Json body = routes_.finalize(authorizationId, keyAuthorityResponse);
  co_return ZelvaneZ7Level2OwnerKeyRelease::fromJson(body, authorizationId);
}

QCoro::Task<ZelvaneDeviceAuthorizationChallenge> FakeZ7Level2AppServer::startRecoveryAuthorizedKeyAuthorityChallenge(
    std::string, std::optional<std::string>, std::string userId, std::string recoveryAuthorizationId) {
  // The recovery authorization appears only in the text of the entered step; the challenge's
  // fields are derived from the user id alone.
  enter("recoveryChallenge " + recoveryAuthorizationId);
  DeviceChallengeFields fields = keyAuthorityChallengeFieldsOf(userId);
  co_return ZelvaneDeviceAuthorizationChallenge::fromJson(signedDeviceChallengeJson(fields));
}

// Opens a new operation and builds the Key Authority request for its candidate. The purpose must
// fit what is committed: onboarding needs no earlier generation, level-2 recovery needs one.
QCoro::Task<ZelvaneZ7OwnerKeyOperation> FakeZ7Level2AppServer::reserveZ7OwnerKeyOperation(
    ZelvaneZ7OwnerKeyOperationRequest request, std::string, std::optional<std::string>, std::string) {
  enter("reserve");
  const bool level2 = request.purpose() == ZelvaneZ7OwnerKeyOperationPurpose::level2Recovery;
  if (!level2 && request.purpose() != ZelvaneZ7OwnerKeyOperationPurpose::onboarding) {
    throw StateError("reserve refused: purpose");
  }
  // The map is ordered by generation, so its last key is the newest one, with 0 standing for none.
  // After generation 1 is committed, a recovery reserves current 1 and candidate 2, and an
  // onboarding is refused.
  const std::int64_t current = committed.empty() ? 0 : committed.rbegin()->first;
  if (level2 != (current > 0)) throw StateError("reserve refused: generation");
  operation["operation_id"] = request.operationId();
  operation["idempotency_key"] = request.idempotencyKey();
  operation["purpose"] = level2 ? "level2-recovery" : "onboarding";
  operation["current_generation"] = current;
  operation["candidate_generation"] = current + 1;
  setState("RESERVED");
  // The previous operation's candidate is dropped here. A resume attaches a candidate whenever
  // `wrapperText` is not empty, so a leftover one would be offered under the new operation.
  wrapperText.clear();
  payload = Json();
  const std::int64_t now = h_.scheduler.clock().now().secondsSinceEpoch();
  Json body = h_.reserveCandidateBody(level2 ? "level2-recovery" : "onboarding", current);
  body["operation_id"] = request.operationId();
  body["idempotency_key"] = request.idempotencyKey();
  body["issued_at"] = now;
  body["expires_at"] = now + 600;
  // The proof digest is the one `operation` already holds; the request does not supply it.
  body["z2_authorization_proof_sha256"] = operation["z2_authorization_proof_sha256"];
  body["z7_intent_sha256"] = request.z7IntentSha256();
  body["authority_binding_sha256"] = request.authorityBindingSha256();
  body["signing_public_key"] = request.candidateSigningPublicKey();
  // The key digests are computed here from the keys in the request, not taken from the caller.
  body["signing_key_sha256"] = digestOf(decoded(request.candidateSigningPublicKey()));
  body["sealing_public_jwk"] = request.candidateSealingPublicJwk();
  body["sealing_key_sha256"] = thumbprintOf(request.candidateSealingPublicJwk());
  body["rekey_verifier_public_key"] = request.candidateRekeyVerifierPublicKey();
  body["rekey_verifier_sha256"] = digestOf(decoded(request.candidateRekeyVerifierPublicKey()));
  const Bytes bytes = bytesOf(writeJson(body));
  operation["key_authority_request"] =
      Json{{"body_base64url", base64UrlEncodeUnpadded(bytes)}, {"body_sha256", digestOf(bytes)}};
  // `takeCommitted` later reads the candidate's owner key id and rekey verifier from this copy.
  reservation = request.toJson();
  co_return ZelvaneZ7OwnerKeyOperation::fromJson(operation);
}

QCoro::Task<ZelvaneHeartbeatState> FakeZ7Level2AppServer::getUserHeartbeat(std::string, std::string) {
  enter("heartbeat");
  ZelvaneHeartbeatState state;
  state.heartbeatFrequencyDays = heartbeatFrequencyDays;
  co_return state;
}

QCoro::Task<ZelvaneZ7SagaTransition> FakeZ7Level2AppServer::finalizeZ7CandidatePrepared(
    ZelvaneZ7CandidatePreparedEnvelope envelope, std::string operationId, std::string, std::string) {
  enter("candidatePrepared");
  const Bytes wrapper = decoded(envelope.wrapperCiphertextBase64Url());
  // A ciphertext that does not decode leaves this empty, and a resume then replaces no candidate.
  wrapperText = std::string(wrapper.begin(), wrapper.end());
  payload = envelope.receiptPayload();
  // This throws when the payload has no string `factor_reference`, before the state and revision
  // move on.
  factorReference = payload.at("factor_reference").get<std::string>();
  setState("KA_CANDIDATE_PREPARED");
  // The transition below reports the raised revision: 3 is stored and answered as 4.
  operation["revision"] = operation["revision"].get<std::int64_t>() + 1;
  co_return ZelvaneZ7SagaTransition::fromJson(Json{{"operation_id", operationId},
                                                   {"state", "KA_CANDIDATE_PREPARED"},
                                                   {"revision", operation["revision"]},
                                                   {"replayed", false}});
}

QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> FakeZ7Level2AppServer::getZ7OwnerKeyOperationResume(
    std::string operationId, std::string sessionToken, std::optional<std::string> stepUp, std::string userId,
    bool includeFinalAdvance) {
  // An unknown operation is answered here with 404 and never reaches the base class, so the step
  // is entered on this path explicitly.
  if (operationId != operation["operation_id"].get<std::string>()) {
    enter("resume");
    throw ZelvaneApiException(404, "owner-key operation not found", "/z7/owner-key-operations/" + operationId);
  }
  ZelvaneZ7OwnerKeyOperationResume resume = co_await ScriptedZ7CandidateServer::getZ7OwnerKeyOperationResume(
      operationId, sessionToken, stepUp, userId, includeFinalAdvance);
  // Once a candidate has been prepared, the resume carries the wrapper and payload this server
  // received in place of what the base class put there. It is parsed against `resume.operation`,
  // so the base call has to come first.
  if (!wrapperText.empty()) {
    resume.candidate = ZelvaneZ7OwnerKeyCandidateResume::fromJson(
        Z7OperationFixtures::candidateResume(wrapperText, payload), userId, resume.operation);
  }
  co_return resume;
}

QCoro::Task<ZelvaneZ7PreparedLifecycleContext> FakeZ7Level2AppServer::prepareZ7LifecycleContext(
    ZelvaneZ7LifecycleContextRequest request, std::string sessionToken, std::optional<std::string> stepUp,
    std::string userId) {
  ZelvaneZ7PreparedLifecycleContext prepared =
      co_await ScriptedZ7CandidateServer::prepareZ7LifecycleContext(request, sessionToken, stepUp, userId);
  std::string& key = prepared.context.idempotencyKey;
  // In a recovery, the last character but one of the context's key becomes "d", so a key ending in
  // "c1" ends in "d1" and differs from the one the base class gave. A key equal to the operation's
  // own is left alone, since it must go on matching. The key needs at least two characters.
  if (operation["purpose"] == "level2-recovery" && key != operation["idempotency_key"].get<std::string>()) {
    key.replace(key.size() - 2, 1, "d");
  }
  co_return prepared;
}

QCoro::Task<ZelvaneZ7SagaTransition> FakeZ7Level2AppServer::finalizeZ7CandidateLifecycle(
    std::string operationId, ZelvaneZ7LifecycleReceiptEnvelope envelope, std::string sessionToken,
    std::optional<std::string> stepUp, std::optional<std::string> emailOtp, std::string userId) {
  ZelvaneZ7SagaTransition transition = co_await ScriptedZ7CandidateServer::finalizeZ7CandidateLifecycle(
      operationId, std::move(envelope), sessionToken, stepUp, emailOtp, userId);
  // The base class moves the state; material is taken only if that left the operation committed,
  // so other lifecycle receipts change nothing here.
  if (operation["state"] == "COMMITTED") takeCommitted();
  co_return transition;
}

QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgement> FakeZ7Level2AppServer::finalizeZ7OnboardingCommitAcknowledgement(
    std::string challengeId, Json committedReceipt, Json receipt, std::string sessionToken,
    std::optional<std::string> stepUp, std::string userId) {
  ZelvaneZ7OnboardingCommitAcknowledgement acknowledgement =
      co_await ScriptedZ7CandidateServer::finalizeZ7OnboardingCommitAcknowledgement(
          challengeId, std::move(committedReceipt), std::move(receipt), sessionToken, stepUp, userId);
  // Reached only when the base class accepted the acknowledgement, since an exception from it
  // skips this line.
  takeCommitted();
  co_return acknowledgement;
}

// Makes the reserved candidate the user's current material, gathered from the reservation, the
// prepared payload and the latest Share A registration. A reservation and a prepared candidate
// must come first, because `at` throws on members they have not supplied.
void FakeZ7Level2AppServer::takeCommitted() {
  ZelvaneZ7CurrentOwnerKeyMaterial m;
  m.ownerKeyId = reservation.at("candidate_owner_key_id").get<std::string>();
  m.generation = operation["candidate_generation"].get<std::int64_t>();
  m.sourceOperationId = operation["operation_id"].get<std::string>();
  m.wrapper = wrapperText;
  m.wrapperSha256 = payload.at("wrapper_sha256").get<std::string>();
  m.factorReference = factorReference;
  m.factorCommitmentSha256 = payload.at("factor_commitment_sha256").get<std::string>();
  m.passwordKdfSha256 = payload.at("password_kdf_sha256").get<std::string>();
  m.rekeyVerifierPublicKey = reservation.at("candidate_rekey_verifier_public_key").get<std::string>();
  m.rekeyVerifierSha256 = payload.at("candidate_verifier_sha256").get<std::string>();
  m.packageRootSha256 = payload.at("package_root_sha256").get<std::string>();
  m.deathMaterialRootSha256 = payload.at("death_material_root_sha256").get<std::string>();
  m.authIntentSha256 = payload.at("auth_intent_sha256").get<std::string>();
  // Entries are keyed by generation, so taking the same commit twice overwrites one entry. The
  // highest key decides what the next reservation may ask for.
  committed[m.generation] = m;
  currentMaterial = m;
  // `committed` and `currentMaterial` are already set when one of these checks throws; only
  // `routes_` keeps its former values.
  if (shareARegistrations.empty()) throw StateError("commit without a Share-A registration");
  const Json& registration = shareARegistrations.back();
  // Share A must belong to the generation just committed, or a release would pair it with a Share
  // B of another key.
  if (registration.at("authority_generation") != m.generation) throw StateError("Share A of another generation");
  const std::int64_t round = registration.at("time_lock_round").get<std::int64_t>();
  // Only the generation of `binding` is set here; its operation, parent and device ids are left as
  // they were.
  routes_.binding.authorityGeneration = m.generation;
  // The app registers Share A as a quicknet time lock of this round.
  routes_.shareA.materialFormat = "DRAND_QUICKNET_V1";
  routes_.shareA.drandNetwork = registration.at("drand_network").get<std::string>();
  routes_.shareA.round = round;
  // Rounds count from 1, hence the subtraction: round 1 opens at the genesis itself, and round
  // 1001 opens 3000 seconds later, at 1692806367.
  routes_.shareA.notBefore =
      formatIso8601Utc(UtcInstant::fromSeconds(kQuicknetGenesis + (round - 1) * kQuicknetPeriod));
  routes_.shareA.ciphertext = decoded(registration.at("time_lock_ciphertext_base64url").get<std::string>());
  routes_.shareA.commitmentSha256 = registration.at("share_a_commitment_sha256").get<std::string>();
}

QCoro::Task<ZelvaneZ7Level2ReleasePreparation> FakeZ7Level2AppServer::prepareZ7Level2OwnerKeyRelease(
    std::string authorizationId, std::string authorizationSignature, std::string challengeId, std::string,
    std::optional<std::string>, Json targetSealingPublicJwk, std::string targetSigningPublicKey, std::string) {
  enter("releasePrepare");
  // The issue time is refreshed from the scheduler's clock on each call and must be set before
  // `prepare` reads it.
  routes_.binding.issuedAt = h_.scheduler.clock().now().secondsSinceEpoch();
  // Only a finalized release counts as a replay, so preparing twice before finalizing reports
  // false both times.
  routes_.preparationReplayed = released_.contains(authorizationId);
  const Json body = routes_.prepare(authorizationId, authorizationSignature, challengeId, targetSealingPublicJwk,
                                    targetSigningPublicKey);
  co_return ZelvaneZ7Level2ReleasePreparation::fromJson(body, authorizationId);
}

QCoro::Task<ZelvaneZ7Level2OwnerKeyRelease> FakeZ7Level2AppServer::finalizeZ7Level2OwnerKeyRelease(
    std::string authorizationId, Json keyAuthorityResponse, std::string, std::optional<std::string>, std::string) {
  enter("releaseFinalize");
  // The flag is read before the authorization is inserted below, so the first release reports
  // false and a repeat reports true.
  routes_.releaseReplayed = released_.contains(authorizationId);
  const Json body = routes_.finalize(authorizationId, keyAuthorityResponse);
  // Inserted only after `finalize` returns, so a refused response does not mark the authorization
  // released. It precedes the parsing, so an answer the client rejects still counts as released.
  released_.insert(authorizationId);
  co_return ZelvaneZ7Level2OwnerKeyRelease::fromJson(body, authorizationId);
}

}  // namespace zelvane::test
