/*
 * Wires the client's request services from the given dependencies and sends the user, preferences
 * and device calls through them. A call copies the request operations, builds its path and body,
 * awaits one request and turns the JSON answer into a typed value. Copies of a client share one
 * set of services, so closing the transport through one handle affects the others. The code also
 * opens the scope that lets a session continue under a rotated token; the header's template closes
 * that scope when its operation ends.
 */
#include "app/api/zelvane_api_client.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/api/client/zelvane_bearer_token.h"
#include "app/core/canonical_encoding.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/core/secure_random.h"

namespace zelvane {
namespace {

// Takes the dependencies by value, so the moves below empty this function's own copy and not the
// caller's. The two required parts are checked before anything is moved or built.
std::shared_ptr<const ZelvaneApiRequests::Services> makeServices(ZelvaneApiClient::Dependencies dependencies) {
  if (!dependencies.deviceSigningKeyStore) {
    throw ArgumentError("deviceSigningKeyStore", "The API client needs the device signing key store.");
  }
  if (!dependencies.httpClient) throw ArgumentError("httpClient", "The API client needs an HTTP client.");
  // A null gate means the process-wide one. The gate is passed on by reference and not owned here,
  // so a gate given by the caller has to stay alive as long as the transport may use it.
  ZelvaneClientUpdateGate& gate =
      dependencies.updateGate != nullptr ? *dependencies.updateGate : ZelvaneClientUpdateGate::instance();
  // Members not named here, such as the session order, keep their own defaults. The result is
  // returned as a pointer to const, so the handles share one set that they cannot reassign.
  auto services = std::make_shared<ZelvaneApiRequests::Services>(ZelvaneApiRequests::Services{
      .config = std::move(dependencies.config),
      .transport = std::make_shared<ZelvaneClientHttpClient>(std::move(dependencies.httpClient),
                                                             std::move(dependencies.clientHeaderValue), gate),
      .deviceSigningKeyStore = std::move(dependencies.deviceSigningKeyStore),
      .clock = dependencies.clock ? std::move(dependencies.clock) : std::make_shared<SystemClock>(),
      .random = dependencies.random ? std::move(dependencies.random) : std::make_shared<SystemSecureRandom>(),
  });
  return services;
}

// Endpoints build their path before the first co_await, so an id the encoder refuses ends the call
// before a request goes out.
std::string userPath(const std::string& userId) { return "/v1/users/" + encodeZelvanePathSegment(userId, "userId"); }

std::string devicePath(const std::string& userId, const std::string& deviceId) {
  return userPath(userId) + "/devices/" + encodeZelvanePathSegment(deviceId, "deviceId");
}

}  // namespace

// The dependencies are passed on as a copy on purpose. Moving them would carry the enrollment
// journal into makeServices, and the last initializer would then store an empty pointer.
ZelvaneApiClient::ZelvaneApiClient(Dependencies dependencies)
    : requests_(makeServices(dependencies)),
      registrationState_(std::make_shared<ZelvaneDeviceRegistrationState>()),
      enrollmentJournal_(std::move(dependencies.deviceEnrollmentJournal)) {}

// Builds the scoped handle: only the request operations differ, while the registration state and
// the journal are the same objects as in the handle it came from.
ZelvaneApiClient::ZelvaneApiClient(ZelvaneApiRequests requests,
                                   std::shared_ptr<ZelvaneDeviceRegistrationState> registrationState,
                                   std::shared_ptr<const DeviceEnrollmentTicketPin> enrollmentJournal)
    : requests_(std::move(requests)),
      registrationState_(std::move(registrationState)),
      enrollmentJournal_(std::move(enrollmentJournal)) {}

// A missing journal is reported when an endpoint asks for it and not at construction, so a client
// without one still serves the other calls.
std::shared_ptr<const DeviceEnrollmentTicketPin> ZelvaneApiClient::deviceEnrollmentJournal() const {
  if (!enrollmentJournal_) throw ZelvaneApiConfigurationException("Device enrollment journal is unavailable.");
  return enrollmentJournal_;
}

bool ZelvaneApiClient::isConfigured() const { return requests_.services().config.isConfigured(); }

const ZelvaneApiConfig& ZelvaneApiClient::config() const { return requests_.services().config; }

void ZelvaneApiClient::close() { requests_.services().transport->close(); }

std::string ZelvaneApiClient::resolveInitializationSessionToken(const std::string& token,
                                                                const std::string& userId) const {
  return requests_.resolveInitializationSessionToken(token, userId);
}

// Checks the user id and then the token before a scope exists, so a refused call leaves nothing to
// close. The resolver is only stored here, not called.
std::shared_ptr<ZelvaneInitializationSessionScope> ZelvaneApiClient::openInitializationScope(
    const std::string& userId, const std::string& sessionToken, std::function<std::string()> resolver) const {
  requireCanonicalZelvaneUuid(userId, "userId");
  std::string token = validZelvaneBearerToken(sessionToken, "Z2 session token");
  // The prefix test has to come before the token is moved into the known set below; after that the
  // local string no longer holds it.
  if (!token.starts_with(kZelvaneZ1TokenPrefix)) {
    throw ZelvaneApiConfigurationException("Initialization continuation requires an exact Z2 token.");
  }
  auto scope = std::make_shared<ZelvaneInitializationSessionScope>();
  scope->userId = userId;
  // The set starts with this one token, which is what ties the first requests of the operation to
  // the scope.
  scope->knownTokens.insert(std::move(token));
  scope->resolver = std::move(resolver);
  return scope;
}

// ---- User, preferences and devices

QCoro::Task<ZelvaneUser> ZelvaneApiClient::createUser(std::string accessToken, std::string localeTag) const {
  // A local copy lives in the coroutine frame, so the call can finish even if the client handle is
  // destroyed while it is suspended. For the same reason the parameters are taken by value. A
  // QCoro task runs at once up to its first suspension, so the copy is made while the handle still
  // exists. The other endpoint methods below do the same.
  const ZelvaneApiRequests requests = requests_;
  Json body = Json::object();
  body["locale"] = localeTag;
  ZelvaneApiPostOptions options;
  options.expectedStatusCodes = std::vector<int>{200, 201};
  Json answer = co_await requests.postJson("/v1/users", body, accessToken, options);
  co_return ZelvaneUser::fromJson(answer);
}

QCoro::Task<ZelvaneUser> ZelvaneApiClient::getUser(std::string sessionToken, std::string userId) const {
  const ZelvaneApiRequests requests = requests_;
  // An exception thrown while building the path is held by the task and reaches the caller at the
  // co_await, not at the call itself.
  const std::string path = userPath(userId);
  Json answer = co_await requests.getJson(path, sessionToken);
  co_return ZelvaneUser::fromJson(answer);
}

QCoro::Task<ZelvaneUserPreferences> ZelvaneApiClient::getUserPreferences(std::string sessionToken,
                                                                         std::string userId) const {
  const ZelvaneApiRequests requests = requests_;
  const std::string path = userPath(userId) + "/preferences";
  Json answer = co_await requests.getJson(path, sessionToken);
  co_return ZelvaneUserPreferences::fromJson(answer);
}

QCoro::Task<ZelvaneUserPreferences> ZelvaneApiClient::updateUserPreferences(ZelvaneUserPreferencesUpdateRequest request,
                                                                            std::string sessionToken,
                                                                            std::string userId) const {
  const ZelvaneApiRequests requests = requests_;
  // The body is built from the request before the path, so when both would fail it is the
  // request's error that is reported.
  Json body = request.toJson();
  const std::string path = userPath(userId) + "/preferences";
  Json answer = co_await requests.patchJson(path, body, sessionToken);
  co_return ZelvaneUserPreferences::fromJson(answer);
}

QCoro::Task<std::vector<ZelvaneDevice>> ZelvaneApiClient::listDevices(std::string sessionToken,
                                                                      std::string userId) const {
  const ZelvaneApiRequests requests = requests_;
  const std::string path = userPath(userId) + "/devices";
  Json answer = co_await requests.getJsonArray(path, sessionToken);
  std::vector<ZelvaneDevice> devices;
  devices.reserve(answer.size());
  for (const Json& item : answer) {
    // One item that is not an object fails the whole call; no partial list is returned. An empty
    // array gives an empty list.
    if (!item.is_object()) throw FormatException("Device item must be an object");
    devices.push_back(ZelvaneDevice::fromJson(item));
  }
  co_return devices;
}

// The four parameters are all strings, so swapped arguments still compile. The device id comes
// first here, while devicePath takes the user id first.
QCoro::Task<ZelvaneDevice> ZelvaneApiClient::renameDevice(std::string deviceId, std::string label,
                                                          std::string sessionToken, std::string userId) const {
  const ZelvaneApiRequests requests = requests_;
  const std::string path = devicePath(userId, deviceId);
  Json body = Json::object();
  // The label is sent as given, without trimming or a length check at this point.
  body["label"] = label;
  Json answer = co_await requests.patchJson(path, body, sessionToken);
  co_return ZelvaneDevice::fromJson(answer);
}

QCoro::Task<ZelvaneDevice> ZelvaneApiClient::revokeDevice(std::string deviceId, std::string sessionToken,
                                                          std::string userId) const {
  const ZelvaneApiRequests requests = requests_;
  const std::string path = devicePath(userId, deviceId);
  // The answer's body is used: it is read as a device, just as after a rename.
  Json answer = co_await requests.deleteJson(path, sessionToken, 200);
  co_return ZelvaneDevice::fromJson(answer);
}

}  // namespace zelvane
