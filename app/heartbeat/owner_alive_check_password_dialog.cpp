/*
 * Asks for a password in a popup route and returns the typed text to the awaiting coroutine. The
 * prompt creates a controller, attaches the new route to it and waits for the route's result,
 * which the controller supplies through confirm or cancel. Attaching has to come before showing,
 * as both actions do nothing without a live route.
 */
#include "app/heartbeat/owner_alive_check_password_dialog.h"

#include <QUrl>

#include "app/heartbeat/owner_alive_check_texts.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/root/dialog_host.h"
#include "app/root/root_navigator.h"

namespace zelvane {
namespace {

QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

}  // namespace

OwnerAliveCheckPasswordDialogController::OwnerAliveCheckPasswordDialogController(const ZelvaneLocale& locale,
                                                                                 QObject* parent)
    : QObject(parent), rightToLeft_(locale.textDirection() == Qt::RightToLeft) {
  const OwnerAliveCheckTexts& texts = OwnerAliveCheckTexts::forLanguageCode(locale.languageCode());
  title_ = text(texts.passwordTitle);
  fieldLabel_ = text(texts.passwordLabel);
  confirmLabel_ = text(texts.passwordConfirm);
  cancelLabel_ = ZelvaneLocalizations::lookup(locale).cancel();
}

// An empty field still finishes with a string, so the caller gets empty text rather than none. A
// second press finds the route completed and is ignored.
void OwnerAliveCheckPasswordDialogController::confirm(const QString& fieldText) {
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  if (!route || route->isCompleted()) return;
  route->finish(QVariant(fieldText));
}

void OwnerAliveCheckPasswordDialogController::cancel() {
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  if (!route || route->isCompleted()) return;
  route->finish(QVariant());
}

// The parameters are taken by value so that they live in the coroutine's frame across the wait.
QCoro::Task<std::optional<QString>> promptOwnerAliveCheckPassword(QPointer<RootNavigator> navigator,
                                                                  std::weak_ptr<NavigatorRoute> caller,
                                                                  ZelvaneLocale locale) {
  const std::shared_ptr<NavigatorRoute> shown = caller.lock();
  // The calling route must still be alive and on the navigator; otherwise nothing is created or
  // shown.
  if (!navigator || !navigator->isAvailable() || !shown || !navigator->contains(*shown)) co_return std::nullopt;
  auto* controller = new OwnerAliveCheckPasswordDialogController(locale);
  RouteSettings settings{QString::fromLatin1(kOwnerAliveCheckPasswordDialogRoute), QVariant()};
  RouteContent content{controller,
                       QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/heartbeat/qml/OwnerAliveCheckPasswordDialog.qml"))};
  std::shared_ptr<NavigatorRoute> route =
      NavigatorRoute::create(std::move(settings), RouteKind::popup, std::move(content));
  controller->attach(route);
  DialogHost host(*navigator);
  std::optional<QVariant> result = co_await host.showRoute(route);
  // Cancel finishes with an invalid variant, whose type is not a string, so it gives none just as
  // a missing result does.
  if (!result || result->typeId() != QMetaType::QString) co_return std::nullopt;
  QString typed = result->toString();
  *result = QVariant();
  co_return typed;
}

}  // namespace zelvane
