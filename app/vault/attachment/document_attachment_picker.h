// The document picker of the asset form's details step: the platform's
// file-open dialog for one file of any type, then one bounded read of that
// file into SensitiveBytes on a worker thread.
//
// The read opens the file once and works only on what it opened: it must be
// a regular file (a FIFO, a device or a folder is refused before anything is
// read), its size comes from the open file, a size above the 25 MiB limit is
// refused before any content is read, and no more than the size plus one byte
// is ever read (the extra byte tells a file that grew while it was read). The
// content is read into one buffer of exactly the file's size, copied into the
// SensitiveBytes holder and the buffer wiped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/platform/dialogs/file_open_dialog.h"
#include "app/vault/vault_asset_write_types.h"

namespace zelvane {

// Counts the content bytes the reads take from files (tests prove a refused
// file was never read); null counts nothing. Set before reading.
// `sizeTaken`, when set, runs on the worker once the size was taken from the
// open file and before its content is read (tests change the file there).
struct DocumentAttachmentReadProbe {
  std::atomic<std::int64_t> contentBytesRead{0};
  std::function<void()> sizeTaken;
};

// Reads the file at `path` as the document `name`. Failures, all
// VaultDocumentAttachmentException: "encrypted_package_file_too_large" above
// kVaultDocumentAttachmentMaxBytes; "attachment_upload_failed" when the file
// cannot be opened, is not a regular file, is empty, cannot be read, or its
// length changed while it was read. The work runs on a worker thread of Qt's
// global pool; the task finishes on the caller's event loop.
QCoro::Task<VaultDocumentAttachmentDraft> readDocumentAttachmentFile(std::string path, std::string name,
                                                                     DocumentAttachmentReadProbe* probe = nullptr);

// The dialog, then the read: none when the owner cancels; the read's failures
// otherwise. The dialog must outlive the task.
QCoro::Task<std::optional<VaultDocumentAttachmentDraft>> pickDocumentAttachment(
    FileOpenDialog& dialog, DocumentAttachmentReadProbe* probe = nullptr);

}  // namespace zelvane
