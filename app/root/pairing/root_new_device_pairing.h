// The new device's half of a pairing. The installation is signed in to the
// hosted-auth service but holds no device-bound session yet. It prepares and
// holds one public candidate request, later consumes the authorization
// package the authorizing device produced (with the e-mail code when the
// package asks for one), registers itself as the account's new device,
// obtains and activates the paired device-bound session, stages the Key
// Authority enrolment ticket the package carries and finally unlocks the
// paired vault with the owner's password.
//
// A completion is bound to the generation, the hosted-auth user and session
// identity and the held candidate of the moment it starts: every server or
// store call runs under the attempt check and is followed by that pairing
// check, which fails with ZelvaneAuthenticationAttemptInvalidatedException.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/client/zelvane_auth_platform_context.h"
#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/api/devices/zelvane_device.h"
#include "app/api/devices/zelvane_device_registration_endpoints.h"
#include "app/api/devices/zelvane_session_endpoints.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/auth/zelvane_client_device_identity.h"
#include "app/auth/zelvane_z2_email_otp_completion.h"
#include "app/core/utc_instant.h"
#include "app/records/devices/device_enrollment_ticket.h"
#include "app/records/devices/device_pairing_authorization_package.h"
#include "app/records/devices/device_pairing_candidate_request.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class RootHostedAuthSession;
class RootKeyAuthorityMount;
class RootLeaseRenewal;
class RootPairingAdmission;
class RootRuntimeSession;
class RootSessionBootstrap;
struct WindowsPairingIntent;

inline constexpr char kPairingHostedSessionRequired[] = "A current Supabase session is required to pair this device.";
inline constexpr char kPairingAccessTokenUnavailable[] = "A current Supabase access token is unavailable.";
inline constexpr char kPairingRequestNoLongerMatchesDevice[] = "The pairing request no longer matches this device.";
inline constexpr char kPairingRequestNoLongerCurrent[] = "The original pairing request is no longer current.";
inline constexpr char kPairingInstallationKeyChanged[] = "The pairing installation key changed.";
inline constexpr char kPairingRegistrationIntentChanged[] = "The pairing registration intent changed.";
inline constexpr char kPairingRegisteredDeviceMismatch[] = "Registered device does not match the authorized candidate.";
inline constexpr char kPairingSessionNotIssued[] = "A paired session was not issued.";
inline constexpr char kPairingIssuedSessionMismatch[] = "Issued session does not match the paired candidate.";
inline constexpr char kPairingSessionKeyMismatch[] = "Paired session does not match the original installation key.";
inline constexpr char kPairingSessionChallengeChanged[] = "The pairing session challenge changed.";

// This build's pairing client type.
inline constexpr std::string_view kCurrentDeviceClientType = "desktop";
// The client OS a candidate of `clientType` names on `platform`: "windows"
// for a desktop client in a Windows context, "macos" in a macOS context,
// none otherwise.
std::optional<std::string> devicePairingClientOsFor(std::string_view clientType, ZelvaneAuthPlatformContext platform);
// The same for this build's platform context.
std::optional<std::string> currentDevicePairingClientOs();

// One registration call of the new device.
struct RootNewDeviceRegistration {
  std::string accessToken;
  std::string candidateSignature;
  ZelvaneDeviceAuthorizationChallenge challenge;
  std::optional<std::string> emailOtp;
  std::string deviceLabel;
  std::string authorizationSignature;
  std::string clientType;
  std::string userId;
  // Keeps a session token the server issued during the call.
  ZelvaneSessionIssuedCallback onSessionIssued;
};

