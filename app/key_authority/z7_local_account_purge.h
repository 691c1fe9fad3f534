// The purge of everything an account keeps on this device, run when the
// account is deleted or found closed. Each store purges its own part (it sets
// the account-closure fence first, then deletes and verifies); the purger
// only fixes the order, keeps one store's failure from stopping the others,
// and says how many failed. Key material goes first, then the offline data,
// then the journals, then the recovery records.
#pragma once

#include <functional>
#include <string>

#include <QCoroTask>

#include "app/core/errors.h"
#include "app/records/offline/offline_store.h"
#include "app/vault_crypto/durability/secure_z7_asset_durability_store.h"
#include "app/vault_crypto/durability/z7_heartbeat_operation_journal.h"
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"
#include "app/vault_crypto/owner_key/store/secure_z7_owner_key_operation_journal.h"
#include "app/vault_crypto/z7_vault_package_key_store.h"

namespace zelvane {

// The account purges of the recovery journals, whose stores have not landed
// yet. Each takes the user id as given, fails when anything of the account
// is left, and runs under the account-closure lock of the user.

// Every level-2 recovery record, per-trigger secret and the active trigger;
// the fence is confirmed still set afterwards.
class Z7Level2RecoveryJournalAccountClosurePurger {
 public:
  virtual ~Z7Level2RecoveryJournalAccountClosurePurger() = default;
  virtual QCoro::Task<void> purgeForAccountClosure(std::string userId) = 0;
};

// The current-recovery intake records, capabilities and the active pointer.
class CurrentRecoveryJournalAccountClosurePurger {
 public:
  virtual ~CurrentRecoveryJournalAccountClosurePurger() = default;
  virtual QCoro::Task<void> purgeForAccountClosure(std::string userId) = 0;
};

// The number of stores whose purge failed (at least 1).
class Z7LocalAccountClosurePurgeException : public ZelvaneException {
 public:
  explicit Z7LocalAccountClosurePurgeException(int failedStores)
      : ZelvaneException("Z7 local account-closure purge failed in " + std::to_string(failedStores) + " store(s)."),
        failedStores_(failedStores) {}
  int failedStores() const { return failedStores_; }

 private:
  int failedStores_;
};

class Z7LocalAccountClosurePurger {
 public:
  // The nine steps, in the order they run.
  struct Stores {
    Z7AuthorizedOwnerKeyAccountClosurePurger& z7AuthorizedOwnerKeyStore;
    Z7VaultPackageKeyStore& z7VaultPackageKeyStore;
    OfflineAccountClosurePurger& offlineStore;
    Z7OwnerKeyOperationJournalAccountClosurePurger& z7OwnerKeyOperationJournal;
    Z7HeartbeatOperationJournalAccountClosurePurger& z7HeartbeatOperationJournal;
    Z7AssetDurabilityAccountClosurePurger& z7AssetDurabilityStore;
    Z7Level2RecoveryJournalAccountClosurePurger& z7Level2RecoveryJournal;
    CurrentRecoveryJournalAccountClosurePurger& currentRecoveryJournal;
    // The expired-onboarding journal's purgeForAccount.
    std::function<QCoro::Task<void>(std::string userId)> expiredOnboardingPurge;
  };

  // Keeps the stores; nothing is checked or called. The stores outlive the
  // purger.
  static Z7LocalAccountClosurePurger fromStores(Stores stores);

  // Runs the nine purges one after another with the user id as given. A step
  // that fails, whether it throws before giving its task or its task fails,
  // is counted and the next step runs; nothing is retried. Fails with
  // Z7LocalAccountClosurePurgeException when the count is not 0.
  QCoro::Task<void> purge(std::string userId) const;

 private:
  explicit Z7LocalAccountClosurePurger(Stores stores) : stores_(std::move(stores)) {}
  Stores stores_;
};

}  // namespace zelvane
