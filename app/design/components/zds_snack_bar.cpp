/*
 * Times a snack bar and runs a queue of them. The messenger moves an entry from queue_ to current_
 * in showNext() and starts the timer, whose timedOut signal leads to finishCurrent() and so to the
 * next entry. The timer decides by clock_ whether the display time has passed, and its QTimer
 * merely wakes it to look.
 */
#include "app/design/components/zds_snack_bar.h"

#include <algorithm>

namespace zelvane {

ZdsSnackBarTimer::ZdsSnackBarTimer(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &ZdsSnackBarTimer::check);
}

void ZdsSnackBarTimer::setHasAction(bool hasAction) {
  if (hasAction == hasAction_) return;
  hasAction_ = hasAction;
  // Losing the action resumes the countdown from shownAt_: after 20 s on show, 40 s remain.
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
  // An overdue bar gets a wait of 0 and so times out from the event loop, not inside this call.
  timer_.start(static_cast<int>(std::max<qint64>(0, *shownAt_ + displayMs - clock_())));
}

void ZdsSnackBarTimer::check() {
  if (!open_ || hasAction_ || !shownAt_) return;
  // The QTimer and clock_ may disagree, so an early wake waits for the remainder.
  if (clock_() - *shownAt_ < displayMs) {
    arm();
    return;
  }
  // Closing comes first because a timedOut handler may show the next bar on this same timer, which
  // a later close() would end.
  close();
  emit timedOut();
}

ZdsSnackBarMessenger::ZdsSnackBarMessenger(QObject* parent) : QObject(parent) {
  connect(&timer_, &ZdsSnackBarTimer::timedOut, this, [this] { finishCurrent(true); });
}

int ZdsSnackBarMessenger::show(ZdsSnackBarRequest request) {
  const int id = nextId_++;
  queue_.push_back(Entry{id, std::move(request), clock_()});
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
  // The id is compared so that another bar that became current meanwhile is not closed in its
  // place.
  if (current_ && current_->id == id) finishCurrent(false);
}

void ZdsSnackBarMessenger::clear() {
  // The queue is emptied first, otherwise finishCurrent() would show the next entry.
  queue_.clear();
  if (current_) {
    finishCurrent(false);
  } else {
    emit changed();
  }
}

void ZdsSnackBarMessenger::dropPlainBars() {
  const auto before = queue_.size();
  std::erase_if(queue_, [](const Entry& entry) { return entry.request.actionLabel.isEmpty(); });
  if (current_ && current_->request.actionLabel.isEmpty()) {
    finishCurrent(false);
  } else if (queue_.size() != before) {
    emit changed();
  }
}

bool ZdsSnackBarMessenger::holds(int id) const {
  if (current_ && current_->id == id) return true;
  return std::any_of(queue_.begin(), queue_.end(), [id](const Entry& entry) { return entry.id == id; });
}

void ZdsSnackBarMessenger::leave(ZdsSnackBarReach left) {
  const auto before = queue_.size();
  // Leaving a route removes entries of reach page and route but keeps window ones. Entries erased
  // from the queue emit no closed signal.
  std::erase_if(queue_, [left](const Entry& entry) { return endsWith(entry, left); });
  if (current_ && endsWith(*current_, left)) {
    finishCurrent(false);
  } else if (queue_.size() != before) {
    emit changed();
  }
}

void ZdsSnackBarMessenger::finishCurrent(bool timedOut) {
  // Callers make sure that current_ is set; the id is copied because reset() destroys the entry.
  const int id = current_->id;
  current_.reset();
  timer_.close();
  emit closed(id, timedOut);
  showNext();
}

void ZdsSnackBarMessenger::showNext() {
  // A bar that waited longer than its display time reports a moment long gone.
  const qint64 now = clock_();
  while (!queue_.empty() && now - queue_.front().queuedAt > ZdsSnackBarTimer::displayMs) queue_.pop_front();
  if (!queue_.empty()) {
    current_ = std::move(queue_.front());
    queue_.pop_front();
    timer_.setHasAction(!current_->request.actionLabel.isEmpty());
    // The display time starts now, so a bar without an action that waited 50 s still gets its full
    // 60 s.
    timer_.show();
  }
  emit changed();
}

}  // namespace zelvane
