/*
 * Drives the readable-message functions against a real ZdsSnackBarMessenger, with a clock the test
 * moves by hand. The fixture listens to the messenger's changed signal and records each bar as it
 * comes up, so a test can compare what was shown over time with what still waits in the
 * ReadableMessageQueue. Most tests put one bar up first, because a text counts as waiting just
 * while another bar is in its way. The sign-out tests add a fake screen context and, where time
 * matters, a virtual scheduler, so that the moment between the start and the end of the sign-out
 * can be looked at.
 */
#include "app/screen_kit/readable_messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// A screen's context as the test sets it.
class FakeMessageContext final : public ReadableMessageContext {
 public:
  // The messenger may be null, which stands for a screen that has none. The popup answer is fixed
  // for the life of the context, while `mounted` stays open to change so that a sign-out can take
  // the screen away halfway through a call.
  explicit FakeMessageContext(ZdsSnackBarMessenger* messenger, bool popup = false)
      : messenger_(messenger), popup_(popup) {}
  ZdsSnackBarMessenger* messenger() const override { return messenger_; }
  bool isMounted() const override { return mounted; }
  bool isInsidePopupRoute() const override { return popup_; }
  bool mounted = true;

 private:
  ZdsSnackBarMessenger* messenger_;
  bool popup_;
};

class ReadableMessagesTest : public ::testing::Test {
 protected:
  ReadableMessagesTest() {
    // Time stands still unless a test adds to now_, which counts milliseconds; a bar's age is then
    // looked at by calling check().
    messenger_.setClock([this] { return now_; });
    QObject::connect(&messenger_, &ZdsSnackBarMessenger::changed, [this] {
      // The signal also comes for changes that bring up no new bar, such as a text joining the
      // queue. Comparing ids rather than texts records a bar once and still counts two bars with
      // the same text as two.
      if (messenger_.showing() && (shown_.empty() || shown_.back().second != messenger_.currentId())) {
        shown_.emplace_back(messenger_.message().toStdString(), messenger_.currentId());
      }
    });
  }

  std::vector<std::string> shownTexts() const {
    std::vector<std::string> texts;
    for (const auto& [text, id] : shown_) texts.push_back(text);
    return texts;
  }
  QStringList waiting() const {
    // Uses find() and not of(), so that looking does not create a queue. A messenger without a
    // queue gives an empty list, the same answer as a queue with nothing waiting.
    const ReadableMessageQueue* queue = ReadableMessageQueue::find(&messenger_);
    return queue ? queue->waitingTexts() : QStringList();
  }
  bool closeIcon() const {
    // False has two meanings here: the bar shown did not ask for the icon, or the messenger has no
    // queue at all.
    const ReadableMessageQueue* queue = ReadableMessageQueue::find(&messenger_);
    return queue != nullptr && queue->showCloseIcon();
  }

  qint64 now_ = 1000;
  ZdsSnackBarMessenger messenger_;
  std::vector<std::pair<std::string, int>> shown_;
};

TEST_F(ReadableMessagesTest, TwoIdenticalMessagesWhileAnotherShowsAreQueuedOnce) {
  // This bar takes the place on screen, so both calls below have to wait and the second one meets
  // its own text in the queue.
  messenger_.show(ZdsSnackBarRequest{"Device paired", "Undo", [] {}});
  showReadableMessageOn(messenger_, "Invite code refused");
  showReadableMessageOn(messenger_, "Invite code refused");
  EXPECT_EQ(messenger_.queued(), 1);
  EXPECT_EQ(waiting(), QStringList{"Invite code refused"});

  messenger_.hideCurrent();
  EXPECT_EQ(messenger_.message(), "Invite code refused");
  EXPECT_TRUE(waiting().isEmpty());
  // Hiding the one copy leaves nothing to show, which proves that the second call left no bar
  // behind.
  messenger_.hideCurrent();
  EXPECT_FALSE(messenger_.showing());
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"Device paired", "Invite code refused"}));
}

