// The heartbeat screen's view rendered offscreen over its controller, the
// shell's callbacks scripted on virtual time: in Italian and English at 1280
// and 600 px without a check-in, with the ring, while loading, with the
// restore outcome, with the frequency locked and with the level-2 prompt,
// and in Arabic at 1280 px with the columns mirrored; the hero's mark beside
// or around its texts, never over them, in English and Arabic from 360 px
// on. Screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/design/components/zds_components.h"
#include "app/design/effects/zds_particles.h"
#include "app/heartbeat/z7_heartbeat_outcome_texts.h"
#include "app/home/heartbeat/heartbeat_screen_controller.h"
#include "app/home/heartbeat/heartbeat_screen_rig_fake.h"
#include "app/root/zelvane_app_state.h"
#include "tests/support/quick_render.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

using testing::acceptedReceipt;
using testing::answer;
using testing::failWith;
using HeartbeatScreenRig = testing::HeartbeatScreenRigOver<ZelvaneAppState>;
using testing::kStart;

// ScreenView sets the controller and the size as properties of this root, so the controller must
// be declared here. It is passed on as root.controller, because a bare "controller" inside
// HeartbeatScreen would mean that item's own property.
constexpr const char* kWrapper = R"(import QtQuick
import Zelvane
Rectangle {
    id: root
    property QtObject controller
    color: "#FFF4F1EA"
    HeartbeatScreen { anchors.fill: parent; controller: root.controller }
})";

// The hero card's dots move to the orbit around the ring in real time.
constexpr int kOrbitSettles = 1000;

// The situations the screen is rendered in. A new value needs a case in nameOf, for its
// screenshot's name, and one in bringTo, which sets it up.
enum class State { none, ring, loading, restore, frequencyLocked, level2Prompt };

const char* nameOf(State state) {
  switch (state) {
    case State::none:
      return "none";
    case State::ring:
      return "ring";
    case State::loading:
      return "loading";
    case State::restore:
      return "restore";
    case State::frequencyLocked:
      return "frequency_locked";
    case State::level2Prompt:
      return "level2_prompt";
  }
  // Not reached for the listed values. The switch has no default, so a compiler can warn when a
  // new state lacks its case.
  return "";
}

// A check-in ten days ago, the next one due in twenty.
void hydrateRing(HeartbeatScreenRig& rig) {
  // The day of kStart. The dates are local midnights, so the tests that use them pin the time zone
  // to UTC first. With ten of 30 days gone the ring lights 20 of its 30 segments.
  const QDate today(2026, 2, 10);
  rig.appState.hydrateHeartbeat(30, QDateTime(today.addDays(-10), QTime(0, 0), Qt::LocalTime),
                                QDateTime(today.addDays(20), QTime(0, 0), Qt::LocalTime), 3);
}

// Called before the view is built, so the first frame already shows the state. The prompt of
// level2Prompt does not come from here but from the rig's constructor flag, which the caller has
// to pass.
void bringTo(HeartbeatScreenRig& rig, State state) {
  if (state != State::none && state != State::level2Prompt) hydrateRing(rig);
  switch (state) {
    case State::none:
    case State::ring:
    case State::level2Prompt:
      break;
    // The virtual clock is not advanced here, so the call stays in its two-second wait and the
    // screen keeps loading. Using rig.checkIn() would finish the call at once.
    case State::loading:
      rig.checkIns->push_back(answer(acceptedReceipt(kStart)));
      rig.controller->recordHeartbeat();
      break;
    // The answer must be queued before the call, as scriptedCall throws a StateError on an empty
    // queue. checkIn() also advances over the two seconds, so the failure has arrived when it
    // returns.
    case State::restore:
      rig.checkIns->push_back(failWith<HeartbeatReceipt>(Z7HeartbeatRestoreRequiredException()));
      rig.checkIn();
      break;
    case State::frequencyLocked:
      rig.changes->push_back(failWith<int>(
          ZelvaneApiException(409, "heartbeat_frequency_locked;available_at=2026-03-01T10:00:00Z;next=x", "/h")));
      // 15 days is shorter than the 30 set by hydrateRing, the kind of change that gets the locked
      // answer. The date in its message is the one the notice is checked for later.
      rig.controller->selectFrequency(15);
      rig.finishCall();
      break;
  }
}

