// The recovery link page's controller over scripted root services on virtual
// time: continue and claim links, malformed links that send nothing, the
// level-2 refusal texts and the resume hand-over, the verification URL's
// safe form, the claim session kept before the URL is read, and a browser
// that does not open.
#include "app/recovery/recovery_public_link_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/recovery/current_recovery_wrong_installation.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/screen_kit/frame_scheduler_fake.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr char kTrigger[] = "1c2d3e4f-5061-4b72-9c83-d4e5f6071829";
constexpr char kProviderUrl[] = "https://verify.example.com/session/k-77?lang=en";

std::string continueLink(const std::string& query) {
  return std::string("/recovery-requests/") + kTrigger + "/continue" + query;
}
std::string claimLink(const std::string& query) {
  return std::string("/recovery-requests/") + kTrigger + "/claim/start" + query;
}

std::exception_ptr apiError(int status, std::string message) {
  return std::make_exception_ptr(ZelvaneApiException(status, std::move(message), "/v1/recovery-requests"));
}

QString linkFailure() { return QStringLiteral("We could not use this link. Open the latest email link or try again."); }

// The root's services as the page calls them, each answer scripted, every
// call written to `events` in order.
struct Rig {
  explicit Rig(std::string route, RecoveryPublicLinkAction action = RecoveryPublicLinkAction::continueRecovery,
               const char* language = "en") {
    RecoveryPublicLinkInputs inputs;
    inputs.routeName = std::move(route);
    inputs.action = action;
    inputs.locale = ZelvaneLocale(QString::fromLatin1(language));
    inputs.onLocaleChanged = [this](const ZelvaneLocale& locale) { locales.push_back(locale.tagForm()); };
    inputs.continueRecoveryWithToken = [this](
                                           std::optional<std::string> handle, std::string requestId,
                                           std::optional<std::string> token) -> QCoro::Task<RecoveryContinueReceipt> {
      events.push_back("continue " + requestId + " handle=" + handle.value_or("-") + " token=" + token.value_or("-"));
      co_await scheduler.sleepFor(1s);
      if (!continueFailures.empty()) {
        const std::exception_ptr failure = continueFailures.front();
        continueFailures.pop_front();
        if (failure) std::rethrow_exception(failure);
      }
      co_return RecoveryContinueReceipt{};
    };
    inputs.startClaim = [this](RecoveryPublicLinkRoute link) -> QCoro::Task<RecoveryClaimSession> {
      events.push_back("claim " + link.triggerId + " token=" + link.token.value_or("-"));
      co_await scheduler.sleepFor(1s);
      if (claimFailure) std::rethrow_exception(claimFailure);
      RecoveryClaimSession session;
      session.triggerId = kTrigger;
      session.verificationUrl = verificationUrl;
      session.level2ResumeToken = "resume-token-1";
      session.level2Recovery.authorizationId = "authorization-1";
      co_return session;
    };
    inputs.persistClaimSession = [this](RecoveryClaimSession session) -> QCoro::Task<void> {
      events.push_back("keep " + session.level2Recovery.authorizationId + " " + session.level2ResumeToken);
      co_await scheduler.sleepFor(1s);
      if (keepFailure) std::rethrow_exception(keepFailure);
    };
    inputs.level2ResumeAvailable = [this]() -> QCoro::Task<bool> {
      events.push_back("resume?");
      co_await scheduler.sleepFor(1s);
      if (resumeFailure) std::rethrow_exception(resumeFailure);
      co_return resumable;
    };
    inputs.launchVerification = [this](const QUrl& url) {
      events.push_back("launch " + url.toString().toStdString());
      if (launches.empty()) return true;
      const bool opened = launches.front();
      launches.pop_front();
      return opened;
    };
    inputs.replaceRoute = [this](const std::string& next) { events.push_back("replace " + next); };
    inputs.frames = &frames;
    screen = std::make_unique<RecoveryPublicLinkScreen>(std::move(inputs));
  }

