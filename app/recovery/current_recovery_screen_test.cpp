// The account-recovery page's controller over a scripted coordinator: what
// each record shows (one table), the restart notice and its instants, the
// route argument, failures, the busy guard, the locale, the outcome notices,
// the restart dispatch and a whole course; and once over the real
// coordinator and its fake server.
#include "app/recovery/current_recovery_screen.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/recovery/current_recovery_wrong_installation.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/recovery/current/current_recovery_world_fake.h"
#include "app/recovery/current_recovery_screen_fake.h"
#include "app/recovery/z7_level2_recovery_exception.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using testing::ScreenIntakeStep;
using testing::screenProgressRecord;
using testing::screenRecord;
using testing::ScriptedCurrentRecovery;
using Record = CurrentRecoveryIntakeRecord;
using Step = ScreenIntakeStep;

// Drives CurrentRecoveryScreen through its public actions and compares the texts, flags and
// signals it gives back with expected values; the strings below are the English status and error
// texts. Most tests go through Page, which ties the screen to a scripted coordinator running on
// virtual time. The order there is to queue an answer, trigger an action, let the scheduler run
// and then read the screen, because the coordinator takes its answer at the moment it is called.
// Setting a delay holds an action open so that the busy state can be observed. The last test uses
// the real event loop instead and waits for the screen to stop being busy.
constexpr char kWaiting[] = "If recovery is available, a verification email will arrive. Enter its code here.";
constexpr char kPrepared[] = "The target is prepared. Retry or refresh to reconcile the request.";
constexpr char kRequested[] = "Recovery is requested. Wait for the email sent after the waiting period.";
constexpr char kGrace[] = "Recovery is ready for identity verification. Open the claim email on this installation.";
constexpr char kTerminal[] = "This recovery has ended. It cannot be resumed.";
constexpr char kError[] = "Recovery could not continue. Retry here or request a fresh verification email.";
constexpr char kWrong[] = "Open the recovery email on the installation where you started. Its local keys are required.";

// The parse result is dereferenced unchecked, so pass only literals that are valid ISO 8601
// instants.
UtcInstant at(const char* text) { return *parseIso8601(text); }

// A page over a scripted coordinator; with `frames` the first reopen waits for a frame.
struct Page {
  // The coordinator keeps the address of this object's scheduler, and the callbacks below capture
  // this. A Page therefore has to stay where it was built; moving one would leave those pointers
  // aimed at the old object.
  explicit Page(const char* language = "en", std::exception_ptr argument = nullptr, FrameScheduler* frames = nullptr)
      : coordinator(&scheduler) {
    CurrentRecoveryScreenInputs inputs;
    inputs.actions = coordinator.actions();
    inputs.locale = ZelvaneLocale(QString::fromLatin1(language));
    inputs.onLocaleChanged = [this](const ZelvaneLocale& next) { chosen.push_back(next); };
    inputs.routeArgument = std::move(argument);
    inputs.frames = frames;
    // Fixes the clock format so that the expected notices can spell out times such as 13:30. The
    // test of the twelve-hour clock builds its own inputs and leaves this field at its default.
    inputs.use24HourTime = true;
    inputs.onBack = [this] { ++backs; };
    screen = std::make_unique<CurrentRecoveryScreen>(std::move(inputs));
  }
  // The page reopened on `record`.
  void open(std::optional<Record> record) {
    // The answer has to be queued before viewShown: an empty queue answers with no record, and the
    // test would then run against an empty page. Use open once per Page, since showing the view
    // again does not reopen. With a frame scheduler it would return before the reopen, which still
    // waits for a frame.
    coordinator.answer(std::move(record));
    screen->viewShown();
    scheduler.settle();
  }

  // Members are destroyed in reverse order of declaration, so the screen goes first, then the
  // coordinator its actions point to, then the scheduler the coordinator sleeps on. Keep the
  // scheduler first and the screen last.
  VirtualScheduler scheduler;
  ScriptedCurrentRecovery coordinator;
  std::vector<ZelvaneLocale> chosen;
  int backs = 0;
  std::unique_ptr<CurrentRecoveryScreen> screen;
};

