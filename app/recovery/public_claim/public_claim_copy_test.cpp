// The claim page's texts: English byte for byte, every language complete and
// its own, a language outside the table reads English.
#include "app/recovery/public_claim/public_claim_copy.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "app/platform/utf8_text.h"

namespace zelvane {
namespace {

using Key = PublicClaimCopyKey;

// In enum order, which the English test relies on when it pairs keys with texts by index.
constexpr Key kAllKeys[] = {
    Key::loading,
    Key::loadingBody,
    Key::unavailable,
    Key::unavailableBody,
    Key::unavailableRecoveryBody,
    Key::requestReplacement,
    Key::replacementRequested,
};
// Catches a key counted in the header but left out here; the loops below would otherwise skip it
// silently.
static_assert(std::size(kAllKeys) == kPublicClaimCopyKeyCount);

// The expected texts are written out rather than read from the table, so a changed byte in the
// English row fails here.
TEST(PublicClaimCopy, EnglishIsByteForByte) {
  const std::pair<const char*, const char*> english[] = {
      {"loading", "Checking session"},
      {"loadingBody", "Checking the authorized link."},
      {"unavailable", "Link unavailable"},
      {"unavailableBody", "The session cannot be used safely."},
      {"unavailableRecoveryBody",
       "This window no longer has its local authorization. You can request a new link only to the designated "
       "mailbox."},
      {"requestReplacement", "Send a new link"},
      {"replacementRequested", "If the delivery can be recovered, a new link will be sent to the designated mailbox."},
  };
  for (std::size_t i = 0; i < std::size(kAllKeys); ++i) {
    EXPECT_EQ(publicClaimCopyKeyName(kAllKeys[i]), english[i].first);
    EXPECT_EQ(publicClaimCopy("en", kAllKeys[i]), english[i].second) << english[i].first;
  }
}

TEST(PublicClaimCopy, EveryLanguageHasItsOwnTextForEveryKey) {
  const std::set<std::string_view> expected = {"it", "en", "fr", "de", "es", "pt", "zh", "ja", "ko", "ru", "ar"};
  // Compared as sets, so the order of the table's languages is not pinned here.
  const std::set<std::string_view> languages(publicClaimCopyLanguages().begin(), publicClaimCopyLanguages().end());
  EXPECT_EQ(languages, expected);
  for (std::string_view language : publicClaimCopyLanguages()) {
    // Collects the language's distinct texts; two equal ones would leave fewer than seven entries.
    std::set<std::string_view> texts;
    for (Key key : kAllKeys) {
      const std::string_view text = publicClaimCopy(language, key);
      EXPECT_FALSE(text.empty()) << language << " " << publicClaimCopyKeyName(key);
      EXPECT_TRUE(isUtf8Text(text)) << language;
      // English is left out, as it would be compared with itself. For the others a difference also
      // shows that the lookup did not end in the English row.
      if (language != "en") {
        EXPECT_NE(text, publicClaimCopy("en", key)) << language << " " << publicClaimCopyKeyName(key);
      }
      texts.insert(text);
    }
    EXPECT_EQ(texts.size(), kPublicClaimCopyKeyCount) << language << " repeats a text";
  }
}

TEST(PublicClaimCopy, ChoosesTheLanguageByItsCode) {
  EXPECT_EQ(publicClaimCopy("fr", Key::unavailable), "Lien indisponible");
  EXPECT_EQ(publicClaimCopy("FR", Key::unavailable), "Lien indisponible");
  EXPECT_EQ(publicClaimCopy("it", Key::requestReplacement), "Invia un nuovo link");
  EXPECT_EQ(publicClaimCopy("ar", Key::requestReplacement), "إرسال رابط جديد");
  // Codes outside the table, the empty code and a full locale tag: "fr-FR" is not cut down to
  // "fr", so it reads English too.
  for (const char* other : {"hi", "nl", "he", "", "fr-FR"}) {
    EXPECT_EQ(publicClaimCopy(other, Key::unavailable), "Link unavailable") << other;
  }
}

}  // namespace
}  // namespace zelvane
