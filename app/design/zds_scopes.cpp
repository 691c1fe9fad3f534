/*
 * Finds the density, motion, theme and locale that apply to a QML object by walking up its
 * ancestors to the nearest scope. The density and motion scopes keep a published value, fed by
 * window, pointer and platform signals, and signal when it changes. The lookup functions read
 * those scopes, or fall back to the window width and the current environment where there is none.
 * An attached object caches the results for its owner, listens along the same ancestor chain, and
 * looks everything up again when a link or scope in it changes.
 */
#include "app/design/zds_scopes.h"

#include <QGuiApplication>
#include <QPointerEvent>
#include <QQmlEngine>
#include <QTabletEvent>
#include <cmath>
#include <limits>

namespace zelvane {

// ---- Density scope ----

ZdsDensityScope::ZdsDensityScope(QQuickItem* parent) : ZdsDensityScope(ZdsEnvironment::current(), parent) {}

// The first published density is resolved with NaN as the width, which stands for "no window"
// throughout this code.
ZdsDensityScope::ZdsDensityScope(const ZdsEnvironment& environment, QQuickItem* parent)
    : QQuickItem(parent),
      environment_(environment),
      state_(*environment_.clock, environment_.mouseTracker->mousePresent()),
      published_(state_.resolve(std::numeric_limits<double>::quiet_NaN())) {
  connect(environment_.mouseTracker, &ZdsMouseTracker::changed, this, [this] {
    if (state_.setMousePresent(environment_.mouseTracker->mousePresent())) refresh();
  });
  // While the QQuickItem constructor runs, virtual calls do not reach this class's itemChange, so
  // a window gained through `parent` has to be picked up here.
  attachWindow(window());
}

ZdsDensityScope::~ZdsDensityScope() {
  if (window_) window_->removeEventFilter(this);
}

void ZdsDensityScope::itemChange(ItemChange change, const ItemChangeData& value) {
  if (change == ItemSceneChange) attachWindow(value.window);
  QQuickItem::itemChange(change, value);
}

void ZdsDensityScope::attachWindow(QQuickWindow* window) {
  // Leaving the same window alone keeps the filter and the width connection single. For a new
  // window both are taken off the old one first, so its events and resizes no longer count. A null
  // window only detaches, and the density is then resolved without a width.
  if (window_ == window) return;
  if (window_) window_->removeEventFilter(this);
  disconnect(widthConnection_);
  window_ = window;
  if (window_) {
    window_->installEventFilter(this);
    widthConnection_ = connect(window_, &QWindow::widthChanged, this, [this] { refresh(); });
  }
  refresh();
}

void ZdsDensityScope::refresh() {
  const ZdsDensity next = state_.resolve(window_ ? window_->width() : std::numeric_limits<double>::quiet_NaN());
  // Many inputs resolve to the same density, so a resize that leaves it equal emits nothing.
  if (next == published_) return;
  published_ = next;
  emit densityChanged();
}

ZdsPointerKind ZdsDensityScope::kindOf(const QPointerEvent& event) {
  const QPointingDevice* device = event.pointingDevice();
  if (!device) return ZdsPointerKind::unknown;
  switch (device->type()) {
    case QInputDevice::DeviceType::Mouse:
      return ZdsPointerKind::mouse;
    case QInputDevice::DeviceType::TouchScreen:
      return ZdsPointerKind::touch;
    case QInputDevice::DeviceType::TouchPad:
      return ZdsPointerKind::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
      // The tool's tip decides: a stylus or airbrush turned to its eraser end counts as an
      // inverted stylus.
      return device->pointerType() == QPointingDevice::PointerType::Eraser ? ZdsPointerKind::invertedStylus
                                                                           : ZdsPointerKind::stylus;
    default:
      return ZdsPointerKind::unknown;
  }
}

bool ZdsDensityScope::inside(const QPointerEvent& event) const {
  // One point inside is enough, so a touch with several fingers counts when any of them lands on
  // the scope. Points arrive in scene coordinates and must be mapped before contains() can test
  // them.
  for (const QEventPoint& point : event.points()) {
    if (contains(mapFromScene(point.scenePosition()))) return true;
  }
  return false;
}

bool ZdsDensityScope::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::TabletPress: {
      // The cast holds because mouse, touch and tablet events all derive from QPointerEvent; a
      // case added to this group must do so too.
      const auto& pointer = static_cast<const QPointerEvent&>(*event);
      // A press is only recorded, without a refresh, so the press itself does not change the
      // density under the pointer.
      if (isVisible() && inside(pointer)) state_.pointerDown(kindOf(pointer));
      break;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletRelease:
      // The release is not tested for position, since a drag that began inside may end outside.
      // The density is published again here if the state asks for it.
      if (state_.pointerUp()) refresh();
      break;
    default:
      break;
  }
  // Never keeps the event from the views below.
  return false;
}

