// The account-recovery page rendered offscreen over its controller and a
// scripted coordinator: one screenshot per status, the restart notice, the
// two failure notices, busy (every control disabled) and the page in Arabic,
// whose mirroring the pixels show. Screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/api/recovery/current_recovery_wrong_installation.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/recovery/current_recovery_screen.h"
#include "app/recovery/current_recovery_screen_fake.h"
#include "app/recovery/z7_level2_recovery_exception.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/signin/signin_screen_view_fake.h"
#include "tests/support/quick_render.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

using testing::inkColumns;

using namespace std::chrono_literals;
using testing::ScreenIntakeStep;
using testing::screenProgressRecord;
using testing::screenRecord;
using Record = CurrentRecoveryIntakeRecord;
using Step = ScreenIntakeStep;

// The root item is filled with the same colour as kPage, fully opaque, and the ink measurements
// treat that colour as blank. Change one and the other must follow, or every page pixel counts as
// ink.
constexpr const char* kWrapper = R"(import QtQuick
import Zelvane
Rectangle {
    id: root
    property QtObject controller
    color: "#FFF4F1EA"
    CurrentRecoveryScreen { anchors.fill: parent; controller: root.controller }
})";

// Object names of the page's buttons. The status test walks this list and checks that whichever of
// them are shown are also enabled, so a button left out here escapes that check.
const std::vector<const char*> kButtons = {"current-recovery-start",   "current-recovery-verify",
                                           "current-recovery-confirm", "current-recovery-withdraw",
                                           "current-recovery-refresh", "current-recovery-restart"};

// The page reopened on a record after its first frame.
struct RecoveryView {
  // A missing record is a valid reopening answer too: std::nullopt puts the page in its waiting
  // state with only the email block. The default width of 420 matters to the Arabic test, which
  // compares positions with its middle.
  explicit RecoveryView(std::optional<Record> record, const char* language = "en",
                        std::exception_ptr routeArgument = nullptr, QSize size = QSize(420, 1100))
      : coordinator(&scheduler) {
    CurrentRecoveryScreenInputs inputs;
    inputs.routeArgument = std::move(routeArgument);
    inputs.actions = coordinator.actions();
    inputs.locale = ZelvaneLocale(QString::fromLatin1(language));
    // The controller gets the address of a member, so the frame scheduler has to outlive it; the
    // order of the fields below sees to that.
    inputs.frames = &frames;
    // Fixes the clock format, so that an afternoon time reads 13:30 and not 1:30 PM whatever the
    // machine's settings are.
    inputs.use24HourTime = true;
    controller = std::make_unique<CurrentRecoveryScreen>(std::move(inputs));
    screen = std::make_unique<testing::SigninScreenView>(kWrapper, controller.get(), size);
    // The answer is queued before the frame is drawn because the first frame is what makes the
    // controller reopen the intake. Settling then delivers it on the virtual clock.
    coordinator.answer(std::move(record));
    frames.drawFrame();
    scheduler.settle();
    // The virtual scheduler does not run Qt's event loop. This short real wait does, so the
    // bindings and the layout catch up with the new state before a test reads items or pixels.
    QTest::qWait(40);
  }
  bool shown(const char* name) { return screen->shown(name); }
  QQuickItem* find(const char* name) { return screen->find(name); }
  QString textOf(const char* name) { return screen->textOf(name); }
  // Sets the text property directly and sends no key events. The ASSERT returns from this helper
  // only: with a missing field the test is marked failed, but the caller carries on with its next
  // line.
  void type(const char* field, const QString& text) {
    QQuickItem* item = find(field);
    ASSERT_NE(item, nullptr) << field;
    item->setProperty("text", text);
  }
  // The item's rectangle, used as pixel coordinates in the grabbed images. toAlignedRect rounds
  // fractional edges outwards, so the whole item is covered. A missing item gives a null
  // rectangle, which holds no pixels.
  QRect box(const char* name) {
    QQuickItem* item = find(name);
    return item ? testing::SigninScreenView::box(item).toAlignedRect() : QRect();
  }

