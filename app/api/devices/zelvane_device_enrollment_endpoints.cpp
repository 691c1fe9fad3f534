/*
 * Runs the client side of a device enrolment: prepare a ticket, authorize a factor lease for it,
 * acknowledge the receipt, and read the operation's state back. Each public member forwards to a
 * coroutine in the unnamed namespace, which checks its arguments, posts a JSON body and tests the
 * answer against what was asked. The ticket ties the steps together, since its operation id,
 * idempotency key and target device are compared again at the later ones. Bad wire data ends in
 * FormatException, while a token of the wrong kind ends in ZelvaneApiConfigurationException.
 */
#include "app/api/devices/zelvane_device_enrollment_endpoints.h"

#include <array>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/api/client/zelvane_endpoint_support.h"
#include "app/api/devices/device_enrollment_ticket_pin.h"
#include "app/core/canonical_encoding.h"
#include "app/records/devices/device_enrollment_validation.h"

namespace zelvane {
namespace {

// This version is only compared with the lease answer, as the lease request carries no version
// member. The other three are sent in their requests, and the acknowledgement and readback ones
// are expected back unchanged.
constexpr std::string_view kFactorLeaseVersion = "z7-factor-lease-authorization-v1";
constexpr std::string_view kPrepareVersion = "z7-device-enrollment-prepare-v1";
constexpr std::string_view kAckVersion = "z7-device-enrollment-ack-v1";
constexpr std::string_view kReadbackVersion = "z7-device-enrollment-readback-v1";
constexpr std::string_view kCompoundBindingInvalid = "Compound enrollment authorization binding is invalid.";
// The last whole second a UtcInstant holds.
constexpr std::int64_t kMaxInstantSeconds = INT64_MAX / 1000000;

// Apart from the state, these members form the enrollment context that prepare hands on to
// DeviceEnrollmentContext.
constexpr std::array<std::string_view, 5> kPrepareAnswerKeys = {"state", "version", "ticket", "ticket_sha256",
                                                                "signing_input_base64url"};
constexpr std::array<std::string_view, 6> kAckAnswerKeys = {
    "version", "state", "operation_id", "idempotency_key", "receipt_payload_sha256", "historical_generation"};
// The nullable stages are listed too: a stage not yet reached is expressed as a null member, not
// as a missing one.
constexpr std::array<std::string_view, 12> kReadbackKeys = {"version",
                                                            "state",
                                                            "operation_id",
                                                            "idempotency_key",
                                                            "context",
                                                            "ticket",
                                                            "z2_binding",
                                                            "device_enrollment_request",
                                                            "key_authority_request",
                                                            "receipt",
                                                            "receipt_payload_sha256",
                                                            "historical_generation"};
constexpr std::array<std::string_view, 4> kZ2BindingKeys = {"device_id", "device_generation", "client_install_id",
                                                            "signing_public_key"};

// Being noreturn, it lets callers go on after a failed test without a return. The string_view is
// copied because the exception is given an owned string.
[[noreturn]] void fail(std::string_view message) { throw FormatException(std::string(message)); }

std::string enrollmentPath(const std::string& userId, std::string_view rest) {
  return zelvaneUserEndpointPath(userId) + "/key-authority/device-enrollments/" + std::string(rest);
}

// The expected values come from the local key's metadata, so this ties a ticket to the key on this
// device. prepare calls requireTarget directly instead, because there the target is described by
// the caller's arguments.
void requireTargetsKey(const DeviceEnrollmentTicket& ticket, const DeviceSigningKeyMetadata& metadata,
                       const std::string& userId) {
  ticket.requireTarget(metadata.clientInstallId, metadata.generation, metadata.deviceId.value_or(std::string()), userId,
                       metadata.publicKeyBase64Url);
}

// The type test comes first, so a string such as "3" gives false and the caller's own error
// message, not a conversion error out of get.
bool sameInteger(const Json& value, std::int64_t expected) {
  return isJsonInteger(value) && value.get<std::int64_t>() == expected;
}

// Null means the request does not exist yet and is a valid result; anything else has to parse as a
// canonical request or the whole answer is rejected.
std::optional<ZelvaneZ7KeyAuthorityCanonicalRequest> nullableCanonicalRequest(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(deviceEnrollmentObject(value));
}

// Every parameter is a value, because the member function that starts this coroutine returns at
// the first suspension and references to its arguments would dangle.
QCoro::Task<DeviceEnrollmentContext> prepare(ZelvaneApiRequests requests, std::string candidateRequestId,
                                             std::string bearerToken, std::string sourceZ2ChallengeId,
                                             std::optional<std::string> stepUpAccessToken,
                                             std::string targetClientInstallId, std::int64_t targetDeviceGeneration,
                                             std::string targetDeviceId, std::string targetSigningPublicKey,
                                             std::string userId) {
  // All argument checks run before the body is built, so a malformed id costs no request. Their
  // order decides which argument is reported when several are bad.
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(candidateRequestId, "candidateRequestId");
  requireCanonicalZelvaneUuid(targetDeviceId, "targetDeviceId");
  requireCanonicalZelvaneUuid(targetClientInstallId, "targetClientInstallId");
  requireCanonicalZelvaneUuid(sourceZ2ChallengeId, "sourceZ2ChallengeId");
  // The integer and the key are wrapped in Json because these helpers take JSON values. The key
  // has to decode to 32 bytes.
  deviceEnrollmentPositiveInt(Json(targetDeviceGeneration), "targetDeviceGeneration");
  deviceEnrollmentDecodeBase64(Json(targetSigningPublicKey), 32, "targetSigningPublicKey");
  if (!isZelvaneZ1SessionToken(bearerToken)) {
    throw ZelvaneApiConfigurationException("Enrollment preparation requires the current device session.");
  }

  Json body = Json::object();
  body["version"] = kPrepareVersion;
  body["candidate_request_id"] = candidateRequestId;
  body["target_device_id"] = targetDeviceId;
  body["target_device_generation"] = targetDeviceGeneration;
  body["target_client_install_id"] = targetClientInstallId;
  body["target_signing_public_key"] = targetSigningPublicKey;
  body["source_z2_challenge_id"] = sourceZ2ChallengeId;
  const std::string path = enrollmentPath(userId, "prepare");
  // Both 200 and 201 are listed as accepted here and for the factor lease; acknowledgement and
  // readback list 200 alone.
  ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({200, 201}, stepUpAccessToken);
  Json answer = co_await requests.postJson(path, body, bearerToken, options);

  deviceEnrollmentRequireKeys(answer, kPrepareAnswerKeys);
  if (!isJsonText(answer["state"], "PREPARED")) fail("Device enrollment preparation state is invalid.");
  // The state is taken out once tested, so the context parser sees the four remaining members:
  // version, ticket, ticket_sha256 and signing_input_base64url.
  answer.erase("state");
  DeviceEnrollmentContext context = DeviceEnrollmentContext::fromJson(answer);
  const DeviceEnrollmentTicket& ticket = context.ticket();
  // The ticket has to describe the device that was asked for. If the request named generation 2, a
  // ticket for generation 1 must not be passed on as the result.
  ticket.requireTarget(targetClientInstallId, targetDeviceGeneration, targetDeviceId, userId, targetSigningPublicKey);
  // These two ids link the ticket to this very request and its source challenge, which the target
  // check does not cover. The mode is fixed too: a ticket of another Z2 mode is refused even when
  // both ids match.
  if (ticket.candidateRequestId() != candidateRequestId || ticket.sourceZ2ChallengeId() != sourceZ2ChallengeId ||
      ticket.z2Mode() != kDeviceEnrollmentZ2ModeKeyAuthority) {
    fail("Device enrollment preparation source is invalid.");
  }
  co_return context;
}

// Without a ticket this requests a plain lease; with one it requests a compound lease that also
// covers the device enrolment. The journal is held by shared_ptr so that it outlives the awaits,
// and it is used only in the compound case.
QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> authorizeFactorLease(
    ZelvaneApiRequests requests, std::shared_ptr<const DeviceEnrollmentTicketPin> journal,
    std::string authorizationSignature, std::string challengeId, std::string mode,
    std::optional<DeviceEnrollmentTicket> ticket, std::optional<std::string> emailOtp, std::string idempotencyKey,
    std::string operationId, std::optional<std::string> sealingKeySha256, std::optional<Json> sealingPublicJwk,
    std::string bearerToken, std::optional<std::string> stepUpAccessToken, std::string userId) {
  // 1-2. The lease is plain or compound, never in between.
  std::optional<Json> canonicalJwk;
  // A plain lease allows neither sealing member and only the "execute" mode. For example,
  // "receipt_replay" without a ticket fails here, before any key metadata is read.
  if (!ticket) {
    if (sealingPublicJwk || sealingKeySha256 || mode != "execute") {
      fail("Compound enrollment authorization fields must be provided together.");
    }
  } else {
    // The lease and the enrolment are two operations, so their operation ids and idempotency keys
    // must differ: passing the ticket's own operation id as operationId makes bound false.
    // Short-circuiting also matters, because the optionals are dereferenced below only when bound
    // is true.
    bool bound = ticket->isSigned() && sealingPublicJwk && sealingKeySha256 &&
                 (mode == "execute" || mode == "receipt_replay") && ticket->ownerId() == userId &&
                 ticket->operationId() != operationId && ticket->idempotencyKey() != idempotencyKey;
    if (bound) {
      // A malformed JWK is reported with the same message as every other binding failure, so
      // FormatException is turned into false here. Exceptions of other types pass through.
      try {
        canonicalJwk = deviceEnrollmentP256PublicJwk(*sealingPublicJwk);
        // The thumbprint is computed over the canonical JWK, the same form that is sent later, so
        // the hash and the key in the request belong together.
        bound = deviceEnrollmentP256Thumbprint(*canonicalJwk) == *sealingKeySha256;
      } catch (const FormatException&) {
        bound = false;
      }
    }
    if (!bound) fail(kCompoundBindingInvalid);
    // The key metadata is needed only to match a ticket, so a plain lease skips this read.
    DeviceSigningKeyMetadata metadata = co_await requests.requiredBoundSessionMetadata(userId);
    // This must stay ahead of the pin, so that a ticket for another key or user is not written to
    // the journal.
    requireTargetsKey(*ticket, metadata, userId);
    // Pinned before anything is sent: the journal's ticket is the one that goes out.
    DeviceEnrollmentTicket pinned = co_await journal->pin(*ticket);
    ticket = std::move(pinned);
  }

  // 3. Arguments.
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(operationId, "operationId");
  requireCanonicalZelvaneUuid(idempotencyKey, "idempotencyKey");
  requireCanonicalZelvaneUuid(challengeId, "challengeId");
  // The signature must be canonical base64url for 64 bytes, the length of an Ed25519 signature.
  requireCanonicalZelvaneBase64Url(authorizationSignature, 64, "authorizationSignature");
  // The code is normalized before use, and the body carries the normalized form, not the caller's
  // text.
  const std::optional<std::string> code = normalizeZelvaneEmailCode(emailOtp);

  // 4. The request.
  Json body = Json::object();
  body["operation_id"] = operationId;
  body["idempotency_key"] = idempotencyKey;
  body["challenge_id"] = challengeId;
  body["authorization_signature"] = authorizationSignature;
  // The member is sent as an explicit null, since this call has no parameter for a recovery
  // authorization.
  body["recovery_authorization_id"] = nullptr;
  body["email_otp"] = zelvaneOptionalJsonText(code);
  // A ticket that gets this far implies that canonicalJwk and sealingKeySha256 are set, because
  // the compound branch threw otherwise. That is why both are dereferenced without a test;
  // loosening the branch above would break this.
  if (ticket) {
    body["device_enrollment_ticket"] = ticket->toJson();
    body["sealing_public_jwk"] = *canonicalJwk;
    body["sealing_key_sha256"] = *sealingKeySha256;
    body["device_enrollment_mode"] = mode;
  }
  const std::string path = zelvaneUserEndpointPath(userId) + "/key-authority/factor-leases/authorizations";
  ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({200, 201}, stepUpAccessToken);
  Json answer = co_await requests.postJson(path, body, bearerToken, options);

  // 5. The answer is bound to this lease.
  ZelvaneZ7FactorLeaseAuthorization authorization = ZelvaneZ7FactorLeaseAuthorization::fromJson(answer);
  // The parser proves only that the ids are well formed. This test ties them to the request, so an
  // authorization of some other operation is not returned.
  if (authorization.operationId != operationId || authorization.idempotencyKey != idempotencyKey) {
    fail("Z7 factor-lease authorization does not match the request.");
  }
  // The comparison works both ways: a compound lease must bring an enrollment request, and a plain
  // lease must not. A null member counts as absent, because the parser maps both to an empty
  // optional.
  if (authorization.deviceEnrollmentRequest.has_value() != ticket.has_value()) {
    fail("Compound enrollment authorization response is incomplete.");
  }
  co_return authorization;
}

// There is no result to return: finishing without an exception means that the server's answer
// matched the ticket and the receipt in every member tested below.
QCoro::Task<void> acknowledge(ZelvaneApiRequests requests, DeviceEnrollmentReceipt receipt, std::string bearerToken,
                              std::optional<std::string> stepUpAccessToken, DeviceEnrollmentTicket ticket,
                              std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  if (!isZelvaneZ1SessionToken(bearerToken)) {
    throw ZelvaneApiConfigurationException("Enrollment acknowledgement requires the current device session.");
  }
  // The metadata is read anew at this step, so the ticket is matched with the key bound now and
  // not with the one used when the lease was authorized.
  DeviceSigningKeyMetadata metadata = co_await requests.requiredBoundSessionMetadata(userId);
  requireTargetsKey(ticket, metadata, userId);
  // The receipt once more from its own form, bound to the ticket and its sealing key.
  const Json& sealing = receipt.payload()["target_sealing_key_sha256"];
  // The sealing hash comes from the receipt's own payload, as no enrollment request is at hand
  // here. The readback parser takes it from the request body instead.
  const DeviceEnrollmentReceipt verified = DeviceEnrollmentReceipt::fromJson(
      receipt.toJson(), sealing.is_string() ? sealing.get<std::string>() : std::string(), ticket);

  Json body = Json::object();
  body["version"] = kAckVersion;
  body["operation_id"] = ticket.operationId();
  body["idempotency_key"] = ticket.idempotencyKey();
  // The parsed copy is sent, and its digest is the one expected in the answer, so both rest on the
  // same verified object.
  body["receipt"] = verified.toJson();
  const std::string path = enrollmentPath(userId, "acknowledgements");
  ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({200}, stepUpAccessToken);
  Json answer = co_await requests.postJson(path, body, bearerToken, options);

  deviceEnrollmentRequireKeys(answer, kAckAnswerKeys);
  // The answer must repeat the operation, the receipt digest and the historical generation. If the
  // ticket says 4, an answer with 5 or with the text "4" fails.
  const bool valid = isJsonText(answer["version"], kAckVersion) && isJsonText(answer["state"], "ACKNOWLEDGED") &&
                     isJsonText(answer["operation_id"], ticket.operationId()) &&
                     isJsonText(answer["idempotency_key"], ticket.idempotencyKey()) &&
                     isJsonText(answer["receipt_payload_sha256"], verified.payloadSha256()) &&
                     sameInteger(answer["historical_generation"], ticket.historicalGeneration());
  if (!valid) fail("Device enrollment acknowledgement is invalid.");
}

// Recovers the state of an enrolment from its two ids alone; the context and ticket come back from
// the server.
QCoro::Task<ZelvaneZ7DeviceEnrollmentReadback> readBack(ZelvaneApiRequests requests, std::string idempotencyKey,
                                                        std::string operationId, std::string bearerToken,
                                                        std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(operationId, "operationId");
  requireCanonicalZelvaneUuid(idempotencyKey, "idempotencyKey");
  if (!isZelvaneZ1SessionToken(bearerToken)) {
    throw ZelvaneApiConfigurationException("Enrollment readback requires the current device session.");
  }
  // Read before the post but used after it, since the ticket to compare it with arrives only in
  // the answer.
  DeviceSigningKeyMetadata metadata = co_await requests.requiredBoundSessionMetadata(userId);

  Json body = Json::object();
  body["version"] = kReadbackVersion;
  body["operation_id"] = operationId;
  body["idempotency_key"] = idempotencyKey;
  const std::string path = enrollmentPath(userId, "readback");
  ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({200});
  Json answer = co_await requests.postJson(path, body, bearerToken, options);

  // The parser checks that the answer agrees with itself. The lines after it check that it agrees
  // with this device's key and with the ids the caller asked for, which the parser cannot know.
  ZelvaneZ7DeviceEnrollmentReadback readback = ZelvaneZ7DeviceEnrollmentReadback::fromJson(answer);
  const DeviceEnrollmentTicket& contextTicket = readback.context.ticket();
  requireTargetsKey(contextTicket, metadata, userId);
  if (contextTicket.operationId() != operationId || contextTicket.idempotencyKey() != idempotencyKey) {
    fail("Device enrollment readback changed the original operation.");
  }
  co_return readback;
}

}  // namespace

ZelvaneZ7FactorLeaseAuthorization ZelvaneZ7FactorLeaseAuthorization::fromJson(const Json& object) {
  // The type is tested first because the members are then looked up by key, which needs an object.
  if (!object.is_object()) throw FormatException("API response must be a JSON object");
  api::requireJsonKeysWithOptional(object,
                                   {"version", "authorization_id", "operation_id", "idempotency_key", "state",
                                    "expires_at", "key_authority_request", "replayed"},
                                   {"device_enrollment_request"});
  if (!isJsonText(object["version"], kFactorLeaseVersion) || !isJsonText(object["state"], "AUTHORIZED")) {
    fail("Z7 factor-lease authorization state is invalid.");
  }
  std::string authorizationId =
      requireCanonicalZelvaneUuid(api::requiredString(object, "authorization_id"), "authorizationId");
  std::string operationId = requireCanonicalZelvaneUuid(api::requiredString(object, "operation_id"), "operationId");
  std::string idempotencyKey =
      requireCanonicalZelvaneUuid(api::requiredString(object, "idempotency_key"), "idempotencyKey");
  const Json& expires = object["expires_at"];
  // The range check protects the conversion to microseconds: 9223372036854 seconds still fits in
  // 64 bits, while 9223372036855 times 1000000 does not. Zero and negative values are refused as
  // well.
  if (!isJsonInteger(expires) || expires.get<std::int64_t>() < 1 || expires.get<std::int64_t>() > kMaxInstantSeconds) {
    fail("Z7 factor-lease authorization expiry is invalid.");
  }
  const Json& request = object["key_authority_request"];
  if (!request.is_object()) fail("Z7 factor-lease Key Authority request must be a JSON object.");
  ZelvaneZ7KeyAuthorityCanonicalRequest keyAuthorityRequest = ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(request);
  // Called for its check alone: the member has to be a boolean, but its value is dropped, so
  // callers do not learn whether the answer was a replay.
  api::requiredBool(object, "replayed");
  std::optional<ZelvaneZ7KeyAuthorityCanonicalRequest> enrollmentRequest;
  // Looked up with find because the key is optional and operator[] on a const object needs the key
  // to exist.
  if (auto member = object.find("device_enrollment_request"); member != object.end()) {
    enrollmentRequest = nullableCanonicalRequest(*member);
  }
  return ZelvaneZ7FactorLeaseAuthorization{
      .authorizationId = std::move(authorizationId),
      .operationId = std::move(operationId),
      .idempotencyKey = std::move(idempotencyKey),
      .expiresAt = UtcInstant::fromSeconds(expires.get<std::int64_t>()),
      .keyAuthorityRequest = std::move(keyAuthorityRequest),
      .deviceEnrollmentRequest = std::move(enrollmentRequest),
  };
}

// Accepts a readback only if its members fit its state. Before AUTHORIZED, both requests and the
// receipt are null. AUTHORIZED needs ticket, binding and both requests, still without a receipt.
// ACKNOWLEDGED needs all of these and the receipt with its digest.
ZelvaneZ7DeviceEnrollmentReadback ZelvaneZ7DeviceEnrollmentReadback::fromJson(const Json& object) {
  // 1-2.
  deviceEnrollmentRequireKeys(object, kReadbackKeys);
  const Json& stateMember = object["state"];
  const bool knownState = isJsonText(stateMember, "PREPARED") || isJsonText(stateMember, "Z2_BOUND") ||
                          isJsonText(stateMember, "AUTHORIZED") || isJsonText(stateMember, "ACKNOWLEDGED");
  if (!isJsonText(object["version"], kReadbackVersion) || !knownState) {
    fail("Device enrollment readback state is invalid.");
  }
  const std::string state = stateMember.get<std::string>();

  // 3. Context and signed ticket.
  DeviceEnrollmentContext context = DeviceEnrollmentContext::fromJson(deviceEnrollmentObject(object["context"]));
  // This refers into context, so context must stay in place until the last comparison is done.
  const DeviceEnrollmentTicket& contextTicket = context.ticket();
  std::optional<DeviceEnrollmentTicket> ticket;
  // A ticket given here has to be signed, and its signing input must hash to the same digest as
  // that of the context's ticket. Comparing the signing inputs leaves the signature itself out of
  // the comparison.
  if (!object["ticket"].is_null()) {
    ticket = DeviceEnrollmentTicket::fromJson(deviceEnrollmentObject(object["ticket"]), /*requireSignature=*/true);
  }

  // 4. The same operation and the same transcript.
  if (!isJsonText(object["operation_id"], contextTicket.operationId()) ||
      !isJsonText(object["idempotency_key"], contextTicket.idempotencyKey()) ||
      !sameInteger(object["historical_generation"], contextTicket.historicalGeneration()) ||
      (ticket &&
       deviceEnrollmentDigest(ticket->signingInput()) != deviceEnrollmentDigest(contextTicket.signingInput()))) {
    fail("Device enrollment readback intent is invalid.");
  }

  // 5. The target's Z2 binding.
  const Json& binding = object["z2_binding"];
  if (!binding.is_null()) {
    // Called for its check that the value is an object; the result is not needed.
    deviceEnrollmentObject(binding);
    deviceEnrollmentRequireKeys(binding, kZ2BindingKeys);
    // All four values must equal those of the context's ticket, so a binding made for another
    // installation or an earlier generation of the same device is rejected.
    if (!isJsonText(binding["device_id"], contextTicket.deviceId()) ||
        !sameInteger(binding["device_generation"], contextTicket.deviceGeneration()) ||
        !isJsonText(binding["client_install_id"], contextTicket.clientInstallId()) ||
        !isJsonText(binding["signing_public_key"], contextTicket.signingPublicKey())) {
      fail("Device enrollment readback Z2 binding is invalid.");
    }
  }

  // 6. The two requests.
  const std::optional<ZelvaneZ7KeyAuthorityCanonicalRequest> enrollmentRequest =
      nullableCanonicalRequest(object["device_enrollment_request"]);
  const std::optional<ZelvaneZ7KeyAuthorityCanonicalRequest> keyAuthorityRequest =
      nullableCanonicalRequest(object["key_authority_request"]);

  // 7. Stages.
  const bool authorized = state == "AUTHORIZED" || state == "ACKNOWLEDGED";
  const bool requests = enrollmentRequest.has_value();
  // The requests come as a pair, and only from AUTHORIZED on. AUTHORIZED with both requests but a
  // null binding fails in the second test; PREPARED with both requests fails in the third; a
  // single request fails in any state.
  if (requests != keyAuthorityRequest.has_value() || (authorized && (!ticket || binding.is_null() || !requests)) ||
      (!authorized && requests)) {
    fail("Device enrollment readback stages are invalid.");
  }

  // 8. The receipt, verified against the enrolment body's sealing key.
  const Json& receiptMember = object["receipt"];
  std::optional<DeviceEnrollmentReceipt> receipt;
  if (!receiptMember.is_null()) {
    // The ticket and the enrollment request are both dereferenced below, so their presence is
    // tested here together with the state.
    if (!ticket || !enrollmentRequest || state != "ACKNOWLEDGED") {
      fail("Device enrollment readback receipt stage is invalid.");
    }
    // The expected sealing hash is read from the body of the enrollment request, not from the
    // receipt, so a receipt naming a different sealing key has something independent to be
    // measured against.
    const Json requestBody =
        deviceEnrollmentParseJson(textOf(enrollmentRequest->bodyBytes()), kDeviceEnrollmentObjectInvalid);
    deviceEnrollmentObject(requestBody);
    deviceEnrollmentObject(receiptMember);
    // The body is parsed from raw bytes and its keys were not checked here, so the member may be
    // missing or have another type.
    auto sealing = requestBody.find("sealing_key_sha256");
    if (sealing == requestBody.end() || !sealing->is_string()) fail("sealing_key_sha256 is invalid.");
    receipt = DeviceEnrollmentReceipt::fromJson(receiptMember, sealing->get<std::string>(), *ticket);
  }

  // 9. The receipt digest.
  const Json& digest = object["receipt_payload_sha256"];
  // Digest and receipt must be both null or both present, and a present digest must equal the
  // receipt's own. ACKNOWLEDGED with both null passes the first two tests and is caught by the
  // third.
  if (digest.is_null() != !receipt.has_value() || (receipt && !isJsonText(digest, receipt->payloadSha256())) ||
      (state == "ACKNOWLEDGED" && !receipt)) {
    fail("Device enrollment readback receipt digest is invalid.");
  }
  // The receipt and the two requests served the checks and are not set in the result. Moving
  // context is possible only now, after the last use of contextTicket.
  return ZelvaneZ7DeviceEnrollmentReadback{.state = state, .context = std::move(context), .ticket = std::move(ticket)};
}

QCoro::Task<DeviceEnrollmentContext> ZelvaneDeviceEnrollmentEndpoints::prepareZ7DeviceEnrollment(
    std::string candidateRequestId, std::string bearerToken, std::string sourceZ2ChallengeId,
    std::optional<std::string> stepUpAccessToken, std::string targetClientInstallId,
    std::int64_t targetDeviceGeneration, std::string targetDeviceId, std::string targetSigningPublicKey,
    std::string userId) const {
  // Not a coroutine itself: apiRequests() is copied into the inner task's frame, so the running
  // task does not refer back to this object.
  return prepare(apiRequests(), std::move(candidateRequestId), std::move(bearerToken), std::move(sourceZ2ChallengeId),
                 std::move(stepUpAccessToken), std::move(targetClientInstallId), targetDeviceGeneration,
                 std::move(targetDeviceId), std::move(targetSigningPublicKey), std::move(userId));
}

QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> ZelvaneDeviceEnrollmentEndpoints::authorizeZ7FactorLease(
    std::string authorizationSignature, std::string challengeId, std::string deviceEnrollmentMode,
    std::optional<DeviceEnrollmentTicket> deviceEnrollmentTicket, std::optional<std::string> emailOtp,
    std::string idempotencyKey, std::string operationId, std::optional<std::string> sealingKeySha256,
    std::optional<Json> sealingPublicJwk, std::string bearerToken, std::optional<std::string> stepUpAccessToken,
    std::string userId) const {
  // The journal is fetched for plain leases too, but authorizeFactorLease touches it only when a
  // ticket is present.
  return authorizeFactorLease(apiRequests(), deviceEnrollmentJournal(), std::move(authorizationSignature),
                              std::move(challengeId), std::move(deviceEnrollmentMode),
                              std::move(deviceEnrollmentTicket), std::move(emailOtp), std::move(idempotencyKey),
                              std::move(operationId), std::move(sealingKeySha256), std::move(sealingPublicJwk),
                              std::move(bearerToken), std::move(stepUpAccessToken), std::move(userId));
}

QCoro::Task<void> ZelvaneDeviceEnrollmentEndpoints::acknowledgeZ7DeviceEnrollment(
    DeviceEnrollmentReceipt receipt, std::string bearerToken, std::optional<std::string> stepUpAccessToken,
    DeviceEnrollmentTicket ticket, std::string userId) const {
  return acknowledge(apiRequests(), std::move(receipt), std::move(bearerToken), std::move(stepUpAccessToken),
                     std::move(ticket), std::move(userId));
}

QCoro::Task<ZelvaneZ7DeviceEnrollmentReadback> ZelvaneDeviceEnrollmentEndpoints::readZ7DeviceEnrollment(
    std::string idempotencyKey, std::string operationId, std::string bearerToken, std::string userId) const {
  // Readback takes no step-up token, unlike the other three calls, so its post options carry only
  // the accepted status.
  return readBack(apiRequests(), std::move(idempotencyKey), std::move(operationId), std::move(bearerToken),
                  std::move(userId));
}

}  // namespace zelvane
