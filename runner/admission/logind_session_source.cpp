/*
 * Turns logind's D-Bus signals into AdmissionInput deliveries. SessionOfProcess has to succeed
 * first, as it stores the path and number that RegisterSessionChanges checks and subscribes with.
 * After that the lock signals and the hint each update a flag of their own, and followLockState
 * compares the combination with the state last delivered; activity and removal are delivered
 * directly. An empty callback member means not registered, and the unregister methods and the
 * deliveries both test for it.
 */
#include "runner/admission/logind_session_source.h"

#include <unistd.h>

#include <cstdio>

#include <QDBusError>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace zelvane {

namespace {

const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString lockedHintProperty = QStringLiteral("LockedHint");

// " (<D-Bus error name>: <message>)", or nothing for no error.
std::string errorInParentheses(const QDBusError& error) {
  if (!error.isValid()) return std::string();
  std::string text = error.name().toStdString();
  const std::string message = error.message().toStdString();
  if (!message.empty()) text += ": " + message;
  return " (" + text + ")";
}

}  // namespace

// An id that is no decimal number, or does not fit 32 bits, is hashed over its UTF-8 bytes with
// wrapping unsigned arithmetic. For "c1", 0x811c9dc5 xor 0x63 times the prime gives 0xe60c2c52,
// and that xor 0x31 times the prime gives 0x8829dfd9.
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

LogindSessionSource::LogindSessionSource(QDBusConnection bus, QString service, Report report)
    : bus_(std::move(bus)), service_(std::move(service)), report_(std::move(report)) {}

