// Opens package-key escrows for one owner id and owner key. It keeps what the
// checks need (rekey verifier, recipient key pair, signer root and the
// device-signer keys met so far), never the owner key itself.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/core/bytes.h"
#include "app/vault_crypto/owner_key/escrow/z7_package_key_escrow.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane {

class Z7PackageKeyEscrowOpener {
 public:
  // Raises ArgumentError("ownerId", "Must be a canonical UUID.") and the owner
  // key's own refusals.
  static QCoro::Task<std::unique_ptr<Z7PackageKeyEscrowOpener>> derive(std::string ownerId, SensitiveBytes& ownerKey);

  Z7PackageKeyEscrowOpener(const Z7PackageKeyEscrowOpener&) = delete;
  Z7PackageKeyEscrowOpener& operator=(const Z7PackageKeyEscrowOpener&) = delete;
  ~Z7PackageKeyEscrowOpener();

  // The package key of the escrow, in a new key the caller disposes. After
  // dispose: StateError("Z7 package-key escrow opener has been disposed.");
  // every other refusal is a Z7PackageKeyEscrowIntegrityException.
  QCoro::Task<VaultLocalPackageKey> open(std::string escrow, Z7PackageKeyEscrowBinding binding,
                                         std::string packageKeyId);
  // Wipes the held key material; harmless when repeated.
  void dispose();

  bool isDisposed() const { return !recipientPrivateKey_.has_value(); }
  std::size_t expectedSignerCount() const { return expectedSigners_.size(); }

 private:
  Z7PackageKeyEscrowOpener() = default;
  VaultLocalPackageKey openChecked(const std::string& escrow, const Z7PackageKeyEscrowBinding& binding,
                                   const std::string& packageKeyId);
  Bytes expectedSignerPublicKey(const std::string& deviceId);

  std::string ownerId_;
  Bytes verifierPublicKey_;
  Bytes recipientPublicKey_;
  Bytes signerRoot_;
  std::map<std::string, Bytes> expectedSigners_;
  std::optional<Bytes> recipientPrivateKey_;
};

}  // namespace zelvane
