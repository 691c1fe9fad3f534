// What the package preview of a beneficiary lists, as free functions of the
// beneficiary and the vault's assets: the assigned items, the attachments
// that would be released with them, the masked delivery address, byte sizes
// and which of the three personal-message states applies. Names and titles
// are compared trimmed and ignoring case; lists are sorted by UTF-16 code
// units, as the screens sort texts everywhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/beneficiary.h"
#include "app/records/vault_asset.h"

namespace zelvane {

// The delivery address with most of its local part hidden: trimmed, split at
// the first "@" (the domain keeps any further "@"); the first two characters
// of a local part longer than two, else its first one, then "***@" and the
// domain. None when the address is absent, blank, has no "@", or either side
// is empty. Characters are Unicode code points, so a letter outside the
// basic plane is never cut in half.
std::optional<std::string> maskedEmail(const std::optional<std::string>& email);

// "<n> bytes" below 1024, "<n/1024> KB" below 1048576, else "<n/1048576> MB",
// the last two with one decimal (1023 bytes, 1.0 KB, 1024.0 KB, 1.0 MB).
std::string formatBytes(std::int64_t bytes);

// The labels of what the beneficiary is given: with allocations, each
// allocation as "<asset name> (<percent>%)" sorted by asset name; without,
// the titles of the assets whose beneficiary name is the beneficiary's name,
// sorted.
std::vector<std::string> assignedAssetLabels(const Beneficiary& beneficiary, const std::vector<VaultAsset>& assets);

// The assets, in vault order, that carry an attachment (a name not blank)
// and belong to the beneficiary: without allocations by the asset's
// beneficiary name; with allocations when one names the asset by its
// reference (not blank) or by its title.
std::vector<VaultAsset> assignedAssetsWithAttachments(const Beneficiary& beneficiary,
                                                      const std::vector<VaultAsset>& assets);

// For each of those assets "<attachment name> · <size>" (formatBytes) when
// the size is known, else the attachment name alone; sorted.
std::vector<std::string> assignedAttachmentLabels(const Beneficiary& beneficiary,
                                                  const std::vector<VaultAsset>& assets);

// Whether the preview can say a personal message is kept for the beneficiary.
enum class BeneficiaryPreviewMessageState {
  protectedMessage,  // a recoverable package reference of the current generation
  unavailable,       // some other reference: the text cannot be read back
  none,              // no reference at all
};

BeneficiaryPreviewMessageState beneficiaryPreviewMessageState(const Beneficiary& beneficiary);

}  // namespace zelvane
