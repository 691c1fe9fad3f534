// The session source of the desktop Linux build: systemd-logind on the
// system bus. The process's session is the one logind reports for its pid;
// suspend and resume come from the manager's PrepareForSleep, disconnect and
// connect from the session's "Active" property, and log-off from the
// manager's SessionRemoved for this session.
//
// Lock and unlock have two witnesses: the session's Lock and Unlock signals
// (a lock asked of logind, as `loginctl lock-session` does) and its
// "LockedHint" property, which the desktop's own locker sets when the owner
// locks the screen from the desktop (no signal is sent then). The session
// counts as locked while either says so: a Lock signal holds until Unlock,
// the hint while it is true. A fall of the hint from true to false also ends
// a Lock signal's lock: the locker that answered the Lock request reports
// through the hint and sends no Unlock when the owner unlocks at its prompt.
// Only a change of that combined state is delivered, the hint's value at
// registration included.
//
// Without logind (no system bus, no session for the process) the session
// cannot be read and nothing is registered; the first time that happens the
// source says so in one line (by default on standard error), as the window
// then stays on its loading view with no other word.
#pragma once

#include <functional>
#include <string>

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "runner/admission/admission_core.h"

namespace zelvane {

class LogindSessionSource final : public QObject, public AdmissionSessionSource {
  Q_OBJECT

 public:
  // `service` is logind's bus name; tests put a scripted logind under a name
  // of their own.
  // Where the line that the session cannot be read goes.
  using Report = std::function<void(const std::string& line)>;

  explicit LogindSessionSource(QDBusConnection bus = QDBusConnection::systemBus(),
                               QString service = QStringLiteral("org.freedesktop.login1"),
                               Report report = writeLineToStandardError);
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
  // The one line that the session admission is unavailable and why.
  void reportUnavailable(const std::string& why);
  static void writeLineToStandardError(const std::string& line);
  void deliverSession(AdmissionInputKind kind);
  // The hint's value on the bus; nothing when it cannot be read (a logind
  // without the property).
  std::optional<bool> readLockedHint();
  void setLockedHint(bool locked);
  // Delivers lock or unlock when the combined state changed.
  void followLockState();

  QDBusConnection bus_;
  QString service_;
  Report report_;
  bool reported_ = false;
  QString sessionPath_;
  std::uint32_t session_ = 0;
  Deliver power_;
  Deliver sessionChanges_;
  bool lockedBySignal_ = false;
  bool lockedByHint_ = false;
  // The state last delivered.
  bool locked_ = false;
};

// The number of a logind session id: its decimal value when it is a number,
// else its FNV-1a 32-bit hash (logind also names sessions like "c1").
std::uint32_t LogindSessionNumber(const QString& id);

}  // namespace zelvane
