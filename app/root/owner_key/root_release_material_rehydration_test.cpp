/*
 * Runs the release-material rehydration of a root's vault unlock against scripted steps and
 * checks, for each account state, which steps run, in what order and with what arguments. A test
 * builds a RehydrationWorld, sets the readback, hooks and failures it needs, takes a request from
 * it and hands that to run, which moves virtual time on until the scripted delays are over. The
 * steps write their names and arguments into the world, so a test compares the recorded calls as
 * well as the outcome. The request carries the authentication generation of the moment it was
 * made, which is how a later sign-out makes the running work stale.
 */
#include "app/root/owner_key/root_release_material_rehydration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/root/owner_key/root_vault_unlock.h"
#include "app/root/session/root_step_up_tokens.h"
#include "app/root/zelvane_app_state.h"
#include "app/signin/vault_release/zelvane_vault_release_initialization_marker_store_fake.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "tests/support/rigs/root_sign_out_rig.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::accessTokenWithPayload;
using test::kSignOutAccount;
using test::kSignOutBearer;
using test::RootSignOutRig;

constexpr const char* kPassword = "correct horse battery staple";

// Puts `aal` into a fixed payload, so the same `aal` has to give the same string again: the tests
// build the expected step-up token with a second call and compare it with the one that reached a
// step.
std::string recoveryToken(const std::string& aal) {
  return accessTokenWithPayload(std::string(R"({"sub":")") + kSignOutAccount +
                                R"(","session_id":"77777777-7777-4777-8777-777777777777","aal":")" + aal + R"("})");
}

// A hosted-auth session of the onboarding, an hour valid from the rig's start.
ZelvaneSupabaseAuthSession recoverySession(const std::string& email, const std::string& aal = "aal2") {
  // The expiry lies 3600 virtual seconds after the rig's start while run() advances 30, so no
  // refusal in these tests comes from an expired recovery session.
  return ZelvaneSupabaseAuthSession(recoveryToken(aal), "bearer", std::string("recovery-refresh"),
                                    UtcInstant::fromSeconds(test::RootStateRig::kStartSeconds + 3600),
                                    ZelvaneSupabaseUser{kSignOutAccount, email, {}});
}

// Fields not set here keep their defaults. The protocol is reported ready in each readback, which
// leaves the account state and the legacy flag as the inputs a test varies.
ZelvaneZ7RuntimeReadback readbackIn(ZelvaneZ7AccountState state, bool legacyMaterial = false) {
  ZelvaneZ7RuntimeReadback readback;
  readback.protocolReady = true;
  readback.accountState = state;
  readback.legacyReleaseMaterialPresent = legacyMaterial;
  return readback;
}

