// The recovery link page rendered offscreen over its controller, with the
// root's services scripted on virtual time (screenshots in the build folder):
// working, both done states, failed, the browser that did not open, and the
// Arabic page mirrored. Texts that come from outside stay plain text.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <cstdlib>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/clock_fake.h"
#include "app/design/controls/zds_controls_style.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_environment.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "app/recovery/recovery_public_link_screen.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "tests/support/quick_render.h"
#include "tests/support/zds_fake_environment.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using testing::saveScreenshot;

// The route path and the session that startClaim hands back both carry this id, so a test never
// mixes two requests by accident.
constexpr char kTrigger[] = "1c2d3e4f-5061-4b72-9c83-d4e5f6071829";
// The scripted session carries this URL and the claim test compares it with what reached the
// launcher.
constexpr char kProviderUrl[] = "https://verify.example.com/session/k-77";
// The same colour is written out again in the QML source inside LinkView. Change both together, or
// the tint check in the failure test compares against a page that is no longer drawn.
const QColor kPage("#FFF4F1EA");

using FakeEnvironment = testing::ZdsFakeEnvironment;

// Declared ahead because LinkView::markLight calls it before its definition below.
double difference(const QImage& a, const QImage& b, const QRect& area);

// One rendered page with its controller and the fakes behind it. The scripted services capture
// this, so an instance has to stay where it was constructed. Tests fill failures and launches
// after construction and before run(), which is early enough because the link is not consumed
// before the first frame.
struct LinkView {
  LinkView(RecoveryPublicLinkAction action, const char* language = "en", QSize size = QSize(480, 760)) {
    // The route and the action are given separately and have to agree. With claimStart the path
    // ends in "/claim/start?token=link-token", otherwise in "/continue?token=link-token".
    const bool claim = action == RecoveryPublicLinkAction::claimStart;
    RecoveryPublicLinkInputs inputs;
    inputs.routeName =
        std::string("/recovery-requests/") + kTrigger + (claim ? "/claim/start" : "/continue") + "?token=link-token";
    inputs.action = action;
    inputs.locale = ZelvaneLocale(QString::fromLatin1(language));
    // A coroutine lambda reaches its capture through the closure object, so the stored function
    // has to outlive a call that is still suspended.
    inputs.continueRecoveryWithToken = [this](std::optional<std::string>, std::string,
                                              std::optional<std::string>) -> QCoro::Task<RecoveryContinueReceipt> {
      // Counted before the wait, so a consumption that later fails counts as well.
      ++consumed;
      // One second of virtual time: the call stays pending until a test runs the scheduler,
      // however long the real waits take.
      co_await scheduler.sleepFor(1s);
      // Each call takes one entry from the front; an empty queue or a null entry means success.
      // With one error queued, the first call throws and the retry succeeds.
      if (!failures.empty()) {
        const std::exception_ptr failure = failures.front();
        failures.pop_front();
        if (failure) std::rethrow_exception(failure);
      }
      co_return RecoveryContinueReceipt{};
    };
    // Shares the counter and the failure queue with the continue service, so one script serves
    // either action.
    inputs.startClaim = [this](RecoveryPublicLinkRoute) -> QCoro::Task<RecoveryClaimSession> {
      ++consumed;
      co_await scheduler.sleepFor(1s);
      if (!failures.empty()) {
        const std::exception_ptr failure = failures.front();
        failures.pop_front();
        if (failure) std::rethrow_exception(failure);
      }
      RecoveryClaimSession session;
      session.triggerId = kTrigger;
      session.verificationUrl = kProviderUrl;
      session.level2ResumeToken = "resume-token";
      co_return session;
    };
    inputs.persistClaimSession = [](RecoveryClaimSession) -> QCoro::Task<void> { co_return; };
    inputs.level2ResumeAvailable = []() -> QCoro::Task<bool> { co_return false; };
    // The URL is recorded before the outcome is read, so launched also counts opens that were
    // refused. With launches = {false, true} the first open fails, the second succeeds, and later
    // ones succeed because the queue is empty.
    inputs.launchVerification = [this](const QUrl& url) {
      launched.push_back(url.toString().toStdString());
      if (launches.empty()) return true;
      const bool opened = launches.front();
      launches.pop_front();
      return opened;
    };
    inputs.frames = &frames;
    // The inputs are moved away here, so a test changes the services' behaviour through the
    // queues, not through the inputs.
    controller = std::make_unique<RecoveryPublicLinkScreen>(std::move(inputs));

    // The page receives a plain pointer to the controller, so the controller has to be built first
    // and stay alive as long as the view.
    view = testing::QmlTextView::fitted(
        R"(import QtQuick
import Zelvane
Rectangle {
    property QtObject screen
    color: "#FFF4F1EA"
    RecoveryPublicLinkScreen { anchors.fill: parent; controller: screen }
})",
        QVariantMap{{"screen", QVariant::fromValue<QObject*>(controller.get())}}, size, QString::fromLatin1(language));
    // An ASSERT macro returns from its function and cannot be used in a constructor, so a QML
    // error is recorded and the test goes on.
    EXPECT_TRUE(view->error.isEmpty()) << view->error.toStdString();
  }

  // Draws the first frame and runs the consumption to its end.
  void run() {
    // The frame has to come first: it starts the consumption, and a scheduler run before it would
    // find nothing to finish.
    frames.drawFrame();
    scheduler.runUntilIdle();
    // Real time for the Qt event loop, which the virtual scheduler does not drive, so that
    // bindings and layout catch up with the controller.
    QTest::qWait(40);
  }
  QQuickItem* item(const char* name) { return view->item(name); }
  bool shown(const char* name) { return testing::shownUpToTheRoot(item(name)); }
  // A missing item gives a null rectangle with its edges at 0, so a failed comparison of positions
  // can also mean that the item was not found.
  QRectF box(const char* name) {
    QQuickItem* of = item(name);
    return of ? testing::sceneBox(of) : QRectF();
  }
  // The item has to exist, as the pointer is used unchecked.
  QString text(const char* name) { return item(name)->property("text").toString(); }
  void click(const char* name) { view->click(name); }
  QImage grab(const char* file) { return testing::grabScreenshot(view->view, QString::fromLatin1(file)); }
  // What the particle mark draws in the card's left or right half: the
  // difference between the card with and without its particles.
  double markLight(bool leftHalf) {
    // Lets the particles that an earlier call switched back on reach the screen before the first
    // grab.
    QTest::qWait(60);
    const QImage with = view->view.grabWindow();
    particles()->setVisible(false);
    QTest::qWait(60);
    const QImage without = view->view.grabWindow();
    // Restored so that a second call, for the other half, starts from the same picture.
    particles()->setVisible(true);
    const QRect card = box("recovery-link-card").toAlignedRect();
    const int half = card.width() / 2;
    // A card 400 wide at x = 40 is split into columns 40 to 239 and 240 to 439; an odd width
    // leaves the last column out. Scene units are used as image pixels.
    return difference(with, without,
                      QRect(leftHalf ? card.left() : card.left() + half, card.top(), half, card.height()));
  }
  // Null when the card is missing or its property holds no item.
  QQuickItem* particles() {
    QQuickItem* card = item("recovery-link-card");
    return card ? card->property("particles").value<QQuickItem*>() : nullptr;
  }

  // The order of these members matters: they are destroyed from the last to the first, so the view
  // goes before the controller it shows, and the controller before the schedulers and queues its
  // services use.
  FakeEnvironment environment;
  VirtualScheduler scheduler;
  SteppedFrameScheduler frames;
  std::deque<std::exception_ptr> failures;
  std::deque<bool> launches;
  std::vector<std::string> launched;
  int consumed = 0;
  std::unique_ptr<RecoveryPublicLinkScreen> controller;
  std::unique_ptr<testing::QmlTextView> view;
};

