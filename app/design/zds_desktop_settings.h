// The desktop's accessibility settings that the design system follows:
// whether animations are enabled and the text scaling factor. Qt 6.4 has no
// query for either on Linux; the desktop portal publishes GNOME's settings
// over D-Bus. Without a portal the defaults hold (animations on, scale 1).
#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <optional>

namespace zelvane {

class ZdsDesktopSettings : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual bool animationsEnabled() const = 0;
  virtual double textScaleFactor() const = 0;
 signals:
  void changed();
};

class ZdsPortalDesktopSettings final : public ZdsDesktopSettings {
  Q_OBJECT
 public:
  static inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
  static inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
  static inline const QString interfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
  static inline const QString animationsKey = QStringLiteral("enable-animations");
  static inline const QString textScaleKey = QStringLiteral("text-scaling-factor");

  // Asks the portal for both settings without blocking and follows its
  // change signal; answers the defaults until (and unless) the portal replies.
  explicit ZdsPortalDesktopSettings(QDBusConnection connection = QDBusConnection::sessionBus(),
                                    QString service = portalService, QObject* parent = nullptr);

  bool animationsEnabled() const override { return animationsEnabled_; }
  double textScaleFactor() const override { return textScaleFactor_; }

  // The value inside a portal reply: Read wraps it in one or more variants.
  static QVariant unwrap(const QVariant& value);
  // A text scale the layout can use: positive and finite, else nullopt.
  static std::optional<double> textScaleFrom(const QVariant& value);

 private slots:
  void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

 private:
  void read(const QString& key);
  void apply(const QString& key, const QVariant& value);

  QDBusConnection connection_;
  QString service_;
  bool animationsEnabled_ = true;
  double textScaleFactor_ = 1.0;
};

}  // namespace zelvane
