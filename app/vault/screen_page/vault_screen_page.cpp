/*
 * Takes a fresh set of inputs from a callback, passes them to the screen controller and the
 * mutations, and rebuilds the presentation from the model whenever the controller reports a
 * change. A row index from the view is looked up in the model's current list, and the asset found
 * is copied before a sheet opens. The void controls start the matching task detached; the task
 * versions can be awaited. Because a task can outlast the page, the callbacks handed out hold the
 * page, the controller and the mutations through guarded or weak pointers and test them when they
 * run.
 */
#include "app/vault/screen_page/vault_screen_page.h"

#include <QDebug>

#include "app/core/async/launch_detached.h"
#include "app/screen_kit/readable_messages.h"
#include "app/vault/form/asset_form_failure_type.h"
#include "app/vault/form/asset_form_launch.h"
#include "app/vault/form/asset_form_report.h"
#include "app/vault/form/asset_form_sheet.h"
#include "app/vault/mutations/vault_asset_mutation_copy.h"
#include "app/vault/screen_view/vault_copy.h"
#include "app/vault/vault_screen_model.h"
#include "app/vault/write/vault_encrypted_package_store_error.h"

namespace zelvane {

// `inputs_` is filled by calling the member `inputsNow_`, since the parameter has been moved from
// by then. This relies on `inputsNow_` being declared before `inputs_` in the class.
VaultScreenPage::VaultScreenPage(std::function<VaultScreenPageInputs()> inputsNow, QObject* parent)
    : QObject(parent), inputsNow_(std::move(inputsNow)), inputs_(inputsNow_()) {
  // The controller and the presentation are children of the page, which deletes them with itself.
  // They stay the same objects for the page's whole life, as the CONSTANT properties promise.
  screen_ = new VaultScreenController(inputs_.screen, this);
  presentation_ = new VaultScreenPresentation(this);
  mutations_ = VaultAssetMutations::create(inputs_.mutations);
  // The controller relays every change of the view model and of its own
  // state (selection, notices); the rows follow.
  connect(screen_, &VaultScreenController::changed, this, &VaultScreenPage::updatePresentation);
  // The rows are built once here, because the connection above brings just later changes.
  updatePresentation();
}

VaultScreenPage::~VaultScreenPage() = default;

// `inputs_` is replaced first, so that an update set off by setInputs() already reads the new
// model and locale. The controller itself is kept, and with it the selected category. The last
// call covers inputs such as the locale that the controller is not given.
void VaultScreenPage::refresh() {
  inputs_ = inputsNow_();
  screen_->setInputs(inputs_.screen);
  mutations_->setInputs(inputs_.mutations);
  updatePresentation();
}

// Builds the whole set of shown values anew each time. Without a model the lists stay empty, while
// the texts and formatters are still set.
void VaultScreenPage::updatePresentation() {
  const std::shared_ptr<VaultScreenModel>& model = inputs_.screen.model;
  const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(inputs_.locale);
  VaultScreenPresentationInputs shown;
  if (model) {
    shown.assets = model->vaultAssets();
    shown.beneficiaries = model->beneficiaries();
    shown.updatedAt.reserve(shown.assets.size());
    // Runs parallel to `assets`: entry i is the date of asset i, and an asset without a date still
    // takes its place with an empty entry.
    for (const VaultAsset& asset : shown.assets) shown.updatedAt.push_back(model->vaultAssetUpdatedAt(asset));
  }
  const int selected = screen_->selectedCategory();
  // A selection outside the catalog leaves the category at its default. The sign is tested before
  // the cast, since -1 as a size_t would become a huge index.
  if (selected >= 0 && selected < static_cast<int>(kVaultCatalogCategories.size())) {
    shown.selectedCategory = kVaultCatalogCategories[static_cast<std::size_t>(selected)];
  }
  shown.languageCode = inputs_.screen.languageCode;
  shown.unassignedText = texts.unassigned();
  shown.addElementText = texts.addElement();
  // The formatters carry their own copy of `texts`, because the presentation can call them after
  // this function has returned.
  shown.formatDate = [texts](const QDateTime& at) { return texts.formatDate(at); };
  shown.formatEuro = [texts](std::int64_t euros) { return texts.formatEuro(euros); };
  presentation_->update(std::move(shown));
}

// With two assets, 0 and 1 give a copy, and 2 or -1 give nothing. The list is read at the time of
// the call, so an index the view kept from a longer list ends here.
std::optional<VaultAsset> VaultScreenPage::assetAt(int assetIndex) const {
  if (!inputs_.screen.model || assetIndex < 0) return std::nullopt;
  const std::vector<VaultAsset> assets = inputs_.screen.model->vaultAssets();
  if (assetIndex >= static_cast<int>(assets.size())) return std::nullopt;
  return assets[static_cast<std::size_t>(assetIndex)];
}

VaultAssetSheetsInputs VaultScreenPage::sheetsInputs() const {
  VaultAssetSheetsInputs sheets;
  sheets.host = inputs_.host;
  sheets.ensureDeviceBoundSessionForUserAction = inputs_.screen.ensureDeviceBoundSessionForUserAction;
  sheets.reviewPackageConflict = inputs_.reviewPackageConflict;
  sheets.model = inputs_.screen.model;
  // The sheet does not keep the mutations alive. Once a save starts, `held` in the coroutine's
  // frame does, even if the page goes while it waits.
  std::weak_ptr<VaultAssetMutations> mutations = mutations_;
  sheets.saveAssetMutation = [mutations](VaultAsset listed, bool isDelete, VaultAsset updated,
                                         std::optional<PackageConflictReview> review,
                                         bool withdraw) -> QCoro::Task<void> {
    // The mutation lives on while it runs: it holds itself.
    const std::shared_ptr<VaultAssetMutations> held = mutations.lock();
    if (!held) co_return;
    co_await held->saveAssetMutation(std::move(listed), isDelete, std::move(updated), std::move(review), withdraw);
  };
  QPointer<VaultScreenController> screen(screen_);
  sheets.unlockVaultKeys = [screen]() -> QCoro::Task<void> {
    if (!screen) co_return;
    co_await screen->unlockVaultKeys();
  };
  sheets.messenger = inputs_.messenger;
  sheets.languageCode = inputs_.screen.languageCode;
  QPointer<const VaultScreenPage> self(this);
  sheets.mounted = [self] { return !self.isNull(); };
  // This lambda is called on the spot, so `this` is not kept and the label stays in the language
  // of the moment the sheet opens.
  sheets.beneficiaryLabel = [this] {
    const std::string_view label = VaultCopy::fromLanguage(inputs_.screen.languageCode.toStdString()).beneficiaryColumn;
    return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
  }();
  return sheets;
}

QCoro::Task<void> VaultScreenPage::openAssetNow(int assetIndex) {
  const std::optional<VaultAsset> asset = assetAt(assetIndex);
  if (!asset) co_return;
  co_await openVaultAsset(sheetsInputs(), *asset);
}

QCoro::Task<void> VaultScreenPage::manageAssetNow(int assetIndex) {
  const std::optional<VaultAsset> asset = assetAt(assetIndex);
  if (!asset) co_return;
  co_await showVaultLockedAssetSheet(sheetsInputs(), *asset);
}

// Static, with its arguments taken by value: they live in the coroutine's frame and remain usable
// if the page is deleted during the wait. The protocol comes first because the form's inputs are
// made for it; if resolving it throws, no form is made.
QCoro::Task<void> VaultScreenPage::launchAssetForm(QPointer<VaultScreenPage> self, VaultScreenPageInputs inputs,
                                                   std::shared_ptr<VaultAssetMutations> mutations) {
  const VaultPackageWriteProtocol protocol = co_await mutations->resolvePackageWriteProtocol();
  // The page may have gone during the wait, so it is tested again before anything is shown.
  if (!self || !inputs.assetForm) co_return;
  AssetFormInputs form = inputs.assetForm(protocol);
  AssetFormOpenerInputs opener;
  opener.model = form.model;
  opener.openerMounted = [self] { return !self.isNull(); };
  opener.messenger = inputs.messenger;
  opener.locale = inputs.locale;
  opener.clock = form.clock;
  const VaultAssetSheetHost host = inputs.host;
  const VaultDocumentPicker pick = inputs.pickDocument;
  const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(inputs.locale);
  auto showSheet = [host, form, pick, texts]() { return showAssetFormSheetModal(host, form, pick, texts); };
  co_await showAssetFormSheet(std::move(opener), std::move(showSheet));
}

QCoro::Task<void> VaultScreenPage::newAssetNow() {
  QPointer<VaultScreenPage> self(this);
  // A refresh while the launch waits replaces `inputs_`; this copy keeps the launch on the inputs
  // it began with.
  const VaultScreenPageInputs inputs = inputs_;
  const std::shared_ptr<VaultAssetMutations> mutations = mutations_;
  AssetFormLaunch launch = [self, inputs, mutations]() { return launchAssetForm(self, inputs, mutations); };
  std::exception_ptr failure;
  try {
    co_await runAssetFormLaunchSingleFlight(inputs.navigator.data(), std::move(launch));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // No write protocol (no session, an account state that allows no write,
  // offline without a protocol kept from an earlier read): the owner learns
  // it in a snack bar; the log names the failure's type only.
  qDebug().noquote() << "Zelvane asset form launch failure type="
                     << QString::fromStdString(assetFormFailureType(failure));
  if (self && inputs.messenger) {
    const std::string language = inputs.screen.languageCode.toStdString();
    bool setupRequired = false;
    // Rethrowing is how the kept exception's type is told apart. The setup case gets its own
    // message, and every other type falls through to the general package error text.
    try {
      std::rethrow_exception(failure);
    } catch (const VaultPackageWriteSetupRequiredException&) {
      setupRequired = true;
    } catch (...) {
    }
    const std::string text = setupRequired
                                 ? vaultAssetMutationMessage(VaultAssetMutationMessage::writingNotSetUp, language)
                                 : localizedStoreEncryptedPackageError(language, failure);
    showReadableMessageOn(*inputs.messenger, QString::fromStdString(text));
  }
}

QCoro::Task<void> VaultScreenPage::exportVaultNow() {
  QPointer<VaultScreenPage> self(this);
  // The bar goes to the messenger the page has when it shows.
  VaultScreenController::ExportSnackBarShow show = [self](const VaultExportSnackBar& bar,
                                                          std::function<void()> onAction) {
    if (!self || !self->inputs_.messenger) return;
    const QString text = QString::fromStdString(bar.text);
    // The action and its label are passed on just for the bar that offers unlock and export; for
    // the others `onAction` is dropped.
    if (bar.offersUnlockAndExport()) {
      showReadableMessageOn(*self->inputs_.messenger, text, QString::fromStdString(bar.actionLabel),
                            std::move(onAction));
    } else {
      showReadableMessageOn(*self->inputs_.messenger, text);
    }
  };
  co_await screen_->runExport(std::move(show));
}

void VaultScreenPage::openAsset(int assetIndex) { launchDetached(openAssetNow(assetIndex), "vault asset open"); }

void VaultScreenPage::manageAsset(int assetIndex) {
  launchDetached(manageAssetNow(assetIndex), "vault locked asset sheet");
}

void VaultScreenPage::newAsset() { launchDetached(newAssetNow(), "vault asset form"); }

void VaultScreenPage::exportVault() { launchDetached(exportVaultNow(), "vault export"); }

}  // namespace zelvane
