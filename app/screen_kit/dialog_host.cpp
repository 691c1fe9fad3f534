/*
 * Pushes a popup route on the navigator and suspends the caller until that route has a result.
 */
#include "app/screen_kit/dialog_host.h"

namespace zelvane {

QCoro::Task<std::optional<QVariant>> DialogHost::show(RouteSettings settings, RouteContent content, QString tag) {
  std::shared_ptr<NavigatorRoute> route =
      NavigatorRoute::create(std::move(settings), RouteKind::popup, std::move(content), std::move(tag));
  co_return co_await showRoute(route);
}

QCoro::Task<std::optional<QVariant>> DialogHost::showRoute(std::shared_ptr<NavigatorRoute> route) {
  // The pointer turns null once the navigator is destroyed, hence the check before use.
  if (!navigator_ || !navigator_->isAvailable()) co_return std::nullopt;
  navigator_->pushRoute(route);
  co_return co_await route->result();
}

}  // namespace zelvane
