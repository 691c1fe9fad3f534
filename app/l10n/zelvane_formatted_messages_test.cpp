/*
 * Checks the composed messages, dates and amounts of ZelvaneLocalizations against literal expected
 * texts, mostly in English and Italian, with other languages where the result depends on them.
 * Most tests walk a table of cases and name the row in a trace, so a failure points to its input.
 * Tests that depend on local time set the zone themselves and build their instants in UTC. The
 * later tests cover messages whose wording must differ between languages, and the last one lays
 * out an Arabic line to check where the digits of a date land on screen.
 */
#include <QTextLayout>

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/records/offline/package_sync_metadata.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

// Shared by the tests and const, so no test can change the language under another. Tests that need
// a different language construct their own object.
const ZelvaneLocalizations kItalian{ZelvaneLocale("it")};
const ZelvaneLocalizations kEnglish{ZelvaneLocale("en")};

// Local time is the machine's time zone; the tests fix it with ScopedTimeZone.

QDateTime utc(int year, int month, int day, int hour, int minute) {
  // The UTC specification is explicit, so the instant does not depend on the zone a test sets.
  // Without it the fields would be read as local time and the expected conversions would shift.
  return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

// The English column shows the choice of form: 0, 2 and 1234567 take "assets", while 1 and -1 take
// "asset". The Italian wording is the same in both forms, so that column checks the inserted
// number rather than the choice. The large count also pins that no grouping separators appear.
TEST(ZelvaneFormattedMessages, CountsChooseTheTextOfTheirPluralCategory) {
  struct Case {
    std::int64_t count;
    const char* english;
    const char* italian;
  };
  const Case cases[] = {
      {0, "0 assets in the digital vault", "0 asset nella cassaforte"},
      {1, "1 asset in the digital vault", "1 asset nella cassaforte"},
      {2, "2 assets in the digital vault", "2 asset nella cassaforte"},
      {1234567, "1234567 assets in the digital vault", "1234567 asset nella cassaforte"},
      {-1, "-1 asset in the digital vault", "-1 asset nella cassaforte"},
  };
  for (const Case& c : cases) {
    // Adds the count to a failure message, which would otherwise show only the line shared by all
    // rows.
    SCOPED_TRACE(c.count);
    EXPECT_EQ(kEnglish.itemsInVault(c.count), QString::fromUtf8(c.english));
    EXPECT_EQ(kItalian.itemsInVault(c.count), QString::fromUtf8(c.italian));
  }
  // Here the number follows the noun, so 1 and 22 read alike apart from the digits, whichever form
  // is selected.
  const ZelvaneLocalizations russian(ZelvaneLocale("ru"));
  EXPECT_EQ(russian.itemsInVault(1), u"Активов в цифровом хранилище: 1");
  EXPECT_EQ(russian.itemsInVault(22), u"Активов в цифровом хранилище: 22");
}

// Compares whole sentences, so a placeholder left unfilled or a changed wording fails the row. The
// expected texts are the catalogue's own and must be updated together with it.
TEST(ZelvaneFormattedMessages, PlaceholdersTakeTheirValues) {
  struct Case {
    const char* name;
    QString actual;
    const char* expected;
  };
  // The messages are built while the table is initialized, before the loop runs. Some rows fix
  // edge cases: an empty platform leaves two spaces in a row, a name containing {count} is kept as
  // typed, and a maturity date that is itself {checkInDueDate} ends up as X because the due date
  // is filled in second.
  const Case cases[] = {
      {"sessionIdleWarning", kEnglish.sessionIdleWarning(60),
       "Your session closes within 60 seconds because of inactivity."},
      {"profileAuthorizedDevicesCount", kEnglish.profileAuthorizedDevicesCount(3), "Authorized devices · 3"},
      {"pwaPendingSyncBody", kItalian.pwaPendingSyncBody(1000),
       "1000 operazioni locali in coda: replay automatico al ritorno online."},
      {"profileEncryptedKitPartial", kEnglish.profileEncryptedKitPartial(12, 0),
       "Vault export is partial: 12 assets ready, skipped packages: 0."},
      {"referralShareMessage", kEnglish.referralShareMessage(QStringLiteral("https://zelvane.example/r/AB12CD34")),
       "Join me on Zelvane: https://zelvane.example/r/AB12CD34"},
      {"authCallbackNativeBody", kItalian.authCallbackNativeBody(QStringLiteral("Windows")),
       "Account creato. Torna all'app Windows per accedere e associare questo dispositivo."},
      {"authCallbackNativeBody empty", kEnglish.authCallbackNativeBody(QString()),
       "Account created. Return to the  app to sign in and enroll this device."},
      {"beneficiarySaved", kEnglish.beneficiarySaved(QStringLiteral("Anna {count}")), "Person saved: Anna {count}"},
      {"lastCheckInDate", kEnglish.lastCheckInDate(QStringLiteral("2026-03-05")), "Last verification: 2026-03-05"},
      {"heartbeatFrequencyLocked", kEnglish.heartbeatFrequencyLocked(QStringLiteral("2026-04-01")),
       "You can shorten the check-in interval to this value from 2026-04-01. Until then a shorter interval could end "
       "before your account recovery key can be used. Your current interval is unchanged."},
      {"level2RecoveryNotYetAvailable", kItalian.level2RecoveryNotYetAvailable(QStringLiteral("2026-05-02")),
       "Il recupero potrà proseguire dal 2026-05-02. Questo periodo di attesa protegge il tuo vault e non può essere "
       "abbreviato. La tua password non è stata modificata."},
      // Both occurrences of the maturity date are replaced, the first placeholder before the second.
      {"level2RecoveryRestartAfterMaturity",
       kEnglish.level2RecoveryRestartAfterMaturity(QStringLiteral("2026-06-01"), QStringLiteral("2026-06-30")),
       "Your identity was verified, but recovery can only finish from 2026-06-01. Your password has not been changed. "
       "Start a new recovery now and complete the identity check after 2026-06-01 and before 2026-06-30."},
      {"level2RecoveryRestartAfterMaturity placeholder in a value",
       kEnglish.level2RecoveryRestartAfterMaturity(QStringLiteral("{checkInDueDate}"), QStringLiteral("X")),
       "Your identity was verified, but recovery can only finish from X. Your password has not been changed. Start "
       "a new recovery now and complete the identity check after X and before X."},
      {"level2RecoveryRestartAfterMaturityNoDeadline",
       kEnglish.level2RecoveryRestartAfterMaturityNoDeadline(QStringLiteral("2026-06-01")),
       "Your identity was verified, but recovery can only finish from 2026-06-01. Your password has not been changed. "
       "Start a new recovery now and complete the identity check after 2026-06-01."},
      {"ownerChangeCodeLocked", kEnglish.ownerChangeCodeLocked(QStringLiteral("14:05")),
       "Too many wrong codes. You can ask for a new code at 14:05."},
  };
  for (const Case& c : cases) {
    // Rows are named by method, with a suffix where one method appears twice, so a failing row can
    // be told from its neighbour.
    SCOPED_TRACE(c.name);
    // The expected texts are UTF-8 bytes and contain accented letters and a middle dot, so they
    // are decoded explicitly before the comparison.
    EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
  }
}

// Checks the switch from two sides: the English wording is compared literally, and the Italian
// text is compared with a lookup through the key that the password policy gives for the same
// violation. A switch case wired to the wrong text fails even if both texts exist. The key's
// length is passed along with its data, so no terminating zero is needed.
TEST(ZelvaneFormattedMessages, PasswordPolicyViolationsReadTheirTexts) {
  const std::pair<ZelvanePasswordPolicyViolation, const char*> cases[] = {
      {ZelvanePasswordPolicyViolation::required, "Enter your password."},
      {ZelvanePasswordPolicyViolation::tooShort, "Use at least 8 characters."},
      {ZelvanePasswordPolicyViolation::missingUppercase, "Add at least one uppercase letter."},
      {ZelvanePasswordPolicyViolation::missingLowercase, "Add at least one lowercase letter."},
      {ZelvanePasswordPolicyViolation::missingDigit, "Add at least one digit."},
      {ZelvanePasswordPolicyViolation::missingSymbol, "Add at least one allowed symbol."},
  };
  for (const auto& [violation, english] : cases) {
    // The enumerator's name is traced, since the violation value alone would not tell a reader
    // which rule failed.
    SCOPED_TRACE(std::string(memberName(violation)));
    EXPECT_EQ(kEnglish.authPasswordPolicyViolation(violation), QString::fromUtf8(english));
    // The key the policy names for its screens is the one read here.
    EXPECT_EQ(kItalian.authPasswordPolicyViolation(violation),
              kItalian.text(QString::fromLatin1(localizationKey(violation).data(),
                                                static_cast<qsizetype>(localizationKey(violation).size()))));
  }
}

// Covers each phase, in some rows with a time the label should ignore and in others without one.
// The key pair is the complete phase: with a time it shows it, without one it reads the same as
// the unknown phase.
TEST(ZelvaneFormattedMessages, SyncLabelsNeverShowACompletionWithoutItsTime) {
  // In this notation the sign counts westward from Greenwich, so JST-9 is nine hours ahead of UTC.
  // The zone has to be set before a label is built, because the conversion to local time happens
  // during formatting.
  const ScopedTimeZone zone("JST-9");
  const QDateTime synced = utc(2026, 3, 5, 0, 7);  // 09:07 in the test's local time
  const std::optional<QDateTime> none;
  struct Case {
    PackageSyncPhase phase;
    std::optional<QDateTime> time;
    const char* label;
    const char* lastObservation;
  };
  // Where the last two columns agree, packageSyncLastObservation is expected to fall back to the
  // label. They differ only in the row of a completed sync with a time.
  const Case cases[] = {
      {PackageSyncPhase::unknown, synced, "Sync not verified", "Sync not verified"},
      {PackageSyncPhase::readFailure, none, "Unable to read sync status", "Unable to read sync status"},
      {PackageSyncPhase::pending, synced, "Sync pending", "Sync pending"},
      {PackageSyncPhase::conflicted, none, "Changes need reconciliation", "Changes need reconciliation"},
      {PackageSyncPhase::incomplete, synced, "Recovery incomplete", "Recovery incomplete"},
      {PackageSyncPhase::complete, synced, "Synced · 2026-03-05 09:07", "Last sync: 2026-03-05 09:07"},
      {PackageSyncPhase::complete, none, "Sync not verified", "Sync not verified"},
      {PackageSyncPhase::offline, synced, "Offline detected", "Offline detected"},
      {PackageSyncPhase::offline, none, "Offline detected", "Offline detected"},
  };
  for (const Case& c : cases) {
    // The phase complete and the phase offline each appear twice, so the trace adds whether the
    // row has a time.
    SCOPED_TRACE(std::string(c.label) + (c.time ? " with a time" : " without a time"));
    EXPECT_EQ(kEnglish.packageSyncLabel(c.phase, c.time), QString::fromUtf8(c.label));
    EXPECT_EQ(kEnglish.packageSyncLastObservation(c.phase, c.time), QString::fromUtf8(c.lastObservation));
  }
  // Repeated in Italian to show that the words around the date follow the language while the date
  // and time keep their form.
  EXPECT_EQ(kItalian.packageSyncLabel(PackageSyncPhase::complete, synced), u"Sincronizzato · 2026-03-05 09:07");
  EXPECT_EQ(kItalian.packageSyncLastObservation(PackageSyncPhase::complete, synced),
            u"Ultima sincronizzazione: 2026-03-05 09:07");
}

// Sets the two rules side by side: formatDate keeps the zone of the value it is given, while the
// sync label converts to the machine's zone. The two instants lie near either end of a UTC day, so
// an unwanted or forgotten conversion changes the printed date.
TEST(ZelvaneFormattedMessages, DatesKeepTheirOwnZoneAndSyncTimesTurnLocal) {
  const ScopedTimeZone zone("JST-9");
  const QDateTime justAfterMidnight = utc(2026, 3, 5, 0, 30);
  const QDateTime lateEvening = utc(2026, 3, 5, 23, 30);
  EXPECT_EQ(kEnglish.formatDate(justAfterMidnight), u"2026-03-05");
  // At nine hours ahead this instant already falls on 6 March locally. Expecting 5 March shows
  // that formatDate does not convert.
  EXPECT_EQ(kEnglish.formatDate(lateEvening), u"2026-03-05");
  // The same instant through the sync label: 23:30 plus nine hours is 08:30 on the next day, so
  // the date must move along with the hour.
  EXPECT_EQ(kEnglish.packageSyncLabel(PackageSyncPhase::complete, lateEvening), u"Synced · 2026-03-06 08:30");
  // A value that is itself in local time also keeps its own day; a conversion to UTC would not
  // change this one, as 23:59 becomes 14:59 on the same date.
  EXPECT_EQ(kEnglish.formatDate(QDateTime(QDate(2026, 3, 5), QTime(23, 59), Qt::LocalTime)), u"2026-03-05");
  // Years are written with as many digits as they have, three here and five in the next line,
  // while month and day keep two.
  EXPECT_EQ(kEnglish.formatDate(utc(999, 1, 2, 12, 0)), u"999-01-02");
  EXPECT_EQ(kEnglish.formatDate(utc(12345, 12, 31, 12, 0)), u"12345-12-31");
  // Arabic is written from right to left, so the date is preceded by the invisible left-to-right
  // mark U+200E, which the comparison has to include.
  EXPECT_EQ(ZelvaneLocalizations(ZelvaneLocale("ar")).formatDate(justAfterMidnight), u"\u200E2026-03-05");
  {
    // The opposite direction: XST+5 is five hours behind UTC, so 00:30 on 5 March becomes 19:30 on
    // 4 March. Together with the case above, this shows the date moving both forward and back.
    const ScopedTimeZone west("XST+5");
    EXPECT_EQ(kEnglish.packageSyncLabel(PackageSyncPhase::complete, justAfterMidnight), u"Synced · 2026-03-04 19:30");
  }
}

// A missing date has its own text for each of the two methods, "not scheduled" for the next
// check-in and "not recorded" for the last, so swapping the fallbacks would fail here.
TEST(ZelvaneFormattedMessages, CheckInDatesOrTheirAbsence) {
  EXPECT_EQ(kEnglish.formatNextCheckIn(utc(2026, 7, 1, 10, 0)), u"2026-07-01");
  EXPECT_EQ(kEnglish.formatNextCheckIn(std::nullopt), u"Next check-in not scheduled");
  EXPECT_EQ(kEnglish.formatLastCheckIn(utc(2026, 6, 1, 10, 0)), u"2026-06-01");
  EXPECT_EQ(kEnglish.formatLastCheckIn(std::nullopt), u"No check-in recorded");
  EXPECT_EQ(kItalian.formatLastCheckIn(std::nullopt), u"Nessun check-in registrato");
}

// Two formats are expected: English with a comma and no space after the symbol, and the other
// languages with a full stop and a space. Each amount is checked in both.
TEST(ZelvaneFormattedMessages, EuroAmountsGroupByLanguage) {
  struct Case {
    std::int64_t euros;
    const char* english;
    const char* others;
  };
  // The amounts sit around the grouping boundaries: 999 has no separator, 1000 has one, and 100000
  // must not begin with one. The negative rows with three and six digits check that none appears
  // right after the sign. The smallest 64-bit value has no positive counterpart in its type, so it
  // fails if the amount is negated directly.
  const Case cases[] = {
      {0, "€0", "€ 0"},
      {999, "€999", "€ 999"},
      {1000, "€1,000", "€ 1.000"},
      {1234, "€1,234", "€ 1.234"},
      {100000, "€100,000", "€ 100.000"},
      {1000000, "€1,000,000", "€ 1.000.000"},
      {1234567, "€1,234,567", "€ 1.234.567"},
      {-1, "€-1", "€ -1"},
      {-123, "€-123", "€ -123"},
      {-1234, "€-1,234", "€ -1.234"},
      {-123456, "€-123,456", "€ -123.456"},
      {std::numeric_limits<std::int64_t>::min(), "€-9,223,372,036,854,775,808", "€ -9.223.372.036.854.775.808"},
      {std::numeric_limits<std::int64_t>::max(), "€9,223,372,036,854,775,807", "€ 9.223.372.036.854.775.807"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.euros);
    EXPECT_EQ(kEnglish.formatEuro(c.euros), QString::fromUtf8(c.english));
    // A region does not change the format: en with GB must read like en alone.
    EXPECT_EQ(ZelvaneLocalizations(ZelvaneLocale("en", "GB")).formatEuro(c.euros), QString::fromUtf8(c.english));
    // These ten languages share one expected column, so a language that gains its own format needs
    // its own column here.
    for (const char* language : {"it", "fr", "de", "es", "zh", "ar", "ja", "pt", "ko", "ru"}) {
      // Nested inside the trace of the amount, so a failure names both the amount and the
      // language.
      SCOPED_TRACE(language);
      EXPECT_EQ(ZelvaneLocalizations(ZelvaneLocale(language)).formatEuro(c.euros), QString::fromUtf8(c.others));
    }
  }
}

// Fixes the exact Italian and English wording of seven messages that take no values. They tell a
// user that a password is unchanged or what to do next, so a change in wording should be
// deliberate. The other languages are compared with Italian in EveryLanguageHasItsOwnInlineTexts.
TEST(ZelvaneFormattedMessages, InlineMessagesCarryTheirOwnElevenTexts) {
  EXPECT_EQ(
      kItalian.level2RecoveryKycTimingPending(),
      u"La tua identità è stata verificata. Stiamo ancora controllando il momento della verifica. La tua password "
      u"non è stata modificata. Riprova tra qualche minuto.");
  EXPECT_EQ(kEnglish.level2RecoveryKycTimingPending(),
            u"Your identity has been verified. We are still checking when the verification took place. Your password "
            u"has not been changed. Please try again in a few minutes.");
  EXPECT_EQ(kItalian.level2RecoveryNotAdmitted(),
            u"Il recupero non è stato completato e la tua password non è stata modificata. Scrivi subito al supporto.");
  EXPECT_EQ(kEnglish.level2RecoveryNotAdmitted(),
            u"Recovery was not completed and your password has not been changed. Write to support immediately.");
  // This message and level2RecoveryVerifiedAfterDeadline describe different events: here the check
  // finished in time but its result arrived late, there the check itself finished late. The exact
  // comparison keeps the two texts from being exchanged.
  EXPECT_EQ(kItalian.level2RecoveryReceivedAfterDeadline(),
            u"La verifica della tua identità si è conclusa in tempo, ma ci è arrivata dopo la scadenza del tuo "
            u"check-in. Il recupero non è stato completato e la tua password non è stata modificata. Scrivi subito al "
            u"supporto.");
  EXPECT_EQ(kEnglish.level2RecoveryReceivedAfterDeadline(),
            u"Your identity verification was completed on time, but we received the result after your check-in "
            u"deadline. Recovery was not completed and your password has not been changed. Write to support "
            u"immediately.");
  EXPECT_EQ(kItalian.level2RecoveryVerifiedAfterDeadline(),
            u"La verifica della tua identità si è conclusa dopo la scadenza del tuo check-in. Il recupero non è stato "
            u"completato e la tua password non è stata modificata. Scrivi subito al supporto.");
  EXPECT_EQ(kEnglish.level2RecoveryVerifiedAfterDeadline(),
            u"Your identity verification was completed after your check-in deadline. Recovery was not completed and "
            u"your password has not been changed. Write to support immediately.");
  EXPECT_EQ(kItalian.packageConflictReviewTitle(), u"Rivedi il conflitto");
  EXPECT_EQ(kEnglish.packageConflictReviewTitle(), u"Review the conflict");
  EXPECT_EQ(kItalian.packageConflictAbsent(), u"Nessuna versione attiva sul server");
  EXPECT_EQ(kEnglish.packageConflictAbsent(), u"No current server version");
  EXPECT_EQ(kItalian.packageConflictEditDraft(), u"Rivedi e salva la bozza locale");
  EXPECT_EQ(kEnglish.packageConflictEditDraft(), u"Review and save the local draft");
}

// Checks the text around the two inserted values, line breaks included. The server version stands
// on lines of its own and may span several, while the draft stands within a sentence and is
// followed by a full stop.
TEST(ZelvaneFormattedMessages, ConflictBodyLaysOutBothVersions) {
  // Three lines on purpose: the line breaks inside the value must arrive in the body unchanged.
  const QString server = QStringLiteral("v3\npkg-7\n2026-03-05 09:07");
  EXPECT_EQ(
      kItalian.packageConflictReviewBody(server, QStringLiteral("bozza del 4 marzo")),
      u"Versione server:\nv3\npkg-7\n2026-03-05 09:07\n\nBozza locale: bozza del 4 marzo. Rivedi la bozza "
      u"nell’editor. Salvandola creerai una nuova operazione basata su questa versione server. Le operazioni e le "
      u"bozze precedenti restano recuperabili.");
  // With no version on the server, the message for that case takes the place of the version text
  // and the rest of the body stays the same.
  EXPECT_EQ(kEnglish.packageConflictReviewBody(kEnglish.packageConflictAbsent(), QStringLiteral("draft of 4 March")),
            u"Server version:\nNo current server version\n\nLocal draft: draft of 4 March. Review the draft in the "
            u"editor. Saving creates a new operation based on this server version. Previous operations and drafts "
            u"remain recoverable.");
}

// Looks for languages that silently read the Italian text. The expected wording is not listed for
// each one; it is enough that a supported language differs from Italian in each of these messages.
TEST(ZelvaneFormattedMessages, EveryLanguageHasItsOwnInlineTexts) {
  // Brazilian Portuguese reads the "pt" text; every language differs from Italian.
  const ZelvaneLocalizations portuguese(ZelvaneLocale("pt", "BR"));
  EXPECT_EQ(portuguese.packageConflictReviewTitle(), u"Revise o conflito");
  EXPECT_EQ(ZelvaneLocalizations(ZelvaneLocale("zh", "CN")).packageConflictAbsent(), u"服务器上没有当前版本");
  // The list comes from the class itself, so a newly supported language is tested without a change
  // here.
  for (const ZelvaneLocale& locale : ZelvaneLocalizations::supportedLocales()) {
    // Italian is the text compared against, so its own entry could not pass the inequalities
    // below.
    if (locale.languageCode() == u"it") continue;
    // The locale's tag goes into the failure message, because the assertions are the same for each
    // language.
    SCOPED_TRACE(locale.tagForm().toStdString());
    const ZelvaneLocalizations localizations(locale);
    EXPECT_NE(localizations.level2RecoveryKycTimingPending(), kItalian.level2RecoveryKycTimingPending());
    EXPECT_NE(localizations.level2RecoveryNotAdmitted(), kItalian.level2RecoveryNotAdmitted());
    EXPECT_NE(localizations.level2RecoveryReceivedAfterDeadline(), kItalian.level2RecoveryReceivedAfterDeadline());
    EXPECT_NE(localizations.level2RecoveryVerifiedAfterDeadline(), kItalian.level2RecoveryVerifiedAfterDeadline());
    EXPECT_NE(localizations.packageConflictReviewTitle(), kItalian.packageConflictReviewTitle());
    EXPECT_NE(localizations.packageConflictAbsent(), kItalian.packageConflictAbsent());
    EXPECT_NE(localizations.packageConflictEditDraft(), kItalian.packageConflictEditDraft());
    // The short values S and D stand in for real versions, so the test depends on the surrounding
    // wording alone.
    const QString body = localizations.packageConflictReviewBody(QStringLiteral("S"), QStringLiteral("D"));
    // Requires the server version on a line of its own followed by an empty line, in every
    // language tested here.
    EXPECT_TRUE(body.contains(QStringLiteral("\nS\n\n"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("D"))) << body.toStdString();
    // Both bodies receive the same values, so a difference can come only from the language's own
    // wording.
    EXPECT_NE(body, kItalian.packageConflictReviewBody(QStringLiteral("S"), QStringLiteral("D")));
  }
  // A language without an entry reads the Italian text.
  EXPECT_EQ(ZelvaneLocalizations(ZelvaneLocale("sv")).packageConflictAbsent(), kItalian.packageConflictAbsent());
}

// Laid out as the screens lay it out, inside the Arabic line of the last
// check-in, the date reads year first from the left: its year stands left of
// its day, in Latin digits, as in every other language.
TEST(ZelvaneFormattedMessages, InArabicTextTheDateStillReadsYearMonthDay) {
  // The position of characters in the string cannot show this, because a right-to-left line is
  // reordered only when it is laid out. The test therefore goes through a real text layout.
  const ZelvaneLocalizations arabic(ZelvaneLocale("ar"));
  const QString line = arabic.lastCheckInDate(arabic.formatDate(utc(2026, 12, 29, 12, 0)));
  // The positions are searched for, since the Arabic words and the mark before the date shift
  // them.
  const qsizetype year = line.indexOf(QStringLiteral("2026"));
  // The search for the day starts after the four digits of the year, so it cannot match inside
  // them. The day 29 occurs in neither the year nor the month 12.
  const qsizetype day = line.indexOf(QStringLiteral("29"), year + 4);
  // These two checks stop the test if a number is missing, before the positions are used as cursor
  // positions below.
  ASSERT_GE(year, 0);
  ASSERT_GT(day, year);
  QTextLayout layout(line);
  QTextOption option;
  // The base direction is set explicitly to the one an Arabic screen uses, so it does not depend
  // on a default.
  option.setTextDirection(Qt::RightToLeft);
  layout.setTextOption(option);
  // Lines can be created only between beginLayout and endLayout. The line refers to the layout,
  // which therefore has to outlive it.
  layout.beginLayout();
  QTextLine shown = layout.createLine();
  layout.endLayout();
  // The left edge of a digit: the smaller of its two cursor positions.
  const auto leftOf = [&shown](qsizetype at) {
    // cursorToX takes a pointer and may move the position to a valid cursor place, so both
    // positions are local variables and not constants.
    int before = static_cast<int>(at);
    int after = static_cast<int>(at + 1);
    // In a left-to-right run the position before a digit is its left edge, in a right-to-left run
    // the one after it. Taking the smaller works for both, so the helper does not assume the
    // result under test.
    return std::min(shown.cursorToX(&before), shown.cursorToX(&after));
  };
  // Compares the first digit of the year with the first digit of the day. If the three numbers
  // were laid out from the right, the day would stand left of the year and this would fail.
  EXPECT_LT(leftOf(year), leftOf(day)) << line.toStdString();
}

}  // namespace
}  // namespace zelvane
