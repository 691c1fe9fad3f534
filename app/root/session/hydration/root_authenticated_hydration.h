// The authenticated hydration of the root: once a device-bound session s is
// the runtime's current one, the view model is filled from the server (the
// user's profile, identity verification, preferences, heartbeat, devices and
// beneficiaries), the local release materials are confirmed against the
// key-protocol readback and the vault packages are brought back. Every step
// carries s and the authentication generation g and writes only while both
// are still current: mounted, g current and the session check holding.
//
// A run goes through a continuation pinned to s: requests made through the
// client handle it hands out carry the current token of s's family, so a
// token rotation in the middle does not break the run; once s is no longer
// the runtime's session the token resolution throws
// ZelvaneVaultSessionSupersededException, the view model follows the runtime
// and the exception travels on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/auth/session/zelvane_runtime_session.h"
#include "app/records/zelvane_kyc_profile_state.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class RootRuntimeSession;
class ZelvaneApiClient;
class ZelvaneAppState;

// The members of the root that hydration calls and other collaborators own.
// Each unset one answers as on a device where its feature never ran.
struct RootHydrationHooks {
  // The session check that repairs the bound state when it fails
  // (session, allowVaultLocked). Unset: no session is ever current.
  std::function<bool(const ZelvaneRuntimeSession&, bool)> guardCurrentRuntimeSession;
  // Binds the vault state and the idle lifecycle to the session.
  std::function<void(const ZelvaneRuntimeSession&)> bindVaultStateToSession;
  // Lets the session checks resolve tokens through a continuation's client
  // handle while the returned registration lives.
  std::function<std::shared_ptr<void>(const ZelvaneApiClient&)> registerHydrationContinuation;
  // Sends the pending referral attribution of the session's user. Unset:
  // nothing pending.
  std::function<QCoro::Task<void>(ZelvaneRuntimeSession, std::int64_t)> submitPendingReferralAttribution;
  // Waits for the offline queue's flush. Unset: nothing queued.
  std::function<QCoro::Task<void>()> flushPendingOfflineSyncQueue;
  // Re-reads the offline queue's pending count into the view model. Unset:
  // nothing to count.
  std::function<QCoro::Task<void>()> refreshPendingOfflineSyncCount;
  // Starts the profile-language sync (not awaited). Unset: nothing to send.
  std::function<void()> syncProfileLocale;
};

class RootAuthenticatedHydration {
 public:
  // A step of a hydration run, given the client handle of its continuation.
  using Step = std::function<QCoro::Task<void>(ZelvaneApiClient client)>;

  static constexpr char kReleaseMaterialsDebugStage[] = "local-vault-key-startup-confirmation";

  RootAuthenticatedHydration(RootContext& context, RootHydrationHooks hooks);
  // With the session checks and the vault binding of `runtimeSession`; the
  // other hooks stay unset until their features are wired.
  RootAuthenticatedHydration(RootContext& context, RootRuntimeSession& runtimeSession);

  void setHooks(RootHydrationHooks hooks) { hooks_ = std::move(hooks); }
  RootHydrationHooks& hooks() { return hooks_; }

  // Runs `step` inside a continuation pinned to `session`; returns at once
  // without running it when the runtime does not hold that token. A
  // superseded session makes the view model follow the runtime before the
  // failure travels on; every failure reaches the caller.
  QCoro::Task<void> withAuthenticatedHydrationContinuation(ZelvaneRuntimeSession session, Step step,
                                                           std::int64_t generation);

  // The hydration of the start-up bootstrap, inside its continuation: user,
  // home-ready state, release materials and packages, onboarding completion,
  // pending referral.
  QCoro::Task<void> hydrateAfterBootstrap(ZelvaneRuntimeSession session, std::int64_t generation);
  // The hydration of an authenticated refresh: the same, then the wait for
  // the offline queue's flush.
  QCoro::Task<void> hydrateAfterAuthenticatedRefresh(ZelvaneRuntimeSession session, std::int64_t generation);

