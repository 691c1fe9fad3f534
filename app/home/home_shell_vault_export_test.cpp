// The home shell's vault export step on virtual time, with the real
// device-bound session runtime over in-memory stores, a dialog host that
// records each password dialog and answers it through its controller, and
// fakes of the root's two export inputs (the password check and the save):
// the dialog's repeats and their error texts, cancel and a closed dialog, no
// session, a sign-out while the password is checked, and the one save with
// the session once the password is accepted.
#include "app/home/home_shell_vault_export.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <deque>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/home/home_shell_inputs.h"
#include "app/home/home_shell_vault_export_dialog.h"
#include "app/key_authority/z7_key_authority_step_up.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using session_test::kUserA;

// The expected texts are spelled out rather than read from HomeShellVaultExportTexts, so an
// accidental change of wording fails the tests.
const QString kRequired = QStringLiteral("Enter your Zelvane password.");
const QString kInvalid = QStringLiteral("Invalid password. Try again.");
// This text comes from the device pairing copy, so an edit of the pairing texts can break the
// tests here.
const QString kExpired = QStringLiteral(
    "The email code has expired. Enter the password again: if a code is needed, Zelvane will send a new one.");

// What one shown dialog said.
struct ShownDialog {
  // Plain copies, because the fake host deletes the controller when its call ends and the tests
  // look at the texts afterwards.
  QString route;
  QString view;
  QString title;
  QString body;
  QString fieldLabel;
  QString cancelLabel;
  QString confirmLabel;
  QString errorText;
  bool rightToLeft = false;
};

// How the fake owner answers one dialog: types a text and presses Export,
// presses Cancel, or the dialog's route goes without an answer.
struct DialogAnswer {
  // An answer defaults to typing an empty text, which the export step treats as a confirmed empty
  // field and not as a cancel.
  enum Kind { type, cancel, close } kind = type;
  QString text;
};
DialogAnswer typed(const char* text) { return {DialogAnswer::type, QString::fromUtf8(text)}; }
const DialogAnswer kCancel{DialogAnswer::cancel, {}};
const DialogAnswer kClose{DialogAnswer::close, {}};

// What the fake password check answers.
enum class Check { accept, refuse, expired, fail };

// Tests script a run by filling answers_ and checks_, start it, then read what the fakes recorded
// in shown_, checked_, saved_ and progress_. The queues are consumed from the front, one entry per
// dialog or check.
class HomeShellVaultExportTest : public ::testing::Test {
 protected:
  // The stored record is what gives the runtime a session; the test with empty stores gets the
  // missing-session error instead. It is written before any export asks the runtime to bootstrap.
  HomeShellVaultExportTest() {
    session_test::storeUngatedRecordOfA(stores_);
    shell_ = std::make_shared<HomeShellShared>(inputs());
  }

  // Builds a complete set of inputs, from which a test can change one member and pass the result
  // to setInputs.
  HomeShellInputs inputs(const char* language = "en") {
    HomeShellInputs in;
    in.locale = ZelvaneLocale(language);
    // The shell is told generation 1 while the callback reports generation_, which also starts at
    // 1. Setting generation_ to 2 is how a test signs the owner out.
    in.authenticationGeneration = 1;
    in.currentAuthenticationGeneration = [this] { return generation_; };
    in.sessionRuntime = runtime_.runtime.get();
    in.dialogHost = [this](QObject* controller, QString route, QUrl view) {
      return host(controller, std::move(route), std::move(view));
    };
    in.verifyVaultPasswordOnlyForExport = [this](ZelvaneRuntimeSession session, std::string password) {
      return verify(std::move(session), std::move(password));
    };
    in.saveVaultExport = [this](ZelvaneRuntimeSession session, std::function<void(double)> progress) {
      return save(std::move(session), std::move(progress));
    };
    in.clock = &scheduler_.clock();
    in.scheduler = &scheduler_;
    return in;
  }

