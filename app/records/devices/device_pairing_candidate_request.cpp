/*
 * Checks a pairing request and converts it between text, JSON and object form. Reading goes
 * through decode, which tests the payload's shape and fixed values and then hands the fields to
 * the constructor, where formats and the link between an intent and the candidate are checked.
 * Writing goes through encodedPayload, which encodes what toJson builds. The version is not
 * stored: version() derives it from the intent and the enrollment flag, so both have to survive a
 * round trip.
 */
#include "app/records/devices/device_pairing_candidate_request.h"

#include <vector>

#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/records/devices/device_enrollment_ticket.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "app/records/devices/device_pairing_payload.h"

namespace zelvane {
namespace {

[[noreturn]] void fail(std::string_view message) { throw FormatException(std::string(message)); }

// Hashes the decoded key bytes, not their base64url text. The decoded result is dereferenced
// without a test, so the key must already have passed the constructor's format check.
std::string candidateKeyDigest(std::string_view candidatePublicKey) {
  auto key = base64UrlDecodeCanonical(candidatePublicKey);
  return base64UrlEncodeUnpadded(sha256(*key));
}

}  // namespace

DevicePairingCandidateRequest::DevicePairingCandidateRequest(std::string requestId, std::string candidatePublicKey,
                                                             std::string clientInstallId, std::string clientType,
                                                             UtcInstant expiresAt, Options options)
    : requestId_(std::move(requestId)),
      candidatePublicKey_(std::move(candidatePublicKey)),
      clientInstallId_(std::move(clientInstallId)),
      clientType_(std::move(clientType)),
      clientOs_(std::move(options.clientOs)),
      supportsKeyAuthorityEnrollment_(options.supportsKeyAuthorityEnrollment),
      pairedRegistrationIntent_(std::move(options.pairedRegistrationIntent)) {
  devicePairingRequireCanonicalUuid(requestId_, "request_id");
  // Has to run before the intent comparison below, which decodes this key through
  // candidatePublicKeySha256(). An Ed25519 public key is 32 bytes long.
  devicePairingRequireCanonicalBase64Url(candidatePublicKey_, 32, "candidate_public_key");
  devicePairingRequireCanonicalUuid(clientInstallId_, "client_install_id");
  devicePairingRequireSupportedClientType(clientType_);
  devicePairingRequireSupportedClientOs(clientType_, clientOs_);
  expiresAt_ = devicePairingNormalizeExpiry(expiresAt);
  if (pairedRegistrationIntent_) {
    const auto& intent = *pairedRegistrationIntent_;
    // An intent is accepted only when it is paired and names this same installation and key.
    // Requiring the enrollment flag also keeps the versions consistent: a v3 request then carries
    // ka_enrollment_context in toJson, as decode demands.
    if (!supportsKeyAuthorityEnrollment_ || !intent.isPaired() || intent.clientInstallId != clientInstallId_ ||
        intent.publicKeySha256Base64Url != candidatePublicKeySha256()) {
      fail("Pairing continuation does not match the candidate.");
    }
  }
}

DevicePairingCandidateRequest DevicePairingCandidateRequest::decode(std::string_view payloadText) {
  const Json payload = decodeDevicePairingPayload(payloadText);
  const auto versionMember = payload.find("version");
  // A missing version becomes a default Json value instead of ending the parse here, so the checks
  // below decide its fate.
  const Json version = versionMember == payload.end() ? Json() : *versionMember;
  const bool isV3 = isJsonText(version, kDevicePairingRequestV3);
  const bool isV2 = isJsonText(version, kDevicePairingRequestV2);
  const bool supportsKeyAuthority = isV2 || isV3;

  // The accepted key set depends on the version: seven keys for v1, eight for v2, nine for v3, and
  // one more when client_os is present. Since client_os is listed only if found, it stays optional
  // in each version.
  std::vector<std::string_view> keys = {"version",           "purpose",     "request_id", "candidate_public_key",
                                        "client_install_id", "client_type", "expires_at"};
  if (supportsKeyAuthority) keys.push_back("ka_enrollment_context");
  if (isV3) keys.push_back("paired_registration_intent");
  const bool hasClientOs = payload.contains("client_os");
  if (hasClientOs) keys.push_back("client_os");
  devicePairingRequireExactKeys(payload, keys);

  if (supportsKeyAuthority && !isJsonText(payload["ka_enrollment_context"], kDeviceEnrollmentContextVersion)) {
    fail("Device pairing KA capability is invalid.");
  }
  // An unrecognized version falls through to the v1 comparison and is refused there, since it
  // cannot equal that text.
  devicePairingRequireExactValue(payload, "version",
                                 isV3   ? kDevicePairingRequestV3
                                 : isV2 ? kDevicePairingRequestV2
                                        : kDevicePairingRequestV1);
  devicePairingRequireExactValue(payload, "purpose", kDevicePairingPurpose);
  // Tested before fromJson is called further down, so a non-object value gets this message.
  if (isV3 && !payload["paired_registration_intent"].is_object()) fail("Pairing continuation is invalid.");

  std::string requestId = devicePairingRequiredString(payload, "request_id");
  std::string candidatePublicKey = devicePairingRequiredString(payload, "candidate_public_key");
  std::string clientInstallId = devicePairingRequiredString(payload, "client_install_id");
  std::string clientType = devicePairingRequiredString(payload, "client_type");
  Options options;
  if (hasClientOs) options.clientOs = devicePairingRequiredString(payload, "client_os");
  const std::int64_t expiresAt = devicePairingRequiredExpiry(payload);
  if (isV3)
    options.pairedRegistrationIntent = DeviceRegistrationIntent::fromJson(payload["paired_registration_intent"]);
  options.supportsKeyAuthorityEnrollment = supportsKeyAuthority;
  return DevicePairingCandidateRequest(std::move(requestId), std::move(candidatePublicKey), std::move(clientInstallId),
                                       std::move(clientType), UtcInstant::fromSeconds(expiresAt), std::move(options));
}

// The intent is tested first because a request with an intent also has the enrollment flag set and
// would otherwise report v2.
std::string_view DevicePairingCandidateRequest::version() const {
  if (pairedRegistrationIntent_) return kDevicePairingRequestV3;
  return supportsKeyAuthorityEnrollment_ ? kDevicePairingRequestV2 : kDevicePairingRequestV1;
}

std::string DevicePairingCandidateRequest::candidatePublicKeySha256() const {
  return candidateKeyDigest(candidatePublicKey_);
}

// The optional members follow the same conditions that decode uses for its key list, so an absent
// value is left out rather than written as null.
Json DevicePairingCandidateRequest::toJson() const {
  Json out = Json::object();
  out["version"] = version();
  if (supportsKeyAuthorityEnrollment_) out["ka_enrollment_context"] = kDeviceEnrollmentContextVersion;
  if (pairedRegistrationIntent_) out["paired_registration_intent"] = pairedRegistrationIntent_->toJson();
  out["purpose"] = kDevicePairingPurpose;
  out["request_id"] = requestId_;
  out["candidate_public_key"] = candidatePublicKey_;
  out["client_install_id"] = clientInstallId_;
  out["client_type"] = clientType_;
  if (clientOs_) out["client_os"] = *clientOs_;
  out["expires_at"] = expiresAt_.secondsSinceEpoch();
  return out;
}

std::string DevicePairingCandidateRequest::encodedPayload() const { return encodeDevicePairingPayload(toJson()); }

// Compares the expiry after normalization, so instants that the constructor reduces to the same
// second count as equal.
bool DevicePairingCandidateRequest::operator==(const DevicePairingCandidateRequest& other) const {
  return requestId_ == other.requestId_ && candidatePublicKey_ == other.candidatePublicKey_ &&
         clientInstallId_ == other.clientInstallId_ && clientType_ == other.clientType_ &&
         clientOs_ == other.clientOs_ && expiresAt_ == other.expiresAt_ &&
         supportsKeyAuthorityEnrollment_ == other.supportsKeyAuthorityEnrollment_ &&
         pairedRegistrationIntent_ == other.pairedRegistrationIntent_;
}

}  // namespace zelvane
