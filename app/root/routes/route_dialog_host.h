// A dialog host over a page of the root navigator, as the screens that take
// one are given it: the controller and its view shown as a modal popup route
// over the page, ended by the value of the controller's `finished(QVariant)`
// signal; none at once when the page is no longer shown, none when the route
// goes without an answer.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "app/screen_kit/zelvane_dialog_context.h"

namespace zelvane {

class NavigatorRoute;

using RouteDialogHost =
    std::function<QCoro::Task<std::optional<QVariant>>(QObject* controller, QString routeName, QUrl view)>;

RouteDialogHost routeDialogHostOver(ZelvaneDialogContext context);

// Ends a dialog's route with the value its controller finished with; a child
// of the controller.
class RouteDialogFinisher final : public QObject {
  Q_OBJECT

 public:
  RouteDialogFinisher(std::weak_ptr<NavigatorRoute> route, QObject* controller);

 public slots:
  void finish(const QVariant& answer);

 private:
  std::weak_ptr<NavigatorRoute> route_;
};

}  // namespace zelvane
