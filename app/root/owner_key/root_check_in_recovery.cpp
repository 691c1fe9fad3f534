/*
 * Runs a check-in as a fixed chain: read the snapshot, restore package keys from it, run the
 * executor, and trade a Z7HeartbeatExecutorException for the list of missing assigned keys when
 * there is one. The run's attempt is checked before the first step and again between the steps, so
 * an attempt that has ended stops the chain there.
 */
#include "app/root/owner_key/root_check_in_recovery.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"

namespace zelvane {

namespace {

// nullopt means the read failed; an empty list is still a snapshot and goes through the restore.
QCoro::Task<std::optional<std::vector<EncryptedPackageReceipt>>> trySnapshot(const Z7CheckInRecoverySteps& steps) {
  try {
    co_return co_await steps.readSnapshot();
  } catch (...) {
    // An unreadable snapshot only means nothing is restored this time.
  }
  co_return std::nullopt;
}

}  // namespace

QCoro::Task<Z7HeartbeatExecutionResult> runZ7HeartbeatWithPackageKeyRecovery(Z7CheckInRecoverySteps steps) {
  steps.requireCurrent();
  std::optional<std::vector<EncryptedPackageReceipt>> snapshot = co_await trySnapshot(steps);
  steps.requireCurrent();

  bool reportMissingKeys = false;
  if (snapshot) {
    Z7PackageKeyRestoreReport report = co_await steps.restoreWithStoredOwnerKey(*snapshot);
    steps.requireCurrent();
    if (report.ownerKeyUnavailable) {
      if (!steps.restoreThroughOwnerKeyService) throw Z7StoredOwnerKeyUnavailableException();
      auto restored = std::make_shared<Z7PackageKeyRestoreReport>();
      auto held = std::make_shared<std::vector<EncryptedPackageReceipt>>(std::move(*snapshot));
      // Points into this coroutine's frame, so passwordStep has to finish the action before it
      // returns.
      const Z7CheckInRecoverySteps* s = &steps;
      // Named before the co_await: a closure built inside the awaited
      // expression is destroyed twice when the step fails.
      std::function<QCoro::Task<void>()> restoreFirst = [s, restored, held]() -> QCoro::Task<void> {
        co_await s->restoreThroughOwnerKeyService();
        s->requireCurrent();
        *restored = co_await s->restoreWithStoredOwnerKey(*held);
        s->requireCurrent();
      };
      co_await steps.passwordStep(std::move(restoreFirst));
      report = *restored;
      steps.requireCurrent();
    }
    // Taken from the last report: after a password restore, the second one decides.
    reportMissingKeys = !report.ownerKeyUnavailable && !report.assignmentsUnavailable;
  }

  // A catch block cannot contain co_await, so the failure is kept here and the missing keys are
  // read after it.
  std::exception_ptr failure;
  try {
    co_return co_await steps.execute();
  } catch (const Z7HeartbeatExecutorException&) {
    failure = std::current_exception();
  }
  if (!reportMissingKeys) std::rethrow_exception(failure);
  steps.requireCurrent();
  std::set<std::string> missing = co_await steps.missingAssignedAssetRefs();
  steps.requireCurrent();
  if (!missing.empty()) throw Z7PackageKeysUnavailableException(std::move(missing));
  std::rethrow_exception(failure);
}

}  // namespace zelvane
