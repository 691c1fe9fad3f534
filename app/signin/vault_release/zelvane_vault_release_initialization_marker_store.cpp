/*
 * Keeps one boolean per account address in the preferences store. Marking, clearing and reading
 * build the same key, so they meet on one entry whatever the address's case or outer blanks.
 * Failures are thrown inside coroutines, so they surface when the task is awaited.
 */
#include "app/signin/vault_release/zelvane_vault_release_initialization_marker_store.h"

#include "app/core/errors.h"
#include "app/records/record_text.h"

namespace zelvane {
namespace {

constexpr std::string_view kMarkerKeyPrefix = "zelvane.vaultReleaseInitializationPending.";

}  // namespace

// Does not reject a blank address, which would yield the bare prefix; the callers check first.
std::string pendingVaultReleaseInitializationKey(std::string_view email) {
  return std::string(kMarkerKeyPrefix) + lowerCaseText(trimText(email));
}

QCoro::Task<void> SharedPreferencesVaultReleaseInitializationMarkerStore::markPending(std::string email) {
  if (isBlankText(email)) {
    throw StateError("Vault release initialization marker requires an authenticated email.");
  }
  if (!preferences_.setBool(pendingVaultReleaseInitializationKey(email), true)) {
    throw StateError("Vault release initialization marker was not stored.");
  }
  // This statement makes the function a coroutine, so the throws above land in the task.
  co_return;
}

QCoro::Task<void> SharedPreferencesVaultReleaseInitializationMarkerStore::clearPending(std::string email) {
  if (isBlankText(email)) {
    co_return;
  }
  if (!preferences_.remove(pendingVaultReleaseInitializationKey(email))) {
    throw StateError("Vault release initialization marker was not removed.");
  }
}

QCoro::Task<bool> SharedPreferencesVaultReleaseInitializationMarkerStore::hasPending(std::string email) {
  if (isBlankText(email)) {
    co_return false;
  }
  // An empty optional and a stored false both compare unequal, so both read as not pending.
  co_return preferences_.getBool(pendingVaultReleaseInitializationKey(email)) == std::optional<bool>(true);
}

QCoro::Task<void> markVaultReleaseInitializationPending(PreferencesStore& preferences, std::string email) {
  SharedPreferencesVaultReleaseInitializationMarkerStore store(preferences);
  // Awaited here, not handed back, because the local store must outlive the task that uses it.
  co_await store.markPending(std::move(email));
}

}  // namespace zelvane
