// The one client harness of the API tests: the fake app server, a device
// signing key store with the owner's key bound to a device, a device-bound
// session of that key issued by the server, and a real ZelvaneApiClient
// pointed at the server. Every endpoint group is a base of the client, so a
// test calls the endpoint on `client` directly:
//
//   ApiTestHarness h;
//   h.server.route("GET", "/v1/users/[^/]+/heartbeat", FakeAppServer::Access::session, handler);
//   runToCompletion(h.client.getUserHeartbeat(h.token, h.userId()));
//   EXPECT_TRUE(h.lastProofVerified());
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/api/zelvane_api_client.h"
#include "app/core/async/scheduler.h"
#include "app/core/bytes.h"
#include "app/core/clock.h"
#include "app/core/clock_fake.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

inline constexpr char kApiTestUserId[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
inline constexpr char kApiTestSessionId[] = "1b6d3c2e-5f4a-4b39-8e7d-2c1b0a9f8e7d";
inline constexpr char kApiTestDeviceId[] = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
inline constexpr char kApiTestInstallId[] = "00000000-0000-4000-8000-000000000001";
inline constexpr std::int64_t kApiTestDeviceGeneration = 2;
inline constexpr char kApiTestClientHeader[] = "windows/0.1.0+920";

class ApiTestHarness {
 public:
  struct Options {
    std::string userId = kApiTestUserId;
    std::string sessionId = kApiTestSessionId;
    std::string deviceId = kApiTestDeviceId;
    std::int64_t deviceGeneration = kApiTestDeviceGeneration;
    std::string clientInstallId = kApiTestInstallId;
    Bytes keySeed = Bytes(32, 0x42);
    // A FakeClock (starting at the current time) shared by the client and
    // the server instead of the system clock, for tests that move time.
    bool fakeClock = false;
    // Handed to the client for the enrolment endpoints; none by default.
    std::shared_ptr<const DeviceEnrollmentJournal> deviceEnrollmentJournal;
  };

  ApiTestHarness();
  explicit ApiTestHarness(Options options);
  ApiTestHarness(const ApiTestHarness&) = delete;
  ApiTestHarness& operator=(const ApiTestHarness&) = delete;

  const std::string& userId() const { return options_.userId; }
  const std::string& sessionId() const { return options_.sessionId; }
  const std::string& deviceId() const { return options_.deviceId; }
  std::int64_t deviceGeneration() const { return options_.deviceGeneration; }
  // The Z1 bearer token of the session the server issued at construction.
  const std::string& sessionToken() const { return token; }
  // "/v1/users/<user>"
  std::string userPath() const { return "/v1/users/" + options_.userId; }

  // The last request the server received and what it decided about it
  // (StateError when there was none).
  const FakeAppServerRecord& lastRecord() const;
  const LoopbackHttpRequest& lastRequest() const { return lastRecord().request; }
  // Whether the last request carried a request proof that held.
  bool lastProofVerified() const { return !server.records().empty() && server.records().back().proofVerified; }
  std::size_t requestCount() const { return server.records().size(); }

 private:
  Options options_;
  SystemClock systemClock_;

 public:
  std::shared_ptr<FakeClock> clock;  // only with Options::fakeClock
  RealScheduler scheduler;
  FakeAppServer server;
  std::shared_ptr<FakeDeviceSigningKeyStore> keys = std::make_shared<FakeDeviceSigningKeyStore>();
  ZelvaneClientUpdateGate gate;
  ZelvaneApiClient client;
  std::string publicKey;  // the bound device key, unpadded base64url
  std::string token;      // the session's Z1 bearer token

 private:
  const Clock& serverClock();
  ZelvaneApiClient::Dependencies dependencies();
};

}  // namespace zelvane
