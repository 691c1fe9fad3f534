// The world of the current-recovery coordinator's tests: the fake app server
// with its stateful recovery routes and a recoverable account, and one
// installation whose stores outlive any process. A `CurrentRecoveryProcess`
// is one start of the app over that world: the lock registry, the API
// client, the Key Authority bridge, both journals, the level-2 coordinator
// and the coordinator under test, all new; dropping it and building another
// is a restart that keeps the stores and the server.
//
// Every durable step of a process goes through the world's cut: each
// secure-store write and removal, each preferences write and removal, and
// each request to the app server ("server POST <path>", cut after means the
// server acted and the answer was lost).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/api/client/zelvane_client_http_client.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_config.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/named_locks.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock_fake.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences_store.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/recovery/current/current_recovery_coordinator.h"
#include "app/recovery/current/current_recovery_journal.h"
#include "app/recovery/level2/z7_level2_recovery_coordinator.h"
#include "app/recovery/level2/z7_level2_recovery_journal.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_current_recovery_routes.h"
#include "tests/support/durable_step_cut.h"
#include "tests/support/key_authority/fake_key_authority_bridge.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane::test {

inline constexpr char kRecoveringUserId[] = "5a1e7c3b-2d4f-4e6a-9b8c-0d1e2f3a4b5c";
inline constexpr char kRecoveryEmail[] = "owner@example.com";
inline constexpr char kRecoveryClientHeader[] = "windows/0.1.0+920";

// Preferences whose writes and removals are durable steps of the cut
// ("preferences set <key>", "preferences remove <key>"); reads pass and are
// listed.
class CutPreferencesStore final : public PreferencesStore {
 public:
  CutPreferencesStore(PreferencesStore& inner, DurableStepCut& cut) : inner_(inner), cut_(cut) {}

  std::optional<PreferenceValue> get(const std::string& key) const override {
    reads.push_back(key);
    return inner_.get(key);
  }
  bool set(const std::string& key, PreferenceValue value) override {
    const std::string label = "preferences set " + key;
    cut_.enter(label);
    const bool stored = inner_.set(key, std::move(value));
    cut_.leave(label);
    return stored;
  }
  bool remove(const std::string& key) override {
    const std::string label = "preferences remove " + key;
    cut_.enter(label);
    const bool removed = inner_.remove(key);
    cut_.leave(label);
    return removed;
  }
  std::vector<std::string> keysWithPrefix(const std::string& prefix) const override {
    reads.push_back(prefix);
    return inner_.keysWithPrefix(prefix);
  }
  bool reload() override { return inner_.reload(); }

  // The keys and prefixes read, in order.
  mutable std::vector<std::string> reads;

 private:
  PreferencesStore& inner_;
  DurableStepCut& cut_;
};

// An HTTP client whose every exchange is a durable step of the cut:
// "server <method> <path>" without the query.
class CutHttpClient final : public HttpClient {
 public:
  CutHttpClient(std::shared_ptr<HttpClient> inner, DurableStepCut& cut) : inner_(std::move(inner)), cut_(cut) {}

  QCoro::Task<HttpResponse> send(HttpRequest request) override {
    const std::string path = request.pathAndQuery.substr(0, request.pathAndQuery.find('?'));
    const std::string label = "server " + request.method + " " + path;
    cut_.enter(label);
    HttpResponse response = co_await inner_->send(std::move(request));
    cut_.leave(label);
    co_return response;
  }

 private:
  std::shared_ptr<HttpClient> inner_;
  DurableStepCut& cut_;
};

// What outlives every process: the server, the device's stores and keys.
struct CurrentRecoveryWorld {
  CurrentRecoveryWorld() { routes.addAccount(kRecoveryEmail, kRecoveringUserId, 1); }
  CurrentRecoveryWorld(const CurrentRecoveryWorld&) = delete;
  CurrentRecoveryWorld& operator=(const CurrentRecoveryWorld&) = delete;

  FakeClock clock{*parseIso8601("2029-06-01T12:00:00Z")};
  FakeAppServer server{clock};
  FakeCurrentRecoveryRoutes routes{server, clock};
  DurableStepCut cut;
  std::shared_ptr<InMemorySecureStore::Backing> secure = std::make_shared<InMemorySecureStore::Backing>();
  std::shared_ptr<InMemoryPreferencesStore::Backing> preferences =
      std::make_shared<InMemoryPreferencesStore::Backing>();
  std::shared_ptr<FakeDeviceSigningKeyStore> keys = std::make_shared<FakeDeviceSigningKeyStore>();
  std::shared_ptr<FakeKeyAuthorityBridgeState> bridge = std::make_shared<FakeKeyAuthorityBridgeState>();
};

