// A stored encrypted package as the server reports it (the answer of a store
// and the items of the listing). The envelope members are carried as the
// server sent them and are not checked as an envelope: a receipt may hold an
// incomplete envelope, and its consumers decide what that means.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "app/api/packages/encrypted_package_mode.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "app/records/beneficiary_message_identity.h"

namespace zelvane {

struct EncryptedPackageReceipt {
  std::int64_t cipherSize = 0;  // bytes
  std::string packageId;
  std::string userId;
  std::string packageRef;
  std::optional<std::string> assetRef;
  std::optional<BeneficiaryMessageIdentity> contentIdentity;
  std::optional<EncryptedPackageMode> packageMode;
  // The envelope as sent, member by member.
  std::optional<std::int64_t> version;
  std::optional<std::string> algorithm;
  std::optional<std::string> keyId;
  std::optional<std::string> nonceB64;
  std::optional<std::string> ciphertextB64;
  bool isDeleted = false;
  UtcInstant createdAt;
  std::optional<std::string> ownerKeyEscrowBase64Url;
  // Unpadded base64url SHA-256 of the decoded ciphertext. Never read from the
  // server (always empty here); the vault export fills it in its copies.
  std::optional<std::string> ciphertextSha256;

  // Reads, in this order (the first failure ends it): "cipher_size" else
  // "cipher_size_bytes" (optional integers; both absent: "API response field
  // \"cipher_size\" must be an integer"), "envelope" (optional object: the
  // envelope members are read from it, else from the top level),
  // "package_id", "user_id", "package_ref" (required non-empty texts),
  // "asset_ref" (optional, trimmed), "content_identity" (object read as a
  // BeneficiaryMessageIdentity when present), "package_mode", "version",
  // "algorithm", "key_id", "nonce_b64", "ciphertext_b64", "is_deleted"
  // (default false), "created_at" (required date-time) and
  // "owner_key_escrow_base64url" (kept only when a non-blank text).
  static EncryptedPackageReceipt fromJson(const Json& json);
  // The same receipt, with the ciphertext's text moved out of `json` instead
  // of copied when it needs no trimming (it runs to tens of megabytes);
  // `json` is left with another text in its place.
  static EncryptedPackageReceipt fromJson(Json&& json);

  // A copy of every field but the ciphertext and the owner-key escrow (the
  // large members), with the ciphertext's digest in their place: the
  // unpadded base64url SHA-256 of the decoded ciphertext when this receipt
  // carries one that decodes, else the digest it already had.
  EncryptedPackageReceipt withoutCiphertext() const;

  bool operator==(const EncryptedPackageReceipt&) const = default;
};

// "EncryptedPackageReceipt(<package id>, user: <user id>, ref: <package ref>)";
// ciphertext and escrow are never printed.
std::ostream& operator<<(std::ostream& out, const EncryptedPackageReceipt& receipt);

}  // namespace zelvane
