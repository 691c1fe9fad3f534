/*
 * Checks and converts the records of a key lifecycle step between C++ values and JSON. Requests
 * and the receipt envelope are checked in their constructors, so an object that exists has passed
 * and its toJson() need not check again. Answers come in through static fromJson functions that
 * test the set of members first and then each value. Every refusal raised directly here is a
 * FormatException, and the first failing check decides the message, so the order of checks is part
 * of the behaviour. Whether an answer belongs to a given request is left to the caller, which gets
 * the ids and actions to compare.
 */
#include "app/api/owner_key/zelvane_candidate_lifecycle_records.h"

#include <array>
#include <ostream>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/heartbeat/zelvane_key_protocol_heartbeat_rules.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// One row pairs an action with its wire text, and both lookups below read the same table, so the
// two directions cannot drift apart. A new action needs a row here and a larger array size.
struct ActionName {
  ZelvaneZ7LifecycleAction action;
  std::string_view wire;
};
constexpr std::array<ActionName, 6> kActions = {{
    {ZelvaneZ7LifecycleAction::advanceCandidate, "advance_candidate"},
    {ZelvaneZ7LifecycleAction::activateCandidate, "activate_candidate"},
    {ZelvaneZ7LifecycleAction::putCandidateOnSafetyHold, "put_candidate_on_safety_hold"},
    {ZelvaneZ7LifecycleAction::reconcileCandidateFromSafetyHold, "reconcile_candidate_from_safety_hold"},
    {ZelvaneZ7LifecycleAction::commitHeartbeatGeneration, "commit_heartbeat_generation"},
    {ZelvaneZ7LifecycleAction::prepareDeathShareB, "prepare_death_share_b"},
}};

// The largest second a date can hold (100,000,000 days after the epoch).
constexpr std::int64_t kMaxDateSeconds = 8640000000000;

// Matched by key name, whatever the value: a "password" of null is refused as well.
constexpr std::array<std::string_view, 5> kSecretKeys = {"share_b_secret_base64", "auth_token", "password", "email",
                                                         "current_owner_key_sha256"};

// Because this is marked noreturn, functions that end in fail() need no return value after it.
[[noreturn]] void fail(const std::string& message) { throw FormatException(message); }

// Keeps an absent value in the body as an explicit null, so the set of members stays the same with
// or without it.
Json nullable(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Tells a reader of the text whether a code was given, without any of its digits.
std::string redactedCode(const std::optional<std::string>& code) { return code ? "<redacted>" : "none"; }

}  // namespace

// The views point at string literals, so they stay valid for the whole run of the program.
std::string_view wireValue(ZelvaneZ7LifecycleAction action) {
  for (const ActionName& name : kActions) {
    if (name.action == action) return name.wire;
  }
  // Reached for a value without a row in the table. The result is then an empty text and not an
  // exception.
  return {};
}

// The comparison is exact, including case. "burn" matches no row and ends in "Unsupported Z7
// lifecycle action: burn."
ZelvaneZ7LifecycleAction zelvaneZ7LifecycleActionFromWireValue(std::string_view text) {
  for (const ActionName& name : kActions) {
    if (name.wire == text) return name.action;
  }
  fail("Unsupported Z7 lifecycle action: " + std::string(text) + ".");
}

// ---- Context request

ZelvaneZ7LifecycleContextRequest::ZelvaneZ7LifecycleContextRequest(ZelvaneZ7LifecycleAction action,
                                                                   std::string operationId, std::string challengeId,
                                                                   std::string authorizationSignature,
                                                                   std::optional<std::string> emailOtp)
    : action_(action),
      operationId_(std::move(operationId)),
      challengeId_(std::move(challengeId)),
      authorizationSignature_(std::move(authorizationSignature)) {
  // The checks read the members, because the parameters have been moved from by now.
  requireCanonicalZelvaneUuid(operationId_, "operationId");
  requireCanonicalZelvaneUuid(challengeId_, "challengeId");
  requireCanonicalZelvaneBase64Url(authorizationSignature_, 64, "authorizationSignature");
  // Stores what the rule returns and not what was passed in: "123456 " is kept as "123456".
  // toJson() and emailOtp() therefore both give the trimmed code.
  emailOtp_ = key_protocol_heartbeat::validEmailOtp(emailOtp);
}

// The order of these assignments is the order of the members in the body, so moving a line changes
// the text sent.
Json ZelvaneZ7LifecycleContextRequest::toJson() const {
  Json json = Json::object();
  json["action"] = wireValue(action_);
  json["operation_id"] = operationId_;
  json["challenge_id"] = challengeId_;
  json["authorization_signature"] = authorizationSignature_;
  json["email_otp"] = nullable(emailOtp_);
  return json;
}

