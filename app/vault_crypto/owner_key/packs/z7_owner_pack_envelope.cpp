/*
 * Seals the package keys of one stable pack under the owner key with XChaCha20-Poly1305, and opens
 * such an envelope again for the length of a callback. Sealing writes a JSON text by hand. Opening
 * does not run a JSON parser but rebuilds the text expected for the binding and entries and
 * compares it piece by piece, reading only the keys from the plaintext. headOf and z7OwnerPackAad
 * serve both directions, so a change to either also stops existing envelopes from opening. Secret
 * buffers are wiped before a stored exception is rethrown.
 */
#include "app/vault_crypto/owner_key/packs/z7_owner_pack_envelope.h"

#include "app/core/base64.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/xchacha20_poly1305.h"
#include "app/vault_crypto/owner_key/owner_key_fields.h"
#include "app/vault_crypto/z7_package_crypto_exception.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {
namespace {

constexpr char kIntegrity[] = "Z7 owner package-envelope failed integrity checks.";
constexpr char kPlaintextInvalid[] = "Z7 owner pack plaintext is invalid.";

// Values are joined in without JSON escaping, so the binding has to be validated first, as
// wrapping and opening both do. Field order and spacing are part of the format.
std::string headOf(const Z7StablePackBinding& binding) {
  return "{\"version\":\"z7opw1\",\"owner_id\":\"" + binding.ownerId + "\",\"stable_pack_id\":\"" +
         binding.stablePackId + "\",\"stable_pack_root_sha256\":\"" + binding.stablePackRootSha256 +
         "\",\"stable_pack_byte_size\":" + std::to_string(binding.stablePackByteSize) + ",\"entries\":[";
}

// Compares every byte of the fragment with the plaintext at `at`.
void consumeAscii(ByteView plaintext, std::size_t& at, std::string_view fragment) {
  // Checking at against the size first keeps the unsigned subtraction from wrapping.
  if (plaintext.size() < at || plaintext.size() - at < fragment.size()) {
    throw Z7PackageCryptoException(kPlaintextInvalid);
  }
  // Differences are gathered over the whole fragment and judged once, so the time taken does not
  // show where the first mismatch is.
  unsigned difference = 0;
  for (std::size_t i = 0; i < fragment.size(); ++i) {
    difference |= plaintext[at + i] ^ static_cast<std::uint8_t>(fragment[i]);
  }
  if (difference != 0) throw Z7PackageCryptoException(kPlaintextInvalid);
  at += fragment.size();
}

// Value of a base64url character, or -1 for anything else, including '+', '/' and '='.
int alphabetValue(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// 43 base64url bytes to 32 bytes, the two spare bits zero.
Bytes decodeBase64UrlAscii(ByteView text) {
  Bytes out;
  // Reserving the full size up front avoids a reallocation, which would leave key bytes behind in
  // freed memory.
  out.reserve(32);
  std::uint32_t accumulator = 0;
  int bits = 0;
  bool ok = text.size() == 43;
  for (std::size_t i = 0; ok && i < text.size(); ++i) {
    const int value = alphabetValue(text[i]);
    if (value < 0) {
      ok = false;
      break;
    }
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    // A byte is emitted as soon as 8 bits are waiting. 'Y' (24) and 'G' (6) give the 12 bits
    // 0x606; bits drops to 4 and 0x606 >> 4 is 0x60. Older bits stay in the accumulator and are
    // masked off or shifted out.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xff));
    }
  }
  // 43 characters carry 258 bits, 32 bytes and 2 left over. Those 2 must be zero, or four texts
  // would decode to the same key: a final '8' (60) passes, a final '9' (61) does not.
  if (!ok || out.size() != 32 || (accumulator & ((1u << bits) - 1)) != 0) {
    wipeBytes(out);
    accumulator = 0;
    throw Z7PackageCryptoException("Z7 owner pack key encoding is invalid.");
  }
  accumulator = 0;
  return out;
}

void disposeAll(std::vector<VaultLocalPackageKey>& keys) {
  for (VaultLocalPackageKey& key : keys) key.dispose();
  keys.clear();
}

}  // namespace

