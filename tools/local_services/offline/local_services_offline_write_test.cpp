// New assets written while the services cannot be reached, through the real
// program: the asset form opens with the write protocol read earlier for the
// account, its save seals and queues the package on the device and closes
// the sheet with the pending notice, and the queued store reaches the server
// once the network is back. A form opened online and saved after the network
// went waits for the upload only for a bounded time, busy meanwhile. And the
// whole offline stretch as an owner lives it: assets added and edited with
// the services cut, a beneficiary that needs the server told so, minutes of
// work without being locked out, and every change on the server once they
// are back, with no retry pressed.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/api/packages/encrypted_package_page.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/home/home_shell_controller.h"
#include "app/home/shell_chrome_model.h"
#include "app/root/app_lock_gate.h"
#include "app/root/routes/home_shell_root_inputs.h"
#include "app/root/session/hydration/root_offline_queue.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/vault/asset_sheets/vault_asset_detail_sheet.h"
#include "app/vault/catalog/vault_asset_subtypes.h"
#include "app/vault/form/asset_form_sheet.h"
#include "app/vault/screen_page/vault_screen_page.h"
#include "app/vault/write/vault_encrypted_package_store.h"
#include "tools/local_services/local_services_app_run.h"
#include "tools/local_services/local_services_person.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr char kPassword[] = "Correct-Horse-Battery-9";

class OfflineWriteRun final : public test::LocalServicesAppRun {
 public:
  explicit OfflineWriteRun(std::uint16_t firstPort) : LocalServicesAppRun(firstPort) {}

  // Signs up and shows the Vault destination; its page.
  VaultScreenPage* vaultPage(const std::string& email) {
    EXPECT_TRUE(open());
    userId = signUpToHome(email, kPassword);
    HomeShellController* shell = screen<HomeShellController>();
    if (shell == nullptr) return nullptr;
    shell->selectDestination(kHomeShellVaultIndex);
    page = qobject_cast<VaultScreenPage*>(shell->pageController(kHomeShellVaultIndex));
    return page;
  }
  // "New asset" on the vault screen; the sheet once it shows (none within `limit`).
  AssetFormSheetDialog* openForm(std::chrono::milliseconds limit = 20s) {
    page->newAsset();
    until([this] { return dialog<AssetFormSheetDialog>() != nullptr; }, limit);
    return dialog<AssetFormSheetDialog>();
  }
  // Chooses a personal wish and presses "Save item" with `title`; the details step.
  static VaultAssetDetailsController* fillAndSave(AssetFormSheetDialog& form, const QString& title) {
    VaultAssetFormSheetModel* sheet = form.sheet();
    sheet->chooseCategory(VaultCatalogCategory::personalWishes);
    sheet->chooseSubtype(vaultSubtypesForCategory(VaultCatalogCategory::personalWishes, "en").front());
    VaultAssetDetailsController* details = sheet->detailsController();
    if (details != nullptr) details->submit(title, QString(), QStringLiteral("rose"), QStringLiteral("In the desk."));
    return details;
  }
  std::optional<VaultAsset> listed(const std::string& title) {
    for (const VaultAsset& asset : app().appState().vaultAssets()) {
      if (asset.title == title) return asset;
    }
    return std::nullopt;
  }
  // The asset's place in the vault's list, as the vault screen's rows are indexed.
  int indexOf(const std::string& title) {
    const std::vector<VaultAsset> assets = app().appState().vaultAssets();
    for (std::size_t at = 0; at < assets.size(); ++at) {
      if (assets[at].title == title) return static_cast<int>(at);
    }
    return -1;
  }
  // The ciphertext of the asset's live package on the server, if it holds one.
  std::optional<std::string> serverCiphertext(const std::string& assetRef) {
    const std::optional<std::vector<EncryptedPackageReceipt>> packages = serverPackageList();
    if (!packages) return std::nullopt;
    for (const EncryptedPackageReceipt& receipt : *packages) {
      if (receipt.assetRef == assetRef && !receipt.isDeleted) return receipt.ciphertextB64.value_or(std::string());
    }
    return std::nullopt;
  }
  bool onServer(const std::string& assetRef) { return serverCiphertext(assetRef).has_value(); }
  // Flushes the outbox as the vault screen's retry does, until the server holds `assetRef`.
  bool reachesServer(const std::string& assetRef) {
    return until(
        [&] {
          runToCompletion(app().rootState().offlineQueue().flushPendingOfflineSyncQueue(), 30s);
          return onServer(assetRef);
        },
        60s);
  }

  std::string userId;
  VaultScreenPage* page = nullptr;
};