  // Shows the page, draws its first frame and runs the consumption to its end.
  void open() {
    screen->viewShown();
    scheduler.runUntilIdle();
    EXPECT_TRUE(events.empty()) << "nothing before the first frame";
    frames.drawFrame();
    scheduler.runUntilIdle();
  }
  void retry() {
    screen->retry();
    scheduler.runUntilIdle();
  }

  VirtualScheduler scheduler;
  SteppedFrameScheduler frames;
  std::vector<std::string> events;
  std::vector<QString> locales;
  std::deque<std::exception_ptr> continueFailures;
  std::exception_ptr claimFailure;
  std::exception_ptr keepFailure;
  std::exception_ptr resumeFailure;
  bool resumable = false;
  std::string verificationUrl = kProviderUrl;
  std::deque<bool> launches;
  std::unique_ptr<RecoveryPublicLinkScreen> screen;
};

using Events = std::vector<std::string>;

TEST(RecoveryPublicLinkRefusal, OnlyA409WhoseTrimmedMessageIsExactlyTheCode) {
  using R = RecoveryPublicLinkRefusal;
  struct Case {
    std::exception_ptr failure;
    std::optional<R> refusal;
  };
  const Case cases[] = {
      {apiError(409, "recovery claim is already approved"), R::alreadyApproved},
      {apiError(409, "level2_recovery_attempt_used"), R::attemptUsed},
      {apiError(409, "level2_recovery_attempt_used "), R::attemptUsed},
      {apiError(409, "\trecovery_tail_in_progress\n"), R::tailInProgress},
      {apiError(409, "level2_client_update_required"), R::clientUpdateRequired},
      {apiError(400, "level2_recovery_attempt_used"), std::nullopt},
      {apiError(403, "recovery claim is already approved"), std::nullopt},
      {apiError(409, "level2_recovery_attempt_used;reason=x"), std::nullopt},
      {apiError(409, "Recovery claim is already approved"), std::nullopt},
      {apiError(409, "level2_recovery_in_progress"), std::nullopt},
      {std::make_exception_ptr(std::runtime_error("level2_recovery_attempt_used")), std::nullopt},
      {std::make_exception_ptr(FormatException("recovery_tail_in_progress")), std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recoveryPublicLinkRefusalFor(c.failure), c.refusal);
  }
}

TEST(RecoveryVerificationUrl, OnlyAnAbsoluteHttpsUrlWithAHostAndNoUserInfo) {
  for (const char* good :
       {"https://verify.example.com/session/k-77?lang=en", "https://verify.example.com", "HTTPS://Verify.Example.com/x",
        "https://verify.example.com:8443/s#step-2", "https://192.0.2.10/s"}) {
    EXPECT_NO_THROW(recoveryVerificationUrl(good)) << good;
  }
  EXPECT_EQ(recoveryVerificationUrl(kProviderUrl).toString().toStdString(), kProviderUrl);

  for (const char* bad : {
           "http://verify.example.com/session",  // no transport security
           "file:///home/owner/.bashrc",         // a local file
           "javascript:alert(1)",                // no authority at all
           "zelvane-test://open/session",        // a custom handler's scheme
           "smb://verify.example.com/share",     // another application's scheme
           "ftp://verify.example.com/s",
           "verify.example.com/session",  // no scheme
           "//verify.example.com/session",
           "/session/k-77",
           "https:///session",  // no host
           "https:verify.example.com",
           "https://owner@verify.example.com/s",  // user info
           "https://owner:secret@verify.example.com/s",
           "https://@verify.example.com/s",
           " https://verify.example.com/s",  // nothing around the URL
           "https://verify.example.com/s\n",
           "https://verify.example.com/a b",
           "",
       }) {
    try {
      recoveryVerificationUrl(bad);
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), "Recovery verification URL is invalid.") << bad;
    }
  }
}

