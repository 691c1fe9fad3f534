// The Key Authority's enumerations, each member with its one wire value.
#pragma once

#include <optional>
#include <string_view>

namespace zelvane {

enum class KeyAuthorityPurpose {
  onboarding,
  passwordRekey,
  level1Rekey,
  level2Recovery,
  liveFactor,
  level2OwnerKey,
  candidateLifecycle,
  heartbeat,
  deathShareB,
  ownerPurge,
  deviceEnrollment,
};

enum class KeyAuthorityStepUpPolicy { mfaAal2, deviceEmailRecent, deviceEmailChain };

enum class KeyAuthorityAuthorizationClass { onboardingZ2, currentKey, level2TimeLock };

enum class KeyAuthorityLifecycleAction {
  advanceCandidate,
  activateCandidate,
  putCandidateOnSafetyHold,
  reconcileCandidateFromSafetyHold,
  commitHeartbeatGeneration,
  prepareDeathShareB,
};

// Which receipt payload form a lifecycle action's answer carries.
enum class KeyAuthorityLifecycleReceiptGroup { candidate, heartbeat, deathShare };

enum class KeyAuthorityCandidateState {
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

std::string_view wireValue(KeyAuthorityPurpose purpose);
std::string_view wireValue(KeyAuthorityStepUpPolicy policy);
std::string_view wireValue(KeyAuthorityAuthorizationClass authorizationClass);
std::string_view wireValue(KeyAuthorityLifecycleAction action);
std::string_view wireValue(KeyAuthorityCandidateState state);

std::optional<KeyAuthorityPurpose> keyAuthorityPurposeFromWire(std::string_view text);
std::optional<KeyAuthorityStepUpPolicy> keyAuthorityStepUpPolicyFromWire(std::string_view text);
std::optional<KeyAuthorityAuthorizationClass> keyAuthorityAuthorizationClassFromWire(std::string_view text);

// KeyAuthorityProtocolException "Key Authority lifecycle action is invalid."
// for a text that names no lifecycle action.
KeyAuthorityLifecycleAction parseKeyAuthorityLifecycleAction(std::string_view text);
// KeyAuthorityProtocolException "Key Authority lifecycle state is invalid."
KeyAuthorityCandidateState keyAuthorityCandidateStateFromWire(std::string_view text);

KeyAuthorityLifecycleReceiptGroup receiptGroupOf(KeyAuthorityLifecycleAction action);

// The seventeen action names the Key Authority endpoint takes.
bool isKeyAuthorityActionName(std::string_view action);

// Exactly the five forward steps of advancing a candidate.
bool isForwardCandidateTransition(KeyAuthorityCandidateState from, KeyAuthorityCandidateState to);

}  // namespace zelvane
