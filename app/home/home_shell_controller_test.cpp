// The home shell's own state: the destinations, the opening destination and
// the level-2 prompt rules, the update rules of a rebuild (coordinator
// restart, owed refresh), the seal prompt, the generation tests and the page
// factory table. The check-in and the owner changes have their own tests;
// the shell over the root is tested in the root's end-to-end test.
#include "app/home/home_shell_controller.h"

#include <gtest/gtest.h>

#include <QUrl>

#include "app/core/async/scheduler_fake.h"
#include "app/core/clock_fake.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/home/heartbeat/heartbeat_screen_controller.h"
#include "app/home/shell_chrome_model.h"
#include "app/root/zelvane_app_state.h"
#include "tests/support/scripted_api_client.h"

namespace zelvane {
namespace {

// Builds inputs over one shared view model and counts what the shell reports back to the root.
class HomeShellControllerTest : public ::testing::Test {
 protected:
  // Leaves out the API client, so no coordinator starts unless a test adds one. Messenger and
  // session runtime are not set here either.
  HomeShellInputs inputs(bool level2 = false) {
    HomeShellInputs in;
    // A new adapter per call over the same appState_, so passing inputs() to setInputs again does
    // not count as another view model.
    in.appState = std::make_shared<HomeShellAppStateModel<ZelvaneAppState>>(appState_);
    in.locale = ZelvaneLocale(QStringLiteral("en"));
    in.onLocaleChanged = [this](ZelvaneLocale locale) { chosenLocales_.push_back(locale.languageCode()); };
    // Copied at this moment, while the callback below reads generation_ live. Changing generation_
    // after the shell is built therefore makes the shell's own generation outdated.
    in.authenticationGeneration = generation_;
    in.currentAuthenticationGeneration = [this] { return generation_; };
    in.generateIdempotencyKey = [] { return std::string("00000000-0000-4000-8000-000000000001"); };
    in.level2CheckInRecommended = level2;
    in.clearLevel2CheckInRecommended = [this] { ++level2Clears_; };
    in.onSignOut = [this] { ++signOuts_; };
    in.clock = &clock_;
    in.scheduler = &scheduler_;
    return in;
  }

