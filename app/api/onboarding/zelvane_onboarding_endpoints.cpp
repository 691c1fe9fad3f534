/*
 * Sends the onboarding calls under a user's key-authority path as POST requests and returns
 * answers that were compared with what was sent. Arguments are validated before the request is
 * built, so bad input ends the call before anything is posted. Abandonment and commit
 * acknowledgement take two calls: the first exchanges a signed challenge for an authorization, the
 * second sends a receipt together with the authorization challenge id. Nothing is stored here
 * between the two, so the caller carries the values over. As these are coroutines, a validation
 * error reaches the caller when the task is awaited.
 */
#include "app/api/onboarding/zelvane_onboarding_endpoints.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/api/heartbeat/zelvane_key_protocol_heartbeat_rules.h"
#include "app/api/onboarding/zelvane_z7_onboarding_binding_rules.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// Encodes the user id but appends rest as it stands, so a caller that puts a variable part into
// rest must encode that part itself, as the session rebind does. With rest "recovery-share-a" the
// path ends in "/key-authority/recovery-share-a".
std::string keyAuthorityPath(const std::string& userId, const std::string& rest) {
  return "/v1/users/" + encodeZelvanePathSegment(userId, "userId") + "/key-authority/" + rest;
}

// Takes the token by value and moves it on; callers move theirs in as well and must not read it
// afterwards. An absent token stays absent in the options.
ZelvaneApiPostOptions postOptions(std::vector<int> statuses, std::optional<std::string> stepUpAccessToken) {
  ZelvaneApiPostOptions options;
  options.expectedStatusCodes = std::move(statuses);
  options.supabaseStepUpAccessToken = std::move(stepUpAccessToken);
  return options;
}

// Keeps a key in the body with an explicit JSON null when there is no value, instead of dropping
// the key.
Json nullable(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// The binding of an authorization names the user, operation and challenge it was asked for.
bool bindsRequest(const Json& binding, const std::string& userId, const std::string& operationId,
                  const std::string& challengeId) {
  // One differing id is enough to fail: the right user and operation with another challenge gives
  // false. A missing key makes at() throw instead, so this must run on a binding that fromJson has
  // already validated.
  return binding.at("owner_id") == userId && binding.at("operation_id") == operationId &&
         binding.at("authorization_challenge_id") == challengeId;
}

}  // namespace

// Parameters are taken by value because the coroutine still reads them after co_await, when the
// caller's own objects may be gone.
QCoro::Task<ZelvaneZ7OwnerRecoveryShareAReceipt> ZelvaneOnboardingEndpoints::registerZ7OwnerRecoveryShareA(
    std::optional<std::string> recoveryAuthorizationId, ZelvaneZ7OwnerRecoveryShareARegistration registration,
    std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId) const {
  requireCanonicalZelvaneUuid(userId, "userId");
  if (recoveryAuthorizationId) requireCanonicalZelvaneUuid(*recoveryAuthorizationId, "recoveryAuthorizationId");
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = keyAuthorityPath(userId, "recovery-share-a");
  Json body = Json::object();
  // Without an id the key is left out altogether, unlike email_otp in the authorize calls, which
  // is sent as null.
  if (recoveryAuthorizationId) body["recovery_authorization_id"] = *recoveryAuthorizationId;
  body["registration"] = registration.toJson();
  // Both 200 and 201 count as success here, while the other calls in this file accept 200 alone.
  const ZelvaneApiPostOptions options = postOptions({200, 201}, std::move(stepUpAccessToken));
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  ZelvaneZ7OwnerRecoveryShareAReceipt receipt = ZelvaneZ7OwnerRecoveryShareAReceipt::fromJson(answer);
  // The receipt has to repeat both values: the same registration id with generation 4 in answer to
  // generation 3 is refused. The throw comes after the server has answered, so it doesn't show
  // that the registration had no effect.
  if (receipt.registrationId != registration.registrationId() ||
      receipt.authorityGeneration != registration.authorityGeneration()) {
    throw FormatException("Z7 owner recovery Share-A receipt changed its binding.");
  }
  co_return receipt;
}

