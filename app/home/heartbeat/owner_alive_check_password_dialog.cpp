#include "app/home/heartbeat/owner_alive_check_password_dialog.h"

#include <QUrl>

#include "app/home/heartbeat/owner_alive_check_texts.h"
#include "app/l10n/zelvane_localizations.h"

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

void OwnerAliveCheckPasswordDialogController::confirm(const QString& fieldText) {
  if (finished_) return;
  finished_ = true;
  emit finished(QVariant(fieldText));
}

void OwnerAliveCheckPasswordDialogController::cancel() {
  if (finished_) return;
  finished_ = true;
  emit finished(QVariant());
}

QCoro::Task<std::optional<QString>> promptOwnerAliveCheckPassword(OwnerAliveCheckDialogHost host,
                                                                  ZelvaneLocale locale) {
  if (!host) co_return std::nullopt;
  auto* controller = new OwnerAliveCheckPasswordDialogController(locale);
  const QString routeName = QString::fromLatin1(kOwnerAliveCheckPasswordDialogRoute);
  const QUrl view(QStringLiteral("qrc:/qt/qml/Zelvane/home/heartbeat/qml/OwnerAliveCheckPasswordDialog.qml"));
  std::optional<QVariant> result = co_await host(controller, routeName, view);
  if (!result || result->typeId() != QMetaType::QString) co_return std::nullopt;
  QString typed = result->toString();
  *result = QVariant();
  co_return typed;
}

}  // namespace zelvane