// Leaves the signature out and shows the code merely as present or absent.
std::string ZelvaneZ7LifecycleContextRequest::text() const {
  return "ZelvaneZ7LifecycleContextRequest(action: " + std::string(wireValue(action_)) +
         ", operationId: " + operationId_ + ", challengeId: " + challengeId_ +
         ", emailOtp: " + redactedCode(emailOtp_) + ")";
}

// ---- Context

ZelvaneZ7LifecycleContext ZelvaneZ7LifecycleContext::fromJson(const Json& json) {
  // Comes first so that the json.at() calls below find their members. A null confirmation is
  // allowed further down, but the member itself has to be there.
  api::requireExactJsonKeys(
      json, {"operation_id", "idempotency_key", "owner_id", "device_id", "device_generation", "client_install_id",
             "authority_generation", "release_generation", "z7_intent_sha256", "authority_binding_sha256",
             "step_up_policy", "email_confirmed_at"});
  ZelvaneZ7LifecycleContext out;
  out.operationId = api::requiredString(json, "operation_id");
  out.idempotencyKey = api::requiredString(json, "idempotency_key");
  out.ownerId = api::requiredString(json, "owner_id");
  out.deviceId = api::requiredString(json, "device_id");
  out.clientInstallId = api::requiredString(json, "client_install_id");
  requireCanonicalZelvaneUuid(out.operationId, "operationId");
  requireCanonicalZelvaneUuid(out.idempotencyKey, "idempotencyKey");
  requireCanonicalZelvaneUuid(out.ownerId, "ownerId");
  requireCanonicalZelvaneUuid(out.deviceId, "deviceId");
  requireCanonicalZelvaneUuid(out.clientInstallId, "clientInstallId");
  out.deviceGeneration = api::requiredInt(json, "device_generation");
  out.authorityGeneration = api::requiredInt(json, "authority_generation");
  out.releaseGeneration = api::requiredInt(json, "release_generation");
  // Device generations start at 1, while the other two may be 0. Device 2, authority 1 and release
  // 0 pass; device 0 fails.
  if (out.deviceGeneration < 1 || out.authorityGeneration < 0 || out.releaseGeneration < 0) {
    fail("Z7 lifecycle generation is invalid.");
  }
  // The check hands the text back, so it can be tested and stored in one step. The 32 is the
  // length of a SHA-256 digest after decoding.
  out.z7IntentSha256 =
      requireCanonicalZelvaneBase64Url(api::requiredString(json, "z7_intent_sha256"), 32, "z7IntentSha256");
  out.authorityBindingSha256 = requireCanonicalZelvaneBase64Url(api::requiredString(json, "authority_binding_sha256"),
                                                                32, "authorityBindingSha256");
  const Json& policy = json.at("step_up_policy");
  // Testing the type first gives a number or null the same message as an unknown text. The names
  // are compared exactly, so "MFA_AAL2" is refused.
  if (!policy.is_string() ||
      (policy != "mfa-aal2" && policy != "device-email-recent" && policy != "device-email-chain")) {
    fail("Z7 lifecycle step-up policy is invalid.");
  }
  out.stepUpPolicy = policy.get<std::string>();
  const Json& confirmedAt = json.at("email_confirmed_at");
  if (!confirmedAt.is_null()) {
    // The JSON library holds integers as signed or unsigned, and each kind is compared in its own
    // type, so a large unsigned value is not narrowed before the test. 1 and 8640000000000 pass; 0
    // and 8640000000001 fail. A date-time text or a fraction is no integer and fails at once.
    const bool inRange =
        confirmedAt.is_number_integer() &&
        (confirmedAt.is_number_unsigned()
             ? confirmedAt.get<std::uint64_t>() >= 1 &&
                   confirmedAt.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMaxDateSeconds)
             : confirmedAt.get<std::int64_t>() >= 1 && confirmedAt.get<std::int64_t>() <= kMaxDateSeconds);
    if (!inRange) {
      fail("Z7 lifecycle email confirmation timestamp is invalid.");
    }
    // The range test above guarantees that the value fits a signed 64-bit integer, whichever way
    // it was stored.
    out.emailConfirmedAt = UtcInstant::fromSeconds(confirmedAt.get<std::int64_t>());
  }
  // Both sides must agree: "mfa-aal2" goes with no confirmation, the two e-mail policies with one.
  // "mfa-aal2" with a confirmation compares true with false and fails; "device-email-recent"
  // without one compares false with true and fails too.
  if ((out.stepUpPolicy == "mfa-aal2") != !out.emailConfirmedAt) fail("Z7 lifecycle step-up binding is invalid.");
  return out;
}

