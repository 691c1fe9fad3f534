/*
 * Writes the escrow to JSON after checking its blob, and gives streams the same redacted text that
 * text() returns.
 */
#include "app/api/packages/encrypted_package_owner_key_escrow.h"

#include <ostream>

#include "app/core/canonical_encoding.h"

namespace zelvane {

Json EncryptedPackageOwnerKeyEscrow::toJson() const {
  // Throws before any JSON is built, so a blob that fails the check is never written.
  requireCanonicalZelvaneBase64Url(blobBase64Url_, kEncryptedPackageOwnerKeyEscrowBlobBytes,
                                   kEncryptedPackageOwnerKeyEscrowBlobField);
  Json json = Json::object();
  json["version"] = kEncryptedPackageOwnerKeyEscrowVersion;
  json["blob_base64url"] = blobBase64Url_;
  return json;
}

std::string EncryptedPackageOwnerKeyEscrow::text() const { return "EncryptedPackageOwnerKeyEscrow(<redacted>)"; }

std::ostream& operator<<(std::ostream& out, const EncryptedPackageOwnerKeyEscrow& escrow) {
  return out << escrow.text();
}

}  // namespace zelvane
