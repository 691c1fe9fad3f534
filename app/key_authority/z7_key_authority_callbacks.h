// The one object through which the owner-key saga, the heartbeat run and
// device enrolment reach both the app server and the Key Authority. It is
// never long-lived: the application root mounts it for one piece of
// protected work (z7_key_authority_mount.h) and disposes the mount after.
// Immutable after construction; every member but the two clients is
// optional, and operations that need a missing one fail as documented.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <QCoroTask>

#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/api/heartbeat/z7_heartbeat_execution_result.h"
#include "app/api/onboarding/zelvane_onboarding_records.h"
#include "app/api/onboarding/zelvane_z7_expired_onboarding_completion.h"
#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_records.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "app/key_authority/enrollment/key_authority_device_enrollment_client.h"
#include "app/key_authority/heartbeat/z7_heartbeat_api_boundary.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_run.h"
#include "app/key_authority/heartbeat/z7_heartbeat_run_credentials.h"
#include "app/key_authority/native/key_authority_runtime.h"
#include "app/key_authority/onboarding/z7_terminal_onboarding.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/key_authority/z7_key_authority_step_up.h"
#include "app/key_authority/z7_lifecycle_api_boundary.h"
#include "app/vault_crypto/owner_key/key_authority_factor_lease.h"

namespace zelvane {

// ----- level-2 recovery -----
struct Z7Level2ReleasedOwnerKeyShares;
// ----- end of level-2 recovery -----

class SecureRandom;

// No retained enrolment ticket can still be committed: a trusted device must
// authorize this installation again. Every earlier attempt stays retained.
class DeviceEnrollmentRenewalRequired : public ZelvaneException {
 public:
  DeviceEnrollmentRenewalRequired(DeviceEnrollmentTicket originalTicket, std::vector<DeviceEnrollmentTicket> attempts)
      : ZelvaneException("Fresh trusted-device authorization is required; prior enrollment attempts remain retained."),
        originalTicket_(std::move(originalTicket)),
        attempts_(std::move(attempts)) {}
  const DeviceEnrollmentTicket& originalTicket() const { return originalTicket_; }
  const std::vector<DeviceEnrollmentTicket>& attempts() const { return attempts_; }

