/*
 * Builds the byte-exact texts of a stable pack, checks a binding against its entries and seals a
 * finished plaintext. Entries are validated in their constructor, so the later functions use them
 * without checking them again. One ordered list feeds both the root text and the plaintext,
 * numbered from 1 in each, so reordering it changes both. The binding check recomputes size and
 * root from that list.
 */
#include "app/vault_crypto/owner_key/packs/z7_stable_pack.h"

#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/xchacha20_poly1305.h"
#include "app/core/json.h"
#include "app/vault_crypto/z7_package_crypto_exception.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {

Z7PackAssignmentEntry::Z7PackAssignmentEntry(std::string objectSha256, std::int64_t byteSize, std::string keyId)
    : objectSha256_(std::move(objectSha256)), byteSize_(byteSize), keyId_(std::move(keyId)) {
  z7RequireDigest(objectSha256_, "objectSha256");
  // A size of 1 is the smallest accepted, so an empty object cannot be an entry.
  if (byteSize_ < 1 || !isZ7PackageKeyId(keyId_))
    throw Z7PackageCryptoException("Z7 pack assignment entry is invalid.");
}

// Key ids are left out, so two lists that differ only in keyId share a root. Names, numbering and
// compact form all feed the digest, and changing one of them breaks existing roots.
std::string z7StablePackRootText(const std::vector<Z7PackAssignmentEntry>& entries) {
  Json array = Json::array();
  std::int64_t ordinal = 0;
  for (const Z7PackAssignmentEntry& entry : entries) {
    Json object = Json::object();
    object["part_ordinal"] = ++ordinal;
    object["object_digest"] = entry.objectSha256();
    object["byte_size"] = entry.byteSize();
    array.push_back(std::move(object));
  }
  return writeJson(array);
}

void validateZ7StablePackBinding(const std::vector<Z7PackAssignmentEntry>& entries,
                                 const Z7StablePackBinding& binding) {
  z7RequireUuid(binding.ownerId, "ownerId");
  z7RequireUuid(binding.stablePackId, "stablePackId");
  z7RequireDigest(binding.stablePackRootSha256, "stablePackRootSha256");
  if (binding.stablePackByteSize <= 0 || entries.empty()) {
    throw Z7PackageCryptoException("Z7 stable pack binding is invalid.");
  }
  std::int64_t sum = 0;
  for (const Z7PackAssignmentEntry& entry : entries) sum += entry.byteSize();
  if (sum != binding.stablePackByteSize ||
      z7Digest(bytesOf(z7StablePackRootText(entries))) != binding.stablePackRootSha256) {
    throw Z7PackageCryptoException("Z7 stable pack root or size does not match its ordered entries.");
  }
}

namespace detail {

void appendAscii(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void appendBase64UrlBytes(Bytes& out, ByteView bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out.push_back(static_cast<std::uint8_t>(kAlphabet[(v >> shift) & 0x3f]));
  }
  const std::size_t rest = bytes.size() - i;
  // One left-over byte gives two characters: 0xFF becomes 0xFF0000, whose top two groups are 63
  // and 48, so "_w" is appended. Two left-over bytes give three characters, and 0xFF 0xFF becomes
  // "__8".
  if (rest == 1) {
    const std::uint32_t v = bytes[i] << 16;
    for (int shift : {18, 12}) out.push_back(static_cast<std::uint8_t>(kAlphabet[(v >> shift) & 0x3f]));
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    for (int shift : {18, 12, 6}) out.push_back(static_cast<std::uint8_t>(kAlphabet[(v >> shift) & 0x3f]));
  }
}

void appendPackEntries(Bytes& out, const std::vector<Z7PackEntryMaterial>& materials) {
  std::int64_t ordinal = 0;
  for (const Z7PackEntryMaterial& material : materials) {
    // Tested before the increment, so the first entry gets no comma. The enclosing brackets are
    // left to the caller.
    if (ordinal > 0) appendAscii(out, ",");
    appendAscii(out, "{\"part_ordinal\":" + std::to_string(++ordinal) + ",\"object_sha256\":\"" +
                         material.entry.objectSha256() +
                         "\",\"byte_size\":" + std::to_string(material.entry.byteSize()) + ",\"key_id\":\"" +
                         material.entry.keyId() + "\",\"k_pack_base64url\":\"");
    // The key pointer is dereferenced without a check, so each material must carry a loaded key.
    appendBase64UrlBytes(out, material.key->secretKeyView());
    appendAscii(out, "\"}");
  }
}

std::vector<Z7PackAssignmentEntry> entriesOf(const std::vector<Z7PackEntryMaterial>& materials) {
  std::vector<Z7PackAssignmentEntry> entries;
  for (const Z7PackEntryMaterial& material : materials) entries.push_back(material.entry);
  return entries;
}

Bytes sealPack(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad, const char* ciphertextBoundMessage) {
  AeadDetached sealed = xchacha20Poly1305EncryptDetached(key, nonce, plaintext, aad);
  Bytes joined = concatBytes({nonce, sealed.ciphertext, sealed.tag});
  wipeBytes(sealed.ciphertext);
  // The limit covers the joined buffer. With the 24-byte nonce and 16-byte tag, a plaintext of
  // 65496 bytes gives exactly 65536 and passes, while 65497 throws.
  if (joined.size() > kZ7PackMaxCiphertext) {
    wipeBytes(joined);
    throw Z7PackageCryptoException(ciphertextBoundMessage);
  }
  return joined;
}

}  // namespace detail
}  // namespace zelvane
