// What the Key Authority runtime offers the device enrolment flow for the
// receipts it receives: a check of the receipt's ES256 signature against the
// Key Authority receipt key the runtime holds. The runtime implements it (the
// signature check itself crosses the native recipient channel, hence the
// task); verifyDeviceEnrollmentReceiptSignature in
// app/records/devices/device_enrollment_receipt.h applies the rule for a
// given key and key version.
#pragma once

#include <QCoroTask>

#include "app/records/devices/device_enrollment_receipt.h"

namespace zelvane {

class DeviceEnrollmentReceiptVerifier {
 public:
  virtual ~DeviceEnrollmentReceiptVerifier() = default;

  // True only when the receipt's key version is the version of the receipt key
  // held, the unpadded base64url SHA-256 of its UTF-8 transcript equals its
  // "payloadSha256", and its 64-byte ES256 signature (r then s) verifies over
  // the transcript with that key; false in every other case, also when the
  // verification itself fails. The runtime's check fails with its disposed
  // state error once it has been disposed.
  virtual QCoro::Task<bool> verifyDeviceEnrollmentReceipt(DeviceEnrollmentReceipt receipt) = 0;
};

}  // namespace zelvane