// Turns the failure into text whose form shows its type, such as "bridge: " or "other: ". The
// specific handlers have to stand before std::exception, which would otherwise catch them first.
// The pointer must not be null; the assertions that stream this text after EXPECT_FALSE evaluate
// it only once they have failed, when an error is present.
std::string messageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const VaultReleaseProtocolException& e) {
    return e.message();
  } catch (const KeyAuthorityBridgeException& e) {
    return std::string("bridge: ") + e.what();
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    return "attempt invalidated";
  } catch (const ZelvaneVaultSessionSupersededException&) {
    return "session superseded";
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

// The root with a real device-bound session (account A) and every step the
// rehydration reaches scripted: each step notes itself in `calls`, waits its
// virtual delay, and may run a hook (a sign-out, a session change) or fail.
struct RehydrationWorld {
  // The scripted lambdas below are stored inside this rig's root and capture the world's `this`,
  // so a world has to stay at its address for as long as its root may call them.
  RootSignOutRig rig;
  std::vector<std::string> calls;
  ZelvaneZ7RuntimeReadback readback = readbackIn(ZelvaneZ7AccountState::current);
  bool resumesInterrupted = false;
  // The hooks run after the step's delay and before its result is handed back, so a change they
  // make falls while the rehydration is still waiting for that step.
  std::function<void()> duringRead;
  std::function<void()> duringRestore;
  std::function<void()> duringInitialize;
  // Thrown after the delay and after the hook of the same step. Null, the default, lets the step
  // succeed.
  std::exception_ptr restoreFailure;
  std::exception_ptr initializeFailure;
  std::optional<RootCurrentPackageKeyRestore> restore;
  std::optional<VaultReleaseInitializationRequest> initialization;
  std::vector<std::string> legacyArguments;
  // Whether the marker of the onboarding's e-mail was set while the
  // initialization ran.
  std::optional<bool> markedDuringInitialize;
  RootPairedOnboardingContext paired;
  std::shared_ptr<InMemoryVaultReleaseInitializationMarkerStore> markers =
      std::make_shared<InMemoryVaultReleaseInitializationMarkerStore>();

  RehydrationWorld() {
    // This lambda is a coroutine, so its captured `this` lives in the closure and not in the
    // coroutine frame. The closure kept in the services therefore has to outlive each readback it
    // starts, while token and user are parameters and are copied into the frame.
    rig.root().context().services.readZ7RuntimeReadback =
        [this](std::string token, std::string user) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
      calls.push_back("readback " + token + " " + user);
      co_await rig.scheduler().sleepFor(1s);
      if (duringRead) duringRead();
      co_return readback;
    };
    RootReleaseMaterialRehydrationSteps steps;
    // The answer comes from the flag alone, whatever the readback holds, so a test chooses between
    // resuming and refusing without describing an operation.
    steps.resumesInterruptedOnboarding = [this](const ZelvaneZ7RuntimeReadback&) { return resumesInterrupted; };
    steps.restoreCurrentPackageKeys = [this](RootCurrentPackageKeyRestore r) -> QCoro::Task<void> {
      calls.push_back("restore");
      // Recorded before the delay, so the request can be inspected even when the step then fails
      // or the session changes under it.
      restore = r;
      co_await rig.scheduler().sleepFor(1s);
      if (duringRestore) duringRestore();
      if (restoreFailure) std::rethrow_exception(restoreFailure);
    };
    steps.rehydrateLegacyFromPassword = [this](std::string password, std::string token,
                                               std::string user) -> QCoro::Task<void> {
      calls.push_back("legacy");
      legacyArguments = {password, token, user};
      co_await rig.scheduler().sleepFor(1s);
    };
    steps.resolvePairedOnboardingContext = [this](std::int64_t, std::string,
                                                  ZelvaneRuntimeSession) -> QCoro::Task<RootPairedOnboardingContext> {
      calls.push_back("paired context");
      co_await rig.scheduler().sleepFor(1s);
      co_return paired;
    };
    steps.initializeFromPassword =
        [this](VaultReleaseInitializationRequest r) -> QCoro::Task<VaultReleaseInitializationResult> {
      calls.push_back("initialize");
      // Sampled on entry, before the delay, which proves that the marker was set ahead of the
      // initialization. The address is fixed: a test using another e-mail would read false here.
      markedDuringInitialize = markers->pendingKeys().contains(pendingVaultReleaseInitializationKey("ada@example.com"));
      initialization = r;
      co_await rig.scheduler().sleepFor(1s);
      if (duringInitialize) duringInitialize();
      if (initializeFailure) std::rethrow_exception(initializeFailure);
      co_return VaultReleaseInitializationResult{};
    };
    // The world keeps a share of the same store the rehydration writes to, which is what lets
    // marked() and pendingKeys() see its effect.
    steps.initializationMarkers = markers;
    rig.root().vaultUnlock().releaseMaterialRehydration().setSteps(std::move(steps));
  }

  // Takes the generation as it is now. Advancing the generation after this call makes the request
  // stale, so a test that wants a valid run must not advance it in between.
  RootReleaseMaterialRehydrationRequest request() {
    RootReleaseMaterialRehydrationRequest r(rig.root().authenticationGeneration(), *rig.initial);
    r.password = kPassword;
    return r;
  }

  // Each scripted step sleeps one virtual second and the longest path here has three of them
  // (readback, paired context, initialize), so 30 seconds leave ample room. The outcome may still
  // be unfinished if something else waits, which is why the tests assert `done` before they read
  // the error.
  std::shared_ptr<const TaskOutcome<void>> run(RootReleaseMaterialRehydrationRequest r) {
    auto outcome = observe(
        rig.root().vaultUnlock().releaseMaterialRehydration().rehydrateVaultReleaseMaterialsForProtocol(std::move(r)));
    rig.scheduler().advanceBy(30s);
    return outcome;
  }

  bool marked(const std::string& email) const {
    return markers->pendingKeys().contains(pendingVaultReleaseInitializationKey(email));
  }
};

