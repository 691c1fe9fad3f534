/*
 * Assembles the profile destination of the home shell. profilePageOf supplies a view URL and a
 * factory, the factory collects the page's data and actions in pageInputsOf, and that puts five
 * further page entries into the hosted slots. Three of those come from the neighbouring section
 * builders, while the referral and deletion slots are built here. Page and sections are made once
 * per factory call and then follow the shell's changed signal: most take the new locale, the
 * multi-factor and referral sections take complete new inputs.
 */
#include "app/root/routes/settings/profile_root_inputs.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/auth/hosted/zelvane_supabase_auth_config.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/home/home_shell_vault_export.h"
#include "app/root/routes/settings/devices_root_inputs.h"
#include "app/root/routes/settings/follow_shell_locale.h"
#include "app/root/routes/settings/identity_section_root_inputs.h"
#include "app/root/routes/settings/mfa_section_root_inputs.h"
#include "app/root/routes/settings/rekey_section_root_inputs.h"
#include "app/root/session/root_step_up.h"
#include "app/root/session/sign_out/root_account_closures.h"
#include "app/root/session/sign_out/root_closed_account_purge.h"
#include "app/root/session/sign_out/root_sign_out.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/settings/deletion/account_deletion_section.h"
#include "app/settings/identity/identity_texts.h"
#include "app/settings/profile/profile_page.h"
#include "app/settings/profile_kit/profile_snack_bar.h"
#include "app/settings/referral/referral_onboarding_host.h"
#include "app/vault/export/vault_export_notices.h"
#include "app/vault/screen_view/vault_copy.h"

