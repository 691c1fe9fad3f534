// The onboarding commit acknowledgement, the expired-onboarding completion,
// the replayed and the reserved-onboarding safety holds, and the abandonment.
#include <tuple>

#include "app/core/base64.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/client/key_authority_internal.h"

namespace zelvane {

namespace {

// Drives the onboarding calls whose bodies arrive as finished bytes with a digest, and prepares
// one safety hold body itself. A sending method checks the caller's context or journaled text,
// copies the identity into a KeyAuthorityCanonicalPost, awaits postCanonicalBody and then checks
// the shape of the answer. The acknowledgement goes further and ties a second, committed receipt
// to the first, while the replayed hold passes its answer to parseLifecycleReceipt with
// expectations taken from the journaled request. Body bytes are passed on as received, because the
// digest covers those exact bytes. Validation has to come before the post, since the body is moved
// into it.
constexpr char kFailed[] = "Key Authority protocol validation failed.";

// A three-member answer {version, action, receipt}; the receipt is returned.
Json requireReceiptAnswer(const KeyAuthorityTransportResponse& response, std::string_view action,
                          const std::string& message) {
  const Json answer = decodeKeyAuthoritySuccessfulResponse(response);
  // The fallback Json() is null, so a missing version or action compares unequal and ends in the
  // caller's message. With the size fixed at 3 and three names required, an extra member is
  // refused too.
  if (answer.size() != 3 || answer.value("version", Json()) != ka::kProtocolVersion ||
      answer.value("action", Json()) != action || !ka::isJsonObject(answer, "receipt")) {
    failKeyAuthority(message);
  }
  return answer["receipt"];
}

// The server-authored onboarding bodies bind authority generation 0 and the
// candidate-lifecycle purpose.
void asOnboardingPost(KeyAuthorityCanonicalPost& post, const char* action, std::string bearerToken, Bytes body,
                      std::string bodySha256) {
  // Owner, operation, idempotency key, device and install are left untouched here, so the caller
  // has to set them on the post itself.
  post.action = action;
  post.authorityGeneration = 0;
  post.bearerToken = std::move(bearerToken);
  post.body = std::move(body);
  post.bodySha256 = std::move(bodySha256);
  post.purpose = KeyAuthorityPurpose::candidateLifecycle;
}

}  // namespace

// Sends the acknowledgement and returns two receipts: the acknowledgement receipt as raw JSON, and
// the committed lifecycle receipt it refers to. The first must repeat the identity held in
// context, and it supplies the receipt id and digest that the second must match. A failure in
// either one means that neither is returned.
QCoro::Task<KeyAuthorityOnboardingCommitAcknowledgement> KeyAuthorityClient::acknowledgeOnboardingCommitCanonical(
    std::string bearerToken, Json context, Bytes body, std::string bodySha256) {
  ka::requireExactKeys(context, {"owner_id", "operation_id", "idempotency_key", "device_id", "device_generation",
                                 "client_install_id", "authority_generation", "factor_reference",
                                 "authorization_challenge_id", "acknowledgement_body_sha256"});
  KeyAuthorityCanonicalPost post;
  post.ownerId = ka::requiredUuid(context, "owner_id");
  post.operationId = ka::requiredUuid(context, "operation_id");
  post.idempotencyKey = ka::requiredUuid(context, "idempotency_key");
  post.deviceId = ka::requiredUuid(context, "device_id");
  post.deviceGeneration = ka::requiredPositiveInt(context, "device_generation");
  post.clientInstallId = ka::requiredUuid(context, "client_install_id");
  // asOnboardingPost writes generation 0 into the post whatever the context says, so any other
  // value here would leave the two in disagreement.
  if (ka::requiredNonNegativeInt(context, "authority_generation") != 0) {
    failKeyAuthority("Onboarding commit acknowledgement authority generation is invalid.");
  }
  // The results of these two calls are dropped: the post takes neither value from here, and the
  // calls serve purely as checks.
  ka::requiredUuid(context, "factor_reference");
  ka::requiredUuid(context, "authorization_challenge_id");
  // Must run before asOnboardingPost, which moves body away. The 9 equals the ten context keys
  // less acknowledgement_body_sha256, so a change to the key list above touches this number as
  // well.
  requireOnboardingCanonicalBody("acknowledge_onboarding_commit", context, body, "acknowledgement_body_sha256",
                                 bodySha256, "Onboarding commit acknowledgement", 9);
  asOnboardingPost(post, "acknowledge_onboarding_commit", bearerToken, std::move(body), bodySha256);
  KeyAuthorityPostOptions options;
  auto sent = postCanonicalBody(std::move(post), std::move(options));
  const auto response = co_await std::move(sent);
  const Json answer = decodeKeyAuthoritySuccessfulResponse(response);
  // Unlike the answers handled by requireReceiptAnswer, this one has four members, because the
  // committed record comes back beside the receipt.
  if (answer.size() != 4 || answer.value("version", Json()) != ka::kProtocolVersion ||
      answer.value("action", Json()) != "acknowledge_onboarding_commit" || !ka::isJsonObject(answer, "receipt") ||
      !ka::isJsonObject(answer, "committed")) {
    failKeyAuthority("Onboarding commit acknowledgement response is invalid.");
  }
  const Json receipt = answer["receipt"];
  if (receipt.size() != 3 || !receipt.contains("payload") || !receipt.contains("payloadSha256") ||
      !receipt.contains("signature")) {
    failKeyAuthority("Onboarding commit acknowledgement receipt is invalid.");
  }
  // Both results are dropped; the values reach the caller inside the raw receipt, which is
  // returned whole.
  ka::requiredDigest(receipt, "payloadSha256");
  ka::requiredBase64Url(receipt, "signature", 64);
  // The object check comes before the payload is searched by key, since value() on something other
  // than an object throws a JSON type error instead of the error used here.
  if (!receipt["payload"].is_object()) failKeyAuthority("Onboarding commit acknowledgement receipt is invalid.");
  const Json& payload = receipt["payload"];
  // The 16 adds up as version and action (2), the six names in the next loop, and the eight
  // context members compared after it. An unexpected member therefore breaks the size even when
  // all the known ones are right.
  bool bound = payload.size() == 16 &&
               payload.value("version", Json()) == "z7-onboarding-commit-acknowledgement-receipt-v1" &&
               payload.value("action", Json()) == "acknowledge_onboarding_commit";
  for (const char* key : {"authorization_challenge_id", "acknowledgement_body_sha256", "committed_receipt_id",
                          "committed_receipt_payload_sha256", "acknowledged_at", "key_version"}) {
    bound = bound && payload.contains(key);
  }
  // Having bound in the loop condition stops the walk at the first mismatch, so a later match
  // cannot turn the result back to true.
  for (auto it = context.begin(); bound && it != context.end(); ++it) {
    if (it.key() == "authorization_challenge_id" || it.key() == "acknowledgement_body_sha256") continue;
    auto there = payload.find(it.key());
    bound = there != payload.end() && *there == it.value();
  }
  if (!bound) failKeyAuthority("Onboarding commit acknowledgement receipt binding is invalid.");
  ka::requiredPositiveInt(payload, "key_version");
  // These two values name the one committed receipt being acknowledged. Passing them on makes the
  // committed record answer to this payload and not merely to its own contents.
  const auto committedReceiptId = ka::requiredUuid(payload, "committed_receipt_id");
  const auto committedPayloadSha256 = ka::requiredDigest(payload, "committed_receipt_payload_sha256");
  auto committed =
      parseAcknowledgedCommittedReceipt(answer["committed"], context, committedReceiptId, committedPayloadSha256);
  KeyAuthorityOnboardingCommitAcknowledgement out;
  out.acknowledgementReceipt = receipt;
  out.committedReceipt = co_await std::move(committed);
  co_return out;
}

// Checks the committed record from the outside in: first the outer record against the context and
// the acknowledged receipt id, then the payload against both, then the digest. What passes goes to
// verifiedLifecycleReceipt, whose result is the one returned.
QCoro::Task<KeyAuthorityLifecycleReceipt> KeyAuthorityClient::parseAcknowledgedCommittedReceipt(
    Json committed, Json context, std::string committedReceiptId, std::string committedPayloadSha256) {
  // Comes first because later lines index the record by name without testing whether the member
  // exists.
  ka::requireLifecycleAnswerKeys(committed);
  const auto operationId = ka::requiredUuid(committed, "operation_id");
  const auto idempotencyKey = ka::requiredUuid(committed, "idempotency_key");
  const auto ownerId = ka::requiredUuid(committed, "owner_id");
  const auto receiptId = ka::requiredUuid(committed, "receipt_id");
  ka::requiredNonNegativeInt(committed, "authority_generation");
  ka::requiredNonNegativeInt(committed, "release_generation");
  static const std::string kBinding = "Key Authority committed receipt binding is invalid.";
  if (committed["version"] != ka::kProtocolVersion) failKeyAuthority(kBinding);
  if (parseKeyAuthorityLifecycleAction(ka::requiredString(committed, "action")) !=
      KeyAuthorityLifecycleAction::advanceCandidate) {
    failKeyAuthority(kBinding);
  }
  // An advance_candidate record must hold null in all five of these members; one filled value is
  // enough to fail the binding.
  bool nulls = true;
  for (const char* key : {"material_id", "share_b_commitment_sha256", "beneficiary_key_commitment_sha256",
                          "death_share_b_manifest_sha256", "expected_material_count"}) {
    nulls = nulls && committed[key].is_null();
  }
  if (committed["state"] != "COMMITTED" || operationId != context["operation_id"] || ownerId != context["owner_id"] ||
      receiptId != committedReceiptId || !nulls) {
    failKeyAuthority(kBinding);
  }
  if (!ka::isJsonObject(committed, "receipt_payload"))
    failKeyAuthority("Key Authority lifecycle receipt payload is invalid.");
  const Json payload = committed["receipt_payload"];
  // payload is const, so operator[] cannot create a missing member and must not be used on one.
  // The key check has to precede the direct lookups below.
  ka::requireLifecyclePayloadKeys(payload, KeyAuthorityLifecycleReceiptGroup::candidate);
  auto policy = keyAuthorityStepUpPolicyFromWire(ka::requiredString(payload, "step_up_policy"));
  if (!policy) failKeyAuthority(kFailed);
  static const std::string kInvalid = "Key Authority committed receipt is invalid.";
  const auto from = keyAuthorityCandidateStateFromWire(ka::requiredString(payload, "from_state"));
  const auto to = keyAuthorityCandidateStateFromWire(ka::requiredString(payload, "to_state"));
  const Json& email = payload["email_confirmed_at"];
  // The step-up policy decides which form is valid. Under mfaAal2 the member must be null; under
  // another policy it must be a string that parses as a timestamp. A number fails at is_string,
  // before get<std::string> could throw.
  const bool emailOk = *policy == KeyAuthorityStepUpPolicy::mfaAal2
                           ? email.is_null()
                           : email.is_string() && ka::parseMicrosTimestamp(email.get<std::string>()).has_value();
  const Json& committedAt = payload["committed_at"];
  // The accepted step is the one that ends in committed and moves the generation from 0 to 1.
  // integerMember gives an optional, so a member without an integer compares unequal to 0 and is
  // not mistaken for generation 0.
  const bool ok =
      payload["version"] == "z7-lifecycle-receipt-v1" && payload["action"] == "advance_candidate" &&
      payload["receipt_id"] == receiptId && payload["operation_id"] == operationId &&
      payload["idempotency_key"] == idempotencyKey && payload["owner_id"] == ownerId &&
      payload["device_id"] == context["device_id"] && payload["device_generation"] == context["device_generation"] &&
      payload["client_install_id"] == context["client_install_id"] &&
      payload["factor_reference"] == context["factor_reference"] &&
      from == KeyAuthorityCandidateState::hetznerActivated && to == KeyAuthorityCandidateState::committed &&
      ka::integerMember(payload, "current_generation") == 0 && ka::integerMember(payload, "proposed_generation") == 1 &&
      committedAt.is_string() && ka::parseMicrosTimestamp(committedAt.get<std::string>()).has_value() && emailOk;
  if (!ok) failKeyAuthority(kInvalid);
  ka::requiredDigest(payload, "body_sha256");
  ka::requiredDigest(payload, "evidence_sha256");
  const auto payloadSha256 = ka::requiredDigest(committed, "receipt_payload_sha256");
  const auto signature = ka::requiredBase64Url(committed, "receipt_signature", 64);
  const auto keyVersion = ka::requiredPositiveInt(committed, "receipt_signing_key_version");
  // Three digests have to agree: the one in the record, the one named by the acknowledgement, and
  // one computed afresh from the payload transcript. The signing key version must also be the same
  // outside and inside the payload, so a record with version 3 around a payload with version 2
  // fails.
  if (keyVersion != ka::requiredPositiveInt(payload, "key_version") || payloadSha256 != committedPayloadSha256 ||
      ka::sha256Base64Url(bytesOf(buildKeyAuthorityLifecycleReceiptTranscript(payload))) != payloadSha256) {
    failKeyAuthority("Key Authority lifecycle receipt digest is invalid.");
  }
  auto receipt = ka::lifecycleReceiptOf(KeyAuthorityLifecycleAction::advanceCandidate, committed, "COMMITTED");
  co_return co_await verifiedLifecycleReceipt(std::move(receipt));
}

// Sends the body that closes an expired onboarding. The body is parsed here only to compare its
// binding with terminalContext; the bytes posted are the ones passed in, not a new serialisation.
QCoro::Task<Json> KeyAuthorityClient::completeExpiredOnboardingCanonical(std::string bearerToken, Json terminalContext,
                                                                         Bytes body, std::string bodySha256) {
  auto parsed = tryParseJson(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  // Unparsable bytes raise FormatException, whereas readable JSON with wrong contents goes through
  // failKeyAuthority, so callers can meet two kinds of error.
  if (!parsed) throw FormatException("Terminal canonical body is not valid UTF-8 JSON.");
  static const std::string kInvalid = "Terminal canonical authorization is invalid.";
  // Each is_object test stands before the value() calls on the same object, because value() throws
  // on other JSON types.
  if (!parsed->is_object() || parsed->value("version", Json()) != ka::kProtocolVersion ||
      parsed->value("action", Json()) != "complete_expired_onboarding" || !ka::isJsonObject(*parsed, "binding") ||
      !terminalContext.is_object() || terminalContext.value("terminal_body_sha256", Json()) != bodySha256 ||
      terminalContext.size() != 12) {
    failKeyAuthority(kInvalid);
  }
  const Json& binding = (*parsed)["binding"];
  // The 11 binding members must each appear in the 12-member context with an equal value. That
  // leaves one context member over, which is the place of terminal_body_sha256, as a body cannot
  // carry its own digest.
  bool same = binding.size() == 11;
  for (auto it = binding.begin(); same && it != binding.end(); ++it) {
    auto there = terminalContext.find(it.key());
    same = there != terminalContext.end() && *there == it.value();
  }
  if (!same) failKeyAuthority("Terminal canonical binding changed.");
  KeyAuthorityCanonicalPost post;
  post.operationId = terminalContext.value("operation_id", "");
  post.idempotencyKey = terminalContext.value("idempotency_key", "");
  post.ownerId = terminalContext.value("owner_id", "");
  post.deviceId = terminalContext.value("device_id", "");
  // An empty optional turns into generation 0 here.
  post.deviceGeneration = ka::integerMember(terminalContext, "device_generation").value_or(0);
  post.clientInstallId = terminalContext.value("client_install_id", "");
  asOnboardingPost(post, "complete_expired_onboarding", bearerToken, std::move(body), bodySha256);
  KeyAuthorityPostOptions options;
  auto sent = postCanonicalBody(std::move(post), std::move(options));
  const auto response = co_await std::move(sent);
  co_return requireReceiptAnswer(response, "complete_expired_onboarding", "Terminal response is invalid.");
}

// Rebuilds a pending safety hold from its journaled text. The decoded JSON fills the typed fields,
// while the bytes are kept beside it for sending, since writing the JSON again could change them
// and no longer fit bodySha256.
KeyAuthorityPendingSafetyHoldReplayRequest KeyAuthorityPendingSafetyHoldReplayRequest::fromCanonicalBody(
    std::string_view bodyText, std::string_view bodySha256) {
  Bytes bytes;
  // bytes is filled by this call and moved into the result at the end.
  const Json b = ka::decodeJournaledBody(bodyText, bodySha256, bytes);
  ka::requireExactKeys(b, {"version", "action", "operation_id", "idempotency_key", "owner_id", "device_id",
                           "device_generation", "client_install_id", "authority_generation", "release_generation",
                           "purpose", "z7_intent_sha256", "authority_binding_sha256", "step_up_policy",
                           "email_confirmed_at", "factor_reference", "expected_state", "evidence_sha256"});
  static const std::string kInvalid = "Canonical Key Authority SAFETY_HOLD request is invalid.";
  if (b["version"] != ka::kProtocolVersion) failKeyAuthority(kInvalid);
  // The is_string test goes first so that an action of another type ends in the same error as an
  // unknown action, not in a JSON type error.
  if (!b["action"].is_string() || parseKeyAuthorityLifecycleAction(b["action"].get<std::string>()) !=
                                      KeyAuthorityLifecycleAction::putCandidateOnSafetyHold) {
    failKeyAuthority(kInvalid);
  }
  if (b["purpose"] != "candidate-lifecycle") failKeyAuthority(kInvalid);
  KeyAuthorityPendingSafetyHoldReplayRequest out;
  // Policy and email confirmation are read together because whether an email time is allowed
  // depends on the policy.
  std::tie(out.context.stepUpPolicy, out.context.emailConfirmedAt) =
      ka::readJournaledStepUp(b, "Canonical MFA SAFETY_HOLD request cannot carry email confirmation.",
                              "Canonical SAFETY_HOLD request email confirmation is invalid.");
  if (!b["expected_state"].is_string()) failKeyAuthority(kFailed);
  out.expectedState = keyAuthorityCandidateStateFromWire(b["expected_state"].get<std::string>());
  // A replay must start from a state in between: reserved, committed and an existing safety hold
  // are all refused as source states.
  if (out.expectedState == KeyAuthorityCandidateState::reserved ||
      out.expectedState == KeyAuthorityCandidateState::committed ||
      out.expectedState == KeyAuthorityCandidateState::safetyHold) {
    failKeyAuthority("Canonical SAFETY_HOLD request source state is invalid.");
  }
  ka::readJournaledIdentity(b, out.context);
  // The authority generation may be 0, but the release generation must be at least 1.
  out.context.authorityGeneration = ka::requiredNonNegativeInt(b, "authority_generation");
  out.context.releaseGeneration = ka::requiredPositiveInt(b, "release_generation");
  out.context.z7IntentSha256 = ka::requiredDigest(b, "z7_intent_sha256");
  out.context.authorityBindingSha256 = ka::requiredDigest(b, "authority_binding_sha256");
  out.factorReference = ka::requiredUuid(b, "factor_reference");
  out.evidenceSha256 = ka::requiredDigest(b, "evidence_sha256");
  out.body = std::move(bytes);
  // Copied into a string because the parameter is a view, and the request may outlive the text it
  // points to.
  out.bodySha256 = std::string(bodySha256);
  return out;
}

// Encodes the stored bytes, not the parsed fields, so decoding gives back what bodySha256 was
// checked with.
std::string KeyAuthorityPendingSafetyHoldReplayRequest::canonicalBodyBase64Url() const {
  return base64UrlEncodeUnpadded(body);
}

// Repeats a journaled hold under its old operation id, idempotency key and body. The fresh
// challenge id travels in the post options and not in the body, so the body and its digest stay as
// they were journaled.
QCoro::Task<KeyAuthorityLifecycleReceipt> KeyAuthorityClient::replayPendingOnboardingSafetyHold(
    std::string bearerToken, std::string canonicalBody, std::string canonicalBodySha256,
    std::string freshContextChallengeId) {
  ka::requireUuid(freshContextChallengeId, "freshContextChallengeId");
  auto request = KeyAuthorityPendingSafetyHoldReplayRequest::fromCanonicalBody(canonicalBody, canonicalBodySha256);
  auto post =
      ka::canonicalPostFor(request.context, "put_candidate_on_safety_hold", KeyAuthorityPurpose::candidateLifecycle,
                           bearerToken, request.body, request.bodySha256);
  KeyAuthorityPostOptions options;
  options.terminalRetryContextChallengeId = freshContextChallengeId;
  auto sent = postCanonicalBody(std::move(post), std::move(options));
  auto response = co_await std::move(sent);
  // The expectations come from the request and not from the answer, so the receipt has to show the
  // journaled source state, factor and evidence, and a move to safetyHold.
  KeyAuthorityLifecycleExpectations expectations;
  expectations.expectedFromState = request.expectedState;
  expectations.expectedToState = KeyAuthorityCandidateState::safetyHold;
  expectations.expectedFactorReference = request.factorReference;
  expectations.expectedEvidenceSha256 = request.evidenceSha256;
  co_return co_await parseLifecycleReceipt(std::move(response), KeyAuthorityLifecycleAction::putCandidateOnSafetyHold,
                                           request.bodySha256, request.context, "SAFETY_HOLD", std::move(expectations));
}

// Builds the hold for a candidate still in RESERVED and returns it without sending anything. A
// body made here does not fit replayPendingOnboardingSafetyHold, whose parser refuses the reserved
// source state.
KeyAuthorityLifecyclePreSend KeyAuthorityClient::prepareReservedOnboardingSafetyHoldIntent(
    const KeyAuthorityLifecycleContext& context, const std::string& evidenceSha256) const {
  // The operation id is passed in the last place here and written as factor_reference below; the
  // two uses must stay the same, or the value checked is not the value sent.
  validateCandidateLifecycleInput(context, evidenceSha256, context.authorityGeneration, context.operationId);
  const auto emailSeconds = lifecycleEmailConfirmedAt(context);
  Json body = ka::lifecycleCommonMembers(KeyAuthorityLifecycleAction::putCandidateOnSafetyHold, context,
                                         KeyAuthorityPurpose::candidateLifecycle, emailSeconds);
  body["factor_reference"] = context.operationId;
  body["expected_state"] = "RESERVED";
  body["evidence_sha256"] = evidenceSha256;
  KeyAuthorityLifecyclePreSend out;
  out.action = KeyAuthorityLifecycleAction::putCandidateOnSafetyHold;
  out.context = context;
  // The digest is taken from the writeJson text after the last member is set and before body is
  // moved out. Whoever sends this must write the JSON the same way, or the bytes will not fit the
  // digest.
  out.bodySha256 = ka::sha256Base64Url(bytesOf(writeJson(body)));
  out.body = std::move(body);
  return out;
}

// Two devices are involved. The plain device and install members identify the post, while the
// abandoned_ members describe the candidate being given up and are checked but not copied into the
// post.
QCoro::Task<Json> KeyAuthorityClient::abandonOnboardingCandidateCanonical(std::string bearerToken, Json context,
                                                                          Bytes body, std::string bodySha256) {
  ka::requireExactKeys(
      context, {"owner_id", "operation_id", "idempotency_key", "abandoned_device_id", "abandoned_device_generation",
                "abandoned_client_install_id", "original_body_sha256", "device_id", "device_generation",
                "client_install_id", "authorization_challenge_id", "abandonment_body_sha256"});
  KeyAuthorityCanonicalPost post;
  post.ownerId = ka::requiredUuid(context, "owner_id");
  post.operationId = ka::requiredUuid(context, "operation_id");
  post.idempotencyKey = ka::requiredUuid(context, "idempotency_key");
  ka::requiredUuid(context, "abandoned_device_id");
  ka::requiredPositiveInt(context, "abandoned_device_generation");
  ka::requiredUuid(context, "abandoned_client_install_id");
  ka::requiredDigest(context, "original_body_sha256");
  post.deviceId = ka::requiredUuid(context, "device_id");
  post.deviceGeneration = ka::requiredPositiveInt(context, "device_generation");
  post.clientInstallId = ka::requiredUuid(context, "client_install_id");
  ka::requiredUuid(context, "authorization_challenge_id");
  ka::requiredDigest(context, "abandonment_body_sha256");
  // The 11 equals the twelve context keys less abandonment_body_sha256, the same relation as in
  // the acknowledgement. The call needs body intact, so it stays ahead of the move in the next
  // statement.
  requireOnboardingCanonicalBody("abandon_onboarding_candidate", context, body, "abandonment_body_sha256", bodySha256,
                                 "Onboarding abandonment", 11);
  asOnboardingPost(post, "abandon_onboarding_candidate", bearerToken, std::move(body), bodySha256);
  KeyAuthorityPostOptions options;
  auto sent = postCanonicalBody(std::move(post), std::move(options));
  const auto response = co_await std::move(sent);
  // The receipt is handed back as raw JSON once the three-member envelope and the action name fit.
  co_return requireReceiptAnswer(response, "abandon_onboarding_candidate",
                                 "Onboarding abandonment response is invalid.");
}

}  // namespace zelvane
