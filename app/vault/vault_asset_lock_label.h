// The short label of an asset that cannot be opened on this device, shown
// under its title in the vault's rows and in its locked-asset sheet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/records/vault_asset.h"

namespace zelvane {

// "Unlock to open" when the asset's key is not on this device, "Item not
// readable on this device" when it cannot be read here, none when it is
// available; in the language (English for one without its own texts).
std::optional<std::string> vaultAssetLockLabel(VaultAssetAvailability availability, std::string_view languageCode);

}  // namespace zelvane
