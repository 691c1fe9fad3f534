// The device authorization challenge: the one record through which a device
// is registered, paired, signed in (Z2 session) or proves itself to the Key
// Authority. The server issues it and a device key signs its signing input,
// the device-challenge transcript. The client never trusts the server's copy
// of that transcript: decoding rebuilds it from the challenge's own fields and
// refuses the challenge unless the two agree byte for byte, so what a device
// key later signs is always exactly what the fields say.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/bytes.h"
#include "app/core/canonical_encoding.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "app/records/devices/device_enrollment_ticket.h"

namespace zelvane {

class DevicePairingAuthorizationPackage;

// What a challenge authorizes. The seven purposes and their wire values are
// those of the device-challenge transcript, which enforces their bindings.
using ZelvaneDeviceAuthorizationPurpose = ZelvaneDeviceChallengePurpose;

// The purpose with exactly this wire value; else FormatException
// "Unsupported device authorization purpose: <text>.".
ZelvaneDeviceAuthorizationPurpose zelvaneDeviceAuthorizationPurposeFromWireValue(std::string_view text);

// The extra proof the server asks for.
enum class ZelvaneStepUpMode {
  unknown,           // absent or any other value
  emailCode,         // "email-code"
  accessChain,       // "access-chain"
  mfaAal2,           // "mfa-aal2"
  d5CurrentRestore,  // "d5-current-restore"
};

// What the server did with the e-mail code.
enum class ZelvaneEmailCodeDelivery {
  notRequired,  // no e-mail confirmation
  sent,         // "sent"
  resumed,      // "resumed": an earlier code is still valid
  unknown,      // confirmation required, any other value
};

inline constexpr std::string_view kZelvaneAccessChainContract = "z2-access-chain-v1";

// Immutable.
class ZelvaneDeviceAuthorizationChallenge {
 public:
  // Decodes and checks the server's challenge object; FormatException with the
  // failed rule's message. Nothing is kept from an object that fails.
  static ZelvaneDeviceAuthorizationChallenge fromJson(const Json& object);

  // The "pair_device" challenge the candidate installation rebuilds from the
  // authorizing device's package (generation 1); FormatException "Pairing
  // enrollment ticket source is invalid." when the package's enrolment ticket
  // names another owner or another transcript.
  static ZelvaneDeviceAuthorizationChallenge fromPairingAuthorizationPackage(
      const DevicePairingAuthorizationPackage& package, std::string_view userId);

  const std::string& challengeId() const { return challengeId_; }
  ZelvaneDeviceAuthorizationPurpose purpose() const { return purpose_; }
  std::string_view purposeWireValue() const { return wireValue(purpose_); }
  const std::string& userId() const { return userId_; }
  const std::string& deviceId() const { return deviceId_; }
  std::int64_t generation() const { return generation_; }
  const std::string& clientInstallId() const { return clientInstallId_; }
  const std::optional<std::string>& authorizingDeviceId() const { return authorizingDeviceId_; }
  const std::optional<std::int64_t>& authorizingDeviceGeneration() const { return authorizingDeviceGeneration_; }
  const std::optional<std::string>& recoveryAuthorizationId() const { return recoveryAuthorizationId_; }
  const std::string& nonce() const { return nonce_; }
  const std::optional<UtcInstant>& issuedAt() const { return issuedAt_; }
  const std::optional<std::string>& challengeNonceBase64Url() const { return challengeNonceBase64Url_; }
  UtcInstant expiresAt() const { return expiresAt_; }
  const std::string& candidatePublicKeySha256() const { return candidatePublicKeySha256_; }
  bool emailConfirmationRequired() const { return emailConfirmationRequired_; }
  ZelvaneEmailCodeDelivery emailDelivery() const { return emailDelivery_; }
  ZelvaneStepUpMode stepUpMode() const { return stepUpMode_; }
  const std::optional<std::string>& accessChainContract() const { return accessChainContract_; }
  const std::optional<DeviceEnrollmentContext>& deviceEnrollmentContext() const { return deviceEnrollmentContext_; }
  const std::optional<DeviceEnrollmentTicket>& deviceEnrollmentTicket() const { return deviceEnrollmentTicket_; }

  // A fresh copy of the signing input at every call: no caller can change
  // what a later caller signs.
  Bytes signingInput() const { return signingInput_; }
  // Unpadded base64url of the signing input.
  std::string signingInputBase64Url() const;
  // Unpadded base64url SHA-256 of the signing input (the "z2_transcript_sha256"
  // of enrolment tickets).
  std::string signingInputSha256() const;

  // The server form of a challenge without step-up, access-chain or enrolment
  // members: "audience", "challenge_id", "purpose", "user_id", "device_id",
  // "device_generation", "client_install_id", "authorizing_device_id",
  // "authorizing_device_generation", "recovery_authorization_id", "nonce",
  // "issued_at", "challenge_nonce_base64url", "expires_at",
  // "candidate_public_key_sha256", "email_confirmation_required",
  // "signing_input", in that order (absent values as JSON null, times as
  // ISO-8601 UTC texts). fromJson reads it back to an equal challenge.
  Json toJson() const;

  bool operator==(const ZelvaneDeviceAuthorizationChallenge& other) const;

 private:
  ZelvaneDeviceAuthorizationChallenge() = default;

  std::string challengeId_;
  ZelvaneDeviceAuthorizationPurpose purpose_ = ZelvaneDeviceAuthorizationPurpose::registerInitial;
  std::string userId_;
  std::string deviceId_;
  std::int64_t generation_ = 0;
  std::string clientInstallId_;
  std::optional<std::string> authorizingDeviceId_;
  std::optional<std::int64_t> authorizingDeviceGeneration_;
  std::optional<std::string> recoveryAuthorizationId_;
  std::string nonce_;
  std::optional<UtcInstant> issuedAt_;
  std::optional<std::string> challengeNonceBase64Url_;
  UtcInstant expiresAt_;
  std::string candidatePublicKeySha256_;
  bool emailConfirmationRequired_ = false;
  ZelvaneEmailCodeDelivery emailDelivery_ = ZelvaneEmailCodeDelivery::notRequired;
  ZelvaneStepUpMode stepUpMode_ = ZelvaneStepUpMode::unknown;
  std::optional<std::string> accessChainContract_;
  std::optional<DeviceEnrollmentContext> deviceEnrollmentContext_;
  std::optional<DeviceEnrollmentTicket> deviceEnrollmentTicket_;
  Bytes signingInput_;
};

// The e-mail code every completing request sends: absent stays absent; a
// given code is trimmed and must then be exactly six ASCII digits, else
// FormatException "Email confirmation code must contain six digits.".
std::optional<std::string> normalizeZelvaneEmailCode(const std::optional<std::string>& code);

// Unpadded base64url SHA-256 of the empty byte string: the candidate digest of
// a challenge that carries no candidate key.
std::string zelvaneEmptyCandidateKeySha256();

}  // namespace zelvane
