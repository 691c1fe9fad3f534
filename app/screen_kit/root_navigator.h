// The root's navigator: one stack of page and popup (dialog) routes, each
// with a name and a settings argument, shown by the root view (RootNavigatorView.qml:
// the top page, and every popup above it as a modal popup). Route names go
// to a route factory, which builds the route's controller and names its view.
//
// A route completes once: with a result when it is popped or finished, with
// none when it is removed or replaced. Everything runs on the UI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/screen_kit/frame_scheduler.h"

namespace zelvane {

struct RouteSettings {
  QString name{};
  QVariant arguments{};
};

enum class RouteKind { page, popup };

// What a route shows: its controller (owned by the route from then on; may
// be null for a view without one) and the QML view bound to it.
struct RouteContent {
  QObject* controller = nullptr;
  QUrl viewSource{};
};

class RouteFactory {
 public:
  virtual ~RouteFactory() = default;
  virtual RouteContent buildRoute(const RouteSettings& settings) = 0;
};

class RootNavigator;

class NavigatorRoute final : public QObject, public std::enable_shared_from_this<NavigatorRoute> {
  Q_OBJECT
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QVariant arguments READ arguments CONSTANT)
  Q_PROPERTY(bool popup READ isPopup CONSTANT)
  Q_PROPERTY(QObject* controller READ controller CONSTANT)
  Q_PROPERTY(QUrl viewSource READ viewSource CONSTANT)
  // The close control's label and the question before typed input is lost,
  // in the language of the navigator it is on (closeGuardTexts).
  Q_PROPERTY(QVariantMap closeTexts READ closeTexts CONSTANT)

 public:
  using Result = std::optional<QVariant>;

  // Routes live in shared pointers whose deleter defers the deletion to the
  // event loop, so a route can finish itself from its own view.
  static std::shared_ptr<NavigatorRoute> create(RouteSettings settings, RouteKind kind, RouteContent content,
                                                QString tag = {});
  ~NavigatorRoute() override;

  QString name() const { return settings_.name; }
  QVariant arguments() const { return settings_.arguments; }
  const RouteSettings& settings() const { return settings_; }
  RouteKind kind() const { return kind_; }
  bool isPopup() const { return kind_ == RouteKind::popup; }
  const QString& tag() const { return tag_; }
  QObject* controller() const { return controller_; }
  QUrl viewSource() const { return viewSource_; }
  QVariantMap closeTexts() const;

  // On a navigator's stack.
  bool isMounted() const;
  // The topmost route of its navigator.
  bool isActive() const;
  bool isCompleted() const { return completion_.has_value(); }

  // Pops this route with the result wherever it is on the stack (a dialog's
  // view or controller calls it when the user is done).
  Q_INVOKABLE void finish(const QVariant& result = QVariant());

  // Completes with the route's result: a value when popped or finished,
  // none when removed. Any number of callers, before or after.
  QCoro::Task<Result> result();

 private:
  friend class RootNavigator;
  NavigatorRoute(RouteSettings settings, RouteKind kind, RouteContent content, QString tag);
  void complete(Result result);

  struct Awaiter {
    NavigatorRoute* route;
    bool await_ready() const noexcept { return route->completion_.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { route->waiters_.push_back(handle); }
    Result await_resume() const { return *route->completion_; }
  };
  static QCoro::Task<Result> awaitCompletion(std::shared_ptr<NavigatorRoute> route);

