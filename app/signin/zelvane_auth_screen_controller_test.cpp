// The sign-in screen's controller on the loopback fakes with scripted root
// callbacks (zelvane_auth_screen_rig_fake.h).
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/auth/zelvane_device_session_configuration_exception.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/signin/zelvane_auth_screen_rig_fake.h"
#include "app/signin/zelvane_email_code_dialog.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"

namespace zelvane {
namespace {

using testing::bytesOf;
using testing::kAccessCompleted;
using testing::kEmail;
using testing::kOtherEmail;
using testing::kPassword;
using testing::kSubmitError;
using testing::kVerificationFailed;
using Rig = testing::AuthScreenRig;

// ---- Failure mapping ----------------------------------------------------------------

// The e-mail code dialog on top of the navigator, once it is there.
ZelvaneEmailCodeDialogController* awaitCodeDialog(RootNavigator& navigator, std::size_t routes) {
  // Stays null when the five seconds run out. The result of the wait is discarded, so a caller has
  // to assert on the pointer before using it.
  ZelvaneEmailCodeDialogController* found = nullptr;
  (void)QTest::qWaitFor(
      [&]() {
        const auto top = navigator.top();
        // The route count is tested as well as the controller's type. With one code dialog already
        // open, the type alone would match that dialog at once;
        // NestedCodePromptsKeepTheNavigatorUntilBothClosed therefore waits for 2 routes for the
        // outer prompt and for 3 for the inner one.
        found = top && navigator.routes().size() == routes
                    ? qobject_cast<ZelvaneEmailCodeDialogController*>(top->controller())
                    : nullptr;
        return found != nullptr;
      },
      5000);
  return found;
}

// One way for an attempt to fail, with the messages it must leave. A row holds only what differs;
// FailureMappingTable sends each row through the same submit and the same checks of the end state.
struct MappingRow {
  const char* name;
  // Sets up the failure before the submit.
  std::function<void(Rig&)> arrange;
  // Compared as a whole list: an empty vector demands silence, and a second snack after the right
  // one fails the row too.
  std::vector<QString> snacks;
  ZelvaneAuthMode mode = ZelvaneAuthMode::signIn;
  // Runs while the attempt is under way (a dialog to answer).
  std::function<void(Rig&)> during{};
};

// The root's rememberAuthSession fails with the failure, after the device and vault steps.
std::function<void(Rig&)> rememberFails(std::function<std::exception_ptr()> failure) {
  // The factory is captured by value because the returned lambda outlives this call. The exception
  // is built when the row is arranged, not when the table is.
  return [failure](Rig& rig) {
    // With the device bound, the attempt passes the device step without an e-mail code dialog and
    // so gets as far as the root's callback. Without it the attempt would stop at that dialog, as
    // the cancelled e-mail code row does.
    rig.bindDevice(rig.userId);
    rig.rememberFailure = failure();
  };
}

// Whatever the failure, an attempt has to end in the same state: not busy, nobody authenticated,
// no open attempt and no password kept. The snack is the only thing that varies between the rows.
TEST(ZelvaneAuthScreenControllerTest, FailureMappingTable) {
  const QString requirements = "Minimum 8 characters, with uppercase, lowercase, digit, and symbol.";
  const QString pairing =
      "This account already has an authorized device. Open Zelvane on that device and add this one from Authorized "
      "devices.";
  const std::vector<MappingRow> rows = {
      // The hosted service refuses the sign-up's password: found in a breach
      // (weak with reason "pwned") or weak for another reason.
      {"leaked password",
       [](Rig& rig) { rig.hosted.addBreachedPassword(kPassword); },
       {"This password appears in a known data breach. Choose a new, unique password."},
       ZelvaneAuthMode::registerAccount},
      {"weak password",
       [](Rig& rig) { rig.hosted.setMinimumPasswordLength(20); },
       {requirements},
       ZelvaneAuthMode::registerAccount},
      {"other hosted refusal",
       [](Rig& rig) { rig.hosted.addUser("new@example.com", kPassword); },
       {kSubmitError},
       ZelvaneAuthMode::registerAccount},
      // The installation's first registration asks the e-mailed code; the
      // person cancels the dialog and the runtime fails as cancelled.
      {"cancelled e-mail code",
       [](Rig&) {},
       {},
       ZelvaneAuthMode::signIn,
       [](Rig& rig) {
         // Two routes are the one that was there before the submit and the code dialog on top of
         // it.
         ZelvaneEmailCodeDialogController* dialog = awaitCodeDialog(rig.navigator, 2);
         // A failed assertion leaves only this lambda. The row then goes on to wait for the
         // attempt, which nobody has answered, and fails there as well.
         ASSERT_NE(dialog, nullptr);
         dialog->cancel();
       }},
      {"e-mail code attempts exhausted",
       rememberFails([] {
         return std::make_exception_ptr(
             ZelvaneZ2EmailOtpResolutionException(ZelvaneZ2EmailOtpFailure::attemptsExhausted));
       }),
       {kSubmitError}},
      {"hosted-auth configuration",
       rememberFails([] { return std::make_exception_ptr(ZelvaneSupabaseAuthConfigurationException("missing")); }),
       {"Protected access configuration is not available."}},
      {"device-session configuration",
       rememberFails([] { return std::make_exception_ptr(ZelvaneDeviceSessionConfigurationException("missing")); }),
       {"Configure device identity before signing in."}},
      // The account-level refusals of the app server.
      {"level-2 recovery on another device",
       rememberFails([] {
         // The exception's second argument is the code that the text is chosen by. The status
         // cannot decide it: two rows further down also fail with 403 and expect different texts.
         return std::make_exception_ptr(
             ZelvaneApiException(409, "level2_recovery_in_progress", "/v1/users/u/session-token"));
       }),
       {"A recovery of this account is finishing on another device. If you did not start it, stop it with the link "
        "in the recovery email."}},
      {"setup open on another device",
       rememberFails([] {
         return std::make_exception_ptr(
             ZelvaneApiException(403, "onboarding_restart_device_in_use", "/v1/users/u/devices"));
       }),
       {"Vault setup is open on another device. Continue there, or try again in 15 minutes."}},
      {"device pairing required",
       [](Rig& rig) {
         // This refusal comes from the app server's challenge request and not from the root's
         // callback. The device is left unbound on purpose, since a bound one would not ask for a
         // registration challenge and the queued 403 would not be taken there.
         rig.z2.server.enqueueAnswer("POST", "/v1/users/" + rig.userId + "/devices/challenges",
                                     FakeAppServer::error(403, "device_pairing_required"));
       },
       {pairing}},
      {"account being closed",
       rememberFails([] {
         // Same status as the refusal for a setup open on another device, but another code and so
         // another text.
         return std::make_exception_ptr(
             ZelvaneApiException(403, "account_closure_in_progress", "/v1/users/u/session-token"));
       }),
       {"This account is being closed: access is no longer available."}},
      {"other API failure",
       rememberFails(
           [] { return std::make_exception_ptr(ZelvaneApiException(500, "HTTP 500", "/v1/users/u/session-token")); }),
       {kSubmitError}},
      {"anything else", rememberFails([] { return std::make_exception_ptr(StateError("boom")); }), {kSubmitError}},
  };
  for (const MappingRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new rig for each row keeps queued answers, hosted users and recorded snacks of one failure
    // out of the next.
    Rig rig;
    row.arrange(rig);
    auto screen = rig.screen(row.mode);
    // A sign-up needs an address that the hosted fake does not hold yet. The row for the other
    // hosted refusal adds this very address first, and that is what makes its sign-up fail.
    const QString email = row.mode == ZelvaneAuthMode::signIn ? QString(kEmail) : QStringLiteral("new@example.com");
    // The attempt is observed and not run to completion here, because the cancelled-code row has
    // to act while the attempt is still waiting for its dialog.
    const auto attempt = observe(screen->submitAttempt(email, kPassword, {}));
    if (row.during) row.during(rig);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return attempt->done; }, 10000));
    // The attempt handles its failure itself by showing a snack; none of these exceptions may
    // reach the caller of submitAttempt.
    EXPECT_FALSE(attempt->error);
    EXPECT_EQ(rig.snacks, row.snacks);
    EXPECT_FALSE(screen->busy());
    EXPECT_EQ(rig.authenticated, 0);
    EXPECT_FALSE(screen->attemptGeneration().has_value());
    EXPECT_FALSE(screen->hasPendingPassword());
    // A refused sign-up leaves no marker of a pending vault setup.
    if (row.mode == ZelvaneAuthMode::registerAccount) {
      EXPECT_FALSE(runToCompletion(rig.markers.hasPending("new@example.com")));
    }
  }
}

