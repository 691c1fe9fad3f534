// The identity-verification return page rendered offscreen over its
// controller and the scripted session and server on virtual time, in every
// state, in English and in Arabic (screenshots in the build folder): the
// card's texts, spinner and mark, the warning notice, the action button and
// its place, the mirrored Arabic page. Texts stay plain text.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/design/controls/zds_controls_style.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_environment.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "app/recovery/kyc_return/zelvane_kyc_callback_screen_rig_fake.h"
#include "tests/support/quick_render.h"
#include "tests/support/zds_fake_environment.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::profileJson;
using testing::saveScreenshot;

using FakeEnvironment = testing::ZdsFakeEnvironment;

// Adds up the absolute differences of red, green and blue over the area; alpha is left out. A
// pixel (10, 20, 30) against (13, 20, 25) adds 3 + 0 + 5 = 8. QRect's bottom and right are the
// last row and column inside the rectangle, hence the inclusive loops. The area has to lie within
// both images.
double difference(const QImage& a, const QImage& b, const QRect& area) {
  double sum = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor p = a.pixelColor(x, y);
      const QColor q = b.pixelColor(x, y);
      sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
    }
  }
  return sum;
}

// The share of pixels in `area` that are dark (the living card's face).
double darkShare(const QImage& image, const QRect& area) {
  // Every second pixel of every second row is sampled, so an area of 100 by 100 gives 50 x 50 =
  // 2500 samples. The result is a share of the samples, from 0 to 1, and an empty area yields 0
  // instead of a division by zero.
  int dark = 0;
  int all = 0;
  for (int y = area.top(); y <= area.bottom(); y += 2) {
    for (int x = area.left(); x <= area.right(); x += 2) {
      ++all;
      if (image.pixelColor(x, y).lightness() < 60) ++dark;
    }
  }
  return all == 0 ? 0 : static_cast<double>(dark) / all;
}

// How a case brings the page to its state.
enum class Setup { processing, success, background, needsSignIn, terminalFailure, error };

// Builds the page in one given state and leaves it resting there. The setup picks the session and
// the link, then queues the server's answers, and only after that is the view created and a frame
// drawn, since that frame starts the run and the answers must be waiting by then.
struct CallbackView {
  CallbackView(Setup setup, const char* language)
      : rig(test::KycCallbackRig::Options{
            .session = setup != Setup::needsSignIn,
            .route = setup == Setup::terminalFailure ? "/kyc/callback?error=consent_declined" : "/kyc/callback",
            .language = language}) {
    switch (setup) {
      case Setup::processing:
      case Setup::background:
        // Forty-one answers cover the whole poll, from 0 s to 600 s. The background case uses them
        // up; the processing case stops after the first.
        rig.answer(profileJson("processing"), 41);
        break;
      case Setup::success:
        rig.answer(profileJson("verified"));
        break;
      case Setup::error:
        rig.api.server->answer(500, R"({"error":"internal"})");
        break;
      case Setup::needsSignIn:
      case Setup::terminalFailure:
        break;
    }
    const QSize size(480, 760);
    view = testing::QmlTextView::fitted(
        R"(import QtQuick
import Zelvane
Rectangle {
    property QtObject screen
    color: "#FFF4F1EA"
    ZelvaneKycCallbackScreen { anchors.fill: parent; controller: screen }
})",
        QVariantMap{{"screen", QVariant::fromValue<QObject*>(rig.screen.get())}}, size, QString::fromLatin1(language));
    EXPECT_TRUE(view->error.isEmpty()) << view->error.toStdString();
    // The first frame starts the run; each state is where it rests.
    rig.frames.drawFrame();
    // These two states do not last if time runs on: processing would poll its way to the
    // background, and success would leave for home after 900 ms. One millisecond is enough for the
    // first answer. The other states are where the run ends, so the scheduler can run dry.
    if (setup == Setup::processing || setup == Setup::success) {
      rig.scheduler.advanceBy(1ms);
    } else {
      rig.scheduler.runUntilIdle();
    }
    // This wait is in real time, unlike the scheduler's: it lets Qt's event loop deliver the
    // changed state to the items and render them.
    QTest::qWait(40);
  }

  QQuickItem* item(const char* name) { return view->item(name); }
  bool shown(const char* name) { return testing::shownUpToTheRoot(item(name)); }
  QRectF box(const char* name) {
    QQuickItem* of = item(name);
    return of ? testing::sceneBox(of) : QRectF();
  }
  QString text(const char* name) { return item(name)->property("text").toString(); }
  QImage grab(const std::string& file) { return testing::grabScreenshot(view->view, QString::fromStdString(file)); }
  QQuickItem* particles() {
    QQuickItem* card = item("kyc-callback-card");
    return card ? card->property("particles").value<QQuickItem*>() : nullptr;
  }
  // What the particle mark draws in the card's left or right half.
  double markLight(bool leftHalf) {
    QTest::qWait(60);
    const QImage with = view->view.grabWindow();
    particles()->setVisible(false);
    QTest::qWait(60);
    const QImage without = view->view.grabWindow();
    particles()->setVisible(true);
    const QRect card = box("kyc-callback-card").toAlignedRect();
    const int half = card.width() / 2;
    return difference(with, without,
                      QRect(leftHalf ? card.left() : card.left() + half, card.top(), half, card.height()));
  }

  // The order of these members matters. The environment is built before the rig and the view, and
  // destruction runs in reverse, so the view, whose page holds a pointer to the rig's screen, is
  // gone before that screen is.
  FakeEnvironment environment;
  test::KycCallbackRig rig;
  std::unique_ptr<testing::QmlTextView> view;
};

