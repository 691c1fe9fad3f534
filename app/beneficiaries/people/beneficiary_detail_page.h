// The detail page of one beneficiary, pushed on the root navigator as a page
// with its own controller: the beneficiary it was opened with (name,
// relationship, status), what it receives and how it releases (its asset
// lines follow the view model), its contacts, and the preview, edit and
// delete actions. A save through the edit form closes the page; so does a
// delete, after the confirmation and the shell's server write, closing the
// pages above it first. A failed delete shows its snack bar.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <memory>

#include "app/beneficiaries/people/people_inputs.h"

namespace zelvane {

inline constexpr char kBeneficiaryDetailRoute[] = "beneficiary-detail-page";

class BeneficiaryDetailController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap copy READ copy CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QString relationship READ relationship CONSTANT)
  Q_PROPERTY(QString email READ email CONSTANT)
  Q_PROPERTY(QString phone READ phone CONSTANT)
  Q_PROPERTY(QVariantMap assets READ assets NOTIFY changed)
  Q_PROPERTY(QVariantMap conditions READ conditions CONSTANT)

 public:
  BeneficiaryDetailController(BeneficiariesTabInputs inputs, Beneficiary beneficiary, QObject* parent = nullptr);
  ~BeneficiaryDetailController() override;

  QVariantMap copy() const { return copy_; }
  bool rightToLeft() const;
  QString name() const;
  QString relationship() const;
  // The trimmed e-mail, or noContact when there is none.
  QString email() const;
  // The trimmed phone; empty when there is none.
  QString phone() const;
  // Fact blocks: {lines, more}; the lines of the asset list follow the view model.
  QVariantMap assets() const;
  QVariantMap conditions() const;
  const Beneficiary& beneficiary() const { return beneficiary_; }

  // The page route it shows in (set by openBeneficiaryDetail).
  void setRoute(std::weak_ptr<NavigatorRoute> route) { route_ = std::move(route); }

  Q_INVOKABLE void openPreview();
  Q_INVOKABLE void edit();
  Q_INVOKABLE void confirmDelete();
  // The back button: pops the page.
  Q_INVOKABLE void back();

  // The same as tasks, for tests and callers that wait.
  QCoro::Task<void> editNow();
  QCoro::Task<void> confirmDeleteNow();

  static QUrl view();

 signals:
  void changed();

 private:
  // The page is on its navigator and the shell's authentication is current.
  bool mountedAndCurrent() const;
  // Closes the pages above the detail page, then the page itself.
  void closeAfterDelete();
  void showDeleteFailure(std::exception_ptr failure);

  BeneficiariesTabInputs inputs_;
  Beneficiary beneficiary_;
  QVariantMap copy_;
  std::weak_ptr<NavigatorRoute> route_;
  std::uint64_t listener_ = 0;
};

// Pushes the detail page of the beneficiary and completes once it is closed;
// at once without a navigator.
QCoro::Task<void> openBeneficiaryDetail(BeneficiariesTabInputs inputs, Beneficiary beneficiary);

}  // namespace zelvane