QCoro::Task<ZelvaneZ7OnboardingSessionRebind> ZelvaneOnboardingEndpoints::rebindZ7OnboardingOperationSession(
    std::int64_t expectedRevision, std::string operationId, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) const {
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(operationId, "operationId");
  requireZ7OnboardingExpectedRevision(expectedRevision);
  const ZelvaneApiRequests requests = apiRequests();
  // The operation id sits in the middle of the path, so it is encoded here before being joined to
  // the fixed segments.
  const std::string path = keyAuthorityPath(
      userId, "operations/" + encodeZelvanePathSegment(operationId, "operationId") + "/session-rebind");
  Json body = Json::object();
  body["expected_revision"] = expectedRevision;
  const ZelvaneApiPostOptions options = postOptions({200}, std::move(stepUpAccessToken));
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  ZelvaneZ7OnboardingSessionRebind rebind = ZelvaneZ7OnboardingSessionRebind::fromJson(answer);
  // The revision travels in the body and the operation in the path; the operation id is what ties
  // the answer to this call.
  if (rebind.operationId != operationId) {
    throw FormatException("Z7 onboarding session rebind does not match the request.");
  }
  co_return rebind;
}

QCoro::Task<ZelvaneZ7OnboardingAbandonmentAuthorization> ZelvaneOnboardingEndpoints::authorizeZ7OnboardingAbandonment(
    std::string authorizationSignature, std::string challengeId, std::optional<std::string> emailOtp,
    std::int64_t expectedRevision, std::string operationId, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) const {
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(operationId, "operationId");
  requireCanonicalZelvaneUuid(challengeId, "challengeId");
  requireZ7OnboardingExpectedRevision(expectedRevision);
  requireCanonicalZelvaneBase64Url(authorizationSignature, 64, "authorizationSignature");
  // The value returned by this check goes into the body, not the raw argument, and an absent code
  // is carried through to nullable().
  const std::optional<std::string> code = key_protocol_heartbeat::validEmailOtp(emailOtp);
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = keyAuthorityPath(userId, "onboarding-abandonments/authorizations");
  Json body = Json::object();
  body["operation_id"] = operationId;
  body["expected_revision"] = expectedRevision;
  body["challenge_id"] = challengeId;
  body["authorization_signature"] = authorizationSignature;
  body["email_otp"] = nullable(code);
  const ZelvaneApiPostOptions options = postOptions({200}, std::move(stepUpAccessToken));
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  ZelvaneZ7OnboardingAbandonmentAuthorization authorization =
      ZelvaneZ7OnboardingAbandonmentAuthorization::fromJson(answer);
  // fromJson has shown that the answer is consistent in itself; this step ties it to the ids of
  // this call, so a valid authorization for another challenge is not handed back.
  if (!bindsRequest(authorization.binding(), userId, operationId, challengeId)) {
    throw FormatException("Z7 onboarding abandonment authorization does not match the request.");
  }
  co_return authorization;
}

QCoro::Task<ZelvaneZ7OnboardingAbandonment> ZelvaneOnboardingEndpoints::finalizeZ7OnboardingAbandonment(
    std::string authorizationChallengeId, Json receipt, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) const {
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(authorizationChallengeId, "authorizationChallengeId");
  // The envelope check yields the payload, which is kept for the comparison after the answer. The
  // receipt itself is posted whole.
  const Json payload = requireZ7OnboardingReceiptEnvelope(receipt, "Z7 onboarding abandonment");
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = keyAuthorityPath(userId, "onboarding-abandonments/finalize");
  Json body = Json::object();
  body["authorization_challenge_id"] = authorizationChallengeId;
  body["receipt"] = receipt;
  const ZelvaneApiPostOptions options = postOptions({200}, std::move(stepUpAccessToken));
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  ZelvaneZ7OnboardingAbandonment abandonment = ZelvaneZ7OnboardingAbandonment::fromJson(answer);
  const auto payloadOperation = payload.find("operation_id");
  // The end() test must stay ahead of the dereference. A payload without operation_id is treated
  // as a mismatch, the same as one that names another operation.
  if (abandonment.binding().at("owner_id") != userId || payloadOperation == payload.end() ||
      *payloadOperation != abandonment.operationId()) {
    throw FormatException("Z7 onboarding abandonment does not match the request.");
  }
  co_return abandonment;
}

