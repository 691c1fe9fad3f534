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

#include "app/api/zelvane_api_config.h"
#include "app/api/zelvane_api_requests.h"
#include "app/api/zelvane_client_http_client.h"
#include "app/api/zelvane_device.h"
#include "app/api/zelvane_user.h"
#include "app/api/zelvane_user_preferences.h"

namespace zelvane {

class Clock;
class DeviceSigningKeyStore;
class HttpClient;
class SecureRandom;

class ZelvaneApiClient {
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
      std::string userId, std::string sessionToken, std::function<std::string()> resolver,
      Operation operation) const;

  // The token to use now (see ZelvaneApiRequests::resolveInitializationSessionToken).
  std::string resolveInitializationSessionToken(const std::string& token, const std::string& userId) const;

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

 private:
  explicit ZelvaneApiClient(ZelvaneApiRequests requests);
  std::shared_ptr<ZelvaneInitializationSessionScope> openInitializationScope(
      const std::string& userId, const std::string& sessionToken, std::function<std::string()> resolver) const;

  ZelvaneApiRequests requests_;
};

template <typename Operation>
std::invoke_result_t<Operation&, ZelvaneApiClient> ZelvaneApiClient::withInitializationSessionContinuation(
    std::string userId, std::string sessionToken, std::function<std::string()> resolver, Operation operation) const {
  using Result = typename std::invoke_result_t<Operation&, ZelvaneApiClient>::value_type;
  std::shared_ptr<ZelvaneInitializationSessionScope> scope =
      openInitializationScope(userId, sessionToken, std::move(resolver));
  ZelvaneApiClient scoped(requests_.withScope(scope));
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
