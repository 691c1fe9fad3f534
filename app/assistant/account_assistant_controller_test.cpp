// The assistant controller on virtual time, against a scripted gateway and
// voice transport: creating and adopting conversations, text turns, the
// countdown, polls, the ends of a conversation and the voice mode.
#include "app/assistant/account_assistant_controller.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/api/client/zelvane_api_exception.h"
#include "app/assistant/account_assistant_controller_rig_fake.h"
#include "app/core/async/with_timeout.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using Failure = AccountAssistantFailure;

// The id the scripted gateway gives a created conversation unless a test scripts another reply.
// `kOther` below stands for a conversation this controller did not create, for adoption and for
// polls that find a different one.
constexpr const char* kConversation = FakeAccountAssistantGateway::kConversation;
constexpr const char* kOther = FakeAccountAssistantGateway::kOtherConversation;

// The controller is a member and the parts it runs over sit in the base, so C++ destroys the
// controller first and the scheduler, gateway and clock outlive it, as its services require. The
// connected lambda holds `this`, so a Rig has to stay where it was built.
struct Rig : FakeAccountAssistantControllerRig {
  std::unique_ptr<AccountAssistantController> controller;
  int changes = 0;

  Rig() {
    // The "en" tag is what later shows up as the last word of the recorded create and turn calls.
    controller = std::make_unique<AccountAssistantController>(cleanup, gateway, "en", services());
    QObject::connect(controller.get(), &AccountAssistantController::changed, [this] { ++changes; });
  }

  AccountAssistantView view() const { return controller->view(); }
  // Advancing by zero runs work that is already due and leaves the clock where it is. Replies
  // scripted without a delay arrive here, while countdowns and polls do not move.
  void settle() { scheduler.advanceBy(0s); }
  // A created conversation in text mode.
  void started() {
    controller->create();
    settle();
    // A fatal assertion in a helper returns from the helper alone; the calling test carries on
    // after a failed start and may report follow-on failures.
    ASSERT_EQ(view().conversationId, std::optional<std::string>(kConversation));
  }
  std::vector<std::string> callsStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& call : gateway.calls) {
      // `rfind` with position 0 tests just the start of the string. The calls come back in the
      // order they were recorded, so `back()` on the result is the latest one.
      if (call.rfind(prefix, 0) == 0) found.push_back(call);
    }
    return found;
  }
  // Needs a conversation with a deadline: `remaining` is dereferenced unchecked and is empty when
  // there is no conversation or it is unlimited.
  std::int64_t remainingMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(*view().remaining).count();
  }
};

TEST(AccountAssistantControllerTest, CreatesATextConversationAndCountsItsTenMinutesDown) {
  Rig rig;
  rig.started();
  // The create call carries a random request id, so the recorded call stands in its own expected
  // list. This line pins the number and order of the calls; the next two check the call's start
  // and its locale.
  EXPECT_EQ(rig.gateway.calls, (std::vector<std::string>{"activity", "current", rig.gateway.calls[2]}));
  EXPECT_EQ(rig.gateway.calls[2].substr(0, 7), "create ");
  EXPECT_TRUE(rig.gateway.calls[2].ends_with(" en"));
  EXPECT_EQ(rig.remainingMs(), 600000);
  EXPECT_EQ(rig.controller->state(), "text");
  EXPECT_FALSE(rig.view().busy);
  EXPECT_TRUE(rig.view().muted);

  rig.scheduler.advanceBy(1s);
  EXPECT_EQ(rig.controller->countdownMinutes() + ":" + rig.controller->countdownSeconds(), "09:59");
  EXPECT_FALSE(rig.view().nearEnd);
  // After 1 s + 568 s, 31 s are left and the warning is still off. One second more leaves 30 s,
  // which is where `nearEnd` begins.
  rig.scheduler.advanceBy(568s);
  EXPECT_FALSE(rig.view().nearEnd);
  rig.scheduler.advanceBy(1s);
  EXPECT_TRUE(rig.view().nearEnd);
  EXPECT_EQ(rig.controller->countdownMinutes() + ":" + rig.controller->countdownSeconds(), "00:30");
}

TEST(AccountAssistantControllerTest, ATurnShowsItsAnswerAndOnlyEverShortensTheDeadline) {
  Rig rig;
  rig.started();
  rig.scheduler.advanceBy(10s);
  // The server reports a later end: the countdown does not move.
  rig.gateway.turns.then([&] {
    AccountConversationTurn turn{1, "Recovery needs two devices.", false, std::nullopt, rig.gateway.serverNow()};
    // With 10 s gone, 590 s remain, while this reply would allow 600 s again. The controller keeps
    // the smaller value, so the countdown stays at 590000 ms and a turn cannot extend the
    // conversation.
    turn.expiresAt = turn.serverNow + 600s;
    return turn;
  });
  rig.controller->ask("  How does recovery work?\n");
  rig.settle();
  EXPECT_EQ(rig.view().answer, "Recovery needs two devices.");
  EXPECT_EQ(rig.callsStartingWith("turn "),
            (std::vector<std::string>{std::string("turn ") + kConversation + " How does recovery work? en"}));
  EXPECT_EQ(rig.remainingMs(), 590000);

  // An earlier end moves it, measured from when the request left.
  rig.gateway.turns.then(
      [&] {
        AccountConversationTurn turn{2, "Shorter.", false, std::nullopt, rig.gateway.serverNow()};
        turn.expiresAt = turn.serverNow + 100s;
        return turn;
      },
      3s);
  rig.controller->ask("And then?");
  // The reply grants 100 s by the server's clock and takes 3 s to arrive. Counting from the
  // departure gives 100 - 3 = 97 s. The server read its clock no earlier than that, so the local
  // countdown cannot run past the server's end.
  rig.scheduler.advanceBy(3s);
  EXPECT_EQ(rig.view().answer, "Shorter.");
  EXPECT_EQ(rig.remainingMs(), 97000);  // 100 s from when the request left
}