// Renders the screen over a controller it does not own. The tests declare the rig before the view,
// so the view is destroyed first and never outlives the controller.
struct ScreenView : ::zelvane::testing::QmlTextView {
  ScreenView(QObject* controller, int width, int height, const QString& uiLanguage = {})
      : QmlTextView(kWrapper, {{"controller", QVariant::fromValue(controller)}, {"width", width}, {"height", height}},
                    QSize(width, height), uiLanguage) {
    // A QML load error is reported here as a plain failure; the ASSERT macros cannot be used in a
    // constructor.
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  }
  // Gives null both for an item that does not exist and for one that is hidden, itself or through
  // a parent, so a test can check absence with one comparison.
  QQuickItem* shown(const char* name) {
    QQuickItem* found = item(name);
    return found && found->isVisible() ? found : nullptr;
  }
  // In scene coordinates, so items from different parents can be compared. The tests also use them
  // as pixel positions in the grabbed image, which fits a device pixel ratio of 1.
  QRectF box(QQuickItem* of) { return of->mapRectToScene(QRectF(0, 0, of->width(), of->height())); }
  // Sends a real mouse click to the window at the item's centre, so an item lying on top would
  // receive it instead.
  void click(QQuickItem* of) { QTest::mouseClick(&view, Qt::LeftButton, {}, box(of).center().toPoint()); }
};

// The level-2 prompt's text as the owner reads it.
std::string level2PromptText(const std::string& language) {
  // Written out here instead of being read from the app, so a change of wording on the screen
  // fails the comparison. Every language but "it" gets the English text.
  if (language == "it") {
    return "Un recupero dell\u2019account con identit\u00e0 verificata ha azzerato il conto alla rovescia del tuo "
           "check-in. Fai ora il check-in per rinnovare la protezione dell\u2019eredit\u00e0 con la tua password "
           "attuale.";
  }
  return "An identity-verified account recovery reset your check-in countdown. Check in now to renew your legacy "
         "protection with your current password.";
}

// Lightness runs from 0 to 255. The gap between 60 here and 200 below leaves middle tones neither
// dark nor light.
bool isDark(QColor colour) { return colour.lightness() < 60; }
bool isLight(QColor colour) { return colour.lightness() > 200; }

