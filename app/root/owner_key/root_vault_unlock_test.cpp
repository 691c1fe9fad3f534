/*
 * Runs the root's password-only check, password change and unlock against scripted steps, and
 * judges them by their outcome and by what they called on the way. PasswordWorld puts coroutines
 * into the root's services and step tables; its fields decide what they answer or throw. A test
 * sets those fields and remembers a hosted session first, then starts an operation and moves the
 * virtual clock, and last compares the outcome, the call list, the captured arguments and the
 * rig's sign-out counts. Two tests also move the authentication generation while an operation
 * waits. Where the call list is compared whole, an added, dropped or reordered step fails the test
 * even if the answer stays the same.
 */
#include "app/root/owner_key/root_vault_unlock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zelvane_api_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/root/owner_key/root_vault_unlock_steps.h"
#include "app/root/zelvane_app_state.h"
#include "app/signin/vault_release/vault_release_debug_error_record.h"
#include "app/vault_crypto/recovery/vault_package_rehydration_service.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "tests/support/rigs/root_sign_out_rig.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::kSignOutAccount;
using test::kSignOutBearer;
using test::RootSignOutRig;

constexpr const char* kPassword = "correct horse battery staple";
constexpr const char* kNewPassword = "a new and longer passphrase";

// The protocol is reported ready in each readback built here, so cases differ only in the account
// state and in whether legacy material is present.
ZelvaneZ7RuntimeReadback readbackIn(ZelvaneZ7AccountState state, bool legacyMaterial = false) {
  ZelvaneZ7RuntimeReadback readback;
  readback.protocolReady = true;
  readback.accountState = state;
  readback.legacyReleaseMaterialPresent = legacyMaterial;
  return readback;
}

