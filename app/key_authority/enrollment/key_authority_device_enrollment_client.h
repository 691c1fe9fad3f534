// The new device's side of a Key Authority enrolment: it sends "enroll_device"
// with the canonical body the app server authored for its signed ticket,
// proves it with the runtime's device proof, and accepts only a committed
// answer whose receipt is bound to the ticket and to this installation's
// recipient key and carries a valid Key Authority signature. In receipt-replay
// mode the Key Authority's conflict answer becomes a transport failure with
// status 409 (the caller then knows a fresh ticket is needed).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QCoroTask>

#include "app/core/json.h"
#include "app/key_authority/enrollment/device_enrollment_receipt_verifier.h"
#include "app/records/devices/device_enrollment_receipt.h"
#include "app/records/devices/device_enrollment_ticket.h"

namespace zelvane {

class KeyAuthorityRuntime;
class KeyAuthorityTransport;

// https, or http for the hosts "localhost", "127.0.0.1" and "[::1]"; with an
// authority, without user info, query or fragment. Any path.
bool isValidKeyAuthorityEnrollmentEndpoint(std::string_view endpoint);

class KeyAuthorityDeviceEnrollmentClient final : public DeviceEnrollmentReceiptVerifier {
 public:
  using RequireCurrentSession = std::function<void()>;

  // KeyAuthorityProtocolException "Key Authority endpoint is invalid." unless
  // the endpoint passes isValidKeyAuthorityEnrollmentEndpoint. Holds a share
  // of the transport and of the runtime (its signer and receipt verifier).
  KeyAuthorityDeviceEnrollmentClient(std::string endpoint, std::shared_ptr<KeyAuthorityTransport> transport,
                                     std::shared_ptr<KeyAuthorityRuntime> runtime);

  const std::string& endpoint() const { return endpoint_; }

  // The verified receipt of the committed enrolment of `ticket`.
  QCoro::Task<DeviceEnrollmentReceipt> enrollFromCanonicalBody(std::string bearerToken, std::string bodyBase64Url,
                                                               std::string bodySha256,
                                                               RequireCurrentSession requireCurrentSession,
                                                               std::string sealingKeySha256, Json sealingPublicJwk,
                                                               DeviceEnrollmentTicket ticket);

  // The runtime's verdict on the receipt (pinned key version, then ES256).
  QCoro::Task<bool> verifyDeviceEnrollmentReceipt(DeviceEnrollmentReceipt receipt) override;

 private:
  std::string endpoint_;
  std::shared_ptr<KeyAuthorityTransport> transport_;
  std::shared_ptr<KeyAuthorityRuntime> runtime_;
};

}  // namespace zelvane
