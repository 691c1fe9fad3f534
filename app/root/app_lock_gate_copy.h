// The lock screen's text for a password the hosted sign-in refused, one
// constant per language. The general failure text and the server-unreachable
// text are the message catalogue's.
#pragma once

#include <string_view>

namespace zelvane {

struct AppLockGateCopy {
  // The hosted sign-in refused the entered password.
  std::string_view wrongPassword;

  // The set whose code equals `languageCode` exactly ("it", "fr", "de", "es",
  // "ja", "pt", "ko", "ru", "ar", "zh"); English for any other code.
  static const AppLockGateCopy& fromLanguage(std::string_view languageCode);
};

}  // namespace zelvane
