// The package preview of one beneficiary: what would be released to them
// (the names of the assigned items, the safeguards, the delivery e-mail with
// a masked address, the attachments, whether a personal message exists),
// never any protected content. The page reads the view model's vault assets
// again after each of its changes; the beneficiary is the one it was opened
// with. Its view is BeneficiaryPackagePreviewPage.qml, pushed as a page route
// on the root navigator.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/beneficiaries/beneficiary_screen_model.h"
#include "app/records/beneficiary.h"

namespace zelvane {

struct BeneficiaryPreviewCopy;
class NavigatorRoute;
class RootNavigator;

class BeneficiaryPackagePreviewController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString backLabel READ backLabel NOTIFY changed)
  Q_PROPERTY(QString heading READ heading NOTIFY changed)
  Q_PROPERTY(QString assignedTitle READ assignedTitle NOTIFY changed)
  Q_PROPERTY(QStringList assignedLines READ assignedLines NOTIFY changed)
  Q_PROPERTY(QString safeguardsTitle READ safeguardsTitle NOTIFY changed)
  Q_PROPERTY(QStringList conditionLines READ conditionLines NOTIFY changed)
  Q_PROPERTY(QString deliveryTitle READ deliveryTitle NOTIFY changed)
  Q_PROPERTY(QStringList deliveryLines READ deliveryLines NOTIFY changed)
  Q_PROPERTY(QString attachmentsTitle READ attachmentsTitle NOTIFY changed)
  Q_PROPERTY(QStringList attachmentLines READ attachmentLines NOTIFY changed)
  Q_PROPERTY(QString messageTitle READ messageTitle NOTIFY changed)
  Q_PROPERTY(QString messageText READ messageText NOTIFY changed)
  Q_PROPERTY(QString footnote READ footnote NOTIFY changed)

 public:
  // `languageCode` picks the texts (English for a language without its own).
  BeneficiaryPackagePreviewController(std::shared_ptr<BeneficiaryScreenModel> model, Beneficiary beneficiary,
                                      QString languageCode, QObject* parent = nullptr);
  ~BeneficiaryPackagePreviewController() override;

  const Beneficiary& beneficiary() const { return beneficiary_; }
  QString languageCode() const { return languageCode_; }

  QString title() const;
  QString backLabel() const;
  QString heading() const;
  QString assignedTitle() const;
  // "• " and each assigned item's label, or the one line saying there is none.
  QStringList assignedLines() const { return assignedLines_; }
  QString safeguardsTitle() const;
  QStringList conditionLines() const;
  QString deliveryTitle() const;
  // The subject, the recipient and the body of the delivery e-mail.
  QStringList deliveryLines() const;
  QString attachmentsTitle() const;
  // "• " and each attachment's label, or the one line saying there is none.
  QStringList attachmentLines() const { return attachmentLines_; }
  QString messageTitle() const;
  QString messageText() const;
  QString footnote() const;

  // Reads the vault's assets again (the model's changes call it).
  void refresh();

 signals:
  void changed();

 private:
  const BeneficiaryPreviewCopy& copy() const;

  std::shared_ptr<BeneficiaryScreenModel> model_;
  Beneficiary beneficiary_;
  QString languageCode_;
  std::uint64_t listener_ = 0;
  QStringList assignedLines_;
  QStringList attachmentLines_;
};

// The view of the preview page in the "Zelvane" module.
QUrl beneficiaryPackagePreviewView();

// Pushes the preview of `beneficiary` as a page on top of the navigator and
// returns its route at once (the route is not awaited).
std::shared_ptr<NavigatorRoute> pushBeneficiaryPackagePreview(RootNavigator& navigator,
                                                              std::shared_ptr<BeneficiaryScreenModel> model,
                                                              Beneficiary beneficiary, QString languageCode);

// The opener the people screens call: pushes the preview on the navigator
// with the language of the moment; does nothing once the navigator is gone.
BeneficiaryPreviewOpener beneficiaryPackagePreviewOpener(QPointer<RootNavigator> navigator,
                                                         std::shared_ptr<BeneficiaryScreenModel> model,
                                                         std::function<QString()> languageCode);

}  // namespace zelvane
