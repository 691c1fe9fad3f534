// The small records of one endpoint group, kept together.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

// The fresh auth capability the level-2 auth-begin stage hands out. A bearer
// secret: the text form shows "<redacted>".
struct Z7Level2AuthCapability {
  std::string authCapability;
  UtcInstant authCapabilityExpiresAt;

  // Exactly "auth_capability" (non-empty) and "auth_capability_expires_at".
  static Z7Level2AuthCapability fromJson(const Json& object);
  std::string text() const;
};

std::ostream& operator<<(std::ostream& out, const Z7Level2AuthCapability& capability);

// The answer of the level-2 auth-complete stage: the child authorization and
// the hosted-auth session that the owner's reset was verified in.
struct Z7Level2AuthCompletion {
  std::string authorizationId;
  std::string userId;
  std::string childAuthorizationId;
  std::string authSessionId;

  // Exactly the four ids and "state", which must be "AUTH_RESET_VERIFIED"
  // ("Z7 Level 2 auth completion state is invalid."); then the ids canonical.
  static Z7Level2AuthCompletion fromJson(const Json& object);

  bool operator==(const Z7Level2AuthCompletion&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Z7Level2AuthCompletion& completion);

// The answer of the level-2 device stage: the new device is authorized for
// the candidate generation, and the server hands out the hosted-auth recovery
// token hash (redeemed for the recovery session) and the auth capability.
// Both are secrets: the text form shows "<redacted>".
struct Z7Level2DeviceAuthorization {
  std::string authorizationId;
  std::string userId;
  std::string targetDeviceId;
  std::int64_t candidateGeneration = 0;
  std::string supabaseRecoveryTokenHash;
  std::string authCapability;
  UtcInstant authCapabilityExpiresAt;

  // Exactly the seven keys; ids canonical, generation positive, texts non-empty.
  static Z7Level2DeviceAuthorization fromJson(const Json& object);
  std::string text() const;
};

std::ostream& operator<<(std::ostream& out, const Z7Level2DeviceAuthorization& authorization);

// The first half of the level-2 owner-key release: the server-authored
// canonical Key Authority request that the Key Authority callbacks send on.
struct ZelvaneZ7Level2ReleasePreparation {
  std::string authorizationId;
  std::string operationId;
  std::string idempotencyKey;
  ZelvaneZ7KeyAuthorityCanonicalRequest keyAuthorityRequest;
  bool replayed = false;

  // Exactly "authorization_id", "operation_id", "idempotency_key",
  // "key_authority_request", "replayed"; the ids canonical; the authorization
  // must be `expectedAuthorizationId`, else "Z7 Level 2 release preparation
  // does not match its authorization.".
  static ZelvaneZ7Level2ReleasePreparation fromJson(const Json& object, const std::string& expectedAuthorizationId);
};

std::ostream& operator<<(std::ostream& out, const ZelvaneZ7Level2ReleasePreparation& preparation);

// The time-locked Share A that a level-2 owner-key release hands back: a
// ciphertext that opens only after a drand round, with its commitment. The
// ciphertext is key material: the text form shows "<redacted>".
struct ZelvaneZ7Level2ReleasedShareA {
  std::string materialFormat;
  std::string drandNetwork;
  std::int64_t timeLockRound = 0;
  UtcInstant notBefore;
  std::string ciphertextBase64Url;
  std::string shareACommitmentSha256;

  // Exactly the seven keys. FormatException "Z7 Level 2 Share-A round must be
  // positive.", the bounded ciphertext messages (1 to 65536 bytes), "Z7 Level 2
  // Share-A ciphertext digest does not match." or the readers' messages.
  static ZelvaneZ7Level2ReleasedShareA fromJson(const Json& object);
  std::string text() const;

  bool operator==(const ZelvaneZ7Level2ReleasedShareA&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ZelvaneZ7Level2ReleasedShareA& shareA);

}  // namespace zelvane
