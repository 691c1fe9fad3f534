// How a stored package is released; the server knows one mode.
#pragma once

#include <string_view>

namespace zelvane {

enum class EncryptedPackageMode { directBeneficiary };

// "DIRECT_BENEFICIARY"
std::string_view encryptedPackageModeApiValue(EncryptedPackageMode mode);
// The trimmed text compared exactly; any other value is FormatException
// "API response field \"package_mode\" is not supported: " + the text as received.
EncryptedPackageMode encryptedPackageModeFromApiValue(std::string_view text);

}  // namespace zelvane
