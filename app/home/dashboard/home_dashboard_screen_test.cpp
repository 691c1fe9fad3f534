// The dashboard's figures and texts: the empty vault, one asset, a draft
// among two, values that are missing, the euro total per language, the
// masked total and its control, the first two beneficiaries, revoked
// devices, the countdown to the next check-in in local time, the copy per
// language, the layout rules at their edges, and the actions of the entries.
#include "app/home/dashboard/home_dashboard_screen.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <string>
#include <vector>

#include "app/core/clock_fake.h"
#include "app/root/zelvane_app_state.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

// Tests write the public fields directly, which notifies nobody; the controller sees new values
// only once the listener runs. The context is ignored and one listener is kept, so it must not be
// called after its controller is gone.
class FakeDashboardModel final : public HomeDashboardModel {
 public:
  std::vector<VaultAsset> vaultAssets() const override { return assets; }
  std::vector<Beneficiary> beneficiaries() const override { return people; }
  std::vector<AuthorizedDevice> authorizedDevices() const override { return devices; }
  HeartbeatStatus heartbeatStatus() const override { return heartbeat; }
  void followChanges(QObject*, std::function<void()> changed) override { listener = std::move(changed); }

  std::vector<VaultAsset> assets;
  std::vector<Beneficiary> people;
  std::vector<AuthorizedDevice> devices;
  HeartbeatStatus heartbeat;
  std::function<void()> listener;
};

// Passing std::nullopt makes an asset without an estimated value, which is different from one
// worth 0.
VaultAsset asset(VaultAssetStatus status, std::optional<std::int64_t> euros) {
  VaultAsset a;
  a.status = status;
  a.estimatedValueEur = euros;
  return a;
}

Beneficiary person(const char* name, int percent) {
  Beneficiary b;
  b.name = name;
  b.allocationPercent = percent;
  return b;
}

AuthorizedDevice device(AuthorizedDeviceStatus status) {
  AuthorizedDevice d;
  d.status = status;
  return d;
}

// 2026-02-10 at noon UTC.
constexpr std::int64_t kNoonMs = 1770724800000;

// Builds a controller over a model that is still empty, so a test fills the model first and then
// calls changeModel() to bring the values into the figures. The callbacks capture this Rig's
// address, so it has to stay where it was built. Each action leaves a word in `opened`, in the
// order of the calls.
struct Rig {
  explicit Rig(const char* language = "en", const char* country = "") {
    HomeDashboardInputs inputs;
    inputs.model = model;
    inputs.texts = ZelvaneLocalizations(ZelvaneLocale(QString::fromLatin1(language), QString::fromLatin1(country)));
    inputs.clock = &clock;
    inputs.onOpenVault = [this] { opened.push_back("vault"); };
    inputs.onOpenBeneficiaries = [this] { opened.push_back("people"); };
    inputs.onOpenHeartbeat = [this] { opened.push_back("heartbeat"); };
    inputs.onOpenProfile = [this] { opened.push_back("profile"); };
    inputs.onManageDevices = [this] { opened.push_back("devices"); };
    controller = std::make_unique<HomeDashboardScreenController>(std::move(inputs));
  }
  // The listener is set by the controller's constructor, which follows any model it is given, so
  // it exists once the Rig is built.
  void changeModel() { model->listener(); }

  std::shared_ptr<FakeDashboardModel> model = std::make_shared<FakeDashboardModel>();
  FakeClock clock{UtcInstant::fromMilliseconds(kNoonMs)};
  std::vector<std::string> opened;
  // Declared last so that it is destroyed first, while the clock and the list its inputs refer to
  // still exist.
  std::unique_ptr<HomeDashboardScreenController> controller;
};

