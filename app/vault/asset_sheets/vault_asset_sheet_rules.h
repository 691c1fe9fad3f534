// What the asset sheets compute without a view: the asset a detail sheet
// saves, whether its sealed version can be withdrawn, its attachment line,
// and the conflict dialog's body with the server's current version.
#pragma once

#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/sync/zelvane_offline_sync_service.h"
#include "app/core/utc_instant.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/records/vault_asset.h"

namespace zelvane {

// The trimmed text as a whole number of euros: an optional sign and decimal
// digits within 64 bits; anything else (empty, "12a", "1.5", "0x1F") is none.
std::optional<std::int64_t> vaultAssetWholeEuroValue(std::string_view text);

// The asset's sealed version can be withdrawn: its trimmed attachmentDigest
// is a Z7 package reference.
bool vaultAssetCanWithdrawSealedVersion(const VaultAsset& asset);

// What the detail sheet saves for the owner's texts and chosen category: the
// trimmed title, the category mapped from the catalog category, the whole
// value (none when it does not parse), availability `available`, every other
// field kept from the asset. None when the trimmed title is empty.
std::optional<VaultAsset> vaultAssetDetailSheetUpdate(const VaultAsset& asset, std::string_view titleText,
                                                      std::string_view valueText, VaultCatalogCategory category);

// "<name> · <size> bytes" (0 when the size is absent) in the language, or
// empty when the asset has no attachment name.
std::string vaultAssetAttachmentLine(const VaultAsset& asset, std::string_view languageCode);

// The package's creation time in `zone` (local time when none) as
// "YYYY-MM-DD HH:MM:SS.mmm", with three more digits when the instant is not a
// whole millisecond.
QString vaultPackageCreatedAtText(UtcInstant createdAt, const std::optional<QTimeZone>& zone = std::nullopt);

// The server version the conflict dialog names: the package id, the package
// reference and the creation time, one a line; packageConflictAbsent when the
// review has no current server package or it is deleted.
QString vaultPackageConflictServerVersion(const PackageConflictReview& review, const ZelvaneLocalizations& texts,
                                          const std::optional<QTimeZone>& zone = std::nullopt);

// The conflict dialog's body for the asset's title.
QString vaultPackageConflictBody(const PackageConflictReview& review, const QString& title,
                                 const ZelvaneLocalizations& texts,
                                 const std::optional<QTimeZone>& zone = std::nullopt);

}  // namespace zelvane
