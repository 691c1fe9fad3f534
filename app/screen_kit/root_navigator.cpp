/*
 * Holds the stack of routes and carries each change to those who depend on it. Routes come on
 * through pushRoute and leave through takeOff, except when the navigator is destroyed. The stack
 * changes first, then observers are told, then routesChanged goes out, then availability is worked
 * out; a route that left completes last, which resumes the coroutines awaiting its result.
 * Observers and resumed coroutines run inside the call that made the change and may change the
 * stack again, so loops here work on a list moved or copied out, or look at the stack afresh on
 * each turn.
 */
#include "app/screen_kit/root_navigator.h"

#include <QQmlEngine>

#include <algorithm>

#include "app/core/errors.h"

namespace zelvane {

// --- NavigatorRoute ---

NavigatorRoute::NavigatorRoute(RouteSettings settings, RouteKind kind, RouteContent content, QString tag)
    : settings_(std::move(settings)),
      kind_(kind),
      controller_(content.controller),
      viewSource_(std::move(content.viewSource)),
      tag_(std::move(tag)) {}

// The constructor is private and result() relies on shared_from_this, so a route is made here and
// is under a shared pointer from the start.
std::shared_ptr<NavigatorRoute> NavigatorRoute::create(RouteSettings settings, RouteKind kind, RouteContent content,
                                                       QString tag) {
  auto* route = new NavigatorRoute(std::move(settings), kind, std::move(content), std::move(tag));
  // The views read routes and controllers; the engine must never collect them.
  QQmlEngine::setObjectOwnership(route, QQmlEngine::CppOwnership);
  if (route->controller_) QQmlEngine::setObjectOwnership(route->controller_, QQmlEngine::CppOwnership);
  return std::shared_ptr<NavigatorRoute>(route, [](NavigatorRoute* doomed) { doomed->deleteLater(); });
}

NavigatorRoute::~NavigatorRoute() {
  // The pointer is null when the controller was destroyed earlier. Deferring the deletion lets a
  // controller method that is still running return first.
  if (controller_) controller_->deleteLater();
}

bool NavigatorRoute::isMounted() const { return navigator_ && navigator_->contains(*this); }

bool NavigatorRoute::isActive() const { return navigator_ && navigator_->isActive(*this); }

// Does nothing once the route has left its navigator, so a second call, as from a double click on
// a dialog's button, has no effect.
void NavigatorRoute::finish(const QVariant& result) {
  if (navigator_) navigator_->popRoute(*this, result);
}

void NavigatorRoute::complete(Result result) {
  // The first completion counts; a later one cannot change the result.
  if (completion_) return;
  completion_ = std::move(result);
  // The result is stored before this point because a resumed waiter reads it at once. One that
  // asks for the result again finds it there and does not suspend, so it adds nothing to waiters_.
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto waiter : waiters) waiter.resume();
}

// The shared pointer is taken by value, so the coroutine keeps the route alive while it waits,
// even after the stack has let go of it.
QCoro::Task<NavigatorRoute::Result> NavigatorRoute::awaitCompletion(std::shared_ptr<NavigatorRoute> route) {
  Awaiter awaiter{route.get()};
  co_return co_await awaiter;
}

QCoro::Task<NavigatorRoute::Result> NavigatorRoute::result() { return awaitCompletion(shared_from_this()); }

// --- RootNavigator ---

RootNavigator::RootNavigator(RouteFactory& factory, FrameScheduler& frames, QObject* parent)
    : QObject(parent), factory_(factory), frames_(frames) {}

RootNavigator::~RootNavigator() {
  // Every route still shown ends with none; waiters for availability give up.
  auto routes = std::move(routes_);
  routes_.clear();
  for (auto& route : routes) {
    route->navigator_ = nullptr;
    route->complete(std::nullopt);
  }
  auto waiters = std::move(availabilityWaiters_);
  availabilityWaiters_.clear();
  for (auto& wait : waiters) {
    // `available` is still false, so whenAvailable answers false. After resuming it reads the
    // shared wait and not the navigator that is going away.
    if (auto waiter = std::exchange(wait->waiter, {})) waiter.resume();
  }
}

