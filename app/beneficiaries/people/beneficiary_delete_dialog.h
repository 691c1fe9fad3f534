// The question before a beneficiary is deleted: the title, the body, Cancel
// (answers no) and "Delete beneficiary" (answers yes). Escape answers as
// Cancel does.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

#include "app/screen_kit/root_navigator.h"

namespace zelvane {

inline constexpr char kBeneficiaryDeleteDialogRoute[] = "beneficiary-delete-dialog";

struct BeneficiaryDeleteDialogTexts {
  QString title;
  QString body;
  QString cancelLabel;
  QString deleteLabel;
  bool rightToLeft = false;
};

class BeneficiaryDeleteDialogController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QString deleteLabel READ deleteLabel CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)

 public:
  explicit BeneficiaryDeleteDialogController(BeneficiaryDeleteDialogTexts texts, QObject* parent = nullptr);

  QString title() const { return texts_.title; }
  QString body() const { return texts_.body; }
  QString cancelLabel() const { return texts_.cancelLabel; }
  QString deleteLabel() const { return texts_.deleteLabel; }
  bool rightToLeft() const { return texts_.rightToLeft; }

  // The route the dialog is shown in; the answer finishes it.
  void setRoute(std::weak_ptr<NavigatorRoute> route) { route_ = std::move(route); }
  // Ends the dialog with the owner's answer; once only.
  Q_INVOKABLE void answer(bool deleteBeneficiary);

  static QUrl view();

 private:
  BeneficiaryDeleteDialogTexts texts_;
  std::weak_ptr<NavigatorRoute> route_;
  bool answered_ = false;
};

}  // namespace zelvane
