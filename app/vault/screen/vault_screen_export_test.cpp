// The vault screen's export run on virtual time, over a stand-in of the home
// shell's export step: the bar of every outcome (its text and whether it
// offers the unlock-and-export action), nothing on a cancel or after the
// screen went, the busy flag and the progress, a second press ignored while
// one runs, and the action unlocking and then exporting again.
#include "app/vault/screen/vault_screen_export.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QtGlobal>

#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/core/async/launch_detached.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/core/file_system_exception.h"
#include "app/vault/screen/vault_screen_controller.h"
#include "tests/support/debug_lines.h"

namespace zelvane {
namespace {

using std::chrono::seconds;

// The expected sentences below spell this name out, so a change here has to be made there too.
constexpr char kFile[] = "zelvane-vault-20260102-030405.zip";

// An artifact of `assets` assets (and `messages` messages) written.
VaultExportArtifact artifact(std::int64_t assets, std::int64_t skipped, std::int64_t locked = 0,
                             std::int64_t unreadable = 0, std::int64_t pending = 0, std::int64_t messages = 0) {
  // The counts are set independently and none is derived from another: artifact(3, 0, 1) has one
  // locked item and nothing skipped. With messages the total and the asset count differ, as in
  // artifact(3, 0, 0, 0, 0, 1), where exportedCount is 4 and exportedAssetCount is 3. A bar that
  // quoted the total would then be caught.
  VaultExportArtifact a;
  a.fileName = kFile;
  a.path = std::string("/home/owner/") + kFile;
  a.exportedCount = assets + messages;
  a.exportedAssetCount = assets;
  a.exportedMessageCount = messages;
  a.skippedCount = skipped;
  a.lockedCount = locked;
  a.unreadableCount = unreadable;
  a.pendingUploadCount = pending;
  return a;
}

// What one export step answers: an artifact, a cancel, or a failure.
using Outcome = std::variant<VaultExportArtifact, std::nullopt_t, std::exception_ptr>;

// make_exception_ptr stores the static type E, so pass the concrete exception. Passed through a
// base reference it would be sliced, and the handlers that choose the bar by type would miss it.
template <typename E>
Outcome failing(E failure) {
  return std::make_exception_ptr(std::move(failure));
}

// Keeps the action next to its bar, so a test can take it later, even after the controller is
// gone.
struct ShownBar {
  VaultExportSnackBar bar;
  std::function<void()> onAction;
};

// The screen over a stand-in of the export step: each export reports a
// quarter, half and all of its work, one virtual second apart, then answers
// the next outcome.
struct ExportRig {
  // Members are destroyed in reverse order, so the controller goes first and the scheduler, the
  // queue and the records that its callbacks use are still there.
  VirtualScheduler scheduler;
  // Each export takes one entry from the front, so a test queues as many as the exports it
  // expects, in order.
  std::deque<Outcome> outcomes;
  // Every share costs one virtual second, so a run with these three lasts three seconds.
  std::vector<double> reportedShares = {0.25, 0.5, 1.0};
  // One list for exports, prompts and bars, because separate counters could not show their order.
  std::vector<std::string> events;
  int exports = 0;
  int prompts = 0;
  bool promptFails = false;
  std::vector<ShownBar> shown;
  std::unique_ptr<VaultScreenController> controller;

  // Draining the scheduler here lets work queued during construction finish before a test starts
  // to count or to move the clock.
  explicit ExportRig(QString languageCode = QStringLiteral("en")) {
    controller = std::make_unique<VaultScreenController>(inputs(std::move(languageCode)));
    scheduler.runUntilIdle();
  }

  VaultScreenInputs inputs(QString languageCode) {
    VaultScreenInputs in;
    in.languageCode = std::move(languageCode);
    // Both steps capture the rig's address, so the rig must stay where it was built for as long as
    // they can be called.
    in.exportVault = [this](std::function<void(double)> progress) { return runExportStep(std::move(progress)); };
    in.promptAndUnlockVaultKeys = [this]() { return prompt(); };
    return in;
  }