  // The order of these fields is a lifetime rule. Members are destroyed in reverse, so the view
  // goes before the controller it points at, the controller before the coordinator and the frames
  // it uses, and the virtual scheduler, which the coordinator points at, last.
  VirtualScheduler scheduler;
  SteppedFrameScheduler frames;
  testing::ScriptedCurrentRecovery coordinator;
  std::unique_ptr<CurrentRecoveryScreen> controller;
  std::unique_ptr<testing::SigninScreenView> screen;
};

// The share of pixels of `area` near `colour`.
double shareNear(const QImage& image, const QRect& area, QColor colour) {
  int near = 0;
  // QRect's bottom() and right() are the last row and column inside the area, hence the "<=" in
  // both loops. An area 10 wide starting at 20 runs from 20 to 29.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (testing::nearColour(image.pixelColor(x, y), colour, 10)) ++near;
    }
  }
  // The floor of 1 keeps a null rectangle from dividing by zero: no pixel is visited and the share
  // is 0, so a missing item fails a "greater than" check. With 60 near pixels in a 10 by 10 area
  // the share is 0.6.
  return static_cast<double>(near) / std::max(1, area.width() * area.height());
}

// The blank colours for the pixel checks: ink is measured against kPage outside the card and
// against kCard inside it.
const QColor kPage("#F4F1EA");
const QColor kCard("#FFFFFF");

