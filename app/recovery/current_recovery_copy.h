// The texts of the account-recovery page in the app's eleven languages. The
// sign-in screen uses the "entry" text for the link that opens the page.
#pragma once

#include <array>
#include <string_view>

namespace zelvane {

// The page's 20 texts; a key outside them does not compile.
enum class CurrentRecoveryCopyKey {
  entry,
  title,
  explain,
  email,
  code,
  start,
  resend,
  verify,
  confirm,
  withdraw,
  refresh,
  restart,
  waiting,
  prepared,
  requested,
  grace,
  cancel,
  terminal,
  wrong,
  error,
};

inline constexpr std::size_t kCurrentRecoveryCopyKeyCount = 20;

// The key's name as the page's tables write it ("entry", "title", ...).
std::string_view currentRecoveryCopyKeyName(CurrentRecoveryCopyKey key);

// The languages of the table: en, it, fr, de, es, pt, ja, ko, ru, ar, zh.
const std::array<std::string_view, 11>& currentRecoveryCopyLanguages();

// The row of `locale`'s language in that list (the recovery pages' copy
// tables share it): the first subtag of the tag ("pt-BR" and "pt_BR" give
// Portuguese), in any letter case; a language outside the list gives English, 0.
std::size_t recoveryCopyLanguageRow(std::string_view locale);

// The text of `key` in the language of `locale`: a language code or a tag
// whose first subtag is one ("pt-BR" and "pt_BR" give Portuguese), in any
// letter case. A language outside the table gives English.
std::string_view currentRecoveryCopy(std::string_view locale, CurrentRecoveryCopyKey key);

}  // namespace zelvane
