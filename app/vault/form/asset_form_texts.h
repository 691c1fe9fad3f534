// The asset form's own texts in the eleven languages (English for any other
// language code): the failures of the local preparation stages and the
// reports after a save (the sheet's own labels are its view state's).
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

enum class AssetFormText {
  deviceSessionUnavailable,  // stage resolve-device-session
  localKeyUnavailable,       // stage read-existing-key
  localKeyUnreadable,        // stage read-or-create-key
  draftNotSaved,             // stage save-local-draft
  encryptionFailed,          // every other stage
  assetSaved,
  assetSavedNotAssigned,
  assetSavedConflict,
  pendingSuffixAssigned,  // assigned or alreadyAssigned
  pendingSuffixConflict,
  pendingSuffixFailed,
  assignPrompt,  // "Assign it to who should receive it."
};

// The text in the language of the (normalised) language code.
std::string assetFormText(std::string_view languageCode, AssetFormText text);

// The failure text of a local preparation stage ("resolve-device-session",
// "read-existing-key", "read-or-create-key", "save-local-draft"; any other
// stage gets the encryption failure).
std::string assetFormStageFailureText(std::string_view languageCode, std::string_view stage);

}  // namespace zelvane
