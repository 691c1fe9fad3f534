// The QML side of the localization. The root puts one ZelvaneLocalizationScope
// at the top of the view tree (installZelvaneLocalizationScope); views bind to
// its localizations, so a change of locale re-evaluates every bound text:
//
//   Text { text: zelvaneLocalizationScope.localizations.texts.cancel }
//   Text { text: zelvaneLocalizationScope.localizations.itemsInVault(count) }
//
// The scope hands out a new localizations object only when the resolved
// locale differs from the previous one; an equal locale rebuilds nothing.
#pragma once

#include <memory>
#include <optional>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include "app/l10n/zelvane_localizations.h"

class QQmlContext;

namespace zelvane {

// The localizations of one locale as QML reads them: every key's text in
// `texts`, and the formatting operations as invokable methods.
class ZelvaneQmlLocalizations : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString localeTag READ localeTag CONSTANT)
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

 public:
  explicit ZelvaneQmlLocalizations(ZelvaneLocalizations localizations, QObject* parent = nullptr);

  const ZelvaneLocalizations& localizations() const { return localizations_; }
  QString localeTag() const;
  QVariantMap texts() const { return texts_; }

  Q_INVOKABLE QString text(const QString& key) const { return localizations_.text(key); }
  Q_INVOKABLE QString itemsInVault(qint64 count) const { return localizations_.itemsInVault(count); }
  Q_INVOKABLE QString sessionIdleWarning(qint64 seconds) const { return localizations_.sessionIdleWarning(seconds); }
  Q_INVOKABLE QString profileAuthorizedDevicesCount(qint64 count) const {
    return localizations_.profileAuthorizedDevicesCount(count);
  }
  Q_INVOKABLE QString pwaPendingSyncBody(qint64 count) const { return localizations_.pwaPendingSyncBody(count); }
  Q_INVOKABLE QString formatEuro(qint64 euros) const { return localizations_.formatEuro(euros); }
  Q_INVOKABLE QString formatDate(const QDateTime& value) const { return localizations_.formatDate(value); }

 private:
  ZelvaneLocalizations localizations_;
  QVariantMap texts_;
};

class ZelvaneLocalizationScope : public QObject {
  Q_OBJECT
  // The canonical tag of the active locale; writing a tag resolves it through
  // the locale registry (Italian when it names no offered language).
  Q_PROPERTY(QString localeTag READ localeTag WRITE setLocaleTag NOTIFY localizationsChanged)
  // Right to left for Arabic, from the toolkit's own localisation of the locale.
  Q_PROPERTY(Qt::LayoutDirection layoutDirection READ layoutDirection NOTIFY localizationsChanged)
  Q_PROPERTY(zelvane::ZelvaneQmlLocalizations* localizations READ qmlLocalizations NOTIFY localizationsChanged)

 public:
  // Starts in Italian.
  explicit ZelvaneLocalizationScope(QObject* parent = nullptr);

  const ZelvaneLocalizations& localizations() const { return current_->localizations(); }
  ZelvaneQmlLocalizations* qmlLocalizations() const { return current_; }
  QString localeTag() const;
  Qt::LayoutDirection layoutDirection() const;

  void setLocaleTag(const QString& tag);
  void setLocale(const ZelvaneLocale& locale);
  // Replaces the localizations; dependants are told only when the locale differs.
  void setLocalizations(const ZelvaneLocalizations& localizations);

  // Whether dependants rebuild when this scope's localizations replace the previous ones.
  static bool updateShouldNotify(const ZelvaneLocalizations& previous, const ZelvaneLocalizations& next);

  // The localizations of the scope installed in the QML context of the object,
  // or Italian when there is none.
  static ZelvaneLocalizations of(const QObject* object);

 signals:
  void localizationsChanged();

 private:
  QPointer<ZelvaneQmlLocalizations> current_;
};

// The name under which the scope is visible to QML.
inline constexpr const char* kZelvaneLocalizationScopeName = "zelvaneLocalizationScope";

// Makes the scope visible to every view loaded in the context (the root
// context of the engine) and keeps the engine's uiLanguage at its locale.
void installZelvaneLocalizationScope(QQmlContext& context, ZelvaneLocalizationScope& scope);

}  // namespace zelvane
