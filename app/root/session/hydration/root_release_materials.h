// Whether the local release materials of a signed-in user are usable at
// start-up, from the key-protocol readback of the account: always for a
// current account, never while onboarding, a cutover, an operation or a
// safety hold is outstanding, and before the cutover only when the server
// has legacy release material and this device holds the legacy package key.
#pragma once

#include <string>

#include <QCoroTask>

#include "app/api/owner_key/zelvane_z7_runtime_readback.h"

namespace zelvane {

class SecureVaultKeyStore;

// Whether the user's legacy package key is stored; the key read is wiped at once.
QCoro::Task<bool> hasLegacyPackageKey(SecureVaultKeyStore& keys, std::string userId);

// The key store is read only for an account before the cutover with legacy release material.
QCoro::Task<bool> localReleaseMaterialsUsable(ZelvaneZ7RuntimeReadback readback, SecureVaultKeyStore& keys,
                                              std::string userId);

}  // namespace zelvane
