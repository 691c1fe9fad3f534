/*
 * Brings a device that already has a session under the key authority with the help of a second,
 * trusted device. The first device prepares a request around its signing key and a server
 * challenge, the second turns that request into a signed ticket, and the first then checks the
 * ticket against the request and stages it. Preparing has to come before completing, because the
 * request held by the pairing admission is what the completion is compared with. Every path is
 * bound to one authentication generation, hosted-auth identity and session, which are checked
 * again after suspensions because a new sign-in can happen meanwhile. Server and key authority
 * calls go through replaceable steps.
 */
#include "app/root/pairing/root_device_key_authority_completion.h"

#include <exception>
#include <memory>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_request_proof.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/lifecycle/windows_pairing_admission_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/root/owner_key/root_key_authority_mount.h"
#include "app/root/pairing/root_device_pairing_authorization.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_lease_renewal.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {

namespace {

// The identity of the current hosted-auth session; invalidated without one.
std::string requireHostedIdentity(const RootHostedAuthSession& hosted) {
  const RootHostedAuthSession::Session session = hosted.supabaseAuthSession();
  if (!session) throwAuthenticationAttemptInvalidated();
  // A session whose identity cannot be determined is treated like no session at all: the attempt
  // counts as invalidated, because later checks would have nothing to compare with.
  const std::optional<std::string> identity = supabaseAuthSessionIdOf(*session);
  if (!identity) throwAuthenticationAttemptInvalidated();
  return *identity;
}

// Fills the steps with calls to the real services. The closures keep plain pointers to the
// context, the hosted-auth session and the mount, so these have to outlive the steps. The closures
// are ordinary functions that return the task of the call they make.
void installDefaultSteps(RootKeyAuthorityCompletionSteps& steps, RootContext& context, RootHostedAuthSession& hosted,
                         RootKeyAuthorityMount& mount) {
  RootContext* ctx = &context;
  RootHostedAuthSession* auth = &hosted;
  steps.resolvePairingAccessToken = [auth](std::int64_t generation, std::vector<std::string> rejected,
                                           std::string userId) {
    return auth->resolvePairingSupabaseAccessTokenFallback(generation, std::move(rejected), std::move(userId));
  };
  steps.startKeyAuthorityChallenge = [ctx](ZelvaneKeyAuthorityAccessChain chain, std::string bearer,
                                           std::optional<std::string> stepUp, std::string userId) {
    // The client is obtained at each call and not when the steps are installed, so the step does
    // not hold on to one.
    return deviceAccessApiClient(*ctx).startKeyAuthorityChallenge(chain, std::move(bearer), std::move(stepUp),
                                                                  std::move(userId));
  };
  steps.prepareZ7DeviceEnrollment = [ctx](std::string candidateRequestId, std::string bearer,
                                          std::string sourceChallengeId, std::optional<std::string> stepUp,
                                          std::string installId, std::int64_t deviceGeneration, std::string deviceId,
                                          std::string publicKey, std::string userId) {
    return deviceAccessApiClient(*ctx).prepareZ7DeviceEnrollment(
        std::move(candidateRequestId), std::move(bearer), std::move(sourceChallengeId), std::move(stepUp),
        std::move(installId), deviceGeneration, std::move(deviceId), std::move(publicKey), std::move(userId));
  };
  steps.newCandidateRequestId = [ctx] {
    // Uses the injected random source when there is one, which makes the ids reproducible for a
    // caller that supplies its own; otherwise the generator's default source is used.
    return ctx->services.random ? generateZelvaneIdempotencyKey(*ctx->services.random)
                                : generateZelvaneIdempotencyKey();
  };
  RootKeyAuthorityMount* ka = &mount;
  steps.stageDeviceEnrollmentTicket = [ka](std::string userId, std::string sessionToken, std::int64_t generation,
                                           std::shared_ptr<ZelvaneAuthFlowObservation> observation,
                                           std::function<void()> guard, DeviceEnrollmentTicket ticket) {
    // The operation takes its own copy of the guard, because the original is moved into the
    // options below. The same check therefore serves both the mount and the staging itself.
    Z7KeyAuthorityOperation<void> stage = [ticket = std::move(ticket), guard](MountedZ7KeyAuthorityCallbacks& mounted) {
      return mounted.stageDeviceEnrollmentTicket(ticket, guard);
    };
    RootKeyAuthorityMountOptions options;
    // The completing session may have been restored while the vault is locked, so the mount must
    // be permitted in that state or such a device could not stage its ticket.
    options.allowVaultLocked = true;
    options.pairingAuthenticationGeneration = generation;
    options.pairingObservation = std::move(observation);
    options.requireCurrentSession = std::move(guard);
    return ka->withMountedZ7KeyAuthority<void>(std::move(userId), std::move(sessionToken), std::move(stage),
                                               std::move(options));
  };
}

}  // namespace

