// The owner pack envelope ("z7opw1"): the K_packs of one stable pack sealed
// under the CURRENT owner key, so any device holding it recovers them.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/core/json.h"
#include "app/vault_crypto/owner_key/packs/z7_stable_pack.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane {

class SecureRandom;

struct Z7OwnerPackEnvelope {
  std::string ownerKeyId;
  Z7StablePackBinding binding;
  std::string contextSha256;
  std::string ciphertextBase64url;

  Json toJson() const;
};

// The six additional-data lines of an owner pack.
std::string z7OwnerPackAad(const Z7StablePackBinding& binding);

QCoro::Task<Z7OwnerPackEnvelope> wrapZ7OwnerPack(std::vector<Z7PackEntryMaterial> materials,
                                                 Z7StablePackBinding binding, SensitiveBytes& ownerKey,
                                                 std::string ownerKeyId, SecureRandom& random);

// The callback borrows one key per entry, in entry order; they are wiped once
// it has finished, however it finishes.
using Z7OwnerPackCallback = std::function<QCoro::Task<void>(const std::vector<VaultLocalPackageKey>& keys)>;

QCoro::Task<void> withOpenedZ7OwnerPack(Z7OwnerPackEnvelope envelope, std::vector<Z7PackAssignmentEntry> entries,
                                        SensitiveBytes& ownerKey, Z7OwnerPackCallback callback);

namespace detail {
// The keys of an owner pack plaintext, checked fragment by fragment against
// what sealing writes for the binding and entries.
std::vector<VaultLocalPackageKey> parseZ7OwnerPackPlaintext(ByteView plaintext, const Z7StablePackBinding& binding,
                                                            const std::vector<Z7PackAssignmentEntry>& entries);
}  // namespace detail

}  // namespace zelvane
