/*
 * Runs the new device's side of pairing: it produces a candidate request, turns the authorizing
 * device's package into a registered device with an active session, then unlocks the paired vault.
 * The constructor wires the outside calls into replaceable steps, and the methods run them in
 * order. Calls are tied to an authentication generation, and the attempt, the held candidate or
 * the session is tested again after awaits, because a sign-out or a newer attempt can slip in at a
 * suspension. Preparing stores the candidate in the pairing admission, completing requires that
 * same candidate, and the completion handler needs the shared pairing still held there.
 */
#include "app/root/pairing/root_new_device_pairing.h"

#include <exception>
#include <utility>

#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/lifecycle/windows_pairing_admission_controller.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/shared_task.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/platform/http_client.h"
#include "app/root/owner_key/root_key_authority_mount.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_lease_renewal.h"
#include "app/root/session/root_runtime_session.h"
#include "app/root/session/root_session_bootstrap.h"
#include "app/root/zelvane_app_state.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {

namespace {

// Throws StateError with the name put into the message: stepMissing("API client") reads "The
// device pairing step is unavailable: API client."
[[noreturn]] void stepMissing(const char* name) {
  throw StateError(std::string("The device pairing step is unavailable: ") + name + ".");
}

// Hands back a reference to the step it was given, so a call site can test and invoke it in one
// expression. An empty std::function ends in a StateError naming the step instead of
// std::bad_function_call.
template <typename Step>
const Step& required(const Step& step, const char* name) {
  if (!step) stepMissing(name);
  return step;
}

// The service pointer is read on each call and not when the steps are built, so a client that is
// set or replaced after construction is picked up.
const ZelvaneApiClient& apiClientOf(const RootContext* context) {
  if (context->services.apiClient == nullptr) stepMissing("API client");
  return *context->services.apiClient;
}

ZelvaneDeviceBoundSessionRuntime& runtimeOf(const RootContext* context) {
  if (context->services.sessionRuntime == nullptr) stepMissing("session runtime");
  return *context->services.sessionRuntime;
}

// The registration is taken by value, so the coroutine frame owns its strings and callback across
// the suspension. The result is always engaged here; the optional only matches the step's
// signature, which lets another step report that no device came back.
QCoro::Task<std::optional<ZelvaneDevice>> registerWithClient(const RootContext* context,
                                                             RootNewDeviceRegistration call) {
  ZelvaneDevice device = co_await apiClientOf(context).completeDeviceAuthorizationChallenge(
      call.accessToken, call.candidateSignature, call.challenge, call.emailOtp, call.deviceLabel, call.onSessionIssued,
      call.userId, call.authorizationSignature, call.clientType);
  co_return std::optional<ZelvaneDevice>(std::move(device));
}

// An empty optional means that no restore is running, and the wait ends at once. The shared task
// is held by value, so it stays alive in this frame until the await is over.
QCoro::Task<void> awaitRestoreQuietly(std::optional<SharedTask<void>> restore) {
  if (!restore) co_return;
  try {
    co_await restore->get();
  } catch (...) {
    // A failed restore leaves no session: the caller then finds none.
  }
}

// Runs the ticket call inside the admission's pairing boundary under the pairingTicketStage stage.
// The callbacks are a borrowed pointer, so they must stay mounted until this task has finished.
QCoro::Task<void> stageTicketInBoundary(RootPairingAdmission* admission,
                                        const MountedZ7KeyAuthorityCallbacks* callbacks, DeviceEnrollmentTicket ticket,
                                        std::function<void()> guard, ZelvaneAuthFlowObservationPtr observation,
                                        std::int64_t generation) {
  std::function<QCoro::Task<void>()> body = [callbacks, ticket, guard] {
    return callbacks->stageDeviceEnrollmentTicket(ticket, guard);
  };
  co_await admission->observePairingBoundary<void>(std::move(body), generation, std::move(observation),
                                                   ZelvaneAuthFlowStage::pairingTicketStage);
}

// Mounts the key authority for the session's user and token and stages the ticket through the
// mounted callbacks. The guard and the observation are needed twice, by the mount options and by
// the operation, so they are copied into the options before the lambda captures them. The session
// parameter lives in this frame, which keeps it in place for the whole mount.
QCoro::Task<void> stageTicketMounted(RootKeyAuthorityMount* mount, RootPairingAdmission* admission,
                                     ZelvaneRuntimeSession session, DeviceEnrollmentTicket ticket,
                                     std::function<void()> guard, ZelvaneAuthFlowObservationPtr observation,
                                     std::int64_t generation) {
  RootKeyAuthorityMountOptions options;
  // Staging belongs to the completion, which comes before runPairingVaultUnlock, so the mount has
  // to be allowed while the vault is locked.
  options.allowVaultLocked = true;
  options.pairingAuthenticationGeneration = generation;
  options.pairingObservation = observation;
  options.requireCurrentSession = guard;
  Z7KeyAuthorityOperation<void> operation = [admission, ticket, guard, observation,
                                             generation](MountedZ7KeyAuthorityCallbacks& callbacks) {
    return stageTicketInBoundary(admission, &callbacks, ticket, guard, observation, generation);
  };
  co_await mount->withMountedZ7KeyAuthority<void>(session.userId(), session.sessionToken(), std::move(operation),
                                                  std::move(options));
}

// Both parts are needed: a device id with generation 0, or generation 1 without a device id, still
// counts as unbound.
bool isBound(const DeviceSigningKeyMetadata& metadata) {
  return metadata.deviceId.has_value() && metadata.generation >= 1;
}

}  // namespace

// On macOS the answer is "macos" whatever the client type. On Windows it is "windows" only for the
// current device client type. Other combinations give nullopt, so the request carries no client
// OS.
std::optional<std::string> devicePairingClientOsFor(std::string_view clientType, ZelvaneAuthPlatformContext platform) {
  if (platform == ZelvaneAuthPlatformContext::macos) return std::string("macos");
  if (clientType == kCurrentDeviceClientType && platform == ZelvaneAuthPlatformContext::windows) {
    return std::string("windows");
  }
  return std::nullopt;
}

std::optional<std::string> currentDevicePairingClientOs() {
  return devicePairingClientOsFor(kCurrentDeviceClientType, currentZelvaneAuthPlatformContext());
}

