/*
 * Decides which theme a QML object reads and tells its readers when that changes. An attached
 * object walks up from its owner to the nearest scope that holds a theme, and falls back to the
 * design-system theme for the owner's density, script and motion setting. Scope changes and moves
 * in the item tree lead back to refresh(), which renews the connections before it compares themes.
 * The inset object supplies a theme derived from a base and replaces it whenever either input
 * changes.
 */
#include "app/design/controls/zds_theme_scope.h"

#include "app/design/zds_scopes.h"

namespace zelvane {

void ZdsMaterialThemeScope::setTheme(ZdsMaterialTheme* theme) {
  if (theme == theme_) return;
  theme_ = theme;
  emit themeChanged();
}

namespace {

// A side missing from the map counts as 0, so {bottom: 300} gives margins of 0, 0, 0 and 300. An
// empty map, or a value that does not convert to a map, means no inset at all.
std::optional<QMarginsF> marginsOf(const QVariant& inset) {
  if (!inset.isValid() || inset.isNull()) return std::nullopt;
  const QVariantMap map = inset.toMap();
  if (map.isEmpty()) return std::nullopt;
  return QMarginsF(map.value("left").toDouble(), map.value("top").toDouble(), map.value("right").toDouble(),
                   map.value("bottom").toDouble());
}

}  // namespace

void ZdsSnackBarInsetTheme::setBase(ZdsMaterialTheme* base) {
  if (base == base_) return;
  base_ = base;
  emit baseChanged();
  rebuild();
}

void ZdsSnackBarInsetTheme::setInset(const QVariant& inset) {
  const std::optional<QMarginsF> margins = marginsOf(inset);
  inset_ = inset;
  emit insetChanged();
  // Two different values can describe the same margins. The property has then changed, but the
  // derived theme stays, which spares its readers a switch.
  if (margins == margins_) return;
  margins_ = margins;
  rebuild();
}

ZdsMaterialTheme* ZdsSnackBarInsetTheme::theme() const { return derived_ ? derived_.data() : base_.data(); }

int ZdsSnackBarInsetTheme::heldCount() const {
  int count = 0;
  for (QObject* child : children()) count += qobject_cast<ZdsMaterialTheme*>(child) ? 1 : 0;
  return count;
}

void ZdsSnackBarInsetTheme::rebuild() {
  ZdsMaterialTheme* old = derived_;
  derived_ = base_ && margins_ ? ZdsTheme::withSnackBarInset(*base_, *margins_, this) : nullptr;
  emit themeChanged();
  // Readers have moved to the new theme; the old one goes once the events
  // that may still name it are through.
  if (old) {
    // Unparenting takes the old theme out of children() at once, so heldCount() does not count it
    // while it waits for deletion.
    old->setParent(nullptr);
    old->deleteLater();
  }
}

ZdsStyleAttached::ZdsStyleAttached(QObject* owner) : QObject(owner), owner_(owner), context_(new ZdsAttached(owner)) {
  context_->setParent(this);
  connect(context_, &ZdsAttached::changed, this, &ZdsStyleAttached::refresh);
  refresh();
}

const ZdsMaterialTheme* ZdsStyleAttached::themeOf(const QObject* object) {
  // The walk starts above the object, so a scope does not apply its theme to itself. A scope whose
  // theme is null is passed over and an outer one can still answer.
  for (QObject* at = ZdsScopes::ancestorOf(object); at; at = ZdsScopes::ancestorOf(at)) {
    if (const auto* scope = qobject_cast<const ZdsMaterialThemeScope*>(at); scope && scope->theme()) {
      return scope->theme();
    }
  }
  const ZdsDensity density = ZdsScopes::densityOf(object);
  const ZdsThemeData* data = ZdsScopes::themeOf(object);
  return ZdsTheme::light(density.ramp, ZdsScopes::reducedOf(object), data->script(), density.targets);
}

void ZdsStyleAttached::refresh() {
  // A move can change the whole chain of ancestors, so the old connections are all dropped before
  // the new chain is followed. Otherwise former ancestors would keep triggering refreshes.
  for (const auto& connection : connections_) disconnect(connection);
  connections_.clear();
  // The attached context follows moves and the scopes that change the
  // fallback; the theme scopes above are followed here.
  for (QObject* at = ZdsScopes::ancestorOf(owner_); at; at = ZdsScopes::ancestorOf(at)) {
    if (auto* item = qobject_cast<QQuickItem*>(at)) {
      connections_ << connect(item, &QQuickItem::parentChanged, this, &ZdsStyleAttached::refresh);
    }
    if (auto* scope = qobject_cast<ZdsMaterialThemeScope*>(at)) {
      connections_ << connect(scope, &ZdsMaterialThemeScope::themeChanged, this, &ZdsStyleAttached::refresh);
    }
  }
  // The loop above begins at the owner's ancestor, so the owner's own change of parent needs this
  // separate connection.
  if (auto* item = qobject_cast<QQuickItem*>(owner_)) {
    connections_ << connect(item, &QQuickItem::parentChanged, this, &ZdsStyleAttached::refresh);
  }
  const ZdsMaterialTheme* next = themeOf(owner_);
  if (next == theme_) return;
  theme_ = next;
  emit themeChanged();
}

}  // namespace zelvane