// The hosted service refuses the password request itself, so the attempt ends before the device
// step and no session challenge is counted.
TEST(ZelvaneAuthScreenControllerTest, AWrongPasswordFromTheServiceShowsTheSubmitError) {
  Rig rig;
  auto screen = rig.screen();
  rig.submit(*screen, kEmail, "Wrong-Password-1");
  EXPECT_EQ(rig.snacks, std::vector<QString>{kSubmitError});
  EXPECT_EQ(rig.passwordClears, 0);  // the form stays filled
  EXPECT_EQ(rig.z2.routes.count(FakeZ2SessionRoutes::Step::sessionChallenge), 0);
}

// The table above covers the text of this refusal; here its side effects count. The user's local
// data is purged and the session invalidated, once each and for the id of the user who signed in.
TEST(ZelvaneAuthScreenControllerTest, AnAccountBeingClosedPurgesSignsOutAndSaysSo) {
  Rig rig;
  rig.bindDevice(rig.userId);
  // The code has a blank at both ends and must still be recognised, so an exact comparison with
  // the raw string would miss it.
  rig.rememberFailure =
      std::make_exception_ptr(ZelvaneApiException(403, " account_closure_in_progress ", "/v1/users/u/session-token"));
  auto screen = rig.screen();
  rig.submit(*screen);
  EXPECT_EQ(rig.purged, std::vector<std::string>{rig.userId});
  EXPECT_EQ(rig.invalidated, std::vector<std::string>{rig.userId});
  EXPECT_EQ(rig.snacks, std::vector<QString>{"This account is being closed: access is no longer available."});
}

TEST(ZelvaneAuthScreenControllerTest, ALevel2CompletionOfTheTypedEmailHandsOverToTheResumeRoute) {
  // Known before the device step (no device request), or learnt from the
  // server's level-2 refusal after it.
  for (const bool fromRefusal : {false, true}) {
    SCOPED_TRACE(fromRefusal ? "the server's refusal" : "before the device step");
    Rig rig;
    rig.bindDevice(rig.userId);
    if (fromRefusal) {
      // The recovery becomes visible only while the vault step runs. The check before the device
      // step therefore finds nothing, the device session is made, and the 409 from
      // rememberAuthSession makes the screen look a second time.
      rig.rehydrate = [&rig](ZelvaneVaultReleaseStepRequest) -> QCoro::Task<void> {
        rig.level2InFlight = "  OWNER@example.com ";
        co_return;
      };
      rig.rememberFailure =
          std::make_exception_ptr(ZelvaneApiException(409, "level2_recovery_in_progress", "/v1/users/u/session-token"));
    } else {
      rig.level2InFlight = "  OWNER@example.com ";
    }
    auto screen = rig.screen();
    rig.submit(*screen, " owner@example.com ");
    EXPECT_EQ(rig.z2.routes.count(FakeZ2SessionRoutes::Step::sessionChallenge), fromRefusal ? 1 : 0);
    // A size of one with the resume route on top means that the route took the place of the former
    // one and was not pushed over it, so there is no sign-in screen to go back to.
    ASSERT_EQ(rig.navigator.routes().size(), 1u);
    EXPECT_EQ(rig.navigator.top()->name(), "/auth/callback?type=recovery&z7_level2=1");
    EXPECT_TRUE(rig.snacks.empty());
    EXPECT_EQ(rig.authenticated, 0);
    EXPECT_FALSE(screen->attemptGeneration().has_value());
  }
}

// ---- Multi-factor decision ----------------------------------------------------------

TEST(ZelvaneAuthScreenControllerTest, AnAccountWithoutFactorsBootstrapsAtOnce) {
  // This is the plain successful path: password request, device session, rehydration with the
  // typed password, rememberAuthSession, then the success text and onAuthenticated. The tests
  // below change one condition of it at a time.
  Rig rig;
  rig.bindDevice(rig.userId);
  auto screen = rig.screen();
  rig.submit(*screen);
  EXPECT_EQ(screen->panel(), ZelvaneAuthPanel::form);
  EXPECT_EQ(rig.authenticated, 1);
  EXPECT_EQ(rig.snacks, std::vector<QString>{kAccessCompleted});
  EXPECT_EQ(rig.rehydratePasswords, std::vector<std::string>{kPassword});
  // Initialization must stay untouched here, as the typed e-mail has no pending marker and the
  // rehydration did find its materials.
  EXPECT_TRUE(rig.initializePasswords.empty());
  EXPECT_EQ(rig.remembered, std::vector<std::string>{rig.userId});
  // The vault is open: the runtime's live session is the user's.
  ASSERT_TRUE(rig.start.runtime->currentSession().has_value());
  EXPECT_EQ(rig.start.runtime->currentSession()->userId(), rig.userId);
  // The continuation of the rehydration was closed, and the attempt too.
  ASSERT_EQ(rig.rehydrateContinuations.size(), 1u);
  // The recorded pointer is asserted first because the next check dereferences it.
  ASSERT_TRUE(rig.rehydrateContinuations[0]);
  EXPECT_TRUE(rig.rehydrateContinuations[0]->closed());
  EXPECT_FALSE(screen->attemptGeneration().has_value());
  EXPECT_FALSE(screen->hasPendingPassword());
}

TEST(ZelvaneAuthScreenControllerTest, AVerifiedTotpFactorShowsTheFormBeforeAnyDeviceRequest) {
  Rig rig;
  rig.bindDevice(rig.userId);
  const std::string secret = rig.enrollTotp();
  auto screen = rig.screen();
  rig.submit(*screen);
  EXPECT_EQ(screen->panel(), ZelvaneAuthPanel::mfa);
  EXPECT_FALSE(screen->busy());
  EXPECT_EQ(rig.z2.routes.count(FakeZ2SessionRoutes::Step::sessionChallenge), 0);
  EXPECT_TRUE(screen->attemptGeneration().has_value());
  // The test keeps its own share of the holder. After the screen has dropped its share, this is
  // the only way left to see that the bytes were wiped and not merely released.
  const std::shared_ptr<SensitiveBytes> pending = screen->pendingPasswordHolder();
  EXPECT_EQ(bytesOf(pending), std::optional<std::string>(kPassword));

  // A wrong code: the copy's text, the step stays pending.
  runToCompletion(screen->verifyMfaAttempt("000000" == rig.totpNow(secret) ? "111111" : "000000"));
  // The code just sent is 000000, or 111111 if 000000 happens to be the valid code at this moment,
  // so it is wrong whatever the secret and the time are.
  EXPECT_EQ(rig.snacks, std::vector<QString>{kVerificationFailed});
  EXPECT_EQ(screen->panel(), ZelvaneAuthPanel::mfa);

  // The right code: the vault step runs with the kept password and the holder is wiped.
  runToCompletion(screen->verifyMfaAttempt(QString::fromStdString(rig.totpNow(secret))));
  EXPECT_EQ(rig.authenticated, 1);
  EXPECT_EQ(rig.rehydratePasswords, std::vector<std::string>{kPassword});
  // The multi-factor panel is left only after the vault step has succeeded; a wrong code alone
  // keeps it, as checked above.
  EXPECT_EQ(screen->panel(), ZelvaneAuthPanel::form);
  EXPECT_TRUE(pending->isDisposed());
  EXPECT_FALSE(screen->hasPendingPassword());
}

