// The signed-in shell's profile destination as the root fills it: the
// profile page over the root's view model with the referral and deletion
// sections in their slots, the quick app unlock of the platform (none on the
// Linux desktop: the unavailable group), the export's ready text of the vault
// screen, and the page shown in the shell's view when Profile is selected.
#include "app/root/routes/settings/profile_root_inputs.h"

#include <gtest/gtest.h>

#include <QQuickItem>

#include <map>
#include <memory>
#include <string>

#include "app/auth/lifecycle/retired_device_secret_cleanup.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/home/home_shell_controller.h"
#include "app/platform/device_security.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/settings/profile/profile_page.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/quick_window_stage.h"
#include "tests/support/rigs/home_shell_root_rig.h"

namespace zelvane {
namespace {

using test::HomeShellRootRig;

// The smallest scene with a HomeShell in it. The tests set its controller and messenger from C++
// once the root item exists.
constexpr const char* kShell = R"(import QtQuick
import Zelvane
HomeShell {}
)";

// The platform's app-lock controller (no device authentication on Linux)
// over in-memory stores.
struct PlatformAppLock {
  // The controller receives the stores, the lifecycle object and the clock, so the clock passed in
  // has to outlive this struct. The first argument is a callback that finishes at once and ignores
  // its string.
  explicit PlatformAppLock(const Clock& clock)
      : controller([](std::string) -> QCoro::Task<void> { co_return; }, storage, preferences, native, clock,
                   createPlatformDeviceSecurity(),
                   std::make_unique<NativeRetiredDeviceSecretCleanup>(storage, preferences)) {}
  // Declaration order matters, as members are built from top to bottom: storage needs secureStore
  // and native, and the controller needs storage, preferences and native. Moving the controller up
  // would hand it members that are not built yet.
  InMemorySecureStore secureStore;
  InMemoryPreferencesStore preferences;
  ZelvaneNativeAuthenticationLifecycle native;
  ZelvaneSecureStorage storage{secureStore, native};
  ZelvaneAppLockController controller;
};

// A rig with a root, an app lock and a home shell whose table holds just the profile page. The
// shell is declared last, so it is destroyed first, while the root and the app lock its page uses
// still exist.
struct ProfileWorld {
  ProfileWorld() : world(options()), appLock(world.rig.scheduler().clock()) {
    // The services are filled in before the shell is made, because the page's factory reads them
    // when it runs. An app lock set afterwards would be missing from a page already built.
    RootServices& services = world.rig.root().context().services;
    services.appLock = &appLock.controller;
    // The identity section keeps its update intents in the preferences.
    if (services.preferences == nullptr) services.preferences = &appLock.preferences;
    HomeShellPageFactories pages;
    pages[kHomeShellProfileIndex] = profilePageOf(world.rig.root());
    shell = std::make_unique<HomeShellController>(world.inputs(), std::move(pages));
  }
  static test::RootCheckInRig::Options options() {
    test::RootCheckInRig::Options options;
    options.beneficiaries = 1;
    return options;
  }
  // Null if there is no controller for the destination or if it is not a ProfilePage, so the tests
  // assert on it before using it.
  ProfilePage* page() { return qobject_cast<ProfilePage*>(shell->pageController(kHomeShellProfileIndex)); }

