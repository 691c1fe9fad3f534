// The owner-change code dialog's view offscreen, one screenshot per state:
// resumed, invalid, locked, unavailable and busy (controls disabled, the
// field read-only). The message is announced as an alert when it changes.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <deque>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/iso8601.h"
#include "app/design/components/zds_components.h"
#include "app/recovery/zelvane_owner_change_code_dialog.h"
#include "app/recovery/zelvane_owner_change_code_flow.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "tests/support/quick_render.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using testing::DialogStage;

// Each start returns this same id, so the controller takes a second start for the challenge it
// already has and not for a new code.
constexpr const char* kId = "11111111-1111-4111-8111-111111111111";

// Scripted answers, taken from the front of each queue. The scheduler is borrowed and must be set
// before a change runs with an empty queue.
struct Answers {
  std::deque<std::exception_ptr> changeFailures;  // empty: the change never answers in time
  std::deque<std::exception_ptr> startFailures;
  VirtualScheduler* scheduler = nullptr;
};

QCoro::Task<int> change(std::shared_ptr<Answers> answers, std::optional<ZelvaneOwnerChangeCodeProof>) {
  // The sleep is in virtual time, so the operation stays open, and the dialog busy, until the test
  // advances the scheduler.
  if (answers->changeFailures.empty()) {
    co_await answers->scheduler->sleepFor(600s);
    co_return 1;
  }
  // The failure is copied out and popped before it is thrown, so each scripted failure is used
  // once.
  std::exception_ptr failure = answers->changeFailures.front();
  answers->changeFailures.pop_front();
  std::rethrow_exception(failure);
}

QCoro::Task<ZelvaneOwnerChangeCodeChallenge> start(std::shared_ptr<Answers> answers, bool, bool first) {
  // The first start succeeds whatever is queued, because the dialog needs a challenge to open
  // with. Queued failures apply from the second start on.
  if (first || answers->startFailures.empty()) {
    ZelvaneOwnerChangeCodeChallenge c;
    c.codeRequired = true;
    c.challengeId = kId;
    c.delivery = ZelvaneEmailCodeDelivery::resumed;
    co_return c;
  }
  std::exception_ptr failure = answers->startFailures.front();
  answers->startFailures.pop_front();
  std::rethrow_exception(failure);
}

