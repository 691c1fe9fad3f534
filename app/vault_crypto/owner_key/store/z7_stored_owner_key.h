// An owner key as the owner-key store holds it for one lease: the identity it
// is stored under and the 32 key bytes in a SensitiveBytes that it owns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include <QCoroTask>

#include "app/core/errors.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

class Z7StoredOwnerKey {
 public:
  // Takes over `ownerKey`. The ids must be in their forms (ArgumentError
  // otherwise), the generation at least 1 and the bytes not disposed
  // (StateError "Stored Z7 owner key is invalid."); on any refusal the bytes
  // are disposed before the failure passes on.
  Z7StoredOwnerKey(std::string userId, std::int64_t generation, std::string authorityOwnerKeyId,
                   std::string derivedOwnerKeyId, std::unique_ptr<SensitiveBytes> ownerKey);
  Z7StoredOwnerKey(Z7StoredOwnerKey&&) noexcept = default;
  Z7StoredOwnerKey& operator=(Z7StoredOwnerKey&&) noexcept = default;

  const std::string& userId() const { return userId_; }
  std::int64_t generation() const { return generation_; }
  const std::string& authorityOwnerKeyId() const { return authorityOwnerKeyId_; }
  const std::string& derivedOwnerKeyId() const { return derivedOwnerKeyId_; }

  // Calls `action` with the held SensitiveBytes itself (the action borrows the
  // bytes through its `use`). StateError "Stored Z7 owner key is
  // unavailable." once the bytes are disposed.
  template <typename Action>
  auto use(Action action) -> std::invoke_result_t<Action&, SensitiveBytes&> {
    if (!ownerKey_ || ownerKey_->isDisposed()) throw StateError("Stored Z7 owner key is unavailable.");
    co_return co_await action(*ownerKey_);
  }

  void dispose();

 private:
  std::string userId_;
  std::int64_t generation_;
  std::string authorityOwnerKeyId_;
  std::string derivedOwnerKeyId_;
  std::unique_ptr<SensitiveBytes> ownerKey_;
};

}  // namespace zelvane