TEST_F(ReadableMessagesTest, TheSameMessageAgainWhileItShowsIsQueuedBehindIt) {
  showReadableMessageOn(messenger_, "Attachment failed");
  EXPECT_EQ(messenger_.message(), "Attachment failed");
  // The messenger was idle, so the text went straight to the screen. A text being shown no longer
  // waits, which is why the next call is accepted: three calls give one bar shown and one queued.
  EXPECT_TRUE(waiting().isEmpty());

  showReadableMessageOn(messenger_, "Attachment failed");
  EXPECT_EQ(messenger_.queued(), 1);
  EXPECT_EQ(waiting(), QStringList{"Attachment failed"});
  // While the second copy waits a third is dropped.
  showReadableMessageOn(messenger_, "Attachment failed");
  EXPECT_EQ(messenger_.queued(), 1);

  messenger_.hideCurrent();
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"Attachment failed", "Attachment failed"}));
  EXPECT_TRUE(waiting().isEmpty());
}

TEST_F(ReadableMessagesTest, DifferentTextsWaitSideBySideInTheirOrder) {
  messenger_.show(ZdsSnackBarRequest{"Busy", "Retry", [] {}});
  showReadableMessageOn(messenger_, "First");
  showReadableMessageOn(messenger_, "Second");
  EXPECT_EQ(waiting(), (QStringList{"First", "Second"}));
  messenger_.hideCurrent();
  EXPECT_EQ(waiting(), QStringList{"Second"});
}

TEST_F(ReadableMessagesTest, AMessageStays60SecondsAndThenLeaves) {
  showReadableMessageOn(messenger_, "Account closing");
  // The bar came up at 1000. At 60999 it is 59999 ms old and stays; one more millisecond makes it
  // exactly 60000, and it goes.
  now_ += 59999;
  messenger_.check();
  EXPECT_TRUE(messenger_.showing());
  now_ += 1;
  messenger_.check();
  EXPECT_FALSE(messenger_.showing());
}

TEST_F(ReadableMessagesTest, AMessageWithAnActionKeepsItsCloseIconStaysAndRunsTheActionOnce) {
  // Each copy adds a different amount, so the total tells whose action ran: 1 from the first bar,
  // then 11 with the second. The third copy was dropped together with its action, or 100 would
  // show up in the sum.
  int taken = 0;
  showReadableMessageOn(messenger_, "Export partial", "Unlock", [&taken] { ++taken; });
  EXPECT_EQ(messenger_.message(), "Export partial");
  EXPECT_EQ(messenger_.actionLabel(), "Unlock");
  EXPECT_TRUE(closeIcon());
  // Ten minutes, far past the 60 s at which a message without an action leaves.
  now_ += 10 * 60000;
  messenger_.check();
  EXPECT_TRUE(messenger_.showing());
  // The same text while it shows is queued behind it once, as without an action.
  showReadableMessageOn(messenger_, "Export partial", "Unlock", [&taken] { taken += 10; });
  showReadableMessageOn(messenger_, "Export partial", "Unlock", [&taken] { taken += 100; });
  EXPECT_EQ(messenger_.queued(), 1);

  // Taking the action also closes the bar, so the copy queued behind it comes up with its own
  // action.
  messenger_.triggerAction();
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(messenger_.message(), "Export partial");
  messenger_.triggerAction();
  EXPECT_EQ(taken, 11);
  EXPECT_FALSE(messenger_.showing());
}

