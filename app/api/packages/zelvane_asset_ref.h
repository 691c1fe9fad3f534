// Asset references: the stable names by which allocations and packages point
// at a vault asset. "z1.asset." followed by a slug of the asset's title, or by
// 32 random lowercase hexadecimal digits for a new asset.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

class SecureRandom;

inline constexpr std::string_view kZelvaneAssetRefPrefix = "z1.asset.";

// The title trimmed and lower-cased, every run of characters other than a-z
// and 0-9 made one "-", leading and trailing "-" dropped ("asset" when nothing
// is left), cut to 151 characters, after the prefix: " Ma Maison à Paris!! "
// gives "z1.asset.ma-maison-paris". A blank title raises
// ArgumentError("asset_ref", "asset_ref must not be empty").
std::string zelvaneAssetRefFromTitle(std::string_view title);

// The prefix and 16 random bytes as 32 lowercase hexadecimal digits. The title
// is only checked (the same ArgumentError when blank), not used.
std::string zelvaneNewAssetRef(std::string_view title, SecureRandom& random);

}  // namespace zelvane