RootDeviceKeyAuthorityCompletion::RootDeviceKeyAuthorityCompletion(RootContext& context,
                                                                   RootHostedAuthSession& hostedAuthSession,
                                                                   RootLeaseRenewal& leaseRenewal,
                                                                   RootPairingAdmission& pairingAdmission,
                                                                   RootKeyAuthorityMount& keyAuthorityMount,
                                                                   RootDevicePairingAuthorization& access)
    : context_(context),
      hostedAuthSession_(hostedAuthSession),
      leaseRenewal_(leaseRenewal),
      pairingAdmission_(pairingAdmission),
      keyAuthorityMount_(keyAuthorityMount),
      access_(access) {
  // Runs in the body, after the references are bound. The steps point at the collaborators and not
  // at this object.
  installDefaultSteps(steps_, context_, hostedAuthSession_, keyAuthorityMount_);
}

// Returns the current session if there is one and otherwise may restore the persisted one. With
// onlyWhenVaultLocked set, as in preparing, a missing session is restored only behind a locked
// vault; with an unlocked vault the result is empty. Completing passes false and tries the restore
// in either case. Without a session runtime the result is empty too.
QCoro::Task<std::optional<ZelvaneRuntimeSession>> RootDeviceKeyAuthorityCompletion::currentOrVaultLockedSession(
    std::int64_t generation, bool onlyWhenVaultLocked) {
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  if (runtime == nullptr) co_return std::nullopt;
  std::optional<ZelvaneRuntimeSession> session = runtime->currentSession();
  if (!session && (!onlyWhenVaultLocked || runtime->vaultLocked())) {
    // The restore is awaited as part of the given attempt, so a session that arrives after a new
    // sign-in is not handed to the old caller.
    session = co_await awaitCurrentAuthenticationAttempt(context_, runtime->restorePersistedSessionForLifecycleAction(),
                                                         generation);
  }
  co_return session;
}

// ---- The existing device: prepare

QCoro::Task<std::optional<DeviceKeyAuthorityCompletionRequest>>
RootDeviceKeyAuthorityCompletion::prepareDeviceKeyAuthorityCompletionRequest(std::int64_t generation) {
  // The attempt is checked again right after this wait, since the user may have signed in anew
  // while it was suspended.
  co_await pairingAdmission_.awaitWindowsSessionSecurity(generation);
  requireCurrentAuthenticationAttempt(context_, generation);
  if (!hostedAuthSession_.supabaseAuthSession() && hostedAuthSession_.supabaseAuthSessionRestore()) {
    // The shared task is copied before the await, so this coroutine keeps its own handle on the
    // restore even if the hosted-auth session lets go of its own.
    const SharedTask<void> restore = *hostedAuthSession_.supabaseAuthSessionRestore();
    try {
      co_await awaitCurrentAuthenticationAttempt(context_, restore.get(), generation);
    } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
      throw;
    } catch (...) {
      // A failed restore leaves no hosted-auth session: refused below.
    }
  }
  const std::string identity = requireHostedIdentity(hostedAuthSession_);
  // The session can be dereferenced here because the call above has just required it and nothing
  // suspends in between.
  const std::string userId = hostedAuthSession_.supabaseAuthSession()->user().id;

  const std::optional<ZelvaneRuntimeSession> session = co_await currentOrVaultLockedSession(generation, true);
  requireCurrentAuthenticationAttempt(context_, generation);

  // Without a session the key record decides. If the store, the record or the device id is
  // missing, or the generation is below 1, the device was not bound before and the result is
  // empty. A record with a device id and generation 1 belongs to a bound device whose session is
  // missing, and that is an error the user has to resolve by resuming it.
  if (!session) {
    const std::shared_ptr<DeviceSigningKeyStore> store = context_.services.deviceSigningKeyStore;
    std::optional<DeviceSigningKeyMetadata> metadata;
    if (store) metadata = co_await awaitCurrentAuthenticationAttempt(context_, store->readMetadata(userId), generation);
    if (!metadata || !metadata->deviceId || metadata->deviceId->empty() || metadata->generation < 1) {
      co_return std::nullopt;
    }
    throw ZelvaneApiConfigurationException(kOriginalDeviceSessionMustBeResumed);
  }

  access_.requireDeviceAccessAttempt(identity, generation, *session, true);
  RootDeviceKeyAuthorityCompletion* self = this;
  // The closure is not a coroutine itself. prepareForSession takes its arguments by value, so they
  // live in its own frame and do not depend on the closure once the call is made.
  auto prepare = [self, generation, identity, session = *session] {
    return self->prepareForSession(generation, identity, session);
  };
  // The preparation uses the token of this one session from start to end, so rotation by activity
  // is put off while it runs.
  DeviceKeyAuthorityCompletionRequest request = co_await leaseRenewal_.withActivityRotationDeferred(*session, prepare);
  co_return std::optional<DeviceKeyAuthorityCompletionRequest>(std::move(request));
}

