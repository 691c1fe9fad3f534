// How the vault catalog presents assets: the catalog group of an asset (the
// owner's choice, else derived from its kind and title) and the localized
// names and descriptions of the groups and of the asset statuses.
#pragma once

#include <string>
#include <string_view>

#include "app/records/vault_asset.h"

namespace zelvane {

class VaultAssetPresentation {
 public:
  // The owner's catalogCategory when set; otherwise the group derived from the
  // kind and the lower-cased title by plain substring keywords.
  static VaultCatalogCategory catalogCategory(const VaultAsset& asset);
  // The one group each kind stands for, without keywords: crypto digital
  // wallets, documents documents, identity passwords and access, notes
  // personal wishes.
  static VaultCatalogCategory categoryOfKind(VaultAssetCategory kind);
};

// Texts of a catalog category in the language of the code ("it", "fr", "de",
// "es", "ja", "pt", "ko", "ru", "ar", "zh"; English for any other code).
class VaultCatalogCategoryCopy {
 public:
  static std::string fullLabel(VaultCatalogCategory category, std::string_view languageCode);
  static std::string compactLabel(VaultCatalogCategory category, std::string_view languageCode);
  static std::string description(VaultCatalogCategory category, std::string_view languageCode);
};

class VaultAssetStatusCopy {
 public:
  static std::string label(VaultAssetStatus status, std::string_view languageCode);
};

}  // namespace zelvane