ZelvaneZ7PreparedLifecycleContext ZelvaneZ7PreparedLifecycleContext::fromJson(const Json& json) {
  api::requireExactJsonKeys(json, {"action", "context", "challenge_id", "authorized_at"});
  // Tested before the context is read, so that a text such as "x" gets this message and not one
  // about members.
  if (!json.at("context").is_object()) fail("Z7 lifecycle context must be an object.");
  std::string challengeId = requireCanonicalZelvaneUuid(api::requiredString(json, "challenge_id"), "challengeId");
  // Read before the context, so an unknown action is reported even if the context has faults as
  // well.
  const ZelvaneZ7LifecycleAction action = zelvaneZ7LifecycleActionFromWireValue(api::requiredString(json, "action"));
  ZelvaneZ7LifecycleContext context = ZelvaneZ7LifecycleContext::fromJson(json.at("context"));
  // Has to be a valid date-time, but the value is not kept in the result.
  api::requiredDateTime(json, "authorized_at");
  return ZelvaneZ7PreparedLifecycleContext{
      .action = action, .context = std::move(context), .challengeId = std::move(challengeId)};
}

// ---- Intent request

ZelvaneZ7LifecycleIntentRequest::ZelvaneZ7LifecycleIntentRequest(Fields fields) : fields_(std::move(fields)) {
  requireCanonicalZelvaneUuid(fields_.operationId, "operationId");
  if (fields_.challengeId) requireCanonicalZelvaneUuid(*fields_.challengeId, "challengeId");
  if (fields_.authorizationSignature) {
    requireCanonicalZelvaneBase64Url(*fields_.authorizationSignature, 64, "authorizationSignature");
  }
  // Passes with both or with neither. By now each one present has been checked alone, so a
  // malformed signature is reported before a missing partner.
  if (fields_.challengeId.has_value() != fields_.authorizationSignature.has_value()) {
    fail("Z7 lifecycle challenge and signature must be supplied together.");
  }
  fields_.emailOtp = key_protocol_heartbeat::validEmailOtp(fields_.emailOtp);
  requireCanonicalZelvaneBase64Url(fields_.bodySha256, 32, "bodySha256");
  // Refers to the stored member, so what is checked here is the same object that toJson() sends.
  const Json& request = fields_.publicRequest;
  // Each contains() stands before its at(), and && stops at the first false, so a missing member
  // makes the request invalid instead of raising the JSON library's own exception.
  bool publicValid = request.is_object() && request.contains("action") &&
                     request.at("action") == wireValue(fields_.action) && request.contains("operation_id") &&
                     request.at("operation_id") == fields_.operationId;
  for (std::string_view key : kSecretKeys) publicValid = publicValid && !request.contains(key);
  if (!publicValid) fail("Z7 public lifecycle request is invalid.");
  if (fields_.action == ZelvaneZ7LifecycleAction::putCandidateOnSafetyHold) {
    if (!fields_.transitionRequestId || !fields_.evidenceSha256) {
      fail("Z7 SAFETY_HOLD requires a local transition binding.");
    }
    requireCanonicalZelvaneUuid(*fields_.transitionRequestId, "transitionRequestId");
    requireCanonicalZelvaneBase64Url(*fields_.evidenceSha256, 32, "evidenceSha256");
    // The public request has to carry the same digest as the field. Otherwise the two parts of one
    // body could name different evidence.
    if (!request.contains("evidence_sha256") || request.at("evidence_sha256") != *fields_.evidenceSha256) {
      fail("Z7 SAFETY_HOLD evidence is not bound to the public request.");
    }
  } else if (fields_.transitionRequestId || fields_.evidenceSha256) {
    // Either value alone is enough to be refused: an advance that still carries an evidence digest
    // ends here even without a transition id.
    fail("Unexpected Z7 local transition binding.");
  }
}

Json ZelvaneZ7LifecycleIntentRequest::toJson() const {
  Json json = Json::object();
  json["action"] = wireValue(fields_.action);
  json["operation_id"] = fields_.operationId;
  json["challenge_id"] = nullable(fields_.challengeId);
  json["authorization_signature"] = nullable(fields_.authorizationSignature);
  json["email_otp"] = nullable(fields_.emailOtp);
  json["transition_request_id"] = nullable(fields_.transitionRequestId);
  json["evidence_sha256"] = nullable(fields_.evidenceSha256);
  json["body_sha256"] = fields_.bodySha256;
  // Nested as an object with its members as the caller gave them, not as a text.
  json["public_request"] = fields_.publicRequest;
  return json;
}