TEST(ZelvaneAuthScreenControllerTest, BackToSignInEndsTheStepAndWipesThePendingPassword) {
  Rig rig;
  rig.bindDevice(rig.userId);
  rig.enrollTotp();
  auto screen = rig.screen();
  rig.submit(*screen);
  ASSERT_EQ(screen->panel(), ZelvaneAuthPanel::mfa);
  const std::shared_ptr<SensitiveBytes> pending = screen->pendingPasswordHolder();
  ASSERT_TRUE(pending);
  // Read after the submit, so that the comparison below measures the clearing done by backToSignIn
  // and nothing that happened earlier.
  const int clears = rig.passwordClears;
  screen->backToSignIn();
  EXPECT_EQ(screen->panel(), ZelvaneAuthPanel::form);
  EXPECT_TRUE(pending->isDisposed());
  // A wiped holder gives no bytes at all, which is different from an empty string.
  EXPECT_EQ(bytesOf(pending), std::nullopt);
  EXPECT_FALSE(screen->attemptGeneration().has_value());
  EXPECT_EQ(rig.passwordClears, clears + 1);
}

// Both screens work on the same rig, so the second submit meets the session that the first one
// left in the runtime. The sign-in may not settle for that session, even though it belongs to the
// same user and device.
TEST(ZelvaneAuthScreenControllerTest, ASignInOverTheHeldSessionRefreshesItWithTheStepUp) {
  Rig rig;
  rig.bindDevice(rig.userId);
  auto first = rig.screen();
  rig.submit(*first);
  ASSERT_EQ(rig.authenticated, 1);
  // Taken as a copy, because the runtime's current session is replaced by the second sign-in and
  // the old one is needed for the comparison at the end.
  const ZelvaneRuntimeSession before = *rig.start.runtime->currentSession();
  EXPECT_EQ(rig.z2.routes.count(FakeZ2SessionRoutes::Step::sessionToken), 1);
  auto second = rig.screen();
  rig.submit(*second);
  EXPECT_EQ(rig.authenticated, 2);
  // A new session was issued for the same device instead of keeping the old one.
  EXPECT_EQ(rig.z2.routes.count(FakeZ2SessionRoutes::Step::sessionToken), 2);
  ASSERT_TRUE(rig.start.runtime->currentSession().has_value());
  // Comparing the user would prove nothing, since both sessions have the same one. The token
  // instance tells a newly issued session from the one already held.
  EXPECT_FALSE(rig.start.runtime->currentSession()->sameTokenInstance(before));
}

TEST(ZelvaneAuthScreenControllerTest, ASessionLostDuringTheVerificationSupersedesItSilently) {
  Rig rig;
  rig.bindDevice(rig.userId);
  const std::string secret = rig.enrollTotp();
  auto screen = rig.screen();
  rig.submit(*screen);
  ASSERT_EQ(screen->panel(), ZelvaneAuthPanel::mfa);
  // Holding the rehydration open makes room to remove the session after the vault step has begun
  // and before it has ended.
  rig.holdRehydration = true;
  const auto verification = observe(screen->verifyMfaAttempt(QString::fromStdString(rig.totpNow(secret))));
  // A recorded password shows that the vault step was entered. Signing out earlier would hit the
  // code verification and test another path.
  ASSERT_TRUE(QTest::qWaitFor([&]() { return !rig.rehydratePasswords.empty(); }, 5000));
  ASSERT_TRUE(screen->busy());
  // The runtime drops the pinned session while the vault step runs (the
  // root's generation stays): the continuation no longer resolves it.
  runToCompletion(rig.start.runtime->signOutLocal(rig.userId));
  // Advancing the rig's scheduler lets the held vault step return. The verification then has to
  // end without a message, without rememberAuthSession and without onAuthenticated.
  rig.z2.scheduler.advanceBy(Duration(1'000'000));
  ASSERT_TRUE(QTest::qWaitFor([&]() { return verification->done; }, 5000));
  EXPECT_FALSE(verification->error);
  EXPECT_TRUE(rig.snacks.empty());
  EXPECT_EQ(rig.authenticated, 0);
  EXPECT_TRUE(rig.remembered.empty());
  EXPECT_EQ(screen->panel(), ZelvaneAuthPanel::form);
  EXPECT_FALSE(screen->attemptGeneration().has_value());
  EXPECT_FALSE(screen->hasPendingPassword());
  EXPECT_FALSE(screen->busy());
}

// Only blank input is stopped on the screen. The two calls run in this order so that the second
// one also shows the message of the first being taken away.
TEST(ZelvaneAuthScreenControllerTest, AnEmptyCodeIsRefusedByTheFormAndAShortOneGoesToTheServer) {
  Rig rig;
  rig.bindDevice(rig.userId);
  rig.enrollTotp();
  auto screen = rig.screen();
  rig.submit(*screen);
  runToCompletion(screen->verifyMfaAttempt("  "));
  EXPECT_EQ(screen->mfaCodeMessage(), "Enter the 6-digit authentication code.");
  // Zero requests prove that the two blanks were refused locally.
  EXPECT_EQ(rig.hostedRequests("/auth/v1/factors"), 0);
  runToCompletion(screen->verifyMfaAttempt("1234"));
  EXPECT_EQ(screen->mfaCodeMessage(), "");
  // Checked as at least one, because what matters is that the four digits were sent, not how many
  // requests a verification takes.
  EXPECT_GE(rig.hostedRequests("/auth/v1/factors"), 1);
}

// One state of the account's factors with the path it must lead to. Whether verifiedFactor holds a
// value decides which half of the checks in MultiFactorDecisionTable applies to the row.
struct DecisionRow {
  const char* name;
  std::function<void(Rig&)> arrange;
  // The panel shown once the submit has returned: form after a finished sign-in, mfa while the
  // attempt waits for a code.
  ZelvaneAuthPanel panel;
  // Device-session requests before the vault step or the form (registration
  // and session challenges).
  int deviceRequests;
  // The hand-off reads (GET /auth/v1/user).
  int handoffReads;
  // The vault step's verified-factor flag; none: no vault step ran.
  std::optional<bool> verifiedFactor;
};

TEST(ZelvaneAuthScreenControllerTest, MultiFactorDecisionTable) {
  const std::vector<DecisionRow> rows = {
      // The password grant already answers at aal2: no decision before the
      // device step, which the vault-release access bootstraps itself after
      // the hand-off was read.
      {"aal2 session",
       [](Rig& rig) {
         // The factor is enrolled and verified, yet the panel stays on the form because the
         // password grant already has the higher level. The vault step must still be told about
         // the factor, hence a flag of true in a row that shows no code form.
         rig.enrollTotp();
         rig.hosted.answerPasswordGrantsAtAal2(kEmail);
       },
       ZelvaneAuthPanel::form, 1, 1, true},
      {"verified TOTP factor", [](Rig& rig) { rig.enrollTotp(); }, ZelvaneAuthPanel::mfa, 0, 1, std::nullopt},
      {"only an unverified factor", [](Rig& rig) { rig.enrollTotp(false); }, ZelvaneAuthPanel::form, 1, 1, false},
      {"no factor", [](Rig&) {}, ZelvaneAuthPanel::form, 1, 1, false},
  };
  for (const DecisionRow& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.bindDevice(rig.userId);
    row.arrange(rig);
    // A vector and not a single flag, so that the comparison with one element also proves that the
    // vault step ran exactly once.
    std::vector<bool> verifiedFlags;
    // No row expects -1, so a vault step that never ran cannot pass for one that ran after zero
    // device requests.
    int deviceRequestsBeforeVault = -1;
    // Replaces the rig's rehydration to take the counts at the moment the vault step starts. Read
    // after the submit, they could include requests that the step or its successors made.
    rig.rehydrate = [&](ZelvaneVaultReleaseStepRequest request) -> QCoro::Task<void> {
      verifiedFlags.push_back(request.hasVerifiedMfaFactor);
      deviceRequestsBeforeVault = rig.z2.routes.count(FakeZ2SessionRoutes::Step::registrationChallenge) +
                                  rig.z2.routes.count(FakeZ2SessionRoutes::Step::sessionChallenge);
      co_return;
    };
    auto screen = rig.screen();
    rig.submit(*screen);
    EXPECT_EQ(screen->panel(), row.panel);
    EXPECT_EQ(rig.hostedRequests("/auth/v1/user"), row.handoffReads);
    // The decision is made from the user read alone. The factors path is first called when a code
    // is verified, which none of these rows does.
    EXPECT_EQ(rig.hostedRequests("/auth/v1/factors"), 0);
    if (row.verifiedFactor) {
      EXPECT_EQ(verifiedFlags, std::vector<bool>{*row.verifiedFactor});
      EXPECT_EQ(deviceRequestsBeforeVault, row.deviceRequests);
      EXPECT_EQ(rig.authenticated, 1);
      EXPECT_EQ(rig.snacks, std::vector<QString>{kAccessCompleted});
    } else {
      // Without a vault step there was no snapshot, so the final counters are compared directly:
      // the code form has to appear before any device request.
      EXPECT_TRUE(verifiedFlags.empty());
      EXPECT_EQ(rig.z2.routes.count(FakeZ2SessionRoutes::Step::registrationChallenge) +
                    rig.z2.routes.count(FakeZ2SessionRoutes::Step::sessionChallenge),
                row.deviceRequests);
      EXPECT_EQ(rig.authenticated, 0);
      // The attempt stays open behind the code form, since verifyMfaAttempt has to continue it.
      EXPECT_TRUE(screen->attemptGeneration().has_value());
    }
  }
}

