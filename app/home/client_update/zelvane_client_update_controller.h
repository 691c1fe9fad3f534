// What the views of the client update read: the capsule at the top of the
// window while an update is available, and the blocking screen over the whole
// window (dialogs included) while an update is required. Both follow the
// client-update gate's flags, re-read at every change of the gate and after
// every route change; neither shows while the app was started on a
// beneficiary-claim link.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "app/api/client/zelvane_client_http_client.h"
#include "app/home/client_update/zelvane_client_update.h"
#include "app/home/client_update/zelvane_client_update_route_observer.h"
#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

struct ZelvaneClientUpdateInputs {
  ZelvaneClientUpdateGate* gate = nullptr;  // must outlive the controller
  PwaUpdateRouteObserver* routeObserver = nullptr;
  // The app was started on a beneficiary-claim link.
  bool suppressed = false;
  ZelvaneClientUpdateChannel channel = zelvaneClientUpdateChannelFor();
  QString publicAppUrl;
  ZelvaneClientUpdateAction::Operations operations;
  ZelvaneLocalizations texts{ZelvaneLocalizations::italian()};
};

class ZelvaneClientUpdateController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool noticeShown READ noticeShown NOTIFY changed)
  Q_PROPERTY(bool blocking READ blocking NOTIFY changed)
  Q_PROPERTY(bool canRun READ canRun CONSTANT)
  Q_PROPERTY(bool reloads READ reloads CONSTANT)
  Q_PROPERTY(QString noticeText READ noticeText CONSTANT)
  Q_PROPERTY(QString actionLabel READ actionLabel CONSTANT)
  Q_PROPERTY(QString actionGlyph READ actionGlyph CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QString hint READ hint CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)

 public:
  explicit ZelvaneClientUpdateController(ZelvaneClientUpdateInputs inputs, QObject* parent = nullptr);

  // Shown when the web build's notifier holds true, or an update is
  // available and the start was not on a claim link; and only when the
  // action can run.
  bool noticeShown() const;
  // An update is required and the start was not on a claim link.
  bool blocking() const;
  bool canRun() const { return action_.canRun(); }
  bool reloads() const { return action_.reloads(); }
  QString noticeText() const { return texts_.clientUpdateAvailableNotice(); }
  QString actionLabel() const { return action_.actionLabel(texts_); }
  QString actionGlyph() const;
  QString title() const { return texts_.clientUpdateRequiredTitle(); }
  QString body() const { return texts_.clientUpdateRequiredBody(); }
  QString hint() const { return action_.hint(texts_); }
  bool rightToLeft() const;

  // The update button: runs the action in the background (it never fails).
  Q_INVOKABLE void runAction();
  // The same, for tests that await it.
  QCoro::Task<void> run() const { return action_.run(); }

 signals:
  void changed();

 private:
  QPointer<ZelvaneClientUpdateGate> gate_;
  bool suppressed_;
  // The web build's notifier of a ready new version: it never holds true in
  // this build.
  bool webUpdateReady_ = false;
  ZelvaneClientUpdateAction action_;
  ZelvaneLocalizations texts_;
};

}  // namespace zelvane