  HomeShellRootRig world;
  PlatformAppLock appLock;
  std::unique_ptr<HomeShellController> shell;
};

TEST(ProfileRootInputs, TheProfileDestinationIsThePageWithItsHostedSections) {
  ProfileWorld w;
  EXPECT_EQ(w.shell->pageView(kHomeShellProfileIndex).toString(),
            QStringLiteral("qrc:/qt/qml/Zelvane/settings/profile/qml/ProfilePage.qml"));
  ProfilePage* page = w.page();
  ASSERT_NE(page, nullptr);
  // The order is part of the check: the list has to match name by name. The right-hand list below
  // is a subset of these nine, in the same order.
  EXPECT_EQ(page->sections(),
            (QStringList{"identityDocuments", "authorizedDevices", "multiFactor", "recoveryContacts", "appLock",
                         "syncAndExport", "passwordRekey", "referral", "accountDeletion"}));
  EXPECT_EQ(page->rightSections(), (QStringList{"recoveryContacts", "appLock", "syncAndExport", "referral"}));
  // The five hosted slots each need a live controller. A factory that returned null for want of a
  // service would show up here by name.
  for (const char* hosted : {"identityDocuments", "multiFactor", "passwordRekey", "referral", "accountDeletion"}) {
    EXPECT_NE(page->sectionController(QString::fromLatin1(hosted)), nullptr) << hosted;
  }
  EXPECT_NE(page->sectionController(QStringLiteral("accountDeletion")), nullptr);
  EXPECT_EQ(page->sectionView(QStringLiteral("accountDeletion")).toString(),
            QStringLiteral("qrc:/qt/qml/Zelvane/settings/deletion/qml/AccountDeletionSection.qml"));
  // The Linux desktop has no device authentication.
  ASSERT_TRUE(w.world.runUntil([&] { return w.appLock.controller.isInitialized(); }));
  EXPECT_FALSE(page->appLock()->available());

  // A new device list in the view model shows at the shell's next rebuild.
  AuthorizedDevice other;
  // The list in the view model is replaced first and the shell rebuilt second, and the page is
  // read only after both. One device goes in, so exactly one row with its name has to come out.
  other.id = "5c1d";
  other.name = "Kitchen tablet";
  w.world.appState.replaceAuthorizedDevices({other});
  w.shell->setInputs(w.world.inputs());
  ASSERT_EQ(page->deviceRowValues().size(), 1u);
  EXPECT_EQ(page->deviceRowValues()[0].title, QStringLiteral("Kitchen tablet"));
}

// A language picked in the shell reaches the page and every section it
// hosts: each turns right to left and shows new texts, none keeps the
// language it was built in.
TEST(ProfileRootInputs, ALanguagePickedInTheShellReachesThePageAndEverySectionItHosts) {
  ProfileWorld w;
  ProfilePage* page = w.page();
  ASSERT_NE(page, nullptr);
  struct Hosted {
    const char* name;
    // Null for the referral and deletion sections, which are then checked for direction alone.
    const char* text;  // a property that holds one of the section's texts
  };
  const Hosted hosted[] = {{"identityDocuments", "title"},
                           {"multiFactor", "title"},
                           {"passwordRekey", "sectionTitle"},
                           {"referral", nullptr},
                           {"accountDeletion", nullptr}};
  // The texts in the first language, kept by section name so that the second pass can compare
  // against them.
  std::map<std::string, QString> before;
  for (const Hosted& h : hosted) {
    QObject* section = page->sectionController(QString::fromLatin1(h.name));
    ASSERT_NE(section, nullptr) << h.name;
    // Reading an unknown property gives an invalid QVariant, which turns into false, so this line
    // alone would pass without the property. The matching check for true after the switch is the
    // one that proves it exists.
    EXPECT_FALSE(section->property("rightToLeft").toBool()) << h.name;
    if (h.text != nullptr) before[h.name] = section->property(h.text).toString();
  }
  EXPECT_FALSE(page->rightToLeft());

  // Starts from the same inputs as the first build and changes just the locale, so any difference
  // seen below comes from the language.
  HomeShellInputs arabic = w.world.inputs();
  arabic.locale = ZelvaneLocale(QStringLiteral("ar"));
  w.shell->setInputs(std::move(arabic));

  EXPECT_TRUE(page->rightToLeft());
  for (const Hosted& h : hosted) {
    SCOPED_TRACE(h.name);
    // Looked up by name again after the switch, so the check covers the controller the page hosts
    // now.
    QObject* section = page->sectionController(QString::fromLatin1(h.name));
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->property("rightToLeft").toBool());
    if (h.text == nullptr) continue;
    const QString now = section->property(h.text).toString();
    // A comparison alone could pass with a text that had merely vanished, since an empty string
    // also differs from the earlier one.
    EXPECT_FALSE(now.isEmpty());
    EXPECT_NE(now, before[h.name]);
  }
}

TEST(ProfileRootInputs, TheExportReadyTextIsTheVaultScreensWithWhatWasWithheld) {
  VaultExportArtifact artifact;
  artifact.fileName = "zelvane-vault-20261228-210000.zip";
  // Three assets and a message: the text counts the assets.
  artifact.exportedCount = 4;
  // The total is 3 assets plus 1 message, 4 in all. The expected texts say 3, so using the total
  // by mistake would fail both languages.
  artifact.exportedAssetCount = 3;
  artifact.exportedMessageCount = 1;
  EXPECT_EQ(profileExportReadyText(artifact, QStringLiteral("en")),
            QStringLiteral("Vault export is ready: 3 assets in zelvane-vault-20261228-210000.zip."));
  EXPECT_EQ(profileExportReadyText(artifact, QStringLiteral("it")),
            QStringLiteral("Esportazione del Vault pronta: 3 beni in zelvane-vault-20261228-210000.zip."));
  // With two locked items a notice follows the ready text. The expected start ends in a space,
  // which profileExportReadyText adds only along with a notice, so the check proves that one was
  // appended without fixing its wording.
  artifact.lockedCount = 2;
  EXPECT_TRUE(
      profileExportReadyText(artifact, QStringLiteral("en"))
          .startsWith(QStringLiteral("Vault export is ready: 3 assets in zelvane-vault-20261228-210000.zip. ")));
}

