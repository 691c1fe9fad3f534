// The small records of one endpoint group, kept together.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "app/core/json.h"

namespace zelvane {

// The one credential a recovery link carries, either a link token or a link
// handle, as the claim calls send it. Both are secrets of the link.
// Both values trimmed: {"token": token} when only the token is non-empty,
// {"handle": handle} when only the handle is; FormatException "Public link
// credential is required" when both or neither are.
Json publicLinkCredentialPayload(const std::optional<std::string>& linkHandle,
                                 const std::optional<std::string>& linkToken);

// The strict level-2 preflight of a recovery claim: whose account the link
// recovers and which owner-key authority generation the claim will replace.
struct Z7Level2RecoveryPreflight {
  std::string userId;
  std::string triggerId;
  std::int64_t currentAuthorityGeneration = 0;
  std::int64_t candidateGeneration = 0;

  // Exactly "user_id", "trigger_id", "current_authority_generation",
  // "candidate_generation"; ids canonical ("userId", "triggerId");
  // "Z7 Level 2 authority generations are invalid." unless current > 0 and
  // candidate = current + 1.
  static Z7Level2RecoveryPreflight fromJson(const Json& object);

  bool operator==(const Z7Level2RecoveryPreflight&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Z7Level2RecoveryPreflight& preflight);

// The level-2 authorization a recovery claim reserves: the target it was
// reserved for, the owner-key operation it will run and the digest that binds
// the authority to it.
struct Z7Level2RecoveryAuthorization {
  std::string authorizationId;
  std::string targetDeviceId;
  std::string targetClientInstallId;
  std::int64_t candidateGeneration = 0;  // 2 or more
  std::string operationId;
  std::string idempotencyKey;
  std::string authorityBindingSha256;

  // Exactly the ten keys; FormatException "Z7 Level 2 candidate generation
  // must rotate the current authority.", "Z7 Level 2 material class is
  // invalid." or the readers' messages.
  static Z7Level2RecoveryAuthorization fromJson(const Json& object);

  bool operator==(const Z7Level2RecoveryAuthorization&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Z7Level2RecoveryAuthorization& authorization);

// The identity-verification session a recovery claim opens, with the level-2
// authorization it reserved and the resume token that the level-2 bootstrap
// spends. The resume token is a bearer capability and the verification URL
// may carry the provider's session: the text form shows "<redacted>".
struct RecoveryClaimSession {
  std::string triggerId;
  std::string verificationUrl;
  Z7Level2RecoveryAuthorization level2Recovery;
  std::string level2ResumeToken;

  // Other keys are tolerated. The claim, provider, status, attempt and lock
  // fields are read for type only.
  static RecoveryClaimSession fromJson(const Json& object);
  std::string text() const;
};

std::ostream& operator<<(std::ostream& out, const RecoveryClaimSession& session);

}  // namespace zelvane
