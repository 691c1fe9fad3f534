// The auth callback screen's controller with scripted root callbacks: the
// link table, the level-2 password step and its failure copy, the
// fresh-verification refusal, and sign-outs during the step on virtual time.
#include "app/signin/callback/zelvane_auth_callback_screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/clock_fake.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/recovery/z7_level2_recovery_exception.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/signin/callback/zelvane_auth_callback_payload.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

using State = ZelvaneAuthCallbackState;

// Passes the form's password rules, so a step that gets it in both fields reaches the handler. A
// test that expects nothing to be sent has to spoil at least one field.
constexpr const char* kGoodPassword = "Recover-2026!x";
// 2026-03-01T09:30:00Z.
constexpr std::int64_t kNowSeconds = 1772357400;

// Holds the fakes and the screen under test. The callbacks capture the address of this object, so
// a Rig has to stay where it was constructed. Each callback writes what it was given into a
// member, and the tests read these members instead of looking inside the screen.
struct Rig {
  // `scheduled`: the resume of a waiting recovery runs on the scheduler's
  // virtual time, which the page's clock follows.
  explicit Rig(std::string route, bool configured = true, bool scheduled = false) {
    ZelvaneAuthCallbackInputs inputs;
    inputs.routeName = std::move(route);
    inputs.hostedAuthConfigured = configured;
    inputs.locale = ZelvaneLocale(QStringLiteral("en"));
    inputs.authenticationGeneration = 4;
    // Read at call time, not copied: assigning `generation` in a test is a sign-out that the
    // screen can notice when it next asks. It starts equal to the generation 4 the screen is built
    // with, so the attempt is current at first.
    inputs.currentAuthenticationGeneration = [this] { return generation; };
    inputs.clearInvalidatedAuthenticationAttempt = [this](std::optional<std::string> userId) -> QCoro::Task<void> {
      cleared.push_back(userId.value_or("<none>"));
      co_return;
    };
    // The order matters to the tests: the password is recorded first, so failed and still running
    // calls count too. The delay comes next, and the failure is looked up after it.
    inputs.level2PasswordHandler = [this](std::string newPassword) -> QCoro::Task<void> {
      passwords.push_back(newPassword);
      // With no delay the handler does not suspend, so runToCompletion can finish without anybody
      // advancing virtual time. With a delay, the step stays open until the test calls advanceBy
      // on the scheduler.
      if (handlerDelay > Duration::zero()) co_await scheduler.sleepFor(handlerDelay);
      if (handlerFailure) std::rethrow_exception(handlerFailure);
    };
    // All routes are kept in order, but just the last argument. A null argument means that the
    // route was opened without a refusal to show.
    inputs.replaceRoute = [this](const std::string& route, std::exception_ptr argument) {
      routes.push_back(route);
      routeArgument = argument;
    };
    inputs.frames = &frames;
    inputs.clock = &clock;
    // The scheduler and the clock are switched together. If the screen slept on virtual time but
    // read the fixed clock, the lock's time would never seem to arrive. Without `scheduled` the
    // screen gets no scheduler, although the handler's delay still uses the rig's own.
    if (scheduled) {
      inputs.scheduler = &scheduler;
      inputs.clock = &scheduler.clock();
    }
    // Pins the time format, so the failure copy reads 17:05 whatever the machine's settings are.
    inputs.use24HourTime = true;
    screen = std::make_unique<ZelvaneAuthCallbackScreen>(std::move(inputs));
  }
  // Showing the view does not yet evaluate the link: the state is still loading until one frame
  // has been drawn. Tests therefore call this before they look at a state or submit a password.
  void open() {
    screen->viewShown();
    EXPECT_EQ(screen->state(), State::loading);
    frames.drawFrame();
  }

  // Declared ahead of the screen, as are the other fakes, because members are destroyed in reverse
  // order: the screen goes first, while the objects it points to still exist.
  VirtualScheduler scheduler{UtcInstant::fromSeconds(kNowSeconds)};
  FakeClock clock{UtcInstant::fromSeconds(kNowSeconds)};
  SteppedFrameScheduler frames;
  std::int64_t generation = 4;
  std::vector<std::string> cleared;
  std::vector<std::string> passwords;
  std::vector<std::string> routes;
  std::exception_ptr routeArgument;
  std::exception_ptr handlerFailure;
  // Virtual time, so a delay of ten seconds costs the test no real waiting.
  Duration handlerDelay = Duration::zero();
  std::unique_ptr<ZelvaneAuthCallbackScreen> screen;
};