// The log entry of one readback, token first and user second as the scripted reader writes it.
// Comparing with it also proves that the readback used the vault session's bearer token and not a
// recovery or hosted-auth token.
const std::string kReadback = std::string("readback ") + kSignOutBearer + " " + kSignOutAccount;

// Each refusal must come from the readback's answer before any other step has run. A call list
// holding the readback alone shows that nothing was restored, derived or marked on the way to the
// error.
TEST(RootReleaseMaterialRehydration, TheAccountStatesThatMayNotRestoreAreRefusedAfterTheReadbackAlone) {
  struct Case {
    std::string name;
    ZelvaneZ7AccountState state;
    bool legacyMaterial;
    bool rememberHosted;
    std::optional<std::string> recoveryEmail;
    std::string message;
  };
  // The first three rows supply everything a permitted path could ask for: legacy material, a
  // remembered session and a recovery session with an e-mail. Their refusal can then only come
  // from the account state. The later rows each withhold the one input their state needs, for
  // instance a recovery e-mail of two spaces, which counts as blank.
  const std::vector<Case> cases = {
      {"safety hold", ZelvaneZ7AccountState::safetyHold, true, true, "ada@example.com",
       "Z7 owner-key operations are unavailable while safety hold is active."},
      {"operation pending", ZelvaneZ7AccountState::operationPending, true, true, "ada@example.com",
       "An Z7 owner-key operation is pending reconciliation."},
      {"legacy cutover", ZelvaneZ7AccountState::legacyCutoverRequired, true, true, "ada@example.com",
       "Legacy owner-key cutover requires current owner-key proof."},
      {"before the cutover without legacy material", ZelvaneZ7AccountState::preCutover, false, true, "ada@example.com",
       "PRE_CUTOVER vault unlock requires legacy release materials."},
      {"current without a remembered hosted-auth session", ZelvaneZ7AccountState::current, false, false, std::nullopt,
       "CURRENT Z7 vault unlock requires a fresh step-up session."},
      {"onboarding without a recovery session", ZelvaneZ7AccountState::onboardingRequired, false, true, std::nullopt,
       "Z7 owner-key onboarding must complete before vault unlock."},
      {"onboarding whose recovery session has a blank e-mail", ZelvaneZ7AccountState::onboardingRequired, false, true,
       "  ", "Z7 owner-key onboarding recovery requires the authenticated email."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RehydrationWorld world;
    if (c.rememberHosted) world.rig.rememberHostedSession();
    world.readback = readbackIn(c.state, c.legacyMaterial);
    auto r = world.request();
    // An absent e-mail leaves the whole recovery session out, which differs from a blank one: for
    // an onboarding account the first gives the "must complete" message and the second the
    // "requires the authenticated email" message.
    if (c.recoveryEmail) {
      r.onboardingRecoverySession = recoverySession(*c.recoveryEmail);
      r.onboardingRecoveryHasVerifiedMfaFactor = true;
    }
    auto outcome = world.run(std::move(r));
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(messageOf(outcome->error), c.message);
    // Nothing but the readback: no restore, no legacy write, no marker.
    EXPECT_EQ(world.calls, std::vector<std::string>{kReadback});
    // The rows with a usable address matter here: a marker left by a refused attempt would
    // announce an initialization that never began.
    EXPECT_TRUE(world.markers->pendingKeys().empty());
  }
}

// The pre-cutover path needs neither a hosted-auth session nor a recovery session. It hands the
// password on with the vault session's own token and user id, and no step-up token is involved.
TEST(RootReleaseMaterialRehydration, BeforeTheCutoverTheLegacyVaultKeyIsDerivedFromThePassword) {
  RehydrationWorld world;
  // The true flag is what separates this run from the refused pre-cutover row above, which has the
  // same state without legacy material.
  world.readback = readbackIn(ZelvaneZ7AccountState::preCutover, true);
  auto outcome = world.run(world.request());
  ASSERT_TRUE(outcome->done);
  EXPECT_FALSE(outcome->error) << messageOf(outcome->error);
  EXPECT_EQ(world.calls, (std::vector<std::string>{kReadback, "legacy"}));
  EXPECT_EQ(world.legacyArguments, (std::vector<std::string>{kPassword, kSignOutBearer, kSignOutAccount}));
}

// Checks which session supplies the step-up token for a restore. A recovery session given with the
// request wins over the remembered one, and an aal1 recovery session is refused when a factor is
// verified, before the restore step is reached.
TEST(RootReleaseMaterialRehydration, ACurrentAccountRestoresWithTheStepUpTokenOfItsSource) {
  struct Case {
    std::string name;
    bool rememberHosted;
    bool recovery;
    std::string recoveryAal;
    std::string expectedToken;  // empty: refused by the strict form
  };
  // In the second row both sessions are present and carry different tokens, so only the right
  // choice gives the expected string. In the third the flag for a verified factor is set while the
  // token says aal1, so no token may be used.
  const std::vector<Case> cases = {
      {"the remembered hosted-auth session", true, false, "aal2", RootSignOutRig::hostedAccessToken()},
      {"the onboarding recovery session, not the remembered one", true, true, "aal2", recoveryToken("aal2")},
      {"a recovery session without aal2 while a factor is verified", false, true, "aal1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RehydrationWorld world;
    if (c.rememberHosted) world.rig.rememberHostedSession();
    auto r = world.request();
    int asked = 0;
    r.emailOtpResolver = std::make_shared<const ZelvaneZ2EmailOtpResolver>(
        [&asked](ZelvaneZ2EmailOtpRequest) -> QCoro::Task<std::optional<std::string>> {
          ++asked;
          co_return std::string("123456");
        });
    if (c.recovery) {
      r.onboardingRecoverySession = recoverySession("ada@example.com", c.recoveryAal);
      r.onboardingRecoveryHasVerifiedMfaFactor = true;
    }
    auto outcome = world.run(std::move(r));
    ASSERT_TRUE(outcome->done);
    if (c.expectedToken.empty()) {
      ASSERT_TRUE(outcome->error);
      const std::string message = messageOf(outcome->error);
      // rfind with start position 0 can match only at the very beginning, so this is a prefix
      // test: the error has to be a KeyAuthorityBridgeException. The next check searches inside
      // the text because the exception may wrap the constant in more words.
      EXPECT_EQ(message.rfind("bridge: ", 0), 0u) << message;
      EXPECT_NE(message.find(kZ7FreshStepUpSessionRequired), std::string::npos) << message;
      EXPECT_EQ(world.calls, std::vector<std::string>{kReadback});
      // The refused row recorded no restore, so the checks below would have nothing to read.
      continue;
    }
    EXPECT_FALSE(outcome->error) << messageOf(outcome->error);
    EXPECT_EQ(world.calls, (std::vector<std::string>{kReadback, "restore"}));
    ASSERT_TRUE(world.restore.has_value());
    EXPECT_EQ(world.restore->stepUpAccessToken, c.expectedToken);
    EXPECT_EQ(world.restore->password, kPassword);
    EXPECT_EQ(world.restore->sessionToken, kSignOutBearer);
    EXPECT_EQ(world.restore->userId, kSignOutAccount);
    EXPECT_TRUE(world.restore->failureObserver);
    // The dialog's resolver reaches the Key Authority steps.
    ASSERT_TRUE(world.restore->emailOtpResolver);
    ASSERT_TRUE(world.restore->requireCurrentSession);
    // No sign-out took place in this run, so the guard handed to the step still accepts the
    // session when it is called after the rehydration has ended.
    EXPECT_NO_THROW(world.restore->requireCurrentSession());
    (void)asked;
  }
}

// A sign-out does not interrupt the step in progress. The scripted step finishes, and the check
// after it turns the result into an invalidated attempt, so a restore that itself succeeded still
// ends in an error.
TEST(RootReleaseMaterialRehydration, WorkOfAnOldGenerationOrSessionStopsAtTheNextCheck) {
  struct Case {
    std::string name;
    bool signOutDuringRead;
    bool signOutDuringRestore;
    bool restoreFails;
    std::string message;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"a sign-out while the readback is read", true, false, false, "attempt invalidated", {kReadback}},
      {"a sign-out while the keys are restored", false, true, false, "attempt invalidated", {kReadback, "restore"}},
      {"a restore that fails passes unchanged",
       false,
       false,
       true,
       "other: StateError: restore broke",
       {kReadback, "restore"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RehydrationWorld world;
    // Without a remembered session a current account is refused for want of a step-up token, and
    // neither the restore nor its hook would be reached.
    world.rig.rememberHostedSession();
    RootSignOutRig* rig = &world.rig;
    // Advancing the generation stands for the sign-out. The request was made with the earlier
    // number, so the two no longer match once the readback returns.
    if (c.signOutDuringRead) world.duringRead = [rig] { rig->root().advanceAuthenticationGeneration(); };
    if (c.signOutDuringRestore) world.duringRestore = [rig] { rig->root().advanceAuthenticationGeneration(); };
    if (c.restoreFails) world.restoreFailure = std::make_exception_ptr(StateError("restore broke"));
    auto outcome = world.run(world.request());
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->error);
    const std::string message = messageOf(outcome->error);
    // For this row the table's text serves only to select the branch. The check looks for the
    // thrown words inside the message and so does not depend on how StateError phrases the rest.
    if (c.message.rfind("other: ", 0) == 0) {
      EXPECT_NE(message.find("restore broke"), std::string::npos) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(world.calls, c.calls);
  }
}

// Follows a full onboarding recovery: the marker is present while the initialization runs and gone
// after it succeeds, and the request that reaches the step carries the password, the session, the
// step-up token and the app's heartbeat frequency.
TEST(RootReleaseMaterialRehydration, OnboardingRecoveryMarksTheInitializationBeforeItRunsAndClearsItAfter) {
  RehydrationWorld world;
  world.rig.appState->setHeartbeatFrequencyDays(60);
  world.readback = readbackIn(ZelvaneZ7AccountState::onboardingRequired);
  auto r = world.request();
  r.onboardingRecoverySession = recoverySession("  Ada@Example.com ");
  r.onboardingRecoveryHasVerifiedMfaFactor = false;
  r.emailOtpResolver = std::make_shared<const ZelvaneZ2EmailOtpResolver>(
      [](ZelvaneZ2EmailOtpRequest) -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; });
  r.vaultSetupEmailOtpResolver = std::make_shared<const ZelvaneZ2EmailOtpResolver>(
      [](ZelvaneZ2EmailOtpRequest) -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; });
  // Copied before the request is moved away. Both resolvers of the request answer nothing, so only
  // comparing the pointers tells which of the two was passed on.
  const auto setupResolver = r.vaultSetupEmailOtpResolver;
  auto outcome = world.run(std::move(r));
  ASSERT_TRUE(outcome->done);
  EXPECT_FALSE(outcome->error) << messageOf(outcome->error);
  EXPECT_EQ(world.calls, (std::vector<std::string>{kReadback, "initialize"}));
  // Comparing with an optional separates three results: true for marked, false for not marked, and
  // empty for an initialization that never ran.
  EXPECT_EQ(world.markedDuringInitialize, std::optional<bool>(true));
  EXPECT_FALSE(world.marked("ada@example.com"));
  ASSERT_TRUE(world.initialization.has_value());
  EXPECT_EQ(world.initialization->frequencyDays, 60);
  EXPECT_EQ(world.initialization->password, kPassword);
  EXPECT_EQ(world.initialization->sessionToken, kSignOutBearer);
  EXPECT_EQ(world.initialization->userId, kSignOutAccount);
  EXPECT_EQ(world.initialization->stepUpAccessToken, std::optional<std::string>(recoveryToken("aal2")));
  EXPECT_EQ(world.initialization->emailOtpResolver, setupResolver);
  ASSERT_TRUE(world.initialization->requireCurrentSession);
  EXPECT_NO_THROW(world.initialization->requireCurrentSession());
}

// The marker is cleared only after a success that is still current. In the second row the scripted
// initialization itself completes, yet the sign-out during it is enough to keep the marker.
TEST(RootReleaseMaterialRehydration, AFailedOnboardingRecoveryLeavesItsMarkerForTheNextSignIn) {
  struct Case {
    std::string name;
    bool fails;
    bool signOut;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{{"the initialization fails", true, false, "other"},
                                         {"a sign-out while it runs", false, true, "attempt invalidated"}}) {
    SCOPED_TRACE(c.name);
    RehydrationWorld world;
    world.readback = readbackIn(ZelvaneZ7AccountState::onboardingRequired);
    if (c.fails) world.initializeFailure = std::make_exception_ptr(StateError("initialization broke"));
    RootSignOutRig* rig = &world.rig;
    if (c.signOut) world.duringInitialize = [rig] { rig->root().advanceAuthenticationGeneration(); };
    auto r = world.request();
    r.onboardingRecoverySession = recoverySession("ada@example.com");
    r.onboardingRecoveryHasVerifiedMfaFactor = true;
    auto outcome = world.run(std::move(r));
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->error);
    // Compares only as many characters as the table gives, so "other" matches any text messageOf
    // starts that way, while "attempt invalidated" is compared over its full length.
    EXPECT_EQ(messageOf(outcome->error).substr(0, c.message.size()), c.message);
    EXPECT_TRUE(world.marked("ada@example.com"));
  }
}

