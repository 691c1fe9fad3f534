// The return screen's two inline texts: English byte for byte, a text of its
// own in each of the ten other languages, English for any other language.
#include "app/recovery/kyc_return/kyc_callback_copy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/platform/utf8_text.h"

namespace zelvane {
namespace {

using Key = KycCallbackCopyKey;

TEST(KycCallbackCopy, EnglishIsByteForByteAndTheDefault) {
  for (const char* language : {"en", "hi", "nl", ""}) {
    SCOPED_TRACE(language);
    EXPECT_EQ(kycCallbackCopy(language, Key::sessionUnavailable), "Session not available on this device.");
    EXPECT_EQ(kycCallbackCopy(language, Key::goToSignIn), "Go to sign in");
  }
}

TEST(KycCallbackCopy, SpanishAndTheLetterCase) {
  EXPECT_EQ(kycCallbackCopy("es", Key::sessionUnavailable), "Sesión no disponible en este dispositivo.");
  EXPECT_EQ(kycCallbackCopy("ES", Key::goToSignIn), "Ir a iniciar sesión");
}

TEST(KycCallbackCopy, EveryOtherLanguageHasItsOwnTexts) {
  for (const Key key : {Key::sessionUnavailable, Key::goToSignIn}) {
    std::set<std::string_view> seen{kycCallbackCopy("en", key)};
    for (const char* language : {"it", "fr", "de", "es", "zh", "ja", "pt", "ko", "ru", "ar"}) {
      SCOPED_TRACE(language);
      const std::string_view text = kycCallbackCopy(language, key);
      EXPECT_FALSE(text.empty());
      EXPECT_TRUE(isUtf8Text(text));
      EXPECT_TRUE(seen.insert(text).second) << text;
    }
  }
}

}  // namespace
}  // namespace zelvane