namespace {

// The pairing check of one completion and the state its steps share.
struct NewDevicePairingCompletion {
  // The three pointers are borrowed from the pairing object and are only usable while the root is
  // alive.
  RootContext* context = nullptr;
  RootHostedAuthSession* hosted = nullptr;
  RootPairingAdmission* admission = nullptr;
  // Owned here, so that check() can ask whether the root still exists before it follows the
  // pointers above.
  std::shared_ptr<RootAliveToken> alive;
  std::int64_t generation = 0;
  std::string userId;
  // Fixed at the start of the completion. A new sign-in by the same user has a different hosted
  // session id and so ends this completion.
  std::string hostedSessionId;
  std::optional<std::string> email;
  DevicePairingCandidateRequest candidate;
  // Encoded once at construction and compared with the admission's candidate on each check.
  std::string candidatePayload;
  DevicePairingAuthorizationPackage package;
  ZelvaneZ2EmailOtpResolverPtr sessionEmailOtpResolver;
  // Number of the latest email code request. answerSessionChallenge raises it before asking, so
  // the first request carries 1.
  int emailOtpAttempts = 0;

  // The payload is encoded from the member candidate, not from the parameter, which has been moved
  // from by then. This relies on candidate being declared before candidatePayload, since members
  // are initialised in declaration order.
  NewDevicePairingCompletion(DevicePairingCandidateRequest c, DevicePairingAuthorizationPackage p)
      : candidate(std::move(c)), candidatePayload(candidate.encodedPayload()), package(std::move(p)) {}

  UtcInstant now() const { return context->services.clock->now(); }

  // The current-pairing-attempt guard.
  void check() const {
    // Has to come first: the tests below go through pointers into the root, which may be gone
    // after a suspension.
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    requireCurrentAuthenticationAttempt(*context, generation);
    const auto& held = admission->windowsCandidate();
    // Having some candidate is not enough. It must belong to the same user and generation and
    // encode to the same payload, so a candidate prepared anew in the meantime invalidates this
    // completion.
    if (!held || held->userId != userId || admission->windowsCandidateGeneration() != generation ||
        held->request.encodedPayload() != candidatePayload) {
      throwAuthenticationAttemptInvalidated();
    }
    const auto& hostedSession = hosted->supabaseAuthSession();
    if (!hostedSession || hostedSession->user().id != userId) throwAuthenticationAttemptInvalidated();
    std::string identity;
    // A session whose id cannot be read is reported like any other lost attempt, so callers see
    // one kind of error from the session tests.
    try {
      identity = requireSupabaseAuthSessionId(*hostedSession);
    } catch (...) {
      throwAuthenticationAttemptInvalidated();
    }
    if (identity != hostedSessionId) throwAuthenticationAttemptInvalidated();
  }

  // Runs `operation` under the attempt check, then the pairing check.
  template <typename T>
  QCoro::Task<T> checked(QCoro::Task<T> operation) {
    // A void result cannot be stored in a variable, hence the two branches. In both, check() runs
    // after the operation and before the caller gets control, so a result that arrives after the
    // pairing was replaced is dropped. If the operation throws, its own error passes on and
    // check() is not reached.
    if constexpr (std::is_void_v<T>) {
      co_await awaitCurrentAuthenticationAttempt(*context, std::move(operation), generation);
      check();
      co_return;
    } else {
      T value = co_await awaitCurrentAuthenticationAttempt(*context, std::move(operation), generation);
      check();
      co_return value;
    }
  }

  // The installation key as stored now: it must still be the candidate's.
  QCoro::Task<DeviceSigningKeyMetadata> readOriginalKey() {
    check();
    std::optional<DeviceSigningKeyMetadata> metadata;
    // Without a key store the metadata stays empty and the test below fails with the same error as
    // a missing or changed key.
    if (const auto& store = context->services.deviceSigningKeyStore) {
      metadata = co_await checked(store->readMetadata(userId));
    }
    if (!metadata || metadata->clientInstallId != candidate.clientInstallId() ||
        metadata->publicKeyBase64Url != candidate.candidatePublicKey()) {
      throw FormatException(kPairingInstallationKeyChanged);
    }
    co_return *metadata;
  }
};

}  // namespace

