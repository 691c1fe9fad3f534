// The public request with which a device that holds a Z2 device session but is
// not yet enrolled with the Key Authority (B) asks an enrolled device of the
// same owner (A) for an enrolment ticket, and the public payload form shared by
// that request and the signed ticket A sends back. Both travel as unpadded
// base64url of compact UTF-8 JSON (QR code, copy and paste).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/core/bytes.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "app/records/devices/device_enrollment_ticket.h"

namespace zelvane {

inline constexpr std::string_view kDeviceKeyAuthorityCompletionVersion = "zelvane-ka-completion-request-v1";
inline constexpr std::string_view kDeviceKeyAuthorityCompletionPurpose = "ka_completion";
inline constexpr std::size_t kDeviceAccessPayloadMaxLength = 16384;
inline constexpr std::size_t kDeviceAccessPayloadMaxBytes = 12288;

// Immutable; always valid.
class DeviceKeyAuthorityCompletionRequest {
 public:
  DeviceKeyAuthorityCompletionRequest(std::string candidateRequestId,
                                      ZelvaneDeviceAuthorizationChallenge sourceChallenge,
                                      std::string targetSigningPublicKey);

  static DeviceKeyAuthorityCompletionRequest decode(std::string_view payload);

  const std::string& candidateRequestId() const { return candidateRequestId_; }
  const std::string& targetSigningPublicKey() const { return targetSigningPublicKey_; }
  const ZelvaneDeviceAuthorizationChallenge& sourceChallenge() const { return sourceChallenge_; }

  // True from the second of the source challenge's expiry on.
  bool isExpired(UtcInstant now) const { return sourceChallenge_.expiresAt() <= now; }

  // "Completion no longer matches the original B installation." unless the
  // request still names this user, device, generation, installation and key
  // and has not expired.
  void requireCurrentTarget(std::string_view clientInstallId, std::int64_t deviceGeneration, std::string_view deviceId,
                            UtcInstant now, std::string_view userId, std::string_view signingPublicKey) const;

  // Succeeds when the signed ticket answers exactly this request and neither
  // has expired at `now`.
  void requireTicketMatch(const DeviceEnrollmentTicket& ticket, UtcInstant now) const;

  Json toJson() const;
  std::string encodedPayload() const;

  bool operator==(const DeviceKeyAuthorityCompletionRequest&) const = default;

 private:
  std::string candidateRequestId_;
  ZelvaneDeviceAuthorizationChallenge sourceChallenge_;
  std::string targetSigningPublicKey_;
};

// The public payload of a signed ticket; "Completion ticket requires its A
// signature." for an unsigned one.
std::string encodeDeviceEnrollmentTicket(const DeviceEnrollmentTicket& ticket);
// The signed ticket of a public payload.
DeviceEnrollmentTicket decodeDeviceEnrollmentTicket(std::string_view payload);
// The "version" member of a public payload, so that one input field can take
// either a completion request or a pairing candidate request.
std::string deviceAccessPublicPayloadVersion(std::string_view payload);

}  // namespace zelvane