// The account itself is created here and the failure comes later, in the device step. That is why
// the setup marker survives, while a sign-up refused by the hosted service in FailureMappingTable
// leaves none.
TEST(ZelvaneAuthScreenControllerTest, ASignUpWhoseBootstrapAsksForMfaFetchesTheHandoffThatDecides) {
  Rig rig;
  const std::string email = "new@example.com";
  auto screen = rig.screen(ZelvaneAuthMode::registerAccount);
  // The installation key registers for the new account; its registration
  // challenge is refused as needing the authenticator (twice: the decision's
  // bootstrap and the vault step's own).
  const auto refuse = [&rig](const std::string& user) {
    // The route contains the user id, so the refusals have to be queued before the submit, under
    // an id that the sign-up is only about to create.
    for (int i = 0; i < 2; ++i) {
      rig.z2.server.enqueueAnswer("POST", "/v1/users/" + user + "/devices/challenges",
                                  FakeAppServer::error(403, "MFA required for this account"));
    }
  };
  // The new user's id is the hosted fake's next id.
  refuse("00000000-0000-4000-8000-000000000002");
  // The id expected above depends on how many accounts the fake has handed out. With one more
  // account added beforehand it would end in 3, as it does in InputUpdateTable.
  runToCompletion(screen->submitAttempt(QString::fromStdString(email), kPassword, {}));
  // The hand-off was read after the refusal (sign-up reads none before).
  EXPECT_EQ(rig.hostedRequests("/auth/v1/user"), 1);
  EXPECT_EQ(rig.snacks, std::vector<QString>{kSubmitError});
  EXPECT_EQ(screen->panel(), ZelvaneAuthPanel::form);
  // The marker of the sign-up stays for the next sign-in.
  EXPECT_TRUE(runToCompletion(rig.markers.hasPending(email)));
}

// ---- Sign-out during the password request -------------------------------------------

TEST(ZelvaneAuthScreenControllerTest, ASignOutDuringThePasswordRequestDropsItsSuccess) {
  // The generation is made to follow the request count: 1 until the hosted service has seen the
  // token request, 2 from then on. The attempt thus starts under 1 and finds 2 once the answer is
  // back, with no timing involved.
  Rig rig;
  rig.bindDevice(rig.userId);
  // The root's generation rises once the password request reached the service.
  rig.generationNow = [&rig]() -> std::int64_t { return rig.hostedRequests("/auth/v1/token") > 0 ? 2 : 1; };
  auto screen = rig.screen();
  rig.submit(*screen);
  // The dropped session's user is not known to the attempt.
  EXPECT_EQ(rig.invalidated, std::vector<std::string>{"<none>"});
  EXPECT_TRUE(rig.snacks.empty());
  // The password was right, but its success is dropped before the device step, so neither a
  // session challenge nor a rehydration may follow.
  EXPECT_EQ(rig.z2.routes.count(FakeZ2SessionRoutes::Step::sessionChallenge), 0);
  EXPECT_TRUE(rig.rehydratePasswords.empty());
  EXPECT_FALSE(screen->attemptGeneration().has_value());
  EXPECT_FALSE(screen->hasPendingPassword());
  EXPECT_FALSE(screen->busy());
}

