// Runtimes of the device-bound session over shared in-memory stores: each
// `SessionRuntimeInstance` is one process start over the same `SessionStores`
// (secure store, preferences, the process's lock registry and a fake clock).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/clock_fake.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane::session_test {

inline constexpr std::string_view kUserA = "11111111-1111-4111-8111-111111111111";
inline constexpr std::string_view kUserB = "44444444-4444-4444-8444-444444444444";
inline const std::string kRecordKeyA = "zelvane.user.11111111-1111-4111-8111-111111111111.session.record.v2";
inline const std::string kGateKeyA = "zelvane.user.11111111-1111-4111-8111-111111111111.session.vaultUnlockRequired";
inline const std::string kClosureKeyA = "zelvane.user.11111111-1111-4111-8111-111111111111.session.localClosure.v1";

inline UtcInstant at(std::string_view text) { return *parseIso8601(text); }

// A secure store over a shared backing that counts reads and can run a hook
// before each write (a peer acting while this store's write is in flight).
class ObservedSecureStore final : public SecureStore {
 public:
  explicit ObservedSecureStore(std::shared_ptr<InMemorySecureStore::Backing> backing) : inner_(std::move(backing)) {}
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    ++reads;
    return inner_.read(std::move(key));
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    if (beforeWrite) beforeWrite();
    return inner_.write(std::move(key), std::move(value));
  }
  QCoro::Task<void> remove(std::string key) override { return inner_.remove(std::move(key)); }
  QCoro::Task<bool> contains(std::string key) override { return inner_.contains(std::move(key)); }
  QCoro::Task<std::map<std::string, std::string>> readAll() override { return inner_.readAll(); }

  int reads = 0;
  std::function<void()> beforeWrite;

 private:
  InMemorySecureStore inner_;
};

// The stores of one installation; each `Instance` is one runtime (a process
// start) over them, sharing the process's lock registry.
struct SessionStores {
  std::shared_ptr<InMemorySecureStore::Backing> secure = std::make_shared<InMemorySecureStore::Backing>();
  std::shared_ptr<InMemoryPreferencesStore::Backing> preferences =
      std::make_shared<InMemoryPreferencesStore::Backing>();
  std::shared_ptr<NamedLocks> locks = std::make_shared<NamedLocks>();
  FakeClock clock{at("2029-12-31T12:00:00Z")};
};

// Steps for runtimes that never reach the server: each fails when called.
inline ZelvaneDeviceBoundSessionSteps unscriptedSessionSteps() {
  ZelvaneDeviceBoundSessionSteps steps;
  steps.registerDevice =
      [](ZelvaneDeviceRegistrationStepRequest) -> QCoro::Task<std::optional<ZelvaneUserSessionToken>> {
    throw StateError("No server in this test.");
  };
  steps.reconcileRegistration =
      [](ZelvaneRegistrationReconcileStepRequest) -> QCoro::Task<std::optional<ZelvaneUserSessionToken>> {
    throw StateError("No server in this test.");
  };
  steps.issueSession = [](ZelvaneSessionIssueStepRequest) -> QCoro::Task<ZelvaneUserSessionToken> {
    throw StateError("No server in this test.");
  };
  steps.issueSessionAfterRegistration = steps.issueSession;
  steps.continueLocalUnlock = [](ZelvaneLocalContinuationStepRequest) -> QCoro::Task<ZelvaneUserSessionToken> {
    throw StateError("No server in this test.");
  };
  return steps;
}

struct SessionRuntimeInstance {
  explicit SessionRuntimeInstance(SessionStores& stores, std::optional<ZelvaneDeviceBoundSessionSteps> steps = {})
      : secureStore(stores.secure), preferences(stores.preferences) {
    keyStore = std::make_shared<SecureDeviceSigningKeyStore>(storage, preferences, lifecycle, random);
    ZelvaneDeviceBoundSessionEnvironment environment{storage, preferences, stores.clock, random, stores.locks};
    runtime = std::make_unique<ZelvaneDeviceBoundSessionRuntime>(
        keyStore, steps ? std::move(*steps) : unscriptedSessionSteps(), environment);
  }
  ObservedSecureStore secureStore;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{secureStore, lifecycle};
  InMemoryPreferencesStore preferences;
  SystemSecureRandom random;
  std::shared_ptr<SecureDeviceSigningKeyStore> keyStore;
  std::unique_ptr<ZelvaneDeviceBoundSessionRuntime> runtime;
};

inline ZelvaneUserSessionToken tokenFor(std::string_view userId, std::string bearer = "z1.aGVhZA.c2ln") {
  ZelvaneUserSessionToken token;
  token.userId = std::string(userId);
  token.sessionToken = std::move(bearer);
  token.sessionId = "22222222-2222-4222-8222-222222222222";
  token.deviceId = "33333333-3333-4333-8333-333333333333";
  token.deviceGeneration = 1;
  token.audience = "zelvane-api";
  token.expiresAt = at("2030-01-01T10:00:00.100Z");
  token.leaseExpiresAt = at("2029-12-31T12:15:00Z");
  return token;
}

// Stores an ungated record of account A's session (from tokenFor) and names A
// active, as an earlier start would have; returns the session.
inline ZelvaneRuntimeSession storeUngatedRecordOfA(SessionStores& stores, std::optional<std::string> email = {}) {
  ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(tokenFor(kUserA), stores.clock.now());
  stores.secure->entries[kRecordKeyA] = ZelvaneSessionPersistence::recordText(session, email);
  stores.preferences->values["zelvane.session.activeUserId"] = std::string(kUserA);
  return session;
}

inline std::string errorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const ZelvaneException& error) {
    return error.text();
  }
  return "no error";
}

// The text form of the error the task fails with, or "no error".
template <typename T>
std::string taskFailureText(QCoro::Task<T> task) {
  try {
    runToCompletion(std::move(task));
  } catch (const ZelvaneException& error) {
    return error.text();
  }
  return "no error";
}

}  // namespace zelvane::session_test
