/*
 * Picks the catalog group of an asset and looks up display texts in the requested language. A
 * group chosen by the owner ends the decision at once; otherwise the kind decides, and for
 * identity and document assets keywords in the lower-cased title decide further. The text
 * functions find the row of a category or status in a shared table, let byLocale pick the
 * language, and return the result as an owned string.
 */
#include "app/records/vault_asset_catalog.h"

#include <initializer_list>
#include <utility>

#include "app/records/record_text.h"
#include "app/records/vault_asset_catalog_texts.h"

namespace zelvane {
namespace {

// True when the text contains any keyword as a substring (not as a word:
// "gem" matches "management").
bool containsAny(std::string_view text, std::initializer_list<std::string_view> keywords) {
  for (auto keyword : keywords) {
    if (text.find(keyword) != std::string_view::npos) return true;
  }
  return false;
}

// Expects a title already in lower case, because the keywords are. Stems cover several endings:
// "profil" matches both "profile" and "profilo".
VaultCatalogCategory identityCategory(std::string_view title) {
  if (containsAny(title, {"account", "profil", "gmail", "google", "apple", "icloud", "dropbox", "netflix", "spotify",
                          "paypal"})) {
    return VaultCatalogCategory::onlineAccounts;
  }
  return VaultCatalogCategory::passwordsAndAccess;
}

// The keyword lists are tried in this order; the first that matches wins.
VaultCatalogCategory documentCategory(std::string_view title) {
  // Being first, this list beats the later ones: "gold and deposit" contains "gold" too, yet ends
  // here through "deposit".
  if (containsAny(title, {"cassetta", "cassette", "safe box", "deposit", "ubs", "bpm"})) {
    return VaultCatalogCategory::safeDepositBoxes;
  }
  if (containsAny(title, {"oro", "gold", "silver", "argento", "diamond", "diamant", "gem", "lingott"})) {
    return VaultCatalogCategory::preciousMetalsAndGems;
  }
  // "art" also matches inside longer words, and this list precedes the property one, so "villa
  // with art" is grouped here.
  if (containsAny(title, {"art", "quadro", "scultur", "skr", "free port"})) {
    return VaultCatalogCategory::artAndSkr;
  }
  if (containsAny(title, {"casa", "villa", "immobile", "property", "real estate", "cortina"})) {
    return VaultCatalogCategory::properties;
  }
  if (containsAny(title, {"quote", "holding", "s.r.l", "srl", "shares", "trust", "equity"})) {
    return VaultCatalogCategory::equityHoldings;
  }
  return VaultCatalogCategory::documents;
}

const VaultCatalogCategoryTexts& categoryTexts(VaultCatalogCategory category) {
  // Searching by member instead of indexing by its number keeps the lookup independent of the row
  // order.
  for (const auto& entry : kVaultCatalogCategoryTexts) {
    if (entry.category == category) return entry;
  }
  return kVaultCatalogCategoryTexts.front();  // unreachable: every member has an entry
}

}  // namespace

std::string_view byLocale(std::string_view languageCode, const LocalizedCatalogText& texts) {
  // The pairs hold views only, so building the array on each call copies no text.
  const std::pair<std::string_view, std::string_view> choices[] = {
      {"it", texts.it}, {"fr", texts.fr}, {"de", texts.de}, {"es", texts.es}, {"ja", texts.ja},
      {"pt", texts.pt}, {"ko", texts.ko}, {"ru", texts.ru}, {"ar", texts.ar}, {"zh", texts.zh},
  };
  for (const auto& [code, text] : choices) {
    if (code == languageCode) return text;
  }
  // "en" has no pair above and arrives here like an unknown code.
  return texts.en;
}

VaultCatalogCategory VaultAssetPresentation::catalogCategory(const VaultAsset& asset) {
  if (asset.catalogCategory) return *asset.catalogCategory;
  // The lowered title is kept in a local string because the keyword helpers take only a view of
  // it.
  const std::string title = lowerCaseText(asset.title);
  switch (asset.category) {
    case VaultAssetCategory::crypto:
      return VaultCatalogCategory::digitalWallets;
    case VaultAssetCategory::identity:
      return identityCategory(title);
    case VaultAssetCategory::note:
      return VaultCatalogCategory::personalWishes;
    // Leaves the switch for the keyword search on the document title below.
    case VaultAssetCategory::document:
      break;
  }
  return documentCategory(title);
}

// Ignores titles, so it can differ from catalogCategory: an identity asset titled "Gmail account"
// is an online account there, while its kind gives passwordsAndAccess here.
VaultCatalogCategory VaultAssetPresentation::categoryOfKind(VaultAssetCategory kind) {
  switch (kind) {
    case VaultAssetCategory::crypto:
      return VaultCatalogCategory::digitalWallets;
    case VaultAssetCategory::document:
      return VaultCatalogCategory::documents;
    case VaultAssetCategory::identity:
      return VaultCatalogCategory::passwordsAndAccess;
    case VaultAssetCategory::note:
      return VaultCatalogCategory::personalWishes;
  }
  return VaultCatalogCategory::documents;
}

std::string VaultCatalogCategoryCopy::fullLabel(VaultCatalogCategory category, std::string_view languageCode) {
  return std::string(byLocale(languageCode, categoryTexts(category).fullLabel));
}

std::string VaultCatalogCategoryCopy::compactLabel(VaultCatalogCategory category, std::string_view languageCode) {
  return std::string(byLocale(languageCode, categoryTexts(category).compactLabel));
}

std::string VaultCatalogCategoryCopy::description(VaultCatalogCategory category, std::string_view languageCode) {
  return std::string(byLocale(languageCode, categoryTexts(category).description));
}

std::string VaultAssetStatusCopy::label(VaultAssetStatus status, std::string_view languageCode) {
  for (const auto& entry : kVaultAssetStatusTexts) {
    if (entry.status == status) return std::string(byLocale(languageCode, entry.label));
  }
  // A status without a row yields an empty label, whereas categoryTexts falls back to its first
  // row.
  return {};
}

}  // namespace zelvane
