// A stable pack: the ordered packages the server assigns to one beneficiary,
// each named by its ciphertext object's digest and size and its K_pack id,
// and the binding (owner, pack id, root digest, total size) both pack kinds
// carry. The pack plaintexts are written byte for byte here, with every K_pack
// encoded straight into the plaintext buffer, never into a text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/bytes.h"
#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane {

inline constexpr std::size_t kZ7PackMaxPlaintext = 65496;
inline constexpr std::size_t kZ7PackMaxCiphertext = 65536;

class Z7PackAssignmentEntry {
 public:
  // "Z7 objectSha256 is invalid." for a bad digest; "Z7 pack assignment entry
  // is invalid." for a size below 1 or a key id that is not a Z7 package key id.
  Z7PackAssignmentEntry(std::string objectSha256, std::int64_t byteSize, std::string keyId);
  const std::string& objectSha256() const { return objectSha256_; }
  std::int64_t byteSize() const { return byteSize_; }
  const std::string& keyId() const { return keyId_; }

 private:
  std::string objectSha256_;
  std::int64_t byteSize_;
  std::string keyId_;
};

struct Z7PackEntryMaterial {
  Z7PackAssignmentEntry entry;
  const VaultLocalPackageKey* key;  // the loaded K_pack of entry.keyId(), owned by the caller
};

struct Z7StablePackBinding {
  std::string ownerId;
  std::string stablePackId;
  std::string stablePackRootSha256;
  std::int64_t stablePackByteSize = 0;
};

// The compact array of {"part_ordinal","object_digest","byte_size"} objects
// whose digest is the pack root.
std::string z7StablePackRootText(const std::vector<Z7PackAssignmentEntry>& entries);
// Field checks, then size and root against the entries.
void validateZ7StablePackBinding(const std::vector<Z7PackAssignmentEntry>& entries, const Z7StablePackBinding& binding);

namespace detail {
// Appends ASCII text to a byte buffer.
void appendAscii(Bytes& out, std::string_view text);
// Appends the unpadded base64url of the bytes to the buffer.
void appendBase64UrlBytes(Bytes& out, ByteView bytes);
// The entry objects of a pack plaintext, each K_pack read from its material.
void appendPackEntries(Bytes& out, const std::vector<Z7PackEntryMaterial>& materials);
std::vector<Z7PackAssignmentEntry> entriesOf(const std::vector<Z7PackEntryMaterial>& materials);
// Nonce, ciphertext and tag of one pack plaintext under the key, after the
// bound checks with the given messages.
Bytes sealPack(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad, const char* ciphertextBoundMessage);
}  // namespace detail

}  // namespace zelvane
