// The view that shows a particle field and keeps it alive: it configures the
// field for its size, runs fixed 60 Hz steps from the frame ticker (at most
// four a frame), drops to a 30 Hz timer once the field has settled, fades out
// and stops after the rest time, and feeds the pointer, scrolling, the
// application's resume and the "active" flag (false on a covered route) into
// it. Under reduced motion, or with a zero rest time, the mark is shown fully
// formed and nothing is ever scheduled.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QVariant>
#include <memory>

#include "app/design/effects/zds_particle_clock.h"
#include "app/design/effects/zds_particle_field.h"

namespace zelvane {

class ZdsParticles : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  // The mark: ZdsParticleShape index, side, padding on every side, an anchor
  // point (or null) and the heirs' shares (a list, or null).
  Q_PROPERTY(int shape READ shapeIndex WRITE setShapeIndex NOTIFY descriptionChanged)
  Q_PROPERTY(double extent READ extent WRITE setExtent NOTIFY descriptionChanged)
  Q_PROPERTY(double padding READ padding WRITE setPadding NOTIFY descriptionChanged)
  Q_PROPERTY(QVariant anchor READ anchor WRITE setAnchor NOTIFY descriptionChanged)
  Q_PROPERTY(QVariant shares READ shares WRITE setShares NOTIFY descriptionChanged)
  // The style: dot colours and the glow colour (or null).
  Q_PROPERTY(QVariantList palette READ palette WRITE setPalette NOTIFY descriptionChanged)
  Q_PROPERTY(QVariant glow READ glow WRITE setGlow NOTIFY descriptionChanged)
  Q_PROPERTY(double coverage READ coverage WRITE setCoverage NOTIFY descriptionChanged)
  Q_PROPERTY(double intensity READ intensity WRITE setIntensity NOTIFY descriptionChanged)
  Q_PROPERTY(int seed READ seed WRITE setSeed NOTIFY descriptionChanged)
  // The conditions around the view.
  Q_PROPERTY(double snap READ snap WRITE setSnap NOTIFY conditionsChanged)
  Q_PROPERTY(int restMicroseconds READ restMicroseconds WRITE setRestMicroseconds NOTIFY conditionsChanged)
  Q_PROPERTY(bool reduced READ reduced WRITE setReduced NOTIFY conditionsChanged)
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY conditionsChanged)
  Q_PROPERTY(bool rightToLeft READ rightToLeft WRITE setRightToLeft NOTIFY conditionsChanged)
  // The corner radius of the card the dots are clipped to (0: no clip).
  Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY descriptionChanged)
  Q_PROPERTY(int repaintCount READ repaintCount NOTIFY repainted)

 public:
  static constexpr double stepMicroseconds = 16667;
  static constexpr qint64 settledPeriodMicroseconds = 33334;

  explicit ZdsParticles(QQuickItem* parent = nullptr);
  ~ZdsParticles() override;

  int shapeIndex() const { return static_cast<int>(mark_.shape); }
  void setShapeIndex(int shape);
  double extent() const { return mark_.extent; }
  void setExtent(double extent);
  double padding() const { return mark_.padding.start; }
  void setPadding(double padding);
  QVariant anchor() const;
  void setAnchor(const QVariant& anchor);
  QVariant shares() const;
  void setShares(const QVariant& shares);
  QVariantList palette() const;
  void setPalette(const QVariantList& palette);
  QVariant glow() const;
  void setGlow(const QVariant& glow);
  double coverage() const { return coverage_; }
  void setCoverage(double coverage);
  double intensity() const { return intensity_; }
  void setIntensity(double intensity);
  int seed() const { return seed_; }
  void setSeed(int seed);
  double snap() const { return snap_; }
  void setSnap(double snap);
  int restMicroseconds() const { return restMicroseconds_; }
  void setRestMicroseconds(int rest);
  bool reduced() const { return reduced_; }
  void setReduced(bool reduced);
  bool active() const { return active_; }
  void setActive(bool active);
  bool rightToLeft() const { return rightToLeft_; }
  void setRightToLeft(bool rightToLeft);
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius);
  int repaintCount() const { return repaints_; }

  // Starts the field's celebration (gathering, then the bloom) when the view
  // is live and the field has a mark square.
  Q_INVOKABLE void celebrate();
  // Pointer events in the view's coordinates: a press may kick the dots.
  Q_INVOKABLE void pointerPressed(double x, double y);
  Q_INVOKABLE void pointerMoved(double x, double y);
  Q_INVOKABLE void pointerReleased();

  // Applies the description's changes made since the last update at once
  // (they are otherwise applied together at the next turn of the event loop).
  void applyUpdate();
  // Takes the described values and the conditions as they are and starts
  // following them; a view made in QML does this once complete.
  void begin();
  // Configures for the size now instead of after the frame.
  void flushPendingSize();
  void setClock(std::unique_ptr<ZdsParticleClock> clock);
  const ZdsParticleField& field() const { return field_; }
  ZdsParticleField& field() { return field_; }
  ZdsParticleStyle style() const { return style_; }
  QSizeF configuredSize() const { return configured_; }
  int configurations() const { return configurations_; }
  bool still() const;
  bool live() const;
  bool ticking() const;
  bool scrolledOut() const { return scrolledOut_; }
  int restMilliseconds() const { return restMs_; }

  void paint(QPainter* painter) override;

 signals:
  void descriptionChanged();
  void conditionsChanged();
  void repainted();

 protected:
  void componentComplete() override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void scheduleUpdate();
  void scheduleConfigure(QSizeF size);
  void configure(QSizeF size, bool force);
  void dependenciesChanged();
  void wake();
  void stop();
  void onTick(qint64 elapsed);
  void onTimer();
  void advance();
  void onPointer(QPointF point, bool burst);
  void followScrollable();
  void repaint();

 private slots:
  void onScroll();

 private:
  // Described (set from QML) and applied values.
  ZdsParticleMark mark_;
  ZdsParticleStyle style_{{0xFFC9A961}, std::nullopt};
  double coverage_ = 1;
  double intensity_ = 1;
  int seed_ = 7;
  double snap_ = 0;
  int restMicroseconds_ = -1;
  bool reduced_ = false;
  bool active_ = true;
  bool rightToLeft_ = false;
  double cornerRadius_ = 0;
  bool reducedApplied_ = false;
  bool tickersEnabled_ = true;

  ZdsParticleMark appliedMark_;
  ZdsParticleStyle appliedStyle_;
  double appliedCoverage_ = 1;
  double appliedIntensity_ = 1;
  bool updateQueued_ = false;
  bool started_ = false;

  ZdsParticleField field_;
  std::unique_ptr<ZdsParticleClock> clock_;
  int repaints_ = 0;
  qint64 lastElapsed_ = 0;
  double accumulator_ = 0;
  int settledSteps_ = 0;
  QSizeF configured_{0, 0};
  std::optional<QSizeF> pendingSize_;
  int configurations_ = 0;
  std::optional<bool> direction_;  // the reading direction once known
  int restMs_ = 20000;
  bool wasStill_ = false;
  bool tickersWereEnabled_ = true;
  bool scrolledOut_ = false;
  QPointer<QQuickItem> scrollable_;
  QList<QMetaObject::Connection> scrollConnections_;
};

}  // namespace zelvane
