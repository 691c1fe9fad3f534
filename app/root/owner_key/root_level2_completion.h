// The root's share of two owner-key flows that can stop half-way: a level-2
// recovery whose new owner key still has to be committed with the new
// password, and a first onboarding that the server holds as pending or on
// safety hold.
//
// The level-2 completion runs inside one initialization continuation that
// pins the caller's session: every API request of the completion uses the
// pinned family's current token, activity rotations wait until it closes,
// and a raised authentication generation or a disposed root stops it at its
// next check. The sign-in and recovery-link screens ask the probes whether a
// completion is waiting, and the session bootstrap routes back to it.
//
// The onboarding side gives the release services their owner-key
// initializer and the release router its abandonment step; both run on a Key
// Authority mount for the caller's exact session, reached through
// `RootLevel2CompletionMounts` (the root's mount family). The interrupted
// onboarding test tells the release-material rehydration that a password
// entry resumes a pending onboarding.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/recovery/level2/z7_level2_completion_probe.h"
#include "app/recovery/level2/z7_level2_recovery_record.h"
#include "app/root/session/root_context.h"
#include "app/root/session/root_session_bootstrap.h"

namespace zelvane {

// Declared only: the root state's header stays light (its users include the
// Key Authority and release headers they need).
class MountedZ7KeyAuthorityCallbacks;
class MountedZ7OnboardingAbandonmentAuthority;
class RootKeyAuthorityMount;
class RootLeaseRenewal;
class Z7Level2CandidateContinuation;
struct Z7OnboardingAbandonmentRequest;
struct Z7OwnerKeyInitializationRequest;
struct VaultReleaseInitializationResult;

inline constexpr char kZ7Level2BindingIncomplete[] = "Z7 Level 2 owner-key binding is incomplete.";
inline constexpr char kZ7InitializationReconciliationAmbiguous[] =
    "Z7 initialization reconciliation state is ambiguous.";
inline constexpr char kZ7Level2CompletionServicesUnavailable[] = "Z7 Level 2 completion services are unavailable.";
// The route of the level-2 completion; a route whose name contains the
// marker counts as that route.
inline constexpr char kLevel2CompletionRoute[] = "/auth/callback?type=recovery&z7_level2=1";
inline constexpr char kLevel2CompletionRouteMarker[] = "z7_level2=1";
// The route is tried after at most this many further frames without a
// navigator.
inline constexpr int kLevel2CompletionRouteRetries = 3;

// The mount family the flows run on: each runs its action on a runtime
// mounted for the exact session (`sessionToken`, `userId`), checks
// `requireCurrentSession` around it and disposes the runtime on every way
// out; the action's failure passes unchanged. The root's own is its
// RootKeyAuthorityMount.
struct RootLevel2CompletionMounts {
  using KeyAuthorityAction = std::function<QCoro::Task<void>(MountedZ7KeyAuthorityCallbacks&)>;
  using AbandonmentAction = std::function<QCoro::Task<void>(MountedZ7OnboardingAbandonmentAuthority&)>;
  // (action, requireCurrentSession, sessionToken, userId, allowVaultLocked)
  std::function<QCoro::Task<void>(KeyAuthorityAction, std::function<void()>, std::string, std::string, bool)>
      withMountedZ7KeyAuthority;
  // (action, requireCurrentSession, sessionToken, userId)
  std::function<QCoro::Task<void>(AbandonmentAction, std::function<void()>, std::string, std::string)>
      withMountedZ7OnboardingAbandonmentAuthority;
};

class RootLevel2Completion {
 public:
  // Gives the session bootstrap its level-2 read and resume route; the flows
  // mount through `mount`. The collaborators outlive this.
  RootLevel2Completion(RootContext& context, RootLeaseRenewal& leaseRenewal, RootSessionBootstrap& bootstrap,
                       RootKeyAuthorityMount& mount);
  RootLevel2Completion(const RootLevel2Completion&) = delete;
  RootLevel2Completion& operator=(const RootLevel2Completion&) = delete;

  // Replaces the mount family (tests observe the mounts through it).
  void setMounts(RootLevel2CompletionMounts mounts) { mounts_ = std::move(mounts); }
  // The mount family over the root's mount.
  static RootLevel2CompletionMounts mountsOf(RootKeyAuthorityMount& mount);

  // Commits the level-2 recovery's new owner key with the new password (see
  // the header comment). ZelvaneApiConfigurationException "Z7 Level 2
  // owner-key binding is incomplete." before anything for a record without
  // its authorization id, operation id, idempotency key, candidate owner key
  // id or binding digest; "Z7 requires the current exact Z2 session." for a
  // session of another user; ZelvaneVaultSessionSupersededException when no
  // continuation opens or the session, the generation or the root went away.
  // The continuation is closed and suppressed human activity flushed however
  // the recovery ends; its failure passes unchanged.
  QCoro::Task<void> completeLevel2OwnerKey(Z7Level2RecoveryRecord record, ZelvaneRuntimeSession session,
                                           std::string freshSupabaseAccessToken, std::string newPassword);
  // completeLevel2OwnerKey as the coordinator's callback; the root state must
  // outlive the coordinator.
  std::function<QCoro::Task<void>(Z7Level2RecoveryRecord, ZelvaneRuntimeSession, std::string, std::string)>
  level2CompletionCallback();

  // The canonical e-mail of a completion in flight, or none.
  QCoro::Task<std::optional<std::string>> level2CompletionInFlightEmail();
  // A resumable pre-authentication recovery, else a completion in flight.
  QCoro::Task<bool> level2CompletionResumeAvailable();
  // After the next frame: replaces the navigator's stack with the completion
  // route unless it is on top already; waits for a navigator for at most
  // kLevel2CompletionRouteRetries further frames.
  void routeToLevel2CompletionResume(int attempts = 0);

  // The release router's abandonment step: the service's abandonment of the
  // operation on an abandonment mount for the request's session.
  QCoro::Task<void> abandonInterruptedOnboarding(Z7OnboardingAbandonmentRequest request);
  std::function<QCoro::Task<void>(Z7OnboardingAbandonmentRequest)> abandonOnboarding();

  // The release services' owner-key initializer, on a Key Authority mount
  // (vault-locked sessions allowed): the committed onboarding reconciled,
  // else the pending one resumed with both its ids, else a fresh one.
  // KeyAuthorityBridgeException "Z7 initialization reconciliation state is
  // ambiguous." inside the mount, before any Key Authority request, when
  // only one pending id is given.
  QCoro::Task<VaultReleaseInitializationResult> initializeOwnerKey(Z7OwnerKeyInitializationRequest request);
  std::function<QCoro::Task<VaultReleaseInitializationResult>(Z7OwnerKeyInitializationRequest)> ownerKeyInitializer();

  // Whether a password entry resumes an interrupted onboarding: an
  // onboarding operation that is pending, or held before its key became
  // CURRENT, or held with its candidate as the CURRENT key of generation 1.
  static bool resumesInterruptedOnboarding(const ZelvaneZ7RuntimeReadback& readback);

 private:
  RootContext& context_;
  RootLeaseRenewal& leaseRenewal_;
  RootLevel2CompletionMounts mounts_;
};

}  // namespace zelvane
