/*
 * Guards the completing steps of a device pairing with a time-limited snapshot of user, session
 * identity and device key. A completing step goes through enterWindowsSharedPairing, which waits
 * for window security, builds the snapshot, stores it with its timer and then checks it against
 * reloaded credentials. Coroutines here can outlive the root state, so after a wait they test the
 * alive flag before they touch members, and then check that the authentication generation is still
 * theirs. A generation that has moved on means another sign-in attempt took over, and the step
 * fails. Snapshots are compared by pointer, so late timers and failures cannot clear a newer one.
 */
#include "app/root/pairing/root_pairing_admission.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/core/clock.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/records/devices/device_pairing_authorization_package.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/root_hosted_auth_session.h"

namespace zelvane {

namespace {

// Upper bound of a snapshot's life, 15 minutes; every other bound can only shorten it.
constexpr Duration kSharedPairingLifetime = std::chrono::seconds(900);

// A finished task for the loss callback, which is a plain function and must still hand back a task
// when the root is gone.
QCoro::Task<void> nothingToDo() { co_return; }

// Every mismatch found by `require` ends in this one exception, so a caller learns that the
// pairing is void but not which check failed.
[[noreturn]] void invalidated() { throw WindowsPairingInvalidated(); }

void require(bool condition) {
  if (!condition) invalidated();
}

// The code typed on the new device: exactly six ASCII digits.
bool isSixDigitCode(const std::optional<std::string>& code) {
  // A missing code becomes an empty text and fails the length check, just as "12345" does.
  // Comparing with '0' and '9' keeps the check independent of the locale.
  const std::string text = code.value_or("");
  return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The hosted-auth session identity, or none when the token does not carry one.
std::optional<std::string> sessionIdentityOf(const ZelvaneSupabaseAuthSession& session) {
  try {
    return requireSupabaseAuthSessionId(session);
  } catch (const std::exception&) {
    // An unreadable identity becomes none instead of an error, and none never equals a real
    // identity in the comparisons below.
    return std::nullopt;
  }
}

bool sameUserAndIdentity(const RootHostedAuthSession::Session& session, const std::string& userId,
                         const std::string& identity) {
  // The null test comes first because a signed-out state has no session to read the user from.
  if (!session || session->user().id != userId) return false;
  // Compares an optional with a string: when the identity could not be read the result is false,
  // so such a session never passes.
  return sessionIdentityOf(*session) == identity;
}

// Moves the deadline earlier or leaves it alone, so the order in which bounds are applied does not
// matter.
void lower(UtcInstant& deadline, UtcInstant bound) { deadline = std::min(deadline, bound); }

}  // namespace

ZelvaneAuthFlowErrorCategory pairingBoundaryErrorCategory(const std::exception_ptr& error) noexcept {
  // Rethrowing a null exception pointer is undefined behaviour, so null is answered before the try
  // block.
  if (!error) return ZelvaneAuthFlowErrorCategory::other;
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneApiException&) {
    return ZelvaneAuthFlowErrorCategory::api;
  } catch (const ZelvaneApiConfigurationException&) {
    return ZelvaneAuthFlowErrorCategory::configuration;
  } catch (...) {
    // The two API exception types are sorted out here; all other errors go to the general
    // classifier. The catch-all also keeps the rethrown exception from leaving this noexcept
    // function, which would terminate the program.
    return zelvaneAuthFlowErrorCategoryOf(error);
  }
}

// Only a ZelvaneApiException carries a status: a refusal with 403 gives 403, while any other
// failure gives none.
std::optional<std::int64_t> pairingBoundaryHttpStatus(const std::exception_ptr& error) noexcept {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneApiException& refusal) {
    return refusal.statusCode();
  } catch (...) {
    return std::nullopt;
  }
}

RootPairingAdmission::RootPairingAdmission(RootContext& context, RootHostedAuthSession& hostedAuthSession)
    : context_(context), hostedAuthSession_(hostedAuthSession) {
  // The flag is captured by value and outlives this object, so the hook can find out whether
  // `this` may still be used before it calls through it.
  auto alive = context_.alive;
  hostedAuthSession_.setPairingReplacement([this, alive](const ZelvaneSupabaseAuthSession& session) {
    if (alive->isAlive()) cancelWindowsPairingForAuthReplacement(session);
  });
}

