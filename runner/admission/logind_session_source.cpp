#include "runner/admission/logind_session_source.h"

#include <unistd.h>

#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>

namespace zelvane {

namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

std::uint32_t LogindSessionNumber(const QString& id) {
  bool numeric = false;
  const uint value = id.toUInt(&numeric);
  if (numeric) return value;
  std::uint32_t hash = 2166136261u;
  for (const char byte : id.toUtf8()) {
    hash ^= static_cast<std::uint8_t>(byte);
    hash *= 16777619u;
  }
  return hash;
}

LogindSessionSource::LogindSessionSource(QDBusConnection bus) : bus_(std::move(bus)) {}

LogindSessionSource::~LogindSessionSource() {
  UnregisterSessionChanges();
  UnregisterSuspendResume();
}

std::optional<std::uint32_t> LogindSessionSource::SessionOfProcess() {
  if (!bus_.isConnected()) return std::nullopt;
  QDBusInterface manager(service, managerPath, managerInterface, bus_);
  if (!manager.isValid()) return std::nullopt;
  const QDBusReply<QDBusObjectPath> path = manager.call(QStringLiteral("GetSessionByPID"), uint(::getpid()));
  if (!path.isValid()) return std::nullopt;
  QDBusInterface properties(service, path.value().path(), propertiesInterface, bus_);
  const QDBusReply<QDBusVariant> id = properties.call(QStringLiteral("Get"), sessionInterface, QStringLiteral("Id"));
  if (!id.isValid()) return std::nullopt;
  sessionPath_ = path.value().path();
  session_ = LogindSessionNumber(id.value().variant().toString());
  return session_;
}

bool LogindSessionSource::RegisterSuspendResume(Deliver deliver) {
  if (!bus_.isConnected()) return false;
  if (!bus_.connect(service, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
                    SLOT(onPrepareForSleep(bool)))) {
    return false;
  }
  power_ = std::move(deliver);
  return true;
}

bool LogindSessionSource::UnregisterSuspendResume() {
  if (!power_) return true;
  power_ = nullptr;
  return bus_.disconnect(service, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
                         SLOT(onPrepareForSleep(bool)));
}

bool LogindSessionSource::RegisterSessionChanges(std::uint32_t session, Deliver deliver) {
  if (!bus_.isConnected() || sessionPath_.isEmpty() || session != session_) return false;
  const bool connected =
      bus_.connect(service, sessionPath_, sessionInterface, QStringLiteral("Lock"), this, SLOT(onLock())) &&
      bus_.connect(service, sessionPath_, sessionInterface, QStringLiteral("Unlock"), this, SLOT(onUnlock())) &&
      bus_.connect(service, sessionPath_, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                   SLOT(onPropertiesChanged(QString, QVariantMap, QStringList))) &&
      bus_.connect(service, managerPath, managerInterface, QStringLiteral("SessionRemoved"), this,
                   SLOT(onSessionRemoved(QString, QDBusObjectPath)));
  sessionChanges_ = std::move(deliver);
  if (!connected) {
    UnregisterSessionChanges();
    return false;
  }
  return true;
}

bool LogindSessionSource::UnregisterSessionChanges() {
  if (!sessionChanges_) return true;
  sessionChanges_ = nullptr;
  bus_.disconnect(service, sessionPath_, sessionInterface, QStringLiteral("Lock"), this, SLOT(onLock()));
  bus_.disconnect(service, sessionPath_, sessionInterface, QStringLiteral("Unlock"), this, SLOT(onUnlock()));
  bus_.disconnect(service, sessionPath_, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
  bus_.disconnect(service, managerPath, managerInterface, QStringLiteral("SessionRemoved"), this,
                  SLOT(onSessionRemoved(QString, QDBusObjectPath)));
  return true;
}

void LogindSessionSource::onPrepareForSleep(bool sleeping) {
  if (Deliver deliver = power_) {
    deliver(AdmissionInput{sleeping ? AdmissionInputKind::powerSuspend : AdmissionInputKind::powerResume});
  }
}

void LogindSessionSource::deliverSession(AdmissionInputKind kind) {
  if (Deliver deliver = sessionChanges_) deliver(AdmissionInput{kind, session_});
}

void LogindSessionSource::onLock() { deliverSession(AdmissionInputKind::sessionLock); }
void LogindSessionSource::onUnlock() { deliverSession(AdmissionInputKind::sessionUnlock); }

void LogindSessionSource::onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                              const QStringList&) {
  if (interfaceName != sessionInterface) return;
  const auto active = changed.find(QStringLiteral("Active"));
  if (active == changed.end()) return;
  deliverSession(active->toBool() ? AdmissionInputKind::sessionConnect : AdmissionInputKind::sessionDisconnect);
}

void LogindSessionSource::onSessionRemoved(const QString&, const QDBusObjectPath& path) {
  if (path.path() == sessionPath_) deliverSession(AdmissionInputKind::sessionLogoff);
}

}  // namespace zelvane