TEST(ZelvaneAuthScreenControllerTest, ASignOutDuringAFailedPasswordRequestWritesTheChangedGeneration) {
  Rig rig;
  // Collects the flow lines of this attempt so that their wording and order can be compared
  // exactly.
  std::vector<std::string> lines;
  const ZelvaneAuthFlowLineWriter previous =
      setZelvaneAuthFlowLineWriter([&lines](std::string_view line) { lines.emplace_back(line); });
  rig.generationNow = [&rig]() -> std::int64_t { return rig.hostedRequests("/auth/v1/token") > 0 ? 2 : 1; };
  auto screen = rig.screen();
  rig.submit(*screen, kEmail, "Wrong-Password-1");
  // The installed writer refers to the local vector, so the previous writer is put back before
  // that vector goes away. No assertion stands between the two calls that could return early and
  // leave it installed.
  setZelvaneAuthFlowLineWriter(previous);
  // The refused password is still classed as an authentication failure, and the sign-out appears
  // only as generationChanged in the same line. The finishing line is written although the attempt
  // failed.
  const std::vector<std::string> expected = {
      R"(ZELVANE_AUTH_FLOW {"stage":"login","outcome":"start"})",
      R"(ZELVANE_AUTH_FLOW {"stage":"awaitOriginalError","outcome":"failure","errorCategory":"authentication","generationChanged":true})",
      R"(ZELVANE_AUTH_FLOW {"stage":"login","outcome":"finished"})",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(rig.invalidated, std::vector<std::string>{"<none>"});
  // The same wrong password shows the submit error when the generation stays the same; after a
  // sign-out it is not reported to the person.
  EXPECT_TRUE(rig.snacks.empty());
}

// ---- Vault-unlock gate --------------------------------------------------------------

TEST(ZelvaneAuthScreenControllerTest, AGateOfAnotherUserEndsWithTheSubmitErrorAndAnEmptyPassword) {
  Rig rig;
  // The other account has the same password on purpose: the sign-in of kEmail succeeds at the
  // hosted service, and only the comparison with the gate's owner can stop it.
  const std::string other = rig.hosted.addUser(kOtherEmail, kPassword);
  runToCompletion(rig.start.runtime->requireVaultUnlock(other));
  // The gate has two halves that must be set together: the runtime holds whose vault is to be
  // unlocked, and this flag tells the screen that a gate exists.
  rig.vaultUnlockRequired = true;
  auto screen = rig.screen();
  EXPECT_FALSE(screen->modeSwitchEnabled());
  rig.submit(*screen);
  EXPECT_EQ(rig.snacks, std::vector<QString>{kSubmitError});
  EXPECT_GE(rig.passwordClears, 1);
  EXPECT_FALSE(screen->hasPendingPassword());
  // The owner is checked before the device step, so no device session is requested for the wrong
  // user.
  EXPECT_EQ(rig.z2.routes.count(FakeZ2SessionRoutes::Step::sessionChallenge), 0);
}

TEST(ZelvaneAuthScreenControllerTest, SignUpModeWhileTheGateIsSetOnlySwitchesToSignIn) {
  Rig rig;
  rig.vaultUnlockRequired = true;
  auto screen = rig.screen(ZelvaneAuthMode::registerAccount);
  // The submit is spent on the change of mode. Nothing is sent to the hosted service, and the
  // person has to submit again as a sign-in.
  rig.submit(*screen);
  EXPECT_TRUE(screen->signInMode());
  EXPECT_EQ(rig.hostedRequests("/auth/v1/"), 0);
  // The password typed for the sign-up is not carried over to the sign-in form.
  EXPECT_EQ(rig.passwordClears, 1);
}

// ---- Vault-release access -----------------------------------------------------------

TEST(ZelvaneAuthScreenControllerTest, MissingMaterialsFallBackToInitializationWhoseFailureShowsTheSetupText) {
  // The initialization follows a rehydration that found no materials, or a
  // pending marker of the typed e-mail; either way its failure shows the
  // setup text, drops the device session and keeps the marker.
  for (const bool marker : {false, true}) {
    SCOPED_TRACE(marker ? "pending marker" : "materials missing");
    Rig rig;
    rig.bindDevice(rig.userId);
    if (marker) {
      runToCompletion(rig.markers.markPending(kEmail));
    } else {
      // A 404 for the materials is what counts as missing. Other rehydration failures do not lead
      // to initialization, as the next test shows.
      rig.rehydrateFailure =
          std::make_exception_ptr(ZelvaneApiException(404, "not found", "/v1/users/u/vault-release-materials"));
      // A marker of another address is present to show that markers are matched by e-mail: here
      // the initialization has to come from the 404 alone.
      runToCompletion(rig.markers.markPending("someone-else@example.com"));
    }
    // This replaces the rig's initialization, so it records the password itself before it fails.
    // The entry would read <wiped> if the holder had been disposed before the fallback could use
    // it.
    rig.initialize = [&rig](ZelvaneVaultReleaseStepRequest request) -> QCoro::Task<void> {
      rig.initializePasswords.push_back(bytesOf(request.password).value_or("<wiped>"));
      throw StateError("setup failed");
    };
    auto screen = rig.screen();
    rig.submit(*screen);
    // With a marker the rehydration is skipped altogether; without one it is tried first and
    // receives the same password as the initialization after it.
    EXPECT_EQ(rig.rehydratePasswords, marker ? std::vector<std::string>{} : std::vector<std::string>{kPassword});
    EXPECT_EQ(rig.initializePasswords, std::vector<std::string>{kPassword});
    EXPECT_EQ(rig.snacks, std::vector<QString>{"Access confirmed, but the vault setup failed. Try again."});
    EXPECT_EQ(rig.authenticated, 0);
    // The half-made device session was dropped; the marker stays.
    EXPECT_FALSE(rig.heldSession().has_value());
    // Both directions count: a failed setup keeps the marker of the typed address, and the
    // fallback after a 404 does not create one.
    EXPECT_EQ(runToCompletion(rig.markers.hasPending(kEmail)), marker);
  }
}

TEST(ZelvaneAuthScreenControllerTest, AFailedRehydrationShowsTheUnlockTextAndAPolicyFailureTheRequirements) {
  for (const bool policy : {false, true}) {
    Rig rig;
    rig.bindDevice(rig.userId);
    rig.rehydrateFailure =
        policy ? std::make_exception_ptr(ZelvanePasswordPolicyException(ZelvanePasswordPolicyViolation::missingSymbol))
               : std::make_exception_ptr(StateError("wrong password"));
    auto screen = rig.screen();
    rig.submit(*screen);
    EXPECT_EQ(rig.snacks, std::vector<QString>{policy ? "Minimum 8 characters, with uppercase, lowercase, digit, "
                                                        "and symbol."
                                                      : "Access confirmed, but the vault could not be unlocked. Try "
                                                        "again."});
    // Neither failure may fall through to the initialization, which would set up a vault where one
    // exists but did not open.
    EXPECT_TRUE(rig.initializePasswords.empty());
  }
}

TEST(ZelvaneAuthScreenControllerTest, APendingMarkerInitializesInsteadOfRehydratingAndIsCleared) {
  Rig rig;
  rig.bindDevice(rig.userId);
  runToCompletion(rig.markers.markPending(kEmail));
  auto screen = rig.screen();
  // The marker was stored under kEmail and the typed address has blanks around it. Finding the
  // marker and clearing it afterwards must both use the trimmed address, or the next sign-in would
  // initialize again.
  rig.submit(*screen, "  owner@example.com ");
  EXPECT_EQ(rig.initializePasswords, std::vector<std::string>{kPassword});
  EXPECT_TRUE(rig.rehydratePasswords.empty());
  EXPECT_FALSE(runToCompletion(rig.markers.hasPending(kEmail)));
  EXPECT_EQ(rig.authenticated, 1);
}

// A renewal is neither a success nor a failure for the screen. It hands over to the root's renewal
// callback, then closes the attempt without a message and without remembering the session.
TEST(ZelvaneAuthScreenControllerTest, ARenewalRequestShowsNoSuccessAndCallsNoOnAuthenticated) {
  Rig rig;
  rig.bindDevice(rig.userId);
  rig.rehydrateFailure =
      std::make_exception_ptr(DeviceEnrollmentRenewalRequired(test::signedDeviceEnrollmentTicket(), {}));
  auto screen = rig.screen();
  rig.submit(*screen);
  EXPECT_EQ(rig.renewals, std::vector<std::int64_t>{1});
  EXPECT_TRUE(rig.snacks.empty());
  EXPECT_EQ(rig.authenticated, 0);
  EXPECT_TRUE(rig.remembered.empty());
  EXPECT_FALSE(screen->attemptGeneration().has_value());
  EXPECT_GE(rig.passwordClears, 1);
  ASSERT_EQ(rig.rehydrateContinuations.size(), 1u);
  // The continuation has to be closed on this way out too, not only after a rehydration that
  // succeeded.
  EXPECT_TRUE(rig.rehydrateContinuations[0]->closed());
}

// The dialog on top of the navigator, once it is there.
template <typename Controller>
Controller* awaitDialog(RootNavigator& navigator) {
  // Null after five seconds without a match, so the callers assert on it. Unlike awaitCodeDialog
  // it does not count routes and would return a dialog of the same type that was already open.
  Controller* found = nullptr;
  (void)QTest::qWaitFor(
      [&]() {
        const auto top = navigator.top();
        // The cast gives null for a controller of another type, so the route that lies below the
        // dialog does not end the wait.
        found = top ? qobject_cast<Controller*>(top->controller()) : nullptr;
        return found != nullptr;
      },
      5000);
  return found;
}

TEST(ZelvaneAuthScreenControllerTest, ARestartRequestAsksAndResubmitsAfterTheFrame) {
  Rig rig;
  rig.bindDevice(rig.userId);
  rig.rehydrateFailure = std::make_exception_ptr(Z7InterruptedOnboardingRestartRequiredException(false));
  auto screen = rig.screen();
  // The spy is attached before the submit, so a signal sent too early would be counted and break
  // the check for zero before the frame.
  QSignalSpy resubmit(screen.get(), &ZelvaneAuthScreenController::restartResubmitRequested);
  const auto attempt = observe(screen->submitAttempt(kEmail, kPassword, {}));
  auto* dialog = awaitDialog<Z7InterruptedSetupDialogController>(rig.navigator);
  ASSERT_NE(dialog, nullptr);
  dialog->restart();
  (void)QTest::qWaitFor([&]() { return attempt->done; }, 5000);
  ASSERT_TRUE(attempt->done);
  EXPECT_FALSE(attempt->error);
  // No local sign-out for a restart request, and nothing shown yet.
  EXPECT_TRUE(rig.heldSession().has_value());
  EXPECT_TRUE(rig.snacks.empty());
  EXPECT_EQ(resubmit.count(), 0);
  // The signal is put off until a frame has been drawn; by then the attempt that asked for the
  // restart is over and a new one can begin.
  rig.frames.drawFrame();
  ASSERT_EQ(resubmit.count(), 1);
  EXPECT_TRUE(screen->restartResubmitArmed());
  EXPECT_TRUE(rig.intent.isArmedFor(rig.userId));

  // The view answers with the field's text: a second attempt, which clears the intent at its end.
  rig.rehydrateFailure = nullptr;
  runToCompletion(screen->submitAttempt(kEmail, kPassword, {}));
  // One rehydration asked for the restart and one belongs to the resubmit. Only the second led to
  // onAuthenticated.
  EXPECT_EQ(rig.rehydratePasswords.size(), 2u);
  EXPECT_EQ(rig.authenticated, 1);
  // The intent is used up by the second attempt. If it stayed armed, a later sign-in could be
  // taken for a restart that nobody asked for.
  EXPECT_FALSE(rig.intent.isArmedFor(rig.userId));
}

TEST(ZelvaneAuthScreenControllerTest, ARestartChosenInTheMultiFactorStepEndsItKeepingThePasswordField) {
  Rig rig;
  rig.bindDevice(rig.userId);
  const std::string secret = rig.enrollTotp();
  auto screen = rig.screen();
  rig.submit(*screen);
  ASSERT_EQ(screen->panel(), ZelvaneAuthPanel::mfa);
  // Set after the first submit, which stops at the code form. The vault step that throws this is
  // the one run by the verification.
  rig.rehydrateFailure = std::make_exception_ptr(Z7InterruptedOnboardingRestartRequiredException(true));
  QSignalSpy resubmit(screen.get(), &ZelvaneAuthScreenController::restartResubmitRequested);
  const auto verification = observe(screen->verifyMfaAttempt(QString::fromStdString(rig.totpNow(secret))));
  auto* dialog = awaitDialog<Z7InterruptedSetupDialogController>(rig.navigator);
  ASSERT_NE(dialog, nullptr);
  dialog->restart();
  ASSERT_TRUE(QTest::qWaitFor([&]() { return verification->done; }, 5000));
  // The verification is already done, but the panel changes only with the next frame. The first
  // frame ends the step and the second sends the resubmit signal.
  EXPECT_EQ(screen->panel(), ZelvaneAuthPanel::mfa);
  // The resubmit takes its password from the field, so ending the step must not clear it, whereas
  // backToSignIn does.
  const int clears = rig.passwordClears;
  rig.frames.drawFrame();
  // The step ended without clearing the password field; the resubmit waits for the next frame.
  EXPECT_EQ(screen->panel(), ZelvaneAuthPanel::form);
  EXPECT_EQ(rig.passwordClears, clears);
  EXPECT_EQ(resubmit.count(), 0);
  rig.frames.drawFrame();
  EXPECT_EQ(resubmit.count(), 1);
  EXPECT_TRUE(rig.intent.isArmedFor(rig.userId));
  EXPECT_TRUE(screen->restartResubmitArmed());
}

TEST(ZelvaneAuthScreenControllerTest, ARestartWithAnEmptyPasswordFieldFocusesItAndAsksForThePassword) {
  Rig rig;
  auto screen = rig.screen();
  QSignalSpy focus(screen.get(), &ZelvaneAuthScreenController::focusPasswordField);
  // Called directly, in the place of a view whose password field is empty after the restart
  // signal. It must not start an attempt, so no hosted request follows.
  screen->resubmitWithPassword(kEmail, "", {});
  EXPECT_EQ(focus.count(), 1);
  EXPECT_EQ(rig.snacks, std::vector<QString>{"Enter your password to restart vault setup."});
  EXPECT_EQ(rig.hostedRequests("/auth/v1/"), 0);
}

TEST(ZelvaneAuthScreenControllerTest, ADevicePairingRequirementRemembersTheSessionAndOffersPairing) {
  Rig rig;
  // The installation key is not bound: its registration is refused because
  // the account already has an authorized device.
  rig.z2.server.enqueueAnswer("POST", "/v1/users/" + rig.userId + "/devices/challenges",
                              FakeAppServer::error(403, "device_pairing_required"));
  auto screen = rig.screen();
  rig.submit(*screen);
  // The session is remembered although the sign-in is not complete: onAuthenticated is not called,
  // and the person goes on from the snack's action.
  EXPECT_EQ(rig.remembered, std::vector<std::string>{rig.userId});
  EXPECT_EQ(rig.snacks, std::vector<QString>{"This account already has an authorized device. Open Zelvane on that "
                                             "device and add this one from Authorized devices."});
  EXPECT_EQ(rig.messenger.actionLabel(), "Pair this device");
  // The snack itself changes nothing. The pairing route is opened only when its action is used.
  rig.messenger.triggerAction();
  EXPECT_EQ(rig.navigator.top()->name(), "/devices/pair");
  EXPECT_EQ(rig.authenticated, 0);
}

TEST(ZelvaneAuthScreenControllerTest, ARestartableSetupRefusalAsksAndRestartsOrRemembersTheSessionForPairing) {
  // The installation's registration is refused: the account's owner-key
  // setup was interrupted and may be restarted from here.
  for (const bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "restart here" : "not now");
    Rig rig;
    // The refusal code again has a blank at both ends and must be matched after trimming.
    rig.z2.server.enqueueAnswer("POST", "/v1/users/" + rig.userId + "/devices/challenges",
                                FakeAppServer::error(403, " onboarding_restart_available "));
    auto screen = rig.screen();
    QSignalSpy resubmit(screen.get(), &ZelvaneAuthScreenController::restartResubmitRequested);
    const auto attempt = observe(screen->submitAttempt(kEmail, kPassword, {}));
    auto* dialog = awaitDialog<Z7InterruptedSetupDialogController>(rig.navigator);
    ASSERT_NE(dialog, nullptr);
    // Asked as a setup begun on another device.
    EXPECT_TRUE(dialog->body().startsWith("Vault setup was started on another device")) << dialog->body().toStdString();
    // The two answers part here: restart arms the intent and asks for a resubmit, while cancel
    // falls back to the outcome of an account that needs pairing.
    restart ? dialog->restart() : dialog->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return attempt->done; }, 5000));
    EXPECT_FALSE(attempt->error);
    EXPECT_EQ(rig.authenticated, 0);
    EXPECT_FALSE(screen->attemptGeneration().has_value());
    // Drawn in both cases, so that the zero resubmits after a cancel are counted after the frame
    // that would have sent one.
    rig.frames.drawFrame();
    if (restart) {
      EXPECT_TRUE(rig.snacks.empty());
      // With a restart the session is not remembered, because the coming attempt signs in again
      // from the start.
      EXPECT_TRUE(rig.remembered.empty());
      EXPECT_EQ(resubmit.count(), 1);
      EXPECT_TRUE(rig.intent.isArmedFor(rig.userId));
    } else {
      EXPECT_EQ(rig.remembered, std::vector<std::string>{rig.userId});
      EXPECT_EQ(rig.snacks, std::vector<QString>{"This account already has an authorized device. Open Zelvane on "
                                                 "that device and add this one from Authorized devices."});
      EXPECT_EQ(resubmit.count(), 0);
      EXPECT_FALSE(rig.intent.isArmedFor(rig.userId));
    }
  }
}

