/*
 * Translates between enum members and their wire texts, and answers a few questions about actions
 * and candidate states. Each enum with wire texts has one constant table, which wireValue reads
 * from member to text and the FromWire and parse functions read from text to member, so both
 * directions agree by construction. Unknown text gives an empty optional for purposes, policies
 * and authorization classes, but throws for lifecycle actions and candidate states. The tables are
 * constants, so the functions share no changing state and can be called in any order.
 */
#include "app/key_authority/client/key_authority_enums.h"

#include <array>
#include <utility>

#include "app/key_authority/client/key_authority_errors.h"

namespace zelvane {

namespace {

// Returns an empty view for a member that has no row, so a new enum member needs its row here as
// well; the compiler does not ask for it. The views point at string literals and stay valid for
// the whole run.
template <typename E, std::size_t N>
std::string_view lookup(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
  for (const auto& [member, wire] : table) {
    if (member == value) return wire;
  }
  return {};
}

// The match is exact, case included: "heartbeat" finds a purpose, "Heartbeat" gives nullopt.
template <typename E, std::size_t N>
std::optional<E> reverse(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text) {
  for (const auto& [member, wire] : table) {
    if (wire == text) return member;
  }
  return std::nullopt;
}

using P = KeyAuthorityPurpose;
// Keep the size equal to the number of rows. A size one too large adds a value-initialised row,
// onboarding with an empty text, and reverse() would then accept empty input as onboarding.
constexpr std::array<std::pair<P, std::string_view>, 11> kPurposes{{
    {P::onboarding, "onboarding"},
    {P::passwordRekey, "password-rekey"},
    {P::level1Rekey, "level1-rekey"},
    {P::level2Recovery, "level2-recovery"},
    {P::liveFactor, "live-factor"},
    {P::level2OwnerKey, "level2-owner-key"},
    {P::candidateLifecycle, "candidate-lifecycle"},
    {P::heartbeat, "heartbeat"},
    {P::deathShareB, "death-share-b"},
    {P::ownerPurge, "owner-purge"},
    {P::deviceEnrollment, "device-enrollment"},
}};

using S = KeyAuthorityStepUpPolicy;
constexpr std::array<std::pair<S, std::string_view>, 3> kPolicies{{
    {S::mfaAal2, "mfa-aal2"},
    {S::deviceEmailRecent, "device-email-recent"},
    {S::deviceEmailChain, "device-email-chain"},
}};

using C = KeyAuthorityAuthorizationClass;
// The texts do not follow from the member names, as currentKey shows, so they have to be looked up
// and not derived.
constexpr std::array<std::pair<C, std::string_view>, 3> kClasses{{
    {C::onboardingZ2, "ONBOARDING_Z2"},
    {C::currentKey, "C033_CURRENT_KEY"},
    {C::level2TimeLock, "LEVEL2_Z5_TIMELOCK"},
}};

using A = KeyAuthorityLifecycleAction;
// These six texts also stand in kActionNames. A lifecycle action added only here would parse, yet
// the proof input check would refuse it.
constexpr std::array<std::pair<A, std::string_view>, 6> kActions{{
    {A::advanceCandidate, "advance_candidate"},
    {A::activateCandidate, "activate_candidate"},
    {A::putCandidateOnSafetyHold, "put_candidate_on_safety_hold"},
    {A::reconcileCandidateFromSafetyHold, "reconcile_candidate_from_safety_hold"},
    {A::commitHeartbeatGeneration, "commit_heartbeat_generation"},
    {A::prepareDeathShareB, "prepare_death_share_b"},
}};

using St = KeyAuthorityCandidateState;
// Candidate states are upper case on the wire and partly shortened: keyAuthorityActivated is
// "KA_ACTIVATED".
constexpr std::array<std::pair<St, std::string_view>, 9> kStates{{
    {St::reserved, "RESERVED"},
    {St::keyAuthorityCandidatePrepared, "KA_CANDIDATE_PREPARED"},
    {St::hetznerCandidateVerified, "HETZNER_CANDIDATE_VERIFIED"},
    {St::authCommitRequired, "AUTH_COMMIT_REQUIRED"},
    {St::authCommitted, "AUTH_COMMITTED"},
    {St::keyAuthorityActivated, "KA_ACTIVATED"},
    {St::hetznerActivated, "HETZNER_ACTIVATED"},
    {St::committed, "COMMITTED"},
    {St::safetyHold, "SAFETY_HOLD"},
}};

// Wider than the lifecycle table: "purge_owner" and "enroll_device", for instance, have no
// KeyAuthorityLifecycleAction member. A name absent here cannot get a proof transcript.
constexpr std::array<std::string_view, 17> kActionNames{
    "reserve_candidate",
    "complete_candidate",
    "complete_expired_onboarding",
    "reserve_factor_lease",
    "consume_factor_lease",
    "advance_candidate",
    "activate_candidate",
    "put_candidate_on_safety_hold",
    "reconcile_candidate_from_safety_hold",
    "commit_heartbeat_generation",
    "prepare_death_share_b",
    "purge_owner",
    "enroll_device",
    "recover_owner_key_share",
    "adopt_heartbeat_release_head",
    "abandon_onboarding_candidate",
    "acknowledge_onboarding_commit",
};

}  // namespace

std::string_view wireValue(KeyAuthorityPurpose purpose) { return lookup(kPurposes, purpose); }
std::string_view wireValue(KeyAuthorityStepUpPolicy policy) { return lookup(kPolicies, policy); }
std::string_view wireValue(KeyAuthorityAuthorizationClass authorizationClass) {
  return lookup(kClasses, authorizationClass);
}
std::string_view wireValue(KeyAuthorityLifecycleAction action) { return lookup(kActions, action); }
std::string_view wireValue(KeyAuthorityCandidateState state) { return lookup(kStates, state); }

// Leaves the refusal to the caller, who must test the optional before using it.
std::optional<KeyAuthorityPurpose> keyAuthorityPurposeFromWire(std::string_view text) {
  return reverse(kPurposes, text);
}
std::optional<KeyAuthorityStepUpPolicy> keyAuthorityStepUpPolicyFromWire(std::string_view text) {
  return reverse(kPolicies, text);
}
std::optional<KeyAuthorityAuthorizationClass> keyAuthorityAuthorizationClassFromWire(std::string_view text) {
  return reverse(kClasses, text);
}

KeyAuthorityLifecycleAction parseKeyAuthorityLifecycleAction(std::string_view text) {
  auto action = reverse(kActions, text);
  if (!action) failKeyAuthority("Key Authority lifecycle action is invalid.");
  return *action;
}

KeyAuthorityCandidateState keyAuthorityCandidateStateFromWire(std::string_view text) {
  auto state = reverse(kStates, text);
  if (!state) failKeyAuthority("Key Authority lifecycle state is invalid.");
  return *state;
}

// The default takes the four candidate actions, and would also take a newly added action without a
// compiler warning about a missing case.
KeyAuthorityLifecycleReceiptGroup receiptGroupOf(KeyAuthorityLifecycleAction action) {
  switch (action) {
    case A::commitHeartbeatGeneration:
      return KeyAuthorityLifecycleReceiptGroup::heartbeat;
    case A::prepareDeathShareB:
      return KeyAuthorityLifecycleReceiptGroup::deathShare;
    default:
      return KeyAuthorityLifecycleReceiptGroup::candidate;
  }
}

bool isKeyAuthorityActionName(std::string_view action) {
  for (auto name : kActionNames) {
    if (name == action) return true;
  }
  return false;
}

// Order matters and no step may be skipped: hetznerActivated to committed is true, the reverse is
// false. Staying in the same state, leaving reserved, entering safetyHold and going from
// authCommitted to keyAuthorityActivated are all false too.
bool isForwardCandidateTransition(KeyAuthorityCandidateState from, KeyAuthorityCandidateState to) {
  static constexpr std::pair<St, St> kForward[] = {
      {St::keyAuthorityCandidatePrepared, St::hetznerCandidateVerified},
      {St::hetznerCandidateVerified, St::authCommitRequired},
      {St::authCommitRequired, St::authCommitted},
      {St::keyAuthorityActivated, St::hetznerActivated},
      {St::hetznerActivated, St::committed},
  };
  for (const auto& [f, t] : kForward) {
    if (f == from && t == to) return true;
  }
  return false;
}

}  // namespace zelvane
