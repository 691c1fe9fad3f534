/*
 * Turns the dialog's yes or no into the result of its route: the first answer finishes the route
 * with a bool QVariant, and a later answer, or one given once the route is gone or completed,
 * changes nothing.
 */
#include "app/beneficiaries/people/beneficiary_delete_dialog.h"

#include <utility>

namespace zelvane {

BeneficiaryDeleteDialogController::BeneficiaryDeleteDialogController(BeneficiaryDeleteDialogTexts texts,
                                                                     QObject* parent)
    : QObject(parent), texts_(std::move(texts)) {}

void BeneficiaryDeleteDialogController::answer(bool deleteBeneficiary) {
  if (answered_) return;
  answered_ = true;
  if (const std::shared_ptr<NavigatorRoute> route = route_.lock(); route && !route->isCompleted()) {
    route->finish(QVariant(deleteBeneficiary));
  }
}

QUrl BeneficiaryDeleteDialogController::view() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/beneficiaries/people/qml/BeneficiaryDeleteDialog.qml"));
}

}  // namespace zelvane
