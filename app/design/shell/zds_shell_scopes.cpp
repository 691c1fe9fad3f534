/*
 * Holds the state that pages look up from the scopes above them, and runs the page activation.
 * Setters signal only on a real change, and lookups go through ZdsScopes::nearest. Turning active
 * starts a timer whose ticks derive progress from the clock, while value() applies the easing on
 * reading.
 */
#include "app/design/shell/zds_shell_scopes.h"

#include "app/design/zds_scopes.h"

namespace zelvane {

// The scope does not own the summary: the QPointer turns null when the summary is destroyed, and
// accountSummaryChanged is not emitted for that.
void ZdsShellScope::setAccountSummary(ZdsAccountSummary* summary) {
  if (accountSummary_ == summary) return;
  accountSummary_ = summary;
  emit accountSummaryChanged();
}

void ZdsShellScope::setIsCompact(bool compact) {
  if (isCompact_ == compact) return;
  isCompact_ = compact;
  emit isCompactChanged();
}

ZdsShellScope* ZdsShellScope::maybeOf(const QObject* object) { return ZdsScopes::nearest<ZdsShellScope>(object); }

void ZdsRevealScope::setRegistry(ZdsRevealRegistry* registry) {
  if (registry_ == registry) return;
  registry_ = registry;
  emit registryChanged();
}

ZdsRevealScope* ZdsRevealScope::maybeOf(const QObject* object) { return ZdsScopes::nearest<ZdsRevealScope>(object); }

ZdsTabActivation::ZdsTabActivation(QQuickItem* parent) : QQuickItem(parent) {
  frames_.setInterval(16);
  connect(&frames_, &QTimer::timeout, this, &ZdsTabActivation::tick);
}

const QEasingCurve& ZdsTabActivation::easing() {
  static const QEasingCurve curve = [] {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0.05, 0.7), QPointF(0.1, 1.0), QPointF(1.0, 1.0));
    return c;
  }();
  return curve;
}

// The finished state skips the curve, so that it is exactly 1.0 whatever the spline's rounding.
double ZdsTabActivation::value() const { return progress_ >= 1.0 ? 1.0 : easing().valueForProgress(progress_); }

void ZdsTabActivation::setActive(bool active) {
  if (active_ == active) return;
  const bool turnsActive = !active_ && active;
  active_ = active;
  emit activeChanged();
  // Turning inactive leaves a run in progress to finish; only the next activation starts again
  // from 0.
  if (!turnsActive) return;
  if (ZdsScopes::reducedOf(this)) {
    startMs_.reset();
    frames_.stop();
    progress_ = 1.0;
  } else {
    progress_ = 0.0;
    startMs_ = clock_();
    frames_.start();
  }
  emit valueChanged();
}

void ZdsTabActivation::tick() {
  if (!startMs_) return;
  const double elapsed = static_cast<double>(clock_() - *startMs_);
  // Progress comes from elapsed time, not from counted ticks, so late ticks do not stretch the
  // run: 70 ms gives 0.5, and 160 ms is clamped to 1.
  progress_ = std::clamp(elapsed / durationMs, 0.0, 1.0);
  if (progress_ >= 1.0) {
    startMs_.reset();
    frames_.stop();
  }
  emit valueChanged();
}

double ZdsTabActivation::of(const QObject* object) {
  const auto* activation = ZdsScopes::nearest<ZdsTabActivation>(object);
  return activation ? activation->value() : 1.0;
}

}  // namespace zelvane