std::shared_ptr<NavigatorRoute> RootNavigator::push(RouteSettings settings, RouteKind kind, QString tag) {
  // Must come before the settings are moved into the route. If the factory throws, the stack is
  // still as it was.
  const RouteContent content = factory_.buildRoute(settings);
  return pushRoute(NavigatorRoute::create(std::move(settings), kind, content, std::move(tag)));
}

std::shared_ptr<NavigatorRoute> RootNavigator::pushRoute(std::shared_ptr<NavigatorRoute> route) {
  // A completed route is refused, so showing a dialog again takes a new route.
  if (!route || route->navigator_ || route->isCompleted()) throw StateError("The route cannot be pushed.");
  const bool wasAvailable = isAvailable();
  const std::shared_ptr<NavigatorRoute> previous = top();
  route->navigator_ = this;
  routes_.push_back(route);
  notify(Change::push, *route, previous.get());
  emit routesChanged();
  updateAvailability(wasAvailable);
  return route;
}

std::shared_ptr<NavigatorRoute> RootNavigator::replaceAll(RouteSettings settings, RouteKind kind) {
  // The new route goes on before the old ones leave, so with a page the stack is not left without
  // one in between. With A and B on the stack and C new, A goes, then B. The contains() check ends
  // the loop if a resumed waiter takes C itself off.
  std::shared_ptr<NavigatorRoute> route = push(std::move(settings), kind);
  // Every route below the new one goes, from the bottom; a route that a
  // resumed waiter pushes meanwhile lands above the new one and stays.
  while (!routes_.empty() && routes_.front() != route && contains(*route)) takeOff(0, Change::remove, std::nullopt);
  return route;
}

bool RootNavigator::pop(const QVariant& result) {
  if (routes_.size() <= 1) return false;
  takeOff(routes_.size() - 1, Change::pop, result);
  return true;
}

// Unlike pop(), this has no lower limit: it also takes off the last route and can leave the stack
// empty.
bool RootNavigator::popRoute(const NavigatorRoute& route, const QVariant& result) {
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    if (routes_[i].get() != &route) continue;
    takeOff(i, Change::pop, result);
    return true;
  }
  return false;
}

bool RootNavigator::removeRoute(const NavigatorRoute& route) {
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    if (routes_[i].get() != &route) continue;
    // The empty result lets a waiting caller tell a removal from a pop, which gives a QVariant
    // even when that is an invalid one.
    takeOff(i, Change::remove, std::nullopt);
    return true;
  }
  return false;
}

int RootNavigator::popWhileTagged(const QString& tag) {
  int popped = 0;
  // An empty tag pops nothing, since it would otherwise match every untagged route. The bottom
  // route stays even if it carries the tag: with A untagged below B and C tagged alike, two are
  // popped.
  while (!tag.isEmpty() && routes_.size() > 1 && routes_.back()->tag() == tag) {
    takeOff(routes_.size() - 1, Change::pop, QVariant());
    ++popped;
  }
  return popped;
}

std::shared_ptr<NavigatorRoute> RootNavigator::top() const { return routes_.empty() ? nullptr : routes_.back(); }

bool RootNavigator::contains(const NavigatorRoute& route) const {
  return std::any_of(routes_.begin(), routes_.end(), [&route](const auto& r) { return r.get() == &route; });
}

bool RootNavigator::isActive(const NavigatorRoute& route) const {
  return !routes_.empty() && routes_.back().get() == &route;
}

bool RootNavigator::hasPage() const {
  return std::any_of(routes_.begin(), routes_.end(), [](const auto& r) { return !r->isPopup(); });
}

// The `mounted` property notifies through availableChanged, so the signal must go out whenever the
// flag changes: from here when availability stays the same, as when mounting an empty stack, and
// from updateAvailability when it flips.
void RootNavigator::setMounted(bool mounted) {
  if (mounted == mounted_) return;
  const bool wasAvailable = isAvailable();
  mounted_ = mounted;
  if (isAvailable() == wasAvailable) emit availableChanged();  // the mounted flag still changed
  updateAvailability(wasAvailable);
}