 private:
  DeviceEnrollmentTicket originalTicket_;
  std::vector<DeviceEnrollmentTicket> attempts_;
};

// The identity of this installation's active device key.
struct Z7OwnerPurgeContext {
  std::string userId;
  std::string deviceId;
  std::int64_t deviceGeneration = 0;
  std::string clientInstallId;
  // {"alg": "EdDSA", "crv": "Ed25519", "kty": "OKP", "use": "sig", "x": <public key>}
  Json publicJwk;
};

// A new random UUID version 4 in lowercase canonical text.
std::string newZ7UuidV4(SecureRandom& random);
// FormatException "<name> must be a canonical UUID v4." unless the value is a
// lowercase canonical version-4 UUID of the RFC 4122 variant.
void requireZ7UuidV4(std::string_view value, std::string_view name);

inline constexpr char kZ7LiveFactorEmailCodeRequired[] =
    "Z7 live-factor authorization requires the current email code.";

// ----- owner-key candidate operations -----
inline constexpr char kZ7OwnerKeyEmailCodeRequired[] = "Z7 owner-key authorization requires the current email code.";

// The device's authorization of one owner-key operation: the server's
// challenge, the device signature over it and the e-mail code (none when the
// challenge needs none).
struct Z7OwnerKeyOperationAuthorization {
  ZelvaneDeviceAuthorizationChallenge challenge;
  std::string authorizationSignature;
  std::optional<std::string> emailOtp;
};

// What an acknowledged onboarding commit gives: the verified committed
// lifecycle receipt of the commit.
struct Z7OnboardingCommitAcknowledgementResult {
  KeyAuthorityLifecycleReceipt committedReceipt;
};

// One lifecycle transition of a candidate. A transition ignores the members
// it does not take: an activation has no expected or next state; a safety
// hold no candidate generation id, expected generation or next state; the
// acknowledged commit always uses mode "prefer", expected generation 0 and
// HETZNER_ACTIVATED to COMMITTED; advance and activation check no session.
struct Z7CandidateTransition {
  std::optional<ZelvaneAccessChainMode> accessChainMode;
  std::string keyAuthorityAccessToken;
  std::string candidateGenerationId;
  ZelvaneEmailOtpResolver emailOtpResolver;
  std::string evidenceSha256;
  std::int64_t expectedGeneration = 0;
  KeyAuthorityCandidateState expectedState = KeyAuthorityCandidateState::reserved;
  std::string factorReference;
  KeyAuthorityCandidateState nextState = KeyAuthorityCandidateState::reserved;
  std::string operationId;
  Z7RequireCurrentSession requireCurrentSession;
  std::string sessionToken;
  std::optional<std::string> stepUpAccessToken;
  std::string userId;
};
// ----- end of owner-key candidate operations -----

// The arguments of one live factor lease.
struct Z7LiveFactorLeaseRequest {
  std::optional<ZelvaneAccessChainMode> accessChainMode;
  std::string keyAuthorityAccessToken;
  ZelvaneEmailOtpResolver emailOtpResolver;
  std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver;
  std::string idempotencyKey;
  std::string operationId;
  Z7RequireCurrentSession requireCurrentSession;
  std::string sessionToken;
  std::optional<std::string> stepUpAccessToken;
  std::string userId;
};

class Z7KeyAuthorityCallbacks final : public std::enable_shared_from_this<Z7KeyAuthorityCallbacks> {
 public:
  using InstallationKeyOperation = std::function<QCoro::Task<KeyAuthorityInstallationKey>()>;
  using FactorLeaseOpener = std::function<QCoro::Task<std::shared_ptr<KeyAuthorityFactorLease>>(
      KeyAuthoritySealedFactorResponse, std::shared_ptr<ZelvaneAuthFlowFailureObserver>)>;

  struct Options {
    std::shared_ptr<KeyAuthorityDeviceEnrollmentClient> deviceEnrollmentClient;
    std::shared_ptr<const DeviceEnrollmentJournal> deviceEnrollmentJournal;
    InstallationKeyOperation installationKeyResolver;
    InstallationKeyOperation installationKeyReader;
    FactorLeaseOpener factorLeaseOpener;
    std::optional<Z7OwnerPurgeContext> ownerPurgeContext;
    std::shared_ptr<Z7HeartbeatRunCredentialsResolver> heartbeatRunCredentialsResolver;
    // ----- owner-key candidate operations -----
    // Called with the onboarding commit acknowledgement's body copy right
    // after it was zero-filled, while it is still alive; for tests that read
    // the bytes. None by default.
    std::function<void(ByteView)> acknowledgementBodyWipeObserver;
    // ----- end of owner-key candidate operations -----
  };

  // The clock, scheduler and random source must outlive the callbacks.
  static std::shared_ptr<Z7KeyAuthorityCallbacks> create(std::shared_ptr<Z7KeyAuthorityAppServer> appServer,
                                                         std::shared_ptr<KeyAuthorityClient> keyAuthorityClient,
                                                         const Clock& clock, Scheduler& scheduler, SecureRandom& random,
                                                         Options options = {});

  const std::shared_ptr<Z7KeyAuthorityAppServer>& appServer() const { return appServer_; }
  const std::shared_ptr<KeyAuthorityClient>& keyAuthorityClient() const { return keyAuthorityClient_; }
  const Options& options() const { return options_; }
  const std::optional<Z7OwnerPurgeContext>& ownerPurgeContext() const { return options_.ownerPurgeContext; }
  const ZelvaneZ7LifecycleApiBoundary& lifecycleBoundary() const { return lifecycleBoundary_; }
  const ZelvaneZ7LifecycleApiBoundary& expiredOnboardingBoundary() const { return expiredOnboardingBoundary_; }
  const ZelvaneZ7LifecycleApiBoundary& releaseHeadBoundary() const { return releaseHeadBoundary_; }
  const ZelvaneZ7LifecycleApiBoundary& onboardingAccessBoundary() const { return onboardingAccessBoundary_; }
  const ZelvaneZ7LifecycleApiBoundary& heartbeatBoundary() const { return heartbeatBoundary_; }
  const Clock& clock() const { return clock_; }
  Scheduler& scheduler() const { return scheduler_; }
  std::string newUuidV4() const;

