// The silent release seal: a check-in that re-seals the beneficiary packages
// without asking anything, run only while the owner is present and every
// precondition verifies with what the device already holds. A missing
// precondition is never an error: the seal answers none and the home shell
// keeps its "changes pending" state.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/heartbeat/z7_heartbeat_execution_result.h"
#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"
#include "app/heartbeat/z7_silent_release_seal_request.h"
#include "app/root/session/root_context.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/vault_crypto/release/vault_release_services.h"

namespace zelvane {

// What tells whether the owner is at the device, read in this order.
struct Z7OwnerPresenceInputs {
  bool mounted = false;
  // The app lock is initialised and locked neither for a session transition
  // nor by the owner's choice.
  bool appLockInitialized = false;
  bool appLockLocked = true;
  // With native session security active, its latest snapshot must allow
  // sensitive work.
  bool nativeSecurityActive = false;
  bool nativeSecurityAllows = false;
  // None until the platform reported a state.
  std::optional<AppLifecycleState> lifecycleState;
};

// True only when mounted, the app lock is initialised and not locked, native
// security (when active) allows the session, and the lifecycle state is not
// yet reported, resumed or inactive (hidden, paused and detached give false).
bool z7OwnerPresent(const Z7OwnerPresenceInputs& inputs);

// The step-up a silent seal may use: the remembered hosted-auth session's
// access token and whether that session is at aal2.
struct Z7SilentSealStepUp {
  bool aal2 = false;
  std::string accessToken;
};

struct Z7SilentReleaseSealSteps {
  // The owner is present and the attempt's generation and session family
  // still hold.
  std::function<bool()> isCurrent;
  // The runtime readback shows a ready protocol, a READY runtime and a
  // CURRENT account.
  std::function<QCoro::Task<bool>()> runtimeReady;
  // The stored CURRENT owner key verifies against the server's material.
  std::function<QCoro::Task<bool>()> storedOwnerKeyVerified;
  std::function<QCoro::Task<std::optional<Z7SilentSealStepUp>>()> stepUp;
  // The check-in with the access token and the access-chain mode.
  std::function<QCoro::Task<Z7HeartbeatExecutionResult>(std::string accessToken,
                                                        std::optional<ZelvaneAccessChainMode> accessChainMode)>
      run;
};

// The precondition chain, each link stopping with none: current, runtime
// ready, current, stored key verified, current, a step-up with a non-empty
// token, current; then the run with mode none at aal2 and `require`
// otherwise. A failing runtime, key or step-up check counts as false / none.
// Z7StoredOwnerKeyUnavailableException and
// ZelvaneAccessChainUnavailableException from the run give none; every other
// failure of the run propagates.
QCoro::Task<std::optional<Z7HeartbeatExecutionResult>> runZ7SilentReleaseSeal(Z7SilentReleaseSealSteps steps);

class RootCheckIn;
class RootHostedAuthSession;
class RootPlatformStatus;
class RootStepUp;

// The step-up a silent seal asks the account's refresher for.
inline constexpr Duration kZ7SilentSealStepUpValidity = std::chrono::seconds(900);

class RootSilentReleaseSeal {
 public:
  // The collaborators outlive this.
  RootSilentReleaseSeal(RootContext& context, RootCheckIn& checkIn, RootStepUp& stepUp,
                        RootHostedAuthSession& hostedAuthSession, RootPlatformStatus& platformStatus);
  RootSilentReleaseSeal(const RootSilentReleaseSeal&) = delete;
  RootSilentReleaseSeal& operator=(const RootSilentReleaseSeal&) = delete;

  // z7OwnerPresent over the root: mounted, the app lock (none: never
  // locked), native session security (when the root has one) and the last
  // reported lifecycle state.
  bool ownerPresentForEscrowSeal() const;

  // The silent seal: none unless the owner is present, the runtime's current
  // session is the user's with exactly `sessionToken`, and the expected
  // generation is positive; then the precondition chain over the runtime
  // readback, the verified stored owner key and a 900 s step-up that is the
  // remembered hosted-auth session's own token, and the mounted check-in
  // with no password and the e-mail code declined, followed through the
  // current successor of the attempt's session. Never shows a dialog.
  QCoro::Task<std::optional<Z7VaultReleaseHeartbeatExecution>> executeSilentReleaseSeal(
      Z7SilentReleaseSealRequest request);

 private:
  RootContext& context_;
  RootCheckIn& checkIn_;
  RootStepUp& stepUp_;
  RootHostedAuthSession& hostedAuthSession_;
  RootPlatformStatus& platformStatus_;
};

}  // namespace zelvane
