// The root's side of a first onboarding that ended on safety hold. The
// vault-release router hands the clean-up of such a hold to the root
// (`terminalOnboardingCleanup`): the root builds the clean-up service for the
// call and runs its reconcile. The service's two Key Authority conversations
// (the replay of a pending hold, the completion of an expired onboarding) run
// each on a terminal completion mount that the root builds for the caller's
// exact device-bound session and disposes after the work.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QCoroTask>

#include "app/root/session/root_context.h"

namespace zelvane {

// Declared only: the root state's header stays light (its users include the
// Key Authority headers they need).
class MountedZ7TerminalOnboardingSafetyHoldCompletion;
struct Z7TerminalOnboardingSafetyHoldCompletionResult;
struct Z7PendingHoldCompletionRequest;
struct Z7ExpiredCompletionRequest;
struct Z7TerminalOnboardingCleanupRequest;
class ZelvaneZ7ExpiredOnboardingCompletion;

inline constexpr char kZ7TerminalOnboardingServicesUnavailable[] = "Z7 terminal onboarding services are unavailable.";

// The work run on one terminal completion mount.
using Z7TerminalMountedAction = std::function<QCoro::Task<void>(MountedZ7TerminalOnboardingSafetyHoldCompletion&)>;

class RootTerminalOnboarding {
 public:
  explicit RootTerminalOnboarding(RootContext& context) : context_(context) {}

  // Runs `action` on a terminal completion mount for the caller's session:
  // the session check; the runtime's current session, or the persisted one
  // restored for a lifecycle action while the vault is locked; it must be the
  // runtime's session (a vault-locked one counts) with exactly `userId` and
  // `sessionToken`, else ZelvaneApiConfigurationException "Z7 terminal retry
  // requires the current exact Z2 session." before any server call; the
  // runtime readback; the mount; the action between session checks. The
  // mount is disposed after the action whether it returned or threw, and a
  // failure passes unchanged. A root disposed meanwhile ends the work with
  // ZelvaneVaultSessionSupersededException.
  QCoro::Task<void> withMountedZ7TerminalOnboardingSafetyHoldCompletion(Z7TerminalMountedAction action,
                                                                        std::function<void()> requireCurrentSession,
                                                                        std::string sessionToken, std::string userId);

  // The replay of a pending hold: completePending on a mount for the
  // request's session.
  QCoro::Task<Z7TerminalOnboardingSafetyHoldCompletionResult> completePendingSafetyHold(
      Z7PendingHoldCompletionRequest request);
  // The completion of an expired onboarding: complete on a mount for the
  // request's session.
  QCoro::Task<ZelvaneZ7ExpiredOnboardingCompletion> completeExpiredOnboarding(Z7ExpiredCompletionRequest request);

  // Builds the clean-up service over the root's app-server port, the
  // authorized owner-key store, the operation journal, the expired-onboarding
  // journal and the two completions above, and runs its reconcile.
  QCoro::Task<void> cleanUpTerminalOnboarding(Z7TerminalOnboardingCleanupRequest request);
  // cleanUpTerminalOnboarding as the router's `terminalOnboardingCleanup`
  // hook; the root state must outlive the router.
  std::function<QCoro::Task<void>(Z7TerminalOnboardingCleanupRequest)> terminalOnboardingCleanup();

 private:
  RootContext& context_;
};

}  // namespace zelvane