// Renders 2 languages, 2 widths and 6 states, 24 pictures in all, each with its own rig and view
// so that nothing carries over from one to the next. A failed ASSERT ends the whole run, not just
// its own combination.
TEST(HeartbeatScreenView, EveryStateInItalianAndEnglishAtBothWidths) {
  ScopedTimeZone zone("UTC");
  for (const char* language : {"it", "en"}) {
    for (const int width : {1280, 600}) {
      for (const State state :
           {State::none, State::ring, State::loading, State::restore, State::frequencyLocked, State::level2Prompt}) {
        const std::string name =
            std::string("heartbeat_screen_") + language + "_" + std::to_string(width) + "_" + nameOf(state) + ".png";
        SCOPED_TRACE(name);
        HeartbeatScreenRig rig(language, state == State::level2Prompt);
        bringTo(rig, state);
        // The narrow layout puts the cards one under the other, so it gets a taller window.
        ScreenView view(rig.controller.get(), width, width > 820 ? 1000 : 1500);
        // Animations run in real time, which the rig's virtual clock does not drive, so the ring's
        // dots need a real wait. Without a ring a short turn of the event loop is enough.
        QTest::qWait(rig.controller->showsRing() ? kOrbitSettles : 30);
        const QImage grab = view.view.grabWindow();
        EXPECT_FALSE(::zelvane::testing::saveScreenshot(grab, QString::fromStdString(name)).isEmpty());
        const bool wide = width > 820;

        QQuickItem* hero = view.shown("heartbeat-hero-card");
        ASSERT_NE(hero, nullptr);
        EXPECT_TRUE(isDark(grab.pixelColor(view.box(hero).topLeft().toPoint() + QPoint(40, 40))));
        QQuickItem* timeline = view.shown("heartbeat-timeline");
        QQuickItem* ring = view.shown("heartbeat-ring");
        QQuickItem* configuration = view.shown("heartbeat-configuration");
        ASSERT_NE(configuration, nullptr);
        // Without a check-in there is no interval to draw, so the hero takes its compact form and
        // the timeline stays away at both widths.
        if (state == State::none || state == State::level2Prompt) {
          EXPECT_EQ(ring, nullptr);
          EXPECT_EQ(timeline, nullptr);
          EXPECT_NE(view.shown("heartbeat-hero-compact"), nullptr);
          EXPECT_EQ(view.shown("heartbeat-hero-pill"), nullptr);
        } else {
          ASSERT_NE(ring, nullptr);
          // A running or refused call must leave the interval as it was, so loading, restore and
          // frequencyLocked show the same 20 segments as ring.
          EXPECT_EQ(ring->property("lit").toInt(), 20);
          // The timeline needs the wide layout as well as a check-in.
          EXPECT_EQ(timeline != nullptr, wide);
        }
        // Two columns side by side when wide, one under the other when narrow.
        if (wide) {
          EXPECT_LT(view.box(hero).right(), view.box(configuration).left());
          // The columns share the width 5:4; the tolerance leaves room for rounding to pixels.
          EXPECT_NEAR(view.box(hero).width() / view.box(configuration).width(), 5.0 / 4.0, 0.01);
        } else {
          EXPECT_LT(view.box(hero).bottom(), view.box(configuration).top());
        }

        QQuickItem* button = view.item("heartbeat-check-in-action");
        ASSERT_NE(button, nullptr);
        // Only a running call disables the button. After a failed one the owner can use it again.
        EXPECT_EQ(button->isEnabled(), state != State::loading);
        QQuickItem* feedback = view.shown("heartbeat-feedback");
        if (state == State::loading) {
          ASSERT_NE(feedback, nullptr);
          EXPECT_NE(view.shown("noticeSpinner"), nullptr);
        } else {
          EXPECT_EQ(feedback, nullptr);
        }

        QQuickItem* outcome = view.shown("heartbeat-z7-outcome");
        QQuickItem* restore = view.shown("heartbeat-z7-restore-action");
        // Compared as booleans, so the notice must be there in the restore state and must be
        // absent in the other five.
        EXPECT_EQ(outcome != nullptr, state == State::restore);
        EXPECT_EQ(restore != nullptr, state == State::restore);
        if (outcome) {
          QQuickItem* text = ::zelvane::testing::findQuickItem(outcome, "noticeText");
          ASSERT_NE(text, nullptr);
          EXPECT_EQ(text->property("text").toString(),
                    z7HeartbeatOutcomeText(language, Z7HeartbeatOutcomeKind::restoreRequired));
          EXPECT_EQ(restore->property("label").toString().toStdString(),
                    std::string(language) == "it" ? "Ripristina check-in" : "Restore check-in");
        }

        QQuickItem* locked = view.shown("heartbeat-frequency-locked");
        EXPECT_EQ(locked != nullptr, state == State::frequencyLocked);
        if (locked) {
          QQuickItem* text = ::zelvane::testing::findQuickItem(locked, "noticeText");
          ASSERT_NE(text, nullptr);
          // Only the date is looked for, because the words around it differ between the two
          // languages.
          EXPECT_NE(text->property("text").toString().indexOf(QStringLiteral("2026-03-01")), -1);
        }
        EXPECT_EQ(view.shown("heartbeat-level2-checkin-prompt") != nullptr, state == State::level2Prompt);
        if (state == State::level2Prompt) {
          QQuickItem* text = view.shown("heartbeat-level2-checkin-prompt-text");
          ASSERT_NE(text, nullptr);
          EXPECT_EQ(text->property("text").toString().toStdString(), level2PromptText(language));
        }
      }
    }
  }
}

