/*
 * Lends the Key Authority to one operation at a time: it proves that the caller's session is the
 * runtime's, reads a readback, builds a mount from both, runs the operation and disposes the
 * mount. The header's templates reduce an operation to one without a result and enter through the
 * private mount members; two of these end in runThenDispose, the terminal one hands its work to
 * the terminal onboarding member. The members are coroutines that can resume after the root is
 * gone, so they copy the alive token first and test it before touching the context again. The rest
 * supplies a session for a user action and builds e-mail code resolvers and callbacks that can be
 * kept and called later.
 */
#include "app/root/owner_key/root_key_authority_mount.h"

#include <exception>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_run_credentials.h"
#include "app/key_authority/onboarding/z7_expired_onboarding_journal.h"
#include "app/key_authority/onboarding/z7_onboarding_abandonment.h"
#include "app/key_authority/onboarding/z7_terminal_onboarding_completion.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/root/owner_key/root_terminal_onboarding.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_runtime_session.h"
#include "app/root/session/root_session_bootstrap.h"
#include "app/screen_kit/root_navigator.h"
#include "app/vault_crypto/recovery/z7_package_key_recovery_service.h"

namespace zelvane {

namespace {

void requireAlive(const std::shared_ptr<RootAliveToken>& alive) {
  // The token is shared, so it can still be asked after the root is destroyed. After a wait this
  // has to come before a member or the context is read.
  if (!alive->isAlive()) throw ZelvaneVaultSessionSupersededException();
}

// The session with another bearer token: what the caller holds, put to the
// same currentness check as the runtime's session.
ZelvaneRuntimeSession withToken(const ZelvaneRuntimeSession& session, const std::string& token) {
  // Only the token differs from the given session, so if the runtime accepts the original and
  // refuses this copy, the caller's token is the cause.
  return ZelvaneRuntimeSession(session.userId(), session.sessionId(), session.deviceId(), session.deviceGeneration(),
                               session.audience(), token, session.expiresAt(), session.leaseExpiresAt());
}

// The mounted callbacks' credentials requests, each behind the mount's fence;
// the credentials the callbacks pass along are not used: the account's
// resolver answers from the runtime and the step-up refresher.
class FencedRunCredentials final : public Z7HeartbeatRunCredentialsResolver {
 public:
  // An empty resolve is accepted here and refused only on a request, so a mount whose operation
  // never asks for credentials works without one.
  FencedRunCredentials(RootHeartbeatRunCredentialsResolve resolve, std::function<void()> fence)
      : resolve_(std::move(resolve)), fence_(std::move(fence)) {}

  QCoro::Task<Z7HeartbeatRunCredentials> resolve(std::string userId, Z7HeartbeatRunCredentials /*current*/,
                                                 Duration minimumSessionValidity,
                                                 Duration minimumStepUpValidity) override {
    // This is a plain function, not a coroutine: the error leaves the call itself, before there is
    // a task to await.
    if (!resolve_) throw StateError(kZ7HeartbeatRunCredentialsUnavailable);
    // The two durations share one type, so swapping them would still compile. The step-up minimum
    // is wrapped even when it is zero, which keeps it distinct from none. The fence is copied, not
    // moved, because the resolver can be asked again.
    return resolve_(minimumSessionValidity, std::optional<Duration>(minimumStepUpValidity), fence_, std::move(userId));
  }

