// The app's one client of its own REST server. It holds no user, no session
// token and no server state: every endpoint call is given the user id and
// the token it must use. What it holds for its life: the configuration
// (checked once, at construction), the transport with this build's client
// identity, the device signing key store (request proofs only), the clock
// and the random source of proof nonces.
//
// ZelvaneApiClient is a handle: copies are the same client. The handle that
// `withInitializationSessionContinuation` hands to its operation also carries
// the continuation's scope; requests made through it (and through copies of
// it) use the current token of the session when it rotates underneath.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <QCoroTask>

#include "app/api/account/zelvane_account_closure_endpoints.h"
#include "app/api/account/zelvane_account_service_endpoints.h"
#include "app/api/account/zelvane_assistant_endpoints.h"
#include "app/api/account/zelvane_owner_change_endpoints.h"
#include "app/api/account/zelvane_user.h"
#include "app/api/account/zelvane_user_preferences.h"
#include "app/api/client/zelvane_api_config.h"
#include "app/api/client/zelvane_api_requests.h"
#include "app/api/client/zelvane_client_http_client.h"
#include "app/api/devices/device_enrollment_ticket_pin.h"
#include "app/api/devices/zelvane_device.h"
#include "app/api/devices/zelvane_device_challenge_endpoints.h"
#include "app/api/devices/zelvane_device_enrollment_endpoints.h"
#include "app/api/devices/zelvane_device_registration_endpoints.h"
#include "app/api/devices/zelvane_device_registration_state.h"
#include "app/api/devices/zelvane_session_endpoints.h"
#include "app/api/heartbeat/zelvane_heartbeat_endpoints.h"
#include "app/api/heartbeat/zelvane_key_protocol_heartbeat_endpoints.h"
#include "app/api/heartbeat/zelvane_owner_alive_endpoints.h"
#include "app/api/onboarding/zelvane_expired_onboarding_endpoints.h"
#include "app/api/onboarding/zelvane_onboarding_endpoints.h"
#include "app/api/owner_key/zelvane_candidate_lifecycle_endpoints.h"
#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"
#include "app/api/owner_key/zelvane_key_protocol_endpoints.h"
#include "app/api/owner_key/zelvane_owner_key_operation_endpoints.h"
#include "app/api/packages/zelvane_beneficiary_endpoints.h"
#include "app/api/packages/zelvane_encrypted_package_endpoints.h"
#include "app/api/packages/zelvane_release_materials_endpoints.h"
#include "app/api/packages/zelvane_release_state_endpoints.h"
#include "app/api/recovery/zelvane_current_recovery_endpoints.h"
#include "app/api/recovery/zelvane_level2_recovery_endpoints.h"
#include "app/api/recovery/zelvane_recovery_claim_endpoints.h"