  // Stands in for the root's dialog host and answers at once, with no virtual time spent on a
  // dialog.
  QCoro::Task<std::optional<QVariant>> host(QObject* controller, QString route, QUrl view) {
    // Takes the ownership the dialog function hands over, so the controller is deleted on each way
    // out, the early returns included.
    std::unique_ptr<QObject> owned(controller);
    auto* dialog = qobject_cast<HomeShellVaultExportPasswordDialogController*>(controller);
    if (dialog == nullptr) co_return std::nullopt;
    ShownDialog shown;
    shown.route = route;
    shown.view = view.toString();
    shown.title = dialog->title();
    shown.body = dialog->body();
    shown.fieldLabel = dialog->fieldLabel();
    shown.cancelLabel = dialog->cancelLabel();
    shown.confirmLabel = dialog->confirmLabel();
    shown.errorText = dialog->errorText();
    shown.rightToLeft = dialog->rightToLeft();
    shown_.push_back(shown);
    // Runs after the dialog was recorded, so a hook can tell from shown_.size() which dialog it is
    // in.
    if (onDialog_) onDialog_();
    // With no answer left the dialog counts as closed, which ends the export; a script that is too
    // short therefore cannot loop forever.
    if (answers_.empty()) co_return std::nullopt;
    const DialogAnswer answer = answers_.front();
    answers_.pop_front();
    std::optional<QVariant> result;
    // Connected before the answer is given, because confirm and cancel emit within the call and a
    // later connection would miss the signal.
    QObject::connect(dialog, &HomeShellVaultExportPasswordDialogController::finished,
                     [&result](const QVariant& value) { result = value; });
    switch (answer.kind) {
      case DialogAnswer::type:
        dialog->confirm(answer.text);
        break;
      case DialogAnswer::cancel:
        // Leaves result holding an invalid variant, while close below leaves it without a value;
        // the export must treat both as no password.
        dialog->cancel();
        break;
      case DialogAnswer::close:
        break;
    }
    co_return result;
  }

  // Records the attempt before it sleeps, so a test can see that a check has begun while it is
  // still pending.
  QCoro::Task<bool> verify(ZelvaneRuntimeSession session, std::string password) {
    checked_.push_back(session.userId() + " " + password);
    co_await scheduler_.sleepFor(checkDuration_);
    // Runs once the sleep is over but before the answer, which lets a test change the shell's
    // state in the middle of a check.
    if (onCheck_) onCheck_();
    // A check nobody scripted is a refusal, so a forgotten entry cannot let an export through.
    if (checks_.empty()) co_return false;
    const Check check = checks_.front();
    checks_.pop_front();
    switch (check) {
      case Check::accept:
        co_return true;
      case Check::refuse:
        co_return false;
      case Check::expired:
        throw Z7EmailChallengeExpiredException();
      case Check::fail:
        // Stands for a failure unrelated to the typed password; the step is expected to show it as
        // an invalid password, not to pass it on.
        throw StateError("Current owner key is unavailable.");
    }
    co_return false;
  }

  QCoro::Task<std::optional<VaultExportArtifact>> save(ZelvaneRuntimeSession session,
                                                       std::function<void(double)> progress) {
    // Recorded before the scripted failure, so a save that throws is still counted as one call.
    saved_.push_back(session.userId() + " " + session.sessionToken());
    // The callback may be empty: the sign-out test passes {} for it, and calling an empty
    // std::function would throw.
    if (progress) progress(0.25);
    if (saveFails_) throw VaultExportException("Saved export does not match the export");
    // Copied, so saveAnswer_ keeps its value for the comparison in the test and for a later
    // export.
    std::optional<VaultExportArtifact> answer = saveAnswer_;
    co_return answer;
  }

  // Drives a task on virtual time. A run can hold several timed checks, one behind the other, so
  // settling and running the timers alternate for four rounds. A task that needs more comes back
  // unfinished, and failureText then says "still running".
  template <typename T>
  std::shared_ptr<const TaskOutcome<T>> start(QCoro::Task<T> task) {
    auto outcome = observe(std::move(task));
    for (int round = 0; round < 4; ++round) {
      scheduler_.settle();
      scheduler_.runUntilIdle();
    }
    return outcome;
  }
  // Turns each state of an outcome into a text, so one comparison covers them all and a mismatch
  // prints the reason. Tests assert "no failure" before they read the value, which is there only
  // for a task that ended normally.
  template <typename T>
  static std::string failureText(const std::shared_ptr<const TaskOutcome<T>>& outcome) {
    if (!outcome->done) return "still running";
    if (!outcome->error) return "no failure";
    try {
      std::rethrow_exception(outcome->error);
    } catch (const ZelvaneException& error) {
      return error.text();
    } catch (...) {
      return "foreign failure";
    }
  }
  // Goes through the public export function with a progress callback, so the order of session,
  // password and save is tested as a whole.
  std::shared_ptr<const TaskOutcome<std::optional<VaultExportArtifact>>> exportNow() {
    return start(exportHomeShellVault(shell_, [this](double share) { progress_.push_back(share); }));
  }
  std::vector<QString> errorTexts() const {
    std::vector<QString> texts;
    for (const ShownDialog& dialog : shown_) texts.push_back(dialog.errorText);
    return texts;
  }

