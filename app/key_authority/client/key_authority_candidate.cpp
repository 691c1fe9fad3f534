// Candidate reservation and completion, and the candidate receipt.
#include <limits>

#include "app/api/owner_key/zelvane_z7_owner_key_candidate_resume.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/iso8601.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/client/key_authority_internal.h"

namespace zelvane {

namespace {

// Shared by most field checks below, so the message alone does not tell which field was refused.
constexpr char kFailed[] = "Key Authority protocol validation failed.";

// The enum also holds purposes such as liveFactor and candidateLifecycle; those are not valid for
// reserving or completing a candidate.
bool isCandidatePurpose(KeyAuthorityPurpose purpose) {
  return purpose == KeyAuthorityPurpose::onboarding || purpose == KeyAuthorityPurpose::passwordRekey ||
         purpose == KeyAuthorityPurpose::level1Rekey || purpose == KeyAuthorityPurpose::level2Recovery;
}

// Text that maps to no purpose and text that maps to a non-candidate purpose fail alike. The
// dereference relies on failKeyAuthority not returning, as do the other checks in this code that
// dereference after it.
KeyAuthorityPurpose parseCandidatePurpose(const std::string& text) {
  auto purpose = keyAuthorityPurposeFromWire(text);
  if (!purpose || !isCandidatePurpose(*purpose)) failKeyAuthority(kFailed);
  return *purpose;
}

// Gives the authorization class a receipt must carry for its purpose. The default branch serves
// passwordRekey and level1Rekey; the caller passes an already parsed candidate purpose, so nothing
// else gets there. A new candidate purpose would silently fall into currentKey unless it is given
// a case.
KeyAuthorityAuthorizationClass classFor(KeyAuthorityPurpose purpose) {
  switch (purpose) {
    case KeyAuthorityPurpose::onboarding:
      return KeyAuthorityAuthorizationClass::onboardingZ2;
    case KeyAuthorityPurpose::level2Recovery:
      return KeyAuthorityAuthorizationClass::level2TimeLock;
    default:
      return KeyAuthorityAuthorizationClass::currentKey;
  }
}

KeyAuthorityStepUpPolicy parseStepUpPolicy(const std::string& text) {
  auto policy = keyAuthorityStepUpPolicyFromWire(text);
  if (!policy) failKeyAuthority(kFailed);
  return *policy;
}

// Shared by reservation and completion so both apply the same identity and generation rules. A
// candidate moves the generation up by exactly one, and generation 0 goes with onboarding and with
// nothing else: onboarding is 0 to 1, a passwordRekey may be 4 to 5, while a passwordRekey from 0
// or an onboarding from 4 is refused.
void validateCandidateCommon(std::string_view clientInstallId, std::int64_t deviceGeneration, std::string_view deviceId,
                             std::string_view idempotencyKey, std::string_view operationId, std::string_view ownerId,
                             std::int64_t expectedGeneration, std::int64_t proposedGeneration,
                             KeyAuthorityPurpose purpose) {
  ka::requireIdentityUuids(operationId, idempotencyKey, ownerId, deviceId, clientInstallId);
  // The test against the largest int64 stands before the addition, so short-circuiting keeps
  // expectedGeneration + 1 from overflowing.
  if (deviceGeneration < 1 || expectedGeneration < 0 || proposedGeneration < 1 ||
      expectedGeneration == std::numeric_limits<std::int64_t>::max() || proposedGeneration != expectedGeneration + 1 ||
      (expectedGeneration == 0) != (purpose == KeyAuthorityPurpose::onboarding)) {
    failKeyAuthority(kFailed);
  }
}

using ka::secondsInstant;

// Keeps absence as nullopt, because the two users write it differently: toJson emits a JSON null,
// the transcript the word null.
std::optional<std::string> optionalText(const std::optional<UtcInstant>& instant) {
  if (!instant) return std::nullopt;
  return formatIso8601Utc(*instant);
}

// Runs `step`, reporting its failure once to `reporter` with its category.
template <typename T>
QCoro::Task<T> reported(QCoro::Task<T> step, std::shared_ptr<ZelvaneAuthFlowFailureObserver> reporter) {
  // The exception is held in a pointer so that reporting and rethrowing happen after the handler
  // has ended. The caller still receives the original exception with its type intact.
  std::exception_ptr failure;
  try {
    co_return co_await std::move(step);
  } catch (...) {
    failure = std::current_exception();
  }
  // Rethrown once just to look at its type. A transport exception that carries a status supplies
  // it, for example 409; a validation failure or a timeout without an answer leaves it empty.
  std::optional<std::int64_t> status;
  try {
    std::rethrow_exception(failure);
  } catch (const KeyAuthorityTransportException& error) {
    if (error.statusCode()) status = *error.statusCode();
  } catch (...) {
  }
  reporter->report(failure, ka::keyAuthorityFailureCategory(failure), status);
  std::rethrow_exception(failure);
}

}  // namespace

// Produces the receipt payload as JSON under the member names that parseOperationReceipt reads.
// The version and kind are constants here, and the parser insists on the same two values, so a
// change must be made in both places and in the transcript.
Json KeyAuthorityCandidateReceiptPayload::toJson() const {
  Json out = Json::object();
  auto nullable = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(); };
  out["version"] = "z7-key-authority-receipt-v1";
  out["receipt_id"] = receiptId;
  out["kind"] = "CANDIDATE_PREPARED";
  out["operation_id"] = operationId;
  out["idempotency_key"] = idempotencyKey;
  out["owner_id"] = ownerId;
  out["device_id"] = deviceId;
  out["device_generation"] = deviceGeneration;
  out["client_install_id"] = clientInstallId;
  out["purpose"] = std::string(wireValue(purpose));
  out["authorization_class"] = std::string(wireValue(authorizationClass));
  out["step_up_policy"] = std::string(wireValue(stepUpPolicy));
  // Times in the receipt payload are ISO text, unlike the request bodies and the outer answer,
  // which carry whole seconds.
  out["email_confirmed_at"] = nullable(optionalText(emailConfirmedAt));
  // These three members are written as null rather than left out, and the parser refuses a receipt
  // in which one of them holds a value.
  out["current_owner_key_sha256"] = nullptr;
  out["legacy_key_id"] = nullptr;
  out["legacy_rekey_verifier_sha256"] = nullptr;
  out["expected_generation"] = expectedGeneration;
  out["proposed_generation"] = proposedGeneration;
  out["generation"] = generation;
  out["candidate_generation_id"] = candidateGenerationId;
  out["factor_reference"] = factorReference;
  out["factor_commitment_sha256"] = factorCommitmentSha256;
  out["wrapper_sha256"] = wrapperSha256;
  out["password_kdf_sha256"] = passwordKdfSha256;
  out["candidate_verifier_sha256"] = candidateVerifierSha256;
  out["package_root_sha256"] = packageRootSha256;
  out["death_material_root_sha256"] = deathMaterialRootSha256;
  out["auth_intent_sha256"] = authIntentSha256;
  out["z7_intent_sha256"] = z7IntentSha256;
  out["authority_binding_sha256"] = authorityBindingSha256;
  out["complete_body_sha256"] = completeBodySha256;
  out["transcript_sha256"] = transcriptSha256;
  out["committed_at"] = formatIso8601Utc(committedAt);
  out["key_version"] = keyVersion;
  return out;
}