// The share of pixels in `area` that are dark (the living card's face).
double darkShare(const QImage& image, const QRect& area) {
  int dark = 0;
  int all = 0;
  // Every second row and column is sampled, a quarter of the pixels, which is enough for a share.
  // QRect's bottom and right are the last pixels inside, hence the inclusive bounds.
  for (int y = area.top(); y <= area.bottom(); y += 2) {
    for (int x = area.left(); x <= area.right(); x += 2) {
      ++all;
      // Lightness runs from 0 to 255 and is the mean of the largest and smallest channel. The page
      // colour F4F1EA gives (244 + 234) / 2 = 239, far from dark.
      if (image.pixelColor(x, y).lightness() < 60) ++dark;
    }
  }
  // An empty area counts as not dark, so a card without size fails the check that it is dark.
  return all == 0 ? 0 : static_cast<double>(dark) / all;
}

// The summed channel difference of two grabs over an area.
double difference(const QImage& a, const QImage& b, const QRect& area) {
  double sum = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor p = a.pixelColor(x, y);
      const QColor q = b.pixelColor(x, y);
      // Alpha is left out. Pixels (10, 20, 30) and (13, 20, 28) add 3 + 0 + 2 = 5.
      sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
    }
  }
  return sum;
}

// The checks before run() see the working state, because neither a frame nor virtual time has
// moved yet.
TEST(RecoveryPublicLinkViewTest, WorkingThenTheContinueLinkIsDone) {
  LinkView view(RecoveryPublicLinkAction::continueRecovery);
  ASSERT_NE(view.item("zelvane-global-topbar"), nullptr);
  EXPECT_TRUE(view.shown("recovery-link-progress"));
  EXPECT_FALSE(view.shown("recovery-link-open"));
  EXPECT_FALSE(view.shown("recovery-link-error"));
  EXPECT_FALSE(view.shown("recovery-link-retry"));
  EXPECT_EQ(view.text("recovery-link-title"), QStringLiteral("Confirm recovery"));
  EXPECT_EQ(view.text("recovery-link-body"), QStringLiteral("We are verifying the secure link from your email."));
  // The card's intensity tells the states apart: 0.6 while working, 1.0 when done and 0.35 after a
  // failure.
  EXPECT_DOUBLE_EQ(view.item("recovery-link-card")->property("intensity").toDouble(), 0.6);
  const QImage working = view.grab("recovery_link_working.png");
  EXPECT_EQ(view.consumed, 0);  // nothing before the first frame
  // The hero card is the dark living card on the light page.
  const QRect card = view.box("recovery-link-card").toAlignedRect();
  EXPECT_GT(card.width(), 300);
  EXPECT_GT(darkShare(working, card), 0.5);
  // A strip 80 rows high, starting 20 below the card's last row, shows that the darkness belongs
  // to the card and not to the whole page.
  EXPECT_LT(darkShare(working, QRect(0, card.bottom() + 20, working.width(), 80)), 0.01);

  view.run();
  EXPECT_EQ(view.consumed, 1);
  EXPECT_FALSE(view.shown("recovery-link-progress"));
  EXPECT_EQ(view.text("recovery-link-title"), QStringLiteral("Recovery cancelled"));
  EXPECT_EQ(view.text("recovery-link-body"),
            QStringLiteral("We recorded that you are active and cancelled the recovery request. No vault was released, "
                           "deleted, or re-encrypted."));
  EXPECT_FALSE(view.shown("recovery-link-open"));
  EXPECT_FALSE(view.shown("recovery-link-error"));
  EXPECT_DOUBLE_EQ(view.item("recovery-link-card")->property("intensity").toDouble(), 1.0);
  EXPECT_DOUBLE_EQ(view.particles()->opacity(), 1.0);
  view.grab("recovery_link_continue_done.png");
}

