/*
 * Runs a particle field as a Qt Quick item. Setters record the wanted description and queue one
 * update, which compares it with the applied copies and reconfigures, settles or repaints only as
 * needed. Nothing reaches the field before begin(), which takes over all the values set so far.
 * While the item is live, the clock's ticker steps the field; once the dots settle a slower timer
 * takes over, and after the rest period the energy fades and the clock stops. Changes, pointer
 * input and scrolling back into view start it again through wake().
 */
#include "app/design/effects/zds_particles.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/design/effects/zds_particle_painter.h"
#include "app/design/zds_scopes.h"
#include "app/design/zds_shadows.h"

namespace zelvane {
namespace {

bool positive(QSizeF size) { return size.width() > 0 && size.height() > 0; }

}  // namespace

ZdsParticles::ZdsParticles(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setClock(zdsSystemParticleClock());
  appliedMark_ = mark_;
  appliedStyle_ = style_;
  // Returning to the foreground restarts the motion; wake() does nothing until a size has been
  // configured.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) wake();
  });
}

ZdsParticles::~ZdsParticles() {
  for (const auto& connection : scrollConnections_) disconnect(connection);
  if (clock_) {
    clock_->cancelTimer();
    clock_->stopTicker();
  }
}

// The callbacks capture this item, so the old clock is silenced before it is replaced. The new one
// must not be null, and it is not started here: that is left to the next wake().
void ZdsParticles::setClock(std::unique_ptr<ZdsParticleClock> clock) {
  if (clock_) {
    clock_->cancelTimer();
    clock_->stopTicker();
  }
  clock_ = std::move(clock);
  clock_->onTick = [this](qint64 elapsed) { onTick(elapsed); };
  clock_->onTimer = [this] { onTimer(); };
}

// The description --------------------------------------------------------

void ZdsParticles::setShapeIndex(int shape) {
  // The clamp relies on the seven shapes being numbered 0 to 6 in order; 9 becomes 6, the pulse.
  const auto next = static_cast<ZdsParticleShape>(std::clamp(shape, 0, 6));
  if (next == mark_.shape) return;
  mark_.shape = next;
  scheduleUpdate();
}

void ZdsParticles::setExtent(double extent) {
  if (extent == mark_.extent) return;
  mark_.extent = extent;
  scheduleUpdate();
}

void ZdsParticles::setPadding(double padding) {
  if (mark_.padding == ZdsDirectionalInsets::all(padding)) return;
  mark_.padding = ZdsDirectionalInsets::all(padding);
  scheduleUpdate();
}

QVariant ZdsParticles::anchor() const { return mark_.anchor ? QVariant(*mark_.anchor) : QVariant(); }

void ZdsParticles::setAnchor(const QVariant& anchor) {
  std::optional<QPointF> next;
  // A null value, or one that cannot become a point, clears the anchor.
  if (anchor.isValid() && !anchor.isNull() && anchor.canConvert<QPointF>()) next = anchor.toPointF();
  if (next == mark_.anchor) return;
  mark_.anchor = next;
  scheduleUpdate();
}

QVariant ZdsParticles::shares() const {
  if (!mark_.shares) return {};
  QVariantList out;
  for (double share : *mark_.shares) out << share;
  return out;
}

void ZdsParticles::setShares(const QVariant& shares) {
  // No value and an empty list stay distinct here, although both draw the default three heirs.
  // Entries that are not numbers become 0.
  std::optional<std::vector<double>> next;
  if (shares.isValid() && !shares.isNull()) {
    next.emplace();
    for (const QVariant& share : shares.toList()) next->push_back(share.toDouble());
  }
  if (next == mark_.shares) return;
  mark_.shares = next;
  scheduleUpdate();
}

QVariantList ZdsParticles::palette() const {
  QVariantList out;
  for (QRgb colour : style_.palette) out << QColor::fromRgba(colour);
  return out;
}

void ZdsParticles::setPalette(const QVariantList& palette) {
  std::vector<QRgb> next;
  for (const QVariant& colour : palette) next.push_back(colour.value<QColor>().rgba());
  // A view always has a colour to draw with; an empty list keeps the last one.
  if (next.empty() || next == style_.palette) return;
  style_.palette = next;
  scheduleUpdate();
}

QVariant ZdsParticles::glow() const { return style_.glow ? QVariant(QColor::fromRgba(*style_.glow)) : QVariant(); }