// Turns the payload into the exact text whose SHA-256 the answer gives as receipt_payload_sha256.
// Labels, order, number formatting and line ends all count: changing a single character changes
// the digest and makes every receipt fail. The labels are not the JSON names, for example
// receipt_id appears as receipt and device_id as device, so they cannot be generated from toJson.
std::string buildKeyAuthorityCandidateReceiptTranscript(const KeyAuthorityCandidateReceiptPayload& p) {
  std::string out;
  // Each line ends in a newline, the last one included, so the text is not merely joined by
  // separators.
  auto line = [&out](const std::string& text) {
    out += text;
    out += '\n';
  };
  line("zelvane.z7.key-authority-receipt.es256.v1");
  line("version:z7-key-authority-receipt-v1");
  line("receipt:" + p.receiptId);
  line("kind:CANDIDATE_PREPARED");
  line("operation:" + p.operationId);
  line("idempotency-key:" + p.idempotencyKey);
  line("owner:" + p.ownerId);
  line("device:" + p.deviceId);
  line("device-generation:" + std::to_string(p.deviceGeneration));
  line("client-install:" + p.clientInstallId);
  line("purpose:" + std::string(wireValue(p.purpose)));
  line("authorization-class:" + std::string(wireValue(p.authorizationClass)));
  line("step-up-policy:" + std::string(wireValue(p.stepUpPolicy)));
  // An absent confirmation gives the line email-confirmed-at:null; dropping the line instead would
  // alter the digest.
  line("email-confirmed-at:" + optionalText(p.emailConfirmedAt).value_or("null"));
  // Constant lines, since the payload type has no fields for them. That is why a receipt with real
  // values there has to be turned away during parsing: this text could not reflect them.
  line("current-owner-key-sha256:null");
  line("legacy-key-id:null");
  line("legacy-rekey-verifier-sha256:null");
  line("expected-generation:" + std::to_string(p.expectedGeneration));
  line("proposed-generation:" + std::to_string(p.proposedGeneration));
  line("generation:" + std::to_string(p.generation));
  line("candidate-generation-id:" + p.candidateGenerationId);
  line("factor-reference:" + p.factorReference);
  line("factor-commitment-sha256:" + p.factorCommitmentSha256);
  line("wrapper-sha256:" + p.wrapperSha256);
  line("password-kdf-sha256:" + p.passwordKdfSha256);
  line("candidate-verifier-sha256:" + p.candidateVerifierSha256);
  line("package-root-sha256:" + p.packageRootSha256);
  line("death-material-root-sha256:" + p.deathMaterialRootSha256);
  line("auth-intent-sha256:" + p.authIntentSha256);
  line("z7-intent-sha256:" + p.z7IntentSha256);
  line("authority-binding-sha256:" + p.authorityBindingSha256);
  line("complete-body-sha256:" + p.completeBodySha256);
  // This is a value the authority supplied, not the digest of the text being built; that one
  // travels separately as receipt_payload_sha256.
  line("transcript-sha256:" + p.transcriptSha256);
  line("committed-at:" + formatIso8601Utc(p.committedAt));
  line("key-version:" + std::to_string(p.keyVersion));
  return out;
}