// Turns a failure into a text that tests can compare. The handlers are tried in order, so the
// specific types must stay above std::exception. A type not listed gets the prefix "other: ",
// which keeps it from equalling an expected message by accident. The pointer must not be null,
// since rethrowing a null one is undefined.
std::string messageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const VaultReleaseProtocolException& e) {
    return e.message();
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    return "attempt invalidated";
  } catch (const ZelvaneVaultSessionSupersededException&) {
    return "session superseded";
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

// The root with a real device-bound session (account A), the real sign-out
// chain of the rig, and every step of the password operations scripted on
// virtual time: each step notes itself in `calls`.
struct PasswordWorld {
  // Declared first and so destroyed last: the API client below holds a clock that points into this
  // rig's scheduler.
  RootSignOutRig rig;
  std::vector<std::string> calls;
  ZelvaneZ7RuntimeReadback readback = readbackIn(ZelvaneZ7AccountState::current);
  bool readbackFails = false;
  // The owner-key check: answers true, or fails as a wrong password does.
  bool ownerKeyOpens = true;
  // Holds the arguments of the latest owner-key check; empty means the check was never reached.
  std::optional<RootCurrentOwnerKeyCheck> ownerKeyCheck;
  std::vector<ZelvaneEmailCodeReason> reasons;
  // The legacy check: answers, or fails when none.
  std::optional<bool> legacyAnswer = true;
  // The password change: its result, or a failure.
  std::exception_ptr changeFailure;
  std::optional<RootPasswordChangeRun> changeRun;
  // Set between the change's session check and its scripted failure, so a test can tell a change
  // stopped by the check from one that failed afterwards.
  bool changeCheckPassed = false;
  // Optional hook that runs when the key restore has waited, just before it returns; a test uses
  // it to change the root's state midway.
  std::function<void()> duringRestore;
  std::vector<std::string> packageRehydrations;
  std::unique_ptr<ZelvaneApiClient> apiClient;

  // The scripted steps capture `this`, so a world has to stay where it was built; copying or
  // moving it would leave the steps writing to the old object.
  PasswordWorld() {
    RootServices& services = rig.root().context().services;
    // The strings are taken by value because the coroutine outlives the call that starts it. The
    // call is noted before the wait, so a readback that fails still appears in the list.
    services.readZ7RuntimeReadback = [this](std::string token,
                                            std::string user) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
      calls.push_back("readback " + token + " " + user);
      co_await rig.scheduler().sleepFor(1s);
      if (readbackFails) throw StateError("readback broke");
      co_return readback;
    };
    // The package listing is scripted: the client only has to exist.
    ZelvaneApiClient::Dependencies dependencies;
    dependencies.deviceSigningKeyStore = rig.keyStore;
    dependencies.httpClient = rig.base().hostedAuth;
    dependencies.config = ZelvaneApiConfig::fromSetting("https://api.zelvane.test/");
    // An empty owner with a raw pointer gives a shared_ptr that deletes nothing: the clock still
    // belongs to the rig's scheduler.
    dependencies.clock = std::shared_ptr<const Clock>(std::shared_ptr<void>(), &rig.scheduler().clock());
    apiClient = std::make_unique<ZelvaneApiClient>(std::move(dependencies));
    // The services get a plain pointer; ownership stays with this struct.
    services.apiClient = apiClient.get();
    services.rehydrateEncryptedPackages = [this](const ZelvaneApiClient&, std::string, std::function<void()> guard,
                                                 std::string token,
                                                 std::string user) -> QCoro::Task<VaultPackageRehydrationResult> {
      calls.push_back("packages");
      packageRehydrations.push_back(token + " " + user);
      co_await rig.scheduler().sleepFor(1s);
      // The caller's guard runs after the wait, so it judges the state at the end of the listing
      // and not at its start. If it throws, no result is returned.
      guard();
      co_return VaultPackageRehydrationResult{};
    };

    RootVaultUnlockSteps steps;
    steps.emailOtpResolverFor = [this](ZelvaneEmailCodeReason reason) {
      // The reason is noted when a resolver is made, not when a code is asked for, so `reasons`
      // counts resolvers. The resolver itself answers with no code.
      reasons.push_back(reason);
      return ZelvaneEmailOtpResolver(
          [](ZelvaneDeviceAuthorizationChallenge) -> QCoro::Task<std::optional<std::string>> {
            co_return std::nullopt;
          });
    };
    steps.checkCurrentOwnerKey = [this](RootCurrentOwnerKeyCheck check) -> QCoro::Task<bool> {
      calls.push_back("owner key");
      ownerKeyCheck = check;
      co_await rig.scheduler().sleepFor(1s);
      // A wrong password shows up as an exception here and never as false, so turning it into an
      // answer is left to the operation under test.
      if (!ownerKeyOpens) throw StateError("Z7 owner key failed to unwrap.");
      co_return true;
    };
    steps.readReleaseMaterials = [this](std::string token, std::string user) -> QCoro::Task<VaultReleaseMaterials> {
      calls.push_back("materials " + token + " " + user);
      co_await rig.scheduler().sleepFor(1s);
      co_return VaultReleaseMaterials{};
    };
    steps.verifyLegacyPassword = [this](std::string password, VaultReleaseMaterials) -> QCoro::Task<bool> {
      calls.push_back("legacy check " + password);
      co_await rig.scheduler().sleepFor(1s);
      // Two kinds of refusal are kept apart: false is a completed check that says no, while an
      // empty answer throws as a wrap that cannot be opened.
      if (!legacyAnswer) throw StateError("Password-wrapped vault key failed integrity checks.");
      co_return *legacyAnswer;
    };
    steps.changePassword = [this](RootPasswordChangeRun run) -> QCoro::Task<ZelvanePasswordChangeResult> {
      calls.push_back("change");
      changeRun = run;
      co_await rig.scheduler().sleepFor(1s);
      // The check is called after the wait, so a session or generation that changed during that
      // second is noticed. When it throws, neither the flag nor the scripted failure below is
      // reached.
      run.requireCurrentSession();
      changeCheckPassed = true;
      if (changeFailure) std::rethrow_exception(changeFailure);
      co_return ZelvanePasswordChangeResult{"op-1", ZelvanePasswordChangeTransactionState::committed};
    };
    rig.root().vaultUnlock().setSteps(std::move(steps));

    // The unlock's CURRENT restore, scripted the same way.
    RootReleaseMaterialRehydrationSteps rehydration;
    rehydration.restoreCurrentPackageKeys = [this](RootCurrentPackageKeyRestore restore) -> QCoro::Task<void> {
      // Four characters of the token are enough to tell which one arrived; expectations must cut
      // theirs to the same length.
      calls.push_back("restore " + restore.stepUpAccessToken.substr(0, 4));
      co_await rig.scheduler().sleepFor(1s);
      // Calling an empty std::function would throw, hence the test. Running it after the wait
      // means the unlock finds the changed state as soon as the restore returns.
      if (duringRestore) duringRestore();
    };
    rig.root().vaultUnlock().releaseMaterialRehydration().setSteps(std::move(rehydration));
  }

  // Drives a task by moving virtual time by 30 seconds. The longest scripted path has three steps
  // of one second, for example readback, materials and legacy check. Nothing here proves that the
  // task ended, so callers must look at `done` before they use the value or the error.
  template <typename T>
  std::shared_ptr<const TaskOutcome<T>> run(QCoro::Task<T> task) {
    auto outcome = observe(std::move(task));
    rig.scheduler().advanceBy(30s);
    return outcome;
  }
};

