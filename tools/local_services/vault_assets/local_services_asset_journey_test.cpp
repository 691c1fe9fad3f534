// An asset's life through the program's Vault screens, pressed and typed as
// the owner does, against zelvane-local-services as a child process: a
// document with a 256 KiB attachment (chosen through the file dialog)
// added from the vault screen's form, its package on the server; opened from
// its row, renamed and saved, the server's package replaced; opened again and
// deleted, the server's package marked deleted and the row gone. Then, with
// the services unreachable, a second asset added from the same form is
// listed and queued, and reaches the server by itself once they are back.
// Each step's snack bar says what that step did, as it ends (an earlier
// one's plain bar gives way to it). A screenshot of each step goes into the build folder.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/design/components/zds_snack_bar.h"
#include "app/vault/asset_sheets/vault_asset_detail_sheet.h"
#include "app/vault/catalog/vault_asset_subtypes.h"
#include "app/vault/form/asset_form_sheet.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kFirstPort = 29156;
constexpr char kEmail[] = "asset-owner@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";
constexpr std::size_t kAttachmentBytes = 256 * 1024;

// The asset of that title in the view model, if listed.
std::optional<VaultAsset> listed(test::LocalServicesAppRun& run, const std::string& title) {
  for (const VaultAsset& asset : run.app().appState().vaultAssets()) {
    if (asset.title == title) return asset;
  }
  return std::nullopt;
}

// The asset's place in the vault's list, as the vault screen's rows are indexed.
int indexOf(test::LocalServicesAppRun& run, const std::string& title) {
  const std::vector<VaultAsset> assets = run.app().appState().vaultAssets();
  for (std::size_t at = 0; at < assets.size(); ++at) {
    if (assets[at].title == title) return static_cast<int>(at);
  }
  return -1;
}

// The server's package of the asset: its newest receipt, if any.
std::optional<EncryptedPackageReceipt> serverPackage(test::LocalServicesAppRun& run, const std::string& assetRef) {
  const std::optional<std::vector<EncryptedPackageReceipt>> packages = run.serverPackageList();
  std::optional<EncryptedPackageReceipt> found;
  if (!packages) return found;
  for (const EncryptedPackageReceipt& receipt : *packages) {
    if (receipt.assetRef == assetRef && (!found || receipt.version > found->version)) found = receipt;
  }
  return found;
}

// The vault screen's form, from its button, filled in on its details step as
// the owner types it (a document when `category` takes one), then saved;
// the form's sheet gone.
::testing::AssertionResult addThroughTheForm(test::LocalServicesAppRun& run, const char* button,
                                             VaultCatalogCategory category, const QString& title, const QString& secret,
                                             bool attach, const char* shot) {
  if (::testing::AssertionResult pressed = run.press(button); !pressed) return pressed;
  if (!run.until([&] { return run.dialog<AssetFormSheetDialog>() != nullptr; }, 30s)) {
    return ::testing::AssertionFailure() << "no asset form: " << run.routeNames();
  }
  VaultAssetFormSheetModel* sheet = run.dialog<AssetFormSheetDialog>()->sheet();
  sheet->chooseCategory(category);
  sheet->chooseSubtype(vaultSubtypesForCategory(category, "en").front());
  if (!run.until([&] { return run.topItem("vault-details-save") != nullptr; })) {
    return ::testing::AssertionFailure() << "no details step";
  }
  if (::testing::AssertionResult typed = run.type("vault-details-title", title); !typed) return typed;
  if (::testing::AssertionResult typed = run.type("vault-details-secret", secret); !typed) return typed;
  if (attach) {
    if (::testing::AssertionResult pressed = run.press("vault-details-upload"); !pressed) return pressed;
    VaultAssetDetailsController* details = sheet->detailsController();
    if (!run.until([&] { return details != nullptr && details->documentAttached(); }, 20s)) {
      return ::testing::AssertionFailure() << "no document attached";
    }
  }
  run.grab(shot);
  if (::testing::AssertionResult pressed = run.press("vault-details-save"); !pressed) return pressed;
  if (!run.until([&] { return run.dialog<AssetFormSheetDialog>() == nullptr; }, 60s)) {
    return ::testing::AssertionFailure() << "the form stayed open\n" << run.printed();
  }
  return ::testing::AssertionSuccess();
}