// What the pairing reaches of the installation, the server, the Key
// Authority and the vault unlock. The constructor sets each over the root's
// services and collaborators; a test replaces the ones it scripts. A step
// left unset fails with StateError.
struct RootNewDevicePairingSteps {
  // ---- Installation (the device-bound session runtime).
  // A new candidate request of this installation's key: (client type, now, user id).
  std::function<QCoro::Task<DevicePairingCandidateRequest>(std::string, UtcInstant, std::string)>
      prepareCandidateRequest;
  std::function<QCoro::Task<ZelvaneClientDeviceIdentity>(std::string)> resolveDeviceIdentity;
  // Installs and persists the issued session: (e-mail, token).
  std::function<QCoro::Task<ZelvaneRuntimeSession>(std::optional<std::string>, ZelvaneUserSessionToken)>
      activateIssuedSession;
  // Whether the runtime holds the session as its current one, vault-locked
  // included; and the same as a check that fails (and rebinds the view).
  std::function<bool(const ZelvaneRuntimeSession&)> holdsSession;
  std::function<void(const ZelvaneRuntimeSession&)> requireCurrentSession;
  // Whether the runtime holds the session with its vault unlocked (and
  // rebinds the view when it does not).
  std::function<bool(const ZelvaneRuntimeSession&)> holdsUnlockedSession;
  // Sets the runtime's vault-unlock gate for the user.
  std::function<QCoro::Task<void>(std::string)> requireVaultUnlock;

  // ---- Hosted auth.
  // Waits for an authentication attempt in flight while no hosted-auth
  // session is current (by default the stored session's restore).
  std::function<QCoro::Task<void>()> awaitAuthenticationInFlight;
  // A hosted-auth access token for a pairing: (generation, user id).
  std::function<QCoro::Task<std::optional<std::string>>(std::int64_t, std::string)> resolveAccessToken;

  // ---- Server.
  // The candidate key's signature over the rebuilt challenge: (challenge, user id).
  std::function<QCoro::Task<std::string>(ZelvaneDeviceAuthorizationChallenge, std::string)> signCandidateChallenge;
  // The registered device, or none.
  std::function<QCoro::Task<std::optional<ZelvaneDevice>>(RootNewDeviceRegistration)> registerDevice;
  // Finishes an unfinished registration: (access token, code provider, user id).
  std::function<QCoro::Task<std::optional<ZelvaneUserSessionToken>>(std::string, ZelvaneEmailCodeResolver, std::string)>
      reconcileRegistration;
  // An "issue_session" challenge with access chain "prefer": (access token, device id, user id).
  std::function<QCoro::Task<ZelvaneDeviceAuthorizationChallenge>(std::string, std::string, std::string)>
      startSessionChallenge;
  std::function<QCoro::Task<std::string>(ZelvaneDeviceAuthorizationChallenge, std::string)> signSessionChallenge;
  // (access token, challenge id, signature, user id, e-mail code).
  std::function<QCoro::Task<ZelvaneUserSessionToken>(std::string, std::string, std::string, std::string,
                                                     std::optional<std::string>)>
      completeSessionChallenge;

  // ---- Key Authority: stages the package's ticket for the new session
  // inside a mounted Key Authority, observed as the ticket stage:
  // (session, ticket, guard, observation, generation).
  std::function<QCoro::Task<void>(ZelvaneRuntimeSession, DeviceEnrollmentTicket, std::function<void()>,
                                  ZelvaneAuthFlowObservationPtr, std::int64_t)>
      stageEnrollmentTicket;

  // ---- After the pairing.
  std::function<QCoro::Task<PairedVaultRestoreResult>(ZelvaneRuntimeSession, std::int64_t,
                                                      ZelvaneAuthFlowObservationPtr)>
      completePairedVaultUnlock;
  std::function<QCoro::Task<void>(std::int64_t)> handleAuthenticated;
};

class RootNewDevicePairing {
 public:
  // The collaborators outlive this.
  RootNewDevicePairing(RootContext& context, RootHostedAuthSession& hostedAuthSession,
                       RootPairingAdmission& pairingAdmission, RootRuntimeSession& runtimeSession,
                       RootLeaseRenewal& leaseRenewal, RootKeyAuthorityMount& keyAuthorityMount,
                       RootSessionBootstrap& sessionBootstrap, RootPairedVaultUnlock& pairedVaultUnlock);
  RootNewDevicePairing(const RootNewDevicePairing&) = delete;
  RootNewDevicePairing& operator=(const RootNewDevicePairing&) = delete;