// The full text of a readback made with the runtime's own token and account; comparing with it
// checks both arguments as well as the call.
const std::string kReadback = std::string("readback ") + kSignOutBearer + " " + kSignOutAccount;

TEST(RootVaultUnlock, ThePasswordCheckAnswersByTheAccountStateAndNeverThrows) {
  struct Case {
    std::string name;
    ZelvaneZ7AccountState state;
    bool legacyMaterial;
    bool rememberHosted;
    // Empty stands for the rig's own account; a value remembers the hosted session under that
    // other user. It has no effect when rememberHosted is false.
    std::optional<std::string> hostedUser;
    bool ownerKeyOpens;
    // Empty makes the legacy check throw, unlike false, which is a plain no.
    std::optional<bool> legacyAnswer;
    bool readbackFails;
    bool answer;
    std::vector<std::string> calls;
  };
  const std::string materials = std::string("materials ") + kSignOutBearer + " " + kSignOutAccount;
  const std::string legacy = std::string("legacy check ") + kPassword;
  // Each row leaves one cause for its answer. The rows from onboarding to the safety hold have
  // legacy material and steps that would say yes, so only the account state can lead to false. In
  // the last row the owner key would open, so the false comes from the broken readback. The call
  // lists show where a check stops: a current account with another user's hosted session ends
  // after the readback, and a pre-cutover one with material goes on to the materials and then the
  // legacy check.
  const std::vector<Case> cases = {
      {"current: the owner key opens",
       ZelvaneZ7AccountState::current,
       false,
       true,
       std::nullopt,
       true,
       true,
       false,
       true,
       {kReadback, "owner key"}},
      {"current: the owner key does not open",
       ZelvaneZ7AccountState::current,
       false,
       true,
       std::nullopt,
       false,
       true,
       false,
       false,
       {kReadback, "owner key"}},
      {"current without a remembered hosted-auth session",
       ZelvaneZ7AccountState::current,
       false,
       false,
       std::nullopt,
       true,
       true,
       false,
       false,
       {kReadback}},
      {"current with another account's hosted-auth session",
       ZelvaneZ7AccountState::current,
       false,
       true,
       "9a4e1c77-3f20-4d8b-b6a1-52c0e9d4f308",
       true,
       true,
       false,
       false,
       {kReadback}},
      {"before the cutover without legacy material",
       ZelvaneZ7AccountState::preCutover,
       false,
       true,
       std::nullopt,
       true,
       true,
       false,
       false,
       {kReadback}},
      {"before the cutover: the legacy check says yes",
       ZelvaneZ7AccountState::preCutover,
       true,
       true,
       std::nullopt,
       true,
       true,
       false,
       true,
       {kReadback, materials, legacy}},
      {"before the cutover: the legacy check says no",
       ZelvaneZ7AccountState::preCutover,
       true,
       true,
       std::nullopt,
       true,
       false,
       false,
       false,
       {kReadback, materials, legacy}},
      {"before the cutover: the wrap does not open",
       ZelvaneZ7AccountState::preCutover,
       true,
       true,
       std::nullopt,
       true,
       std::nullopt,
       false,
       false,
       {kReadback, materials, legacy}},
      {"onboarding",
       ZelvaneZ7AccountState::onboardingRequired,
       true,
       true,
       std::nullopt,
       true,
       true,
       false,
       false,
       {kReadback}},
      {"legacy cutover",
       ZelvaneZ7AccountState::legacyCutoverRequired,
       true,
       true,
       std::nullopt,
       true,
       true,
       false,
       false,
       {kReadback}},
      {"operation pending",
       ZelvaneZ7AccountState::operationPending,
       true,
       true,
       std::nullopt,
       true,
       true,
       false,
       false,
       {kReadback}},
      {"safety hold",
       ZelvaneZ7AccountState::safetyHold,
       true,
       true,
       std::nullopt,
       true,
       true,
       false,
       false,
       {kReadback}},
      {"the readback fails",
       ZelvaneZ7AccountState::current,
       false,
       true,
       std::nullopt,
       true,
       true,
       true,
       false,
       {kReadback}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each row keeps the call list and the remembered session from leaking into
    // the next one.
    PasswordWorld world;
    if (c.rememberHosted) world.rig.rememberHostedSession(c.hostedUser.value_or(kSignOutAccount));
    world.readback = readbackIn(c.state, c.legacyMaterial);
    world.readbackFails = c.readbackFails;
    world.ownerKeyOpens = c.ownerKeyOpens;
    world.legacyAnswer = c.legacyAnswer;
    auto outcome = world.run(world.rig.root().vaultUnlock().verifyVaultPasswordOnly(*world.rig.initial, kPassword));
    ASSERT_TRUE(outcome->done);
    // Even the rows whose steps throw must end in an answer without an error. The streamed text is
    // evaluated only when the assertion fails, so messageOf never sees a null pointer here.
    ASSERT_FALSE(outcome->error) << messageOf(outcome->error);
    EXPECT_EQ(*outcome->value, c.answer);
    EXPECT_EQ(world.calls, c.calls);
  }
}

// Both entry points must reach the same owner-key step and differ in the e-mail code reason: plain
// verification asks under revokeDevice, the export variant under exportVault.
TEST(RootVaultUnlock, TheOwnerKeyCheckGetsTheStepUpTokenAndTheCodesOfItsReason) {
  struct Case {
    std::string name;
    bool forExport;
    ZelvaneEmailCodeReason reason;
  };
  for (const auto& c : std::vector<Case>{{"device revocation", false, ZelvaneEmailCodeReason::revokeDevice},
                                         {"export", true, ZelvaneEmailCodeReason::exportVault}}) {
    SCOPED_TRACE(c.name);
    PasswordWorld world;
    world.rig.rememberHostedSession();
    RootVaultUnlock& unlock = world.rig.root().vaultUnlock();
    auto outcome = world.run(c.forExport ? unlock.verifyVaultPasswordOnlyForExport(*world.rig.initial, kPassword)
                                         : unlock.verifyVaultPasswordOnly(*world.rig.initial, kPassword));
    ASSERT_TRUE(outcome->done && !outcome->error);
    EXPECT_TRUE(*outcome->value);
    // Equality with a one-element list also proves that a single resolver was made.
    EXPECT_EQ(world.reasons, std::vector<ZelvaneEmailCodeReason>{c.reason});
    ASSERT_TRUE(world.ownerKeyCheck.has_value());
    // Two tokens travel in the check and must not be swapped: the hosted-auth token is the step-up
    // token, the device session's bearer is the session token.
    EXPECT_EQ(world.ownerKeyCheck->stepUpAccessToken, RootSignOutRig::hostedAccessToken());
    EXPECT_EQ(world.ownerKeyCheck->password, kPassword);
    EXPECT_EQ(world.ownerKeyCheck->sessionToken, kSignOutBearer);
    EXPECT_EQ(world.ownerKeyCheck->userId, kSignOutAccount);
    EXPECT_TRUE(world.ownerKeyCheck->emailOtpResolver);
    EXPECT_TRUE(world.ownerKeyCheck->failureObserver);
  }
}

// The caller may hold a session whose token has since been replaced. With the same session id the
// runtime's current token is used; with a different id the check stays with the session it was
// given.
TEST(RootVaultUnlock, ThePasswordCheckRunsForTheRuntimesSuccessorOfTheGivenSession) {
  struct Case {
    std::string name;
    bool sameFamily;
    std::string readWith;
  };
  const std::vector<Case> cases = {
      {"an older token of the runtime's family", true, kReadback},
      {"a session of another family", false, std::string("readback z1.b2xkZXI.c2ln ") + kSignOutAccount},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasswordWorld world;
    world.rig.rememberHostedSession();
    const ZelvaneRuntimeSession& current = *world.rig.initial;
    // The given session always carries a token other than the runtime's, and the session id alone
    // varies between the cases. So a readback with the runtime's bearer can only mean that the
    // session was replaced by its successor.
    const ZelvaneRuntimeSession given(current.userId(),
                                      c.sameFamily ? current.sessionId() : "66666666-6666-4666-8666-666666666666",
                                      current.deviceId(), current.deviceGeneration(), current.audience(),
                                      "z1.b2xkZXI.c2ln", current.expiresAt(), current.leaseExpiresAt());
    auto outcome = world.run(world.rig.root().vaultUnlock().verifyVaultPasswordOnly(given, kPassword));
    ASSERT_TRUE(outcome->done && !outcome->error);
    ASSERT_FALSE(world.calls.empty());
    // Just the first call is compared, since it already shows which token was chosen.
    EXPECT_EQ(world.calls.front(), c.readWith);
  }
}

TEST(RootVaultUnlock, AFailedPasswordCheckIsRecordedUnderItsStageWhenTheDeveloperFlagIsSet) {
  for (const bool flag : {true, false}) {
    SCOPED_TRACE(flag ? "flag set" : "flag unset");
    PasswordWorld world;
    world.rig.rememberHostedSession();
    // Without this preference the same failure must leave no record, which the second round
    // checks.
    if (flag) world.rig.preferences.setBool(std::string(kVaultReleaseDebugFlagKey), true);
    world.ownerKeyOpens = false;
    auto outcome = world.run(world.rig.root().vaultUnlock().verifyVaultPasswordOnly(*world.rig.initial, kPassword));
    ASSERT_TRUE(outcome->done && !outcome->error);
    EXPECT_FALSE(*outcome->value);
    const auto record = world.rig.preferences.getString(std::string(kVaultReleaseDebugRecordKey));
    if (!flag) {
      EXPECT_FALSE(record.has_value());
      continue;
    }
    ASSERT_TRUE(record.has_value());
    // The stage is looked for as a part of the text, so the other contents of the record may
    // change freely.
    EXPECT_NE(record->find("device-revocation-password-fallback"), std::string::npos) << *record;
    // The record is stored in the preferences, so the typed password must not be found in it.
    EXPECT_EQ(record->find(kPassword), std::string::npos) << *record;
  }
}

// No token, an empty one and one of blanks alone count as the same thing. The hosted session is
// remembered and the request is otherwise complete, so the session token is the one reason for the
// refusal, and the empty call list shows that the change step was never started.
TEST(RootVaultUnlock, APasswordChangeWithoutTheSessionTokenIsRefusedBeforeAnythingElse) {
  for (const std::optional<std::string>& token :
       std::vector<std::optional<std::string>>{std::nullopt, std::string(), std::string(" \t ")}) {
    // The brackets make an empty or blank token visible in the trace.
    SCOPED_TRACE(token ? "[" + *token + "]" : "none");
    PasswordWorld world;
    world.rig.rememberHostedSession();
    const ZelvanePasswordChangeRequest request = ZelvanePasswordChangeRequest::authenticated(
        kSignOutAccount, token, RootSignOutRig::hostedAccessToken(), kPassword, kNewPassword, {});
    auto outcome = world.run(world.rig.root().vaultUnlock().executeZ7PasswordChange(request));
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(messageOf(outcome->error), "Authenticated Z7 password re-key requires the exact Z2 session.");
    EXPECT_TRUE(world.calls.empty());
    EXPECT_TRUE(world.rig.logoutReasons.empty());
  }
}

TEST(RootVaultUnlock, ACommittedPasswordChangeSignsOutExactlyOnceAndAFailedOneNotAtAll) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the transaction fails" : "the transaction commits");
    PasswordWorld world;
    world.rig.rememberHostedSession();
    if (fails) world.changeFailure = std::make_exception_ptr(StateError("commit broke"));
    // The token is padded with blanks and a line break on purpose; the run must receive it
    // trimmed, as the comparison with the bare bearer below checks.
    const ZelvanePasswordChangeRequest request =
        ZelvanePasswordChangeRequest::authenticated(kSignOutAccount, std::string("  ") + kSignOutBearer + "\n",
                                                    RootSignOutRig::hostedAccessToken(), kPassword, kNewPassword, {});
    // Read before the change starts, so the failing round can show that the generation did not
    // move.
    const std::int64_t before = world.rig.root().authenticationGeneration();
    auto outcome = world.run(world.rig.root().vaultUnlock().executeZ7PasswordChange(request));
    // Extra time lets the sign-out chain finish and would let a second sign-out, if one were
    // started, show up in the counts.
    world.rig.scheduler().advanceBy(120s);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(world.calls, std::vector<std::string>{"change"});
    ASSERT_TRUE(world.changeRun.has_value());
    EXPECT_EQ(world.changeRun->sessionToken, kSignOutBearer);
    EXPECT_EQ(world.changeRun->request.userId, kSignOutAccount);
    EXPECT_EQ(world.changeRun->request.newPassword, kNewPassword);
    // The change's check held while the transaction ran.
    EXPECT_TRUE(world.changeCheckPassed);
    if (fails) {
      ASSERT_TRUE(outcome->error);
      // Searched for and not compared, because messageOf puts its "other: " prefix before the text
      // of a StateError.
      EXPECT_NE(messageOf(outcome->error).find("commit broke"), std::string::npos);
      EXPECT_TRUE(world.rig.logoutReasons.empty());
      EXPECT_EQ(world.rig.root().authenticationGeneration(), before);
      EXPECT_TRUE(world.rig.runtime->currentSession().has_value());
      continue;
    }
    ASSERT_FALSE(outcome->error) << messageOf(outcome->error);
    // The caller still gets the result of the transaction although the session it ran under is
    // gone.
    EXPECT_EQ(outcome->value->transactionId, "op-1");
    EXPECT_EQ(world.rig.logoutReasons,
              std::vector<ZelvaneCurrentAppLogoutReason>{ZelvaneCurrentAppLogoutReason::userInitiated});
    EXPECT_EQ(world.rig.logoutsCompleted, 1);
    EXPECT_EQ(world.rig.revokeCalls.size(), 1u);
    EXPECT_FALSE(world.rig.runtime->currentSession().has_value());
  }
}