TEST(RecoveryPublicLinkViewTest, AStartedClaimShowsTheOpenButtonUnderTheCard) {
  LinkView view(RecoveryPublicLinkAction::claimStart);
  EXPECT_EQ(view.text("recovery-link-title"), QStringLiteral("Start recovery verification"));
  view.run();
  // The provider is opened once by the claim itself, before any click.
  EXPECT_EQ(view.launched, (std::vector<std::string>{kProviderUrl}));
  EXPECT_EQ(view.text("recovery-link-title"), QStringLiteral("Identity verification started"));
  EXPECT_EQ(view.text("recovery-link-body"),
            QStringLiteral("The identity check is ready. Open the provider to continue."));
  ASSERT_TRUE(view.shown("recovery-link-open"));
  EXPECT_FALSE(view.shown("recovery-link-error"));
  QQuickItem* open = view.item("recovery-link-open");
  EXPECT_EQ(open->property("label").toString(), QStringLiteral("Open identity verification"));
  EXPECT_EQ(open->property("leading").toString(), QStringLiteral("external"));
  EXPECT_GT(view.box("recovery-link-open").top(), view.box("recovery-link-card").bottom());
  view.grab("recovery_link_claim_done.png");
  view.click("recovery-link-open");
  // The button opens the provider a second time.
  EXPECT_EQ(view.launched.size(), 2u);
}

