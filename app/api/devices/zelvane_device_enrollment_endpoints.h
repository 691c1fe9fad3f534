// The app-server side of a Key Authority device enrolment: the authorizing
// device prepares a ticket for the new device, the new device obtains a
// factor-lease authorization that may carry the compound enrolment request,
// acknowledges the Key Authority's receipt, and can read the operation back.
// A compound lease pins its ticket in the enrolment journal before anything
// is sent; that is the only local write here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "app/records/devices/device_enrollment_receipt.h"
#include "app/records/devices/device_enrollment_ticket.h"

namespace zelvane {

class DeviceEnrollmentTicketPin;

// The app server's permission to open a Key Authority factor lease. Immutable.
struct ZelvaneZ7FactorLeaseAuthorization {
  std::string authorizationId;
  std::string operationId;
  std::string idempotencyKey;
  UtcInstant expiresAt;
  ZelvaneZ7KeyAuthorityCanonicalRequest keyAuthorityRequest;
  std::optional<ZelvaneZ7KeyAuthorityCanonicalRequest> deviceEnrollmentRequest;

  static ZelvaneZ7FactorLeaseAuthorization fromJson(const Json& object);
};

// An enrolment operation as the app server knows it.
struct ZelvaneZ7DeviceEnrollmentReadback {
  std::string state;  // "PREPARED", "Z2_BOUND", "AUTHORIZED" or "ACKNOWLEDGED"
  DeviceEnrollmentContext context;
  std::optional<DeviceEnrollmentTicket> ticket;  // the signed ticket

  static ZelvaneZ7DeviceEnrollmentReadback fromJson(const Json& object);
};

class ZelvaneDeviceEnrollmentEndpoints {
 public:
  // POST /v1/users/{user}/key-authority/device-enrollments/prepare (200 or 201),
  // by the authorizing device: the context in state PREPARED whose unsigned
  // ticket targets exactly the given device.
  QCoro::Task<DeviceEnrollmentContext> prepareZ7DeviceEnrollment(
      std::string candidateRequestId, std::string bearerToken, std::string sourceZ2ChallengeId,
      std::optional<std::string> stepUpAccessToken, std::string targetClientInstallId,
      std::int64_t targetDeviceGeneration, std::string targetDeviceId, std::string targetSigningPublicKey,
      std::string userId) const;

  // POST /v1/users/{user}/key-authority/factor-leases/authorizations (200 or
  // 201). With a signed enrolment ticket (a compound lease) the ticket is
  // checked, pinned in the journal, and the journal's ticket is sent.
  QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> authorizeZ7FactorLease(
      std::string authorizationSignature, std::string challengeId, std::string deviceEnrollmentMode,
      std::optional<DeviceEnrollmentTicket> deviceEnrollmentTicket, std::optional<std::string> emailOtp,
      std::string idempotencyKey, std::string operationId, std::optional<std::string> sealingKeySha256,
      std::optional<Json> sealingPublicJwk, std::string bearerToken, std::optional<std::string> stepUpAccessToken,
      std::string userId) const;

  // POST /v1/users/{user}/key-authority/device-enrollments/acknowledgements (200).
  QCoro::Task<void> acknowledgeZ7DeviceEnrollment(DeviceEnrollmentReceipt receipt, std::string bearerToken,
                                                  std::optional<std::string> stepUpAccessToken,
                                                  DeviceEnrollmentTicket ticket, std::string userId) const;

  // POST /v1/users/{user}/key-authority/device-enrollments/readback (200).
  QCoro::Task<ZelvaneZ7DeviceEnrollmentReadback> readZ7DeviceEnrollment(std::string idempotencyKey,
                                                                        std::string operationId,
                                                                        std::string bearerToken,
                                                                        std::string userId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  // The journal in which tickets are pinned before they are sent.
  virtual std::shared_ptr<const DeviceEnrollmentTicketPin> deviceEnrollmentJournal() const = 0;
  ~ZelvaneDeviceEnrollmentEndpoints() = default;
};

}  // namespace zelvane
