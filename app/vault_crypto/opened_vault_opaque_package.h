// An opened vault package: the asset manifest, the attachment name and three
// buffers it owns (secret, notes, attachment bytes), wiped on dispose and on
// destruction.
#pragma once

#include <optional>
#include <string>

#include "app/core/bytes.h"
#include "app/records/vault_asset.h"

namespace zelvane {

class OpenedVaultOpaquePackage {
 public:
  OpenedVaultOpaquePackage(std::optional<std::string> attachmentName, std::optional<VaultAsset> assetManifest,
                           Bytes secret, Bytes notes, Bytes attachment);
  OpenedVaultOpaquePackage(OpenedVaultOpaquePackage&& other) noexcept;
  OpenedVaultOpaquePackage& operator=(OpenedVaultOpaquePackage&& other) noexcept;
  OpenedVaultOpaquePackage(const OpenedVaultOpaquePackage&) = delete;
  OpenedVaultOpaquePackage& operator=(const OpenedVaultOpaquePackage&) = delete;
  ~OpenedVaultOpaquePackage();

  const std::optional<std::string>& attachmentName() const { return attachmentName_; }
  const std::optional<VaultAsset>& assetManifest() const { return assetManifest_; }

  // Decoded from the held buffer on each call; a copy the caller owns.
  // StateError "Opened vault package has been disposed." after dispose.
  std::string secretValue() const;
  std::string notesValue() const;
  // The held attachment buffer itself (empty without an attachment).
  ByteView attachmentBytes() const;

  bool isDisposed() const { return disposed_; }
  void dispose();

 private:
  void requireOpen() const;

  std::optional<std::string> attachmentName_;
  std::optional<VaultAsset> assetManifest_;
  Bytes secret_;
  Bytes notes_;
  Bytes attachment_;
  bool disposed_ = false;
};

}  // namespace zelvane
