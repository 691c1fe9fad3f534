// Test helpers for the device, session and Key Authority endpoint groups: a
// client harness over the fake app server with a bound device key, server
// challenge objects whose "signing_input" is the transcript of their own
// fields, and the session answers the server gives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zelvane_api_client.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane::test {

inline constexpr const char* kApiUser = kApiTestUserId;
inline constexpr const char* kApiSession = kApiTestSessionId;
inline constexpr const char* kApiDevice = kApiTestDeviceId;
inline constexpr const char* kApiInstall = kApiTestInstallId;
inline constexpr char kApiChallenge[] = "5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d";
inline constexpr char kApiNonce[] = "7c6b5a49-3827-4615-a4b3-c2d1e0f9a8b7";
inline constexpr std::int64_t kApiGeneration = kApiTestDeviceGeneration;

// The shared API harness over kApiUser's key bound to kApiDevice at
// kApiGeneration with kApiSession; `token` is that session's Z1 bearer token.
struct DeviceApiHarness : ApiTestHarness {
  DeviceApiHarness() = default;
  explicit DeviceApiHarness(Options options) : ApiTestHarness(std::move(options)) {}

  // The parsed JSON body of the last request the server got.
  Json lastBody() const;
  // Answers `method` on the whole raw `path` with the handler's reply; every
  // call is counted in `hits`.
  void answer(const std::string& method, const std::string& path, FakeAppServer::Access access,
              std::function<LoopbackHttpResponse(const FakeAppServerRequest&)> handler);

  int hits = 0;
};

// A server challenge object with every required member; `signed` adds the
// transcript of its fields as "signing_input".
struct DeviceChallengeFields {
  std::string challengeId = kApiChallenge;
  std::string purpose = "issue_session";
  std::string userId = kApiUser;
  std::string deviceId = kApiDevice;
  std::int64_t generation = kApiGeneration;
  std::string clientInstallId = kApiInstall;
  std::optional<std::string> authorizingDeviceId = std::string(kApiDevice);
  std::optional<std::int64_t> authorizingDeviceGeneration = kApiGeneration;
  std::optional<std::string> recoveryAuthorizationId;
  std::string nonce = kApiNonce;
  bool extended = false;  // "issued_at" and "challenge_nonce_base64url"
  std::int64_t expiresInSeconds = 300;
  std::string candidatePublicKeySha256;  // the empty-key digest when left empty
  bool emailConfirmationRequired = false;
};
// The object for the fields, expiring `expiresInSeconds` after now.
Json deviceChallengeJson(const DeviceChallengeFields& fields);
// The transcript the server writes for a challenge object, from its own
// members, whether or not they are valid: "zelvane-device-challenge-v1", then
// id, purpose, audience, user, device, authorizing device and generation,
// recovery authorization ("none" when absent), generation, client install,
// nonce, expiry in seconds and candidate key digest, each line ended by "\n".
std::string deviceChallengeTranscript(const Json& challenge);
// Sets "signing_input" to the transcript of the object's own members.
Json withDeviceChallengeSigningInput(Json challenge);
inline Json signedDeviceChallengeJson(const DeviceChallengeFields& fields) {
  return withDeviceChallengeSigningInput(deviceChallengeJson(fields));
}
// The n-th extended challenge (its id ends in n) that asks the e-mailed code,
// the code sent.
ZelvaneDeviceAuthorizationChallenge emailCodeChallengeNumbered(int n);

// A v2 session object for a session the server issues now.
Json issuedSessionJson(FakeAppServer& server, const std::string& userId, const std::string& sessionId,
                       const std::string& deviceId, std::int64_t generation, const std::string& devicePublicKey);

// The message of the FormatException (or configuration exception) a call throws; "" when it throws none.
template <typename Call>
std::string failureMessage(Call&& call) {
  try {
    call();
  } catch (const FormatException& e) {
    return e.message();
  } catch (const ZelvaneApiConfigurationException& e) {
    return e.message();
  }
  return "";
}

}  // namespace zelvane::test
