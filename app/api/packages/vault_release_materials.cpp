/*
 * Reads a release answer into a record; the first missing or malformed field ends the read with an
 * exception.
 */
#include "app/api/packages/vault_release_materials.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/core/errors.h"

namespace zelvane {

VaultReleaseMaterials VaultReleaseMaterials::fromJson(const Json& json) {
  std::optional<Json> params = api::optionalObject(json, "password_kdf_params");
  if (!params) throw FormatException(api::fieldMessage("password_kdf_params", "must be an object"));
  VaultReleaseMaterials materials;
  materials.passwordKdfParams = std::move(*params);
  // The result is dropped: the call is here for its check alone, so an answer without a user id is
  // refused. The same holds for "time_lock_ciphertext", "created_at" and "updated_at".
  api::requiredString(json, "user_id");
  materials.passwordWrappedVaultKey = api::requiredString(json, "password_wrapped_vault_key");
  materials.passwordKdfSaltB64 = api::requiredString(json, "password_kdf_salt_b64");
  api::requiredString(json, "time_lock_ciphertext");
  materials.timeLockRound = api::requiredInt(json, "time_lock_round");
  materials.drandNetwork = api::requiredString(json, "drand_network");
  api::requiredDateTime(json, "created_at");
  api::requiredDateTime(json, "updated_at");
  return materials;
}

}  // namespace zelvane
