// The screen an alive-check link opens. After its first frame it proves, for
// the link's trigger and owner release generation, that the owner is alive:
// it runs a check-in with the owner's password and, for a legacy account,
// confirms the rotation to the server so that delivery stops. The controller
// holds the state the view (OwnerAliveCheckScreen.qml) binds to; the flow
// runs on a shared core, so that the view-model updates and the key write of
// a successful run happen even when the screen is gone.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"
#include "app/l10n/zelvane_locale.h"

namespace zelvane {

struct OwnerAliveCheckServices;

namespace detail {
struct OwnerAliveCheckCore;
}

class OwnerAliveCheckScreen final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool confirmed READ confirmed NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
  // ZdsTone of the failure notice: critical without an outcome kind, info
  // for settling, warning for the other kinds.
  Q_PROPERTY(int noticeTone READ noticeTone NOTIFY changed)
  Q_PROPERTY(bool showsRestoreAction READ showsRestoreAction NOTIFY changed)
  Q_PROPERTY(QString restoreLabel READ restoreLabel NOTIFY changed)
  Q_PROPERTY(QString retryLabel READ retryLabel NOTIFY changed)
  Q_PROPERTY(QString localeTag READ localeTag NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)

 public:
  OwnerAliveCheckScreen(OwnerAliveCheckServices services, QString routeName, QObject* parent = nullptr);
  ~OwnerAliveCheckScreen() override;

  bool busy() const;
  bool confirmed() const;
  QString title() const;
  QString body() const;
  QString errorText() const;
  bool hasError() const { return !errorText().isEmpty(); }
  std::optional<Z7HeartbeatOutcomeKind> outcome() const;
  int noticeTone() const;
  bool showsRestoreAction() const;
  QString restoreLabel() const;
  QString retryLabel() const;
  QString localeTag() const;
  bool rightToLeft() const;

  // The view was built: the flow starts after the next frame.
  Q_INVOKABLE void viewShown();
  // The "Try again" and "Restore check-in" presses; nothing while a run is in flight.
  Q_INVOKABLE void retry();
  Q_INVOKABLE void restore();
  // The language menu's choice, handed to the root.
  Q_INVOKABLE void changeLocale(const QString& tag);
  // The root's active locale changed.
  void setLocale(const ZelvaneLocale& locale);

  // The flow of one press; completes when the run ended (also when the
  // screen went away meanwhile).
  QCoro::Task<void> confirmAlive();

  // The pending attempt, for tests of its reuse.
  std::optional<std::string> pendingIdempotencyKey() const;
  std::optional<std::string> pendingOperationId() const;
  bool hasPendingRotation() const;

 signals:
  void changed();

 private:
  std::shared_ptr<detail::OwnerAliveCheckCore> core_;
};

}  // namespace zelvane
