// The purger over the stores that exist on this device today (owner keys,
// package keys, the offline store, the owner-key, heartbeat and
// expired-onboarding journals, the asset-durability marks), sharing one
// secure store and one preferences store: after a purge nothing of the account is left but its closure
// fences, and another account's entries are untouched.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/core/async/run_to_completion.h"
#include "app/core/secure_random.h"
#include "app/key_authority/onboarding/z7_expired_onboarding_journal.h"
#include "app/key_authority/z7_local_account_purge.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/records/offline/offline_store.h"
#include "app/storage/z7_local_account_closure_fence.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/durability/secure_z7_asset_durability_store.h"
#include "app/vault_crypto/durability/z7_heartbeat_operation_journal.h"
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"
#include "app/vault_crypto/owner_key/store/secure_z7_owner_key_operation_journal.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "tests/support/key_authority/key_authority_test_helpers.h"

namespace zelvane {
namespace {

constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kOtherUser[] = "9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f";
constexpr char kAuthority[] = "6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a05";
const std::string kReference = "z7.vaultpkg.v1." + std::string(64, 'a');

// The recovery journals have not landed: nothing to purge there yet.
struct NothingStored final : Z7Level2RecoveryJournalAccountClosurePurger, CurrentRecoveryJournalAccountClosurePurger {
  QCoro::Task<void> purgeForAccountClosure(std::string) override { co_return; }
};

struct Stack {
  InMemorySecureStore memory;
  InMemoryPreferencesStore preferences;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  SystemSecureRandom random;
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> ownerKeys = createZ7AuthorizedOwnerKeyStore(storage);
  SecureVaultKeyStore packageKeys{storage, preferences, random};
  SharedPreferencesOfflineStore offline{storage, preferences};
  std::unique_ptr<SecureZ7OwnerKeyOperationJournal> ownerKeyJournal = createZ7OwnerKeyOperationJournal(storage);
  SecureZ7ExpiredOnboardingJournal expiredJournal{storage};
  SecureZ7HeartbeatOperationJournal heartbeatJournal{storage};
  SecureZ7AssetDurabilityStore durability{storage};
  NothingStored later;
  Z7LocalAccountClosurePurger purger = Z7LocalAccountClosurePurger::fromStores({
      .z7AuthorizedOwnerKeyStore = *ownerKeys,
      .z7VaultPackageKeyStore = packageKeys,
      .offlineStore = offline,
      .z7OwnerKeyOperationJournal = *ownerKeyJournal,
      .z7HeartbeatOperationJournal = heartbeatJournal,
      .z7AssetDurabilityStore = durability,
      .z7Level2RecoveryJournal = later,
      .currentRecoveryJournal = later,
      .expiredOnboardingPurge = [this](std::string userId) { return expiredJournal.purgeForAccount(userId); },
  });

  // An owner key, a package key, an outbox item, the three journals and the
  // durability marks of the user (the journals and marks as raw entries:
  // the purge deletes whatever is stored under their keys).
  void fill(const std::string& userId) {
    SensitiveBytes key(Bytes(32, 0x5a));
    runToCompletion(ownerKeys->writeCurrent(kAuthority, 1, key, userId));
    auto packageKey = runToCompletion(packageKeys.readOrCreateZ7PackageKey(kReference, userId));
    packageKey.dispose();
    runToCompletion(
        offline.replaceSyncItemsIfUnchanged({R"({"kind":"op","userId":")" + userId + R"(","n":1})"}, {}, userId));
    runToCompletion(memory.write(z7OwnerKeyJournalStorageKey(userId), "journal of " + userId));
    runToCompletion(memory.write(z7ExpiredOnboardingJournalStorageKey(userId), "record of " + userId));
    runToCompletion(memory.write(z7HeartbeatJournalStorageKey(userId), "heartbeat of " + userId));
    runToCompletion(memory.write(z7AssetDurabilityStorageKey(userId), "marks of " + userId));
  }
  std::set<std::string> keys() const {
    std::set<std::string> all;
    for (const auto& [key, value] : memory.backing()->entries) all.insert("secure " + key);
    for (const auto& [key, value] : preferences.backing()->values) all.insert("preference " + key);
    return all;
  }
};

TEST(Z7LocalAccountClosurePurgerOnTheStores, LeavesNothingOfTheAccountButItsFences) {
  Stack s;
  s.fill(kOtherUser);
  const std::set<std::string> otherAccount = s.keys();
  s.fill(kUser);
  const std::set<std::string> filled = s.keys();
  ASSERT_GE(filled.size(), otherAccount.size() + 7);

  runToCompletion(s.purger.purge(kUser));

  std::set<std::string> left;
  for (const auto& key : s.keys()) {
    if (!otherAccount.contains(key)) left.insert(key);
  }
  EXPECT_EQ(left, std::set<std::string>{"secure " + Z7LocalAccountClosureFence::fenceKey(kUser)});
  // The other account keeps every entry it had.
  for (const auto& key : otherAccount) EXPECT_TRUE(s.keys().contains(key)) << key;

  // A second run finds the stores empty and succeeds.
  runToCompletion(s.purger.purge(kUser));
}

TEST(Z7LocalAccountClosurePurgerOnTheStores, CountsTheStoresThatRefuseAUserIdThatIsNotCanonical) {
  Stack s;
  // The owner-key store, the owner-key, heartbeat and expired-onboarding
  // journals and the durability marks require a canonical UUID; the
  // package-key store and the offline store take any non-blank id.
  EXPECT_EQ(test::failureTextOf([&] { runToCompletion(s.purger.purge("not-a-user")); }),
            "Z7 local account-closure purge failed in 5 store(s).");
}

}  // namespace
}  // namespace zelvane