void ZdsParticles::setGlow(const QVariant& glow) {
  std::optional<QRgb> next;
  if (glow.isValid() && !glow.isNull()) next = glow.value<QColor>().rgba();
  if (next == style_.glow) return;
  style_.glow = next;
  scheduleUpdate();
}

void ZdsParticles::setCoverage(double coverage) {
  if (coverage == coverage_) return;
  coverage_ = coverage;
  scheduleUpdate();
}

void ZdsParticles::setIntensity(double intensity) {
  if (intensity == intensity_) return;
  intensity_ = intensity;
  scheduleUpdate();
}

void ZdsParticles::setSeed(int seed) {
  // The seed is read when the field is configured, so a new one takes effect at the next
  // configuration.
  if (seed == seed_) return;
  seed_ = seed;
  emit descriptionChanged();
}

void ZdsParticles::setCornerRadius(double radius) {
  if (radius == cornerRadius_) return;
  cornerRadius_ = radius;
  // The radius only affects the clip in paint(), so the field is left alone.
  update();
  emit descriptionChanged();
}

void ZdsParticles::scheduleUpdate() {
  emit descriptionChanged();
  // Several setters called in one turn of the event loop share one queued update. Before begin()
  // there is nothing to queue, as it copies the values itself.
  if (updateQueued_ || !started_) return;
  updateQueued_ = true;
  QMetaObject::invokeMethod(this, &ZdsParticles::applyUpdate, Qt::QueuedConnection);
}

void ZdsParticles::applyUpdate() {
  updateQueued_ = false;
  if (!started_) return;
  if (!(mark_ == appliedMark_) || !(style_ == appliedStyle_)) {
    appliedMark_ = mark_;
    appliedStyle_ = style_;
    // A size still waiting in the queue is used at once; its own flush then finds no difference
    // and returns. The force flag is needed because the size may not have changed.
    configure(pendingSize_.value_or(configured_), true);
  }
  if (coverage_ != appliedCoverage_) {
    appliedCoverage_ = coverage_;
    field_.coverage = coverage_;
    // A still field gets no ticks to carry its dots to their new places, so it is settled
    // directly; wake() then does nothing.
    if (still()) {
      field_.settle();
      repaint();
    }
    wake();
  }
  // Intensity only changes how brightly the dots and glow are drawn, so one repaint is enough and
  // the clock is not woken.
  if (intensity_ != appliedIntensity_) {
    appliedIntensity_ = intensity_;
    field_.intensity = intensity_;
    repaint();
  }
}

// The conditions ----------------------------------------------------------

void ZdsParticles::setSnap(double snap) {
  if (snap == snap_) return;
  snap_ = snap;
  dependenciesChanged();
  emit conditionsChanged();
}

void ZdsParticles::setRestMicroseconds(int rest) {
  if (rest == restMicroseconds_) return;
  restMicroseconds_ = rest;
  dependenciesChanged();
  emit conditionsChanged();
}

void ZdsParticles::setReduced(bool reduced) {
  if (reduced == reduced_) return;
  reduced_ = reduced;
  dependenciesChanged();
  emit conditionsChanged();
}

void ZdsParticles::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  dependenciesChanged();
  emit conditionsChanged();
}

void ZdsParticles::setRightToLeft(bool rightToLeft) {
  if (rightToLeft == rightToLeft_) return;
  rightToLeft_ = rightToLeft;
  dependenciesChanged();
  emit conditionsChanged();
}

bool ZdsParticles::still() const { return reducedApplied_ || restMs_ == 0; }

bool ZdsParticles::live() const { return !still() && tickersEnabled_ && !scrolledOut_; }

bool ZdsParticles::ticking() const { return clock_->tickerRunning() || clock_->timerActive(); }

void ZdsParticles::begin() {
  if (started_) return;
  // This has to be set first, as dependenciesChanged() returns early without it.
  started_ = true;
  appliedMark_ = mark_;
  appliedStyle_ = style_;
  appliedCoverage_ = coverage_;
  appliedIntensity_ = intensity_;
  field_.coverage = coverage_;
  field_.intensity = intensity_;
  dependenciesChanged();
  followScrollable();
  if (positive(size())) scheduleConfigure(size());
}

void ZdsParticles::componentComplete() {
  QQuickPaintedItem::componentComplete();
  begin();
}

