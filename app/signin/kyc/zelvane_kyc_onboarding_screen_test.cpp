// The onboarding screen's controller on virtual time, over the scripted
// gateway, the real KYC intent store on in-memory preferences and a view
// model fake: polling, intent keys, the verified start, completion after the
// frame, superseded sessions and the verification address check.
#include "app/signin/kyc/zelvane_kyc_onboarding_screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/intents/kyc_intent_idempotency_store.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/json.h"
#include "app/platform/preferences_store_fake.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/signin/kyc/zelvane_kyc_onboarding_gateway_fake.h"
#include "tests/support/app_server/fake_root_hydration_routes.h"

namespace zelvane {
namespace {

using Status = ZelvaneKycOperationalStatus;
using namespace std::chrono_literals;

constexpr const char* kUser = "11111111-1111-4111-8111-111111111111";
constexpr const char* kOtherUser = "44444444-4444-4444-8444-444444444444";
constexpr const char* kHostedUrl = "https://verify.stripe.com/start/abc";

ZelvaneRuntimeSession sessionOf(const std::string& userId, const std::string& token = "z1.aGVhZA.c2ln") {
  return ZelvaneRuntimeSession(userId, "22222222-2222-4222-8222-222222222222", "33333333-3333-4333-8333-333333333333",
                               1, "zelvane-api", token, UtcInstant::fromSeconds(4102444800),
                               UtcInstant::fromSeconds(4102444800));
}

KycProviderSession providerSession(std::string status, std::optional<std::string> url = std::nullopt) {
  KycProviderSession session;
  session.provider = "stripe_identity";
  session.status = std::move(status);
  session.verificationUrl = std::move(url);
  return session;
}

KycProfile profileOf(const std::string& status, const std::string& userId = kUser) {
  return KycProfile::fromJson(
      parseJson(test::FakeRootHydrationRoutes::kycProfileText(userId, status, "stripe_identity"), "profile"));
}

// The view model's part: adopts every profile of its user, counts completions.
class FakeOnboardingModel final : public ZelvaneOnboardingModel {
 public:
  ZelvaneKycProfileState kycProfile() const override { return profile; }
  bool updateKycProfile(const ZelvaneKycProfileState& next) override {
    if (next == profile) return false;
    profile = next;
    notify();
    return true;
  }
  void completeOnboarding() override {
    ++completions;
    if (profile.status == Status::verified || profile.status == Status::complete) complete = true;
    notify();
  }
  bool onboardingComplete() const override { return complete; }
  std::uint64_t addChangeListener(std::function<void()> listener) override {
    listeners[++nextId] = std::move(listener);
    return nextId;
  }
  void removeChangeListener(std::uint64_t id) override { listeners.erase(id); }
  void setStatus(Status status) {
    profile.status = status;
    notify();
  }
  void notify() {
    const auto copy = listeners;
    for (const auto& [id, listener] : copy) listener();
  }

  ZelvaneKycProfileState profile = ZelvaneKycProfileState::pending();
  bool complete = false;
  int completions = 0;
  std::map<std::uint64_t, std::function<void()>> listeners;
  std::uint64_t nextId = 0;
};

struct Installation {
  int keysMade = 0;
  InMemoryPreferencesStore preferences;
  SharedPreferencesKycIntentIdempotencyStore store{preferences};
  std::optional<std::string> storedKey(const std::string& userId = kUser) {
    return runToCompletion(store.read(userId, "ONBOARDING"));
  }
};

struct Rig {
  explicit Rig(Installation& installation, Status initial = Status::pending) : installation(installation) {
    model->profile.userId = kUser;
    model->profile.status = initial;
    build();
  }
  void build() {
    ZelvaneKycOnboardingInputs inputs;
    inputs.model = model;
    inputs.gateway = gateway;
    inputs.locale = ZelvaneLocale(QStringLiteral("en"));
    inputs.launchVerification = [this](const QUrl& url) {
      launched.push_back(url.toString().toStdString());
      return browserOpens;
    };
    inputs.newIdempotencyKey = [this] {
      ++keysMade;
      const std::string serial = std::to_string(++installation.keysMade);
      return "aaaaaaaa-aaaa-4aaa-8aaa-" + std::string(12 - serial.size(), '0') + serial;
    };
    inputs.idempotencyStore = &installation.store;
    inputs.scheduler = &scheduler;
    inputs.frames = &frames;
    screen = std::make_unique<ZelvaneKycOnboardingScreen>(std::move(inputs));
  }
  // The server answers a start with this provider session (after `delay`).
  void answerStart(KycProviderSession session, Duration delay = Duration::zero()) {
    gateway->startAnswers.push_back([this, session, delay](const std::string&) -> QCoro::Task<KycProviderSession> {
      if (delay > Duration::zero()) co_await scheduler.sleepFor(delay);
      co_return session;
    });
  }
  void answerProfile(std::string status, Duration delay = Duration::zero()) {
    gateway->profileAnswers.push_back([this, status, delay]() -> QCoro::Task<KycProfile> {
      if (delay > Duration::zero()) co_await scheduler.sleepFor(delay);
      profileReadAt.push_back(scheduler.elapsed());
      co_return profileOf(status);
    });
  }
  void failProfile(std::exception_ptr failure) {
    gateway->profileAnswers.push_back([failure]() -> QCoro::Task<KycProfile> {
      std::rethrow_exception(failure);
      co_return profileOf("verified");
    });
  }
  // Answers in review to every read for the next `count` reads.
  void answerInReview(int count) {
    for (int i = 0; i < count; ++i) answerProfile("processing");
  }
  void start() {
    auto run = observe(screen->startVerification());
    scheduler.settle();
    ASSERT_TRUE(run->done);
    ASSERT_FALSE(run->error);
  }

