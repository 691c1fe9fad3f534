// The enrolment request a target device sends to the Key Authority. The server
// prepares the body; the device accepts it only when it is canonical compact
// JSON that carries exactly its pinned signed ticket, binds its own P-256
// sealing key and is fresh, and it then sends exactly those bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/core/bytes.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "app/records/devices/device_enrollment_ticket.h"

namespace zelvane {

inline constexpr std::string_view kDeviceEnrollmentRequestVersion = "z7-device-enrollment-v1";

// Immutable.
class DeviceEnrollmentRequest {
 public:
  // Decodes and checks the server's canonical body (base64url) against its
  // digest, the pinned signed ticket, the current time and the device's own
  // sealing key (its public JWK and thumbprint).
  static DeviceEnrollmentRequest fromCanonicalBody(std::string_view bodyBase64Url, std::string_view bodySha256,
                                                   const DeviceEnrollmentTicket& pinnedTicket, UtcInstant now,
                                                   std::string_view expectedSealingThumbprint,
                                                   const Json& sealingPublicJwk);

  // Succeeds when the compound factor-lease body shares this request's device
  // binding and times and names the factor-lease authorization given.
  void requireFactorBody(std::string_view factorBodyBase64Url, std::string_view factorBodySha256,
                         std::string_view authorizationIdempotencyKey, std::string_view authorizationOperationId) const;

  // The request object in the body's member order, with "ticket" and
  // "sealing_public_jwk" in their canonical forms.
  const Json& toJson() const { return object_; }
  const DeviceEnrollmentTicket& ticket() const { return ticket_; }
  std::int64_t generation() const { return object_["generation"].get<std::int64_t>(); }
  // The digest of the body bytes exactly as received.
  std::string bodySha256() const;
  // A copy of the body bytes, to be sent unchanged.
  Bytes bodyBytes() const { return body_; }

 private:
  DeviceEnrollmentRequest(Json object, DeviceEnrollmentTicket ticket, Bytes body)
      : object_(std::move(object)), ticket_(std::move(ticket)), body_(std::move(body)) {}

  Json object_;
  DeviceEnrollmentTicket ticket_;
  Bytes body_;
};

}  // namespace zelvane