Json Z7OwnerPackEnvelope::toJson() const {
  Json json = Json::object();
  json["version"] = "z7opw1";
  json["algorithm"] = "XCHACHA20-POLY1305";
  json["owner_key_id"] = ownerKeyId;
  json["owner_id"] = binding.ownerId;
  json["stable_pack_id"] = binding.stablePackId;
  json["stable_pack_root_sha256"] = binding.stablePackRootSha256;
  json["stable_pack_byte_size"] = binding.stablePackByteSize;
  json["context_sha256"] = contextSha256;
  json["ciphertext_base64url"] = ciphertextBase64url;
  return json;
}

// The authentication tag covers this text, so an envelope whose binding was altered does not
// decrypt. Its digest is stored as contextSha256.
std::string z7OwnerPackAad(const Z7StablePackBinding& binding) {
  return "zelvane:z7:owner-pack-envelope:v1\nversion:z7opw1\nowner-id:" + binding.ownerId +
         "\nstable-pack-id:" + binding.stablePackId + "\nstable-pack-root-sha256:" + binding.stablePackRootSha256 +
         "\nstable-pack-byte-size:" + std::to_string(binding.stablePackByteSize) + "\n";
}

// The owner key and random source are held by reference, and the materials point to their keys, so
// all of these must outlive the task. The binding and key id are checked before any randomness is
// drawn.
QCoro::Task<Z7OwnerPackEnvelope> wrapZ7OwnerPack(std::vector<Z7PackEntryMaterial> materials,
                                                 Z7StablePackBinding binding, SensitiveBytes& ownerKey,
                                                 std::string ownerKeyId, SecureRandom& random) {
  validateZ7StablePackBinding(detail::entriesOf(materials), binding);
  if (!isOwnerKeyIdText(ownerKeyId)) throw Z7PackageCryptoException("Z7 current owner-key id is invalid.");
  Bytes nonce = z7RandomBytes(random, 24);
  Bytes aad = bytesOf(z7OwnerPackAad(binding));
  Bytes plaintext;
  Bytes joined;
  std::optional<Z7OwnerPackEnvelope> result;
  // co_await is not allowed inside a catch handler and the wipes must run on both paths, so the
  // exception is parked here and rethrown after them.
  std::exception_ptr failure;
  try {
    if (nonce.size() != 24) throw Z7PackageCryptoException("Z7 owner package-envelope nonce is invalid.");
    detail::appendAscii(plaintext, headOf(binding));
    detail::appendPackEntries(plaintext, materials);
    detail::appendAscii(plaintext, "]}");
    if (plaintext.size() > kZ7PackMaxPlaintext) {
      throw Z7PackageCryptoException("Z7 owner pack plaintext exceeds its bound.");
    }
    auto seal = [&](std::span<std::uint8_t> key) -> QCoro::Task<void> {
      // The id is recomputed from the key itself, so an envelope cannot be labelled with the id of
      // a different owner key.
      if (key.size() != 32 || ownerKeyIdOf(key) != ownerKeyId) {
        throw Z7PackageCryptoException("Z7 current owner key does not match its key id.");
      }
      joined = detail::sealPack(key, nonce, plaintext, aad, "Z7 owner pack ciphertext exceeds its bound.");
      co_return;
    };
    co_await ownerKey.use(seal);
    result.emplace(Z7OwnerPackEnvelope{ownerKeyId, binding, z7Digest(aad), z7Base64Url(joined)});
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

namespace detail {

std::vector<VaultLocalPackageKey> parseZ7OwnerPackPlaintext(ByteView plaintext, const Z7StablePackBinding& binding,
                                                            const std::vector<Z7PackAssignmentEntry>& entries) {
  std::vector<VaultLocalPackageKey> keys;
  try {
    std::size_t at = 0;
    consumeAscii(plaintext, at, headOf(binding));
    std::int64_t ordinal = 0;
    for (const Z7PackAssignmentEntry& entry : entries) {
      // ordinal still holds the previous entry's number here and is raised in the next statement:
      // the first entry sees 0 and has no comma, the second sees 1, expects a comma and is
      // numbered 2.
      if (ordinal > 0) consumeAscii(plaintext, at, ",");
      consumeAscii(plaintext, at,
                   "{\"part_ordinal\":" + std::to_string(++ordinal) + ",\"object_sha256\":\"" + entry.objectSha256() +
                       "\",\"byte_size\":" + std::to_string(entry.byteSize()) + ",\"key_id\":\"" + entry.keyId() +
                       "\",\"k_pack_base64url\":\"");
      // at never passes the end, because consumeAscii advances only after a match, so this
      // subtraction cannot wrap.
      if (plaintext.size() - at < 43) throw Z7PackageCryptoException(kPlaintextInvalid);
      Bytes key = decodeBase64UrlAscii(plaintext.subspan(at, 43));
      at += 43;
      try {
        consumeAscii(plaintext, at, "\"}");
        // The id is derived again from the decoded key, so a key sealed beside an id that is not
        // its own is refused.
        if (entry.keyId() != z7PackageKeyIdOf(key)) {
          throw Z7PackageCryptoException("Z7 owner pack key binding is invalid.");
        }
        keys.push_back(VaultLocalPackageKey::fromBytes(key, entry.keyId()));
      } catch (...) {
        wipeBytes(key);
        throw;
      }
      wipeBytes(key);
    }
    consumeAscii(plaintext, at, "]}");
    // Nothing may follow the closing brackets.
    if (at != plaintext.size()) throw Z7PackageCryptoException(kPlaintextInvalid);
  } catch (...) {
    // Keys accepted before the failing entry are disposed too, so a caller gets either the full
    // list or none.
    disposeAll(keys);
    throw;
  }
  return keys;
}

}  // namespace detail

QCoro::Task<void> withOpenedZ7OwnerPack(Z7OwnerPackEnvelope envelope, std::vector<Z7PackAssignmentEntry> entries,
                                        SensitiveBytes& ownerKey, Z7OwnerPackCallback callback) {
  validateZ7StablePackBinding(entries, envelope.binding);
  if (!isOwnerKeyIdText(envelope.ownerKeyId)) throw Z7PackageCryptoException("Z7 current owner-key id is invalid.");
  Bytes aad = bytesOf(z7OwnerPackAad(envelope.binding));
  // The digest is recomputed from the binding, so a mismatch is reported before the owner key is
  // borrowed.
  if (z7Digest(aad) != envelope.contextSha256) {
    wipeBytes(aad);
    throw Z7PackageCryptoException("Z7 owner package-envelope context is invalid.");
  }
  std::optional<Bytes> decoded = base64UrlDecodeCanonical(envelope.ciphertextBase64url);
  // 41 bytes is a 24-byte nonce, a 16-byte tag and at least one byte of ciphertext. The lower
  // bound also keeps the size - 40 below from wrapping.
  if (!decoded || envelope.ciphertextBase64url.empty() || decoded->size() < 41 ||
      decoded->size() > kZ7PackMaxCiphertext) {
    if (decoded) wipeBytes(*decoded);
    wipeBytes(aad);
    throw Z7PackageCryptoException("Z7 owner package-envelope ciphertext is invalid.");
  }
  Bytes plaintext;
  std::vector<VaultLocalPackageKey> keys;
  std::exception_ptr failure;
  try {
    auto open = [&](std::span<std::uint8_t> key) -> QCoro::Task<void> {
      if (key.size() != 32 || ownerKeyIdOf(key) != envelope.ownerKeyId) {
        throw Z7PackageCryptoException("Z7 current owner key does not match the envelope.");
      }
      const ByteView all(*decoded);
      std::optional<Bytes> opened = xchacha20Poly1305DecryptDetached(
          key, all.subspan(0, 24), all.subspan(24, all.size() - 40), all.subspan(all.size() - 16), aad);
      // A failed tag check leaves plaintext empty, and the check after the co_await reports that
      // as the integrity failure.
      if (opened) {
        plaintext = *opened;
        wipeBytes(*opened);
      }
      co_return;
    };
    co_await ownerKey.use(open);
    if (plaintext.empty() || plaintext.size() > kZ7PackMaxPlaintext) throw Z7PackageCryptoException(kIntegrity);
    keys = detail::parseZ7OwnerPackPlaintext(plaintext, envelope.binding, entries);
    const std::vector<VaultLocalPackageKey>& lent = keys;
    co_await callback(lent);
  } catch (const Z7PackageCryptoException&) {
    // Errors of this type pass through with their own text. Anything else, including what the
    // callback throws, is replaced by the integrity message, so the callback's original error does
    // not reach the caller.
    failure = std::current_exception();
  } catch (...) {
    failure = std::make_exception_ptr(Z7PackageCryptoException(kIntegrity));
  }
  // Runs after the callback has finished, which is why the callback must copy whatever it needs
  // later.
  disposeAll(keys);
  wipeBytes(*decoded);
  wipeBytes(aad);
  wipeBytes(plaintext);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zelvane