// Each row is a rule of link reading. Without a known platform or a level-2 recovery the page is
// neutral, even with a token or a broken fragment. With a platform, a token gives the hand-off,
// and a missing or blank token gives an error without text.
TEST(ZelvaneAuthCallbackScreenTest, WhatEachLinkShows) {
  // An empty optional means that the screen has no message at all, which hasMessage() tells apart
  // from a message that happens to be empty.
  struct Case {
    const char* route;
    State state;
    std::optional<QString> message;
    bool signIn;
  };
  // Shown when the fragment cannot be decoded: %FF is not valid UTF-8, and %4 is an escape with a
  // digit missing.
  const QString invalid = QStringLiteral("Invalid callback link.");
  // The platform must appear once and in lower case: "Windows", "linux", "pwa" and a doubled
  // "windows" all count as none. A blank error_description falls through to `error`, which is
  // trimmed, so "%20access_denied%20" shows "access_denied"; a plus sign decodes to a space. Extra
  // "#" or "?" signs before the fragment's parameters are skipped. The level-2 flag is trimmed
  // too, so "%201%20" counts as 1 while 2 does not, and an error in the fragment takes precedence
  // over the password form.
  const std::vector<Case> cases = {
      {"/auth/callback", State::neutral, std::nullopt, true},
      {"", State::neutral, std::nullopt, true},
      {"/auth/callback?platform=windows#access_token=abc&refresh_token=def", State::nativeHandoff, std::nullopt, false},
      {"/auth/callback?platform=pwa#access_token=abc", State::neutral, std::nullopt, true},
      {"/auth/callback?platform=windows&platform=windows#access_token=abc", State::neutral, std::nullopt, true},
      {"/auth/callback?platform=linux#access_token=abc", State::neutral, std::nullopt, true},
      {"/auth/callback?platform=Windows#access_token=abc", State::neutral, std::nullopt, true},
      {"/auth/callback?platform=ios#error_description=%20%20&error=%20access_denied%20", State::error,
       QStringLiteral("access_denied"), true},
      {"/auth/callback?platform=ios#error_description=Link+expired&error=x", State::error,
       QStringLiteral("Link expired"), true},
      {"/auth/callback?platform=android", State::error, std::nullopt, true},
      {"/auth/callback?platform=android#access_token=%20%20", State::error, std::nullopt, true},
      {"/auth/callback?platform=windows#?access_token=abc", State::nativeHandoff, std::nullopt, false},
      {"/auth/callback?platform=windows###access_token=abc", State::nativeHandoff, std::nullopt, false},
      {"/auth/callback?platform=windows#section?x=1&access_token=abc", State::nativeHandoff, std::nullopt, false},
      {"/auth/callback?platform=windows&access_token=abc", State::nativeHandoff, std::nullopt, false},
      {"/auth/callback?platform=windows#access_token=%FF", State::error, invalid, true},
      {"/auth/callback?platform=windows#access_token=%4", State::error, invalid, true},
      {"/auth/callback#access_token=%FF", State::neutral, std::nullopt, true},
      {"/auth/callback?type=recovery&z7_level2=%201%20", State::passwordRecovery, std::nullopt, true},
      {"/auth/callback?type=recovery&z7_level2=2", State::neutral, std::nullopt, true},
      {"/auth/callback?type=recovery&z7_level2=1#error=otp_expired", State::error, QStringLiteral("otp_expired"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // A new rig for each row, since a screen evaluates one link and the recorded routes must start
    // empty.
    Rig rig(c.route);
    rig.open();
    EXPECT_EQ(rig.screen->state(), c.state);
    EXPECT_EQ(rig.screen->hasMessage(), c.message.has_value());
    // Without a message the getter returns an empty string, hence the fallback for rows that
    // expect none.
    EXPECT_EQ(rig.screen->message(), c.message.value_or(QString()));
    EXPECT_EQ(rig.screen->showsSignIn(), c.signIn);
    // Evaluating a link does not navigate by itself; in these tests a route is replaced after a
    // button press or a refusal.
    EXPECT_TRUE(rig.routes.empty());
  }
}

TEST(ZelvaneAuthCallbackScreenTest, TheHandOffNamesThePlatformAndEachStateItsTexts) {
  Rig rig("/auth/callback?platform=windows#access_token=abc");
  rig.open();
  EXPECT_EQ(rig.screen->title(), QStringLiteral("Account created"));
  EXPECT_EQ(rig.screen->body(),
            QStringLiteral("Account created. Return to the Windows app to sign in and enroll this device."));
  EXPECT_EQ(rig.screen->statusIcon(), QStringLiteral("check"));
  EXPECT_EQ(rig.screen->platform(), ZelvaneAuthPlatformContext::windows);

  // The same link as above, now with hosted auth not configured: the valid token no longer leads
  // to the hand-off but to an error with a text of its own.
  Rig missing("/auth/callback?platform=windows#access_token=abc", false);
  missing.open();
  EXPECT_EQ(missing.screen->state(), State::error);
  EXPECT_EQ(missing.screen->message(), QStringLiteral("Protected access configuration is not available."));
  EXPECT_EQ(missing.screen->statusIcon(), QStringLiteral("alert"));
  // This error has tone 4, while a refused password step further down has tone 3, so the two kinds
  // of notice must stay distinct.
  EXPECT_EQ(missing.screen->messageTone(), 4);
}

// The text comes from the link, so whoever made the link chose it. Control characters are dropped
// before the length is cut, and the limit counts whole characters.
TEST(ZelvaneAuthCallbackScreenTest, TheLinksOwnErrorTextIsShownWithoutControlsAndAtMost200Characters) {
  const QString long300 = QString(300, QLatin1Char('a'));
  // %0A is a line feed, %1B is the escape character that starts a terminal colour code, and
  // %E2%80%8B is a zero-width space.
  Rig rig(("/auth/callback?platform=ios#error=bad%0Aline%1B%5B31m%E2%80%8Bend%20" + long300.toStdString()).c_str());
  rig.open();
  ASSERT_EQ(rig.screen->state(), State::error);
  const QString shown = rig.screen->message();
  // The kept prefix "badline[31m", the zero-width space and "end " make 16 characters, so 184 of
  // the 300 letters follow to reach 200.
  EXPECT_EQ(shown.size(), 200);
  // The line feed and the escape character are gone, but the printable rest of the colour code
  // stays. So does the zero-width space, which is a format character and not a control.
  EXPECT_TRUE(shown.startsWith(QString::fromUtf8("badline[31m\u200Bend a")));
  // A character outside the basic plane is never cut in half.
  const QString astral = QString(199, QLatin1Char('b')) + QString::fromUtf8("\U0001F600\U0001F600");
  // 199 letters and one emoji are 200 characters but 201 UTF-16 units, as the emoji takes two. A
  // cut after 200 units would leave half a surrogate pair, so QString::size() is no measure of
  // this limit.
  EXPECT_EQ(zelvaneShownCallbackErrorText(astral), QString(199, QLatin1Char('b')) + QString::fromUtf8("\U0001F600"));
  // The three dropped characters cover the ranges of controls: a tab from below U+0020, U+0085
  // from the block after U+007F, and U+007F itself.
  EXPECT_EQ(zelvaneShownCallbackErrorText(QString::fromUtf8("a\tb\u0085c\u007F")), QStringLiteral("abc"));
}

TEST(ZelvaneAuthCallbackPayloadTest, TheFieldsOfALink) {
  const FakeClock clock(UtcInstant::fromSeconds(kNowSeconds));
  // Query and fragment are merged, and the fragment wins on a shared name: "frag" replaces
  // "query", and its type replaces "signup". A name found just in the query survives, so
  // expires_in still counts. Values are trimmed, and the type is also put in lower case, turning "
  // ReCoVeRy " into "recovery".
  const ZelvaneAuthCallbackPayload payload = ZelvaneAuthCallbackPayload::fromRouteName(
      "/auth/callback?type=signup&access_token=query&expires_in=60#access_token=%20frag%20&refresh_token=r&"
      "token_type=bearer&type=%20ReCoVeRy%20",
      clock);
  EXPECT_EQ(payload.accessToken, QStringLiteral("frag"));
  EXPECT_EQ(payload.refreshToken, QStringLiteral("r"));
  EXPECT_EQ(payload.tokenType, QStringLiteral("bearer"));
  EXPECT_EQ(payload.callbackType, QStringLiteral("recovery"));
  // A relative lifetime is added to the clock passed in, which is why parsing a link needs a
  // clock.
  EXPECT_EQ(payload.expiresAt, UtcInstant::fromSeconds(kNowSeconds + 60));
  EXPECT_FALSE(payload.errorText);
  EXPECT_FALSE(payload.level2);
  struct Expiry {
    const char* route;
    std::optional<UtcInstant> at;
  };
  // An absolute expires_at has priority over expires_in. If it is not a whole number, as with
  // "soon", the relative value is tried: " 30 " is trimmed and gives now plus 30 seconds. "1.5" is
  // no whole number either, and with nothing to fall back on the link has no expiry.
  const std::vector<Expiry> expiries = {
      {"/auth/callback?expires_at=1772400000&expires_in=60", UtcInstant::fromSeconds(1772400000)},
      {"/auth/callback?expires_at=soon&expires_in=%2030%20", UtcInstant::fromSeconds(kNowSeconds + 30)},
      {"/auth/callback?expires_at=1.5", std::nullopt},
      {"/auth/callback", std::nullopt},
  };
  for (const Expiry& e : expiries) {
    SCOPED_TRACE(e.route);
    EXPECT_EQ(ZelvaneAuthCallbackPayload::fromRouteName(e.route, clock).expiresAt, e.at);
  }
  // Nothing remains once the blanks and "#" signs are taken off, and the bare word on the next
  // line has no "=". Both count as no parameters, not as a broken link.
  EXPECT_FALSE(zelvaneCallbackFragmentParameters(QStringLiteral("  ##  ")));
  EXPECT_FALSE(zelvaneCallbackFragmentParameters(QStringLiteral("section")));
  // %E0%A4 is the start of a three-byte UTF-8 character whose last byte is missing. The failure is
  // returned as an ordinary error_description, so it reaches the screen the same way as an error
  // sent in the link.
  EXPECT_EQ(
      zelvaneCallbackFragmentParameters(QStringLiteral("a=%E0%A4")),
      (ZelvaneCallbackParameters{{QStringLiteral("error_description"), QStringLiteral("Invalid callback link.")}}));
  // A query that does not decode contributes nothing; the fragment still does.
  const ZelvaneAuthCallbackPayload broken =
      ZelvaneAuthCallbackPayload::fromRouteName("/auth/callback?z7_level2=1&bad=%ZZ#access_token=t", clock);
  // z7_level2=1 would be readable by itself, but %ZZ in its neighbour discards the whole query. A
  // partly readable query therefore does not open the password form.
  EXPECT_FALSE(broken.level2);
  EXPECT_EQ(broken.accessToken, QStringLiteral("t"));
}

// Both checks run in the screen before the handler is called, so `passwords` staying empty shows
// that the step stopped early.
TEST(ZelvaneAuthCallbackScreenTest, AMismatchingConfirmationOrAWeakPasswordSendsNothing) {
  Rig rig("/auth/callback?type=recovery&z7_level2=1");
  rig.open();
  runToCompletion(rig.screen->submitPasswordStep(QString::fromLatin1(kGoodPassword), QStringLiteral("Other-2026!x")));
  EXPECT_TRUE(rig.passwords.empty());
  // The new password itself is fine, so the mismatch is reported on the confirmation field alone.
  EXPECT_EQ(rig.screen->newPasswordError(), QString());
  EXPECT_EQ(rig.screen->confirmationError(),
            QStringLiteral("Enter the current password and confirm the new password."));
  // Too weak and unconfirmed at once: both fields get their error in the same submission, not one
  // after the other.
  runToCompletion(rig.screen->submitPasswordStep(QStringLiteral("short"), QString()));
  EXPECT_TRUE(rig.passwords.empty());
  EXPECT_FALSE(rig.screen->newPasswordError().isEmpty());
  EXPECT_FALSE(rig.screen->confirmationError().isEmpty());
  // A failed check leaves the form open, so the user can correct the entries and submit again.
  EXPECT_EQ(rig.screen->state(), State::passwordRecovery);
}

// Covers the whole good path: the handler gets the password once, the fields are cleared, the
// attempt ends, and the user moves on by pressing continue.
TEST(ZelvaneAuthCallbackScreenTest, ASuccessfulPasswordStepContinuesHome) {
  Rig rig("/auth/callback?type=recovery&z7_level2=1");
  rig.open();
  int fieldClears = 0;
  // The text being edited belongs to the view, so the screen asks for the fields to be emptied
  // through this signal. It is connected before the submission because a signal sent earlier would
  // go uncounted.
  QObject::connect(rig.screen.get(), &ZelvaneAuthCallbackScreen::passwordFieldsCleared, [&] { ++fieldClears; });
  runToCompletion(
      rig.screen->submitPasswordStep(QString::fromLatin1(kGoodPassword), QString::fromLatin1(kGoodPassword)));
  EXPECT_EQ(rig.passwords, (std::vector<std::string>{kGoodPassword}));
  EXPECT_EQ(rig.screen->state(), State::passwordRecoverySuccess);
  EXPECT_EQ(rig.screen->title(), QStringLiteral("Recovery password changed."));
  EXPECT_EQ(fieldClears, 1);
  EXPECT_FALSE(rig.screen->hasAttempt());
  EXPECT_TRUE(rig.screen->showsContinue());
  // Success does not navigate by itself; the home route is opened by this call.
  rig.screen->continueOn();
  EXPECT_EQ(rig.routes, (std::vector<std::string>{"/"}));
  // The attempt has ended: a later rebuild with a new generation changes nothing.
  rig.screen->setAuthenticationGeneration(5);
  EXPECT_EQ(rig.screen->state(), State::passwordRecoverySuccess);
  // Nothing was invalidated, so there was nothing to clear. With an attempt still open, the same
  // generation change would have led to the sign-in state.
  EXPECT_TRUE(rig.cleared.empty());
}

// One row for each kind of failure the handler can raise. The copy must tell users whether their
// password was changed, so a new exception type needs its own row unless the general text is right
// for it.
TEST(ZelvaneAuthCallbackScreenTest, TheFailureCopyOfEachLevel2Refusal) {
  // Dates in the messages are in local time, so the zone is pinned for this test; otherwise the
  // expected texts would depend on the machine.
  ScopedTimeZone zone("Europe/Rome");
  // 2026-03-01T09:30Z is 10:30 in Rome; 2026-03-05T16:05Z is 17:05.
  const UtcInstant matures = UtcInstant::fromSeconds(kNowSeconds);
  // 09:30Z plus 4 days, 6 hours and 35 minutes is 16:05Z on March 5. Day and time both differ from
  // `matures`, so mixing up the two dates would change the text.
  const UtcInstant due = UtcInstant::fromSeconds(kNowSeconds + 4 * 86400 + 6 * 3600 + 35 * 60);
  const QString maturesText = QStringLiteral("Sunday, March 1, 2026, 10:30");
  const QString dueText = QStringLiteral("Thursday, March 5, 2026, 17:05");
  // Shared by the in-flight and the resumable failure: either way a password may already have been
  // chosen, so the text does not claim that it is unchanged.
  const QString resumable = QStringLiteral(
      "Recovery is not finished yet. If you already chose a new password here, keep this installation and try again "
      "with that same password.");
  const QString temporarily = QStringLiteral(
      "Recovery is temporarily unavailable. Your password has not been changed. Please update the app or try again "
      "later.");
  // Expected twice below, for the typed exception and for the server's 409 answer with the
  // matching code.
  const QString inProgress = QStringLiteral(
      "A recovery of this account is finishing on another device. If you did not start it, stop it with the link in "
      "the recovery email.");
  // The failure is held as an exception_ptr, so one table can carry unrelated exception types and
  // the handler rethrows each with its exact type.
  struct Case {
    const char* name;
    std::exception_ptr failure;
    QString message;
  };
  // The "not yet" rows follow a small decision: without a maturity date the text is the general
  // "temporarily unavailable"; with one, the last argument chooses between continuing (true) and
  // starting again (false). The restart text adds "and before" just when there is a deadline. For
  // server answers the code decides: 409 with level2_recovery_in_progress gets the specific copy,
  // while a plain 500 or an unrelated error gets the general one about the MFA code.
  const std::vector<Case> cases = {
      {"kyc timing", std::make_exception_ptr(Z7Level2KycTimingPendingException()),
       QStringLiteral("Your identity has been verified. We are still checking when the verification took place. Your "
                      "password has not been changed. Please try again in a few minutes.")},
      {"in progress", std::make_exception_ptr(Z7Level2RecoveryInProgressException()), inProgress},
      {"session unavailable", std::make_exception_ptr(Z7Level2SessionUnavailableException()),
       QStringLiteral("Recovery cannot finish on this installation. Your new password stays active. You can start a "
                      "new recovery after this one closes, within 48 hours.")},
      {"ended", std::make_exception_ptr(Z7Level2RecoveryEndedException()),
       QStringLiteral("This recovery has ended. If your password was already changed, use it or reset it by email, "
                      "then start a new recovery if you still need one.")},
      {"in flight", std::make_exception_ptr(Z7Level2CompletionInFlightException()), resumable},
      {"resumable", std::make_exception_ptr(Z7Level2CompletionResumableException()), resumable},
      {"waiting for the time lock", std::make_exception_ptr(Z7Level2CompletionWaitingException(due)),
       "Your new password is set. Recovery is waiting until " + dueText +
           ", when the time lock on your vault key opens, and then goes on by itself while this page stays open. If "
           "you close the app, come back after that time and enter the same new password."},
      {"mismatch", std::make_exception_ptr(Z7Level2PasswordMismatchException()),
       QStringLiteral("This is not the new password you chose during this recovery. Enter that password to finish.")},
      {"window expired", std::make_exception_ptr(Z7Level2RecoveryWindowExpiredException()),
       QStringLiteral("This recovery attempt can no longer continue. If you already chose a new password in this "
                      "attempt, sign in with it; otherwise your previous password is unchanged. You can start a new "
                      "recovery after this attempt closes.")},
      {"deadline conflict", std::make_exception_ptr(Z7Level2DeadlineConflictException()),
       QStringLiteral("This recovery cannot be completed safely right now. Your password has not been changed. It "
                      "closes automatically within about two hours; then you can start a new recovery.")},
      {"not yet, no maturity",
       std::make_exception_ptr(Z7Level2NotYetAvailableException(std::nullopt, due, std::nullopt, true)), temporarily},
      {"not yet, resumable",
       std::make_exception_ptr(Z7Level2NotYetAvailableException(matures, due, std::nullopt, true)),
       "Recovery can continue from " + maturesText +
           ". This waiting period protects your vault and cannot be shortened. Your password has not been changed."},
      {"not yet, restart with deadline",
       std::make_exception_ptr(Z7Level2NotYetAvailableException(matures, due, std::nullopt, false)),
       "Your identity was verified, but recovery can only finish from " + maturesText +
           ". Your password has not been changed. Start a new recovery now and complete the identity check after " +
           maturesText + " and before " + dueText + "."},
      {"not yet, restart without deadline",
       std::make_exception_ptr(Z7Level2NotYetAvailableException(matures, std::nullopt, std::nullopt, false)),
       "Your identity was verified, but recovery can only finish from " + maturesText +
           ". Your password has not been changed. Start a new recovery now and complete the identity check after " +
           maturesText + "."},
      {"server refusal in progress",
       std::make_exception_ptr(ZelvaneApiException(409, "level2_recovery_in_progress", "/v1/recovery/level2")),
       inProgress},
      {"contract unavailable", std::make_exception_ptr(Z7Level2CompletionContractUnavailableException()), temporarily},
      {"other server refusal", std::make_exception_ptr(ZelvaneApiException(500, "HTTP 500", "/v1/recovery/level2")),
       QString::fromUtf8("Couldn\u2019t change the password. Check your MFA code and try again.")},
      {"anything else", std::make_exception_ptr(StateError("x")),
       QString::fromUtf8("Couldn\u2019t change the password. Check your MFA code and try again.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig("/auth/callback?type=recovery&z7_level2=1");
    rig.open();
    // Set after opening, which is early enough because the handler looks at it when it runs.
    rig.handlerFailure = c.failure;
    runToCompletion(
        rig.screen->submitPasswordStep(QString::fromLatin1(kGoodPassword), QString::fromLatin1(kGoodPassword)));
    // All of these refusals can be retried: the form stays, the attempt is kept and no route is
    // opened. The fresh-verification refusal and an invalidated attempt behave differently and
    // have their own tests.
    EXPECT_EQ(rig.screen->state(), State::passwordRecovery);
    EXPECT_EQ(rig.screen->message(), c.message);
    EXPECT_EQ(rig.screen->messageTone(), 3);
    EXPECT_FALSE(rig.screen->busy());
    EXPECT_TRUE(rig.screen->hasAttempt());
    EXPECT_TRUE(rig.routes.empty());
  }
}

// A recovery that waits for its owner key's time lock goes on by itself
// with the same password once the lock's time has come (not before it), and
// then ends as the handler's next answer says; a wait far ahead is covered
// in hour-long steps.
TEST(ZelvaneAuthCallbackScreenTest, ARecoveryWaitingForItsTimeLockGoesOnByItselfWithTheSamePassword) {
  // The last argument gives the screen the virtual scheduler and its clock; without them it would
  // report the wait but not resume.
  Rig rig("/auth/callback?type=recovery&z7_level2=1", true, true);
  rig.open();
  // Three hours away, which is longer than one step of the wait, so the resume has to survive
  // several wake-ups that come too early.
  const UtcInstant opensAt = UtcInstant::fromSeconds(kNowSeconds + 3 * 3600);
  rig.handlerFailure = std::make_exception_ptr(Z7Level2CompletionWaitingException(opensAt));
  runToCompletion(
      rig.screen->submitPasswordStep(QString::fromLatin1(kGoodPassword), QString::fromLatin1(kGoodPassword)));
  EXPECT_EQ(rig.screen->state(), State::passwordRecovery);
  EXPECT_TRUE(rig.screen->waiting());
  EXPECT_EQ(rig.screen->resumesAt(), opensAt);
  // Waiting is not busy: no handler call is running, so the user can still submit a new step.
  EXPECT_FALSE(rig.screen->busy());
  EXPECT_TRUE(rig.screen->message().startsWith(QStringLiteral("Your new password is set.")));

  // Has to happen before time moves on. The resumed call would otherwise meet the same refusal and
  // start waiting again.
  rig.handlerFailure = nullptr;
  // Not a moment before the lock's time.
  rig.scheduler.advanceBy(std::chrono::seconds(3 * 3600));
  // Exactly at the opening time there is still just the first call; the second has come three
  // seconds later.
  EXPECT_EQ(rig.passwords.size(), 1u);
  EXPECT_TRUE(rig.screen->waiting());
  rig.scheduler.advanceBy(std::chrono::seconds(3));
  // The second entry appears without another submission, so the screen kept the password for the
  // length of the wait.
  EXPECT_EQ(rig.passwords, (std::vector<std::string>{kGoodPassword, kGoodPassword}));
  EXPECT_FALSE(rig.screen->waiting());
  EXPECT_EQ(rig.screen->state(), State::passwordRecoverySuccess);
}

// A new password step while the recovery waits replaces the wait; a page
// without a scheduler holds no password and only says until when.
TEST(ZelvaneAuthCallbackScreenTest, AWaitEndsWithANewStepAndNeedsAScheduler) {
  const UtcInstant opensAt = UtcInstant::fromSeconds(kNowSeconds + 600);
  // Both setups get the same refusal and the same message; they differ in whether a resume is
  // pending.
  for (const bool scheduled : {true, false}) {
    SCOPED_TRACE(scheduled ? "scheduled" : "no scheduler");
    Rig rig("/auth/callback?type=recovery&z7_level2=1", true, scheduled);
    rig.open();
    rig.handlerFailure = std::make_exception_ptr(Z7Level2CompletionWaitingException(opensAt));
    runToCompletion(
        rig.screen->submitPasswordStep(QString::fromLatin1(kGoodPassword), QString::fromLatin1(kGoodPassword)));
    EXPECT_EQ(rig.screen->waiting(), scheduled);
    EXPECT_TRUE(rig.screen->message().startsWith(QStringLiteral("Your new password is set.")));
    // The second step fails differently on purpose: a mismatch does not start a wait of its own,
    // so any later call could come just from the old one.
    rig.handlerFailure = std::make_exception_ptr(Z7Level2PasswordMismatchException());
    runToCompletion(
        rig.screen->submitPasswordStep(QString::fromLatin1(kGoodPassword), QString::fromLatin1(kGoodPassword)));
    EXPECT_FALSE(rig.screen->waiting());
    // An hour goes well past the opening time of 600 seconds. The count stays at two, one for each
    // submission, so replacing the wait also cancelled its resume.
    rig.scheduler.advanceBy(std::chrono::seconds(3600));
    EXPECT_EQ(rig.passwords.size(), 2u) << "no resume after the wait ended";
  }
}

// This refusal cannot be solved on the form, so the screen ends its attempt and passes the
// exception on for the recovery page to explain.
TEST(ZelvaneAuthCallbackScreenTest, AFreshVerificationRefusalOpensRecoveryWithTheRefusal) {
  Rig rig("/auth/callback?type=recovery&z7_level2=1");
  rig.open();
  rig.handlerFailure = std::make_exception_ptr(Z7Level2FreshKycRequiredException(std::nullopt, std::nullopt));
  runToCompletion(
      rig.screen->submitPasswordStep(QString::fromLatin1(kGoodPassword), QString::fromLatin1(kGoodPassword)));
  EXPECT_EQ(rig.routes, (std::vector<std::string>{"/recovery"}));
  // Must stop the test when null, as rethrowing a null exception_ptr is undefined behaviour.
  ASSERT_TRUE(rig.routeArgument);
  EXPECT_THROW(std::rethrow_exception(rig.routeArgument), Z7Level2FreshKycRequiredException);
  EXPECT_FALSE(rig.screen->hasAttempt());
  EXPECT_FALSE(rig.screen->busy());
}

// The sign-out reaches the screen in two ways: at once through a rebuild, or when the handler
// returns and the generation is compared again. Both must end the same, although the handler
// itself succeeded.
TEST(ZelvaneAuthCallbackScreenTest, ASignOutDuringTheHandlerEndsInNeedsSignIn) {
  for (const bool rebuilt : {true, false}) {
    SCOPED_TRACE(rebuilt);
    Rig rig("/auth/callback?type=recovery&z7_level2=1");
    rig.open();
    rig.handlerDelay = std::chrono::seconds(10);
    // Starts the step without waiting for it. The returned object reports completion later, which
    // runToCompletion could not do while the handler sleeps.
    const auto step =
        observe(rig.screen->submitPasswordStep(QString::fromLatin1(kGoodPassword), QString::fromLatin1(kGoodPassword)));
    rig.scheduler.advanceBy(std::chrono::seconds(3));
    EXPECT_TRUE(rig.screen->busy());
    // The screen still carries generation 4, so from here on its attempt is out of date whether or
    // not it has been told.
    rig.generation = 5;
    if (rebuilt) {
      rig.screen->setAuthenticationGeneration(5);
      EXPECT_EQ(rig.screen->state(), State::needsSignIn);
    }
    // 3 and 10 seconds make 13, past the handler's 10, so its success arrives after the sign-out
    // and must not be shown.
    rig.scheduler.advanceBy(std::chrono::seconds(10));
    ASSERT_TRUE(step->done);
    EXPECT_EQ(rig.screen->state(), State::needsSignIn);
    EXPECT_FALSE(rig.screen->hasMessage());
    EXPECT_FALSE(rig.screen->busy());
    EXPECT_FALSE(rig.screen->hasAttempt());
    EXPECT_FALSE(rig.screen->showsContinue());
    // The late return clears once in both runs, and the rebuild adds a clear of its own. The round
    // brackets matter: they build a vector of that many equal entries.
    EXPECT_EQ(rig.cleared, std::vector<std::string>(rebuilt ? 2 : 1, "<none>"));
    rig.screen->signIn();
    EXPECT_EQ(rig.routes, (std::vector<std::string>{"/login"}));
  }
}

TEST(ZelvaneAuthCallbackScreenTest, AnInvalidationRaisedByTheHandlerAndAStaleScreen) {
  Rig rig("/auth/callback?type=recovery&z7_level2=1");
  rig.open();
  // Here the generation has not changed; the exception alone tells the screen that its attempt is
  // over.
  rig.handlerFailure = std::make_exception_ptr(ZelvaneAuthenticationAttemptInvalidatedException());
  runToCompletion(
      rig.screen->submitPasswordStep(QString::fromLatin1(kGoodPassword), QString::fromLatin1(kGoodPassword)));
  EXPECT_EQ(rig.screen->state(), State::needsSignIn);
  EXPECT_EQ(rig.cleared, (std::vector<std::string>{"<none>"}));
  // With no attempt left, the next submission asks for sign-in without calling the handler.
  rig.handlerFailure = nullptr;
  runToCompletion(
      rig.screen->submitPasswordStep(QString::fromLatin1(kGoodPassword), QString::fromLatin1(kGoodPassword)));
  // Still the one call from before, although the password was valid: the missing attempt is
  // noticed before the handler is reached.
  EXPECT_EQ(rig.passwords.size(), 1u);

  // A screen built with a generation that is no longer current stays loading until the rebuild.
  Rig stale("/auth/callback");
  // The screen was built with 4, so it is out of date before its first frame. The link is then not
  // evaluated, and open() leaves the state at loading.
  stale.generation = 6;
  stale.open();
  EXPECT_EQ(stale.screen->state(), State::loading);
  // Catching up does not evaluate the link belatedly. The old attempt is cleared once, and the
  // user has to sign in.
  stale.screen->setAuthenticationGeneration(6);
  EXPECT_EQ(stale.screen->state(), State::needsSignIn);
  EXPECT_EQ(stale.cleared, (std::vector<std::string>{"<none>"}));
  // The same generation again changes nothing.
  stale.screen->setAuthenticationGeneration(6);
  EXPECT_EQ(stale.cleared.size(), 1u);
}

// The view can be closed while the handler runs, so the step has to cope with its screen having
// gone before the answer comes.
TEST(ZelvaneAuthCallbackScreenTest, AScreenGoneDuringTheHandlerDropsTheResult) {
  Rig rig("/auth/callback?type=recovery&z7_level2=1");
  rig.open();
  rig.handlerDelay = std::chrono::seconds(5);
  const auto step =
      observe(rig.screen->submitPasswordStep(QString::fromLatin1(kGoodPassword), QString::fromLatin1(kGoodPassword)));
  rig.screen.reset();
  // One second past the handler's delay of five, so the handler has finished and the step could
  // act on the result if it still wanted to.
  rig.scheduler.advanceBy(std::chrono::seconds(6));
  EXPECT_TRUE(step->done);
  // The step ends quietly: the missing screen is not reported as an error, and no route is opened
  // for it.
  EXPECT_FALSE(step->error);
  EXPECT_TRUE(rig.routes.empty());
}

}  // namespace
}  // namespace zelvane
