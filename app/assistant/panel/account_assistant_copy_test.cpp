// The assistant panel's copy: the English texts byte for byte, every table
// complete and translated, which code gets which table (English for a code
// outside the eleven), the failure texts and the button's label.
#include "app/assistant/panel/account_assistant_copy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zelvane {
namespace {

// The failure test loops over this hand-written list, so a kind missing here goes unchecked in all
// languages.
const std::vector<AccountAssistantFailure> kAllFailures{
    AccountAssistantFailure::authentication, AccountAssistantFailure::conflict,    AccountAssistantFailure::connection,
    AccountAssistantFailure::duration,       AccountAssistantFailure::incomplete,  AccountAssistantFailure::oversize,
    AccountAssistantFailure::provider,       AccountAssistantFailure::unavailable, AccountAssistantFailure::permission,
    AccountAssistantFailure::playback,       AccountAssistantFailure::cleanup};

// The expected pairs stand in table order, because the loop compares them with keys() position by
// position. Moving a key in the tables means moving its pair here too.
TEST(AccountAssistantCopyTest, EnglishTextsByteForByte) {
  const std::vector<std::pair<std::string_view, std::string_view>> expected{
      {"title", "Account assistant"},
      {"subtitle", "Questions about using Zelvane. No vault contents are shared."},
      {"question", "Your question"},
      {"send", "Send"},
      {"text", "Start Text"},
      {"voice", "Start Voice"},
      {"resume", "Resume Voice"},
      {"resumeText", "Resume Text"},
      {"mute", "Mute microphone"},
      {"unmute", "Unmute microphone"},
      {"stop", "Stop"},
      {"close", "Close"},
      {"duration", "Maximum 10 minutes"},
      {"remaining", "Remaining"},
      {"nearEnd", "Less than 30 seconds remaining."},
      {"listening", "Microphone enabled"},
      {"muted", "Microphone muted"},
      {"existing", "An existing conversation was found. Resume or Stop. Previous captions are not recovered."},
      {"authentication", "Unlock or sign in again, then start explicitly."},
      {"permission", "Microphone unavailable or permission denied. Text is still available."},
      {"playback", "Audio playback failed. Retry Voice explicitly."},
      {"conflict", "An operation is already pending. Reconcile before starting."},
      {"incomplete", "The reply was incomplete. Try again."},
      {"oversize", "The complete reply exceeded the transport limit."},
      {"provider", "The provider rejected this operation."},
      {"unavailable", "Assistant temporarily unavailable. Try again explicitly."},
      {"connection", "The voice connection was lost. Continue in Text or retry Voice."},
      {"durationError", "The 10-minute conversation has ended."},
      {"cleanup", "Cleanup is not confirmed. Try Start again explicitly."},
  };
  // An ASSERT, because the loop below indexes keys() with positions of the expected list. With
  // unequal sizes it could read past the end of the array or leave the last keys unchecked.
  ASSERT_EQ(expected.size(), AccountAssistantCopy::keys().size());
  const AccountAssistantCopy english = AccountAssistantCopy::fromLanguage("en");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(AccountAssistantCopy::keys()[i], expected[i].first);
    // The text is looked up by the expected key and not by position, so a swapped key fails the
    // line above while its text is still compared here.
    EXPECT_EQ(english.text(expected[i].first), expected[i].second) << expected[i].first;
  }
}

// Every language has its own table with all 29 keys filled, and only a few
// short texts may read as in English.
TEST(AccountAssistantCopyTest, EveryLanguageHasAllKeysTranslated) {
  const AccountAssistantCopy english = AccountAssistantCopy::fromLanguage("en");
  // Collects one title per language; a set drops duplicates, so its size gives the number of
  // distinct titles.
  std::set<std::string_view> titles;
  for (const std::string_view language : AccountAssistantCopy::languages()) {
    SCOPED_TRACE(std::string(language));
    const AccountAssistantCopy copy = AccountAssistantCopy::fromLanguage(language);
    // An unknown code silently yields the English table, so the reported language has to be
    // compared to notice a language that is listed but has no table.
    EXPECT_EQ(copy.language(), language);
    int sameAsEnglish = 0;
    for (const std::string_view key : AccountAssistantCopy::keys()) {
      EXPECT_FALSE(copy.text(key).empty()) << key;
      if (copy.text(key) == english.text(key)) ++sameAsEnglish;
    }
    // English compared with itself matches on all 29 keys, while every other language must match
    // on none. One text left in English makes the count 1 and fails that language.
    EXPECT_EQ(sameAsEnglish, language == "en" ? kAccountAssistantCopyKeyCount : 0);
    titles.insert(copy.text("title"));
  }
  // Two languages with the same title, for instance through a table copied from another language,
  // would leave 10 entries against 11 languages.
  EXPECT_EQ(titles.size(), AccountAssistantCopy::languages().size());
}

