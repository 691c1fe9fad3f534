// A time-lock provider for the Key Authority bridge's and the owner-key
// saga's tests: it opens every time-locked share to 32 fixed bytes (0x42) and
// records the calls; it "locks" a Share A to a fixed round with a fixed
// ciphertext and keeps a copy of the share it was lent. Locking a vault key
// is not used there and fails.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/core/bytes.h"
#include "app/core/errors.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"

namespace zelvane::test {

class FakeTimeLockShareProvider final : public VaultTimeLockProvider {
 public:
  QCoro::Task<VaultTimeLockMaterials> timeLockVaultKey(std::int64_t, const VaultLocalPackageKey&) override {
    throw StateError("not used");
  }
  // Records the frequency and a copy of the share; fails when asked to.
  QCoro::Task<Z7TimeLockedShareA> timeLockShareA(ZelvaneAuthFlowFailureObserver&, std::int64_t frequencyDays,
                                                 SensitiveBytes& shareA) override {
    lockedFrequencies.push_back(frequencyDays);
    auto copy = [this](std::span<std::uint8_t> bytes) -> QCoro::Task<void> {
      lockedShares.emplace_back(bytes.begin(), bytes.end());
      co_return;
    };
    co_await shareA.use(copy);
    if (lockFailure) throw StateError("time-lock failed");
    co_return Z7TimeLockedShareA::create(std::string(kZ7TimeLockedShareAScheme), lockRound,
                                         vaultTimeLockNotBeforeUtc(lockRound), lockCiphertext);
  }
  // Records "ciphertext|scheme|not-before seconds|round".
  QCoro::Task<std::unique_ptr<SensitiveBytes>> openTimeLockedShare(std::string ciphertext, std::string scheme,
                                                                   UtcInstant notBefore, std::int64_t round) override {
    calls.push_back(ciphertext + "|" + scheme + "|" + std::to_string(notBefore.secondsSinceEpoch()) + "|" +
                    std::to_string(round));
    if (failure) throw StateError("time-lock failed");
    co_return std::make_unique<SensitiveBytes>(Bytes(32, 0x42));
  }

  std::vector<std::string> calls;
  bool failure = false;

  std::int64_t lockRound = 1234567;
  // 80 bytes of 0xc7.
  std::string lockCiphertext =
      "x8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8c";
  bool lockFailure = false;
  std::vector<std::int64_t> lockedFrequencies;
  std::vector<Bytes> lockedShares;
};

}  // namespace zelvane::test
