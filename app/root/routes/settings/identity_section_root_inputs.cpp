/*
 * Builds the identity documents page entry: a view URL and a factory that makes the controller
 * once it is called with a shell. The factory returns null unless the services it relies on are
 * present, then servicesOf turns the root's services and the shell's current inputs into the
 * functions the section calls. Calls that go through the root hold a QPointer and end quietly once
 * the root is gone, while the view model, API client and session runtime are plain pointers that
 * have to outlive the section. Later changes arrive through two signals, the view model's and the
 * shell's.
 */
#include "app/root/routes/settings/identity_section_root_inputs.h"

#include <QPointer>

#include <memory>
#include <utility>

#include "app/api/account/kyc_profile.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/intents/profile_update_intent_state_store.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/platform/url_launcher.h"
#include "app/root/owner_key/root_key_authority_mount.h"
#include "app/root/routes/settings/follow_shell_locale.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/sign_out/root_closed_account_purge.h"
#include "app/root/session/sign_out/root_invalidated_attempt_cleanup.h"
#include "app/root/session/sign_out/root_sign_out.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/screen_kit/readable_messages.h"
#include "app/settings/identity/identity_documents_section.h"
#include "app/settings/profile_kit/profile_snack_bar.h"
#include "app/signin/zelvane_email_code_dialog.h"

namespace zelvane {
namespace {

QUrl identitySectionView() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/settings/identity/qml/IdentityDocumentsSection.qml"));
}

// What the section needs beyond the root for its life: the intent store over
// the installation's preferences and the browser.
struct IdentitySectionHolds {
  // A pointer because the holds are default-constructed first and the store needs the preferences
  // to be built. It has to be filled before servicesOf reads it.
  std::unique_ptr<SharedPreferencesProfileUpdateIntentStateStore> intents;
  DesktopUrlLauncher browser;
};

// Expects a non-null API client and session runtime: kycStart, readKycProfile and
// refreshWithSupabaseStepUp dereference them without a check, relying on the test in
// identitySectionOf. The view model and the hosted-auth client may be missing.
IdentityDocumentsServices servicesOf(ZelvaneAppRootState& root, const HomeShellInputs& in,
                                     const std::shared_ptr<IdentitySectionHolds>& holds) {
  const RootServices& services = root.context().services;
  QPointer<ZelvaneAppRootState> guarded(&root);
  ZelvaneAppState* appState = services.appState;
  const ZelvaneApiClient* api = services.apiClient;
  ZelvaneDeviceBoundSessionRuntime* runtime = services.sessionRuntime;
  const std::shared_ptr<ZelvaneSupabaseAuthClient> hosted = services.supabaseAuth;

  IdentityDocumentsServices out;
  // These two are read at call time, not copied, so a refresh of the section sees the view model's
  // present values. Without a view model the profile counts as pending and there is no e-mail.
  out.kycProfile = [appState] { return appState ? appState->kycProfileState() : ZelvaneKycProfileState::pending(); };
  out.accountEmail = [appState] { return appState ? appState->profileEmail() : std::nullopt; };
  out.updateKycProfile = [appState](ZelvaneKycProfileState profile) {
    if (appState) appState->updateKycProfile(profile);
  };
  // Without a hosted-auth client this is false and the four sign-in and MFA functions below stay
  // empty, so they may be called only after it has been checked.
  out.hostedAuthConfigured = hosted && hosted->isConfigured();
  if (hosted) {
    out.signInWithPassword = [hosted](std::string email, std::string password) {
      return hosted->signInWithPassword(std::move(email), std::move(password));
    };
    out.createMfaHandoff = [hosted](ZelvaneSupabaseAuthSession session) {
      return hosted->createMfaHandoff(std::move(session));
    };
    out.createMfaChallenge = [hosted](std::string factorId, ZelvaneSupabaseAuthSession session) {
      return hosted->createMfaChallenge(std::move(factorId), std::move(session));
    };
    out.verifyMfaChallenge = [hosted](std::string challengeId, std::string code, std::string factorId,
                                      ZelvaneSupabaseAuthSession session) {
      return hosted->verifyMfaChallenge(std::move(challengeId), std::move(code), std::move(factorId),
                                        std::move(session));
    };
  }
  // Taken once, when the section is made. A later change of the shell hands this section its
  // locale and nothing else.
  if (in.supabaseAuthSession) out.givenSession = *in.supabaseAuthSession;
  out.ensureBootstrapped = [runtime]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
    if (!runtime) co_return std::nullopt;
    co_return co_await runtime->ensureBootstrapped();
  };
  // A missing runtime matches no session, so the answer is false.
  out.matchesRuntimeSession = [runtime](const ZelvaneRuntimeSession& session) {
    return runtime && runtime->matchesRuntimeSession(session);
  };
  out.refreshWithSupabaseStepUp = [runtime](std::string email, ZelvaneZ2EmailOtpResolverPtr resolver,
                                            std::string accessToken, std::string userId) {
    return runtime->refreshWithSupabaseStepUp(std::move(email), std::move(resolver), std::move(accessToken),
                                              std::move(userId));
  };
  // No code (nullopt) is the answer when the root is already gone.
  out.askEmailCode = [guarded](ZelvaneZ2EmailOtpRequest request) -> QCoro::Task<std::optional<std::string>> {
    if (!guarded) co_return std::nullopt;
    // The resolver sits in the coroutine's frame, so it is held until the owner's answer has come
    // back.
    const ZelvaneZ2EmailOtpResolverPtr resolver =
        guarded->keyAuthorityMount().resolveZ2EmailOtpFor(ZelvaneEmailCodeReason::identityUpdate);
    auto ask = (*resolver)(std::move(request));
    co_return co_await std::move(ask);
  };
  out.kycStart = [api](std::string key, std::string locale, KycPurpose purpose, std::string sessionToken,
                       std::string userId, std::optional<std::string> routing, std::optional<std::string> stepUp) {
    return api->kycStart(std::move(key), std::move(locale), purpose, std::move(sessionToken), std::move(userId),
                         std::move(routing), std::move(stepUp));
  };
  // Converts the API's profile into the view model's own state type, the one updateKycProfile
  // accepts.
  out.readKycProfile = [api](std::string sessionToken, std::string userId) -> QCoro::Task<ZelvaneKycProfileState> {
    auto read = api->getKycProfile(std::move(sessionToken), std::move(userId));
    const KycProfile profile = co_await std::move(read);
    co_return profile.toAppProfileState();
  };
  // Not owned here: the section gets a plain pointer, and the holds keep the store alive.
  out.intents = holds->intents.get();
  out.random = services.random;
  // A plain pointer again, so openUrl does not own the holds. Their lifetime hangs on the
  // connection made in identitySectionOf.
  IdentitySectionHolds* held = holds.get();
  out.openUrl = [held](QUrl url) -> QCoro::Task<bool> { co_return held->browser.openExternally(url); };
  // The first value is a number fixed when the section is made, the second a function asked later.
  // If the section is built at generation 4 and the root then advances, the number stays 4 while
  // the function can answer 5, which marks the older attempt as stale.
  out.authenticationGeneration = in.authenticationGeneration;
  out.currentAuthenticationGeneration = in.currentAuthenticationGeneration;
  out.clearInvalidatedAuthenticationAttempt = [guarded](std::optional<std::string> userId) -> QCoro::Task<void> {
    if (!guarded) co_return;
    co_await guarded->invalidatedAttemptCleanup().clearInvalidatedAuthenticationAttempt(std::move(userId));
  };
  out.rememberHostedSession = [guarded](ZelvaneSupabaseAuthSession session,
                                        std::int64_t generation) -> QCoro::Task<void> {
    if (!guarded) co_return;
    co_await guarded->hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(std::move(session), generation);
  };
  out.purgeLocalAccountAfterDeletion = [guarded](std::string userId) -> QCoro::Task<void> {
    if (!guarded) co_return;
    co_await guarded->closedAccountPurge().purgeLocalAccountAfterDeletion(std::move(userId));
  };
  // Shared by the plain sign-out and by the one that leaves a message, so both take the same path
  // through the root.
  const auto signOut = [guarded]() -> QCoro::Task<void> {
    if (!guarded) co_return;
    co_await guarded->signOut().handleSignOut();
  };
  out.handleSignOut = signOut;
  const std::shared_ptr<const ReadableMessageContext> messages = in.messages;
  // Without a message context the message is dropped, but the sign-out still runs.
  out.signOutLeavingMessage = [messages, signOut](QString message) -> QCoro::Task<void> {
    if (!messages) {
      co_await signOut();
      co_return;
    }
    co_await signOutLeavingMessage(*messages, message, signOut);
  };
  // The messenger can be destroyed before the section. The QPointer then yields null instead of a
  // dangling address.
  QPointer<ZdsSnackBarMessenger> messenger = in.messenger;
  out.showSnackBar = [messenger](QString text) { showProfileSnackBar(messenger.data(), text); };
  return out;
}

}  // namespace