// Binds the steps to their collaborators. The mount, the bootstrap and the vault unlock are kept
// only inside the lambdas, not as members, yet they must live as long as the steps can be called.
RootNewDevicePairing::RootNewDevicePairing(RootContext& context, RootHostedAuthSession& hostedAuthSession,
                                           RootPairingAdmission& pairingAdmission, RootRuntimeSession& runtimeSession,
                                           RootLeaseRenewal& leaseRenewal, RootKeyAuthorityMount& keyAuthorityMount,
                                           RootSessionBootstrap& sessionBootstrap,
                                           RootPairedVaultUnlock& pairedVaultUnlock)
    : context_(context),
      hostedAuthSession_(hostedAuthSession),
      pairingAdmission_(pairingAdmission),
      runtimeSession_(runtimeSession),
      leaseRenewal_(leaseRenewal) {
  // Plain pointers are captured by value below. Capturing the constructor's locals by reference
  // would leave the stored steps with dangling references once the constructor returns.
  RootContext* ctx = &context_;
  RootHostedAuthSession* hosted = &hostedAuthSession_;
  RootPairingAdmission* admission = &pairingAdmission_;
  RootKeyAuthorityMount* mount = &keyAuthorityMount;
  RootSessionBootstrap* bootstrap = &sessionBootstrap;
  RootPairedVaultUnlock* unlock = &pairedVaultUnlock;

  steps_.prepareCandidateRequest = [ctx](std::string clientType, UtcInstant now, std::string userId) {
    return runtimeOf(ctx).prepareDevicePairingCandidateRequest(std::move(clientType), now, std::move(userId));
  };
  steps_.resolveDeviceIdentity = [ctx](std::string userId) {
    return runtimeOf(ctx).resolveClientDeviceIdentityForUser(std::move(userId));
  };
  steps_.activateIssuedSession = [ctx](std::optional<std::string> email, ZelvaneUserSessionToken token) {
    return runtimeOf(ctx).activateIssuedSession(std::move(email), std::move(token));
  };
  RootRuntimeSession* runtime = &runtimeSession_;
  // Answers with a bool, while requireCurrentSession throws for the same question. Completion uses
  // this one to choose its own error, and the ticket guard uses the throwing one.
  steps_.holdsSession = [runtime](const ZelvaneRuntimeSession& session) {
    return runtime->isCurrentRuntimeSession(session, true);
  };
  steps_.requireCurrentSession = [runtime](const ZelvaneRuntimeSession& session) {
    runtime->requireCurrentRuntimeSession(session, true);
  };
  // Passes false where the two steps above pass true. revalidateForCredentialUnlock asks it last,
  // after the vault has been restored.
  steps_.holdsUnlockedSession = [runtime](const ZelvaneRuntimeSession& session) {
    return runtime->guardCurrentRuntimeSession(session, false);
  };
  steps_.requireVaultUnlock = [ctx](std::string userId) {
    return runtimeOf(ctx).requireVaultUnlock(std::move(userId));
  };
  // The restore in flight is looked up when the step is called, so a restore started after
  // construction is found too. Its failure is swallowed, and the session has to be tested
  // afterwards.
  steps_.awaitAuthenticationInFlight = [hosted] { return awaitRestoreQuietly(hosted->supabaseAuthSessionRestore()); };
  steps_.resolveAccessToken = [hosted](std::int64_t generation, std::string userId) {
    return hosted->resolvePairingSupabaseAccessTokenFallback(generation, {}, std::move(userId));
  };
  steps_.signCandidateChallenge = [ctx](ZelvaneDeviceAuthorizationChallenge challenge, std::string userId) {
    return apiClientOf(ctx).signCandidateDeviceAuthorizationChallenge(std::move(challenge), std::move(userId));
  };
  steps_.registerDevice = [ctx](RootNewDeviceRegistration call) { return registerWithClient(ctx, std::move(call)); };
  steps_.reconcileRegistration = [ctx](std::string accessToken, ZelvaneEmailCodeResolver resolver, std::string userId) {
    return apiClientOf(ctx).reconcileDeviceRegistration(std::move(accessToken), std::move(resolver), std::move(userId));
  };
  steps_.startSessionChallenge = [ctx](std::string accessToken, std::string deviceId, std::string userId) {
    return apiClientOf(ctx).startUserSessionChallenge(std::move(accessToken), std::move(deviceId), std::move(userId),
                                                      ZelvaneAccessChainMode::prefer);
  };
  steps_.signSessionChallenge = [ctx](ZelvaneDeviceAuthorizationChallenge challenge, std::string userId) {
    return apiClientOf(ctx).signUserSessionChallenge(std::move(challenge), std::move(userId));
  };
  steps_.completeSessionChallenge = [ctx](std::string accessToken, std::string challengeId, std::string signature,
                                          std::string userId, std::optional<std::string> code) {
    return apiClientOf(ctx).completeUserSessionChallenge(std::move(accessToken), std::move(challengeId),
                                                         std::move(signature), std::move(userId), std::move(code));
  };
  // The generation and the observation travel with the ticket because both the mount and the
  // pairing boundary need them.
  steps_.stageEnrollmentTicket =
      [mount, admission](ZelvaneRuntimeSession session, DeviceEnrollmentTicket ticket, std::function<void()> guard,
                         ZelvaneAuthFlowObservationPtr observation, std::int64_t generation) {
        return stageTicketMounted(mount, admission, std::move(session), std::move(ticket), std::move(guard),
                                  std::move(observation), generation);
      };
  steps_.completePairedVaultUnlock = [unlock](ZelvaneRuntimeSession session, std::int64_t generation,
                                              ZelvaneAuthFlowObservationPtr observation) {
    return unlock->completePairedDeviceVaultUnlock(std::move(session), generation, std::move(observation));
  };
  steps_.handleAuthenticated = [bootstrap](std::int64_t generation) {
    return bootstrap->handleAuthenticated(generation);
  };
}

// Waits for a running restore only if no hosted session is held yet. Returning normally does not
// promise a session: the restore may have failed or the step may be unset, so callers test for the
// session themselves.
QCoro::Task<void> RootNewDevicePairing::awaitHostedSession(std::int64_t generation) {
  requireCurrentAuthenticationAttempt(context_, generation);
  if (hostedAuthSession_.supabaseAuthSession() || !steps_.awaitAuthenticationInFlight) co_return;
  co_await awaitCurrentAuthenticationAttempt(context_, steps_.awaitAuthenticationInFlight(), generation);
}

// ---- Prepare

