/*
 * Connects the multi-factor section to the root and the shell. The factory builds the section from
 * mfaSectionInputsOf, and each change of the shell runs the same function again and replaces the
 * whole set of inputs, so a new session, locale or generation reaches a section that is already on
 * screen. Work that goes back to the root is guarded by a QPointer and does nothing once the root
 * is gone.
 */
#include "app/root/routes/settings/mfa_section_root_inputs.h"

#include <QPointer>

#include <optional>
#include <string>
#include <utility>

#include "app/l10n/zelvane_localizations.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/sign_out/root_invalidated_attempt_cleanup.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/settings/mfa/mfa_section_dialogs.h"
#include "app/settings/profile_kit/profile_snack_bar.h"

namespace zelvane {

namespace {

QUrl mfaSectionView() { return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/settings/mfa/qml/MfaSection.qml")); }

// A free coroutine taking the pointer by value keeps its own copy in its frame. A capturing lambda
// coroutine would depend on the lambda object staying alive across the wait.
QCoro::Task<void> clearAttempt(QPointer<ZelvaneAppRootState> root, std::optional<std::string> userId) {
  if (!root) co_return;
  co_await root->invalidatedAttemptCleanup().clearInvalidatedAuthenticationAttempt(std::move(userId));
}

QCoro::Task<void> rememberSession(QPointer<ZelvaneAppRootState> root, ZelvaneSupabaseAuthSession session,
                                  std::int64_t generation) {
  if (!root) co_return;
  co_await root->hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(std::move(session), generation);
}

}  // namespace

MfaSectionInputs mfaSectionInputsOf(ZelvaneAppRootState& root, const HomeShellInputs& shell) {
  const RootServices& services = root.context().services;
  QPointer<ZelvaneAppRootState> guarded(&root);
  MfaSectionInputs inputs;
  inputs.languageCode = ZelvaneLocalizations::lookup(shell.locale).locale().languageCode();
  // The account's own e-mail only; none: the section never signs in.
  if (services.appState != nullptr) {
    inputs.profileEmail = QString::fromStdString(services.appState->profileEmail().value_or(std::string()));
  }
  inputs.authenticationGeneration = shell.authenticationGeneration;
  inputs.currentAuthenticationGeneration = shell.currentAuthenticationGeneration;
  // The shell's own function wins. The fallback asks the root live and answers -1 once the root is
  // gone.
  if (!inputs.currentAuthenticationGeneration) {
    inputs.currentAuthenticationGeneration = [guarded]() -> std::int64_t {
      return guarded ? guarded->authenticationGeneration() : -1;
    };
  }
  inputs.clearInvalidatedAuthenticationAttempt = [guarded](std::optional<std::string> userId) {
    return clearAttempt(guarded, std::move(userId));
  };
  inputs.authClient = services.supabaseAuth;
  // Read from the root, not from the shell's inputs, so a session stored through rememberSession
  // shows up at the next rebuild.
  inputs.session = root.hostedAuthSession().supabaseAuthSession();
  inputs.rememberSession = [guarded](ZelvaneSupabaseAuthSession session, std::int64_t generation) {
    return rememberSession(guarded, std::move(session), generation);
  };
  inputs.dialogs = mfaSectionDialogsOver(shell.dialogContext);
  QPointer<ZdsSnackBarMessenger> messenger = shell.messenger;
  inputs.showSnack = [messenger](const QString& message) { showProfileSnackBar(messenger.data(), message); };
  return inputs;
}

HomeShellPage mfaSectionOf(ZelvaneAppRootState& root) {
  QPointer<ZelvaneAppRootState> guarded(&root);
  HomeShellPage page;
  page.view = mfaSectionView();
  page.controller = [guarded](HomeShellController& shell) -> QObject* {
    if (!guarded) return nullptr;
    auto* section = new MfaSection(mfaSectionInputsOf(*guarded, shell.shared()->inputs()), &shell);
    QPointer<HomeShellController> guardedShell(&shell);
    // Both pointers are checked because root and shell can go separately. The section is the
    // context object, so its own end cuts the connection.
    QObject::connect(&shell, &HomeShellController::changed, section, [guarded, guardedShell, section] {
      if (guarded && guardedShell) section->setInputs(mfaSectionInputsOf(*guarded, guardedShell->shared()->inputs()));
    });
    return section;
  };
  return page;
}

}  // namespace zelvane
