// The assistant panel's texts, one fixed table per language, and the label of
// the floating button that opens the panel. Every table has the same 29 keys;
// a failure kind shows the text of the key of the same name, except
// `duration`, whose text is under "durationError".
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/assistant/account_assistant_exception.h"

namespace zelvane {

inline constexpr int kAccountAssistantCopyKeyCount = 29;

class AccountAssistantCopy {
 public:
  using Texts = std::array<std::string_view, kAccountAssistantCopyKeyCount>;

  // The 29 keys, in the order of every table.
  static const std::array<std::string_view, kAccountAssistantCopyKeyCount>& keys();
  // The 11 languages that have a table: "en", "it", "fr", "de", "es", "pt",
  // "zh", "ja", "ko", "ru", "ar".
  static const std::array<std::string_view, 11>& languages();

  // The table of a language code ("fr", or a tag such as "fr-CA", whose
  // first subtag counts). A code without a table of its own gets English,
  // so the panel never shows an empty text.
  static AccountAssistantCopy fromLanguage(std::string_view languageCode);

  // The language whose table this is.
  std::string_view language() const { return language_; }
  // The text of a key; empty for a key that is not one of the 29.
  std::string_view text(std::string_view key) const;
  // The text shown for a failure kind.
  std::string_view failure(AccountAssistantFailure kind) const;
  // The key a failure kind's text is under ("durationError" for `duration`).
  static std::string_view failureKey(AccountAssistantFailure kind);

 private:
  AccountAssistantCopy(std::string_view language, const Texts& texts) : language_(language), texts_(&texts) {}

  std::string_view language_;
  const Texts* texts_;
};

// The floating button's label: "it", "fr", "de", "es", "zh", "ja", "pt",
// "ko", "ru" and "ar" have their own; every other code gets the English
// "AI assistant".
std::string_view accountAssistantButtonLabel(std::string_view languageCode);

// The primary subtag of a language code or tag in lower case ("pt-BR" → "pt").
std::string accountAssistantLanguageOf(std::string_view languageCode);

}  // namespace zelvane
