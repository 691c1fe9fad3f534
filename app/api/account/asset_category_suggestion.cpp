/*
 * Matches the server's category text against the names of the known vault categories and refuses
 * the answer when none fits.
 */
#include "app/api/account/asset_category_suggestion.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/core/errors.h"

namespace zelvane {

AssetCategorySuggestion AssetCategorySuggestion::fromJson(const Json& json) {
  const std::string text = api::requiredString(json, "category");
  std::optional<VaultAssetCategory> category;
  for (VaultAssetCategory member : kVaultAssetCategories) {
    // The comparison is exact, so a name in another letter case counts as unknown.
    if (memberName(member) == text) category = member;
  }
  if (!category) throw FormatException(api::fieldMessage("category", "has an unknown category"));
  api::optionalDouble(json, "confidence");
  api::requiredString(json, "source");
  return AssetCategorySuggestion{*category};
}

}  // namespace zelvane
