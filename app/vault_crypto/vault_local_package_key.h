// One 32-byte symmetric key that seals vault packages (the legacy vault key
// K_vault or a Z7 package key K_pack) with its key id. The holder owns a
// private copy of the bytes and wipes it when disposed or destroyed; whoever
// receives a key from a store or service disposes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/core/bytes.h"

namespace zelvane {

inline constexpr std::size_t kVaultLocalPackageKeyLength = 32;
inline constexpr std::string_view kZ7PackageKeyIdPrefix = "z7.kpack.v1.";
inline constexpr std::string_view kZ7VaultPackageReferencePrefix = "z7.vaultpkg.v1.";
inline constexpr std::string_view kLegacyVaultPackageReferencePrefix = "z1.vaultpkg.v1.";

// One or more of A-Z a-z 0-9 . _ : - and nothing else.
bool isLocalKeyIdToken(std::string_view text);
// "z7.kpack.v1." followed by exactly 43 characters of [A-Za-z0-9_-].
bool isZ7PackageKeyId(std::string_view text);
// "z7.vaultpkg.v1." followed by exactly 64 lower-case hex digits.
bool isZ7VaultPackageReference(std::string_view text);
// "z1.vaultpkg.v1." followed by exactly 64 lower-case hex digits.
bool isLegacyVaultPackageReference(std::string_view text);
// "z7.kpack.v1." + the unpadded base64url SHA-256 of the bytes.
std::string z7PackageKeyIdOf(ByteView keyBytes);

class VaultLocalPackageKey {
 public:
  // Checks in order: the trimmed id is a key-id token (ArgumentError keyId
  // "Invalid local key id."); 32 bytes (ArgumentError bytes "Local vault
  // package key must be 32 bytes."); a trimmed id beginning "z7.kpack.v1."
  // must be the id of these bytes (ArgumentError keyId "Z7 package key id does
  // not match its key material."). Copies the bytes.
  static VaultLocalPackageKey fromBytes(ByteView bytes, std::string_view keyId);

  VaultLocalPackageKey(VaultLocalPackageKey&& other) noexcept;
  VaultLocalPackageKey& operator=(VaultLocalPackageKey&& other) noexcept;
  VaultLocalPackageKey(const VaultLocalPackageKey&) = delete;
  VaultLocalPackageKey& operator=(const VaultLocalPackageKey&) = delete;
  ~VaultLocalPackageKey();

  const std::string& keyId() const { return keyId_; }
  bool isDisposed() const { return disposed_; }

  // A new copy of the 32 bytes, which the caller wipes; StateError "Local
  // vault package key has been disposed." after dispose.
  Bytes copyBytes() const;
  // The held bytes themselves, for the vault package crypto's cipher calls
  // (no copy); fails like copyBytes after dispose. Valid until dispose.
  ByteView secretKeyView() const;

  // Overwrites the bytes with zeros; they can no longer be read (the zeroed
  // buffer itself is released with the object). A second call does nothing.
  void dispose();

 private:
  VaultLocalPackageKey(Bytes bytes, std::string keyId);

  Bytes bytes_;
  std::string keyId_;
  bool disposed_ = false;
};

}  // namespace zelvane
