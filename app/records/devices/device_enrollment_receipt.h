// The Key Authority's signed receipt of a committed device enrolment. Reading
// it proves that every bound value equals the ticket and the device's sealing
// key and that the payload digest matches the receipt transcript; the ES256
// signature is checked separately against the Key Authority's receipt key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/core/bytes.h"
#include "app/core/crypto/p256.h"
#include "app/core/json.h"
#include "app/records/devices/device_enrollment_ticket.h"

namespace zelvane {

inline constexpr std::string_view kDeviceEnrollmentReceiptVersion = "z7-device-enrollment-receipt-v1";
inline constexpr std::string_view kDeviceEnrollmentReceiptKind = "DEVICE_ENROLLED";
inline constexpr std::string_view kDeviceEnrollmentReceiptTranscriptLabel =
    "zelvane.z7.device-enrollment-receipt.es256.v1";

// Immutable.
class DeviceEnrollmentReceipt {
 public:
  static DeviceEnrollmentReceipt fromJson(const Json& object, std::string_view expectedSealingThumbprint,
                                          const DeviceEnrollmentTicket& ticket);

  // {"payload", "payloadSha256", "signature"} in that order.
  Json toJson() const;
  const Json& payload() const { return payload_; }
  const std::string& payloadSha256() const { return payloadSha256_; }
  const std::string& signature() const { return signature_; }
  std::int64_t keyVersion() const { return payload_["key_version"].get<std::int64_t>(); }

  // The text the Key Authority signs (line feed after every line).
  std::string transcript() const;
  // Its UTF-8 bytes, a fresh copy at every call.
  Bytes signingInput() const;

 private:
  DeviceEnrollmentReceipt(Json payload, std::string payloadSha256, std::string signature)
      : payload_(std::move(payload)), payloadSha256_(std::move(payloadSha256)), signature_(std::move(signature)) {}

  Json payload_;
  std::string payloadSha256_;
  std::string signature_;
};

// The receipt check the Key Authority runtime applies with the receipt key it
// holds: true only when the receipt's key version is `keyVersion`, the digest
// of its transcript is its "payloadSha256" and the ES256 signature (r then s)
// verifies over the transcript under `receiptKey`. Never throws.
bool verifyDeviceEnrollmentReceiptSignature(const DeviceEnrollmentReceipt& receipt, const P256PublicKey& receiptKey,
                                            std::int64_t keyVersion);

}  // namespace zelvane
