// The onboarding screen rendered offscreen over its controller in each state
// of a visit: not started, provider opened, waiting (in review), failed and
// verified; busy disables the buttons, and the invite entry opens the
// referral section. Screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/auth/intents/kyc_intent_idempotency_store.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/json.h"
#include "app/platform/preferences_store_fake.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/signin/kyc/zelvane_kyc_onboarding_gateway_fake.h"
#include "app/signin/kyc/zelvane_kyc_onboarding_screen.h"
#include "app/signin/signin_screen_view_fake.h"
#include "tests/support/app_server/fake_root_hydration_routes.h"

namespace zelvane {
namespace {

using Status = ZelvaneKycOperationalStatus;
using namespace std::chrono_literals;

// The same id goes into the model's profile, the gateway's session and the scripted profile
// answers, so all three speak of one user.
constexpr const char* kUser = "11111111-1111-4111-8111-111111111111";

// The screen gets its controller through the root's property. The referral section is a plain 40
// px rectangle, and its object name is how the first test sees whether the section is open.
constexpr const char* kWrapper = R"(import QtQuick
import Zelvane
Rectangle {
    id: root
    property QtObject controller
    color: "#FFF4F1EA"
    ZelvaneKycOnboardingScreen {
        anchors.fill: parent
        controller: root.controller
        referralSection: Component {
            Rectangle { objectName: "test-referral-section"; height: 40; color: "#FFEAE7E1" }
        }
    }
})";

// Holds the profile in memory for the controller. A test can set `profile` directly, which tells
// no listener, while updateKycProfile() tells them.
class ViewModel final : public ZelvaneOnboardingModel {
 public:
  ZelvaneKycProfileState kycProfile() const override { return profile; }
  bool updateKycProfile(const ZelvaneKycProfileState& next) override {
    // Stored before the listeners run, so one that reads kycProfile() from its callback gets the
    // new state.
    profile = next;
    for (const auto& [id, listener] : listeners) listener();
    return true;
  }
  void completeOnboarding() override { complete = true; }
  bool onboardingComplete() const override { return complete; }
  std::uint64_t addChangeListener(std::function<void()> listener) override {
    // The counter goes up before it is used, so the first id is 1 and 0 is never given out.
    listeners[++nextId] = std::move(listener);
    return nextId;
  }
  void removeChangeListener(std::uint64_t id) override { listeners.erase(id); }

  ZelvaneKycProfileState profile = ZelvaneKycProfileState::pending();
  bool complete = false;
  std::map<std::uint64_t, std::function<void()>> listeners;
  std::uint64_t nextId = 0;
};

// One visit to the screen: a controller over scripted model, gateway, clock and frames, and the
// view that draws it. Tests queue the gateway's answers first, then press a button or draw a frame
// so that the controller asks for them.
struct OnboardingView {
  explicit OnboardingView(Status initial, int width = 820, int height = 1100) {
    // Written straight into the fields before the controller exists, so the controller is built
    // over this state rather than told of a change to it.
    model->profile.userId = kUser;
    model->profile.status = initial;
    ZelvaneKycOnboardingInputs inputs;
    inputs.model = model;
    inputs.gateway = gateway;
    inputs.locale = ZelvaneLocale(QStringLiteral("en"));
    // Counts the launch and reports success: the first call raises `launched` to 1, and 1 > 0 is
    // true.
    inputs.launchVerification = [this](const QUrl&) { return ++launched > 0; };
    inputs.newIdempotencyKey = [] { return std::string("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"); };
    inputs.idempotencyStore = &store;
    inputs.scheduler = &scheduler;
    inputs.frames = &frames;
    controller = std::make_unique<ZelvaneKycOnboardingScreen>(std::move(inputs));
    screen = std::make_unique<testing::SigninScreenView>(kWrapper, controller.get(), QSize(width, height));
  }
  // Queues one profile answer with the given status. The delay runs on the virtual clock, so a 10
  // s answer costs the test no real time; a zero delay skips the sleep altogether.
  void answerProfile(const char* status, Duration delay = Duration::zero()) {
    const std::string text = test::FakeRootHydrationRoutes::kycProfileText(kUser, status, "stripe_identity");
    // Text and delay are captured by value, because the gateway calls this after answerProfile()
    // has returned.
    gateway->profileAnswers.push_back([this, text, delay]() -> QCoro::Task<KycProfile> {
      if (delay > Duration::zero()) co_await scheduler.sleepFor(delay);
      co_return KycProfile::fromJson(parseJson(text, "profile"));
    });
  }
  // Queues one answer to a start request. The idempotency key the gateway passes is ignored, so an
  // answer fits whichever key is sent.
  void answerStart(const char* status, std::optional<std::string> url) {
    KycProviderSession session;
    session.provider = "stripe_identity";
    session.status = status;
    session.verificationUrl = std::move(url);
    gateway->startAnswers.push_back(
        [session](const std::string&) -> QCoro::Task<KycProviderSession> { co_return session; });
  }
  QQuickItem* find(const char* name) { return screen->find(name); }
  bool shown(const char* name) { return screen->shown(name); }
  QString textOf(const char* name) { return screen->textOf(name); }
  QString labelOf(const char* name) { return screen->labelOf(name); }
  void click(const char* name) { screen->click(name); }
  void grab(const char* name) { screen->grab(name); }