// Every message the window's snack bar showed, in order, each once.
struct ShownMessages {
  explicit ShownMessages(ZdsSnackBarMessenger& messenger) {
    QObject::connect(&messenger, &ZdsSnackBarMessenger::changed, &messenger, [this, &messenger] {
      if (messenger.showing() && messenger.currentId() != lastId) texts.push_back(messenger.message());
      lastId = messenger.currentId();
    });
  }
  // Those shown since the last call.
  std::vector<QString> taken() { return std::exchange(texts, {}); }
  std::vector<QString> texts;
  int lastId = 0;
};

::testing::AssertionResult saidOnly(const std::vector<QString>& shown, const QString& start) {
  if (shown.empty())
    return ::testing::AssertionFailure() << "nothing was said; expected \"" << start.toStdString() << "…\"";
  for (const QString& text : shown) {
    if (!text.startsWith(start)) {
      return ::testing::AssertionFailure()
             << "said \"" << text.toStdString() << "\"; expected \"" << start.toStdString() << "…\"";
    }
  }
  return ::testing::AssertionSuccess();
}

// The asset's detail sheet, from a press on its row.
VaultAssetDetailSheetController* openFromItsRow(test::LocalServicesAppRun& run, const std::string& title) {
  const std::string cell = "vault-table-name-cell-" + std::to_string(indexOf(run, title));
  EXPECT_TRUE(run.press(cell.c_str()));
  run.until([&] { return run.dialog<VaultAssetDetailSheetController>() != nullptr; }, 30s);
  return run.dialog<VaultAssetDetailSheetController>();
}

