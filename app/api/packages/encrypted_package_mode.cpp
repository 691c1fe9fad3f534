/*
 * Turns the package mode into its API text and back; the reader compares against the writer's own
 * text, so the two cannot drift apart.
 */
#include "app/api/packages/encrypted_package_mode.h"

#include <string>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/errors.h"

namespace zelvane {

std::string_view encryptedPackageModeApiValue(EncryptedPackageMode mode) {
  switch (mode) {
    case EncryptedPackageMode::directBeneficiary:
      return "DIRECT_BENEFICIARY";
  }
  // Reached only by a value outside the enum's names, for example one made by a cast.
  return "DIRECT_BENEFICIARY";
}

EncryptedPackageMode encryptedPackageModeFromApiValue(std::string_view text) {
  if (trimZelvaneText(text) == encryptedPackageModeApiValue(EncryptedPackageMode::directBeneficiary)) {
    return EncryptedPackageMode::directBeneficiary;
  }
  throw FormatException(api::fieldMessage("package_mode", "is not supported: ") + std::string(text));
}

}  // namespace zelvane
