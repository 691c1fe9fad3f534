// The owner-key escrow that accompanies the upload of a package whose key the
// owner key must be able to recover: an opaque 345-byte blob (sealed by the
// vault cryptography to the CURRENT owner key), carried as unpadded
// base64url. Nothing here opens it; only its encoding and length are checked.
//
// The blob never appears in a text form: text() and operator<< print
// "EncryptedPackageOwnerKeyEscrow(<redacted>)".
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace zelvane {

inline constexpr std::string_view kEncryptedPackageOwnerKeyEscrowVersion = "z7pke1";
inline constexpr std::size_t kEncryptedPackageOwnerKeyEscrowBlobBytes = 345;
inline constexpr std::string_view kEncryptedPackageOwnerKeyEscrowBlobField = "owner_key_escrow.blob_base64url";

class EncryptedPackageOwnerKeyEscrow {
 public:
  // Not checked here; toJson checks.
  explicit EncryptedPackageOwnerKeyEscrow(std::string blobBase64Url) : blobBase64Url_(std::move(blobBase64Url)) {}

  // {"version":"z7pke1","blob_base64url":…} once the blob is canonical
  // unpadded base64url of exactly 345 bytes; else FormatException
  // "owner_key_escrow.blob_base64url must be canonical base64url without padding."
  // or "owner_key_escrow.blob_base64url must encode exactly 345 bytes.".
  Json toJson() const;

  const std::string& blobBase64Url() const { return blobBase64Url_; }
  std::string text() const;

  bool operator==(const EncryptedPackageOwnerKeyEscrow&) const = default;

 private:
  std::string blobBase64Url_;
};

std::ostream& operator<<(std::ostream& out, const EncryptedPackageOwnerKeyEscrow& escrow);

}  // namespace zelvane

template <>
struct std::hash<zelvane::EncryptedPackageOwnerKeyEscrow> {
  std::size_t operator()(const zelvane::EncryptedPackageOwnerKeyEscrow& escrow) const {
    return std::hash<std::string>()(escrow.blobBase64Url());
  }
};
