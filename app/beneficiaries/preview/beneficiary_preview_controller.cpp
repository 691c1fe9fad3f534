/*
 * Feeds the package preview page with its texts and lines, and pushes that page on the root
 * navigator. The opener checks that the navigator still exists, asks for the current language and
 * creates a controller, which travels inside the pushed route together with the view's address.
 * While it lives, the controller listens to the model and rebuilds its two asset-dependent lists
 * on each change, announcing them only when they differ. The other texts are worked out on demand
 * from the language and the beneficiary, both fixed at construction.
 */
#include "app/beneficiaries/preview/beneficiary_preview_controller.h"

#include <QUrl>

#include <utility>

#include "app/beneficiaries/preview/beneficiary_preview_copy.h"
#include "app/beneficiaries/preview/beneficiary_preview_rules.h"
#include "app/screen_kit/root_navigator.h"

namespace zelvane {
namespace {

constexpr char kRouteName[] = "beneficiary-package-preview-page";

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// The fallback line is added without a bullet, so the list is never empty and the page needs no
// empty case of its own.
QStringList bulletLines(const std::vector<std::string>& labels, std::string_view whenNone) {
  QStringList lines;
  for (const std::string& label : labels) lines.push_back(QStringLiteral("• ") + QString::fromStdString(label));
  if (lines.isEmpty()) lines.push_back(text(whenNone));
  return lines;
}

}  // namespace

// A null model is accepted: nothing is registered and the lists show their fallback lines.
BeneficiaryPackagePreviewController::BeneficiaryPackagePreviewController(std::shared_ptr<BeneficiaryScreenModel> model,
                                                                         Beneficiary beneficiary, QString languageCode,
                                                                         QObject* parent)
    : QObject(parent),
      model_(std::move(model)),
      beneficiary_(std::move(beneficiary)),
      languageCode_(std::move(languageCode)) {
  if (model_) {
    // The callback holds a QPointer rather than `this`, so a call that arrives after the
    // controller is gone does nothing.
    QPointer<BeneficiaryPackagePreviewController> self(this);
    listener_ = model_->addChangeListener([self] {
      if (self) self->refresh();
    });
  }
  // Fills the lists before the view first reads them; later calls come from the listener.
  refresh();
}

BeneficiaryPackagePreviewController::~BeneficiaryPackagePreviewController() {
  // 0 stands for "not registered". The controller shares ownership of the model, so it is still
  // there to be told.
  if (model_ && listener_ != 0) model_->removeChangeListener(listener_);
}

void BeneficiaryPackagePreviewController::refresh() {
  const std::vector<VaultAsset> assets = model_ ? model_->vaultAssets() : std::vector<VaultAsset>();
  QStringList assigned = bulletLines(assignedAssetLabels(beneficiary_, assets), copy().noAssignedAssets);
  QStringList attachments = bulletLines(assignedAttachmentLabels(beneficiary_, assets), copy().noAttachments);
  // Keeps the view from updating when a model change does not touch this beneficiary's lines.
  if (assigned == assignedLines_ && attachments == attachmentLines_) return;
  // The new lists are stored before the signal, since bindings read them back while it is being
  // emitted.
  assignedLines_ = std::move(assigned);
  attachmentLines_ = std::move(attachments);
  emit changed();
}

// Looked up again on each call instead of being stored; the language code does not change during
// the controller's life, so the texts stay the same.
const BeneficiaryPreviewCopy& BeneficiaryPackagePreviewController::copy() const {
  return BeneficiaryPreviewCopy::fromLanguage(languageCode_.toStdString());
}

QString BeneficiaryPackagePreviewController::title() const { return text(copy().title); }
QString BeneficiaryPackagePreviewController::backLabel() const { return text(copy().back); }
QString BeneficiaryPackagePreviewController::assignedTitle() const { return text(copy().assignedTitle); }
QString BeneficiaryPackagePreviewController::safeguardsTitle() const { return text(copy().safeguardsTitle); }
QString BeneficiaryPackagePreviewController::deliveryTitle() const { return text(copy().deliveryTitle); }
QString BeneficiaryPackagePreviewController::attachmentsTitle() const { return text(copy().attachmentsTitle); }
QString BeneficiaryPackagePreviewController::messageTitle() const { return text(copy().messageTitle); }
QString BeneficiaryPackagePreviewController::footnote() const { return text(copy().footnote); }

QString BeneficiaryPackagePreviewController::heading() const {
  return QString::fromStdString(copy().heading(beneficiary_.name));
}

QStringList BeneficiaryPackagePreviewController::conditionLines() const { return {text(copy().conditionLine)}; }

QStringList BeneficiaryPackagePreviewController::deliveryLines() const {
  const BeneficiaryPreviewCopy& texts = copy();
  return {text(texts.subjectLine), QString::fromStdString(texts.recipientLine(maskedEmail(beneficiary_.email))),
          text(texts.bodyLine)};
}

// The page gets a sentence about the state of the message, never the stored message itself.
QString BeneficiaryPackagePreviewController::messageText() const {
  return text(copy().messageText(beneficiaryPreviewMessageState(beneficiary_)));
}

QUrl beneficiaryPackagePreviewView() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/beneficiaries/preview/qml/BeneficiaryPackagePreviewPage.qml"));
}

std::shared_ptr<NavigatorRoute> pushBeneficiaryPackagePreview(RootNavigator& navigator,
                                                              std::shared_ptr<BeneficiaryScreenModel> model,
                                                              Beneficiary beneficiary, QString languageCode) {
  // Created without a parent and handed to the route's content; the controller is not tied to the
  // caller.
  auto* controller =
      new BeneficiaryPackagePreviewController(std::move(model), std::move(beneficiary), std::move(languageCode));
  std::shared_ptr<NavigatorRoute> route =
      NavigatorRoute::create(RouteSettings{QString::fromLatin1(kRouteName), {}}, RouteKind::page,
                             RouteContent{controller, beneficiaryPackagePreviewView()});
  return navigator.pushRoute(std::move(route));
}

BeneficiaryPreviewOpener beneficiaryPackagePreviewOpener(QPointer<RootNavigator> navigator,
                                                         std::shared_ptr<BeneficiaryScreenModel> model,
                                                         std::function<QString()> languageCode) {
  // The model is captured by value, so the opener keeps it alive, and it is copied on each call so
  // the opener can be used again. The navigator is held weakly and tested first, before the
  // language is asked for.
  return [navigator, model, languageCode](Beneficiary beneficiary) {
    if (!navigator) return;
    // Asked at each opening, so a page already open keeps the language it started with. Without a
    // language function the page is in English.
    const QString language = languageCode ? languageCode() : QStringLiteral("en");
    pushBeneficiaryPackagePreview(*navigator, model, std::move(beneficiary), language);
  };
}

}  // namespace zelvane
