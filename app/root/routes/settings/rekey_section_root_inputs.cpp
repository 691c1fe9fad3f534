/*
 * Builds the page entry for the password rekey section: a view URL and a factory that makes the
 * section's controller for a given shell. The controller works through a bundle of services, in
 * which the callbacks into the root hold a guarded pointer and test it when they run, so they can
 * outlive the root. A change of the shell replaces the bundle and the locale from the shell's
 * present inputs, while a change of the app state only refreshes the controller.
 */
#include "app/root/routes/settings/rekey_section_root_inputs.h"

#include <QPointer>

#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/owner_key/z7_password_change_transaction.h"
#include "app/root/owner_key/root_vault_unlock.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_lease_renewal.h"
#include "app/root/session/sign_out/root_invalidated_attempt_cleanup.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/settings/rekey/password_rekey_section.h"
#include "app/signin/zelvane_email_code_dialog.h"

namespace zelvane {

namespace {

QUrl rekeySectionView() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/settings/rekey/qml/PasswordRekeySection.qml"));
}

// The request is taken by value, so it lives in the coroutine's own frame while the change is
// awaited. The root is not used after the await and so is not checked a second time.
QCoro::Task<ZelvanePasswordChangeResult> changePasswordOn(QPointer<ZelvaneAppRootState> root,
                                                          ZelvanePasswordChangeRequest request) {
  // A root that is gone is reported as an invalidated attempt, because there is no result to
  // return for it.
  if (!root) throw ZelvaneAuthenticationAttemptInvalidatedException();
  ZelvanePasswordChangeResult result = co_await root->vaultUnlock().executeZ7PasswordChange(std::move(request));
  co_return result;
}

QCoro::Task<void> handOverOn(QPointer<ZelvaneAppRootState> root, ZelvaneSupabaseAuthSession session,
                             std::int64_t generation) {
  if (!root) throw ZelvaneAuthenticationAttemptInvalidatedException();
  co_await root->hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(std::move(session), generation);
}

QCoro::Task<void> clearInvalidatedOn(QPointer<ZelvaneAppRootState> root, std::string userId) {
  // Unlike the password change and the hand-over, this ends quietly without a root: the caller
  // sees a normal completion and no exception.
  if (!root) co_return;
  co_await root->invalidatedAttemptCleanup().clearInvalidatedAuthenticationAttempt(std::move(userId));
}

QCoro::Task<std::optional<ZelvaneRuntimeSession>> bootstrapOn(QPointer<ZelvaneAppRootState> root) {
  if (!root || root->context().services.sessionRuntime == nullptr) co_return std::nullopt;
  std::optional<ZelvaneRuntimeSession> session = co_await root->context().services.sessionRuntime->ensureBootstrapped();
  co_return session;
}

// The runtime's session once the renewals that human activity queued (the
// owner typing into the dialog) have rotated it: the token the change then
// fixes for its transaction is the current one.
QCoro::Task<std::optional<ZelvaneRuntimeSession>> settledOn(QPointer<ZelvaneAppRootState> root) {
  if (!root || root->context().services.sessionRuntime == nullptr) co_return std::nullopt;
  co_await root->leaseRenewal().awaitQueuedHumanActivityLeaseRenewal();
  // Both are tested again because the wait can suspend: the root may be destroyed or its runtime
  // unset before this resumes, and the guarded pointer then reads null.
  if (!root || root->context().services.sessionRuntime == nullptr) co_return std::nullopt;
  co_return root->context().services.sessionRuntime->currentSession();
}

// The plain fields are taken from the inputs as they stand at the call, so a bundle does not
// follow later inputs and has to be built anew for them.
PasswordRekeyServices servicesOf(ZelvaneAppRootState& root, const HomeShellInputs& in) {
  const RootServices& services = root.context().services;
  QPointer<ZelvaneAppRootState> guarded(&root);
  PasswordRekeyServices out;
  out.authenticationGeneration = in.authenticationGeneration;
  out.currentAuthenticationGeneration = in.currentAuthenticationGeneration;
  out.clearInvalidatedAttempt = [guarded](std::string userId) {
    return clearInvalidatedOn(guarded, std::move(userId));
  };
  out.session = in.supabaseAuthSession;
  out.ensureBootstrapped = [guarded] { return bootstrapOn(guarded); };
  out.settledSession = [guarded] { return settledOn(guarded); };
  if (services.supabaseAuth) bindPasswordRekeyAuthClient(out, services.supabaseAuth);
  out.handOverSession = [guarded](ZelvaneSupabaseAuthSession session, std::int64_t generation) {
    return handOverOn(guarded, std::move(session), generation);
  };
  out.executePasswordChange = [guarded](ZelvanePasswordChangeRequest request) {
    return changePasswordOn(guarded, std::move(request));
  };
  // Copied so that the callback holds its own context and no reference into the inputs, which
  // belong to the shell.
  const ZelvaneDialogContext dialogs = in.dialogContext;
  out.emailCode = [dialogs](ZelvaneZ2EmailOtpRequest request) {
    return showZelvaneZ2EmailOtpDialog(dialogs, std::move(request), ZelvaneEmailCodeReason::passwordChange);
  };
  QPointer<ZelvaneAppState> appState(services.appState);
  // Read at each call, so a later confirmation is seen without a new bundle. Once the app state is
  // gone the answer is false.
  out.releaseMaterialsConfirmed = [appState] { return appState && appState->vaultReleaseMaterialsConfirmed(); };
  out.confirmVaultReleaseMaterials = [appState] {
    if (appState) appState->confirmVaultReleaseMaterials();
  };
  out.messenger = in.messenger;
  return out;
}

}  // namespace

HomeShellPage rekeySectionOf(ZelvaneAppRootState& root) {
  QPointer<ZelvaneAppRootState> guarded(&root);
  HomeShellPage page;
  page.view = rekeySectionView();
  page.controller = [guarded](HomeShellController& shell) -> QObject* {
    if (!guarded) return nullptr;
    const HomeShellInputs& in = shell.shared()->inputs();
    auto* made = new PasswordRekeySection(servicesOf(*guarded, in), in.locale, &shell);
    QPointer<HomeShellController> guardedShell(&shell);
    // With the controller as the context object, Qt drops this connection when the controller is
    // destroyed, so the raw pointer captured here is not used after that.
    QObject::connect(&shell, &HomeShellController::changed, made, [made, guarded, guardedShell] {
      if (!guarded || !guardedShell) return;
      const HomeShellInputs& now = guardedShell->shared()->inputs();
      made->setServices(servicesOf(*guarded, now));
      made->setLocale(now.locale);
    });
    if (ZelvaneAppState* appState = guarded->context().services.appState) {
      QObject::connect(appState, &ZelvaneAppState::changed, made, [made] { made->refresh(); });
    }
    return made;
  };
  return page;
}

}  // namespace zelvane
