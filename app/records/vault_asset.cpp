/*
 * Translates the four vault enumerations to and from their stored member names, and builds changed
 * copies of an asset. Each enumeration has one constexpr table that both directions scan, so a
 * name produced by memberName is read back as the same value. copyWith copies the whole asset
 * first and then overwrites the fields for which the change set holds a value.
 */
#include "app/records/vault_asset.h"

#include <utility>

namespace zelvane {
namespace {

template <typename Enum, std::size_t N>
using NameTable = std::array<std::pair<Enum, std::string_view>, N>;

// The count has to match the rows. With fewer rows than the count, the rest would be
// value-initialised pairs that tie an empty name to the enumerator numbered zero; with more rows
// the table does not compile.
constexpr NameTable<VaultAssetCategory, 4> kCategoryNames = {{
    {VaultAssetCategory::crypto, "crypto"},
    {VaultAssetCategory::document, "document"},
    {VaultAssetCategory::identity, "identity"},
    {VaultAssetCategory::note, "note"},
}};

constexpr NameTable<VaultCatalogCategory, 10> kCatalogCategoryNames = {{
    {VaultCatalogCategory::digitalWallets, "digitalWallets"},
    {VaultCatalogCategory::passwordsAndAccess, "passwordsAndAccess"},
    {VaultCatalogCategory::documents, "documents"},
    {VaultCatalogCategory::safeDepositBoxes, "safeDepositBoxes"},
    {VaultCatalogCategory::preciousMetalsAndGems, "preciousMetalsAndGems"},
    {VaultCatalogCategory::artAndSkr, "artAndSkr"},
    {VaultCatalogCategory::properties, "properties"},
    {VaultCatalogCategory::equityHoldings, "equityHoldings"},
    {VaultCatalogCategory::onlineAccounts, "onlineAccounts"},
    {VaultCatalogCategory::personalWishes, "personalWishes"},
}};

constexpr NameTable<VaultAssetStatus, 3> kStatusNames = {{
    {VaultAssetStatus::draft, "draft"},
    {VaultAssetStatus::ready, "ready"},
    {VaultAssetStatus::sealed, "sealed"},
}};

constexpr NameTable<VaultAssetAvailability, 3> kAvailabilityNames = {{
    {VaultAssetAvailability::available, "available"},
    {VaultAssetAvailability::keyUnavailable, "keyUnavailable"},
    {VaultAssetAvailability::unreadable, "unreadable"},
}};

// The returned view points at a string literal in the constexpr table, so it stays valid for the
// whole run.
template <typename Enum, std::size_t N>
std::string_view nameIn(const NameTable<Enum, N>& table, Enum value) {
  for (const auto& [member, name] : table) {
    if (member == value) return name;
  }
  // Reached when the value has no row, for example a new enumerator not yet added to its table;
  // the caller then gets empty text, not an error.
  return {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> valueIn(const NameTable<Enum, N>& table, std::string_view name) {
  for (const auto& [member, memberText] : table) {
    // Whole texts are compared, so "document" does not match the catalog name "documents".
    if (memberText == name) return member;
  }
  return std::nullopt;
}

// copyWith replaces a field only when a value is given.
template <typename Field, typename Given>
void replaceIfGiven(Field& field, const std::optional<Given>& given) {
  // The field may itself be optional: assigning the inner value fills it, and an absent change
  // leaves it alone. An empty string counts as given and does replace the old text.
  if (given) field = *given;
}

}  // namespace

std::string_view memberName(VaultAssetCategory value) { return nameIn(kCategoryNames, value); }
std::string_view memberName(VaultCatalogCategory value) { return nameIn(kCatalogCategoryNames, value); }
std::string_view memberName(VaultAssetStatus value) { return nameIn(kStatusNames, value); }
std::string_view memberName(VaultAssetAvailability value) { return nameIn(kAvailabilityNames, value); }

std::optional<VaultAssetCategory> vaultAssetCategoryFromName(std::string_view name) {
  return valueIn(kCategoryNames, name);
}
std::optional<VaultCatalogCategory> vaultCatalogCategoryFromName(std::string_view name) {
  return valueIn(kCatalogCategoryNames, name);
}
std::optional<VaultAssetStatus> vaultAssetStatusFromName(std::string_view name) { return valueIn(kStatusNames, name); }
std::optional<VaultAssetAvailability> vaultAssetAvailabilityFromName(std::string_view name) {
  return valueIn(kAvailabilityNames, name);
}

VaultAsset VaultAsset::copyWith(const VaultAssetChanges& changes) const {
  // Starting from a full copy carries over the fields that VaultAssetChanges has no member for,
  // such as title and availability.
  VaultAsset copy = *this;
  replaceIfGiven(copy.assetRef, changes.assetRef);
  replaceIfGiven(copy.attachmentDigest, changes.attachmentDigest);
  replaceIfGiven(copy.attachmentName, changes.attachmentName);
  replaceIfGiven(copy.attachmentSizeBytes, changes.attachmentSizeBytes);
  replaceIfGiven(copy.beneficiaryName, changes.beneficiaryName);
  replaceIfGiven(copy.isDeleted, changes.isDeleted);
  replaceIfGiven(copy.pendingOperationId, changes.pendingOperationId);
  replaceIfGiven(copy.serverPackageId, changes.serverPackageId);
  replaceIfGiven(copy.status, changes.status);
  return copy;
}

}  // namespace zelvane
