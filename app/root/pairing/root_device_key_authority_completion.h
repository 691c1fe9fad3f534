// Key Authority enrolment for an installation that already holds a
// device-bound session of the account (an existing device) but is not
// enrolled, or must renew its enrolment. It cannot be paired again as a new
// device; instead it shows a completion request (its key and a fresh
// "device-enrollment" Key Authority challenge), a trusted device of the same
// account whose key protocol is current prepares a "key_authority" enrolment
// with the server and signs its ticket, and the existing device stages that
// ticket through its Key Authority under a shared pairing snapshot.
//
// The request is held in the pairing state with the generation and the
// hosted-auth session identity it was made for; it is replaced by the next
// new request and kept after a completion, and a new generation or identity
// makes it unusable without dropping it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/api/devices/device_key_authority_completion_request.h"
#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/records/devices/device_enrollment_ticket.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class RootDevicePairingAuthorization;
class RootHostedAuthSession;
class RootKeyAuthorityMount;
class RootLeaseRenewal;
class RootPairingAdmission;
class RootRuntimeSession;
class ZelvaneAuthFlowObservation;

inline constexpr char kOriginalDeviceSessionMustBeResumed[] = "The original device session must be resumed.";
inline constexpr char kFreshAccountVerificationRequired[] = "Fresh account verification is required.";
inline constexpr char kOriginalDeviceSessionUnavailable[] = "The original device session is unavailable.";
inline constexpr char kCurrentExistingDeviceRequestChanged[] = "The current existing-device request changed.";
inline constexpr char kExistingDeviceRequestOwnerMismatch[] = "The existing device request does not match this owner.";
inline constexpr char kCurrentTrustedDeviceAuthorityRequired[] = "A current trusted-device authority is required.";
inline constexpr char kExistingDeviceAuthorityModeChanged[] = "The existing device authority mode changed.";

// The server and Key Authority calls of a completion. Each defaults to the
// root's API client, hosted-auth session and Key Authority mount.
struct RootKeyAuthorityCompletionSteps {
  // A hosted-auth access token for the pairing (generation, rejected tokens, user).
  std::function<QCoro::Task<std::optional<std::string>>(std::int64_t, std::vector<std::string>, std::string)>
      resolvePairingAccessToken;
  // (access chain, bearer, step-up token, user).
  std::function<QCoro::Task<ZelvaneDeviceAuthorizationChallenge>(ZelvaneKeyAuthorityAccessChain, std::string,
                                                                 std::optional<std::string>, std::string)>
      startKeyAuthorityChallenge;
  // (candidate request id, bearer, source challenge id, step-up token,
  // target install id, target generation, target device id, target key, user).
  std::function<QCoro::Task<DeviceEnrollmentContext>(std::string, std::string, std::string, std::optional<std::string>,
                                                     std::string, std::int64_t, std::string, std::string, std::string)>
      prepareZ7DeviceEnrollment;
  // A fresh canonical UUID v4 for a candidate request id.
  std::function<std::string()> newCandidateRequestId;
  // On a Key Authority mounted for (user, session token), vault-locked
  // sessions allowed, observed for (generation, observation), with the guard
  // as its session check: stages the ticket.
  std::function<QCoro::Task<void>(std::string, std::string, std::int64_t, std::shared_ptr<ZelvaneAuthFlowObservation>,
                                  std::function<void()>, DeviceEnrollmentTicket)>
      stageDeviceEnrollmentTicket;
};

class RootDeviceKeyAuthorityCompletion {
 public:
  // (completion request, session, step-up access token) -> the signed ticket.
  using CompletionAuthorizer = std::function<QCoro::Task<DeviceEnrollmentTicket>(DeviceKeyAuthorityCompletionRequest,
                                                                                 ZelvaneRuntimeSession, std::string)>;