// The sync status the home shell's chrome shows.
std::string syncLabel(test::LocalServicesAppRun& run) {
  HomeShellController* shell = run.screen<HomeShellController>();
  return shell != nullptr ? shell->chrome().syncLabel().toStdString() : std::string();
}

// "Synced · <time of the last complete listing>".
bool synced(test::LocalServicesAppRun& run) { return syncLabel(run).starts_with("Synced · "); }

struct Cut {
  const char* command;
  std::uint16_t firstPort;
};

TEST(LocalServicesOfflineWrite, ANewAssetSavedOfflineIsQueuedAndReachesTheServerWhenTheNetworkReturns) {
  for (const Cut cut : {Cut{"network silent", 28400}, Cut{"network refused", 28404}}) {
    SCOPED_TRACE(cut.command);
    OfflineWriteRun run(cut.firstPort);
    ASSERT_NE(run.vaultPage(std::string("offline-") + std::to_string(cut.firstPort) + "@example.com"), nullptr);
    // Online once: the form reads the write protocol, and is closed unsaved.
    AssetFormSheetDialog* online = run.openForm();
    ASSERT_NE(online, nullptr) << run.printed();
    online->dismiss();
    ASSERT_TRUE(run.until([&] { return run.dialog<AssetFormSheetDialog>() == nullptr; }));

    ASSERT_TRUE(run.services().command(cut.command));
    AssetFormSheetDialog* form = run.openForm(30s);
    ASSERT_NE(form, nullptr) << run.routeNames();
    QElapsedTimer saving;
    saving.start();
    ASSERT_NE(OfflineWriteRun::fillAndSave(*form, QStringLiteral("Letter left offline")), nullptr);
    ASSERT_TRUE(run.until([&] { return run.dialog<AssetFormSheetDialog>() == nullptr; }, 45s)) << run.printed();
    EXPECT_LT(saving.elapsed(), 40000);
    run.grab(cut.firstPort == 28400 ? "offline_write_silent_saved.png" : "offline_write_refused_saved.png");

    // Listed, and waiting in the outbox.
    const std::optional<VaultAsset> asset = run.listed("Letter left offline");
    ASSERT_TRUE(asset.has_value());
    ASSERT_TRUE(asset->assetRef.has_value());
    EXPECT_FALSE(asset->serverPackageId.has_value());
    EXPECT_TRUE(run.until([&] { return run.app().appState().pendingOfflineSyncOperationCount() >= 1; }, 5s));

    ASSERT_TRUE(run.services().command("network open"));
    EXPECT_TRUE(run.reachesServer(*asset->assetRef)) << run.printed();
  }
}

TEST(LocalServicesOfflineWrite, AFormOpenedOnlineAndSavedAfterTheNetworkWentIsQueuedWithinItsWait) {
  for (const Cut cut : {Cut{"network silent", 28408}, Cut{"network refused", 28412}}) {
    SCOPED_TRACE(cut.command);
    OfflineWriteRun run(cut.firstPort);
    ASSERT_NE(run.vaultPage(std::string("cut-") + std::to_string(cut.firstPort) + "@example.com"), nullptr);
    AssetFormSheetDialog* form = run.openForm();
    ASSERT_NE(form, nullptr) << run.printed();

    ASSERT_TRUE(run.services().command(cut.command));
    QElapsedTimer saving;
    saving.start();
    VaultAssetDetailsController* details = OfflineWriteRun::fillAndSave(*form, QStringLiteral("Key of the cellar"));
    ASSERT_NE(details, nullptr);
    // The details step's busy state (the ring beside "Save item" binds to it).
    QPointer<VaultAssetDetailsController> step(details);
    bool busyShown = false;
    ASSERT_TRUE(run.until(
        [&] {
          if (step && step->submitting() && !busyShown) {
            busyShown = true;
            run.grab(cut.firstPort == 28408 ? "offline_write_silent_busy.png" : "offline_write_refused_busy.png");
          }
          return run.dialog<AssetFormSheetDialog>() == nullptr;
        },
        90s))
        << run.printed();
    const qint64 waited = saving.elapsed();
    // Well within one request's own timeout (60 s): the upload's wait plus the local steps.
    EXPECT_LT(waited,
              std::chrono::duration_cast<std::chrono::milliseconds>(kEncryptedPackageUploadWait).count() + 15000)
        << waited;
    if (std::string(cut.command) == "network silent") {
      EXPECT_TRUE(busyShown);
    }

    const std::optional<VaultAsset> asset = run.listed("Key of the cellar");
    ASSERT_TRUE(asset.has_value());
    ASSERT_TRUE(asset->assetRef.has_value());
    ASSERT_TRUE(run.services().command("network open"));
    EXPECT_TRUE(run.reachesServer(*asset->assetRef)) << run.printed();
  }
}

