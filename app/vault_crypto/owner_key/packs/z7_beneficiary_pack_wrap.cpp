/*
 * Seals the entries of one stable pack under a beneficiary key and returns the ciphertext with
 * digests of its additional data and of the key. The binding is checked against the entries first.
 * Inside the key's borrow, the key digest is then computed and written into both the additional
 * data and the JSON plaintext, which ties the sealed content to that key, owner and generation.
 * The working buffers live outside the borrow, so one block of wipes after it clears them
 * whichever way it ended.
 */
#include "app/vault_crypto/owner_key/packs/z7_beneficiary_pack_wrap.h"

#include <exception>
#include <optional>

#include "app/core/crypto/secure_memory.h"
#include "app/vault_crypto/z7_package_crypto_exception.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {

// The text is authenticated byte for byte: labels, order and newlines, including the last one,
// must be identical when the pack is opened, so changing any of them makes packs sealed earlier
// impossible to open.
std::string z7BeneficiaryPackAad(const Z7StablePackBinding& binding, std::int64_t ownerReleaseGeneration,
                                 std::string_view commitment) {
  return "zelvane:z7:beneficiary-pack-wrap:v1\nversion:z7bpw1\nowner-id:" + binding.ownerId +
         "\nowner-release-generation:" + std::to_string(ownerReleaseGeneration) +
         "\nstable-pack-id:" + binding.stablePackId + "\nstable-pack-root-sha256:" + binding.stablePackRootSha256 +
         "\nstable-pack-byte-size:" + std::to_string(binding.stablePackByteSize) +
         "\nbeneficiary-key-commitment-sha256:" + std::string(commitment) + "\n";
}

QCoro::Task<Z7BeneficiaryPackWrap> wrapZ7BeneficiaryPack(SensitiveBytes& beneficiaryKey,
                                                         std::vector<Z7PackEntryMaterial> materials,
                                                         Z7StablePackBinding binding,
                                                         std::int64_t ownerReleaseGeneration, SecureRandom& random) {
  // Runs before the nonce is drawn or the key borrowed, so a mismatch throws while the working
  // buffers do not yet exist.
  validateZ7StablePackBinding(detail::entriesOf(materials), binding);
  if (ownerReleaseGeneration < 1) throw Z7PackageCryptoException("Z7 beneficiary pack binding is invalid.");
  Bytes nonce = z7RandomBytes(random, 24);
  Bytes aad;
  Bytes plaintext;
  Bytes joined;
  std::optional<Z7BeneficiaryPackWrap> result;
  std::exception_ptr failure;
  try {
    if (nonce.size() != 24) throw Z7PackageCryptoException("Z7 beneficiary pack nonce is invalid.");
    // Captures the locals by reference, which holds because this coroutine stays suspended in the
    // co_await below while the callback runs.
    auto seal = [&](std::span<std::uint8_t> key) -> QCoro::Task<void> {
      if (key.size() != 32) throw Z7PackageCryptoException("Z7 beneficiary key must contain exactly 32 bytes.");
      const std::string commitment = z7Digest(key);
      aad = bytesOf(z7BeneficiaryPackAad(binding, ownerReleaseGeneration, commitment));
      detail::appendAscii(plaintext, "{\"version\":\"z7bpw1\",\"owner_id\":\"" + binding.ownerId +
                                         "\",\"owner_release_generation\":" + std::to_string(ownerReleaseGeneration) +
                                         ",\"stable_pack_id\":\"" + binding.stablePackId +
                                         "\",\"stable_pack_root_sha256\":\"" + binding.stablePackRootSha256 +
                                         "\",\"stable_pack_byte_size\":" + std::to_string(binding.stablePackByteSize) +
                                         ",\"beneficiary_key_commitment_sha256\":\"" + commitment + "\",\"entries\":[");
      detail::appendPackEntries(plaintext, materials);
      detail::appendAscii(plaintext, "]}");
      // A plaintext of exactly kZ7PackMaxPlaintext bytes still passes; one byte more throws before
      // anything is encrypted.
      if (plaintext.size() > kZ7PackMaxPlaintext) {
        throw Z7PackageCryptoException("Z7 beneficiary pack plaintext exceeds its bound.");
      }
      joined = detail::sealPack(key, nonce, plaintext, aad, "Z7 beneficiary pack ciphertext exceeds its bound.");
      // Filled as the last step, so a throw anywhere earlier leaves it empty, and the rethrow
      // below then comes before it is dereferenced.
      result.emplace(Z7BeneficiaryPackWrap{z7Digest(aad), z7Base64Url(joined), commitment});
      co_return;
    };
    co_await beneficiaryKey.use(seal);
  } catch (...) {
    failure = std::current_exception();
  }
  wipeBytes(nonce);
  wipeBytes(aad);
  wipeBytes(plaintext);
  wipeBytes(joined);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

}  // namespace zelvane
