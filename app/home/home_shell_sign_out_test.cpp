// The shell's sign-out on virtual time: with nothing queued it signs out at
// once; with queued changes it asks first, naming their count, and each
// answer (cancel, sign out anyway, send first that empties the outbox or
// leaves some) does what it says; a shell that went meanwhile does nothing.
#include "app/home/home_shell_sign_out.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/async/scheduler_fake.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/home/home_shell_controller.h"
#include "app/home/home_shell_inputs.h"
#include "app/screen_kit/readable_messages.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// Always reports a mounted screen outside any popup. Holds only a reference, so the messenger must
// outlive each shell whose inputs carry this context.
class ShellMessages final : public ReadableMessageContext {
 public:
  explicit ShellMessages(ZdsSnackBarMessenger& messenger) : messenger_(messenger) {}
  ZdsSnackBarMessenger* messenger() const override { return &messenger_; }
  bool isMounted() const override { return true; }
  bool isInsidePopupRoute() const override { return false; }

 private:
  ZdsSnackBarMessenger& messenger_;
};

// Copies of what the dialog offered, taken while its controller lives, since the fake host deletes
// the controller when its task ends.
struct ShownDialog {
  QString route;
  QString view;
  QString title;
  QString body;
  QStringList labels;  // cancel, sign out anyway, send first
};

// Runs the controller against fakes that share these fields. The callbacks append to `events_`, so
// its order is the order of the steps. A test sets queue, answer and session, presses, drains the
// scheduler and compares the log.
class HomeShellSignOutTest : public ::testing::Test {
 protected:
  HomeShellInputs inputs(const char* language = "en") {
    HomeShellInputs in;
    in.locale = ZelvaneLocale(QString::fromLatin1(language));
    // Equals the start value of `generation_`, so the session counts as current until a test
    // raises that field, which the next callback reads live.
    in.authenticationGeneration = 3;
    in.currentAuthenticationGeneration = [this] { return generation_; };
    in.onSignOut = [this] { events_.push_back("sign out"); };
    in.countQueuedChanges = [this] { return count(); };
    in.sendQueuedChanges = [this] { return send(); };
    in.dialogHost = [this](QObject* controller, QString route, QUrl view) {
      return host(controller, std::move(route), std::move(view));
    };
    in.messages = std::make_shared<ShellMessages>(messenger_);
    in.clock = &scheduler_.clock();
    in.scheduler = &scheduler_;
    return in;
  }

  // The outbox read takes a second of virtual time.
  QCoro::Task<std::int64_t> count() {
    events_.push_back("count");
    co_await scheduler_.sleepFor(1s);
    co_return queued_;
  }
  // A flush takes five seconds and leaves what `leftAfterSend_` says.
  QCoro::Task<std::int64_t> send() {
    events_.push_back("send");
    co_await scheduler_.sleepFor(5s);
    queued_ = leftAfterSend_;
    co_return queued_;
  }
  // The owner reads for two seconds, then answers the next answer.
  QCoro::Task<std::optional<QVariant>> host(QObject* controller, QString route, QUrl view) {
    // Takes over the controller and frees it on each way out of the coroutine, including the early
    // return below.
    std::unique_ptr<QObject> owned(controller);
    auto* dialog = qobject_cast<HomeShellSignOutDialogController*>(controller);
    if (dialog == nullptr) co_return std::nullopt;
    shown_.push_back({route,
                      view.toString(),
                      dialog->title(),
                      dialog->body(),
                      {dialog->cancelLabel(), dialog->signOutAnywayLabel(), dialog->sendFirstLabel()}});
    events_.push_back("dialog");
    co_await scheduler_.sleepFor(2s);
    // Runs while the dialog is still open, so a test can move the session on or drop the shell
    // just before the answer.
    if (onAnswer_) onAnswer_();
    std::optional<QVariant> result;
    // Connected before choose and called directly by its emit, so `result` is filled once choose
    // returns; without a signal it would stay none and count as cancel.
    QObject::connect(dialog, &HomeShellSignOutDialogController::finished,
                     [&result](const QVariant& value) { result = value; });
    dialog->choose(static_cast<int>(answer_));
    co_return result;
  }

  // A full send-first run takes 1 + 2 + 5 = 8 seconds on this clock, without real waiting.
  VirtualScheduler scheduler_{UtcInstant::fromSeconds(1780000000)};
  ZdsSnackBarMessenger messenger_;
  std::int64_t generation_ = 3;
  std::int64_t queued_ = 0;
  std::int64_t leftAfterSend_ = 0;
  HomeShellSignOutChoice answer_ = HomeShellSignOutChoice::cancel;
  std::function<void()> onAnswer_;
  std::vector<std::string> events_;
  std::vector<ShownDialog> shown_;
};

TEST_F(HomeShellSignOutTest, NothingQueuedSignsOutWithoutAsking) {
  HomeShellController shell(inputs());
  // Only starts the run, which waits in the count until the scheduler moves the clock.
  shell.signOut();
  scheduler_.runUntilIdle();
  EXPECT_EQ(events_, (std::vector<std::string>{"count", "sign out"}));
  EXPECT_TRUE(shown_.empty());
}

