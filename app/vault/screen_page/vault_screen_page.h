// The vault destination of the home shell: the screen's state and notices
// (VaultScreenController), the rows and figures its view shows
// (VaultScreenPresentation), and what its controls start: an asset's detail
// or locked-asset sheet, the vault unlock, the asset form for a new asset,
// the vault export (its snack bars on the page's messenger, with a close
// icon; the one offering the unlock-and-export action stays until closed).
// The root fills the inputs again at every build of the shell.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "app/vault/screen/vault_screen_controller.h"
#include "app/vault/screen_view/vault_screen_presentation.h"

#ifndef Q_MOC_RUN
#include "app/l10n/zelvane_localizations.h"
#include "app/vault/asset_sheets/vault_asset_sheets.h"
#include "app/vault/details/vault_asset_details_controller.h"
#include "app/vault/form/asset_form_controller.h"
#include "app/vault/mutations/vault_asset_mutations.h"
#endif

namespace zelvane {

class ZdsSnackBarMessenger;

struct VaultScreenPageInputs {
  VaultScreenInputs screen;
  VaultAssetMutationsInputs mutations;
  // Shows a sheet's or dialog's controller modally (the shell's navigator).
  VaultAssetSheetHost host;
  // The conflict review before an edit.
  VaultPackageConflictReviewer reviewPackageConflict;
  // The asset form's inputs for a form written with `protocol`.
  std::function<AssetFormInputs(VaultPackageWriteProtocol protocol)> assetForm;
  VaultDocumentPicker pickDocument;
  ZelvaneLocale locale{QStringLiteral("en")};
  QPointer<ZdsSnackBarMessenger> messenger;
  // One asset form at a time per navigator.
  QPointer<QObject> navigator;
};

class VaultScreenPage final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* screen READ screenObject CONSTANT)
  Q_PROPERTY(QObject* presentation READ presentationObject CONSTANT)

 public:
  // `inputsNow` is asked at once and at every refresh().
  explicit VaultScreenPage(std::function<VaultScreenPageInputs()> inputsNow, QObject* parent = nullptr);
  ~VaultScreenPage() override;

  // A new build of the shell: new inputs for the screen and its edits.
  void refresh();

  QObject* screenObject() const { return screen_; }
  QObject* presentationObject() const { return presentation_; }
  VaultScreenController& screen() const { return *screen_; }
  VaultScreenPresentation& presentation() const { return *presentation_; }

  // The view's controls. An index is the asset's place in the view model's
  // list as the view was last given it; one that no longer exists does nothing.
  Q_INVOKABLE void openAsset(int assetIndex);
  Q_INVOKABLE void manageAsset(int assetIndex);
  Q_INVOKABLE void newAsset();
  // Does nothing while an export runs.
  Q_INVOKABLE void exportVault();

  // The same as tasks, for tests and callers that wait.
  QCoro::Task<void> openAssetNow(int assetIndex);
  QCoro::Task<void> manageAssetNow(int assetIndex);
  QCoro::Task<void> newAssetNow();
  QCoro::Task<void> exportVaultNow();

 private:
  VaultAssetSheetsInputs sheetsInputs() const;
  std::optional<VaultAsset> assetAt(int assetIndex) const;
  void updatePresentation();
  static QCoro::Task<void> launchAssetForm(QPointer<VaultScreenPage> self, VaultScreenPageInputs inputs,
                                           std::shared_ptr<VaultAssetMutations> mutations);

  std::function<VaultScreenPageInputs()> inputsNow_;
  VaultScreenPageInputs inputs_;
  VaultScreenController* screen_ = nullptr;
  VaultScreenPresentation* presentation_ = nullptr;
  std::shared_ptr<VaultAssetMutations> mutations_;
};

}  // namespace zelvane
