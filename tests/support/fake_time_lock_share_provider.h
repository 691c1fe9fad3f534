// A time-lock provider for the Key Authority bridge's tests: it opens every
// time-locked share to 32 fixed bytes (0x42) and records the calls; the other
// operations are not used there and fail.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/core/errors.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"

namespace zelvane::test {

class FakeTimeLockShareProvider final : public VaultTimeLockProvider {
 public:
  QCoro::Task<VaultTimeLockMaterials> timeLockVaultKey(std::int64_t, const VaultLocalPackageKey&) override {
    throw StateError("not used");
  }
  QCoro::Task<Z7TimeLockedShareA> timeLockShareA(ZelvaneAuthFlowFailureObserver&, std::int64_t,
                                                 SensitiveBytes&) override {
    throw StateError("not used");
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
};

}  // namespace zelvane::test
