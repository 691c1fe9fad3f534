// The heartbeat screen's own texts: the record each language code picks, the
// frequency wording and the summary sentence.
#include "app/home/heartbeat/heartbeat_screen_copy.h"

#include <gtest/gtest.h>

#include "app/home/dashboard/home_dashboard_copy.h"
#include "app/l10n/zelvane_localizations.h"

#include <string>
#include <vector>

namespace zelvane {
namespace {

// The code shows which record came back, and the title that its texts belong to it. The title
// alone would not tell, since six of the languages share "Heartbeat".
TEST(HeartbeatScreenCopy, EachLanguageOfTheAppPicksItsRecordAndAnyOtherEnglish) {
  struct Case {
    const char* code;
    const char* picked;
    const char* title;
  };
  // The last four rows must fall back to English: a language without a record, an empty code,
  // upper case and a code with a region. They pin the exact match, so a caller holding a full
  // locale name has to cut it down to the bare language first.
  const std::vector<Case> cases{
      {"it", "it", "Heartbeat"}, {"en", "en", "Heartbeat"}, {"fr", "fr", "Heartbeat"},    {"de", "de", "Heartbeat"},
      {"es", "es", "Heartbeat"}, {"zh", "zh", "Heartbeat"}, {"ar", "ar", "نبض الحياة"},   {"ja", "ja", "ハートビート"},
      {"pt", "pt", "Batimento"}, {"ko", "ko", "하트비트"},  {"ru", "ru", "Пульс"},        {"nl", "en", "Heartbeat"},
      {"", "en", "Heartbeat"},   {"IT", "en", "Heartbeat"}, {"it-IT", "en", "Heartbeat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const HeartbeatScreenCopy& copy = HeartbeatScreenCopy::fromLanguage(QString::fromUtf8(c.code));
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two const char* would compare addresses.
    EXPECT_STREQ(copy.languageCode, c.picked);
    EXPECT_STREQ(copy.title, c.title);
  }
}

// The Arabic screens call the heartbeat by the catalogue's one name: the
// navigation's tab and its label, the dashboard's entry and the heartbeat
// screen's title.
TEST(HeartbeatScreenCopy, InArabicEveryScreenGivesTheHeartbeatTheCatalogueName) {
  const ZelvaneLocalizations arabic(ZelvaneLocale("ar"));
  const QString name = arabic.heartbeatTab();
  // An empty name has to stop the test here, because every string contains the empty string and
  // the last check would then prove nothing.
  ASSERT_FALSE(name.isEmpty());
  const struct {
    const char* where;
    QString text;
  } shown[] = {
      {"dashboard entry", QString::fromUtf8(HomeDashboardCopy::fromLanguage(QStringLiteral("ar")).heartbeatTitle)},
      {"heartbeat title", QString::fromUtf8(HeartbeatScreenCopy::fromLanguage(QStringLiteral("ar")).title)},
  };
  for (const auto& s : shown) EXPECT_EQ(s.text, name) << s.where;
  // The navigation label may have words around the name, so it is checked for containing it rather
  // than for being equal.
  EXPECT_TRUE(arabic.heartbeatNavLabel().contains(name));
}

// A reworded text has to be changed here as well. Since the records are filled by position, this
// also catches two strings that changed places in these two languages.
TEST(HeartbeatScreenCopy, TheEnglishAndItalianRecordsReadAsWritten) {
  const HeartbeatScreenCopy& en = HeartbeatScreenCopy::fromLanguage("en");
  EXPECT_STREQ(en.eyebrow, "Periodic verification");
  EXPECT_STREQ(en.subtitle, "A simple check-in confirms that you are present.");
  EXPECT_STREQ(en.healthyHeadline, "Protected and healthy");
  EXPECT_STREQ(en.lastCheckInLabel, "Last check-in");
  EXPECT_STREQ(en.nextCheckInLabel, "Next check-in");
  EXPECT_STREQ(en.completedLabel, "Completed");
  EXPECT_STREQ(en.checkInAction, "Update Encryption Key");
  EXPECT_STREQ(en.configurationTitle, "Configuration");
  EXPECT_STREQ(en.frequencyLabel, "Frequency");
  EXPECT_STREQ(en.timelineTitle, "Timeline");
  EXPECT_STREQ(en.historyEntryTitle, "Check-in confirmed");
  EXPECT_STREQ(en.historyEntryStatus, "OK");
  // The three summary pieces are checked only as a joined sentence, which shows their spaces and
  // full stops too.
  EXPECT_EQ(en.summarySubtitle("2026-02-01", "2026-03-03"),
            QStringLiteral("Last check-in 2026-02-01. The next one is 2026-03-03."));

  const HeartbeatScreenCopy& it = HeartbeatScreenCopy::fromLanguage("it");
  EXPECT_STREQ(it.eyebrow, "Verifica periodica");
  EXPECT_STREQ(it.subtitle, "Un check-in semplice conferma che sei presente.");
  EXPECT_STREQ(it.healthyHeadline, "Protetto e in salute");
  EXPECT_STREQ(it.lastCheckInLabel, "Ultimo check-in");
  EXPECT_STREQ(it.nextCheckInLabel, "Prossimo check-in");
  EXPECT_STREQ(it.completedLabel, "Completato");
  EXPECT_STREQ(it.checkInAction, "Aggiorna Chiave Crittografica");
  EXPECT_STREQ(it.configurationTitle, "Configurazione");
  EXPECT_STREQ(it.frequencyLabel, "Frequenza");
  EXPECT_STREQ(it.timelineTitle, "Cronologia");
  EXPECT_STREQ(it.historyEntryTitle, "Check-in confermato");
  EXPECT_STREQ(it.historyEntryStatus, "OK");
  EXPECT_EQ(it.summarySubtitle("2026-02-01", "2026-03-03"),
            QString::fromUtf8("Ultimo check-in 2026-02-01. Il prossimo è 2026-03-03."));
}

// Each row passes both lookups, first the record and then its row in kFrequencyWords. A language
// whose row is absent would show up as "Every 30 days".
TEST(HeartbeatScreenCopy, TheFrequencyIsWrittenBetweenTheLanguagesWords) {
  struct Case {
    const char* code;
    const char* text;
  };
  // "sv" has no record and so takes the English wording along with the English record.
  const std::vector<Case> cases{
      {"it", "Ogni 30 giorni"}, {"en", "Every 30 days"}, {"fr", "Tous les 30 jours"}, {"de", "Alle 30 Tage"},
      {"es", "Cada 30 días"},   {"ar", "كل 30 يومًا"},    {"zh", "每 30 天"},          {"ja", "30日ごと"},
      {"pt", "A cada 30 dias"}, {"ko", "30일마다"},      {"ru", "Раз в 30 дн."},      {"sv", "Every 30 days"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(HeartbeatScreenCopy::fromLanguage(QString::fromUtf8(c.code)).frequencyValue(30),
              QString::fromUtf8(c.text));
  }
  // A second number shows that the days come from the argument and are not part of the wording.
  EXPECT_EQ(HeartbeatScreenCopy::fromLanguage("en").frequencyValue(15), QStringLiteral("Every 15 days"));
}

// Covers the languages whose texts are not spelled out above. Both the codes and the fields are
// listed by hand, so a new language or field is checked only once it is added to these lists.
TEST(HeartbeatScreenCopy, EveryRecordHasEveryText) {
  for (const char* code : {"it", "en", "fr", "de", "es", "ar", "zh", "ja", "pt", "ko", "ru"}) {
    SCOPED_TRACE(code);
    const HeartbeatScreenCopy& copy = HeartbeatScreenCopy::fromLanguage(code);
    for (const char* text : {copy.eyebrow, copy.title, copy.subtitle, copy.healthyHeadline, copy.lastCheckInLabel,
                             copy.nextCheckInLabel, copy.completedLabel, copy.checkInAction, copy.configurationTitle,
                             copy.frequencyLabel, copy.timelineTitle, copy.historyEntryTitle, copy.historyEntryStatus,
                             copy.summaryPrefix, copy.summaryMiddle, copy.summarySuffix}) {
      EXPECT_GT(std::string(text).size(), 0u);
    }
  }
}

}  // namespace
}  // namespace zelvane
