// The shell chrome's status: the sync phase table, the tone, label and last
// observation it gives, the plural device labels in every language, the
// per-language sign-out, channels and support labels, the identity badge,
// the account summary's label and the fitted sync status's scale.
#include "app/home/shell_chrome_status.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/home/shell_chrome_model.h"

namespace zelvane {
namespace {

// Starts from the initial observation of one fixed user and leaves the completion time unset
// unless `withTime` is true, so a row can combine "drained" with "no time".
PackageSyncObservation observed(bool started, bool complete, bool drained, bool withTime) {
  PackageSyncObservation observation = PackageSyncObservation::initialFor("user-1");
  observation.acquisitionStarted = started;
  observation.acquisitionComplete = complete;
  observation.queueDrained = drained;
  if (withTime) observation.lastCompletedAt = UtcInstant::fromSeconds(1772701620);  // 2026-03-05 09:07 UTC
  return observation;
}

// One case of the phase table; `name` is what a failure prints.
struct PhaseRow {
  const char* name;
  ShellChromeInputs inputs;
  PackageSyncPhase phase;
};

// Begins with a finished, drained and timed observation, whose phase is complete, so that whatever
// `change` does is the only reason for another phase. The change runs last and may replace the
// whole observation, as the later rows of the table do.
ShellChromeInputs with(std::function<void(ShellChromeInputs&)> change) {
  ShellChromeInputs inputs;
  inputs.observation = observed(true, true, true, true);
  change(inputs);
  return inputs;
}

TEST(ShellChromeSyncPhaseTest, TheFirstMatchingRuleWins) {
  using P = PackageSyncPhase;
  // Rows that raise several flags at once pin the order of the rules; rows with a single flag pin
  // which input leads to which phase. From "drained without a completion time" on, no flag is
  // raised and the observation alone decides.
  const PhaseRow rows[] = {
      {"a complete drained observation with a time", with([](auto&) {}), P::complete},
      {"a read failure beats everything", with([](auto& i) {
         // Parked work, pending work and the offline flag are all raised too, so the result
         // depends on the read failure being tested first.
         i.syncReadFailed = true;
         i.parkedOperationCount = 2;
         i.pendingOperationCount = 3;
         i.offline = true;
       }),
       P::readFailure},
      {"parked operations beat pending ones", with([](auto& i) {
         // Two sources of pending work compete with a single parked operation, and the parked one
         // still wins.
         i.parkedOperationCount = 1;
         i.pendingOperationCount = 3;
         i.durabilityPending = true;
       }),
       P::conflicted},
      {"a pending operation", with([](auto& i) { i.pendingOperationCount = 1; }), P::pending},
      {"an uncommitted durability record", with([](auto& i) { i.durabilityPending = true; }), P::pending},
      {"a check-in queued offline", with([](auto& i) { i.heartbeatSyncStatus = HeartbeatSyncStatus::queuedOffline; }),
       P::pending},
      {"a synced check-in is no pending work",
       with([](auto& i) { i.heartbeatSyncStatus = HeartbeatSyncStatus::synced; }), P::complete},
      {"offline with pending operations is pending", with([](auto& i) {
         // Pending work is ranked above being offline: the four waiting operations are reported,
         // not the lost connection.
         i.offline = true;
         i.pendingOperationCount = 4;
       }),
       P::pending},
      {"offline with nothing pending", with([](auto& i) { i.offline = true; }), P::offline},
      {"no operations left but a negative count is none", with([](auto& i) {
         // Pins the comparison with zero: a test for "not zero" would turn -1 parked into a
         // conflict.
         i.pendingOperationCount = -1;
         i.parkedOperationCount = -1;
       }),
       P::complete},
      {"drained without a completion time", with([](auto& i) { i.observation = observed(true, true, true, false); }),
       P::unknown},
      {"complete but not drained", with([](auto& i) { i.observation = observed(true, true, false, true); }),
       P::pending},
      {"started, not complete", with([](auto& i) { i.observation = observed(true, false, false, false); }),
       P::incomplete},
      {"not started", with([](auto& i) { i.observation = observed(false, false, false, false); }), P::unknown},
      {"the view model's empty observation", with([](auto& i) { i.observation = PackageSyncObservation{}; }),
       P::unknown},
  };
  // The trace names the failing row, and `EXPECT_EQ` lets the remaining rows run after a failure.
  for (const PhaseRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(shellChromeSyncPhase(row.inputs), row.phase);
  }
}

TEST(ShellChromeStatusTest, TheSyncLabelToneAndLastObservationFollowThePhase) {
  const ZelvaneLocalizations english(ZelvaneLocale(QStringLiteral("en")));
  const ShellChromeStatus synced = ShellChromeStatus::of(with([](auto&) {}), english);
  EXPECT_EQ(synced.phase, PackageSyncPhase::complete);
  EXPECT_TRUE(synced.syncComplete);
  EXPECT_EQ(synced.syncTone, ZdsTone::success);
  // Compared only up to the date. The instant is 09:07 UTC, so a shift of nine hours west or
  // fourteen hours east would still leave the day unchanged.
  EXPECT_TRUE(synced.syncLabel.startsWith(QStringLiteral("Synced · 2026-03-05 "))) << synced.syncLabel.toStdString();
  EXPECT_TRUE(synced.lastObservation.startsWith(QStringLiteral("Last sync: 2026-03-05 ")))
      << synced.lastObservation.toStdString();

  // The observation still holds its completion time, yet neither text below shows a date: the
  // phase picks the wording, and the time is used only where the wording has a place for it.
  const ShellChromeStatus pending = ShellChromeStatus::of(with([](auto& i) { i.pendingOperationCount = 1; }), english);
  EXPECT_FALSE(pending.syncComplete);
  EXPECT_EQ(pending.syncTone, ZdsTone::warning);
  EXPECT_EQ(pending.syncLabel, QStringLiteral("Sync pending"));
  EXPECT_EQ(pending.lastObservation, QStringLiteral("Sync pending"));

  // The tone has two outcomes, success for the complete phase and warning for the others, so a
  // read failure looks like pending work in colour and differs by its text.
  const ShellChromeStatus failed = ShellChromeStatus::of(with([](auto& i) { i.syncReadFailed = true; }), english);
  EXPECT_EQ(failed.syncLabel, QStringLiteral("Unable to read sync status"));
  EXPECT_EQ(failed.syncTone, ZdsTone::warning);
  const ShellChromeStatus offline = ShellChromeStatus::of(with([](auto& i) { i.offline = true; }), english);
  EXPECT_EQ(offline.syncLabel, QStringLiteral("Offline detected"));
}

// One language, one count and the whole expected label, number included.
struct DeviceRow {
  const char* language;
  std::int64_t count;
  const char* label;
};

TEST(ShellChromeDevicesLabelTest, EachLanguageHasItsOwnPluralForms) {
  // The counts sit at the edges of the plural categories, where a wrong rule shows first: 1 beside
  // 2, 4 beside 5, 10 beside 11, and 21 beside 11. The last row has an upper-case code and must
  // still find the Russian forms.
  const DeviceRow rows[] = {
      {"en", 1, "1 active device"},
      {"en", 0, "0 active devices"},
      {"en", 2, "2 active devices"},
      {"en", 21, "21 active devices"},
      {"it", 1, "1 dispositivo attivo"},
      {"it", 3, "3 dispositivi attivi"},
      {"fr", 1, "1 appareil actif"},
      // French counts 0 with the singular (its "one" category is 0 and 1).
      {"fr", 0, "0 appareil actif"},
      {"de", 1, "1 aktives Gerät"},
      {"de", 5, "5 aktive Geräte"},
      {"es", 1, "1 dispositivo activo"},
      {"es", 2, "2 dispositivos activos"},
      {"pt", 1, "1 dispositivo ativo"},
      {"pt", 2, "2 dispositivos ativos"},
      {"zh", 1, "1 台活跃设备"},
      {"zh", 7, "7 台活跃设备"},
      {"ja", 2, "アクティブなデバイス 2 台"},
      {"ko", 2, "활성 기기 2대"},
      // Russian: one for 1, 21, 101 but not 11; few for 2-4, 22-24 but not
      // 12-14; many for the rest.
      {"ru", 1, "1 активное устройство"},
      {"ru", 21, "21 активное устройство"},
      {"ru", 101, "101 активное устройство"},
      {"ru", 11, "11 активных устройств"},
      {"ru", 2, "2 активных устройства"},
      {"ru", 4, "4 активных устройства"},
      {"ru", 22, "22 активных устройства"},
      {"ru", 12, "12 активных устройств"},
      {"ru", 14, "14 активных устройств"},
      {"ru", 112, "112 активных устройств"},
      {"ru", 5, "5 активных устройств"},
      {"ru", 0, "0 активных устройств"},
      // Arabic: 1, 2, 3 to 10, everything else (0 and 11 too).
      {"ar", 1, "جهاز نشط واحد"},
      {"ar", 2, "جهازان نشطان"},
      {"ar", 3, "3 أجهزة نشطة"},
      {"ar", 10, "10 أجهزة نشطة"},
      {"ar", 11, "11 جهاز نشط"},
      {"ar", 0, "0 جهاز نشط"},
      {"ar", 100, "100 جهاز نشط"},
      // Outside the eleven: English.
      {"nl", 1, "1 active device"},
      {"nl", 4, "4 active devices"},
      {"RU", 21, "21 активное устройство"},
  };
  for (const DeviceRow& row : rows) {
    // A language has several rows, so the trace needs the count as well.
    SCOPED_TRACE(::testing::Message() << row.language << " " << row.count);
    // The literals hold UTF-8 bytes, so both sides are decoded explicitly before they are
    // compared.
    EXPECT_EQ(shellChromeActiveDevicesLabel(QString::fromUtf8(row.language), row.count), QString::fromUtf8(row.label));
  }
}

// The three labels of one language, checked together because they do not share a fallback.
struct LabelRow {
  const char* language;
  const char* signOut;
  const char* channels;
  const char* support;
};

TEST(ShellChromeLabelsTest, SignOutFallsBackToItalianTheOthersToEnglish) {
  // The "it" and "nl" rows both expect "Esci" but differ in the other two columns, which tells
  // real Italian from the sign-out fallback. German and English share the support text, so the
  // German row proves its lookup through the other columns.
  const LabelRow rows[] = {
      {"en", "Sign out", "Channels & Notifications", "Support & Tickets"},
      {"it", "Esci", "Canali e notifiche", "Assistenza e ticket"},
      {"fr", "Se déconnecter", "Canaux et notifications", "Assistance et tickets"},
      {"de", "Abmelden", "Kanäle & Benachrichtigungen", "Support & Tickets"},
      {"es", "Cerrar sesión", "Canales y notificaciones", "Soporte y tickets"},
      {"zh", "退出登录", "渠道与通知", "支持与工单"},
      {"ja", "ログアウト", "チャネルと通知", "サポートとチケット"},
      {"pt", "Sair", "Canais e notificações", "Suporte e tickets"},
      {"ko", "로그아웃", "채널 및 알림", "지원 및 티켓"},
      {"ru", "Выйти", "Каналы и уведомления", "Поддержка и обращения"},
      {"ar", "تسجيل الخروج", "القنوات والإشعارات", "الدعم والتذاكر"},
      // Unlisted languages, and a deprecated code of one ("iw" reads "he").
      {"nl", "Esci", "Channels & Notifications", "Support & Tickets"},
      {"iw", "Esci", "Channels & Notifications", "Support & Tickets"},
      {"", "Esci", "Channels & Notifications", "Support & Tickets"},
      {"EN", "Sign out", "Channels & Notifications", "Support & Tickets"},
  };
  for (const LabelRow& row : rows) {
    SCOPED_TRACE(row.language);
    const QString code = QString::fromUtf8(row.language);
    // The same code goes to all three functions, so a language missing from just one table shows
    // up as a single failed column.
    EXPECT_EQ(shellChromeSignOutLabel(code), QString::fromUtf8(row.signOut));
    EXPECT_EQ(shellChromeChannelsLabel(code), QString::fromUtf8(row.channels));
    EXPECT_EQ(shellChromeSupportLabel(code), QString::fromUtf8(row.support));
  }
}

TEST(ShellChromeBadgeTest, VerifiedAndCompleteAreSuccessEverythingElseInReview) {
  using S = ZelvaneKycOperationalStatus;
  const ZelvaneLocalizations english(ZelvaneLocale(QStringLiteral("en")));
  // Apart from verified and complete, the statuses reach their text and tone through the default
  // branch of the switch. Listing them here guards against one of them gaining the success tone by
  // mistake.
  const struct {
    S status;
    const char* label;
    ZdsTone tone;
  } rows[] = {
      {S::verified, "KYC verified", ZdsTone::success},  {S::complete, "KYC complete", ZdsTone::success},
      {S::pending, "KYC in review", ZdsTone::warning},  {S::inReview, "KYC in review", ZdsTone::warning},
      {S::rejected, "KYC in review", ZdsTone::warning}, {S::expired, "KYC in review", ZdsTone::warning},
      {S::failed, "KYC in review", ZdsTone::warning},   {S::unknown, "KYC in review", ZdsTone::warning},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const ShellChromeBadge badge = shellChromeKycBadge(english, row.status);
    EXPECT_EQ(badge.label, QString::fromUtf8(row.label));
    EXPECT_EQ(badge.tone, row.tone);
  }
}

TEST(ShellChromeStatusTest, TheAccountLabelJoinsTheAvatarLabelTheNameAndTheBadge) {
  ShellChromeInputs inputs;
  inputs.displayName = QStringLiteral("Ada Lovelace");
  inputs.kycStatus = ZelvaneKycOperationalStatus::verified;
  // 21 separates the plural rules: English takes the plural, Russian the singular form. A label
  // that mixed the words of one language with the rule of the other would fail one of the two
  // checks.
  inputs.activeDeviceCount = 21;
  // The sync fields keep their defaults, since nothing checked here depends on them.
  const ShellChromeStatus english = ShellChromeStatus::of(inputs, ZelvaneLocalizations(ZelvaneLocale("en")));
  EXPECT_EQ(english.accountLabel, QStringLiteral("User profile, Ada Lovelace, KYC verified"));
  EXPECT_EQ(english.displayName, QStringLiteral("Ada Lovelace"));
  EXPECT_EQ(english.activeDevicesLabel, QStringLiteral("21 active devices"));
  // The device label follows the active language.
  const ShellChromeStatus russian = ShellChromeStatus::of(inputs, ZelvaneLocalizations(ZelvaneLocale("ru")));
  EXPECT_EQ(russian.activeDevicesLabel, QStringLiteral("21 активное устройство"));
}

TEST(ShellChromeFittedScaleTest, OnlyAWordThatDoesNotFitShrinksTheStatus) {
  // The widest word and the dot fit: shown as it is, even when the whole
  // label is wider (it wraps between words).
  EXPECT_DOUBLE_EQ(shellChromeFittedSyncScale(80, 300, 98), 1.0);
  // The ratio 200 / 90 is above 2, but the word check answers first and the label keeps its size.
  EXPECT_DOUBLE_EQ(shellChromeFittedSyncScale(80, 90, 200), 1.0);
  // One pixel short: the whole one-line status is shrunk to the width.
  EXPECT_DOUBLE_EQ(shellChromeFittedSyncScale(80, 300, 97), 97.0 / 300.0);
  // 120 + 18 = 138 does not fit in 100, so the scale is 100 / 200.
  EXPECT_DOUBLE_EQ(shellChromeFittedSyncScale(120, 200, 100), 0.5);
  // Never grown.
  EXPECT_DOUBLE_EQ(shellChromeFittedSyncScale(120, 50, 100), 1.0);
  // No room at all is answered before the division.
  EXPECT_DOUBLE_EQ(shellChromeFittedSyncScale(120, 200, 0), 0.0);
}

TEST(ShellChromeModelTest, TheModelResolvesTheLocaleAndTellsTheViewsOnce) {
  ShellChromeModel model;
  // Created before the first `setInputs`, because a spy records only what is emitted after it is
  // connected.
  QSignalSpy changed(&model, &ShellChromeModel::changed);
  ShellChromeInputs inputs;
  inputs.displayName = QStringLiteral("Ada");
  model.setInputs(inputs, ZelvaneLocale(QStringLiteral("en")));
  // Inputs and locale arrive in one call and are announced by one signal, so the views update once
  // and not once for each part.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(model.signOutLabel(), QStringLiteral("Sign out"));
  EXPECT_EQ(model.localeTag(), QStringLiteral("en"));
  EXPECT_EQ(model.localeCode(), QStringLiteral("EN"));
  EXPECT_EQ(model.localeAutonym(), QStringLiteral("English"));
  // The language menu offers one entry for each supported locale.
  EXPECT_EQ(model.localeEntries().size(), ZelvaneLocalizations::supportedLocales().size());
  EXPECT_EQ(model.notificationsLabel(), QStringLiteral("Notifications"));
  // The inputs hold an empty observation, whose phase is unknown and not complete, hence the
  // warning tone. The model hands the tone over as an integer.
  EXPECT_EQ(model.syncTone(), static_cast<int>(ZdsTone::warning));
  // A locale that is not offered resolves to Italian: the selection and
  // every label follow it.
  model.setInputs(inputs, ZelvaneLocale(QStringLiteral("nl")));
  EXPECT_EQ(model.localeTag(), QStringLiteral("it"));
  EXPECT_EQ(model.signOutLabel(), QStringLiteral("Esci"));
  // Shows that the model resolves the locale before it asks for labels: given "nl" itself, the
  // channels function would answer in English.
  EXPECT_EQ(model.channelsLabel(), QStringLiteral("Canali e notifiche"));
  // An empty choice of the menu is not passed on.
  EXPECT_FALSE(model.isChoice(QString()));
  // A tag of blanks counts as empty too.
  EXPECT_FALSE(model.isChoice(QStringLiteral("  ")));
  EXPECT_TRUE(model.isChoice(QStringLiteral("fr")));
}

}  // namespace
}  // namespace zelvane