  // Must stay above `store`, whose initializer uses it: members are built in the order they are
  // declared.
  InMemoryPreferencesStore preferences;
  SharedPreferencesKycIntentIdempotencyStore store{preferences};
  VirtualScheduler scheduler;
  // Frames are drawn by the tests through drawFrame(), which lets them look at the screen before
  // the work that waits for a frame.
  SteppedFrameScheduler frames;
  int launched = 0;
  std::shared_ptr<ViewModel> model = std::make_shared<ViewModel>();
  std::shared_ptr<ScriptedKycOnboardingGateway> gateway =
      std::make_shared<ScriptedKycOnboardingGateway>(ZelvaneRuntimeSession(
          kUser, "22222222-2222-4222-8222-222222222222", "33333333-3333-4333-8333-333333333333", 1, "zelvane-api",
          "z1.aGVhZA.c2ln", UtcInstant::fromSeconds(4102444800), UtcInstant::fromSeconds(4102444800)));
  // Declared after the fakes it is given and before the screen. Destruction runs the other way
  // round, so the view goes first and its QML never outlives the controller it is bound to.
  std::unique_ptr<ZelvaneKycOnboardingScreen> controller;
  std::unique_ptr<testing::SigninScreenView> screen;
};

TEST(ZelvaneKycOnboardingViewTest, NotStartedThenBusyThenProviderOpened) {
  OnboardingView view(Status::pending);
  view.grab("kyc_onboarding_not_started.png");
  EXPECT_EQ(view.textOf("kyc-onboarding-title"), QStringLiteral("Verify your identity"));
  EXPECT_EQ(view.labelOf("kyc-onboarding-primary"), QStringLiteral("Start verification"));
  EXPECT_FALSE(view.shown("kyc-onboarding-continue"));
  EXPECT_FALSE(view.shown("kyc-onboarding-status-card"));
  EXPECT_TRUE(view.shown("onboarding-referral-code-entry"));
  EXPECT_TRUE(view.shown("kyc-onboarding-data-notice"));

  // The invite entry opens the referral section the route builder gave.
  EXPECT_FALSE(view.shown("test-referral-section"));
  view.click("onboarding-referral-code-entry");
  EXPECT_TRUE(view.shown("test-referral-section"));
  view.click("onboarding-referral-code-entry");
  EXPECT_FALSE(view.shown("test-referral-section"));

  // The start's status read is slow: while it runs every button is disabled.
  view.answerStart("requires_input", std::string("https://verify.stripe.com/start/abc"));
  // Ten virtual seconds hold the start open after the launch, long enough to look at the busy
  // screen.
  view.answerProfile("processing", 10s);
  view.click("kyc-onboarding-primary");
  // Runs the work that is ready without reaching the 10 s answer, so the controller is still busy
  // afterwards.
  view.scheduler.settle();
  // Real time, unlike the scheduler's: the Qt event loop needs a turn to bring the items up to
  // date.
  QTest::qWait(20);
  // Fatal on failure, since the disabled buttons below would prove nothing about a controller that
  // is not busy.
  ASSERT_TRUE(view.controller->busy());
  // The provider page is opened before the status read has ended, not after it.
  EXPECT_EQ(view.launched, 1);
  for (const char* name : {"kyc-onboarding-primary", "kyc-onboarding-continue", "onboarding-referral-code-entry"}) {
    EXPECT_FALSE(view.find(name)->isEnabled()) << name;
  }
  EXPECT_TRUE(view.shown("kyc-onboarding-progress"));
  view.grab("kyc_onboarding_busy.png");
  // One second past the scripted 10 s, so the profile answer arrives and the start can finish.
  view.scheduler.advanceBy(11s);
  QTest::qWait(20);
  EXPECT_FALSE(view.controller->busy());
  EXPECT_FALSE(view.shown("kyc-onboarding-progress"));
  view.grab("kyc_onboarding_provider_opened.png");
  EXPECT_TRUE(view.shown("kyc-onboarding-ready"));
  EXPECT_TRUE(view.textOf("kyc-onboarding-ready").startsWith(QStringLiteral("Verification opened on Stripe")));
  // The text has a typographic apostrophe, U+2019, so the literal is decoded as UTF-8. Only the
  // beginning is compared, which leaves the rest of the sentence free to change.
  EXPECT_TRUE(view.textOf("kyc-onboarding-message").startsWith(QString::fromUtf8("We\u2019re waiting for Stripe")));
  EXPECT_EQ(view.labelOf("kyc-onboarding-primary"), QStringLiteral("Check status"));
  EXPECT_TRUE(view.shown("kyc-onboarding-continue"));
  EXPECT_EQ(view.labelOf("kyc-onboarding-continue"), QStringLiteral("Continue verification"));
  EXPECT_EQ(view.find("kyc-onboarding-status-card")->property("urgency").toInt(), 0);
}

// The provider was not opened during this visit, so the ready text stays hidden, yet the profile
// in review still offers both the status check and the way back to the verification.
TEST(ZelvaneKycOnboardingViewTest, WaitingInReviewAfterARestart) {
  OnboardingView view(Status::inReview);
  view.answerProfile("processing");
  // A second answer is queued so that another status read would find one too.
  view.answerProfile("processing");
  // The frame comes first because it releases the controller's waiting work; settle() then runs
  // that work.
  view.frames.drawFrame();
  view.scheduler.settle();
  view.grab("kyc_onboarding_waiting.png");
  EXPECT_TRUE(view.controller->isPolling());
  EXPECT_FALSE(view.shown("kyc-onboarding-ready"));
  EXPECT_TRUE(view.shown("kyc-onboarding-status-card"));
  EXPECT_EQ(view.labelOf("kyc-onboarding-primary"), QStringLiteral("Check status"));
  EXPECT_TRUE(view.shown("kyc-onboarding-continue"));
}

TEST(ZelvaneKycOnboardingViewTest, FailedShowsTryAgainOnAWarningCard) {
  OnboardingView view(Status::rejected);
  view.grab("kyc_onboarding_failed.png");
  EXPECT_EQ(view.labelOf("kyc-onboarding-primary"), QStringLiteral("Try again"));
  EXPECT_FALSE(view.shown("kyc-onboarding-continue"));
  EXPECT_TRUE(view.textOf("kyc-onboarding-message").startsWith(QStringLiteral("The verification was not completed.")));
  // The card's urgency is 1 here and 0 while the provider is awaited in the first test.
  EXPECT_EQ(view.find("kyc-onboarding-status-card")->property("urgency").toInt(), 1);

  // A refused verification address fails the start with the launch text.
  view.answerStart("pending", std::string("http://verify.stripe.com/start/abc"));
  // The queued address begins with http where the first test's begins with https. The launch count
  // stays 0 below, so the address never got as far as the launcher.
  view.click("kyc-onboarding-primary");
  view.scheduler.settle();
  QTest::qWait(20);
  EXPECT_EQ(view.launched, 0);
  // The match stops before the apostrophe, so it holds for either form of that character.
  EXPECT_TRUE(view.textOf("kyc-onboarding-message").startsWith(QStringLiteral("We couldn")));
  view.grab("kyc_onboarding_start_failed.png");
}

TEST(ZelvaneKycOnboardingViewTest, VerifiedShowsTheApprovedMessageAndNoButtons) {
  OnboardingView view(Status::verified);
  view.grab("kyc_onboarding_verified.png");
  EXPECT_TRUE(view.shown("kyc-onboarding-approved"));
  EXPECT_EQ(view.textOf("kyc-onboarding-approved"),
            QString::fromUtf8("Identity verified. We\u2019re taking you to Home."));
  EXPECT_FALSE(view.shown("kyc-onboarding-primary"));
  EXPECT_FALSE(view.shown("kyc-onboarding-continue"));
  EXPECT_FALSE(view.shown("onboarding-referral-code-entry"));
  EXPECT_FALSE(view.shown("kyc-onboarding-status-card"));
  // A verified profile alone does not complete the onboarding: the approved message is on screen
  // first, and completion follows once a frame is drawn and the scheduler has settled.
  EXPECT_FALSE(view.model->complete);
  view.frames.drawFrame();
  view.scheduler.settle();
  EXPECT_TRUE(view.model->complete);
}

// The named item holding the window's focus now (the focus sits on a button's
// inner tap target): the nearest ancestor whose name is one of `names`.
QString focusedWithin(QQuickView& window, const std::vector<QString>& names) {
  // Climbs from the focused item to the root of the item tree; with no focused item the loop does
  // not run at all.
  for (QQuickItem* at = window.activeFocusItem(); at != nullptr; at = at->parentItem()) {
    if (std::find(names.begin(), names.end(), at->objectName()) != names.end()) return at->objectName();
  }
  // Empty when nothing has the focus or when it sits on a stop outside `names`. The caller records
  // that press too and goes on.
  return QString();
}

TEST(ZelvaneKycOnboardingViewTest, TabReachesTheLanguageMenuAndSpaceOpensIt) {
  OnboardingView view(Status::pending);
  QQuickView& window = view.screen->window();
  window.requestActivate();
  // Key presses need an active window to move the focus, so the test ends here if the window does
  // not become active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  const std::vector<QString> names{QStringLiteral("zelvane-topbar-locale-button"),
                                   QStringLiteral("onboarding-referral-code-entry"),
                                   QStringLiteral("kyc-onboarding-primary")};
  // Tab goes round the screen's stops; the language menu's button is one.
  std::vector<QString> visited;
  // Twelve presses at most, so a focus ring without the language button ends in a failure instead
  // of an endless loop.
  for (int i = 0; i < 12; ++i) {
    QTest::keyClick(&window, Qt::Key_Tab);
    QTest::qWait(10);
    visited.push_back(focusedWithin(window, names));
    // Stops with the focus still on the button, because the Space below goes to whatever item has
    // it.
    if (visited.back() == names[0]) break;
  }
  const auto language = std::find(visited.begin(), visited.end(), names[0]);
  ASSERT_NE(language, visited.end()) << visited.size() << " presses never reached the language menu";
  // The focused button shows its ring; Space opens the menu.
  QTest::qWait(20);
  EXPECT_TRUE(view.shown("zelvane-topbar-locale-focus"));
  view.grab("kyc_onboarding_language_focus.png");
  QObject* menu = window.rootObject()->findChild<QObject*>(QStringLiteral("zelvane-topbar-locale-menu"));
  ASSERT_NE(menu, nullptr);
  // Checked closed first, so the opening seen below is the work of the Space key.
  EXPECT_FALSE(menu->property("opened").toBool());
  QTest::keyClick(&window, Qt::Key_Space);
  // Polled for up to 2 s instead of read once, as the menu may need some turns of the event loop
  // to open.
  EXPECT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 2000));
  // Esc closes it again.
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }, 2000));
}

}  // namespace
}  // namespace zelvane