TEST(AccountAssistantControllerTest, ASecondPressWhileBusyIsIgnored) {
  Rig rig;
  rig.started();
  // A scripted reply serves one call, here the gateway's ordinary answer held back for 2 s; later
  // calls get the default again. The delay keeps the controller busy while the second question is
  // asked.
  rig.gateway.turns.then(rig.gateway.turns.byDefault, 2s);
  rig.controller->ask("One");
  // The second question is dropped and not queued: after the first answer there is still a single
  // turn call and the controller is no longer busy.
  rig.controller->ask("Two");
  EXPECT_TRUE(rig.view().busy);
  EXPECT_EQ(rig.controller->state(), "busy");
  rig.scheduler.advanceBy(2s);
  EXPECT_EQ(rig.callsStartingWith("turn ").size(), 1u);
  EXPECT_FALSE(rig.view().busy);
}

TEST(AccountAssistantControllerTest, QuestionsTheConversationCannotTakeAreConflicts) {
  Rig rig;
  rig.controller->ask("Before any conversation");
  rig.settle();
  EXPECT_EQ(rig.view().failure, Failure::conflict);
  rig.started();
  // Trimming leaves nothing of this text, so it is refused before a request is made. Neither
  // question in this test reaches the server as a turn.
  rig.controller->ask(" \t\n");
  rig.settle();
  EXPECT_EQ(rig.view().failure, Failure::conflict);
  EXPECT_TRUE(rig.callsStartingWith("turn ").empty());
}

TEST(AccountAssistantControllerTest, StopDuringACreateStopsTheNewConversationWhenItArrives) {
  Rig rig;
  rig.gateway.created.then(rig.gateway.created.byDefault, 5s);
  rig.controller->create();
  rig.scheduler.advanceBy(1s);
  // The create was sent at 0 s and its reply is due at 5 s. Until then the client has no
  // conversation id to name in a stop, so the controller lets go at once and the stop follows when
  // the id arrives.
  rig.controller->stop();
  EXPECT_FALSE(rig.view().busy);
  EXPECT_TRUE(rig.callsStartingWith("stop ").empty());  // never while the create is in flight
  rig.scheduler.advanceBy(4s);
  EXPECT_EQ(rig.callsStartingWith("stop "), (std::vector<std::string>{std::string("stop ") + kConversation}));
  EXPECT_EQ(rig.view().conversationId, std::nullopt);
  // A stop the owner asked for is a normal end, so the overtaken create leaves no failure behind.
  EXPECT_EQ(rig.view().failure, std::nullopt);
  EXPECT_TRUE(rig.cleanup.stopConfirmed(rig.gateway.account));
}

TEST(AccountAssistantControllerTest, DisposingDuringACreateStopsTheConversationOnceItExists) {
  Rig rig;
  rig.gateway.created.then(rig.gateway.created.byDefault, 5s);
  rig.controller->create();
  rig.scheduler.advanceBy(1s);
  // The count is taken before `dispose`, so a notification sent by `dispose` itself would be
  // caught as well as one caused by the create's reply at 5 s. The coordinator is a separate
  // object and still sends the stop after the controller has gone quiet.
  const int changes = rig.changes;
  rig.controller->dispose();
  rig.scheduler.advanceBy(10s);
  EXPECT_EQ(rig.callsStartingWith("stop ").size(), 1u);
  EXPECT_EQ(rig.changes, changes);
  EXPECT_EQ(rig.gateway.lifecycleListenerCount(), 0u);
}

TEST(AccountAssistantControllerTest, ALockDuringACreateNeverShowsTheConversationAndLeavesItToStop) {
  Rig rig;
  rig.gateway.created.then(rig.gateway.created.byDefault, 5s);
  rig.controller->create();
  rig.scheduler.advanceBy(1s);
  // The lock falls between the create's departure and its reply at 5 s. The reply then belongs to
  // a session that is over, so its conversation is not adopted, but it exists on the server and
  // still has to be stopped.
  rig.gateway.lock();
  rig.scheduler.advanceBy(4s);
  EXPECT_EQ(rig.view().conversationId, std::nullopt);
  EXPECT_EQ(rig.view().failure, Failure::authentication);
  // Locked, the stop cannot be sent yet: the coordinator keeps it for the next reconcile.
  EXPECT_TRUE(rig.cleanup.hasRecord(rig.gateway.account));
  EXPECT_FALSE(rig.cleanup.stopConfirmed(rig.gateway.account));
}