// Returns the request already held for this attempt, or builds a new one from the signing key, a
// verified step-up and a server challenge and then holds it. The guard captures copies of the
// identity, generation and session, so it keeps comparing with the state at the start.
QCoro::Task<DeviceKeyAuthorityCompletionRequest> RootDeviceKeyAuthorityCompletion::prepareForSession(
    std::int64_t generation, std::string identity, ZelvaneRuntimeSession session) {
  RootDevicePairingAuthorization* access = &access_;
  auto guard = [access, identity, generation, session] {
    access->requireDeviceAccessAttempt(identity, generation, session, true);
  };
  const Clock& clock = *context_.services.clock;
  const DeviceSigningKeyMetadata key = co_await access_.readDeviceAccessKey(generation, guard, session);

  // A held request is returned again while generation and identity are the same and it has not
  // expired. This matters because a ticket is accepted only for the request that is held: a new
  // candidate id on each call would make a ticket already on its way useless. A request held for
  // generation 5 is not reused in generation 6; a new one is built and replaces it.
  if (const auto& held = pairingAdmission_.pendingKeyAuthorityCompletion(); held && held->generation == generation &&
                                                                            held->hostedAuthSessionId == identity &&
                                                                            !held->request.isExpired(clock.now())) {
    // The held request is also checked against the key as it was just read, since the key may have
    // changed after the request was made. No await lies between reading the held entry and
    // returning it, so the reference stays valid.
    held->request.requireCurrentTarget(key.clientInstallId, session.deviceGeneration(), session.deviceId(), clock.now(),
                                       session.userId(), key.publicKeyBase64Url);
    co_return held->request;
  }

  // The list is empty because no token has been turned down in this attempt yet.
  std::vector<std::string> noRejectedTokens;
  const std::optional<std::string> accessToken = co_await awaitCurrentAuthenticationAttempt(
      context_, steps_.resolvePairingAccessToken(generation, std::move(noRejectedTokens), session.userId()),
      generation);
  guard();
  // A missing token and an empty one are handled alike: the account has to be verified afresh
  // before a challenge is requested.
  if (!accessToken || accessToken->empty()) throw ZelvaneApiConfigurationException(kFreshAccountVerificationRequired);
  // The token is checked against the same identity, generation and session, and only the value
  // returned here is sent to the server as step-up.
  const std::string stepUp = access_.requireDeviceAccessStepUp(identity, generation, session, *accessToken, true);

  ZelvaneKeyAuthorityAccessChain chain;
  chain.mode = ZelvaneAccessChainMode::prefer;
  chain.scope = ZelvaneKeyAuthorityChainScope::deviceEnrollment;
  const ZelvaneDeviceAuthorizationChallenge challenge = co_await awaitCurrentAuthenticationAttempt(
      context_, steps_.startKeyAuthorityChallenge(chain, session.sessionToken(), stepUp, session.userId()), generation);
  guard();
  // The key is read again, now together with the first reading, because the token and challenge
  // calls have suspended and the request below is built from that first reading.
  co_await access_.readDeviceAccessKey(generation, guard, session, key);

  DeviceKeyAuthorityCompletionRequest request(steps_.newCandidateRequestId(), challenge, key.publicKeyBase64Url);
  // The new request is checked before it is stored, so a challenge for another installation,
  // device, generation or user, or one that is out of date, does not become the pending one.
  request.requireCurrentTarget(key.clientInstallId, session.deviceGeneration(), session.deviceId(), clock.now(),
                               session.userId(), key.publicKeyBase64Url);
  guard();
  // Generation and identity are stored beside the request because both the reuse above and the
  // later completion compare them. The guard directly before keeps an ended attempt from
  // overwriting the entry of a newer one.
  pairingAdmission_.setPendingKeyAuthorityCompletion(PendingKeyAuthorityCompletion{request, generation, identity});
  co_return request;
}

