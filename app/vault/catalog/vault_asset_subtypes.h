// The subtypes the asset form offers for each catalog category, with their
// texts in the app's eleven languages, and the glyph of each category in the
// category picker. The subtype's id is the same in every language; the
// details step reads its label, description and the label of its secret
// field, and offers a document attachment for "document-file" only.
#pragma once

#include <QString>

#include <string_view>
#include <vector>

#include "app/records/vault_asset.h"

namespace zelvane {

// The subtype that carries a document attachment.
inline constexpr char kVaultDocumentFileSubtypeId[] = "document-file";

// A new list of the category's subtypes in their fixed order ("btc-wallet"
// then "exchange" for digital wallets, exactly one for every other category),
// with the texts of the language code ("ar", "de", "es", "fr", "it", "ja",
// "ko", "pt", "ru", "zh"; English for any other code).
std::vector<VaultAssetSubtype> vaultSubtypesForCategory(VaultCatalogCategory category, std::string_view languageCode);

// The name of the design system's glyph that stands for the category in the
// category picker.
QString vaultCatalogCategoryGlyph(VaultCatalogCategory category);

}  // namespace zelvane
