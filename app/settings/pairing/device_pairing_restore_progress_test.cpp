// The restore-progress copy, byte for byte in English, the languages that
// select a translation, those that fall back to English ("nl", a region
// tag, upper case), and the controller following its locale.
#include "app/settings/pairing/device_pairing_restore_progress.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <set>
#include <string>

namespace zelvane {
namespace {

// The expected English is spelled out again here, so an accidental edit to the production text
// fails the test.
constexpr std::string_view kTitle = "Completing pairing on this device";
constexpr std::string_view kBody =
    "Zelvane is restoring your vault on this device. Keep the app open: when your password or an email code is "
    "needed, Zelvane asks for it here.";

TEST(DevicePairingRestoreProgressTest, EnglishForEnglishAndEveryLanguageWithoutItsOwnTexts) {
  // Covers English itself, languages without a row, the empty code, wrong case, and region tags
  // with either separator.
  for (const char* code : {"en", "nl", "hi", "", "EN", "IT", "it-IT", "pt_BR"}) {
    SCOPED_TRACE(code);
    const DevicePairingRestoreProgressCopy copy = DevicePairingRestoreProgressCopy::fromLanguage(code);
    EXPECT_EQ(copy.title, kTitle);
    EXPECT_EQ(copy.body, kBody);
  }
}

TEST(DevicePairingRestoreProgressTest, TenLanguagesHaveTextsOfTheirOwn) {
  const DevicePairingRestoreProgressCopy italian = DevicePairingRestoreProgressCopy::fromLanguage("it");
  EXPECT_EQ(italian.title, "Completamento dell'abbinamento su questo dispositivo");
  EXPECT_EQ(italian.body,
            "Zelvane sta ripristinando il tuo Vault su questo dispositivo. Tieni l'app aperta: quando servono la tua "
            "password o un codice email, Zelvane te li chiede qui.");
  // Both sets start with the English texts, so a language that silently fell back to English would
  // fail as a duplicate. Storing views is fine because they point at string literals, which
  // outlive the loop's local copy.
  std::set<std::string_view> titles{kTitle};
  std::set<std::string_view> bodies{kBody};
  for (const char* code : {"it", "fr", "de", "es", "zh", "ar", "ja", "pt", "ko", "ru"}) {
    SCOPED_TRACE(code);
    const DevicePairingRestoreProgressCopy copy = DevicePairingRestoreProgressCopy::fromLanguage(code);
    // insert().second is false when the text is already in the set, which catches a row pasted
    // twice under different codes.
    EXPECT_TRUE(titles.insert(copy.title).second) << "title shared with another language";
    EXPECT_TRUE(bodies.insert(copy.body).second) << "body shared with another language";
    EXPECT_NE(copy.body.find("Zelvane"), std::string_view::npos);
  }
}

// Walks one controller through Dutch, Italian, Italian again and Arabic; each step depends on the
// locale left by the one before.
TEST(DevicePairingRestoreProgressTest, TheControllerFollowsItsLocale) {
  DevicePairingRestoreProgress panel(ZelvaneLocale(QStringLiteral("nl")));
  EXPECT_EQ(panel.title(), QString::fromUtf8(kTitle.data(), static_cast<qsizetype>(kTitle.size())));
  EXPECT_FALSE(panel.rightToLeft());
  // The spy's count is cumulative: the first switch to Italian makes it 1.
  QSignalSpy changed(&panel, &DevicePairingRestoreProgress::changed);
  panel.setLocale(ZelvaneLocale(QStringLiteral("it")));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(panel.title(), QStringLiteral("Completamento dell'abbinamento su questo dispositivo"));
  // A separately built but equal locale must be seen as no change, so the count stays at 1.
  panel.setLocale(ZelvaneLocale(QStringLiteral("it")));
  EXPECT_EQ(changed.count(), 1);
  panel.setLocale(ZelvaneLocale(QStringLiteral("ar")));
  EXPECT_TRUE(panel.rightToLeft());
  EXPECT_EQ(panel.title(), QStringLiteral("جارٍ إكمال الإقران على هذا الجهاز"));
}

}  // namespace
}  // namespace zelvane