  QCoro::Task<std::optional<VaultExportArtifact>> runExportStep(std::function<void(double)> progress) {
    // Counted before the first wait, so a test sees an export that has started even if it never
    // finishes.
    ++exports;
    events.push_back("export");
    for (const double share : reportedShares) {
      co_await scheduler.sleepFor(seconds(1));
      if (progress) progress(share);
    }
    // An export beyond the queued outcomes ends as an ordinary failure, which would show as a
    // wrong bar instead of reading from an empty queue.
    if (outcomes.empty()) throw StateError("no outcome left");
    // Taken by value, since pop_front destroys the element and a reference to it would dangle.
    const Outcome next = outcomes.front();
    outcomes.pop_front();
    // Thrown inside the coroutine, the failure reaches whoever awaits the task, not the code that
    // merely started it.
    if (const auto* failure = std::get_if<std::exception_ptr>(&next)) std::rethrow_exception(*failure);
    if (std::holds_alternative<std::nullopt_t>(next)) co_return std::nullopt;
    co_return std::optional<VaultExportArtifact>(std::get<VaultExportArtifact>(next));
  }

  QCoro::Task<void> prompt() {
    ++prompts;
    events.push_back("unlock");
    // The two seconds leave a gap between the start and the end of the unlock, in which tests look
    // at the state or destroy the controller. The failure below comes after the wait, so a failed
    // unlock takes just as long as a good one.
    co_await scheduler.sleepFor(seconds(2));
    if (promptFails) throw StateError("wrong password");
  }

  VaultScreenController::ExportSnackBarShow show() {
    // The callback writes into the rig through its address and must not be called after the rig is
    // gone.
    return [this](const VaultExportSnackBar& bar, std::function<void()> onAction) {
      events.push_back("bar");
      shown.push_back(ShownBar{bar, std::move(onAction)});
    };
  }

