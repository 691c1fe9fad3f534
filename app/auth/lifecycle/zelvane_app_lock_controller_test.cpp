/*
 * Drives the app lock controller through enabling, unlocking, locking, rebinding and sign-out,
 * with in-memory stores and a virtual clock. Each test or case builds its own Harness, whose run()
 * takes one controller task to its end on the virtual scheduler. The checks look at both sides:
 * what the controller reports, and which keys are left in the preference and secret backings.
 * Where a test puts preferences straight into the backing for the controller to find, it calls
 * reload() before the controller runs. Time moves only through the scheduler, so audit entries and
 * unlock times can be compared exactly.
 */
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/core/secure_random.h"
#include "app/platform/device_security_fake.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/user_scoped_storage.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/secure_vault_key_store.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// The four ids are canonical lowercase UUIDs because bindAuthenticatedInstallation() throws on
// anything else.
const std::string kUser = "11111111-1111-4111-8111-111111111111";
const std::string kOtherUser = "22222222-2222-4222-8222-222222222222";
const std::string kInstall = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kOtherInstall = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
// 2030-01-01T10:00:00Z
constexpr UtcInstant kStart = UtcInstant::fromSeconds(1'893'492'000);

// Spelled out instead of built from enabledKeyPrefix, so a changed prefix or id order shows up as
// a failing test. It must stay below kUser and kInstall: globals of one source file are
// initialized in the order of their definition.
const std::string kChoice = "zelvane.appLock.enabled.v2." + kUser + "." + kInstall;

// Member order matters here. Members are built from top to bottom and destroyed in reverse, so the
// stores and the scheduler exist before the controller in `lock` takes references to them, and
// they are still alive when it goes. The backings are shared pointers, so a test can read and
// change stored values behind the controller's back.
struct Harness {
  VirtualScheduler scheduler{kStart};
  std::shared_ptr<InMemorySecureStore::Backing> secrets = std::make_shared<InMemorySecureStore::Backing>();
  InMemorySecureStore store{secrets};
  ZelvaneNativeAuthenticationLifecycle native;
  ZelvaneSecureStorage storage{store, native};
  std::shared_ptr<InMemoryPreferencesStore::Backing> prefs = std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemoryPreferencesStore preferences{prefs};
  SystemSecureRandom random;
  SecureVaultKeyStore vaultKeys{storage, preferences, random};
  // Points into the DeviceSecurity that `lock` owns. It is null in a Linux harness, and build()
  // replaces it together with the controller.
  ScriptedDeviceSecurity* device = nullptr;
  std::unique_ptr<ZelvaneAppLockController> lock;

  explicit Harness(bool linux = false) { build(linux); }

  // Calling this a second time acts as an app restart: a new controller with fresh state and a
  // fresh scripted device works on the same stored preferences and secrets.
  void build(bool linux = false) {
    std::unique_ptr<DeviceSecurity> security;
    if (linux) {
      security = createPlatformDeviceSecurity();
      device = nullptr;
    } else {
      auto scripted = std::make_unique<ScriptedDeviceSecurity>();
      device = scripted.get();
      security = std::move(scripted);
    }
    SecureVaultKeyStore* keys = &vaultKeys;
    lock = std::make_unique<ZelvaneAppLockController>(
        [keys](std::string user) { return keys->clearPackageKey(std::move(user)); }, storage, preferences, native,
        scheduler.clock(), std::move(security),
        std::make_unique<NativeRetiredDeviceSecretCleanup>(storage, preferences));
  }

  template <typename T>
  T run(QCoro::Task<T> task) {
    return scheduler.runTaskUntilIdle(std::move(task));
  }

  void bind() { run(lock->bindAuthenticatedInstallation(kUser, kInstall)); }
  // A missing key reads as an empty list. A value of another type under the key makes std::get
  // throw, which fails the test.
  std::vector<std::string> audit() const {
    const auto it = prefs->values.find(ZelvaneAppLockController::auditKey);
    return it == prefs->values.end() ? std::vector<std::string>{} : std::get<std::vector<std::string>>(it->second);
  }
  // Stamps the entry with the current virtual time, so it matches a stored entry only when called
  // before the clock moves on from the audited action.
  std::string entry(const std::string& action) const {
    return ZelvaneAppLockController::auditEntry(action, scheduler.clock().now());
  }
};

// The JSON text is written out in full because the other tests build their expected entries with
// auditEntry() itself and would not notice a changed format.
TEST(ZelvaneAppLockControllerTest, TheAuditEntryIsGolden) {
  EXPECT_EQ(ZelvaneAppLockController::auditEntry("locked_for_background", kStart),
            "{\"action\":\"locked_for_background\",\"recorded_at_utc\":\"2030-01-01T10:00:00.000Z\"}");
  Harness h;
  h.run(h.lock->lockForBackground());
  // The choice was never enabled here, so by isLocked() the lock can only come from the session
  // transition flag; locking for the background works without the quick unlock.
  EXPECT_TRUE(h.lock->isLocked());
  EXPECT_EQ(h.audit(), (std::vector<std::string>{
                           "{\"action\":\"locked_for_background\",\"recorded_at_utc\":\"2030-01-01T10:00:00.000Z\"}"}));
}

// Uses the platform's own device security instead of the scripted one, so h.device is null and
// must not be touched in this test.
TEST(ZelvaneAppLockControllerTest, OnLinuxTheLockCannotBeEnabled) {
  Harness h(true);
  h.run(h.lock->initialize());
  EXPECT_EQ(h.lock->biometricCapability(), DeviceBiometricCapability{});
  h.bind();
  EXPECT_FALSE(h.run(h.lock->setEnabled(true, "appLockEnableReason")));
  EXPECT_FALSE(h.lock->isEnabled());
  // Empty means that the refused attempt left neither a choice nor a last unlock time nor an audit
  // entry.
  EXPECT_TRUE(h.prefs->values.empty());
  EXPECT_FALSE(h.run(createPlatformDeviceSecurity()->authenticate("reason")));
  EXPECT_FALSE(h.run(createPlatformDeviceSecurity()->canAuthenticate()));
}

// Follows one account through a whole life of the choice: refused while unbound, enabled, locked,
// unlocked after 60 seconds, refused by the device, and read back by a second controller on the
// same stores.
TEST(ZelvaneAppLockControllerTest, EnablesUnlocksAndTheChoiceReturnsAtTheNextStart) {
  Harness h;
  // Unbound: refused without a prompt.
  EXPECT_FALSE(h.run(h.lock->setEnabled(true, "enable")));
  h.bind();
  EXPECT_TRUE(h.run(h.lock->setEnabled(true, "enable")));
  EXPECT_EQ(h.device->prompts, (std::vector<std::string>{"enable"}));
  EXPECT_TRUE(h.lock->isEnabled());
  EXPECT_FALSE(h.lock->isLocked());
  EXPECT_EQ(h.prefs->values.at(kChoice), PreferenceValue(true));
  EXPECT_EQ(h.prefs->values.at(ZelvaneAppLockController::lastUnlockKey),
            PreferenceValue(std::string("2030-01-01T10:00:00.000Z")));
  EXPECT_EQ(h.audit(), (std::vector<std::string>{h.entry("enabled")}));
  // The same value again: true, no prompt, no audit.
  EXPECT_TRUE(h.run(h.lock->setEnabled(true, "enable")));
  EXPECT_EQ(h.device->prompts.size(), 1u);
  EXPECT_EQ(h.audit().size(), 1u);

  h.lock->lockForSessionTransition();
  EXPECT_TRUE(h.lock->isLocked());
  h.scheduler.advanceBy(60s);
  ZelvaneAppLockController* lock = h.lock.get();
  // Stands in for a session restore. It must end in completeCredentialUnlock(), with a check that
  // the attempt is still current and a verification that succeeds.
  auto restore = [lock]() -> QCoro::Task<bool> {
    auto isCurrent = [] { return true; };
    auto verify = []() -> QCoro::Task<bool> { co_return true; };
    co_return co_await lock->completeCredentialUnlock(isCurrent, verify);
  };
  EXPECT_TRUE(h.run(h.lock->unlock("unlock", restore)));
  EXPECT_FALSE(h.lock->isLocked());
  EXPECT_EQ(h.device->prompts, (std::vector<std::string>{"enable", "unlock"}));
  // Enabling stored 10:00:00 as the last unlock; this unlock, 60 seconds later, moves it to
  // 10:01:00.
  EXPECT_EQ(h.lock->lastUnlockUtc(), kStart + 60s);

  // A refused prompt unlocks nothing.
  h.lock->lockForSessionTransition();
  h.device->answer = false;
  EXPECT_FALSE(h.run(h.lock->unlock("unlock", restore)));
  EXPECT_TRUE(h.lock->isLocked());

  // The next start reads the choice back and starts locked.
  h.prefs->values["zelvane.session.activeUserId"] = PreferenceValue(kUser);
  // No bind() follows the restart, so initialize() has to find the account and the installation
  // through these two preferences. The installation id is stored under a key scoped to the user.
  h.prefs->values[zelvaneUserScopedStorageKey(kUser, "zelvane.device.clientInstallId")] = PreferenceValue(kInstall);
  h.preferences.reload();
  h.build();
  h.run(h.lock->initialize());
  EXPECT_TRUE(h.lock->isInitialized());
  EXPECT_TRUE(h.lock->isEnabled());
  EXPECT_TRUE(h.lock->isLocked());
  EXPECT_TRUE(h.lock->canQuickUnlock());
  // The new controller has unlocked nothing yet, so 10:01:00 comes from the stored preference. It
  // also shows that the refused prompt did not move the time.
  EXPECT_EQ(h.lock->lastUnlockUtc(), kStart + 60s);
  // Enabled and locked: enabling again is refused without a prompt.
  EXPECT_FALSE(h.run(h.lock->setEnabled(true, "enable")));
  // The second build() brought a new scripted device, so the earlier prompts are not in this list.
  EXPECT_TRUE(h.device->prompts.empty());
}

// Turning the choice off must not serve as a way past the lock. isLocked() ignores locked_ once
// the choice is off, so the session transition flag has to keep the app locked.
TEST(ZelvaneAppLockControllerTest, DisablingWhileLockedKeepsTheAppLocked) {
  Harness h;
  h.bind();
  ASSERT_TRUE(h.run(h.lock->setEnabled(true, "enable")));
  // A leftover token that disabling has to remove along with the last unlock time.
  h.secrets->entries[ZelvaneAppLockController::localUnlockTokenKey] = "older token";
  h.lock->lockForSessionTransition();
  EXPECT_TRUE(h.run(h.lock->setEnabled(false, "disable")));
  EXPECT_FALSE(h.lock->isEnabled());
  EXPECT_TRUE(h.lock->isLocked());
  // The one prompt is that of enabling; disabling asks for none.
  EXPECT_EQ(h.device->prompts.size(), 1u);
  // Disabling stores false under the key and does not remove it.
  EXPECT_EQ(h.prefs->values.at(kChoice), PreferenceValue(false));
  EXPECT_EQ(h.prefs->values.count(ZelvaneAppLockController::lastUnlockKey), 0u);
  EXPECT_EQ(h.secrets->entries.count(ZelvaneAppLockController::localUnlockTokenKey), 0u);
  EXPECT_EQ(h.audit(), (std::vector<std::string>{h.entry("enabled"), h.entry("disabled")}));
}

TEST(ZelvaneAppLockControllerTest, TheAuditKeepsTheNewestTwentyEntries) {
  Harness h;
  std::vector<std::string> written;
  for (int i = 0; i < 23; ++i) {
    // Moving the clock before each lock gives every entry its own time. With equal entries the
    // check could not tell which ones were dropped.
    h.scheduler.advanceBy(1s);
    h.run(h.lock->lockForBackground());
    written.push_back(h.entry("locked_for_background"));
  }
  // The 23 entries carry the times 10:00:01 to 10:00:23; the first three fall out and 10:00:04 to
  // 10:00:23 stay, oldest first.
  EXPECT_EQ(h.audit(), std::vector<std::string>(written.end() - 20, written.end()));
}

// The prompt takes 10 seconds and the rebinding starts after 5. The device then answers yes, but
// the binding change has raised the generation, so setEnabled() gives up: the answer was given for
// kInstall and must not enable the lock for kOtherInstall.
TEST(ZelvaneAppLockControllerTest, ABindingChangeDuringThePromptStoresNothing) {
  Harness h;
  h.bind();
  VirtualScheduler* scheduler = &h.scheduler;
  h.device->promptHandler = [scheduler](std::string) -> QCoro::Task<bool> {
    co_await scheduler->sleepFor(10s);
    co_return true;
  };
  // Started with observe() instead of run(), as the test has to act while the prompt is still
  // open.
  auto enabled = observe(h.lock->setEnabled(true, "enable"));
  h.scheduler.advanceBy(5s);
  h.run(h.lock->bindAuthenticatedInstallation(kUser, kOtherInstall));
  h.scheduler.advanceBy(5s);
  ASSERT_TRUE(enabled->done);
  EXPECT_FALSE(*enabled->value);
  EXPECT_FALSE(h.lock->isEnabled());
  EXPECT_TRUE(h.prefs->values.empty());
}

// The legacy keys carry no user id, so their owner is known only from the older global user id.
// They may go when that id is the account signing out or is absent, and must stay when it names
// another account. Keys scoped to the user and the older app lock keys go in every case.
TEST(ZelvaneAppLockControllerTest, SignOutClearsTheUsersSecretsAndLegacyMaterialOnlyWhenItIsTheirs) {
  struct Case {
    const char* title;
    std::string olderGlobalUser;
    bool legacyCleared;
  };
  const std::vector<Case> cases = {
      {"the older global user is another account", kOtherUser, false},
      {"the older global user is this account", kUser, true},
      {"no older global user", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Harness h;
    h.bind();
    ASSERT_TRUE(h.run(h.lock->setEnabled(true, "enable")));
    // Both references look straight into the backings, so the counts after sign-out show what is
    // really stored.
    auto& prefs = h.prefs->values;
    auto& secrets = h.secrets->entries;
    if (!c.olderGlobalUser.empty()) prefs["zelvane.session.userId"] = PreferenceValue(c.olderGlobalUser);
    const std::vector<std::string> legacyPrefs = {"zelvane.vault.kVault.keyId", "zelvane.device.id",
                                                  "zelvane.device.userScopedProofSecret"};
    const std::vector<std::string> legacySecrets = {"zelvane.vault.kVault.v1", "zelvane.device.userScopedProofSecret"};
    const std::vector<std::string> userPrefs = {
        zelvaneUserScopedStorageKey(kUser, "zelvane.vault.kVault.keyId"),
        zelvaneUserScopedStorageKey(kUser, "zelvane.device.id"),
        zelvaneUserScopedStorageKey(kUser, "zelvane.device.userScopedProofSecret"), "zelvane.appLock.enabled.v1"};
    const std::vector<std::string> userSecrets = {
        zelvaneUserScopedStorageKey(kUser, "zelvane.vault.kVault.v1"),
        zelvaneUserScopedStorageKey(kUser, "zelvane.device.userScopedProofSecret"),
        "zelvane.appLock.localUnlockToken.v1"};
    for (const auto& key : legacyPrefs) prefs[key] = PreferenceValue(std::string("x"));
    for (const auto& key : userPrefs) prefs[key] = PreferenceValue(std::string("x"));
    for (const auto& key : legacySecrets) secrets[key] = "x";
    for (const auto& key : userSecrets) secrets[key] = "x";
    h.preferences.reload();

    // The id is passed with a space on each side, while the keys checked below hold the bare id.
    // They are removed only if the spaces are trimmed before the key names are built.
    h.run(h.lock->clearForSignOut(" " + kUser + " "));
    for (const auto& key : legacyPrefs) EXPECT_EQ(prefs.count(key), c.legacyCleared ? 0u : 1u) << key;
    for (const auto& key : legacySecrets) EXPECT_EQ(secrets.count(key), c.legacyCleared ? 0u : 1u) << key;
    for (const auto& key : userPrefs) EXPECT_EQ(prefs.count(key), 0u) << key;
    for (const auto& key : userSecrets) EXPECT_EQ(secrets.count(key), 0u) << key;
    EXPECT_EQ(prefs.count(ZelvaneAppLockController::lastUnlockKey), 0u);
    // The choice survives sign-out and returns at the next binding.
    EXPECT_EQ(prefs.at(kChoice), PreferenceValue(true));
    EXPECT_EQ(h.audit().back(), h.entry("cleared_for_sign_out"));
    EXPECT_FALSE(h.lock->isEnabled());
    EXPECT_FALSE(h.lock->isLocked());
    EXPECT_FALSE(h.lock->userId().has_value());
    // Signing in again on the same installation finds the surviving choice, so the owner need not
    // enable it again.
    h.bind();
    EXPECT_TRUE(h.lock->isEnabled());
  }
}

// A failed write shows in two ways: setEnabled() returns false, while the background lock and
// sign-out throw a StateError. ADD_FAILURE() after the call catches the case where nothing is
// thrown.
TEST(ZelvaneAppLockControllerTest, APreferenceWriteThatFailsIsAFailure) {
  const std::string error = "Bad state: App lock preferences could not be written.";
  {
    SCOPED_TRACE("setEnabled");
    Harness h;
    h.bind();
    h.prefs->writable = false;
    EXPECT_FALSE(h.run(h.lock->setEnabled(true, "enable")));
    EXPECT_FALSE(h.lock->isEnabled());
  }
  {
    SCOPED_TRACE("lockForBackground");
    Harness h;
    h.prefs->writable = false;
    try {
      h.run(h.lock->lockForBackground());
      ADD_FAILURE() << "no failure";
    } catch (const StateError& failure) {
      EXPECT_EQ(failure.text(), error);
    }
    // The lock is taken before the audit is written, so the failed write leaves the app locked.
    EXPECT_TRUE(h.lock->isLocked());
  }
  {
    SCOPED_TRACE("clearForSignOut");
    Harness h;
    h.bind();
    ASSERT_TRUE(h.run(h.lock->setEnabled(true, "enable")));
    h.secrets->entries[zelvaneUserScopedStorageKey(kUser, "zelvane.vault.kVault.v1")] = "x";
    // Writes stop only after enabling, which needs them itself. The secret store has its own
    // backing and goes on working, so its clean-up can be checked.
    h.prefs->writable = false;
    try {
      h.run(h.lock->clearForSignOut(kUser));
      ADD_FAILURE() << "no failure";
    } catch (const StateError& failure) {
      EXPECT_EQ(failure.text(), error);
    }
    // The other steps still ran, and the state is reset.
    EXPECT_EQ(h.secrets->entries.count(zelvaneUserScopedStorageKey(kUser, "zelvane.vault.kVault.v1")), 0u);
    EXPECT_FALSE(h.lock->isEnabled());
    EXPECT_FALSE(h.lock->userId().has_value());
  }
}

// The controller is not bound here, so the choices must be found by the account's part of the key.
// Both of kUser's go, the one stored as false included, and kOtherUser's stays although it names
// the same installation as kChoice.
TEST(ZelvaneAppLockControllerTest, ClearingAClosedAccountRemovesItsChoicesOnEveryInstallation) {
  Harness h;
  auto& prefs = h.prefs->values;
  prefs[kChoice] = PreferenceValue(true);
  prefs["zelvane.appLock.enabled.v2." + kUser + "." + kOtherInstall] = PreferenceValue(false);
  prefs["zelvane.appLock.enabled.v2." + kOtherUser + "." + kInstall] = PreferenceValue(true);
  h.preferences.reload();
  h.run(h.lock->clearChoiceOfClosedAccount(kUser));
  EXPECT_EQ(prefs.size(), 1u);
  EXPECT_EQ(prefs.count("zelvane.appLock.enabled.v2." + kOtherUser + "." + kInstall), 1u);
}

// The id differs from kUser only in its last character, an uppercase A. That is a valid hex digit,
// so it is the lowercase rule that refuses it.
TEST(ZelvaneAppLockControllerTest, BindingRequiresCanonicalIds) {
  Harness h;
  try {
    h.run(h.lock->bindAuthenticatedInstallation("11111111-1111-4111-8111-11111111111A", kInstall));
    ADD_FAILURE() << "no failure";
  } catch (const FormatException& failure) {
    EXPECT_EQ(failure.text(), "FormatException: userId must be a canonical lowercase UUID.");
  }
}

}  // namespace
}  // namespace zelvane
