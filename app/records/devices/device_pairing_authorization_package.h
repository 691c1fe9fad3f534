// The pairing authorization package an authorized device shows to the new
// device after signing the server's pair-device challenge: the challenge's
// identifiers, the authorizing device and its signature, whether an e-mail
// code is needed, and for Key Authority enrolment the signed enrolment ticket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "app/records/devices/device_enrollment_ticket.h"
#include "app/records/devices/device_pairing_candidate_request.h"

namespace zelvane {

inline constexpr std::string_view kDevicePairingAuthorizationV1 = "zelvane-device-pairing-authorization-v1";
inline constexpr std::string_view kDevicePairingAuthorizationV2 = "zelvane-device-pairing-authorization-v2";

// Immutable; always valid.
class DevicePairingAuthorizationPackage {
 public:
  struct Fields {
    std::string requestId;
    std::string challengeId;
    std::string deviceId;
    std::int64_t deviceGeneration = 1;
    std::string clientInstallId;
    std::string authorizingDeviceId;
    std::int64_t authorizingDeviceGeneration = 0;
    std::string nonce;
    UtcInstant expiresAt;
    std::string candidatePublicKeySha256;
    bool otpRequired = false;
    std::string authorizationSignature;
    std::optional<DeviceEnrollmentTicket> deviceEnrollmentTicket;
    bool supportsKeyAuthorityEnrollment = false;
  };

  // Validates the values (FormatException) and keeps the expiry in whole seconds.
  explicit DevicePairingAuthorizationPackage(Fields fields);

  static DevicePairingAuthorizationPackage decode(std::string_view payload);

  // v2 with Key Authority enrolment support, else v1.
  std::string_view version() const;
  const std::string& requestId() const { return fields_.requestId; }
  const std::string& challengeId() const { return fields_.challengeId; }
  const std::string& deviceId() const { return fields_.deviceId; }
  std::int64_t deviceGeneration() const { return fields_.deviceGeneration; }
  const std::string& clientInstallId() const { return fields_.clientInstallId; }
  const std::string& authorizingDeviceId() const { return fields_.authorizingDeviceId; }
  std::int64_t authorizingDeviceGeneration() const { return fields_.authorizingDeviceGeneration; }
  const std::string& nonce() const { return fields_.nonce; }
  UtcInstant expiresAt() const { return fields_.expiresAt; }
  const std::string& candidatePublicKeySha256() const { return fields_.candidatePublicKeySha256; }
  bool otpRequired() const { return fields_.otpRequired; }
  const std::string& authorizationSignature() const { return fields_.authorizationSignature; }
  const std::optional<DeviceEnrollmentTicket>& deviceEnrollmentTicket() const { return fields_.deviceEnrollmentTicket; }
  bool supportsKeyAuthorityEnrollment() const { return fields_.supportsKeyAuthorityEnrollment; }

  // True from the second of the expiry on.
  bool isExpired(UtcInstant now) const { return fields_.expiresAt <= now; }

  // Succeeds when the package answers this candidate request and neither has
  // expired at `now`; FormatException otherwise.
  void requireCandidateMatch(const DevicePairingCandidateRequest& request, UtcInstant now) const;

  // The earlier of the package's and the request's expiry.
  UtcInstant completableUntil(const std::optional<DevicePairingCandidateRequest>& request) const;

  Json toJson() const;
  std::string encodedPayload() const;

  bool operator==(const DevicePairingAuthorizationPackage& other) const;

 private:
  Fields fields_;
};

}  // namespace zelvane
