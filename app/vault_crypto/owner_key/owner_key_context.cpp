/*
 * Checks the text and number fields of a context with the shared owner-key helpers; purpose is not
 * examined here.
 */
#include "app/vault_crypto/owner_key/owner_key_context.h"

#include "app/vault_crypto/owner_key/owner_key_fields.h"

namespace zelvane {

void OwnerKeyContext::validate() const {
  requireOwnerKeyUuid(ownerId, "ownerId");
  requirePositiveGeneration(generation);
  requireOwnerKeyUuid(factorReference, "factorReference");
  requireOwnerKeyDigest(factorCommitmentSha256, "factorCommitmentSha256");
  requireOwnerKeyDigest(passwordKdfSha256, "passwordKdfSha256");
}

}  // namespace zelvane