// In these rows the refresh flag follows the stored target and not the state: a record withdrawn
// before the target has none, while one that expired after it still offers refresh. The grace
// deadline needs more than a receipt, as the completed and stale records carry one and do not show
// it. A stale record splits on its receipt: with one it shows the error text and no restart,
// without one it counts as ended and can be restarted.
TEST(CurrentRecoveryScreenTest, WhatEachRecordShows) {
  struct Case {
    const char* name;
    std::optional<Record> record;
    const char* statusKey;
    const char* statusText;
    bool emailBlock;
    bool proofBlock;
    bool confirm;
    bool refresh;
    bool graceDeadline;
    bool restart;
    const char* startLabel;
  };
  const std::vector<Case> cases = {
      {"no record", std::nullopt, "waiting", kWaiting, true, false, false, false, false, false, "Start recovery"},
      {"started, no intake id", screenRecord(Step::started, "PENDING_EMAIL"), "waiting", kWaiting, true, true, false,
       false, false, false, "Send a fresh verification email"},
      {"pending e-mail", screenRecord(Step::pendingEmail, "PENDING_EMAIL"), "waiting", kWaiting, true, true, false,
       false, false, false, "Send a fresh verification email"},
      {"e-mail verified", screenRecord(Step::emailVerified, "EMAIL_VERIFIED"), "waiting", kWaiting, true, true, true,
       false, false, false, "Send a fresh verification email"},
      {"target prepared", screenRecord(Step::targetPrepared, "TARGET_PREPARED"), "prepared", kPrepared, true, true,
       true, true, false, false, "Send a fresh verification email"},
      {"requested", screenRecord(Step::requested, "RECOVERY_REQUESTED"), "requested", kRequested, false, false, false,
       true, true, false, "Send a fresh verification email"},
      {"in grace", screenRecord(Step::requested, "RECOVERY_GRACE"), "grace", kGrace, false, false, false, true, true,
       false, "Send a fresh verification email"},
      {"released", screenRecord(Step::requested, "RECOVERY_RELEASED"), "requested", kRequested, false, false, false,
       true, true, false, "Send a fresh verification email"},
      {"withdrawn before the target", screenRecord(Step::pendingEmail, "WITHDRAWN"), "terminal", kTerminal, false,
       false, false, false, false, true, "Send a fresh verification email"},
      {"expired after the target", screenRecord(Step::targetPrepared, "EXPIRED"), "terminal", kTerminal, false, false,
       false, true, false, true, "Send a fresh verification email"},
      {"completed", screenRecord(Step::requested, "COMPLETED"), "terminal", kTerminal, false, false, false, true, false,
       true, "Send a fresh verification email"},
      {"stale with a receipt", screenRecord(Step::requested, "STALE"), "error", kError, false, false, false, true,
       false, false, "Send a fresh verification email"},
      {"stale without a receipt", screenRecord(Step::targetPrepared, "STALE"), "terminal", kTerminal, false, false,
       false, true, false, true, "Send a fresh verification email"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh page for each row, because the first reopen is what loads the record and it runs
    // once per screen.
    Page page;
    page.open(c.record);
    const CurrentRecoveryScreen& s = *page.screen;
    ASSERT_FALSE(s.busy());
    EXPECT_EQ(s.record(), c.record);
    EXPECT_EQ(s.statusKeyName(), QString::fromLatin1(c.statusKey));
    EXPECT_EQ(s.statusText(), QString::fromUtf8(c.statusText));
    // Without a record the status key and text still read as waiting, but the page does not show
    // them.
    EXPECT_EQ(s.showsStatus(), c.record.has_value());
    EXPECT_EQ(s.showsEmailBlock(), c.emailBlock);
    EXPECT_EQ(s.showsProofBlock(), c.proofBlock);
    EXPECT_EQ(s.showsConfirm(), c.confirm);
    EXPECT_EQ(s.showsRefresh(), c.refresh);
    EXPECT_EQ(s.showsGraceDeadline(), c.graceDeadline);
    EXPECT_EQ(s.showsRestart(), c.restart);
    EXPECT_EQ(s.startLabel(), QString::fromUtf8(c.startLabel));
    EXPECT_EQ(s.restartNotice(), QString());
    EXPECT_EQ(s.outcomeNotice(), QString());
    // Empty also for the stale row whose status key is "error": that status comes from the record,
    // whereas this key reports a failed action.
    EXPECT_EQ(s.errorKeyName(), QString());
  }
}

TEST(CurrentRecoveryScreenTest, TheGraceDeadlineIsTheLocalFullDateSayingWhatItIs) {
  const ScopedTimeZone zone("America/Los_Angeles");
  struct Case {
    const char* language;
    const char* text;
  };
  const Case cases[] = {
      // 2030-01-08T00:00:00Z is still the 7th on the west coast.
      {"en", "Waiting period ends: Monday, January 7, 2030"},
      {"it", "Il periodo di attesa termina: lunedì 7 gennaio 2030"},
      // The locale's words, the Latin digits of every other date the app shows.
      {"ar", "تنتهي فترة الانتظار: الاثنين، 7 يناير 2030"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    Page page(c.language);
    page.open(screenRecord(Step::requested, "RECOVERY_REQUESTED"));
    EXPECT_EQ(page.screen->graceDeadline().toStdString(), c.text);
    // U+0660 to U+0669 are the Arabic-Indic digits. The check names the rule for the Arabic row,
    // so that a failure points at the digits and not just at a differing sentence.
    EXPECT_FALSE(page.screen->graceDeadline().contains(QRegularExpression(QStringLiteral("[\\x{0660}-\\x{0669}]"))));
  }
}

// The page always has a way back, except while an action runs.
TEST(CurrentRecoveryScreenTest, BackLeavesThePageUnlessAnActionRuns) {
  Page page;
  page.open(screenRecord(Step::requested, "RECOVERY_REQUESTED"));
  EXPECT_EQ(page.screen->backLabel(), QStringLiteral("Back to the start"));
  // Set after open, so that the reopen finishes at once and only the refresh takes five virtual
  // seconds.
  page.coordinator.delay = 5s;
  page.coordinator.answer(screenRecord(Step::requested, "RECOVERY_REQUESTED"));
  page.screen->refresh();
  ASSERT_TRUE(page.screen->busy());
  page.screen->back();
  EXPECT_EQ(page.backs, 0);
  page.scheduler.advanceBy(6s);
  page.screen->back();
  // One and not two: the press made during the refresh was dropped, not kept until the refresh
  // ended.
  EXPECT_EQ(page.backs, 1);
}

TEST(CurrentRecoveryScreenTest, TheRestartNoticeAndItsInstants) {
  const ScopedTimeZone zone("Europe/Rome");
  // Rome is one hour ahead of UTC in January, so a maturity of 2030-01-09T00:00:00Z reads 01:00
  // and a check-in deadline of 2030-01-20T12:30:00Z reads 13:30. The maturity appears twice, as
  // the earliest finish and as the start of the window for the identity check.
  const QString withDeadline = QStringLiteral(
      "Your identity was verified, but recovery can only finish from Wednesday, January 9, 2030, 01:00. Your "
      "password has not been changed. Start a new recovery now and complete the identity check after Wednesday, "
      "January 9, 2030, 01:00 and before Sunday, January 20, 2030, 13:30.");
  const QString withoutDeadline = QStringLiteral(
      "Your identity was verified, but recovery can only finish from Wednesday, January 9, 2030, 01:00. Your "
      "password has not been changed. Start a new recovery now and complete the identity check after Wednesday, "
      "January 9, 2030, 01:00.");
  const std::exception_ptr refusal = std::make_exception_ptr(
      Z7Level2FreshKycRequiredException(at("2030-01-09T00:00:00Z"), at("2030-01-20T12:30:00Z")));
  // Its dates lie in 2031, so a notice that took even one of them from the argument would differ
  // from the expected text. That shows the restart view is used whole, with its absent deadline
  // not filled in from the argument.
  const std::exception_ptr otherRefusal = std::make_exception_ptr(
      Z7Level2FreshKycRequiredException(at("2031-05-05T05:05:00Z"), at("2031-06-06T06:06:00Z")));
  struct Case {
    const char* name;
    std::exception_ptr argument;
    std::optional<Record> record;
    QString notice;
  };
  // The rows fix an order of choice. A restart view in the record decides first; the route
  // argument counts only while there is no record, and then only if it is the fresh-check refusal
  // and carries a maturity. In the remaining cases the notice is empty.
  const std::vector<Case> cases = {
      {"restart view with a check-in deadline", nullptr,
       screenProgressRecord("RECOVERY_GRACE", {std::nullopt, "2030-01-09T00:00:00Z", "2030-01-20T12:30:00Z"}),
       withDeadline},
      {"restart view without a check-in deadline", nullptr,
       screenProgressRecord("RECOVERY_GRACE", {std::nullopt, "2030-01-09T00:00:00Z", std::nullopt}), withoutDeadline},
      // The record's restart view wins over the argument, also where it has no deadline.
      {"restart view and an argument", otherRefusal,
       screenProgressRecord("RECOVERY_GRACE", {std::nullopt, "2030-01-09T00:00:00Z", std::nullopt}), withoutDeadline},
      {"argument without a record", refusal, std::nullopt, withDeadline},
      {"argument without a deadline",
       std::make_exception_ptr(Z7Level2FreshKycRequiredException(at("2030-01-09T00:00:00Z"), std::nullopt)),
       std::nullopt, withoutDeadline},
      {"argument once a record exists", refusal, screenRecord(Step::pendingEmail, "PENDING_EMAIL"), QString()},
      {"argument without a maturity",
       std::make_exception_ptr(Z7Level2FreshKycRequiredException(std::nullopt, at("2030-01-20T12:30:00Z"))),
       std::nullopt, QString()},
      {"another refusal", std::make_exception_ptr(Z7Level2DeadlineConflictException()), std::nullopt, QString()},
      {"a grace record without restart view", refusal, screenRecord(Step::requested, "RECOVERY_GRACE"), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page("en", c.argument);
    // Before the first reopen answered there is no record: the argument shows.
    if (c.argument == refusal) {
      EXPECT_EQ(page.screen->restartNotice(), withDeadline);
    }
    page.open(c.record);
    // For the rows where refusal meets a record, the notice checked above has to vanish once the
    // reopen has answered.
    EXPECT_EQ(page.screen->restartNotice(), c.notice);
  }

  // A restart view hides the status text and the grace deadline, and shows refresh and restart.
  Page page;
  // The same state without a restart view shows the status text and the deadline and offers no
  // restart, as the table of records above has it. The differences here therefore come from the
  // restart view alone.
  page.open(screenProgressRecord("RECOVERY_GRACE", {std::nullopt, "2030-01-09T00:00:00Z", std::nullopt}));
  EXPECT_FALSE(page.screen->showsStatus());
  EXPECT_FALSE(page.screen->showsGraceDeadline());
  EXPECT_TRUE(page.screen->showsRefresh());
  EXPECT_TRUE(page.screen->showsRestart());
  EXPECT_FALSE(page.screen->showsEmailBlock());
}

TEST(CurrentRecoveryScreenTest, TheRestartNoticeOnTheTwelveHourClock) {
  const ScopedTimeZone zone("Europe/Rome");
  CurrentRecoveryScreenInputs inputs;
  inputs.locale = ZelvaneLocale(QStringLiteral("en"));
  inputs.routeArgument =
      std::make_exception_ptr(Z7Level2FreshKycRequiredException(at("2030-01-09T13:00:00Z"), std::nullopt));
  // No actions are set and viewShown is not called, so the notice is built from the route argument
  // alone.
  CurrentRecoveryScreen screen(std::move(inputs));
  const QString notice = screen.restartNotice();
  // 13:00 UTC is 14:00 in Rome, hence 2:00 PM. Time and PM are looked for separately, which leaves
  // open what character the locale puts between them.
  EXPECT_TRUE(notice.contains(QStringLiteral("Wednesday, January 9, 2030, 2:00")));
  EXPECT_TRUE(notice.contains(QStringLiteral("PM")));
  EXPECT_FALSE(notice.contains(QStringLiteral("14:00")));
}

TEST(CurrentRecoveryScreenTest, AFailureKeepsTheRecordAndClearsOutcomeAndProof) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    const char* key;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"another installation", std::make_exception_ptr(CurrentRecoveryWrongInstallationException()), "wrong", kWrong},
      {"a state error", std::make_exception_ptr(StateError("Recovery intake is unavailable.")), "error", kError},
      {"a server refusal", std::make_exception_ptr(ZelvaneApiException(503, "HTTP 503", "/v1/recovery-intakes")),
       "error", kError},
      {"a format error", std::make_exception_ptr(FormatException("Recovery progress changed intake.")), "error",
       kError},
  };
  // The record carries an outcome so that its clearing can be seen. After the failure the same
  // record is still held while outcome() is empty, so the outcome on show is not simply read from
  // the held record.
  const Record shown = screenProgressRecord("RECOVERY_REQUESTED", {"not_admitted", std::nullopt, std::nullopt});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page;
    page.open(shown);
    ASSERT_EQ(page.screen->outcome(), CurrentRecoveryKycOutcome::notAdmitted);
    // Created after open, so the signal from the reopen is not counted and the first refresh
    // brings the count to one.
    QSignalSpy cleared(page.screen.get(), &CurrentRecoveryScreen::proofCleared);
    // Pushed into the queue directly because the case already holds an exception pointer. The fail
    // helper would wrap that pointer in another exception, and the screen would then catch an
    // exception_ptr instead of the failure meant.
    page.coordinator.answers.emplace_back(c.failure);
    page.screen->refresh();
    page.scheduler.settle();
    EXPECT_FALSE(page.screen->busy());
    EXPECT_EQ(page.screen->record(), shown);
    EXPECT_EQ(page.screen->outcome(), std::nullopt);
    EXPECT_EQ(page.screen->outcomeNotice(), QString());
    EXPECT_EQ(page.screen->errorKeyName(), QString::fromLatin1(c.key));
    EXPECT_EQ(page.screen->errorText(), QString::fromUtf8(c.text));
    EXPECT_EQ(cleared.count(), 1);

    // The next action clears the notice as it starts.
    page.coordinator.delay = 1s;
    page.coordinator.answer(shown);
    page.screen->refresh();
    // Read while the refresh is still asleep for its one second, which proves that the error goes
    // away at the start of the action and not with its answer.
    EXPECT_EQ(page.screen->errorKeyName(), QString());
    page.scheduler.advanceBy(2s);
    EXPECT_EQ(page.screen->outcome(), CurrentRecoveryKycOutcome::notAdmitted);
    EXPECT_EQ(cleared.count(), 2);
  }
}