  Installation& installation;
  VirtualScheduler scheduler;
  SteppedFrameScheduler frames;
  std::shared_ptr<FakeOnboardingModel> model = std::make_shared<FakeOnboardingModel>();
  std::shared_ptr<ScriptedKycOnboardingGateway> gateway =
      std::make_shared<ScriptedKycOnboardingGateway>(sessionOf(kUser));
  std::vector<std::string> launched;
  std::vector<Duration> profileReadAt;
  bool browserOpens = true;
  int keysMade = 0;
  std::unique_ptr<ZelvaneKycOnboardingScreen> screen;
};

TEST(ZelvaneKycOnboardingScreenTest, AHostedStartOpensTheBrowserAndPollsEvery15SecondsFor600) {
  Installation installation;
  Rig rig(installation);
  EXPECT_EQ(rig.screen->primaryLabel(), QStringLiteral("Start verification"));
  EXPECT_TRUE(rig.screen->message().isEmpty());
  rig.answerStart(providerSession("requires_input", kHostedUrl));
  rig.answerInReview(60);
  rig.start();
  EXPECT_EQ(rig.launched, (std::vector<std::string>{kHostedUrl}));
  ASSERT_EQ(rig.gateway->starts.size(), 1u);
  EXPECT_EQ(rig.gateway->starts[0].localeTag, "en");
  EXPECT_EQ(rig.gateway->starts[0].userId, kUser);
  EXPECT_TRUE(rig.screen->providerOpened());
  EXPECT_TRUE(rig.screen->waiting());
  EXPECT_TRUE(rig.screen->showsContinue());
  EXPECT_EQ(rig.screen->primaryAction(), ZelvaneKycOnboardingScreen::PrimaryAction::refresh);
  EXPECT_EQ(rig.profileReadAt, (std::vector<Duration>{0s}));
  EXPECT_TRUE(rig.screen->isPolling());
  // Every continuation opened was closed.
  EXPECT_EQ(rig.gateway->opened, rig.gateway->closed);

  rig.scheduler.advanceBy(61s);
  EXPECT_EQ(rig.profileReadAt, (std::vector<Duration>{0s, 15s, 30s, 45s, 60s}));
  rig.scheduler.advanceBy(600s);
  ASSERT_FALSE(rig.profileReadAt.empty());
  EXPECT_EQ(rig.profileReadAt.back(), 585s);
  EXPECT_EQ(rig.profileReadAt.size(), 40u);
  EXPECT_FALSE(rig.screen->isPolling());
  EXPECT_EQ(rig.gateway->opened, rig.gateway->closed);
}

TEST(ZelvaneKycOnboardingScreenTest, ALaterStartRestartsThe600Seconds) {
  Installation installation;
  Rig rig(installation);
  rig.answerStart(providerSession("requires_input", kHostedUrl));
  rig.answerStart(providerSession("requires_input", kHostedUrl));
  rig.answerInReview(80);
  rig.start();
  rig.scheduler.advanceBy(300s);
  rig.start();
  rig.scheduler.advanceBy(1000s);
  EXPECT_EQ(rig.profileReadAt.back(), 885s);
  // The same verification reaches the server with one key.
  ASSERT_EQ(rig.gateway->starts.size(), 2u);
  EXPECT_EQ(rig.gateway->starts[0].idempotencyKey, rig.gateway->starts[1].idempotencyKey);
}

TEST(ZelvaneKycOnboardingScreenTest, ATickThatFindsTheScreenBusyDoesNothing) {
  Installation installation;
  Rig rig(installation);
  rig.answerStart(providerSession("requires_input", kHostedUrl));
  rig.answerProfile("processing");
  rig.answerProfile("processing", 20s);
  rig.answerInReview(5);
  rig.start();
  rig.scheduler.advanceBy(16s);
  EXPECT_TRUE(rig.screen->busy());
  rig.scheduler.advanceBy(20s);
  // The read begun at 15 s ends at 35 s; the tick at 30 s found the screen busy.
  EXPECT_EQ(rig.profileReadAt, (std::vector<Duration>{0s, 35s}));
  rig.scheduler.advanceBy(10s);
  EXPECT_EQ(rig.profileReadAt, (std::vector<Duration>{0s, 35s, 45s}));
}

TEST(ZelvaneKycOnboardingScreenTest, TheIntentKeySurvivesARestartAndIsNewAfterVerifiedOrTerminal) {
  Installation installation;
  std::string first;
  {
    Rig rig(installation);
    rig.answerStart(providerSession("pending", kHostedUrl));
    rig.answerInReview(1);
    rig.start();
    first = rig.gateway->starts.at(0).idempotencyKey;
    EXPECT_EQ(installation.storedKey(), first);
  }
  {
    // After a restart: the same key from the store, no new one made.
    Rig rig(installation);
    rig.answerStart(providerSession("pending", kHostedUrl));
    rig.answerProfile("verified");
    rig.start();
    EXPECT_EQ(rig.gateway->starts.at(0).idempotencyKey, first);
    EXPECT_EQ(rig.keysMade, 0);
    // The refresh found the identity verified: onboarding completes and the key goes.
    EXPECT_EQ(rig.model->completions, 1);
    EXPECT_TRUE(rig.model->complete);
    EXPECT_FALSE(installation.storedKey());
    EXPECT_FALSE(rig.screen->isPolling());
  }
  std::string second;
  {
    Rig rig(installation);
    rig.answerStart(providerSession("REJECTED"));
    rig.start();
    second = rig.gateway->starts.at(0).idempotencyKey;
    EXPECT_NE(second, first);
    // A terminal status clears the key and starts no polling.
    EXPECT_FALSE(installation.storedKey());
    EXPECT_FALSE(rig.screen->isPolling());
    EXPECT_EQ(rig.model->profile.status, Status::rejected);
    EXPECT_TRUE(rig.screen->verificationFailed());
    EXPECT_EQ(rig.screen->primaryLabel(), QStringLiteral("Try again"));
    EXPECT_EQ(rig.gateway->profileReads, 0);
    rig.answerStart(providerSession("pending", kHostedUrl));
    rig.answerInReview(1);
    rig.start();
    EXPECT_NE(rig.gateway->starts.at(1).idempotencyKey, second);
  }
  // A rejected status read by a refresh clears the key too.
  Installation other;
  Rig rig(other);
  rig.answerStart(providerSession("pending", kHostedUrl));
  rig.answerProfile("rejected");
  rig.start();
  EXPECT_FALSE(other.storedKey());
  EXPECT_FALSE(rig.screen->isPolling());
  EXPECT_EQ(rig.screen->message(), ZelvaneLocalizations(ZelvaneLocale(QStringLiteral("en"))).kycRequiresInputBody());
  EXPECT_TRUE(rig.screen->message().startsWith(QStringLiteral("The verification was not completed.")));
  EXPECT_TRUE(rig.screen->warning());
}

TEST(ZelvaneKycOnboardingScreenTest, AVerifiedStartOpensNoBrowserAndCompletesOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> reread;  // status of the re-read, none for a 403
    bool completes;
  };
  const std::vector<Case> cases = {
      {"re-read verified", std::string("verified"), true},
      {"re-read still processing: the start's status counts", std::string("processing"), true},
      {"re-read refused", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation installation;
    Rig rig(installation);
    rig.answerStart(providerSession("approved", kHostedUrl));
    if (c.reread) {
      rig.answerProfile(*c.reread);
    } else {
      rig.failProfile(std::make_exception_ptr(ZelvaneApiException(403, "forbidden", "/v1/users/x/kyc-profile")));
    }
    rig.start();
    EXPECT_TRUE(rig.launched.empty());
    EXPECT_FALSE(rig.screen->isPolling());
    EXPECT_EQ(rig.gateway->profileReads, 1);
    EXPECT_EQ(rig.model->completions, c.completes ? 1 : 0);
    EXPECT_EQ(rig.model->complete, c.completes);
    EXPECT_EQ(installation.storedKey().has_value(), !c.completes);
    EXPECT_EQ(rig.screen->statusError(), !c.completes);
    // The view model's notifications after the completion schedule nothing more.
    rig.frames.drawFrame();
    rig.scheduler.settle();
    EXPECT_EQ(rig.model->completions, c.completes ? 1 : 0);
  }
}

TEST(ZelvaneKycOnboardingScreenTest, AVerifiedStatusFromElsewhereCompletesOnceAfterTheFrame) {
  Installation installation;
  Rig rig(installation);
  rig.model->setStatus(Status::verified);
  rig.model->setStatus(Status::complete);
  EXPECT_EQ(rig.frames.pendingCount(), 1u);
  EXPECT_EQ(rig.model->completions, 0);
  EXPECT_EQ(rig.screen->message(), QString::fromUtf8("Identity verified. We\u2019re taking you to Home."));
  rig.frames.drawFrame();
  rig.scheduler.settle();
  EXPECT_EQ(rig.model->completions, 1);
  EXPECT_TRUE(rig.model->complete);
  rig.model->notify();
  rig.frames.drawFrame();
  rig.scheduler.settle();
  EXPECT_EQ(rig.model->completions, 1);

  // A screen opened on a verified status completes after its first frame.
  Installation again;
  Rig opened(again, Status::verified);
  EXPECT_EQ(opened.model->completions, 0);
  opened.frames.drawFrame();
  opened.scheduler.settle();
  EXPECT_EQ(opened.model->completions, 1);
}

TEST(ZelvaneKycOnboardingScreenTest, AScreenOpenedInReviewPollsAfterTheFirstFrame) {
  Installation installation;
  Rig rig(installation, Status::inReview);
  rig.answerInReview(3);
  EXPECT_FALSE(rig.screen->isPolling());
  EXPECT_TRUE(rig.screen->waiting());
  EXPECT_EQ(rig.screen->primaryLabel(), QStringLiteral("Check status"));
  rig.frames.drawFrame();
  rig.scheduler.settle();
  EXPECT_TRUE(rig.screen->isPolling());
  EXPECT_EQ(rig.profileReadAt, (std::vector<Duration>{0s}));
  rig.scheduler.advanceBy(15s);
  EXPECT_EQ(rig.profileReadAt, (std::vector<Duration>{0s, 15s}));
}

TEST(ZelvaneKycOnboardingScreenTest, ASupersededSessionShowsNothingAndWritesNothing) {
  Installation installation;
  Rig rig(installation);
  rig.answerStart(providerSession("requires_input", kHostedUrl), 5s);
  auto run = observe(rig.screen->startVerification());
  rig.scheduler.advanceBy(2s);
  EXPECT_TRUE(rig.screen->busy());
  rig.gateway->replaceSession(std::nullopt);
  rig.scheduler.advanceBy(5s);
  ASSERT_TRUE(run->done);
  EXPECT_FALSE(run->error);
  EXPECT_FALSE(rig.screen->busy());
  EXPECT_FALSE(rig.screen->startFailed());
  EXPECT_FALSE(rig.screen->providerOpened());
  EXPECT_TRUE(rig.screen->message().isEmpty());
  EXPECT_TRUE(rig.launched.empty());
  EXPECT_FALSE(rig.screen->isPolling());
  EXPECT_EQ(rig.gateway->opened, rig.gateway->closed);

  // A refresh whose session changes during the read adopts nothing.
  Installation second;
  Rig refresh(second, Status::pending);
  refresh.answerProfile("verified", 5s);
  auto read = observe(refresh.screen->refreshStatus());
  refresh.scheduler.advanceBy(1s);
  refresh.gateway->replaceSession(sessionOf(kOtherUser, "z1.b3RoZXI.c2ln"));
  refresh.scheduler.advanceBy(5s);
  ASSERT_TRUE(read->done);
  EXPECT_EQ(refresh.model->profile.status, Status::pending);
  EXPECT_FALSE(refresh.screen->statusError());
  EXPECT_EQ(refresh.model->completions, 0);
}

TEST(ZelvaneKycOnboardingScreenTest, AVerificationAddressIsOpenedOnlyWhenAbsoluteHttpsWithAHostAndNoUserInfo) {
  struct Case {
    const char* url;
    bool opens;
  };
  const std::vector<Case> cases = {
      {kHostedUrl, true},
      {"HTTPS://Verify.Stripe.com/x?y=1#z", true},
      {"http://verify.stripe.com/start", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"https://user:secret@verify.stripe.com/start", false},
      {"https://user@verify.stripe.com/start", false},
      {"https:///start", false},
      {"/relative/start", false},
      {"zelvane://kyc/callback", false},
      {"https://verify.stripe.com/a b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(isOpenableVerificationUrl(c.url), c.opens);
    Installation installation;
    Rig rig(installation);
    rig.answerStart(providerSession("requires_input", std::string(c.url)));
    rig.answerInReview(1);
    rig.start();
    EXPECT_EQ(rig.launched.size(), c.opens ? 1u : 0u);
    EXPECT_EQ(rig.screen->startFailed(), !c.opens);
    if (!c.opens) {
      EXPECT_EQ(rig.screen->message(), ZelvaneLocalizations(ZelvaneLocale(QStringLiteral("en"))).kycLaunchError());
      EXPECT_EQ(rig.screen->primaryLabel(), QStringLiteral("Try again"));
      EXPECT_FALSE(rig.screen->isPolling());
    }
  }
}

TEST(ZelvaneKycOnboardingScreenTest, StartFailuresShowTheTryAgainButtonWithTheirText) {
  const QString launchError = ZelvaneLocalizations(ZelvaneLocale(QStringLiteral("en"))).kycLaunchError();
  struct Case {
    const char* name;
    std::function<void(Rig&)> script;
    QString message;
  };
  const std::vector<Case> cases = {
      {"no device session", [](Rig& rig) { rig.gateway->replaceSession(std::nullopt); }, launchError},
      {"provider refused",
       [](Rig& rig) {
         rig.gateway->startAnswers.push_back([](const std::string&) -> QCoro::Task<KycProviderSession> {
           throw KycProviderException(503, "Provider busy.", "/v1/users/x/kyc/start", 30);
           co_return KycProviderSession{};
         });
       },
       QStringLiteral("Provider busy. Provider wait: 30 seconds.")},
      {"no address", [](Rig& rig) { rig.answerStart(providerSession("pending")); }, launchError},
      {"browser did not open",
       [](Rig& rig) {
         rig.browserOpens = false;
         rig.answerStart(providerSession("pending", kHostedUrl));
       },
       launchError},
      {"unknown status", [](Rig& rig) { rig.answerStart(providerSession("mystery")); }, launchError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation installation;
    Rig rig(installation);
    c.script(rig);
    rig.start();
    EXPECT_TRUE(rig.screen->startFailed());
    EXPECT_EQ(rig.screen->message(), c.message);
    EXPECT_EQ(rig.screen->primaryLabel(), QStringLiteral("Try again"));
    EXPECT_FALSE(rig.screen->showsContinue());
    EXPECT_FALSE(rig.screen->busy());
    EXPECT_TRUE(rig.screen->warning());
    EXPECT_FALSE(rig.screen->isPolling());
  }
}

TEST(ZelvaneKycOnboardingScreenTest, AFailedStatusReadShowsTheStatusErrorAndKeepsTheButtons) {
  Installation installation;
  Rig rig(installation, Status::inReview);
  rig.failProfile(std::make_exception_ptr(ZelvaneApiException(500, "HTTP 500", "/v1/users/x/kyc-profile")));
  runToCompletion(rig.screen->refreshStatus());
  EXPECT_TRUE(rig.screen->statusError());
  EXPECT_EQ(rig.screen->message(), QStringLiteral("KYC status unavailable."));
  EXPECT_EQ(rig.screen->primaryLabel(), QStringLiteral("Check status"));
}

TEST(ZelvaneKycOnboardingScreenTest, TheReferralRetryRunsBeforeTheStartAndItsFailureIsIgnored) {
  Installation installation;
  Rig rig(installation);
  std::vector<std::string> order;
  rig.screen.reset();
  ZelvaneKycOnboardingInputs inputs;
  inputs.model = rig.model;
  inputs.gateway = rig.gateway;
  inputs.launchVerification = [&order](const QUrl&) {
    order.push_back("browser");
    return true;
  };
  inputs.newIdempotencyKey = [] { return std::string("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"); };
  inputs.idempotencyStore = &installation.store;
  inputs.scheduler = &rig.scheduler;
  inputs.frames = &rig.frames;
  inputs.retryPendingReferralBeforeKyc = [&order]() -> QCoro::Task<void> {
    order.push_back("referral");
    throw StateError("referral refused");
    co_return;
  };
  rig.screen = std::make_unique<ZelvaneKycOnboardingScreen>(std::move(inputs));
  rig.answerStart(providerSession("pending", kHostedUrl));
  rig.answerInReview(1);
  rig.start();
  EXPECT_EQ(order, (std::vector<std::string>{"referral", "browser"}));
  EXPECT_FALSE(rig.screen->startFailed());
  EXPECT_EQ(rig.gateway->starts.at(0).idempotencyKey, "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
}

}  // namespace
}  // namespace zelvane