  // The collaborators outlive this.
  RootDeviceKeyAuthorityCompletion(RootContext& context, RootHostedAuthSession& hostedAuthSession,
                                   RootLeaseRenewal& leaseRenewal, RootPairingAdmission& pairingAdmission,
                                   RootKeyAuthorityMount& keyAuthorityMount, RootDevicePairingAuthorization& access);
  RootDeviceKeyAuthorityCompletion(const RootDeviceKeyAuthorityCompletion&) = delete;
  RootDeviceKeyAuthorityCompletion& operator=(const RootDeviceKeyAuthorityCompletion&) = delete;

  RootKeyAuthorityCompletionSteps& steps() { return steps_; }

  // ---- The existing device.
  // The held request while it is of this generation and hosted-auth
  // identity, unexpired and still aimed at this installation; else a new
  // one, held. None when this installation has no device-bound key.
  QCoro::Task<std::optional<DeviceKeyAuthorityCompletionRequest>> prepareDeviceKeyAuthorityCompletionRequest(
      std::int64_t authenticationGeneration);
  // Stages `ticket` for `completionRequest` under the shared pairing guard
  // and answers the existing device's session.
  QCoro::Task<ZelvaneRuntimeSession> completeDeviceKeyAuthorityAccess(
      DeviceKeyAuthorityCompletionRequest completionRequest, DeviceEnrollmentTicket ticket,
      std::int64_t authenticationGeneration);
  // The guarded step, observed as the Key Authority completion stage.
  QCoro::Task<ZelvaneRuntimeSession> completeSharedDeviceKeyAuthorityAccess(std::int64_t generation,
                                                                            DeviceKeyAuthorityCompletionRequest request,
                                                                            DeviceEnrollmentTicket ticket);

  // ---- The authorizing device.
  // The completion authorizer handed to the signed-in shell of `generation`.
  CompletionAuthorizer completionAuthorizerForGeneration(std::int64_t generation);
  // Prepares the "key_authority" enrolment for the request and signs its ticket.
  QCoro::Task<DeviceEnrollmentTicket> authorizeDeviceKeyAuthorityCompletion(std::int64_t generation,
                                                                            DeviceKeyAuthorityCompletionRequest request,
                                                                            ZelvaneRuntimeSession session,
                                                                            std::string stepUpAccessToken);

 private:
  QCoro::Task<DeviceKeyAuthorityCompletionRequest> prepareForSession(std::int64_t generation, std::string identity,
                                                                     ZelvaneRuntimeSession session);
  QCoro::Task<ZelvaneRuntimeSession> stageForSession(std::int64_t generation, std::string identity,
                                                     DeviceKeyAuthorityCompletionRequest request,
                                                     DeviceEnrollmentTicket ticket, ZelvaneRuntimeSession session,
                                                     std::shared_ptr<ZelvaneAuthFlowObservation> observation);
  QCoro::Task<ZelvaneRuntimeSession> observedSharedCompletion(std::int64_t generation,
                                                              DeviceKeyAuthorityCompletionRequest request,
                                                              DeviceEnrollmentTicket ticket,
                                                              std::shared_ptr<ZelvaneAuthFlowObservation> observation);
  QCoro::Task<DeviceEnrollmentTicket> authorizeOnSuccessor(std::int64_t generation,
                                                           DeviceKeyAuthorityCompletionRequest request,
                                                           ZelvaneRuntimeSession session,
                                                           std::string stepUpAccessToken);
  // The runtime's current session, else the vault-locked one restored for a lifecycle action.
  QCoro::Task<std::optional<ZelvaneRuntimeSession>> currentOrVaultLockedSession(std::int64_t generation,
                                                                                bool onlyWhenVaultLocked);

  RootContext& context_;
  RootHostedAuthSession& hostedAuthSession_;
  RootLeaseRenewal& leaseRenewal_;
  RootPairingAdmission& pairingAdmission_;
  RootKeyAuthorityMount& keyAuthorityMount_;
  RootDevicePairingAuthorization& access_;
  RootKeyAuthorityCompletionSteps steps_;
};

}  // namespace zelvane