  // Declared before appState_, which is constructed from it; members are initialised in
  // declaration order.
  FakeClock clock_{UtcInstant::fromSeconds(1780000000)};
  VirtualScheduler scheduler_{UtcInstant::fromSeconds(1780000000)};
  ZelvaneAppState appState_{clock_};
  std::int64_t generation_ = 4;
  int level2Clears_ = 0;
  int signOuts_ = 0;
  std::vector<QString> chosenLocales_;
};

TEST_F(HomeShellControllerTest, TheSevenDestinationsInTheirOrder) {
  const char* labels[] = {
      "Home", "Vault", "Beneficiaries", "Heartbeat", "Profile", "Channels & Notifications", "Support & Tickets"};
  // The two secondary destinations have no semantic label, so their entries are empty strings.
  const char* semantics[] = {"Open Home", "Open Vault", "Open Beneficiaries", "Open Heartbeat", "Open Profile", "", ""};
  const char* glyphs[] = {"home", "vault", "heirs", "pulse", "user", "bellRing", "lifeBuoy"};
  const auto destinations =
      homeShellDestinations(ZelvaneLocalizations::lookup(ZelvaneLocale("en")), QStringLiteral("en"));
  for (int i = 0; i < kHomeShellDestinationCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(destinations[i].label.toStdString(), labels[i]);
    EXPECT_EQ(destinations[i].semanticLabel.toStdString(), semantics[i]);
    EXPECT_EQ(destinations[i].glyph.toStdString(), glyphs[i]);
    // Channels and Support are secondary under Profile: the dock has no item for them.
    EXPECT_EQ(destinations[i].secondary, i >= 5);
    EXPECT_EQ(destinations[i].parentIndex, i >= 5 ? kHomeShellProfileIndex : -1);
    EXPECT_EQ(destinations[i].key.toStdString(), i == 0 ? "home-shell-home-navigation" : "");
  }
  // The channels and support labels follow the language of the shell, English
  // for a language they lack.
  HomeShellInputs italian = inputs();
  // Italian shows that the shell's locale, and not the English lookup above, decides the labels.
  italian.locale = ZelvaneLocale(QStringLiteral("it"));
  HomeShellController shell(italian);
  const QVariantList shown = shell.destinations();
  // Stops the test before shown[5] could read past a shorter list.
  ASSERT_EQ(shown.size(), 7);
  EXPECT_EQ(shown[5].toMap().value("label").toString(), shellChromeChannelsLabel(QStringLiteral("it")));
  EXPECT_EQ(shell.destinationTitle(3), ZelvaneLocalizations::lookup(ZelvaneLocale("it")).heartbeatTab());
  // Index 7 is one past the last destination.
  EXPECT_TRUE(shell.destinationTitle(7).isEmpty());
}

// Follows the prompt through both sources: the flag given by the root and the value applied from
// the server. A dismissal holds against a repeat of the same server value and ends when that value
// changes.
TEST_F(HomeShellControllerTest, TheLevel2FlagOpensOnHeartbeatAndADismissalStandsUntilTheServerValueChanges) {
  HomeShellController shell(inputs(/*level2=*/true));
  EXPECT_EQ(shell.selectedIndex(), kHomeShellHeartbeatIndex);
  EXPECT_TRUE(shell.showLevel2CheckInPrompt());
  ASSERT_NE(shell.heartbeat(), nullptr);
  EXPECT_TRUE(shell.heartbeat()->showLevel2Prompt());

  // The heartbeat screen's dismissal hides the prompt and clears the root's flag.
  shell.heartbeat()->dismissLevel2CheckInPrompt();
  EXPECT_FALSE(shell.showLevel2CheckInPrompt());
  EXPECT_FALSE(shell.heartbeat()->showLevel2Prompt());
  EXPECT_EQ(level2Clears_, 1);

  // The server read the same (unset) value: the dismissal stands.
  shell.shared()->applyLevel2CheckInRecommended(false);
  EXPECT_FALSE(shell.showLevel2CheckInPrompt());
  // A changed server value brings the prompt back.
  shell.shared()->applyLevel2CheckInRecommended(true);
  EXPECT_TRUE(shell.showLevel2CheckInPrompt());
  // The heartbeat screen holds its own copy of the flag, which it gets in rebuild(); checking both
  // shows that the change reached it.
  EXPECT_TRUE(shell.heartbeat()->showLevel2Prompt());
  // The same value again after a second dismissal changes nothing.
  shell.shared()->dismissLevel2CheckInPrompt();
  shell.shared()->applyLevel2CheckInRecommended(true);
  EXPECT_FALSE(shell.showLevel2CheckInPrompt());
  // One clear for each of the two dismissals; applying a server value adds none.
  EXPECT_EQ(level2Clears_, 2);
}

// The prompt is first raised by the server value and dismissed, with the root's flag unset
// throughout, so that the later change from unset to set is the one thing that can bring it back.
TEST_F(HomeShellControllerTest, TheRootFlagTurningOnShowsADismissedPromptAgain) {
  HomeShellController shell(inputs());
  EXPECT_EQ(shell.selectedIndex(), kHomeShellHomeIndex);
  EXPECT_FALSE(shell.showLevel2CheckInPrompt());
  shell.shared()->applyLevel2CheckInRecommended(true);
  shell.shared()->dismissLevel2CheckInPrompt();
  EXPECT_FALSE(shell.showLevel2CheckInPrompt());
  // Set and still set: nothing changes; unset to set: the prompt shows.
  shell.setInputs(inputs(false));
  EXPECT_FALSE(shell.showLevel2CheckInPrompt());
  shell.setInputs(inputs(true));
  EXPECT_TRUE(shell.showLevel2CheckInPrompt());
  // Set to set resets nothing, and since there was no dismissal in between, the prompt stays
  // visible.
  shell.setInputs(inputs(true));
  EXPECT_TRUE(shell.showLevel2CheckInPrompt());
  // The selection survives rebuilds: the flag only picks the first destination.
  EXPECT_EQ(shell.selectedIndex(), kHomeShellHomeIndex);
}

// shared outlives the inner block, as it would in a page or task that still holds it. The
// dismissal must reach the root although the rebuild hook finds no controller.
TEST_F(HomeShellControllerTest, ADismissalAfterTheShellWentStillClearsTheRootFlag) {
  std::shared_ptr<HomeShellShared> shared;
  {
    HomeShellController shell(inputs(true));
    shared = shell.shared();
  }
  EXPECT_FALSE(shared->mounted());
  shared->dismissLevel2CheckInPrompt();
  EXPECT_EQ(level2Clears_, 1);
}

TEST_F(HomeShellControllerTest, SelectionTakesOnlyANewIndexInRange) {
  HomeShellController shell(inputs());
  int changes = 0;
  // Connected after construction, so the signal from the constructor's own rebuild is not counted.
  QObject::connect(&shell, &HomeShellController::changed, [&changes] { ++changes; });
  // Below the range, one past it, and the destination already selected.
  for (const int index : {-1, 7, 0}) shell.selectDestination(index);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(shell.selectedIndex(), 0);
  shell.selectDestination(kHomeShellChannelsIndex);
  EXPECT_EQ(shell.selectedIndex(), kHomeShellChannelsIndex);
  EXPECT_EQ(changes, 1);
  // Rebuilding with inputs that recommend no check-in must not move the selection back to Home.
  shell.setInputs(inputs());
  EXPECT_EQ(shell.selectedIndex(), kHomeShellChannelsIndex);
}

// The expected numbers in the rows are running totals, not the refreshes caused by that row.
TEST_F(HomeShellControllerTest, HomeAndProfileShownAgainAskForTheServersDevices) {
  HomeShellInputs in = inputs();
  int refreshes = 0;
  in.refreshAuthorizedDevices = [&refreshes] { ++refreshes; };
  HomeShellController shell(in);
  struct Row {
    int index;
    int refreshes;
  };
  // Home is shown already; the other destinations show no devices.
  const Row rows[] = {{kHomeShellHomeIndex, 0},    {kHomeShellVaultIndex, 0},     {kHomeShellHomeIndex, 1},
                      {kHomeShellProfileIndex, 2}, {kHomeShellHeartbeatIndex, 2}, {kHomeShellSupportIndex, 2},
                      {kHomeShellProfileIndex, 3}};
  // The order of the rows matters: the second Home row counts since Vault was chosen before it,
  // and the last Profile row since Support was.
  for (const Row& row : rows) {
    shell.selectDestination(row.index);
    EXPECT_EQ(refreshes, row.refreshes) << row.index;
  }
}

// The rows build on one another: each starts from the inputs the previous one left, so a row must
// differ from its predecessor in just the property it names.
TEST_F(HomeShellControllerTest, TheCoordinatorRestartsOnlyForAnotherViewModelOrApiClient) {
  // The clients and the second view model are declared before the shell and so are destroyed after
  // it; the coordinator keeps a plain pointer to the client.
  test::ScriptedApiClient apiA(scheduler_);
  test::ScriptedApiClient apiB(scheduler_);
  ZelvaneAppState otherState(clock_);
  HomeShellInputs first = inputs();
  first.apiClient = apiA.api.get();
  HomeShellController shell(first);
  ASSERT_NE(shell.releaseSealCoordinator(), nullptr);

  struct Row {
    const char* change;
    std::function<void(HomeShellInputs&)> apply;
    bool restarts;
  };
  const Row rows[] = {
      {"locale", [](HomeShellInputs& in) { in.locale = ZelvaneLocale(QStringLiteral("fr")); }, false},
      {"level-2 flag", [](HomeShellInputs& in) { in.level2CheckInRecommended = true; }, false},
      {"generation", [](HomeShellInputs& in) { in.authenticationGeneration = 9; }, false},
      // A fresh adapter over the same view model is the same view model.
      {"same view model, new adapter", [](HomeShellInputs&) {}, false},
      {"api client", [&](HomeShellInputs& in) { in.apiClient = apiB.api.get(); }, true},
      {"view model",
       [&](HomeShellInputs& in) {
         in.apiClient = apiB.api.get();
         in.appState = std::make_shared<HomeShellAppStateModel<ZelvaneAppState>>(otherState);
       },
       true},
  };
  HomeShellInputs current = first;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    // Holding the old coordinator keeps it alive for isDisposed(), and rules out a new one being
    // created at the same address, which would spoil the comparison.
    const std::shared_ptr<Z7ReleaseSealCoordinator> before = shell.releaseSealCoordinator();
    HomeShellInputs next = current;
    // Wraps the same view model anew for each row, so a comparison of adapter addresses in
    // setInputs would fail the rows that expect no restart.
    next.appState = std::make_shared<HomeShellAppStateModel<ZelvaneAppState>>(appState_);
    // Keeps the second view model once it is in use; without this, a row added after the last one
    // would switch back to appState_ and restart for that reason.
    if (current.appState && current.appState->identity() == &otherState) next.appState = current.appState;
    row.apply(next);
    shell.setInputs(next);
    current = next;
    if (row.restarts) {
      EXPECT_NE(shell.releaseSealCoordinator(), before);
      EXPECT_TRUE(before->isDisposed());
    } else {
      EXPECT_EQ(shell.releaseSealCoordinator(), before);
      EXPECT_FALSE(before->isDisposed());
    }
  }
  const std::shared_ptr<Z7ReleaseSealCoordinator> last = shell.releaseSealCoordinator();
  {
    // Disposal stops it.
    auto owned = std::make_unique<HomeShellController>(current);
    const std::shared_ptr<Z7ReleaseSealCoordinator> own = owned->releaseSealCoordinator();
    owned.reset();
    EXPECT_TRUE(own->isDisposed());
  }
  EXPECT_FALSE(last->isDisposed());
}

TEST_F(HomeShellControllerTest, TheSealPromptNeedsAMessengerAndItsActionSelectsHeartbeatWhileTheShellStands) {
  // Declared outside the block so that its bars remain after the shell is destroyed.
  ZdsSnackBarMessenger messenger;
  {
    HomeShellController shell(inputs());
    EXPECT_FALSE(shell.showReleaseSealPrompt());
    EXPECT_FALSE(messenger.showing());

    HomeShellInputs withMessenger = inputs();
    withMessenger.messenger = &messenger;
    // The messenger is read from the current inputs when the prompt is shown, so one supplied
    // after construction is enough.
    shell.setInputs(withMessenger);
    EXPECT_TRUE(shell.showReleaseSealPrompt());
    ASSERT_TRUE(messenger.showing());
    EXPECT_EQ(messenger.message(), QStringLiteral("You have unsealed changes: seal them now"));
    EXPECT_EQ(messenger.actionLabel(), QStringLiteral("Seal now"));
    EXPECT_EQ(messenger.key(), QStringLiteral("z7-release-seal-prompt"));
    EXPECT_EQ(messenger.actionKey(), QStringLiteral("z7-release-seal-prompt-action"));
    // Home is selected up to here, so the move to Heartbeat comes from the action.
    messenger.triggerAction();
    EXPECT_EQ(shell.selectedIndex(), kHomeShellHeartbeatIndex);

    // Another language picks its own text; a language without one gets English.
    withMessenger.locale = ZelvaneLocale(QStringLiteral("it"));
    shell.setInputs(withMessenger);
    // Back to Home first, so Heartbeat is not the selected destination when the second prompt is
    // shown.
    shell.selectDestination(kHomeShellHomeIndex);
    EXPECT_TRUE(shell.showReleaseSealPrompt());
  }
  // After the shell went, the action of a bar still shown does nothing.
  while (messenger.showing()) {
    // Earlier bars may still be ahead; they are hidden until the Italian prompt, created by the
    // destroyed shell, is the one showing.
    if (messenger.message() == QStringLiteral("Hai modifiche non sigillate: sigillale ora")) break;
    messenger.hideCurrent();
  }
  ASSERT_TRUE(messenger.showing());
  // The action's weak pointer is null by now. The test passes if this call returns without
  // touching the destroyed shell.
  messenger.triggerAction();
}

TEST_F(HomeShellControllerTest, TheGenerationTests) {
  auto shell = std::make_unique<HomeShellController>(inputs());
  const std::shared_ptr<HomeShellShared> shared = shell->shared();
  // Taken while the generation is 4, and compared below with the shell's own test under the same
  // changes.
  const std::function<bool()> captured = shell->captureAuthentication();
  EXPECT_TRUE(shared->isCurrentAuthentication(4));
  EXPECT_FALSE(shared->isCurrentAuthentication(3));
  EXPECT_TRUE(captured());
  generation_ = 5;
  // The root moved on: the build's generation is no longer current.
  EXPECT_FALSE(shared->isCurrentAuthentication(4));
  // 5 is the root's live value, but the shell was built with 4, so neither number passes: the
  // build and the root have to agree.
  EXPECT_FALSE(shared->isCurrentAuthentication(5));
  EXPECT_FALSE(captured());
  // Restored so that being unmounted is the sole reason for the next failure.
  generation_ = 4;
  shell.reset();
  // Unmounted: the shell's test fails, the captured one holds on the generation alone.
  EXPECT_FALSE(shared->isCurrentAuthentication(4));
  EXPECT_TRUE(captured());
}

// Vault alone gets a factory here; made counts how often it runs.
TEST_F(HomeShellControllerTest, PagesComeFromTheFactoryTableOrShowTheirTitle) {
  HomeShellPageFactories pages;
  int made = 0;
  pages[kHomeShellVaultIndex] =
      HomeShellPage{QUrl(QStringLiteral("qrc:/test/VaultPage.qml")), [&made](HomeShellController& shell) -> QObject* {
                      ++made;
                      auto* page = new QObject(&shell);
                      page->setObjectName(QStringLiteral("vault-page"));
                      return page;
                    }};
  HomeShellController shell(inputs(), std::move(pages));
  // The controller exists as soon as the shell does, before anyone asks for it.
  EXPECT_EQ(made, 1);
  EXPECT_EQ(shell.pageView(kHomeShellVaultIndex), QUrl(QStringLiteral("qrc:/test/VaultPage.qml")));
  QObject* page = shell.pageController(kHomeShellVaultIndex);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->parent(), &shell);
  // The same object and an unchanged count show that the factory is not run a second time.
  EXPECT_EQ(shell.pageController(kHomeShellVaultIndex), page);
  EXPECT_EQ(made, 1);
  // -1 and 7 are out of range; the others are valid destinations without a factory. Both cases
  // give an empty view and no controller.
  for (const int index : {-1, 0, 2, 4, 5, 6, 7}) {
    EXPECT_TRUE(shell.pageView(index).isEmpty()) << index;
    EXPECT_EQ(shell.pageController(index), nullptr) << index;
  }
}

