// The heartbeat screen: the owner sees the state of the check-ins, checks in
// and changes the check-in frequency. The screen holds no session, token or
// key; the home shell hands it callbacks that do the work (the check-in, the
// frequency change behind the owner-change code) and the screen starts them,
// shows their progress and words their results. Its view binds to this
// controller; the controller lives as long as the screen is shown, and a
// step that finishes after it went only still records a check-in's receipt
// in the view model.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/heartbeat/heartbeat_receipt.h"
#include "app/core/clock.h"
#include "app/home/heartbeat/heartbeat_screen_copy.h"
#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/records/heartbeat_status.h"
#include "app/screen_kit/readable_messages.h"

namespace zelvane {

// What the screen reads from and writes to the signed-in account's view
// model. HeartbeatScreenAppStateModel below adapts the app's view model.
class HeartbeatScreenModel {
 public:
  virtual ~HeartbeatScreenModel() = default;
  virtual HeartbeatStatus heartbeatStatus() const = 0;
  virtual int heartbeatFrequencyDays() const = 0;
  virtual void recordHeartbeat(const QDateTime& checkInTime, int frequencyDays,
                               std::int64_t ownerReleaseGeneration) = 0;
  virtual void setHeartbeatFrequencyDays(int days) = 0;
  // Calls `changed` (while `context` lives) whenever the model changes.
  virtual void followChanges(QObject* context, std::function<void()> changed) = 0;
};

// The model over a view model type with heartbeatStatus(),
// heartbeatFrequencyDays(), recordHeartbeat(...), setHeartbeatFrequencyDays()
// and a changed() signal. Once the view model is gone it reads an empty
// heartbeat and writes nothing.
template <typename AppState>
class HeartbeatScreenAppStateModel final : public HeartbeatScreenModel {
 public:
  explicit HeartbeatScreenAppStateModel(AppState& state) : state_(&state) {}
  HeartbeatStatus heartbeatStatus() const override { return state_ ? state_->heartbeatStatus() : HeartbeatStatus{}; }
  int heartbeatFrequencyDays() const override { return state_ ? state_->heartbeatFrequencyDays() : 30; }
  void recordHeartbeat(const QDateTime& checkInTime, int frequencyDays, std::int64_t generation) override {
    if (state_) state_->recordHeartbeat(checkInTime, frequencyDays, generation);
  }
  void setHeartbeatFrequencyDays(int days) override {
    if (state_) state_->setHeartbeatFrequencyDays(days);
  }
  void followChanges(QObject* context, std::function<void()> changed) override {
    if (state_) QObject::connect(state_.data(), &AppState::changed, context, std::move(changed));
  }

