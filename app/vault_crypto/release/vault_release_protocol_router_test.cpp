/*
 * Checks the router against scripted readbacks and recording callables, with no network or real
 * services. One table test calls resolveVaultReleaseProtocol directly; the others use RouterTest,
 * whose router() builds callables that write what they receive to a shared Log. A test fills the
 * readbacks, runs a call to its end and then looks at what was recorded. The log lives on between
 * calls of one test, so later steps reset its counters where they matter and count earlier
 * initializations in.
 */
#include "app/vault_crypto/release/vault_release_protocol_router.h"

#include <gtest/gtest.h>

#include "app/api/onboarding/zelvane_z7_expired_onboarding_completion.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/clock_fake.h"
#include "app/core/crypto/sha256.h"
#include "app/core/json.h"

namespace zelvane {
namespace {

constexpr char kUser[] = "0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70";
// The candidate key of the scripted onboarding; the tests expect it back in resumed requests and
// in cleanups.
constexpr char kCandidate[] = "6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a05";
constexpr char kOperation[] = "4e5f6071-8293-44a5-b6c7-d8e9f0a1b2c3";

// Sets the runtime ready as well as the state, because isFreshAccount asks for both. With
// onboardingRequired and the other fields at their defaults, the result counts as a fresh account.
ZelvaneZ7RuntimeReadback readbackIn(ZelvaneZ7AccountState state, bool legacyRelease = false) {
  ZelvaneZ7RuntimeReadback readback;
  readback.runtimeState = ZelvaneZ7RuntimeState::ready;
  readback.protocolReady = true;
  readback.accountState = state;
  readback.legacyReleaseMaterialPresent = legacyRelease;
  return readback;
}

// Account state and operation state are separate arguments because the router tests both.
// operationPending with authCommitted is resumed, for example, while safetyHold with safetyHold is
// cleaned up.
ZelvaneZ7RuntimeReadback withOnboarding(ZelvaneZ7AccountState accountState, ZelvaneZ7OwnerKeyOperationState state) {
  ZelvaneZ7RuntimeReadback readback = readbackIn(accountState);
  readback.activeOperation = ZelvaneZ7ActiveOperation{.operationId = kOperation,
                                                      .idempotencyKey = "k",
                                                      .purpose = ZelvaneZ7OwnerKeyOperationPurpose::onboarding,
                                                      .state = state,
                                                      .revision = 1,
                                                      .candidateOwnerKeyId = kCandidate};
  return readback;
}

// The 32 digest bytes become 43 characters of base64url without padding.
std::string digestOf(const std::string& text) {
  return base64UrlEncodeUnpadded(sha256(Bytes(text.begin(), text.end())));
}

// What the owner-key saga raises once it has completed a held expired
// onboarding of `owner`: a completion the strict reader accepts.
ZelvaneZ7ExpiredOnboardingCompleted expiredOnboardingCompletedFor(const std::string& owner) {
  constexpr std::int64_t expiresAt = 1714557600;
  const Json binding{{"owner_id", owner},
                     {"operation_id", kOperation},
                     {"idempotency_key", "4b5c6d7e-8f9a-4b1c-8d2e-3f4a5b6c7d8e"},
                     {"device_id", "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b"},
                     {"device_generation", 2},
                     {"client_install_id", "00000000-0000-4000-8000-000000000001"},
                     {"original_body_sha256", digestOf("original")},
                     {"original_expires_at", expiresAt},
                     {"terminal_request_id", kOperation},
                     {"terminal_body_sha256", digestOf("terminal")},
                     {"authorization_challenge_id", "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"},
                     {"expected_revision", 5}};
  // The receipt payload repeats every binding field before adding its own, so the two cannot
  // disagree about the owner or the operation.
  Json payload = binding;
  payload["version"] = "z7-onboarding-terminal-receipt-v1";
  payload["action"] = "complete_expired_onboarding";
  payload["outcome"] = "ABSENT";
  // Gives 1714557660, which is later than original_expires_at.
  payload["closed_at"] = expiresAt + 60;
  payload["key_version"] = 3;
  // payloadSha256 is taken over the serialized payload, so the payload must be complete by now; a
  // field added later would no longer match the digest. The signature is just 64 bytes of value 7.
  // head_revision 6 is one above the binding's expected_revision 5.
  const Json answer{{"version", "z7-expired-onboarding-completion-v1"},
                    {"state", "COMPLETED"},
                    {"binding", binding},
                    {"receipt",
                     {{"payload", payload},
                      {"payloadSha256", digestOf(writeJson(payload))},
                      {"signature", base64UrlEncodeUnpadded(Bytes(64, 7))}}},
                    {"head_revision", 6},
                    {"candidate_owner_key_id", kCandidate}};
  return ZelvaneZ7ExpiredOnboardingCompleted(ZelvaneZ7ExpiredOnboardingCompletion::fromJson(answer));
}

// What the scripted callables answer and what they have seen. The fixture and the callables share
// it by pointer, so it stays alive as long as one of them does.
struct Log {
  std::vector<ZelvaneZ7RuntimeReadback> readbacks;  // answered in order, the last one repeated
  // Counts the readback calls and also picks the next answer. A test that installs a new list sets
  // it to 0 to begin with the first entry.
  std::size_t reads = 0;
  std::vector<VaultReleaseInitializationRequest> initializations;
  std::vector<VaultReleaseKeyProtocol> heartbeats;
  std::vector<VaultReleaseKeyProtocol> rekeys;
  std::vector<Z7OnboardingAbandonmentRequest> abandonments;
  std::vector<Z7TerminalOnboardingCleanupRequest> cleanups;
  // Number of times the router has run the request's session check.
  int guards = 0;
  // Raised by the first initialization, as the owner-key saga does after
  // completing a held expired onboarding.
  std::optional<ZelvaneZ7ExpiredOnboardingCompleted> firstInitializationCompletes;
};

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() : intent_(std::make_shared<Z7OnboardingRestartIntent>(clock_)) {}

