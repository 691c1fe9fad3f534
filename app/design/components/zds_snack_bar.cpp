#include "app/design/components/zds_snack_bar.h"

namespace zelvane {

ZdsSnackBarTimer::ZdsSnackBarTimer(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &ZdsSnackBarTimer::check);
}

void ZdsSnackBarTimer::setHasAction(bool hasAction) {
  if (hasAction == hasAction_) return;
  hasAction_ = hasAction;
  arm();
  emit changed();
}

void ZdsSnackBarTimer::show() {
  open_ = true;
  shownAt_ = clock_();
  arm();
  emit changed();
}

void ZdsSnackBarTimer::close() {
  timer_.stop();
  if (!open_) return;
  open_ = false;
  emit changed();
}

void ZdsSnackBarTimer::arm() {
  timer_.stop();
  if (!open_ || hasAction_ || !shownAt_) return;
  timer_.start(static_cast<int>(std::max<qint64>(0, *shownAt_ + displayMs - clock_())));
}

void ZdsSnackBarTimer::check() {
  if (!open_ || hasAction_ || !shownAt_) return;
  if (clock_() - *shownAt_ < displayMs) {
    arm();
    return;
  }
  close();
  emit timedOut();
}

}  // namespace zelvane
