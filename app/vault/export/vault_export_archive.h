// The decrypted vault export's archive: a stored (uncompressed) ZIP with
// UTF-8 names and no ZIP64, written as the export goes rather than built in
// memory. Entries, in order: "manifest.json"; one text file per beneficiary
// message ("messages/<beneficiary>/<message>-r<revision>.txt"); per asset n a
// directory "assets/<n, 3 digits or more>-<safe title>" with "asset.json",
// "secret.txt", "notes.txt" and the attachment when it has bytes.
//
// The manifest comes first but lists every asset, so the asset entries are
// written to a spool file as their packages are opened (one package in
// memory at a time) and copied behind the manifest and the messages when the
// archive is finished. The writer keeps only what the manifest and the
// central directory need of each entry (names, CRC-32, sizes, offsets), and
// the messages (small texts), which it wipes when it finishes or goes.
//
// Limits (classic ZIP): at most 65535 entries, names of at most 65535 bytes,
// every entry and the whole archive at most 0xFFFFFFFF bytes: ArgumentError
// ("entries", "Too many ZIP entries." / "ZIP entry is too large." / "ZIP is
// too large."). Entry paths are normalised ("\" to "/", empty, "." and ".."
// segments dropped); an empty one is ArgumentError ("path", "ZIP path must
// not be empty."), one equal to an earlier one in lower case FormatException
// "Duplicate normalized ZIP path.".
//
// Not thread-safe; it may run on any one thread at a time (it uses no Qt
// object), so the export decrypts and writes off the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/bytes.h"
#include "app/core/file_system_exception.h"
#include "app/core/private_temporary_file.h"
#include "app/core/utc_instant.h"
#include "app/records/beneficiary_message_identity.h"
#include "app/vault/export/stored_zip_writer.h"
#include "app/vault/vault_asset_designation.h"
#include "app/vault_crypto/opened_vault_opaque_package.h"

namespace zelvane {

// One opened asset package of the export: its asset ref (may be absent),
// its package ref, the opened contents and, when the vault screen knows the
// asset, its status and who it goes to as that screen shows them (the
// package's manifest keeps what the asset was saved with: a draft for nobody).
struct OpenedExportPackage {
  std::optional<std::string> assetRef;
  std::string packageRef;
  std::shared_ptr<OpenedVaultOpaquePackage> package;
  std::optional<VaultAssetDesignation> designation{};
};

// StoredZipEntrySummary and StoredZipSummary (what the read-back of a
// finished archive must find) come with the container, stored_zip_writer.h.

// Where the export service puts what it opened, in archive order: the
// writer below, or a test's recorder.
class VaultExportArchiveSink {
 public:
  virtual ~VaultExportArchiveSink() = default;
  // The next asset (numbered from 1). The package's buffers are read, not
  // kept; the caller disposes them.
  virtual void addAsset(const OpenedExportPackage& package) = 0;
  // Kept as a copy (wiped when the sink finishes or goes).
  virtual void addMessage(const BeneficiaryMessageIdentity& identity, ByteView plaintext) = 0;
  // Ends the archive; once only.
  virtual StoredZipSummary finish() = 0;
};

class VaultExportArchiveWriter final : public VaultExportArchiveSink {
 public:
  // Writes into `fd`: an open, empty, readable and writable file, which the
  // caller owns (and syncs). The spool file is made in `spoolFolder`, mode
  // 0600: unnamed where the file system allows, so that the decrypted assets
  // it holds never outlive the process, else (the file system refuses
  // unnamed files) as ".zelvane-export-<24 hex digits>.spool", exclusive,
  // not following links and locked while the writer lives. Such names left
  // in the folder by an earlier export that was killed are removed first
  // (only regular files of this user that no living process holds). The
  // spool goes when the writer finishes or goes. `exportTime` gives every
  // entry's DOS time and the manifest's "generatedAt".
  VaultExportArchiveWriter(int fd, std::string spoolFolder, UtcInstant exportTime);
  // The same with other container limits (tests reach the refusals with
  // them) and, for tests of file systems without unnamed files, named spools.
  VaultExportArchiveWriter(int fd, std::string spoolFolder, UtcInstant exportTime, StoredZipLimits limits,
                           TemporaryFileNaming naming = TemporaryFileNaming::unnamedWhereSupported);
  ~VaultExportArchiveWriter();
  VaultExportArchiveWriter(const VaultExportArchiveWriter&) = delete;
  VaultExportArchiveWriter& operator=(const VaultExportArchiveWriter&) = delete;

  // Writes the entries of the next asset to the spool now.
  void addAsset(const OpenedExportPackage& package) override;
  // Keeps the message for the archive's messages part.
  void addMessage(const BeneficiaryMessageIdentity& identity, ByteView plaintext) override;
  std::size_t assetCount() const;
  std::size_t messageCount() const;

  // Writes "manifest.json", the messages, the spooled assets, the central
  // directory and the end record into the file, and removes the spool. Once
  // only; nothing may be added afterwards (StateError).
  StoredZipSummary finish() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether `name` is of the named spool's form above: what a cleanup may
// remove.
bool isVaultExportSpoolName(std::string_view name);

// Reads the archive back from `fd` (from offset 0) and checks it against
// `summary`: the total size, every local header and name, the CRC-32 of
// every entry's data as read, the central directory and the end record.
// Reads in bounded chunks. A mismatch throws FileSystemException("Saved
// export does not match the export", path).
void verifyStoredZipFile(int fd, const StoredZipSummary& summary, const std::string& path);

// "zelvane-vault-" + the time in UTC as YYYYMMDD-HHMMSS + ".zip".
std::string vaultExportFileName(UtcInstant time);

// A path segment made of a text: trimmed and lower-cased, every run of
// characters other than a-z, 0-9, ".", "_" and "-" (and of "-") made one "-",
// leading and trailing "-" and "." removed; "vault-item" when nothing is
// left, cut to 80 characters.
std::string vaultExportSafeName(std::string_view text);

}  // namespace zelvane