// ---- The existing device: complete

QCoro::Task<ZelvaneRuntimeSession> RootDeviceKeyAuthorityCompletion::completeDeviceKeyAuthorityAccess(
    DeviceKeyAuthorityCompletionRequest completionRequest, DeviceEnrollmentTicket ticket,
    std::int64_t authenticationGeneration) {
  // The admission receives the request and the ticket in encoded form, while the step below keeps
  // the decoded objects and works with those.
  WindowsPairingInput input;
  input.kind = WindowsPairingInputKind::keyAuthorityCompletion;
  input.first = completionRequest.encodedPayload();
  input.second = encodeDeviceEnrollmentTicket(ticket);
  RootDeviceKeyAuthorityCompletion* self = this;
  std::function<QCoro::Task<ZelvaneRuntimeSession>()> step = [self, authenticationGeneration, completionRequest,
                                                              ticket] {
    return self->completeSharedDeviceKeyAuthorityAccess(authenticationGeneration, completionRequest, ticket);
  };
  // The completion itself runs as the step of the shared pairing, so it starts only when the
  // admission calls it.
  ZelvaneRuntimeSession session = co_await pairingAdmission_.withWindowsSharedPairing<ZelvaneRuntimeSession>(
      std::move(input), authenticationGeneration, std::move(step));
  co_return session;
}

QCoro::Task<ZelvaneRuntimeSession> RootDeviceKeyAuthorityCompletion::completeSharedDeviceKeyAuthorityAccess(
    std::int64_t generation, DeviceKeyAuthorityCompletionRequest request, DeviceEnrollmentTicket ticket) {
  // Taken once at this point and handed down, so the ticket staging further in reports to the same
  // observation as the completion around it.
  const std::shared_ptr<ZelvaneAuthFlowObservation> observation = currentZelvaneAuthFlowObservation();
  RootDeviceKeyAuthorityCompletion* self = this;
  std::function<QCoro::Task<ZelvaneRuntimeSession>()> body = [self, generation, request, ticket, observation] {
    return self->observedSharedCompletion(generation, request, ticket, observation);
  };
  ZelvaneRuntimeSession session = co_await pairingAdmission_.observePairingBoundary<ZelvaneRuntimeSession>(
      std::move(body), generation, observation, ZelvaneAuthFlowStage::pairingKeyAuthorityCompletion);
  co_return session;
}

QCoro::Task<ZelvaneRuntimeSession> RootDeviceKeyAuthorityCompletion::observedSharedCompletion(
    std::int64_t generation, DeviceKeyAuthorityCompletionRequest request, DeviceEnrollmentTicket ticket,
    std::shared_ptr<ZelvaneAuthFlowObservation> observation) {
  requireCurrentAuthenticationAttempt(context_, generation);
  const std::string identity = requireHostedIdentity(hostedAuthSession_);
  // Passing false permits restoring the persisted session even when the vault is not locked. If
  // none comes back the completion cannot go on, because the request was made for the original
  // device session.
  const std::optional<ZelvaneRuntimeSession> session = co_await currentOrVaultLockedSession(generation, false);
  if (!session) throw ZelvaneApiConfigurationException(kOriginalDeviceSessionUnavailable);
  access_.requireDeviceAccessAttempt(identity, generation, *session, true);

  const auto& held = pairingAdmission_.pendingKeyAuthorityCompletion();
  // Completing needs the request this device is holding, from the same generation and identity.
  // The encoded payloads are compared, so a request that differs in any encoded part is refused
  // even if its candidate id is equal. A request prepared before a new sign-in fails here as well.
  // Expiry is left to stageForSession, which passes the current time to its checks.
  if (!held || held->generation != generation || held->hostedAuthSessionId != identity ||
      held->request.encodedPayload() != request.encodedPayload()) {
    throw FormatException(kCurrentExistingDeviceRequestChanged);
  }

  RootDeviceKeyAuthorityCompletion* self = this;
  // The closure copies what it needs, including the dereferenced session, and passes it on by
  // value, so the staging does not rely on this frame's optional.
  auto stage = [self, generation, identity, request, ticket, session = *session, observation] {
    return self->stageForSession(generation, identity, request, ticket, session, observation);
  };
  ZelvaneRuntimeSession staged = co_await leaseRenewal_.withActivityRotationDeferred(*session, stage);
  co_return staged;
}