TEST_F(HomeShellSignOutTest, QueuedChangesAskFirstAndEachAnswerDoesWhatItSays) {
  struct Case {
    const char* name;
    HomeShellSignOutChoice answer;
    std::int64_t leftAfterSend;
    std::vector<std::string> events;
    QString message;  // the snack bar shown after the run, "" for none
  };
  // Each case starts with 3 queued. The events are the whole log, so a missing "sign out" proves
  // the owner stayed signed in. Only the partial flush leaves a message, with the 2 that are left
  // and not the 3.
  const Case cases[] = {
      {"cancel", HomeShellSignOutChoice::cancel, 0, {"count", "dialog"}, {}},
      {"sign out anyway", HomeShellSignOutChoice::signOutAnyway, 0, {"count", "dialog", "sign out"}, {}},
      {"send first, all sent", HomeShellSignOutChoice::sendFirst, 0, {"count", "dialog", "send", "sign out"}, {}},
      {"send first, two stay",
       HomeShellSignOutChoice::sendFirst,
       2,
       {"count", "dialog", "send"},
       {QStringLiteral(
           "Changes that could not be sent: 2. You are still signed in; they stay queued on this device.")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    shown_.clear();
    // One messenger per case, so a message cannot carry over. Declared before the shell, so it
    // outlives the reference held through the inputs.
    ZdsSnackBarMessenger fresh;
    HomeShellInputs in = inputs();
    in.messages = std::make_shared<ShellMessages>(fresh);
    queued_ = 3;
    leftAfterSend_ = c.leftAfterSend;
    answer_ = c.answer;
    HomeShellController shell(std::move(in));
    shell.signOut();
    // A second press while the first asks does nothing.
    shell.signOut();
    scheduler_.runUntilIdle();
    // A single "count" after two presses shows that the second one stopped at the running flag.
    EXPECT_EQ(events_, c.events);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].route, QStringLiteral("home-shell-sign-out-dialog"));
    EXPECT_EQ(shown_[0].view, QStringLiteral("qrc:/qt/qml/Zelvane/home/qml/HomeShellSignOutDialog.qml"));
    EXPECT_EQ(shown_[0].title, QStringLiteral("Changes not sent yet"));
    EXPECT_EQ(shown_[0].body, QStringLiteral("Queued changes not yet on the server: 3. Send them first, or sign out "
                                             "now: they are then not sent and stay only on this device until you "
                                             "sign in here again."));
    EXPECT_EQ(shown_[0].labels,
              (QStringList{QStringLiteral("Cancel"), QStringLiteral("Sign out anyway"), QStringLiteral("Send first")}));
    EXPECT_EQ(fresh.message(), c.message);
    // Once done, the next press asks again.
    events_.clear();
    // Set again because a flush may have left 0, which would sign out without asking. The dialog
    // below shows that the flag was cleared after each kind of ending.
    queued_ = 1;
    answer_ = HomeShellSignOutChoice::cancel;
    shell.signOut();
    scheduler_.runUntilIdle();
    EXPECT_EQ(events_, (std::vector<std::string>{"count", "dialog"}));
  }
}

TEST_F(HomeShellSignOutTest, ACountThatCannotBeReadSignsOutAsBefore) {
  HomeShellInputs in = inputs();
  in.countQueuedChanges = []() -> QCoro::Task<std::int64_t> {
    throw StateError("Offline storage unavailable.");
    // Never reached, but makes the lambda a coroutine, so the throw is kept in its task and comes
    // out at the await in readCount.
    co_return 0;
  };
  HomeShellController shell(std::move(in));
  shell.signOut();
  scheduler_.runUntilIdle();
  EXPECT_EQ(events_, (std::vector<std::string>{"sign out"}));
}

TEST_F(HomeShellSignOutTest, AnAnswerAfterTheSessionMovedOnOrTheShellWentDoesNothing) {
  queued_ = 1;
  answer_ = HomeShellSignOutChoice::signOutAnyway;
  {
    HomeShellController shell(inputs());
    // Goes from 3 to 4 before the answer, so "sign out anyway" arrives for a session that has
    // passed.
    onAnswer_ = [this] { ++generation_; };
    shell.signOut();
    scheduler_.runUntilIdle();
    EXPECT_EQ(events_, (std::vector<std::string>{"count", "dialog"}));
  }
  // Back to the generation the inputs carry, so that only the vanished shell can stop the second
  // run.
  generation_ = 3;
  events_.clear();
  auto shell = std::make_unique<HomeShellController>(inputs());
  // Destroys the controller in the middle of its run. The coroutine goes on with its own shared
  // pointers, finds the shell gone and ends.
  onAnswer_ = [&shell] { shell.reset(); };
  shell->signOut();
  scheduler_.runUntilIdle();
  EXPECT_EQ(events_, (std::vector<std::string>{"count", "dialog"}));
}

TEST_F(HomeShellSignOutTest, TheTextsFollowTheShellsLanguage) {
  // English is left out, being what the others are compared with.
  for (const char* language : {"ar", "de", "es", "fr", "it", "ja", "ko", "pt", "ru", "zh"}) {
    SCOPED_TRACE(language);
    const HomeShellShared shell(inputs(language));
    const HomeShellShared english(inputs("en"));
    const HomeShellSignOutTexts texts = HomeShellSignOutTexts::of(shell, 7);
    const HomeShellSignOutTexts en = HomeShellSignOutTexts::of(english, 7);
    EXPECT_NE(texts.title, en.title);
    // Finding the 7 shows that this translation has the %1 and that it was replaced.
    EXPECT_TRUE(texts.body.contains(QStringLiteral("7"))) << texts.body.toStdString();
    EXPECT_NE(texts.sendFirst, en.sendFirst);
    EXPECT_NE(texts.signOutAnyway, en.signOutAnyway);
    EXPECT_NE(texts.cancel, en.cancel);
    EXPECT_TRUE(homeShellSignOutUnsentText(shell, 5).contains(QStringLiteral("5")));
    EXPECT_NE(homeShellSignOutUnsentText(shell, 5), homeShellSignOutUnsentText(english, 5));
  }
}

}  // namespace
}  // namespace zelvane