TEST(ProfileRootInputs, SelectingProfileInTheShellShowsThePageWithTheShellsSignOut) {
  ProfileWorld w;
  // Declared after the world and before the stage, so the stage is torn down first and the scene
  // does not outlive the objects it was given.
  ZdsSnackBarMessenger messenger;
  testing::QuickWindowStage stage;
  // The callback hands the scene its controller and messenger as QObject pointers. Ownership stays
  // with this test.
  ASSERT_TRUE(stage.open(kShell, QUrl(QStringLiteral("qrc:/profile_root_test/Shell.qml")), QSize(1280, 900), {},
                         [&](QQuickItem* root) {
                           root->setProperty("controller", QVariant::fromValue<QObject*>(w.shell.get()));
                           root->setProperty("snackBarMessenger", QVariant::fromValue<QObject*>(&messenger));
                         }));
  // Selecting the destination comes after the scene is open and before the stage settles, so the
  // lookups below see the page that the selection brought up.
  w.shell->selectDestination(kHomeShellProfileIndex);
  stage.settle();
  QQuickItem* page = stage.item(QStringLiteral("profile-settings-scroll-view"));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->isVisible());
  EXPECT_NE(stage.item(QStringLiteral("profile-section-referral")), nullptr);
  EXPECT_NE(stage.item(QStringLiteral("profile-section-accountDeletion")), nullptr);
  // The unavailable group is expected because the platform's device security offers no device
  // authentication on the Linux desktop.
  EXPECT_NE(stage.item(QStringLiteral("profile-app-lock-unavailable")), nullptr);
  EXPECT_NE(stage.item(QStringLiteral("profile-sign-out")), nullptr);
  stage.grab(QStringLiteral("profile_root_shell_1280.png"));
  stage.close();
}

// The same scene at a width of 400 instead of 1280, where the account actions and the sign-out
// have to sit inside the page.
TEST(ProfileRootInputs, TheCompactShellsProfileHostsItsAccountActionsAndSignOutInThePage) {
  ProfileWorld w;
  ZdsSnackBarMessenger messenger;
  testing::QuickWindowStage stage;
  ASSERT_TRUE(stage.open(kShell, QUrl(QStringLiteral("qrc:/profile_root_test/Shell.qml")), QSize(400, 900), {},
                         [&](QQuickItem* root) {
                           root->setProperty("controller", QVariant::fromValue<QObject*>(w.shell.get()));
                           root->setProperty("snackBarMessenger", QVariant::fromValue<QObject*>(&messenger));
                         }));
  w.shell->selectDestination(kHomeShellProfileIndex);
  stage.settle();
  QQuickItem* page = stage.item(QStringLiteral("profile-settings-scroll-view"));
  QQuickItem* actions = stage.item(QStringLiteral("profile-account-actions"));
  QQuickItem* signOut = stage.item(QStringLiteral("profile-sign-out"));
  ASSERT_NE(page, nullptr);
  ASSERT_NE(actions, nullptr);
  ASSERT_NE(signOut, nullptr);
  // An item can exist and still be collapsed, so a height above zero is required as well.
  EXPECT_GT(actions->height(), 0);
  EXPECT_GT(signOut->height(), 0);
  // Hero, account actions, sections, sign-out: in this order inside the page.
  const QRectF hero = stage.box(QStringLiteral("profile-hero"));
  const QRectF actionsBox = stage.box(QStringLiteral("profile-account-actions"));
  const QRectF sections = stage.box(QStringLiteral("profile-sections"));
  const QRectF signOutBox = stage.box(QStringLiteral("profile-sign-out"));
  // The added 1 leaves room for rounding: a hero ending at 200.5 above actions starting at 200
  // passes, as 200.5 is below 201, while one ending at 202 fails. The next two comparisons allow
  // the same overlap for the remaining pairs.
  EXPECT_LT(hero.bottom(), actionsBox.top() + 1);
  EXPECT_LE(actionsBox.bottom(), sections.top() + 1);
  EXPECT_LE(sections.bottom(), signOutBox.top() + 1);
  stage.grab(QStringLiteral("profile_root_shell_400.png"));
  stage.close();
}

}  // namespace
}  // namespace zelvane
