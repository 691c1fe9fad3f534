// Turns the owner's encrypted vault into one decrypted ZIP archive, written
// into a file as it goes (vault_export_archive.h). The server's package list
// is read twice and must not change in between; every asset package and
// beneficiary message this device holds a key for is opened, one package in
// memory at a time, and written; what cannot be opened is withheld and
// counted. In legacy mode (one vault key) a queued local edit replaces the
// server's older version of its asset; in Z7 mode each package has its own
// key in this device's package-key store.
//
// While it runs it also refreshes the encrypted drafts of the listed packages
// and the package-sync observation (started before the listing, closed after
// it with the listing's revision).
//
// Every opened package, message buffer and key is wiped on every path. The
// decryption, CRC-32 and writing of large packages run off the UI thread.
// Failures: VaultExportException and its two refusals (vault_export_artifact.h),
// the archive's limits, and OfflineStoreConflictException when the outbox
// changed under the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QCoroTask>

#include "app/records/vault_export_artifact.h"
#include "app/vault/export/vault_export_archive.h"

namespace zelvane {

class Clock;
class OfflineStore;
class SecureVaultKeyStore;
class VaultWriteModel;
class ZelvaneApiClient;

struct VaultExportServiceInputs {
  const ZelvaneApiClient* apiClient = nullptr;
  OfflineStore* offlineStore = nullptr;
  // The legacy vault key's store and the Z7 package keys' store.
  SecureVaultKeyStore* legacyKeys = nullptr;
  SecureVaultKeyStore* z7Keys = nullptr;
  const Clock* clock = nullptr;
  // What the vault screen shows as the beneficiary of an asset nobody is
  // assigned (the active language's "Unassigned"): each asset.json names
  // the asset's beneficiaries and status as that screen shows them.
  std::string unassignedLabel;
};

// The counts of the run (the artifact's fileName and path stay empty: the
// saver knows them) and what the read-back must find.
struct VaultExportBuild {
  VaultExportArtifact artifact;
  StoredZipSummary summary;
};

class VaultExportService {
 public:
  explicit VaultExportService(VaultExportServiceInputs inputs);

  // One run for the user of the session, into `archive` (finished by the
  // run when it succeeds; left unfinished when it fails). `progress` (may be empty) hears
  // the share of the listed ciphertext processed, from 0 to 1, on the UI
  // thread. The listing's ciphertext sizes are summed first: above
  // 0xFFFFFFFF, ArgumentError ("entries", "ZIP is too large.") before
  // anything is decrypted.
  QCoro::Task<VaultExportBuild> buildDecryptedVaultZip(VaultWriteModel& model, std::string sessionToken,
                                                       std::string userId, VaultExportArchiveSink& archive,
                                                       std::function<void(double)> progress);

 private:
  VaultExportServiceInputs inputs_;
};

}  // namespace zelvane