TEST(RootVaultUnlock, APasswordChangeOfAnOldGenerationFailsItsCheckAndDoesNotSignOut) {
  PasswordWorld world;
  world.rig.rememberHostedSession();
  const ZelvanePasswordChangeRequest request = ZelvanePasswordChangeRequest::authenticated(
      kSignOutAccount, std::string(kSignOutBearer), RootSignOutRig::hostedAccessToken(), kPassword, kNewPassword, {});
  // run() would finish the change before the generation could move, so the task is observed here
  // and the clock is advanced by hand after the move. The step then wakes into a newer generation,
  // its session check throws, and neither the commit nor the sign-out follows.
  auto outcome = observe(world.rig.root().vaultUnlock().executeZ7PasswordChange(request));
  world.rig.root().advanceAuthenticationGeneration();
  world.rig.scheduler().advanceBy(30s);
  ASSERT_TRUE(outcome->done);
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(messageOf(outcome->error), "attempt invalidated");
  EXPECT_FALSE(world.changeCheckPassed);
  EXPECT_TRUE(world.rig.logoutReasons.empty());
}

TEST(RootVaultUnlock, TheUnlockRestoresConfirmsAndRehydratesThePackagesOfItsSession) {
  PasswordWorld world;
  world.rig.rememberHostedSession();
  // Asserted first so that the confirmation at the end can only come from this unlock.
  ASSERT_FALSE(world.rig.appState->vaultReleaseMaterialsConfirmed());
  // Yields a callable bound to the generation of this moment; the password is given when it is
  // called.
  auto unlock =
      world.rig.root().vaultUnlock().unlockVaultKeysForGeneration(world.rig.root().authenticationGeneration());
  auto outcome = world.run(unlock(kPassword));
  ASSERT_TRUE(outcome->done);
  ASSERT_FALSE(outcome->error) << messageOf(outcome->error);
  // The order matters: the account state is read, then the keys are restored with the step-up
  // token, and the packages are fetched last, once there are keys for them.
  EXPECT_EQ(world.calls, (std::vector<std::string>{
                             kReadback, "restore " + RootSignOutRig::hostedAccessToken().substr(0, 4), "packages"}));
  EXPECT_EQ(world.reasons, std::vector<ZelvaneEmailCodeReason>{ZelvaneEmailCodeReason::vaultAccess});
  EXPECT_TRUE(world.rig.appState->vaultReleaseMaterialsConfirmed());
  EXPECT_EQ(world.packageRehydrations, std::vector<std::string>{std::string(kSignOutBearer) + " " + kSignOutAccount});
}

