// The last stage of a sign-in: the device-bound session pinned by an
// initialization continuation, the vault-release materials created or
// restored through the root, the hand-off of the hosted session and the open
// vault, then the root's after-sign-in work.
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/auth/intents/z7_onboarding_restart_intent.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_initialization_session_continuation.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/signin/vault_release/vault_release_debug_error_record.h"
#include "app/signin/vault_release/zelvane_vault_release_initialization_marker_store.h"
#include "app/signin/z7_interrupted_setup_dialog.h"
#include "app/signin/zelvane_auth_screen_steps.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"

namespace zelvane {

namespace {

using Stage = ZelvaneVaultReleaseAccessStage;

// An exception_ptr shows its type only when rethrown, so the error is thrown and caught again here
// and nothing escapes. The pointer must not be null; the callers test it first.
bool isSuperseded(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneVaultSessionSupersededException&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Both the status and the path must match. A 404 from another request is an ordinary API failure,
// and taking it for missing materials would make vaultStep go on to create new ones.
bool isMaterialsMissing(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneApiException& api) {
    return api.statusCode() == 404 && api.path().find("/vault-release-materials") != std::string::npos;
  } catch (...) {
    return false;
  }
}

// Each value is a different way on for vaultStep: hand over to the renewal, rethrow untouched,
// record and wrap (notApi and api alike), or create the materials.
enum class RehydrationFailure { renewal, superseded, notApi, api, materialsMissing };

// The first matching clause decides, so the specific types stand before the API exception and the
// catch-all.
RehydrationFailure classifyRehydration(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DeviceEnrollmentRenewalRequired&) {
    return RehydrationFailure::renewal;
  } catch (const ZelvaneVaultSessionSupersededException&) {
    return RehydrationFailure::superseded;
  } catch (const ZelvaneApiException&) {
    // Calling a helper that rethrows the same error is allowed inside a handler; it catches its
    // own throw and this handler carries on.
    return isMaterialsMissing(error) ? RehydrationFailure::materialsMissing : RehydrationFailure::api;
  } catch (...) {
    return RehydrationFailure::notApi;
  }
}

// Closes the continuation when it goes out of scope, on every path; closing twice does nothing.
class ContinuationGuard {
 public:
  // The pointer may be null, which is the case when a sign-in neither creates nor restores
  // materials; close() then does nothing.
  explicit ContinuationGuard(std::shared_ptr<ZelvaneInitializationSessionContinuation> continuation)
      : continuation_(std::move(continuation)) {}
  ~ContinuationGuard() { close(); }
  ContinuationGuard(const ContinuationGuard&) = delete;
  ContinuationGuard& operator=(const ContinuationGuard&) = delete;
  void close() {
    if (continuation_) continuation_->close();
  }
  const std::shared_ptr<ZelvaneInitializationSessionContinuation>& get() const { return continuation_; }

 private:
  std::shared_ptr<ZelvaneInitializationSessionContinuation> continuation_;
};

}  // namespace

// Reduces an error to the stage and the three facts the screen needs to choose its message. The
// original error is not kept, so whatever must record it has to do so before calling this.
ZelvaneAuthScreenController::VaultReleaseAccessException
ZelvaneAuthScreenController::VaultReleaseAccessException::fromError(const std::exception_ptr& error, Stage stage) {
  bool policy = false;
  // Has three states: empty means that no restart is required, false that the interrupted setup
  // began on this device, true that it began on another. Test has_value() to learn whether a
  // restart is asked for.
  std::optional<bool> restart;
  bool abandonment = false;
  try {
    std::rethrow_exception(error);
  } catch (const ZelvanePasswordPolicyException&) {
    policy = true;
  } catch (const Z7InterruptedOnboardingRestartRequiredException& required) {
    restart = required.startedOnAnotherDevice();
  } catch (const Z7OnboardingAbandonmentUnavailableException&) {
    abandonment = true;
  } catch (...) {
  }
  // An unrecognised error arrives here with all three facts unset, so the stage alone picks the
  // message.
  return VaultReleaseAccessException(stage, policy, restart, abandonment);
}

// Throws when the session this attempt works with is no longer the current one. With a
// continuation the pinned session decides; without one the runtime is asked directly. It is
// repeated after waits, because the session can be replaced while a step is suspended.
void ZelvaneAuthScreenController::checkSession(
    const ZelvaneRuntimeSession& device,
    const std::shared_ptr<ZelvaneInitializationSessionContinuation>& continuation) const {
  if (continuation) {
    if (!continuation->resolveCurrentSession(true)) throw ZelvaneVaultSessionSupersededException();
    return;
  }
  requireCurrentRuntimeSession(device, true);
}