struct StateCase {
  Setup setup;
  const char* state;
  const char* title;
  const char* action;  // "" for none
  const char* glyph;
  double intensity;
  double opacity;
  int urgency;
};

// Processing and background share their title and intensity; the dimmed mark and the button tell
// them apart. The glyph follows what the button does: refresh where it runs the flow again, the
// arrow where it leads to another page. Urgency is raised for the two failures alone.
const StateCase kStates[] = {
    {Setup::processing, "processing", "Verification in progress", "", "", 0.6, 1.0, 0},
    {Setup::success, "success", "Identity verified", "", "", 1.0, 1.0, 0},
    {Setup::background, "background", "Verification in progress", "Check status", "refresh", 0.6, 0.6, 0},
    {Setup::needsSignIn, "needsSignIn", "Link confirmed", "Go to sign in", "arrowRight", 0.35, 0.6, 0},
    {Setup::terminalFailure, "terminalFailure", "Verify your identity", "Try again", "arrowRight", 0.35, 0.6, 1},
    {Setup::error, "error", "Verify your identity", "Try again", "refresh", 0.35, 0.6, 1},
};

TEST(ZelvaneKycCallbackViewTest, EveryStateShowsItsCardNoticeAndButton) {
  for (const StateCase& c : kStates) {
    SCOPED_TRACE(c.state);
    CallbackView view(c.setup, "en");
    ASSERT_EQ(view.rig.screen->stateName().toStdString(), c.state);
    ASSERT_NE(view.item("zelvane-global-topbar"), nullptr);
    EXPECT_EQ(view.text("kyc-callback-title").toStdString(), c.title);
    EXPECT_EQ(view.item("kyc-callback-title")->property("textFormat").toInt(), 0);  // Text.PlainText
    EXPECT_FALSE(view.text("kyc-callback-body").isEmpty());
    QQuickItem* card = view.item("kyc-callback-card");
    EXPECT_DOUBLE_EQ(card->property("intensity").toDouble(), c.intensity);
    EXPECT_DOUBLE_EQ(view.particles()->opacity(), c.opacity);
    EXPECT_EQ(card->property("urgency").toInt(), c.urgency);
    EXPECT_EQ(card->property("shape").toInt(), 0);  // shield
    EXPECT_EQ(view.shown("kyc-callback-progress"), c.setup == Setup::processing);
    const bool notice = c.setup == Setup::needsSignIn;
    EXPECT_EQ(view.shown("kyc-callback-detail"), notice);
    const bool action = std::string(c.action).size() > 0;
    // The button's presence is asserted, not just expected, because the checks further down read
    // its properties and place.
    ASSERT_EQ(view.shown("kyc-callback-action"), action);
    const QImage image = view.grab(std::string("kyc_callback_") + c.state + ".png");
    // The card is the dark living card on the light page.
    const QRect cardBox = view.box("kyc-callback-card").toAlignedRect();
    EXPECT_GT(cardBox.width(), 300);
    EXPECT_GT(darkShare(image, cardBox), 0.5);
    if (notice) {
      QQuickItem* detail = view.item("kyc-callback-detail");
      EXPECT_EQ(detail->property("tone").toInt(), 3);  // warning
      EXPECT_EQ(view.text("kyc-callback-detail-text").toStdString(), "Session not available on this device.");
      EXPECT_EQ(view.item("kyc-callback-detail-text")->property("textFormat").toInt(), 0);
      // Scene coordinates grow downwards, so a top greater than another item's bottom means it
      // stands wholly below. Together the two checks give the order card, notice, button, with no
      // overlap.
      EXPECT_GT(view.box("kyc-callback-detail").top(), view.box("kyc-callback-card").bottom());
      EXPECT_GT(view.box("kyc-callback-action").top(), view.box("kyc-callback-detail").bottom());
      // The notice is tinted, not the page colour.
      const QRect noticeBox = view.box("kyc-callback-detail").toAlignedRect();
      // The sample is taken 4 pixels in from the left edge at half height, in the notice's own
      // fill, and must differ from the page colour by more than the tolerance of 3.
      EXPECT_FALSE(
          testing::nearColour(image.pixelColor(noticeBox.left() + 4, noticeBox.center().y()), QColor("#FFF4F1EA"), 3));
    }
    if (action) {
      QQuickItem* button = view.item("kyc-callback-action");
      EXPECT_EQ(button->property("label").toString().toStdString(), c.action);
      EXPECT_EQ(button->property("leading").toString().toStdString(), c.glyph);
      EXPECT_GT(view.box("kyc-callback-action").top(), view.box("kyc-callback-card").bottom());
    }
  }
}

