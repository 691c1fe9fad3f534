#include "app/auth/session/zelvane_device_bound_session_runtime.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/auth/session/zelvane_vault_unlock_owner_mismatch_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/clock_fake.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"

namespace zelvane {
namespace {

constexpr std::string_view kUserA = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kUserB = "44444444-4444-4444-8444-444444444444";
const std::string kRecordKeyA = "zelvane.user.11111111-1111-4111-8111-111111111111.session.record.v2";
const std::string kGateKeyA = "zelvane.user.11111111-1111-4111-8111-111111111111.session.vaultUnlockRequired";
const std::string kClosureKeyA = "zelvane.user.11111111-1111-4111-8111-111111111111.session.localClosure.v1";

UtcInstant at(std::string_view text) { return *parseIso8601(text); }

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
struct Stores {
  std::shared_ptr<InMemorySecureStore::Backing> secure = std::make_shared<InMemorySecureStore::Backing>();
  std::shared_ptr<InMemoryPreferencesStore::Backing> preferences =
      std::make_shared<InMemoryPreferencesStore::Backing>();
  std::shared_ptr<NamedLocks> locks = std::make_shared<NamedLocks>();
  FakeClock clock{at("2029-12-31T12:00:00Z")};
};

struct Instance {
  explicit Instance(Stores& stores) : secureStore(stores.secure), preferences(stores.preferences) {
    runtime = std::make_unique<ZelvaneDeviceBoundSessionRuntime>(storage, preferences, stores.clock, stores.locks);
  }
  ObservedSecureStore secureStore;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{secureStore, lifecycle};
  InMemoryPreferencesStore preferences;
  std::unique_ptr<ZelvaneDeviceBoundSessionRuntime> runtime;
};

ZelvaneUserSessionToken tokenFor(std::string_view userId, std::string bearer = "z1.aGVhZA.c2ln") {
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

std::string errorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const ZelvaneException& error) {
    return error.text();
  }
  return "no error";
}

TEST(ZelvaneDeviceBoundSessionRuntime, ActivationPersistsGatedAndARestartRestoresIt) {
  Stores stores;
  Instance first(stores);
  const ZelvaneRuntimeSession session =
      runToCompletion(first.runtime->activateIssuedSession(" owner@example.com ", tokenFor(kUserA)));
  EXPECT_EQ(stores.secure->entries.at(kRecordKeyA),
            ZelvaneSessionPersistence::recordText(session, "owner@example.com"));
  EXPECT_EQ(stores.preferences->values.at("zelvane.session.activeUserId"), PreferenceValue(std::string(kUserA)));
  EXPECT_EQ(stores.preferences->values.at(kGateKeyA), PreferenceValue(true));
  // Held while the gate is set, but not handed out.
  EXPECT_EQ(first.runtime->currentSession(), std::nullopt);
  EXPECT_FALSE(first.runtime->matchesRuntimeSession(session));
  EXPECT_TRUE(first.runtime->matchesRuntimeSession(session, true));
  EXPECT_TRUE(first.runtime->vaultLocked());

  Instance restarted(stores);
  EXPECT_EQ(runToCompletion(restarted.runtime->ensureBootstrapped()), std::nullopt);
  EXPECT_TRUE(restarted.runtime->vaultLocked());
  EXPECT_EQ(restarted.runtime->vaultUnlockOwnerUserId(), std::string(kUserA));
  EXPECT_FALSE(restarted.runtime->retainedLocalClosure());
  EXPECT_EQ(runToCompletion(restarted.runtime->restorePersistedSessionForLifecycleAction()), session);
  EXPECT_EQ(stores.secure->entries.at(kRecordKeyA),
            ZelvaneSessionPersistence::recordText(session, "owner@example.com"));
}

TEST(ZelvaneDeviceBoundSessionRuntime, UngatedRecordRestoresOnceForConcurrentCallers) {
  Stores stores;
  const ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(tokenFor(kUserA), stores.clock.now());
  stores.secure->entries[kRecordKeyA] = ZelvaneSessionPersistence::recordText(session, std::nullopt);
  stores.preferences->values["zelvane.session.activeUserId"] = std::string(kUserA);
  stores.preferences->values["zelvane.session.token"] = std::string("z1.old.bearer");
  stores.preferences->values["zelvane.user.11111111-1111-4111-8111-111111111111.session.token"] =
      std::string("z1.old.bearer");
  Instance instance(stores);
  auto first = instance.runtime->ensureBootstrapped();
  auto second = instance.runtime->ensureBootstrapped();
  EXPECT_EQ(runToCompletion(std::move(first)), session);
  EXPECT_EQ(runToCompletion(std::move(second)), session);
  EXPECT_EQ(instance.secureStore.reads, 1);
  EXPECT_EQ(instance.runtime->currentSession(), session);
  // The older storage form's bearer keys never survive a start.
  EXPECT_EQ(stores.preferences->values,
            (std::map<std::string, PreferenceValue>{{"zelvane.session.activeUserId", std::string(kUserA)}}));
  EXPECT_EQ(runToCompletion(instance.runtime->ensureBootstrapped()), session);
  EXPECT_EQ(instance.secureStore.reads, 1);
}

struct BrokenRecordCase {
  const char* name;
  std::string record;
  bool gated;
  bool activeKeyStays;
};

TEST(ZelvaneDeviceBoundSessionRuntime, UnreadableRecordsAreDeletedOnRestore) {
  Stores probe;
  const ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(tokenFor(kUserA), probe.clock.now());
  const ZelvaneRuntimeSession sessionOfB = ZelvaneRuntimeSession::fromZ2Token(tokenFor(kUserB), probe.clock.now());
  std::string version1 = ZelvaneSessionPersistence::recordText(session, std::nullopt);
  version1.replace(version1.find("\"version\":2"), 11, "\"version\":1");
  const std::vector<BrokenRecordCase> cases = {
      {"version 1", version1, false, false},
      {"version 1 while gated", version1, true, true},
      {"not an object", "[1]", false, false},
      {"not JSON", "{", false, false},
      {"record of another account", ZelvaneSessionPersistence::recordText(sessionOfB, std::nullopt), false, false},
      {"bad token", R"({"version":2,"user_id":"x"})", false, false},
  };
  for (const BrokenRecordCase& broken : cases) {
    Stores stores;
    stores.secure->entries[kRecordKeyA] = broken.record;
    stores.preferences->values["zelvane.session.activeUserId"] = std::string(kUserA);
    if (broken.gated) stores.preferences->values[kGateKeyA] = true;
    Instance instance(stores);
    EXPECT_EQ(runToCompletion(instance.runtime->restorePersistedSessionForLifecycleAction()), std::nullopt)
        << broken.name;
    EXPECT_EQ(stores.secure->entries.count(kRecordKeyA), 0u) << broken.name;
    EXPECT_EQ(stores.preferences->values.count("zelvane.session.activeUserId"), broken.activeKeyStays ? 1u : 0u)
        << broken.name;
    EXPECT_EQ(instance.runtime->vaultLocked(), broken.gated) << broken.name;
  }
}

TEST(ZelvaneDeviceBoundSessionRuntime, ExpiredRecordKeepsTheRecordAndSetsGateAndClosure) {
  Stores stores;
  const ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(tokenFor(kUserA), stores.clock.now());
  const std::string record = ZelvaneSessionPersistence::recordText(session, std::nullopt);
  stores.secure->entries[kRecordKeyA] = record;
  stores.preferences->values["zelvane.session.activeUserId"] = std::string(kUserA);
  stores.clock.set(session.leaseExpiresAt());
  Instance instance(stores);
  EXPECT_EQ(runToCompletion(instance.runtime->ensureBootstrapped()), std::nullopt);
  EXPECT_EQ(stores.secure->entries.at(kRecordKeyA), record);
  EXPECT_EQ(stores.preferences->values.at(kGateKeyA), PreferenceValue(true));
  EXPECT_EQ(stores.preferences->values.at(kClosureKeyA), PreferenceValue(true));
  EXPECT_TRUE(instance.runtime->vaultLocked());
  EXPECT_TRUE(instance.runtime->retainedLocalClosure());
}

TEST(ZelvaneDeviceBoundSessionRuntime, ActivationWhoseFinalGuardFailsPutsRecordAndActiveIdBack) {
  Stores stores;
  Instance instance(stores);
  runToCompletion(instance.runtime->activateIssuedSession("owner@example.com", tokenFor(kUserA)));
  const std::string recordBefore = stores.secure->entries.at(kRecordKeyA);
  const auto preferencesBefore = stores.preferences->values;

  // While the new record is written, the window is admitted again: the
  // activation's lifecycle generation is no longer current.
  std::optional<QCoro::Task<std::optional<ZelvaneRuntimeSession>>> admission;
  instance.secureStore.beforeWrite = [&] {
    if (!admission) admission.emplace(instance.runtime->reloadPersistedSessionForFreshAdmission());
  };
  EXPECT_EQ(errorText([&] {
              runToCompletion(
                  instance.runtime->activateIssuedSession("other@example.com", tokenFor(kUserA, "z1.bmV3.dG9rZW4")));
            }),
            "Bad state: Device session bootstrap was superseded");
  ASSERT_TRUE(admission.has_value());
  instance.secureStore.beforeWrite = nullptr;
  runToCompletion(std::move(*admission));
  EXPECT_EQ(stores.secure->entries.at(kRecordKeyA), recordBefore);
  EXPECT_EQ(stores.preferences->values, preferencesBefore);
}

TEST(ZelvaneDeviceBoundSessionRuntime, GateForAnAccountWhileAnotherIsActiveChangesNothing) {
  Stores stores;
  stores.preferences->values["zelvane.session.activeUserId"] = std::string(kUserB);
  Instance instance(stores);
  EXPECT_EQ(
      errorText([&] { runToCompletion(instance.runtime->activateIssuedSession(std::nullopt, tokenFor(kUserA))); }),
      "ZelvaneVaultUnlockOwnerMismatchException: vault unlock belongs to another user");
  EXPECT_TRUE(stores.secure->entries.empty());
  EXPECT_EQ(stores.preferences->values,
            (std::map<std::string, PreferenceValue>{{"zelvane.session.activeUserId", std::string(kUserB)}}));
  EXPECT_FALSE(instance.runtime->vaultLocked());
}

TEST(ZelvaneDeviceBoundSessionRuntime, ActivationWithUnwritablePreferencesRaisesTheSafeFormError) {
  Stores stores;
  stores.preferences->writable = false;
  Instance instance(stores);
  EXPECT_EQ(
      errorText([&] { runToCompletion(instance.runtime->activateIssuedSession(std::nullopt, tokenFor(kUserA))); }),
      "Bad state: Device session preferences are unavailable.");
  EXPECT_TRUE(stores.secure->entries.empty());
  EXPECT_EQ(instance.runtime->currentSession(), std::nullopt);
}

TEST(ZelvaneDeviceBoundSessionRuntime, FreshAdmissionForgetsAndRestores) {
  Stores stores;
  Instance instance(stores);
  const ZelvaneRuntimeSession session =
      runToCompletion(instance.runtime->activateIssuedSession(std::nullopt, tokenFor(kUserA)));
  stores.secure->entries.erase(kRecordKeyA);
  EXPECT_EQ(runToCompletion(instance.runtime->reloadPersistedSessionForFreshAdmission()), std::nullopt);
  EXPECT_FALSE(instance.runtime->matchesRuntimeSession(session, true));
}

TEST(ZelvaneDeviceBoundSessionRuntime, ReadPersistedActiveUserId) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {"11111111-AAAA-4111-8111-11111111111F", "11111111-aaaa-4111-8111-11111111111f"},
      {"user-1", std::nullopt},
      {" 11111111-1111-4111-8111-111111111111", std::nullopt},
  };
  for (const auto& [stored, expected] : cases) {
    Stores stores;
    Instance instance(stores);
    // Written by another process: the read reloads first.
    if (stored) stores.preferences->values["zelvane.session.activeUserId"] = *stored;
    EXPECT_EQ(instance.runtime->readPersistedActiveUserId(), expected) << stored.value_or("(none)");
  }
}

}  // namespace
}  // namespace zelvane
