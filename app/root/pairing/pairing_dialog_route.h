// The popup route of a pairing dialog that answers with a text (a password,
// a code): the controller, attached to its route, finishes it with the text.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/screen_kit/dialog_host.h"
#include "app/screen_kit/root_navigator.h"
#include "app/screen_kit/zelvane_dialog_context.h"

namespace zelvane {

// Shows `controller` (the route owns it from here) with its view over the
// context's navigator; the text it finished with, none for anything else.
template <typename Controller>
QCoro::Task<std::optional<std::string>> showPairingTextDialog(ZelvaneDialogContext context, QString routeName,
                                                              Controller* controller, QUrl view) {
  std::shared_ptr<NavigatorRoute> route = NavigatorRoute::create(
      RouteSettings{std::move(routeName), QVariant()}, RouteKind::popup, RouteContent{controller, std::move(view)});
  controller->attach(route);
  DialogHost host(*context.navigator);
  const std::optional<QVariant> result = co_await host.showRoute(route);
  if (!result || result->typeId() != QMetaType::QString) co_return std::nullopt;
  co_return result->toString().toStdString();
}

}  // namespace zelvane
