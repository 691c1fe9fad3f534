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

ZdsSnackBarMessenger::ZdsSnackBarMessenger(QObject* parent) : QObject(parent) {
  connect(&timer_, &ZdsSnackBarTimer::timedOut, this, [this] { finishCurrent(true); });
}

int ZdsSnackBarMessenger::show(ZdsSnackBarRequest request) {
  const int id = nextId_++;
  queue_.push_back(Entry{id, std::move(request)});
  if (!current_) {
    showNext();
  } else {
    emit changed();
  }
  return id;
}

int ZdsSnackBarMessenger::show(const QString& message, const QString& actionLabel, const QJSValue& onAction) {
  ZdsSnackBarRequest request{message, actionLabel, {}};
  if (onAction.isCallable()) {
    request.onAction = [onAction]() mutable { onAction.call(); };
  }
  return show(std::move(request));
}

void ZdsSnackBarMessenger::hideCurrent() {
  if (current_) finishCurrent(false);
}

void ZdsSnackBarMessenger::triggerAction() {
  if (!current_ || current_->request.actionLabel.isEmpty()) return;
  // The callback may queue another bar: it runs with this one still current.
  const int id = current_->id;
  if (current_->request.onAction) current_->request.onAction();
  if (current_ && current_->id == id) finishCurrent(false);
}

void ZdsSnackBarMessenger::clear() {
  queue_.clear();
  if (current_) {
    finishCurrent(false);
  } else {
    emit changed();
  }
}

void ZdsSnackBarMessenger::finishCurrent(bool timedOut) {
  const int id = current_->id;
  current_.reset();
  timer_.close();
  emit closed(id, timedOut);
  showNext();
}

void ZdsSnackBarMessenger::showNext() {
  if (!queue_.empty()) {
    current_ = std::move(queue_.front());
    queue_.pop_front();
    timer_.setHasAction(!current_->request.actionLabel.isEmpty());
    timer_.show();
  }
  emit changed();
}

}  // namespace zelvane
