// Scenarios of the device-bound session runtime against the fake app server:
// runtimes built by `fromEnvironment` over the real API client (real HTTP on
// 127.0.0.1) and the fake's stateful Z2 routes, with time from a
// VirtualScheduler that the client, the server and the runtimes share. Each
// `Start` is one process start over the same in-memory stores and the same
// lock registry; the real device signing key store keeps the key across starts.
// Nothing in the runtime waits on a timer, so the test moves virtual time only
// between steps (or inside a hold of the fake).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "app/platform/http_client.h"
#include "app/storage/device_signing_key_store.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_z2_session_routes.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane::session_test {

inline constexpr char kOwnerEmail[] = "owner@example.com";
inline constexpr char kAccessToken[] = "hosted-access-token-1";
inline constexpr char kOtherAccessToken[] = "hosted-access-token-2";

struct Z2Scenario {
  Z2Scenario() {
    server.addAccessToken(kAccessToken, std::string(kUserA), kOwnerEmail);
    server.addAccessToken(kOtherAccessToken, std::string(kUserA), kOwnerEmail);
  }

  // One process start over the scenario's stores.
  struct Start {
    explicit Start(Z2Scenario& scenario)
        : secureStore(scenario.stores.secure), preferences(scenario.stores.preferences) {
      keyStore = std::make_shared<SecureDeviceSigningKeyStore>(storage, preferences, lifecycle, random);
      ZelvaneApiClient::Dependencies dependencies;
      dependencies.deviceSigningKeyStore = keyStore;
      dependencies.httpClient = std::make_shared<QtHttpClient>(scenario.scheduler);
      dependencies.config = ZelvaneApiConfig::fromSetting(scenario.server.baseUrl() + "/");
      dependencies.clientHeaderValue = std::string("windows/0.1.0+920");
      dependencies.updateGate = &gate;
      dependencies.clock = std::shared_ptr<const Clock>(std::shared_ptr<void>(), &scenario.scheduler.clock());
      dependencies.deviceEnrollmentJournal = std::make_shared<DeviceEnrollmentJournal>(preferences);
      client = std::make_unique<ZelvaneApiClient>(std::move(dependencies));
      ZelvaneDeviceBoundSessionEnvironment environment{storage, preferences, scenario.scheduler.clock(), random,
                                                       scenario.stores.locks};
      runtime = ZelvaneDeviceBoundSessionRuntime::fromEnvironment(*client, keyStore, environment);
    }
    ObservedSecureStore secureStore;
    ZelvaneNativeAuthenticationLifecycle lifecycle;
    ZelvaneSecureStorage storage{secureStore, lifecycle};
    InMemoryPreferencesStore preferences;
    SystemSecureRandom random;
    ZelvaneClientUpdateGate gate;
    std::shared_ptr<SecureDeviceSigningKeyStore> keyStore;
    std::unique_ptr<ZelvaneApiClient> client;
    std::unique_ptr<ZelvaneDeviceBoundSessionRuntime> runtime;
  };

  Start& start() {
    starts.push_back(std::make_unique<Start>(*this));
    return *starts.back();
  }

  // Binds the start's installation key to a device the server knows, as an
  // earlier registration would have.
  void bindDevice(Start& start, const std::string& deviceId = "55555555-5555-4555-8555-555555555555") {
    const ZelvaneClientDeviceIdentity identity =
        runToCompletion(start.runtime->resolveClientDeviceIdentityForUser(std::string(kUserA)));
    routes.registerDevice(std::string(kUserA), {deviceId, identity.publicKey, identity.clientInstallId, 1, true});
    runToCompletion(start.keyStore->bindDevice(deviceId, 1, std::string(kUserA)));
  }

  std::optional<std::string> record() const {
    auto it = stores.secure->entries.find(kRecordKeyA);
    if (it == stores.secure->entries.end()) return std::nullopt;
    return it->second;
  }
  std::optional<PreferenceValue> preference(const std::string& key) const {
    auto it = stores.preferences->values.find(key);
    if (it == stores.preferences->values.end()) return std::nullopt;
    return it->second;
  }

  // The bearer tokens the scenario saw, to look for outside the record.
  void noteBearer(const std::string& token) { bearers.push_back(token); }

  VirtualScheduler scheduler{at("2029-12-31T12:00:00Z")};
  FakeAppServer server{scheduler.clock()};
  FakeZ2SessionRoutes routes{server, scheduler.clock()};
  SessionStores stores;
  std::vector<std::unique_ptr<Start>> starts;
  std::vector<std::string> bearers;
};

}  // namespace zelvane::session_test
