// The server's suggested category for a new vault asset's title.
#pragma once

#include "app/core/json.h"
#include "app/records/vault_asset.h"

namespace zelvane {

struct AssetCategorySuggestion {
  VaultAssetCategory category = VaultAssetCategory::document;

  // "category" (exactly "crypto", "document", "identity" or "note"),
  // "confidence" (optional finite number, not kept), "source" (non-empty
  // text, not kept).
  static AssetCategorySuggestion fromJson(const Json& json);

  bool operator==(const AssetCategorySuggestion&) const = default;
};

}  // namespace zelvane
