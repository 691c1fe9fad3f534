// A vault asset as the app shows and edits it, with the enumerations that
// describe it. The member name of each enumeration value is its stored text:
// the package manifest writes these names and reads them back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvane {

// The asset's kind.
enum class VaultAssetCategory { crypto, document, identity, note };

// The finer grouping the catalog presents; chosen by the owner or derived from
// the asset's kind and title (VaultAssetPresentation::catalogCategory).
enum class VaultCatalogCategory {
  digitalWallets,
  passwordsAndAccess,
  documents,
  safeDepositBoxes,
  preciousMetalsAndGems,
  artAndSkr,
  properties,
  equityHoldings,
  onlineAccounts,
  personalWishes,
};

// Protection status.
enum class VaultAssetStatus { draft, ready, sealed };

// Whether this device can open the asset.
enum class VaultAssetAvailability {
  available,
  // The package key is not on this device: the asset must be unlocked first.
  keyUnavailable,
  // The package cannot be read on this device.
  unreadable,
};

// Members in declaration order.
inline constexpr std::array<VaultAssetCategory, 4> kVaultAssetCategories = {
    VaultAssetCategory::crypto, VaultAssetCategory::document, VaultAssetCategory::identity, VaultAssetCategory::note};
inline constexpr std::array<VaultCatalogCategory, 10> kVaultCatalogCategories = {
    VaultCatalogCategory::digitalWallets,
    VaultCatalogCategory::passwordsAndAccess,
    VaultCatalogCategory::documents,
    VaultCatalogCategory::safeDepositBoxes,
    VaultCatalogCategory::preciousMetalsAndGems,
    VaultCatalogCategory::artAndSkr,
    VaultCatalogCategory::properties,
    VaultCatalogCategory::equityHoldings,
    VaultCatalogCategory::onlineAccounts,
    VaultCatalogCategory::personalWishes};
inline constexpr std::array<VaultAssetStatus, 3> kVaultAssetStatuses = {
    VaultAssetStatus::draft, VaultAssetStatus::ready, VaultAssetStatus::sealed};
inline constexpr std::array<VaultAssetAvailability, 3> kVaultAssetAvailabilities = {
    VaultAssetAvailability::available, VaultAssetAvailability::keyUnavailable, VaultAssetAvailability::unreadable};

// The stored text of a value: its member name ("crypto", "digitalWallets", ...).
std::string_view memberName(VaultAssetCategory value);
std::string_view memberName(VaultCatalogCategory value);
std::string_view memberName(VaultAssetStatus value);
std::string_view memberName(VaultAssetAvailability value);

// The value whose member name equals the text exactly (case-sensitive, no
// trimming); std::nullopt for any other text.
std::optional<VaultAssetCategory> vaultAssetCategoryFromName(std::string_view name);
std::optional<VaultCatalogCategory> vaultCatalogCategoryFromName(std::string_view name);
std::optional<VaultAssetStatus> vaultAssetStatusFromName(std::string_view name);
std::optional<VaultAssetAvailability> vaultAssetAvailabilityFromName(std::string_view name);

// One entry of the subtype list the asset form offers for a catalog category.
struct VaultAssetSubtype {
  std::string id{};  // stable id such as "btc-wallet" or "document-file"
  std::string label{};
  std::string description{};
  std::string protectedFieldLabel{};  // label of the asset's protected field

  bool operator==(const VaultAssetSubtype&) const = default;
};

// The fields VaultAsset::copyWith may replace. An absent member keeps the old
// value, so copyWith cannot clear a field.
struct VaultAssetChanges {
  std::optional<std::string> assetRef{};
  std::optional<std::string> attachmentDigest{};
  std::optional<std::string> attachmentName{};
  std::optional<std::int64_t> attachmentSizeBytes{};
  std::optional<std::string> beneficiaryName{};
  std::optional<bool> isDeleted{};
  std::optional<std::string> pendingOperationId{};
  std::optional<std::string> serverPackageId{};
  std::optional<VaultAssetStatus> status{};
};

// A value: a change is a new asset (copyWith), never an edit of a shared one.
struct VaultAsset {
  std::string title{};
  std::optional<std::string> assetRef{};  // key of its package and allocations
  std::optional<std::string> serverPackageId{};
  std::optional<std::string> pendingOperationId{};  // outbox operation not yet on the server
  VaultAssetCategory category = VaultAssetCategory::document;
  std::optional<VaultCatalogCategory> catalogCategory{};  // chosen by the owner
  VaultAssetStatus status = VaultAssetStatus::draft;
  std::string beneficiaryName{};  // empty when assigned to nobody
  std::optional<std::int64_t> estimatedValueEur{};
  std::optional<std::string> attachmentName{};
  std::optional<std::int64_t> attachmentSizeBytes{};
  std::optional<std::string> attachmentDigest{};
  bool isDeleted = false;
  VaultAssetAvailability availability = VaultAssetAvailability::available;

  // A new asset with the given fields replaced; title, category,
  // catalogCategory, estimatedValueEur and availability are always kept.
  VaultAsset copyWith(const VaultAssetChanges& changes) const;

  bool operator==(const VaultAsset&) const = default;
};

}  // namespace zelvane