// Checks request and ticket, stages the ticket and then confirms that nothing changed meanwhile.
// The session returned is the one passed in; staging does not produce a new one.
QCoro::Task<ZelvaneRuntimeSession> RootDeviceKeyAuthorityCompletion::stageForSession(
    std::int64_t generation, std::string identity, DeviceKeyAuthorityCompletionRequest request,
    DeviceEnrollmentTicket ticket, ZelvaneRuntimeSession session,
    std::shared_ptr<ZelvaneAuthFlowObservation> observation) {
  RootDevicePairingAuthorization* access = &access_;
  std::function<void()> guard = [access, identity, generation, session] {
    access->requireDeviceAccessAttempt(identity, generation, session, true);
  };
  const Clock& clock = *context_.services.clock;
  const DeviceSigningKeyMetadata key = co_await access_.readDeviceAccessKey(generation, guard, session);
  // The request is first tied to this device and its key, then the ticket to the request. Both are
  // needed: the second check alone would accept a matching pair made for a device or key that is
  // no longer current.
  request.requireCurrentTarget(key.clientInstallId, session.deviceGeneration(), session.deviceId(), clock.now(),
                               session.userId(), key.publicKeyBase64Url);
  request.requireTicketMatch(ticket, clock.now());

  RootKeyAuthorityCompletionSteps* steps = &steps_;
  // The closure keeps its own copies of session, guard and ticket and passes copies on, so calling
  // it does not use them up.
  std::function<QCoro::Task<void>()> stageTicket = [steps, session, generation, observation, guard, ticket] {
    return steps->stageDeviceEnrollmentTicket(session.userId(), session.sessionToken(), generation, observation, guard,
                                              ticket);
  };
  // Two layers: the inner one reports the staging as a stage of its own, the outer one ends the
  // wait as invalidated when the generation has moved.
  co_await awaitCurrentAuthenticationAttempt(
      context_,
      pairingAdmission_.observePairingBoundary<void>(std::move(stageTicket), generation, observation,
                                                     ZelvaneAuthFlowStage::pairingTicketStage),
      generation);
  // Key and attempt are checked once more because the staging suspended. A failure here withholds
  // the session from the caller, but it does not undo the staging.
  co_await access_.readDeviceAccessKey(generation, guard, session, key);
  guard();
  co_return session;
}

// ---- The authorizing device

RootDeviceKeyAuthorityCompletion::CompletionAuthorizer
RootDeviceKeyAuthorityCompletion::completionAuthorizerForGeneration(std::int64_t generation) {
  // The returned function keeps a pointer to this object and must not outlive it. The generation
  // is fixed when the function is made, so calling it after a new sign-in ends in an invalidated
  // attempt and does not join the new one.
  return [this, generation](DeviceKeyAuthorityCompletionRequest request, ZelvaneRuntimeSession session,
                            std::string stepUpAccessToken) {
    return authorizeOnSuccessor(generation, std::move(request), std::move(session), std::move(stepUpAccessToken));
  };
}

QCoro::Task<DeviceEnrollmentTicket> RootDeviceKeyAuthorityCompletion::authorizeOnSuccessor(
    std::int64_t generation, DeviceKeyAuthorityCompletionRequest request, ZelvaneRuntimeSession session,
    std::string stepUpAccessToken) {
  // The session the caller holds may have been replaced by a newer one since the function was
  // handed out. The successor is looked up first, and it is this session that rotation is deferred
  // for and that everything after works with.
  const ZelvaneRuntimeSession successor = access_.currentSuccessorOf(session);
  RootDeviceKeyAuthorityCompletion* self = this;
  auto authorize = [self, generation, request, successor, stepUpAccessToken] {
    return self->authorizeDeviceKeyAuthorityCompletion(generation, request, successor, stepUpAccessToken);
  };
  DeviceEnrollmentTicket ticket = co_await leaseRenewal_.withActivityRotationDeferred(successor, authorize);
  co_return ticket;
}