namespace zelvane {

class Clock;
class DeviceSigningKeyStore;
class HttpClient;
class SecureRandom;

// Every endpoint group of the server is a base: its methods are methods of
// this client, and they all send through this client's request operations.
class ZelvaneApiClient final : public ZelvaneAccountClosureEndpoints,
                               public ZelvaneAccountServiceEndpoints,
                               public ZelvaneAssistantEndpoints,
                               public ZelvaneBeneficiaryEndpoints,
                               public ZelvaneCandidateLifecycleEndpoints,
                               public ZelvaneDeviceChallengeEndpoints,
                               public ZelvaneDeviceEnrollmentEndpoints,
                               public ZelvaneDeviceRegistrationEndpoints,
                               public ZelvaneEncryptedPackageEndpoints,
                               public ZelvaneExpiredOnboardingEndpoints,
                               public ZelvaneHeartbeatEndpoints,
                               public ZelvaneKeyAuthorityChallengeEndpoints,
                               public ZelvaneKeyProtocolEndpoints,
                               public ZelvaneKeyProtocolHeartbeatEndpoints,
                               public ZelvaneLevel2RecoveryEndpoints,
                               public ZelvaneOnboardingEndpoints,
                               public ZelvaneOwnerAliveEndpoints,
                               public ZelvaneOwnerChangeEndpoints,
                               public ZelvaneOwnerKeyOperationEndpoints,
                               public ZelvaneRecoveryClaimEndpoints,
                               public ZelvaneCurrentRecoveryEndpoints,
                               public ZelvaneReleaseMaterialsEndpoints,
                               public ZelvaneReleaseStateEndpoints,
                               public ZelvaneSessionEndpoints {
 public:
  struct Dependencies {
    // Required. Used only for request proofs and device-key metadata.
    std::shared_ptr<DeviceSigningKeyStore> deviceSigningKeyStore;
    // Required: the platform HTTP client (QtHttpClient in the app).
    std::shared_ptr<HttpClient> httpClient;
    // The build-time base URL unless a test points the client elsewhere.
    ZelvaneApiConfig config = ZelvaneApiConfig::fromValues();
    std::optional<std::string> clientHeaderValue = zelvaneClientHeaderValueFromEnvironment();
    ZelvaneClientUpdateGate* updateGate = &ZelvaneClientUpdateGate::instance();
    // The system clock and random source when not given.
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<SecureRandom> random;
    // The device enrolment journal the enrolment endpoints pin tickets in;
    // the root builds it over its preferences store. Without it those
    // endpoints fail before sending.
    std::shared_ptr<const DeviceEnrollmentTicketPin> deviceEnrollmentJournal;
  };

  // ArgumentError when the key store or the HTTP client is missing.
  explicit ZelvaneApiClient(Dependencies dependencies);

  bool isConfigured() const;
  const ZelvaneApiConfig& config() const;
  // Closes the transport; later requests fail in the HTTP layer.
  void close();

  // The request operations, for the endpoint methods of every part of the client.
  const ZelvaneApiRequests& requests() const { return requests_; }

  // ---- Initialization-session continuation

  // Runs `operation` with a handle of this client whose requests for `userId`
  // that carry `sessionToken` (or a token handed out since) are signed with
  // the token `resolver` gives at that moment. The scope closes when the
  // operation ends, however it ends; a request through the handle after that
  // with one of its tokens fails with "Initialization session continuation is
  // closed.". The user id must be a canonical UUID (FormatException) and the
  // token a Z1-form Z2 token (ZelvaneApiConfigurationException
  // "Initialization continuation requires an exact Z2 token.").
  //
  // `operation` is called as operation(ZelvaneApiClient) and returns a
  // QCoro::Task. Inside a coroutine, name the lambda before the co_await.
  template <typename Operation>
  std::invoke_result_t<Operation&, ZelvaneApiClient> withInitializationSessionContinuation(
      std::string userId, std::string sessionToken, std::function<std::string()> resolver, Operation operation) const;

  // The token to use now (see ZelvaneApiRequests::resolveInitializationSessionToken).
  std::string resolveInitializationSessionToken(const std::string& token, const std::string& userId) const;

  // The order of the session's rotations and the requests with its tokens,
  // shared by every handle of this client.
  const std::shared_ptr<ZelvaneSessionRequestOrder>& sessionRequestOrder() const {
    return requests_.services().sessionOrder;
  }

  // ---- User, preferences and devices

  // POST /v1/users {"locale": tag} with a hosted-auth access token (no proof); 200 or 201.
  QCoro::Task<ZelvaneUser> createUser(std::string accessToken, std::string localeTag) const;
  // GET /v1/users/{user}.
  QCoro::Task<ZelvaneUser> getUser(std::string sessionToken, std::string userId) const;
  // GET /v1/users/{user}/preferences.
  QCoro::Task<ZelvaneUserPreferences> getUserPreferences(std::string sessionToken, std::string userId) const;
  // PATCH /v1/users/{user}/preferences; the body is built (and checked) before anything is sent.
  QCoro::Task<ZelvaneUserPreferences> updateUserPreferences(ZelvaneUserPreferencesUpdateRequest request,
                                                            std::string sessionToken, std::string userId) const;
  // GET /v1/users/{user}/devices, in server order.
  QCoro::Task<std::vector<ZelvaneDevice>> listDevices(std::string sessionToken, std::string userId) const;
  // PATCH /v1/users/{user}/devices/{device} {"label": label}.
  QCoro::Task<ZelvaneDevice> renameDevice(std::string deviceId, std::string label, std::string sessionToken,
                                          std::string userId) const;
  // DELETE /v1/users/{user}/devices/{device}; only 200 is accepted.
  QCoro::Task<ZelvaneDevice> revokeDevice(std::string deviceId, std::string sessionToken, std::string userId) const;

 protected:
  const ZelvaneApiRequests& apiRequests() const override { return requests_; }
  std::shared_ptr<ZelvaneDeviceRegistrationState> deviceRegistrationState() const override {
    return registrationState_;
  }
  std::shared_ptr<const DeviceEnrollmentTicketPin> deviceEnrollmentJournal() const override;

 private:
  ZelvaneApiClient(ZelvaneApiRequests requests, std::shared_ptr<ZelvaneDeviceRegistrationState> registrationState,
                   std::shared_ptr<const DeviceEnrollmentTicketPin> enrollmentJournal);
  std::shared_ptr<ZelvaneInitializationSessionScope> openInitializationScope(
      const std::string& userId, const std::string& sessionToken, std::function<std::string()> resolver) const;

  ZelvaneApiRequests requests_;
  // Shared by every copy of the client, the scoped handles included.
  std::shared_ptr<ZelvaneDeviceRegistrationState> registrationState_;
  std::shared_ptr<const DeviceEnrollmentTicketPin> enrollmentJournal_;
};

template <typename Operation>
std::invoke_result_t<Operation&, ZelvaneApiClient> ZelvaneApiClient::withInitializationSessionContinuation(
    std::string userId, std::string sessionToken, std::function<std::string()> resolver, Operation operation) const {
  using Result = typename std::invoke_result_t<Operation&, ZelvaneApiClient>::value_type;
  std::shared_ptr<ZelvaneInitializationSessionScope> scope =
      openInitializationScope(userId, sessionToken, std::move(resolver));
  ZelvaneApiClient scoped(requests_.withScope(scope), registrationState_, enrollmentJournal_);
  std::exception_ptr failure;
  if constexpr (std::is_void_v<Result>) {
    try {
      co_await operation(scoped);
    } catch (...) {
      failure = std::current_exception();
    }
    scope->closed = true;
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<Result> result;
    try {
      result.emplace(co_await operation(scoped));
    } catch (...) {
      failure = std::current_exception();
    }
    scope->closed = true;
    if (failure) std::rethrow_exception(failure);
    Result value = std::move(*result);
    co_return value;
  }
}

}  // namespace zelvane