// Takes the same route as the abandonment authorization, including the three-id comparison, but
// has no expected revision to check or send.
QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgementAuthorization>
ZelvaneOnboardingEndpoints::authorizeZ7OnboardingCommitAcknowledgement(
    std::string authorizationSignature, std::string challengeId, std::optional<std::string> emailOtp,
    std::string operationId, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
    std::string userId) const {
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(operationId, "operationId");
  requireCanonicalZelvaneUuid(challengeId, "challengeId");
  requireCanonicalZelvaneBase64Url(authorizationSignature, 64, "authorizationSignature");
  const std::optional<std::string> code = key_protocol_heartbeat::validEmailOtp(emailOtp);
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = keyAuthorityPath(userId, "onboarding-commit-acknowledgements/authorizations");
  Json body = Json::object();
  body["operation_id"] = operationId;
  body["challenge_id"] = challengeId;
  body["authorization_signature"] = authorizationSignature;
  body["email_otp"] = nullable(code);
  const ZelvaneApiPostOptions options = postOptions({200}, std::move(stepUpAccessToken));
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  ZelvaneZ7OnboardingCommitAcknowledgementAuthorization authorization =
      ZelvaneZ7OnboardingCommitAcknowledgementAuthorization::fromJson(answer);
  if (!bindsRequest(authorization.binding(), userId, operationId, challengeId)) {
    throw FormatException("Z7 onboarding commit acknowledgement authorization does not match the request.");
  }
  co_return authorization;
}

// Works with two receipts, the acknowledgement and the committed one it refers to, and proves that
// they belong together before posting both.
QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgement>
ZelvaneOnboardingEndpoints::finalizeZ7OnboardingCommitAcknowledgement(std::string authorizationChallengeId,
                                                                      Json committedReceipt, Json receipt,
                                                                      std::string sessionToken,
                                                                      std::optional<std::string> stepUpAccessToken,
                                                                      std::string userId) const {
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(authorizationChallengeId, "authorizationChallengeId");
  const Json payload = requireZ7OnboardingReceiptEnvelope(receipt, "Z7 onboarding commit acknowledgement");
  const Json committedPayload = requireZ7OnboardingCommittedReceipt(committedReceipt);
  const auto operation = payload.find("operation_id");
  const auto committedDigest = payload.find("committed_receipt_payload_sha256");
  // A missing version or action defaults to null, which differs from the literal and so leads to
  // the exception below. Both end() tests come before their iterators are read, so the order of
  // the terms matters. Matching operation ids are not enough: if the payload names digest A while
  // the committed receipt carries digest B, the pair is refused even for the same operation.
  if (payload.value("version", Json()) != "z7-onboarding-commit-acknowledgement-receipt-v1" ||
      payload.value("action", Json()) != "acknowledge_onboarding_commit" || operation == payload.end() ||
      committedPayload.at("operation_id") != *operation || committedDigest == payload.end() ||
      *committedDigest != committedReceipt.at("receipt_payload_sha256")) {
    throw FormatException("Z7 onboarding commit acknowledgement does not bind the committed receipt.");
  }
  // Read after the check above, which has ruled out end(). This id, shared by both receipts, is
  // what the answer is compared with.
  const std::string operationId = operation->get<std::string>();
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = keyAuthorityPath(userId, "onboarding-commit-acknowledgements/finalize");
  Json body = Json::object();
  body["authorization_challenge_id"] = authorizationChallengeId;
  body["receipt"] = receipt;
  body["committed_receipt"] = committedReceipt;
  const ZelvaneApiPostOptions options = postOptions({200}, std::move(stepUpAccessToken));
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  ZelvaneZ7OnboardingCommitAcknowledgement acknowledgement = ZelvaneZ7OnboardingCommitAcknowledgement::fromJson(answer);
  // The method has no operation id parameter, so the one taken from the receipts stands in for it
  // when matching the answer.
  if (acknowledgement.operationId != operationId) {
    throw FormatException("Z7 onboarding commit acknowledgement does not match the request.");
  }
  co_return acknowledgement;
}

}  // namespace zelvane
