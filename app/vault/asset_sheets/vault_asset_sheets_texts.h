// The fixed texts of the asset detail sheet, the locked-asset sheet and their
// buttons, held here in the eleven languages (English for any other language
// code). Texts of the message catalogue (the conflict dialog's, the field
// labels, "Unassigned") come from ZelvaneLocalizations instead.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

enum class VaultAssetSheetText {
  detailHeading,         // "Asset details"
  category,              // "Category"
  designationHint,       // where the beneficiary is assigned
  deleteAction,          // "Delete"
  saveAction,            // "Save"
  withdrawTitle,         // the withdraw check box's title
  withdrawSubtitle,      // what withdrawing means for the beneficiaries
  lockedKeyUnavailable,  // the locked sheet's body when the key is not here
  unlockAction,          // "Unlock to open"
  bytesSuffix,           // " bytes", after an attachment's size
};

std::string vaultAssetSheetText(VaultAssetSheetText text, std::string_view languageCode);

}  // namespace zelvane
