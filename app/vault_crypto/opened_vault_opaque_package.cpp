/*
 * Holds the opened parts of a vault package and limits how long they can be read. The methods meet
 * in one flag, disposed_: dispose sets it after wiping the three buffers, and the secret, notes
 * and attachment accessors throw once it is set. A move hands the buffers on and marks the source
 * as disposed, so a moved-from object refuses access instead of returning emptied values.
 */
#include "app/vault_crypto/opened_vault_opaque_package.h"

#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"

namespace zelvane {

OpenedVaultOpaquePackage::OpenedVaultOpaquePackage(std::optional<std::string> attachmentName,
                                                   std::optional<VaultAsset> assetManifest, Bytes secret, Bytes notes,
                                                   Bytes attachment)
    : attachmentName_(std::move(attachmentName)),
      assetManifest_(std::move(assetManifest)),
      secret_(std::move(secret)),
      notes_(std::move(notes)),
      attachment_(std::move(attachment)) {}

OpenedVaultOpaquePackage::OpenedVaultOpaquePackage(OpenedVaultOpaquePackage&& other) noexcept
    : attachmentName_(std::move(other.attachmentName_)),
      assetManifest_(std::move(other.assetManifest_)),
      secret_(std::move(other.secret_)),
      notes_(std::move(other.notes_)),
      attachment_(std::move(other.attachment_)),
      disposed_(other.disposed_) {
  other.disposed_ = true;
}

OpenedVaultOpaquePackage& OpenedVaultOpaquePackage::operator=(OpenedVaultOpaquePackage&& other) noexcept {
  if (this != &other) {
    // Wipes the buffers held so far, since plain move assignment would drop the old secret without
    // clearing it. The self check keeps this from destroying the data about to be moved.
    dispose();
    attachmentName_ = std::move(other.attachmentName_);
    assetManifest_ = std::move(other.assetManifest_);
    secret_ = std::move(other.secret_);
    notes_ = std::move(other.notes_);
    attachment_ = std::move(other.attachment_);
    disposed_ = other.disposed_;
    other.disposed_ = true;
  }
  return *this;
}

OpenedVaultOpaquePackage::~OpenedVaultOpaquePackage() { dispose(); }

void OpenedVaultOpaquePackage::requireOpen() const {
  if (disposed_) throw StateError("Opened vault package has been disposed.");
}

std::string OpenedVaultOpaquePackage::secretValue() const {
  requireOpen();
  return textOf(secret_);
}

std::string OpenedVaultOpaquePackage::notesValue() const {
  requireOpen();
  return textOf(notes_);
}

// The view points into attachment_, so it must not be used after dispose, a move or destruction.
ByteView OpenedVaultOpaquePackage::attachmentBytes() const {
  requireOpen();
  return attachment_;
}

// Leaves attachmentName_ and assetManifest_ alone; their accessors keep working afterwards.
void OpenedVaultOpaquePackage::dispose() {
  wipeBytes(secret_);
  wipeBytes(notes_);
  wipeBytes(attachment_);
  disposed_ = true;
}

}  // namespace zelvane
