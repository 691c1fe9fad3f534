/*
 * Stands in for the preferences-backed marker store with a set of the same prefixed keys, and
 * repeats its checks and messages so that code under test sees the same failures.
 */
#include "app/signin/vault_release/zelvane_vault_release_initialization_marker_store_fake.h"

#include "app/core/errors.h"
#include "app/records/record_text.h"

namespace zelvane {

QCoro::Task<void> InMemoryVaultReleaseInitializationMarkerStore::markPending(std::string email) {
  if (isBlankText(email)) {
    throw StateError("Vault release initialization marker requires an authenticated email.");
  }
  if (!writable) {
    throw StateError("Vault release initialization marker was not stored.");
  }
  pending_.insert(pendingVaultReleaseInitializationKey(email));
  co_return;
}

QCoro::Task<void> InMemoryVaultReleaseInitializationMarkerStore::clearPending(std::string email) {
  if (isBlankText(email)) {
    co_return;
  }
  // The blank check comes first, so clearing a blank address succeeds even while writable is
  // false.
  if (!writable) {
    throw StateError("Vault release initialization marker was not removed.");
  }
  pending_.erase(pendingVaultReleaseInitializationKey(email));
}

QCoro::Task<bool> InMemoryVaultReleaseInitializationMarkerStore::hasPending(std::string email) {
  // Does not look at writable: a store that refuses writes still answers reads.
  co_return !isBlankText(email) && pending_.count(pendingVaultReleaseInitializationKey(email)) > 0;
}

}  // namespace zelvane
