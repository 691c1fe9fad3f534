// The test marker store: a set of normalised addresses that a test can read
// and make refuse.
#pragma once

#include <set>
#include <string>

#include "app/signin/vault_release/zelvane_vault_release_initialization_marker_store.h"

namespace zelvane {

class InMemoryVaultReleaseInitializationMarkerStore final : public ZelvaneVaultReleaseInitializationMarkerStore {
 public:
  QCoro::Task<void> markPending(std::string email) override;
  QCoro::Task<void> clearPending(std::string email) override;
  QCoro::Task<bool> hasPending(std::string email) override;

  // The marker keys now set (see pendingVaultReleaseInitializationKey).
  const std::set<std::string>& pendingKeys() const { return pending_; }
  // While false, a mark or clear fails as a refusing preferences store would.
  bool writable = true;

 private:
  std::set<std::string> pending_;
};

}  // namespace zelvane