  // Declared ahead of the shell, whose inputs point at this scheduler and its clock. Members are
  // destroyed in reverse order, so the scheduler outlives the fixture's hold on the shell.
  VirtualScheduler scheduler_{session_test::at("2029-12-31T12:00:00Z")};
  session_test::SessionStores stores_;
  session_test::SessionRuntimeInstance runtime_{stores_};
  std::int64_t generation_ = 1;
  std::shared_ptr<HomeShellShared> shell_;

  std::deque<DialogAnswer> answers_;
  std::vector<ShownDialog> shown_;
  std::function<void()> onDialog_;
  std::deque<Check> checks_;
  std::vector<std::string> checked_;
  // Long enough to be cut in two: the sign-out test advances one second, changes the generation,
  // then advances the second one.
  Duration checkDuration_ = 2s;
  std::function<void()> onCheck_;
  std::vector<std::string> saved_;
  std::vector<double> progress_;
  // What a successful save returns; a test resets it to play an owner who cancels the save dialog.
  std::optional<VaultExportArtifact> saveAnswer_ = VaultExportArtifact{
      "zelvane-vault-20291231-120000.zip", "/home/owner/zelvane-vault-20291231-120000.zip", 3, 1, 0, 0, 0};
  bool saveFails_ = false;
};

TEST_F(HomeShellVaultExportTest, TheDialogAsksAgainAfterAnEmptyAndAWrongPasswordThenSavesOnceWithTheSession) {
  // Three dialogs but two checks: the empty text is turned down without one, "wrong horse" uses up
  // the refusal and "correct horse" the acceptance.
  answers_ = {typed(""), typed("wrong horse"), typed("correct horse")};
  checks_ = {Check::refuse, Check::accept};
  auto outcome = exportNow();
  ASSERT_EQ(failureText(outcome), "no failure");
  ASSERT_TRUE(outcome->value->has_value());
  EXPECT_EQ(**outcome->value, *saveAnswer_);

  // Each text explains the try before it, so the first dialog has none, the second names the empty
  // field and the third the refused password.
  EXPECT_EQ(errorTexts(), (std::vector<QString>{QString(), kRequired, kInvalid}));
  // The empty text is never checked; both others are, for the runtime's session.
  EXPECT_EQ(checked_,
            (std::vector<std::string>{std::string(kUserA) + " wrong horse", std::string(kUserA) + " correct horse"}));
  // One entry shows that the save ran once, and that it got the session of the same user the
  // checks saw.
  EXPECT_EQ(saved_, (std::vector<std::string>{std::string(kUserA) + " z1.aGVhZA.c2ln"}));
  // The share reported by the fake save reaches the caller's callback unchanged.
  EXPECT_EQ(progress_, (std::vector<double>{0.25}));

  const ShownDialog& first = shown_.front();
  EXPECT_EQ(first.route, QStringLiteral("vault-export-password-dialog"));
  EXPECT_EQ(first.view, QStringLiteral("qrc:/qt/qml/Zelvane/home/qml/HomeShellVaultExportPasswordDialog.qml"));
  EXPECT_EQ(first.title, QStringLiteral("Confirm Vault export"));
  EXPECT_EQ(first.body, QStringLiteral("Enter your Zelvane password to authorize the decrypted ZIP."));
  EXPECT_EQ(first.fieldLabel, QStringLiteral("Zelvane password"));
  EXPECT_EQ(first.cancelLabel, QStringLiteral("Cancel"));
  EXPECT_EQ(first.confirmLabel, QStringLiteral("Export"));
  EXPECT_FALSE(first.rightToLeft);
}