TEST(AccountAssistantControllerTest, ALostCreateIsReplayedWithTheSameRequestIdAndLocale) {
  Rig rig;
  // A timeout does not tell whether the server created a conversation. The next create therefore
  // repeats the unsettled request with its id and locale and does not start a new one.
  rig.gateway.created.then([]() -> AccountConversationCreated { throw AsyncTimeoutException(30s); });
  rig.controller->create();
  rig.settle();
  EXPECT_EQ(rig.view().failure, Failure::unavailable);
  // The new locale is set while the lost create is still unsettled. It must not alter the replay,
  // which would otherwise no longer match the first request; it takes effect with the conversation
  // after that.
  rig.controller->updateIdleLocale("fr");
  rig.controller->create();
  rig.settle();
  const auto creates = rig.callsStartingWith("create ");
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0], creates[1]);
  EXPECT_TRUE(creates[1].ends_with(" en"));
  EXPECT_EQ(rig.view().conversationId, std::optional<std::string>(kConversation));
  EXPECT_FALSE(rig.cleanup.hasRecord(rig.gateway.account));

  // The next conversation gets a fresh id and the new idle locale.
  rig.controller->stop();
  rig.controller->create();
  rig.settle();
  const auto later = rig.callsStartingWith("create ");
  ASSERT_EQ(later.size(), 3u);
  // Comparing just the start keeps the locale out of it: "en" and "fr" at the end would make the
  // whole calls differ even if the request id had been reused.
  EXPECT_NE(later[2].substr(0, 43), later[1].substr(0, 43));
  EXPECT_TRUE(later[2].ends_with(" fr"));
}

TEST(AccountAssistantControllerTest, AStopTheServerDoesNotConfirmBlocksTheNextCreateWithCleanup) {
  Rig rig;
  rig.started();
  // A stop answered with a state that is still active does not count as confirmed, even though the
  // call itself succeeded. The coordinator then goes on treating the conversation as one to stop.
  auto stillActive = [&] { return rig.gateway.stateFor("text", true); };
  rig.gateway.stops.then(stillActive);
  rig.controller->stop();
  rig.settle();
  EXPECT_FALSE(rig.cleanup.stopConfirmed(rig.gateway.account));
  // The server still has it; the retried stop does not take either.
  rig.gateway.currents.then([&] { return rig.gateway.currentFor(kConversation, rig.gateway.stateFor("text", true)); });
  rig.gateway.stops.then(stillActive);
  // The server reports an active conversation, which would normally be adopted as `existing`. This
  // one has a stop pending, so the stop is tried again first; as that is not confirmed either, the
  // create is refused with `cleanup` and no second create call is sent.
  rig.controller->create();
  rig.settle();
  EXPECT_EQ(rig.view().failure, Failure::cleanup);
  EXPECT_EQ(rig.callsStartingWith("create ").size(), 1u);
  EXPECT_EQ(rig.view().conversationId, std::nullopt);
}

TEST(AccountAssistantControllerTest, AnActiveConversationOnTheServerIsAdoptedAsExisting) {
  Rig rig;
  rig.scheduler.advanceBy(1s);
  rig.gateway.currents.then([&] {
    // The server has this conversation in voice mode, but adopting it starts no voice. The view
    // stays at "existing" until the owner resumes it, in whichever mode is chosen then.
    AccountConversationState state = rig.gateway.stateFor("voice", true);
    state.expiresAt = state.serverNow + 120s;
    return rig.gateway.currentFor(kOther, state);
  });
  rig.controller->create();
  rig.settle();
  EXPECT_TRUE(rig.view().existing);
  EXPECT_EQ(rig.controller->state(), "existing");
  EXPECT_EQ(rig.view().conversationId, std::optional<std::string>(kOther));
  EXPECT_EQ(rig.remainingMs(), 120000);
  EXPECT_TRUE(rig.callsStartingWith("create ").empty());

  // An adopted conversation takes no question until it is resumed. Resuming in text tells the
  // server the mode, ends the `existing` state and clears the conflict shown here.
  rig.controller->ask("Question before resuming");
  rig.settle();
  EXPECT_EQ(rig.view().failure, Failure::conflict);

  rig.controller->resumeText();
  rig.settle();
  EXPECT_EQ(rig.callsStartingWith("inputMode "),
            (std::vector<std::string>{std::string("inputMode ") + kOther + " text"}));
  EXPECT_FALSE(rig.view().existing);
  EXPECT_EQ(rig.controller->state(), "text");
  EXPECT_EQ(rig.view().failure, std::nullopt);
}

TEST(AccountAssistantControllerTest, ALockDropsTheConversationAndEveryLaterCallIsRefused) {
  Rig rig;
  rig.started();
  rig.gateway.turns.then(rig.gateway.turns.byDefault, 3s);
  rig.controller->ask("Question");
  rig.scheduler.advanceBy(1s);
  rig.gateway.lock();
  EXPECT_EQ(rig.view().failure, Failure::authentication);
  EXPECT_EQ(rig.view().conversationId, std::nullopt);
  EXPECT_FALSE(rig.view().busy);
  // The turn's reply was due at 3 s and the clock now reaches 4 s, so it has arrived. It must
  // neither show an answer nor replace the `authentication` failure.
  rig.scheduler.advanceBy(3s);
  EXPECT_EQ(rig.view().answer, "");  // the turn's late answer is dropped
  // The stop is left to the coordinator; while locked nothing reaches the server.
  EXPECT_TRUE(rig.callsStartingWith("stop ").empty());
  EXPECT_FALSE(rig.cleanup.stopConfirmed(rig.gateway.account));
  // The count is taken after the lock, so an unchanged count shows that the create is refused
  // locally, before even the activity and current calls that normally come first.
  const auto sent = rig.gateway.calls.size();
  rig.controller->create();
  rig.settle();
  EXPECT_EQ(rig.gateway.calls.size(), sent);
  EXPECT_EQ(rig.view().failure, Failure::authentication);
}

