/*
 * Neither the navigator nor the route is kept alive from here; when either has been destroyed,
 * both questions are answered with false.
 */
#include "app/root/routes/route_message_context.h"

namespace zelvane {

bool RouteMessageContext::isMounted() const {
  // The locked pointer keeps the route alive through the checks below.
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  return navigator_ != nullptr && route != nullptr && navigator_->isMounted() && navigator_->contains(*route);
}

bool RouteMessageContext::isInsidePopupRoute() const {
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  return navigator_ != nullptr && route != nullptr && navigator_->isPopupRoute(*route);
}

}  // namespace zelvane