  // The steps themselves, over a given client handle (the continuation's).
  QCoro::Task<void> bootstrapHydrationStep(ZelvaneApiClient client, ZelvaneRuntimeSession session,
                                           std::int64_t generation);
  QCoro::Task<void> authenticatedRefreshHydrationStep(ZelvaneApiClient client, ZelvaneRuntimeSession session,
                                                      std::int64_t generation);

  // Outside a continuation these use the root's API client as it is.
  QCoro::Task<void> refreshHomeReadyState(ZelvaneRuntimeSession session, std::int64_t generation,
                                          bool allowVaultLocked = false);
  QCoro::Task<void> refreshBackendKycProfile(ZelvaneRuntimeSession session, bool allowVaultLocked,
                                             std::int64_t generation);
  QCoro::Task<void> refreshBackendUser(ZelvaneRuntimeSession session, std::int64_t generation);
  QCoro::Task<bool> confirmLocalVaultReleaseMaterialsIfAvailable(ZelvaneRuntimeSession session,
                                                                 std::int64_t generation);
  QCoro::Task<void> rehydrateEncryptedPackagesIfReady(ZelvaneRuntimeSession session, std::int64_t generation);

  // One run's session, generation and client handle.
  struct Run {
    ZelvaneRuntimeSession session;
    std::int64_t generation = 0;
    std::shared_ptr<const ZelvaneApiClient> client;
  };

  QCoro::Task<void> refreshHomeReadyState(Run run, bool allowVaultLocked);
  QCoro::Task<void> refreshBackendKycProfile(Run run, bool allowVaultLocked);
  QCoro::Task<void> refreshUserPreferences(Run run, bool allowVaultLocked);
  QCoro::Task<void> refreshBackendHeartbeat(Run run, bool allowVaultLocked);
  QCoro::Task<void> refreshOnboardingCollections(Run run, bool allowVaultLocked);
  QCoro::Task<void> refreshAuthorizedDevices(Run run, bool allowVaultLocked);
  QCoro::Task<void> refreshBeneficiaries(Run run, bool allowVaultLocked);
  QCoro::Task<void> refreshBackendUser(Run run);
  QCoro::Task<bool> confirmLocalVaultReleaseMaterialsIfAvailable(Run run);
  QCoro::Task<void> rehydrateEncryptedPackagesIfReady(Run run);

 private:
  template <typename Answer>
  using ServerRead = std::function<QCoro::Task<Answer>(const ZelvaneApiClient&, const ZelvaneRuntimeSession&)>;
  template <typename Answer>
  QCoro::Task<void> refreshFromServer(Run run, bool allowVaultLocked, ServerRead<Answer> read,
                                      std::function<void(ZelvaneAppState&, const Answer&)> apply);

  // current(s, g, allowVaultLocked): mounted, g current and the session check
  // holding for s with the token the run's client resolves for it now. Throws
  // ZelvaneVaultSessionSupersededException when that resolution fails.
  bool isCurrent(const Run& run, bool allowVaultLocked) const;
  bool isCurrentGeneration(std::int64_t generation) const;
  // s with the token its family carries now (the run's client resolves it).
  ZelvaneRuntimeSession resolvedSession(const Run& run) const;
  // The session check that throws ZelvaneVaultSessionSupersededException.
  void requireCurrentRuntimeSession(const Run& run, bool allowVaultLocked) const;
  bool guard(const ZelvaneRuntimeSession& session, bool allowVaultLocked) const;
  Run runOutsideContinuation(ZelvaneRuntimeSession session, std::int64_t generation) const;
  QCoro::Task<void> settleProfileUpdateIntent(Run run, bool allowVaultLocked, ZelvaneKycProfileState adopted);
  QCoro::Task<void> hydrateToReleaseMaterials(Run run);

  RootContext& context_;
  RootHydrationHooks hooks_;
};

}  // namespace zelvane