  // Stages an enrolment ticket this installation received in its journal.
  QCoro::Task<void> stageDeviceEnrollmentTicket(DeviceEnrollmentTicket ticket,
                                                Z7RequireCurrentSession requireCurrentSession) const;

  // Finishes any open enrolment of this installation, has the app server
  // authorize a live factor lease, reserves and consumes it at the Key
  // Authority, opens the sealed factor and runs `action` with the lease. The
  // lease is disposed after the action, however it ends.
  template <typename Result>
  QCoro::Task<Result> withOpenedLiveFactorLease(
      Z7LiveFactorLeaseRequest request, std::function<QCoro::Task<Result>(KeyAuthorityFactorLease&)> action) const {
    auto self = shared_from_this();
    const Z7RequireCurrentSession check = request.requireCurrentSession;
    std::shared_ptr<KeyAuthorityFactorLease> lease = co_await openLiveFactorLease(request);
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    std::optional<Stored> result;
    std::exception_ptr failure;
    try {
      if (check) check();
      if constexpr (std::is_void_v<Result>) {
        co_await action(*lease);
        result.emplace(true);
      } else {
        result.emplace(co_await action(*lease));
      }
      if (check) check();
    } catch (...) {
      failure = std::current_exception();
    }
    lease->dispose();
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<Result>) {
      Result value = std::move(*result);
      co_return value;
    }
  }

