/*
 * Maps the account state of a readback to a yes or no, and asks the key store only where the state
 * alone cannot decide.
 */
#include "app/root/session/hydration/root_release_materials.h"

#include <utility>

#include "app/vault_crypto/secure_vault_key_store.h"

namespace zelvane {

QCoro::Task<bool> hasLegacyPackageKey(SecureVaultKeyStore& keys, std::string userId) {
  auto key = co_await keys.readPackageKey(std::move(userId));
  if (!key) co_return false;
  key->dispose();
  co_return true;
}

// The store is held by reference across the suspension, so it must outlive the task.
QCoro::Task<bool> localReleaseMaterialsUsable(ZelvaneZ7RuntimeReadback readback, SecureVaultKeyStore& keys,
                                              std::string userId) {
  switch (readback.accountState) {
    case ZelvaneZ7AccountState::current:
      co_return true;
    case ZelvaneZ7AccountState::preCutover:
      if (!readback.legacyReleaseMaterialPresent) co_return false;
      co_return co_await hasLegacyPackageKey(keys, std::move(userId));
    case ZelvaneZ7AccountState::onboardingRequired:
    case ZelvaneZ7AccountState::legacyCutoverRequired:
    case ZelvaneZ7AccountState::operationPending:
    case ZelvaneZ7AccountState::safetyHold:
      co_return false;
  }
  // Reached only by a value outside the enumerators above, which counts as not usable.
  co_return false;
}

}  // namespace zelvane
