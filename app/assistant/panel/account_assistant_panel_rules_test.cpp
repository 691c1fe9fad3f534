// The panel's rules over the controller's view: the countdown's mm:ss, which
// rows show and which buttons are enabled in each state (Stop and the
// microphone stay enabled while busy), the failure's text, when the question
// field is emptied, and what Send passes on.
#include "app/assistant/panel/account_assistant_panel_rules.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// Built before the tests run and only read afterwards, so they can share it.
const AccountAssistantCopy kEnglish = AccountAssistantCopy::fromLanguage("en");

// A conversation in the default mode, used as the base that each test changes for its own case.
// 599'400ms lies between two whole seconds on purpose: a countdown that rounded up would show
// 10:00 instead of 09:59.
AccountAssistantView activeView() {
  AccountAssistantView view;
  view.conversationId = "c-1";
  view.remaining = 599'400ms;
  return view;
}

TEST(AccountAssistantPanelRulesTest, TheCountdownIsWholeMinutesAndSecondsWithTwoDigitsEach) {
  // Fractions of a second are dropped, not rounded: 599'999ms is 599 whole seconds, 9 x 60 + 59,
  // so "09:59". Less than one second already reads "00:00", and a negative rest is held at zero.
  // Minutes are not carried into hours, so 6000s gives "100:00" and the text grows by one digit.
  const std::vector<std::pair<Duration, std::string>> cases{
      {600s, "10:00"}, {599'999ms, "09:59"}, {599s, "09:59"}, {61s, "01:01"}, {59'999ms, "00:59"},
      {1s, "00:01"},   {999ms, "00:00"},     {0ms, "00:00"},  {-5s, "00:00"}, {6000s, "100:00"},
  };
  for (const auto& [remaining, text] : cases) {
    // The input is printed as well, because 999ms, 0ms and -5s share one expected text and a
    // failure could not be told apart by it.
    EXPECT_EQ(accountAssistantCountdown(remaining), text) << remaining.count();
  }
  const AccountAssistantPanelLayout layout = accountAssistantPanelLayout(activeView(), true, kEnglish);
  EXPECT_TRUE(layout.showCountdown);
  EXPECT_EQ(layout.countdown, "Remaining 09:59");
  EXPECT_EQ(accountAssistantPanelLayout(activeView(), true, AccountAssistantCopy::fromLanguage("de")).countdown,
            "Verbleibend 09:59");
}

TEST(AccountAssistantPanelRulesTest, AConversationWithoutADeadlineHasNoCountdown) {
  AccountAssistantView view = activeView();
  // No deadline is not the same as a deadline of zero: without a value the conversation stays
  // active and just loses its countdown, while 0ms ends it, as the "time up" row below shows.
  view.remaining.reset();
  const AccountAssistantPanelLayout layout = accountAssistantPanelLayout(view, true, kEnglish);
  EXPECT_TRUE(layout.active);
  EXPECT_FALSE(layout.showCountdown);
  EXPECT_TRUE(layout.countdown.empty());
}