 private:
  QPointer<AppState> state_;
};

// One check-in run: the pending attempt key in, the receipt out.
using HeartbeatScreenRecord = std::function<QCoro::Task<HeartbeatReceipt>(std::string attemptKey)>;
// One frequency change: 15, 30, 60 or 90 in, the frequency in force out.
using HeartbeatScreenUpdateFrequency = std::function<QCoro::Task<int>(int days)>;

// The inputs the home shell builds the screen with.
struct HeartbeatScreenInputs {
  std::shared_ptr<HeartbeatScreenModel> model;
  HeartbeatScreenRecord onRecordHeartbeat;
  HeartbeatScreenUpdateFrequency onUpdateHeartbeatFrequency;
  // True while the authentication the shell built the screen under is current.
  std::function<bool()> isAuthenticationCurrent;
  // A fresh UUID v4.
  std::function<std::string()> newAttemptKey;
  bool showLevel2CheckInPrompt = false;
  std::function<void()> onDismissLevel2CheckInPrompt;
  // Where the screen's snack bars go; none: no snack bar.
  std::shared_ptr<const ReadableMessageContext> messages;
  // The present time for the progress of the interval; must outlive the screen.
  const Clock* clock = nullptr;
};

inline constexpr char kHeartbeatReceiptNotAccepted[] = "Remote heartbeat sync was not accepted.";

class HeartbeatScreenController final : public QObject {
  Q_OBJECT
  // Texts of the copy and the catalogue in the active language.
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)
  Q_PROPERTY(QString eyebrow READ eyebrow NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
  Q_PROPERTY(QString healthyHeadline READ healthyHeadline NOTIFY changed)
  Q_PROPERTY(QString lastCheckInLabel READ lastCheckInLabel NOTIFY changed)
  Q_PROPERTY(QString nextCheckInLabel READ nextCheckInLabel NOTIFY changed)
  Q_PROPERTY(QString completedLabel READ completedLabel NOTIFY changed)
  Q_PROPERTY(QString checkInAction READ checkInAction NOTIFY changed)
  Q_PROPERTY(QString configurationTitle READ configurationTitle NOTIFY changed)
  Q_PROPERTY(QString frequencyLabel READ frequencyLabel NOTIFY changed)
  Q_PROPERTY(QString timelineTitle READ timelineTitle NOTIFY changed)
  Q_PROPERTY(QString historyEntryStatus READ historyEntryStatus NOTIFY changed)
  Q_PROPERTY(QString closeLabel READ closeLabel NOTIFY changed)
  Q_PROPERTY(QString level2PromptText READ level2PromptText NOTIFY changed)
  Q_PROPERTY(QString checkInRecordedText READ checkInRecordedText NOTIFY changed)
  Q_PROPERTY(QString restoreActionLabel READ restoreActionLabel NOTIFY changed)
  // The hero card.
  Q_PROPERTY(bool hasLastCheckIn READ hasLastCheckIn NOTIFY changed)
  Q_PROPERTY(bool showsRing READ showsRing NOTIFY changed)
  Q_PROPERTY(QString headline READ headline NOTIFY changed)
  Q_PROPERTY(QString summary READ summary NOTIFY changed)
  Q_PROPERTY(QString lastCheckInText READ lastCheckInText NOTIFY changed)
  Q_PROPERTY(QString nextCheckInText READ nextCheckInText NOTIFY changed)
  Q_PROPERTY(int ringTotal READ ringTotal NOTIFY changed)
  Q_PROPERTY(int ringLit READ ringLit NOTIFY changed)
  Q_PROPERTY(int particleShape READ particleShape NOTIFY changed)
  Q_PROPERTY(double particleIntensity READ particleIntensity NOTIFY changed)
  Q_PROPERTY(int heroCheckInState READ heroCheckInState NOTIFY changed)
  Q_PROPERTY(bool checkInEnabled READ checkInEnabled NOTIFY changed)
  // The check-in feedback.
  Q_PROPERTY(int feedback READ feedback NOTIFY changed)
  Q_PROPERTY(QString feedbackText READ feedbackText NOTIFY changed)
  Q_PROPERTY(int feedbackTone READ feedbackTone NOTIFY changed)
  Q_PROPERTY(QString feedbackGlyph READ feedbackGlyph NOTIFY changed)
  Q_PROPERTY(bool feedbackAnnounced READ feedbackAnnounced NOTIFY changed)
  Q_PROPERTY(bool showRestoreAction READ showRestoreAction NOTIFY changed)
  // The configuration.
  Q_PROPERTY(int frequencyDays READ frequencyDays NOTIFY changed)
  Q_PROPERTY(QString frequencyValue READ frequencyValue NOTIFY changed)
  Q_PROPERTY(bool frequencyChipsEnabled READ frequencyChipsEnabled NOTIFY changed)
  Q_PROPERTY(int frequencyFeedback READ frequencyFeedback NOTIFY changed)
  Q_PROPERTY(QString frequencyFeedbackText READ frequencyFeedbackText NOTIFY changed)
  Q_PROPERTY(int frequencyFeedbackTone READ frequencyFeedbackTone NOTIFY changed)
  Q_PROPERTY(QString frequencyFeedbackGlyph READ frequencyFeedbackGlyph NOTIFY changed)
  Q_PROPERTY(bool frequencyFeedbackAnnounced READ frequencyFeedbackAnnounced NOTIFY changed)
  // The level-2 prompt and the timeline.
  Q_PROPERTY(bool showLevel2Prompt READ showLevel2Prompt NOTIFY changed)
  Q_PROPERTY(QVariantList historyRows READ historyRows NOTIFY changed)

 public:
  enum class Feedback { idle, loading, success, error, outcome };
  enum class FrequencyFeedback { idle, saving, saved, locked, error };
  static constexpr int kFrequencyChoices[] = {15, 30, 60, 90};

  HeartbeatScreenController(HeartbeatScreenInputs inputs, ZelvaneLocale locale, QObject* parent = nullptr);
  ~HeartbeatScreenController() override;

  // A rebuild by the shell: a new language, a new prompt flag (from false
  // to true it shows a closed prompt again).
  void setLocale(ZelvaneLocale locale);
  void setShowLevel2CheckInPrompt(bool show);

  // The hero button and the restore button: nothing while a check-in runs.
  Q_INVOKABLE void recordHeartbeat();
  // A frequency chip.
  Q_INVOKABLE void selectFrequency(int days);
  Q_INVOKABLE void dismissLevel2CheckInPrompt();

  // Layout measures for the view.
  Q_INVOKABLE bool twoColumns(double availableWidth) const;
  Q_INVOKABLE double ringDiameter(bool pointerDensity, double textScale) const;
  Q_INVOKABLE bool ringBeside(double contentWidth, double diameter, double textScale) const;

  bool rightToLeft() const;
  QString eyebrow() const { return utf8(copy_->eyebrow); }
  QString title() const { return utf8(copy_->title); }
  QString subtitle() const { return utf8(copy_->subtitle); }
  QString healthyHeadline() const { return utf8(copy_->healthyHeadline); }
  QString lastCheckInLabel() const { return utf8(copy_->lastCheckInLabel); }
  QString nextCheckInLabel() const { return utf8(copy_->nextCheckInLabel); }
  QString completedLabel() const { return utf8(copy_->completedLabel); }
  QString checkInAction() const { return utf8(copy_->checkInAction); }
  QString configurationTitle() const { return utf8(copy_->configurationTitle); }
  QString frequencyLabel() const { return utf8(copy_->frequencyLabel); }
  QString timelineTitle() const { return utf8(copy_->timelineTitle); }
  QString historyEntryStatus() const { return utf8(copy_->historyEntryStatus); }
  QString closeLabel() const { return texts_.close(); }
  QString level2PromptText() const { return texts_.level2RecoveryCheckInPrompt(); }
  QString checkInRecordedText() const { return texts_.checkInRecorded(); }
  QString restoreActionLabel() const;

  bool hasLastCheckIn() const;
  bool showsRing() const;
  QString headline() const;
  QString summary() const;
  QString lastCheckInText() const;
  QString nextCheckInText() const;
  int ringTotal() const;
  int ringLit() const;
  int particleShape() const;
  double particleIntensity() const;
  int heroCheckInState() const;
  bool checkInEnabled() const { return feedback_ != Feedback::loading; }

  int feedback() const { return static_cast<int>(feedback_); }
  Feedback feedbackState() const { return feedback_; }
  QString feedbackText() const;
  int feedbackTone() const;
  QString feedbackGlyph() const;
  bool feedbackAnnounced() const { return feedback_ == Feedback::outcome; }
  bool showRestoreAction() const;
  std::optional<Z7HeartbeatOutcomeKind> outcome() const { return outcome_; }
  const std::optional<std::string>& pendingAttemptKey() const { return pendingAttemptKey_; }

  int frequencyDays() const;
  QString frequencyValue() const { return copy_->frequencyValue(frequencyDays()); }
  bool frequencyChipsEnabled() const { return frequencyFeedback_ != FrequencyFeedback::saving; }
  int frequencyFeedback() const { return static_cast<int>(frequencyFeedback_); }
  FrequencyFeedback frequencyFeedbackState() const { return frequencyFeedback_; }
  QString frequencyFeedbackText() const;
  int frequencyFeedbackTone() const;
  QString frequencyFeedbackGlyph() const;
  bool frequencyFeedbackAnnounced() const { return frequencyFeedback_ == FrequencyFeedback::locked; }
  std::optional<UtcInstant> frequencyLockedUntil() const { return frequencyLockedUntil_; }

  bool showLevel2Prompt() const { return showLevel2Prompt_ && !level2PromptDismissed_; }
  // {title, date} maps: none without a last check-in, else exactly one.
  QVariantList historyRows() const;

 signals:
  void changed();

 private:
  struct Shared;
  static QString utf8(const char* text) { return QString::fromUtf8(text); }
  static QCoro::Task<void> runCheckIn(QPointer<HeartbeatScreenController> self, std::shared_ptr<Shared> shared,
                                      std::string attemptKey);
  static QCoro::Task<void> runFrequencyChange(QPointer<HeartbeatScreenController> self, std::shared_ptr<Shared> shared,
                                              std::function<bool()> isCurrent, int days);
  void finishCheckIn(std::exception_ptr failure);
  void finishFrequencyChange(std::exception_ptr failure);
  std::optional<double> progress() const;

  std::shared_ptr<Shared> shared_;
  ZelvaneLocale locale_;
  ZelvaneLocalizations texts_;
  const HeartbeatScreenCopy* copy_;
  Feedback feedback_ = Feedback::idle;
  FrequencyFeedback frequencyFeedback_ = FrequencyFeedback::idle;
  std::optional<std::string> pendingAttemptKey_;
  std::optional<Z7HeartbeatOutcomeKind> outcome_;
  std::optional<UtcInstant> frequencyLockedUntil_;
  bool showLevel2Prompt_ = false;
  bool level2PromptDismissed_ = false;
};

}  // namespace zelvane
