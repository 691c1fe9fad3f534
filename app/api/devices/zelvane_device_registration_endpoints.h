// Registering a new installation as a device ("register_initial") or pairing
// it through a device the owner already uses ("pair_device"): the start of the
// device authorization challenge for the installation's Ed25519 key, the
// candidate's signature over it (after its registration intent is stored), and
// the completion that returns the registered device, with the Key Authority
// enrolment context a pairing can carry and the in-memory bookkeeping that
// lets a restarted initial registration supersede an unfinished one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/api/devices/zelvane_device.h"
#include "app/api/devices/zelvane_device_registration_state.h"
#include "app/api/devices/zelvane_session_endpoints.h"
#include "app/core/json.h"

namespace zelvane {

class DeviceEnrollmentTicketPin;

inline constexpr std::string_view kZelvaneDefaultDeviceClientType = "desktop";

// The optional (named) arguments of a challenge start.
struct ZelvaneDeviceAuthorizationStartOptions {
  std::optional<std::string> authorizingDeviceId;
  std::optional<std::string> candidateRequestId;
  std::optional<std::string> clientType;  // "desktop" when absent
  bool keyAuthorityEnrollmentCapable = false;
  bool onboardingRestart = false;
  // The JSON object of a stored paired DeviceRegistrationIntent.
  std::optional<Json> pairedRegistrationIntent;
  std::optional<std::string> stepUpAccessToken;
};

// Called with the session the server issued inline with a registration.
using ZelvaneSessionIssuedCallback = std::function<void(const ZelvaneUserSessionToken& token)>;

class ZelvaneDeviceRegistrationEndpoints {
 public:
  // POST /v1/users/{user}/devices/challenges (200 or 201).
  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startDeviceAuthorizationChallenge(
      std::string bearerToken, std::string clientInstallId, std::string deviceLabel, std::string publicKey,
      ZelvaneDeviceAuthorizationPurpose purpose, std::string userId,
      ZelvaneDeviceAuthorizationStartOptions options = {}) const;

  // POST /v1/users/{user}/devices (201): the registered device. A pairing
  // ticket carried by the challenge is pinned in the enrolment journal first.
  QCoro::Task<ZelvaneDevice> completeDeviceAuthorizationChallenge(
      std::string bearerToken, std::string candidateSignature, ZelvaneDeviceAuthorizationChallenge challenge,
      std::optional<std::string> emailCode, std::string deviceLabel, ZelvaneSessionIssuedCallback onSessionIssued,
      std::string userId, std::optional<std::string> authorizationSignature = std::nullopt,
      std::optional<std::string> clientType = std::nullopt) const;

  // The installation's own signature (the pending rotation key for "rebind"),
  // after the registration intent of an unbound key is stored.
  QCoro::Task<std::string> signCandidateDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge challenge,
                                                                     std::string userId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  virtual std::shared_ptr<ZelvaneDeviceRegistrationState> deviceRegistrationState() const = 0;
  virtual std::shared_ptr<const DeviceEnrollmentTicketPin> deviceEnrollmentJournal() const = 0;
  ~ZelvaneDeviceRegistrationEndpoints() = default;
};

}  // namespace zelvane