// One start of the app over the world.
struct CurrentRecoveryProcess {
  explicit CurrentRecoveryProcess(CurrentRecoveryWorld& w)
      : world(w),
        innerSecure(w.secure),
        secure(innerSecure, w.cut),
        storage(secure, lifecycle),
        innerPreferences(w.preferences),
        preferences(innerPreferences, w.cut),
        api(apiDependencies(w)),
        bridge(w.bridge, scheduler),
        hostedAuth(ZelvaneSupabaseAuthConfig::fromValues("", "", "", ""), scheduler, w.clock),
        runtime(std::make_unique<ZelvaneDeviceBoundSessionRuntime>(
            w.keys, session_test::unscriptedSessionSteps(),
            ZelvaneDeviceBoundSessionEnvironment{storage, preferences, w.clock, random, locks})),
        level2Journal(storage, locks),
        level2(api, hostedAuth, *runtime, *w.keys, bridge, completeOwnerKey(), level2Journal, w.clock, noDelay()),
        journal(preferences, storage, locks),
        coordinator(api, *w.keys, bridge, level2, level2Journal, journal, w.clock, random, locks) {}
  CurrentRecoveryProcess(const CurrentRecoveryProcess&) = delete;
  CurrentRecoveryProcess& operator=(const CurrentRecoveryProcess&) = delete;

  CurrentRecoveryWorld& world;
  std::shared_ptr<NamedLocks> locks = std::make_shared<NamedLocks>();
  RealScheduler scheduler;
  SystemSecureRandom random;
  ZelvaneClientUpdateGate gate;
  InMemorySecureStore innerSecure;
  CutSecureStore secure;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage;
  InMemoryPreferencesStore innerPreferences;
  CutPreferencesStore preferences;
  ZelvaneApiClient api;
  FakeKeyAuthorityBridge bridge;
  ZelvaneSupabaseAuthClient hostedAuth;
  std::unique_ptr<ZelvaneDeviceBoundSessionRuntime> runtime;
  Z7Level2RecoveryJournal level2Journal;
  Z7Level2RecoveryCoordinator level2;
  CurrentRecoveryJournal journal;
  CurrentRecoveryCoordinator coordinator;

 private:
  ZelvaneApiClient::Dependencies apiDependencies(CurrentRecoveryWorld& w) {
    ZelvaneApiClient::Dependencies d;
    d.deviceSigningKeyStore = w.keys;
    d.httpClient = std::make_shared<CutHttpClient>(std::make_shared<QtHttpClient>(scheduler), w.cut);
    d.config = ZelvaneApiConfig::fromSetting(w.server.baseUrl() + "/");
    d.clientHeaderValue = std::string(kRecoveryClientHeader);
    d.updateGate = &gate;
    d.clock = std::shared_ptr<const Clock>(&w.clock, [](const Clock*) {});
    return d;
  }
  static Z7Level2RecoveryCoordinator::CompleteOwnerKey completeOwnerKey() {
    return [](Z7Level2RecoveryRecord, ZelvaneRuntimeSession, std::string, std::string) -> QCoro::Task<void> {
      throw StateError("No owner-key completion in this test.");
    };
  }
  static Z7Level2RecoveryCoordinator::Delay noDelay() {
    return [](Duration) -> QCoro::Task<void> { co_return; };
  }
};

using RecoveryRoute = FakeCurrentRecoveryRoutes::Route;
using RecoveryFault = FakeCurrentRecoveryRoutes::Fault;

template <typename T>
T run(QCoro::Task<T> task) {
  return runToCompletion(std::move(task));
}

// The text form of the failure the task ends with, or "no error".
template <typename T>
std::string failureText(QCoro::Task<T> task) {
  try {
    runToCompletion(std::move(task));
  } catch (const ZelvaneException& error) {
    return error.text();
  }
  return "no error";
}

// start and verifyEmail with the mailed proof: the record after the signed
// request (its receipt in "RECOVERY_REQUESTED").
inline CurrentRecoveryIntakeRecord requestRecovery(CurrentRecoveryProcess& process) {
  const CurrentRecoveryIntakeRecord started = run(process.coordinator.start(kRecoveryEmail));
  const std::string proof = process.world.routes.emailProof(*started.intakeId());
  return run(process.coordinator.verifyEmail(proof));
}

// start and verifyEmail whose request the server refuses: the stored record
// at "TARGET_PREPARED", without receipt.
inline CurrentRecoveryIntakeRecord prepareWithoutRequest(CurrentRecoveryProcess& process) {
  const CurrentRecoveryIntakeRecord started = run(process.coordinator.start(kRecoveryEmail));
  const std::string proof = process.world.routes.emailProof(*started.intakeId());
  process.world.routes.scriptNext(RecoveryRoute::request, RecoveryFault::refused(503, Json{{"error", "unavailable"}}));
  const std::string failure = failureText(process.coordinator.verifyEmail(proof));
  if (failure.find("503") == std::string::npos) throw StateError("the request was not refused: " + failure);
  return *run(process.journal.readActive());
}

// The stored record rewritten by the test (a server-side end the app learnt).
inline CurrentRecoveryIntakeRecord storeState(CurrentRecoveryProcess& process,
                                              const CurrentRecoveryIntakeRecord& record, const std::string& state) {
  CurrentRecoveryIntakeChange change;
  change.state = state;
  const CurrentRecoveryIntakeRecord changed = record.copyWith(change);
  run(process.journal.write(changed));
  return changed;
}

}  // namespace zelvane::test