namespace zelvane {

namespace {

QUrl moduleView(const char* path) { return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/") + QString::fromUtf8(path)); }

// A finished task without a session, so that a plain lambda can return the same task type on both
// of its paths.
QCoro::Task<std::optional<ZelvaneRuntimeSession>> noSession() { co_return std::nullopt; }

// The runtime's session while the root lives; none after.
QCoro::Task<std::optional<ZelvaneRuntimeSession>> bootstrappedSessionOf(QPointer<ZelvaneAppRootState> root) {
  // The pointer is a by-value parameter and therefore lives in the coroutine's frame, independent
  // of the lambda that started it.
  if (!root || root->context().services.sessionRuntime == nullptr) co_return std::nullopt;
  co_return co_await root->context().services.sessionRuntime->ensureBootstrapped();
}

// The shell's export step while the shell lives; none once it went.
QCoro::Task<std::optional<VaultExportArtifact>> exportVaultThrough(QPointer<HomeShellController> shell) {
  if (!shell) co_return std::nullopt;
  // Holding the shared state here keeps it alive through the export even if the shell is destroyed
  // meanwhile. The numbers passed to the callback are ignored.
  const std::shared_ptr<HomeShellShared> shared = shell->shared();
  std::optional<VaultExportArtifact> artifact = co_await exportHomeShellVault(shared, [](double) {});
  co_return artifact;
}

ZelvaneLocale localeOf(const HomeShellController& shell) { return shell.shared()->inputs().locale; }

// The referral section of the page: the owner's own invite, bound to the
// root's generation and session runtime at every rebuild.
ReferralSectionInputs referralInputsOf(const QPointer<ZelvaneAppRootState>& root, const HomeShellController& shell) {
  ReferralSectionInputs made;
  // Without a root the inputs stay at their defaults.
  if (!root) return made;
  const RootServices& now = root->context().services;
  made.apiClient = now.apiClient;
  made.runtime = now.sessionRuntime;
  made.ensureBootstrapped = [root] { return bootstrappedSessionOf(root); };
  made.pendingCodes = now.referralCodes;
  made.scheduler = now.scheduler;
  // The generation comes from the shell's build, the current one live from the root. Built at 7,
  // the pair reads 7 and 7 until the root advances, then 7 and 8, or 7 and -1 once the root is
  // gone.
  made.authenticationGeneration = shell.shared()->inputs().authenticationGeneration;
  made.currentAuthenticationGeneration = [root] { return root ? root->authenticationGeneration() : -1; };
  made.publicAppAddress = ZelvaneSupabaseAuthConfig::fromValues().redirectUrl();
  made.onboarding = false;
  // A missing view model counts as not verified, as does any status other than verified.
  made.identityVerified =
      now.appState != nullptr && now.appState->kycProfileState().status == ZelvaneKycOperationalStatus::verified;
  made.locale = localeOf(shell);
  return made;
}

HomeShellPage referralSlotOf(QPointer<ZelvaneAppRootState> root) {
  HomeShellPage slot;
  slot.view = moduleView("settings/referral/qml/ReferralSection.qml");
  slot.controller = [root](HomeShellController& shell) -> QObject* {
    if (!root) return nullptr;
    // The shell owns the host, but the slot's controller is the section inside it, returned at the
    // end. The host is what receives new inputs.
    auto* host = new ReferralOnboardingHost(referralInputsOf(root, shell), &shell);
    QPointer<ReferralOnboardingHost> hosted(host);
    QPointer<HomeShellController> guardedShell(&shell);
    QObject::connect(&shell, &HomeShellController::changed, host, [hosted, root, guardedShell] {
      if (hosted && root && guardedShell) hosted->setReferralInputs(referralInputsOf(root, *guardedShell));
    });
    // The section's session continuation closes while the runtime lives.
    const auto dispose = [hosted] {
      if (hosted && hosted->referral()) hosted->referral()->dispose();
    };
    // QObject emits destroyed before it deletes its children, so the host, a child of the shell,
    // is still there to be disposed of. The root has its own connection because it may go first.
    // In that case dispose can run a second time when the shell goes.
    QObject::connect(&shell, &QObject::destroyed, host, dispose);
    QObject::connect(root.data(), &QObject::destroyed, host, dispose);
    return host->referral();
  };
  return slot;
}

HomeShellPage deletionSlotOf(QPointer<ZelvaneAppRootState> root) {
  HomeShellPage slot;
  slot.view = moduleView("settings/deletion/qml/AccountDeletionSection.qml");
  slot.controller = [root](HomeShellController& shell) -> QObject* {
    if (!root) return nullptr;
    const RootServices& services = root->context().services;
    // bindAccountDeletionApi below takes both by reference, so without either one there is no
    // deletion section.
    if (services.apiClient == nullptr || services.accountClosureMarkers == nullptr) return nullptr;
    AccountDeletionServices made;
    made.ensureBootstrapped = [root] { return root ? bootstrappedSessionOf(root) : noSession(); };
    // This lambda is not a coroutine itself: it either hands on the root's task or calls a small
    // captureless coroutine that finishes at once with nothing. The captured pointer is thus read
    // before the task is returned and not across a wait. The three functions for purge, sign-out
    // and closure outcome follow the same pattern.
    made.resolveAccountDeletionStepUp = [root]() -> QCoro::Task<std::optional<std::string>> {
      if (!root) return []() -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; }();
      return root->stepUp().resolveAccountDeletionStepUp();
    };
    bindAccountDeletionApi(made, *services.apiClient, *services.accountClosureMarkers);
    made.purgeLocalAccountAfterDeletion = [root](std::string userId) -> QCoro::Task<void> {
      if (!root) return []() -> QCoro::Task<void> { co_return; }();
      return root->closedAccountPurge().purgeLocalAccountAfterDeletion(std::move(userId));
    };
    made.handleSignOut = [root]() -> QCoro::Task<void> {
      if (!root) return []() -> QCoro::Task<void> { co_return; }();
      return root->signOut().handleSignOut();
    };
    // False tells the caller that the root is gone and nothing was shown.
    made.showClosureOutcomeOffScreen = [root](std::string userId, QString text) -> QCoro::Task<bool> {
      if (!root) return []() -> QCoro::Task<bool> { co_return false; }();
      return root->accountClosures().showClosureOutcomeOffScreen(std::move(userId), std::move(text));
    };
    made.scheduler = services.scheduler;
    // The services are moved into the section, so every function has to be set before this step.
    auto* section = new AccountDeletionSection(std::move(made), localeOf(shell), &shell);
    followShellLocale(shell, section);
    return section;
  };
  return slot;
}

// Needs a root with a view model, which is dereferenced below. profilePageOf checks for it before
// calling.
ProfilePageInputs pageInputsOf(ZelvaneAppRootState& root, HomeShellController& shell) {
  const RootServices& services = root.context().services;
  const HomeShellInputs& in = shell.shared()->inputs();
  QPointer<ZelvaneAppRootState> guarded(&root);
  QPointer<HomeShellController> guardedShell(&shell);

  ProfilePageInputs inputs;
  inputs.model = std::make_shared<ProfilePageAppStateModel<ZelvaneAppState>>(*services.appState);
  inputs.locale = in.locale;
  inputs.kycBadgeLabel = [](const ZelvaneLocalizations& texts, ZelvaneKycOperationalStatus status) {
    return kycBadgeLabel(texts, status);
  };
  // Without an app-lock controller the page's app-lock input keeps its default.
  if (services.appLock != nullptr) inputs.appLock = profileAppLockOver(*services.appLock);
  inputs.exportVault = [guardedShell] { return exportVaultThrough(guardedShell); };
  inputs.exportReadyText = profileExportReadyText;
  inputs.openDevices = in.openDevices;
  // Bound to the generation of this one build of the shell, so the opener goes quiet after the
  // root has moved on.
  inputs.openPairing = pairingPageOpenerFor(root, in.authenticationGeneration);
  inputs.openChannels = [guardedShell] {
    if (guardedShell) guardedShell->selectDestination(kHomeShellChannelsIndex);
  };
  QPointer<ZdsSnackBarMessenger> messenger = in.messenger;
  inputs.showSnack = [messenger](QString text) { showProfileSnackBar(messenger.data(), text); };
  // These calls only fill in a view and a factory. The section controllers come into being when
  // the factories are called with a shell.
  inputs.hosted.identityDocuments = identitySectionOf(root);
  inputs.hosted.multiFactor = mfaSectionOf(root);
  inputs.hosted.passwordRekey = rekeySectionOf(root);
  inputs.hosted.referral = referralSlotOf(guarded);
  inputs.hosted.accountDeletion = deletionSlotOf(guarded);
  return inputs;
}

}  // namespace

QString profileExportReadyText(const VaultExportArtifact& artifact, const QString& languageCode) {
  const std::string code = languageCode.toStdString();
  std::string text = VaultCopy::fromLanguage(code).exportReady(artifact.exportedAssetCount, artifact.fileName);
  // The separating space is added together with the notice, so a complete export ends right after
  // its ready text. With 3 assets and nothing withheld the English text is "Vault export is ready:
  // 3 assets in" plus the file name and a full stop.
  if (const std::optional<std::string> withheld = vaultExportWithheldNotice(code, artifact)) text += ' ' + *withheld;
  return QString::fromStdString(text);
}

HomeShellPage profilePageOf(ZelvaneAppRootState& root) {
  QPointer<ZelvaneAppRootState> guarded(&root);
  HomeShellPage page;
  page.view = moduleView("settings/profile/qml/ProfilePage.qml");
  page.controller = [guarded](HomeShellController& shell) -> QObject* {
    // The factory can outlive the root, and pageInputsOf needs the view model, so both are checked
    // at call time.
    if (!guarded || guarded->context().services.appState == nullptr) return nullptr;
    auto* made = new ProfilePage(pageInputsOf(*guarded, shell), &shell, &shell);
    followShellLocale(shell, made);
    return made;
  };
  return page;
}

}  // namespace zelvane
