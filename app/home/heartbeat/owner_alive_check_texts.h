// The alive-check screen's own texts in the app's eleven languages; a
// language without its own set reads English. The Cancel of the password
// dialog is the catalogue's "cancel" message.
#pragma once

#include <string_view>

#include <QString>

namespace zelvane {

struct OwnerAliveCheckTexts {
  std::string_view titlePending;
  std::string_view titleConfirmed;
  std::string_view bodyPending;
  std::string_view bodyConfirmed;
  std::string_view genericFailure;
  std::string_view retry;
  std::string_view passwordTitle;
  std::string_view passwordLabel;
  std::string_view passwordConfirm;
  // Under the field when the check-in's password check refused the text.
  std::string_view passwordRefused;

  // The set of a language code ("ar", "de", "en", "es", "fr", "it", "ja",
  // "ko", "pt", "ru", "zh"; any other reads "en").
  static const OwnerAliveCheckTexts& forLanguage(std::string_view languageCode);
  static const OwnerAliveCheckTexts& forLanguageCode(const QString& languageCode);
};

}  // namespace zelvane