RootPairingAdmission::~RootPairingAdmission() { dispose(); }

void RootPairingAdmission::startWindowsPairingAdmission(MethodChannel& channel, WindowsPairingProgressRecorder recorder,
                                                        std::optional<std::uint32_t> controllerNumber) {
  // A second call changes nothing: the existing controller, its connection and the pointers handed
  // out by windowsPairingAdmission() stay valid.
  if (windowsPairingAdmission_ || context_.disposed) return;
  auto alive = context_.alive;
  RootPairingAdmission* self = this;
  // The callbacks capture a bare pointer together with the alive flag and must test the flag
  // first, since the controller may call them from work that finishes late.
  windowsPairingAdmission_ = std::make_unique<WindowsPairingAdmissionController>(
      [self, alive] {
        if (alive->isAlive()) self->windowsPairingChanged();
      },
      [self, alive](WindowsPairingLoss loss) -> QCoro::Task<void> {
        if (!alive->isAlive()) return nothingToDo();
        return self->handleWindowsPairingLoss(loss);
      },
      channel, *context_.services.scheduler, std::move(recorder), controllerNumber);
  WindowsPairingAdmissionController* admission = windowsPairingAdmission_.get();
  // Answers false once the root is gone or no controller exists, so a missing admission counts as
  // not presentable.
  context_.admissionPresentable = [self, alive] {
    return alive->isAlive() && self->windowsPairingAdmission_ && self->windowsPairingAdmission_->isPresentable();
  };
  // Kept as a shared task because several coroutines await the same connection. It has to be set
  // before the launch below, which returns at once when there is no connection.
  windowsPairingAdmissionConnection_.emplace(admission->connect());
  launchDetached(startAfterWindowsSecuritySnapshot(), "Start after the window's security snapshot");
}

QCoro::Task<void> RootPairingAdmission::awaitWindowsSessionSecurity(std::int64_t generation) {
  auto alive = context_.alive;
  // Without a started admission there is no security state to wait for, so the attempt fails
  // instead of going on unchecked.
  if (!windowsPairingAdmissionConnection_ || !windowsPairingAdmission_) throw WindowsPairingInvalidated();
  // The local copy keeps the shared task alive in the coroutine frame even if the member goes away
  // during the wait.
  const SharedTask<void> connection = *windowsPairingAdmissionConnection_;
  co_await connection.get();
  // The alive test has to come before the generation check, because that check reads the context.
  if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
  requireCurrentAuthenticationAttempt(context_, generation);
  // Looked up again after the wait, since the check at the top says nothing about the state after
  // the suspension.
  if (!windowsPairingAdmission_) throw WindowsPairingInvalidated();
  co_await windowsPairingAdmission_->awaitCurrentSecurity();
  if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
  requireCurrentAuthenticationAttempt(context_, generation);
}

void RootPairingAdmission::startSessionBootstrap() {
  if (sessionBootstrapStarted_) return;
  // Set before the launch, so a call made from within the bootstrap finds it already started. It
  // is set even when no bootstrap is installed, so setUnlockedSessionBootstrap has to be called
  // before the window is admitted.
  sessionBootstrapStarted_ = true;
  if (unlockedSessionBootstrap_) launchDetached(unlockedSessionBootstrap_(), "Session bootstrap");
}

QCoro::Task<void> RootPairingAdmission::handleWindowsPairingLoss(WindowsPairingLoss loss) {
  if (loss == WindowsPairingLoss::ordinaryActivation) {
    if (context_.services.sessionLifecycle) context_.services.sessionLifecycle->handleOrdinaryBackground();
    co_return;
  }
  co_await purgeForWindowsSecurityFailure();
}