  RouteSettings settings_;
  RouteKind kind_;
  QPointer<QObject> controller_;
  QUrl viewSource_;
  QString tag_;
  QPointer<RootNavigator> navigator_;
  std::optional<Result> completion_;
  std::vector<std::coroutine_handle<>> waiters_;
};

// Told of every change of the stack, after it happened.
class RouteObserver {
 public:
  virtual ~RouteObserver() = default;
  virtual void didPush(const NavigatorRoute& route, const NavigatorRoute* previous) = 0;
  virtual void didPop(const NavigatorRoute& route, const NavigatorRoute* previous) = 0;
  virtual void didRemove(const NavigatorRoute& route, const NavigatorRoute* previous) = 0;
};

class RootNavigator final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* currentPage READ currentPageObject NOTIFY routesChanged)
  Q_PROPERTY(QVariantList popupRoutes READ popupRouteObjects NOTIFY routesChanged)
  Q_PROPERTY(bool mounted READ isMounted WRITE setMounted NOTIFY availableChanged)

 public:
  // Factory and frames must outlive the navigator.
  RootNavigator(RouteFactory& factory, FrameScheduler& frames, QObject* parent = nullptr);
  ~RootNavigator() override;

  // Builds the route through the factory and puts it on top.
  std::shared_ptr<NavigatorRoute> push(RouteSettings settings, RouteKind kind = RouteKind::page, QString tag = {});
  // Puts a route built elsewhere (a dialog) on top.
  std::shared_ptr<NavigatorRoute> pushRoute(std::shared_ptr<NavigatorRoute> route);
  // Pushes the new route and removes every other one: one route is left.
  std::shared_ptr<NavigatorRoute> replaceAll(RouteSettings settings, RouteKind kind = RouteKind::page);
  // Pops the top route with the result; false when only one route (or none) is left.
  bool pop(const QVariant& result = QVariant());
  // Pops the given route with the result when it is mounted (from wherever it is).
  bool popRoute(const NavigatorRoute& route, const QVariant& result = QVariant());
  // Takes a route off the stack wherever it is; it completes with none and
  // the routes above it stay. False when it is not on this stack.
  bool removeRoute(const NavigatorRoute& route);
  // Pops top routes while they carry the tag; stops at the first that does
  // not. Answers how many were popped.
  int popWhileTagged(const QString& tag);

  std::vector<std::shared_ptr<NavigatorRoute>> routes() const { return routes_; }
  std::shared_ptr<NavigatorRoute> top() const;
  bool contains(const NavigatorRoute& route) const;
  bool isActive(const NavigatorRoute& route) const;
  // The route is a popup (a dialog, a menu).
  bool isPopupRoute(const NavigatorRoute& route) const { return route.isPopup(); }
  // Whether a page route is on the stack.
  bool hasPage() const;

  // Whether the root view shows this navigator (set by the view).
  bool isMounted() const { return mounted_; }
  void setMounted(bool mounted);
  // The texts its dialogs' close guards show, in the active language (set by
  // the root whenever the language changes).
  const QVariantMap& closeTexts() const { return closeTexts_; }
  void setCloseTexts(QVariantMap texts) { closeTexts_ = std::move(texts); }
  // Mounted with a page to show dialogs over.
  bool isAvailable() const { return mounted_ && hasPage(); }
  // Completes with true once the navigator is available (at once when it
  // is), with false when the navigator goes away first.
  QCoro::Task<bool> whenAvailable();

  // Runs `callback` once after the next drawn frame.
  void afterNextFrame(std::function<void()> callback) { frames_.addPostFrameCallback(std::move(callback)); }

  void addObserver(RouteObserver* observer);
  void removeObserver(RouteObserver* observer);

  QObject* currentPageObject() const;
  QVariantList popupRouteObjects() const;

 signals:
  void routesChanged();
  // isAvailable() may have changed.
  void availableChanged();

 private:
  enum class Change { push, pop, remove };
  void notify(Change change, const NavigatorRoute& route, const NavigatorRoute* previous);
  void takeOff(std::size_t index, Change change, NavigatorRoute::Result result);
  void updateAvailability(bool wasAvailable);

  RouteFactory& factory_;
  FrameScheduler& frames_;
  std::vector<std::shared_ptr<NavigatorRoute>> routes_;
  std::vector<RouteObserver*> observers_;
  bool mounted_ = false;
  QVariantMap closeTexts_;
  struct AvailabilityWait {
    std::coroutine_handle<> waiter;
    bool available = false;
  };
  std::vector<std::shared_ptr<AvailabilityWait>> availabilityWaiters_;
};

}  // namespace zelvane