// Builds a request that owns what it carries. It takes its own copy of the password because a
// request is moved into its step, and vaultStep may need the password again for a second request.
// The email code resolvers are left to the caller, as they depend on the stage.
ZelvaneVaultReleaseStepRequest ZelvaneAuthScreenController::stepRequest(
    std::int64_t g, const ZelvaneRuntimeSession& device, const ZelvaneSupabaseAuthSession& hosted,
    bool hasVerifiedMfaFactor, const std::shared_ptr<SensitiveBytes>& password) const {
  ZelvaneVaultReleaseStepRequest request{device};
  request.stepUpSession = std::make_shared<const ZelvaneSupabaseAuthSession>(hosted);
  request.hasVerifiedMfaFactor = hasVerifiedMfaFactor;
  request.authenticationGeneration = g;
  request.password = copySensitive(password);
  return request;
}

// Does nothing without preferences or a clock. Both arguments are taken by value, so they live in
// the coroutine's own frame across the wait.
QCoro::Task<void> ZelvaneAuthScreenController::recordDebug(std::exception_ptr failure, std::string stage) {
  if (!inputs_.preferences || !inputs_.clock) co_return;
  co_await maybeRecordVaultReleaseDebugError(*inputs_.preferences, *inputs_.clock, failure, std::move(stage));
}

QCoro::Task<void> ZelvaneAuthScreenController::bootstrapZelvaneSession(
    std::int64_t g, bool hasVerifiedMfaFactor, bool initialize, std::shared_ptr<SensitiveBytes> password,
    bool rehydrate, QString successText, ZelvaneSupabaseAuthSession hosted,
    std::optional<ZelvaneRuntimeSession> prebootstrapped) {
  requireCurrentAuthenticationAttempt(g);
  // Checked before the first wait, so a session belonging to another user is neither stored nor
  // used to open a continuation.
  if (prebootstrapped && prebootstrapped->userId() != hosted.user().id) {
    throw StateError("Prebootstrapped Zelvane session owner mismatch");
  }
  std::optional<ZelvaneRuntimeSession> bootstrapped = prebootstrapped;
  if (!bootstrapped) {
    QCoro::Task<ZelvaneRuntimeSession> step = bootstrapSessionForAuthentication(g, hosted);
    bootstrapped = co_await awaitCurrent<ZelvaneRuntimeSession>(std::move(step), g);
  }
  const ZelvaneRuntimeSession device = *bootstrapped;
  prebootstrappedSession_ = device;
  std::shared_ptr<ZelvaneInitializationSessionContinuation> opened;
  // Opened only when materials are to be created or restored. Otherwise the pointer stays null and
  // checkSession falls back to the runtime.
  if (initialize || rehydrate) opened = inputs_.sessionRuntime->beginInitializationContinuation(device, initialize);
  ContinuationGuard guard(opened);

  // A handler cannot contain co_await, so the error is carried out of the catch block and dealt
  // with below, where signing out can be awaited.
  std::exception_ptr failure;
  bool renewalTookOver = false;
  try {
    co_await vaultStep(g, device, hosted, hasVerifiedMfaFactor, initialize, password, rehydrate, guard.get(),
                       &renewalTookOver);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A superseded attempt leaves without signing out, since the session now current is not its
    // own. The check that follows gives the same protection when the session was replaced while
    // another error was on its way.
    if (isSuperseded(failure)) std::rethrow_exception(failure);
    checkSession(device, guard.get());
    bool restartRequest = false;
    try {
      std::rethrow_exception(failure);
    } catch (const VaultReleaseAccessException& access) {
      // Either answer counts, begun here or on another device. A required restart is still open to
      // the user's choice, so the local session is kept for it; other failures sign the user out
      // locally.
      restartRequest = access.restartBegunOnAnotherDevice().has_value();
    } catch (...) {
    }
    if (!restartRequest) co_await inputs_.sessionRuntime->signOutLocal(device.userId());
    std::rethrow_exception(failure);
  }
  // The renewal has taken over, so the vault is not marked unlocked, no success text is shown and
  // onAuthenticated is not called.
  if (renewalTookOver) co_return;
  if (!mounted_) co_return;
  requireCurrentAuthenticationAttempt(g);
  checkSession(device, guard.get());
  if (inputs_.rememberAuthSession) co_await awaitCurrentVoid(inputs_.rememberAuthSession(hosted), g);
  if (!mounted_) co_return;
  // The result is false when the session stopped being current in the meantime. The attempt then
  // ends as superseded and reports no success.
  const bool marked =
      co_await awaitCurrent<bool>(inputs_.sessionRuntime->markVaultUnlockedIfCurrent(device, guard.get()), g);
  if (!marked) throw ZelvaneVaultSessionSupersededException();
  if (!mounted_) co_return;
  clearPendingMfa();
  showSnack(successText);
  // The session is resolved once more after the unlock, this time with false where the checks
  // before it pass true.
  if (guard.get()) {
    if (!guard.get()->resolveCurrentSession(false)) throw ZelvaneVaultSessionSupersededException();
  } else {
    requireCurrentRuntimeSession(device, false);
  }
  // Closed here, not at the end of the scope, so that the continuation is no longer open while the
  // root's after-sign-in work runs.
  guard.close();
  if (inputs_.onAuthenticated) co_await awaitCurrentVoid(inputs_.onAuthenticated(), g);
  // A newer attempt may have begun during the wait; its fields are not this attempt's to close.
  if (attemptGeneration_ == g) closeAttemptFields();
}

