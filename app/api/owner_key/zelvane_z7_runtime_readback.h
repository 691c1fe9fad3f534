// The key protocol's per-account state as the server reports it: in which
// phase the account is (before the cut-over, onboarding, legacy cut-over, an
// operation in flight, current, safety hold), the owner-key operation in
// flight, and the key that verifies the Key Authority's receipts.
//
// The readback is checked strictly, cross-field consistency included, before
// anything acts on it. Whether the named receipt key may be trusted is not
// decided here: the Key Authority mount accepts it only when it is pinned in
// this build (ZELVANE_KEY_AUTHORITY_RECEIPT_PINS).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace zelvane {

enum class ZelvaneZ7RuntimeState { installed, ready, safetyHold };

enum class ZelvaneZ7AccountState {
  preCutover,
  onboardingRequired,
  legacyCutoverRequired,
  operationPending,
  current,
  safetyHold,
};

enum class ZelvaneZ7OwnerKeyOperationState {
  reserved,
  keyAuthorityCandidatePrepared,
  hetznerCandidateVerified,
  authCommitRequired,
  authCommitted,
  keyAuthorityActivated,
  hetznerActivated,
  committed,
  safetyHold,
};

enum class ZelvaneZ7OwnerKeyOperationPurpose { onboarding, legacyCutover, passwordRekey, level1Rekey, level2Recovery };

// "INSTALLED", "READY", "SAFETY_HOLD".
std::string_view wireValue(ZelvaneZ7RuntimeState state);
// "PRE_CUTOVER", "ONBOARDING_REQUIRED", "LEGACY_CUTOVER_REQUIRED", "OPERATION_PENDING", "CURRENT", "SAFETY_HOLD".
std::string_view wireValue(ZelvaneZ7AccountState state);
// "RESERVED", "KA_CANDIDATE_PREPARED", "HETZNER_CANDIDATE_VERIFIED", "AUTH_COMMIT_REQUIRED",
// "AUTH_COMMITTED", "KA_ACTIVATED", "HETZNER_ACTIVATED", "COMMITTED", "SAFETY_HOLD".
std::string_view wireValue(ZelvaneZ7OwnerKeyOperationState state);
// "onboarding", "legacy-cutover", "password-rekey", "level1-rekey", "level2-recovery".
std::string_view wireValue(ZelvaneZ7OwnerKeyOperationPurpose purpose);

// Exact, case-sensitive matches; else FormatException "Unsupported Z7 runtime
// state: <text>.", "Unsupported Z7 account state: <text>.", "Unsupported Z7
// operation state: <text>." resp. "Unsupported Z7 owner-key operation purpose: <text>.".
ZelvaneZ7RuntimeState zelvaneZ7RuntimeStateFromWireValue(std::string_view text);
ZelvaneZ7AccountState zelvaneZ7AccountStateFromWireValue(std::string_view text);
ZelvaneZ7OwnerKeyOperationState zelvaneZ7OwnerKeyOperationStateFromWireValue(std::string_view text);
ZelvaneZ7OwnerKeyOperationPurpose zelvaneZ7OwnerKeyOperationPurposeFromWireValue(std::string_view text);

// "<enumeration>.<member>", e.g. "ZelvaneZ7AccountState.operationPending".
std::string text(ZelvaneZ7RuntimeState state);
std::string text(ZelvaneZ7AccountState state);
std::string text(ZelvaneZ7OwnerKeyOperationState state);
std::string text(ZelvaneZ7OwnerKeyOperationPurpose purpose);

// The owner-key operation in flight.
struct ZelvaneZ7ActiveOperation {
  std::string operationId;
  std::string idempotencyKey;
  ZelvaneZ7OwnerKeyOperationPurpose purpose = ZelvaneZ7OwnerKeyOperationPurpose::onboarding;
  ZelvaneZ7OwnerKeyOperationState state = ZelvaneZ7OwnerKeyOperationState::reserved;
  std::int64_t revision = 0;  // >= 0
  std::string candidateOwnerKeyId;

  // Exactly "operation_id", "idempotency_key", "purpose", "state", "revision"
  // and "candidate_owner_key_id". The purpose is read lower-cased with "_" as
  // "-" (LEVEL2_RECOVERY is level2-recovery); the state exactly.
  static ZelvaneZ7ActiveOperation fromJson(const Json& json);

  bool operator==(const ZelvaneZ7ActiveOperation&) const = default;
};

struct ZelvaneZ7RuntimeReadback {
  ZelvaneZ7RuntimeState runtimeState = ZelvaneZ7RuntimeState::installed;
  bool protocolReady = false;
  ZelvaneZ7AccountState accountState = ZelvaneZ7AccountState::preCutover;
  bool legacyCryptoMaterialPresent = false;
  bool legacyReleaseMaterialPresent = false;
  std::int64_t currentGeneration = 0;  // >= 0
  std::optional<std::string> currentOwnerKeyId;
  std::optional<ZelvaneZ7ActiveOperation> activeOperation;
  // A validated copy of the ES256 public JWK, with its thumbprint checked.
  std::optional<Json> receiptVerificationPublicJwk;
  std::optional<std::int64_t> receiptVerificationKeyVersion;  // >= 1

  // Exactly the twelve members of "z7-key-authority-v1" (nullable ones present
  // as null). The receipt key, its thumbprint and its version are all present
  // when the account verifies receipts (protocol ready, or runtime safety
  // hold) and all absent otherwise; the runtime and account states must agree.
  // FormatExceptions with the reader and "Z7 ..." messages.
  static ZelvaneZ7RuntimeReadback fromJson(const Json& json);

  // Whether the account verifies Key Authority receipts.
  bool verifiesReceipts() const { return protocolReady || runtimeState == ZelvaneZ7RuntimeState::safetyHold; }

  bool operator==(const ZelvaneZ7RuntimeReadback&) const = default;
};

}  // namespace zelvane