QCoro::Task<KeyAuthoritySealedFactorResponse> KeyAuthorityClient::reserveCandidateFromCanonicalBody(
    std::string bearerToken, std::string canonicalBody, std::string canonicalBodySha256,
    std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver) {
  // A reporter is made even when the caller passes no observer, so the code below can use it
  // without a null check.
  auto reporter = std::make_shared<ZelvaneAuthFlowFailureObserver>(
      failureObserver ? failureObserver->forStage(ZelvaneAuthFlowStage::z7ReserveValidation)
                      : ZelvaneAuthFlowFailureObserver(nullptr, ZelvaneAuthFlowStage::z7ReserveValidation));
  // The work sits in an inner coroutine so that one wrapper can catch whatever it throws.
  // Everything it needs comes in as parameters, which live in its own frame across suspension. The
  // client is held as a plain pointer and must outlive the task.
  auto step =
      [](KeyAuthorityClient* self, std::string bearer, std::string text, std::string digest,
         std::shared_ptr<ZelvaneAuthFlowFailureObserver> diagnostic) -> QCoro::Task<KeyAuthoritySealedFactorResponse> {
    // The caller's digest is checked against the decoded bytes before anything is parsed, so every
    // later check applies to the very content the caller hashed.
    ka::requireDigest(digest, "canonicalBodySha256");
    Bytes bytes = ka::decodeCanonicalRequestBody(text);
    if (ka::sha256Base64Url(bytes) != digest)
      failKeyAuthority("Canonical Key Authority request body digest does not match.");
    auto parsed = ka::parseJsonObjectBytes(bytes);
    if (!parsed) failKeyAuthority("Canonical Key Authority request body is invalid.");
    const Json& body = *parsed;
    // The member set is closed, and this check has to come first because later lines index members
    // such as body["version"] directly.
    ka::requireExactKeys(body, {"version",
                                "action",
                                "current_owner_key_sha256",
                                "operation_id",
                                "idempotency_key",
                                "owner_id",
                                "device_id",
                                "client_install_id",
                                "device_generation",
                                "expected_generation",
                                "proposed_generation",
                                "purpose",
                                "challenge_id",
                                "challenge_nonce",
                                "issued_at",
                                "expires_at",
                                "step_up_policy",
                                "email_confirmed_at",
                                "z2_authorization_proof_sha256",
                                "z7_intent_sha256",
                                "authority_binding_sha256",
                                "signing_public_key",
                                "signing_key_sha256",
                                "sealing_public_jwk",
                                "sealing_key_sha256",
                                "rekey_verifier_public_key",
                                "rekey_verifier_sha256"});
    // The owner key digest must be present as a member and still be null; a reservation with a
    // value there is refused.
    if (body["version"] != ka::kProtocolVersion || body["action"] != "reserve_candidate" ||
        !body["current_owner_key_sha256"].is_null()) {
      failKeyAuthority(kFailed);
    }
    KeyAuthorityCanonicalPost post;
    post.operationId = ka::requiredString(body, "operation_id");
    post.idempotencyKey = ka::requiredString(body, "idempotency_key");
    post.ownerId = ka::requiredString(body, "owner_id");
    post.deviceId = ka::requiredString(body, "device_id");
    post.clientInstallId = ka::requiredString(body, "client_install_id");
    post.deviceGeneration = ka::requiredPositiveInt(body, "device_generation");
    // Read as a plain integer instead of a positive one because 0 is legitimate for onboarding.
    // The range and the step of one are judged in validateCandidateCommon.
    auto expectedGeneration = ka::integerMember(body, "expected_generation");
    auto proposedGeneration = ka::integerMember(body, "proposed_generation");
    if (!expectedGeneration || !proposedGeneration) failKeyAuthority(kFailed);
    const auto purpose = parseCandidatePurpose(ka::requiredString(body, "purpose"));
    validateCandidateCommon(post.clientInstallId, post.deviceGeneration, post.deviceId, post.idempotencyKey,
                            post.operationId, post.ownerId, *expectedGeneration, *proposedGeneration, purpose);
    const auto challengeId = ka::requiredUuid(body, "challenge_id");
    // Checked for form only. The value is not kept, as the nonce already travels inside the body
    // bytes that are sent unchanged.
    ka::requiredBase64Url(body, "challenge_nonce", 16);
    const auto expiresAt = secondsInstant(ka::requiredPositiveInt(body, "expires_at"));
    // One clock reading serves both the challenge check and the email check, so they cannot
    // disagree about the current moment.
    const UtcInstant now = self->clock_.now();
    const auto binding =
        ka::validateChallenge(expiresAt, secondsInstant(ka::requiredPositiveInt(body, "issued_at")), now);
    const auto policy = parseStepUpPolicy(ka::requiredString(body, "step_up_policy"));
    std::optional<UtcInstant> email;
    // Null means no confirmed email and leaves the optional empty. Anything else has to be an
    // integer count of seconds.
    if (!ka::isJsonNull(body, "email_confirmed_at")) {
      auto seconds = ka::integerMember(body, "email_confirmed_at");
      if (!seconds) failKeyAuthority(kFailed);
      email = secondsInstant(*seconds);
    }
    // The deviceEmailChain policy is accepted for onboarding alone; completeCandidate applies the
    // same rule.
    if (policy == KeyAuthorityStepUpPolicy::deviceEmailChain && purpose != KeyAuthorityPurpose::onboarding) {
      failKeyAuthority(kFailed);
    }
    ka::validateStepUpEmail(binding, email, now, policy);
    // These three are checked for form and otherwise left to the body; nothing here recomputes
    // them.
    ka::requiredDigest(body, "z2_authorization_proof_sha256");
    ka::requiredDigest(body, "z7_intent_sha256");
    ka::requiredDigest(body, "authority_binding_sha256");
    const auto signingKey = ka::requiredBase64Url(body, "signing_public_key", 32);
    const auto signingKeySha256 = ka::requiredDigest(body, "signing_key_sha256");
    if (!ka::isJsonObject(body, "sealing_public_jwk")) failKeyAuthority(kFailed);
    const Json sealingJwk = ka::requireP256PublicJwk(body["sealing_public_jwk"]);
    const auto sealingKeySha256 = ka::requiredDigest(body, "sealing_key_sha256");
    const auto verifierKey = ka::requiredBase64Url(body, "rekey_verifier_public_key", 32);
    const auto verifierSha256 = ka::requiredDigest(body, "rekey_verifier_sha256");
    // Each key must match the digest that accompanies it. The signing and verifier keys are hashed
    // over their decoded bytes, whereas the sealing key is compared by its JWK thumbprint. The
    // decode results are dereferenced directly, which relies on requiredBase64Url having accepted
    // both texts above.
    if (ka::sha256Base64Url(*base64UrlDecodeCanonical(signingKey)) != signingKeySha256 ||
        ka::p256PublicKeyThumbprint(sealingJwk) != sealingKeySha256 ||
        ka::sha256Base64Url(*base64UrlDecodeCanonical(verifierKey)) != verifierSha256) {
      failKeyAuthority(kFailed);
    }
    post.action = "reserve_candidate";
    // The post names the generation being left, while the expected response below is built with
    // the proposed one: for a move from 4 to 5, 4 goes here and 5 there.
    post.authorityGeneration = *expectedGeneration;
    post.bearerToken = bearer;
    // The decoded bytes are sent as they are. Writing the parsed JSON out again could change
    // spacing or member order and break the match with the digest.
    post.body = std::move(bytes);
    post.bodySha256 = digest;
    post.purpose = purpose;
    // Must be taken from the post before it is moved into the send below.
    auto expected = ka::expectedResponseOf(post, *proposedGeneration, purpose);
    expected.challengeId = challengeId;
    expected.expiresAt = expiresAt;
    expected.sealingKeyThumbprint = sealingKeySha256;
    // The sealed factor is expected under liveFactor whatever candidate purpose the request has,
    // so the two purposes are kept apart.
    expected.sealedFactorPurpose = KeyAuthorityPurpose::liveFactor;
    KeyAuthorityPostOptions options;
    options.diagnostic = diagnostic;
    auto sent = self->postCanonicalBody(std::move(post), std::move(options));
    const auto response = co_await std::move(sent);
    co_return self->parseSealedFactorResponse(response, expected, diagnostic);
  };
  auto task = step(this, std::move(bearerToken), std::move(canonicalBody), std::move(canonicalBodySha256), reporter);
  // An exception thrown in the inner coroutine surfaces where the wrapper awaits it, so local
  // validation failures are reported just like failures of the exchange.
  co_return co_await reported(std::move(task), reporter);
}

