/*
 * Makes the vault page's controller for the home shell and gathers what that page works with from
 * the root's services and the shell's current inputs. The page gets a function that gathers its
 * inputs, not a finished set, and it is refreshed once when made and again at each change the
 * shell signals. Callbacks that may run later reach the root and the shell through guarded
 * pointers and give an empty answer once these are gone. The view model adapter is made once and
 * shared by every set of inputs.
 */
#include "app/root/routes/vault_screen_root_inputs.h"

#include <QPointer>

#include "app/home/home_shell_owner_changes.h"
#include "app/home/home_shell_vault_export.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/root/routes/route_dialog_host.h"
#include "app/root/routes/vault_write_root_inputs.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/vault/attachment/document_attachment_picker.h"
#include "app/vault/screen_page/vault_screen_page.h"
#include "app/vault/vault_screen_model.h"

namespace zelvane {

namespace {

QUrl vaultScreenPageView() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/vault/screen_page/qml/VaultScreenPage.qml"));
}

// The shell's export step while the shell lives; none once it went.
QCoro::Task<std::optional<VaultExportArtifact>> exportVaultThrough(QPointer<HomeShellController> shell,
                                                                   std::function<void(double)> progress) {
  if (!shell) co_return std::nullopt;
  // The shared state is held here by its own pointer, so it stays alive through the wait even if
  // the shell is destroyed meanwhile.
  const std::shared_ptr<HomeShellShared> shared = shell->shared();
  std::optional<VaultExportArtifact> artifact = co_await exportHomeShellVault(shared, std::move(progress));
  co_return artifact;
}

VaultScreenPageInputs pageInputsOf(ZelvaneAppRootState& root, HomeShellController& shell,
                                   const std::shared_ptr<VaultScreenModel>& model, QPointer<VaultScreenPage> page) {
  const RootServices& services = root.context().services;
  const HomeShellInputs& in = shell.shared()->inputs();
  const QString languageCode = ZelvaneLocalizations::lookup(in.locale).locale().languageCode();
  // The page pointer is copied in, so inputs gathered before the page is stored in the holder go
  // on answering false, even after it exists.
  const auto mounted = [page] { return !page.isNull(); };

  VaultScreenPageInputs inputs;
  VaultScreenInputs& screen = inputs.screen;
  screen.model = model;
  screen.sessionRuntime = services.sessionRuntime;
  screen.ensureDeviceBoundSessionForUserAction = in.ensureDeviceBoundSessionForUserAction;
  screen.authenticationGeneration = in.authenticationGeneration;
  screen.apiClient = services.apiClient;
  screen.offlineStore = services.offlineStore;
  screen.ownerKeyEscrowResolver = in.ownerKeyEscrowResolver;
  QPointer<HomeShellController> guardedShell(&shell);
  screen.promptAndUnlockVaultKeys = [guardedShell]() -> QCoro::Task<void> {
    if (!guardedShell) co_return;
    // Held as a shared pointer across the wait: the prompt can outlast the shell, and the guard
    // above is checked only once.
    const std::shared_ptr<HomeShellOwnerChanges> changes = guardedShell->ownerChanges().shared_from_this();
    co_await changes->promptAndUnlockVaultKeys();
  };
  screen.exportVault = [guardedShell](std::function<void(double)> progress) {
    return exportVaultThrough(guardedShell, std::move(progress));
  };
  screen.languageCode = languageCode;

  inputs.mutations = vaultAssetMutationsInputsOf(root, in, mounted);
  inputs.host = routeDialogHostOver(in.dialogContext);
  inputs.reviewPackageConflict =
      vaultPackageConflictReviewerOver(services.apiClient, services.offlineStore, services.scheduler);
  QPointer<ZelvaneAppRootState> guardedRoot(&root);
  // A copy, because `in` refers to the shell's own inputs. A form opened later uses the callbacks
  // of the build these page inputs were gathered from.
  const HomeShellInputs shellInputs = in;
  inputs.assetForm = [guardedRoot, shellInputs](VaultPackageWriteProtocol protocol) {
    return guardedRoot ? assetFormInputsOf(*guardedRoot, shellInputs, protocol) : AssetFormInputs{};
  };
  // Without an open dialog `pickDocument` stays unset. The callback keeps the bare pointer, so the
  // dialog has to outlive these inputs.
  if (FileOpenDialog* dialog = services.fileOpenDialog) {
    inputs.pickDocument = [dialog] { return pickDocumentAttachment(*dialog); };
  }
  inputs.locale = in.locale;
  inputs.messenger = in.messenger;
  inputs.navigator = in.dialogContext.navigator.data();
  return inputs;
}

}  // namespace

HomeShellPage vaultScreenPageOf(ZelvaneAppRootState& root) {
  QPointer<ZelvaneAppRootState> guarded(&root);
  HomeShellPage page;
  page.view = vaultScreenPageView();
  page.controller = [guarded](HomeShellController& shell) -> QObject* {
    if (!guarded || guarded->context().services.appState == nullptr) return nullptr;
    // One view-model adapter for the page's life: its listeners stay put
    // across rebuilds.
    auto model = std::make_shared<VaultScreenAppStateModel<ZelvaneAppState>>(*guarded->context().services.appState);
    QPointer<HomeShellController> guardedShell(&shell);
    // The page needs its inputs function at construction, and the inputs need the page. The shared
    // holder joins the two: it is empty at first, is filled below, and turns null when the page is
    // destroyed.
    auto holder = std::make_shared<QPointer<VaultScreenPage>>();
    auto inputsNow = [guarded, guardedShell, model, holder] {
      if (!guarded || !guardedShell) return VaultScreenPageInputs{};
      return pageInputsOf(*guarded, *guardedShell, model, *holder);
    };
    // The page's own pointer is known once it exists; until then (its first
    // inputs) nothing it starts can run.
    auto* made = new VaultScreenPage(inputsNow, &shell);
    *holder = made;
    made->refresh();
    // With the page as the connection's context object, Qt drops the connection when the page is
    // destroyed, so the bare pointer in the callback is not used after that.
    QObject::connect(&shell, &HomeShellController::changed, made, [made] { made->refresh(); });
    return made;
  };
  return page;
}

}  // namespace zelvane