// The signature, the evidence digest and the public request are left out of this text.
std::string ZelvaneZ7LifecycleIntentRequest::text() const {
  return "ZelvaneZ7LifecycleIntentRequest(action: " + std::string(wireValue(fields_.action)) +
         ", operationId: " + fields_.operationId + ", challengeId: " + fields_.challengeId.value_or("none") +
         ", emailOtp: " + redactedCode(fields_.emailOtp) +
         ", transitionRequestId: " + fields_.transitionRequestId.value_or("none") +
         ", bodySha256: " + fields_.bodySha256 + ")";
}

// ---- Intent registration

ZelvaneZ7LifecycleIntentRegistration ZelvaneZ7LifecycleIntentRegistration::fromJson(const Json& json) {
  api::requireExactJsonKeys(json, {"operation_id", "action", "state", "expires_at", "replayed"});
  std::string operationId = requireCanonicalZelvaneUuid(api::requiredString(json, "operation_id"), "operationId");
  // Compared as a JSON value, so a state that is not a text is refused in the same way. This
  // stands before the action is read, so an expired intent is reported as such first.
  if (json.at("state") != "ACTIVE") fail("Z7 lifecycle intent is not active.");
  const ZelvaneZ7LifecycleAction action = zelvaneZ7LifecycleActionFromWireValue(api::requiredString(json, "action"));
  // The expiry and the replay flag have to be well formed, but neither is kept. A replayed
  // registration is accepted like a new one.
  api::requiredDateTime(json, "expires_at");
  api::requiredBool(json, "replayed");
  return ZelvaneZ7LifecycleIntentRegistration{.operationId = std::move(operationId), .action = action};
}

// ---- Receipt envelope

ZelvaneZ7LifecycleReceiptEnvelope::ZelvaneZ7LifecycleReceiptEnvelope(
    ZelvaneZ7LifecycleAction action, std::string operationId, std::optional<std::string> transitionRequestId,
    Json receiptPayload, std::string receiptPayloadSha256, std::string receiptSignature,
    std::int64_t receiptSigningKeyVersion)
    : action_(action),
      operationId_(std::move(operationId)),
      transitionRequestId_(std::move(transitionRequestId)),
      receiptPayload_(std::move(receiptPayload)),
      receiptPayloadSha256_(std::move(receiptPayloadSha256)),
      receiptSignature_(std::move(receiptSignature)),
      receiptSigningKeyVersion_(receiptSigningKeyVersion) {
  requireCanonicalZelvaneUuid(operationId_, "operationId");
  if (transitionRequestId_) requireCanonicalZelvaneUuid(*transitionRequestId_, "transitionRequestId");
  // Ties the payload to the envelope: an envelope for "activate_candidate" around a payload for
  // "advance_candidate" is refused. As above, each contains() guards the at() after it.
  if (!receiptPayload_.is_object() || !receiptPayload_.contains("action") ||
      receiptPayload_.at("action") != wireValue(action_) || !receiptPayload_.contains("operation_id") ||
      receiptPayload_.at("operation_id") != operationId_) {
    fail("Z7 lifecycle receipt payload binding is invalid.");
  }
  requireCanonicalZelvaneBase64Url(receiptPayloadSha256_, 32, "receiptPayloadSha256");
  requireCanonicalZelvaneBase64Url(receiptSignature_, 64, "receiptSignature");
  // Versions count from 1, so 0 and negative numbers are refused.
  if (receiptSigningKeyVersion_ <= 0) fail("Z7 lifecycle receipt signing key version is invalid.");
}

Json ZelvaneZ7LifecycleReceiptEnvelope::toJson(bool includeTransitionRequestId) const {
  Json json = Json::object();
  // With true, an absent id is still written, as null. With false the member is left out even if
  // an id is set.
  if (includeTransitionRequestId) json["transition_request_id"] = nullable(transitionRequestId_);
  json["receipt_payload"] = receiptPayload_;
  json["receipt_payload_sha256"] = receiptPayloadSha256_;
  json["receipt_signature"] = receiptSignature_;
  json["receipt_signing_key_version"] = receiptSigningKeyVersion_;
  return json;
}

// Goes through text(), so streaming a request into a log or a test message hides the code as well.
std::ostream& operator<<(std::ostream& out, const ZelvaneZ7LifecycleContextRequest& request) {
  return out << request.text();
}

std::ostream& operator<<(std::ostream& out, const ZelvaneZ7LifecycleIntentRequest& request) {
  return out << request.text();
}

}  // namespace zelvane
