// The recovery link page's texts in every language.
#include "app/recovery/recovery_public_link_copy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/platform/utf8_text.h"

namespace zelvane {
namespace {

using Key = RecoveryPublicLinkCopyKey;

// Listed by hand because C++ has no loop over an enum's values. The order must be the enum's,
// since the English test pairs the entries by index.
constexpr Key kAllKeys[] = {
    Key::continueTitle, Key::claimTitle,       Key::continueDoneTitle, Key::claimDoneTitle,
    Key::workingBody,   Key::continueDoneBody, Key::claimDoneBody,     Key::open,
    Key::retry,         Key::linkFailure,      Key::launcherFailure,   Key::alreadyApproved,
    Key::attemptUsed,   Key::tailInProgress,
};
// Stops the build when the count grows but this list does not, so the loops below cannot skip a
// new key unnoticed. A key listed twice in place of another passes here, but then the set of texts
// below comes out too small.
static_assert(std::size(kAllKeys) == kRecoveryPublicLinkCopyKeyCount);

// Repeats the English texts in full instead of reading them from the table, so a change of wording
// has to be made in both places.
TEST(RecoveryPublicLinkCopy, EnglishIsByteForByte) {
  const std::pair<const char*, const char*> english[] = {
      {"continueTitle", "Confirm recovery"},
      {"claimTitle", "Start recovery verification"},
      {"continueDoneTitle", "Recovery cancelled"},
      {"claimDoneTitle", "Identity verification started"},
      {"workingBody", "We are verifying the secure link from your email."},
      {"continueDoneBody",
       "We recorded that you are active and cancelled the recovery request. No vault was released, deleted, or "
       "re-encrypted."},
      {"claimDoneBody", "The identity check is ready. Open the provider to continue."},
      {"open", "Open identity verification"},
      {"retry", "Try again"},
      {"linkFailure", "We could not use this link. Open the latest email link or try again."},
      {"launcherFailure", "We could not open the verification provider."},
      {"alreadyApproved", "This recovery is already verified. Continue on the device where you started it."},
      {"attemptUsed",
       "An attempt already exists for this recovery. Check its status in the recovery or identity-verification "
       "process you started."},
      {"tailInProgress",
       "This recovery has reached its final stage and can no longer be cancelled. The attempt will end when it is "
       "completed or expires."},
  };
  // One index runs through both arrays, so a pair must stand at the place of its key: entry 8 is
  // retry in both.
  for (std::size_t i = 0; i < std::size(kAllKeys); ++i) {
    EXPECT_EQ(recoveryPublicLinkCopyKeyName(kAllKeys[i]), english[i].first);
    EXPECT_EQ(recoveryPublicLinkCopy("en", kAllKeys[i]), english[i].second) << english[i].first;
  }
}

TEST(RecoveryPublicLinkCopy, EveryLanguageHasItsOwnNonEmptyTextForEveryKey) {
  ASSERT_EQ(recoveryPublicLinkCopyLanguages().size(), 11u);
  for (std::string_view language : recoveryPublicLinkCopyLanguages()) {
    // Gathers the distinct texts of one language; two keys with the same text leave 13 entries
    // instead of 14.
    std::set<std::string_view> texts;
    for (Key key : kAllKeys) {
      const std::string_view text = recoveryPublicLinkCopy(language, key);
      EXPECT_FALSE(text.empty()) << language << " " << recoveryPublicLinkCopyKeyName(key);
      EXPECT_TRUE(isUtf8Text(text)) << language;
      texts.insert(text);
      // English is left out because it would be compared with itself.
      if (language != "en") {
        EXPECT_NE(text, recoveryPublicLinkCopy("en", key)) << language << " " << recoveryPublicLinkCopyKeyName(key);
      }
    }
    EXPECT_EQ(texts.size(), kRecoveryPublicLinkCopyKeyCount) << language << " repeats a text";
  }
}

TEST(RecoveryPublicLinkCopy, ChoosesTheLanguageOfTheLocale) {
  // One short key is enough, since the locale selects a whole row and not a single text.
  const auto retry = [](std::string_view locale) { return recoveryPublicLinkCopy(locale, Key::retry); };
  EXPECT_EQ(retry("pt-BR"), retry("pt"));
  EXPECT_EQ(retry("pt_BR"), retry("pt"));
  EXPECT_EQ(retry("PT"), retry("pt"));
  EXPECT_EQ(retry("pt"), "Tentar novamente");
  EXPECT_EQ(retry("it"), "Riprova");
  // Only the first subtag counts, so a script and a region together change nothing.
  EXPECT_EQ(retry("zh-Hans-CN"), retry("zh"));
  EXPECT_EQ(retry("ar-EG"), "حاول مرة أخرى");
  EXPECT_EQ(retry("nl"), "Try again");
  EXPECT_EQ(retry(""), "Try again");
}

}  // namespace
}  // namespace zelvane
