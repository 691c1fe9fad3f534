// The app server's view of one owner-key operation: its state, revision and
// generations, the device and session it is bound to, the step-up it
// required, and the Key Authority request the server authored for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"
#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

struct ZelvaneZ7OwnerKeyOperation {
  std::string operationId;
  std::string idempotencyKey;
  ZelvaneZ7OwnerKeyOperationPurpose purpose;
  ZelvaneZ7OwnerKeyOperationState state;
  std::int64_t revision;             // >= 0
  std::int64_t currentGeneration;    // >= 0
  std::int64_t candidateGeneration;  // currentGeneration + 1
  std::string deviceId;
  std::int64_t deviceGeneration;  // >= 1
  std::string clientInstallId;
  std::string authIssuerSha256;
  std::string z2AuthorizationProofSha256;
  std::string stepUpPolicy;                    // "MFA_AAL2", "DEVICE_EMAIL_RECENT" or "DEVICE_EMAIL_CHAIN", as received
  std::optional<UtcInstant> emailConfirmedAt;  // none exactly for "MFA_AAL2"
  // The state SAFETY_HOLD was entered from; present exactly in SAFETY_HOLD,
  // never COMMITTED or SAFETY_HOLD.
  std::optional<ZelvaneZ7OwnerKeyOperationState> safetyHoldFromState;
  ZelvaneZ7KeyAuthorityCanonicalRequest keyAuthorityRequest;
  bool replayed;

  // Exactly the 21 members of the server's operation; ids, digests,
  // generations, step-up binding and safety-hold origin are checked (see the
  // messages "Z7 owner-key operation ... is invalid."). "auth_session_id",
  // "expected_head_revision", "created_at" and "updated_at" are checked and
  // dropped. FormatException on the first failure.
  static ZelvaneZ7OwnerKeyOperation fromJson(const Json& json);

  bool operator==(const ZelvaneZ7OwnerKeyOperation&) const = default;
};

}  // namespace zelvane