// Inside a dialog the bar lies under the dialog's barrier: no close icon.
TEST_F(ReadableMessagesTest, TheCloseIconIsLeftOutInsideAPopupRoute) {
  struct Case {
    bool popup;
    bool closeIcon;
  };
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    const FakeMessageContext context(&messenger_, c.popup);
    showReadableMessage(context, "Form incomplete");
    EXPECT_EQ(messenger_.message(), "Form incomplete");
    EXPECT_EQ(closeIcon(), c.closeIcon) << "popup " << c.popup;
    // Frees the screen, so that the bar of the next case shows at once and closeIcon() speaks of
    // that bar.
    messenger_.hideCurrent();
  }
  showReadableMessageOn(messenger_, "Default");
  EXPECT_TRUE(closeIcon());
  // Waits behind "Default" at first. The icon belongs to the bar shown, so the false asked for
  // here counts once "Default" is hidden.
  showReadableMessageOn(messenger_, "Asked without", false);
  messenger_.hideCurrent();
  EXPECT_EQ(messenger_.message(), "Asked without");
  EXPECT_FALSE(closeIcon());
  // A bar queued on the messenger by other means has none of its own.
  messenger_.show(ZdsSnackBarRequest{"Plain", QString(), {}});
  messenger_.hideCurrent();
  EXPECT_EQ(messenger_.message(), "Plain");
  EXPECT_FALSE(closeIcon());
}

TEST_F(ReadableMessagesTest, ClearingSessionNoticesDropsWaitingMessagesAndTheShownOne) {
  showReadableMessageOn(messenger_, "Shown");
  showReadableMessageOn(messenger_, "Waiting one");
  showReadableMessageOn(messenger_, "Waiting two");
  // Queued directly on the messenger, not as a readable message; clearing has to take it along as
  // well.
  messenger_.show(ZdsSnackBarRequest{"Other", "Open", [] {}});

  clearSessionNotices(messenger_);
  EXPECT_FALSE(messenger_.showing());
  EXPECT_EQ(messenger_.queued(), 0);
  EXPECT_TRUE(waiting().isEmpty());
  // The waiting bars were dropped without coming up even for a moment; otherwise their texts would
  // be in the record too.
  EXPECT_EQ(shownTexts(), std::vector<std::string>{"Shown"});

  // The same texts can be queued again at once, and show.
  showReadableMessageOn(messenger_, "Waiting one");
  showReadableMessageOn(messenger_, "Waiting two");
  EXPECT_EQ(messenger_.message(), "Waiting one");
  // The first text went straight to the idle messenger, so the second is the one left waiting. Had
  // clearing kept the old texts, both calls would have been refused as duplicates.
  EXPECT_EQ(waiting(), QStringList{"Waiting two"});
  messenger_.hideCurrent();
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"Shown", "Waiting one", "Waiting two"}));
}

TEST_F(ReadableMessagesTest, ClearingAMessengerWithoutReadableMessagesClearsItsBars) {
  // No readable message was queued here, so clearing must not depend on one: the bar shown and the
  // one behind it both go.
  messenger_.show(ZdsSnackBarRequest{"Pair this device", "Pair", [] {}});
  messenger_.show(ZdsSnackBarRequest{"Next", QString(), {}});
  clearSessionNotices(messenger_);
  EXPECT_FALSE(messenger_.showing());
  EXPECT_EQ(messenger_.queued(), 0);
}

// A bar dropped from the messenger's queue by its own clear no longer waits.
TEST_F(ReadableMessagesTest, AWaitingTextDroppedByTheMessengerCanBeQueuedAgain) {
  messenger_.show(ZdsSnackBarRequest{"Busy", "Retry", [] {}});
  showReadableMessageOn(messenger_, "Refused");
  // Called on the messenger itself and not through clearSessionNotices, so the queue has to learn
  // from the messenger that its bar is gone.
  messenger_.clear();
  EXPECT_TRUE(waiting().isEmpty());
  showReadableMessageOn(messenger_, "Refused");
  EXPECT_EQ(messenger_.message(), "Refused");
}