  RootNewDevicePairingSteps& steps() { return steps_; }
  void setSteps(RootNewDevicePairingSteps steps) { steps_ = std::move(steps); }

  // The held candidate request while it stays valid, else a new one (held
  // for the generation). A held one that went stale (expired, bound, of
  // another key or intent) is discarded: FormatException "The original
  // pairing request is no longer current.".
  QCoro::Task<DevicePairingCandidateRequest> prepareDevicePairingCandidateRequest(
      std::int64_t authenticationGeneration);

  // Registers this installation with the authorizing device's package and
  // answers the activated paired session (vault still locked). Runs as the
  // step of the shared pairing guard.
  QCoro::Task<ZelvaneRuntimeSession> completeDevicePairingAuthorization(
      DevicePairingCandidateRequest candidateRequest, DevicePairingAuthorizationPackage authorizationPackage,
      std::int64_t authenticationGeneration, std::optional<std::string> emailOtp = std::nullopt,
      ZelvaneZ2EmailOtpResolverPtr sessionEmailOtpResolver = nullptr);

  // Discards the held candidate while the generation is current and
  // `candidatePayload` is none or the held candidate's compact payload.
  void discardDevicePairingCandidate(std::optional<std::string> candidatePayload,
                                     std::int64_t authenticationGeneration);

  // After the screen recorded the new device: the paired vault unlock under
  // the shared pairing snapshot; on `restored` the app lock's credential
  // unlock, the snapshot cleared and the authenticated hydration. A failure
  // while the generation holds locks the app and purges runtime secrets
  // before it passes on.
  QCoro::Task<PairedVaultRestoreResult> handleDevicePairingCompleted(ZelvaneRuntimeSession session,
                                                                     std::int64_t authenticationGeneration);

  // Checks the snapshot again against the hosted-auth session restored
  // afresh, the key metadata and the runtime; WindowsPairingInvalidated for
  // every failure.
  QCoro::Task<void> revalidateWindowsCommit(WindowsPairingIntent intent, ZelvaneRuntimeSession session,
                                            std::int64_t authenticationGeneration);

 private:
  QCoro::Task<ZelvaneRuntimeSession> completeSharedDevicePairingAuthorization(
      std::int64_t generation, DevicePairingAuthorizationPackage package, DevicePairingCandidateRequest candidate,
      std::optional<std::string> emailOtp, ZelvaneZ2EmailOtpResolverPtr sessionEmailOtpResolver);
  QCoro::Task<PairedVaultRestoreResult> runPairingVaultUnlock(ZelvaneRuntimeSession session, std::int64_t generation,
                                                              ZelvaneAuthFlowObservationPtr observation);
  // The revalidation step of the app lock's credential unlock.
  QCoro::Task<bool> revalidateForCredentialUnlock(std::shared_ptr<const WindowsPairingIntent> snapshot,
                                                  ZelvaneRuntimeSession session, std::int64_t generation);
  QCoro::Task<void> finishRestoredPairing(ZelvaneRuntimeSession session, std::int64_t generation);
  // Waits for an authentication in flight when no hosted-auth session is current.
  QCoro::Task<void> awaitHostedSession(std::int64_t generation);
  bool stillCurrentForCredentialUnlock(const std::shared_ptr<const WindowsPairingIntent>& snapshot,
                                       const ZelvaneRuntimeSession& session, std::int64_t generation) const;

  RootContext& context_;
  RootHostedAuthSession& hostedAuthSession_;
  RootPairingAdmission& pairingAdmission_;
  RootRuntimeSession& runtimeSession_;
  RootLeaseRenewal& leaseRenewal_;
  RootNewDevicePairingSteps steps_;
};

}  // namespace zelvane