// Against an app server on loopback (a development build against local
// services) plain http is taken for a loopback host only.
TEST(RecoveryVerificationUrl, PlainHttpOnlyToALoopbackHostAndOnlyWithALoopbackServer) {
  struct Case {
    const char* url;
    bool loopbackServer;
    bool taken;
  };
  const Case cases[] = {
      {"http://127.0.0.1:29100/identity/claims/c-1/verify", true, true},
      {"http://localhost:29100/identity/claims/c-1/verify", true, true},
      {"http://[::1]:29100/identity/claims/c-1/verify", true, true},
      {"http://127.0.0.1:29100/identity/claims/c-1/verify", false, false},
      {"http://localhost/v", false, false},
      {"http://verify.example.com/session", true, false},
      {"http://10.0.2.2/session", true, false},
      {"http://127.0.0.2/session", true, false},
      {"http://owner@127.0.0.1/session", true, false},
      {"file://localhost/etc/passwd", true, false},
      {"https://verify.example.com/session", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.loopbackServer ? " (loopback server)" : ""));
    if (c.taken) {
      EXPECT_EQ(recoveryVerificationUrl(c.url, c.loopbackServer).toString(QUrl::FullyEncoded).toStdString(), c.url);
    } else {
      EXPECT_THROW(recoveryVerificationUrl(c.url, c.loopbackServer), FormatException);
    }
  }
}