  // With false, the abandonment, the cleanup and the restart intent stay empty, as in a router
  // without the optional parts.
  VaultReleaseProtocolRouter router(bool withOnboardingParts = true) {
    VaultReleaseProtocolRouterParts parts;
    // The callables copy this pointer, so a router keeps writing to the log that was current when
    // it was built. A test that replaces log_ has to build its router afterwards.
    auto log = log_;
    parts.readRuntime = [log](std::string, std::string) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
      // With two readbacks, successive calls take index 0, 1, 1 and so on. The list must not be
      // empty, or size() - 1 would wrap round to a huge index.
      const std::size_t index = std::min(log->reads++, log->readbacks.size() - 1);
      co_return ZelvaneZ7RuntimeReadback(log->readbacks[index]);
    };
    parts.initialize =
        [log](VaultReleaseInitializationRequest request) -> QCoro::Task<VaultReleaseInitializationResult> {
      // Recorded before the possible throw, so an attempt that ends in a completion is counted
      // too.
      log->initializations.push_back(request);
      // A size of 1 means that this is the log's first initialization. The second one returns
      // normally, which lets a fresh start succeed.
      if (log->initializations.size() == 1 && log->firstInitializationCompletes) {
        throw ZelvaneZ7ExpiredOnboardingCompleted(*log->firstInitializationCompletes);
      }
      co_return VaultReleaseInitializationResult{};
    };
    parts.rekey = [log](VaultReleasePasswordRekeyRequest request) -> QCoro::Task<VaultReleasePasswordRekeyResult> {
      log->rekeys.push_back(request.keyProtocol);
      co_return VaultReleasePasswordRekeyResult{};
    };
    parts.heartbeat = [log](VaultReleaseHeartbeatRequest request) -> QCoro::Task<VaultReleaseHeartbeatExecution> {
      log->heartbeats.push_back(request.keyProtocol);
      // Thrown after the protocol is recorded, so no execution result has to be made up. Without a
      // co_ keyword this lambda is a plain function and throws at the call itself;
      // executeHeartbeat, a coroutine, carries the exception to its awaiter.
      throw StateError("no heartbeat in this test");
    };
    if (withOnboardingParts) {
      parts.abandonOnboarding = [log](Z7OnboardingAbandonmentRequest request) -> QCoro::Task<void> {
        log->abandonments.push_back(request);
        co_return;
      };
      parts.terminalOnboardingCleanup = [log](Z7TerminalOnboardingCleanupRequest request) -> QCoro::Task<void> {
        log->cleanups.push_back(request);
        co_return;
      };
      parts.restartIntent = intent_;
    }
    return VaultReleaseProtocolRouter(std::move(parts));
  }
  // The default token has spaces around it so that tests can tell the paths that trim it from
  // those that pass it on unchanged. The session check only counts its calls and does not refuse.
  VaultReleaseInitializationRequest initialization(std::string stepUp = " step-up ") {
    auto log = log_;
    return VaultReleaseInitializationRequest{.userId = kUser,
                                             .sessionToken = "session",
                                             .stepUpAccessToken = stepUp,
                                             .password = "Password-1!",
                                             .requireCurrentSession = [log] { ++log->guards; }};
  }
  // Folds success and refusal into one string, so a test can compare the exact error text.
  // Exceptions not derived from ZelvaneException escape to the test.
  std::string initializeText(VaultReleaseProtocolRouter& r, VaultReleaseInitializationRequest request) {
    try {
      runToCompletion(r.initializeFromPassword(std::move(request)));
      return "initialized";
    } catch (const ZelvaneException& e) {
      return e.text();
    }
  }