void ZdsParticles::dependenciesChanged() {
  if (!started_) return;
  // The first call only records the direction; later ones can report a change.
  const bool directionChanged = direction_.has_value() && *direction_ != rightToLeft_;
  direction_ = rightToLeft_;
  field_.snap = snap_;
  // Both earlier states are read before the fields behind them are overwritten, since waking
  // depends on the transition.
  const bool wasStill = still();
  const bool tickersWereEnabled = tickersEnabled_;
  // A negative property defers to the surrounding scope. Otherwise microseconds are rounded to
  // milliseconds, so 400 becomes 0, which still() takes as no motion at all.
  restMs_ =
      restMicroseconds_ < 0 ? ZdsScopes::restOf(this) : static_cast<int>(std::llround(restMicroseconds_ / 1000.0));
  reducedApplied_ = reduced_;
  tickersEnabled_ = active_;
  // A still item jumps to its settled picture, while an inactive one freezes where it is. Waking
  // only on a transition keeps an unrelated change from restarting a field at rest.
  if (still()) {
    stop();
    field_.settle();
    repaint();
  } else if (!tickersEnabled_) {
    stop();
  } else if (wasStill || !tickersWereEnabled) {
    wake();
  }
  if (directionChanged && positive(configured_)) configure(configured_, true);
}

// Sizes -------------------------------------------------------------------

void ZdsParticles::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  if (started_ && newGeometry.size() != oldGeometry.size()) scheduleConfigure(newGeometry.size());
}

void ZdsParticles::scheduleConfigure(QSizeF size) {
  if (size == configured_) return;
  const bool wasPending = pendingSize_.has_value();
  pendingSize_ = size;
  // A run of resizes queues one flush, which uses the latest size.
  if (!wasPending) QMetaObject::invokeMethod(this, &ZdsParticles::flushPendingSize, Qt::QueuedConnection);
}

void ZdsParticles::flushPendingSize() {
  if (!pendingSize_) return;
  const QSizeF size = *pendingSize_;
  pendingSize_.reset();
  configure(size, false);
}

void ZdsParticles::configure(QSizeF size, bool force) {
  if (!positive(size)) return;
  const bool valid = positive(configured_);
  // Small changes are ignored, measured from the last configured size, so slow drift still adds
  // up: from a width of 400, 402 is ignored and 403 reconfigures.
  if (!force && valid && std::abs(size.width() - configured_.width()) <= 2 &&
      std::abs(size.height() - configured_.height()) <= 8) {
    return;
  }
  configured_ = size;
  field_.coverage = appliedCoverage_;
  field_.intensity = appliedIntensity_;
  // The flag valid was taken before configured_ changed, so it is false for the first
  // configuration.
  field_.configure(ZdsEffects::particleBudget, direction_.value_or(false), valid, appliedMark_, size, still(),
                   appliedStyle_, seed_);
  ++configurations_;
  repaint();
  wake();
}

// Scheduling --------------------------------------------------------------

void ZdsParticles::wake() {
  if (!live() || !positive(configured_)) return;
  // Restarting the settled count and the energy target undoes any fade in progress. A running
  // ticker is kept, so frequent calls do not disturb its timing.
  settledSteps_ = 0;
  field_.energyTarget = 1;
  clock_->cancelTimer();
  if (!clock_->tickerRunning()) {
    lastElapsed_ = 0;
    clock_->startTicker();
  }
}

void ZdsParticles::stop() {
  clock_->cancelTimer();
  if (clock_->tickerRunning()) clock_->stopTicker();
}

void ZdsParticles::onTick(qint64 elapsed) {
  // A zero lastElapsed_ marks the first tick after a start, which counts as one frame.
  const double frames = lastElapsed_ == 0 ? 1.0 : (elapsed - lastElapsed_) / stepMicroseconds;
  lastElapsed_ = elapsed;
  // Fractions carry over: two ticks of 0.6 frames give no step, then one, leaving 0.2. The cap
  // means a long stall is followed by at most 4 steps.
  accumulator_ += std::clamp(frames, 0.0, 4.0);
  int steps = 0;
  while (accumulator_ >= 1) {
    advance();
    accumulator_ -= 1;
    ++steps;
  }
  // Without a step nothing has moved, and if advance() stopped the clock it has already repainted.
  if (steps == 0 || !ticking()) return;
  repaint();
  // The slower timer takes over only at full energy, so the rise in energy is stepped by the
  // ticker.
  if (field_.settled && field_.energy >= 1) {
    clock_->stopTicker();
    clock_->startTimer(settledPeriodMicroseconds);
  }
}

