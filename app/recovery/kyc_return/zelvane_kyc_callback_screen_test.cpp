// The identity-verification return flow on virtual time: the real session
// runtime over in-memory stores, the real API client whose transport answers
// with this file's literal profiles, the real profile-update intent store and
// a view model fake. Provider errors on the link, the first-fetch success and
// its redirect, an intent that waits for the identity version to advance, a
// pending profile update, the poll's bound, the ways on without a session and
// a continuation the runtime refuses.
#include "app/recovery/kyc_return/zelvane_kyc_callback_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/auth/intents/profile_update_intent_state_store.h"
#include "app/core/async/launch_detached.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/iso8601.h"
#include "app/platform/preferences_store_fake.h"
#include "app/recovery/kyc_return/zelvane_kyc_callback_screen_rig_fake.h"
#include "app/root/owner_key/root_level2_completion.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using session_test::kUserA;
using test::kIntentKey;
using test::kNewerIntentKey;
using test::kProfilePath;
using test::kReconciled1;
using test::kReconciled2;
using test::kVersion1;
using test::kVersion2;
using test::profileJson;
using Rig = test::KycCallbackRig;

using Routes = std::vector<std::pair<std::string, Duration>>;

// A fresh admission: the held session is dropped at once, then the record is read again.
QCoro::Task<void> reloadRecord(ZelvaneDeviceBoundSessionRuntime* runtime) {
  co_await runtime->reloadPersistedSessionForFreshAdmission();
}