TEST(ZelvaneAuthScreenControllerTest, AGenerationChangeClosesTheOpenCodeDialogsAfterTheFrame) {
  Rig rig;
  auto screen = rig.screen(ZelvaneAuthMode::registerAccount);
  // A new installation key registers and its e-mail code dialog opens.
  const auto attempt = observe(screen->submitAttempt("new@example.com", kPassword, {}));
  ASSERT_TRUE(QTest::qWaitFor(
      [&]() {
        const auto top = rig.navigator.top();
        return top && qobject_cast<ZelvaneEmailCodeDialogController*>(top->controller());
      },
      5000));
  // A changed generation is how the screen learns of a sign-out. It takes effect through
  // setInputs, which supersedes the attempt at once although its dialog is still open.
  rig.generation = 2;
  screen->setInputs(rig.inputs());
  EXPECT_FALSE(screen->busy());
  EXPECT_FALSE(screen->attemptGeneration().has_value());
  // The dialog stays until the frame is drawn.
  EXPECT_EQ(rig.navigator.routes().size(), 2u);
  rig.frames.drawFrame();
  EXPECT_EQ(rig.navigator.routes().size(), 1u);
  // The attempt was waiting for the dialog's answer, so it can end only after the frame has closed
  // the dialog.
  ASSERT_TRUE(QTest::qWaitFor([&]() { return attempt->done; }, 5000));
  EXPECT_FALSE(attempt->error);
  EXPECT_EQ(rig.invalidated.size(), 1u);
  EXPECT_TRUE(rig.snacks.empty());
  // No code was given, so the registration that needs it was not sent.
  EXPECT_EQ(rig.z2.routes.count(FakeZ2SessionRoutes::Step::registration), 0);
}

