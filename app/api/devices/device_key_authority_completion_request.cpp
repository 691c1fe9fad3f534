/*
 * Builds, writes and reads the completion request and the payload form it shares with the signed
 * ticket. decode unwraps the payload, checks the member names, lets the challenge type read its
 * own object and ends in the public constructor, so a decoded request meets the same rules as one
 * built directly. One writer and one reader serve requests and tickets alike, with the size limit
 * applied in both directions. A finished request is later compared with the current installation
 * and with the ticket that answers it.
 */
#include "app/api/devices/device_key_authority_completion_request.h"

#include <array>

#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/records/devices/device_enrollment_validation.h"

namespace zelvane {
namespace {

constexpr std::array<std::string_view, 5> kRequestKeys = {
    "version", "purpose", "candidate_request_id", "target_signing_public_key", "source_challenge",
};

// A member outside this list, or one missing from it, makes decode fail. The challenge's own
// toJson therefore has to write exactly these 17 members, or an encoded request could not be read
// back.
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

std::string encodePublicPayload(const Json& object) {
  std::string payload = deviceEnrollmentBase64(bytesOf(writeJson(object)));
  // Checked on writing too, so that a payload written here is not one that decodePublicPayload
  // refuses for its size.
  if (payload.size() > kDeviceAccessPayloadMaxLength) fail(std::string(kPayloadSizeInvalid));
  return payload;
}

Json decodePublicPayload(std::string_view payload) {
  // The length is tested before any decoding work is spent on the text. The two limits agree:
  // 16384 base64url characters carry 16384 * 3 / 4 = 12288 bytes.
  if (payload.empty() || payload.size() > kDeviceAccessPayloadMaxLength) fail(std::string(kPayloadSizeInvalid));
  Bytes bytes = deviceEnrollmentDecodeBase64(Json(std::string(payload)), std::nullopt, "device access payload");
  if (bytes.size() > kDeviceAccessPayloadMaxBytes) fail(std::string(kPayloadSizeInvalid));
  Json value = deviceEnrollmentParseJson(textOf(bytes), kPayloadJsonInvalid);
  // Called for its check alone: valid JSON that is no object, such as "[]", stops here, before a
  // caller looks up members.
  deviceEnrollmentObject(value);
  return value;
}

}  // namespace

DeviceKeyAuthorityCompletionRequest::DeviceKeyAuthorityCompletionRequest(
    std::string candidateRequestId, ZelvaneDeviceAuthorizationChallenge sourceChallenge,
    std::string targetSigningPublicKey)
    : candidateRequestId_(std::move(candidateRequestId)),
      sourceChallenge_(std::move(sourceChallenge)),
      targetSigningPublicKey_(std::move(targetSigningPublicKey)) {
  // The checks read the members because the parameters have already been moved from. A throw here
  // means that no object comes into being.
  requireCanonicalZelvaneUuid(candidateRequestId_, "candidateRequestId");
  requireCanonicalZelvaneBase64Url(targetSigningPublicKey_, 32, "targetSigningPublicKey");
  const auto& c = sourceChallenge_;
  // Self-authorized means that the device vouches for itself: authorizer and target agree in both
  // id and generation, no recovery authorization is named, both extended fields are present, and
  // the candidate key hash is the one for an empty key.
  const bool selfAuthorized =
      c.purpose() == ZelvaneDeviceAuthorizationPurpose::keyAuthority && c.authorizingDeviceId() == c.deviceId() &&
      c.authorizingDeviceGeneration() == c.generation() && !c.recoveryAuthorizationId() && c.issuedAt() &&
      c.challengeNonceBase64Url() && c.candidatePublicKeySha256() == zelvaneEmptyCandidateKeySha256();
  if (!selfAuthorized) fail(std::string(kNotSelfAuthorized));
}

DeviceKeyAuthorityCompletionRequest DeviceKeyAuthorityCompletionRequest::decode(std::string_view payloadText) {
  const Json payload = decodePublicPayload(payloadText);
  deviceEnrollmentRequireKeys(payload, kRequestKeys);
  if (!isJsonText(payload["version"], kDeviceKeyAuthorityCompletionVersion) ||
      !isJsonText(payload["purpose"], kDeviceKeyAuthorityCompletionPurpose)) {
    fail("Device access request version is invalid.");
  }
  const Json& source = deviceEnrollmentObject(payload["source_challenge"]);
  deviceEnrollmentRequireKeys(source, kSourceChallengeKeys);
  for (std::string_view key :
       {std::string_view("candidate_request_id"), std::string_view("target_signing_public_key")}) {
    // is_string has to come first: get_ref on a number would fail with the JSON library's own
    // error instead of this message.
    if (!payload[key].is_string() || payload[key].get_ref<const std::string&>().empty()) {
      fail(std::string(key) + " is invalid.");
    }
  }
  auto challenge = ZelvaneDeviceAuthorizationChallenge::fromJson(source);
  return DeviceKeyAuthorityCompletionRequest(payload["candidate_request_id"].get<std::string>(), std::move(challenge),
                                             payload["target_signing_public_key"].get<std::string>());
}

void DeviceKeyAuthorityCompletionRequest::requireCurrentTarget(std::string_view clientInstallId,
                                                               std::int64_t deviceGeneration, std::string_view deviceId,
                                                               UtcInstant now, std::string_view userId,
                                                               std::string_view signingPublicKey) const {
  const auto& c = sourceChallenge_;
  // A mismatch and an expired challenge give the same message, so a caller cannot tell from it
  // which condition failed.
  if (c.userId() != userId || c.deviceId() != deviceId || c.generation() != deviceGeneration ||
      c.clientInstallId() != clientInstallId || targetSigningPublicKey_ != signingPublicKey || isExpired(now)) {
    fail("Completion no longer matches the original B installation.");
  }
}

void DeviceKeyAuthorityCompletionRequest::requireTicketMatch(const DeviceEnrollmentTicket& ticket,
                                                             UtcInstant now) const {
  const auto& c = sourceChallenge_;
  // Throws its own message for a wrong target, before the conditions below are looked at.
  ticket.requireTarget(c.clientInstallId(), c.generation(), c.deviceId(), c.userId(), targetSigningPublicKey_);
  // The transcript hash ties the ticket to the signing input of the source challenge, not just to
  // its id. Ticket and challenge must both be in time, and a `now` equal to either expiry is
  // already too late.
  const bool matches = ticket.isSigned() && ticket.z2Mode() == kDeviceEnrollmentZ2ModeKeyAuthority &&
                       ticket.candidateRequestId() == candidateRequestId_ &&
                       ticket.sourceZ2ChallengeId() == c.challengeId() &&
                       ticket.z2TranscriptSha256() == c.signingInputSha256() &&
                       now.secondsSinceEpoch() < ticket.expiresAt() && !isExpired(now);
  if (!matches) fail(std::string(kTicketMismatch));
}

Json DeviceKeyAuthorityCompletionRequest::toJson() const {
  // The order of these assignments is the member order of the written payload, so changing it
  // changes the encoded text.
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
  // Refused before encoding, because decodeDeviceEnrollmentTicket insists on the signature and
  // could not read such a payload.
  if (!ticket.isSigned()) fail("Completion ticket requires its A signature.");
  return encodePublicPayload(ticket.toJson());
}

DeviceEnrollmentTicket decodeDeviceEnrollmentTicket(std::string_view payload) {
  return DeviceEnrollmentTicket::fromJson(decodePublicPayload(payload), /*requireSignature=*/true);
}

std::string deviceAccessPublicPayloadVersion(std::string_view payload) {
  // The size, encoding and object rules apply here as well, but no member other than "version" is
  // looked at. The payload still has to go through its full reader.
  const Json object = decodePublicPayload(payload);
  auto version = object.find("version");
  if (version == object.end() || !version->is_string() || version->get_ref<const std::string&>().empty()) {
    fail("version is invalid.");
  }
  return version->get<std::string>();
}

}  // namespace zelvane
