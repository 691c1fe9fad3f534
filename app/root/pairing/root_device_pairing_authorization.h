// The authorizing device's half of a pairing and the device access checks
// every authorizing and completing step re-runs between its awaits.
//
// A new installation shows a public candidate request; a signed-in device of
// the same account turns it into a one-time authorization package: it checks
// the vault password, takes a fresh step-up token, starts a "pair_device"
// challenge for the candidate at the server, signs it with its own bound
// device key and (when the account's Key Authority is current) has the Key
// Authority sign the enrolment ticket the challenge carries. Every step is
// made against the hosted-auth session identity, the authentication
// generation and the device-bound session the operation started with; a
// sign-out, purge, session replacement or key rebinding in between makes the
// next check fail. Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/api/devices/zelvane_device_registration_endpoints.h"
#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/utc_instant.h"
#include "app/records/devices/device_enrollment_ticket.h"
#include "app/records/devices/device_pairing_authorization_package.h"
#include "app/records/devices/device_pairing_candidate_request.h"
#include "app/root/session/root_context.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {

class RootHostedAuthSession;
class RootKeyAuthorityMount;
class RootLeaseRenewal;
class RootLocale;
class RootRuntimeSession;
enum class PairedVaultRestoreResult;
enum class ZelvaneEmailCodeReason;

inline constexpr char kOriginalBoundInstallationKeyUnavailable[] =
    "The original bound installation key is unavailable.";
inline constexpr char kCurrentVersionedDeviceRequestRequired[] = "A current versioned device request is required.";
inline constexpr char kDeviceAccessAuthorityUnavailable[] = "Device access authority is unavailable.";
inline constexpr char kUnsupportedPairingClientType[] = "Unsupported pairing client type.";
inline constexpr char kDeviceAuthorizationSourceChanged[] = "The device authorization source changed.";
inline constexpr char kDeviceAuthorityModeChanged[] = "The device authority mode changed.";
inline constexpr char kPairedVaultRestoreUnavailable[] = "Paired vault restore is unavailable.";
inline constexpr char kDeviceAccessServerUnavailable[] = "Device access server calls are unavailable.";

// The root's API client for the device access steps; StateError
// kDeviceAccessServerUnavailable without one.
const ZelvaneApiClient& deviceAccessApiClient(const RootContext& context);
// The stage a failed password check of a pairing is recorded under.
inline constexpr char kDevicePairingPasswordFallbackStage[] = "device-pairing-password-fallback";

// The label the server gets as the new device's name, by its client type;
// FormatException "Unsupported pairing client type." for any other type.
std::string devicePairingCandidateLabel(std::string_view clientType);
// `time` in the machine's local time as "HH:mm".
std::string formatPairingLocalTime(UtcInstant time);

// How an account can authorize a new device: with a Key Authority
// enrolment ticket (account current, generation above 0) or, while the
// account still onboards (generation exactly 0), without one.
enum class DevicePairingMode { keyAuthority, onboarding };
// None when the account's key protocol is not ready or in neither state.
std::optional<DevicePairingMode> devicePairingModeOf(const ZelvaneZ7RuntimeReadback& readback);

// The device key of `session`'s user as that session binds it, read between
// two runs of `guard` under the attempt check of `generation`; with
// `expected`, also the same installation and public key.
// ZelvaneApiConfigurationException "The original bound installation key is
// unavailable." otherwise.
QCoro::Task<DeviceSigningKeyMetadata> readDeviceAccessKey(RootContext& context, std::int64_t generation,
                                                          std::function<void()> guard, ZelvaneRuntimeSession session,
                                                          std::optional<DeviceSigningKeyMetadata> expected = {});

// The server and Key Authority calls of an authorization. Each defaults to
// the root's API client and Key Authority mount; a test replaces them.
struct RootDeviceAccessSteps {
  // (bearer, client install id, label, candidate public key, purpose, user, options).
  std::function<QCoro::Task<ZelvaneDeviceAuthorizationChallenge>(std::string, std::string, std::string, std::string,
                                                                 ZelvaneDeviceAuthorizationPurpose, std::string,
                                                                 ZelvaneDeviceAuthorizationStartOptions)>
      startDeviceAuthorizationChallenge;
  // The authorizing device's signature over a "pair_device" challenge (challenge, user).
  std::function<QCoro::Task<std::string>(ZelvaneDeviceAuthorizationChallenge, std::string)> signPairDeviceAuthorization;
  // On a Key Authority mounted for (user, session token) with the guard as
  // its session check: the ticket signed for (candidate request id, the
  // enrolment context, the source challenge, the candidate public key).
  std::function<QCoro::Task<DeviceEnrollmentTicket>(std::string, std::string, std::function<void()>, std::string,
                                                    DeviceEnrollmentContext, ZelvaneDeviceAuthorizationChallenge,
                                                    std::string)>
      signDeviceEnrollmentAuthorization;
  // The paired vault restore with a password (generation, reason, password,
  // paired onboarding recovery, session). Unset: StateError "Paired vault
  // restore is unavailable."; the root state connects the paired unlock.
  std::function<QCoro::Task<PairedVaultRestoreResult>(std::int64_t, ZelvaneEmailCodeReason, std::string, bool,
                                                      ZelvaneRuntimeSession)>
      rehydratePairedDeviceVaultWithPassword;
};

