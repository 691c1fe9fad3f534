// The server-held copy of what a legacy release needs: the vault key wrapped
// under the owner's password with its key-derivation salt and parameters, and
// the drand round of the time lock.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/json.h"

namespace zelvane {

struct VaultReleaseMaterials {
  // The key-derivation parameters exactly as sent (members and values, in
  // their order): a copy, so the answer object can change without it.
  Json passwordKdfParams = Json::object();
  std::string passwordWrappedVaultKey;
  std::string passwordKdfSaltB64;
  std::int64_t timeLockRound = 0;
  std::string drandNetwork;

  // Reads "password_kdf_params" (required here: "API response field
  // \"password_kdf_params\" must be an object"), "user_id",
  // "password_wrapped_vault_key", "password_kdf_salt_b64",
  // "time_lock_ciphertext", "time_lock_round", "drand_network", "created_at"
  // and "updated_at", in that order.
  static VaultReleaseMaterials fromJson(const Json& json);

  bool operator==(const VaultReleaseMaterials&) const = default;
};

}  // namespace zelvane