// The same pending state is refused in the first test. The one deciding difference is the resume
// answer, which sends the request down the onboarding path to the initialization.
TEST(RootReleaseMaterialRehydration, AnInterruptedOnboardingIsResumedInsteadOfRefusedAsPending) {
  RehydrationWorld world;
  world.readback = readbackIn(ZelvaneZ7AccountState::operationPending);
  world.resumesInterrupted = true;
  auto r = world.request();
  r.onboardingRecoverySession = recoverySession("ada@example.com");
  r.onboardingRecoveryHasVerifiedMfaFactor = true;
  auto outcome = world.run(std::move(r));
  ASSERT_TRUE(outcome->done);
  EXPECT_FALSE(outcome->error) << messageOf(outcome->error);
  EXPECT_EQ(world.calls, (std::vector<std::string>{kReadback, "initialize"}));
}

// With pairing requested, the session and the factor flag both come from the paired context, and
// both have to be answered. The caller's own values are no fallback: in the refused rows they are
// filled in and still do not help.
TEST(RootReleaseMaterialRehydration, APairedRecoveryTakesTheSessionAndFactorOfThePairing) {
  struct Case {
    std::string name;
    bool pairedSession;
    bool pairedFlag;
    std::string message;  // empty: runs
  };
  const std::vector<Case> cases = {
      {"both answered", true, true, ""},
      {"no session answered", false, true, "Z7 owner-key onboarding must complete before vault unlock."},
      {"no factor flag answered", true, false, "Z7 owner-key onboarding must complete before vault unlock."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RehydrationWorld world;
    world.readback = readbackIn(ZelvaneZ7AccountState::onboardingRequired);
    if (c.pairedSession) world.paired.session = recoverySession("ada@example.com", "aal1");
    // An answered false is not the same as no answer. The first row runs with false, and its aal1
    // token is accepted because no factor is verified; the third leaves the flag unset and is
    // refused.
    if (c.pairedFlag) world.paired.hasVerifiedMfaFactor = false;
    auto r = world.request();
    // The caller's own session is replaced by the pairing's.
    r.onboardingRecoverySession = recoverySession("other@example.com");
    r.onboardingRecoveryHasVerifiedMfaFactor = true;
    r.resolvePairedOnboardingRecovery = true;
    auto outcome = world.run(std::move(r));
    ASSERT_TRUE(outcome->done);
    if (c.message.empty()) {
      EXPECT_FALSE(outcome->error) << messageOf(outcome->error);
      EXPECT_EQ(world.calls, (std::vector<std::string>{kReadback, "paired context", "initialize"}));
      ASSERT_TRUE(world.initialization.has_value());
      // The aal1 token can only stem from the paired session, as the caller's session was built
      // with aal2.
      EXPECT_EQ(world.initialization->stepUpAccessToken, std::optional<std::string>(recoveryToken("aal1")));
    } else {
      ASSERT_TRUE(outcome->error);
      EXPECT_EQ(messageOf(outcome->error), c.message);
      EXPECT_EQ(world.calls, (std::vector<std::string>{kReadback, "paired context"}));
    }
  }
}

// Both conditions have to hold. A 404 for another path says nothing about the release materials,
// and a 403 or 500 for the right path does not say that they are absent.
TEST(RootReleaseMaterialRehydration, OnlyA404OfTheReleaseMaterialsPathIsMissingMaterials) {
  struct Case {
    int status;
    std::string path;
    bool missing;
  };
  // The second row shows that the user prefix is not required, and the fourth, which lacks only
  // the final "s", that a near match does not count.
  const std::vector<Case> cases = {
      {404, "/v1/users/11111111-1111-4111-8111-111111111111/vault-release-materials", true},
      {404, "/vault-release-materials", true},
      {404, "/v1/users/11111111-1111-4111-8111-111111111111/z7-runtime", false},
      {404, "/vault-release-material", false},
      {403, "/v1/users/11111111-1111-4111-8111-111111111111/vault-release-materials", false},
      {500, "/vault-release-materials", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.path);
    EXPECT_EQ(isMissingVaultReleaseMaterials(ZelvaneApiException(c.status, "HTTP", c.path)), c.missing);
  }
}

}  // namespace
}  // namespace zelvane