HomeShellPage identitySectionOf(ZelvaneAppRootState& root) {
  QPointer<ZelvaneAppRootState> guarded(&root);
  HomeShellPage page;
  page.view = identitySectionView();
  // Runs later than identitySectionOf itself, possibly after the root is gone, so the root is
  // checked again here.
  page.controller = [guarded](HomeShellController& shell) -> QObject* {
    if (!guarded || guarded->context().services.appState == nullptr) return nullptr;
    const RootServices& services = guarded->context().services;
    // The store is built from a reference to the preferences, and the API client and runtime are
    // used unchecked later on. Returning null here is what makes that valid.
    if (services.preferences == nullptr || services.random == nullptr || services.apiClient == nullptr ||
        services.sessionRuntime == nullptr) {
      return nullptr;
    }
    // Once this factory returns, the copy captured by the destroyed connection below is the last
    // owner. QObject emits that signal from its base destructor, after the section's own members
    // are gone, so the store and browser outlast the functions that point at them.
    auto holds = std::make_shared<IdentitySectionHolds>();
    holds->intents = std::make_unique<SharedPreferencesProfileUpdateIntentStateStore>(*services.preferences);
    const HomeShellInputs& in = shell.shared()->inputs();
    // The pointer is captured, not the shell's inputs, which can be replaced by a rebuild. With no
    // clock the section's time is the instant of zero microseconds.
    const Clock* clock = in.clock;
    auto* made = new IdentityDocumentsSection(
        servicesOf(*guarded, in, holds), in.locale,
        [clock] { return clock ? clock->now() : UtcInstant::fromMicroseconds(0); }, &shell);
    // The store and the browser live as long as the section.
    QObject::connect(made, &QObject::destroyed, [holds] {});
    // The section pulls profile and e-mail through functions, so it needs this signal to know when
    // to read them again. With the section as context object, the connection ends with it.
    QObject::connect(services.appState, &ZelvaneAppState::changed, made, [made] { made->refresh(); });
    followShellLocale(shell, made);
    return made;
  };
  return page;
}

}  // namespace zelvane