QCoro::Task<bool> RootNavigator::whenAvailable() {
  if (isAvailable()) co_return true;
  // Shared by this coroutine and the list, so the answer can still be read after the list has been
  // emptied.
  auto wait = std::make_shared<AvailabilityWait>();
  availabilityWaiters_.push_back(wait);
  struct Awaiter {
    AvailabilityWait* wait;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { wait->waiter = handle; }
    void await_resume() const noexcept {}
  };
  Awaiter awaiter{wait.get()};
  co_await awaiter;
  co_return wait->available;
}

void RootNavigator::updateAvailability(bool wasAvailable) {
  const bool available = isAvailable();
  // Callers pass the value from before their change, and only a flip counts. A second page pushed
  // while mounted compares true with true and signals nothing.
  if (available == wasAvailable) return;
  emit availableChanged();
  if (!available) return;
  auto waiters = std::move(availabilityWaiters_);
  availabilityWaiters_.clear();
  for (auto& wait : waiters) {
    // Set before resuming, because the coroutine reads it as soon as it continues.
    wait->available = true;
    if (auto waiter = std::exchange(wait->waiter, {})) waiter.resume();
  }
}

// Adding an observer twice registers it once. The list holds bare pointers, so an observer must be
// removed before it is destroyed.
void RootNavigator::addObserver(RouteObserver* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void RootNavigator::removeObserver(RouteObserver* observer) { std::erase(observers_, observer); }

void RootNavigator::notify(Change change, const NavigatorRoute& route, const NavigatorRoute* previous) {
  // A copy, so that an observer can add or remove observers during its call without disturbing the
  // loop.
  const auto observers = observers_;
  for (RouteObserver* observer : observers) {
    switch (change) {
      case Change::push:
        observer->didPush(route, previous);
        break;
      case Change::pop:
        observer->didPop(route, previous);
        break;
      case Change::remove:
        observer->didRemove(route, previous);
        break;
    }
  }
}

void RootNavigator::takeOff(std::size_t index, Change change, NavigatorRoute::Result result) {
  const bool wasAvailable = isAvailable();
  // Keeps the route alive after the erase, which may drop the last other reference, for the
  // notification and completion below.
  const std::shared_ptr<NavigatorRoute> route = routes_[index];
  routes_.erase(routes_.begin() + static_cast<std::ptrdiff_t>(index));
  // Cleared before observers are told, so the route already answers that it is not mounted.
  route->navigator_ = nullptr;
  // For a pop the route now on top; for a removal the route that was below it.
  const NavigatorRoute* previous = nullptr;
  // With A, B and C from the bottom up, popping B passes C to the observers, while removing B
  // passes A.
  if (change == Change::pop) {
    previous = routes_.empty() ? nullptr : routes_.back().get();
  } else if (index > 0) {
    previous = routes_[index - 1].get();
  }
  notify(change, *route, previous);
  emit routesChanged();
  updateAvailability(wasAvailable);
  // Comes last so that whoever awaits the result continues with the stack, the observers and the
  // availability up to date, and can push the next route at once.
  route->complete(std::move(result));
}

QObject* RootNavigator::currentPageObject() const {
  // Searches from the top and skips popups: with pages A and B under a popup, the answer is B.
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    if (!(*it)->isPopup()) return it->get();
  }
  return nullptr;
}

// A route that is on no navigator has no language to answer in and gives an empty map.
QVariantMap NavigatorRoute::closeTexts() const { return navigator_ ? navigator_->closeTexts() : QVariantMap(); }

QVariantList RootNavigator::popupRouteObjects() const {
  // The popups above the page shown, bottom first.
  QVariantList popups;
  // Stops at the first page from the top, so a popup covered by a later page is not listed.
  // Walking downwards and prepending puts the lowest popup first.
  for (auto it = routes_.rbegin(); it != routes_.rend() && (*it)->isPopup(); ++it) {
    popups.prepend(QVariant::fromValue(static_cast<QObject*>(it->get())));
  }
  return popups;
}

}  // namespace zelvane