void ZdsParticles::onTimer() {
  if (!live()) {
    stop();
    return;
  }
  // Each firing makes two steps but one repaint. If the dots are no longer settled, wake() returns
  // to the ticker.
  advance();
  advance();
  repaint();
  if (!field_.settled && ticking()) wake();
}

void ZdsParticles::advance() {
  field_.step();
  settledSteps_ = field_.settled ? settledSteps_ + 1 : 0;
  // Steps count as 16.667 ms each, so a rest of 5000 ms is reached at step 300. The clock stops
  // only when the energy has reached 0, which lets the fade finish.
  if (restMs_ > 0 && settledSteps_ >= restMs_ / 16.667) {
    field_.energyTarget = 0;
    if (field_.energy == 0) {
      repaint();
      stop();
    }
  }
}

void ZdsParticles::celebrate() {
  if (!live() || !field_.markRect) return;
  field_.celebrate();
  wake();
}

void ZdsParticles::pointerPressed(double x, double y) { onPointer(QPointF(x, y), true); }

void ZdsParticles::pointerMoved(double x, double y) { onPointer(QPointF(x, y), false); }

void ZdsParticles::pointerReleased() { field_.pointer.reset(); }

void ZdsParticles::onPointer(QPointF point, bool burst) {
  if (!live()) return;
  // Leaving the mark's surroundings drops the pointer, so it stops acting on the dots. Only a
  // press on the mark itself bursts.
  if (!field_.isNearMark(point)) {
    field_.pointer.reset();
    return;
  }
  field_.pointer = point;
  field_.pointerAge = 0;
  if (burst && field_.isOnMark(point)) field_.burst(point);
  wake();
}

// Scrolling ---------------------------------------------------------------

void ZdsParticles::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  if (started_ && (change == ItemParentHasChanged || change == ItemSceneChange)) followScrollable();
}

void ZdsParticles::followScrollable() {
  QQuickItem* found = nullptr;
  for (QQuickItem* up = parentItem(); up; up = up->parentItem()) {
    // The nearest flickable ancestor is found by class name, which also matches types derived from
    // it.
    if (up->inherits("QQuickFlickable")) {
      found = up;
      break;
    }
  }
  if (found == scrollable_) return;
  for (const auto& connection : scrollConnections_) disconnect(connection);
  scrollConnections_.clear();
  scrollable_ = found;
  if (!found) return;
  // The slot is looked up by its text, so onScroll() must stay a slot with exactly this signature.
  // The signals are looked up the same way, and one that is not found is skipped.
  const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("onScroll()"));
  for (const char* signal : {"contentYChanged()", "heightChanged()"}) {
    const int index = found->metaObject()->indexOfSignal(signal);
    if (index >= 0) scrollConnections_ << connect(found, found->metaObject()->method(index), this, slot);
  }
}

void ZdsParticles::onScroll() {
  if (!scrollable_ || height() == 0 || scrollable_->height() <= 0) return;
  const double top = mapToItem(scrollable_, QPointF(0, 0)).y();
  const double viewport = scrollable_->height();
  // This is the overlap of the item with the viewport. With a viewport of 600 and an item 200 high
  // whose top is at 590, 10 is visible, or 0.05, which counts as scrolled out.
  const double visible = std::clamp(std::min(viewport, top + height()) - std::max(top, 0.0), 0.0, height());
  const bool out = visible / height() < 0.1;
  if (out == scrolledOut_) return;
  scrolledOut_ = out;
  if (out) {
    // The celebration is cancelled because no ticks will carry it on while the item is out of
    // view.
    field_.cancelCelebration();
    stop();
  } else {
    wake();
  }
}

// Painting ----------------------------------------------------------------

void ZdsParticles::repaint() {
  ++repaints_;
  update();
  emit repainted();
}

void ZdsParticles::paint(QPainter* painter) {
  if (cornerRadius_ > 0) {
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setClipPath(
        ZdsShapes::of(ZdsShapes::currentPlatform(), cornerRadius_).path(QRectF(0, 0, width(), height())));
  }
  // The applied style is used rather than the wanted one, so the drawing matches the colours the
  // field was configured with.
  ZdsParticlePainter particles(&field_, appliedStyle_);
  particles.paint(*painter);
}

}  // namespace zelvane