TEST(ZelvaneAuthScreenControllerTest, NestedCodePromptsKeepTheNavigatorUntilBothClosed) {
  Rig rig;
  rig.bindDevice(rig.userId);
  // The root's rehydration holds its request and waits; the test asks its
  // two e-mail code resolvers, the second while the first dialog is open.
  std::optional<ZelvaneVaultReleaseStepRequest> held;
  // Moving the request out lets the test call its resolvers while the vault step is still running.
  // The sleep keeps the step open until the test advances the scheduler by the same amount at the
  // end.
  rig.rehydrate = [&rig, &held](ZelvaneVaultReleaseStepRequest request) -> QCoro::Task<void> {
    held = std::move(request);
    co_await rig.z2.scheduler.sleepFor(Duration(1'000'000));
  };
  auto screen = rig.screen();
  const auto attempt = observe(screen->submitAttempt(kEmail, kPassword, {}));
  ASSERT_TRUE(QTest::qWaitFor([&]() { return held.has_value(); }, 5000));

  const auto outer = observe(held->emailOtpResolver(test::emailCodeChallengeNumbered(1)));
  ZelvaneEmailCodeDialogController* outerDialog = awaitCodeDialog(rig.navigator, 2);
  ASSERT_NE(outerDialog, nullptr);
  // The expected title is built with the reason vaultAccess. Comparing it shows that this resolver
  // asks for the vault's access, while the inner one below has to ask with the reason vaultSetup.
  EXPECT_EQ(outerDialog->title(),
            zelvaneEmailCodeDialogTexts(rig.locale,
                                        zelvaneZ2EmailOtpRequestForChallenge(test::emailCodeChallengeNumbered(1), 1),
                                        ZelvaneEmailCodeReason::vaultAccess)
                .title);
  const auto inner = observe(held->onboardingEmailOtpResolver(test::emailCodeChallengeNumbered(2)));
  ZelvaneEmailCodeDialogController* innerDialog = awaitCodeDialog(rig.navigator, 3);
  ASSERT_NE(innerDialog, nullptr);
  EXPECT_EQ(innerDialog->title(),
            zelvaneEmailCodeDialogTexts(rig.locale,
                                        zelvaneZ2EmailOtpRequestForChallenge(test::emailCodeChallengeNumbered(2), 1),
                                        ZelvaneEmailCodeReason::vaultSetup)
                .title);

  // The inner prompt is answered; the outer stays open.
  innerDialog->confirm("123456");
  ASSERT_TRUE(QTest::qWaitFor([&]() { return inner->done; }, 5000));
  ASSERT_FALSE(inner->error);
  EXPECT_EQ(*inner->value, std::optional<std::string>("123456"));
  // Closing the inner dialog removes one route, from 3 to 2. The screen must keep the navigator
  // after that, since the outer prompt still needs it.
  EXPECT_EQ(rig.navigator.routes().size(), 2u);

  // A sign-out now: the screen still knows the navigator of the open prompt
  // and closes it after the frame; its caller gets nothing.
  rig.generation = 2;
  screen->setInputs(rig.inputs());
  // As with a single dialog, the superseded prompt is not closed inside setInputs but after the
  // next frame.
  EXPECT_EQ(rig.navigator.routes().size(), 2u);
  rig.frames.drawFrame();
  ASSERT_TRUE(QTest::qWaitFor([&]() { return outer->done; }, 5000));
  ASSERT_FALSE(outer->error);
  EXPECT_EQ(*outer->value, std::nullopt);
  EXPECT_EQ(rig.navigator.routes().size(), 1u);

  // A code typed into a prompt of a generation that has since changed is
  // never returned.
  const auto late = observe(held->emailOtpResolver(test::emailCodeChallengeNumbered(3)));
  // The resolver still opens a dialog after its attempt was superseded. This prompt starts under
  // generation 2, and the stack is back at one route, so it is awaited as the second.
  ZelvaneEmailCodeDialogController* lateDialog = awaitCodeDialog(rig.navigator, 2);
  ASSERT_NE(lateDialog, nullptr);
  rig.generation = 3;
  screen->setInputs(rig.inputs());
  // The code is confirmed after the inputs changed and before a frame is drawn, while the dialog
  // can still be answered. The resolver has to compare the generations after the answer and give
  // up the code.
  lateDialog->confirm("654321");
  ASSERT_TRUE(QTest::qWaitFor([&]() { return late->done; }, 5000));
  ASSERT_FALSE(late->error);
  EXPECT_EQ(*late->value, std::nullopt);
  rig.frames.drawFrame();
  EXPECT_EQ(rig.navigator.routes().size(), 1u);

  // Releases the rehydration held since the start. Its attempt was superseded long before, so its
  // normal return may not count as a sign-in.
  rig.z2.scheduler.advanceBy(Duration(1'000'000));
  ASSERT_TRUE(QTest::qWaitFor([&]() { return attempt->done; }, 5000));
  EXPECT_FALSE(attempt->error);
  EXPECT_EQ(rig.authenticated, 0);
  EXPECT_TRUE(rig.snacks.empty());
}

// ---- Input updates ------------------------------------------------------------------

struct GateRow {
  const char* name;
  bool signInMode;
  // Sets up the attempt state before the gate is set.
  std::function<void(Rig&, ZelvaneAuthScreenController&)> arrange;
  bool kept;
};

