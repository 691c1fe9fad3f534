// A single-use proof challenge of the current recovery: a nonce the device key
// must sign within a short lifetime. The challenge of the recovery request
// also carries the request body the server wrote and the signing input it
// expects; neither is trusted until `validateRequest` has rebuilt both from
// the local intent.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "app/api/recovery/current_recovery_context.h"
#include "app/api/recovery/current_recovery_target.h"
#include "app/core/bytes.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

class CurrentRecoveryChallenge {
 public:
  // Exactly "nonce_id", "nonce", "issued_at", "expires_at", plus
  // "request_body_base64url" and "signing_input" when the former is present.
  // FormatException: the readers' messages, "Recovery proof lifetime is
  // invalid." (issued-at below 0, not before expires-at, or more than 300
  // seconds of lifetime), "Recovery request size is invalid." (a body of more
  // than 16384 bytes).
  static CurrentRecoveryChallenge fromJson(const Json& object);

  const std::string& nonceId() const { return nonceId_; }
  const std::string& nonce() const { return nonce_; }
  std::int64_t issuedAt() const { return issuedAt_; }
  std::int64_t expiresAt() const { return expiresAt_; }
  // A copy of the server-authored request body, when this is the request challenge.
  std::optional<Bytes> requestBody() const { return requestBody_; }
  const std::optional<std::string>& signingInput() const { return signingInput_; }

  // Fresh when now (whole seconds) is at least issued-at - 30 and before
  // expires-at; else FormatException "Recovery proof expired.".
  void requireFresh(UtcInstant now) const;

  // Checks the request challenge against what this installation intends and
  // returns the bytes the device key must sign (see the .cpp for the steps).
  Bytes validateRequest(const std::optional<std::string>& capability, const CurrentRecoveryContext& context,
                        const std::string& intakeId, UtcInstant now, const std::string& requestIdempotencyKey,
                        const CurrentRecoveryTarget& target) const;

  bool operator==(const CurrentRecoveryChallenge&) const = default;

 private:
  CurrentRecoveryChallenge() = default;

  std::string nonceId_;
  std::string nonce_;
  std::int64_t issuedAt_ = 0;
  std::int64_t expiresAt_ = 0;
  std::optional<Bytes> requestBody_;
  std::optional<std::string> signingInput_;
};

std::ostream& operator<<(std::ostream& out, const CurrentRecoveryChallenge& challenge);

}  // namespace zelvane
