// The stable name of one encrypted Z7 package: its reference, key id,
// algorithm, nonce digest and the digest and size of its ciphertext object,
// the canonical byte form of the uploaded envelope. A pure function of the
// package: the same package always gives an equal manifest.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <string>

#include "app/core/bytes.h"
#include "app/core/json.h"
#include "app/records/offline/opaque_vault_payload.h"
#include "app/vault_crypto/vault_opaque_package.h"

namespace zelvane {

// The ciphertext object of a payload, compact UTF-8 JSON:
// {"version":1,"kind":"zelvane-z4-ciphertext-object","envelope":{"version":2,
// "algorithm":…,"key_id":…,"nonce_b64":<the payload's nonce text>,
// "ciphertext_b64":<padded standard base64 of ciphertext‖tag>}}. The nonce,
// ciphertext and tag texts must be canonical padded standard base64 (nonce 24
// and tag 16 bytes), else Z7PackageCryptoException "Z7 package nonceBase64 /
// ciphertextBase64 / macBase64 is invalid.". The decoded bytes are wiped.
Bytes z7CiphertextObjectBytes(const OpaqueVaultPayload& payload);

struct Z7StablePackageManifest {
  std::string packageReference;
  std::string packageKeyId;
  std::string algorithm;
  std::string nonceSha256;
  std::string ciphertextObjectSha256;
  std::int64_t ciphertextObjectSizeBytes = 0;

  // Z7PackageCryptoException "Z7 package manifest source is invalid." unless
  // the reference and key id are of the Z7 forms and the algorithm is
  // "xchacha20poly1305"; then the ciphertext object's refusals.
  static Z7StablePackageManifest fromPackage(const VaultOpaquePackage& package);
  // The same, on a worker from a megabyte of ciphertext on (it hashes the
  // whole ciphertext, tens of megabytes for a large document); `package` must
  // stay alive and unchanged until the task ends.
  static QCoro::Task<Z7StablePackageManifest> fromPackageOnWorker(const VaultOpaquePackage& package);

  // {"version":1,"kind":"z7-stable-package-manifest","package_reference",
  // "package_key_id","algorithm","nonce_sha256","ciphertext_object_sha256",
  // "ciphertext_object_size_bytes"} in this order.
  Json toJson() const;

  bool operator==(const Z7StablePackageManifest&) const = default;
};

}  // namespace zelvane
