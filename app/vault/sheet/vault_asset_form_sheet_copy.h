// The asset form sheet's own texts in the app's eleven languages (English for
// a language without its own).
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

class VaultAssetFormSheetCopy {
 public:
  static std::string title(std::string_view languageCode);
  // "1/3 Category", "2/3 Subtype", "3/3 Details" for the steps 0, 1 and 2.
  static std::string stepLabel(int step, std::string_view languageCode);
  static std::string ideaLabel(std::string_view languageCode);
  static std::string suggest(std::string_view languageCode);
  static std::string suggesting(std::string_view languageCode);
  static std::string categoryBack(std::string_view languageCode);
};

}  // namespace zelvane
