/*
 * Turns each step of the current recovery into one HTTP POST and reads the answer into its record.
 * Public calls build a JSON body and go out through postJsonPublic with the one status they
 * expect. The two signed calls fill a ZelvaneRecoverySignedPost instead and hand it to
 * postCurrentRecoveryExact, since their body bytes are covered by a signature made earlier.
 * Parameters are taken by value, so the coroutine frame owns them while an answer is awaited. A
 * failed check reaches the caller when the task is awaited.
 */
#include "app/api/recovery/zelvane_current_recovery_endpoints.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/recovery/current_recovery_signing_input.h"
#include "app/api/recovery/zelvane_recovery_signed_post.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// The intake id as a path segment: only a canonical UUID enters a path.
std::string intakePath(const std::string& intakeId, std::string_view suffix) {
  // Has to run before the path is joined: an id such as "../../admin" throws here and so cannot
  // change which route is called.
  requireCanonicalZelvaneUuid(intakeId, "intakeId");
  return currentRecoveryIntakePath(intakeId, suffix);
}

ZelvaneApiPublicPostOptions publicOptions(int status) {
  ZelvaneApiPublicPostOptions options;
  options.expectedStatusCode = status;
  return options;
}

// Reads the answer shared by start and reissue. The exact key check comes first, so a missing or
// additional member throws before at() looks anything up.
std::string acceptedIntakeId(const Json& answer) {
  api::requireExactJsonKeys(answer, {"accepted", "intake_id"});
  // Compares JSON values, not truthiness: the text "true" is refused just like false.
  if (answer.at("accepted") != Json(true)) throw FormatException("Recovery start response is invalid.");
  return requireCanonicalZelvaneUuid(api::requiredString(answer, "intake_id"), "intake_id");
}

}  // namespace

// The id returned here is the one the later calls put into their paths.
QCoro::Task<std::string> ZelvaneCurrentRecoveryEndpoints::startCurrentRecoveryIntake(
    std::string resumeHandle, std::string email, std::string startIdempotencyKey) const {
  const ZelvaneApiRequests requests = apiRequests();
  Json body = Json::object();
  body["email"] = email;
  body["start_idempotency_key"] = startIdempotencyKey;
  body["resume_handle"] = resumeHandle;
  ZelvaneApiPublicPostOptions options = publicOptions(202);
  Json answer = co_await requests.postJsonPublic("/v1/recovery-intakes/start", body, options);
  co_return acceptedIntakeId(answer);
}

QCoro::Task<std::string> ZelvaneCurrentRecoveryEndpoints::reissueCurrentRecoveryEmail(
    std::string email, std::optional<std::string> intakeId, std::string reissueIdempotencyKey,
    std::string startIdempotencyKey) const {
  const ZelvaneApiRequests requests = apiRequests();
  Json body = Json::object();
  body["email"] = email;
  body["start_idempotency_key"] = startIdempotencyKey;
  body["reissue_idempotency_key"] = reissueIdempotencyKey;
  // Without an intake id the key is left out altogether; it is not sent as null.
  if (intakeId) body["intake_id"] = *intakeId;
  ZelvaneApiPublicPostOptions options = publicOptions(202);
  Json answer = co_await requests.postJsonPublic("/v1/recovery-intakes/email/reissue", body, options);
  co_return acceptedIntakeId(answer);
}

QCoro::Task<CurrentRecoveryContext> ZelvaneCurrentRecoveryEndpoints::verifyCurrentRecoveryEmail(
    std::string resumeHandle, std::string emailProof, std::string intakeId, std::string startIdempotencyKey,
    std::string verificationIdempotencyKey) const {
  const ZelvaneApiRequests requests = apiRequests();
  // A proof of the wrong length, for example 31 bytes, throws here before a path or body exists.
  requireCanonicalZelvaneBase64Url(emailProof, 32, "emailProof");
  const std::string path = intakePath(intakeId, "/email/verify");
  Json body = Json::object();
  body["start_idempotency_key"] = startIdempotencyKey;
  body["verification_idempotency_key"] = verificationIdempotencyKey;
  body["email_proof"] = emailProof;
  body["resume_handle"] = resumeHandle;
  ZelvaneApiPublicPostOptions options = publicOptions(200);
  Json answer = co_await requests.postJsonPublic(path, body, options);
  co_return CurrentRecoveryContext::fromJson(answer);
}

