// The check-in outcome texts: English and Italian word for word, a copy of
// its own for each of the other nine languages, the restore label quoted in
// its own language's restore text, and English for any other language code.
#include "app/heartbeat/z7_heartbeat_outcome_texts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/l10n/zelvane_locale.h"

namespace zelvane {
namespace {

using Kind = Z7HeartbeatOutcomeKind;

// Written by hand, so a new kind has to be added here and to `kGolden`. Otherwise the loops below
// would pass without having looked at it.
constexpr Kind kKinds[] = {Kind::blocked,         Kind::held,     Kind::interruptedUnknown, Kind::interruptedTimerReset,
                           Kind::restoreRequired, Kind::settling, Kind::staleLink};

// One kind with its expected sentences. They are plain pointers, but the checks compare them with
// a `std::string_view` or `std::string`, so the characters are compared and not the addresses.
struct GoldenText {
  Kind kind;
  const char* english;
  const char* italian;
};

const GoldenText kGolden[] = {
    {Kind::blocked,
     "Zelvane could not start this check-in. Your check-in timer was NOT reset. Contact Zelvane support before your "
     "next check-in deadline.",
     "Zelvane non è riuscito ad avviare questo check-in. Il timer del check-in NON è stato azzerato. Contatta "
     "l’assistenza Zelvane prima della prossima scadenza del check-in."},
    {Kind::held,
     "This check-in was stopped before it completed and put on hold. Your check-in timer was NOT reset. Contact "
     "Zelvane support before your next check-in deadline.",
     "Questo check-in è stato interrotto prima del completamento ed è stato sospeso. Il timer del check-in NON è stato "
     "azzerato. Contatta l’assistenza Zelvane prima della prossima scadenza del check-in."},
    {Kind::interruptedUnknown,
     "This check-in was interrupted and its outcome is unknown. Treat your check-in timer as NOT reset. Contact "
     "Zelvane support before your next check-in deadline.",
     "Questo check-in si è interrotto e il suo esito non è noto. Considera il timer del check-in come NON azzerato. "
     "Contatta l’assistenza Zelvane prima della prossima scadenza del check-in."},
    {Kind::interruptedTimerReset,
     "Your check-in timer was reset, but updating your beneficiary packages did not complete. Contact Zelvane support "
     "before your next check-in deadline.",
     "Il timer del check-in è stato azzerato, ma l’aggiornamento dei pacchetti dei beneficiari non è stato "
     "completato. Contatta l’assistenza Zelvane prima della prossima scadenza del check-in."},
    {Kind::restoreRequired,
     "Your check-ins are paused because an earlier check-in could not be completed. Your check-in timer was NOT "
     "reset. Tap “Restore check-in” to repair it and check in now. You will confirm with your password and the code "
     "we email you, or with your second factor if it is on.",
     "I check-in sono sospesi perché un check-in precedente non si è potuto completare. Il timer del check-in NON è "
     "stato azzerato. Tocca “Ripristina check-in” per ripararlo e fare il check-in adesso: confermerai con la "
     "password e con il codice che ti inviamo via email, oppure con il secondo fattore se è attivo."},
    {Kind::settling,
     "An earlier check-in from this device is still being completed. Until it is confirmed, do not assume your timer "
     "was reset. Try again in a few minutes.",
     "Un check-in precedente da questo dispositivo è ancora in fase di completamento. Finché non è confermato, non "
     "considerare azzerato il timer. Riprova tra qualche minuto."},
    {Kind::staleLink,
     "This alive-check link is out of date: your check-in status changed after it was sent. This attempt did not "
     "reset your check-in timer. Open Zelvane on an authorized device to see your current status.",
     "Questo link di conferma presenza non è più aggiornato: lo stato dei check-in è cambiato dopo l’invio. Questo "
     "tentativo non ha azzerato il timer. Apri Zelvane da un dispositivo autorizzato per vedere lo stato attuale."},
};

// The nine languages without full golden texts. Together with "en" and "it" they make up the
// eleven rows of the table, so a new language belongs in this list too.
const char* const kOtherLanguages[] = {"fr", "de", "es", "ar", "zh", "ja", "pt", "ko", "ru"};

// Encodes back to UTF-8, so a text that went through `QString` can be compared byte for byte with
// the golden one.
std::string utf8(const QString& text) { return text.toStdString(); }

// Checks each sentence by both routes, the direct view and the `QString` function, so an error in
// the conversion shows even when the table is right.
TEST(Z7HeartbeatOutcomeTextTest, EnglishAndItalianAreWordForWord) {
  for (const GoldenText& row : kGolden) {
    // The `EXPECT` checks let the loop go on after a failure, and the trace tells which kind each
    // message belongs to.
    SCOPED_TRACE(toString(row.kind));
    EXPECT_EQ(z7HeartbeatOutcomeTextUtf8("en", row.kind), row.english);
    EXPECT_EQ(z7HeartbeatOutcomeTextUtf8("it", row.kind), row.italian);
    EXPECT_EQ(utf8(z7HeartbeatOutcomeText(QStringLiteral("en"), row.kind)), row.english);
    EXPECT_EQ(utf8(z7HeartbeatOutcomeText(QStringLiteral("it"), row.kind)), row.italian);
  }
  EXPECT_EQ(z7HeartbeatRestoreActionLabelUtf8("en"), "Restore check-in");
  EXPECT_EQ(z7HeartbeatRestoreActionLabelUtf8("it"), "Ripristina check-in");
  EXPECT_EQ(utf8(z7HeartbeatRestoreActionLabel(QStringLiteral("it"))), "Ripristina check-in");
}

TEST(Z7HeartbeatOutcomeTextTest, AnyOtherLanguageCodeReadsEnglish) {
  // "EN" and "it-IT" hold the lookup to an exact match: upper case is not folded, and a region is
  // not cut off to find the Italian row.
  for (const char* code : {"nl", "he", "", "EN", "it-IT", "xx"}) {
    SCOPED_TRACE(code);
    for (const GoldenText& row : kGolden) {
      EXPECT_EQ(z7HeartbeatOutcomeTextUtf8(code, row.kind), row.english) << toString(row.kind);
    }
    EXPECT_EQ(z7HeartbeatRestoreActionLabelUtf8(code), "Restore check-in");
    EXPECT_EQ(utf8(z7HeartbeatRestoreActionLabel(QString::fromUtf8(code))), "Restore check-in");
  }
}

// Removing the region is the locale's job, not the lookup's: "zh-CN" passed straight in would read
// English.
TEST(Z7HeartbeatOutcomeTextTest, RegionalLocalesReadTheirLanguage) {
  // The view passes the active locale's language code.
  const ZelvaneLocale chinese(QStringLiteral("zh"), QStringLiteral("CN"));
  const ZelvaneLocale brazilian(QStringLiteral("pt"), QStringLiteral("BR"));
  // This equality alone would also hold if both calls fell back to English. The comparison with
  // the English text that follows rules that out.
  EXPECT_EQ(z7HeartbeatOutcomeText(chinese.languageCode(), Kind::staleLink),
            z7HeartbeatOutcomeText(QStringLiteral("zh"), Kind::staleLink));
  EXPECT_NE(z7HeartbeatOutcomeText(chinese.languageCode(), Kind::staleLink),
            z7HeartbeatOutcomeText(QStringLiteral("en"), Kind::staleLink));
  EXPECT_EQ(z7HeartbeatRestoreActionLabel(brazilian.languageCode()), QStringLiteral("Restaurar check-in"));
}

// Checks structure instead of wording: each text is present, differs from the English and Italian
// ones and is unique within its language. The nine languages are not compared with each other, and
// Spanish and Portuguese do share the label "Restaurar check-in".
TEST(Z7HeartbeatOutcomeTextTest, EachOtherLanguageHasItsOwnCopyOfEveryText) {
  for (const char* code : kOtherLanguages) {
    SCOPED_TRACE(code);
    // Starts empty for each language. The set orders views by their characters, so the same
    // sentence written twice counts as a duplicate even when it is stored at two addresses.
    std::set<std::string_view> texts;
    for (Kind kind : kKinds) {
      const std::string_view text = z7HeartbeatOutcomeTextUtf8(code, kind);
      EXPECT_FALSE(text.empty()) << toString(kind);
      EXPECT_NE(text, z7HeartbeatOutcomeTextUtf8("en", kind)) << toString(kind);
      EXPECT_NE(text, z7HeartbeatOutcomeTextUtf8("it", kind)) << toString(kind);
      EXPECT_TRUE(texts.insert(text).second) << "two kinds share a text: " << toString(kind);
      // The product's name is never translated.
      if (kind != Kind::settling && kind != Kind::restoreRequired) {
        // The two kinds left out have texts that do not mention the name at all. In the others it
        // must appear in Latin letters, also within the Arabic, Chinese and Japanese copies.
        EXPECT_NE(text.find("Zelvane"), std::string_view::npos) << toString(kind);
      }
    }
    const std::string_view label = z7HeartbeatRestoreActionLabelUtf8(code);
    // Needed before the search below, because an empty label would be found in any text at
    // position 0.
    EXPECT_FALSE(label.empty());
    // Looks for the label without its quotation marks, since these differ by language: „…“ in
    // German, «…» in Spanish.
    EXPECT_NE(z7HeartbeatOutcomeTextUtf8(code, Kind::restoreRequired).find(label), std::string_view::npos)
        << "the restore text names the button by its own label";
    EXPECT_NE(label, "Restore check-in");
  }
  // "en" is not in `kOtherLanguages`, so its label is matched against its restore text here. The
  // Italian pair is fixed by the word-for-word test.
  EXPECT_NE(z7HeartbeatOutcomeTextUtf8("en", Kind::restoreRequired).find("Restore check-in"), std::string::npos);
}

TEST(Z7HeartbeatOutcomeTextTest, SomeOtherLanguagesWordForWord) {
  // One text each from a right-to-left and a CJK copy and the German
  // quotation marks, so a mixed-up copy shows.
  EXPECT_EQ(z7HeartbeatRestoreActionLabelUtf8("ar"), "استعادة تسجيل الحضور");
  EXPECT_EQ(z7HeartbeatRestoreActionLabelUtf8("zh"), "恢复签到");
  EXPECT_EQ(z7HeartbeatRestoreActionLabelUtf8("ja"), "チェックインを復元");
  EXPECT_EQ(z7HeartbeatRestoreActionLabelUtf8("ko"), "체크인 복원");
  EXPECT_EQ(z7HeartbeatRestoreActionLabelUtf8("ru"), "Восстановить отметку");
  EXPECT_EQ(z7HeartbeatRestoreActionLabelUtf8("fr"), "Restaurer le check-in");
  EXPECT_EQ(z7HeartbeatRestoreActionLabelUtf8("de"), "Check-in wiederherstellen");
  EXPECT_EQ(z7HeartbeatRestoreActionLabelUtf8("es"), "Restaurar check-in");
  // `staleLink` is the last member of a row, so a text missing earlier in the German copy would
  // leave it empty and fail here.
  EXPECT_EQ(z7HeartbeatOutcomeTextUtf8("de", Kind::staleLink),
            "Dieser Link zur Anwesenheitsbestätigung ist veraltet: Ihr Check-in-Status hat sich nach dem Versand "
            "geändert. Dieser Versuch hat Ihren Check-in-Timer nicht zurückgesetzt. Öffnen Sie Zelvane auf einem "
            "autorisierten Gerät, um Ihren aktuellen Status zu sehen.");
}

}  // namespace
}  // namespace zelvane
