// Where a dialog is opened from: the root navigator it goes on, the route of
// the view that opens it and the active locale, whose language picks the
// dialog's texts. A dialog opens only while that view is still shown.
#pragma once

#include <QPointer>

#include <memory>

#include "app/l10n/zelvane_locale.h"
#include "app/screen_kit/root_navigator.h"

namespace zelvane {

struct ZelvaneDialogContext {
  QPointer<RootNavigator> navigator;
  std::weak_ptr<NavigatorRoute> route;
  ZelvaneLocale locale;

  // The navigator is shown with a page under it and the calling view's route is still on it.
  bool isMounted() const {
    const std::shared_ptr<NavigatorRoute> caller = route.lock();
    return navigator && navigator->isAvailable() && caller && navigator->contains(*caller);
  }
};

}  // namespace zelvane