TEST(CurrentRecoveryScreenTest, AFailedFirstReopenShowsTheErrorWithoutRecord) {
  Page page;
  page.coordinator.fail(CurrentRecoveryWrongInstallationException());
  page.screen->viewShown();
  page.scheduler.settle();
  EXPECT_FALSE(page.screen->hasRecord());
  EXPECT_EQ(page.screen->errorKeyName(), QStringLiteral("wrong"));
  // The failure leaves the status alone: with no record it stays at waiting, and the error is
  // reported beside it.
  EXPECT_EQ(page.screen->statusKeyName(), QStringLiteral("waiting"));
}

TEST(CurrentRecoveryScreenTest, WhileAnActionRunsEveryOtherTapDoesNothing) {
  Page page;
  const Record prepared = screenRecord(Step::targetPrepared, "TARGET_PREPARED");
  // A record with a restart view is one on which restart would otherwise reach the coordinator, so
  // the tap on it below is a real test of the guard.
  page.open(screenProgressRecord("RECOVERY_GRACE", {std::nullopt, "2030-01-09T00:00:00Z", std::nullopt}));
  // Drops the reopen from the log, so that the final comparison sees just what the taps caused.
  page.coordinator.calls.clear();
  page.coordinator.delay = 5s;
  page.coordinator.answer(prepared);
  page.screen->start(QStringLiteral("owner@example.com"));
  ASSERT_TRUE(page.screen->busy());
  page.screen->start(QStringLiteral("owner@example.com"));
  page.screen->verify(QStringLiteral("proof"));
  page.screen->confirm();
  page.screen->withdraw();
  page.screen->refresh();
  page.screen->restart();
  // Two seconds fall short of the five-second delay, so the action still runs; four more make six
  // and let it finish.
  page.scheduler.advanceBy(2s);
  EXPECT_TRUE(page.screen->busy());
  page.scheduler.advanceBy(4s);
  EXPECT_FALSE(page.screen->busy());
  // The coordinator logs a call as soon as it is made, before any delay, so a tap that slipped
  // through would be listed here. The single entry also shows that blocked taps are not run later.
  EXPECT_EQ(page.coordinator.calls, (std::vector<std::string>{"start owner@example.com"}));
  EXPECT_EQ(page.screen->record(), prepared);
}