QCoro::Task<DevicePairingCandidateRequest> RootNewDevicePairing::prepareDevicePairingCandidateRequest(
    std::int64_t generation) {
  // Has two paths: without a held candidate it creates and stores one, otherwise it returns the
  // held candidate if that is still valid. Repeated calls within one attempt therefore give the
  // same request until it expires or the key changes.
  RootContext* context = &context_;
  co_await awaitHostedSession(generation);
  const auto& held = hostedAuthSession_.supabaseAuthSession();
  if (!held) throw StateError(kPairingHostedSessionRequired);
  // Copied, because the held session is only a reference into the hosted auth object and may
  // change during the awaits below.
  const std::string userId = held->user().id;
  co_await pairingAdmission_.awaitWindowsSessionSecurity(generation);
  // Read only after the session security wait, so changes made up to that point do not count
  // against this call. If the epoch is 7 here and 8 after a later await, the candidate state was
  // changed meanwhile and requireEpoch ends the call.
  const std::int64_t epoch = pairingAdmission_.windowsCandidateEpoch();
  auto requireEpoch = [this, epoch] {
    if (pairingAdmission_.windowsCandidateEpoch() != epoch) throwAuthenticationAttemptInvalidated();
  };
  const std::shared_ptr<DeviceSigningKeyStore> keyStore = context_.services.deviceSigningKeyStore;
  if (!keyStore) stepMissing("device signing key store");

  // Creation path. The epoch is tested after each await, so two overlapping calls cannot both go
  // on from the same empty state once one of them has moved the epoch.
  if (!pairingAdmission_.windowsCandidate()) {
    const DevicePairingCandidateRequest prepared = co_await awaitCurrentAuthenticationAttempt(
        *context,
        required(steps_.prepareCandidateRequest, "candidate request")(std::string(kCurrentDeviceClientType),
                                                                      context_.services.clock->now(), userId),
        generation);
    requireEpoch();
    // Read after the request was prepared, so the intent considered below is the one stored at
    // that point.
    const std::optional<DeviceSigningKeyMetadata> metadata =
        co_await awaitCurrentAuthenticationAttempt(*context, keyStore->readMetadata(userId), generation);
    requireEpoch();
    DevicePairingCandidateOptions options;
    options.clientOs = currentDevicePairingClientOs();
    options.supportsKeyAuthorityEnrollment = true;
    // An intent that does not fit this key and user makes requireMatches throw, and no candidate
    // is stored.
    if (metadata && metadata->registrationIntent) {
      metadata->registrationIntent->requireMatches(*metadata, userId);
      // Only a paired intent travels with the request; an initial one is local.
      if (metadata->registrationIntent->isPaired()) options.pairedRegistrationIntent = metadata->registrationIntent;
    }
    // The prepared request is rebuilt with the same id, key, install id, client type and expiry;
    // only the options come from here.
    DevicePairingCandidateRequest request(prepared.requestId(), prepared.candidatePublicKey(),
                                          prepared.clientInstallId(), prepared.clientType(), prepared.expiresAt(),
                                          options);
    // No suspension lies between the last epoch test and this store, so the tested state is still
    // the one being written to.
    pairingAdmission_.setWindowsCandidate(WindowsPairingCandidate{userId, request}, generation);
    co_return request;
  }

  // Path for a candidate that is already held. The stored key is read again, because it may have
  // been replaced or bound since the request was made.
  const std::optional<DeviceSigningKeyMetadata> metadata =
      co_await awaitCurrentAuthenticationAttempt(*context, keyStore->readMetadata(userId), generation);
  requireEpoch();
  // Taken after the await and as a copy. The copy also outlives the discard below, which would
  // affect a reference into the admission.
  const std::optional<WindowsPairingCandidate> candidate = pairingAdmission_.windowsCandidate();
  bool valid = candidate.has_value() && metadata.has_value();
  if (valid) {
    const DevicePairingCandidateRequest& request = candidate->request;
    const auto& requestIntent = request.pairedRegistrationIntent();
    const auto& storedIntent = metadata->registrationIntent;
    // The key must still be unbound, since a bound one already belongs to a registered device. The
    // last two conditions keep the intents in step. An intent in the request needs an equal stored
    // one, and a stored paired intent must be in the request. A stored initial intent with none in
    // the request passes; a paired one stored after the request was made does not.
    valid = candidate->userId == userId && pairingAdmission_.windowsCandidateGeneration() == generation &&
            !request.isExpired(context_.services.clock->now()) && !isBound(*metadata) &&
            metadata->clientInstallId == request.clientInstallId() &&
            metadata->publicKeyBase64Url == request.candidatePublicKey() &&
            request.clientType() == kCurrentDeviceClientType && request.supportsKeyAuthorityEnrollment() &&
            (!requestIntent || (storedIntent && storedIntent->sameIntent(*requestIntent))) &&
            (!(storedIntent && storedIntent->isPaired()) || requestIntent.has_value());
  }
  if (!valid) {
    // Discarding before the throw lets a later call take the creation path instead of failing on
    // the same candidate again.
    pairingAdmission_.discardWindowsCandidate();
    throw FormatException(kPairingRequestNoLongerCurrent);
  }
  co_return candidate->request;
}

void RootNewDevicePairing::discardDevicePairingCandidate(std::optional<std::string> candidatePayload,
                                                         std::int64_t generation) {
  // A call from an older attempt is ignored without an error, so late clean-up cannot remove the
  // candidate of a newer attempt.
  if (!isCurrentAuthenticationAttempt(context_, generation)) return;
  const auto& held = pairingAdmission_.windowsCandidate();
  // With a payload, only the candidate that encodes to it is discarded: if A is passed while B is
  // held, B stays. Without a payload, whatever is held is discarded.
  if (candidatePayload && (!held || held->request.encodedPayload() != *candidatePayload)) return;
  pairingAdmission_.discardWindowsCandidate();
}

// ---- Complete

QCoro::Task<ZelvaneRuntimeSession> RootNewDevicePairing::completeDevicePairingAuthorization(
    DevicePairingCandidateRequest candidateRequest, DevicePairingAuthorizationPackage authorizationPackage,
    std::int64_t generation, std::optional<std::string> emailOtp,
    ZelvaneZ2EmailOtpResolverPtr sessionEmailOtpResolver) {
  // The two payloads and the optional email code describe this pairing to the admission, which
  // runs the completion as the shared pairing. The session code resolver is not part of that
  // description and goes into the step alone.
  WindowsPairingInput input;
  input.kind = WindowsPairingInputKind::candidate;
  input.first = candidateRequest.encodedPayload();
  input.second = authorizationPackage.encodedPayload();
  input.third = emailOtp;
  // Captures copies and passes copies on, so the step does not depend on this method's parameters.
  // It stays a named local in the coroutine frame during the await.
  std::function<QCoro::Task<ZelvaneRuntimeSession>()> step = [this, generation, authorizationPackage, candidateRequest,
                                                              emailOtp, sessionEmailOtpResolver] {
    return completeSharedDevicePairingAuthorization(generation, authorizationPackage, candidateRequest, emailOtp,
                                                    sessionEmailOtpResolver);
  };
  ZelvaneRuntimeSession session =
      co_await pairingAdmission_.withWindowsSharedPairing<ZelvaneRuntimeSession>(std::move(input), generation, step);
  co_return session;
}

