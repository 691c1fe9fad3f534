// The beneficiary pack wrap ("z7bpw1"): the K_packs of one stable pack sealed
// under a 32-byte beneficiary key, for a beneficiary who later rebuilds that
// key. This application only seals it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/vault_crypto/owner_key/packs/z7_stable_pack.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

class SecureRandom;

struct Z7BeneficiaryPackWrap {
  std::string contextSha256;
  std::string ciphertextBase64url;
  std::string beneficiaryKeyCommitmentSha256;
};

// The eight additional-data lines of a beneficiary pack.
std::string z7BeneficiaryPackAad(const Z7StablePackBinding& binding, std::int64_t ownerReleaseGeneration,
                                 std::string_view commitment);

QCoro::Task<Z7BeneficiaryPackWrap> wrapZ7BeneficiaryPack(SensitiveBytes& beneficiaryKey,
                                                         std::vector<Z7PackEntryMaterial> materials,
                                                         Z7StablePackBinding binding,
                                                         std::int64_t ownerReleaseGeneration, SecureRandom& random);

}  // namespace zelvane
