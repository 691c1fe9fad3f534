// Runs one assistant conversation for the assistant panel: creates or adopts
// the conversation, sends text turns, switches the server between text and
// voice input, runs the voice connection, keeps the conversation's deadline
// on the monotonic clock, polls the server every 5 s, maps every error to one
// AccountAssistantFailure and drops the conversation when the session
// changes. The panel binds the properties below; each visible change emits
// `changed` (never after `dispose`), except that new captions are shown once
// per 16 ms frame on the scheduler, however many arrive in it (an earlier
// notification shows them too). One controller per open panel.
//
// Every operation runs on the UI thread; stale work is recognised by a
// request counter, the session lifecycle's generation and, for voice, a
// voice generation. Only one operation runs at a time: a second press while
// busy is ignored. Stop, the end of the conversation, a switch to text and an
// authentication change overtake a running operation, whose result and
// failure are then dropped.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/assistant/account_assistant_cleanup_coordinator.h"
#include "app/assistant/account_assistant_exception.h"
#include "app/assistant/account_assistant_gateway.h"
#include "app/assistant/account_monotonic_clock.h"
#include "app/assistant/account_voice_transport.h"
#include "app/core/async/scheduler.h"
#include "app/core/secure_random.h"
#include "app/core/utc_instant.h"

namespace zelvane {

// A snapshot of the controller, never changed once made.
struct AccountAssistantView {
  std::optional<std::string> conversationId;
  std::optional<Duration> remaining;  // none without a deadline (unlimited)
  std::string mode = "text";          // "text" or "voice"
  // The owner's question as sent: the turn on its way from the moment it is
  // sent, else the one `answer` answers; empty when none.
  std::string question;
  // The last text answer; empty while a newer question waits for its own.
  std::string answer;
  std::string userCaption;
  std::string assistantCaption;
  bool busy = false;
  bool muted = true;
  bool existing = false;
  bool nearEnd = false;
  bool voiceAvailable = true;
  std::optional<AccountAssistantFailure> failure;

  // A conversation is adopted and its time is not up.
  bool active() const { return conversationId.has_value() && (!remaining || remaining->count() > 0); }
};

// The failure kind of the error being handled (call inside a catch block or
// with a captured exception): an AccountAssistantException's own; for a
// ZelvaneApiException 401/403 `authentication`, 409 `conflict`, the error
// texts "account_conversation_incomplete_output" `incomplete`,
// "account_conversation_oversize_output" `oversize`,
// "account_conversation_provider_rejected" `provider`; everything else
// `unavailable`.
AccountAssistantFailure accountFailure(std::exception_ptr error);

// What the controller needs besides the gateway and the coordinator; all
// outlive the controller.
struct AccountAssistantControllerServices {
  Scheduler* scheduler = nullptr;                // the 1 s tick, the deadline timers
  const AccountMonotonicClock* clock = nullptr;  // processAccountMonotonicClock() in the app
  SecureRandom* random = nullptr;                // request ids
  AccountVoiceTransportFactory voiceTransports;  // a new transport per voice start; none: no voice
};

class AccountAssistantController : public QObject {
  Q_OBJECT
  // "idle", "busy", "existing", "text" or "voice".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(bool active READ active NOTIFY changed)
  // The countdown: whether there is one, and its minutes and seconds as two
  // digits each ("09", "59").
  Q_PROPERTY(bool hasCountdown READ hasCountdown NOTIFY changed)
  Q_PROPERTY(QString countdownMinutes READ countdownMinutes NOTIFY changed)
  Q_PROPERTY(QString countdownSeconds READ countdownSeconds NOTIFY changed)
  Q_PROPERTY(bool nearEnd READ nearEnd NOTIFY changed)
  Q_PROPERTY(QString mode READ mode NOTIFY changed)
  Q_PROPERTY(QString question READ question NOTIFY changed)
  Q_PROPERTY(QString answer READ answer NOTIFY changed)
  Q_PROPERTY(QString userCaption READ userCaption NOTIFY changed)
  Q_PROPERTY(QString assistantCaption READ assistantCaption NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool muted READ muted NOTIFY changed)
  Q_PROPERTY(bool existing READ existing NOTIFY changed)
  Q_PROPERTY(bool voiceAvailable READ voiceAvailable NOTIFY changed)
  // The failure's member name ("authentication", "duration", ...) or "".
  Q_PROPERTY(QString failure READ failure NOTIFY changed)

 public:
  // Starts the 1 s periodic timer at once.
  AccountAssistantController(AccountAssistantCleanupCoordinator& cleanup, AccountAssistantGateway& gateway,
                             std::string languageTag, AccountAssistantControllerServices services,
                             QObject* parent = nullptr);
  // Disposes.
  ~AccountAssistantController() override;

  AccountAssistantView view() const;

  QString state() const;
  bool active() const;
  bool hasCountdown() const;
  QString countdownMinutes() const;
  QString countdownSeconds() const;
  bool nearEnd() const;
  QString mode() const;
  QString question() const;
  QString answer() const;
  QString userCaption() const;
  QString assistantCaption() const;
  bool busy() const;
  bool muted() const;
  bool existing() const;
  bool voiceAvailable() const;
  QString failure() const;

  // Starts a conversation in text mode, or adopts the active one the server
  // still has (then `existing` until resumed or stopped).
  Q_INVOKABLE void create();
  // Sends one question (trimmed; an empty one shows `conflict`).
  Q_INVOKABLE void ask(const QString& text);
  void sendText(const std::string& text);
  // Switches to text input at once, then confirms it with the server.
  Q_INVOKABLE void setText();
  // Continues an adopted conversation in text.
  Q_INVOKABLE void resumeText();
  // Voice: creates a conversation first when none is adopted.
  Q_INVOKABLE void startVoice();
  // Voice in the adopted conversation (no create).
  Q_INVOKABLE void resumeVoice();
  // Muting is immediate and local; unmuting asks the server for voice mode
  // again and does nothing in text mode.
  Q_INVOKABLE void setMuted(bool muted);
  Q_INVOKABLE void mute() { setMuted(true); }
  // Ends the conversation; it is stopped on the server through the coordinator.
  Q_INVOKABLE void stop();
  Q_INVOKABLE void updateIdleLocale(const QString& languageTag);
  // Ends everything; no `changed` afterwards.
  Q_INVOKABLE void dispose();

  // The timer step (every second and when the deadline timer fires).
  void tick();
  // Drops the conversation after a session change (shows `authentication`).
  void authenticationChanged();

 signals:
  void changed();

 public:
  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zelvane
