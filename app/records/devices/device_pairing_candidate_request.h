// The pairing candidate request a new device shows to an already authorized
// device of the account: its installation, its candidate Ed25519 public key,
// client type and operating system, an expiry, and whether it can complete a
// Key Authority enrolment. Only public data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {

inline constexpr std::string_view kDevicePairingRequestV1 = "zelvane-device-pairing-request-v1";
inline constexpr std::string_view kDevicePairingRequestV2 = "zelvane-device-pairing-request-v2";
inline constexpr std::string_view kDevicePairingRequestV3 = "zelvane-device-pairing-request-v3";
inline constexpr std::string_view kDevicePairingPurpose = "pair_device";

// The optional values of a candidate request.
struct DevicePairingCandidateOptions {
  std::optional<std::string> clientOs;
  bool supportsKeyAuthorityEnrollment = false;
  std::optional<DeviceRegistrationIntent> pairedRegistrationIntent;
};

// Immutable; always valid.
class DevicePairingCandidateRequest {
 public:
  using Options = DevicePairingCandidateOptions;

  // Validates the values (FormatException) and keeps the expiry in whole seconds.
  DevicePairingCandidateRequest(std::string requestId, std::string candidatePublicKey, std::string clientInstallId,
                                std::string clientType, UtcInstant expiresAt, Options options = {});

  static DevicePairingCandidateRequest decode(std::string_view payload);

  // v3 with a paired registration intent, else v2 with Key Authority
  // enrolment support, else v1.
  std::string_view version() const;
  const std::string& requestId() const { return requestId_; }
  const std::string& candidatePublicKey() const { return candidatePublicKey_; }
  const std::string& clientInstallId() const { return clientInstallId_; }
  const std::string& clientType() const { return clientType_; }
  const std::optional<std::string>& clientOs() const { return clientOs_; }
  UtcInstant expiresAt() const { return expiresAt_; }
  bool supportsKeyAuthorityEnrollment() const { return supportsKeyAuthorityEnrollment_; }
  const std::optional<DeviceRegistrationIntent>& pairedRegistrationIntent() const { return pairedRegistrationIntent_; }

  // Unpadded base64url SHA-256 of the candidate key bytes.
  std::string candidatePublicKeySha256() const;
  // True from the second of the expiry on.
  bool isExpired(UtcInstant now) const { return expiresAt_ <= now; }

  Json toJson() const;
  std::string encodedPayload() const;

  bool operator==(const DevicePairingCandidateRequest& other) const;

 private:
  std::string requestId_;
  std::string candidatePublicKey_;
  std::string clientInstallId_;
  std::string clientType_;
  std::optional<std::string> clientOs_;
  UtcInstant expiresAt_;
  bool supportsKeyAuthorityEnrollment_ = false;
  std::optional<DeviceRegistrationIntent> pairedRegistrationIntent_;
};

}  // namespace zelvane