void RootPairingAdmission::windowsPairingChanged() {
  if (!context_.mounted || context_.disposed) return;
  // Covers the window that was not presentable when the first start ran: that run returned without
  // starting anything, and this change tries again. Several of these runs may overlap; each checks
  // the started flag after its wait, so only one starts the bootstrap.
  if (!sessionBootstrapStarted_ && windowsPairingAdmission_ && windowsPairingAdmission_->isPresentable()) {
    launchDetached(startAfterWindowsSecuritySnapshot(), "Start after the window's security snapshot");
  }
  context_.rebuildView();
}

QCoro::Task<void> RootPairingAdmission::startAfterWindowsSecuritySnapshot() {
  auto alive = context_.alive;
  if (!windowsPairingAdmissionConnection_) co_return;
  const SharedTask<void> connection = *windowsPairingAdmissionConnection_;
  co_await connection.get();
  if (!alive->isAlive()) co_return;
  // All conditions are read after the wait, because the root may have been unmounted or another
  // run may have started the bootstrap meanwhile.
  if (!context_.mounted || context_.disposed || sessionBootstrapStarted_) co_return;
  if (!windowsPairingAdmission_ || !windowsPairingAdmission_->isPresentable()) co_return;
  startSessionBootstrap();
  context_.rebuildView();
}

QCoro::Task<void> RootPairingAdmission::purgeForWindowsSecurityFailure() {
  ZelvaneCurrentAppSessionLifecycleController* lifecycle = context_.services.sessionLifecycle;
  // Without a lifecycle controller there is nothing that could lock and purge:
  // the purge counts as failed.
  if (!lifecycle) throw WindowsPairingInvalidated();
  co_await lifecycle->lockAndPurgeForSecurityInvalidation(true);
  // A failed purge is also reported through this flag, not only by an exception, so it is read
  // once the lock and purge have finished.
  if (lifecycle->runtimeSecretsPurgeFailed()) throw WindowsPairingInvalidated();
}

// Returns the stored snapshot, or throws with nothing of its own left stored. The snapshot found
// on entry is remembered and compared again after the waits, so two overlapping runs cannot both
// replace it.
QCoro::Task<std::shared_ptr<const WindowsPairingIntent>> RootPairingAdmission::enterWindowsSharedPairing(
    WindowsPairingInput input, std::int64_t generation) {
  auto alive = context_.alive;
  co_await awaitWindowsSessionSecurity(generation);
  if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
  // Only the Key Authority completion of a held enrolment renewal of this
  // generation may replace a stored snapshot.
  const std::shared_ptr<const WindowsPairingIntent> active = windowsSharedPairing_;
  if (active) {
    const bool renewalCompletion = input.kind == WindowsPairingInputKind::keyAuthorityCompletion &&
                                   windowsSharedPairingGeneration_ == generation && heldRenewalSession_ &&
                                   heldRenewalSession_->generation == generation &&
                                   isDeviceEnrollmentRenewalHeld(heldRenewalSession_->session);
    if (!renewalCompletion) throwAuthenticationAttemptInvalidated();
  }
  std::optional<UtcInstant> cap;
  // A replacement never gains time: if the stored snapshot has 4 minutes left, the new one gets at
  // most those 4 minutes, not a fresh 15.
  if (active) cap = UtcInstant::fromMicroseconds(active->expiresAtUtcMicroseconds);
  WindowsPairingIntent intent = co_await snapshotWindowsSharedPairingInput(std::move(input), generation, cap);
  if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
  requireCurrentAuthenticationAttempt(context_, generation);
  // Another run may have stored or cleared a snapshot during the wait. The pointer comparison
  // notices both, including the case where there was none at the start and there is one now.
  if (windowsSharedPairing_ != active) throwAuthenticationAttemptInvalidated();
  // A replacement must continue the same pairing: same user, same hosted session, same
  // installation and same key.
  if (active &&
      (intent.userId != active->userId || intent.hostedAuthSessionId != active->hostedAuthSessionId ||
       intent.clientInstallId != active->clientInstallId || intent.devicePublicKey != active->devicePublicKey)) {
    throwAuthenticationAttemptInvalidated();
  }
  auto stored = std::make_shared<const WindowsPairingIntent>(std::move(intent));
  // Stored before the revalidation, so the deadline timer already runs during the waits that
  // follow.
  storeWindowsSharedPairing(stored, generation);
  std::exception_ptr failure;
  try {
    co_await revalidateWindowsSharedPairingInput(*stored);
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    // Revalidation waits on storage, and the window may lose its security in that time, so
    // security is confirmed once more just before the step may run.
    co_await awaitWindowsSessionSecurity(generation);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Clears only the snapshot this run stored; one that has replaced it in the meantime stays.
    if (alive->isAlive()) clearWindowsSharedPairingIfStill(stored);
    std::rethrow_exception(failure);
  }
  if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
  co_return stored;
}