TEST(AccountAssistantControllerTest, AnAnswerArrivingAfterStopIsDroppedWithoutAFailure) {
  Rig rig;
  rig.started();
  rig.gateway.turns.then(rig.gateway.turns.byDefault, 3s);
  rig.controller->ask("Question");
  rig.scheduler.advanceBy(1s);
  rig.controller->stop();
  // The reply comes 2 s after the stop. Its request has been overtaken, so it counts neither as an
  // answer nor as an error.
  rig.scheduler.advanceBy(3s);
  EXPECT_EQ(rig.view().answer, "");
  EXPECT_EQ(rig.view().failure, std::nullopt);
  EXPECT_EQ(rig.callsStartingWith("stop ").size(), 1u);
}

TEST(AccountAssistantControllerTest, TheTenMinuteEndEndsTheConversationWithDuration) {
  Rig rig;
  rig.started();
  // Both the one-second tick and the deadline timer can fall on 600 s. Whichever handles the end,
  // the conversation must be ended once, with a single stop call.
  rig.scheduler.advanceBy(600s);
  EXPECT_EQ(rig.view().failure, Failure::duration);
  EXPECT_EQ(rig.view().conversationId, std::nullopt);
  EXPECT_EQ(rig.controller->state(), "idle");
  EXPECT_EQ(rig.callsStartingWith("stop ").size(), 1u);
}

TEST(AccountAssistantControllerTest, ADeadlinePassingDuringATurnEndsWithDuration) {
  Rig rig;
  rig.started();
  rig.scheduler.advanceBy(590s);
  // The turn leaves at 590 s and would be answered at 610 s, so the deadline at 600 s falls in the
  // middle of it. The check after the second 10 s shows that the late answer does not clear or
  // replace `duration`.
  rig.gateway.turns.then(rig.gateway.turns.byDefault, 20s);
  rig.controller->ask("Slow question");
  rig.scheduler.advanceBy(10s);
  EXPECT_EQ(rig.view().failure, Failure::duration);
  rig.scheduler.advanceBy(10s);
  EXPECT_EQ(rig.view().failure, Failure::duration);
  EXPECT_EQ(rig.view().answer, "");
}

TEST(AccountAssistantControllerTest, APollThatFindsNoneOrAnotherShowsConnectionAndKeepsPolling) {
  const std::vector<std::function<std::optional<AccountCurrentConversation>(Rig&)>> answers = {
      [](Rig&) { return std::optional<AccountCurrentConversation>(); },
      [](Rig& rig) { return rig.gateway.currentFor(kOther, rig.gateway.stateFor("text", true)); },
  };
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    Rig rig;
    rig.started();
    rig.gateway.currents.then([&rig, &answers, i] { return answers[i](rig); });
    // A poll that contradicts the controller is not taken as proof that the conversation has
    // ended: the failure is shown, but the conversation is kept and the next poll still goes out.
    rig.scheduler.advanceBy(5s);
    EXPECT_EQ(rig.view().failure, Failure::connection);
    EXPECT_EQ(rig.view().conversationId, std::optional<std::string>(kConversation));
    // A later good poll leaves the failure shown.
    rig.gateway.currents.then(
        [&rig] { return rig.gateway.currentFor(kConversation, rig.gateway.stateFor("text", true)); });
    rig.scheduler.advanceBy(5s);
    // One call comes from the create and the other two from the polls at 5 s and 10 s.
    EXPECT_EQ(rig.callsStartingWith("current").size(), 3u);
    EXPECT_EQ(rig.view().failure, Failure::connection);
  }
}

TEST(AccountAssistantControllerTest, APollOfAnEndedConversationEndsItWithTheServersReason) {
  Rig rig;
  rig.started();
  rig.gateway.currents.then([&rig] {
    AccountConversationState state = rig.gateway.stateFor("text", false);
    // The server's reason decides which failure is shown. A conversation reported as inactive is
    // dropped at this poll, long before its local deadline.
    state.endReason = "provider";
    return rig.gateway.currentFor(kConversation, state);
  });
  rig.scheduler.advanceBy(5s);
  EXPECT_EQ(rig.view().failure, Failure::provider);
  EXPECT_EQ(rig.view().conversationId, std::nullopt);
}

