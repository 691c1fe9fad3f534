// The owner-change code dialog: not dismissible by a press outside it, back
// (Escape) refused while busy. The view binds to this controller; the code
// leaves the view once, on confirm. Owned by its route.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/async/scheduler.h"
#include "app/recovery/zelvane_owner_change_code_flow.h"

namespace zelvane {

namespace detail {

// An operation the dialog started: its Done outcome can still end the flow
// after the dialog went.
struct OwnerChangePendingOperation {
  bool finished = false;
  std::optional<ZelvaneOwnerChangeOutcome> outcome;  // set when it finished with an outcome
  std::coroutine_handle<> waiter;

  void finish(std::optional<ZelvaneOwnerChangeOutcome> result);
  struct Awaiter {
    OwnerChangePendingOperation* operation;
    bool await_ready() const noexcept { return operation->finished; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { operation->waiter = handle; }
    void await_resume() const noexcept {}
  };
};

// What the dialog leaves for the one who opened it.
struct OwnerChangeDialogReport {
  std::optional<ZelvaneOwnerChangeOutcome> result;  // Done
  std::exception_ptr failure;
  std::shared_ptr<OwnerChangePendingOperation> pending;
};

}  // namespace detail

inline constexpr const char* kZelvaneOwnerChangeCodeDialogRoute = "owner-change-code-dialog";

class ZelvaneOwnerChangeCodeDialogController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QString fieldLabel READ fieldLabel CONSTANT)
  Q_PROPERTY(QString sendNewLabel READ sendNewLabel CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
  Q_PROPERTY(QString resumedText READ resumedText CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)
  Q_PROPERTY(bool showResumed READ showResumed NOTIFY stateChanged)
  Q_PROPERTY(QString message READ message NOTIFY stateChanged)
  Q_PROPERTY(QString fieldError READ fieldError NOTIFY stateChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
  Q_PROPERTY(bool locked READ locked NOTIFY stateChanged)
  Q_PROPERTY(bool newCodeAvailable READ newCodeAvailable NOTIFY stateChanged)

 public:
  ZelvaneOwnerChangeCodeDialogController(ZelvaneOwnerChangeAction action, ZelvaneOwnerChangeCodeChallenge challenge,
                                         const ZelvaneLocale& locale, ZelvaneOwnerChangeNewCodeRequester requestNewCode,
                                         ZelvaneOwnerChangeSubmitter submit, ZelvaneOwnerChangeTiming timing,
                                         std::shared_ptr<detail::OwnerChangeDialogReport> report,
                                         QObject* parent = nullptr);
  ~ZelvaneOwnerChangeCodeDialogController() override;

  // The route and its navigator; schedules the first new-code instant.
  void attach(RootNavigator* navigator, std::weak_ptr<NavigatorRoute> route);

  QString title() const { return title_; }
  QString body() const { return texts_.ownerChangeCodeBody(); }
  QString fieldLabel() const { return texts_.ownerChangeCodeField(); }
  QString sendNewLabel() const { return texts_.ownerChangeCodeSendNew(); }
  QString cancelLabel() const { return texts_.ownerChangeCodeCancel(); }
  QString confirmLabel() const { return texts_.ownerChangeCodeConfirm(); }
  QString resumedText() const { return texts_.ownerChangeCodeResumed(); }
  bool rightToLeft() const { return rightToLeft_; }
  // The small-print resumed line: the challenge was resumed, codes are not
  // locked and the message does not already say so.
  bool showResumed() const;
  QString message() const { return message_; }
  QString fieldError() const { return fieldError_; }
  bool busy() const { return busy_; }
  bool locked() const { return locked_; }
  bool newCodeAvailable() const { return newCodeAvailable_; }
  const ZelvaneOwnerChangeCodeChallenge& challenge() const { return challenge_; }

  // The field's text, sent once. Nothing while busy; six digits or the field
  // shows the invalid-code text without a request.
  Q_INVOKABLE void confirm(const QString& fieldText);
  Q_INVOKABLE void sendNewCode();
  // Closes without result; nothing while busy.
  Q_INVOKABLE void cancel();
  // Back navigation (Escape): refused while busy, else as cancel.
  Q_INVOKABLE void back();

 signals:
  void stateChanged();
  // The view clears its code field.
  void clearCode();

 private:
  static QCoro::Task<void> runOperation(QPointer<ZelvaneOwnerChangeCodeDialogController> self,
                                        std::shared_ptr<detail::OwnerChangePendingOperation> pending,
                                        QCoro::Task<ZelvaneOwnerChangeOutcome> step, bool fromConfirm);
  bool routeActive() const;
  void scheduleNewCode(std::optional<UtcInstant> at);
  void startOperation(QCoro::Task<ZelvaneOwnerChangeOutcome> step, bool fromConfirm);
  void fail(std::exception_ptr failure);
  void apply(ZelvaneOwnerChangeOutcome outcome, bool fromConfirm);
  void close();

  ZelvaneOwnerChangeAction action_;
  ZelvaneOwnerChangeCodeChallenge challenge_;
  ZelvaneLocalizations texts_;
  QString title_;
  bool rightToLeft_;
  ZelvaneOwnerChangeNewCodeRequester requestNewCode_;
  ZelvaneOwnerChangeSubmitter submit_;
  ZelvaneOwnerChangeTiming timing_;
  std::shared_ptr<detail::OwnerChangeDialogReport> report_;
  QPointer<RootNavigator> navigator_;
  std::weak_ptr<NavigatorRoute> route_;
  ScheduledCall newCodeTimer_;
  QString message_;
  QString fieldError_;
  bool busy_ = false;
  bool locked_ = false;
  bool newCodeAvailable_ = false;
};

}  // namespace zelvane