void RootPairingAdmission::storeWindowsSharedPairing(std::shared_ptr<const WindowsPairingIntent> intent,
                                                     std::int64_t generation) {
  // The old timer goes first, so the deadline of a replaced snapshot no longer fires.
  windowsSharedPairingTimer_.cancel();
  windowsSharedPairing_ = intent;
  windowsSharedPairingGeneration_ = generation;
  const UtcInstant deadline = UtcInstant::fromMicroseconds(intent->expiresAtUtcMicroseconds);
  // The attempt checks read the deadline from the context.
  context_.sharedPairingIntentDeadline = deadline;
  context_.sharedPairingGeneration = generation;
  auto alive = context_.alive;
  // A weak pointer, so the timer does not keep a dropped snapshot and its pairing input in memory
  // until the deadline.
  std::weak_ptr<const WindowsPairingIntent> timed = intent;
  windowsSharedPairingTimer_ =
      context_.services.scheduler->callAfter(deadline - context_.services.clock->now(), [this, alive, timed] {
        if (!alive->isAlive()) return;
        const std::shared_ptr<const WindowsPairingIntent> still = timed.lock();
        if (still) windowsSharedPairingDeadlineReached(still);
      });
}

void RootPairingAdmission::windowsSharedPairingDeadlineReached(
    const std::shared_ptr<const WindowsPairingIntent>& intent) {
  // A deadline counts only for the snapshot still stored; for a cleared or replaced one it would
  // lock the app for a pairing that is already over.
  if (windowsSharedPairing_ != intent) return;
  launchDetached(purgeForWindowsSecurityFailure(), "Purge at the shared pairing deadline");
}

void RootPairingAdmission::clearWindowsSharedPairingIfStill(const std::shared_ptr<const WindowsPairingIntent>& intent) {
  if (windowsSharedPairing_ == intent) clearWindowsSharedPairing();
}

QCoro::Task<std::optional<DeviceSigningKeyMetadata>> RootPairingAdmission::readDeviceKeyMetadata(
    std::string userId, std::int64_t generation) {
  auto alive = context_.alive;
  DeviceSigningKeyStore* keys = context_.services.deviceSigningKeyStore.get();
  // No key store gives the same answer as no key, and both callers refuse the pairing on it.
  if (!keys) co_return std::nullopt;
  std::optional<DeviceSigningKeyMetadata> metadata =
      co_await awaitCurrentAuthenticationAttempt(&context_, alive, keys->readMetadata(std::move(userId)), generation);
  co_return metadata;
}

void RootPairingAdmission::requireDeviceAccessAttempt(const std::string& hostedAuthSessionId, std::int64_t generation,
                                                      const ZelvaneRuntimeSession& session) const {
  // Without the device access check nothing may complete: fail closed.
  if (!requireDeviceAccessAttempt_) throwAuthenticationAttemptInvalidated();
  // Throws when the access is no longer current; the last argument also admits sessions whose
  // vault is locked.
  requireDeviceAccessAttempt_(hostedAuthSessionId, generation, session, true);
}