TEST(AccountAssistantControllerTest, AStaleStateIsRefusedAndChangesNothing) {
  Rig rig;
  rig.started();
  rig.controller->setText();  // revision 1 applied
  rig.settle();
  ASSERT_EQ(rig.view().failure, std::nullopt);
  rig.gateway.currents.then([&rig] {
    AccountConversationState state = rig.gateway.stateFor("text", false);
    // If this state were applied, the conversation would be dropped with `duration`. Seeing
    // `unavailable` with the conversation still there shows that the revision is checked before
    // the rest of the state is used.
    state.revision = 0;  // older than the one applied
    state.endReason = "duration";
    return rig.gateway.currentFor(kConversation, state);
  });
  rig.scheduler.advanceBy(5s);
  EXPECT_EQ(rig.view().failure, Failure::unavailable);
  EXPECT_EQ(rig.view().conversationId, std::optional<std::string>(kConversation));
}

// The owner's question is shown as sent from the moment it goes out, with no
// answer under it until its own arrives; a turn that fails or is overtaken
// by Resume Text goes back to the last answered exchange, and Stop empties it.
TEST(AccountAssistantControllerTest, TheOwnersQuestionShowsAsSentAndKeepsItsAnswer) {
  struct Case {
    const char* name;
    std::function<AccountConversationTurn(FakeAccountAssistantGateway&)> reply;  // none: the default answer
    void (AccountAssistantController::*after1s)();                               // none: nothing overtakes it
    // The expected view 4 s after the second question, one second after its reply was due. A
    // failed or overtaken turn brings back the question and answer as a pair, so an old answer
    // does not stand under a newer question.
    std::string question;
    std::string answer;
    std::optional<Failure> failure;
  };
  const std::vector<Case> cases{
      {"answered", nullptr, nullptr, "How do I add a device?", "Answer 2", std::nullopt},
      {"refused by the provider",
       [](FakeAccountAssistantGateway&) -> AccountConversationTurn {
         throw ZelvaneApiException(502, "account_conversation_provider_rejected", "/turns");
       },
       nullptr, "First", "Answer 1", Failure::provider},
      {"stale",
       [](FakeAccountAssistantGateway& gateway) {
         return AccountConversationTurn{0, "Old answer", false, std::nullopt, gateway.serverNow()};
       },
       nullptr, "First", "Answer 1", Failure::unavailable},
      {"overtaken by Resume Text", nullptr, &AccountAssistantController::setText, "First", "Answer 1", std::nullopt},
      {"stopped", nullptr, &AccountAssistantController::stop, "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Declared after the rig, so it is destroyed before the controller. The connected lambda
    // writes to it, which relies on the controller's destructor emitting no `changed`.
    std::vector<std::string> shown;
    QObject::connect(rig.controller.get(), &AccountAssistantController::changed,
                     [&] { shown.push_back(rig.view().question + " | " + rig.view().answer); });
    rig.started();
    rig.controller->ask("First");
    rig.settle();
    ASSERT_EQ(rig.view().question, "First");
    ASSERT_EQ(rig.view().answer, "Answer 1");

    if (c.reply) {
      rig.gateway.turns.then([&rig, reply = c.reply] { return reply(rig.gateway); }, 3s);
    } else {
      rig.gateway.turns.then(rig.gateway.turns.byDefault, 3s);
    }
    rig.controller->ask("  How do I add a device?\n");
    // At once, before the server answers: the question as sent, trimmed, and
    // no earlier answer under it.
    ASSERT_FALSE(shown.empty());
    // No time has been advanced since `ask`, so the notification must come from within the call
    // itself, with the earlier answer already cleared.
    EXPECT_EQ(shown.back(), "How do I add a device? | ");
    EXPECT_EQ(rig.controller->question().toStdString(), "How do I add a device?");
    rig.scheduler.advanceBy(1s);
    EXPECT_EQ(rig.view().question, "How do I add a device?");
    // The turn is still 2 s from its reply here. `setText` and `stop` act although the controller
    // is busy, and the advance below lets the overtaken reply arrive, so the checks also show that
    // it is ignored.
    if (c.after1s) (rig.controller.get()->*c.after1s)();
    rig.scheduler.advanceBy(3s);
    EXPECT_EQ(rig.view().question, c.question);
    EXPECT_EQ(rig.view().answer, c.answer);
    EXPECT_EQ(rig.controller->answer().toStdString(), c.answer);
    EXPECT_EQ(rig.view().failure, c.failure);
  }
}

TEST(AccountAssistantControllerTest, AStaleAnswerIsRefused) {
  Rig rig;
  rig.started();
  rig.controller->ask("First");
  rig.settle();
  ASSERT_EQ(rig.view().answer, "Answer 1");
  rig.gateway.turns.then([&rig] {
    // The leading 0 is lower than that of the answer already applied, so this reply is refused as
    // out of date and "Answer 1" stays on show.
    return AccountConversationTurn{0, "Old answer", false, std::nullopt, rig.gateway.serverNow()};
  });
  rig.controller->ask("Second");
  rig.settle();
  EXPECT_EQ(rig.view().failure, Failure::unavailable);
  EXPECT_EQ(rig.view().answer, "Answer 1");
}

TEST(AccountAssistantControllerTest, AnUnlimitedConversationHasNoCountdownAndNoEnd) {
  Rig rig;
  rig.gateway.created.then([&rig] {
    AccountConversationCreated answer = rig.gateway.createdFor(kConversation, 0s);
    answer.expiresAt.reset();
    return answer;
  });
  // The polls must report no expiry either, or a deadline would come in through them. The default
  // is replaced because the 700 s below span about 140 polls and a scripted reply would cover one.
  rig.gateway.currents.byDefault = [&rig] {
    AccountConversationState state = rig.gateway.stateFor("text", true);
    state.expiresAt.reset();
    return rig.gateway.currentFor(kConversation, state);
  };
  rig.controller->create();
  rig.settle();
  EXPECT_EQ(rig.view().remaining, std::nullopt);
  EXPECT_FALSE(rig.controller->hasCountdown());
  // Goes past the 600 s at which a conversation with the usual deadline ends.
  rig.scheduler.advanceBy(700s);
  EXPECT_TRUE(rig.view().active());
  EXPECT_FALSE(rig.view().nearEnd);
  EXPECT_EQ(rig.view().failure, std::nullopt);
}

TEST(AccountAssistantControllerTest, ServerErrorsMapToTheirFailures) {
  // The rows with status 502 differ in their error text alone, so the text and not the status
  // decides there. Errors with neither a listed status nor a listed text end up as `unavailable`.
  const std::vector<std::pair<std::exception_ptr, Failure>> cases = {
      {std::make_exception_ptr(AccountAssistantException(Failure::permission)), Failure::permission},
      {std::make_exception_ptr(ZelvaneApiException(401, "HTTP 401", "/p")), Failure::authentication},
      {std::make_exception_ptr(ZelvaneApiException(403, "forbidden", "/p")), Failure::authentication},
      {std::make_exception_ptr(ZelvaneApiException(409, "busy", "/p")), Failure::conflict},
      {std::make_exception_ptr(ZelvaneApiException(502, "account_conversation_incomplete_output", "/p")),
       Failure::incomplete},
      {std::make_exception_ptr(ZelvaneApiException(502, "account_conversation_oversize_output", "/p")),
       Failure::oversize},
      {std::make_exception_ptr(ZelvaneApiException(502, "account_conversation_provider_rejected", "/p")),
       Failure::provider},
      // The same text in the error's code, not its message, is nothing special.
      {std::make_exception_ptr(ZelvaneApiException(502, "HTTP 502", "/p", "account_conversation_provider_rejected")),
       Failure::unavailable},
      {std::make_exception_ptr(FormatException("Invalid Account JSON")), Failure::unavailable},
      {std::make_exception_ptr(AsyncTimeoutException(60s)), Failure::unavailable},
  };
  for (const auto& [error, failure] : cases) EXPECT_EQ(accountFailure(error), failure);
}

// --- voice -----------------------------------------------------------------

TEST(AccountAssistantControllerTest, VoiceOpensTheMicrophoneOnlyAfterTheServerConfirmedVoice) {
  Rig rig;
  rig.voices.script.stepTakes = 1s;
  rig.controller->startVoice();
  // With 1 s per step, the first three seconds go to prepare, offer and connect, and the
  // microphone has to stay off through all of them. Two more seconds leave room for the fourth
  // step, which turns it on.
  for (int second = 0; second < 3; ++second) {
    rig.scheduler.advanceBy(1s);
    EXPECT_FALSE(rig.voices.last().microphoneOn);
  }
  rig.scheduler.advanceBy(2s);
  EXPECT_EQ(rig.voices.last().calls,
            (std::vector<std::string>{"prepare", "offer", "connect answer-sdp", "enable mic=on"}));
  const auto& calls = rig.gateway.calls;
  const auto ready =
      std::find(calls.begin(), calls.end(), std::string("ready ") + FakeAccountAssistantGateway::kVoiceSession);
  const auto voice = std::find(calls.begin(), calls.end(), std::string("inputMode ") + kConversation + " voice");
  ASSERT_NE(ready, calls.end());
  ASSERT_NE(voice, calls.end());
  // The voice session must be reported ready before the server is asked to switch the conversation
  // to voice.
  EXPECT_LT(ready, voice);
  EXPECT_TRUE(rig.voices.last().microphoneOn);
  EXPECT_FALSE(rig.view().muted);
  EXPECT_EQ(rig.controller->state(), "voice");
}

TEST(AccountAssistantControllerTest, VoiceRefusedByTheServerFallsBackToTextWithTheMicrophoneOff) {
  // Another mode, or the right mode without the control applied.
  for (const bool applied : {true, false}) {
    SCOPED_TRACE(applied);
    Rig rig;
    rig.started();
    rig.gateway.controls.then([&rig, applied] {
      AccountConversationState state = rig.gateway.stateFor(applied ? "text" : "voice", true);
      state.controlApplied = applied;
      return state;
    });
    rig.controller->resumeVoice();
    rig.settle();
    EXPECT_EQ(rig.view().failure, Failure::unavailable);
    EXPECT_EQ(rig.view().mode, "text");
    EXPECT_FALSE(rig.voices.last().microphoneOn);
    EXPECT_EQ(rig.voices.last().releases, 1);
    // The fallback is also sent to the server; otherwise the server could keep expecting voice
    // while the panel takes text.
    EXPECT_EQ(rig.callsStartingWith("inputMode ").back(), std::string("inputMode ") + kConversation + " text");
  }
}

TEST(AccountAssistantControllerTest, TransportFailuresAtSetUpFallBackToTextWithTheirFailure) {
  const std::vector<std::pair<std::function<void(FakeAccountVoiceScript&)>, Failure>> cases = {
      {[](FakeAccountVoiceScript& s) { s.prepareFails = Failure::permission; }, Failure::permission},
      {[](FakeAccountVoiceScript& s) { s.connectFails = Failure::connection; }, Failure::connection},
      {[](FakeAccountVoiceScript& s) { s.enableFails = Failure::playback; }, Failure::playback},
  };
  // The scripts break an early, a middle and the last step of the set-up. In each case the
  // transport's own failure kind is shown and the transport is released once, while the
  // conversation goes on in text.
  for (const auto& [script, failure] : cases) {
    SCOPED_TRACE(memberName(failure));
    Rig rig;
    rig.started();
    script(rig.voices.script);
    rig.controller->resumeVoice();
    rig.settle();
    EXPECT_EQ(rig.view().failure, failure);
    EXPECT_EQ(rig.view().mode, "text");
    EXPECT_TRUE(rig.view().active());
    EXPECT_EQ(rig.voices.last().releases, 1);
    EXPECT_FALSE(rig.voices.last().microphoneOn);
  }
}

TEST(AccountAssistantControllerTest, StartVoiceWithAnExistingConversationReleasesTheMicrophone) {
  Rig rig;
  rig.gateway.currents.then([&rig] { return rig.gateway.currentFor(kOther, rig.gateway.stateFor("voice", true)); });
  rig.controller->startVoice();
  rig.settle();
  // The microphone is prepared before the server is asked for a current conversation. Finding one
  // ends the start: no offer is made, and the prepared transport is released while the owner
  // decides whether to resume.
  EXPECT_EQ(rig.voices.last().calls, (std::vector<std::string>{"prepare", "dispose"}));
  EXPECT_TRUE(rig.view().existing);
  EXPECT_EQ(rig.view().failure, std::nullopt);
  EXPECT_TRUE(rig.callsStartingWith("bootstrap").empty());
  EXPECT_TRUE(rig.callsStartingWith("create ").empty());
}

TEST(AccountAssistantControllerTest, TheEndOfTheVoiceGrantFallsBackToTextWithConnection) {
  Rig rig;
  rig.started();
  rig.gateway.bootstraps.then([&rig] {
    AccountVoiceBootstrap grant{FakeAccountAssistantGateway::kVoiceSession, "answer-sdp", std::nullopt};
    // The grant ends at a moment on the server's clock, 60 s from now. Voice still runs at 59 s
    // and is given up at 60 s, while the conversation itself has most of its ten minutes left.
    grant.expiryMs = (rig.gateway.serverNow() + 60s).millisecondsSinceEpoch();
    return grant;
  });
  rig.controller->resumeVoice();
  rig.settle();
  ASSERT_EQ(rig.view().mode, "voice");
  rig.scheduler.advanceBy(59s);
  EXPECT_EQ(rig.view().mode, "voice");
  rig.scheduler.advanceBy(1s);
  EXPECT_EQ(rig.view().failure, Failure::connection);
  EXPECT_EQ(rig.view().mode, "text");
  EXPECT_TRUE(rig.view().active());
  EXPECT_EQ(rig.voices.last().releases, 1);
  EXPECT_EQ(rig.callsStartingWith("inputMode ").back(), std::string("inputMode ") + kConversation + " text");
}

TEST(AccountAssistantControllerTest, MutingDuringAResumeKeepsTheMicrophoneOff) {
  Rig rig;
  rig.started();
  rig.controller->resumeVoice();
  rig.settle();
  ASSERT_FALSE(rig.view().muted);
  rig.controller->setMuted(true);
  // Checked without advancing the clock, because muting must not wait for the server.
  EXPECT_FALSE(rig.voices.last().microphoneOn);
  // Unmute, and mute again while the server is asked.
  rig.gateway.controls.then([&rig] { return rig.gateway.stateFor("voice", true); }, 2s);
  rig.controller->setMuted(false);
  rig.scheduler.advanceBy(1s);
  // The unmute is confirmed at 2 s, but the owner has muted again at 1 s. The reply must apply the
  // wish that holds when it arrives, so the transport is enabled with the microphone off.
  rig.controller->setMuted(true);
  rig.scheduler.advanceBy(1s);
  EXPECT_EQ(rig.voices.last().calls.back(), "enable mic=off");
  EXPECT_FALSE(rig.voices.last().microphoneOn);
  EXPECT_TRUE(rig.view().muted);
  EXPECT_EQ(rig.view().failure, std::nullopt);
}

TEST(AccountAssistantControllerTest, MutingWhileResumingALiveConnectionKeepsTheMicrophoneOff) {
  Rig rig;
  rig.started();
  rig.controller->resumeVoice();
  rig.settle();
  rig.controller->setText();  // the connection stays, muted
  rig.settle();
  ASSERT_EQ(rig.view().mode, "text");
  EXPECT_FALSE(rig.voices.last().speakerOn);
  rig.gateway.controls.then([&rig] { return rig.gateway.stateFor("voice", true); }, 2s);
  rig.controller->resumeVoice();
  rig.scheduler.advanceBy(1s);
  rig.controller->setMuted(true);
  rig.scheduler.advanceBy(1s);
  // Text mode kept the connection, so resuming voice reuses it. The mute pressed at 1 s wins over
  // the resume's usual unmuting: voice mode is on at 2 s with the microphone still off.
  EXPECT_EQ(rig.voices.lines.size(), 1u);  // no second connection
  EXPECT_EQ(rig.voices.last().calls.back(), "enable mic=off");
  EXPECT_FALSE(rig.voices.last().microphoneOn);
  EXPECT_TRUE(rig.view().muted);
  EXPECT_EQ(rig.view().mode, "voice");
}

TEST(AccountAssistantControllerTest, UnmuteInTextModeSendsNothing) {
  Rig rig;
  rig.started();
  const auto sent = rig.gateway.calls.size();
  // The view remains muted, as there is no voice mode for the microphone to serve.
  rig.controller->setMuted(false);
  rig.settle();
  EXPECT_EQ(rig.gateway.calls.size(), sent);
  EXPECT_TRUE(rig.view().muted);
}

// Builds a caption piece that ends 100 after its start. "Hello " at 100 thus ends at 200, exactly
// where "there" begins.
AccountCaptionEvent caption(std::string id, std::string type, std::string delta, std::int64_t start) {
  return AccountCaptionEvent{std::move(id), std::move(type), std::move(delta), start, start + 100};
}

TEST(AccountAssistantControllerTest, CaptionsShowAndAConflictingReplayEndsVoiceWithConnection) {
  Rig rig;
  rig.started();
  rig.controller->startVoice();  // in the conversation there is: no second create
  rig.settle();
  ASSERT_EQ(rig.controller->state(), "voice");
  EXPECT_EQ(rig.callsStartingWith("create ").size(), 1u);
  FakeAccountVoiceLine& line = rig.voices.last();
  line.caption(caption("e2", std::string(kAccountOutputTranscriptDelta), "there", 200));
  // This piece arrives after "there" but starts earlier, so the text is put together by start time
  // and not by arrival. The owner's words go into a caption of their own.
  line.caption(caption("e1", std::string(kAccountOutputTranscriptDelta), "Hello ", 100));
  line.caption(caption("u1", std::string(kAccountInputTranscriptDelta), "How?", 50));
  line.caption(caption("e1", std::string(kAccountOutputTranscriptDelta), "Hello ", 100));  // a replay
  rig.settle();
  EXPECT_EQ(rig.view().assistantCaption, "Hello there");
  EXPECT_EQ(rig.view().userCaption, "How?");
  EXPECT_EQ(rig.view().failure, std::nullopt);

  // The same id with the same content was counted once above. The same id with different content
  // cannot be reconciled, so the connection is given up and the conversation continues in text.
  line.caption(caption("e1", std::string(kAccountOutputTranscriptDelta), "Goodbye", 100));
  rig.settle();
  EXPECT_EQ(rig.view().failure, Failure::connection);
  EXPECT_EQ(rig.view().mode, "text");
  EXPECT_TRUE(rig.view().active());
  EXPECT_EQ(line.releases, 1);
}

TEST(AccountAssistantControllerTest, SpeechRenewsTheLeaseAndARefusedRenewalDropsTheConversation) {
  Rig rig;
  rig.started();
  rig.controller->resumeVoice();
  rig.settle();
  const auto activities = rig.callsStartingWith("activity").size();
  rig.voices.last().caption(caption("u1", std::string(kAccountInputTranscriptDelta), "Hi", 0));
  rig.settle();
  // One piece of the owner's speech leads to exactly one renewal.
  EXPECT_EQ(rig.callsStartingWith("activity").size(), activities + 1);
  ASSERT_TRUE(rig.view().active());

  rig.gateway.activity.then([]() -> bool { throw ZelvaneApiException(403, "lease_refused", "/lease"); });
  // A new id and a later start make this fresh speech and not a replay, so it asks for another
  // renewal. The 403 drops the whole conversation, where a transport failure would fall back to
  // text, and its stop is sent at once.
  rig.voices.last().caption(caption("u2", std::string(kAccountInputTranscriptDelta), " again", 200));
  rig.settle();
  EXPECT_EQ(rig.view().failure, Failure::authentication);
  EXPECT_EQ(rig.view().conversationId, std::nullopt);
  EXPECT_EQ(rig.callsStartingWith("stop ").size(), 1u);
}

TEST(AccountAssistantControllerTest, ATransportFailureWhileLiveFallsBackAndLaterEventsAreIgnored) {
  Rig rig;
  rig.started();
  rig.controller->resumeVoice();
  rig.settle();
  FakeAccountVoiceLine& line = rig.voices.last();
  // This failure comes from a connection already in use, not from the set-up. With both listener
  // lists empty afterwards, nothing the released transport still reports can reach the controller.
  line.failure(Failure::playback);
  rig.settle();
  EXPECT_EQ(rig.view().failure, Failure::playback);
  EXPECT_EQ(rig.view().mode, "text");
  EXPECT_TRUE(line.captionListeners.empty());
  EXPECT_TRUE(line.failureListeners.empty());
  EXPECT_EQ(line.releases, 1);
}

}  // namespace
}  // namespace zelvane