// No changeModel() is needed here: the figures come from the snapshot the constructor takes of the
// empty model.
TEST(HomeDashboardScreenTest, AnEmptyVaultIsEverythingProtectedWithAFullHeroAndAnEmptyBar) {
  Rig rig;
  const HomeDashboardScreenController& c = *rig.controller;
  EXPECT_EQ(c.itemLine(), QStringLiteral("0 assets in the digital vault · encrypted"));
  EXPECT_EQ(c.heroPillLabel(), QStringLiteral("Everything protected"));
  EXPECT_EQ(c.heroPillTone(), 2);
  // The two values part ways only for an empty vault: the plain ratio stays at 0 while the hero
  // card shows a full 1.
  EXPECT_EQ(c.protectedRatio(), 0.0);
  EXPECT_EQ(c.heroProgress(), 1.0);
  EXPECT_EQ(c.totalWealthText(), QStringLiteral("€0"));
  EXPECT_EQ(c.lastCheckInLine(), QStringLiteral("Last verification: No check-in recorded"));
  EXPECT_EQ(c.nextVerificationLine(), QStringLiteral("Next check-in not scheduled"));
  EXPECT_EQ(c.activeDevicesText(), QStringLiteral("0"));
  EXPECT_TRUE(c.previewedBeneficiaries().isEmpty());

  Rig italian("it");
  EXPECT_EQ(italian.controller->totalWealthText(), QStringLiteral("€ 0"));
  // Once shown, a total of zero is still an amount and must not read as the mask.
  italian.controller->toggleTotal();
  EXPECT_EQ(italian.controller->shownAmount(), QStringLiteral("€ 0"));
}

TEST(HomeDashboardScreenTest, OneAssetTakesTheSingularAndADraftHalvesTheRatio) {
  Rig rig;
  rig.model->assets = {asset(VaultAssetStatus::ready, 1000)};
  rig.changeModel();
  EXPECT_EQ(rig.controller->itemLine(), QStringLiteral("1 asset in the digital vault · encrypted"));
  EXPECT_EQ(rig.controller->heroPillTone(), 2);

  // One asset of two is past the draft stage, so the ratio is 1 / 2 = 0.5 and the pill changes
  // from success to warning.
  rig.model->assets = {asset(VaultAssetStatus::sealed, 1000), asset(VaultAssetStatus::draft, std::nullopt)};
  // The spy is created after the first changeModel(), so the single signal it counts belongs to
  // the second one.
  QSignalSpy changes(rig.controller.get(), &HomeDashboardScreenController::changed);
  rig.changeModel();
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(rig.controller->figures().protectedCount, 1);
  EXPECT_DOUBLE_EQ(rig.controller->protectedRatio(), 0.5);
  EXPECT_DOUBLE_EQ(rig.controller->heroProgress(), 0.5);
  EXPECT_EQ(rig.controller->heroPillLabel(), QStringLiteral("Protection in progress"));
  EXPECT_EQ(rig.controller->heroPillTone(), 3);
  EXPECT_EQ(rig.controller->itemLine(), QStringLiteral("2 assets in the digital vault · encrypted"));
}

TEST(HomeDashboardScreenTest, TheTotalAddsOnlyTheValuesThereAreAndIsMaskedUntilShown) {
  // The two languages differ in the grouping sign and in the space after the euro sign, while the
  // sum and the mask are the same in both.
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    Rig rig(language);
    // The sum is 1234000 + 0 + 567 = 1234567; the asset without a value is skipped without
    // spoiling the total. The grouping then appears twice in the formatted text.
    rig.model->assets = {asset(VaultAssetStatus::ready, 1234000), asset(VaultAssetStatus::draft, std::nullopt),
                         asset(VaultAssetStatus::sealed, 567)};
    rig.changeModel();
    const bool english = std::string(language) == "en";
    EXPECT_EQ(rig.controller->figures().totalWealthEur, 1234567);
    EXPECT_EQ(rig.controller->totalWealthText(),
              english ? QStringLiteral("€1,234,567") : QStringLiteral("€ 1.234.567"));
    // The controller starts with the total hidden. totalWealthText() is not affected by this, so
    // it can serve as the expected value after the toggle.
    EXPECT_FALSE(rig.controller->totalShown());
    EXPECT_EQ(rig.controller->shownAmount(), QStringLiteral("€ •••••••"));
    EXPECT_EQ(rig.controller->toggleGlyph(), QStringLiteral("eye"));
    if (english) {
      EXPECT_EQ(rig.controller->toggleLabel(), QStringLiteral("Show estate value"));
    }
    rig.controller->toggleTotal();
    EXPECT_EQ(rig.controller->shownAmount(), rig.controller->totalWealthText());
    EXPECT_EQ(rig.controller->toggleGlyph(), QStringLiteral("eyeOff"));
    if (english) {
      EXPECT_EQ(rig.controller->toggleLabel(), QStringLiteral("Hide estate value"));
    }
    // A second toggle has to bring the mask back, which shows that the control works in both
    // directions.
    rig.controller->toggleTotal();
    EXPECT_EQ(rig.controller->shownAmount(), QStringLiteral("€ •••••••"));
  }
}