// The cases cover both separators ("fr-CA", "pt_BR"), upper case and the empty code. "english" and
// "ita" begin with a known code but still get English, so the whole first subtag must match and
// not just its first letters.
TEST(AccountAssistantCopyTest, TheCodePicksTheTableAndAnyOtherCodeGetsEnglish) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {"fr", "fr"}, {"fr-CA", "fr"}, {"FR", "fr"}, {"pt_BR", "pt"},   {"zh-Hans", "zh"}, {"ar", "ar"},
      {"it", "it"}, {"nl", "en"},    {"", "en"},   {"english", "en"}, {"ita", "en"},
  };
  for (const auto& [code, language] : cases) {
    EXPECT_EQ(AccountAssistantCopy::fromLanguage(code).language(), language) << code;
  }
  // The cases above compare only language(); these two lines check that the texts come from the
  // same table.
  EXPECT_EQ(AccountAssistantCopy::fromLanguage("nl").text("nearEnd"), "Less than 30 seconds remaining.");
  EXPECT_EQ(AccountAssistantCopy::fromLanguage("de").text("nearEnd"), "Weniger als 30 Sekunden verbleibend.");
  // A missing key does not fall back to anything: the caller gets an empty view.
  EXPECT_TRUE(AccountAssistantCopy::fromLanguage("en").text("nope").empty());
}

TEST(AccountAssistantCopyTest, AFailureShowsTheTextOfItsNameAndDurationItsErrorText) {
  for (const std::string_view language : AccountAssistantCopy::languages()) {
    const AccountAssistantCopy copy = AccountAssistantCopy::fromLanguage(language);
    for (const AccountAssistantFailure failure : kAllFailures) {
      // The key "duration" is already taken by the line "Maximum 10 minutes", so this one kind
      // needs a key of its own. The others use the enumerator's name, as memberName returns it.
      const std::string_view key =
          failure == AccountAssistantFailure::duration ? std::string_view("durationError") : memberName(failure);
      EXPECT_EQ(AccountAssistantCopy::failureKey(failure), key);
      EXPECT_EQ(copy.failure(failure), copy.text(key)) << language << " " << key;
      // Needed besides the comparison above: text() gives an empty view for an unknown key, so a
      // failure key without a table entry would compare equal as empty against empty.
      EXPECT_FALSE(copy.failure(failure).empty());
    }
    // "duration" itself is the line over the countdown, not the failure.
    EXPECT_NE(copy.failure(AccountAssistantFailure::duration), copy.text("duration"));
  }
  EXPECT_EQ(AccountAssistantCopy::fromLanguage("en").failure(AccountAssistantFailure::duration),
            "The 10-minute conversation has ended.");
}

// The button's label is not one of the 29 table keys, so the table tests do not cover it. "sv-SE"
// checks that a tag with a region falls back to English just as the bare "nl" does.
TEST(AccountAssistantCopyTest, TheButtonLabelPerLanguageAndAIAssistantForEveryOtherCode) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {"en", "AI assistant"},
      {"it", "Assistente IA"},
      {"fr", "Assistant IA"},
      {"de", "KI-Assistent"},
      {"es", "Asistente de IA"},
      {"pt", "Assistente de IA"},
      {"zh", "AI 助手"},
      {"ja", "AI アシスタント"},
      {"ko", "AI 도우미"},
      {"ru", "ИИ-помощник"},
      {"ar", "مساعد الذكاء الاصطناعي"},
      {"nl", "AI assistant"},
      {"sv-SE", "AI assistant"},
      {"", "AI assistant"},
  };
  for (const auto& [code, label] : cases) EXPECT_EQ(accountAssistantButtonLabel(code), label) << code;
}

}  // namespace
}  // namespace zelvane