// Builds the snapshot in three parts: who is signed in and which key is bound, the earliest of all
// deadlines, and the checks for the kind of input. Nothing is stored here, so a failure leaves the
// pairing state as it was.
QCoro::Task<WindowsPairingIntent> RootPairingAdmission::snapshotWindowsSharedPairingInput(
    WindowsPairingInput input, std::int64_t generation, std::optional<UtcInstant> deadlineCap) {
  auto alive = context_.alive;
  requireCurrentAuthenticationAttempt(context_, generation);
  const RootHostedAuthSession::Session hosted = hostedAuthSession_.supabaseAuthSession();
  require(hosted != nullptr);
  require(windowsPairingAdmission_ && windowsPairingAdmission_->isConnected() &&
          !windowsPairingAdmission_->isFailed() && !context_.disposed);
  const std::optional<std::string> identity = sessionIdentityOf(*hosted);
  // Must hold before the later uses of `*identity`, which dereference it without another test.
  require(identity.has_value());
  const std::string userId = hosted->user().id;
  const std::optional<DeviceSigningKeyMetadata> metadata = co_await readDeviceKeyMetadata(userId, generation);
  if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
  require(metadata.has_value());

  const UtcInstant now = context_.services.clock->now();
  // Starts at the longest allowed time and is then cut by each bound. Started at 12:00 the limit
  // is 12:15; a hosted session ending at 12:30 changes nothing, an idle deadline of 12:08 lowers
  // it to 12:08, and a ticket ending at 12:05 makes it 12:05.
  UtcInstant deadline = now + kSharedPairingLifetime;
  if (deadlineCap) lower(deadline, *deadlineCap);
  if (hosted->expiresAt()) lower(deadline, *hosted->expiresAt());
  std::optional<UtcInstant> lifecycleDeadline;
  if (const ZelvaneCurrentAppSessionLifecycleController* lifecycle = context_.services.sessionLifecycle) {
    // With an active session the idle deadline applies; before sign-in is complete the
    // pre-authentication deadline does.
    lifecycleDeadline = lifecycle->hasActiveSession() ? lifecycle->idleDeadline() : lifecycle->preAuthDeadline();
  }
  // With no lifecycle deadline the fallback equals the starting limit, so this line changes
  // nothing.
  lower(deadline, lifecycleDeadline.value_or(now + kSharedPairingLifetime));

  if (input.kind == WindowsPairingInputKind::candidate) {
    const DevicePairingCandidateRequest request = DevicePairingCandidateRequest::decode(input.first);
    const DevicePairingAuthorizationPackage package = DevicePairingAuthorizationPackage::decode(input.second);
    package.requireCandidateMatch(request, now);
    // The request must be the one this device prepared for the same user and generation; a
    // well-formed request from elsewhere is refused.
    require(windowsCandidate_ && windowsCandidate_->userId == userId && windowsCandidateGeneration_ == generation);
    // Compares the encoded payloads, so a difference in any encoded field is noticed.
    require(windowsCandidate_->request.encodedPayload() == request.encodedPayload());
    require(request.clientInstallId() == metadata->clientInstallId &&
            request.candidatePublicKey() == metadata->publicKeyBase64Url);
    // The code must be present exactly when the package asks for one; a code that nobody asked for
    // is refused too.
    if (package.otpRequired()) {
      require(isSixDigitCode(input.third));
    } else {
      require(!input.third.has_value());
    }
    lower(deadline, request.expiresAt());
    lower(deadline, package.expiresAt());
    if (package.deviceEnrollmentTicket()) {
      // The ticket counts whole seconds, so it is converted before it is compared with the other
      // deadlines.
      lower(deadline, UtcInstant::fromSeconds(package.deviceEnrollmentTicket()->expiresAt()));
    }
  } else {
    const DeviceKeyAuthorityCompletionRequest request = DeviceKeyAuthorityCompletionRequest::decode(input.first);
    const DeviceEnrollmentTicket ticket = decodeDeviceEnrollmentTicket(input.second);
    ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
    require(runtime != nullptr);
    // The session in memory is used when there is one; only without it is the persisted session
    // restored, which suspends.
    std::optional<ZelvaneRuntimeSession> session = runtime->currentSession();
    if (!session) {
      session = co_await awaitCurrentAuthenticationAttempt(
          &context_, alive, runtime->restorePersistedSessionForLifecycleAction(), generation);
    }
    require(session.has_value());
    require(!input.third.has_value());
    // The completion must be the one recorded as pending for this generation and hosted session,
    // with an identical payload.
    require(pendingKeyAuthorityCompletion_ && pendingKeyAuthorityCompletion_->generation == generation &&
            pendingKeyAuthorityCompletion_->hostedAuthSessionId == *identity &&
            pendingKeyAuthorityCompletion_->request.encodedPayload() == input.first);
    requireDeviceAccessAttempt(*identity, generation, *session);
    // Ties the stored key to the runtime session: device, device generation and session must all
    // agree.
    require(metadata->deviceId == session->deviceId() && metadata->generation == session->deviceGeneration() &&
            metadata->sessionId == session->sessionId());
    // Read anew because restoring the session may have taken time, so `now` from above could
    // accept something that has since expired.
    const UtcInstant checkedAt = context_.services.clock->now();
    request.requireCurrentTarget(metadata->clientInstallId, session->deviceGeneration(), session->deviceId(), checkedAt,
                                 session->userId(), metadata->publicKeyBase64Url);
    request.requireTicketMatch(ticket, checkedAt);
    lower(deadline, request.sourceChallenge().expiresAt());
    lower(deadline, UtcInstant::fromSeconds(ticket.expiresAt()));
    lower(deadline, session->expiresAt());
    lower(deadline, session->leaseExpiresAt());
  }

  // The waits above may have let the user, the session or the generation change, so these are
  // checked again before the values are handed out.
  requireCurrentAuthenticationAttempt(context_, generation);
  require(sameUserAndIdentity(hostedAuthSession_.supabaseAuthSession(), userId, *identity));
  // A deadline equal to the current time is already too late.
  require(deadline > context_.services.clock->now());

  WindowsPairingIntent intent;
  // Moved only now, because the checks above still read from `input`.
  intent.input = std::move(input);
  intent.userId = userId;
  intent.hostedAuthSessionId = *identity;
  intent.clientInstallId = metadata->clientInstallId;
  intent.devicePublicKey = metadata->publicKeyBase64Url;
  intent.expiresAtUtcMicroseconds = deadline.microsecondsSinceEpoch();
  intent.deviceId = metadata->deviceId;
  intent.deviceGeneration = metadata->generation;
  intent.sessionId = metadata->sessionId;
  co_return intent;
}