 private:
  RootHeartbeatRunCredentialsResolve resolve_;
  std::function<void()> fence_;
};

// Passes while the generation of the mount is current and the runtime's
// session is still of the mounted session's family.
std::function<void()> mountedSessionFence(RootContext& context, std::int64_t generation,
                                          ZelvaneRuntimeSession mounted) {
  // A raw pointer is enough because the returned check asks the alive token before following it.
  RootContext* root = &context;
  std::shared_ptr<RootAliveToken> alive = context.alive;
  return [root, alive, generation, mounted = std::move(mounted)] {
    // The order matters: once the token is dead the condition short-circuits and root is not
    // dereferenced. A mount made at generation 4 is refused as soon as the context stands at 5,
    // even if the session looks unchanged.
    if (!alive->isAlive() || root->disposed || root->authenticationGeneration != generation) {
      throw ZelvaneVaultSessionSupersededException();
    }
    // Read anew on each call, so the check sees the runtime's session of that moment and not the
    // one at mount time.
    const ZelvaneDeviceBoundSessionRuntime* runtime = root->services.sessionRuntime;
    const std::optional<ZelvaneRuntimeSession> current =
        runtime != nullptr ? runtime->currentSession() : std::optional<ZelvaneRuntimeSession>();
    if (!current || !current->sameSessionFamily(mounted)) throw ZelvaneVaultSessionSupersededException();
  };
}

// The runtime's session for an onboarding member: the current one, or the
// persisted one restored for a lifecycle action while the vault is locked.
QCoro::Task<std::optional<ZelvaneRuntimeSession>> onboardingSession(ZelvaneDeviceBoundSessionRuntime* runtime,
                                                                    std::shared_ptr<RootAliveToken> alive) {
  std::optional<ZelvaneRuntimeSession> session;
  // No runtime gives an empty session, not an error; the caller turns it into its own refusal.
  if (runtime == nullptr) co_return session;
  session = runtime->currentSession();
  // A missing session with an unlocked vault is not restored and stays empty.
  if (!session && runtime->vaultLocked()) {
    session = co_await runtime->restorePersistedSessionForLifecycleAction();
    requireAlive(alive);
  }
  co_return session;
}

// Runs the operation on the mount between two checks of the root and of the
// caller's session, then disposes the mount whether the operation returned
// or threw; a failure passes unchanged.
template <typename Mounted>
QCoro::Task<void> runThenDispose(std::shared_ptr<Mounted> mounted, std::function<QCoro::Task<void>(Mounted&)> operation,
                                 std::shared_ptr<RootAliveToken> alive, std::function<void()> requireCurrent) {
  // Holding the failure lets the success and the failure path meet at the single dispose call
  // below.
  std::exception_ptr failure;
  try {
    // These checks stand inside the try because the mount already exists: a root or session lost
    // while it was being built must still lead to dispose.
    requireAlive(alive);
    if (requireCurrent) requireCurrent();
    co_await operation(*mounted);
    // A session that went stale during the operation turns a finished operation into a failure.
    // The result wrapper in the header then rethrows before it reads the value it kept.
    requireAlive(alive);
    if (requireCurrent) requireCurrent();
  } catch (...) {
    failure = std::current_exception();
  }
  // Disposed before the rethrow, so the caller sees the failure only once the mount is closed.
  mounted->dispose();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

RootKeyAuthorityMount::RootKeyAuthorityMount(RootContext& context, RootRuntimeSession& runtimeSession,
                                             RootHostedAuthSession& hostedAuth, RootSessionBootstrap& sessionBootstrap,
                                             RootPairingAdmission& pairingAdmission,
                                             RootTerminalOnboarding& terminalOnboarding)
    : context_(context),
      runtimeSession_(runtimeSession),
      hostedAuth_(hostedAuth),
      sessionBootstrap_(sessionBootstrap),
      pairingAdmission_(pairingAdmission),
      terminalOnboarding_(terminalOnboarding) {}

QCoro::Task<void> RootKeyAuthorityMount::mountKeyAuthority(std::string userId, std::string sessionToken,
                                                           Z7KeyAuthorityOperation<void> operation,
                                                           RootKeyAuthorityMountOptions options) {
  // Copied into the coroutine's frame, since the context may be gone when the coroutine resumes.
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  const std::function<void()> check = options.requireCurrentSession;
  const auto requireCurrent = [&check] {
    if (check) check();
  };

  // Run before the lookup so that stale work does not start a session restore.
  requireCurrent();
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  std::optional<ZelvaneRuntimeSession> session;
  if (runtime != nullptr) {
    session = runtime->currentSession();
    // The restore needs all three conditions. With allowVaultLocked false and a locked vault, the
    // session stays empty and the call ends in the refusal below.
    if (!session && options.allowVaultLocked && runtime->vaultLocked()) {
      session = co_await runtime->restorePersistedSessionForLifecycleAction();
      requireAlive(alive);
    }
  }
  requireCurrent();
  // The session and the caller's token must both be the runtime's current
  // session once each is resolved through an open initialization
  // continuation: then the two resolved tokens are the same.
  if (!session || !runtimeSession_.isCurrentRuntimeSession(*session, options.allowVaultLocked) ||
      session->userId() != userId ||
      !runtimeSession_.isCurrentRuntimeSession(withToken(*session, sessionToken), options.allowVaultLocked)) {
    // One message covers four cases: no session, a session that is not current, another user, or
    // another token. The empty session is tested first, so the later tests can dereference it.
    throw ZelvaneApiConfigurationException(kZ7RequiresExactSession);
  }
  if (!context_.services.keyAuthorityMount || !context_.services.readZ7RuntimeReadback) {
    throw StateError(kZ7KeyAuthorityMountServicesUnavailable);
  }
  // Taken with no suspension since the session was checked, so generation and session describe the
  // same moment. Reading it after the readback could pair the old session with a newer generation.
  const std::int64_t generation = context_.authenticationGeneration;

  const auto read = context_.services.readZ7RuntimeReadback;
  // The stage captures copies, so it does not depend on the context while it runs.
  std::function<QCoro::Task<ZelvaneZ7RuntimeReadback>()> readStage = [read, sessionToken, userId] {
    return read(sessionToken, userId);
  };
  const ZelvaneZ7RuntimeReadback readback = co_await pairingAdmission_.observePairingBoundary<ZelvaneZ7RuntimeReadback>(
      std::move(readStage), options.pairingAuthenticationGeneration, options.pairingObservation,
      ZelvaneAuthFlowStage::pairingAuthorityReadback);
  requireAlive(alive);
  requireCurrent();

  const ZelvaneRuntimeSession mountedSession = *session;
  // The resolver receives a copy of the function set at this moment; a later
  // setHeartbeatRunCredentials affects later mounts only.
  auto credentials = std::make_shared<FencedRunCredentials>(heartbeatRunCredentials_,
                                                            mountedSessionFence(context_, generation, mountedSession));
  const Z7KeyAuthorityMountServices services = *context_.services.keyAuthorityMount;
  std::function<QCoro::Task<std::shared_ptr<MountedZ7KeyAuthorityCallbacks>>()> mountStage =
      [services, credentials, readback, mountedSession] {
        return mountZ7KeyAuthorityCallbacks(services, credentials, readback, mountedSession);
      };
  // No check may be put between this wait and runThenDispose: a throw there would leave the new
  // mount undisposed. From here on only locals are used, so the root may vanish during the wait.
  const std::shared_ptr<MountedZ7KeyAuthorityCallbacks> mounted =
      co_await pairingAdmission_.observePairingBoundary<std::shared_ptr<MountedZ7KeyAuthorityCallbacks>>(
          std::move(mountStage), options.pairingAuthenticationGeneration, options.pairingObservation,
          ZelvaneAuthFlowStage::pairingAuthorityMount);

  co_await runThenDispose(mounted, std::move(operation), alive, check);
}

QCoro::Task<void> RootKeyAuthorityMount::mountTerminalCompletion(Z7TerminalCompletionOperation<void> operation,
                                                                 std::function<void()> requireCurrentSession,
                                                                 std::string sessionToken, std::string userId) {
  // Not a coroutine: it passes the task on and adds no checks of its own.
  return terminalOnboarding_.withMountedZ7TerminalOnboardingSafetyHoldCompletion(
      std::move(operation), std::move(requireCurrentSession), std::move(sessionToken), std::move(userId));
}

QCoro::Task<void> RootKeyAuthorityMount::mountAbandonmentAuthority(Z7OnboardingAbandonmentOperation<void> operation,
                                                                   std::function<void()> requireCurrentSession,
                                                                   std::string sessionToken, std::string userId) {
  // An unset check is an error here, while mountKeyAuthority takes it as no check. The calls below
  // rely on it being callable.
  if (!requireCurrentSession) throw StateError("The abandonment mount requires a session check.");
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  requireCurrentSession();
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  const std::optional<ZelvaneRuntimeSession> session = co_await onboardingSession(runtime, alive);
  requireAlive(alive);
  requireCurrentSession();
  // The token is compared directly with the session's, without the runtime resolving it first as
  // in mountKeyAuthority, so a caller holding any other token string is refused.
  if (runtime == nullptr || !session || !runtime->matchesRuntimeSession(*session, true) ||
      session->userId() != userId || session->sessionToken() != sessionToken) {
    throw ZelvaneApiConfigurationException(kZ7OnboardingAbandonmentRequiresExactSession);
  }
  // This reference is used only up to the readback. What is needed afterwards is copied into
  // locals before that wait.
  const RootServices& services = context_.services;
  if (!services.keyAuthorityMount || !services.readZ7RuntimeReadback || !services.onboardingAbandonmentApi) {
    throw StateError(kZ7KeyAuthorityMountServicesUnavailable);
  }
  const auto read = services.readZ7RuntimeReadback;
  const std::shared_ptr<Z7OnboardingAbandonmentApi> api = services.onboardingAbandonmentApi;
  Z7KeyAuthorityMountServices mountServices = *services.keyAuthorityMount;

  const ZelvaneZ7RuntimeReadback readback = co_await read(sessionToken, userId);
  requireAlive(alive);
  requireCurrentSession();

  // As in mountKeyAuthority, runThenDispose makes the next checks, so that a failed one still
  // disposes this mount.
  const std::shared_ptr<MountedZ7OnboardingAbandonmentAuthority> mounted =
      co_await mountZ7OnboardingAbandonmentAuthority(std::move(mountServices), api, readback, *session);
  co_await runThenDispose(mounted, std::move(operation), alive, requireCurrentSession);
}

QCoro::Task<std::optional<ZelvaneRuntimeSession>> RootKeyAuthorityMount::ensureDeviceBoundSessionForUserAction() {
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  RootContext* context = &context_;
  // Fixed at entry and used for each wait and for the bootstrap, so an attempt that starts
  // meanwhile makes this one stale instead of being joined.
  const std::int64_t generation = context_.authenticationGeneration;
  std::optional<ZelvaneRuntimeSession> session;
  bool invalidated = false;
  try {
    ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
    if (runtime != nullptr) {
      session = co_await awaitCurrentAuthenticationAttempt(context, alive, runtime->ensureBootstrapped(), generation);
    }
    // A session from the runtime skips this block and is returned without a profile update or a
    // view rebuild.
    if (!session) {
      if (!hostedAuth_.supabaseAuthSession() && hostedAuth_.supabaseAuthSessionRestore()) {
        // The shared task is copied into the frame, so this coroutine holds its own handle while
        // it waits.
        const SharedTask<void> restore = *hostedAuth_.supabaseAuthSessionRestore();
        try {
          co_await awaitCurrentAuthenticationAttempt(context, alive, restore.get(), generation);
        } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
          throw;
        } catch (...) {
          // The restore's own failure leaves no hosted-auth session: the
          // bootstrap below then finds none.
        }
      }
      session = co_await sessionBootstrap_.bootstrapDeviceBoundSessionFromSupabaseIfPossible(generation);
      // Reports a lost root as an invalidated attempt, which becomes an empty result, where
      // requireAlive would throw a superseded-session error to the caller. It precedes the use of
      // context_ in the next check.
      if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
      requireCurrentAuthenticationAttempt(context_, generation);
      if (context_.mounted && session) {
        runtimeSession_.applyRuntimeProfile();
        context_.rebuildView();
      }
    }
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    invalidated = true;
  }
  // The session can already be filled when a check after the bootstrap throws, so the empty result
  // is returned explicitly.
  if (invalidated) co_return std::nullopt;
  co_return session;
}

namespace {

QCoro::Task<std::optional<std::string>> promptForEmailOtp(RootKeyAuthorityMount* mount,
                                                          std::shared_ptr<RootAliveToken> alive,
                                                          ZelvaneEmailCodeReason reason,
                                                          ZelvaneDeviceAuthorizationChallenge challenge) {
  // A free coroutine takes its arguments into its own frame, so it does not depend on the
  // resolver's captures while the dialog is open. The mount pointer may be followed only after
  // this test.
  if (!alive->isAlive()) co_return std::nullopt;
  const std::optional<ZelvaneDialogContext> context = mount->promptContext();
  if (!context) co_return std::nullopt;
  // Counted only once there is a page to show the dialog on. The mount is not touched after the
  // dialog wait, so the root may go away while the dialog is open.
  ZelvaneZ2EmailOtpRequest request = mount->emailOtpPromptAttempts().nextRequest(challenge);
  std::optional<std::string> code = co_await showZelvaneZ2EmailOtpDialog(*context, std::move(request), reason);
  co_return code;
}

QCoro::Task<std::optional<std::string>> promptForZ2EmailOtp(RootKeyAuthorityMount* mount,
                                                            std::shared_ptr<RootAliveToken> alive,
                                                            ZelvaneEmailCodeReason reason,
                                                            ZelvaneZ2EmailOtpRequest request) {
  // The request arrives already numbered, so the root's prompt counter is left alone.
  if (!alive->isAlive()) co_return std::nullopt;
  const std::optional<ZelvaneDialogContext> context = mount->promptContext();
  if (!context) co_return std::nullopt;
  std::optional<std::string> code = co_await showZelvaneZ2EmailOtpDialog(*context, std::move(request), reason);
  co_return code;
}

QCoro::Task<std::optional<std::string>> declining(ZelvaneDeviceAuthorizationChallenge /*challenge*/) {
  co_return std::nullopt;
}

}  // namespace

std::optional<ZelvaneDialogContext> RootKeyAuthorityMount::promptContext() const {
  RootNavigator* navigator = context_.navigator;
  if (navigator == nullptr || !navigator->isAvailable()) return std::nullopt;
  const std::vector<std::shared_ptr<NavigatorRoute>> routes = navigator->routes();
  std::shared_ptr<NavigatorRoute> page;
  // Searches from the top route down for the first that is not a popup: with page A, page B and a
  // popup on top, the answer is page B. If only popups are there, no page is found.
  for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
    if (!navigator->isPopupRoute(**it)) {
      page = *it;
      break;
    }
  }
  if (!page) return std::nullopt;
  ZelvaneDialogContext prompt{navigator, page, activeLocale()};
  // A route can be listed and yet not be mounted; such a page counts as none.
  if (!prompt.isMounted()) return std::nullopt;
  return prompt;
}

ZelvaneZ2EmailOtpResolverPtr RootKeyAuthorityMount::resolveZ2EmailOtpFor(ZelvaneEmailCodeReason reason) {
  RootKeyAuthorityMount* self = this;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  // The lambda only forwards to the free coroutine, with copies of what it captured, so the
  // resolver itself need not outlive the prompt.
  return std::make_shared<const ZelvaneZ2EmailOtpResolver>([self, alive, reason](ZelvaneZ2EmailOtpRequest request) {
    return promptForZ2EmailOtp(self, alive, reason, std::move(request));
  });
}

ZelvaneEmailOtpResolver RootKeyAuthorityMount::resolveZ7EmailOtpFor(ZelvaneEmailCodeReason reason) {
  RootKeyAuthorityMount* self = this;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  return [self, alive, reason](ZelvaneDeviceAuthorizationChallenge challenge) {
    return promptForEmailOtp(self, alive, reason, std::move(challenge));
  };
}

ZelvaneEmailOtpResolver RootKeyAuthorityMount::declineZ7EmailOtp() { return &declining; }

Z7PackageKeyRestoreCallback RootKeyAuthorityMount::packageKeyRestoreCallback() const {
  Z7PackageKeyRecoveryService* recovery = context_.services.z7PackageKeyRecoveryService;
  // The service pointer is captured when the callback is made: a service set later does not reach
  // it. As the lambda is a coroutine, its captures belong to the callback object, so code added
  // after the wait should not read them.
  return [recovery](Z7PackageKeyRestoreCall call) -> QCoro::Task<void> {
    if (recovery == nullptr) throw StateError(kZ7PackageKeyRecoveryUnavailable);
    // An absent check becomes one that does nothing, because calling an empty std::function throws
    // std::bad_function_call.
    std::function<void()> guard = call.requireCurrentSession ? call.requireCurrentSession : [] {};
    co_await recovery->restoreWithStoredOwnerKey(std::move(call.packages), std::move(guard),
                                                 std::move(call.sessionToken), std::move(call.userId));
  };
}

std::function<QCoro::Task<void>(std::string userId)> RootKeyAuthorityMount::expiredOnboardingPurgeCallback() const {
  std::shared_ptr<Z7ExpiredOnboardingJournal> journal = context_.services.expiredOnboardingJournal;
  // The captured shared pointer keeps the journal alive for as long as the callback, even past the
  // root. The lambda is not a coroutine, so a missing journal throws at the call and not at the
  // await.
  return [journal](std::string userId) -> QCoro::Task<void> {
    if (!journal) throw StateError(kZ7ExpiredOnboardingJournalUnavailable);
    return journal->purgeForAccount(std::move(userId));
  };
}

}  // namespace zelvane