  // ----- owner-key candidate operations -----
  // The runtime's installation key; ZelvaneApiConfigurationException
  // "Z7 installation key is unavailable." without a resolver.
  QCoro::Task<KeyAuthorityInstallationKey> resolveInstallationKey() const;
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> readOperation(std::string operationId, std::string sessionToken,
                                                        std::string userId) const;
  // Starts the server's challenge (no access chain with a recovery
  // authorization id or without a mode; else scope "onboarding-reserve"),
  // signs it and asks for the e-mail code when the challenge needs one.
  QCoro::Task<Z7OwnerKeyOperationAuthorization> authorizeOwnerKeyOperation(
      std::optional<std::string> recoveryAuthorizationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId,
      std::optional<ZelvaneAccessChainMode> accessChainMode, ZelvaneEmailOtpResolver emailOtpResolver) const;
  // Reserves the operation; with an e-mail challenge and a resolver the post
  // runs inside the e-mail step-up. ArgumentError "Z7 owner-key email
  // challenge does not match the reservation request." first.
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> reserveOperation(
      ZelvaneDeviceAuthorizationChallenge challenge, ZelvaneEmailOtpResolver emailOtpResolver,
      ZelvaneZ7OwnerKeyOperationRequest request, Z7RequireCurrentSession requireCurrentSession,
      std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId) const;
  // Reports the CANDIDATE_PREPARED receipt with the wrapper (unpadded
  // base64url of its UTF-8 bytes) to the app server.
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeCandidatePrepared(std::string encodedOwnerKeyWrapper,
                                                                 KeyAuthorityOperationReceipt receipt,
                                                                 std::string sessionToken, std::string userId) const;
  // Forwards the operation's reserve_candidate body to the Key Authority
  // (failures reported at stage z7ReserveBinding) and checks that the
  // sealed factor belongs to the operation and the candidate generation:
  // FormatException "Z7 candidate-factor reservation does not match its
  // operation." otherwise.
  QCoro::Task<KeyAuthoritySealedFactorResponse> reserveCandidateFactor(
      std::string keyAuthorityAccessToken, std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver,
      ZelvaneZ7OwnerKeyOperation operation, std::string userId) const;
  // Reserves the candidate factor, opens it (failures reported at stage
  // z7RecipientOpen) and runs `action` with the response and the lease; the
  // lease is disposed after the action, however it ends.
  template <typename Result>
  QCoro::Task<Result> withOpenedCandidateFactor(
      std::function<QCoro::Task<Result>(const KeyAuthoritySealedFactorResponse&, KeyAuthorityFactorLease&)> action,
      std::string keyAuthorityAccessToken, std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver,
      ZelvaneZ7OwnerKeyOperation operation, Z7RequireCurrentSession requireCurrentSession, std::string userId) const {
    auto self = shared_from_this();
    CandidateFactor opened =
        co_await openCandidateFactor(std::move(keyAuthorityAccessToken), std::move(failureObserver),
                                     std::move(operation), requireCurrentSession, std::move(userId));
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    std::optional<Stored> result;
    std::exception_ptr failure;
    try {
      if (requireCurrentSession) requireCurrentSession();
      if constexpr (std::is_void_v<Result>) {
        co_await action(opened.response, *opened.lease);
        result.emplace(true);
      } else {
        result.emplace(co_await action(opened.response, *opened.lease));
      }
      if (requireCurrentSession) requireCurrentSession();
    } catch (...) {
      failure = std::current_exception();
    }
    opened.lease->dispose();
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<Result>) {
      Result value = std::move(*result);
      co_return value;
    }
  }

  // The values of complete_candidate the caller supplies; the rest come
  // from the server operation and the reservation.
  struct CompleteCandidateValues {
    std::string authIntentSha256;
    std::string authorityBindingSha256;
    std::string candidateVerifierSha256;
    UtcInstant challengeIssuedAt;
    std::string challengeNonce;
    std::optional<std::string> currentKeyProofSignature;
    std::optional<std::string> currentKeyProofTranscriptSha256;
    std::string deathMaterialRootSha256;
    std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver;
    std::string z7IntentSha256;
    std::string packageRootSha256;
    std::string passwordKdfSha256;
    KeyAuthorityPurpose purpose = KeyAuthorityPurpose::onboarding;
    std::string wrapperSha256;
  };
  // The Key Authority's complete_candidate; FormatException "Unsupported Z7
  // owner-key step-up policy." for a policy text other than "MFA_AAL2",
  // "DEVICE_EMAIL_RECENT" or "DEVICE_EMAIL_CHAIN".
  QCoro::Task<KeyAuthorityOperationReceipt> completeCandidate(std::string keyAuthorityAccessToken,
                                                              CompleteCandidateValues values,
                                                              ZelvaneZ7OwnerKeyOperation operation,
                                                              KeyAuthoritySealedFactorResponse reservation) const;

  // The lifecycle transitions. Each prepares a fresh authorized lifecycle
  // context, registers the intent with the app server from the Key
  // Authority request's pre-send (before the request leaves the device),
  // sends the request and, except for the acknowledged commit, reports the
  // receipt to the app server. The safety hold and the acknowledged commit
  // check the session between their steps; the safety hold registers and
  // finalizes under one new transition request id.
  QCoro::Task<KeyAuthorityLifecycleReceipt> advanceCandidate(Z7CandidateTransition transition) const;
  QCoro::Task<KeyAuthorityLifecycleReceipt> activateCandidate(Z7CandidateTransition transition) const;
  QCoro::Task<KeyAuthorityLifecycleReceipt> putCandidateOnSafetyHold(Z7CandidateTransition transition) const;
  // HETZNER_ACTIVATED to COMMITTED with the commit acknowledgement required;
  // the app server learns of it through acknowledgeOnboardingCommit.
  QCoro::Task<KeyAuthorityLifecycleReceipt> advanceCandidateForAcknowledgedCommit(
      Z7CandidateTransition transition) const;
  // Has the app server authorize the acknowledgement, posts its canonical
  // body to the Key Authority and finalizes at the app server, both retried
  // up to 480 s after the authorization arrived. FormatException "Onboarding
  // commit acknowledgement authorization differs from the committed
  // operation.", "Key Authority acknowledged a different onboarding commit
  // than authorized." or "Zelvane committed a different onboarding
  // acknowledgement than authorized.".
  QCoro::Task<Z7OnboardingCommitAcknowledgementResult> acknowledgeOnboardingCommit(
      ZelvaneEmailOtpResolver emailOtpResolver, std::string idempotencyKey, std::string operationId,
      Z7RequireCurrentSession requireCurrentSession, std::string sessionToken, std::string stepUpAccessToken,
      std::string userId) const;
  // ----- end of owner-key candidate operations -----

  // ----- level-2 recovery -----
  // Both shares of a level-2 release for this installation: the app server
  // prepares the release, the Key Authority answers its canonical body, the
  // app server finalizes with the whole answer; see
  // recoverZ7Level2OwnerKeyShares.
  QCoro::Task<Z7Level2ReleasedOwnerKeyShares> recoverLevel2OwnerKeyShares(
      Z7OwnerKeyOperationAuthorization authorization, std::string keyAuthorityAccessToken, std::string idempotencyKey,
      std::string operationId, KeyAuthorityInstallationKey installationKey, std::string recoveryAuthorizationId,
      std::string sessionToken, std::string stepUpAccessToken, std::string userId) const;
  // ----- end of level-2 recovery -----

  // ----- onboarding resume -----
  // Binds an interrupted onboarding operation, at the revision the device
  // read, to the current session: session check, the app server's rebind,
  // session check.
  QCoro::Task<ZelvaneZ7OnboardingSessionRebind> rebindOnboardingSession(
      std::int64_t expectedRevision, std::string operationId, Z7RequireCurrentSession requireCurrentSession,
      std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId) const;
  // Registers at the app server the intent to put a RESERVED onboarding on
  // safety hold with `evidenceSha256`, under a fresh UUID v4 transition
  // request id and a fresh authorized lifecycle context ("prefer" chain).
  QCoro::Task<void> putReservedOnboardingOnSafetyHold(ZelvaneEmailOtpResolver emailOtpResolver,
                                                      std::string evidenceSha256, std::string operationId,
                                                      Z7RequireCurrentSession requireCurrentSession,
                                                      std::string sessionToken,
                                                      std::optional<std::string> stepUpAccessToken,
                                                      std::string userId) const;
  // Completes a held onboarding whose reservation expired, through the app
  // server's authorization and this Key Authority client; see
  // Z7ExpiredOnboardingCompletion::complete.
  QCoro::Task<ZelvaneZ7ExpiredOnboardingCompletion> completeExpiredOnboarding(Z7ExpiredCompletionRequest request) const;
  // ----- end of onboarding resume -----

  // The lease of withOpenedLiveFactorLease before its action runs; the caller
  // disposes it.
  QCoro::Task<std::shared_ptr<KeyAuthorityFactorLease>> openLiveFactorLease(Z7LiveFactorLeaseRequest request) const;

  // ----- check-in -----
  // The Key Authority's part of one owner check-in: prepare on the app
  // server, commit the new release generation at the Key Authority, finalize,
  // one death Share B per plan, final readback. No Share B leaves before the
  // server's acknowledgement of the commit names the operation and the
  // committed generation in a committed state (FormatException "Z7 heartbeat
  // commit does not match the committed operation.", which interrupts the
  // run); the replay below checks its acknowledgement the same way. Failures:
  // Z7HeartbeatNotStartedException, Z7HeartbeatInterruptedException,
  // Z7HeartbeatHeldException, the session failures unchanged, or the
  // triggering failure when the safety hold fails.
  QCoro::Task<Z7HeartbeatExecutionResult> runHeartbeat(Z7HeartbeatRunRequest request) const;
  // Moves the Key Authority to the release head the app server authored.
  QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> adoptKeyAuthorityReleaseHead(
      ZelvaneEmailOtpResolver emailOtpResolver, std::string idempotencyKey, std::string operationId,
      std::string sessionToken, std::string stepUpAccessToken, std::string userId) const;
  // Replays a journaled commit body and finalizes the check-in: true when
  // committed, false when there is nothing to replay;
  // Z7HeartbeatBlockedException when the app server refuses with a conflict.
  QCoro::Task<bool> recoverKeyAuthorityHeartbeatCommit(std::string keyAuthorityAccessToken, std::string bodyText,
                                                       std::string bodySha256, std::string sessionToken,
                                                       std::string userId) const;
  // The current credentials unchanged without a resolver, else the resolver's.
  QCoro::Task<Z7HeartbeatRunCredentials> resolveHeartbeatRunCredentials(Z7HeartbeatRunCredentials current,
                                                                        Duration minimumSessionValidity,
                                                                        Duration minimumStepUpValidity,
                                                                        std::string userId) const;
  // The validated committed readback, or none (never fails).
  QCoro::Task<std::optional<ZelvaneZ7HeartbeatFinalReadback>> tryReadFinalHeartbeat(
      std::vector<Z7HeartbeatDeathSharePlan> plans, std::int64_t expectedReleaseGeneration, std::string idempotencyKey,
      std::string operationId, std::optional<ZelvaneZ7PreparedHeartbeat> prepared, std::string sessionToken,
      std::string userId) const;
  // FormatException "Z7 heartbeat final readback does not match the requested
  // operation." or "Z7 heartbeat final child set does not match the request
  // manifest.".
  static void validateFinalHeartbeatReadback(const ZelvaneZ7HeartbeatFinalReadback& readback,
                                             const std::vector<Z7HeartbeatDeathSharePlan>& plans,
                                             std::int64_t expectedReleaseGeneration, const std::string& idempotencyKey,
                                             const std::optional<ZelvaneZ7PreparedHeartbeat>& prepared,
                                             const std::string& userId);
  std::shared_ptr<Z7HeartbeatApiBoundary> heartbeatApi() const;
  // ----- end of check-in -----

 private:
  struct Authorization;
  struct LeaseRun;
  // ----- owner-key candidate operations -----
  struct CandidateFactor {
    KeyAuthoritySealedFactorResponse response;
    std::shared_ptr<KeyAuthorityFactorLease> lease;
  };
  QCoro::Task<CandidateFactor> openCandidateFactor(std::string keyAuthorityAccessToken,
                                                   std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver,
                                                   ZelvaneZ7OwnerKeyOperation operation,
                                                   Z7RequireCurrentSession requireCurrentSession,
                                                   std::string userId) const;
  enum class TransitionKind { advance, activate, safetyHold, acknowledgedCommit };
  QCoro::Task<KeyAuthorityLifecycleReceipt> runCandidateTransition(TransitionKind kind,
                                                                   Z7CandidateTransition transition) const;
  // ----- end of owner-key candidate operations -----

  Z7KeyAuthorityCallbacks(std::shared_ptr<Z7KeyAuthorityAppServer> appServer,
                          std::shared_ptr<KeyAuthorityClient> keyAuthorityClient, const Clock& clock,
                          Scheduler& scheduler, SecureRandom& random, Options options);

  QCoro::Task<Authorization> authorizeFactorLease(std::shared_ptr<LeaseRun> run, std::string operationId,
                                                  std::string idempotencyKey,
                                                  std::optional<DeviceEnrollmentTicket> ticket,
                                                  std::optional<std::string> mode) const;
  QCoro::Task<void> reconcileEnrollment(std::shared_ptr<LeaseRun> run) const;
  QCoro::Task<bool> tryEnrollmentAttempt(std::shared_ptr<LeaseRun> run, DeviceEnrollmentTicket ticket, bool expired,
                                         std::string operationId, std::string idempotencyKey) const;

  std::shared_ptr<Z7KeyAuthorityAppServer> appServer_;
  std::shared_ptr<KeyAuthorityClient> keyAuthorityClient_;
  const Clock& clock_;
  Scheduler& scheduler_;
  SecureRandom& random_;
  Options options_;
  ZelvaneZ7LifecycleApiBoundary lifecycleBoundary_;
  ZelvaneZ7LifecycleApiBoundary expiredOnboardingBoundary_;
  ZelvaneZ7LifecycleApiBoundary releaseHeadBoundary_;
  ZelvaneZ7LifecycleApiBoundary onboardingAccessBoundary_;
  ZelvaneZ7LifecycleApiBoundary heartbeatBoundary_;
};

}  // namespace zelvane