TEST(LocalServicesAssetJourneyTest, ADocumentIsAddedEditedAndDeletedAndOneAddedOfflineReachesTheServerLater) {
  test::LocalServicesAppRun run(kFirstPort);
  ASSERT_TRUE(run.open());
  ASSERT_FALSE(run.signUpToHomeThroughTheScreens(kEmail, kPassword, "asset_journey_0").empty());
  HomeShellController* shell = run.screen<HomeShellController>();
  shell->chooseLocale(QStringLiteral("en"));
  shell->selectDestination(kHomeShellVaultIndex);
  ShownMessages said(run.view().messenger());
  said.taken();

  // A will with its scan, chosen through the file dialog.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string path = folder.filePath(QStringLiteral("will.pdf")).toStdString();
  {
    std::vector<char> content(kAttachmentBytes);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + 7);
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  run.openDialog().answers.push_back(PickedLocalFile{path, "will.pdf"});
  ASSERT_TRUE(addThroughTheForm(run, "vault-empty-add", VaultCatalogCategory::documents, QStringLiteral("Will"),
                                QStringLiteral("Notary Bianchi, file 88"), true, "asset_journey_1_form.png"));
  const std::optional<VaultAsset> will = listed(run, "Will");
  ASSERT_TRUE(will.has_value() && will->assetRef.has_value());
  EXPECT_EQ(will->attachmentName, std::optional<std::string>("will.pdf"));
  EXPECT_EQ(will->attachmentSizeBytes, std::optional<std::int64_t>(kAttachmentBytes));
  std::optional<EncryptedPackageReceipt> stored;
  ASSERT_TRUE(run.until(
      [&] {
        stored = serverPackage(run, *will->assetRef);
        return stored && !stored->isDeleted;
      },
      30s))
      << run.printed();
  // The attachment travels inside the package.
  EXPECT_GT(stored->ciphertextB64.value_or("").size(), kAttachmentBytes);
  run.grab("asset_journey_2_added.png");
  // A new asset is said to be saved, never updated.
  EXPECT_TRUE(saidOnly(said.taken(), QStringLiteral("Asset saved")));

  // Opened from its row, renamed and saved: the server's package is replaced.
  VaultAssetDetailSheetController* detail = openFromItsRow(run, "Will");
  ASSERT_NE(detail, nullptr) << run.routeNames();
  EXPECT_NE(run.topItem("vault-asset-detail-attachment"), nullptr);
  ASSERT_TRUE(run.type("vault-asset-detail-title", QStringLiteral("Will, 2027")));
  run.grab("asset_journey_3_edit.png");
  ASSERT_TRUE(run.press("vault-asset-detail-save"));
  ASSERT_TRUE(run.until([&] { return listed(run, "Will, 2027").has_value(); }, 30s)) << run.printed();
  std::optional<EncryptedPackageReceipt> edited;
  ASSERT_TRUE(run.until(
      [&] {
        edited = serverPackage(run, *will->assetRef);
        return edited && !edited->isDeleted && edited->ciphertextB64 != stored->ciphertextB64;
      },
      30s))
      << run.printed();
  EXPECT_GT(edited->ciphertextB64.value_or("").size(), kAttachmentBytes);
  EXPECT_EQ(listed(run, "Will, 2027")->attachmentName, std::optional<std::string>("will.pdf"));
  run.until([&] { return !said.texts.empty(); }, 20s);
  EXPECT_TRUE(saidOnly(said.taken(), QStringLiteral("Asset updated")));

  // Opened again and deleted: the row goes, the server marks the package deleted.
  detail = openFromItsRow(run, "Will, 2027");
  ASSERT_NE(detail, nullptr) << run.routeNames();
  ASSERT_TRUE(run.press("vault-asset-detail-delete"));
  ASSERT_TRUE(run.until([&] { return !listed(run, "Will, 2027").has_value(); }, 30s)) << run.routeNames();
  ASSERT_TRUE(run.until(
      [&] {
        const std::optional<EncryptedPackageReceipt> gone = serverPackage(run, *will->assetRef);
        return !gone || gone->isDeleted;
      },
      30s))
      << run.printed();
  run.grab("asset_journey_4_deleted.png");
  run.until([&] { return !said.texts.empty(); }, 20s);
  EXPECT_TRUE(saidOnly(said.taken(), QStringLiteral("Asset deleted")));

  // The services cut: an asset added from the same form is listed and queued.
  ASSERT_TRUE(run.services().command("network refused")) << run.printed();
  ASSERT_TRUE(addThroughTheForm(run, "vault-empty-add", VaultCatalogCategory::documents,
                                QStringLiteral("Safe deposit box"), QStringLiteral("Box 4711, key at home"), false,
                                "asset_journey_5_offline_form.png"));
  const std::optional<VaultAsset> box = listed(run, "Safe deposit box");
  ASSERT_TRUE(box.has_value() && box->assetRef.has_value());
  ASSERT_TRUE(run.until([&] { return run.app().appState().pendingOfflineSyncOperationCount() >= 1; }, 10s));
  run.grab("asset_journey_6_offline_queued.png");
  run.until([&] { return !said.texts.empty(); }, 20s);
  EXPECT_TRUE(saidOnly(said.taken(), QStringLiteral("The asset is saved on this device but not sent yet")));

  // Back online: the queue reaches the server on its own, no retry pressed.
  ASSERT_TRUE(run.services().command("network open")) << run.printed();
  ASSERT_TRUE(run.until([&] { return run.app().appState().pendingOfflineSyncOperationCount() == 0; }, 90s))
      << run.printed();
  const std::optional<EncryptedPackageReceipt> synced = serverPackage(run, *box->assetRef);
  ASSERT_TRUE(synced.has_value());
  EXPECT_FALSE(synced->isDeleted);
  run.grab("asset_journey_7_synced.png");
}

}  // namespace
}  // namespace zelvane