// One session in which the steps build on each other: the prompt is closed, a check-in fails and
// is restored, then the frequency changes. Moving a step would change which queued answer it
// receives.
TEST(HeartbeatScreenView, TheButtonsChipsAndPromptCloseReachTheController) {
  ScopedTimeZone zone("UTC");
  HeartbeatScreenRig rig("en", true);
  hydrateRing(rig);
  // Answers are taken from the front, so the first check-in fails and the restore action gets the
  // accepted receipt from the same queue.
  rig.checkIns->push_back(failWith<HeartbeatReceipt>(Z7HeartbeatRestoreRequiredException()));
  rig.checkIns->push_back(answer(acceptedReceipt(kStart)));
  rig.changes->push_back(answer(60));
  ScreenView view(rig.controller.get(), 1280, 1000);

  QQuickItem* dismiss = view.shown("heartbeat-level2-checkin-prompt-dismiss");
  ASSERT_NE(dismiss, nullptr);
  view.click(dismiss);
  QTest::qWait(20);
  EXPECT_EQ(view.shown("heartbeat-level2-checkin-prompt"), nullptr);
  EXPECT_EQ(rig.dismissals, 1);

  // The outcome notice is announced; the loading notice is not.
  auto* components = view.view.engine()->singletonInstance<ZdsComponents*>(qmlTypeId("Zelvane", 1, 0, "ZdsComponents"));
  ASSERT_NE(components, nullptr);
  QStringList announced;
  QObject::connect(components, &ZdsComponents::announced,
                   [&](QQuickItem* of) { announced.append(of ? of->objectName() : QString()); });
  // The signal is connected before this click, so an announcement made while the notice is loading
  // would be recorded as well.
  QQuickItem* button = view.shown("heartbeat-check-in-action");
  ASSERT_NE(button, nullptr);
  view.click(button);
  QTest::qWait(20);
  EXPECT_NE(view.shown("heartbeat-feedback"), nullptr);
  // The call still waits on virtual time, so the loading notice is showing at this point and must
  // have announced nothing.
  EXPECT_TRUE(announced.isEmpty()) << announced.join(",").toStdString();
  // finishCall() ends the call on virtual time; the wait after it gives QML real time to show the
  // result.
  rig.finishCall();
  QTest::qWait(20);
  EXPECT_TRUE(announced.contains(QStringLiteral("heartbeat-z7-outcome"))) << announced.join(",").toStdString();
  QQuickItem* restore = view.shown("heartbeat-z7-restore-action");
  ASSERT_NE(restore, nullptr);
  view.click(restore);
  rig.finishCall();
  QTest::qWait(20);
  // The restore action sends a second check-in through the same callback, so two keys have been
  // recorded.
  EXPECT_EQ(rig.sentKeys->size(), 2u);
  EXPECT_EQ(view.shown("heartbeat-z7-restore-action"), nullptr);
  EXPECT_EQ(rig.controller->feedbackState(), HeartbeatScreenController::Feedback::success);

  QQuickItem* current = view.shown("heartbeat-frequency-30");
  QQuickItem* sixty = view.shown("heartbeat-frequency-60");
  ASSERT_NE(current, nullptr);
  ASSERT_NE(sixty, nullptr);
  EXPECT_TRUE(current->property("checked").toBool());
  // A click on the chip that is already checked must send nothing. If it did, 30 would appear in
  // sentDays and use up the only queued answer.
  view.click(current);
  view.click(sixty);
  rig.finishCall();
  QTest::qWait(20);
  EXPECT_EQ(*rig.sentDays, std::vector<int>{60});
  EXPECT_TRUE(sixty->property("checked").toBool());
  EXPECT_FALSE(current->property("checked").toBool());
  // Lets the dots settle before the picture is taken. The interval is now 60 days, drawn on the
  // ring's limit of 30 segments.
  QTest::qWait(kOrbitSettles);
  const QImage after = view.view.grabWindow();
  testing::saveScreenshot(after, "heartbeat_screen_en_1280_after_actions.png");
  // A check-in today: every segment of the ring is lit.
  EXPECT_EQ(view.shown("heartbeat-ring")->property("lit").toInt(), 30);
}

