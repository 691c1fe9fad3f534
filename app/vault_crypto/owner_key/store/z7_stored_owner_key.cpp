/*
 * Takes over an owner key's bytes together with its identity, checks both during construction, and
 * disposes the bytes on a refusal or on request.
 */
#include "app/vault_crypto/owner_key/store/z7_stored_owner_key.h"

#include "app/vault_crypto/owner_key/store/z7_owner_key_store_records.h"

namespace zelvane {

Z7StoredOwnerKey::Z7StoredOwnerKey(std::string userId, std::int64_t generation, std::string authorityOwnerKeyId,
                                   std::string derivedOwnerKeyId, std::unique_ptr<SensitiveBytes> ownerKey)
    : userId_(std::move(userId)),
      generation_(generation),
      authorityOwnerKeyId_(std::move(authorityOwnerKeyId)),
      derivedOwnerKeyId_(std::move(derivedOwnerKeyId)),
      ownerKey_(std::move(ownerKey)) {
  try {
    requireZ7OwnerKeyCanonicalUuid(userId_, "userId");
    requireZ7OwnerKeyCanonicalUuid(authorityOwnerKeyId_, "authorityOwnerKeyId");
    requireZ7DerivedOwnerKeyId(derivedOwnerKeyId_);
    if (generation_ < 1 || !ownerKey_ || ownerKey_->isDisposed()) throw StateError("Stored Z7 owner key is invalid.");
  } catch (...) {
    // The class's own destructor does not run when its constructor throws, so the key is disposed
    // here first.
    if (ownerKey_) ownerKey_->dispose();
    throw;
  }
}

void Z7StoredOwnerKey::dispose() {
  // A moved-from object holds a null pointer, so this call does nothing on it.
  if (ownerKey_) ownerKey_->dispose();
}

}  // namespace zelvane