TEST(HomeDashboardScreenTest, OnlyTheFirstTwoBeneficiariesAndNoRevokedDevice) {
  Rig rig;
  // The third person has the largest share and is still left out, because the preview goes by the
  // model's order and not by the percentage. The second has 0 to reach the dash.
  rig.model->people = {person("Anna Rossi", 40), person("Luca Bianchi", 0), person("Marta Verdi", 60)};
  rig.model->devices = {device(AuthorizedDeviceStatus::active), device(AuthorizedDeviceStatus::revoked),
                        device(AuthorizedDeviceStatus::active)};
  rig.changeModel();
  const QVariantList people = rig.controller->previewedBeneficiaries();
  // An ASSERT, since the lines below index the list and would go out of range if it were shorter.
  ASSERT_EQ(people.size(), 2);
  EXPECT_EQ(people[0].toMap().value("name").toString(), QStringLiteral("Anna Rossi"));
  EXPECT_EQ(people[0].toMap().value("share").toString(), QStringLiteral("40%"));
  EXPECT_EQ(people[0].toMap().value("label").toString(), QStringLiteral("Anna Rossi, 40%"));
  EXPECT_EQ(people[1].toMap().value("share").toString(), QStringLiteral("—"));
  EXPECT_EQ(rig.controller->activeDevicesText(), QStringLiteral("2"));
}

// One expected countdown: the label alone, and the full line with the date after it.
struct CountdownRow {
  int days;  // from today, local time
  const char* english;
  const char* line;
};

TEST(HomeDashboardScreenTest, TheCountdownReadsTodayTomorrowOrInDaysByLocalCalendarDays) {
  // Rome is one hour ahead of UTC in February, so the fake clock's noon is 13:00 local time, the
  // same moment that is passed by hand to countdownLabel() below.
  ScopedTimeZone zone("Europe/Rome");
  // The overdue row reads "Today" but keeps its real date in the line. The last row crosses the
  // end of a 28-day February: 18 days to the 28th and 12 more give March 12.
  const CountdownRow rows[] = {
      {-3, "Today", "Today · 2026-02-07"},           {0, "Today", "Today · 2026-02-10"},
      {1, "Tomorrow", "Tomorrow · 2026-02-11"},      {5, "In 5 days", "In 5 days · 2026-02-15"},
      {30, "In 30 days", "In 30 days · 2026-03-12"},
  };
  for (const CountdownRow& row : rows) {
    SCOPED_TRACE(row.days);
    Rig rig;
    // Due at 9:00, earlier in the day than the current 13:00. Tomorrow's check-in is then only 20
    // hours away, so counting full 24-hour spans would give 0 and read "Today"; the row holds only
    // if calendar days are counted.
    const QDateTime due(QDate(2026, 2, 10).addDays(row.days), QTime(9, 0), Qt::LocalTime);
    rig.model->heartbeat.nextCheckIn = due;
    rig.changeModel();
    // The label is checked first with a given time, then inside the controller's line, where the
    // time comes from the fake clock.
    EXPECT_EQ(rig.controller->copy().countdownLabel(due, QDateTime(QDate(2026, 2, 10), QTime(13, 0), Qt::LocalTime)),
              QString::fromUtf8(row.english));
    EXPECT_EQ(rig.controller->nextVerificationLine(), QString::fromUtf8(row.line));
  }
  const HomeDashboardCopy& english = HomeDashboardCopy::fromLanguage(QStringLiteral("en"));
  // The real current time does no harm here, as a missing date gives an empty text whatever the
  // time is.
  EXPECT_EQ(english.countdownLabel(std::nullopt, QDateTime::currentDateTime()), QString());
  // Late in the local evening the next local day is tomorrow, though UTC is still on the same day.
  const QDateTime lateEvening(QDate(2026, 2, 10), QTime(23, 30), Qt::LocalTime);
  const QDateTime nextMorning(QDate(2026, 2, 11), QTime(0, 30), Qt::LocalTime);
  EXPECT_EQ(english.countdownLabel(nextMorning, lateEvening), QStringLiteral("Tomorrow"));
  // Chinese, Japanese and Korean carry the unit in the suffix only.
  EXPECT_EQ(HomeDashboardCopy::fromLanguage(QStringLiteral("zh")).countdownLabel(nextMorning.addDays(4), lateEvening),
            QStringLiteral("5 天后"));
  // Four days after February 11 is the 15th, five calendar days from the 10th. The two expected
  // texts differ in the space after the number, so any spacing has to come from the language's own
  // prefix and suffix.
  EXPECT_EQ(HomeDashboardCopy::fromLanguage(QStringLiteral("ja")).countdownLabel(nextMorning.addDays(4), lateEvening),
            QStringLiteral("5日後"));
}

