/*
 * Runs the password prompt. The prompt function builds a controller, hands it to the host and
 * awaits the value the dialog ends with. A confirm answers at once when there is no password
 * check; otherwise it starts a detached coroutine that answers only if the text is accepted. Every
 * answer, a cancel included, passes through one method guarded by a flag, so a dialog answers at
 * most once.
 */
#include "app/home/heartbeat/owner_alive_check_password_dialog.h"

#include <QUrl>

#include "app/core/async/launch_detached.h"
#include "app/home/heartbeat/owner_alive_check_texts.h"
#include "app/l10n/zelvane_localizations.h"

namespace zelvane {
namespace {

QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

}  // namespace

OwnerAliveCheckPasswordDialogController::OwnerAliveCheckPasswordDialogController(const ZelvaneLocale& locale,
                                                                                 PasswordCheck check, QObject* parent)
    : QObject(parent), rightToLeft_(locale.textDirection() == Qt::RightToLeft), check_(std::move(check)) {
  const OwnerAliveCheckTexts& texts = OwnerAliveCheckTexts::forLanguageCode(locale.languageCode());
  title_ = text(texts.passwordTitle);
  fieldLabel_ = text(texts.passwordLabel);
  confirmLabel_ = text(texts.passwordConfirm);
  refusedText_ = text(texts.passwordRefused);
  cancelLabel_ = ZelvaneLocalizations::lookup(locale).cancel();
}

void OwnerAliveCheckPasswordDialogController::finish(const QVariant& answer) {
  if (finished_) return;
  finished_ = true;
  emit finished(answer);
}

void OwnerAliveCheckPasswordDialogController::confirm(const QString& fieldText) {
  if (finished_ || busy_) return;
  // Without a check, whatever was typed is the answer, an empty text included.
  if (!check_) {
    finish(QVariant(fieldText));
    return;
  }
  busy_ = true;
  errorText_.clear();
  emit checkChanged();
  // The coroutine gets a QPointer and its own copies of the check and the text, because the
  // controller may be destroyed while the check is suspended.
  launchDetached(check(QPointer<OwnerAliveCheckPasswordDialogController>(this), check_, fieldText),
                 "check-in password check");
}

QCoro::Task<void> OwnerAliveCheckPasswordDialogController::check(QPointer<OwnerAliveCheckPasswordDialogController> self,
                                                                 PasswordCheck passwordCheck, QString typed) {
  bool accepted = false;
  try {
    accepted = co_await passwordCheck(typed.toStdString());
  } catch (...) {
    // A check that throws counts as a refusal, so the dialog takes input again instead of staying
    // busy.
    accepted = false;
  }
  // The dialog may have gone (or been cancelled) meanwhile.
  if (!self || self->finished_) {
    typed.fill(QChar(u'\0'));
    co_return;
  }
  self->busy_ = false;
  if (accepted) {
    self->finish(QVariant(typed));
  } else {
    self->errorText_ = self->refusedText_;
    emit self->checkChanged();
  }
  typed.fill(QChar(u'\0'));
}

void OwnerAliveCheckPasswordDialogController::cancel() { finish(QVariant()); }

QCoro::Task<std::optional<QString>> promptOwnerAliveCheckPassword(
    OwnerAliveCheckDialogHost host, ZelvaneLocale locale,
    OwnerAliveCheckPasswordDialogController::PasswordCheck check) {
  if (!host) co_return std::nullopt;
  auto* controller = new OwnerAliveCheckPasswordDialogController(locale, std::move(check));
  const QString routeName = QString::fromLatin1(kOwnerAliveCheckPasswordDialogRoute);
  const QUrl view(QStringLiteral("qrc:/qt/qml/Zelvane/home/heartbeat/qml/OwnerAliveCheckPasswordDialog.qml"));
  std::optional<QVariant> result = co_await host(controller, routeName, view);
  // A cancel arrives as an invalid QVariant, which is not a QString, so it ends as none; an empty
  // text is still a QString and is returned.
  if (!result || result->typeId() != QMetaType::QString) co_return std::nullopt;
  QString typed = result->toString();
  *result = QVariant();
  co_return typed;
}

}  // namespace zelvane
