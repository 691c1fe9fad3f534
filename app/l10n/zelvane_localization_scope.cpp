/*
 * Holds the active locale's texts for QML and swaps them when the locale changes. Tags and locales
 * are first turned into localizations, then pass through setLocalizations, the single place that
 * compares, replaces the current object and emits the signal. Installation publishes the scope
 * under a fixed context name, which the lookup for a single object reads back, and keeps the
 * engine's interface language in step.
 */
#include "app/l10n/zelvane_localization_scope.h"

#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>

#include "app/l10n/zelvane_locale_registry.h"

namespace zelvane {
namespace {

QVariantMap textsOf(const ZelvaneLocalizations& localizations) {
  QVariantMap texts;
// For a key such as cancel this expands to an insert of "cancel" with localizations.cancel(), so a
// key added to the list reaches the map by itself.
#define ZELVANE_INSERT_TEXT(key) texts.insert(QStringLiteral(#key), localizations.key());
  ZELVANE_MESSAGE_KEYS(ZELVANE_INSERT_TEXT)
#undef ZELVANE_INSERT_TEXT
  return texts;
}

}  // namespace

// The texts are built from the member, not from the moved-from parameter, which requires
// localizations_ to be declared before texts_.
ZelvaneQmlLocalizations::ZelvaneQmlLocalizations(ZelvaneLocalizations localizations, QObject* parent)
    : QObject(parent), localizations_(std::move(localizations)), texts_(textsOf(localizations_)) {}

QString ZelvaneQmlLocalizations::localeTag() const {
  return ZelvaneLocaleRegistry::toLanguageTag(localizations_.locale());
}

ZelvaneLocalizationScope::ZelvaneLocalizationScope(QObject* parent)
    : QObject(parent),
      current_(new ZelvaneQmlLocalizations(ZelvaneLocalizations::lookup(ZelvaneLocalizations::italian()), this)) {}

QString ZelvaneLocalizationScope::localeTag() const { return current_->localeTag(); }

Qt::LayoutDirection ZelvaneLocalizationScope::layoutDirection() const {
  return localizations().locale().textDirection();
}

void ZelvaneLocalizationScope::setLocaleTag(const QString& tag) {
  const std::optional<ZelvaneLocale> resolved = ZelvaneLocaleRegistry::resolveEnabledLocale(tag);
  setLocalizations(ZelvaneLocalizations(resolved ? *resolved : ZelvaneLocalizations::italian()));
}

void ZelvaneLocalizationScope::setLocale(const ZelvaneLocale& locale) {
  setLocalizations(ZelvaneLocalizations::lookup(locale));
}

bool ZelvaneLocalizationScope::updateShouldNotify(const ZelvaneLocalizations& previous,
                                                  const ZelvaneLocalizations& next) {
  return !(previous.locale() == next.locale());
}

void ZelvaneLocalizationScope::setLocalizations(const ZelvaneLocalizations& localizations) {
  if (!updateShouldNotify(current_->localizations(), localizations)) return;
  ZelvaneQmlLocalizations* previous = current_;
  // The new object is in place before the signal, because bindings read current_ while it is being
  // emitted.
  current_ = new ZelvaneQmlLocalizations(localizations, this);
  emit localizationsChanged();
  // Bindings that still hold the old object re-read it before it goes.
  previous->deleteLater();
}

// The result is a copy, so it does not follow a later change of locale.
ZelvaneLocalizations ZelvaneLocalizationScope::of(const QObject* object) {
  const QQmlContext* context = object != nullptr ? qmlContext(object) : nullptr;
  if (context != nullptr) {
    const QVariant value = context->contextProperty(QString::fromLatin1(kZelvaneLocalizationScopeName));
    if (const auto* scope = qobject_cast<ZelvaneLocalizationScope*>(value.value<QObject*>())) {
      return scope->localizations();
    }
  }
  return ZelvaneLocalizations::lookup(ZelvaneLocalizations::italian());
}

void installZelvaneLocalizationScope(QQmlContext& context, ZelvaneLocalizationScope& scope) {
  QQmlEngine::setObjectOwnership(&scope, QQmlEngine::CppOwnership);
  context.setContextProperty(QString::fromLatin1(kZelvaneLocalizationScopeName), &scope);
  // The engine's interface language follows the scope: the design system
  // reads the writing direction and the script of every item from it.
  QQmlEngine* engine = context.engine();
  if (engine == nullptr) return;
  // Set once here, since the signal reports only later changes.
  engine->setUiLanguage(scope.localeTag());
  // Naming the engine as context object ends the connection with the engine, so the captured
  // pointer is not used after it.
  QObject::connect(&scope, &ZelvaneLocalizationScope::localizationsChanged, engine,
                   [engine, held = QPointer<ZelvaneLocalizationScope>(&scope)] {
                     if (held) engine->setUiLanguage(held->localeTag());
                   });
}

}  // namespace zelvane
