// The vault-unlock gate, the held session or the active account belongs to
// another account than the one named.
#pragma once

#include "app/core/errors.h"

namespace zelvane {

// Text form: "ZelvaneVaultUnlockOwnerMismatchException: vault unlock belongs to another user".
class ZelvaneVaultUnlockOwnerMismatchException : public ZelvaneException {
 public:
  ZelvaneVaultUnlockOwnerMismatchException()
      : ZelvaneException("ZelvaneVaultUnlockOwnerMismatchException: vault unlock belongs to another user") {}
};

}  // namespace zelvane