// Turns a request of the other device into a signed ticket. The local checks come first, then the
// readback of this device's own authority, then the server's preparation and the signing, so an
// unsuitable request or device is refused before an enrolment is prepared.
QCoro::Task<DeviceEnrollmentTicket> RootDeviceKeyAuthorityCompletion::authorizeDeviceKeyAuthorityCompletion(
    std::int64_t generation, DeviceKeyAuthorityCompletionRequest request, ZelvaneRuntimeSession session,
    std::string stepUpAccessToken) {
  requireCurrentAuthenticationAttempt(context_, generation);
  const std::string identity = requireHostedIdentity(hostedAuthSession_);
  RootDevicePairingAuthorization* access = &access_;
  std::function<void()> guard = [access, identity, generation, session] {
    access->requireDeviceAccessAttempt(identity, generation, session);
  };
  // The step-up is verified before the key is read or the server is called; the value returned is
  // the one sent with the preparation below.
  const std::string stepUp = access_.requireDeviceAccessStepUp(identity, generation, session, stepUpAccessToken);
  const Clock& clock = *context_.services.clock;
  // Both devices must belong to the same user, and the request must still be valid. The two
  // failures share one message, so the caller cannot tell them apart.
  if (request.sourceChallenge().userId() != session.userId() || request.isExpired(clock.now())) {
    throw FormatException(kExistingDeviceRequestOwnerMismatch);
  }

  const DeviceSigningKeyMetadata key = co_await access_.readDeviceAccessKey(generation, guard, session);

  // Without the readback this device cannot show that it holds the authority, so it is refused
  // just as if the answer had been negative.
  if (!context_.services.readZ7RuntimeReadback) {
    throw ZelvaneApiConfigurationException(kCurrentTrustedDeviceAuthorityRequired);
  }
  const ZelvaneZ7RuntimeReadback readback = co_await awaitCurrentAuthenticationAttempt(
      context_, context_.services.readZ7RuntimeReadback(session.sessionToken(), session.userId()), generation);
  guard();
  // All four conditions must hold. A ready runtime with a current account but generation 0 is
  // refused; generation 1 is the lowest accepted.
  if (!readback.protocolReady || readback.runtimeState != ZelvaneZ7RuntimeState::ready ||
      readback.accountState != ZelvaneZ7AccountState::current || readback.currentGeneration <= 0) {
    throw ZelvaneApiConfigurationException(kCurrentTrustedDeviceAuthorityRequired);
  }

  const ZelvaneDeviceAuthorizationChallenge& source = request.sourceChallenge();
  // Two devices meet in this call. The session token, step-up and user id are those of the
  // authorizing device, while install id, generation, device id and public key come from the
  // request and describe the device to be enrolled. Mixing them up would enrol the wrong one.
  const DeviceEnrollmentContext enrollment = co_await awaitCurrentAuthenticationAttempt(
      context_,
      steps_.prepareZ7DeviceEnrollment(request.candidateRequestId(), session.sessionToken(), source.challengeId(),
                                       stepUp, source.clientInstallId(), source.generation(), source.deviceId(),
                                       request.targetSigningPublicKey(), session.userId()),
      generation);
  guard();
  // Checked before signing, so no signature is given for an enrolment that was prepared in another
  // mode.
  if (enrollment.ticket().z2Mode() != "key_authority") throw FormatException(kExistingDeviceAuthorityModeChanged);

  // The guard is handed to the signing step too, so that the attempt can be checked inside it and
  // not only once the ticket is back.
  DeviceEnrollmentTicket ticket = co_await awaitCurrentAuthenticationAttempt(
      context_,
      access_.steps().signDeviceEnrollmentAuthorization(session.userId(), session.sessionToken(), guard,
                                                        request.candidateRequestId(), enrollment, source,
                                                        request.targetSigningPublicKey()),
      generation);
  guard();
  // The same match the receiving device makes before it stages the ticket, so a ticket that does
  // not fit the request already fails here.
  request.requireTicketMatch(ticket, clock.now());
  // The key is read once more against the first reading, because several calls have suspended
  // since. The ticket is released only if this device's key and attempt still hold.
  co_await access_.readDeviceAccessKey(generation, guard, session, key);
  guard();
  co_return ticket;
}

}  // namespace zelvane
