/*
 * Seeds fake device storage with one account's session, bootstraps a real device-bound session
 * runtime from it, and wires a logout orchestrator and a session lifecycle controller around that
 * runtime and the root. The controller's renewal callback goes into the root's lease renewal,
 * while the root's activity service is answered from a scripted queue that also logs each call.
 * Everything timed shares the root rig's virtual clock and scheduler, so the construction and
 * teardown order matters.
 */
#include "tests/support/rigs/root_lease_rig.h"

#include <utility>

#include "app/auth/session/zelvane_session_persistence.h"
#include "app/core/errors.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane::test {

namespace {

QCoro::Task<void> nothing() { co_return; }

}  // namespace

// Ids, generation and the one-day expiry are fixed, so two tokens differ only in bearer and lease.
// The lease is not checked against the expiry.
ZelvaneUserSessionToken RootLeaseRig::tokenOfA(std::string bearer, UtcInstant lease) {
  ZelvaneUserSessionToken token;
  token.userId = "11111111-1111-4111-8111-111111111111";
  token.sessionToken = std::move(bearer);
  token.sessionId = "22222222-2222-4222-8222-222222222222";
  token.deviceId = "33333333-3333-4333-8333-333333333333";
  token.deviceGeneration = 1;
  token.audience = "zelvane-api";
  token.expiresAt = UtcInstant::fromSeconds(RootStateRig::kStartSeconds + 86'400);
  token.leaseExpiresAt = lease;
  return token;
}

RootLeaseRig::RootLeaseRig() {
  const UtcInstant now = base.scheduler.clock().now();
  // The stored lease ends 900 seconds after the rig's start, well inside the token's 86,400. The
  // user id in the storage key and in the active-user preference must equal the one `tokenOfA`
  // sets, and both entries must exist before the bootstrap runs.
  const ZelvaneRuntimeSession stored = ZelvaneRuntimeSession::fromZ2Token(
      tokenOfA("z1.aGVhZA.c2ln", UtcInstant::fromSeconds(RootStateRig::kStartSeconds + 900)), now);
  secureBacking->entries["zelvane.user.11111111-1111-4111-8111-111111111111.session.record.v2"] =
      ZelvaneSessionPersistence::recordText(stored, "owner@example.com");
  preferenceBacking->values["zelvane.session.activeUserId"] = std::string("11111111-1111-4111-8111-111111111111");
  keyStore = std::make_shared<SecureDeviceSigningKeyStore>(storage, preferences, native, runtimeRandom);
  ZelvaneDeviceBoundSessionEnvironment environment{storage, preferences, base.scheduler.clock(), runtimeRandom,
                                                   std::make_shared<NamedLocks>()};
  environment.requestOrder = requestOrder;
  runtime =
      std::make_unique<ZelvaneDeviceBoundSessionRuntime>(keyStore, session_test::unscriptedSessionSteps(), environment);
  initial = base.scheduler.runTaskUntilIdle(runtime->ensureBootstrapped());

  orchestrator = std::make_shared<ZelvaneCurrentAppLogoutOrchestrator>(
      [] { return nothing(); }, [] { return nothing(); }, [] { return nothing(); }, std::chrono::seconds(60),
      base.scheduler);
  ZelvaneSessionLifecycleCallbacks callbacks;
  ZelvaneDeviceBoundSessionRuntime* sessionRuntime = runtime.get();
  // Asks the runtime on every call instead of capturing a lease, so a lease changed by a renewal
  // is seen; without a session there is no expiry.
  callbacks.readLeaseExpiry = [sessionRuntime]() -> std::optional<UtcInstant> {
    const auto session = sessionRuntime->currentSession();
    return session ? std::optional<UtcInstant>(session->leaseExpiresAt()) : std::nullopt;
  };
  ZelvaneAppRootState* rootState = base.root.get();
  callbacks.renewLease = [rootState](ZelvaneHumanActivityEvent event) {
    return rootState->leaseRenewal().renewCurrentSessionLease(event);
  };
  callbacks.synchronizeFromPeer = [](std::function<bool()>) -> QCoro::Task<bool> { co_return false; };
  callbacks.purgeRuntimeSecrets = [] { return nothing(); };
  callbacks.cleanUpAccountRefusedAtLeaseRenewal = [] { return false; };
  callbacks.onLogoutStarted = [this](ZelvaneCurrentAppLogoutReason reason) { logoutReasons.push_back(reason); };
  callbacks.onLogoutCompleted = [](const ZelvaneCurrentAppLogoutOutcome&) {};
  callbacks.onPreAuthExpired = [] {};
  lifecycleRandom.pushRepeated(0xab, 16);
  lifecycle = std::make_unique<ZelvaneCurrentAppSessionLifecycleController>(
      orchestrator, std::move(callbacks), native, base.scheduler.clock(), base.scheduler, lifecycleRandom);

  RootServices& services = root().context().services;
  services.sessionRuntime = runtime.get();
  services.sessionLifecycle = lifecycle.get();
  services.recordSessionActivity = [this](UtcInstant occurredAt, std::string bearer, std::string userId,
                                          std::shared_ptr<ZelvaneSessionRequestOrder::Turn>) {
    return answerActivity(occurredAt, std::move(bearer), std::move(userId));
  };
  // If the bootstrap yields no session, the controller is never told of one.
  if (initial) lifecycle->sessionBecameActive(initial->leaseExpiresAt());
}

// The root goes first because its services hold raw pointers to the runtime and the controller.
// Draining the scheduler after each reset lets queued work run while the remaining members still
// exist.
RootLeaseRig::~RootLeaseRig() {
  base.root.reset();
  base.scheduler.runUntilIdle();
  lifecycle.reset();
  base.scheduler.runUntilIdle();
}

QCoro::Task<ZelvaneSessionFamilyActionReceipt> RootLeaseRig::answerActivity(UtcInstant occurredAt, std::string bearer,
                                                                            std::string userId) {
  // Logged before the script is consulted, so a call that then throws for want of an answer is
  // still counted.
  activityCalls.push_back(ActivityCall{occurredAt, std::move(bearer), std::move(userId)});
  if (answers.empty()) throw StateError("No activity answer scripted.");
  // Copied and removed before any wait, so overlapping calls take successive answers: if the first
  // waits 5 seconds and the second none, the second finishes first with its own answer.
  ActivityAnswer answer = answers.front();
  answers.pop_front();
  if (answer.delay > Duration(0)) co_await base.scheduler.sleepFor(answer.delay);
  ZelvaneSessionFamilyActionReceipt receipt;
  receipt.session = answer.rotated;
  co_return receipt;
}

}  // namespace zelvane::test
