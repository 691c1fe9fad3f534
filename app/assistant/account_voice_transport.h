// What the assistant's voice mode asks of a voice connection: capture the
// microphone (silent until enabled), produce the local SDP offer, apply the
// voice service's answer, play the remote audio and report the captions and
// failures the connection brings. One transport serves one voice attempt:
// after dispose it is never used again. WebRtcAccountVoiceTransport
// (app/assistant/voice/) is the real one.
#pragma once

#include <qcorotask.h>

#include <functional>
#include <memory>
#include <string>

#include "app/assistant/account_assistant_exception.h"
#include "app/assistant/account_caption_event.h"

namespace zelvane {

class AccountVoiceTransport {
 public:
  using CaptionListener = std::function<void(const AccountCaptionEvent& event)>;
  using FailureListener = std::function<void(AccountAssistantFailure failure)>;

  virtual ~AccountVoiceTransport() = default;

  // Every task fails with AccountAssistantException: prepare with
  // `permission`; offer with `permission` without a capture, else
  // `connection`; connect with `connection`; enable with `playback` (and
  // `connection` once disposed).
  virtual QCoro::Task<void> prepare() = 0;
  virtual QCoro::Task<std::string> offer() = 0;
  virtual QCoro::Task<void> connect(std::string answerSdp) = 0;
  virtual QCoro::Task<void> enable(bool microphoneOn) = 0;
  // Both at once and never failing; a later volume error of the first comes
  // as `playback` on the failures.
  virtual void muteImmediately() = 0;
  virtual void muteMicrophoneImmediately() = 0;
  // Releases everything once (a second call does nothing); every release
  // step runs, and the last step's failure, if any, is passed on. No event
  // follows it.
  virtual QCoro::Task<void> dispose() = 0;

  // Events reach the listeners on the UI thread at once; the ids remove them.
  virtual int addCaptionListener(CaptionListener listener) = 0;
  virtual void removeCaptionListener(int id) = 0;
  virtual int addFailureListener(FailureListener listener) = 0;
  virtual void removeFailureListener(int id) = 0;
};

// A new transport for each voice start.
using AccountVoiceTransportFactory = std::function<std::unique_ptr<AccountVoiceTransport>()>;

}  // namespace zelvane
