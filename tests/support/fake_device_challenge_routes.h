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
#include "app/core/async/scheduler.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "tests/support/fake_app_server.h"

namespace zelvane::test {

inline constexpr char kApiUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
inline constexpr char kApiSession[] = "1b6d3c2e-5f4a-4b39-8e7d-2c1b0a9f8e7d";
inline constexpr char kApiDevice[] = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
inline constexpr char kApiInstall[] = "00000000-0000-4000-8000-000000000001";
inline constexpr char kApiChallenge[] = "5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d";
inline constexpr char kApiNonce[] = "7c6b5a49-3827-4615-a4b3-c2d1e0f9a8b7";
inline constexpr std::int64_t kApiGeneration = 2;

// The fake server and what a group client is built from. The device
// key of kApiUser is bound to kApiDevice at kApiGeneration with kApiSession,
// and `token` is that session's Z1 bearer token.
struct DeviceApiHarness {
  DeviceApiHarness();

  // Method, raw target and parsed JSON body of the last request the server got.
  const LoopbackHttpRequest& lastRequest() const { return server.records().back().request; }
  Json lastBody() const;
  // Answers `method` on the whole raw `path` with the handler's reply; every
  // call is counted in `hits`.
  void answer(const std::string& method, const std::string& path, FakeAppServer::Access access,
              std::function<LoopbackHttpResponse(const FakeAppServerRequest&)> handler);

  RealScheduler scheduler;
  FakeAppServer server;
  std::shared_ptr<FakeDeviceSigningKeyStore> keys = std::make_shared<FakeDeviceSigningKeyStore>();
  ZelvaneClientUpdateGate gate;
  ZelvaneApiRequests requests;
  std::string publicKey;
  std::string token;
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
// Sets "signing_input" to the transcript of the object's own fields (or to a
// placeholder when the fields have no transcript).
Json withDeviceChallengeSigningInput(Json challenge);
inline Json signedDeviceChallengeJson(const DeviceChallengeFields& fields) {
  return withDeviceChallengeSigningInput(deviceChallengeJson(fields));
}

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
