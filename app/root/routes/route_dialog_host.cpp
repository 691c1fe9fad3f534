/*
 * Shows a controller and its view as a popup route and turns the way that route ends into an
 * optional answer. The host function returned by routeDialogHostOver keeps a copy of the page's
 * context and starts showOver for a dialog. There a RouteDialogFinisher links the controller's
 * signal to the route, and the coroutine waits until the route is over.
 */
#include "app/root/routes/route_dialog_host.h"

#include <QMetaMethod>

#include "app/screen_kit/dialog_host.h"
#include "app/screen_kit/root_navigator.h"

namespace zelvane {

namespace {

QCoro::Task<std::optional<QVariant>> showOver(ZelvaneDialogContext context, QObject* controller, QString routeName,
                                              QUrl view) {
  if (controller == nullptr) co_return std::nullopt;
  if (!context.isMounted()) {
    // No route has taken the controller yet, so it is deleted here; the caller must not use it
    // afterwards.
    delete controller;
    co_return std::nullopt;
  }
  std::shared_ptr<NavigatorRoute> route = NavigatorRoute::create(RouteSettings{std::move(routeName), QVariant()},
                                                                 RouteKind::popup, RouteContent{controller, view});
  // Parented to the controller, which deletes it. It must exist before the await below, which
  // resumes only after the route has ended.
  new RouteDialogFinisher(route, controller);
  DialogHost host(*context.navigator);
  co_return co_await host.showRoute(route);
}

}  // namespace

RouteDialogFinisher::RouteDialogFinisher(std::weak_ptr<NavigatorRoute> route, QObject* controller)
    : QObject(controller), route_(std::move(route)) {
  // The controller is known only as a QObject, so the signal is looked up by its normalized
  // signature at run time; without one, no answer can come this way.
  const QMetaObject* meta = controller->metaObject();
  const int signal = meta->indexOfSignal("finished(QVariant)");
  if (signal < 0) return;
  const int slot = metaObject()->indexOfSlot("finish(QVariant)");
  QObject::connect(controller, meta->method(signal), this, metaObject()->method(slot));
}

void RouteDialogFinisher::finish(const QVariant& answer) {
  // A second `finished`, or one after the route was removed, finds the route completed or gone and
  // is ignored.
  if (const std::shared_ptr<NavigatorRoute> shown = route_.lock(); shown && !shown->isCompleted()) {
    shown->finish(answer);
  }
}

RouteDialogHost routeDialogHostOver(ZelvaneDialogContext context) {
  return [context](QObject* controller, QString routeName, QUrl view) {
    return showOver(context, controller, std::move(routeName), std::move(view));
  };
}

}  // namespace zelvane