// Signed in and unlocked on the home shell: no lock screen, no sign-in page.
::testing::AssertionResult stillWorking(test::LocalServicesAppRun& run) {
  if (run.screenName() != "homeShell") return ::testing::AssertionFailure() << "shown: " << run.routeNames();
  if (run.view().appLockGate().locked()) return ::testing::AssertionFailure() << "the lock screen shows";
  const ZelvaneCurrentAppSessionLifecycleController& lifecycle = run.app().sessionLifecycleController();
  if (!lifecycle.hasActiveSession() || lifecycle.isLocked()) {
    return ::testing::AssertionFailure() << "the session was closed";
  }
  return ::testing::AssertionSuccess();
}

TEST(LocalServicesOfflineWrite, AnOfflineStretchKeepsTheOwnerWorkingAndEveryChangeReachesTheServerOnItsOwn) {
  OfflineWriteRun run(28600);
  ASSERT_NE(run.vaultPage("offline-journey@example.com"), nullptr);
  run.screen<HomeShellController>()->chooseLocale(QStringLiteral("en"));

  // Online: a first asset, on the server at once.
  AssetFormSheetDialog* online = run.openForm();
  ASSERT_NE(online, nullptr) << run.printed();
  ASSERT_NE(OfflineWriteRun::fillAndSave(*online, QStringLiteral("Deed of the house")), nullptr);
  ASSERT_TRUE(run.until([&] { return run.dialog<AssetFormSheetDialog>() == nullptr; }, 60s)) << run.printed();
  const std::optional<VaultAsset> deed = run.listed("Deed of the house");
  ASSERT_TRUE(deed.has_value() && deed->assetRef.has_value());
  ASSERT_TRUE(run.until([&] { return run.onServer(*deed->assetRef); }, 30s)) << run.printed();
  const std::optional<std::string> deedBefore = run.serverCiphertext(*deed->assetRef);
  ASSERT_TRUE(deedBefore.has_value());
  // The status tells so within moments: the save counts the outbox again
  // once its change is noted, and the server's packages are listed again.
  EXPECT_TRUE(run.until([&] { return synced(run); }, 15s)) << syncLabel(run);

  // The services cannot be reached (connections refused, as with the
  // device's network down).
  ASSERT_TRUE(run.services().command("network refused")) << run.printed();

  // A new asset, added offline.
  AssetFormSheetDialog* form = run.openForm(30s);
  ASSERT_NE(form, nullptr) << run.routeNames();
  ASSERT_NE(OfflineWriteRun::fillAndSave(*form, QStringLiteral("Letter for the children")), nullptr);
  ASSERT_TRUE(run.until([&] { return run.dialog<AssetFormSheetDialog>() == nullptr; }, 45s)) << run.printed();
  const std::optional<VaultAsset> letter = run.listed("Letter for the children");
  ASSERT_TRUE(letter.has_value() && letter->assetRef.has_value());

  // The first asset, edited offline: its sheet opens without the server's
  // review, within the review's wait, and its save is queued.
  QElapsedTimer opening;
  opening.start();
  run.page->openAsset(run.indexOf("Deed of the house"));
  ASSERT_TRUE(run.until([&] { return run.dialog<VaultAssetDetailSheetController>() != nullptr; }, 30s))
      << run.routeNames() << "\n"
      << run.printed();
  EXPECT_LT(opening.elapsed(), 20000);
  run.grab("offline_journey_edit_sheet.png");
  run.dialog<VaultAssetDetailSheetController>()->setTitle(QStringLiteral("Deed of the house, 2027"));
  run.dialog<VaultAssetDetailSheetController>()->save();
  ASSERT_TRUE(run.until([&] { return run.listed("Deed of the house, 2027").has_value(); }, 30s)) << run.printed();
  EXPECT_TRUE(run.until([&] { return run.app().appState().pendingOfflineSyncOperationCount() >= 2; }, 10s))
      << run.app().appState().pendingOfflineSyncOperationCount();
  EXPECT_EQ(syncLabel(run), "Sync pending");
  EXPECT_TRUE(stillWorking(run));
  run.grab("offline_journey_offline_vault.png");

  // A beneficiary is written on the server only: offline the form says so
  // and keeps what was typed. (The owner first closes the notices shown.)
  HomeShellController* shell = run.screen<HomeShellController>();
  shell->selectDestination(kHomeShellBeneficiariesIndex);
  auto* people = qobject_cast<BeneficiariesTabController*>(shell->pageController(kHomeShellBeneficiariesIndex));
  ASSERT_NE(people, nullptr);
  people->addBeneficiary();
  ASSERT_TRUE(run.until([&] { return run.dialog<BeneficiaryFormController>() != nullptr; }, 30s)) << run.routeNames();
  QPointer<BeneficiaryFormController> person(run.dialog<BeneficiaryFormController>());
  person->setFirstName(QStringLiteral("Anna"));
  person->setSurname(QStringLiteral("Rossi"));
  person->setRelationship(QStringLiteral("Sister"));
  person->setEmail(QStringLiteral("anna@example.com"));
  person->next();
  person->setAssetSelected(QString::fromStdString(*letter->assetRef), true);
  person->next();
  person->setShare(QString::fromStdString(*letter->assetRef), 100);
  person->next();
  ASSERT_EQ(person->stepIndex(), 3) << person->allocationValidationText().toStdString();
  ZdsSnackBarMessenger& snacks = run.view().messenger();
  while (snacks.showing()) snacks.hideCurrent();
  person->submit();
  ASSERT_TRUE(run.until([&] { return snacks.showing(); }, 30s));
  EXPECT_EQ(snacks.message().toStdString(), "The Zelvane server cannot be reached. Try again when you are online.");
  ASSERT_TRUE(run.until([&] { return person && !person->busy(); }, 10s));
  EXPECT_EQ(run.dialog<BeneficiaryFormController>(), person.data());
  EXPECT_EQ(person->firstName().toStdString(), "Anna");
  run.grab("offline_journey_beneficiary_offline.png");

  // Two offline minutes of work: input every few seconds, never locked out.
  QElapsedTimer offline;
  offline.start();
  while (offline.elapsed() < 120000) {
    run.scrollWheel();
    ASSERT_TRUE(stillWorking(run)) << run.printed();
    run.turn(5s);
  }
  ASSERT_TRUE(stillWorking(run));

  // Back online: no retry is pressed; the queue is replayed by itself.
  ASSERT_TRUE(run.services().command("network open")) << run.printed();
  ASSERT_TRUE(run.until([&] { return run.app().appState().pendingOfflineSyncOperationCount() == 0; },
                        std::chrono::duration_cast<std::chrono::milliseconds>(kOfflineRetryLongestDelay) + 60s))
      << run.printed();
  EXPECT_TRUE(run.onServer(*letter->assetRef));
  const std::optional<std::string> deedAfter = run.serverCiphertext(*deed->assetRef);
  ASSERT_TRUE(deedAfter.has_value());
  EXPECT_NE(*deedAfter, *deedBefore) << "the edit did not reach the server";
  EXPECT_TRUE(stillWorking(run));
  // The server holds every change: the status says so, although the new
  // versions still wait for a check-in to carry them.
  EXPECT_TRUE(run.until([&] { return synced(run); }, 30s)) << syncLabel(run);

  // The beneficiary, saved from the same form now that the server answers:
  // it asks for the owner-change code the services e-mail.
  ASSERT_FALSE(person.isNull());
  const std::size_t beforeSave = run.services().lines().size();
  person->submit();
  ASSERT_TRUE(run.until([&] { return run.dialog<ZelvaneOwnerChangeCodeDialogController>() != nullptr; }, 30s))
      << run.routeNames() << "\n"
      << run.printed();
  const std::optional<test::LocalServicesLine> code = run.services().waitForLine(
      [](const test::LocalServicesLine& line) { return line.kind == test::LocalServicesLine::Kind::ownerChangeCode; },
      beforeSave);
  ASSERT_TRUE(code) << run.printed();
  run.dialog<ZelvaneOwnerChangeCodeDialogController>()->confirm(QString::fromStdString(code->code));
  ASSERT_TRUE(run.until(
      [&] {
        const std::vector<Beneficiary> listed = run.app().appState().beneficiaries();
        return listed.size() == 1 && listed[0].name == "Anna Rossi" &&
               run.dialog<BeneficiaryFormController>() == nullptr;
      },
      60s))
      << run.routeNames() << "\n"
      << run.printed();
  run.grab("offline_journey_back_online.png");

  // The owner checks in after the offline stretch: the packages are sealed
  // for the beneficiaries at the next generation.
  ASSERT_TRUE(test::checkIn(run, kPassword)) << run.printed();
  EXPECT_TRUE(stillWorking(run));
  EXPECT_TRUE(run.until([&] { return synced(run); }, 30s)) << syncLabel(run);
  run.grab("offline_journey_checked_in.png");
}

}  // namespace
}  // namespace zelvane