TEST(OwnerChangeCodeDialogViewTest, EachStateIsShown) {
  const ScopedTimeZone zone("Europe/Rome");
  const std::exception_ptr invalid =
      std::make_exception_ptr(ZelvaneApiException(403, "owner_change_code_invalid", "/v1/beneficiaries"));
  // Rome is at +01:00 in December, so the lock ends at 14:05:30 local time. The expected text says
  // 14:06, rounded up so that the user is not sent back before the lock ends.
  const std::exception_ptr locked = std::make_exception_ptr(ZelvaneOwnerChangeCodeLockedException(
      429, "owner_change_code_locked", "/v1/owner-change-codes", std::nullopt, *parseIso8601("2026-12-19T13:05:30Z")));
  const std::exception_ptr down = std::make_exception_ptr(ZelvaneApiException(503, "HTTP 503", "/x"));
  struct Case {
    const char* shot;
    std::exception_ptr startFailure;  // after a wrong code; null: none (resumed, busy)
    bool submit;
    const char* message;
  };
  // The change itself fails only with the invalid code. The locked and unavailable messages come
  // from the start that follows it, so one confirm runs through both queues.
  const std::vector<Case> cases{
      {"owner_change_dialog_resumed.png", nullptr, false, ""},
      {"owner_change_dialog_invalid.png", nullptr, true,
       "This code is not valid. Check the latest email or send a new code."},
      {"owner_change_dialog_locked.png", locked, true, "Too many wrong codes. You can ask for a new code at 14:06."},
      {"owner_change_dialog_unavailable.png", down, true, "The code email could not be sent. Try again in a moment."},
      {"owner_change_dialog_busy.png", nullptr, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    const bool busyCase = std::string(c.shot) == "owner_change_dialog_busy.png";
    // A new scheduler for each case starts the clock at 13:00Z, five and a half minutes before the
    // lock ends.
    VirtualScheduler scheduler(*parseIso8601("2026-12-19T13:00:00Z"));
    auto answers = std::make_shared<Answers>();
    answers->scheduler = &scheduler;
    // The busy case leaves the queue empty, which sends the change into its long sleep.
    if (!busyCase) answers->changeFailures.push_back(invalid);
    if (c.startFailure) answers->startFailures.push_back(c.startFailure);
    // Shared with the starter, so the count outlives any single call and only the first start of a
    // case is treated as such.
    auto calls = std::make_shared<int>(0);
    ZelvaneOwnerChangeOperation<int> op = [answers](std::optional<ZelvaneOwnerChangeCodeProof> proof) {
      return change(answers, std::move(proof));
    };
    ZelvaneOwnerChangeCodeStarter starter = [answers, calls](bool newCode) {
      return start(answers, newCode, (*calls)++ == 0);
    };
    DialogStage stage;
    ASSERT_TRUE(stage.showView(560, 600)) << stage.error().toStdString();
    ZelvaneOwnerChangeCodeStart what;
    what.action = ZelvaneOwnerChangeAction::addBeneficiary;
    auto outcome = observe(
        runZelvaneOwnerChangeWithCode<int>(stage.context(), op, what, starter, {&scheduler, &scheduler.clock()}));
    // This waits in real time while the event loop runs; the virtual clock does not move.
    QTest::qWait(350);
    QQuickItem* field = stage.find("owner-change-code-field");
    QQuickItem* message = stage.find("owner-change-code-message");
    QQuickItem* confirm = stage.find("owner-change-code-confirm");
    QQuickItem* cancel = stage.find("owner-change-code-cancel");
    QQuickItem* sendNew = stage.find("owner-change-code-send-new");
    QQuickItem* resumed = stage.find("owner-change-code-resumed");
    ASSERT_TRUE(field && message && confirm && cancel && sendNew && resumed);
    EXPECT_TRUE(field->hasActiveFocus());
    // The spy is set up once the dialog is open and before anything is submitted, so it counts
    // only announcements caused by the confirm.
    QSignalSpy announced(
        stage.view()->engine()->singletonInstance<ZdsComponents*>(qmlTypeId("Zelvane", 1, 0, "ZdsComponents")),
        &ZdsComponents::announced);
    // The field already has the focus, so the keys go to it. Six digits pass the controller's own
    // check, which lets Return start a request.
    if (c.submit) {
      testing::typeText(stage.view(), "111111");
      QTest::keyClick(stage.view(), Qt::Key_Return);
      scheduler.settle();
    }
    const QImage grab = stage.settleAndGrab(100);
    testing::saveScreenshot(grab, c.shot);
    EXPECT_EQ(message->property("text").toString(), QString::fromUtf8(c.message));
    EXPECT_EQ(message->isVisible(), std::string(c.message) != "");
    // Exactly one announcement: the state can change several times during a confirm, but the alert
    // must not be repeated.
    if (std::string(c.message) != "") {
      EXPECT_EQ(announced.count(), 1);
    }
    if (busyCase) {
      EXPECT_FALSE(confirm->isEnabled());
      EXPECT_FALSE(cancel->isEnabled());
      EXPECT_FALSE(sendNew->isEnabled());
      EXPECT_TRUE(field->property("readOnly").toBool());
      // The code stays in the field because the controller asks for it to be cleared only when an
      // answer arrives.
      EXPECT_EQ(field->property("text").toString(), "111111");
    } else {
      EXPECT_TRUE(confirm->isEnabled());
      EXPECT_FALSE(field->property("readOnly").toBool());
      // A confirm that came back clears the field.
      EXPECT_EQ(field->property("text").toString(), "");
    }
    // The resumed line until a message says more.
    EXPECT_EQ(resumed->isVisible(), std::string(c.shot) != "owner_change_dialog_locked.png");
    // The lock still has minutes to run on the virtual clock, so asking for a new code must stay
    // disabled.
    if (std::string(c.shot) == "owner_change_dialog_locked.png") {
      EXPECT_FALSE(sendNew->isEnabled());
    }
    // The card is drawn over the dimmed page.
    QQuickItem* dialog = stage.find("owner-change-code-dialog");
    ASSERT_NE(dialog, nullptr);
    // Samples a point ten units below the middle of the dialog's top edge. Lightness runs to 255,
    // so a value above 245 means the light card and not the dimmed page behind it.
    EXPECT_GT(grab.pixelColor(dialog->mapToScene(QPointF(dialog->width() / 2, 10)).toPoint()).lightness(), 245);
    // The busy dialog refuses cancel, so its route is removed directly. Running the scheduler to
    // idle then lets the sleeping change end while the scheduler it points to still exists.
    stage.navigator().removeRoute(*stage.navigator().top());
    scheduler.runUntilIdle();
  }
}

}  // namespace
}  // namespace zelvane