// ---- Motion scope ----

ZdsMotionScope::ZdsMotionScope(QQuickItem* parent) : ZdsMotionScope(ZdsEnvironment::current(), parent) {}

ZdsMotionScope::ZdsMotionScope(const ZdsEnvironment& environment, QQuickItem* parent)
    : QQuickItem(parent), environment_(environment) {
  readPlatform();
  // The motion query has no change signal, so it is asked again when the application becomes
  // active, for example after a visit to the system settings.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) readPlatform();
  });
  connect(environment_.desktopSettings, &ZdsDesktopSettings::changed, this, [this] {
    // If this flips `reduced_`, motionChanged goes out twice for one desktop change, so listeners
    // must cope with a repeat. ZdsAttached does, because it compares values before it signals.
    readPlatform();
    // The media query below follows the desktop even when `reduced` stays.
    emit motionChanged();
  });
}

void ZdsMotionScope::readPlatform() {
  // Either source is enough to reduce motion. The platform is not asked when the desktop has
  // already turned animations off.
  const bool next =
      !environment_.desktopSettings->animationsEnabled() || environment_.motionQuery->prefersReducedMotion();
  if (next == reduced_) return;
  reduced_ = next;
  emit motionChanged();
}

bool ZdsMotionScope::disableAnimations() const {
  if (reduced_) return true;
  // Scopes nest: the question passes upwards until one of them is reduced, so an inner scope
  // cannot turn animations back on. Only the outermost scope falls through to its desktop setting.
  if (const auto* above = ZdsScopes::nearest<ZdsMotionScope>(this)) return above->disableAnimations();
  return !environment_.desktopSettings->animationsEnabled();
}

// ---- Living scope ----

void ZdsLivingScope::setRest(int milliseconds) {
  if (milliseconds == rest_) return;
  rest_ = milliseconds;
  emit restChanged();
}

// ---- Lookup ----

QObject* ZdsScopes::ancestorOf(const QObject* object) {
  // Null in gives null out, which is also how the walks below end.
  if (!object) return nullptr;
  if (const auto* item = qobject_cast<const QQuickItem*>(object)) {
    // A popup's own item sits on the window's overlay, outside the scopes the
    // popup is declared in: go from it to the popup that owns it instead.
    if (item->inherits("QQuickPopupItem") && item->parent() && item->parent()->inherits("QQuickPopup")) {
      return item->parent();
    }
    // The visual parent comes before the QObject parent, as the two can differ. An item without
    // one falls through to the QObject parent at the end.
    if (item->parentItem()) return item->parentItem();
  } else {
    // A popup belongs to the item it is declared in (or created under), even
    // when it is shown on the window's overlay, as a drawer always is.
    if (object->inherits("QQuickPopup")) {
      if (auto* declared = qobject_cast<QQuickItem*>(object->parent())) return declared;
    }
    // Otherwise a popup (and any other non-item view object) hangs on the
    // item in its "parent" property.
    const QVariant held = object->property("parent");
    // An object without such a property gives an invalid variant, hence a null item, and the
    // QObject parent is used.
    if (auto* item = held.value<QQuickItem*>(); item && item != object) return item;
  }
  return object->parent();
}

double ZdsScopes::widthOf(const QObject* object) {
  // The object itself may be no item or have no window yet, so the first ancestor that is in a
  // window supplies the width.
  for (const QObject* at = object; at; at = ancestorOf(at)) {
    if (const auto* item = qobject_cast<const QQuickItem*>(at); item && item->window()) return item->window()->width();
  }
  return std::numeric_limits<double>::quiet_NaN();
}

std::optional<QLocale> ZdsScopes::localeOf(const QObject* object) {
  for (const QObject* at = object; at; at = ancestorOf(at)) {
    // Objects not created by QML may have no engine, so the walk goes on to an ancestor that has
    // one. The first engine found settles the answer: an empty language there means no locale, and
    // engines further up are not asked.
    if (const QQmlEngine* engine = qmlEngine(at)) {
      if (engine->uiLanguage().isEmpty()) return std::nullopt;
      return QLocale(engine->uiLanguage());
    }
  }
  return std::nullopt;
}

ZdsDensity ZdsScopes::densityOf(const QObject* object) {
  if (const auto* scope = nearest<ZdsDensityScope>(object)) return scope->density();
  return ZdsDensityState::withoutScope(widthOf(object));
}

bool ZdsScopes::reducedOf(const QObject* object) {
  if (const auto* scope = nearest<ZdsMotionScope>(object)) return scope->disableAnimations() || scope->reduced();
  // Without a scope only the desktop's animation setting counts; the platform motion query is not
  // consulted.
  return !ZdsEnvironment::current().desktopSettings->animationsEnabled();
}