// Completes a reserved candidate and returns its receipt. Unlike the reservation, which takes a
// finished body, this builds the body from typed fields. It validates the request, hashes and
// sends the body, then hands parseOperationReceipt a record of what the request said, so that the
// receipt is judged against local values and not against itself.
QCoro::Task<KeyAuthorityOperationReceipt> KeyAuthorityClient::completeCandidate(
    KeyAuthorityCompleteCandidateRequest request) {
  auto reporter = std::make_shared<ZelvaneAuthFlowFailureObserver>(
      request.failureObserver ? request.failureObserver->forStage(ZelvaneAuthFlowStage::z7CompletionValidation)
                              : ZelvaneAuthFlowFailureObserver(nullptr, ZelvaneAuthFlowStage::z7CompletionValidation));
  auto step =
      [](KeyAuthorityClient* self, KeyAuthorityCompleteCandidateRequest r,
         std::shared_ptr<ZelvaneAuthFlowFailureObserver> diagnostic) -> QCoro::Task<KeyAuthorityOperationReceipt> {
    // The purpose arrives as an enum value instead of wire text, so it skips parseCandidatePurpose
    // and needs its own test.
    if (!isCandidatePurpose(r.purpose)) failKeyAuthority(kFailed);
    validateCandidateCommon(r.clientInstallId, r.deviceGeneration, r.deviceId, r.idempotencyKey, r.operationId,
                            r.ownerId, r.expectedGeneration, r.proposedGeneration, r.purpose);
    ka::requireUuid(r.factorReference, "factorReference");
    ka::requireDigest(r.factorCommitmentSha256, "factorCommitmentSha256");
    ka::requireUuid(r.challengeId, "challengeId");
    ka::requireBase64Url(r.challengeNonce, "challengeNonce", 16);
    const UtcInstant now = self->clock_.now();
    const auto binding = ka::validateChallenge(r.challengeExpiresAt, r.challengeIssuedAt, now);
    // Only the two rekey purposes prove possession of the current key. They need both the
    // signature and its transcript digest; onboarding and level2Recovery must carry neither, and
    // even one of them present is an error.
    const bool rekey = r.purpose == KeyAuthorityPurpose::passwordRekey || r.purpose == KeyAuthorityPurpose::level1Rekey;
    if (rekey) {
      // An absent field is handed over as empty text, so the format check runs on it instead of an
      // empty optional being dereferenced.
      ka::requireBase64Url(r.currentKeyProofSignature.value_or(""), "currentKeyProofSignature", 64);
      ka::requireDigest(r.currentKeyProofTranscriptSha256.value_or(""), "currentKeyProofTranscriptSha256");
    } else if (r.currentKeyProofSignature || r.currentKeyProofTranscriptSha256) {
      failKeyAuthority(kFailed);
    }
    ka::requireDigest(r.wrapperSha256, "wrapperSha256");
    ka::requireDigest(r.passwordKdfSha256, "passwordKdfSha256");
    ka::requireDigest(r.packageRootSha256, "packageRootSha256");
    ka::requireDigest(r.deathMaterialRootSha256, "deathMaterialRootSha256");
    ka::requireDigest(r.authIntentSha256, "authIntentSha256");
    ka::requireDigest(r.z7IntentSha256, "z7IntentSha256");
    ka::requireDigest(r.authorityBindingSha256, "authorityBindingSha256");
    // The verifier digest, the step-up policy and the email time are not members of the body built
    // below. They are checked here because the receipt has to repeat them.
    ka::requireDigest(r.candidateVerifierSha256, "candidateVerifierSha256");
    if (r.stepUpPolicy == KeyAuthorityStepUpPolicy::deviceEmailChain && r.purpose != KeyAuthorityPurpose::onboarding) {
      failKeyAuthority(kFailed);
    }
    // Returns the confirmation time in the seconds form that the receipt comparison uses later.
    const auto emailSeconds = ka::validateStepUpEmail(binding, r.emailConfirmedAt, now, r.stepUpPolicy);
    Json body = Json::object();
    body["version"] = ka::kProtocolVersion;
    body["action"] = "complete_candidate";
    body["operation_id"] = r.operationId;
    body["idempotency_key"] = r.idempotencyKey;
    body["owner_id"] = r.ownerId;
    body["device_id"] = r.deviceId;
    body["device_generation"] = r.deviceGeneration;
    body["client_install_id"] = r.clientInstallId;
    body["expected_generation"] = r.expectedGeneration;
    body["proposed_generation"] = r.proposedGeneration;
    body["purpose"] = std::string(wireValue(r.purpose));
    body["factor_reference"] = r.factorReference;
    body["factor_commitment_sha256"] = r.factorCommitmentSha256;
    body["challenge_id"] = r.challengeId;
    body["challenge_nonce"] = r.challengeNonce;
    body["issued_at"] = binding.issuedAt;
    body["expires_at"] = binding.expiresAt;
    // Members that do not apply are sent as null, so the body has the same set of members for each
    // purpose. The dereferences hold because the rekey branch above has checked both fields.
    body["current_key_proof_signature"] = rekey ? Json(*r.currentKeyProofSignature) : Json();
    body["current_key_proof_transcript_sha256"] = rekey ? Json(*r.currentKeyProofTranscriptSha256) : Json();
    body["current_owner_key_sha256"] = nullptr;
    body["wrapper_sha256"] = r.wrapperSha256;
    body["password_kdf_sha256"] = r.passwordKdfSha256;
    body["package_root_sha256"] = r.packageRootSha256;
    body["death_material_root_sha256"] = r.deathMaterialRootSha256;
    body["auth_intent_sha256"] = r.authIntentSha256;
    body["z7_intent_sha256"] = r.z7IntentSha256;
    body["authority_binding_sha256"] = r.authorityBindingSha256;
    // The receipt must quote this digest as complete_body_sha256, so the text hashed here and the
    // text sent have to be identical. It is taken before the body is moved away, and any new
    // member must be added above this line.
    const std::string completeBodySha256 = ka::sha256Base64Url(bytesOf(writeJson(body)));
    // Carries the identity and purpose only; the members go to postMembers as a separate argument.
    KeyAuthorityCanonicalPost identity;
    identity.action = "complete_candidate";
    identity.authorityGeneration = r.expectedGeneration;
    identity.bearerToken = r.bearerToken;
    identity.clientInstallId = r.clientInstallId;
    identity.deviceId = r.deviceId;
    identity.deviceGeneration = r.deviceGeneration;
    identity.idempotencyKey = r.idempotencyKey;
    identity.operationId = r.operationId;
    identity.ownerId = r.ownerId;
    identity.purpose = r.purpose;
    // Built before the identity is moved into postMembers on the next line.
    auto e = ka::expectedResponseOf(identity, r.proposedGeneration, r.purpose);
    auto sent = self->postMembers(std::move(identity), std::move(body), diagnostic);
    auto response = co_await std::move(sent);
    // The remaining expectations come from the request, never from the response, since comparing
    // the answer with its own fields would prove nothing.
    e.factorReference = r.factorReference;
    e.factorCommitmentSha256 = r.factorCommitmentSha256;
    e.stepUpPolicy = r.stepUpPolicy;
    e.emailConfirmedAtSeconds = emailSeconds;
    e.expectedGeneration = r.expectedGeneration;
    e.proposedGeneration = r.proposedGeneration;
    e.wrapperSha256 = r.wrapperSha256;
    e.passwordKdfSha256 = r.passwordKdfSha256;
    e.candidateVerifierSha256 = r.candidateVerifierSha256;
    e.packageRootSha256 = r.packageRootSha256;
    e.deathMaterialRootSha256 = r.deathMaterialRootSha256;
    e.authIntentSha256 = r.authIntentSha256;
    e.z7IntentSha256 = r.z7IntentSha256;
    e.authorityBindingSha256 = r.authorityBindingSha256;
    e.completeBodySha256 = completeBodySha256;
    co_return co_await self->parseOperationReceipt(std::move(response), std::move(e));
  };
  auto task = step(this, std::move(request), reporter);
  co_return co_await reported(std::move(task), reporter);
}

