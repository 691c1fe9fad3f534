// What the vault's write path passes between its steps: the package protocol
// a write uses, a picked document, the details step's payload and the asset
// form's result. Every secret (the document's bytes, the secret field, the
// notes) is held in SensitiveBytes from the moment it is read or typed until it
// is packed into the encrypted package, and wiped then or when the step or the
// sheet goes away, whichever comes first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/records/vault_asset.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

// Per-package key-protocol packages, or packages under the account's legacy
// vault key before the account's cut-over.
enum class VaultPackageWriteProtocol { z7, legacyPreCutover };

// The most one asset's document may hold (25 MiB); an empty file is refused.
inline constexpr std::int64_t kVaultDocumentAttachmentMaxBytes = 26214400;

// The beneficiary choice of "Unassigned".
inline constexpr char kVaultUnassignedBeneficiaryValue[] = "__unassigned__";

// One picked document, read whole on the device.
struct VaultDocumentAttachmentDraft {
  std::string name{};
  std::int64_t sizeBytes = 0;
  // The content; shared between the details step and the submission that
  // packs it, wiped by whichever lets go last (or explicitly once packed).
  std::shared_ptr<SensitiveBytes> bytes{};
  // The byte count the read produced (the holder's own size cannot be read
  // without borrowing it).
  std::int64_t byteCount = 0;

  // The size matches the bytes read and is above zero.
  bool hasCompleteBytes() const { return bytes && !bytes->isDisposed() && byteCount > 0 && sizeBytes == byteCount; }
};

// What the details step hands the form's submission.
struct VaultAssetDraftPayload {
  std::string title{};  // trimmed, not empty
  std::optional<std::int64_t> estimatedValue{};
  std::string beneficiaryValue = kVaultUnassignedBeneficiaryValue;  // or a beneficiary id
  std::shared_ptr<SensitiveBytes> secretValue{};                    // UTF-8 as typed, not trimmed
  std::shared_ptr<SensitiveBytes> notesValue{};                     // UTF-8 as typed, not trimmed
  std::optional<VaultDocumentAttachmentDraft> attachment{};
};

// How the optional beneficiary of a new asset was handled.
enum class AssetBeneficiaryAssignmentOutcome { notRequested, assigned, alreadyAssigned, conflict, failed };

// The asset form's result for the code that opened it.
struct AssetFormSubmission {
  VaultAsset asset{};
  bool promptBeneficiaryAssignment = false;  // exactly for notRequested
  AssetBeneficiaryAssignmentOutcome beneficiaryAssignmentOutcome = AssetBeneficiaryAssignmentOutcome::notRequested;
  // Present when the package was saved and queued on the device but its
  // upload did not finish.
  std::optional<std::string> pendingUploadMessage{};
};

}  // namespace zelvane