  // A press of the export control, run until nothing is left to do.
  void press() {
    // Draining finishes everything pending, including a run that was started earlier and is still
    // waiting, not just this press.
    launchDetached(controller->runExport(show()), "test export");
    scheduler.runUntilIdle();
  }
};

// The log line is turned into a std::string, so it has to be an empty literal rather than null
// when no line is expected.
struct OutcomeCase {
  const char* name;
  const char* language;
  Outcome outcome;
  std::optional<VaultExportSnackBar> expected;  // none: nothing shows
  const char* logLine;                          // "" for none
};

// Pins the full wording, so a change to the copy or to a notice has to be matched here.
TEST(VaultScreenExport, EachOutcomeShowsItsOwnBar) {
  const std::string unlockEn = "Unlock and include everything";
  // The numbers differ where a mix-up would matter. artifact(5, 2, 0, 1, 1) has 2 skipped, made up
  // of 1 unreadable and 1 still uploading, and each appears in its own phrase.
  // VaultExportKeysUnavailableException(3, 1, 0) gives 3 locked and 1 uploading, and the zero adds
  // no words. VaultExportPendingUploadsException(2, 1) gives 2 uploading and 1 unreadable. The
  // "nl" case shows the English fallback for a whole bar, and the "messages" cases keep messages
  // out of the count.
  const std::vector<OutcomeCase> cases = {
      {"ready", "en", artifact(3, 0),
       VaultExportSnackBar{"Vault export is ready: 3 assets in zelvane-vault-20260102-030405.zip.", ""}, ""},
      {"messages are not counted as assets", "en", artifact(3, 0, 0, 0, 0, 1),
       VaultExportSnackBar{"Vault export is ready: 3 assets in zelvane-vault-20260102-030405.zip.", ""}, ""},
      {"partial with messages counts the assets", "en", artifact(3, 1, 0, 0, 0, 2),
       VaultExportSnackBar{"Vault export is partial: 3 assets in zelvane-vault-20260102-030405.zip, 1 skipped.", ""},
       ""},
      {"partial with what was withheld", "en", artifact(5, 2, 0, 1, 1),
       VaultExportSnackBar{"Vault export is partial: 5 assets in zelvane-vault-20260102-030405.zip, 2 skipped. "
                           "Unreadable: 1. 1 item is still being uploaded and will be exportable after sync.",
                           ""},
       ""},
      {"partial with two locked offers the action", "en", artifact(4, 2, 2),
       VaultExportSnackBar{"Vault export is partial: 4 assets in zelvane-vault-20260102-030405.zip, 2 skipped. "
                           "Locked on this device: 2.",
                           unlockEn},
       ""},
      {"ready with one locked offers the action", "en", artifact(3, 0, 1),
       VaultExportSnackBar{"Vault export is ready: 3 assets in zelvane-vault-20260102-030405.zip. Locked on this "
                           "device: 1.",
                           unlockEn},
       ""},
      {"keys unavailable", "en", failing(VaultExportKeysUnavailableException(3, 1, 0)),
       VaultExportSnackBar{"Vault export was not completed: the items are locked on this device (3). 1 item is "
                           "still being uploaded and will be exportable after sync.",
                           unlockEn},
       "Zelvane vault export failure type=VaultExportKeysUnavailableException"},
      {"pending uploads", "en", failing(VaultExportPendingUploadsException(2, 1)),
       VaultExportSnackBar{"2 items are still being uploaded and will be exportable after sync. Unreadable: 1.", ""},
       "Zelvane vault export failure type=VaultExportPendingUploadsException"},
      {"no device session", "en", failing(StateError("Device session is required for vault export.")),
       VaultExportSnackBar{"Vault export was not completed. Try again.", ""},
       "Zelvane vault export failure type=StateError"},
      {"another export failure", "en", failing(VaultExportException("Package acquisition changed during export.")),
       VaultExportSnackBar{"Vault export was not completed. Try again.", ""},
       "Zelvane vault export failure type=VaultExportException"},
      {"a failed save", "nl", failing(FileSystemException("Saved export does not match the export", "/x.zip")),
       VaultExportSnackBar{"Vault export was not completed. Try again.", ""},
       "Zelvane vault export failure type=FileSystemException"},
      {"cancelled", "en", std::nullopt, std::nullopt, ""},
      {"French ready with a locked item", "fr", artifact(3, 0, 1),
       VaultExportSnackBar{"L'export du coffre est prêt : 3 actifs dans zelvane-vault-20260102-030405.zip. "
                           "Verrouillés sur cet appareil : 1.",
                           "Déverrouiller et tout inclure"},
       ""},
      {"French keys unavailable", "fr", failing(VaultExportKeysUnavailableException(2, 0, 0)),
       VaultExportSnackBar{"L'export du coffre n'a pas abouti : les éléments sont verrouillés sur cet appareil (2).",
                           "Déverrouiller et tout inclure"},
       "Zelvane vault export failure type=VaultExportKeysUnavailableException"},
      {"German failure", "de", failing(StateError("x")),
       VaultExportSnackBar{"Der Tresorexport wurde nicht abgeschlossen. Versuche es erneut.", ""},
       "Zelvane vault export failure type=StateError"},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the rig, so it is there from the rig's construction until after its
    // destruction. A fresh one for each case keeps the lines of one outcome out of the next.
    DebugLines debug;
    ExportRig rig(QString::fromLatin1(c.language));
    rig.outcomes.push_back(c.outcome);
    rig.press();
    EXPECT_EQ(rig.exports, 1);
    EXPECT_FALSE(rig.controller->exportBusy());
    // A cancel still counts as one export and still clears the busy flag. It differs in showing no
    // bar and, as its empty log line states, in not being logged as a failure.
    if (!c.expected) {
      EXPECT_TRUE(rig.shown.empty());
    } else {
      // A fatal check, because the next lines index the first bar. If it fails, the remaining
      // cases are not run.
      ASSERT_EQ(rig.shown.size(), 1u);
      EXPECT_EQ(rig.shown[0].bar, *c.expected);
      // An action to take exactly when the bar offers one.
      EXPECT_EQ(static_cast<bool>(rig.shown[0].onAction), c.expected->offersUnlockAndExport());
    }
    // The whole list is compared, so an additional line fails the case as much as a missing one.
    const std::vector<std::string> expectedLines =
        std::string(c.logLine).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logLine};
    EXPECT_EQ(debug.lines, expectedLines);
    // Nothing of the failure's own text reaches the log.
    for (const std::string& line : debug.lines) EXPECT_EQ(line.find("Device session"), std::string::npos);
  }
}

TEST(VaultScreenExport, TheBusyFlagAndTheProgressFollowTheRun) {
  ExportRig rig;
  // 1.7 is held to 1.0 and -0.2 to 0.0. NaN compares false with everything, so a plain range check
  // could let it through; it is expected to read as 0.0.
  rig.reportedShares = {0.25, 1.7, -0.2, std::nan(""), 0.5, 1.0};
  rig.outcomes.push_back(artifact(3, 0));
  // Attached after the rig is built, so it counts the signals of the run and none from
  // construction.
  QSignalSpy exportChanges(rig.controller.get(), &VaultScreenController::exportChanged);
  EXPECT_FALSE(rig.controller->exportBusy());
  EXPECT_EQ(rig.controller->exportProgress(), 0.0);

  launchDetached(rig.controller->runExport(rig.show()), "test export");
  // Brings the run to its first wait without moving the clock: busy is already on, but no share
  // has been reported.
  rig.scheduler.settle();
  EXPECT_TRUE(rig.controller->exportBusy());
  EXPECT_EQ(rig.controller->exportProgress(), 0.0);
  std::vector<double> seen;
  // Each second wakes the step for exactly one share. The sixth share is the last, so the run may
  // end within that same advance, and therefore busy is not required at step 5.
  for (int step = 0; step < 6; ++step) {
    rig.scheduler.advanceBy(seconds(1));
    EXPECT_TRUE(rig.controller->exportBusy() || step == 5);
    seen.push_back(rig.controller->exportProgress());
  }
  // Shares outside the bar's range are held to it.
  EXPECT_EQ(seen, (std::vector<double>{0.25, 1.0, 0.0, 0.0, 0.5, 1.0}));
  rig.scheduler.runUntilIdle();
  EXPECT_FALSE(rig.controller->exportBusy());
  EXPECT_EQ(rig.shown.size(), 1u);
  // Busy on, five moves of the share (the repeated 0 is not one), busy off.
  EXPECT_EQ(exportChanges.count(), 7);

  // The next run starts from 0.
  rig.reportedShares = {0.5};
  rig.outcomes.push_back(artifact(3, 0));
  launchDetached(rig.controller->runExport(rig.show()), "test export");
  rig.scheduler.settle();
  // The previous run reached 1.0, so a 0 before the first report shows that none of it carries
  // over.
  EXPECT_EQ(rig.controller->exportProgress(), 0.0);
  EXPECT_TRUE(rig.controller->exportBusy());
  rig.scheduler.runUntilIdle();
}

TEST(VaultScreenExport, ASecondPressWhileOneRunsDoesNothing) {
  ExportRig rig;
  rig.outcomes.push_back(artifact(3, 0));
  // A different asset count marks the second outcome: if the ignored press had exported, this
  // entry would be used up too early, and the last bar below could not say 9.
  rig.outcomes.push_back(artifact(9, 0));
  launchDetached(rig.controller->runExport(rig.show()), "test export");
  // One of the three seconds has passed, so the first run is in the middle of its work when the
  // second press comes.
  rig.scheduler.advanceBy(seconds(1));
  ASSERT_TRUE(rig.controller->exportBusy());
  // This press also drains the first run to its end. The single bar that follows belongs to that
  // run, and the ignored press shows none of its own.
  rig.press();
  EXPECT_EQ(rig.exports, 1);
  ASSERT_EQ(rig.shown.size(), 1u);
  EXPECT_EQ(rig.shown[0].bar.text, "Vault export is ready: 3 assets in zelvane-vault-20260102-030405.zip.");

  // Once it ended, a press exports again.
  rig.press();
  EXPECT_EQ(rig.exports, 2);
  ASSERT_EQ(rig.shown.size(), 2u);
  EXPECT_EQ(rig.shown[1].bar.text, "Vault export is ready: 9 assets in zelvane-vault-20260102-030405.zip.");
}

// Describes the first export and the unlock; the second export has the same outcome in every case,
// 5 assets and nothing withheld.
struct ActionCase {
  const char* name;
  Outcome first;
  bool promptFails;
};

// The full course takes eight virtual seconds: three for the first export, two for the unlock and
// three for the second export. The two ways to get an action, a refusal and a partial artifact,
// must lead to the same sequence, and so must an unlock that throws.
TEST(VaultScreenExport, TheActionUnlocksThenExportsAgainAndShowsItsOwnBar) {
  const std::vector<ActionCase> cases = {
      {"after a keys-unavailable refusal", failing(VaultExportKeysUnavailableException(2, 0, 0)), false},
      {"after an export with locked items", artifact(3, 1, 2), false},
      // The unlock's failure is the unlock's to report; the export runs again.
      {"when the unlock fails", failing(VaultExportKeysUnavailableException(2, 0, 0)), true},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRig rig;
    rig.promptFails = c.promptFails;
    rig.outcomes.push_back(c.first);
    rig.outcomes.push_back(artifact(5, 0));
    rig.press();
    ASSERT_EQ(rig.shown.size(), 1u);
    ASSERT_TRUE(rig.shown[0].onAction);
    // Showing the bar must not prompt by itself; the unlock belongs to the owner's press.
    EXPECT_EQ(rig.prompts, 0);

    // The call returns before the work is done. Settling then starts the prompt and leaves it in
    // its two-second wait.
    rig.shown[0].onAction();
    rig.scheduler.settle();
    EXPECT_EQ(rig.prompts, 1);
    // The export waits for the unlock to end.
    EXPECT_EQ(rig.exports, 1);
    // The busy flag covers the export and not the unlock before it, so it is off while the prompt
    // is open.
    EXPECT_FALSE(rig.controller->exportBusy());
    rig.scheduler.runUntilIdle();
    EXPECT_EQ(rig.exports, 2);
    // The order matters here: two exports and one prompt would also add up if the second export
    // had run ahead of the unlock.
    EXPECT_EQ(rig.events, (std::vector<std::string>{"export", "bar", "unlock", "export", "bar"}));
    ASSERT_EQ(rig.shown.size(), 2u);
    // With no locked items in the second artifact the label is empty, so the offer does not come
    // back once everything was included.
    EXPECT_EQ(rig.shown[1].bar,
              (VaultExportSnackBar{"Vault export is ready: 5 assets in zelvane-vault-20260102-030405.zip.", ""}));
  }
}

// Destroys the controller at three different moments. Its pending work is drained afterwards each
// time, because a late continuation that still reached for the controller would do so then.
TEST(VaultScreenExport, NothingShowsOnceTheScreenWent) {
  {
    // Gone during the export.
    ExportRig rig;
    // This refusal would normally put up a bar with an action, so an empty list means that the bar
    // was held back and not that there was nothing to say.
    rig.outcomes.push_back(failing(VaultExportKeysUnavailableException(2, 0, 0)));
    launchDetached(rig.controller->runExport(rig.show()), "test export");
    rig.scheduler.advanceBy(seconds(1));
    // Two shares and the refusal are still due at this point, while the run is suspended inside
    // the export step.
    rig.controller.reset();
    rig.scheduler.runUntilIdle();
    EXPECT_EQ(rig.exports, 1);
    EXPECT_TRUE(rig.shown.empty());
  }
  {
    // Gone during the unlock the action started: no second export.
    ExportRig rig;
    // The one locked item gives the first bar its action. The second artifact is queued so that an
    // unwanted export would have a proper result to show.
    rig.outcomes.push_back(artifact(1, 0, 1));
    rig.outcomes.push_back(artifact(2, 0));
    rig.press();
    ASSERT_EQ(rig.shown.size(), 1u);
    rig.shown[0].onAction();
    rig.scheduler.settle();
    EXPECT_EQ(rig.prompts, 1);
    // The prompt has started and is still waiting, so the second export has not begun; what is
    // left of the chain must stop before it.
    rig.controller.reset();
    rig.scheduler.runUntilIdle();
    EXPECT_EQ(rig.exports, 1);
    EXPECT_EQ(rig.shown.size(), 1u);
  }
  {
    // The action taken after the screen went does nothing.
    ExportRig rig;
    rig.outcomes.push_back(artifact(1, 0, 1));
    rig.press();
    ASSERT_EQ(rig.shown.size(), 1u);
    // The action lives on in the rig after the controller is destroyed, so it has to notice by
    // itself that its controller is gone. A raw pointer to the controller inside it would dangle
    // at the call below.
    const std::function<void()> action = rig.shown[0].onAction;
    rig.controller.reset();
    action();
    rig.scheduler.runUntilIdle();
    EXPECT_EQ(rig.prompts, 0);
    EXPECT_EQ(rig.exports, 1);
  }
}

TEST(VaultScreenExport, TheExportIsOfferedExactlyWhenItsInputIsSet) {
  ExportRig rig;
  EXPECT_TRUE(rig.controller->exportAvailable());
  // Watches the general signal, not the one for busy and progress, since availability changes with
  // the inputs.
  QSignalSpy changes(rig.controller.get(), &VaultScreenController::changed);
  VaultScreenInputs without = rig.inputs(QStringLiteral("en"));
  // Assigning nullptr empties the std::function, and an empty one is what marks the export as not
  // available.
  without.exportVault = nullptr;
  rig.controller->setInputs(without);
  EXPECT_FALSE(rig.controller->exportAvailable());
  EXPECT_EQ(changes.count(), 1);
  // Pressed anyway: the failure's bar, not a crash.
  rig.press();
  ASSERT_EQ(rig.shown.size(), 1u);
  EXPECT_EQ(rig.shown[0].bar.text, "Vault export was not completed. Try again.");
  // Setting the step again brings the offer back, even after a failed press, and the signal comes
  // once for each of the two switches.
  rig.controller->setInputs(rig.inputs(QStringLiteral("en")));
  EXPECT_TRUE(rig.controller->exportAvailable());
  EXPECT_EQ(changes.count(), 2);
}

TEST(VaultScreenExport, TheActionLabelInEachLanguage) {
  // The labels are written out again instead of being read from the table, so an accidental edit
  // there fails here. The last two rows pin the fallback: "nl" has no entry, and "pt-BR" gets
  // English rather than Portuguese, because the region is not stripped. A caller that wants the
  // Portuguese label has to pass "pt".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"ar", "فتح القفل وتضمين كل شيء"},
      {"de", "Entsperren und alles einschließen"},
      {"en", "Unlock and include everything"},
      {"es", "Desbloquear e incluir todo"},
      {"fr", "Déverrouiller et tout inclure"},
      {"it", "Sblocca e includi tutto"},
      {"ja", "ロックを解除してすべて含める"},
      {"ko", "잠금 해제 후 모두 포함"},
      {"pt", "Desbloquear e incluir tudo"},
      {"ru", "Разблокировать и включить всё"},
      {"zh", "解锁并包含全部内容"},
      {"nl", "Unlock and include everything"},
      {"pt-BR", "Unlock and include everything"},
  };
  for (const auto& [language, label] : cases) {
    SCOPED_TRACE(language);
    EXPECT_EQ(vaultUnlockAndExportLabel(language), label);
  }
}

}  // namespace
}  // namespace zelvane
