/*
 * Reads two desktop settings over D-Bus and keeps them current. The constructor subscribes to the
 * change signal and sends two asynchronous Read calls; replies and signals both end in apply,
 * which unwraps the value, checks its type and emits changed only when the stored value differs. A
 * value that fails a check leaves the previous one in place.
 */
#include "app/design/zds_desktop_settings.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <cmath>

namespace zelvane {

namespace {

const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

}  // namespace

ZdsPortalDesktopSettings::ZdsPortalDesktopSettings(QDBusConnection connection, QString service, QObject* parent)
    : ZdsDesktopSettings(parent), connection_(std::move(connection)), service_(std::move(service)) {
  if (!connection_.isConnected()) return;
  // QtDBus finds the slot's parameter types by name, which needs the
  // variant type registered first.
  qRegisterMetaType<QDBusVariant>();
  // Subscribed before the first reads are sent, so that a change made while they are under way is
  // not missed.
  connection_.connect(service_, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                      SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  read(animationsKey);
  read(textScaleKey);
}

void ZdsPortalDesktopSettings::read(const QString& key) {
  QDBusMessage call = QDBusMessage::createMethodCall(service_, portalPath, settingsInterface, QStringLiteral("Read"));
  call << interfaceNamespace << key;
  // The reply arrives through the event loop, or as an error after 5000 ms. As a child of this
  // object, the watcher is deleted with it if no reply has come by then.
  auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call, 5000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher* finished) {
    const QDBusPendingReply<QDBusVariant> reply = *finished;
    // No portal, no such setting, or a refusal: the default stays.
    if (!reply.isError()) apply(key, reply.value().variant());
    finished->deleteLater();
  });
}

void ZdsPortalDesktopSettings::onSettingChanged(const QString& nameSpace, const QString& key,
                                                const QDBusVariant& value) {
  if (nameSpace == interfaceNamespace) apply(key, value.variant());
}

QVariant ZdsPortalDesktopSettings::unwrap(const QVariant& value) {
  QVariant inner = value;
  // Bounded: a reply nests its value at most a few times.
  for (int depth = 0; depth < 8 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth) {
    inner = inner.value<QDBusVariant>().variant();
  }
  return inner;
}

std::optional<double> ZdsPortalDesktopSettings::textScaleFrom(const QVariant& value) {
  const QVariant inner = unwrap(value);
  if (inner.metaType() != QMetaType::fromType<double>()) return std::nullopt;
  const double scale = inner.toDouble();
  if (!std::isfinite(scale) || scale <= 0) return std::nullopt;
  return scale;
}

void ZdsPortalDesktopSettings::apply(const QString& key, const QVariant& value) {
  if (key == animationsKey) {
    const QVariant inner = unwrap(value);
    if (inner.metaType() != QMetaType::fromType<bool>()) return;
    // A reply and a signal can deliver the same value; this keeps changed from firing twice.
    if (inner.toBool() == animationsEnabled_) return;
    animationsEnabled_ = inner.toBool();
    emit changed();
  } else if (key == textScaleKey) {
    const auto scale = textScaleFrom(value);
    if (!scale || *scale == textScaleFactor_) return;
    textScaleFactor_ = *scale;
    emit changed();
  }
}

}  // namespace zelvane
