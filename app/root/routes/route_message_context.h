// A screen's place for its readable messages: its window's messenger and its
// route on the root navigator, which answers whether the screen is still
// shown and whether it is a popup (a dialog, a menu).
#pragma once

#include <QPointer>

#include <memory>

#include "app/screen_kit/readable_messages.h"
#include "app/screen_kit/root_navigator.h"

namespace zelvane {

class RouteMessageContext final : public ReadableMessageContext {
 public:
  RouteMessageContext(ZdsSnackBarMessenger* messenger, RootNavigator* navigator, std::weak_ptr<NavigatorRoute> route)
      : messenger_(messenger), navigator_(navigator), route_(std::move(route)) {}

  ZdsSnackBarMessenger* messenger() const override { return messenger_; }
  // The navigator is shown and the route is still on it.
  bool isMounted() const override;
  bool isInsidePopupRoute() const override;

 private:
  QPointer<ZdsSnackBarMessenger> messenger_;
  QPointer<RootNavigator> navigator_;
  std::weak_ptr<NavigatorRoute> route_;
};

}  // namespace zelvane
