// Test helpers for device enrolment: the Key Authority's signed enrolment
// receipt for a ticket and a sealing key, and the receipt check of a runtime
// that pins one receipt key.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/crypto/p256.h"
#include "app/key_authority/enrollment/device_enrollment_receipt_verifier.h"
#include "app/records/devices/device_enrollment_receipt.h"
#include "app/records/devices/device_enrollment_ticket.h"
#include "tests/support/p256_test_signer.h"

namespace zelvane::test {

inline constexpr std::int64_t kTestReceiptKeyVersion = 3;

// The receipt JSON the Key Authority gives for the ticket and the target's
// sealing key thumbprint, ES256-signed by `keyAuthority`.
// The Key Authority's receipt payload for a ticket and sealing key, in
// transcript order, and the transcript it signs.
Json deviceEnrollmentReceiptPayload(const DeviceEnrollmentTicket& ticket, const std::string& thumbprint,
                                    const std::string& receiptId, const std::string& committedAt,
                                    std::int64_t keyVersion);
std::string deviceEnrollmentReceiptTranscript(const Json& payload);

Json signedDeviceEnrollmentReceiptJson(const DeviceEnrollmentTicket& ticket, const std::string& thumbprint,
                                       const P256TestSigner& keyAuthority);
DeviceEnrollmentReceipt signedDeviceEnrollmentReceipt(const DeviceEnrollmentTicket& ticket,
                                                      const std::string& thumbprint,
                                                      const P256TestSigner& keyAuthority);

class PinnedTestReceiptKey final : public DeviceEnrollmentReceiptVerifier {
 public:
  explicit PinnedTestReceiptKey(P256PublicKey key) : key_(std::move(key)) {}
  QCoro::Task<bool> verifyDeviceEnrollmentReceipt(DeviceEnrollmentReceipt receipt) override {
    ++calls_;
    co_return verifyDeviceEnrollmentReceiptSignature(receipt, key_, kTestReceiptKeyVersion);
  }
  int calls() const { return calls_; }

 private:
  P256PublicKey key_;
  int calls_ = 0;
};

}  // namespace zelvane::test