TEST(CurrentRecoveryScreenTest, TheFirstReopenRunsAfterTheFirstFrameOnce) {
  SteppedFrameScheduler frames;
  Page page("en", nullptr, &frames);
  page.coordinator.answer(screenRecord(Step::pendingEmail, "PENDING_EMAIL"));
  page.screen->viewShown();
  // Shown twice here and given two frames below, yet a single reopen is expected: neither a
  // repeated show nor a later frame may start another.
  page.screen->viewShown();
  page.scheduler.settle();
  EXPECT_TRUE(page.coordinator.calls.empty());
  EXPECT_FALSE(page.screen->hasRecord());
  frames.drawFrame();
  frames.drawFrame();
  page.scheduler.settle();
  EXPECT_EQ(page.coordinator.calls, (std::vector<std::string>{"reopen"}));
  EXPECT_TRUE(page.screen->hasRecord());
}

TEST(CurrentRecoveryScreenTest, TheLanguageOfThePage) {
  struct Case {
    const char* language;
    const char* title;
    const char* start;
    bool rightToLeft;
  };
  // The rows cover an exact match with a region, a bare language that gets the same texts as its
  // regional form, and Dutch, which falls back to English. A null start label means that the label
  // is not compared for that row.
  const std::vector<Case> cases = {
      {"en", "Account recovery", "Start recovery", false},
      {"pt-BR", "Recuperação da conta", "Iniciar recuperação", false},
      {"pt", "Recuperação da conta", "Iniciar recuperação", false},
      {"nl", "Account recovery", "Start recovery", false},
      {"ar", "استعادة الحساب", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    QString language = QString::fromLatin1(c.language);
    const QStringList parts = language.split('-');
    CurrentRecoveryScreenInputs inputs;
    // For a tag without a region, such as "en", the split gives one part and value(1) returns an
    // empty string instead of reading out of range.
    inputs.locale = ZelvaneLocale(parts.value(0), parts.value(1));
    CurrentRecoveryScreen screen(std::move(inputs));
    const QVariantMap texts = screen.texts();
    // Counts the whole map, so adding or removing a page text means changing this number.
    EXPECT_EQ(texts.size(), 20);
    EXPECT_EQ(texts.value("title").toString(), QString::fromUtf8(c.title));
    if (c.start) {
      EXPECT_EQ(screen.startLabel(), QString::fromUtf8(c.start));
    }
    EXPECT_EQ(screen.rightToLeft(), c.rightToLeft);
  }

  // The root's new locale reaches every text; a chosen language goes to the root.
  Page page;
  QSignalSpy changed(page.screen.get(), &CurrentRecoveryScreen::changed);
  page.screen->setLocale(ZelvaneLocale(QStringLiteral("pt"), QStringLiteral("BR")));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(page.screen->texts().value("title").toString(), QStringLiteral("Recuperação da conta"));
  page.screen->changeLocale(QStringLiteral("fr"));
  ASSERT_EQ(page.chosen.size(), 1u);
  EXPECT_EQ(page.chosen[0].languageCode(), QStringLiteral("fr"));
}

TEST(CurrentRecoveryScreenTest, TheOutcomeNotices) {
  struct Case {
    const char* wire;
    CurrentRecoveryKycOutcome outcome;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"verified_after_deadline", CurrentRecoveryKycOutcome::verifiedAfterDeadline,
       "Your identity verification was completed after your check-in deadline. Recovery was not completed and your "
       "password has not been changed. Write to support immediately."},
      {"received_after_deadline", CurrentRecoveryKycOutcome::receivedAfterDeadline,
       "Your identity verification was completed on time, but we received the result after your check-in deadline. "
       "Recovery was not completed and your password has not been changed. Write to support immediately."},
      {"not_admitted", CurrentRecoveryKycOutcome::notAdmitted,
       "Recovery was not completed and your password has not been changed. Write to support immediately."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    Page page;
    // The first extra is the outcome as sent on the wire; it is written into the receipt and
    // parsed back, so the row checks the mapping to the enum as well as the text.
    page.open(screenProgressRecord("RECOVERY_GRACE", {c.wire, std::nullopt, std::nullopt}));
    EXPECT_EQ(page.screen->outcome(), c.outcome);
    EXPECT_EQ(page.screen->outcomeNotice(), QString::fromUtf8(c.text));
    // The next answer without an outcome takes the notice away.
    page.coordinator.answer(screenRecord(Step::requested, "RECOVERY_GRACE"));
    page.screen->refresh();
    page.scheduler.settle();
    EXPECT_EQ(page.screen->outcomeNotice(), QString());
  }
}

TEST(CurrentRecoveryScreenTest, RestartCallsTheRestartThatFitsTheRecord) {
  {
    Page page;
    const Record early = screenProgressRecord("RECOVERY_GRACE", {std::nullopt, "2030-01-09T00:00:00Z", std::nullopt});
    page.open(early);
    // No answer is queued, so the coordinator returns no record. The page takes that as the new
    // state and drops the record it was showing.
    page.screen->restart();
    page.scheduler.settle();
    EXPECT_EQ(page.coordinator.calls.back(), "restartAfterEarlyKyc RECOVERY_GRACE");
    // The page must hand over the very record on show, not just its start id as the restart after
    // an ended recovery does.
    EXPECT_EQ(page.coordinator.restartShown, early);
    // Cancelled and cleared: the page is back at its start.
    EXPECT_FALSE(page.screen->hasRecord());
    EXPECT_EQ(page.screen->statusKeyName(), QStringLiteral("waiting"));
    EXPECT_EQ(page.screen->startLabel(), QStringLiteral("Start recovery"));
    EXPECT_EQ(page.screen->restartNotice(), QString());
  }
  {
    Page page;
    page.open(screenRecord(Step::requested, "COMPLETED"));
    page.screen->restart();
    page.scheduler.settle();
    // Inside namespace zelvane, testing names the namespace of the fakes and not the one of
    // GoogleTest.
    EXPECT_EQ(page.coordinator.calls.back(), std::string("restartAfterTerminal ") + testing::kScreenStartId);
    EXPECT_FALSE(page.screen->hasRecord());
  }
  {
    // A stale intake with a receipt offers no restart.
    Page page;
    page.open(screenRecord(Step::requested, "STALE"));
    page.screen->restart();
    page.scheduler.settle();
    // Only the reopen is logged: restart checks the record itself and does nothing, even when
    // called without its button being shown.
    EXPECT_EQ(page.coordinator.calls, (std::vector<std::string>{"reopen"}));
  }
}

TEST(CurrentRecoveryScreenTest, ATypicalCourse) {
  Page page;
  // Created before open, so the reopen counts too: with start, verify, refresh, confirm and
  // withdraw that makes the six signals expected at the end.
  QSignalSpy cleared(page.screen.get(), &CurrentRecoveryScreen::proofCleared);
  page.open(std::nullopt);
  EXPECT_EQ(page.screen->statusKeyName(), QStringLiteral("waiting"));
  page.coordinator.answer(screenRecord(Step::pendingEmail, "PENDING_EMAIL"));
  page.screen->start(QStringLiteral(" owner@example.com "));
  page.scheduler.settle();
  EXPECT_TRUE(page.screen->showsProofBlock());
  EXPECT_EQ(page.screen->startLabel(), QStringLiteral("Send a fresh verification email"));
  page.coordinator.answer(screenRecord(Step::requested, "RECOVERY_REQUESTED"));
  page.screen->verify(QStringLiteral("d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3c"));
  page.scheduler.settle();
  EXPECT_EQ(page.screen->statusKeyName(), QStringLiteral("requested"));
  EXPECT_TRUE(page.screen->showsGraceDeadline());
  page.coordinator.answer(screenRecord(Step::requested, "RECOVERY_GRACE"));
  page.screen->refresh();
  page.scheduler.settle();
  EXPECT_EQ(page.screen->statusKeyName(), QStringLiteral("grace"));
  page.coordinator.answer(screenRecord(Step::requested, "RECOVERY_GRACE"));
  page.screen->confirm();
  page.coordinator.answer(screenRecord(Step::targetPrepared, "WITHDRAWN"));
  // Withdraw follows confirm with no settle between them. Without a delay, confirm has already
  // finished by now; were it still running, the busy guard would drop this call and the list below
  // would lack "withdraw".
  page.screen->withdraw();
  page.scheduler.settle();
  EXPECT_EQ(page.screen->statusKeyName(), QStringLiteral("terminal"));
  // The texts go to the coordinator as typed; every action cleared the proof.
  EXPECT_EQ(page.coordinator.calls, (std::vector<std::string>{"reopen", "start  owner@example.com ",
                                                              "verifyEmail d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3c",
                                                              "refreshPage", "confirmPrepared", "withdraw"}));
  EXPECT_EQ(cleared.count(), 6);
}

TEST(CurrentRecoveryScreenTest, OverTheCoordinatorAndItsServer) {
  test::CurrentRecoveryWorld world;
  test::CurrentRecoveryProcess process(world);
  CurrentRecoveryScreenInputs inputs;
  inputs.actions = currentRecoveryScreenActions(process.coordinator);
  inputs.locale = ZelvaneLocale(QStringLiteral("en"));
  CurrentRecoveryScreen screen(std::move(inputs));
  screen.viewShown();
  // Nothing here runs on virtual time, so the test spins the Qt event loop until the action ends,
  // for at most ten seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.busy(); }, 10000));
  EXPECT_FALSE(screen.hasRecord());
  EXPECT_EQ(screen.errorKeyName(), QString());
  screen.start(QString::fromLatin1(test::kRecoveryEmail));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.busy(); }, 10000));
  // Asserted because the lines below dereference the record; on failure the message names the
  // error key the page shows.
  ASSERT_TRUE(screen.hasRecord()) << screen.errorKeyName().toStdString();
  EXPECT_EQ(screen.record()->state(), "PENDING_EMAIL");
  EXPECT_TRUE(screen.record()->intakeId().has_value());
  EXPECT_TRUE(screen.showsProofBlock());
  // A proof of the wrong length fails before any request and keeps the record.
  const Record started = *screen.record();
  screen.verify(QStringLiteral("short"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.busy(); }, 10000));
  EXPECT_EQ(screen.errorKeyName(), QStringLiteral("error"));
  EXPECT_EQ(screen.record(), started);

  screen.verify(QString::fromStdString(world.routes.emailProof(*started.intakeId())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.busy(); }, 10000));
  EXPECT_EQ(screen.errorKeyName(), QString());
  // One verify carries the intake from the pending e-mail to the request, with no separate
  // confirm.
  EXPECT_EQ(screen.statusKeyName(), QStringLiteral("requested"));
  EXPECT_TRUE(screen.showsGraceDeadline());
  EXPECT_FALSE(screen.showsEmailBlock());

  // Once the signing key is bound to a device, this is not the installation
  // that started: "wrong", with the requested record still shown.
  const Record requested = *screen.record();
  // Bound by reference so that the edits below change the key held by the world; with a copy the
  // refresh would still find the key as it was.
  auto& key = world.keys->keyOf(test::kRecoveringUserId);
  ASSERT_TRUE(key.has_value());
  key->metadata.deviceId = requested.target()->target().targetDeviceId();
  key->metadata.generation = 2;
  screen.refresh();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.busy(); }, 10000));
  EXPECT_EQ(screen.errorKeyName(), QStringLiteral("wrong"));
  EXPECT_EQ(screen.record(), requested);
}

}  // namespace
}  // namespace zelvane