namespace {

// Supplies the email code when reconciliation has to answer a session challenge. It checks that
// the challenge is for the new device, asks the resolver, and returns a well-formed code.
// Otherwise it throws: expired, unavailable, cancelled and invalid each have their own failure
// value.
QCoro::Task<std::optional<std::string>> answerSessionChallenge(std::shared_ptr<NewDevicePairingCompletion> c,
                                                               ZelvaneDeviceAuthorizationChallenge challenge) {
  c->check();
  const std::string& deviceId = c->package.deviceId();
  // The new device authorizes its own session, so both device ids must be the package's device id
  // and both generations 1. An authorizing generation of 2, or a recovery authorization, means the
  // challenge belongs to something else.
  if (challenge.purpose() != ZelvaneDeviceAuthorizationPurpose::issueSession || challenge.userId() != c->userId ||
      challenge.deviceId() != deviceId || challenge.generation() != 1 ||
      challenge.clientInstallId() != c->candidate.clientInstallId() || challenge.authorizingDeviceId() != deviceId ||
      challenge.authorizingDeviceGeneration() != std::optional<std::int64_t>(1) ||
      challenge.recoveryAuthorizationId().has_value()) {
    throw FormatException(kPairingSessionChallengeChanged);
  }
  // The comparison is strict: a challenge that expires exactly now is already expired.
  if (!(challenge.expiresAt() > c->now()))
    throw ZelvaneZ2EmailOtpResolutionException(ZelvaneZ2EmailOtpFailure::expired);
  // Two cases end here: no resolver object at all, and a resolver object holding an empty
  // function.
  if (!c->sessionEmailOtpResolver || !*c->sessionEmailOtpResolver) {
    throw ZelvaneZ2EmailOtpResolutionException(ZelvaneZ2EmailOtpFailure::unavailable);
  }
  const int attempt = ++c->emailOtpAttempts;
  const ZelvaneZ2EmailOtpRequest request = zelvaneZ2EmailOtpRequestForChallenge(challenge, attempt);
  const std::optional<std::string> answer =
      co_await awaitCurrentAuthenticationAttempt(*c->context, (*c->sessionEmailOtpResolver)(request), c->generation);
  // The attempt or the challenge may have ended while the resolver was waiting, so both are tested
  // again. Expiry is tested before the answer, so a cancellation that arrives too late is reported
  // as expired.
  c->check();
  if (!(challenge.expiresAt() > c->now()))
    throw ZelvaneZ2EmailOtpResolutionException(ZelvaneZ2EmailOtpFailure::expired);
  if (!answer) throw ZelvaneZ2EmailOtpResolutionException(ZelvaneZ2EmailOtpFailure::cancelled);
  std::optional<std::string> code = detail::wellFormedEmailCode(*answer);
  if (!code) throw ZelvaneZ2EmailOtpResolutionException(ZelvaneZ2EmailOtpFailure::invalid);
  co_return code;
}

// The stored intent of an unfinished registration must be this pairing's.
void requireReconcilableIntent(const NewDevicePairingCompletion& c, const DeviceSigningKeyMetadata& key,
                               const ZelvaneDeviceAuthorizationChallenge& challenge) {
  // The caller must have made sure that an intent is stored; the optional is dereferenced without
  // a test here.
  const DeviceRegistrationIntent& intent = *key.registrationIntent;
  // Only a format mismatch is turned into the pairing's own message; other errors pass through
  // unchanged.
  try {
    intent.requireMatches(key, c.userId);
  } catch (const FormatException&) {
    throw FormatException(kPairingRegistrationIntentChanged);
  }
  bool same = intent.isPaired();
  if (same) {
    const auto& carried = c.candidate.pairedRegistrationIntent();
    // If the request carried an intent, the stored one must equal it. If it carried none, the
    // stored intent must have been written for this very challenge: with challenge id "c1" in the
    // package, an intent for "c2" is refused.
    same = carried ? carried->sameIntent(intent) : intent.challengeId == challenge.challengeId();
  }
  // Ties the intent to the package's device and authorizing device and to the candidate key's
  // hash. One difference is enough to stop the reconciliation.
  same = same && intent.deviceId == c.package.deviceId() &&
         intent.authorizingDeviceId == c.package.authorizingDeviceId() &&
         intent.authorizingDeviceGeneration == std::optional<std::int64_t>(c.package.authorizingDeviceGeneration()) &&
         intent.publicKeySha256Base64Url == c.candidate.candidatePublicKeySha256();
  if (!same) throw FormatException(kPairingRegistrationIntentChanged);
}

}  // namespace

