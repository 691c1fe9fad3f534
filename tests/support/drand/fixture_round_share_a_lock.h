// A time lock whose Share A opens today: it locks the share with the real
// time-lock library (loaded from an absolute path) to the quicknet round
// whose published beacon the drand relay fake serves
// (FakeDrandRelay::kBeaconRound), a round long past. An account set up
// through it can be recovered at once: the app's real provider opens that
// Share A with the relay's beacon, as it would open a share whose round has
// come. Every call is counted; locking a vault key and opening are not its
// part and fail.
#pragma once

#include <cstdint>
#include <string>

#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"

namespace zelvane::test {

class FixtureRoundShareALock final : public VaultTimeLockProvider {
 public:
  explicit FixtureRoundShareALock(std::string libraryPath) : libraryPath_(std::move(libraryPath)) {}

  QCoro::Task<VaultTimeLockMaterials> timeLockVaultKey(std::int64_t, const VaultLocalPackageKey&) override;
  // Locks to the beacon round whatever the frequency; the frequency asked is
  // kept in `lockedFrequencies`.
  QCoro::Task<Z7TimeLockedShareA> timeLockShareA(ZelvaneAuthFlowFailureObserver& observer, std::int64_t frequencyDays,
                                                 SensitiveBytes& shareA) override;
  QCoro::Task<std::unique_ptr<SensitiveBytes>> openTimeLockedShare(std::string, std::string, UtcInstant,
                                                                   std::int64_t) override;

  std::vector<std::int64_t> lockedFrequencies;

 private:
  std::string libraryPath_;
};

}  // namespace zelvane::test
