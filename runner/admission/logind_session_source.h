// The session source of the desktop Linux build: systemd-logind on the
// system bus. The process's session is the one logind reports for its pid;
// suspend and resume come from the manager's PrepareForSleep, lock and unlock
// from the session's Lock and Unlock, disconnect and connect from its
// "Active" property, and log-off from the manager's SessionRemoved for this
// session. Without logind (no system bus, no session for the process) the
// session cannot be read and nothing is registered.
#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "runner/admission/admission_core.h"

namespace zelvane {

class LogindSessionSource final : public QObject, public AdmissionSessionSource {
  Q_OBJECT

 public:
  explicit LogindSessionSource(QDBusConnection bus = QDBusConnection::systemBus());
  ~LogindSessionSource() override;

  std::optional<std::uint32_t> SessionOfProcess() override;
  bool RegisterSuspendResume(Deliver deliver) override;
  bool UnregisterSuspendResume() override;
  bool RegisterSessionChanges(std::uint32_t session, Deliver deliver) override;
  bool UnregisterSessionChanges() override;

 private slots:
  void onPrepareForSleep(bool sleeping);
  void onLock();
  void onUnlock();
  void onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed, const QStringList& invalidated);
  void onSessionRemoved(const QString& id, const QDBusObjectPath& path);

 private:
  void deliverSession(AdmissionInputKind kind);

  QDBusConnection bus_;
  QString sessionPath_;
  std::uint32_t session_ = 0;
  Deliver power_;
  Deliver sessionChanges_;
};

// The number of a logind session id: its decimal value when it is a number,
// else its FNV-1a 32-bit hash (logind also names sessions like "c1").
std::uint32_t LogindSessionNumber(const QString& id);

}  // namespace zelvane
