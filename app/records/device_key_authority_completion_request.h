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

#include "app/core/bytes.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "app/records/device_enrollment_ticket.h"

namespace zelvane {

inline constexpr std::string_view kDeviceKeyAuthorityCompletionVersion = "zelvane-ka-completion-request-v1";
inline constexpr std::string_view kDeviceKeyAuthorityCompletionPurpose = "ka_completion";
inline constexpr std::size_t kDeviceAccessPayloadMaxLength = 16384;
inline constexpr std::size_t kDeviceAccessPayloadMaxBytes = 12288;

// The self-authorized "key_authority" device authorization challenge that B
// obtained from the server, with the values this request carries and checks.
// It is read from the challenge's server form with the same rules as every
// device authorization challenge: strict member types, canonical identifiers
// and the signing input rebuilt from the fields and compared.
struct DeviceKeyAuthoritySourceChallenge {
  std::string challengeId;
  std::string purpose;  // wire value
  std::string userId;
  std::string deviceId;
  std::int64_t generation = 0;
  std::string clientInstallId;
  std::optional<std::string> authorizingDeviceId;
  std::optional<std::int64_t> authorizingDeviceGeneration;
  std::optional<std::string> recoveryAuthorizationId;
  std::string nonce;
  std::optional<UtcInstant> issuedAt;
  std::optional<std::string> challengeNonceBase64Url;
  UtcInstant expiresAt;
  std::string candidatePublicKeySha256;
  bool emailConfirmationRequired = false;
  Bytes signingInput;  // the device-challenge transcript

  // Decodes the server's challenge object (FormatException on any fault).
  static DeviceKeyAuthoritySourceChallenge fromJson(const Json& object);
  // The server form: 17 members in their fixed order.
  Json toJson() const;

  bool operator==(const DeviceKeyAuthoritySourceChallenge&) const = default;
};

// Immutable; always valid.
class DeviceKeyAuthorityCompletionRequest {
 public:
  DeviceKeyAuthorityCompletionRequest(std::string candidateRequestId, DeviceKeyAuthoritySourceChallenge sourceChallenge,
                                      std::string targetSigningPublicKey);

  static DeviceKeyAuthorityCompletionRequest decode(std::string_view payload);

  const std::string& candidateRequestId() const { return candidateRequestId_; }
  const std::string& targetSigningPublicKey() const { return targetSigningPublicKey_; }
  const DeviceKeyAuthoritySourceChallenge& sourceChallenge() const { return sourceChallenge_; }

  // True from the second of the source challenge's expiry on.
  bool isExpired(UtcInstant now) const { return sourceChallenge_.expiresAt <= now; }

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
  DeviceKeyAuthoritySourceChallenge sourceChallenge_;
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
