// The display rule of the app's snack bar: shown for 60 s, except that a bar
// with an action persists until it is closed or replaced; and the messenger
// that shows the bars one at a time, in the order they were asked for, each
// only while the moment it reports lasts.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QJSValue>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>

#include "app/design/components/zds_motion_items.h"

namespace zelvane {

class ZdsSnackBarTimer : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool hasAction READ hasAction WRITE setHasAction NOTIFY changed)
  Q_PROPERTY(bool open READ open NOTIFY changed)

 public:
  static constexpr int displayMs = 60000;
  explicit ZdsSnackBarTimer(QObject* parent = nullptr);
  bool hasAction() const { return hasAction_; }
  void setHasAction(bool hasAction);
  bool open() const { return open_; }
  // Shows the bar (again, for a replacement) and starts its display time.
  Q_INVOKABLE void show();
  Q_INVOKABLE void close();
  void setClock(ZdsClock clock) { clock_ = std::move(clock); }
  // Closes the bar when its display time has passed.
  void check();

 signals:
  void changed();
  void timedOut();

 private:
  void arm();
  bool hasAction_ = false;
  bool open_ = false;
  std::optional<qint64> shownAt_;
  ZdsClock clock_ = zdsSteadyClock();
  QTimer timer_;
};

// How long a bar stays meaningful: while the page that asked for it shows
// (a destination of the shell, or a page of the window's navigator), while
// the navigator's page that asked for it shows (whichever destination is
// selected), or for the window (a notice of the application itself).
enum class ZdsSnackBarReach { page = 0, route = 1, window = 2 };

// One bar a screen asks for: its text and an optional action, and the keys
// (element identifiers) of the bar and of its action; an empty key leaves the
// element without one.
struct ZdsSnackBarRequest {
  QString message;
  QString actionLabel;
  std::function<void()> onAction;
  QString key = {};
  QString actionKey = {};
  ZdsSnackBarReach reach = ZdsSnackBarReach::page;
};

// Shows snack bars one at a time: a bar asked for while another shows waits
// in a queue and shows when the current one closes (timed out, dismissed or
// its action taken). A bar reports its moment: one that waited in the queue
// longer than its display time is dropped unseen, and the bars of a page
// go (shown or queued) when that page is left.
class ZdsSnackBarMessenger : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool showing READ showing NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
  Q_PROPERTY(QString key READ key NOTIFY changed)
  Q_PROPERTY(QString actionKey READ actionKey NOTIFY changed)
  Q_PROPERTY(int queued READ queued NOTIFY changed)
  Q_PROPERTY(int currentId READ currentId NOTIFY changed)

 public:
  explicit ZdsSnackBarMessenger(QObject* parent = nullptr);

  // Queues a bar; returns its id.
  int show(ZdsSnackBarRequest request);
  // QML: show(message, actionLabel, onAction).
  Q_INVOKABLE int show(const QString& message, const QString& actionLabel = {}, const QJSValue& onAction = QJSValue());
  // Closes the current bar (the next one shows).
  Q_INVOKABLE void hideCurrent();
  // Takes the current bar's action, then closes it.
  Q_INVOKABLE void triggerAction();
  // Closes the current bar and drops the queue.
  Q_INVOKABLE void clear();
  // The outcome of what the owner just did is about to show: the bars without
  // an action, shown or queued, report earlier moments and go, so that it
  // shows at once instead of after their display times (and is not read as
  // the answer to a later step). A bar with an action stays until it is used
  // or closed, and what is asked for next waits behind it.
  void dropPlainBars();
  // The page of that reach was left (`page`: a destination or a navigator
  // page; `route`: a navigator page): the bars asked for up to now whose
  // reach ends there go, the one shown too.
  void leave(ZdsSnackBarReach left);

  bool showing() const { return current_.has_value(); }
  QString message() const { return current_ ? current_->request.message : QString(); }
  QString actionLabel() const { return current_ ? current_->request.actionLabel : QString(); }
  QString key() const { return current_ ? current_->request.key : QString(); }
  QString actionKey() const { return current_ ? current_->request.actionKey : QString(); }
  int queued() const { return static_cast<int>(queue_.size()); }
  int currentId() const { return current_ ? current_->id : 0; }
  // The bar of that id shows or waits in the queue.
  bool holds(int id) const;

  void setClock(ZdsClock clock) {
    clock_ = clock;
    timer_.setClock(std::move(clock));
  }
  // Closes the current bar when its display time has passed.
  void check() { timer_.check(); }

 signals:
  void changed();
  // A bar closed: its id and whether its display time ran out.
  void closed(int id, bool timedOut);

 private:
  struct Entry {
    int id;
    ZdsSnackBarRequest request;
    qint64 queuedAt;
  };
  void finishCurrent(bool timedOut);
  void showNext();
  static bool endsWith(const Entry& entry, ZdsSnackBarReach left) {
    return static_cast<int>(entry.request.reach) <= static_cast<int>(left);
  }

  ZdsSnackBarTimer timer_;
  std::optional<Entry> current_;
  std::deque<Entry> queue_;
  int nextId_ = 1;
  ZdsClock clock_ = zdsSteadyClock();
};

}  // namespace zelvane