TEST(ZelvaneKycCallbackViewTest, TheButtonOfAnErrorRunsTheFlowAgain) {
  CallbackView view(Setup::error, "en");
  ASSERT_EQ(view.rig.screen->state(), KycCallbackState::error);
  // The failing answer was used up by the first run, so this one is what the click's new run
  // receives. One virtual millisecond then brings success, and running until idle passes the 900
  // ms to the route home.
  view.rig.answer(profileJson("verified"));
  QTest::mouseClick(&view.view->view, Qt::LeftButton, {}, view.box("kyc-callback-action").center().toPoint());
  QTest::qWait(20);
  view.rig.scheduler.advanceBy(1ms);
  EXPECT_EQ(view.rig.screen->state(), KycCallbackState::success);
  view.rig.scheduler.runUntilIdle();
  ASSERT_EQ(view.rig.routes.size(), 1u);
  EXPECT_EQ(view.rig.routes[0].first, "/");
}

TEST(ZelvaneKycCallbackViewTest, InArabicEveryStateIsMirrored) {
  for (const StateCase& c : kStates) {
    SCOPED_TRACE(c.state);
    CallbackView view(c.setup, "ar");
    ASSERT_EQ(view.rig.screen->stateName().toStdString(), c.state);
    EXPECT_TRUE(view.rig.screen->rightToLeft());
    const QImage image = view.grab(std::string("kyc_callback_") + c.state + "_ar.png");
    EXPECT_FALSE(image.isNull());
    // The top bar: the logo at the right, the language menu at the left.
    EXPECT_GT(view.box("zelvane-logo-tile").left(), view.box("zelvane-topbar-locale-button").left());
    // The texts stand at the right of the card.
    EXPECT_EQ(view.item("kyc-callback-title")->property("effectiveHorizontalAlignment").toInt(),
              static_cast<int>(Qt::AlignRight));
    // The table holds the English titles, so a title equal to its entry would mean that the Arabic
    // page fell back to English.
    EXPECT_NE(view.text("kyc-callback-title").toStdString(), c.title);
    // The particle mark stands at the card's start, its left side here.
    EXPECT_GT(view.markLight(true), 10 * view.markLight(false));
    if (c.setup == Setup::needsSignIn) {
      EXPECT_EQ(view.text("kyc-callback-detail-text").toStdString(), "الجلسة غير متاحة على هذا الجهاز.");
      EXPECT_EQ(view.item("kyc-callback-action")->property("label").toString().toStdString(),
                "الانتقال إلى تسجيل الدخول");
    }
  }
  // The same two measurements on an English page must come out the other way round, which shows
  // that they follow the direction of the layout and do not hold for both.
  CallbackView english(Setup::error, "en");
  EXPECT_LT(english.box("zelvane-logo-tile").left(), english.box("zelvane-topbar-locale-button").left());
  EXPECT_GT(english.markLight(false), 10 * english.markLight(true));
}

}  // namespace
}  // namespace zelvane