QCoro::Task<void> RootPairingAdmission::revalidateWindowsSharedPairingInput(WindowsPairingIntent intent) {
  auto alive = context_.alive;
  // Fixes the generation that is current at the call; every wait below is checked against it, so a
  // change part-way ends the revalidation.
  const std::int64_t generation = context_.authenticationGeneration;
  co_await awaitWindowsSessionSecurity(generation);
  if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();

  // Forget the session in memory and restore it from the store: only a
  // session of the intent's user and identity comes back.
  hostedAuthSession_.forgetSupabaseAuthSession();
  co_await awaitCurrentAuthenticationAttempt(&context_, alive, hostedAuthSession_.restoreSupabaseAuthSession(intent),
                                             generation);
  const UtcInstant deadline = UtcInstant::fromMicroseconds(intent.expiresAtUtcMicroseconds);
  // A restore that brought back nothing fails here as well, since the comparison refuses a null
  // session.
  require(sameUserAndIdentity(hostedAuthSession_.supabaseAuthSession(), intent.userId, intent.hostedAuthSessionId));
  require(deadline > context_.services.clock->now());

  const std::optional<DeviceSigningKeyMetadata> metadata = co_await readDeviceKeyMetadata(intent.userId, generation);
  if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
  require(metadata.has_value());
  // Compares the whole key record with the snapshot. If the device generation was 3 when the
  // snapshot was taken and is 4 now, the step is refused although the key itself may be the same.
  require(metadata->clientInstallId == intent.clientInstallId &&
          metadata->publicKeyBase64Url == intent.devicePublicKey && metadata->deviceId == intent.deviceId &&
          metadata->generation == intent.deviceGeneration && metadata->sessionId == intent.sessionId);

  if (intent.input.kind == WindowsPairingInputKind::candidate) {
    const DevicePairingCandidateRequest request = DevicePairingCandidateRequest::decode(intent.input.first);
    const DevicePairingAuthorizationPackage package = DevicePairingAuthorizationPackage::decode(intent.input.second);
    package.requireCandidateMatch(request, context_.services.clock->now());
    require(request.clientInstallId() == metadata->clientInstallId &&
            request.candidatePublicKey() == metadata->publicKeyBase64Url);
    if (package.otpRequired()) require(isSixDigitCode(intent.input.third));
  } else {
    ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
    require(runtime != nullptr);
    // Goes back to the persisted session instead of trusting the one in memory, which the snapshot
    // was allowed to use.
    const std::optional<ZelvaneRuntimeSession> session = co_await awaitCurrentAuthenticationAttempt(
        &context_, alive, runtime->reloadPersistedSessionForFreshAdmission(), generation);
    require(session.has_value());
    const UtcInstant now = context_.services.clock->now();
    require(session->userId() == intent.userId && intent.deviceId == session->deviceId() &&
            session->deviceGeneration() == intent.deviceGeneration && intent.sessionId == session->sessionId());
    // Session and lease run out separately, and both must still lie in the future.
    require(session->expiresAt() > now && session->leaseExpiresAt() > now);
    requireDeviceAccessAttempt(intent.hostedAuthSessionId, generation, *session);
    const DeviceKeyAuthorityCompletionRequest request = DeviceKeyAuthorityCompletionRequest::decode(intent.input.first);
    const DeviceEnrollmentTicket ticket = decodeDeviceEnrollmentTicket(intent.input.second);
    request.requireCurrentTarget(metadata->clientInstallId, session->deviceGeneration(), session->deviceId(), now,
                                 session->userId(), metadata->publicKeyBase64Url);
    request.requireTicketMatch(ticket, now);
  }

  requireCurrentAuthenticationAttempt(context_, generation);
  require(sameUserAndIdentity(hostedAuthSession_.supabaseAuthSession(), intent.userId, intent.hostedAuthSessionId));
}