TEST(HeartbeatScreenView, InArabicTheTimelineColumnStandsOnTheLeft) {
  ScopedTimeZone zone("UTC");
  HeartbeatScreenRig rig("ar");
  hydrateRing(rig);
  ScreenView view(rig.controller.get(), 1280, 1000);
  QTest::qWait(kOrbitSettles);
  const QImage grab = view.view.grabWindow();
  testing::saveScreenshot(grab, "heartbeat_screen_ar_1280_ring.png");
  QQuickItem* hero = view.shown("heartbeat-hero-card");
  QQuickItem* timeline = view.shown("heartbeat-timeline");
  ASSERT_NE(hero, nullptr);
  ASSERT_NE(timeline, nullptr);
  EXPECT_LT(view.box(timeline).right(), view.box(hero).left());
  // In pixels: the left third of the content at the hero's height is the
  // light surface of the timeline, the right third the dark hero card.
  const int y = static_cast<int>(view.box(hero).top()) + 40;
  EXPECT_TRUE(isLight(grab.pixelColor(static_cast<int>(view.box(timeline).left()) + 30, y)));
  EXPECT_TRUE(isDark(grab.pixelColor(static_cast<int>(view.box(hero).right()) - 30, y)));
  // Here x is measured from the window's edges, 1226 and then 54, so these two samples do not rely
  // on the horizontal positions the items report.
  EXPECT_TRUE(isDark(grab.pixelColor(1280 - 24 - 30, y)));
  EXPECT_FALSE(isDark(grab.pixelColor(24 + 30, y)));
}

// Collects the visible texts under an item with their scene boxes. A hidden or fully transparent
// item ends its branch, since its children are not painted either. The class is matched by name,
// which also covers types derived from QQuickText. A box is the whole item, which can be larger
// than its painted letters.
void heroTextBoxes(ScreenView& view, QQuickItem* item, std::vector<std::pair<QString, QRectF>>& out) {
  if (!item->isVisible() || item->opacity() == 0) return;
  if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty()) {
    out.emplace_back(item->property("text").toString(), view.box(item));
  }
  for (QQuickItem* child : item->childItems()) heroTextBoxes(view, child, out);
}

// The mark of the hero card never lies over its texts: the compact card's
// (no check-in yet) stands in its slot at the card's end, the ring's around
// the ring, whose own label and date sit inside it by design.
TEST(HeartbeatScreenView, TheHerosMarkAndItsTextsNeverOverlap) {
  ScopedTimeZone zone("UTC");
  for (const char* language : {"en", "ar"}) {
    // The compact card and the ring place the mark differently, so both are tried at every width.
    for (const bool ring : {false, true}) {
      for (const int width : {360, 420, 600, 1280}) {
        SCOPED_TRACE(std::string(language) + (ring ? " ring " : " compact ") + std::to_string(width));
        HeartbeatScreenRig rig(language);
        if (ring) hydrateRing(rig);
        ScreenView view(rig.controller.get(), width, 1200, QString::fromLatin1(language));
        QTest::qWait(ring ? kOrbitSettles : 100);
        const QImage grab = view.view.grabWindow();
        testing::saveScreenshot(grab, QString::fromStdString("heartbeat_screen_mark_" + std::string(language) +
                                                             (ring ? "_ring_" : "_") + std::to_string(width) + ".png"));
        QQuickItem* hero = view.shown("heartbeat-hero-card");
        ASSERT_NE(hero, nullptr);
        auto* particles = qobject_cast<ZdsParticles*>(testing::findQuickItem(hero, QStringLiteral("particles")));
        ASSERT_NE(particles, nullptr);
        ASSERT_TRUE(particles->isVisible());
        // markRect is optional, so it has to be checked before it is dereferenced on the next
        // line.
        ASSERT_TRUE(particles->field().markRect.has_value());
        // The rectangle is in the particle item's own coordinates and must be mapped to the scene
        // before it can be compared with the text boxes.
        const QRectF mark = particles->mapRectToScene(*particles->field().markRect);
        std::vector<std::pair<QString, QRectF>> texts;
        QQuickItem* ringItem = ring ? view.shown("heartbeat-ring") : nullptr;
        // A part that is not showing comes back as null and is skipped, so one loop serves both
        // forms of the card.
        for (QQuickItem* part : {view.shown("heartbeat-hero-compact"), view.shown("heartbeat-hero-column")}) {
          if (part) heroTextBoxes(view, part, texts);
        }
        // Guards the loop below, which would pass without checking anything if no texts were
        // found.
        EXPECT_GE(texts.size(), 2U);
        for (const auto& [text, box] : texts) EXPECT_FALSE(box.intersects(mark)) << text.toStdString();
        if (ring) {
          ASSERT_NE(ringItem, nullptr);
          EXPECT_NEAR(mark.center().x(), view.box(ringItem).center().x(), 1);
        } else {
          const QRectF card = view.box(hero);
          // The compact card's mark stands at the end of the reading direction, right of the
          // centre in English and left of it in Arabic. Comparing the two booleans covers both.
          EXPECT_EQ(mark.center().x() < card.center().x(), std::string(language) == "ar");
        }
      }
    }
  }
}

