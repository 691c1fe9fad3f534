// The identity-verification return screen's two texts that the message
// catalogue does not hold, in the app's eleven languages.
#pragma once

#include <string_view>

namespace zelvane {

enum class KycCallbackCopyKey {
  sessionUnavailable,  // the notice when this device holds no session
  goToSignIn,          // the button of the sign-in state
};

// The text of `key` for a language code (a deprecated code already replaced;
// any letter case): "it", "fr", "de", "es", "zh", "ja", "pt", "ko", "ru" and
// "ar" have their own, every other language takes English.
std::string_view kycCallbackCopy(std::string_view languageCode, KycCallbackCopyKey key);

}  // namespace zelvane
