/*
 * Supplies the non-template parts of the verified lease: a material reader bound to an API client,
 * and the comparison of a stored key with the server's material.
 */
#include "app/vault_crypto/owner_key/store/with_verified_stored_z7_current_owner_key.h"

#include "app/api/zelvane_api_client.h"
#include "app/core/bytes.h"
#include "app/core/crypto/secure_memory.h"

namespace zelvane {

Z7CurrentOwnerKeyMaterialReader z7CurrentOwnerKeyMaterialReaderOf(const ZelvaneApiClient& client) {
  const ZelvaneApiClient* api = &client;
  return [api](std::string sessionToken, std::string userId) -> QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> {
    return api->getZ7CurrentOwnerKeyMaterial(std::move(sessionToken), std::move(userId));
  };
}

namespace detail {

QCoro::Task<bool> storedOwnerKeyMatchesAuthority(SensitiveBytes& ownerKey, std::string derivedOwnerKeyId,
                                                 ZelvaneZ7CurrentOwnerKeyMaterial material) {
  // The id is computed inside the callback, so the raw key bytes are not copied out of their
  // holder.
  auto idOf = [](std::span<std::uint8_t> bytes) -> QCoro::Task<std::string> {
    co_return ownerKeyIdOf(ByteView(bytes.data(), bytes.size()));
  };
  const std::string computedId = co_await ownerKey.use(idOf);
  const Z7RekeyVerifier verifier = co_await deriveZ7RekeyVerifier(ownerKey);
  // All three must agree: the key's own id, the verifier's public key and that key's digest.
  co_return computedId == derivedOwnerKeyId&& verifier.publicKeyBase64Url ==
      material.rekeyVerifierPublicKey&& verifier.publicKeySha256 == material.rekeyVerifierSha256;
}

}  // namespace detail

}  // namespace zelvane
