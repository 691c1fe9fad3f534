/*
 * Wraps the nine store purges in callables and awaits them in turn through a helper that turns any
 * failure into false, so the loop reaches the last store. The running task refers to the purger's
 * own stores, so the purger must stay alive until the task ends.
 */
#include "app/key_authority/z7_local_account_purge.h"

#include <exception>

namespace zelvane {
namespace {

// Starts one purge and awaits it; false when either fails.
template <typename Start>
QCoro::Task<bool> succeeds(Start start) {
  try {
    // The call belongs inside the try: an exception thrown before a task exists, such as
    // std::bad_function_call from an empty std::function, is then counted like one raised while
    // awaiting.
    co_await start();
    co_return true;
  } catch (...) {
    co_return false;
  }
}

}  // namespace

Z7LocalAccountClosurePurger Z7LocalAccountClosurePurger::fromStores(Stores stores) {
  return Z7LocalAccountClosurePurger(std::move(stores));
}

QCoro::Task<void> Z7LocalAccountClosurePurger::purge(std::string userId) const {
  const Stores& s = stores_;
  // Building the array starts nothing. Its order is the run order, and each callable keeps its own
  // copy of the user id.
  const std::function<QCoro::Task<void>()> steps[] = {
      [&s, userId] { return s.z7AuthorizedOwnerKeyStore.purgeZ7OwnerKeysForAccount(userId); },
      [&s, userId] { return s.z7VaultPackageKeyStore.purgeZ7PackageKeysForAccount(userId); },
      [&s, userId] { return s.offlineStore.purgeOfflineDataForAccount(userId); },
      [&s, userId] { return s.z7OwnerKeyOperationJournal.purgeZ7OwnerKeyJournalForAccount(userId); },
      [&s, userId] { return s.z7HeartbeatOperationJournal.purgeZ7HeartbeatJournalForAccount(userId); },
      [&s, userId] { return s.z7AssetDurabilityStore.purgeZ7AssetDurabilityForAccount(userId); },
      [&s, userId] { return s.z7Level2RecoveryJournal.purgeForAccountClosure(userId); },
      [&s, userId] { return s.expiredOnboardingPurge(userId); },
      [&s, userId] { return s.currentRecoveryJournal.purgeForAccountClosure(userId); },
  };
  int failures = 0;
  for (const auto& step : steps) {
    const bool ok = co_await succeeds(step);
    if (!ok) ++failures;
  }
  if (failures != 0) throw Z7LocalAccountClosurePurgeException(failures);
}

}  // namespace zelvane