TEST(RecoveryPublicLinkScreenTest, AContinueLinkIsConsumedAfterTheFirstFrameAndCancelsTheRecovery) {
  struct Case {
    const char* query;
    const char* sent;
  };
  const Case cases[] = {
      {"?token=%20tok-1%20", "handle=- token=tok-1"},
      {"?handle=h-9", "handle=h-9 token=-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Rig rig(continueLink(c.query));
    EXPECT_TRUE(rig.screen->busy());
    EXPECT_EQ(rig.screen->stateName(), QStringLiteral("working"));
    EXPECT_EQ(rig.screen->title(), QStringLiteral("Confirm recovery"));
    EXPECT_EQ(rig.screen->body(), QStringLiteral("We are verifying the secure link from your email."));
    EXPECT_DOUBLE_EQ(rig.screen->particleIntensity(), 0.6);
    rig.open();
    EXPECT_EQ(rig.events, (Events{std::string("continue ") + kTrigger + " " + c.sent}));
    EXPECT_EQ(rig.screen->stateName(), QStringLiteral("done"));
    EXPECT_FALSE(rig.screen->busy());
    EXPECT_FALSE(rig.screen->hasError());
    EXPECT_FALSE(rig.screen->showsOpen());
    EXPECT_EQ(rig.screen->title(), QStringLiteral("Recovery cancelled"));
    EXPECT_EQ(rig.screen->body(),
              QStringLiteral("We recorded that you are active and cancelled the recovery request. No vault was "
                             "released, deleted, or re-encrypted."));
    EXPECT_DOUBLE_EQ(rig.screen->particleIntensity(), 1.0);
    EXPECT_DOUBLE_EQ(rig.screen->particleOpacity(), 1.0);
  }
}

TEST(RecoveryPublicLinkScreenTest, AMalformedLinkSendsNothingAndFailsTheSameWayOnRetry) {
  for (const std::string& route :
       {continueLink("?token=t-1&handle=h-1"), continueLink("?token=%20%20"), continueLink(""),
        claimLink("?token=t-1&handle=h-1"), std::string("/recovery-requests/") + kTrigger + "/claim?token=t-1",
        std::string("/recovery-requests/not-a-trigger/continue?token=t-1")}) {
    SCOPED_TRACE(route);
    const RecoveryPublicLinkAction action = route.find("/claim") != std::string::npos
                                                ? RecoveryPublicLinkAction::claimStart
                                                : RecoveryPublicLinkAction::continueRecovery;
    Rig rig(route, action);
    EXPECT_FALSE(rig.screen->hasRoute());
    rig.open();
    EXPECT_TRUE(rig.events.empty());
    EXPECT_EQ(rig.screen->stateName(), QStringLiteral("failed"));
    EXPECT_EQ(rig.screen->errorText(), linkFailure());
    EXPECT_DOUBLE_EQ(rig.screen->particleIntensity(), 0.35);
    EXPECT_DOUBLE_EQ(rig.screen->particleOpacity(), 0.4);
    rig.retry();
    EXPECT_TRUE(rig.events.empty());
    EXPECT_EQ(rig.screen->errorText(), linkFailure());
  }
}

TEST(RecoveryPublicLinkScreenTest, EachFailureShowsItsOwnText) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    QString text;
  };
  const Case cases[] = {
      {"already approved", apiError(409, "recovery claim is already approved"),
       QStringLiteral("This recovery is already verified. Continue on the device where you started it.")},
      {"attempt used, trailing blank", apiError(409, "level2_recovery_attempt_used "),
       QStringLiteral("An attempt already exists for this recovery. Check its status in the recovery or "
                      "identity-verification process you started.")},
      {"tail in progress", apiError(409, "recovery_tail_in_progress"),
       QStringLiteral("This recovery has reached its final stage and can no longer be cancelled. The attempt will end "
                      "when it is completed or expires.")},
      {"client update", apiError(409, "level2_client_update_required"),
       ZelvaneLocalizations::lookup(ZelvaneLocale(QStringLiteral("en"))).level2RecoveryTemporarilyUnavailable()},
      {"attempt used as a 400", apiError(400, "level2_recovery_attempt_used"), linkFailure()},
      {"provider", std::make_exception_ptr(KycProviderException(503, "Identity provider is busy.", "/v1/x", 30)),
       QStringLiteral("Identity provider is busy. Provider wait: 30 seconds.")},
      {"wrong installation", std::make_exception_ptr(CurrentRecoveryWrongInstallationException()),
       QStringLiteral("Open the recovery email on the installation where you started. Its local keys are required.")},
      {"anything else", std::make_exception_ptr(std::runtime_error("connection reset")), linkFailure()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(continueLink("?token=t-1"));
    rig.continueFailures.push_back(c.failure);
    rig.open();
    EXPECT_EQ(rig.screen->stateName(), QStringLiteral("failed"));
    EXPECT_FALSE(rig.screen->busy());
    EXPECT_FALSE(rig.screen->done());
    EXPECT_EQ(rig.screen->errorText(), c.text);
    EXPECT_EQ(rig.screen->title(), QStringLiteral("Confirm recovery"));
    EXPECT_EQ(rig.screen->body(), QStringLiteral("We are verifying the secure link from your email."));
    // "Try again" goes back to working and consumes the link again.
    rig.screen->retry();
    EXPECT_TRUE(rig.screen->busy());
    EXPECT_FALSE(rig.screen->hasError());
    rig.scheduler.runUntilIdle();
    EXPECT_EQ(rig.screen->stateName(), QStringLiteral("done"));
    EXPECT_EQ(std::count_if(rig.events.begin(), rig.events.end(),
                            [](const std::string& e) { return e.rfind("continue ", 0) == 0; }),
              2);
  }
}