TEST(HomeDashboardScreenTest, TheLastCheckInLineShowsTheDate) {
  Rig rig;
  // Midnight in local time is the earliest moment of that day, so a shift to an earlier zone while
  // formatting would show January 31.
  rig.model->heartbeat.lastCheckIn = QDateTime(QDate(2026, 2, 1), QTime(0, 0), Qt::LocalTime);
  rig.changeModel();
  EXPECT_EQ(rig.controller->lastCheckInLine(), QStringLiteral("Last verification: 2026-02-01"));
}

TEST(HomeDashboardCopyTest, EachLanguageHasItsSetAndEveryOtherCodeReadsEnglish) {
  const char* languages[] = {"it", "fr", "de", "es", "ar", "zh", "ja", "pt", "ko", "ru"};
  const HomeDashboardCopy& english = HomeDashboardCopy::fromLanguage(QStringLiteral("en"));
  for (const char* language : languages) {
    SCOPED_TRACE(language);
    const HomeDashboardCopy& copy = HomeDashboardCopy::fromLanguage(QString::fromLatin1(language));
    // Comparing addresses tells whether a code got its own set or fell back to the English one,
    // since the sets are returned by reference.
    EXPECT_NE(&copy, &english);
    // A set of its own could still hold English words, so one text is compared by content as well.
    EXPECT_STRNE(copy.today, english.today);
  }
  // An unsupported language and an empty code must both end at the very same English object, not
  // at a copy of it.
  EXPECT_EQ(&HomeDashboardCopy::fromLanguage(QStringLiteral("nl")), &english);
  EXPECT_EQ(&HomeDashboardCopy::fromLanguage(QString()), &english);
  EXPECT_STREQ(english.verifyNow, "Verify now");
  // Brazilian Portuguese takes the Portuguese set; the screen picks by the locale's language.
  Rig brazil("pt", "BR");
  EXPECT_EQ(&brazil.controller->copy(), &HomeDashboardCopy::fromLanguage(QStringLiteral("pt")));
  EXPECT_EQ(brazil.controller->verifyAction(), QStringLiteral("Verificar agora"));
  Rig english_("en");
  EXPECT_EQ(english_.controller->pageTitle(), QStringLiteral("Dashboard"));
  EXPECT_EQ(english_.controller->breadcrumb(), QStringLiteral("Dashboard / Home"));
}

// The breadcrumb is one fixed text in every language.
TEST(HomeDashboardCopyTest, TheBreadcrumbIsFixedInEveryLanguage) {
  // Arabic is among the languages so that a right-to-left locale is covered too.
  for (const char* language : {"en", "ar", "de", "fr", "ja", "ru"}) {
    SCOPED_TRACE(language);
    Rig rig(language);
    EXPECT_EQ(rig.controller->breadcrumb(), QStringLiteral("Dashboard / Home"));
  }
}