TEST(RecoveryPublicLinkViewTest, AFailureShowsTheCriticalNoticeAndTryAgain) {
  LinkView view(RecoveryPublicLinkAction::continueRecovery);
  // An error of no API type: the page has to show its own general sentence and not "connection
  // reset".
  view.failures = {std::make_exception_ptr(std::runtime_error("connection reset"))};
  view.run();
  ASSERT_TRUE(view.shown("recovery-link-error"));
  ASSERT_TRUE(view.shown("recovery-link-retry"));
  EXPECT_FALSE(view.shown("recovery-link-open"));
  QQuickItem* notice = view.item("recovery-link-error");
  EXPECT_EQ(notice->property("tone").toInt(), 4);  // critical
  EXPECT_EQ(view.text("recovery-link-error-text"),
            QStringLiteral("We could not use this link. Open the latest email link or try again."));
  EXPECT_EQ(view.item("recovery-link-retry")->property("label").toString(), QStringLiteral("Try again"));
  EXPECT_EQ(view.item("recovery-link-retry")->property("leading").toString(), QStringLiteral("refresh"));
  EXPECT_GT(view.box("recovery-link-error").top(), view.box("recovery-link-card").bottom());
  EXPECT_GT(view.box("recovery-link-retry").top(), view.box("recovery-link-error").bottom());
  EXPECT_DOUBLE_EQ(view.item("recovery-link-card")->property("intensity").toDouble(), 0.35);
  EXPECT_DOUBLE_EQ(view.particles()->opacity(), 0.4);
  const QImage failed = view.grab("recovery_link_failed.png");
  // The notice is tinted, not the page colour.
  const QRect noticeBox = view.box("recovery-link-error").toAlignedRect();
  // The sample lies 4 pixels inside the left edge at half height, where the notice's own fill is
  // expected.
  EXPECT_FALSE(testing::nearColour(failed.pixelColor(noticeBox.left() + 4, noticeBox.center().y()), kPage, 3));

  // The failure queue is empty by now, so the second consumption succeeds. No further frame is
  // drawn: the retry starts from the click, not from a first frame.
  view.click("recovery-link-retry");
  view.scheduler.runUntilIdle();
  QTest::qWait(30);
  EXPECT_EQ(view.consumed, 2);
  EXPECT_EQ(view.text("recovery-link-title"), QStringLiteral("Recovery cancelled"));
  EXPECT_FALSE(view.shown("recovery-link-error"));
}