TEST(CurrentRecoveryScreenViewTest, EachStatusOfTheIntake) {
  // The deadline is drawn as a local date, so a fixed zone keeps the screenshots the same on
  // machines in different zones.
  const ScopedTimeZone zone("Europe/Rome");
  struct Case {
    const char* shot;
    std::optional<Record> record;
    const char* status;  // the status text shown, null: none
    // The two lists need not cover the whole page: an item named in neither is not checked for
    // that row.
    std::vector<const char*> shownItems;
    std::vector<const char*> hiddenItems;
  };
  // Four rows share Step::requested and differ only in the state string, which therefore decides
  // the text and the items. COMPLETED offers a restart, while STALE shows the general failure text
  // as its status and offers only a refresh. The last two rows give progress details: an outcome,
  // then the start and the end of the time in which the identity check can be repeated.
  const std::vector<Case> cases = {
      {"current_recovery_waiting.png",
       std::nullopt,
       nullptr,
       {"current-recovery-email", "current-recovery-start"},
       {"current-recovery-card", "current-recovery-restart-notice", "current-recovery-kyc-outcome",
        "current-recovery-error", "current-recovery-progress"}},
      {"current_recovery_waiting_pending_email.png",
       screenRecord(Step::pendingEmail, "PENDING_EMAIL"),
       "If recovery is available, a verification email will arrive. Enter its code here.",
       {"current-recovery-email", "current-recovery-start", "current-recovery-proof", "current-recovery-verify",
        "current-recovery-withdraw"},
       {"current-recovery-confirm", "current-recovery-refresh", "current-recovery-grace", "current-recovery-restart"}},
      {"current_recovery_prepared.png",
       screenRecord(Step::targetPrepared, "TARGET_PREPARED"),
       "The target is prepared. Retry or refresh to reconcile the request.",
       {"current-recovery-email", "current-recovery-proof", "current-recovery-verify", "current-recovery-confirm",
        "current-recovery-withdraw", "current-recovery-refresh"},
       {"current-recovery-grace", "current-recovery-restart"}},
      {"current_recovery_requested.png",
       screenRecord(Step::requested, "RECOVERY_REQUESTED"),
       "Recovery is requested. Wait for the email sent after the waiting period.",
       {"current-recovery-refresh", "current-recovery-grace-deadline", "current-recovery-cancel"},
       {"current-recovery-email", "current-recovery-proof", "current-recovery-restart"}},
      {"current_recovery_grace.png",
       screenRecord(Step::requested, "RECOVERY_GRACE"),
       "Recovery is ready for identity verification. Open the claim email on this installation.",
       {"current-recovery-refresh", "current-recovery-grace-deadline", "current-recovery-cancel"},
       {"current-recovery-email", "current-recovery-proof", "current-recovery-restart"}},
      {"current_recovery_terminal.png",
       screenRecord(Step::requested, "COMPLETED"),
       "This recovery has ended. It cannot be resumed.",
       {"current-recovery-refresh", "current-recovery-restart"},
       {"current-recovery-email", "current-recovery-proof", "current-recovery-grace"}},
      {"current_recovery_status_error.png",
       screenRecord(Step::requested, "STALE"),
       "Recovery could not continue. Retry here or request a fresh verification email.",
       {"current-recovery-refresh"},
       {"current-recovery-email", "current-recovery-proof", "current-recovery-grace", "current-recovery-restart"}},
      {"current_recovery_restart_notice.png",
       screenProgressRecord("RECOVERY_GRACE", {std::nullopt, "2030-01-09T00:00:00Z", "2030-01-20T12:30:00Z"}),
       nullptr,
       {"current-recovery-restart-notice", "current-recovery-refresh", "current-recovery-restart"},
       {"current-recovery-status", "current-recovery-grace", "current-recovery-email", "current-recovery-proof"}},
      {"current_recovery_kyc_outcome.png",
       screenProgressRecord("RECOVERY_GRACE", {"received_after_deadline", std::nullopt, std::nullopt}),
       "Recovery is ready for identity verification. Open the claim email on this installation.",
       {"current-recovery-kyc-outcome", "current-recovery-refresh", "current-recovery-grace"},
       {"current-recovery-restart-notice", "current-recovery-restart"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    // Each row gets a page, coordinator and clock of its own, so no answer or typed text carries
    // over to the next row.
    RecoveryView view(c.record);
    const QImage image = view.screen->grab(c.shot);
    EXPECT_TRUE(view.shown("current-recovery-screen"));
    EXPECT_EQ(view.textOf("current-recovery-title"), QStringLiteral("Account recovery"));
    EXPECT_TRUE(view.shown("zelvane-wordmark"));
    // Checked in both directions: a null status demands that the item is hidden. The restart
    // notice row needs this, since it has a record and a card but must show no status text.
    EXPECT_EQ(view.shown("current-recovery-status"), c.status != nullptr);
    if (c.status) {
      EXPECT_EQ(view.textOf("current-recovery-status"), QString::fromUtf8(c.status));
    }
    for (const char* name : c.shownItems) EXPECT_TRUE(view.shown(name)) << name;
    for (const char* name : c.hiddenItems) EXPECT_FALSE(view.shown(name)) << name;
    // Something is drawn: the title's ink on the page, and the card's white face when it is shown.
    EXPECT_GE(inkColumns(image, view.box("current-recovery-title"), kPage).first, 0);
    if (c.record) {
      const QRect card = view.box("current-recovery-card");
      // The 4 pixel inset leaves the card's outline and the outermost part of its corners out of
      // the count. Text and controls cover part of the face, so the check asks for more than 0.6
      // of white and not for all of it.
      EXPECT_GT(shareNear(image, card.adjusted(4, 4, -4, -4), kCard), 0.6);
    }
    for (const char* name : kButtons) {
      if (view.shown(name)) {
        EXPECT_TRUE(view.find(name)->isEnabled()) << name;
      }
    }
  }
}

TEST(CurrentRecoveryScreenViewTest, TheGraceDeadlineAndTheRestartNoticeTexts) {
  const ScopedTimeZone zone("Europe/Rome");
  RecoveryView requested(screenRecord(Step::requested, "RECOVERY_REQUESTED"));
  EXPECT_EQ(requested.textOf("current-recovery-grace-deadline"),
            QStringLiteral("Waiting period ends: Tuesday, January 8, 2030"));
  EXPECT_EQ(requested.textOf("current-recovery-cancel"),
            QStringLiteral("To cancel a requested recovery, use the cancellation link in your email."));

  // Both times are given in UTC and shown in Rome's winter time, one hour ahead: 00:00 on January
  // 9 becomes 01:00, and 12:30 on January 20 becomes 13:30.
  RecoveryView restart(
      screenProgressRecord("RECOVERY_GRACE", {std::nullopt, "2030-01-09T00:00:00Z", "2030-01-20T12:30:00Z"}));
  EXPECT_EQ(restart.find("current-recovery-restart-notice")->property("message").toString(),
            QStringLiteral("Your identity was verified, but recovery can only finish from Wednesday, January 9, 2030, "
                           "01:00. Your password has not been changed. Start a new recovery now and complete the "
                           "identity check after Wednesday, January 9, 2030, 01:00 and before Sunday, January 20, "
                           "2030, 13:30."));
  // The notice's info tone: a bluish face.
  const QImage image = restart.screen->grab("current_recovery_restart_notice_tone.png");
  const QRect notice = restart.box("current-recovery-restart-notice");
  // One pixel stands for the whole face. It lies 6 pixels in from the left edge at half the
  // height, past the outline and before the notice's content.
  const QColor face = image.pixelColor(notice.left() + 6, notice.center().y());
  EXPECT_GT(face.blue(), face.red()) << face.name().toStdString();
}

// In Arabic the page's dates have the Latin digits of every other date the app shows.
TEST(CurrentRecoveryScreenViewTest, TheArabicDatesHaveLatinDigits) {
  const ScopedTimeZone zone("Europe/Rome");
  // The range holds the ten Arabic-Indic digits, U+0660 to U+0669. A single one of them in a text
  // fails the checks below.
  const QRegularExpression arabicIndicDigit(QStringLiteral("[\\x{0660}-\\x{0669}]"));
  RecoveryView requested(screenRecord(Step::requested, "RECOVERY_REQUESTED"), "ar");
  requested.screen->grab("current_recovery_arabic_grace_deadline.png");
  EXPECT_EQ(requested.textOf("current-recovery-grace-deadline"),
            QStringLiteral("تنتهي فترة الانتظار: الثلاثاء، 8 يناير 2030"));
  EXPECT_FALSE(requested.textOf("current-recovery-grace-deadline").contains(arabicIndicDigit));

  RecoveryView restart(
      screenProgressRecord("RECOVERY_GRACE", {std::nullopt, "2030-01-09T00:00:00Z", "2030-01-20T12:30:00Z"}), "ar");
  restart.screen->grab("current_recovery_arabic_restart_notice.png");
  const QString notice = restart.find("current-recovery-restart-notice")->property("message").toString();
  // Only the parts with dates and times are compared, so the rest of the Arabic wording can change
  // without touching this test. The times are the same Rome times as in English.
  EXPECT_TRUE(notice.contains(QStringLiteral("2030, 01:00"))) << notice.toStdString();
  EXPECT_TRUE(notice.contains(QStringLiteral("20 يناير 2030, 13:30"))) << notice.toStdString();
  EXPECT_FALSE(notice.contains(arabicIndicDigit)) << notice.toStdString();
}

TEST(CurrentRecoveryScreenViewTest, TheRouteArgumentsRestartNoticeAboveTheEmailBlock) {
  const ScopedTimeZone zone("Europe/Rome");
  // No record is stored, so the notice can come only from the exception passed as the route
  // argument. That exception has a start but no end, and the expected message therefore stops
  // after the start time, without an "and before" part.
  RecoveryView view(
      std::nullopt, "en",
      std::make_exception_ptr(Z7Level2FreshKycRequiredException(*parseIso8601("2030-01-09T00:00:00Z"), std::nullopt)));
  view.screen->grab("current_recovery_restart_notice_argument.png");
  ASSERT_TRUE(view.shown("current-recovery-restart-notice"));
  EXPECT_TRUE(view.shown("current-recovery-email"));
  EXPECT_FALSE(view.shown("current-recovery-card"));
  // Strictly less means that the last row of the notice lies above the first row of the email
  // field, so the two do not overlap.
  EXPECT_LT(view.box("current-recovery-restart-notice").bottom(), view.box("current-recovery-email").top());
  EXPECT_EQ(view.find("current-recovery-restart-notice")->property("message").toString(),
            QStringLiteral("Your identity was verified, but recovery can only finish from Wednesday, January 9, 2030, "
                           "01:00. Your password has not been changed. Start a new recovery now and complete the "
                           "identity check after Wednesday, January 9, 2030, 01:00."));

  // Once an intake record exists the argument is ignored.
  view.coordinator.answer(screenRecord(Step::pendingEmail, "PENDING_EMAIL"));
  view.type("current-recovery-email", QStringLiteral("owner@example.com"));
  view.screen->click("current-recovery-start");
  view.scheduler.settle();
  QTest::qWait(30);
  EXPECT_FALSE(view.shown("current-recovery-restart-notice"));
  EXPECT_TRUE(view.shown("current-recovery-proof"));
}

TEST(CurrentRecoveryScreenViewTest, AFailedStartKeepsTheEmailAndClearsTheProof) {
  struct Case {
    const char* shot;
    std::exception_ptr failure;
    const char* text;
  };
  // The wrong-installation exception has a text of its own, and the StateError gets the general
  // one. The exact comparison below also proves that the StateError's own message does not reach
  // the screen.
  const std::vector<Case> cases = {
      {"current_recovery_error_wrong.png", std::make_exception_ptr(CurrentRecoveryWrongInstallationException()),
       "Open the recovery email on the installation where you started. Its local keys are required."},
      {"current_recovery_error.png", std::make_exception_ptr(StateError("Recovery intake is terminal.")),
       "Recovery could not continue. Retry here or request a fresh verification email."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    const Record pending = screenRecord(Step::pendingEmail, "PENDING_EMAIL");
    RecoveryView view(pending);
    view.type("current-recovery-email", QStringLiteral("owner@example.com"));
    view.type("current-recovery-proof", QStringLiteral("d3d3d3d3"));
    // Failures go into the same queue as records. The view's constructor has already used up the
    // pending record for the reopening, so this exception answers the start request.
    view.coordinator.answers.emplace_back(c.failure);
    view.screen->click("current-recovery-start");
    view.scheduler.settle();
    QTest::qWait(30);
    EXPECT_EQ(view.coordinator.calls.back(), "start owner@example.com");
    // The email stays so that a retry needs no retyping, whereas the proof typed before is emptied
    // even though the request failed.
    EXPECT_EQ(view.textOf("current-recovery-email"), QStringLiteral("owner@example.com"));
    EXPECT_EQ(view.textOf("current-recovery-proof"), QString());
    ASSERT_TRUE(view.shown("current-recovery-error"));
    EXPECT_EQ(view.find("current-recovery-error")->property("message").toString(), QString::fromUtf8(c.text));
    // The last good record stays shown.
    EXPECT_TRUE(view.shown("current-recovery-card"));
    EXPECT_EQ(view.textOf("current-recovery-status"),
              QStringLiteral("If recovery is available, a verification email will arrive. Enter its code here."));
    const QImage image = view.screen->grab(c.shot);
    // The critical tone: a reddish face.
    const QRect notice = view.box("current-recovery-error");
    const QColor face = image.pixelColor(notice.left() + 6, notice.center().y());
    EXPECT_GT(face.red(), face.blue()) << face.name().toStdString();
  }
}

TEST(CurrentRecoveryScreenViewTest, BusyDisablesEveryControl) {
  RecoveryView view(screenRecord(Step::targetPrepared, "TARGET_PREPARED"));
  view.type("current-recovery-proof", QStringLiteral("d3d3d3d3"));
  // Set only after the constructor, so the reopening was answered without delay and just the
  // verification takes a minute of virtual time.
  view.coordinator.delay = 60s;
  view.coordinator.answer(screenRecord(Step::requested, "RECOVERY_REQUESTED"));
  view.screen->click("current-recovery-verify");
  // Nothing settles or advances the scheduler after the click, so the request stays open. The real
  // wait that follows lets the page redraw but does not move the virtual clock.
  ASSERT_TRUE(view.controller->busy());
  QTest::qWait(30);
  EXPECT_TRUE(view.shown("current-recovery-progress"));
  // The restart button is absent because this state does not show it. Each control must be shown
  // as well as disabled: hiding one while busy would fail the test.
  for (const char* name :
       {"current-recovery-email", "current-recovery-proof", "current-recovery-start", "current-recovery-verify",
        "current-recovery-confirm", "current-recovery-withdraw", "current-recovery-refresh"}) {
    ASSERT_TRUE(view.shown(name)) << name;
    EXPECT_FALSE(view.find(name)->isEnabled()) << name;
  }
  view.screen->grab("current_recovery_busy.png");
  // Taps while busy reach nothing.
  view.screen->click("current-recovery-withdraw");
  view.screen->click("current-recovery-refresh");
  // The complete list of calls is compared, so a withdrawal or refresh that got through would
  // appear as an extra entry.
  EXPECT_EQ(view.coordinator.calls, (std::vector<std::string>{"reopen", "verifyEmail d3d3d3d3"}));
  // 61 seconds pass the 60 second delay, and the requested record arrives. The page must then
  // leave its busy state, empty the proof and show the new record's deadline.
  view.scheduler.advanceBy(61s);
  QTest::qWait(30);
  EXPECT_FALSE(view.controller->busy());
  EXPECT_FALSE(view.shown("current-recovery-progress"));
  EXPECT_EQ(view.textOf("current-recovery-proof"), QString());
  EXPECT_TRUE(view.shown("current-recovery-grace-deadline"));
}

TEST(CurrentRecoveryScreenViewTest, ArabicMirrorsThePage) {
  const Record prepared = screenRecord(Step::targetPrepared, "TARGET_PREPARED");
  // Both pages show the same record at the same size and differ only in language, so a difference
  // in position comes from the language.
  RecoveryView english(prepared);
  RecoveryView arabic(prepared, "ar");
  const QImage left = english.screen->grab("current_recovery_english.png");
  const QImage right = arabic.screen->grab("current_recovery_arabic.png");
  EXPECT_EQ(arabic.textOf("current-recovery-title"), QStringLiteral("استعادة الحساب"));

  // The title's ink starts at the start edge: the left one in English, the right one in Arabic.
  const QRect enTitle = english.box("current-recovery-title");
  const QRect arTitle = arabic.box("current-recovery-title");
  const auto [enFirst, enLast] = inkColumns(left, enTitle, kPage);
  const auto [arFirst, arLast] = inkColumns(right, arTitle, kPage);
  // A negative first column means that no ink was found. Stopping here keeps the distance checks
  // from running on meaningless numbers.
  ASSERT_GE(enFirst, 0);
  ASSERT_GE(arFirst, 0);
  // The near side may be off by 4 pixels, and the far side must have more than 40 free, which
  // shows that the box is wider than its text and the alignment is real. For a box from 20 to 399
  // with ink from 22 to 200, the distances are 2 and 199.
  EXPECT_LE(enFirst - enTitle.left(), 4);
  EXPECT_GT(enTitle.right() - enLast, 40);
  EXPECT_LE(arTitle.right() - arLast, 4);
  EXPECT_GT(arFirst - arTitle.left(), 40);

  // A text button of the card sits at the start edge too: its ink near the
  // card's left side in English and near its right side in Arabic.
  const QRect enCard = english.box("current-recovery-card");
  const QRect arCard = arabic.box("current-recovery-card");
  // A strip as wide as the card and as high as the button. Measuring the button's own box would
  // not show where in the card its text sits.
  const QRect enRow(enCard.left(), english.box("current-recovery-refresh").top(), enCard.width(),
                    english.box("current-recovery-refresh").height());
  const QRect arRow(arCard.left(), arabic.box("current-recovery-refresh").top(), arCard.width(),
                    arabic.box("current-recovery-refresh").height());
  // 6 pixels are cut from each end so that the card's outline is not taken for ink. The distances
  // below are still measured from the full card's edges.
  const auto [enButtonFirst, enButtonLast] = inkColumns(left, enRow.adjusted(6, 0, -6, 0), kCard);
  const auto [arButtonFirst, arButtonLast] = inkColumns(right, arRow.adjusted(6, 0, -6, 0), kCard);
  ASSERT_GE(enButtonFirst, 0);
  ASSERT_GE(arButtonFirst, 0);
  EXPECT_LT(enButtonFirst - enCard.left(), 40);
  EXPECT_GT(enCard.right() - enButtonLast, 100);
  EXPECT_LT(arCard.right() - arButtonLast, 40);
  EXPECT_GT(arButtonFirst - arCard.left(), 100);

  // The top bar's logo tile is at the start edge as well.
  EXPECT_LT(english.box("zelvane-logo-tile").center().x(), 210);
  EXPECT_GT(arabic.box("zelvane-logo-tile").center().x(), 210);
}

}  // namespace
}  // namespace zelvane
