#include "app/root/pairing/pairing_mfa_dialog.h"

#include <QUrl>

#include <utility>

#include "app/l10n/zelvane_localizations.h"
#include "app/root/dialog_host.h"

namespace zelvane {

PairingMfaDialogController::PairingMfaDialogController(const ZelvaneLocale& locale, QObject* parent)
    : QObject(parent), rightToLeft_(locale.textDirection() == Qt::RightToLeft) {
  const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(locale);
  title_ = texts.profileRecoveryPasswordMfaTitle();
  codeLabel_ = texts.profileRecoveryPasswordMfaCodeLabel();
  cancelLabel_ = texts.cancel();
  verifyLabel_ = texts.profileRecoveryPasswordVerifyAction();
}

void PairingMfaDialogController::setTyped(const QString& text) {
  if (typed_ == text) return;
  typed_ = text;
  emit typedChanged();
}

void PairingMfaDialogController::submit(const QString& text) { finishWith(QVariant(text)); }

void PairingMfaDialogController::verify() { finishWith(QVariant(typed_)); }

void PairingMfaDialogController::cancel() { finishWith(QVariant()); }

void PairingMfaDialogController::finishWith(const QVariant& value) {
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  if (!route || route->isCompleted()) return;
  route->finish(value);
}

QCoro::Task<std::optional<std::string>> showPairingMfaDialog(ZelvaneDialogContext context) {
  if (!context.isMounted()) co_return std::nullopt;
  auto* controller = new PairingMfaDialogController(context.locale);
  RouteSettings settings{QString::fromLatin1(kPairingMfaDialogRoute), QVariant()};
  RouteContent content{controller, QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/root/qml/PairingMfaDialog.qml"))};
  std::shared_ptr<NavigatorRoute> route =
      NavigatorRoute::create(std::move(settings), RouteKind::popup, std::move(content));
  controller->attach(route);
  DialogHost host(*context.navigator);
  std::optional<QVariant> result = co_await host.showRoute(route);
  if (!result || result->typeId() != QMetaType::QString) co_return std::nullopt;
  co_return result->toString().toStdString();
}

}  // namespace zelvane