int ZdsScopes::durationOf(const QObject* object, int durationMs) {
  return ZdsMotion::of(reducedOf(object), durationMs);
}

// Being below such a scope is the whole answer; no value is read from it.
bool ZdsScopes::heroOf(const QObject* object) { return nearest<ZdsHeroScope>(object) != nullptr; }

ZdsLivingScope* ZdsScopes::livingScopeOf(const QObject* object) { return nearest<ZdsLivingScope>(object); }

int ZdsScopes::restOf(const QObject*) { return livingRestMs; }

double ZdsScopes::textScaleOf(const QObject* object) {
  const auto* scope = nearest<ZdsMotionScope>(object);
  // The scope serves only to find the environment, so a scope built with its own environment also
  // brings its own text scale.
  const ZdsEnvironment& environment = scope ? scope->environment() : ZdsEnvironment::current();
  return environment.desktopSettings->textScaleFactor();
}

const ZdsThemeData* ZdsScopes::themeOf(const QObject* object) {
  // Ramp and targets come from the density, the script from the locale; without a locale the theme
  // is the Latin one.
  const ZdsDensity density = densityOf(object);
  const auto locale = localeOf(object);
  return ZdsThemeData::resolve(density.ramp, density.targets,
                               locale ? ZdsTypography::scriptOf(*locale) : ZdsScript::latin);
}

// ---- Attached values ----

ZdsAttached::ZdsAttached(QObject* owner) : QObject(owner), owner_(owner) { refresh(); }

double ZdsAttached::displayTextScale() const {
  return ZdsTypography::displayScaler(ZdsTextScaler{textScale_}).textScaleFactor();
}

void ZdsAttached::refresh() {
  // The ancestor chain may have changed since the last run, so all connections are dropped and
  // made anew. Keeping old ones would leave the object listening to former ancestors and add
  // duplicates on each run.
  for (const auto& connection : connections_) disconnect(connection);
  connections_.clear();
  const auto again = [this] { refresh(); };

  // Follow every move of the owner and of its ancestors, and every scope
  // above it that can change what the owner reads.
  for (QObject* at = owner_; at; at = ZdsScopes::ancestorOf(at)) {
    if (auto* item = qobject_cast<QQuickItem*>(at)) {
      connections_ << connect(item, &QQuickItem::parentChanged, this, again);
      // The owner's own signal suffices, because moving an ancestor to another window also changes
      // the owner's window.
      if (at == owner_) connections_ << connect(item, &QQuickItem::windowChanged, this, again);
    }
    // A scope that is itself the owner is not followed, only those above it.
    if (auto* density = qobject_cast<ZdsDensityScope*>(at); density && at != owner_) {
      connections_ << connect(density, &ZdsDensityScope::densityChanged, this, again);
    }
    if (auto* motion = qobject_cast<ZdsMotionScope*>(at); motion && at != owner_) {
      connections_ << connect(motion, &ZdsMotionScope::motionChanged, this, again);
    }
  }
  // The search matches widthOf(), so the window followed is the one whose width is read.
  for (const QObject* at = owner_; at; at = ZdsScopes::ancestorOf(at)) {
    if (const auto* item = qobject_cast<const QQuickItem*>(at); item && item->window()) {
      connections_ << connect(item->window(), &QWindow::widthChanged, this, again);
      break;
    }
  }
  if (QQmlEngine* engine = qmlEngine(owner_)) {
    connections_ << connect(engine, &QQmlEngine::uiLanguageChanged, this, again);
  }
  // This serves owners with no motion scope above; a scope passes on changes of its own
  // environment's settings through motionChanged.
  connections_ << connect(ZdsEnvironment::current().desktopSettings, &ZdsDesktopSettings::changed, this, again);

  const ZdsThemeData* theme = ZdsScopes::themeOf(owner_);
  const ZdsDensity density = ZdsScopes::densityOf(owner_);
  const bool reduced = ZdsScopes::reducedOf(owner_);
  const bool hero = ZdsScopes::heroOf(owner_);
  const double textScale = ZdsScopes::textScaleOf(owner_);
  const auto locale = ZdsScopes::localeOf(owner_);
  const bool rightToLeft = locale && locale->textDirection() == Qt::RightToLeft;
  // The theme is compared by address, the rest by value. Many signals lead here without changing
  // anything the owner reads, and those end silently.
  if (theme == theme_ && density == density_ && reduced == reduced_ && hero == hero_ && textScale == textScale_ &&
      rightToLeft == rightToLeft_) {
    return;
  }
  // All values are stored before the signal, so a listener that reads several of them sees one
  // consistent set.
  theme_ = theme;
  rightToLeft_ = rightToLeft;
  density_ = density;
  reduced_ = reduced;
  hero_ = hero;
  textScale_ = textScale;
  emit changed();
}

}  // namespace zelvane
