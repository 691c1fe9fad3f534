// The details step's own texts in the app's eleven languages (English for a
// language without its own); the other labels of the step come from the
// message catalogue.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

class VaultAssetDetailsCopy {
 public:
  static std::string contextDetails(std::string_view languageCode);
  static std::string noDocumentUploaded(std::string_view languageCode);
  static std::string documentReady(std::string_view languageCode);
  static std::string preparingDocument(std::string_view languageCode);
  static std::string encryptionNote(std::string_view languageCode);
  static std::string back(std::string_view languageCode);
};

}  // namespace zelvane