// A provider error on the link ends the run before any request; a fragment
// without "=" carries nothing, so that link goes on to the server.
TEST(ZelvaneKycCallbackScreen, AProviderErrorOnTheLinkEndsInTerminalFailureWithoutARequest) {
  struct Case {
    std::string route;
    std::string state;
    std::size_t fetches;
  };
  // The first four links carry an error in the query or the fragment, one under error_description
  // behind a path of its own, and one whose value, the lone byte %FF, is not valid UTF-8; each
  // still counts as an error. The last three carry none: two encoded spaces decode to a blank
  // value, "#completed" has no "=", and "#/kyc/done?" has nothing after its question mark, so the
  // run fetches once and succeeds.
  const std::vector<Case> cases = {
      {"/kyc/callback?error=access_denied", "terminalFailure", 0},
      {"zelvane://kyc/callback?error=+consent+withdrawn+", "terminalFailure", 0},
      {"/kyc/callback#/kyc/done?error_description=Document%20unreadable", "terminalFailure", 0},
      {"/kyc/callback#error=%FF", "terminalFailure", 0},
      {"/kyc/callback?error=%20%20", "success", 1},
      {"/kyc/callback#completed", "success", 1},
      {"/kyc/callback#/kyc/done?", "success", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    Rig rig(Rig::Options{.route = c.route});
    // The answer is queued for the error links too. A run that wrongly went to the server would be
    // served "verified" and show up as a wrong state and count, not as an unanswered request.
    rig.answer(profileJson("verified"));
    rig.run();
    EXPECT_EQ(rig.screen->stateName().toStdString(), c.state);
    EXPECT_EQ(rig.fetches(), c.fetches);
    // The second count is taken at the transport, where a request other than the profile fetch
    // would also appear. For an error link both counts have to be zero.
    EXPECT_EQ(rig.api.server->requests().size(), c.fetches);
  }
}

// The button carries the same "Try again" label as in the error state, but here it has the arrow
// glyph and leaves for "/" instead of running the flow again. The recorded time is zero: neither
// the run nor the action waits on virtual time.
TEST(ZelvaneKycCallbackScreen, TerminalFailureOffersTryAgainThatLeavesForHome) {
  Rig rig(Rig::Options{.route = "/kyc/callback?error=access_denied"});
  rig.run();
  ASSERT_EQ(rig.screen->state(), KycCallbackState::terminalFailure);
  EXPECT_EQ(rig.screen->title().toStdString(), "Verify your identity");
  EXPECT_EQ(rig.screen->body().toStdString(),
            "The verification was not completed. Follow Stripe’s instructions and try again with a valid identity "
            "document and clear images.");
  EXPECT_EQ(rig.screen->actionLabel().toStdString(), "Try again");
  EXPECT_EQ(rig.screen->actionGlyph().toStdString(), "arrowRight");
  EXPECT_EQ(rig.screen->urgency(), 1);
  rig.screen->runAction();
  EXPECT_EQ(rig.routes, (Routes{{"/", Duration::zero()}}));
}

TEST(ZelvaneKycCallbackScreen, VerifiedWithoutAnIntentSucceedsAtTheFirstFetchAndGoesHomeAfter900ms) {
  Rig rig;
  rig.answer(profileJson("verified"));
  // The run is started but not driven to its end, so the page can be inspected while it still
  // waits. Driving it until idle here would skip past the success card straight to the route
  // change.
  auto outcome = observe(rig.screen->completeCallback());
  // One millisecond short of the delay the success card is already up and no route has been taken;
  // the next millisecond brings the total to 900 and the route with it. The two steps pin the
  // bound from both sides.
  rig.scheduler.advanceBy(899ms);
  EXPECT_EQ(rig.screen->state(), KycCallbackState::success);
  EXPECT_EQ(rig.screen->title().toStdString(), "Identity verified");
  EXPECT_EQ(rig.screen->body().toStdString(), "Identity verified. We’re taking you to Home.");
  EXPECT_FALSE(rig.screen->showsAction());
  EXPECT_TRUE(rig.routes.empty());
  rig.scheduler.advanceBy(1ms);
  EXPECT_TRUE(outcome->done);
  EXPECT_EQ(rig.routes, (Routes{{"/", 900ms}}));
  // The recorded states show that success follows processing directly, with no third state in
  // between and no repeat of either one.
  EXPECT_EQ(rig.states, (std::vector<std::string>{"processing", "success"}));
  EXPECT_EQ(rig.fetches(), 1u);
  EXPECT_EQ(rig.model.completions, 1);
  EXPECT_EQ(rig.model.profile.status, ZelvaneKycOperationalStatus::verified);
  // The owner identity reaches the view model with the rest of the profile.
  ASSERT_TRUE(rig.model.profile.ownerIdentity.current.has_value());
  EXPECT_EQ(rig.model.profile.ownerIdentity.current->versionId, kVersion1);
  // The runtime must not still be putting off its rotation once the run is over; a deferral that
  // outlived the run would be seen here.
  EXPECT_FALSE(rig.runtime->runtime->defersHumanActivityRotation());
}

// The status "complete" leads to success just as "verified" does. The difference lies in the view
// model: an account already onboarded gets no completion call, where the test above expects
// exactly one.
TEST(ZelvaneKycCallbackScreen, AnOnboardedAccountIsNotCompletedAgain) {
  Rig rig;
  rig.model.onboarded = true;
  rig.answer(profileJson("complete"));
  rig.run();
  EXPECT_EQ(rig.screen->state(), KycCallbackState::success);
  EXPECT_EQ(rig.model.completions, 0);
}

// With a stored intent a verified status is not enough: the poll goes on
// until the identity version advances past the intent's baseline, then
// clears the intent, unless a newer update replaced it meanwhile.
TEST(ZelvaneKycCallbackScreen, AStoredIntentKeepsPollingUntilTheIdentityVersionAdvancesThenClearsIt) {
  for (const bool replacedMeanwhile : {false, true}) {
    SCOPED_TRACE(replacedMeanwhile ? "replaced meanwhile" : "same intent");
    Rig rig;
    const auto stored = rig.storeIntent(kIntentKey);
    // The write of the intent is a task on the same scheduler, so it has to finish before the run
    // starts; otherwise the run could read the store while it is still empty and succeed at the
    // first fetch. It uses no virtual time, which keeps the 45 s expected below exact.
    rig.scheduler.runUntilIdle();
    ASSERT_TRUE(stored->done);
    ASSERT_FALSE(stored->error);
    // Four fetches are scripted, 15 s apart. Those at 0 s and 15 s still show the old version, the
    // one at 30 s a new version with the old reconciliation time, and the one at 45 s has both
    // newer. Success therefore comes at the fourth fetch, and home follows at 45 s + 900 ms.
    rig.answer(profileJson("verified", kVersion1, kReconciled1), 2);
    // A new version reconciled at the same time has not advanced either.
    rig.answer(profileJson("verified", kVersion2, kReconciled1));
    rig.answer(profileJson("verified", kVersion2, kReconciled2));
    std::shared_ptr<const TaskOutcome<void>> replacement;
    if (replacedMeanwhile) {
      // The hook fires on the fourth profile update, the very one that satisfies the poll, so the
      // newer intent is written between the advance and the clearing of the old one. The clearing
      // has to compare keys: if it removed whatever is stored, the newer update would be lost.
      // Both captured variables live outside this block because the hook is called later, during
      // the run.
      rig.model.afterUpdate = [&rig, &replacement](int count) {
        if (count == 4) replacement = rig.storeIntent(kNewerIntentKey);
      };
    }
    rig.run();
    EXPECT_EQ(rig.screen->state(), KycCallbackState::success);
    EXPECT_EQ(rig.fetches(), 4u);
    ASSERT_EQ(rig.routes.size(), 1u);
    EXPECT_EQ(rig.routes[0], (std::pair<std::string, Duration>{"/", 45s + 900ms}));
    const std::optional<ProfileUpdateIntentState> left = rig.storedIntent();
    if (replacedMeanwhile) {
      ASSERT_TRUE(replacement && replacement->done);
      ASSERT_TRUE(left.has_value());
      EXPECT_EQ(left->idempotencyKey, kNewerIntentKey);
    } else {
      EXPECT_FALSE(left.has_value());
    }
  }
}

TEST(ZelvaneKycCallbackScreen, APendingProfileUpdateKeepsThePollGoingOnComplete) {
  Rig rig;
  // The first two answers are complete but still name a profile update as pending, so the fetches
  // at 0 s and 15 s do not end the poll. The third, at 30 s, names none, and the route follows 900
  // ms later. No intent is stored here, so the pending purpose alone is what holds the run.
  rig.answer(profileJson("complete", kVersion1, kReconciled1, "PROFILE_UPDATE"), 2);
  rig.answer(profileJson("complete"));
  rig.run();
  EXPECT_EQ(rig.screen->state(), KycCallbackState::success);
  EXPECT_EQ(rig.fetches(), 3u);
  EXPECT_EQ(rig.routes, (Routes{{"/", 30s + 900ms}}));
  // Another purpose does not hold the poll.
  Rig onboarding;
  onboarding.answer(profileJson("complete", kVersion1, kReconciled1, "ONBOARDING"));
  onboarding.run();
  EXPECT_EQ(onboarding.fetches(), 1u);
  EXPECT_EQ(onboarding.screen->state(), KycCallbackState::success);
}

TEST(ZelvaneKycCallbackScreen, APendingStatusIsFetched41TimesOver600sThenTheScreenWaitsInTheBackground) {
  Rig rig;
  rig.answer(profileJson("processing"), 41);
  auto outcome = observe(rig.screen->completeCallback());
  // The first fetch is made at 0 s and each later one 15 s after the one before. At 585 s, 39
  // intervals have passed, which makes 40 fetches; the step to 600 s brings the 41st.
  rig.scheduler.advanceBy(585s);
  EXPECT_EQ(rig.fetches(), 40u);
  EXPECT_EQ(rig.screen->state(), KycCallbackState::processing);
  EXPECT_TRUE(rig.screen->busy());
  rig.scheduler.advanceBy(15s);
  EXPECT_EQ(rig.fetches(), 41u);
  // Letting the scheduler run dry shows that the 41st fetch is the last: the count stays and the
  // clock does not move past 600 s, so the page goes to the background without another wait.
  rig.scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(rig.fetches(), 41u);
  EXPECT_EQ(rig.scheduler.elapsed(), Duration(600s));
  EXPECT_EQ(rig.screen->state(), KycCallbackState::background);
  EXPECT_EQ(rig.screen->title().toStdString(), "Verification in progress");
  EXPECT_EQ(rig.screen->actionLabel().toStdString(), "Check status");
  EXPECT_EQ(rig.screen->actionGlyph().toStdString(), "refresh");
  EXPECT_TRUE(rig.routes.empty());
  // "Check status" runs the flow again.
  rig.api.server->answer(200, profileJson("verified"));
  rig.screen->runAction();
  rig.scheduler.runUntilIdle();
  EXPECT_EQ(rig.fetches(), 42u);
  EXPECT_EQ(rig.screen->state(), KycCallbackState::success);
}

// In each case a processing answer comes first, so the ending is met inside the poll and not at
// the first fetch. The second fetch, at 15 s, decides: the three refused statuses end in
// terminalFailure and the server failure in error, with no further fetch and no route.
TEST(ZelvaneKycCallbackScreen, ARejectedStatusOrAFetchFailureEndsTheRun) {
  struct Case {
    const char* status;  // none: the server answers 500
    KycCallbackState state;
  };
  for (const Case& c :
       {Case{"rejected", KycCallbackState::terminalFailure}, Case{"expired", KycCallbackState::terminalFailure},
        Case{"failed", KycCallbackState::terminalFailure}, Case{nullptr, KycCallbackState::error}}) {
    SCOPED_TRACE(c.status ? c.status : "500");
    Rig rig;
    rig.answer(profileJson("processing"));
    if (c.status) {
      rig.answer(profileJson(c.status));
    } else {
      rig.api.server->answer(500, R"({"error":"internal"})");
    }
    rig.run();
    EXPECT_EQ(rig.screen->state(), c.state);
    EXPECT_EQ(rig.fetches(), 2u);
    EXPECT_EQ(rig.scheduler.elapsed(), Duration(15s));
    EXPECT_TRUE(rig.routes.empty());
  }
}

TEST(ZelvaneKycCallbackScreen, WithoutASessionTheWaitingRecoveryOrSignInTakesOver) {
  struct Case {
    const char* name;
    std::optional<bool> recoveryWaits;  // none: the callback fails
    std::optional<bool> level2Resumable;
    Routes routes;
    std::vector<std::string> asked;
  };
  // The waiting recovery is asked about first, and a yes ends the search, so level 2 is not asked
  // in the first case even though it could be resumed. A callback that fails counts as a no: the
  // third case still reaches level 2, and when both fail the page falls back to sign-in.
  const std::vector<Case> cases = {
      {"current recovery", true, true, {{"/recovery", Duration::zero()}}, {"current recovery"}},
      {"level 2", false, true, {{kLevel2CompletionRoute, Duration::zero()}}, {"current recovery", "level 2"}},
      {"level 2 after a failing notice",
       std::nullopt,
       true,
       {{kLevel2CompletionRoute, Duration::zero()}},
       {"current recovery", "level 2"}},
      {"neither", false, false, {}, {"current recovery", "level 2"}},
      {"both fail", std::nullopt, std::nullopt, {}, {"current recovery", "level 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Rig::Options{.session = false});
    rig.recoveryWaits = c.recoveryWaits;
    rig.level2Resumable = c.level2Resumable;
    rig.run();
    EXPECT_EQ(rig.routes, c.routes);
    EXPECT_EQ(rig.asked, c.asked);
    EXPECT_EQ(rig.api.server->requests().size(), 0u);
    if (c.routes.empty()) {
      EXPECT_EQ(rig.screen->state(), KycCallbackState::needsSignIn);
      EXPECT_EQ(rig.screen->title().toStdString(), "Link confirmed");
      EXPECT_EQ(rig.screen->body().toStdString(), "Open sign-in to complete protected access on this device.");
      EXPECT_EQ(rig.screen->detailMessage().toStdString(), "Session not available on this device.");
      EXPECT_EQ(rig.screen->actionLabel().toStdString(), "Go to sign in");
      EXPECT_EQ(rig.screen->actionGlyph().toStdString(), "arrowRight");
      rig.screen->runAction();
      EXPECT_EQ(rig.routes, (Routes{{"/login", Duration::zero()}}));
    }
  }
}

// The inline texts follow the locale's language; one without its own takes English.
TEST(ZelvaneKycCallbackScreen, TheSignInTextsFollowTheLocale) {
  struct Case {
    const char* language;
    const char* detail;
    const char* action;
  };
  for (const Case& c : {Case{"es", "Sesión no disponible en este dispositivo.", "Ir a iniciar sesión"},
                        Case{"hi", "Session not available on this device.", "Go to sign in"}}) {
    SCOPED_TRACE(c.language);
    Rig rig(Rig::Options{.session = false, .language = c.language});
    rig.run();
    EXPECT_EQ(rig.screen->detailMessage().toStdString(), c.detail);
    EXPECT_EQ(rig.screen->actionLabel().toStdString(), c.action);
  }
  // A new locale shows the notice anew.
  Rig rig(Rig::Options{.session = false, .language = "en"});
  rig.run();
  // The run is already over when the locale changes, so the notice has to be built again from the
  // state the page is resting in, without a second run.
  rig.screen->setLocale(ZelvaneLocale(QStringLiteral("es")));
  EXPECT_EQ(rig.screen->detailMessage().toStdString(), "Sesión no disponible en este dispositivo.");
}

TEST(ZelvaneKycCallbackScreen, AnUnconfiguredClientEndsInErrorWithItsRetry) {
  Rig rig;
  ZelvaneApiClient::Dependencies dependencies;
  dependencies.deviceSigningKeyStore = rig.api.keys;
  dependencies.httpClient = rig.api.server;
  dependencies.config = ZelvaneApiConfig::fromSetting("");
  ZelvaneApiClient unconfigured(std::move(dependencies));
  // This pins the precondition of the test: the client reports itself as not configured. It shares
  // the rig's transport, so the request count at the end covers this client too.
  ASSERT_FALSE(unconfigured.isConfigured());
  ZelvaneKycCallbackInputs inputs;
  inputs.apiClient = &unconfigured;
  inputs.runtime = rig.runtime->runtime.get();
  inputs.scheduler = &rig.scheduler;
  inputs.clock = &rig.scheduler.clock();
  inputs.locale = ZelvaneLocale(QStringLiteral("en"));
  // The inputs hold plain pointers to the client, the runtime, the scheduler and its clock. The
  // screen is declared after the rig and the client and is therefore destroyed before them.
  ZelvaneKycCallbackScreen screen(std::move(inputs));
  rig.scheduler.runTaskUntilIdle(screen.completeCallback());
  EXPECT_EQ(screen.state(), KycCallbackState::error);
  EXPECT_EQ(screen.body().toStdString(),
            "We couldn’t open the verification. Check your connection and try again. If the problem continues, "
            "contact support.");
  EXPECT_EQ(screen.actionLabel().toStdString(), "Try again");
  EXPECT_EQ(screen.actionGlyph().toStdString(), "refresh");
  EXPECT_EQ(rig.api.server->requests().size(), 0u);
}

// The session the bootstrap gave is gone before the page can pin it (a
// fresh admission that resumed first reloads the record): the page offers
// its retry instead of spinning.
TEST(ZelvaneKycCallbackScreen, AContinuationTheRuntimeRefusesEndsInErrorWithItsRetry) {
  Rig rig;
  ZelvaneDeviceBoundSessionRuntime* runtime = rig.runtime->runtime.get();
  ASSERT_FALSE(runtime->currentSession().has_value());
  // A coroutine lambda reads its captures through the closure object, so the closure is a named
  // local that outlives its task. The detached reload is a plain function instead: its pointer is
  // a parameter, which is copied into the coroutine frame and stays valid after this lambda has
  // finished.
  auto reloadFirst = [runtime]() -> QCoro::Task<void> {
    co_await runtime->ensureBootstrapped();
    launchDetached(reloadRecord(runtime), "fresh admission");
  };
  // The order of these two starts is the point of the test. Both tasks wait for the same
  // bootstrap, and the one that began waiting first resumes first, so the session is dropped
  // before the page gets to use it. Swapped, the page could pin the session before the reload.
  auto first = observe(reloadFirst());
  auto outcome = observe(rig.screen->completeCallback());
  rig.scheduler.runUntilIdle();
  ASSERT_TRUE(first->done);
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(rig.screen->state(), KycCallbackState::error);
  EXPECT_TRUE(rig.screen->showsAction());
  EXPECT_EQ(rig.api.server->requests().size(), 0u);
}

// A sign-out while the poll waits: the run's result is dropped.
TEST(ZelvaneKycCallbackScreen, AResultAfterTheSessionEndedIsDropped) {
  Rig rig;
  rig.answer(profileJson("processing"));
  rig.answer(profileJson("verified"));
  auto outcome = observe(rig.screen->completeCallback());
  // Five seconds falls inside the 15 s wait between the first and the second fetch, so the
  // sign-out meets a run that is asleep. The queued "verified" answer is never fetched: the state
  // stays at processing, and neither a completion nor a route follows.
  rig.scheduler.advanceBy(5s);
  EXPECT_EQ(rig.fetches(), 1u);
  rig.scheduler.runTaskUntilIdle(rig.runtime->runtime->signOutLocal(std::string(kUserA)));
  rig.scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(rig.fetches(), 1u);
  EXPECT_EQ(rig.screen->state(), KycCallbackState::processing);
  EXPECT_FALSE(rig.screen->running());
  EXPECT_TRUE(rig.routes.empty());
  EXPECT_EQ(rig.model.completions, 0);
}

}  // namespace
}  // namespace zelvane