TEST(RecoveryPublicLinkViewTest, ABrowserThatDidNotOpenShowsTheOpenButtonTheNoticeAndTryAgain) {
  LinkView view(RecoveryPublicLinkAction::claimStart);
  // The automatic open takes false and the button's open takes true; the open after the retry
  // finds the queue empty and succeeds, which makes three in all.
  view.launches = {false, true};
  view.run();
  ASSERT_TRUE(view.shown("recovery-link-open"));
  ASSERT_TRUE(view.shown("recovery-link-error"));
  ASSERT_TRUE(view.shown("recovery-link-retry"));
  EXPECT_EQ(view.text("recovery-link-error-text"), QStringLiteral("We could not open the verification provider."));
  EXPECT_EQ(view.text("recovery-link-title"), QStringLiteral("Identity verification started"));
  EXPECT_LT(view.box("recovery-link-open").bottom(), view.box("recovery-link-error").top());
  view.grab("recovery_link_launcher_failure.png");
  view.click("recovery-link-open");
  EXPECT_EQ(view.launched.size(), 2u);
  view.click("recovery-link-retry");
  view.scheduler.runUntilIdle();
  QTest::qWait(30);
  // Trying again repeats the whole claim and not just the opening of the browser, so both counters
  // rise.
  EXPECT_EQ(view.consumed, 2);
  EXPECT_EQ(view.launched.size(), 3u);
}

TEST(RecoveryPublicLinkViewTest, AProvidersMessageIsShownAsPlainText) {
  LinkView view(RecoveryPublicLinkAction::claimStart);
  // Markup with a link and an image, which a rich text element would render instead of showing
  // letter by letter.
  const QString message = QStringLiteral("<a href=\"file:///etc\">Provider</a> <img src=\"x\"> is busy.");
  view.failures = {std::make_exception_ptr(KycProviderException(503, message.toStdString(), "/v1/recovery", 12))};
  view.run();
  QQuickItem* text = view.item("recovery-link-error-text");
  ASSERT_NE(text, nullptr);
  // The whole message survives unchanged, and the 12 given to the exception comes back as the wait
  // in seconds.
  EXPECT_EQ(text->property("text").toString(), message + QStringLiteral(" Provider wait: 12 seconds."));
  EXPECT_EQ(text->property("textFormat").toInt(), 0);  // Text.PlainText
  for (const char* name : {"recovery-link-title", "recovery-link-body"}) {
    EXPECT_EQ(view.item(name)->property("textFormat").toInt(), 0) << name;
  }
}

TEST(RecoveryPublicLinkViewTest, InArabicThePageIsMirrored) {
  LinkView arabic(RecoveryPublicLinkAction::continueRecovery, "ar");
  arabic.failures = {std::make_exception_ptr(std::runtime_error("connection reset"))};
  arabic.run();
  ASSERT_TRUE(arabic.shown("recovery-link-error"));
  EXPECT_TRUE(arabic.controller->rightToLeft());
  const QImage rtl = arabic.grab("recovery_link_failed_ar.png");
  // The top bar: the logo at the right, the language menu at the left.
  EXPECT_GT(arabic.box("zelvane-logo-tile").left(), arabic.box("zelvane-topbar-locale-button").left());
  // The texts stand at the right of the card.
  EXPECT_EQ(arabic.item("recovery-link-title")->property("effectiveHorizontalAlignment").toInt(),
            static_cast<int>(Qt::AlignRight));
  // The particle mark stands at the card's start, its left side here.
  EXPECT_GT(arabic.markLight(true), 10 * arabic.markLight(false));
  EXPECT_FALSE(rtl.isNull());

  // The same failure in English, so that language is the only difference between the two pages.
  LinkView english(RecoveryPublicLinkAction::continueRecovery, "en");
  english.failures = {std::make_exception_ptr(std::runtime_error("connection reset"))};
  english.run();
  EXPECT_LT(english.box("zelvane-logo-tile").left(), english.box("zelvane-topbar-locale-button").left());
  EXPECT_EQ(english.item("recovery-link-title")->property("effectiveHorizontalAlignment").toInt(),
            static_cast<int>(Qt::AlignLeft));
  // The halves swap roles against the Arabic page. A factor of 10 is asked for instead of a dark
  // other half, since the grabs are taken at different moments and may differ a little there too.
  EXPECT_GT(english.markLight(false), 10 * english.markLight(true));
}

}  // namespace
}  // namespace zelvane