  // Declared before intent_, because members are initialized in this order and the intent is built
  // from the clock.
  FakeClock clock_{UtcInstant::fromSeconds(1760000000)};
  std::shared_ptr<Z7OnboardingRestartIntent> intent_;
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

// Adds the prefix that VaultReleaseProtocolException puts before its message.
std::string refusal(const std::string& message) { return "VaultReleaseProtocolException: " + message; }

TEST(VaultReleaseProtocolTable, EveryStateAndOperation) {
  using S = ZelvaneZ7AccountState;
  using O = VaultReleaseOperation;
  // An expected entry is either a protocol name like this one or a full refusal text, so one
  // string column covers both outcomes.
  const std::string legacy = "VaultReleaseKeyProtocol.legacyPreCutover";
  const std::string z7 = "VaultReleaseKeyProtocol.z7";
  const std::string noMaterials = refusal("Vault release materials are unavailable before Z7 onboarding.");
  const std::string onboardingFirst = refusal("Z7 owner-key onboarding must complete before this operation.");
  const std::string cutover = refusal("Legacy owner-key cutover requires current owner-key proof.");
  const std::string pending = refusal("An Z7 owner-key operation is pending reconciliation.");
  const std::string hold = refusal("Z7 owner-key operations are unavailable while safety hold is active.");
  struct Case {
    S state;
    bool legacyRelease;
    std::string initialization, rekey, heartbeat;
  };
  // preCutover has two rows because the legacy flag decides there. onboardingRequired is the only
  // row whose columns differ: an initialization is let through, the other two are refused.
  const std::vector<Case> cases = {
      {S::preCutover, true, legacy, legacy, legacy},
      {S::preCutover, false, noMaterials, noMaterials, noMaterials},
      {S::onboardingRequired, false, z7, onboardingFirst, onboardingFirst},
      {S::legacyCutoverRequired, true, cutover, cutover, cutover},
      {S::operationPending, false, pending, pending, pending},
      {S::current, false, z7, z7, z7},
      {S::safetyHold, false, hold, hold, hold},
  };
  for (const Case& c : cases) {
    const ZelvaneZ7RuntimeReadback readback = readbackIn(c.state, c.legacyRelease);
    const std::vector<std::pair<O, std::string>> expected = {
        {O::initialization, c.initialization}, {O::passwordRekey, c.rekey}, {O::heartbeatRefresh, c.heartbeat}};
    for (const auto& [operation, text] : expected) {
      // A refusal is compared in the handler. If an expected refusal did not come, the comparison
      // here would still fail, since a protocol name cannot equal a refusal text.
      try {
        // The loop's own text hides the function of that name, hence the qualified call.
        EXPECT_EQ(zelvane::text(resolveVaultReleaseProtocol(readback, operation)), text) << zelvane::text(operation);
      } catch (const VaultReleaseProtocolException& e) {
        EXPECT_EQ(e.text(), text) << zelvane::text(operation);
      }
    }
  }
}

TEST_F(RouterTest, HeartbeatsAndRekeysGoToTheResolvedProtocol) {
  log_->readbacks = {readbackIn(ZelvaneZ7AccountState::preCutover, true)};
  VaultReleaseProtocolRouter r = router();
  // The StateError comes from the fixture's heartbeat callable, so it shows that the router let
  // the request through.
  EXPECT_THROW(runToCompletion(r.executeHeartbeat(VaultReleaseHeartbeatRequest{.userId = kUser})), StateError);
  EXPECT_EQ(log_->heartbeats, std::vector<VaultReleaseKeyProtocol>{VaultReleaseKeyProtocol::legacyPreCutover});
  log_->readbacks = {readbackIn(ZelvaneZ7AccountState::onboardingRequired)};
  log_->reads = 0;
  EXPECT_THROW(runToCompletion(r.rekeyFromPasswords(VaultReleasePasswordRekeyRequest{.userId = kUser})),
               VaultReleaseProtocolException);
  // The exception came from resolving the protocol, before the rekey callable could be called.
  EXPECT_TRUE(log_->rekeys.empty());
}

TEST_F(RouterTest, InitializationPassesTheStateOn) {
  VaultReleaseProtocolRouter r = router();
  log_->readbacks = {readbackIn(ZelvaneZ7AccountState::current)};
  EXPECT_EQ(initializeText(r, initialization()), "initialized");
  ASSERT_EQ(log_->initializations.size(), 1u);
  // Set because the account is already current; the pending onboarding below leaves it false.
  EXPECT_TRUE(log_->initializations[0].reconcileCurrentZ7);
  // The ordinary path forwards the token as it was given, spaces included.
  EXPECT_EQ(log_->initializations[0].stepUpAccessToken, std::optional<std::string>(" step-up "));
  EXPECT_EQ(log_->initializations[0].keyProtocol, VaultReleaseKeyProtocol::z7);
  // One check before the readback and one after the protocol has been chosen.
  EXPECT_EQ(log_->guards, 2);

  // A pending onboarding that is not held is resumed with both pending values.
  log_->readbacks = {
      withOnboarding(ZelvaneZ7AccountState::operationPending, ZelvaneZ7OwnerKeyOperationState::authCommitted)};
  log_->reads = 0;
  EXPECT_EQ(initializeText(r, initialization()), "initialized");
  // Index 1, since the log still holds the request of the first half.
  EXPECT_EQ(log_->initializations[1].pendingOnboardingOperationId, std::optional<std::string>(kOperation));
  EXPECT_EQ(log_->initializations[1].pendingOnboardingCandidateOwnerKeyId, std::optional<std::string>(kCandidate));
  EXPECT_FALSE(log_->initializations[1].reconcileCurrentZ7);

  // Any other pending operation is refused.
  ZelvaneZ7RuntimeReadback rekeyPending =
      withOnboarding(ZelvaneZ7AccountState::operationPending, ZelvaneZ7OwnerKeyOperationState::reserved);
  // The purpose alone blocks the resume: an onboarding in the reserved state would have been
  // passed on.
  rekeyPending.activeOperation->purpose = ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey;
  log_->readbacks = {rekeyPending};
  log_->reads = 0;
  EXPECT_EQ(initializeText(r, initialization()), refusal("An Z7 owner-key operation is pending reconciliation."));
  // Still the two from before, so the refused request did not reach the service.
  EXPECT_EQ(log_->initializations.size(), 2u);
}

TEST_F(RouterTest, AnArmedRestartAbandonsTheOnboardingAndStartsAfresh) {
  VaultReleaseProtocolRouter r = router();
  intent_->arm(kUser);
  // The first readback is for initializeOnce, which finds an onboarding to abandon; the second is
  // for initializeFresh, which needs a fresh account.
  log_->readbacks = {withOnboarding(ZelvaneZ7AccountState::operationPending, ZelvaneZ7OwnerKeyOperationState::reserved),
                     readbackIn(ZelvaneZ7AccountState::onboardingRequired)};
  EXPECT_EQ(initializeText(r, initialization()), "initialized");
  ASSERT_EQ(log_->abandonments.size(), 1u);
  // Trimmed, unlike the token on the ordinary path; the fresh initialization below gets the same
  // trimmed text.
  EXPECT_EQ(log_->abandonments[0].stepUpAccessToken, "step-up");
  ASSERT_EQ(log_->initializations.size(), 1u);
  EXPECT_EQ(log_->initializations[0].stepUpAccessToken, std::optional<std::string>("step-up"));
  EXPECT_FALSE(log_->initializations[0].pendingOnboardingOperationId.has_value());
  // The abandonment has used up the intent, so a further attempt would need it armed again.
  EXPECT_FALSE(intent_->isArmedFor(kUser));

  // A readback that still shows the operation after the abandonment.
  intent_->arm(kUser);
  // The single entry answers both reads, so initializeFresh sees the operation still pending and
  // throws.
  log_->readbacks = {
      withOnboarding(ZelvaneZ7AccountState::operationPending, ZelvaneZ7OwnerKeyOperationState::reserved)};
  log_->reads = 0;
  EXPECT_EQ(initializeText(r, initialization()), refusal("Abandoned Z7 onboarding runtime readback changed."));
  // The count is that of the first half; the failed restart added none.
  EXPECT_EQ(log_->initializations.size(), 1u);
}

// Each case breaks one condition of isRestartable and leaves the others met, so the restart must
// fail for that reason.
TEST_F(RouterTest, WhatIsNotRestartable) {
  struct Case {
    const char* name;
    ZelvaneZ7OwnerKeyOperationState state;
    std::int64_t generation;
    std::optional<std::string> currentOwnerKeyId;
    std::string armedFor;
  };
  const std::vector<Case> cases = {
      {"committed", ZelvaneZ7OwnerKeyOperationState::committed, 0, std::nullopt, kUser},
      {"another key at generation 1", ZelvaneZ7OwnerKeyOperationState::reserved, 1, std::string("other"), kUser},
      {"intent of another user", ZelvaneZ7OwnerKeyOperationState::reserved, 0, std::nullopt,
       "9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f"},
  };
  for (const Case& c : cases) {
    VaultReleaseProtocolRouter r = router();
    // Arming comes before the call, since an unarmed intent would hide which condition stopped the
    // restart.
    intent_->arm(c.armedFor);
    ZelvaneZ7RuntimeReadback readback = withOnboarding(ZelvaneZ7AccountState::operationPending, c.state);
    readback.currentGeneration = c.generation;
    readback.currentOwnerKeyId = c.currentOwnerKeyId;
    log_->readbacks = {readback};
    log_->reads = 0;
    // The result is not compared here. These operations are pending onboardings that are not held,
    // so the router goes on to resume them.
    initializeText(r, initialization());
    EXPECT_TRUE(log_->abandonments.empty()) << c.name;
    // The intent must survive. In the first two cases consume is not reached; in the third it is
    // asked about kUser and leaves the other user's intent armed.
    EXPECT_EQ(intent_->isArmedFor(c.armedFor), true) << c.name;
    intent_->clear();
  }
}

TEST_F(RouterTest, ATerminalSafetyHoldIsCleanedUpAndAsksForARestart) {
  log_->readbacks = {withOnboarding(ZelvaneZ7AccountState::safetyHold, ZelvaneZ7OwnerKeyOperationState::safetyHold)};
  VaultReleaseProtocolRouter r = router();
  // The blank token is present but trims to nothing, so it counts as missing and the cleanup does
  // not start.
  EXPECT_EQ(initializeText(r, initialization("   ")),
            refusal("Terminal Z7 onboarding cleanup requires the exact AAL2 and Z2 sessions."));
  EXPECT_TRUE(log_->cleanups.empty());
  // Here the token is good but the cleanup callable is empty, which gives the same refusal.
  VaultReleaseProtocolRouter bare = router(false);
  EXPECT_EQ(initializeText(bare, initialization()),
            refusal("Terminal Z7 onboarding cleanup requires the exact AAL2 and Z2 sessions."));

  // The two refused calls have each run the session check once, so the count starts again for the
  // full path.
  log_->guards = 0;
  EXPECT_EQ(initializeText(r, initialization()),
            "Z7InterruptedOnboardingRestartRequiredException: the interrupted onboarding must be restarted.");
  ASSERT_EQ(log_->cleanups.size(), 1u);
  EXPECT_EQ(log_->cleanups[0].operationId, kOperation);
  EXPECT_EQ(log_->cleanups[0].candidateOwnerKeyId, kCandidate);
  // The cleanup gets the trimmed token.
  EXPECT_EQ(log_->cleanups[0].stepUpAccessToken, "step-up");
  // One check before the readback and one after the cleanup; the fixture's cleanup does not run
  // the check it is handed.
  EXPECT_EQ(log_->guards, 2);
  EXPECT_TRUE(log_->initializations.empty());
}

TEST_F(RouterTest, AnExpiredOnboardingCompletedDuringTheAttemptStartsAfreshOnce) {
  VaultReleaseProtocolRouter r = router();
  log_->firstInitializationCompletes = expiredOnboardingCompletedFor(kUser);
  // The first attempt reads a pending onboarding and resumes it; after the completion, the second
  // read must show a fresh account.
  log_->readbacks = {withOnboarding(ZelvaneZ7AccountState::operationPending, ZelvaneZ7OwnerKeyOperationState::reserved),
                     readbackIn(ZelvaneZ7AccountState::onboardingRequired)};
  EXPECT_EQ(initializeText(r, initialization()), "initialized");
  ASSERT_EQ(log_->initializations.size(), 2u);
  // The first attempt was a resume, which is why the fresh request below has to have both pending
  // values cleared.
  EXPECT_EQ(log_->initializations[0].pendingOnboardingOperationId, std::optional<std::string>(kOperation));
  const VaultReleaseInitializationRequest& fresh = log_->initializations[1];
  EXPECT_EQ(fresh.keyProtocol, VaultReleaseKeyProtocol::z7);
  EXPECT_EQ(fresh.stepUpAccessToken, std::optional<std::string>(" step-up "));  // untrimmed on this path
  EXPECT_FALSE(fresh.reconcileCurrentZ7);
  EXPECT_FALSE(fresh.pendingOnboardingOperationId.has_value());
  EXPECT_FALSE(fresh.pendingOnboardingCandidateOwnerKeyId.has_value());
  // One read for each stage: the completion alone does not count as proof that the account is
  // fresh.
  EXPECT_EQ(log_->reads, 2u);
}

TEST_F(RouterTest, AnExpiredOnboardingCompletionIsRefusedForAnotherOwnerOrAChangedReadback) {
  struct Case {
    const char* name;
    std::string owner;
    // The second readback. Only the "no fresh account" case gets as far as reading it, because the
    // owner is compared first.
    ZelvaneZ7RuntimeReadback after;
    std::string expected;
  };
  const Case cases[] = {
      {"another owner", "7a6b5c4d-3e2f-4a1b-8c0d-9e8f7a6b5c4d", readbackIn(ZelvaneZ7AccountState::onboardingRequired),
       refusal("Terminal onboarding session is unavailable.")},
      {"no fresh account", kUser, readbackIn(ZelvaneZ7AccountState::current),
       refusal("Terminal onboarding runtime readback changed.")},
  };
  for (const Case& c : cases) {
    // A new log for each case makes its first initialization count as the first again. It must be
    // in place before router() takes its copy of the pointer.
    log_ = std::make_shared<Log>();
    VaultReleaseProtocolRouter r = router();
    log_->firstInitializationCompletes = expiredOnboardingCompletedFor(c.owner);
    log_->readbacks = {
        withOnboarding(ZelvaneZ7AccountState::operationPending, ZelvaneZ7OwnerKeyOperationState::reserved), c.after};
    EXPECT_EQ(initializeText(r, initialization()), c.expected) << c.name;
    // Only the first attempt was recorded; both cases stop before a second initialization.
    EXPECT_EQ(log_->initializations.size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace zelvane
