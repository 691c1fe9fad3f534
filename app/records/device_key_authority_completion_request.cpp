/*
 * Encodes and decodes the size-limited Base64 JSON payloads used to complete a key authority
 * enrolment: the request and the ticket that is matched against it. Decoding a request checks the
 * size, the keys and the version, then reads the embedded challenge and rebuilds its signing input
 * from the fields, and lastly the constructor demands a self-authorized challenge. The finished
 * request can be compared with the current installation or with a ticket, at a time the caller
 * supplies. Tickets go through the same payload helpers and need their signature in both
 * directions.
 */
#include "app/records/device_key_authority_completion_request.h"

#include <array>

#include "app/api/zelvane_api_fields.h"
#include "app/auth/canonical_encoding.h"
#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/records/device_enrollment_validation.h"

namespace zelvane {
namespace {

// The request's toJson() writes these same names. A key added to this list alone would make
// decode() refuse the payloads that toJson() produces.
constexpr std::array<std::string_view, 5> kRequestKeys = {
    "version", "purpose", "candidate_request_id", "target_signing_public_key", "source_challenge",
};

// Nullable members are listed too: the challenge's toJson() writes a missing value as null instead
// of leaving the member out, so the key check still finds it.
constexpr std::array<std::string_view, 17> kSourceChallengeKeys = {
    "audience",
    "challenge_id",
    "purpose",
    "user_id",
    "device_id",
    "device_generation",
    "client_install_id",
    "authorizing_device_id",
    "authorizing_device_generation",
    "recovery_authorization_id",
    "nonce",
    "issued_at",
    "challenge_nonce_base64url",
    "expires_at",
    "candidate_public_key_sha256",
    "email_confirmation_required",
    "signing_input",
};

constexpr std::string_view kPayloadSizeInvalid = "Public device access payload size is invalid.";
constexpr std::string_view kPayloadJsonInvalid = "Device access payload JSON is invalid.";
constexpr std::string_view kNotSelfAuthorized = "Completion requires the original self-authorized B challenge.";
constexpr std::string_view kTicketMismatch = "Completion ticket does not match its original public request.";

[[noreturn]] void fail(std::string message) { throw FormatException(std::move(message)); }

// The limit is measured on the Base64 text, which is about a third longer than the JSON it
// carries: 300 bytes become 400 characters.
std::string encodePublicPayload(const Json& object) {
  std::string payload = deviceEnrollmentBase64(bytesOf(writeJson(object)));
  if (payload.size() > kDeviceAccessPayloadMaxLength) fail(std::string(kPayloadSizeInvalid));
  return payload;
}

Json decodePublicPayload(std::string_view payload) {
  // The length is tested before decoding, so an oversized text is refused without the work of
  // decoding it.
  if (payload.empty() || payload.size() > kDeviceAccessPayloadMaxLength) fail(std::string(kPayloadSizeInvalid));
  Bytes bytes = deviceEnrollmentDecodeBase64(Json(std::string(payload)), std::nullopt, "device access payload");
  // A second limit applies to the decoded bytes, before they reach the JSON parser.
  if (bytes.size() > kDeviceAccessPayloadMaxBytes) fail(std::string(kPayloadSizeInvalid));
  Json value = deviceEnrollmentParseJson(textOf(bytes), kPayloadJsonInvalid);
  // Called for its check alone. The callers look members up by key, which needs an object.
  deviceEnrollmentObject(value);
  return value;
}

}  // namespace

// The server's device authorization challenge object, read with the answer
// readers in the order and with the checks every such challenge gets.
DeviceKeyAuthoritySourceChallenge DeviceKeyAuthoritySourceChallenge::fromJson(const Json& object) {
  if (!object.is_object()) fail(std::string(kDeviceEnrollmentObjectInvalid));
  auto audience = object.find("audience");
  if (audience == object.end() || !isJsonText(*audience, kZelvaneApiAudience)) {
    fail("Session challenge audience must be zelvane-api.");
  }

  DeviceKeyAuthoritySourceChallenge c;
  c.challengeId = api::requiredString(object, "challenge_id");
  c.purpose = api::requiredString(object, "purpose");
  // Other known purposes pass here, because this reader only asks whether the purpose exists. The
  // request's constructor narrows it to key authority.
  if (!deviceChallengePurposeFromWireValue(c.purpose)) {
    fail("Unsupported device authorization purpose: " + c.purpose + ".");
  }
  c.userId = api::requiredString(object, "user_id");
  c.deviceId = api::requiredString(object, "device_id");
  c.clientInstallId = api::requiredString(object, "client_install_id");
  c.nonce = api::requiredString(object, "nonce");
  c.issuedAt = api::optionalDateTime(object, "issued_at");
  c.challengeNonceBase64Url = api::optionalString(object, "challenge_nonce_base64url");
  c.candidatePublicKeySha256 = api::requiredString(object, "candidate_public_key_sha256");
  c.generation = api::requiredInt(object, "device_generation");
  c.authorizingDeviceId = api::optionalString(object, "authorizing_device_id");
  c.authorizingDeviceGeneration = api::optionalInt(object, "authorizing_device_generation");
  c.recoveryAuthorizationId = api::optionalString(object, "recovery_authorization_id");

  requireCanonicalZelvaneUuid(c.challengeId, "challengeId");
  requireCanonicalZelvaneUuid(c.userId, "userId");
  requireCanonicalZelvaneUuid(c.deviceId, "deviceId");
  requireCanonicalZelvaneUuid(c.clientInstallId, "clientInstallId");
  requireCanonicalZelvaneUuid(c.nonce, "nonce");
  // Both or neither: one present and the other null fails. The block further down tests only
  // issuedAt and then dereferences the nonce text, so it depends on this check.
  if (c.issuedAt.has_value() != c.challengeNonceBase64Url.has_value()) {
    fail("Extended challenge fields must be provided together.");
  }
  if (c.authorizingDeviceId) requireCanonicalZelvaneUuid(*c.authorizingDeviceId, "authorizingDeviceId");
  // A missing generation is allowed here. A present one must be at least 1, so 0 and -1 fail.
  if (c.authorizingDeviceGeneration && *c.authorizingDeviceGeneration <= 0) {
    fail("Authorizing device generation must be positive.");
  }
  if (c.recoveryAuthorizationId) requireCanonicalZelvaneUuid(*c.recoveryAuthorizationId, "recoveryAuthorizationId");
  if (c.generation < 1) fail("Session challenge device generation must be positive.");
  // A SHA-256 digest is 32 bytes long.
  requireCanonicalZelvaneBase64Url(c.candidatePublicKeySha256, 32, "candidatePublicKeySha256Base64Url");

  auto emailRequired = object.find("email_confirmation_required");
  if (emailRequired == object.end() || !emailRequired->is_boolean()) {
    fail("Session challenge email confirmation flag is required.");
  }
  c.emailConfirmationRequired = emailRequired->get<bool>();
  c.expiresAt = api::requiredDateTime(object, "expires_at");

  // The object has exactly the request's members, so no step-up mode, access
  // chain or enrolment context is present: the step-up rules hold trivially.
  if (c.issuedAt) {
    bool matches = false;
    // A nonce text that is not canonical or has the wrong length is reported with the same message
    // as one that does not match, so the inner exception is swallowed on purpose.
    try {
      requireCanonicalZelvaneBase64Url(*c.challengeNonceBase64Url, 16, "challengeNonceBase64Url");
      // The text must encode the same 16 bytes as the nonce UUID, and the issue time must lie
      // strictly before the expiry: equal instants fail.
      matches = *c.challengeNonceBase64Url == api::uuidBase64Url(c.nonce) && *c.issuedAt < c.expiresAt;
    } catch (const FormatException&) {
      matches = false;
    }
    if (!matches) fail("Extended challenge fields do not match the challenge.");
  }

  // The signing input is computed again from the fields just read instead of being taken on its
  // word. Optional values are passed on as they are, so an absent authorizing device stays absent
  // in the transcript.
  ZelvaneDeviceChallengeInput transcript;
  transcript.challengeId = c.challengeId;
  transcript.purpose = c.purpose;
  transcript.userId = c.userId;
  transcript.deviceId = c.deviceId;
  transcript.authorizingDeviceId = c.authorizingDeviceId;
  transcript.authorizingDeviceGeneration = c.authorizingDeviceGeneration;
  transcript.recoveryAuthorizationId = c.recoveryAuthorizationId;
  transcript.generation = c.generation;
  transcript.clientInstallId = c.clientInstallId;
  transcript.nonce = c.nonce;
  transcript.expiresAtEpochSeconds = c.expiresAt.secondsSinceEpoch();
  transcript.candidatePublicKeySha256Base64Url = c.candidatePublicKeySha256;
  Bytes rebuilt = zelvaneDeviceChallengeSigningInput(transcript);

  Bytes signingInput = api::decodeCanonicalBase64Url(api::requiredString(object, "signing_input"), "signing_input");
  // A device id or expiry altered without its signing input gives different rebuilt bytes and
  // fails here.
  if (!api::constantTimeBytesEqual(signingInput, rebuilt)) {
    fail("Device challenge signing input does not match canonical fields.");
  }
  // The move empties the local copy, so it has to follow the comparison. These bytes are what
  // requireTicketMatch() digests later.
  c.signingInput = std::move(rebuilt);
  return c;
}

Json DeviceKeyAuthoritySourceChallenge::toJson() const {
  Json out = Json::object();
  // Written from the constant and not from a field, since fromJson() accepts no other audience.
  out["audience"] = kZelvaneApiAudience;
  out["challenge_id"] = challengeId;
  out["purpose"] = purpose;
  out["user_id"] = userId;
  out["device_id"] = deviceId;
  out["device_generation"] = generation;
  out["client_install_id"] = clientInstallId;
  // An absent value becomes null, so the member itself stays in the object as the key list
  // demands.
  out["authorizing_device_id"] = authorizingDeviceId ? Json(*authorizingDeviceId) : Json(nullptr);
  out["authorizing_device_generation"] =
      authorizingDeviceGeneration ? Json(*authorizingDeviceGeneration) : Json(nullptr);
  out["recovery_authorization_id"] = recoveryAuthorizationId ? Json(*recoveryAuthorizationId) : Json(nullptr);
  out["nonce"] = nonce;
  out["issued_at"] = issuedAt ? Json(formatIso8601Utc(*issuedAt)) : Json(nullptr);
  out["challenge_nonce_base64url"] = challengeNonceBase64Url ? Json(*challengeNonceBase64Url) : Json(nullptr);
  out["expires_at"] = formatIso8601Utc(expiresAt);
  out["candidate_public_key_sha256"] = candidatePublicKeySha256;
  out["email_confirmation_required"] = emailConfirmationRequired;
  out["signing_input"] = base64UrlEncodeUnpadded(signingInput);
  return out;
}

DeviceKeyAuthorityCompletionRequest::DeviceKeyAuthorityCompletionRequest(
    std::string candidateRequestId, DeviceKeyAuthoritySourceChallenge sourceChallenge,
    std::string targetSigningPublicKey)
    : candidateRequestId_(std::move(candidateRequestId)),
      sourceChallenge_(std::move(sourceChallenge)),
      targetSigningPublicKey_(std::move(targetSigningPublicKey)) {
  // The checks read the members because the parameters have been moved from. They also cover
  // requests built directly, without decode().
  requireCanonicalZelvaneUuid(candidateRequestId_, "candidateRequestId");
  requireCanonicalZelvaneBase64Url(targetSigningPublicKey_, 32, "targetSigningPublicKey");
  const auto& c = sourceChallenge_;
  // The challenge must name its own device as the authorizing one, with the same generation:
  // device generation 2 authorized by generation 1 fails. An absent authorizing id or generation
  // compares unequal to the plain value and fails as well. The candidate key digest must be that
  // of an empty body, so a challenge that carries the digest of an actual key is refused.
  const bool selfAuthorized = c.purpose == wireValue(ZelvaneDeviceChallengePurpose::keyAuthority) &&
                              c.authorizingDeviceId == c.deviceId && c.authorizingDeviceGeneration == c.generation &&
                              !c.recoveryAuthorizationId && c.issuedAt && c.challengeNonceBase64Url &&
                              c.candidatePublicKeySha256 == zelvaneBodySha256Base64Url({});
  if (!selfAuthorized) fail(std::string(kNotSelfAuthorized));
}

DeviceKeyAuthorityCompletionRequest DeviceKeyAuthorityCompletionRequest::decode(std::string_view payloadText) {
  const Json payload = decodePublicPayload(payloadText);
  // Comes before the lookups with [] below, which rely on the keys being there.
  deviceEnrollmentRequireKeys(payload, kRequestKeys);
  if (!isJsonText(payload["version"], kDeviceKeyAuthorityCompletionVersion) ||
      !isJsonText(payload["purpose"], kDeviceKeyAuthorityCompletionPurpose)) {
    fail("Device access request version is invalid.");
  }
  const Json& source = deviceEnrollmentObject(payload["source_challenge"]);
  deviceEnrollmentRequireKeys(source, kSourceChallengeKeys);
  // Settles type and emptiness so that the string reads at the end cannot meet another JSON type.
  // The UUID and key formats are left to the constructor.
  for (std::string_view key :
       {std::string_view("candidate_request_id"), std::string_view("target_signing_public_key")}) {
    if (!payload[key].is_string() || payload[key].get_ref<const std::string&>().empty()) {
      fail(std::string(key) + " is invalid.");
    }
  }
  // Reading the challenge before constructing the request means that an error inside the challenge
  // is reported ahead of a malformed request id or signing key.
  auto challenge = DeviceKeyAuthoritySourceChallenge::fromJson(source);
  return DeviceKeyAuthorityCompletionRequest(payload["candidate_request_id"].get<std::string>(), std::move(challenge),
                                             payload["target_signing_public_key"].get<std::string>());
}

void DeviceKeyAuthorityCompletionRequest::requireCurrentTarget(std::string_view clientInstallId,
                                                               std::int64_t deviceGeneration, std::string_view deviceId,
                                                               UtcInstant now, std::string_view userId,
                                                               std::string_view signingPublicKey) const {
  const auto& c = sourceChallenge_;
  // A different user, device, generation, installation or signing key and an expired request all
  // give the same message, so a caller cannot tell from it which one failed.
  if (c.userId != userId || c.deviceId != deviceId || c.generation != deviceGeneration ||
      c.clientInstallId != clientInstallId || targetSigningPublicKey_ != signingPublicKey || isExpired(now)) {
    fail("Completion no longer matches the original B installation.");
  }
}

void DeviceKeyAuthorityCompletionRequest::requireTicketMatch(const DeviceEnrollmentTicket& ticket,
                                                             UtcInstant now) const {
  const auto& c = sourceChallenge_;
  // The target is compared first and reports its own failure. What follows shares a single
  // mismatch message.
  ticket.requireTarget(c.clientInstallId, c.generation, c.deviceId, c.userId, targetSigningPublicKey_);
  // The transcript digest ties the ticket to the exact signing input of this challenge, beyond the
  // matching challenge id. Two deadlines apply, the ticket's and the request's, and both must
  // still be open. The ticket's is exclusive: with an expiry of 1000, second 999 passes and 1000
  // fails.
  const bool matches = ticket.isSigned() && ticket.z2Mode() == kDeviceEnrollmentZ2ModeKeyAuthority &&
                       ticket.candidateRequestId() == candidateRequestId_ &&
                       ticket.sourceZ2ChallengeId() == c.challengeId &&
                       ticket.z2TranscriptSha256() == deviceEnrollmentDigest(c.signingInput) &&
                       now.secondsSinceEpoch() < ticket.expiresAt() && !isExpired(now);
  if (!matches) fail(std::string(kTicketMismatch));
}

Json DeviceKeyAuthorityCompletionRequest::toJson() const {
  Json out = Json::object();
  out["version"] = kDeviceKeyAuthorityCompletionVersion;
  out["purpose"] = kDeviceKeyAuthorityCompletionPurpose;
  out["candidate_request_id"] = candidateRequestId_;
  out["target_signing_public_key"] = targetSigningPublicKey_;
  out["source_challenge"] = sourceChallenge_.toJson();
  return out;
}

std::string DeviceKeyAuthorityCompletionRequest::encodedPayload() const { return encodePublicPayload(toJson()); }

std::string encodeDeviceEnrollmentTicket(const DeviceEnrollmentTicket& ticket) {
  // Refused before anything is encoded, to match decodeDeviceEnrollmentTicket(), which requires
  // the signature when reading.
  if (!ticket.isSigned()) fail("Completion ticket requires its A signature.");
  return encodePublicPayload(ticket.toJson());
}

DeviceEnrollmentTicket decodeDeviceEnrollmentTicket(std::string_view payload) {
  return DeviceEnrollmentTicket::fromJson(decodePublicPayload(payload), /*requireSignature=*/true);
}

// Reads the version without knowing which kind of payload it holds, so a caller can choose a
// decoder by it. Only the size, the encoding and the version member are checked; the value is not
// compared with known versions and the other members are not examined, so the payload still has to
// go through its own decoder.
std::string deviceAccessPublicPayloadVersion(std::string_view payload) {
  const Json object = decodePublicPayload(payload);
  auto version = object.find("version");
  if (version == object.end() || !version->is_string() || version->get_ref<const std::string&>().empty()) {
    fail("version is invalid.");
  }
  return version->get<std::string>();
}

}  // namespace zelvane
