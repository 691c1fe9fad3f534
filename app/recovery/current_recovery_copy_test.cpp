// The account-recovery page's texts in every language.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/platform/utf8_text.h"
#include "app/recovery/current_recovery_copy.h"

namespace zelvane {
namespace {

// The order is the enum's own, and the English test relies on it: it pairs position i here with
// row i of its table.
constexpr CurrentRecoveryCopyKey kAllKeys[] = {
    CurrentRecoveryCopyKey::entry,    CurrentRecoveryCopyKey::title,    CurrentRecoveryCopyKey::explain,
    CurrentRecoveryCopyKey::email,    CurrentRecoveryCopyKey::code,     CurrentRecoveryCopyKey::start,
    CurrentRecoveryCopyKey::resend,   CurrentRecoveryCopyKey::verify,   CurrentRecoveryCopyKey::confirm,
    CurrentRecoveryCopyKey::withdraw, CurrentRecoveryCopyKey::refresh,  CurrentRecoveryCopyKey::restart,
    CurrentRecoveryCopyKey::waiting,  CurrentRecoveryCopyKey::prepared, CurrentRecoveryCopyKey::requested,
    CurrentRecoveryCopyKey::grace,    CurrentRecoveryCopyKey::cancel,   CurrentRecoveryCopyKey::terminal,
    CurrentRecoveryCopyKey::wrong,    CurrentRecoveryCopyKey::error,
};
// Catches a key left out or added twice by count alone. A duplicate that hides a missing key still
// gives 20 and compiles; the English test then fails on the key name at that position.
static_assert(std::size(kAllKeys) == kCurrentRecoveryCopyKeyCount);

// Pins both the key names and the exact English wording, so a change to either in the copy table
// needs the same change here.
TEST(CurrentRecoveryCopy, EnglishIsByteForByte) {
  const std::pair<const char*, const char*> english[] = {
      {"entry", "Recover my account"},
      {"title", "Account recovery"},
      {"explain",
       "Use this installation if you no longer have a healthy authorized device. Verify your email, then keep using "
       "this installation throughout recovery."},
      {"email", "Account email"},
      {"code", "Email verification code"},
      {"start", "Start recovery"},
      {"resend", "Send a fresh verification email"},
      {"verify", "Verify email and request recovery"},
      {"confirm", "Retry the prepared request"},
      {"withdraw", "Withdraw this intake"},
      {"refresh", "Refresh recovery status"},
      {"restart", "Start a new intake"},
      {"waiting", "If recovery is available, a verification email will arrive. Enter its code here."},
      {"prepared", "The target is prepared. Retry or refresh to reconcile the request."},
      {"requested", "Recovery is requested. Wait for the email sent after the waiting period."},
      {"grace", "Recovery is ready for identity verification. Open the claim email on this installation."},
      {"cancel", "To cancel a requested recovery, use the cancellation link in your email."},
      {"terminal", "This recovery has ended. It cannot be resumed."},
      {"wrong", "Open the recovery email on the installation where you started. Its local keys are required."},
      {"error", "Recovery could not continue. Retry here or request a fresh verification email."},
  };
  // The bound comes from kAllKeys, so the table above needs a row for each of its positions: index
  // 0 checks entry against "Recover my account", index 19 checks error against the last row.
  for (std::size_t i = 0; i < std::size(kAllKeys); ++i) {
    EXPECT_EQ(currentRecoveryCopyKeyName(kAllKeys[i]), english[i].first);
    EXPECT_EQ(currentRecoveryCopy("en", kAllKeys[i]), english[i].second) << english[i].first;
  }
}

TEST(CurrentRecoveryCopy, EveryLanguageHasItsOwnNonEmptyTextForEveryKey) {
  ASSERT_EQ(currentRecoveryCopyLanguages().size(), 11u);
  for (std::string_view language : currentRecoveryCopyLanguages()) {
    // The set compares views by content, so two keys with the same wording collapse into one
    // entry: a single repeat leaves 19 texts instead of 20 and fails the size check below.
    std::set<std::string_view> texts;
    for (CurrentRecoveryCopyKey key : kAllKeys) {
      const std::string_view text = currentRecoveryCopy(language, key);
      EXPECT_FALSE(text.empty()) << language << " " << currentRecoveryCopyKeyName(key);
      EXPECT_TRUE(isUtf8Text(text)) << language;
      texts.insert(text);
      // English would be compared with itself, so it is left out. For the others, a match means an
      // untranslated text, or a listed language that fell back to the English row.
      if (language != "en") {
        EXPECT_NE(text, currentRecoveryCopy("en", key)) << language << " " << currentRecoveryCopyKeyName(key);
      }
    }
    EXPECT_EQ(texts.size(), kCurrentRecoveryCopyKeyCount) << language << " repeats a text";
  }
}

// Texts are compared through one key, since a locale picks a whole row. Region, script, separator
// and letter case must not change the row: "zh-Hans-CN" reads as zh.
TEST(CurrentRecoveryCopy, ChoosesTheLanguageOfTheLocale) {
  const auto entry = [](std::string_view locale) { return currentRecoveryCopy(locale, CurrentRecoveryCopyKey::entry); };
  EXPECT_EQ(entry("pt-BR"), entry("pt"));
  EXPECT_EQ(entry("pt_BR"), entry("pt"));
  EXPECT_EQ(entry("PT"), entry("pt"));
  EXPECT_EQ(entry("pt"), "Recuperar minha conta");
  EXPECT_EQ(entry("it"), "Recupera il mio account");
  EXPECT_EQ(entry("zh-Hans-CN"), entry("zh"));
  // A language outside the list and an empty locale both end at row 0, English.
  EXPECT_EQ(entry("nl"), "Recover my account");
  EXPECT_EQ(entry(""), "Recover my account");
}

}  // namespace
}  // namespace zelvane
