// The data behind the catalog's display texts (vault_asset_catalog_texts.cpp)
// and the language choice shared by all of them. Screens use
// VaultCatalogCategoryCopy and VaultAssetStatusCopy instead.
#pragma once

#include <array>
#include <string_view>

#include "app/records/vault_asset.h"

namespace zelvane {

// One text in the eleven languages, in the order ar, de, en, es, fr, it, ja,
// ko, pt, ru, zh. English serves every other language code.
struct LocalizedCatalogText {
  std::string_view ar;
  std::string_view de;
  std::string_view en;
  std::string_view es;
  std::string_view fr;
  std::string_view it;
  std::string_view ja;
  std::string_view ko;
  std::string_view pt;
  std::string_view ru;
  std::string_view zh;
};

struct VaultCatalogCategoryTexts {
  VaultCatalogCategory category;
  LocalizedCatalogText fullLabel;
  LocalizedCatalogText compactLabel;
  LocalizedCatalogText description;
};

struct VaultAssetStatusTexts {
  VaultAssetStatus status;
  LocalizedCatalogText label;
};

// One entry per category and per status, in declaration order.
extern const std::array<VaultCatalogCategoryTexts, 10> kVaultCatalogCategoryTexts;
extern const std::array<VaultAssetStatusTexts, 3> kVaultAssetStatusTexts;

// The text of the language code: the code is compared exactly (case-sensitive)
// with "it", "fr", "de", "es", "ja", "pt", "ko", "ru", "ar", "zh" in this
// order; any other code, "en" included, gets English.
std::string_view byLocale(std::string_view languageCode, const LocalizedCatalogText& texts);

}  // namespace zelvane