TEST(HomeDashboardScreenTest, LayoutRulesAtTheirEdges) {
  // Each limit belongs to the larger layout: the value just below it still gives the narrow
  // result, and the limit itself gives the wide one.
  EXPECT_FALSE(HomeDashboardScreenController::wide(759));
  EXPECT_TRUE(HomeDashboardScreenController::wide(760));
  EXPECT_EQ(HomeDashboardScreenController::gridColumns(719.5), 2);
  EXPECT_EQ(HomeDashboardScreenController::gridColumns(720), 3);
  // Gaps of 8 lie between the tiles only, one fewer than the columns: (736 - 2 * 8) / 3 = 240, and
  // (408 - 8) / 2 = 200.
  EXPECT_DOUBLE_EQ(HomeDashboardScreenController::tileWidth(736, 3), 240);
  EXPECT_DOUBLE_EQ(HomeDashboardScreenController::tileWidth(408, 2), 200);
  EXPECT_FALSE(HomeDashboardScreenController::wealthBeside(519));
  EXPECT_TRUE(HomeDashboardScreenController::wealthBeside(520));
}

TEST(HomeDashboardScreenTest, TheEntriesOpenTheirDestinationsAndChannelsAndSupportOpenTheProfile) {
  Rig rig;
  const QVariantList entries = rig.controller->navigationEntries();
  ASSERT_EQ(entries.size(), 6);
  const char* titles[] = {
      "Vault", "Beneficiaries", "Heartbeat", "Profile", "Channels & Notifications", "Support & Tickets"};
  const char* glyphs[] = {"vault", "heirs", "pulse", "user", "bellRing", "lifeBuoy"};
  // Titles, glyphs and activation are checked with the same index, so a change of order in either
  // the list or the switch makes the test fail.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(entries[i].toMap().value("title").toString().toStdString(), titles[i]);
    EXPECT_EQ(entries[i].toMap().value("glyph").toString().toStdString(), glyphs[i]);
    rig.controller->activateEntry(i);
  }
  EXPECT_EQ(rig.opened, (std::vector<std::string>{"vault", "people", "heartbeat", "profile", "profile", "profile"}));
  // Cleared so that the next comparison sees only the direct calls. Device management has no
  // navigation entry and can be reached only through its own method.
  rig.opened.clear();
  rig.controller->manageDevices();
  rig.controller->openHeartbeat();
  rig.controller->openBeneficiaries();
  EXPECT_EQ(rig.opened, (std::vector<std::string>{"devices", "heartbeat", "people"}));
}

// Runs the controller over the app's state object through the template adapter, so the real
// changed() signal drives the page instead of a listener called by hand.
TEST(HomeDashboardScreenTest, OverTheAppsViewModelThePageFollowsItsChanges) {
  FakeClock clock{UtcInstant::fromMilliseconds(kNoonMs)};
  // Declared before the controller and so destroyed after it; the adapter holds only a QPointer to
  // the state and does not keep it alive.
  ZelvaneAppState state(clock);
  HomeDashboardInputs inputs;
  inputs.model = std::make_shared<HomeDashboardAppStateModel<ZelvaneAppState>>(state);
  inputs.texts = ZelvaneLocalizations(ZelvaneLocale(QStringLiteral("en")));
  inputs.clock = &clock;
  HomeDashboardScreenController controller(std::move(inputs));
  // Attached after construction and before the edits, so it counts what the edits below cause.
  QSignalSpy changes(&controller, &HomeDashboardScreenController::changed);
  VaultAsset house = asset(VaultAssetStatus::ready, 250000);
  house.title = "House";
  state.addVaultAsset(house);
  state.replaceBeneficiaries({person("Anna Rossi", 100)});
  state.replaceAuthorizedDevices({device(AuthorizedDeviceStatus::active), device(AuthorizedDeviceStatus::revoked)});
  // A lower bound, because what matters is that each of the three edits reaches the page; an edit
  // that signals more than once would do no harm.
  EXPECT_GE(changes.count(), 3);
  EXPECT_EQ(controller.itemLine(), QStringLiteral("1 asset in the digital vault · encrypted"));
  EXPECT_EQ(controller.totalWealthText(), QStringLiteral("€250,000"));
  EXPECT_EQ(controller.activeDevicesText(), QStringLiteral("1"));
  // The size is asserted before the first element is read in the next check.
  ASSERT_EQ(controller.previewedBeneficiaries().size(), 1);
  EXPECT_EQ(controller.previewedBeneficiaries()[0].toMap().value("label").toString(),
            QStringLiteral("Anna Rossi, 100%"));
}

}  // namespace
}  // namespace zelvane