// An unlock belongs to the generation it was started for. Whether that ends before the start or
// midway, it must fail, leave the materials unconfirmed and call nothing further; the message
// tells a moved generation from a missing session.
TEST(RootVaultUnlock, AnUnlockThatWentStaleConfirmsNothing) {
  struct Case {
    std::string name;
    bool staleAtStart;
    bool noSession;
    std::string message;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"a generation moved before the start", true, false, "attempt invalidated", {}},
      {"no device-bound session", false, true, "session superseded", {}},
      {"a sign-out while the keys are restored",
       false,
       false,
       "attempt invalidated",
       {kReadback, "restore " + RootSignOutRig::hostedAccessToken().substr(0, 4)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasswordWorld world;
    world.rig.rememberHostedSession();
    // Read before the next line may move it on, which is what makes the first case stale from the
    // start.
    const std::int64_t generation = world.rig.root().authenticationGeneration();
    if (c.staleAtStart) world.rig.root().advanceAuthenticationGeneration();
    if (c.noSession) world.rig.root().context().services.sessionRuntime = nullptr;
    RootSignOutRig* rig = &world.rig;
    // This hook is set for a case with neither flag, so a new row with both false also gets a
    // sign-out midway. Traced: the unlock starts with generation g, the readback and the restore
    // each take a second, the hook then moves the root past g, and "packages" never appears in the
    // list.
    if (!c.staleAtStart && !c.noSession) world.duringRestore = [rig] { rig->root().advanceAuthenticationGeneration(); };
    auto outcome = world.run(world.rig.root().vaultUnlock().unlockVaultKeys(kPassword, generation));
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(messageOf(outcome->error), c.message);
    EXPECT_EQ(world.calls, c.calls);
    EXPECT_FALSE(world.rig.appState->vaultReleaseMaterialsConfirmed());
  }
}

}  // namespace
}  // namespace zelvane