// The reference and pointer parameters stay valid across the waits because bootstrapZelvaneSession
// awaits this task at once and keeps the objects in its own frame. When both flags are set,
// creation runs first and restoring follows.
QCoro::Task<void> ZelvaneAuthScreenController::vaultStep(
    std::int64_t g, const ZelvaneRuntimeSession& device, const ZelvaneSupabaseAuthSession& hosted,
    bool hasVerifiedMfaFactor, bool initialize, const std::shared_ptr<SensitiveBytes>& password, bool rehydrate,
    const std::shared_ptr<ZelvaneInitializationSessionContinuation>& continuation, bool* renewalTookOver) {
  requireCurrentAuthenticationAttempt(g);
  const bool noPassword = co_await sensitiveIsEmpty(password);
  const bool hasPassword = !noPassword;
  if (initialize && hasPassword) {
    ZelvaneVaultReleaseStepRequest request = stepRequest(g, device, hosted, hasVerifiedMfaFactor, password);
    request.emailOtpResolver = resolveZ7EmailOtpFor(ZelvaneEmailCodeReason::vaultSetup);
    std::exception_ptr failure;
    try {
      QCoro::Task<void> step = inputs_.initializeVaultRelease(std::move(request));
      co_await awaitCurrentVoid(std::move(step), g);
      checkSession(device, continuation);
      // The pending marker goes only after the materials were created and the session was
      // confirmed. The removal is inside the try block, so a store that refuses it fails the stage
      // like any other error.
      if (inputs_.vaultReleaseInitializationMarkerStore) {
        co_await inputs_.vaultReleaseInitializationMarkerStore->clearPending(hosted.user().email);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // The order matters: a superseded session passes on unwrapped so that the caller recognises
      // it, the session is checked before anything is recorded, and the record is written before
      // wrapping drops the original error.
      if (isSuperseded(failure)) std::rethrow_exception(failure);
      checkSession(device, continuation);
      co_await recordDebug(failure, "initialize");
      throw VaultReleaseAccessException::fromError(failure, Stage::initialize);
    }
  }
  if (rehydrate && hasPassword) {
    ZelvaneVaultReleaseStepRequest request = stepRequest(g, device, hosted, hasVerifiedMfaFactor, password);
    // Restoring can ask for a code for two reasons, access to the vault or a setup that continues
    // inside the step, so it gets a resolver for each.
    request.emailOtpResolver = resolveZ7EmailOtpFor(ZelvaneEmailCodeReason::vaultAccess);
    request.onboardingEmailOtpResolver = resolveZ7EmailOtpFor(ZelvaneEmailCodeReason::vaultSetup);
    request.initializationContinuation = continuation;
    std::exception_ptr failure;
    try {
      QCoro::Task<void> step = inputs_.rehydrateVaultRelease(std::move(request));
      co_await awaitCurrentVoid(std::move(step), g);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      checkSession(device, continuation);
      co_return;
    }
    switch (classifyRehydration(failure)) {
      case RehydrationFailure::renewal: {
        checkSession(device, continuation);
        requireCurrentAuthenticationAttempt(g);
        ZelvaneDeviceEnrollmentRenewalRequest renewal{device};
        renewal.stepUpSession = std::make_shared<const ZelvaneSupabaseAuthSession>(hosted);
        renewal.hasVerifiedMfaFactor = hasVerifiedMfaFactor;
        renewal.authenticationGeneration = g;
        // The original exception travels along, so the renewal can read what the failed step
        // reported.
        renewal.renewal = failure;
        if (inputs_.continueDeviceEnrollmentRenewal) {
          QCoro::Task<void> step = inputs_.continueDeviceEnrollmentRenewal(std::move(renewal));
          // Awaited without awaitCurrentVoid, which is why the attempt and the session are checked
          // by hand right after it.
          co_await std::move(step);
        }
        requireCurrentAuthenticationAttempt(g);
        checkSession(device, continuation);
        if (attemptGeneration_ == g) {
          closeAttemptFields();
          if (mounted_) emit clearPasswordField();
          clearPendingMfa();
        }
        if (continuation) continuation->close();
        *renewalTookOver = true;
        co_return;
      }
      case RehydrationFailure::superseded:
        std::rethrow_exception(failure);
      case RehydrationFailure::notApi:
      case RehydrationFailure::api:
        checkSession(device, continuation);
        co_await recordDebug(failure, "rehydrate");
        throw VaultReleaseAccessException::fromError(failure, Stage::rehydrate);
      // The only case that leaves the switch: the account has no materials yet, so the code below
      // creates them.
      case RehydrationFailure::materialsMissing:
        break;
    }
    // A continuation that does not admit the renewal ends the attempt as superseded before any
    // materials are created.
    if (continuation && !continuation->admitHumanActivityRenewal()) throw ZelvaneVaultSessionSupersededException();
    // A fresh request with its own password copy is needed, because the first one was moved into
    // the restoring step.
    ZelvaneVaultReleaseStepRequest fallback = stepRequest(g, device, hosted, hasVerifiedMfaFactor, password);
    fallback.emailOtpResolver = resolveZ7EmailOtpFor(ZelvaneEmailCodeReason::vaultSetup);
    std::exception_ptr initFailure;
    try {
      QCoro::Task<void> step = inputs_.initializeVaultRelease(std::move(fallback));
      co_await awaitCurrentVoid(std::move(step), g);
      checkSession(device, continuation);
    } catch (...) {
      initFailure = std::current_exception();
    }
    if (initFailure) {
      if (isSuperseded(initFailure)) std::rethrow_exception(initFailure);
      checkSession(device, continuation);
      // The record gets a stage name of its own, which tells this path from a plain creation; the
      // screen treats both as Stage::initialize.
      co_await recordDebug(initFailure, "initialize-after-missing-materials");
      throw VaultReleaseAccessException::fromError(initFailure, Stage::initialize);
    }
  }
}

QCoro::Task<void> ZelvaneAuthScreenController::handleVaultReleaseAccessFailure(VaultReleaseAccessException failure,
                                                                               std::int64_t g,
                                                                               std::optional<std::string> userId) {
  // Tested first, so a required restart opens the dialog and shows none of the messages below. The
  // inner value only tells the dialog where the setup began.
  if (failure.restartBegunOnAnotherDevice()) {
    const bool elsewhere = *failure.restartBegunOnAnotherDevice();
    const ZelvaneDialogContext context = inputs_.dialogContext;
    const Z7InterruptedSetupChoice choice = co_await showZ7InterruptedSetupChoiceDialog(context, elsewhere);
    // The dialog may stay open for long. The choice counts only if the screen still exists, the
    // same authentication generation is current and a user is known; otherwise it is dropped
    // without a message.
    if (mounted_ && inputs_.currentAuthenticationGeneration && inputs_.currentAuthenticationGeneration() == g &&
        choice == Z7InterruptedSetupChoice::restartHere && userId && !userId->empty()) {
      restartUserId_ = userId;
    }
    co_return;
  }
  if (failure.abandonmentUnavailable()) {
    showSnack(robustness(1));
    co_return;
  }
  // The password rule goes before the stage: a password refused while restoring shows the
  // requirements, not the general unlock error.
  if (failure.passwordPolicyViolated()) {
    showSnack(localized("authPasswordRequirements"));
  } else if (failure.stage() == Stage::rehydrate) {
    showSnack(localized("authVaultUnlockError"));
  } else {
    showSnack(localized("authVaultSetupError"));
  }
}

}  // namespace zelvane