TEST(ZelvaneAuthScreenControllerTest, InputUpdateTable) {
  // An open attempt is kept when the gate is set (a) for its user, (b) over
  // its pre-bootstrapped session, or (c) in sign-in mode before any user is
  // known; otherwise it is superseded.
  {
    SCOPED_TRACE("(a) gate of the attempt's user: kept");
    Rig rig;
    rig.bindDevice(rig.userId);
    rig.enrollTotp();
    auto screen = rig.screen();
    rig.submit(*screen);  // the multi-factor step keeps the attempt open with its user
    ASSERT_EQ(screen->panel(), ZelvaneAuthPanel::mfa);
    // The runtime is told the gate's owner before setInputs runs, because the screen decides there
    // whether the gate belongs to the attempt's user.
    runToCompletion(rig.start.runtime->requireVaultUnlock(rig.userId));
    rig.vaultUnlockRequired = true;
    screen->setInputs(rig.inputs());
    EXPECT_EQ(screen->panel(), ZelvaneAuthPanel::mfa);
    EXPECT_TRUE(screen->attemptGeneration().has_value());
  }
  {
    SCOPED_TRACE("gate of another user: reset");
    Rig rig;
    rig.bindDevice(rig.userId);
    rig.enrollTotp();
    auto screen = rig.screen();
    rig.submit(*screen);
    const std::string other = rig.hosted.addUser(kOtherEmail, kPassword);
    runToCompletion(rig.start.runtime->requireVaultUnlock(other));
    rig.vaultUnlockRequired = true;
    // The submit may already have cleared the field, so the reset is measured against this count.
    const int clears = rig.passwordClears;
    screen->setInputs(rig.inputs());
    EXPECT_EQ(screen->panel(), ZelvaneAuthPanel::form);
    EXPECT_FALSE(screen->attemptGeneration().has_value());
    EXPECT_FALSE(screen->hasPendingPassword());
    EXPECT_GT(rig.passwordClears, clears);
    EXPECT_TRUE(screen->signInMode());
  }
  {
    SCOPED_TRACE("(c) sign-in mode, no user yet: kept; sign-up mode: superseded while busy");
    for (const bool signIn : {true, false}) {
      Rig rig;
      // Added in both modes, and it takes one of the fake's ids. The account created by the
      // sign-up below therefore ends in 3.
      const std::string other = rig.hosted.addUser(kOtherEmail, kPassword);
      auto screen = rig.screen(signIn ? ZelvaneAuthMode::signIn : ZelvaneAuthMode::registerAccount);
      // The gate is set while the password request is in flight.
      bool gated = false;
      // The screen asks for the generation while its attempt runs, which makes this the place to
      // change the inputs in the middle of the password request.
      rig.generationNow = [&]() -> std::int64_t {
        if (!gated && rig.hostedRequests("/auth/v1/") > 0) {
          // Set before the calls below, because passing new inputs can ask for the generation
          // again; without the flag that would enter this branch a second time.
          gated = true;
          // In sign-up mode the gate is the new account's own (the fake's next id),
          // so that the owner check passes and the next fence finds the attempt superseded.
          const std::string owner = signIn ? other : "00000000-0000-4000-8000-000000000003";
          runToCompletion(rig.start.runtime->requireVaultUnlock(owner));
          rig.vaultUnlockRequired = true;
          screen->setInputs(rig.inputs());
        }
        // The generation stays at 1 throughout, so that the gate alone, and not a sign-out,
        // decides what becomes of the attempt.
        return 1;
      };
      rig.submit(*screen, signIn ? kEmail : "new@example.com");
      if (signIn) {
        // Kept: the attempt went on and ended on the owner check of the gate.
        EXPECT_EQ(rig.snacks, std::vector<QString>{kSubmitError});
      } else {
        // Superseded: nothing is shown.
        EXPECT_EQ(rig.snacks, std::vector<QString>{});
        // The superseded sign-up leaves the screen in sign-in mode, as a gate can only be passed
        // by signing in.
        EXPECT_TRUE(screen->signInMode());
        EXPECT_EQ(rig.z2.routes.count(FakeZ2SessionRoutes::Step::registrationChallenge), 0);
      }
      EXPECT_FALSE(screen->attemptGeneration().has_value());
    }
  }
  {
    SCOPED_TRACE("generation change with an open attempt");
    Rig rig;
    rig.bindDevice(rig.userId);
    rig.enrollTotp();
    auto screen = rig.screen();
    rig.submit(*screen);
    ASSERT_EQ(screen->panel(), ZelvaneAuthPanel::mfa);
    rig.generation = 2;
    screen->setInputs(rig.inputs());
    QTest::qWait(10);
    EXPECT_EQ(screen->panel(), ZelvaneAuthPanel::form);
    EXPECT_FALSE(screen->attemptGeneration().has_value());
    EXPECT_FALSE(screen->hasPendingPassword());
    EXPECT_FALSE(screen->busy());
    EXPECT_EQ(rig.invalidated, std::vector<std::string>{rig.userId});
  }
  {
    SCOPED_TRACE("generation change without an attempt");
    Rig rig;
    auto screen = rig.screen();
    rig.generation = 2;
    screen->setInputs(rig.inputs());
    // The field is cleared even when no attempt is open, but there is then no session of an
    // attempt to invalidate.
    EXPECT_EQ(rig.passwordClears, 1);
    EXPECT_TRUE(rig.invalidated.empty());
  }
}

// ---- Fields and the invite code -----------------------------------------------------

TEST(ZelvaneAuthScreenControllerTest, FieldChecks) {
  Rig rig;
  auto signIn = rig.screen(ZelvaneAuthMode::signIn);
  // The check is loose: an address needs an @, but nothing has to follow it. Blanks alone and
  // owner.example.com both fail.
  EXPECT_EQ(signIn->emailCheck("a@"), "");
  EXPECT_EQ(signIn->emailCheck("  "), "Enter your email.");
  EXPECT_EQ(signIn->emailCheck("owner.example.com"), "Enter your email.");
  // A sign-in accepts any password that is not empty; the policy applies to new passwords only.
  EXPECT_EQ(signIn->passwordCheck("x"), "");
  EXPECT_EQ(signIn->passwordCheck(""), "Enter your password.");
  auto signUp = rig.screen(ZelvaneAuthMode::registerAccount);
  // Only one shortcoming is named at a time. The single x also lacks an uppercase letter, a digit
  // and a symbol, but its length is reported first.
  EXPECT_EQ(signUp->passwordCheck("x"), "Use at least 8 characters.");
  // Ten characters with lowercase letters, a digit and a symbol, so the uppercase letter is the
  // only thing missing.
  EXPECT_EQ(signUp->passwordCheck("abcdefgh1!"), "Add at least one uppercase letter.");
  // The invite code is optional, and blanks count as no code.
  EXPECT_EQ(signUp->inviteCodeCheck(" "), "");
  EXPECT_EQ(signUp->inviteCodeCheck("ABC"), "The code has 8 characters.");
  // The length of eight is right, so the characters are checked next: the 1 lies outside the
  // digits 2 to 9.
  EXPECT_EQ(signUp->inviteCodeCheck("ZZZZ1234"), "Use only the digits 2 to 9 and the letters A to Z without I and O.");
  // Lowercase letters and a hyphen are accepted: the nine characters typed make a code of eight
  // once the hyphen is left out.
  EXPECT_EQ(signUp->inviteCodeCheck("abcd-efgh"), "");
}

TEST(ZelvaneAuthScreenControllerTest, TheInvitePrefillNeverOverwritesAnEditAndAnUntouchedCodeIsKept) {
  Rig rig;
  auto never = [] { return true; };
  runToCompletion(rig.referrals.save("ABCDEFGH", never));
  {
    auto screen = rig.screen(ZelvaneAuthMode::registerAccount);
    // The edit is noted right after the screen is made, before the stored code has been read. The
    // wait below gives that read time to finish, and its result must then be ignored.
    screen->noteInviteCodeEdited();
    QTest::qWait(10);
    EXPECT_FALSE(screen->inviteCodePrefill().has_value());
  }
  // Makes the sign-up end without a session, so the attempt stops at the confirmation panel and
  // neither the device step nor the vault step begins.
  rig.hosted.setSignUpConfirmationRequired(true);
  auto screen = rig.screen(ZelvaneAuthMode::registerAccount);
  (void)QTest::qWaitFor([&]() { return screen->inviteCodePrefill().has_value(); }, 2000);
  EXPECT_EQ(screen->inviteCodePrefill(), std::optional<std::string>("ABCDEFGH"));
  // The code is submitted exactly as it was filled in. It stays in the store, so it is still there
  // for the sign-in after the confirmation.
  rig.submit(*screen, "new@example.com", kPassword, "ABCDEFGH");
  EXPECT_EQ(screen->panel(), ZelvaneAuthPanel::emailConfirmation);
  EXPECT_EQ(runToCompletion(rig.referrals.read()), std::optional<std::string>("ABCDEFGH"));
  // No session: nothing bootstrapped, no marker.
  EXPECT_FALSE(runToCompletion(rig.markers.hasPending("new@example.com")));
  EXPECT_EQ(rig.z2.routes.count(FakeZ2SessionRoutes::Step::registrationChallenge), 0);
  // Leaving the confirmation panel also changes the mode, as the account already exists and a
  // second sign-up would be refused.
  screen->confirmationSignIn();
  EXPECT_EQ(screen->panel(), ZelvaneAuthPanel::form);
  EXPECT_TRUE(screen->signInMode());
}

}  // namespace
}  // namespace zelvane