// Carries out the completion in the numbered steps below. Shared state sits in a
// NewDevicePairingCompletion, and most steps go through its checked(), so each of them starts from
// a pairing that was still current when the step before it ended.
QCoro::Task<ZelvaneRuntimeSession> RootNewDevicePairing::completeSharedDevicePairingAuthorization(
    std::int64_t generation, DevicePairingAuthorizationPackage package, DevicePairingCandidateRequest candidate,
    std::optional<std::string> emailOtp, ZelvaneZ2EmailOtpResolverPtr sessionEmailOtpResolver) {
  // Read before the first suspension, because it comes from ambient state that may belong to
  // another flow after the coroutine resumes.
  const ZelvaneAuthFlowObservationPtr observation = currentZelvaneAuthFlowObservation();
  co_await awaitHostedSession(generation);
  const auto& held = hostedAuthSession_.supabaseAuthSession();
  if (!held) throw StateError(kPairingHostedSessionRequired);

  // Shared ownership is needed because the email code provider and the ticket guard below keep
  // this state inside callbacks.
  auto c = std::make_shared<NewDevicePairingCompletion>(std::move(candidate), std::move(package));
  c->context = &context_;
  c->hosted = &hostedAuthSession_;
  c->admission = &pairingAdmission_;
  c->alive = context_.alive;
  c->generation = generation;
  c->userId = held->user().id;
  c->hostedSessionId = requireSupabaseAuthSessionId(*held);
  c->email = held->user().email;
  c->sessionEmailOtpResolver = std::move(sessionEmailOtpResolver);
  // The ids were only just read, so this first check mainly establishes that the admission holds
  // exactly this candidate for this user and generation.
  c->check();

  // 2. The package answers this candidate.
  c->package.requireCandidateMatch(c->candidate, c->now());

  // 3. A hosted-auth access token.
  const std::optional<std::string> accessToken =
      co_await c->checked(required(steps_.resolveAccessToken, "access token")(generation, c->userId));
  // An empty token is treated like a missing one, before anything is signed or sent.
  if (!accessToken || accessToken->empty()) throw StateError(kPairingAccessTokenUnavailable);

  // 4. This installation is still the candidate.
  const ZelvaneClientDeviceIdentity identity =
      co_await c->checked(required(steps_.resolveDeviceIdentity, "device identity")(c->userId));
  if (identity.clientInstallId != c->candidate.clientInstallId() ||
      identity.publicKey != c->candidate.candidatePublicKey()) {
    throw StateError(kPairingRequestNoLongerMatchesDevice);
  }

  // 5. The challenge the authorizing device answered, signed with the candidate key.
  const ZelvaneDeviceAuthorizationChallenge challenge =
      ZelvaneDeviceAuthorizationChallenge::fromPairingAuthorizationPackage(c->package, c->userId);
  const std::string candidateSignature =
      co_await c->checked(required(steps_.signCandidateChallenge, "candidate signature")(challenge, c->userId));

  // 6. Register.
  auto issued = std::make_shared<std::optional<ZelvaneUserSessionToken>>();
  // The fields are given by position and must follow the order in RootNewDeviceRegistration;
  // swapped strings would still compile. The last one is a callback that stores a token issued
  // during registration in a shared holder, so the token arrives separately from the returned
  // device.
  RootNewDeviceRegistration registration{*accessToken,
                                         candidateSignature,
                                         challenge,
                                         emailOtp,
                                         identity.deviceLabel,
                                         c->package.authorizationSignature(),
                                         c->candidate.clientType(),
                                         c->userId,
                                         [issued](const ZelvaneUserSessionToken& token) { *issued = token; }};
  std::optional<ZelvaneDevice> device;
  std::exception_ptr transportFailure;
  {
    // Errors are kept in exception pointers because co_await is not allowed inside a catch block.
    // Only a transport error is set aside for step 7; any other error is thrown again right away.
    std::exception_ptr failure;
    try {
      device = co_await awaitCurrentAuthenticationAttempt(
          context_, required(steps_.registerDevice, "registration")(registration), generation);
    } catch (const HttpTransportException&) {
      transportFailure = std::current_exception();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    // Runs after a transport error as well as after success, which is why the registration does
    // not go through checked().
    c->check();
  }

  // 7. No answer from the server: the registration may have gone through.
  std::optional<ZelvaneUserSessionToken> reconciled;
  if (transportFailure) {
    const DeviceSigningKeyMetadata key = co_await c->readOriginalKey();
    // A bound key or a missing intent leaves no unfinished registration to reconcile, so the
    // caller gets the original transport error.
    if (isBound(key) || !key.registrationIntent) std::rethrow_exception(transportFailure);
    requireReconcilableIntent(*c, key, challenge);
    // Reconciliation numbers its code requests from 1.
    c->emailOtpAttempts = 0;
    // Owns a share of the completion state, so the state lives as long as the client keeps the
    // provider.
    ZelvaneEmailCodeResolver provider = [c](ZelvaneDeviceAuthorizationChallenge sessionChallenge) {
      return answerSessionChallenge(c, std::move(sessionChallenge));
    };
    reconciled = co_await c->checked(
        required(steps_.reconcileRegistration, "reconciliation")(*accessToken, provider, c->userId));
    // When reconciliation finds no session either, the transport error is the one reported.
    if (!reconciled) std::rethrow_exception(transportFailure);
  }

  // 8. The registered device is the authorized candidate.
  if (device && (device->deviceId != c->package.deviceId() || device->userId != c->userId ||
                 device->keyGeneration != 1 || device->clientInstallId != c->candidate.clientInstallId() ||
                 device->publicKey != c->candidate.candidatePublicKey())) {
    // After a transport error there is no device and this comparison is skipped. The token and the
    // stored key are still tested in steps 10 and 11.
    throw FormatException(kPairingRegisteredDeviceMismatch);
  }

  // 9. The session the server issued, else one asked for now.
  std::optional<ZelvaneUserSessionToken> token = reconciled ? reconciled : *issued;
  // A reconciled token wins, then one delivered by the registration callback. With neither, a
  // session challenge is run for the registered device, which needs a device id; a registration
  // step that returned nullopt therefore fails here.
  if (!token) {
    if (!device) throw FormatException(kPairingRegisteredDeviceMismatch);
    const ZelvaneDeviceAuthorizationChallenge sessionChallenge = co_await c->checked(
        required(steps_.startSessionChallenge, "session challenge")(*accessToken, device->deviceId, c->userId));
    const std::string signature =
        co_await c->checked(required(steps_.signSessionChallenge, "session signature")(sessionChallenge, c->userId));
    // Copied out of the steps, so the completer below owns what it calls.
    auto complete = required(steps_.completeSessionChallenge, "session completion");
    // The email code is the only open argument; the rest is captured by value and copied on each
    // call. The helper can thus call it without a code or again with one, for the same challenge
    // and signature.
    std::function<QCoro::Task<ZelvaneUserSessionToken>(std::optional<std::string>)> completer =
        [complete, accessToken = *accessToken, challengeId = sessionChallenge.challengeId(), signature,
         userId = c->userId](std::optional<std::string> code) {
          return complete(accessToken, challengeId, signature, userId, std::move(code));
        };
    ZelvaneUserSessionToken completed =
        co_await c->checked(completeZelvaneZ2ChallengeWithEmailOtp<ZelvaneUserSessionToken>(
            sessionChallenge, completer, c->sessionEmailOtpResolver, *context_.services.clock));
    token = std::move(completed);
  }
  // A token object with an empty session token counts as no session.
  if (!token || token->sessionToken.empty()) throw FormatException(kPairingSessionNotIssued);

  // 10. The token is the paired candidate's.
  if (token->userId != c->userId || token->deviceId != c->package.deviceId() || token->deviceGeneration != 1) {
    // A new registration has generation 1, so a token for generation 2 is refused even if its user
    // and device match.
    throw FormatException(kPairingIssuedSessionMismatch);
  }

  // 11. The key is bound to it.
  const DeviceSigningKeyMetadata bound = co_await c->readOriginalKey();
  // The metadata was read from the store again for this test. Device, generation and session must
  // all be recorded with the key before the token is activated; otherwise the session and the key
  // that should back it would disagree.
  if (bound.deviceId != token->deviceId || bound.generation != token->deviceGeneration ||
      bound.sessionId != token->sessionId) {
    throw FormatException(kPairingSessionKeyMismatch);
  }

  // 12. Activate it.
  const ZelvaneRuntimeSession session =
      co_await c->checked(required(steps_.activateIssuedSession, "session activation")(c->email, *token));
  // Activation returning a session is not enough: the runtime must also hold it as the current
  // one.
  if (!required(steps_.holdsSession, "runtime session")(session)) throwAuthenticationAttemptInvalidated();

  // 13. The enrolment ticket the package carries.
  if (const auto& ticket = c->package.deviceEnrollmentTicket()) {
    auto requireSession = required(steps_.requireCurrentSession, "runtime session");
    // Handed to the mount and to the staging call, so they can test the pairing and the session at
    // moments this method does not see. It holds copies and a share of the completion state.
    std::function<void()> guard = [c, requireSession, session] {
      c->check();
      requireSession(session);
    };
    // Skipped when the package carries no ticket. The await does not go through checked(), so the
    // three lines after it do the testing.
    co_await required(steps_.stageEnrollmentTicket, "enrolment ticket")(session, *ticket, guard, observation,
                                                                        generation);
    // Only the exception matters here, not the returned metadata: the key must still be the
    // candidate's after the staging.
    co_await c->readOriginalKey();
    c->check();
    requireSession(session);
  }
  co_return session;
}

// ---- After the pairing

bool RootNewDevicePairing::stillCurrentForCredentialUnlock(const std::shared_ptr<const WindowsPairingIntent>& snapshot,
                                                           const ZelvaneRuntimeSession& session,
                                                           std::int64_t generation) const {
  // Used as a yes-or-no question while the unlock is being decided, so an exception from any test
  // below counts as "no" and does not escape.
  try {
    if (!context_.alive->isAlive() || !context_.mounted || context_.disposed) return false;
    if (generation != context_.authenticationGeneration) return false;
    // Compares pointers, not contents: a new pairing intent with equal fields is still a different
    // pairing. An empty snapshot also fails.
    if (!snapshot || pairingAdmission_.windowsSharedPairing() != snapshot) return false;
    if (!(UtcInstant::fromMicroseconds(snapshot->expiresAtUtcMicroseconds) > context_.services.clock->now())) {
      return false;
    }
    const WindowsPairingAdmissionController* controller = pairingAdmission_.windowsPairingAdmission();
    if (controller == nullptr || !controller->canContinueWithoutPresence()) return false;
    // An unset step gives false here, where required() would throw.
    if (!steps_.holdsSession || !steps_.holdsSession(session)) return false;
    const ZelvaneAppState* state = context_.services.appState;
    return state != nullptr && state->vaultReleaseMaterialsConfirmed();
  } catch (...) {
    return false;
  }
}

QCoro::Task<void> RootNewDevicePairing::revalidateWindowsCommit(WindowsPairingIntent intent,
                                                                ZelvaneRuntimeSession session,
                                                                std::int64_t generation) {
  // Reads the hosted session and the device key again and compares them with the intent and the
  // runtime session. The intent and the session are values in this frame, so changes to the
  // admission during the awaits do not alter what is compared.
  RootContext* context = &context_;
  std::exception_ptr failure;
  try {
    // The held session is dropped first, so the comparison below uses what the restore brings back
    // and not the old object.
    hostedAuthSession_.forgetSupabaseAuthSession();
    co_await awaitCurrentAuthenticationAttempt(*context, hostedAuthSession_.restoreSupabaseAuthSession(intent),
                                               generation);
    const auto& restored = hostedAuthSession_.supabaseAuthSession();
    if (!restored || restored->user().id != intent.userId ||
        requireSupabaseAuthSessionId(*restored) != intent.hostedAuthSessionId ||
        !(UtcInstant::fromMicroseconds(intent.expiresAtUtcMicroseconds) > context_.services.clock->now())) {
      throw WindowsPairingInvalidated();
    }
    const std::shared_ptr<DeviceSigningKeyStore> keyStore = context_.services.deviceSigningKeyStore;
    if (!keyStore) throw WindowsPairingInvalidated();
    const std::optional<DeviceSigningKeyMetadata> metadata =
        co_await awaitCurrentAuthenticationAttempt(*context, keyStore->readMetadata(intent.userId), generation);
    // Here the key must be bound, the reverse of the test during preparation, and bound to exactly
    // this session's device, generation and session id.
    if (!metadata || metadata->clientInstallId != intent.clientInstallId ||
        metadata->publicKeyBase64Url != intent.devicePublicKey || !isBound(*metadata) ||
        metadata->deviceId != session.deviceId() || metadata->generation != session.deviceGeneration() ||
        metadata->sessionId != session.sessionId()) {
      throw WindowsPairingInvalidated();
    }
    if (!required(steps_.holdsSession, "runtime session")(session)) throw WindowsPairingInvalidated();
    requireCurrentAuthenticationAttempt(context_, generation);
  } catch (...) {
    failure = std::current_exception();
  }
  // All failures, including a lost attempt or a store error, reach the caller as
  // WindowsPairingInvalidated; the original error is not passed on.
  if (failure) throw WindowsPairingInvalidated();
}

QCoro::Task<PairedVaultRestoreResult> RootNewDevicePairing::runPairingVaultUnlock(
    ZelvaneRuntimeSession session, std::int64_t generation, ZelvaneAuthFlowObservationPtr observation) {
  RootContext* context = &context_;
  // Tests the attempt, the session and the shared pairing before anything is changed, so a stale
  // call leaves the vault state and the app lock alone.
  requireCurrentAuthenticationAttempt(context_, generation);
  const auto requireSession = required(steps_.requireCurrentSession, "runtime session");
  requireSession(session);
  if (!pairingAdmission_.windowsSharedPairing() || pairingAdmission_.windowsSharedPairingGeneration() != generation) {
    throwAuthenticationAttemptInvalidated();
  }
  if (ZelvaneAppState* state = context_.services.appState) state->clearVaultState();
  // The vault-unlock requirement is set before the app is locked and the paired unlock starts. The
  // session is tested again afterwards, because it may have been replaced during this await.
  co_await awaitCurrentAuthenticationAttempt(
      *context, required(steps_.requireVaultUnlock, "vault-unlock gate")(session.userId()), generation);
  requireSession(session);
  if (ZelvaneAppLockController* appLock = context_.services.appLock) appLock->lockForSessionTransition();
  auto unlock = required(steps_.completePairedVaultUnlock, "paired vault unlock");
  // The action holds its own copies, and the unlock runs while activity rotation is deferred for
  // this session, so the session it was started with remains the one it works on.
  std::function<QCoro::Task<PairedVaultRestoreResult>()> action = [unlock, session, generation, observation] {
    return unlock(session, generation, observation);
  };
  PairedVaultRestoreResult result = co_await leaseRenewal_.withActivityRotationDeferred(session, action);
  co_return result;
}

QCoro::Task<bool> RootNewDevicePairing::revalidateForCredentialUnlock(
    std::shared_ptr<const WindowsPairingIntent> snapshot, ZelvaneRuntimeSession session, std::int64_t generation) {
  // The snapshot is dereferenced below and must not be null; finishRestoredPairing ensures this.
  // Session security is awaited on both sides, because the revalidation in between suspends and
  // new security work may start meanwhile. A mismatch found there throws, while a session or vault
  // state that no longer fits returns false.
  co_await pairingAdmission_.awaitWindowsSessionSecurity(generation);
  co_await revalidateWindowsCommit(*snapshot, session, generation);
  co_await pairingAdmission_.awaitWindowsSessionSecurity(generation);
  const ZelvaneAppState* state = context_.services.appState;
  co_return required(steps_.holdsUnlockedSession, "runtime session")(session) && state != nullptr &&
      state->vaultReleaseMaterialsConfirmed();
}

QCoro::Task<void> RootNewDevicePairing::finishRestoredPairing(ZelvaneRuntimeSession session, std::int64_t generation) {
  // Keeps the pairing intent alive and fixes its identity; stillCurrent later compares the
  // admission's pointer with this one.
  const std::shared_ptr<const WindowsPairingIntent> snapshot = pairingAdmission_.windowsSharedPairing();
  if (!snapshot || pairingAdmission_.windowsSharedPairingGeneration() != generation) {
    throwAuthenticationAttemptInvalidated();
  }
  RootNewDevicePairing* self = this;
  // Both callbacks use a raw pointer to this object, which must exist as long as the app lock can
  // call them. The first is a synchronous test, the second does the full asynchronous
  // revalidation.
  std::function<bool()> stillCurrent = [self, snapshot, session, generation] {
    return self->stillCurrentForCredentialUnlock(snapshot, session, generation);
  };
  std::function<QCoro::Task<bool>()> revalidate = [self, snapshot, session, generation] {
    return self->revalidateForCredentialUnlock(snapshot, session, generation);
  };
  bool unlocked = false;
  if (ZelvaneAppLockController* appLock = context_.services.appLock) {
    unlocked = co_await appLock->completeCredentialUnlock(stillCurrent, revalidate);
  } else {
    // Without an app lock the revalidation still runs, once.
    unlocked = co_await revalidate() && stillCurrent();
  }
  // On refusal the shared pairing is not cleared here; the throw leads
  // handleDevicePairingCompleted to its purge.
  if (!unlocked) throwAuthenticationAttemptInvalidated();
  // Must come after the unlock: stillCurrent requires the admission to hold the snapshot and would
  // return false if it were cleared earlier. Hydration starts once the pairing is gone.
  pairingAdmission_.clearWindowsSharedPairing();
  co_await awaitCurrentAuthenticationAttempt(
      context_, required(steps_.handleAuthenticated, "authenticated hydration")(generation), generation);
}

// Unlocks the vault after a completed pairing, reports the outcome and, if the vault was restored,
// finishes the pairing. Errors are held back until the purge and the owner clean-up are done, then
// thrown on.
QCoro::Task<PairedVaultRestoreResult> RootNewDevicePairing::handleDevicePairingCompleted(ZelvaneRuntimeSession session,
                                                                                         std::int64_t generation) {
  // A copy in this frame, since the root and this object may be gone when an await below resumes.
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  const ZelvaneAuthFlowObservationPtr observation = currentZelvaneAuthFlowObservation();
  ZelvanePairingObservationOwner* addedOwner = nullptr;
  if (ZelvanePairingObservationOwner* owner = observation ? observation->pairingOwner() : nullptr) {
    if (owner->rootState() == pairingAdmission_.pairingObservationRoot() &&
        !pairingAdmission_.pairingObservationOwners().contains(owner)) {
      pairingAdmission_.handlePairingObservationOwnerChanged(*owner, true);
      // Remembered only if this call really added the owner. One that was registered before is
      // left registered at the end.
      if (pairingAdmission_.pairingObservationOwners().contains(owner)) addedOwner = owner;
    }
  }

  std::optional<PairedVaultRestoreResult> result;
  std::exception_ptr failure;
  try {
    RootNewDevicePairing* self = this;
    std::function<QCoro::Task<PairedVaultRestoreResult>()> body = [self, session, generation, observation] {
      return self->runPairingVaultUnlock(session, generation, observation);
    };
    std::exception_ptr stageFailure;
    try {
      emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::start,
                                    ZelvaneAuthFlowStage::pairingVaultUnlock);
      result = co_await body();
    } catch (...) {
      stageFailure = std::current_exception();
    }
    // Reports errors of the unlock stage only. A later error in finishRestoredPairing comes after
    // the stage outcome was emitted and skips this report. The alive test guards the access to the
    // admission.
    if (stageFailure) {
      if (alive->isAlive()) {
        pairingAdmission_.emitPairingBoundaryFailure(observation, ZelvaneAuthFlowStage::pairingVaultUnlock,
                                                     stageFailure, generation);
      }
      std::rethrow_exception(stageFailure);
    }
    ZelvaneAuthFlowOutcome outcome = ZelvaneAuthFlowOutcome::success;
    switch (*result) {
      case PairedVaultRestoreResult::restored:
        outcome = ZelvaneAuthFlowOutcome::success;
        break;
      case PairedVaultRestoreResult::missingMaterials:
        outcome = ZelvaneAuthFlowOutcome::missingMaterials;
        break;
      case PairedVaultRestoreResult::staleSession:
        outcome = ZelvaneAuthFlowOutcome::staleSession;
        break;
      case PairedVaultRestoreResult::authorizationRequired:
        outcome = ZelvaneAuthFlowOutcome::authorizationRequired;
        break;
    }
    emitZelvaneAuthFlowDiagnostic(observation, outcome, ZelvaneAuthFlowStage::pairingVaultUnlock);
    // The other three results are normal returns: nothing is thrown, nothing is purged, and the
    // shared pairing stays held for the caller to act on.
    if (*result == PairedVaultRestoreResult::restored) co_await finishRestoredPairing(session, generation);
  } catch (...) {
    failure = std::current_exception();
  }
  // The alive test comes first because the others read the context. If the failure belongs to
  // generation 4 and the context is already at 5, the purge is skipped, since it would hit the
  // newer attempt's state.
  if (failure && alive->isAlive() && generation == context_.authenticationGeneration && !context_.disposed) {
    try {
      co_await pairingAdmission_.purgeForWindowsSecurityFailure();
    } catch (...) {
      // The original failure passes on.
    }
  }
  // Tested again because the purge may have suspended and the root may have gone in that time.
  if (addedOwner != nullptr && alive->isAlive())
    pairingAdmission_.handlePairingObservationOwnerChanged(*addedOwner, false);
  if (failure) std::rethrow_exception(failure);
  // Set whenever no failure was recorded, since the unlock either stored a result or threw.
  co_return *result;
}

}  // namespace zelvane