// The buttons and rows of each state, one row per case.
TEST(AccountAssistantPanelRulesTest, RowsAndEnabledButtonsPerState) {
  // The rows are filled by position: name, view, hasController, then eleven expected flags in the
  // order declared here. Two swapped flags would still compile, so a new field needs its value at
  // the same place in each row.
  struct Case {
    const char* name;
    AccountAssistantView view;
    bool hasController;
    // Expected.
    bool active, startText, startVoice, text, resumeVoice, showMute, showQuestion, questionEnabled, send, progress,
        existing;
  };
  AccountAssistantView busyIdle;
  busyIdle.busy = true;
  AccountAssistantView textMode = activeView();
  AccountAssistantView busyText = activeView();
  busyText.busy = true;
  AccountAssistantView existing = activeView();
  existing.existing = true;
  AccountAssistantView voice = activeView();
  voice.mode = "voice";
  voice.muted = false;
  // Copied after mode and muted are set, so that it differs from the voice case by busy alone.
  AccountAssistantView busyVoice = voice;
  busyVoice.busy = true;
  // Keeps its conversation id. The zero rest alone makes it count as ended, which is why its row
  // expects the same as "idle".
  AccountAssistantView timeUp = activeView();
  timeUp.remaining = 0ms;
  // While busy the question field stays in view but is disabled, so the row does not jump during a
  // turn. An existing conversation hides the field until the user resumes by text or voice.
  // Without a controller even the idle view offers no start button.
  const std::vector<Case> cases{
      {"no controller", idleAccountAssistantView(), false, false, false, false, false, false, false, false, false,
       false, false, false},
      {"idle", idleAccountAssistantView(), true, false, true, true, false, false, false, false, false, false, false,
       false},
      {"idle busy", busyIdle, true, false, false, false, false, false, false, false, false, false, true, false},
      {"text", textMode, true, true, false, false, true, true, false, true, true, true, false, false},
      {"text busy", busyText, true, true, false, false, false, false, false, true, false, false, true, false},
      {"existing", existing, true, true, false, false, true, true, false, false, false, false, false, true},
      {"voice", voice, true, true, false, false, true, true, true, true, true, true, false, false},
      {"voice busy", busyVoice, true, true, false, false, false, false, true, true, false, false, true, false},
      {"time up", timeUp, true, false, true, true, false, false, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // All rows run through the same checks, so the trace is what names the failing one.
    SCOPED_TRACE(c.name);
    const AccountAssistantPanelLayout layout = accountAssistantPanelLayout(c.view, c.hasController, kEnglish);
    EXPECT_EQ(layout.active, c.active);
    EXPECT_EQ(layout.startTextEnabled, c.startText);
    EXPECT_EQ(layout.startVoiceEnabled, c.startVoice);
    EXPECT_EQ(layout.textEnabled, c.text);
    EXPECT_EQ(layout.resumeVoiceEnabled, c.resumeVoice);
    EXPECT_EQ(layout.showMute, c.showMute);
    EXPECT_EQ(layout.showQuestion, c.showQuestion);
    EXPECT_EQ(layout.questionEnabled, c.questionEnabled);
    EXPECT_EQ(layout.sendEnabled, c.send);
    EXPECT_EQ(layout.showProgress, c.progress);
    EXPECT_EQ(layout.showExisting, c.existing);
    // Stop and the microphone never wait for a running operation.
    EXPECT_TRUE(layout.stopEnabled);
    // This holds in every row, also without a conversation, so the flag says nothing about whether
    // the button is on screen; showMute decides that.
    EXPECT_TRUE(layout.muteEnabled);
  }
}

TEST(AccountAssistantPanelRulesTest, TheInputStatusAndTheMicrophoneButtonFollowMuted) {
  AccountAssistantView view = activeView();
  view.mode = "voice";
  // The status and the glyph tell the present state, the tooltip tells what a click will do. Muted
  // therefore pairs "microphoneOff" with "unmute".
  view.muted = true;
  AccountAssistantPanelLayout layout = accountAssistantPanelLayout(view, true, kEnglish);
  EXPECT_EQ(layout.inputStatusKey, "muted");
  EXPECT_EQ(layout.muteTooltipKey, "unmute");
  EXPECT_EQ(layout.muteGlyph, "microphoneOff");
  view.muted = false;
  layout = accountAssistantPanelLayout(view, true, kEnglish);
  EXPECT_EQ(layout.inputStatusKey, "listening");
  EXPECT_EQ(layout.muteTooltipKey, "mute");
  EXPECT_EQ(layout.muteGlyph, "microphone");
}

TEST(AccountAssistantPanelRulesTest, NearEndFailureTurnsAndCaptionsShowWhenThere) {
  AccountAssistantView view = activeView();
  // The view carries nearEnd as a flag of its own, so the test sets it beside the remaining time.
  view.remaining = 29s;
  view.nearEnd = true;
  view.failure = AccountAssistantFailure::connection;
  view.question = "Where are my devices?";
  view.answer = "Open Profile.";
  view.userCaption = "How do I";
  AccountAssistantPanelLayout layout = accountAssistantPanelLayout(view, true, kEnglish);
  EXPECT_TRUE(layout.showNearEnd);
  EXPECT_EQ(layout.countdown, "Remaining 00:29");
  EXPECT_TRUE(layout.showFailure);
  EXPECT_EQ(layout.failureText, "The voice connection was lost. Continue in Text or retry Voice.");
  EXPECT_TRUE(layout.showSentQuestion);
  EXPECT_TRUE(layout.showAnswer);
  EXPECT_TRUE(layout.showUserCaption);
  EXPECT_FALSE(layout.showAssistantCaption);

  // The end by time: idle again with its failure, the start buttons back.
  AccountAssistantView ended = idleAccountAssistantView();
  // A failure needs no conversation to be shown, so the reason for the end stays readable next to
  // the start buttons.
  ended.failure = AccountAssistantFailure::duration;
  layout = accountAssistantPanelLayout(ended, true, kEnglish);
  EXPECT_FALSE(layout.showNearEnd);
  EXPECT_EQ(layout.failureText, "The 10-minute conversation has ended.");
  EXPECT_TRUE(layout.startTextEnabled);
  EXPECT_FALSE(layout.showSentQuestion);
  EXPECT_FALSE(layout.showAnswer);
}

TEST(AccountAssistantPanelRulesTest, TheQuestionIsEmptiedOnlyWhenNothingRunsOrIsActive) {
  AccountAssistantView view = activeView();
  // Text typed during a conversation must survive each refresh of the view.
  EXPECT_FALSE(accountAssistantPanelClearsQuestion(view));
  view.busy = true;
  EXPECT_FALSE(accountAssistantPanelClearsQuestion(view));
  AccountAssistantView idle = idleAccountAssistantView();
  idle.busy = true;  // a create is running: the field stays
  EXPECT_FALSE(accountAssistantPanelClearsQuestion(idle));
  idle.busy = false;
  EXPECT_TRUE(accountAssistantPanelClearsQuestion(idle));
  AccountAssistantView timeUp = activeView();
  // The id is still set, but with no time left the conversation counts as over and the field is
  // emptied.
  timeUp.remaining = 0ms;
  EXPECT_TRUE(accountAssistantPanelClearsQuestion(timeUp));
}

TEST(AccountAssistantPanelRulesTest, SendPassesTheTrimmedTextOrNothing) {
  // Only the ends are trimmed; the spaces between the words stay.
  EXPECT_EQ(accountAssistantQuestionToSend("  How do I add a device?\n"), "How do I add a device?");
  EXPECT_EQ(accountAssistantQuestionToSend("a"), "a");
  // Blank input gives no value rather than an empty string, and the floating button's send() then
  // returns without calling the controller.
  EXPECT_EQ(accountAssistantQuestionToSend(" \t\n "), std::nullopt);
  EXPECT_EQ(accountAssistantQuestionToSend(""), std::nullopt);
}

}  // namespace
}  // namespace zelvane
