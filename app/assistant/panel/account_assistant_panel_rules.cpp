/*
 * Works out what the panel shows from a controller view, without keeping state or touching the
 * interface. The layout function takes the view, whether a controller exists and the language's
 * texts, and fills a plain struct; the other functions format the countdown and decide when the
 * question is emptied or sent.
 */
#include "app/assistant/panel/account_assistant_panel_rules.h"

#include <chrono>
#include <cstdio>

namespace zelvane {

AccountAssistantView idleAccountAssistantView() { return AccountAssistantView{}; }

std::string accountAssistantCountdown(Duration remaining) {
  // The cast drops fractions, so 59.9 seconds count as 59.
  const long long seconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(remaining).count());
  char text[32];
  // 599 seconds give 599 / 60 = 9 and 599 % 60 = 59, so "09:59". Minutes are not wrapped into
  // hours: 6000 seconds read "100:00".
  std::snprintf(text, sizeof text, "%02lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

AccountAssistantPanelLayout accountAssistantPanelLayout(const AccountAssistantView& view, bool hasController,
                                                        const AccountAssistantCopy& copy) {
  AccountAssistantPanelLayout layout;
  layout.active = view.active();
  // Each branch sets only its own buttons and the rest keep their false defaults, so start and
  // resume buttons are never enabled together.
  if (layout.active) {
    layout.showCountdown = view.remaining.has_value();
    if (view.remaining) {
      layout.countdown = std::string(copy.text("remaining")) + " " + accountAssistantCountdown(*view.remaining);
    }
    layout.showNearEnd = view.nearEnd;
    layout.showExisting = view.existing;
    // A key and not a text; the model looks it up in the current language.
    layout.inputStatusKey = view.muted ? "muted" : "listening";
    layout.textEnabled = !view.busy;
    layout.resumeVoiceEnabled = !view.busy;
    layout.showMute = view.mode == "voice";
    layout.showQuestion = !view.existing;
    layout.questionEnabled = layout.showQuestion && !view.busy;
    layout.sendEnabled = layout.showQuestion && !view.busy;
  } else {
    layout.startTextEnabled = !view.busy && hasController;
    layout.startVoiceEnabled = !view.busy && hasController;
  }
  layout.muteEnabled = true;
  layout.muteTooltipKey = view.muted ? "unmute" : "mute";
  layout.muteGlyph = view.muted ? "microphoneOff" : "microphone";
  layout.stopEnabled = true;
  layout.showProgress = view.busy;
  // Outside the branch above, so a failure still shows when the conversation is no longer active.
  if (view.failure) {
    layout.showFailure = true;
    layout.failureText = std::string(copy.failure(*view.failure));
  }
  layout.showSentQuestion = !view.question.empty();
  layout.showAnswer = !view.answer.empty();
  layout.showUserCaption = !view.userCaption.empty();
  layout.showAssistantCaption = !view.assistantCaption.empty();
  return layout;
}

// An inactive but busy view keeps the question, so typed text survives while an operation is
// pending.
bool accountAssistantPanelClearsQuestion(const AccountAssistantView& view) { return !view.active() && !view.busy; }

std::optional<std::string> accountAssistantQuestionToSend(const std::string& fieldText) {
  // Only these six ASCII characters are trimmed; a no-break space stays. None of them occurs
  // inside a multi-byte UTF-8 character, so trimming cannot split one.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t begin = 0;
  std::size_t end = fieldText.size();
  while (begin < end && space(fieldText[begin])) ++begin;
  while (end > begin && space(fieldText[end - 1])) --end;
  // For "  hi " begin stops at 2 and end at 4, giving "hi"; for blanks only, begin runs up to end
  // and nothing is sent.
  if (begin == end) return std::nullopt;
  return fieldText.substr(begin, end - begin);
}

}  // namespace zelvane
