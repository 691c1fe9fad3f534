/*
 * Drives the page's controller and its app-lock section through a rig of fakes, without rendering
 * a view. A test first sets the fake model, lock or export outcome, then opens the page, calls it
 * as the view would, and runs the rig's scheduler until the waiting work is finished. The results
 * are read from the page's getters and from what the fakes recorded: snack bars, opened pages,
 * lock requests and saved choices. Some tests destroy the page before the scheduler runs, to check
 * that a late result finds no page to act on.
 */
#include "app/settings/profile/profile_page.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/async/run_to_completion.h"
#include "app/settings/profile/profile_page_rig_fake.h"

namespace zelvane {
namespace {

using test::ProfilePageRig;

// The count goes into both the total and the asset count, so the artifact stands for an export
// without messages.
VaultExportArtifact exported(std::int64_t count, std::int64_t skipped) {
  VaultExportArtifact artifact;
  artifact.fileName = "zelvane-vault-20261228-210000.zip";
  artifact.exportedCount = count;
  artifact.exportedAssetCount = count;
  artifact.skippedCount = skipped;
  return artifact;
}

TEST(ProfilePage, WithoutHostedSectionsThePageShowsItsOwnFourInOrderAndInTheirColumns) {
  ProfilePageRig rig;
  ProfilePage& page = rig.open();
  // The other five sections are absent when nothing hosts them, and the columns below leave them
  // out too, without leaving a gap.
  EXPECT_EQ(page.sections(), (QStringList{"authorizedDevices", "recoveryContacts", "appLock", "syncAndExport"}));
  EXPECT_EQ(page.leftSections(), QStringList{"authorizedDevices"});
  EXPECT_EQ(page.rightSections(), (QStringList{"recoveryContacts", "appLock", "syncAndExport"}));
  // Asking for a section that is not hosted is allowed: it gives an empty view and a null
  // controller.
  EXPECT_TRUE(page.sectionView(QStringLiteral("referral")).isEmpty());
  EXPECT_EQ(page.sectionController(QStringLiteral("referral")), nullptr);
}

TEST(ProfilePage, CountsAndRowsFollowTheViewModelAtEveryRefresh) {
  ProfilePageRig rig;
  ProfilePage& page = rig.open();
  EXPECT_EQ(page.devicesTitle(), QStringLiteral("Authorized devices · 0"));
  EXPECT_TRUE(page.deviceRowValues().empty());
  EXPECT_EQ(page.email(), QStringLiteral("ada@example.test"));

  for (int i = 0; i < 5; ++i) {
    AuthorizedDevice d;
    d.id = "d" + std::to_string(i);
    d.name = "Device " + std::to_string(i);
    rig.model->devices.push_back(d);
  }
  // The model keeps this count apart from the device list, so both have to be set to 5.
  rig.model->chrome.activeDeviceCount = 5;
  rig.model->assets = 7;
  rig.model->people = 2;
  rig.model->emailValue.reset();
  rig.model->chrome.kycStatus = ZelvaneKycOperationalStatus::verified;
  page.refresh();
  EXPECT_EQ(page.devicesTitle(), QStringLiteral("Authorized devices · 5"));
  // The list stops at three rows while the title goes on counting all five devices.
  EXPECT_EQ(page.deviceRowValues().size(), 3u);
  EXPECT_EQ(page.stats().at(0).toMap().value("value").toString(), QStringLiteral("7"));
  EXPECT_EQ(page.stats().at(1).toMap().value("value").toString(), QStringLiteral("2"));
  EXPECT_EQ(page.stats().at(2).toMap().value("value").toString(), QStringLiteral("5"));
  // The getter returns a plain string, so a missing e-mail arrives here as an empty one.
  EXPECT_EQ(page.email(), QString());
  EXPECT_TRUE(page.verified());
  EXPECT_EQ(page.badge(), QStringLiteral("Badge 2"));
}

TEST(ProfilePage, ExportOutcomesShowTheirSnackBarsAndACancelShowsNothing) {
  struct Case {
    const char* name;
    // The outcome is a function so that a case can return an artifact, return nothing for a
    // cancel, or throw.
    std::function<std::optional<VaultExportArtifact>()> outcome;
    std::vector<QString> snacks;
  };
  const Case cases[] = {
      {"three exported",
       [] { return std::optional(exported(3, 0)); },
       {QStringLiteral("ready[en] 3 in zelvane-vault-20261228-210000.zip")}},
      {"two skipped",
       [] { return std::optional(exported(3, 2)); },
       {QStringLiteral("Vault export is partial: 3 assets ready, skipped packages: 2.")}},
      {"cancelled", [] { return std::optional<VaultExportArtifact>(); }, {}},
      {"failed",
       []() -> std::optional<VaultExportArtifact> { throw VaultExportException("Vault export is not available."); },
       {QStringLiteral("The vault export failed. Try again.")}},
  };
  for (const Case& c : cases) {
    // A new rig for each case starts with an empty snack list, so the comparison sees the texts of
    // this export alone.
    ProfilePageRig rig;
    rig.exportOutcome = c.outcome;
    ProfilePage& page = rig.open();
    rig.scheduler.runTaskUntilIdle(ProfilePage::runProfileExport(&page));
    EXPECT_EQ(rig.snacks, c.snacks) << c.name;
  }
}

TEST(ProfilePage, AnExportThatEndsAfterThePageWentShowsNothing) {
  // Both endings are tried, because success and failure each have a snack bar of their own that
  // must stay away.
  for (bool fails : {false, true}) {
    ProfilePageRig rig;
    rig.exportOutcome = [fails]() -> std::optional<VaultExportArtifact> {
      if (fails) throw std::runtime_error("broken");
      return exported(1, 0);
    };
    rig.open();
    auto outcome = observe(ProfilePage::runProfileExport(rig.page.get()));
    // The page is destroyed after the export was started and before the scheduler runs, so the
    // export ends without its page.
    rig.page.reset();
    rig.scheduler.runUntilIdle();
    // The task must still come to its end, also when the export throws. Without this check an
    // export that hung would pass as one that showed nothing.
    EXPECT_TRUE(outcome->done);
    EXPECT_TRUE(rig.snacks.empty()) << fails;
  }
}

TEST(ProfilePage, TheDevicesContactsAndPairingControlsOpenTheirPages) {
  ProfilePageRig rig;
  ProfilePage& page = rig.open();
  page.openDevices();
  // Pairing is opened twice, so its count of 2 differs from the other two and a mixed-up callback
  // shows.
  page.openPairing();
  page.openPairing();
  page.openChannels();
  EXPECT_EQ(rig.devicesOpened, 1);
  EXPECT_EQ(rig.pairingOpened, 2);
  EXPECT_EQ(rig.channelsOpened, 1);
}

TEST(ProfileAppLockSection, AnUninitialisedOrUnsupportedControllerShowsTheUnavailableGroup) {
  struct Case {
    const char* name;
    bool initialized;
    bool supported;
    bool available;
    int initializeCalls;
  };
  // The first case has a supported lock that is not initialised yet: opening the page asks for the
  // initialization once, and the section stays unavailable at that point. An initialised lock is
  // not initialised again.
  for (const Case& c : {Case{"not initialised", false, true, false, 1}, Case{"unsupported", true, false, false, 0},
                        Case{"supported", true, true, true, 0}}) {
    ProfilePageRig rig;
    rig.appLock->isInitialized = c.initialized;
    rig.appLock->isSupported = c.supported;
    ProfilePage& page = rig.open();
    EXPECT_EQ(page.appLock()->available(), c.available) << c.name;
    EXPECT_EQ(rig.appLock->initializeCalls, c.initializeCalls) << c.name;
    // The toggle is called even when the section is unavailable. It must then be ignored without a
    // request to the lock.
    page.appLock()->toggle(true);
    rig.scheduler.runUntilIdle();
    EXPECT_EQ(rig.appLock->requests.size(), c.available ? 1u : 0u) << c.name;
  }
  ProfilePageRig rig;
  EXPECT_EQ(rig.open().appLock()->unavailableLabel(), QStringLiteral("Not available"));
  ProfilePageRig none;
  ProfilePageInputs inputs = none.inputs();
  // A page without any lock controller still has its app-lock section, which reports itself as
  // unavailable, so callers need no null check for it.
  inputs.appLock.reset();
  EXPECT_FALSE(none.open(std::move(inputs)).appLock()->available());
}

TEST(ProfileAppLockSection, ASecondTapWhileTheFirstWaitsIsIgnoredAndTheChoiceIsRecorded) {
  ProfilePageRig rig;
  ProfilePage& page = rig.open();
  ProfileAppLockSection& lock = *page.appLock();
  lock.toggle(true);
  // The section is busy as soon as toggle() returns, before the scheduler has run. That closes it
  // to the two taps that follow.
  EXPECT_TRUE(lock.busy());
  lock.toggle(false);
  lock.toggle(true);
  rig.scheduler.runUntilIdle();
  // The later taps are dropped, not queued: one request remains, and it carries the first tap's
  // value.
  ASSERT_EQ(rig.appLock->requests.size(), 1u);
  EXPECT_EQ(rig.appLock->requests[0], std::make_pair(true, std::string("Confirm it is you to turn on the app lock.")));
  EXPECT_FALSE(lock.busy());
  EXPECT_TRUE(lock.enabled());
  EXPECT_EQ(rig.model->recordedLockChoices, std::vector<bool>{true});
  EXPECT_TRUE(rig.snacks.empty());

  // Once the answer is in, the section takes taps again. Turning the lock off also asks for
  // confirmation, with a different reason text.
  lock.toggle(false);
  rig.scheduler.runUntilIdle();
  ASSERT_EQ(rig.appLock->requests.size(), 2u);
  EXPECT_EQ(rig.appLock->requests[1].second, "Confirm to unlock Zelvane.");
  EXPECT_EQ(rig.model->recordedLockChoices, (std::vector<bool>{true, false}));
}

TEST(ProfileAppLockSection, ARefusalShowsTheUnavailableSnackAndLeavesTheViewModelAlone) {
  ProfilePageRig rig;
  rig.appLock->accepts = false;
  ProfilePage& page = rig.open();
  page.appLock()->toggle(true);
  rig.scheduler.runUntilIdle();
  EXPECT_EQ(rig.snacks, std::vector<QString>{QStringLiteral("The app lock is not available on this device.")});
  EXPECT_TRUE(rig.model->recordedLockChoices.empty());
  EXPECT_FALSE(page.appLock()->enabled());
  // A refusal has to release the busy state too, or the section would ignore every later tap.
  EXPECT_FALSE(page.appLock()->busy());
}

TEST(ProfileAppLockSection, AnAnswerAfterThePageWentIsDropped) {
  ProfilePageRig rig;
  // A refusal is chosen because it would show a snack bar on a live page, as the test above
  // proves. The empty list below therefore comes from the page being gone.
  rig.appLock->accepts = false;
  rig.open().appLock()->toggle(true);
  rig.page.reset();
  rig.scheduler.runUntilIdle();
  EXPECT_TRUE(rig.snacks.empty());
  EXPECT_TRUE(rig.model->recordedLockChoices.empty());
}

}  // namespace
}  // namespace zelvane