// The account's first check-in turns the compact card into the ring while
// the screen shows: the mark moves around the ring, wherever the new layout
// put it (the ring does not move within its own row; the row does).
TEST(HeartbeatScreenView, AfterTheFirstCheckInTheMarkCirclesTheRing) {
  ScopedTimeZone zone("UTC");
  for (const char* language : {"en", "ar"}) {
    // 784 lies below the 820 at which the content splits into two columns, while 1280 gives both,
    // so the ring's row lands in different places.
    for (const int width : {784, 1280}) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(width));
      HeartbeatScreenRig rig(language);
      ScreenView view(rig.controller.get(), width, 1000, QString::fromLatin1(language));
      QTest::qWait(100);
      // The starting point must be the compact card; with a ring already there the change would
      // not be tested.
      ASSERT_EQ(view.shown("heartbeat-ring"), nullptr);
      // The check-in lands while another destination shows (the page hidden).
      view.view.rootObject()->setVisible(false);
      QTest::qWait(50);
      // The rig's model reads the same app state, so this changes the screen's data while the page
      // is hidden. The wait after it lets the layout change before the page is shown again.
      hydrateRing(rig);
      QTest::qWait(200);
      view.view.rootObject()->setVisible(true);
      QTest::qWait(kOrbitSettles);
      const QImage grab = view.view.grabWindow();
      testing::saveScreenshot(grab, QString::fromStdString("heartbeat_screen_first_check_in_" + std::string(language) +
                                                           "_" + std::to_string(width) + ".png"));
      QQuickItem* hero = view.shown("heartbeat-hero-card");
      QQuickItem* ringItem = view.shown("heartbeat-ring");
      ASSERT_NE(hero, nullptr);
      ASSERT_NE(ringItem, nullptr);
      auto* particles = qobject_cast<ZdsParticles*>(testing::findQuickItem(hero, QStringLiteral("particles")));
      ASSERT_NE(particles, nullptr);
      ASSERT_TRUE(particles->field().markRect.has_value());
      const QRectF mark = particles->mapRectToScene(*particles->field().markRect);
      // Both axes are compared, since the new layout can move the ring's row down as well as
      // sideways. A mark left at its old place would miss by far more than the one pixel allowed
      // for rounding.
      EXPECT_NEAR(mark.center().x(), view.box(ringItem).center().x(), 1);
      EXPECT_NEAR(mark.center().y(), view.box(ringItem).center().y(), 1);
    }
  }
}

}  // namespace
}  // namespace zelvane
