/*
 * Asks for a password in a popup and hands the typed text to the awaiting caller, or nothing when
 * the dialog is cancelled or the page is gone. The coroutine builds the controller with its texts,
 * puts it into a route, attaches the route and waits for the host. Confirm and cancel both end in
 * finish, which completes that route at most once.
 */
#include "app/settings/pairing/device_pairing_authorize_password_dialog.h"

#include <QUrl>

#include <utility>

#include "app/l10n/zelvane_localizations.h"
#include "app/screen_kit/dialog_host.h"

namespace zelvane {
namespace {

QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

}  // namespace

DevicePairingAuthorizePasswordDialogController::DevicePairingAuthorizePasswordDialogController(
    const DevicePairingCopy& copy, QString cancelLabel, QString errorText, bool rightToLeft, QObject* parent)
    : QObject(parent),
      title_(text(copy.passwordLabel)),
      body_(text(copy.confirmDeviceMessage)),
      cancelLabel_(std::move(cancelLabel)),
      confirmLabel_(text(copy.verifyButton)),
      errorText_(std::move(errorText)),
      rightToLeft_(rightToLeft) {}

void DevicePairingAuthorizePasswordDialogController::finish(const QVariant& answer) {
  // A second press, or a cancel after a confirm, is ignored. The flag is set before the route is
  // finished, so a call made from within that step stops here too.
  if (finished_) return;
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  if (!route || route->isCompleted()) return;
  finished_ = true;
  route->finish(answer);
}

void DevicePairingAuthorizePasswordDialogController::confirm(const QString& fieldText) { finish(QVariant(fieldText)); }

// An invalid QVariant stands for no answer. Confirming an empty field sends an empty QString
// instead, which the caller gets as an empty string.
void DevicePairingAuthorizePasswordDialogController::cancel() { finish(QVariant()); }

QCoro::Task<std::optional<std::string>> showDevicePairingAuthorizePasswordDialog(ZelvaneDialogContext context,
                                                                                 std::optional<std::string> errorText) {
  if (!context.isMounted()) co_return std::nullopt;
  const QByteArray language = context.locale.languageCode().toUtf8();
  const DevicePairingCopy& copy = DevicePairingCopy::fromLanguage(
      std::string_view(language.constData(), static_cast<std::size_t>(language.size())));
  auto* controller = new DevicePairingAuthorizePasswordDialogController(
      copy, ZelvaneLocalizations::lookup(context.locale).cancel(),
      errorText ? QString::fromStdString(*errorText) : QString(), context.locale.textDirection() == Qt::RightToLeft);
  std::shared_ptr<NavigatorRoute> route = NavigatorRoute::create(
      RouteSettings{QString::fromLatin1(kDevicePairingAuthorizePasswordDialogRoute), QVariant()}, RouteKind::popup,
      RouteContent{
          controller,
          QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/settings/pairing/qml/DevicePairingAuthorizePasswordDialog.qml"))});
  // Has to come before the route is shown: finish does nothing without a route, so the buttons
  // would have no effect.
  controller->attach(route);
  DialogHost host(*context.navigator);
  std::optional<QVariant> result = co_await host.showRoute(route);
  if (!result || result->typeId() != QMetaType::QString) co_return std::nullopt;
  std::string typed = result->toString().toStdString();
  *result = QVariant();
  co_return typed;
}

}  // namespace zelvane