// Safe to call with nothing stored. The fields in the context must be reset together with the
// members, or the attempt checks would go on applying the deadline of a dropped snapshot.
void RootPairingAdmission::clearWindowsSharedPairing() {
  windowsSharedPairingTimer_.cancel();
  windowsSharedPairingTimer_ = ScheduledCall();
  windowsSharedPairing_.reset();
  windowsSharedPairingGeneration_.reset();
  context_.sharedPairingIntentDeadline.reset();
  // With no snapshot stored the context's generation is -1.
  context_.sharedPairingGeneration = -1;
}

bool RootPairingAdmission::windowsPairingHoldsSessionToken() const {
  return windowsSharedPairing_ != nullptr || heldRenewalSession_.has_value();
}

void RootPairingAdmission::discardWindowsCandidate() {
  // Advancing the epoch outdates reopen markers made for the old candidate. A marker of epoch 4
  // set after this call no longer matches epoch 5, so isWindowsCandidateReopening stays false even
  // if a new candidate is held.
  ++windowsCandidateEpoch_;
  windowsCandidate_.reset();
  windowsCandidateGeneration_.reset();
  windowsCredentialReopen_.reset();
}

bool RootPairingAdmission::isWindowsCandidateReopening() const {
  return windowsCandidate_.has_value() && windowsCredentialReopen_.has_value() &&
         windowsCredentialReopen_->candidateEpoch == windowsCandidateEpoch_;
}

bool RootPairingAdmission::isDeviceEnrollmentRenewalHeld(const ZelvaneRuntimeSession& session) const {
  return heldRenewalSession_.has_value() && heldRenewalSession_->generation == context_.authenticationGeneration &&
         heldRenewalSession_->session.sameTokenInstance(session);
}

void RootPairingAdmission::releaseWindowsResumedRestoreHold(const RootPairingHold& hold) {
  // An empty hold or one that has since been replaced does nothing, so a late release cannot end a
  // newer hold.
  if (!hold || hold != windowsResumedRestoreHold_) return;
  windowsResumedRestoreHold_.reset();
  if (context_.mounted && !context_.disposed) context_.rebuildView();
}