QCoro::Task<CurrentRecoveryChallenge> ZelvaneCurrentRecoveryEndpoints::prepareCurrentRecoveryTarget(
    std::string resumeHandle, std::string intakeId, std::string requestIdempotencyKey,
    Z7Level2RecoveryTarget target) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = intakePath(intakeId, "/target/prepare");
  Json body = Json::object();
  body["resume_handle"] = resumeHandle;
  body["request_idempotency_key"] = requestIdempotencyKey;
  body["level2"] = target.toJson();
  ZelvaneApiPublicPostOptions options = publicOptions(200);
  Json answer = co_await requests.postJsonPublic(path, body, options);
  co_return CurrentRecoveryChallenge::fromJson(answer);
}

QCoro::Task<CurrentRecoveryReceipt> ZelvaneCurrentRecoveryEndpoints::submitCurrentRecoveryRequest(
    Bytes requestBody, std::string capability, std::string intakeId, std::string signature) const {
  const ZelvaneApiRequests requests = apiRequests();
  ZelvaneRecoverySignedPost post;
  post.path = intakePath(intakeId, "/request");
  // The bytes are moved in as they came. The signing text contains their SHA-256, so parsing and
  // writing the JSON again could change a space or the key order and break the signature.
  post.body = std::move(requestBody);
  post.acceptedStatuses = {200, 201};
  post.signature = std::move(signature);
  post.capability = std::move(capability);
  Json answer = co_await postCurrentRecoveryExact(requests, post);
  co_return CurrentRecoveryReceipt::fromJson(answer);
}

// Asks for the nonce that an action's signature must cover. Only the digest of the body is sent,
// so the same bytes must be given to currentRecoveryAction afterwards.
QCoro::Task<CurrentRecoveryChallenge> ZelvaneCurrentRecoveryEndpoints::currentRecoveryActionChallenge(
    std::string action, Bytes body, std::string intakeId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = intakePath(intakeId, "/action/challenge");
  Json payload = Json::object();
  payload["action"] = action;
  payload["body_sha256"] = zelvaneBodySha256Base64Url(body);
  ZelvaneApiPublicPostOptions options = publicOptions(200);
  Json answer = co_await requests.postJsonPublic(path, payload, options);
  co_return CurrentRecoveryChallenge::fromJson(answer);
}

QCoro::Task<Json> ZelvaneCurrentRecoveryEndpoints::currentRecoveryAction(std::string action, Bytes body,
                                                                         std::string intakeId, std::string nonceId,
                                                                         std::string signature,
                                                                         bool restartView) const {
  const ZelvaneApiRequests requests = apiRequests();
  // Only the actions that have a signed intake path may name one.
  const bool progress = action == kCurrentRecoveryProgressAction;
  // The action becomes a path segment below, and intakePath checks only the id. This test
  // therefore has to stay ahead of the path: "../admin" ends here.
  if (!progress && action != kCurrentRecoveryWithdrawAction) {
    throw FormatException("Recovery proof action is invalid.");
  }
  ZelvaneRecoverySignedPost post;
  post.path = intakePath(intakeId, "/" + action);
  post.body = std::move(body);
  post.acceptedStatuses = {200};
  post.signature = std::move(signature);
  post.nonceId = std::move(nonceId);
  // Progress alone asks for the answer form that may carry the KYC outcome; withdraw asks for
  // plain JSON.
  post.accept = progress ? "application/json; zelvane-level2-kyc-outcome=v1" : "application/json";
  // The query is part of the signed text, so restartView must have the same value here as when the
  // signature was made.
  if (restartView) post.query = std::string(kCurrentRecoveryRestartQuery);
  Json answer = co_await postCurrentRecoveryExact(requests, post);
  co_return answer;
}

QCoro::Task<void> ZelvaneCurrentRecoveryEndpoints::withdrawUnpreparedCurrentRecovery(std::string resumeHandle,
                                                                                     std::string intakeId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = intakePath(intakeId, "/withdraw");
  Json body = Json::object();
  body["intake_id"] = intakeId;
  body["resume_handle"] = resumeHandle;
  ZelvaneApiPublicPostOptions options = publicOptions(200);
  // The expected status is all that counts as success here; the answer's content is dropped.
  co_await requests.postJsonPublic(path, body, options);
}

}  // namespace zelvane
