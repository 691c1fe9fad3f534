/*
 * Holds the state of the code dialog and turns each way out of it into one result on its popup
 * route. The view reports typing through setTyped; submit, verify and cancel all end in
 * finishWith, which completes the attached route and so wakes the coroutine waiting in
 * showPairingTextDialog. The route must be attached before any of them has an effect.
 */
#include "app/root/pairing/pairing_mfa_dialog.h"

#include <QUrl>

#include <utility>

#include "app/l10n/zelvane_localizations.h"
#include "app/root/pairing/pairing_dialog_route.h"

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

// An invalid QVariant is not a string, so the waiting side answers none; verify with nothing typed
// wraps an empty QString and answers "".
void PairingMfaDialogController::cancel() { finishWith(QVariant()); }

void PairingMfaDialogController::finishWith(const QVariant& value) {
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  // The first answer wins: a second press, or one after the route has gone, does nothing.
  if (!route || route->isCompleted()) return;
  route->finish(value);
}

QCoro::Task<std::optional<std::string>> showPairingMfaDialog(ZelvaneDialogContext context) {
  if (!context.isMounted()) co_return std::nullopt;
  // Created without a parent because the route takes ownership; the locale is read before the
  // context is moved away.
  auto* controller = new PairingMfaDialogController(context.locale);
  // Named before the await: temporaries built inside an awaited expression are not safe with GCC 12.
  QString name = QString::fromLatin1(kPairingMfaDialogRoute);
  QUrl view(QStringLiteral("qrc:/qt/qml/Zelvane/root/qml/PairingMfaDialog.qml"));
  co_return co_await showPairingTextDialog(std::move(context), std::move(name), controller, std::move(view));
}

}  // namespace zelvane
