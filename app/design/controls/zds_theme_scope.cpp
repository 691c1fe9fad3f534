#include "app/design/controls/zds_theme_scope.h"

#include "app/design/zds_scopes.h"

namespace zelvane {

void ZdsMaterialThemeScope::setTheme(ZdsMaterialTheme* theme) {
  if (theme == theme_) return;
  theme_ = theme;
  emit themeChanged();
}

ZdsStyleAttached::ZdsStyleAttached(QObject* owner) : QObject(owner), owner_(owner), context_(new ZdsAttached(owner)) {
  context_->setParent(this);
  connect(context_, &ZdsAttached::changed, this, &ZdsStyleAttached::refresh);
  refresh();
}

namespace {

// The next object up, across the link from a popup's own item (which hangs
// on the window's overlay) to the popup (which hangs on its parent item).
QObject* upFrom(const QObject* object) {
  if (!object) return nullptr;
  if (auto* popup = object->property(ZdsStyleAttached::popupLink).value<QObject*>()) return popup;
  return ZdsScopes::ancestorOf(object);
}

}  // namespace

void ZdsStyleAttached::linkPopup(QObject* popup) {
  if (!popup) return;
  for (const char* name : {"contentItem", "background"}) {
    auto* item = popup->property(name).value<QQuickItem*>();
    if (item && item->parentItem()) {
      item->parentItem()->setProperty(popupLink, QVariant::fromValue(popup));
      return;
    }
  }
}

const ZdsMaterialTheme* ZdsStyleAttached::themeOf(const QObject* object) {
  for (QObject* at = upFrom(object); at; at = upFrom(at)) {
    if (const auto* scope = qobject_cast<const ZdsMaterialThemeScope*>(at); scope && scope->theme()) {
      return scope->theme();
    }
  }
  const ZdsDensity density = ZdsScopes::densityOf(object);
  const ZdsThemeData* data = ZdsScopes::themeOf(object);
  return ZdsTheme::light(density.ramp, ZdsScopes::reducedOf(object), data->script(), density.targets);
}

void ZdsStyleAttached::refresh() {
  for (const auto& connection : connections_) disconnect(connection);
  connections_.clear();
  // The attached context follows moves and the scopes that change the
  // fallback; the theme scopes above are followed here.
  for (QObject* at = upFrom(owner_); at; at = upFrom(at)) {
    if (auto* item = qobject_cast<QQuickItem*>(at)) {
      connections_ << connect(item, &QQuickItem::parentChanged, this, &ZdsStyleAttached::refresh);
    }
    if (auto* scope = qobject_cast<ZdsMaterialThemeScope*>(at)) {
      connections_ << connect(scope, &ZdsMaterialThemeScope::themeChanged, this, &ZdsStyleAttached::refresh);
    }
  }
  if (auto* item = qobject_cast<QQuickItem*>(owner_)) {
    connections_ << connect(item, &QQuickItem::parentChanged, this, &ZdsStyleAttached::refresh);
  }
  const ZdsMaterialTheme* next = themeOf(owner_);
  if (next == theme_) return;
  theme_ = next;
  emit themeChanged();
}

}  // namespace zelvane
