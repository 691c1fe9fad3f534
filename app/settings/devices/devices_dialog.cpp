/*
 * Turns the ways of closing a devices dialog into one QVariant for the route that waits on it.
 * Confirm and cancel choose the value by kind and both pass through finish, which hands on the
 * first answer only. The route is held weakly and must be set before an answer, or that answer
 * reaches nobody.
 */
#include "app/settings/devices/devices_dialog.h"

namespace zelvane {

DevicesDialogController::DevicesDialogController(DevicesDialogKind kind, DevicesDialogTexts texts, QObject* parent)
    : QObject(parent), kind_(kind), texts_(std::move(texts)) {}

QString DevicesDialogController::fieldKey() const {
  switch (kind_) {
    case DevicesDialogKind::rename:
      return QStringLiteral("device-rename-field");
    case DevicesDialogKind::password:
      return QStringLiteral("device-revoke-password-fallback-field");
    case DevicesDialogKind::revoke:
      break;
  }
  return {};
}

void DevicesDialogController::confirm(const QString& fieldText) {
  if (kind_ == DevicesDialogKind::revoke) {
    finish(QVariant(true));
  } else {
    // Never an invalid value: nothing typed answers the empty text.
    finish(QVariant(fieldText.isNull() ? QStringLiteral("") : fieldText));
  }
}

void DevicesDialogController::cancel() { finish(kind_ == DevicesDialogKind::revoke ? QVariant(false) : QVariant()); }

void DevicesDialogController::finish(const QVariant& answer) {
  if (answered_) return;
  // Set before the route is finished, so a confirm or cancel arriving during that call returns at
  // the check above.
  answered_ = true;
  if (const std::shared_ptr<NavigatorRoute> route = route_.lock()) route->finish(answer);
}

QUrl DevicesDialogController::view() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/settings/devices/qml/DevicesDialog.qml"));
}

}  // namespace zelvane