void RootPairingAdmission::cancelWindowsPairing(bool hardInvalidation, bool preservePublicRequest) {
  if (!preservePublicRequest) discardWindowsCandidate();
  // Has to be read before the two resets below, because afterwards the answer would be false and
  // the purge would never start.
  const bool tokenHeld = windowsPairingHoldsSessionToken();
  clearWindowsSharedPairing();
  heldRenewalSession_.reset();
  windowsResumedRestoreHold_.reset();
  if (windowsPairingAdmission_) windowsPairingAdmission_->cancel();
  // Without a held token there is nothing of this pairing to purge, so even a hard cancel only
  // drops the state.
  if (hardInvalidation && tokenHeld && context_.mounted && !context_.disposed) {
    launchDetached(purgeForWindowsSecurityFailure(), "Purge for a window security failure");
  }
}

void RootPairingAdmission::cancelWindowsPairingForAuthReplacement(const ZelvaneSupabaseAuthSession& session) {
  // Tested apart from the snapshot, because a candidate can be held before any snapshot exists.
  if (windowsCandidate_ && windowsCandidate_->userId != session.user().id) discardWindowsCandidate();
  if (!windowsSharedPairing_) return;
  // A session whose identity cannot be read is another identity.
  if (windowsSharedPairing_->userId != session.user().id ||
      sessionIdentityOf(session) != windowsSharedPairing_->hostedAuthSessionId) {
    // A snapshot is stored at this point, so the hard cancel counts the token as held and starts
    // the purge while the root is mounted. It also discards the candidate, even one of the same
    // user.
    cancelWindowsPairing(true);
  }
}

void RootPairingAdmission::emitPairingBoundaryFailure(const ZelvaneAuthFlowObservationPtr& observation,
                                                      ZelvaneAuthFlowStage stage, const std::exception_ptr& error,
                                                      std::optional<std::int64_t> generation) const {
  ZelvaneAuthFlowDiagnosticDetails details;
  details.errorCategory = pairingBoundaryErrorCategory(error);
  details.httpStatus = pairingBoundaryHttpStatus(error);
  // Filled only when the attempt was invalidated and its generation is known. A stage begun in
  // generation 7 reports true if the context is now at 8, and false if it is still 7 and something
  // else ended the attempt.
  if (details.errorCategory == ZelvaneAuthFlowErrorCategory::invalidated && generation) {
    details.generationChanged = context_.authenticationGeneration != *generation;
  }
  emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::failure, stage, details);
}

void RootPairingAdmission::emitPairingBoundaryProgress(const ZelvaneAuthFlowObservationPtr& observation,
                                                       ZelvaneAuthFlowStage stage, bool succeeded) {
  // Only start and success pass through here; failures carry details and go through
  // emitPairingBoundaryFailure.
  emitZelvaneAuthFlowDiagnostic(observation,
                                succeeded ? ZelvaneAuthFlowOutcome::success : ZelvaneAuthFlowOutcome::start, stage);
}

void RootPairingAdmission::handlePairingObservationOwnerChanged(ZelvanePairingObservationOwner& owner, bool open) {
  // The root is recognised by the address of its context, so an owner made for an earlier root
  // state does not match.
  if (owner.rootState() != pairingObservationRoot()) return;
  if (!open) {
    // The set holds bare pointers and does not own them, so an owner has to report its closing
    // before it is destroyed. Erasing one that was never entered has no effect.
    pairingObservationOwners_.erase(&owner);
    return;
  }
  if (context_.disposed) {
    owner.close();
    return;
  }
  pairingObservationOwners_.insert(&owner);
}

void RootPairingAdmission::dispose() {
  // Stops the deadline timer and drops the snapshot without starting a purge, unlike a hard
  // cancel. The controller is told to end but stays allocated until this object is destroyed.
  clearWindowsSharedPairing();
  if (windowsPairingAdmission_) windowsPairingAdmission_->dispose();
}

}  // namespace zelvane