void LogindSessionSource::writeLineToStandardError(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

void LogindSessionSource::reportUnavailable(const std::string& why) {
  if (reported_) return;
  // Nothing clears this flag, so a later failure stays silent even when its cause is a different
  // one.
  reported_ = true;
  if (report_) {
    report_("Zelvane: the session admission is unavailable: " + why +
            "; the window stays on its loading view, as this build admits a session only once logind"
            " (systemd's session manager) reports it present and unlocked");
  }
}

LogindSessionSource::~LogindSessionSource() {
  UnregisterSessionChanges();
  UnregisterSuspendResume();
}

std::optional<std::uint32_t> LogindSessionSource::SessionOfProcess() {
  if (!bus_.isConnected()) {
    reportUnavailable("there is no system bus to ask logind" + errorInParentheses(bus_.lastError()));
    return std::nullopt;
  }
  QDBusInterface manager(service_, managerPath, managerInterface, bus_);
  if (!manager.isValid()) {
    reportUnavailable("logind (" + service_.toStdString() + ") does not answer on the system bus" +
                      errorInParentheses(manager.lastError()));
    return std::nullopt;
  }
  // The cast matters: the argument's type sets the D-Bus signature, and the method takes an
  // unsigned 32-bit pid while pid_t is signed.
  const QDBusReply<QDBusObjectPath> path = manager.call(QStringLiteral("GetSessionByPID"), uint(::getpid()));
  if (!path.isValid()) {
    reportUnavailable("logind knows no session of this process" + errorInParentheses(path.error()));
    return std::nullopt;
  }
  QDBusInterface properties(service_, path.value().path(), propertiesInterface, bus_);
  const QDBusReply<QDBusVariant> id = properties.call(QStringLiteral("Get"), sessionInterface, QStringLiteral("Id"));
  if (!id.isValid()) {
    reportUnavailable("logind did not give the id of this process's session" + errorInParentheses(id.error()));
    return std::nullopt;
  }
  // Path and number are stored together and only after both answers are in, so a failed call
  // leaves an earlier success untouched.
  sessionPath_ = path.value().path();
  session_ = LogindSessionNumber(id.value().variant().toString());
  return session_;
}

bool LogindSessionSource::RegisterSuspendResume(Deliver deliver) {
  if (!bus_.isConnected()) return false;
  if (!bus_.connect(service_, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
                    SLOT(onPrepareForSleep(bool)))) {
    return false;
  }
  power_ = std::move(deliver);
  return true;
}

bool LogindSessionSource::UnregisterSuspendResume() {
  if (!power_) return true;
  // Cleared before the disconnect, so a sleep signal that still reaches the slot finds no callback
  // and is dropped.
  power_ = nullptr;
  return bus_.disconnect(service_, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
                         SLOT(onPrepareForSleep(bool)));
}

bool LogindSessionSource::RegisterSessionChanges(std::uint32_t session, Deliver deliver) {
  // The subscriptions below use the stored path, so a number other than the stored one is refused
  // and not bound to the wrong session. An empty path means no session was read yet.
  if (!bus_.isConnected() || sessionPath_.isEmpty() || session != session_) return false;
  const bool connected =
      bus_.connect(service_, sessionPath_, sessionInterface, QStringLiteral("Lock"), this, SLOT(onLock())) &&
      bus_.connect(service_, sessionPath_, sessionInterface, QStringLiteral("Unlock"), this, SLOT(onUnlock())) &&
      bus_.connect(service_, sessionPath_, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                   SLOT(onPropertiesChanged(QString, QVariantMap, QStringList))) &&
      bus_.connect(service_, managerPath, managerInterface, QStringLiteral("SessionRemoved"), this,
                   SLOT(onSessionRemoved(QString, QDBusObjectPath)));
  // Stored even when a connect failed: UnregisterSessionChanges returns early on an empty callback
  // and would leave the subscriptions made before the failure in place.
  sessionChanges_ = std::move(deliver);
  if (!connected) {
    UnregisterSessionChanges();
    return false;
  }
  // Read after the change signal is connected, so no change falls between.
  if (const std::optional<bool> hint = readLockedHint()) setLockedHint(*hint);
  return true;
}

bool LogindSessionSource::UnregisterSessionChanges() {
  if (!sessionChanges_) return true;
  sessionChanges_ = nullptr;
  // Back to unlocked, so that a new registration compares against a fresh state and delivers a
  // lock that still holds.
  lockedBySignal_ = false;
  lockedByHint_ = false;
  locked_ = false;
  bus_.disconnect(service_, sessionPath_, sessionInterface, QStringLiteral("Lock"), this, SLOT(onLock()));
  bus_.disconnect(service_, sessionPath_, sessionInterface, QStringLiteral("Unlock"), this, SLOT(onUnlock()));
  bus_.disconnect(service_, sessionPath_, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
  bus_.disconnect(service_, managerPath, managerInterface, QStringLiteral("SessionRemoved"), this,
                  SLOT(onSessionRemoved(QString, QDBusObjectPath)));
  return true;
}

void LogindSessionSource::onPrepareForSleep(bool sleeping) {
  // The local copy keeps the callback alive while it runs, even if it unregisters and so clears
  // power_. deliverSession does the same.
  if (Deliver deliver = power_) {
    deliver(AdmissionInput{sleeping ? AdmissionInputKind::powerSuspend : AdmissionInputKind::powerResume});
  }
}

void LogindSessionSource::deliverSession(AdmissionInputKind kind) {
  if (Deliver deliver = sessionChanges_) deliver(AdmissionInput{kind, session_});
}

std::optional<bool> LogindSessionSource::readLockedHint() {
  QDBusMessage get = QDBusMessage::createMethodCall(service_, sessionPath_, propertiesInterface, QStringLiteral("Get"));
  get << sessionInterface << lockedHintProperty;
  const QDBusReply<QDBusVariant> hint = bus_.call(get);
  // An error reply and a value that is not a bool both give nothing, which the callers take as no
  // change of the hint.
  if (!hint.isValid()) return std::nullopt;
  const QVariant value = hint.value().variant();
  if (value.metaType().id() != QMetaType::Bool) return std::nullopt;
  return value.toBool();
}

void LogindSessionSource::setLockedHint(bool locked) {
  // Has to run before lockedByHint_ is overwritten, as the fall shows only against the old value.
  // After Lock and hint true, a false hint clears both flags and an unlock goes out. After Lock
  // alone, a false hint is no fall and the lock stays.
  if (lockedByHint_ && !locked) lockedBySignal_ = false;
  lockedByHint_ = locked;
  followLockState();
}

void LogindSessionSource::followLockState() {
  if (!sessionChanges_) return;
  const bool locked = lockedBySignal_ || lockedByHint_;
  if (locked == locked_) return;
  // Set before the delivery, because a callback that unregisters resets this field and a later
  // assignment would undo that reset.
  locked_ = locked;
  deliverSession(locked ? AdmissionInputKind::sessionLock : AdmissionInputKind::sessionUnlock);
}

void LogindSessionSource::onLock() {
  lockedBySignal_ = true;
  followLockState();
}

void LogindSessionSource::onUnlock() {
  lockedBySignal_ = false;
  followLockState();
}

void LogindSessionSource::onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                              const QStringList& invalidated) {
  if (interfaceName != sessionInterface || !sessionChanges_) return;
  const auto active = changed.find(QStringLiteral("Active"));
  if (active != changed.end()) {
    // Delivered ahead of the hint, so one change that carries both gives disconnect before lock,
    // and connect before unlock.
    deliverSession(active->toBool() ? AdmissionInputKind::sessionConnect : AdmissionInputKind::sessionDisconnect);
  }
  // A hint of another type says nothing; an invalidated one is read again.
  const auto hint = changed.find(lockedHintProperty);
  if (hint != changed.end()) {
    if (hint->metaType().id() == QMetaType::Bool) setLockedHint(hint->toBool());
  } else if (invalidated.contains(lockedHintProperty)) {
    if (const std::optional<bool> read = readLockedHint()) setLockedHint(*read);
  }
}

void LogindSessionSource::onSessionRemoved(const QString&, const QDBusObjectPath& path) {
  if (path.path() == sessionPath_) deliverSession(AdmissionInputKind::sessionLogoff);
}

}  // namespace zelvane