TEST_F(HomeShellVaultExportTest, EachRefusalOfTheCheckShowsItsOwnErrorTextInTheNextDialog) {
  struct Case {
    const char* name;
    Check check;
    QString errorText;
  };
  // The first two cases differ in how the check ends, by false or by exception, yet expect the
  // same text.
  const Case cases[] = {
      {"the check answers false", Check::refuse, kInvalid},
      {"the check fails", Check::fail, kInvalid},
      {"the e-mail code expired", Check::expired, kExpired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by the three cases, so the records they compare are emptied for each
    // one.
    shown_.clear();
    saved_.clear();
    // The cancel answers the second dialog, the one that carries the error text under test, and
    // ends the run without a save.
    answers_ = {typed("pw"), kCancel};
    checks_ = {c.check};
    auto outcome = exportNow();
    ASSERT_EQ(failureText(outcome), "no failure");
    EXPECT_EQ(*outcome->value, std::nullopt);
    EXPECT_EQ(errorTexts(), (std::vector<QString>{QString(), c.errorText}));
    EXPECT_TRUE(saved_.empty());
  }
}

TEST_F(HomeShellVaultExportTest, AnExpiredCodeAsksAgainAndTheNextPasswordExports) {
  // The same password is typed twice: after an expired code the text itself need not change, and
  // the second check accepts it.
  answers_ = {typed("pw"), typed("pw")};
  checks_ = {Check::expired, Check::accept};
  auto outcome = exportNow();
  ASSERT_EQ(failureText(outcome), "no failure");
  EXPECT_TRUE(outcome->value->has_value());
  EXPECT_EQ(errorTexts(), (std::vector<QString>{QString(), kExpired}));
  EXPECT_EQ(checked_.size(), 2u);
  EXPECT_EQ(saved_.size(), 1u);
}

TEST_F(HomeShellVaultExportTest, CancelOrADialogClosedWithoutAnAnswerAnswersNoneAndNeverSaves) {
  const DialogAnswer endings[] = {kCancel, kClose};
  for (const DialogAnswer& ending : endings) {
    SCOPED_TRACE(ending.kind == DialogAnswer::cancel ? "cancel" : "closed");
    shown_.clear();
    // First at once, then after a refusal.
    answers_ = {ending};
    auto first = exportNow();
    ASSERT_EQ(failureText(first), "no failure");
    EXPECT_EQ(*first->value, std::nullopt);
    EXPECT_EQ(shown_.size(), 1u);

    answers_ = {typed("wrong"), ending};
    checks_ = {Check::refuse};
    auto later = exportNow();
    ASSERT_EQ(failureText(later), "no failure");
    EXPECT_EQ(*later->value, std::nullopt);
    // shown_ is not cleared between the two runs, so this is one dialog from the first and two
    // from the later one.
    EXPECT_EQ(shown_.size(), 3u);
  }
  EXPECT_TRUE(saved_.empty());
  // Counted over the whole test: one refused "wrong" for each of the two endings, and no check for
  // the runs that ended at once.
  EXPECT_EQ(checked_.size(), 2u);
}

TEST_F(HomeShellVaultExportTest, WithoutASessionTheExportFailsBeforeAnyDialog) {
  // Stores without a record, so this runtime exists but has no session to give.
  session_test::SessionStores empty;
  session_test::SessionRuntimeInstance noSession{empty};
  HomeShellInputs in = inputs();
  in.sessionRuntime = noSession.runtime.get();
  shell_->setInputs(in);
  // An answer and an acceptance are ready on purpose: had a dialog been shown, the export would
  // have gone on and the empty lists below would fail.
  answers_ = {typed("pw")};
  checks_ = {Check::accept};
  auto outcome = exportNow();
  // The prefix "Bad state: " is not in the thrown constant; the error's own text adds it.
  EXPECT_EQ(failureText(outcome), "Bad state: Device session is required for vault export.");
  EXPECT_TRUE(shown_.empty());
  EXPECT_TRUE(checked_.empty());
  EXPECT_TRUE(saved_.empty());

  // A runtime that is absent altogether must end in the same error as one without a session.
  in.sessionRuntime = nullptr;
  shell_->setInputs(in);
  auto noRuntime = exportNow();
  EXPECT_EQ(failureText(noRuntime), "Bad state: Device session is required for vault export.");
  EXPECT_TRUE(shown_.empty());
}

TEST_F(HomeShellVaultExportTest, WithoutTheRootsExportInputsNothingIsAsked) {
  // The two inputs are tested at different places, the save in the export function and the
  // password check in the confirmation, but both before the first dialog and with the same error.
  for (int missing = 0; missing < 2; ++missing) {
    SCOPED_TRACE(missing == 0 ? "no password check" : "no save");
    HomeShellInputs in = inputs();
    if (missing == 0) in.verifyVaultPasswordOnlyForExport = nullptr;
    if (missing == 1) in.saveVaultExport = nullptr;
    shell_->setInputs(in);
    answers_ = {typed("pw")};
    auto outcome = exportNow();
    EXPECT_EQ(failureText(outcome), "Bad state: Vault export is not available.");
    EXPECT_TRUE(shown_.empty());
  }
}

TEST_F(HomeShellVaultExportTest, ASignOutWhileThePasswordIsCheckedAnswersNoneWithoutSaving) {
  answers_ = {typed("correct horse")};
  checks_ = {Check::accept};
  // Started with observe and not with start, which would run the timers to the end and leave no
  // moment for signing out.
  auto outcome = observe(exportHomeShellVault(shell_, {}));
  scheduler_.settle();
  // Half of the two-second check: the password has been handed over, but no answer has come yet.
  scheduler_.advanceBy(1s);
  ASSERT_FALSE(outcome->done);
  ASSERT_EQ(checked_.size(), 1u);
  // The check will still accept the password, so only the comparison made after it can stop the
  // save.
  generation_ = 2;
  scheduler_.advanceBy(1s);
  scheduler_.settle();
  ASSERT_EQ(failureText(outcome), "no failure");
  // A sign-out is not reported as an error; the caller sees the same empty result as after a
  // cancel.
  EXPECT_EQ(*outcome->value, std::nullopt);
  EXPECT_EQ(checked_.size(), 1u);
  EXPECT_TRUE(saved_.empty());
}

TEST_F(HomeShellVaultExportTest, TheShellGoneAfterARefusalShowsNoFurtherDialog) {
  answers_ = {typed("wrong"), typed("correct horse")};
  checks_ = {Check::refuse, Check::accept};
  // The shell goes while the check is pending and the check then refuses, so the loop condition
  // has to end the run. The second answer and the acceptance stay unused.
  onCheck_ = [this] { shell_->unmount(); };
  auto outcome = exportNow();
  ASSERT_EQ(failureText(outcome), "no failure");
  EXPECT_EQ(*outcome->value, std::nullopt);
  EXPECT_EQ(shown_.size(), 1u);
  EXPECT_TRUE(saved_.empty());
}

TEST_F(HomeShellVaultExportTest, TheSavesAnswerAndFailurePassOnAsTheyAre) {
  answers_ = {typed("pw")};
  checks_ = {Check::accept};
  saveAnswer_.reset();  // the owner cancelled the save dialog
  auto cancelled = exportNow();
  ASSERT_EQ(failureText(cancelled), "no failure");
  EXPECT_EQ(*cancelled->value, std::nullopt);
  // The save was called and itself answered none, unlike a cancelled password dialog, after which
  // it is not called.
  EXPECT_EQ(saved_.size(), 1u);

  answers_ = {typed("pw")};
  checks_ = {Check::accept};
  // saveAnswer_ is still empty here, which does not matter because the fake throws before it reads
  // it.
  saveFails_ = true;
  auto failed = exportNow();
  EXPECT_EQ(failureText(failed), "VaultExportException: Saved export does not match the export");
  // Two in all, one from the cancelled run and one from the failed run.
  EXPECT_EQ(saved_.size(), 2u);
}

TEST_F(HomeShellVaultExportTest, TheTextsFollowTheShellsLanguageTakenWhenTheExportStarts) {
  shell_->setInputs(inputs("it"));
  // Leads through the three error texts in one run: empty field, refused password, expired code,
  // then a cancel in the fourth dialog.
  answers_ = {typed(""), typed("pw"), typed("pw"), kCancel};
  checks_ = {Check::refuse, Check::expired};
  // A change of language while the dialog shows does not mix languages.
  onDialog_ = [this] {
    // Switches the shell to English while the first dialog is up; the three dialogs after it must
    // stay Italian.
    if (shown_.size() == 1) shell_->setInputs(inputs("en"));
  };
  auto outcome = exportNow();
  ASSERT_EQ(failureText(outcome), "no failure");
  ASSERT_EQ(shown_.size(), 4u);
  EXPECT_EQ(shown_[0].title, QStringLiteral("Conferma l’export del Vault"));
  EXPECT_EQ(shown_[0].body, QStringLiteral("Inserisci la tua password Zelvane per autorizzare lo ZIP decifrato."));
  EXPECT_EQ(shown_[0].fieldLabel, QStringLiteral("Password Zelvane"));
  EXPECT_EQ(shown_[0].cancelLabel, QStringLiteral("Annulla"));
  EXPECT_EQ(shown_[0].confirmLabel, QStringLiteral("Esporta"));
  // The last dialog is the one furthest from the switch, so an Italian title here shows that the
  // texts were not taken again.
  EXPECT_EQ(shown_[3].title, QStringLiteral("Conferma l’export del Vault"));
  EXPECT_EQ(errorTexts(), (std::vector<QString>{
                              QString(),
                              QStringLiteral("Inserisci la tua password Zelvane."),
                              QStringLiteral("Password non valida. Riprova."),
                              QStringLiteral("Il codice email è scaduto. Inserisci di nuovo la password: se serve "
                                             "un codice, Zelvane ne invierà uno nuovo."),
                          }));
}

TEST_F(HomeShellVaultExportTest, TheTitleFollowsTheLanguageAndArabicIsMirrored) {
  struct Case {
    const char* language;
    QString title;
    bool rightToLeft;
  };
  // Arabic is the one right-to-left language of the three; the others make sure that the flag is
  // not simply always set.
  const Case cases[] = {
      {"ko", QString::fromUtf8("금고 내보내기 확인"), false},
      {"ar", QString::fromUtf8("تأكيد تصدير الخزنة"), true},
      {"de", QString::fromUtf8("Tresor-Export bestätigen"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    shown_.clear();
    // Set before the export starts, since that is when the texts and the direction are read.
    shell_->setInputs(inputs(c.language));
    // The first dialog already shows all that is compared, so it is cancelled at once.
    answers_ = {kCancel};
    auto outcome = exportNow();
    ASSERT_EQ(failureText(outcome), "no failure");
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].title, c.title);
    EXPECT_EQ(shown_[0].rightToLeft, c.rightToLeft);
  }
}

// Uses the controller alone, without shell, host or scheduler, because the signal arrives during
// the call.
TEST(HomeShellVaultExportDialogTest, TheControllerEndsOnceWithTheTypedTextOrNone) {
  HomeShellVaultExportTexts texts;
  texts.title = QStringLiteral("Confirm Vault export");
  HomeShellVaultExportPasswordDialogController confirmed(texts, QStringLiteral("Invalid password. Try again."), false);
  std::vector<QVariant> answers;
  QObject::connect(&confirmed, &HomeShellVaultExportPasswordDialogController::finished,
                   [&answers](const QVariant& value) { answers.push_back(value); });
  confirmed.confirm(QStringLiteral("pw 1"));
  confirmed.confirm(QStringLiteral("pw 2"));
  confirmed.cancel();
  // Three calls, one signal: the first answer stands, and neither a second text nor a late cancel
  // replaces it.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].toString(), QStringLiteral("pw 1"));
  EXPECT_EQ(confirmed.errorText(), QStringLiteral("Invalid password. Try again."));

  HomeShellVaultExportPasswordDialogController cancelled(texts, QString(), true);
  // The list is used again for the second controller, so the answer of the first one must go.
  answers.clear();
  QObject::connect(&cancelled, &HomeShellVaultExportPasswordDialogController::finished,
                   [&answers](const QVariant& value) { answers.push_back(value); });
  cancelled.cancel();
  // The reverse order: a text that comes after the cancel must not turn it into a confirmation.
  cancelled.confirm(QStringLiteral("pw"));
  ASSERT_EQ(answers.size(), 1u);
  // An invalid variant and not an empty string, which would mean a confirmed empty field.
  EXPECT_FALSE(answers[0].isValid());
}

TEST(HomeShellVaultExportDialogTest, WithoutAHostNoDialogShowsAndTheAnswerIsNone) {
  auto outcome = observe(showHomeShellVaultExportPasswordDialog({}, HomeShellVaultExportTexts{}, QString(), false));
  // Done without any scheduler, because the coroutine returns before it reaches a point where it
  // could suspend.
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(*outcome->value, std::nullopt);
}

}  // namespace
}  // namespace zelvane
