// Dialogs of the root: a controller and its QML view shown as a modal popup
// route on the root navigator, awaited for the value the dialog finishes with.
#pragma once

#include <QCoroTask>
#include <QPointer>

#include <optional>

#include "app/screen_kit/root_navigator.h"

namespace zelvane {

class DialogHost {
 public:
  explicit DialogHost(RootNavigator& navigator) : navigator_(&navigator) {}

  // Shows the dialog and completes with the value it finishes with (the
  // route's finish() or a pop with a result); none when its route is removed
  // or the navigator goes, and none at once, without showing anything, when
  // no page is mounted to show it over (the controller is then deleted).
  QCoro::Task<std::optional<QVariant>> show(RouteSettings settings, RouteContent content, QString tag = {});

  // The dialog's route while it is being shown, for its caller to dismiss.
  QCoro::Task<std::optional<QVariant>> showRoute(std::shared_ptr<NavigatorRoute> route);

 private:
  QPointer<RootNavigator> navigator_;
};

}  // namespace zelvane