TEST(RecoveryPublicLinkScreenTest, AnApprovedClaimLeavesForTheLevel2ResumeOnlyWhenOneIsResumable) {
  struct Case {
    const char* name;
    bool resumable;
    bool resumeFails;
    bool leaves;
  };
  const Case cases[] = {
      {"resumable", true, false, true},
      {"nothing to resume", false, false, false},
      {"the check fails", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(claimLink("?token=t-1"), RecoveryPublicLinkAction::claimStart);
    rig.claimFailure = apiError(409, " recovery claim is already approved");
    rig.resumable = c.resumable;
    if (c.resumeFails) rig.resumeFailure = std::make_exception_ptr(std::runtime_error("store locked"));
    rig.open();
    Events expected{std::string("claim ") + kTrigger + " token=t-1", "resume?"};
    if (c.leaves) expected.push_back("replace /auth/callback?type=recovery&z7_level2=1");
    EXPECT_EQ(rig.events, expected);
    EXPECT_EQ(rig.screen->hasError(), !c.leaves);
    if (!c.leaves) {
      EXPECT_EQ(rig.screen->errorText(),
                QStringLiteral("This recovery is already verified. Continue on the device where you started it."));
    }
  }
  // Another refusal never asks.
  Rig rig(claimLink("?token=t-1"), RecoveryPublicLinkAction::claimStart);
  rig.claimFailure = apiError(409, "level2_recovery_attempt_used");
  rig.resumable = true;
  rig.open();
  EXPECT_EQ(rig.events, (Events{std::string("claim ") + kTrigger + " token=t-1"}));
}

TEST(RecoveryPublicLinkScreenTest, AnApprovedClaimWithoutAResumeCheckShowsItsText) {
  RecoveryPublicLinkInputs inputs;
  inputs.routeName = continueLink("?token=t-1");
  inputs.locale = ZelvaneLocale(QStringLiteral("en"));
  inputs.continueRecoveryWithToken = [](std::optional<std::string>, std::string,
                                        std::optional<std::string>) -> QCoro::Task<RecoveryContinueReceipt> {
    throw ZelvaneApiException(409, "recovery claim is already approved", "/v1/recovery-requests");
    co_return RecoveryContinueReceipt{};
  };
  std::vector<std::string> routes;
  inputs.replaceRoute = [&routes](const std::string& next) { routes.push_back(next); };
  VirtualScheduler scheduler;
  RecoveryPublicLinkScreen screen(std::move(inputs));
  scheduler.runTaskUntilIdle(screen.consumeLink());
  EXPECT_TRUE(routes.empty());
  EXPECT_EQ(screen.errorText(),
            QStringLiteral("This recovery is already verified. Continue on the device where you started it."));
}

TEST(RecoveryPublicLinkScreenTest, AClaimLinkKeepsTheSessionThenOpensTheProvider) {
  Rig rig(claimLink("?token=t-1"), RecoveryPublicLinkAction::claimStart);
  EXPECT_EQ(rig.screen->title(), QStringLiteral("Start recovery verification"));
  rig.open();
  EXPECT_EQ(rig.events, (Events{std::string("claim ") + kTrigger + " token=t-1", "keep authorization-1 resume-token-1",
                                std::string("launch ") + kProviderUrl}));
  EXPECT_EQ(rig.screen->stateName(), QStringLiteral("done"));
  EXPECT_TRUE(rig.screen->showsOpen());
  EXPECT_FALSE(rig.screen->hasError());
  EXPECT_EQ(rig.screen->title(), QStringLiteral("Identity verification started"));
  EXPECT_EQ(rig.screen->body(), QStringLiteral("The identity check is ready. Open the provider to continue."));
  EXPECT_DOUBLE_EQ(rig.screen->particleIntensity(), 0.6);
  // The open button opens the same URL again.
  rig.screen->openVerification();
  EXPECT_EQ(rig.events.back(), std::string("launch ") + kProviderUrl);
}

TEST(RecoveryPublicLinkScreenTest, AnUnsafeVerificationUrlIsNeverOpenedButTheSessionIsKept) {
  for (const char* url : {"http://verify.example.com/s", "verify.example.com/s", "file:///etc/passwd",
                          "https://owner@verify.example.com/s", "https:///s", "zelvane-test://open"}) {
    SCOPED_TRACE(url);
    Rig rig(claimLink("?handle=h-1"), RecoveryPublicLinkAction::claimStart);
    rig.verificationUrl = url;
    rig.open();
    EXPECT_EQ(rig.events,
              (Events{std::string("claim ") + kTrigger + " token=-", "keep authorization-1 resume-token-1"}));
    EXPECT_EQ(rig.screen->stateName(), QStringLiteral("failed"));
    EXPECT_EQ(rig.screen->errorText(), linkFailure());
    EXPECT_FALSE(rig.screen->showsOpen());
    rig.screen->openVerification();
    EXPECT_EQ(rig.events.size(), 2u);
  }
}

TEST(RecoveryPublicLinkScreenTest, ABrowserThatDoesNotOpenLeavesTheOpenButtonAndARetry) {
  Rig rig(claimLink("?token=t-1"), RecoveryPublicLinkAction::claimStart);
  rig.launches = {false, false, true};
  rig.open();
  EXPECT_EQ(rig.screen->stateName(), QStringLiteral("done"));
  EXPECT_TRUE(rig.screen->showsOpen());
  EXPECT_EQ(rig.screen->errorText(), QStringLiteral("We could not open the verification provider."));
  EXPECT_DOUBLE_EQ(rig.screen->particleIntensity(), 0.35);
  EXPECT_DOUBLE_EQ(rig.screen->particleOpacity(), 0.4);

  // The open button tries the browser again; busy and done stay.
  rig.screen->openVerification();
  EXPECT_EQ(rig.events.back(), std::string("launch ") + kProviderUrl);
  EXPECT_TRUE(rig.screen->done());
  EXPECT_FALSE(rig.screen->busy());
  EXPECT_EQ(rig.screen->errorText(), QStringLiteral("We could not open the verification provider."));

  // "Try again" consumes the link again.
  rig.events.clear();
  rig.retry();
  EXPECT_EQ(rig.events, (Events{std::string("claim ") + kTrigger + " token=t-1", "keep authorization-1 resume-token-1",
                                std::string("launch ") + kProviderUrl}));
  EXPECT_FALSE(rig.screen->hasError());
  EXPECT_TRUE(rig.screen->done());
}

// Every end of the page has a way on: a started claim goes on in the level-2
// recovery, every other end back to the first page; the verification URL is
// shown as text once the claim started, whether the browser opened or not.
TEST(RecoveryPublicLinkScreenTest, EveryEndHasAWayOnAndAStartedClaimShowsItsAddress) {
  struct Case {
    const char* name;
    std::string route;
    RecoveryPublicLinkAction action;
    bool browserOpens;
    std::exception_ptr claimFailure;
    const char* address;
    const char* onwardLabel;
    const char* onward;
  };
  const Case cases[] = {
      {"claim, browser opened", claimLink("?token=t-1"), RecoveryPublicLinkAction::claimStart, true, nullptr,
       kProviderUrl, "Continue recovery", "replace /auth/callback?type=recovery&z7_level2=1"},
      {"claim, no browser", claimLink("?token=t-1"), RecoveryPublicLinkAction::claimStart, false, nullptr, kProviderUrl,
       "Continue recovery", "replace /auth/callback?type=recovery&z7_level2=1"},
      {"claim refused", claimLink("?token=t-1"), RecoveryPublicLinkAction::claimStart, true,
       apiError(409, "level2_recovery_attempt_used"), "", "Back to the start", "replace /"},
      {"recovery cancelled", continueLink("?token=t-1"), RecoveryPublicLinkAction::continueRecovery, true, nullptr, "",
       "Back to the start", "replace /"},
      {"malformed link", continueLink(""), RecoveryPublicLinkAction::continueRecovery, true, nullptr, "",
       "Back to the start", "replace /"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.route, c.action);
    rig.launches = {c.browserOpens};
    rig.claimFailure = c.claimFailure;
    EXPECT_FALSE(rig.screen->showsOnward()) << "nothing while the link is consumed";
    rig.open();
    EXPECT_EQ(rig.screen->verificationAddress().toStdString(), c.address);
    EXPECT_EQ(rig.screen->addressLabel(),
              QStringLiteral("Verification address. If no browser opened, open it in a browser on any device:"));
    ASSERT_TRUE(rig.screen->showsOnward());
    EXPECT_EQ(rig.screen->onwardLabel().toStdString(), c.onwardLabel);
    rig.events.clear();
    rig.screen->onward();
    EXPECT_EQ(rig.events, (Events{c.onward}));
  }
}

TEST(RecoveryPublicLinkScreenTest, AFailedClaimStartOrKeepNeverOpensTheProvider) {
  {
    Rig rig(claimLink("?token=t-1"), RecoveryPublicLinkAction::claimStart);
    rig.claimFailure = std::make_exception_ptr(CurrentRecoveryWrongInstallationException());
    rig.open();
    EXPECT_EQ(rig.events, (Events{std::string("claim ") + kTrigger + " token=t-1"}));
    EXPECT_EQ(rig.screen->errorText(), QStringLiteral("Open the recovery email on the installation where you "
                                                      "started. Its local keys are required."));
  }
  {
    Rig rig(claimLink("?token=t-1"), RecoveryPublicLinkAction::claimStart);
    rig.keepFailure = std::make_exception_ptr(
        ZelvaneApiConfigurationException("Z7 Level 2 claim authorization does not match the prepared target."));
    rig.open();
    EXPECT_EQ(rig.events,
              (Events{std::string("claim ") + kTrigger + " token=t-1", "keep authorization-1 resume-token-1"}));
    EXPECT_EQ(rig.screen->errorText(), linkFailure());
    EXPECT_FALSE(rig.screen->showsOpen());
  }
}

TEST(RecoveryPublicLinkScreenTest, AConsumptionInFlightIsNotStartedTwice) {
  Rig rig(continueLink("?token=t-1"));
  rig.screen->viewShown();
  rig.screen->viewShown();
  rig.frames.drawFrame();
  rig.screen->retry();
  rig.scheduler.runUntilIdle();
  EXPECT_EQ(rig.events.size(), 1u);
  EXPECT_EQ(rig.frames.pendingCount(), 0u);
}

TEST(RecoveryPublicLinkScreenTest, AClaimStartedByTheServerIsKeptAndOpenedWhenThePageWentAway) {
  Rig rig(claimLink("?token=t-1"), RecoveryPublicLinkAction::claimStart);
  rig.screen->viewShown();
  rig.frames.drawFrame();
  rig.scheduler.advanceBy(500ms);
  rig.screen.reset();
  rig.scheduler.runUntilIdle();
  EXPECT_EQ(rig.events, (Events{std::string("claim ") + kTrigger + " token=t-1", "keep authorization-1 resume-token-1",
                                std::string("launch ") + kProviderUrl}));
}

TEST(RecoveryPublicLinkScreenTest, TheTextsFollowTheLocale) {
  Rig rig(continueLink("?token=t-1"), RecoveryPublicLinkAction::continueRecovery, "ar");
  EXPECT_TRUE(rig.screen->rightToLeft());
  EXPECT_EQ(rig.screen->localeTag(), QStringLiteral("ar"));
  rig.continueFailures.push_back(std::make_exception_ptr(CurrentRecoveryWrongInstallationException()));
  rig.open();
  EXPECT_EQ(rig.screen->title(), QString::fromUtf8("تأكيد الاسترداد"));
  const QString arabicWrong = rig.screen->errorText();
  EXPECT_FALSE(arabicWrong.isEmpty());
  EXPECT_NE(arabicWrong, QStringLiteral("Open the recovery email on the installation where you started. Its local "
                                        "keys are required."));
  // The shown failure follows a new locale.
  rig.screen->setLocale(ZelvaneLocale(QStringLiteral("de")));
  EXPECT_FALSE(rig.screen->rightToLeft());
  EXPECT_EQ(rig.screen->title(), QString::fromUtf8("Wiederherstellung bestätigen"));
  EXPECT_NE(rig.screen->errorText(), arabicWrong);
  EXPECT_EQ(rig.screen->retryLabel(), QStringLiteral("Erneut versuchen"));
  // The language menu hands its choice to the root; an unknown tag is dropped.
  rig.screen->changeLocale(QStringLiteral("fr"));
  rig.screen->changeLocale(QStringLiteral("xx"));
  EXPECT_EQ(rig.locales, (std::vector<QString>{QStringLiteral("fr")}));
}

}  // namespace
}  // namespace zelvane
