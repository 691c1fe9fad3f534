/*
 * Recognises key ids and package references by their text, and builds and guards the holder of a
 * package key. fromBytes is the way in: it trims and checks the id, checks the length and, for ids
 * with the Z7 prefix, recomputes the id from the bytes. From then on the disposed flag governs
 * access: copyBytes and secretKeyView throw once it is set, and dispose and the moves keep it in
 * step with the bytes.
 */
#include "app/vault_crypto/vault_local_package_key.h"

#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/vault_crypto/vault_text.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {
namespace {

bool isTokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == ':' || c == '-';
}

bool isBase64UrlCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The size test makes the tail exactly 64 digits: with the 15-character prefix "z7.vaultpkg.v1."
// just a 79-character text reaches the digit loop, where upper-case hex is refused.
bool hasHexTail(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix) || text.size() != prefix.size() + 64) return false;
  for (char c : text.substr(prefix.size())) {
    if (!isLowerHex(c)) return false;
  }
  return true;
}

constexpr char kDisposed[] = "Local vault package key has been disposed.";

}  // namespace

bool isLocalKeyIdToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isTokenCharacter(c)) return false;
  }
  return true;
}

// 43 is the length of a 32-byte digest in unpadded base64 (256 bits at 6 bits a symbol), so a
// whole id has 12 + 43 = 55 characters. The form alone is judged here; fromBytes compares an id
// with its key.
bool isZ7PackageKeyId(std::string_view text) {
  if (!text.starts_with(kZ7PackageKeyIdPrefix) || text.size() != kZ7PackageKeyIdPrefix.size() + 43) return false;
  for (char c : text.substr(kZ7PackageKeyIdPrefix.size())) {
    if (!isBase64UrlCharacter(c)) return false;
  }
  return true;
}

bool isZ7VaultPackageReference(std::string_view text) { return hasHexTail(text, kZ7VaultPackageReferencePrefix); }

bool isLegacyVaultPackageReference(std::string_view text) {
  return hasHexTail(text, kLegacyVaultPackageReferencePrefix);
}

std::string z7PackageKeyIdOf(ByteView keyBytes) { return std::string(kZ7PackageKeyIdPrefix) + z7Digest(keyBytes); }

VaultLocalPackageKey VaultLocalPackageKey::fromBytes(ByteView bytes, std::string_view keyId) {
  std::string id = trimVaultText(keyId);
  if (!isLocalKeyIdToken(id)) throw ArgumentError("keyId", "Invalid local key id.", std::string(keyId));
  if (bytes.size() != kVaultLocalPackageKeyLength) {
    throw ArgumentError("bytes", "Local vault package key must be 32 bytes.");
  }
  // Tests the prefix and not the full form, so a malformed id that begins with it is refused too:
  // it cannot equal the computed id.
  if (id.starts_with(kZ7PackageKeyIdPrefix) && id != z7PackageKeyIdOf(bytes)) {
    throw ArgumentError("keyId", "Z7 package key id does not match its key material.", id);
  }
  return VaultLocalPackageKey(Bytes(bytes.begin(), bytes.end()), std::move(id));
}

VaultLocalPackageKey::VaultLocalPackageKey(Bytes bytes, std::string keyId)
    : bytes_(std::move(bytes)), keyId_(std::move(keyId)) {}

// A moved-from key holds no bytes and counts as disposed.
VaultLocalPackageKey::VaultLocalPackageKey(VaultLocalPackageKey&& other) noexcept
    : bytes_(std::move(other.bytes_)), keyId_(other.keyId_), disposed_(other.disposed_) {
  // keyId_ was copied, not moved, so the emptied key still answers keyId().
  other.bytes_.clear();
  other.disposed_ = true;
}

VaultLocalPackageKey& VaultLocalPackageKey::operator=(VaultLocalPackageKey&& other) noexcept {
  if (this != &other) {
    // Wipes the key held so far before its buffer is replaced; the self-assignment test keeps this
    // from destroying the key being assigned.
    dispose();
    bytes_ = std::move(other.bytes_);
    keyId_ = other.keyId_;
    disposed_ = other.disposed_;
    other.bytes_.clear();
    other.disposed_ = true;
  }
  return *this;
}

VaultLocalPackageKey::~VaultLocalPackageKey() { dispose(); }

Bytes VaultLocalPackageKey::copyBytes() const {
  if (disposed_) throw StateError(kDisposed);
  return bytes_;
}

ByteView VaultLocalPackageKey::secretKeyView() const {
  if (disposed_) throw StateError(kDisposed);
  return bytes_;
}

void VaultLocalPackageKey::dispose() {
  if (disposed_) return;
  wipeBytes(std::span<std::uint8_t>(bytes_));
  disposed_ = true;
}

}  // namespace zelvane
