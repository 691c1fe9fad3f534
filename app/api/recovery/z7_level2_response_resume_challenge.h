// The status challenge of the level-2 response resume: when an answer was lost
// after the server consumed a capability, the installation proves possession
// of its device key by signing this challenge, and the server reissues what
// the lost answer carried. The reader rebuilds the proof-of-possession text
// from the challenge's fields and refuses the challenge unless the server's
// copy is exactly that text, so the device key only ever signs what the
// fields say.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "app/api/recovery/zelvane_z7_level2_capability_phase.h"
#include "app/core/bytes.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

inline constexpr std::string_view kZ7Level2ResponseResumeLabel = "zelvane:z7:level2-response-resume-pop:v1";

class Z7Level2ResponseResumeChallenge {
 public:
  // The reader's steps are in the .cpp; FormatException with their messages.
  static Z7Level2ResponseResumeChallenge fromJson(const Json& object);

  const std::string& challengeId() const { return challengeId_; }
  const std::string& authorizationId() const { return authorizationId_; }
  const std::string& userId() const { return userId_; }
  const std::string& triggerId() const { return triggerId_; }
  ZelvaneZ7Level2CapabilityPhase sourcePhase() const { return sourcePhase_; }
  const std::string& sourceCapabilitySha256() const { return sourceCapabilitySha256_; }
  const std::string& successorPhase() const { return successorPhase_; }
  const std::optional<std::string>& successorCapabilitySha256() const { return successorCapabilitySha256_; }
  const std::string& targetDeviceId() const { return targetDeviceId_; }
  const std::string& targetClientInstallId() const { return targetClientInstallId_; }
  std::int64_t targetDeviceGeneration() const { return targetDeviceGeneration_; }
  const std::string& targetSigningKeySha256() const { return targetSigningKeySha256_; }
  const std::string& targetSealingKeySha256() const { return targetSealingKeySha256_; }
  const std::string& operationId() const { return operationId_; }
  const std::string& operationIdempotencyKey() const { return operationIdempotencyKey_; }
  const std::string& nonce() const { return nonce_; }
  UtcInstant issuedAt() const { return issuedAt_; }
  UtcInstant expiresAt() const { return expiresAt_; }
  // A fresh copy at every call: what the device key signs.
  Bytes signingInput() const { return signingInput_; }

  // The 19-line proof-of-possession text of these fields as UTF-8 bytes.
  Bytes canonicalSigningInput() const;

  bool operator==(const Z7Level2ResponseResumeChallenge&) const = default;

 private:
  Z7Level2ResponseResumeChallenge() = default;

  std::string challengeId_;
  std::string authorizationId_;
  std::string userId_;
  std::string triggerId_;
  ZelvaneZ7Level2CapabilityPhase sourcePhase_ = ZelvaneZ7Level2CapabilityPhase::resume;
  std::string sourceCapabilitySha256_;
  std::string successorPhase_;
  std::optional<std::string> successorCapabilitySha256_;
  std::string targetDeviceId_;
  std::string targetClientInstallId_;
  std::int64_t targetDeviceGeneration_ = 0;
  std::string targetSigningKeySha256_;
  std::string targetSealingKeySha256_;
  std::string operationId_;
  std::string operationIdempotencyKey_;
  std::string nonce_;
  UtcInstant issuedAt_;
  UtcInstant expiresAt_;
  Bytes signingInput_;
};

std::ostream& operator<<(std::ostream& out, const Z7Level2ResponseResumeChallenge& challenge);

}  // namespace zelvane
