/*
 * Makes a page whose factory builds a tab controller from one set of inputs: the model, the write
 * callbacks, and the openers of the form and the preview. When the shell reports a change, the
 * whole set is built again around the same model and handed to the same controller. Writes pass
 * through the callbacks to the shell's owner changes, and end as a cancellation if the shell is
 * already gone.
 */
#include "app/root/routes/beneficiaries_root_inputs.h"

#include <QPointer>
#include <QWindow>

#include "app/beneficiaries/beneficiary_screen_model.h"
#include "app/beneficiaries/form/beneficiary_form_sheet.h"
#include "app/beneficiaries/people/beneficiaries_tab.h"
#include "app/beneficiaries/preview/beneficiary_preview_controller.h"
#include "app/home/home_shell_owner_changes.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/platform/dialogs/file_open_dialog.h"
#include "app/recovery/zelvane_owner_change_code_flow.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"

namespace zelvane {

namespace {

// The window's width now: the form is a dialog on a wide window, a bottom
// sheet on a narrow one.
double windowWidthNow() {
  const QWindow* window = dialogParentWindow();
  // Without a parent window the width counts as 0, the narrowest case.
  return window != nullptr ? window->width() : 0;
}

// A free coroutine, so that the weak pointer and the beneficiary are copied or moved into its
// frame. The callbacks that call it are plain lambdas, whose captures need not last until the
// write ends.
QCoro::Task<Beneficiary> createThrough(QPointer<HomeShellController> shell, Beneficiary beneficiary) {
  // Thrown inside the coroutine, so the caller meets it when awaiting the task, not at the call.
  if (!shell) throw ZelvaneOwnerChangeCancelledException();
  // This share lives in the coroutine's frame and keeps the owner changes alive across the await,
  // even if the shell is destroyed while the write runs.
  const std::shared_ptr<HomeShellOwnerChanges> changes = shell->ownerChanges().shared_from_this();
  co_return co_await changes->createRemoteBeneficiary(std::move(beneficiary));
}

QCoro::Task<Beneficiary> updateThrough(QPointer<HomeShellController> shell, Beneficiary beneficiary) {
  if (!shell) throw ZelvaneOwnerChangeCancelledException();
  const std::shared_ptr<HomeShellOwnerChanges> changes = shell->ownerChanges().shared_from_this();
  co_return co_await changes->updateRemoteBeneficiary(std::move(beneficiary));
}

// Takes the same guard and the same share as the other two writes, but yields no beneficiary.
QCoro::Task<void> deleteThrough(QPointer<HomeShellController> shell, Beneficiary beneficiary) {
  if (!shell) throw ZelvaneOwnerChangeCancelledException();
  const std::shared_ptr<HomeShellOwnerChanges> changes = shell->ownerChanges().shared_from_this();
  co_await changes->deleteRemoteBeneficiary(std::move(beneficiary));
}

// The shell's contextual-protection hook after the first beneficiary: it
// does nothing on this platform.
QCoro::Task<void> activateNoContextualProtection() { co_return; }

BeneficiariesTabInputs tabInputsOf(HomeShellController& shell, const std::shared_ptr<BeneficiaryScreenModel>& model) {
  const HomeShellInputs& in = shell.shared()->inputs();
  QPointer<HomeShellController> guarded(&shell);
  BeneficiariesTabInputs inputs;
  inputs.model = model;
  inputs.writes.create = [guarded](Beneficiary beneficiary) { return createThrough(guarded, std::move(beneficiary)); };
  inputs.writes.update = [guarded](Beneficiary beneficiary) { return updateThrough(guarded, std::move(beneficiary)); };
  inputs.writes.remove = [guarded](Beneficiary beneficiary) { return deleteThrough(guarded, std::move(beneficiary)); };
  // Captured anew at each build and shared with the form below, so the tab and a form opened from
  // it are judged by the same authentication.
  inputs.isCurrent = shell.shared()->captureAuthentication();
  inputs.locale = in.locale;
  inputs.messenger = in.messenger;
  inputs.navigator = in.dialogContext.navigator;

  // The form: to add with the shell's create and the protection hook, to
  // edit with neither (the detail page passes the beneficiary).
  BeneficiaryFormSheetInputs form;
  form.locale = in.locale;
  form.model = model;
  form.isCurrent = inputs.isCurrent;
  form.messageActions = in.beneficiaryMessageActions;
  form.updateBeneficiary = inputs.writes.update;
  form.navigator = in.dialogContext.navigator;
  form.messenger = in.messenger;
  // Kept apart from the base form, so that a form opened to edit carries no create callback.
  const BeneficiaryServerWrite create = inputs.writes.create;
  // Not a coroutine itself: it returns the sheet's task, so its own captures are read only before
  // it returns.
  inputs.openForm = [form, create, guarded](std::optional<Beneficiary> initial) -> QCoro::Task<bool> {
    // Each opening fills its own copy, so a beneficiary set for one edit does not carry over into
    // the next opening.
    BeneficiaryFormSheetInputs shown = form;
    // Measured at the opening, since the window may have been resized after these inputs were
    // built.
    shown.windowWidth = windowWidthNow();
    shown.callerMounted = [guarded] { return !guarded.isNull(); };
    if (initial) {
      shown.initialBeneficiary = std::move(initial);
    } else {
      shown.createBeneficiary = create;
      shown.activateContextualProtection = activateNoContextualProtection;
    }
    return showBeneficiaryFormSheet(std::move(shown));
  };
  // Takes the language the localization lookup settles on, which need not be the one asked for.
  // The opener keeps this value; a new locale reaches it with the next build.
  const QString languageCode = ZelvaneLocalizations::lookup(in.locale).locale().languageCode();
  inputs.openPreview =
      beneficiaryPackagePreviewOpener(in.dialogContext.navigator, model, [languageCode] { return languageCode; });
  return inputs;
}

}  // namespace

HomeShellPage beneficiariesPageOf(ZelvaneAppRootState& root) {
  QPointer<ZelvaneAppRootState> guarded(&root);
  HomeShellPage page;
  page.view = BeneficiariesTabController::view();
  page.controller = [guarded](HomeShellController& shell) -> QObject* {
    // The model below binds a reference to the app state, so both the root and that pointer are
    // checked first.
    if (!guarded || guarded->context().services.appState == nullptr) return nullptr;
    // One view-model adapter for the page's life: its listener stays put
    // across rebuilds.
    auto model =
        std::make_shared<BeneficiaryScreenAppStateModel<ZelvaneAppState>>(*guarded->context().services.appState);
    auto* made = new BeneficiariesTabController(tabInputsOf(shell, model), &shell);
    QPointer<HomeShellController> guardedShell(&shell);
    // The handler shares ownership of the model and reuses it for each rebuild. With the
    // controller as context object, the connection ends when the controller does.
    QObject::connect(&shell, &HomeShellController::changed, made, [made, guardedShell, model] {
      if (guardedShell) made->setInputs(tabInputsOf(*guardedShell, model));
    });
    return made;
  };
  return page;
}

}  // namespace zelvane