TEST(ReadableMessageQueueTest, AMessengersWaitingTextsGoWithIt) {
  // Other messengers may have queues at this point, so the test compares with the count before and
  // not with zero.
  const int before = ReadableMessageQueue::count();
  auto messenger = std::make_unique<ZdsSnackBarMessenger>();
  messenger->show(ZdsSnackBarRequest{"Busy", "Retry", [] {}});
  showReadableMessageOn(*messenger, "Waiting");
  QPointer<ReadableMessageQueue> queue = ReadableMessageQueue::find(messenger.get());
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(ReadableMessageQueue::count(), before + 1);

  // No event loop runs before the checks below, so the queue has to be deleted together with the
  // messenger and not by a deferred deletion.
  messenger.reset();
  EXPECT_EQ(queue, nullptr);
  EXPECT_EQ(ReadableMessageQueue::count(), before);
}

TEST(ReadableMessageQueueTest, AContextWithoutAMessengerShowsNothing) {
  // An unchanged count shows that the null messenger did not get a queue made for it.
  const int before = ReadableMessageQueue::count();
  const FakeMessageContext context(nullptr);
  showReadableMessage(context, "Nowhere");
  EXPECT_EQ(ReadableMessageQueue::count(), before);
}

// The sign-out starts first; the text shows only where the screen is still shown.
TEST_F(ReadableMessagesTest, SigningOutLeavesTheMessageOnAScreenStillShown) {
  struct Case {
    bool removesScreen;
    std::vector<std::string> shown;
  };
  for (const Case& c : {Case{false, {"Account closing"}}, Case{true, {}}}) {
    // The case before leaves its bar on the shared messenger. Emptying the record and the
    // messenger lets the second case expect no text at all.
    shown_.clear();
    messenger_.clear();
    VirtualScheduler scheduler;
    FakeMessageContext context(&messenger_);
    auto steps = std::make_shared<std::vector<std::string>>();
    const bool removesScreen = c.removesScreen;
    // The coroutine reads its captures from the function object, so signOut is a named variable
    // that outlives the whole sign-out, including the part that runs after the sleep.
    const SignOutAction signOut = [&scheduler, &context, steps, removesScreen]() -> QCoro::Task<void> {
      steps->push_back("started");
      // Happens before the first suspension, so the screen is already gone when
      // signOutLeavingMessage looks at the context after starting the sign-out.
      if (removesScreen) context.mounted = false;
      co_await scheduler.sleepFor(1s);
      steps->push_back("signed out");
    };
    auto outcome = observe(signOutLeavingMessage(context, "Account closing", signOut));
    // The sign-out ran up to its one-second sleep. The message is checked at this point because it
    // must be up while the sign-out is still under way.
    EXPECT_EQ(*steps, std::vector<std::string>{"started"});
    EXPECT_EQ(shownTexts(), c.shown) << "removes the screen " << c.removesScreen;
    EXPECT_FALSE(outcome->done);

    scheduler.advanceBy(1s);
    EXPECT_TRUE(outcome->done);
    EXPECT_EQ(outcome->error, nullptr);
    EXPECT_EQ(*steps, (std::vector<std::string>{"started", "signed out"}));
    // The end of the sign-out adds no second message.
    EXPECT_EQ(shownTexts(), c.shown);
  }
}

TEST_F(ReadableMessagesTest, ASignOutThatFailsReachesTheCaller) {
  FakeMessageContext context(&messenger_);
  const SignOutAction signOut = []() -> QCoro::Task<void> {
    throw StateError("Logout failed.");
    // Never reached, but it makes the lambda a coroutine: the error is then kept in the task and
    // raised when awaited, instead of leaving the call itself.
    co_return;
  };
  auto outcome = observe(signOutLeavingMessage(context, "Account closing", signOut));
  EXPECT_TRUE(outcome->done);
  EXPECT_NE(outcome->error, nullptr);
  // The message is shown even though the sign-out had already failed when it was looked at; the
  // error still goes to the caller.
  EXPECT_EQ(messenger_.message(), "Account closing");
}

}  // namespace
}  // namespace zelvane
