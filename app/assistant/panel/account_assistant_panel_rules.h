// What the assistant panel shows for one view of its controller, as plain
// values the view binds: which rows are there, which buttons are enabled,
// the countdown and the failure's text. Without a controller the panel shows
// the fixed idle view.
#pragma once

#include <string>

#include "app/assistant/account_assistant_controller.h"
#include "app/assistant/panel/account_assistant_copy.h"
#include "app/core/utc_instant.h"

namespace zelvane {

// The view the panel shows without a controller: text mode, nothing said,
// not busy, muted, not existing, not near end, no failure.
AccountAssistantView idleAccountAssistantView();

// The countdown of a remaining time: its whole seconds as mm:ss, each at
// least two digits ("09:59"; "10:00"; a negative time reads "00:00").
std::string accountAssistantCountdown(Duration remaining);

struct AccountAssistantPanelLayout {
  // Active conversation: the duration line and the countdown (with a
  // remaining time), the near-end warning, the existing notice, the input
  // status.
  bool active = false;
  bool showCountdown = false;
  std::string countdown;  // "Remaining 09:59"
  bool showNearEnd = false;
  bool showExisting = false;
  std::string inputStatusKey;  // "muted" or "listening"

  // Buttons of an active conversation: "resumeText" and "resume" (enabled
  // when not busy); in voice mode the microphone button; Stop (always
  // enabled).
  bool textEnabled = false;
  bool resumeVoiceEnabled = false;
  bool showMute = false;
  bool muteEnabled = true;
  std::string muteTooltipKey;  // "unmute" when muted, else "mute"
  std::string muteGlyph;       // "microphoneOff" when muted, else "microphone"
  bool stopEnabled = true;

  // Without an active conversation: Start Text and Start Voice, enabled when
  // not busy and a controller exists.
  bool startTextEnabled = false;
  bool startVoiceEnabled = false;

  // The question field and Send: active and not existing; enabled when not busy.
  bool showQuestion = false;
  bool questionEnabled = false;
  bool sendEnabled = false;

  bool showProgress = false;
  bool showFailure = false;
  std::string failureText;
  // The owner's question as sent, on the owner's side above the answer.
  bool showSentQuestion = false;
  bool showAnswer = false;
  bool showUserCaption = false;
  bool showAssistantCaption = false;
};

AccountAssistantPanelLayout accountAssistantPanelLayout(const AccountAssistantView& view, bool hasController,
                                                        const AccountAssistantCopy& copy);

// Whether the panel empties its question field on this view: the
// conversation is neither active nor busy (it ended, or none runs).
bool accountAssistantPanelClearsQuestion(const AccountAssistantView& view);

// The text Send passes on: the field's text trimmed, or none when nothing
// but white space is left.
std::optional<std::string> accountAssistantQuestionToSend(const std::string& fieldText);

// The question field holds at most this many characters.
inline constexpr int kAccountAssistantQuestionMaxLength = 600;

}  // namespace zelvane