// Accepts a receipt in stages: decode the answer, bind it to the request, read the payload,
// compare every field, recompute the transcript digest, and last verify the signature. A failure
// at any stage throws, so the receipt is returned only after all of them.
QCoro::Task<KeyAuthorityOperationReceipt> KeyAuthorityClient::parseOperationReceipt(
    KeyAuthorityTransportResponse response, KeyAuthorityExpectedResponse e) {
  const Json answer = decodeKeyAuthoritySuccessfulResponse(response);
  ka::requireExactKeys(answer, {"version",
                                "action",
                                "operation_id",
                                "idempotency_key",
                                "owner_id",
                                "device_id",
                                "device_generation",
                                "client_install_id",
                                "generation",
                                "purpose",
                                "status",
                                "factor_reference",
                                "factor_commitment_sha256",
                                "transcript_sha256",
                                "receipt_id",
                                "receipt_payload",
                                "receipt_payload_sha256",
                                "receipt_signature",
                                "receipt_signing_key_version",
                                "committed_at"});
  validateResponseBinding(answer, e);
  if (answer["status"] != "KA_CANDIDATE_PREPARED") failKeyAuthority(kFailed);
  // The outer answer repeats several payload values. They are kept apart here so that the two
  // copies can be compared further down.
  const auto factorReference = ka::requiredUuid(answer, "factor_reference");
  const auto factorCommitment = ka::requiredDigest(answer, "factor_commitment_sha256");
  const auto transcriptSha256 = ka::requiredDigest(answer, "transcript_sha256");
  const auto receiptId = ka::requiredUuid(answer, "receipt_id");
  const auto payloadSha256 = ka::requiredDigest(answer, "receipt_payload_sha256");
  const auto signature = ka::requiredBase64Url(answer, "receipt_signature", 64);
  const auto keyVersion = ka::requiredPositiveInt(answer, "receipt_signing_key_version");
  // The outer time is in seconds while the payload has ISO text; both become instants and must be
  // equal. An outer 90 matches a text for 90 s after the epoch, but not one for 90.5 s.
  const auto committedAtSeconds = secondsInstant(ka::requiredPositiveInt(answer, "committed_at"));

  if (!ka::isJsonObject(answer, "receipt_payload")) failKeyAuthority(kFailed);
  const Json& p = answer["receipt_payload"];
  // Checked before the direct lookups on p below, which count on the members being there.
  ka::requireExactKeys(p, kZ7CandidateReceiptPayloadMembers);
  if (p["version"] != "z7-key-authority-receipt-v1" || p["kind"] != "CANDIDATE_PREPARED") failKeyAuthority(kFailed);
  KeyAuthorityCandidateReceiptPayload payload;
  payload.receiptId = ka::requiredUuid(p, "receipt_id");
  payload.operationId = ka::requiredUuid(p, "operation_id");
  payload.idempotencyKey = ka::requiredUuid(p, "idempotency_key");
  payload.ownerId = ka::requiredUuid(p, "owner_id");
  payload.deviceId = ka::requiredUuid(p, "device_id");
  payload.deviceGeneration = ka::requiredPositiveInt(p, "device_generation");
  payload.clientInstallId = ka::requiredUuid(p, "client_install_id");
  payload.purpose = parseCandidatePurpose(ka::requiredString(p, "purpose"));
  auto authorizationClass = keyAuthorityAuthorizationClassFromWire(ka::requiredString(p, "authorization_class"));
  if (!authorizationClass) failKeyAuthority(kFailed);
  payload.authorizationClass = *authorizationClass;
  payload.stepUpPolicy = parseStepUpPolicy(ka::requiredString(p, "step_up_policy"));
  // Null is allowed and leaves the field empty. A non-string value or text that is not a canonical
  // timestamp is refused instead of being treated as absent.
  if (!p["email_confirmed_at"].is_null()) {
    if (!p["email_confirmed_at"].is_string()) failKeyAuthority(kFailed);
    payload.emailConfirmedAt = ka::parseCanonicalIsoTimestamp(p["email_confirmed_at"].get<std::string>());
    if (!payload.emailConfirmedAt) failKeyAuthority(kFailed);
  }
  // The transcript writes null for these three whatever the payload says, so a value accepted here
  // would be missing from the digest check.
  if (!p["current_owner_key_sha256"].is_null() || !p["legacy_key_id"].is_null() ||
      !p["legacy_rekey_verifier_sha256"].is_null()) {
    failKeyAuthority("Legacy cutover receipt fields are disabled.");
  }
  // May be 0, as in an onboarding receipt; the proposed and resulting generations must be
  // positive.
  payload.expectedGeneration = ka::requiredNonNegativeInt(p, "expected_generation");
  payload.proposedGeneration = ka::requiredPositiveInt(p, "proposed_generation");
  payload.generation = ka::requiredPositiveInt(p, "generation");
  payload.candidateGenerationId = ka::requiredUuid(p, "candidate_generation_id");
  payload.factorReference = ka::requiredUuid(p, "factor_reference");
  payload.factorCommitmentSha256 = ka::requiredDigest(p, "factor_commitment_sha256");
  payload.wrapperSha256 = ka::requiredDigest(p, "wrapper_sha256");
  payload.passwordKdfSha256 = ka::requiredDigest(p, "password_kdf_sha256");
  payload.candidateVerifierSha256 = ka::requiredDigest(p, "candidate_verifier_sha256");
  payload.packageRootSha256 = ka::requiredDigest(p, "package_root_sha256");
  payload.deathMaterialRootSha256 = ka::requiredDigest(p, "death_material_root_sha256");
  payload.authIntentSha256 = ka::requiredDigest(p, "auth_intent_sha256");
  payload.z7IntentSha256 = ka::requiredDigest(p, "z7_intent_sha256");
  payload.authorityBindingSha256 = ka::requiredDigest(p, "authority_binding_sha256");
  payload.completeBodySha256 = ka::requiredDigest(p, "complete_body_sha256");
  payload.transcriptSha256 = ka::requiredDigest(p, "transcript_sha256");
  auto committedAt = ka::parseCanonicalIsoTimestamp(ka::requiredString(p, "committed_at"));
  if (!committedAt) failKeyAuthority(kFailed);
  payload.committedAt = *committedAt;
  payload.keyVersion = ka::requiredPositiveInt(p, "key_version");

  // Both sides must be absent or both present and equal. The request's seconds are scaled to
  // milliseconds: 90 matches 90000, while a receipt time of 90500 does not.
  const bool emailMatches = payload.emailConfirmedAt
                                ? e.emailConfirmedAtSeconds && payload.emailConfirmedAt->millisecondsSinceEpoch() ==
                                                                   *e.emailConfirmedAtSeconds * 1000
                                : !e.emailConfirmedAtSeconds;
  // Three sources are compared at once: the payload, the outer answer and the request's
  // expectations. The authorization class is the exception, being derived from the purpose through
  // classFor. Any difference gives the same general failure. A field added to the payload needs
  // its comparison here as well as its transcript line.
  const bool ok =
      factorReference == e.factorReference && factorCommitment == e.factorCommitmentSha256 &&
      payload.receiptId == receiptId && payload.operationId == e.operationId &&
      payload.idempotencyKey == e.idempotencyKey && payload.ownerId == e.ownerId && payload.deviceId == e.deviceId &&
      payload.deviceGeneration == e.deviceGeneration && payload.clientInstallId == e.clientInstallId &&
      payload.purpose == e.requestPurpose && payload.authorizationClass == classFor(payload.purpose) &&
      payload.stepUpPolicy == e.stepUpPolicy && emailMatches && payload.expectedGeneration == e.expectedGeneration &&
      payload.proposedGeneration == e.proposedGeneration && payload.generation == e.generation &&
      payload.factorReference == factorReference && payload.factorCommitmentSha256 == factorCommitment &&
      payload.wrapperSha256 == e.wrapperSha256 && payload.passwordKdfSha256 == e.passwordKdfSha256 &&
      payload.candidateVerifierSha256 == e.candidateVerifierSha256 &&
      payload.packageRootSha256 == e.packageRootSha256 &&
      payload.deathMaterialRootSha256 == e.deathMaterialRootSha256 && payload.authIntentSha256 == e.authIntentSha256 &&
      payload.z7IntentSha256 == e.z7IntentSha256 && payload.authorityBindingSha256 == e.authorityBindingSha256 &&
      payload.completeBodySha256 == e.completeBodySha256 && payload.transcriptSha256 == transcriptSha256 &&
      payload.committedAt == committedAtSeconds && keyVersion == payload.keyVersion;
  if (!ok) failKeyAuthority(kFailed);
  // The text is rebuilt from the parsed fields, not from the received JSON, so the digest covers
  // exactly the values the caller will be given.
  if (ka::sha256Base64Url(bytesOf(buildKeyAuthorityCandidateReceiptTranscript(payload))) != payloadSha256) {
    failKeyAuthority(kFailed);
  }
  KeyAuthorityOperationReceipt receipt;
  receipt.operationId = e.operationId;
  receipt.payload = payload;
  receipt.payloadSha256 = payloadSha256;
  receipt.signature = signature;
  receipt.signingKeyVersion = keyVersion;
  // The verifier gets the payload together with its digest, signature and key version. The receipt
  // is a local of this coroutine, so it stays alive while the verdict is awaited.
  auto verdict = ka::verdictOf(receiptVerifier_.verify(receipt));
  const bool valid = co_await std::move(verdict);
  // A negative verdict is raised as an error instead of being returned as a flag, so no caller has
  // to remember to look at one.
  if (!valid) failKeyAuthority("Key Authority receipt verification failed.");
  co_return receipt;
}

}  // namespace zelvane
