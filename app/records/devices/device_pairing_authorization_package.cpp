/*
 * Builds a pairing authorization package from field values or from encoded payload text, and
 * writes it back out. Decoding settles the version, checks the member set and fills a Fields
 * value; the constructor then checks the values, so both ways in obey the same rules. The Key
 * Authority flag selects v2 in both directions and brings two extra members with it. Construction
 * does not look at the clock or at the candidate request, so requireCandidateMatch is a separate
 * step for the caller.
 */
#include "app/records/devices/device_pairing_authorization_package.h"

#include <vector>

#include "app/core/errors.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "app/records/devices/device_pairing_payload.h"

namespace zelvane {
namespace {

[[noreturn]] void fail(std::string_view message) { throw FormatException(std::string(message)); }

}  // namespace

// Takes the fields by value and checks them in place. A failed check throws before the object
// exists, so no caller ever holds a half-checked package.
DevicePairingAuthorizationPackage::DevicePairingAuthorizationPackage(Fields fields) : fields_(std::move(fields)) {
  devicePairingRequireCanonicalUuid(fields_.requestId, "request_id");
  devicePairingRequireCanonicalUuid(fields_.challengeId, "challenge_id");
  devicePairingRequireCanonicalUuid(fields_.deviceId, "device_id");
  // Fields starts with this generation at 1, which passes, but with authorizingDeviceGeneration at
  // 0, which fails below, so the caller has to set the latter.
  if (fields_.deviceGeneration != 1) fail("device_generation must be 1 for pair_device");
  devicePairingRequireCanonicalUuid(fields_.clientInstallId, "client_install_id");
  devicePairingRequireCanonicalUuid(fields_.authorizingDeviceId, "authorizing_device_id");
  // A device cannot authorize its own pairing.
  if (fields_.authorizingDeviceId == fields_.deviceId) fail("authorizing_device_id must differ from device_id");
  if (fields_.authorizingDeviceGeneration < 1) fail("authorizing_device_generation must be positive");
  devicePairingRequireCanonicalUuid(fields_.nonce, "nonce");
  if (fields_.challengeId == fields_.nonce) fail("challenge_id and nonce must differ");
  devicePairingRequireCanonicalBase64Url(fields_.candidatePublicKeySha256, 32, "candidate_public_key_sha256");
  devicePairingRequireCanonicalBase64Url(fields_.authorizationSignature, 64, "authorization_signature");

  if (const auto& ticket = fields_.deviceEnrollmentTicket) {
    // The ticket is optional even with Key Authority support, but a ticket without that support is
    // refused. When present it must repeat the package's own identifiers, generations and key
    // digest, so a ticket issued for another pairing cannot be attached. The package must also
    // last at least as long as the ticket: with a ticket expiring at second 1000, a package
    // expiring at 1000 passes and one at 999 fails.
    const bool bound = fields_.supportsKeyAuthorityEnrollment && ticket->isSigned() &&
                       ticket->z2Mode() == kDeviceEnrollmentZ2ModePairDevice &&
                       ticket->candidateRequestId() == fields_.requestId && ticket->deviceId() == fields_.deviceId &&
                       ticket->deviceGeneration() == fields_.deviceGeneration &&
                       ticket->clientInstallId() == fields_.clientInstallId &&
                       ticket->signingKeySha256() == fields_.candidatePublicKeySha256 &&
                       ticket->authorizingDeviceId() == fields_.authorizingDeviceId &&
                       ticket->authorizingDeviceGeneration() == fields_.authorizingDeviceGeneration &&
                       ticket->sourceZ2ChallengeId() == fields_.challengeId &&
                       fields_.expiresAt.secondsSinceEpoch() >= ticket->expiresAt();
    // Any mismatch above gives this one text, so the message does not tell which value differed.
    if (!bound) fail("Device pairing enrollment ticket binding is invalid.");
  }

  // toJson writes the expiry in whole seconds. Dropping the fraction here lets a package compare
  // equal to itself after being encoded and decoded.
  fields_.expiresAt = devicePairingNormalizeExpiry(fields_.expiresAt);
}

DevicePairingAuthorizationPackage DevicePairingAuthorizationPackage::decode(std::string_view payloadText) {
  const Json payload = decodeDevicePairingPayload(payloadText);
  // The version is read ahead of the other checks because the expected member set depends on it. A
  // missing or unknown version counts as not v2 and is refused later, by the member set or by the
  // exact version check.
  const auto versionMember = payload.find("version");
  const bool isV2 = versionMember != payload.end() && isJsonText(*versionMember, kDevicePairingAuthorizationV2);

  std::vector<std::string_view> keys = {
      "version",
      "purpose",
      "audience",
      "request_id",
      "challenge_id",
      "device_id",
      "device_generation",
      "client_install_id",
      "authorizing_device_id",
      "authorizing_device_generation",
      "nonce",
      "expires_at",
      "candidate_public_key_sha256",
      "otp_required",
      "authorization_signature",
  };
  // v1 has 15 members and v2 has 17. A v1 payload that carries a ticket member is refused, even if
  // that member is null.
  if (isV2) {
    keys.push_back("ka_enrollment_context");
    keys.push_back("device_enrollment_ticket");
  }
  // Has to run before the payload is indexed with [] below, since that lookup is undefined for an
  // absent member of a const object.
  devicePairingRequireExactKeys(payload, keys);

  if (isV2 && !isJsonText(payload["ka_enrollment_context"], kDeviceEnrollmentContextVersion)) {
    fail("Device pairing KA context version is invalid.");
  }
  // This is where an unknown version with the v1 member set fails; for v2 the text has already
  // been matched.
  devicePairingRequireExactValue(payload, "version",
                                 isV2 ? kDevicePairingAuthorizationV2 : kDevicePairingAuthorizationV1);
  devicePairingRequireExactValue(payload, "purpose", kDevicePairingPurpose);
  devicePairingRequireExactValue(payload, "audience", "zelvane-api");

  Fields fields;
  fields.requestId = devicePairingRequiredString(payload, "request_id");
  fields.challengeId = devicePairingRequiredString(payload, "challenge_id");
  fields.deviceId = devicePairingRequiredString(payload, "device_id");
  fields.deviceGeneration = devicePairingRequiredInt(payload, "device_generation");
  fields.clientInstallId = devicePairingRequiredString(payload, "client_install_id");
  fields.authorizingDeviceId = devicePairingRequiredString(payload, "authorizing_device_id");
  fields.authorizingDeviceGeneration = devicePairingRequiredInt(payload, "authorizing_device_generation");
  fields.nonce = devicePairingRequiredString(payload, "nonce");
  fields.expiresAt = UtcInstant::fromSeconds(devicePairingRequiredExpiry(payload));
  fields.candidatePublicKeySha256 = devicePairingRequiredString(payload, "candidate_public_key_sha256");
  fields.otpRequired = devicePairingRequiredBool(payload, "otp_required");
  // A v2 payload without a ticket still carries the member, set to null. Anything else must be an
  // object holding a signed ticket.
  if (isV2 && !payload["device_enrollment_ticket"].is_null()) {
    fields.deviceEnrollmentTicket = DeviceEnrollmentTicket::fromJson(
        deviceEnrollmentObject(payload["device_enrollment_ticket"]), /*requireSignature=*/true);
  }
  fields.authorizationSignature = devicePairingRequiredString(payload, "authorization_signature");
  // Derived from the version text, so toJson later writes the same version that was read.
  fields.supportsKeyAuthorityEnrollment = isV2;
  return DevicePairingAuthorizationPackage(std::move(fields));
}

// Both results are compile-time constants, so the view stays valid after the package is gone.
std::string_view DevicePairingAuthorizationPackage::version() const {
  return fields_.supportsKeyAuthorityEnrollment ? kDevicePairingAuthorizationV2 : kDevicePairingAuthorizationV1;
}

void DevicePairingAuthorizationPackage::requireCandidateMatch(const DevicePairingCandidateRequest& request,
                                                              UtcInstant now) const {
  // A v1 package must not answer a request that asked for Key Authority
  // enrolment, nor a v2 package one that did not.
  if (request.supportsKeyAuthorityEnrollment() != fields_.supportsKeyAuthorityEnrollment) {
    fail("Device pairing capability downgrade is invalid.");
  }
  if (request.isExpired(now)) fail("candidate request is expired");
  // The expiry second itself is too late: a package expiring at 1000 is accepted at 999 and
  // refused at 1000.
  if (isExpired(now)) fail("authorization package is expired");
  // Comparing the key digest as well as the identifiers refuses a package that names the right
  // request but a different candidate key.
  if (fields_.requestId != request.requestId() || fields_.clientInstallId != request.clientInstallId() ||
      fields_.candidatePublicKeySha256 != request.candidatePublicKeySha256()) {
    fail("authorization package does not match the candidate request");
  }
}

UtcInstant DevicePairingAuthorizationPackage::completableUntil(
    const std::optional<DevicePairingCandidateRequest>& request) const {
  // With a package expiring at 1000 and a request at 900, the result is 900. Without a request,
  // the package's own expiry stands.
  if (request && request->expiresAt() < fields_.expiresAt) return request->expiresAt();
  return fields_.expiresAt;
}

// The members written here must match the list in decode exactly, because decode refuses both
// missing and extra ones. A new member needs a change in both places.
Json DevicePairingAuthorizationPackage::toJson() const {
  Json out = Json::object();
  out["version"] = version();
  if (fields_.supportsKeyAuthorityEnrollment) {
    out["ka_enrollment_context"] = kDeviceEnrollmentContextVersion;
    // Written as null when there is no ticket, since decode requires the member in every v2
    // payload.
    out["device_enrollment_ticket"] =
        fields_.deviceEnrollmentTicket ? fields_.deviceEnrollmentTicket->toJson() : Json(nullptr);
  }
  out["purpose"] = kDevicePairingPurpose;
  out["audience"] = "zelvane-api";
  out["request_id"] = fields_.requestId;
  out["challenge_id"] = fields_.challengeId;
  out["device_id"] = fields_.deviceId;
  out["device_generation"] = fields_.deviceGeneration;
  out["client_install_id"] = fields_.clientInstallId;
  out["authorizing_device_id"] = fields_.authorizingDeviceId;
  out["authorizing_device_generation"] = fields_.authorizingDeviceGeneration;
  out["nonce"] = fields_.nonce;
  out["expires_at"] = fields_.expiresAt.secondsSinceEpoch();
  out["candidate_public_key_sha256"] = fields_.candidatePublicKeySha256;
  out["otp_required"] = fields_.otpRequired;
  out["authorization_signature"] = fields_.authorizationSignature;
  return out;
}

std::string DevicePairingAuthorizationPackage::encodedPayload() const { return encodeDevicePairingPayload(toJson()); }

// Compares all the members of Fields, so a field added there must be added here too. Two packages
// without a ticket count as equal in that respect; one with and one without do not.
bool DevicePairingAuthorizationPackage::operator==(const DevicePairingAuthorizationPackage& other) const {
  const Fields& a = fields_;
  const Fields& b = other.fields_;
  return a.requestId == b.requestId && a.challengeId == b.challengeId && a.deviceId == b.deviceId &&
         a.deviceGeneration == b.deviceGeneration && a.clientInstallId == b.clientInstallId &&
         a.authorizingDeviceId == b.authorizingDeviceId &&
         a.authorizingDeviceGeneration == b.authorizingDeviceGeneration && a.nonce == b.nonce &&
         a.expiresAt == b.expiresAt && a.candidatePublicKeySha256 == b.candidatePublicKeySha256 &&
         a.otpRequired == b.otpRequired && a.authorizationSignature == b.authorizationSignature &&
         a.deviceEnrollmentTicket == b.deviceEnrollmentTicket &&
         a.supportsKeyAuthorityEnrollment == b.supportsKeyAuthorityEnrollment;
}

}  // namespace zelvane