class RootDevicePairingAuthorization {
 public:
  // (candidate request, session, step-up access token) -> the package.
  using PairingAuthorizer = std::function<QCoro::Task<DevicePairingAuthorizationPackage>(
      DevicePairingCandidateRequest, ZelvaneRuntimeSession, std::string)>;
  // (password, session) -> whether the paired vault restore succeeded.
  using PairingVerifier = std::function<QCoro::Task<bool>(std::string, ZelvaneRuntimeSession)>;

  // The collaborators outlive this.
  RootDevicePairingAuthorization(RootContext& context, RootRuntimeSession& runtimeSession,
                                 RootHostedAuthSession& hostedAuthSession, RootLeaseRenewal& leaseRenewal,
                                 RootKeyAuthorityMount& keyAuthorityMount, RootLocale& locale);
  RootDevicePairingAuthorization(const RootDevicePairingAuthorization&) = delete;
  RootDevicePairingAuthorization& operator=(const RootDevicePairingAuthorization&) = delete;

  RootDeviceAccessSteps& steps() { return steps_; }

  // The attempt of `generation` is current; a hosted-auth session of the
  // session's user with this identity is remembered and not expired
  // (ZelvaneAuthenticationAttemptInvalidatedException otherwise); `session`
  // is still the runtime's (ZelvaneVaultSessionSupersededException).
  void requireDeviceAccessAttempt(const std::string& hostedAuthSessionId, std::int64_t generation,
                                  const ZelvaneRuntimeSession& session, bool allowVaultLocked = false);
  // The access check, then `stepUpAccessToken` must be the current fresh
  // step-up token of the hosted-auth session (aal2 asked exactly when that
  // session reports aal2); answers it. ZelvaneAuthenticationAttemptInvalidatedException otherwise.
  std::string requireDeviceAccessStepUp(const std::string& hostedAuthSessionId, std::int64_t generation,
                                        const ZelvaneRuntimeSession& session, const std::string& stepUpAccessToken,
                                        bool allowVaultLocked = false);
  QCoro::Task<DeviceSigningKeyMetadata> readDeviceAccessKey(std::int64_t generation, std::function<void()> guard,
                                                            ZelvaneRuntimeSession session,
                                                            std::optional<DeviceSigningKeyMetadata> expected = {});
  // The runtime's current session when it is of the same session family, else `session`.
  ZelvaneRuntimeSession currentSuccessorOf(const ZelvaneRuntimeSession& session) const;

  // The candidate authorizer handed to the signed-in shell of `generation`:
  // runs the authorization on the session's current successor with activity
  // rotation deferred.
  PairingAuthorizer pairingAuthorizerForGeneration(std::int64_t generation);
  // Turns the candidate request into the signed authorization package.
  QCoro::Task<DevicePairingAuthorizationPackage> authorizeDevicePairingCandidate(
      std::int64_t generation, DevicePairingCandidateRequest candidate, ZelvaneRuntimeSession session,
      std::string stepUpAccessToken);
  // The snack that tells where the e-mail code went (nothing when none was asked).
  void announcePairingEmailDelivery(const ZelvaneDeviceAuthorizationChallenge& challenge);

  // The password verifier handed to the signed-in shell of `generation`.
  PairingVerifier pairingVerifierForGeneration(std::int64_t generation);
  // True only when the paired vault restore with `password` restored the
  // vault. An expired e-mail challenge is raised; every other failure is
  // recorded (when the developer flag is on) and answers false.
  QCoro::Task<bool> verifyDevicePairingVaultPassword(std::int64_t generation, std::string password,
                                                     ZelvaneRuntimeSession session);

 private:
  QCoro::Task<DevicePairingAuthorizationPackage> authorizeOnSuccessor(std::int64_t generation,
                                                                      DevicePairingCandidateRequest candidate,
                                                                      ZelvaneRuntimeSession session,
                                                                      std::string stepUpAccessToken);
  QCoro::Task<PairedVaultRestoreResult> restoreWithPassword(std::int64_t generation, std::string password,
                                                            ZelvaneRuntimeSession session);

  RootContext& context_;
  RootRuntimeSession& runtimeSession_;
  RootHostedAuthSession& hostedAuthSession_;
  RootLeaseRenewal& leaseRenewal_;
  RootKeyAuthorityMount& keyAuthorityMount_;
  RootLocale& locale_;
  RootDeviceAccessSteps steps_;
};

}  // namespace zelvane