TEST_F(HomeShellControllerTest, TheChromeFollowsEveryRebuildAndItsControlsReachTheRoot) {
  HomeShellController shell(inputs());
  EXPECT_EQ(shell.chrome().signOutLabel(), QStringLiteral("Sign out"));
  const QString online = shell.chrome().syncLabel();
  // Changes the view model directly, without telling the shell, so the label must stay as it was
  // until setInputs rebuilds.
  appState_.updateNetworkConnectivity(false);
  // The chrome reads the view model at a rebuild, not before.
  EXPECT_EQ(shell.chrome().syncLabel(), online);
  // Nothing in the inputs differs, yet rebuild() still runs and reads the chrome's values again.
  shell.setInputs(inputs());
  EXPECT_NE(shell.chrome().syncLabel(), online);
  HomeShellInputs italian = inputs();
  italian.locale = ZelvaneLocale(QStringLiteral("it"));
  shell.setInputs(italian);
  EXPECT_EQ(shell.chrome().signOutLabel(), QStringLiteral("Esci"));

  shell.chooseLocale(QStringLiteral("fr"));
  // An empty tag is dropped before the callback, so a single choice is recorded.
  shell.chooseLocale(QString());
  ASSERT_EQ(chosenLocales_.size(), 1u);
  EXPECT_EQ(chosenLocales_[0], QStringLiteral("fr"));
  shell.signOut();
  // Checked right after the call and without advancing the scheduler: with nothing queued, the
  // sign-out reaches the root before signOut() returns.
  EXPECT_EQ(signOuts_, 1);
}

}  // namespace
}  // namespace zelvane
