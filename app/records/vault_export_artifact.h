// What a finished decrypted vault export reports, and the export's refusals.
// The archive itself is written straight into the file the owner chose; the
// artifact carries only its name, where it was saved and the counts the
// screens word.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/errors.h"

namespace zelvane {

struct VaultExportArtifact {
  // The saved file's name (its last path segment) and its full path.
  std::string fileName;
  std::string path;
  // Opened asset packages and messages written to the archive, and the two
  // kinds apart: the owner is told how many assets the archive holds.
  std::int64_t exportedCount = 0;
  std::int64_t exportedAssetCount = 0;
  std::int64_t exportedMessageCount = 0;
  // Local drafts that failed to open, and listed packages left out
  // (deleted, a second package of one asset, legacy ones that do not open).
  std::int64_t skippedCount = 0;
  // Listed packages whose key is not on this device.
  std::int64_t lockedCount = 0;
  // Listed packages or messages that failed their integrity checks.
  std::int64_t unreadableCount = 0;
  // Assets whose newest version still waits for its upload.
  std::int64_t pendingUploadCount = 0;

  bool operator==(const VaultExportArtifact&) const = default;
};

// Text form: "VaultExportException: " + message.
class VaultExportException : public ZelvaneException {
 public:
  explicit VaultExportException(std::string message)
      : ZelvaneException("VaultExportException: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Nothing could be exported while uploads are still queued.
class VaultExportPendingUploadsException : public VaultExportException {
 public:
  VaultExportPendingUploadsException(std::int64_t pendingUploadCount, std::int64_t unreadableCount)
      : VaultExportException("Vault items are still being uploaded."),
        pendingUploadCount_(pendingUploadCount),
        unreadableCount_(unreadableCount) {}
  std::int64_t pendingUploadCount() const { return pendingUploadCount_; }
  std::int64_t unreadableCount() const { return unreadableCount_; }

 private:
  std::int64_t pendingUploadCount_;
  std::int64_t unreadableCount_;
};

// Nothing could be exported because the package keys are not on this device.
class VaultExportKeysUnavailableException : public VaultExportException {
 public:
  VaultExportKeysUnavailableException(std::int64_t lockedCount, std::int64_t pendingUploadCount,
                                      std::int64_t unreadableCount)
      : VaultExportException("Vault package keys are unavailable on this device."),
        lockedCount_(lockedCount),
        pendingUploadCount_(pendingUploadCount),
        unreadableCount_(unreadableCount) {}
  std::int64_t lockedCount() const { return lockedCount_; }
  std::int64_t pendingUploadCount() const { return pendingUploadCount_; }
  std::int64_t unreadableCount() const { return unreadableCount_; }

 private:
  std::int64_t lockedCount_;
  std::int64_t pendingUploadCount_;
  std::int64_t unreadableCount_;
};

}  // namespace zelvane
