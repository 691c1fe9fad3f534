// The sync status through the real program: the home shell's status and the
// profile's network row as the window shows them, after a sign-up that was
// never offline and after a save with a 3 MB attachment that the server took,
// also once the program has started again over the same stores; and the
// sign-out's question while a save the server refused is still queued.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <vector>

#include "app/home/home_shell_controller.h"
#include "app/home/home_shell_sign_out.h"
#include "app/home/shell_chrome_model.h"
#include "app/records/offline/offline_store.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr char kPassword[] = "Correct-Horse-Battery-9";
constexpr char kOnlineTitle[] = "Online detected";
constexpr char kOnlineBody[] = "Network is available: the local queue syncs automatically.";

// The shown profile's network row: its title and subtitle, "" when not shown.
std::pair<std::string, std::string> networkRow(test::LocalServicesAppRun& run) {
  QQuickItem* row = run.shownItem("profile-sync-network-row");
  if (row == nullptr) return {};
  return {row->property("title").toString().toStdString(), row->property("subtitle").toString().toStdString()};
}

// The profile page in English, once its network row is shown.
::testing::AssertionResult showEnglishProfile(test::LocalServicesAppRun& run) {
  HomeShellController* shell = run.screen<HomeShellController>();
  if (shell == nullptr) return ::testing::AssertionFailure() << "no home shell: " << run.routeNames();
  shell->chooseLocale(QStringLiteral("en"));
  shell->selectDestination(kHomeShellProfileIndex);
  if (!run.until([&] { return !networkRow(run).first.empty(); }, 20s)) {
    return ::testing::AssertionFailure() << "no network row";
  }
  return ::testing::AssertionSuccess();
}

std::int64_t outboxOperations(test::LocalServicesAppRun& run, const std::string& userId) {
  OfflineStore* store = run.app().rootState().context().services.offlineStore;
  const std::vector<std::string> items = runToCompletion(store->pendingSyncItems(userId), 10s);
  std::int64_t operations = 0;
  for (const std::string& item : items) {
    if (!isPackageSyncMetadata(item)) ++operations;
  }
  return operations;
}

TEST(LocalServicesOfflineSyncTest, AFreshSignUpThatWasNeverOfflineSaysOnlyThatTheNetworkIsAvailable) {
  test::LocalServicesAppRun run(28480);
  ASSERT_TRUE(run.open());
  const std::string userId = run.signUpToHome("never-offline@example.com", kPassword);
  ASSERT_FALSE(userId.empty()) << run.printed();
  ASSERT_TRUE(showEnglishProfile(run));
  run.grab("offline_sync_1_never_offline_profile.png");
  EXPECT_FALSE(run.app().appState().isOffline());
  EXPECT_EQ(networkRow(run), std::make_pair(std::string(kOnlineTitle), std::string(kOnlineBody)));
  EXPECT_NE(run.screen<HomeShellController>()->chrome().syncLabel().toStdString(), "Synced · Never synced");
}

TEST(LocalServicesOfflineSyncTest, ASaveTheServerTookLeavesNothingQueuedAlsoAfterARestart) {
  test::LocalServicesAppRun run(28484);
  ASSERT_TRUE(run.open());
  const std::string userId = run.signUpToHome("three-megabytes@example.com", kPassword);
  ASSERT_FALSE(userId.empty()) << run.printed();
  ASSERT_TRUE(showEnglishProfile(run));

  // A deed with a 3 MB scan, saved through the asset form's controller as
  // the vault screen's form saves it: the server takes it at once.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string path = folder.filePath(QStringLiteral("deed.pdf")).toStdString();
  {
    Bytes content(3 * 1024 * 1024);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 131 + 7);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }
  VaultAssetDraftPayload payload;
  payload.title = "Deed";
  payload.secretValue = std::make_shared<SensitiveBytes>(bytesView("Land register 4711"));
  payload.attachment = runToCompletion(readDocumentAttachmentFile(path, "deed.pdf"), 20s);
  ZelvaneAppRootState& root = run.app().rootState();
  const HomeShellInputs shellInputs = homeShellInputsOf(root, ZelvaneDialogContext{});
  AssetFormController form(assetFormInputsOf(root, shellInputs, VaultPackageWriteProtocol::z7));
  const AssetFormSubmitResult saved =
      runToCompletion(form.submit(VaultCatalogCategory::documents, std::move(payload)), 60s);
  ASSERT_TRUE(saved.submission.has_value()) << saved.message.value_or(QString()).toStdString() << "\n" << run.printed();
  EXPECT_FALSE(saved.submission->pendingUploadMessage.has_value());
  run.app().appState().addVaultAsset(saved.submission->asset);
  EXPECT_EQ(outboxOperations(run, userId), 0);

  // The status settles on what the outbox holds: nothing queued.
  run.turn(5s);
  run.grab("offline_sync_2_saved_profile.png");
  EXPECT_EQ(run.app().appState().pendingOfflineSyncOperationCount(), 0);
  EXPECT_EQ(run.app().appState().parkedSyncOperationCount(), 0);
  EXPECT_EQ(networkRow(run), std::make_pair(std::string(kOnlineTitle), std::string(kOnlineBody)));

  // The program starts again over the same stores: still nothing queued.
  run.close();
  ASSERT_TRUE(run.open());
  ASSERT_TRUE(run.until([&] { return run.screenName() == "homeShell"; }, 60s)) << run.routeNames();
  ASSERT_TRUE(showEnglishProfile(run));
  run.turn(5s);
  run.grab("offline_sync_3_restarted_profile.png");
  EXPECT_EQ(outboxOperations(run, userId), 0);
  EXPECT_EQ(run.app().appState().pendingOfflineSyncOperationCount(), 0);
  EXPECT_EQ(networkRow(run), std::make_pair(std::string(kOnlineTitle), std::string(kOnlineBody)));
}

// The sign-out question on top of the navigator, or null.
HomeShellSignOutDialogController* signOutQuestion(test::LocalServicesAppRun& run) {
  return run.dialog<HomeShellSignOutDialogController>();
}

TEST(LocalServicesOfflineSyncTest, SignOutWithAQueuedSaveAsksWithItsCountCancelKeepsAllAndAnywaySignsOut) {
  test::LocalServicesAppRun run(28488);
  ASSERT_TRUE(run.open());
  const std::string userId = run.signUpToHome("queued-sign-out@example.com", kPassword);
  ASSERT_FALSE(userId.empty()) << run.printed();
  HomeShellController* shell = run.screen<HomeShellController>();
  ASSERT_NE(shell, nullptr);
  shell->chooseLocale(QStringLiteral("en"));

  // The network is cut (connections refused): the save stays queued in the
  // outbox.
  ASSERT_TRUE(run.services().command("network refused")) << run.printed();
  VaultAssetDraftPayload payload;
  payload.title = "Safe code";
  payload.secretValue = std::make_shared<SensitiveBytes>(bytesView("4711"));
  ZelvaneAppRootState& root = run.app().rootState();
  const HomeShellInputs shellInputs = homeShellInputsOf(root, ZelvaneDialogContext{});
  AssetFormController form(assetFormInputsOf(root, shellInputs, VaultPackageWriteProtocol::z7));
  const AssetFormSubmitResult saved =
      runToCompletion(form.submit(VaultCatalogCategory::documents, std::move(payload)), 60s);
  ASSERT_TRUE(saved.submission.has_value()) << saved.message.value_or(QString()).toStdString() << "\n" << run.printed();
  run.app().appState().addVaultAsset(saved.submission->asset);
  ASSERT_EQ(outboxOperations(run, userId), 1) << run.printed();

  // Sign out: the question names the one queued change.
  shell = run.screen<HomeShellController>();
  ASSERT_NE(shell, nullptr);
  shell->signOut();
  ASSERT_TRUE(run.until([&] { return signOutQuestion(run) != nullptr; }, 20s)) << run.routeNames();
  run.grab("offline_sync_4_sign_out_question.png");
  EXPECT_EQ(signOutQuestion(run)->body().toStdString(),
            "Queued changes not yet on the server: 1. Send them first, or sign out now: they are then not sent and "
            "stay only on this device until you sign in here again.");

  // Cancel: still signed in, the change still queued.
  signOutQuestion(run)->choose(static_cast<int>(HomeShellSignOutChoice::cancel));
  ASSERT_TRUE(run.until([&] { return signOutQuestion(run) == nullptr; }, 20s)) << run.routeNames();
  run.turn(2s);
  EXPECT_EQ(run.screenName(), "homeShell") << run.routeNames();
  EXPECT_EQ(outboxOperations(run, userId), 1);

  // Sign out anyway: signed out; the change stays on this device, unsent.
  run.screen<HomeShellController>()->signOut();
  ASSERT_TRUE(run.until([&] { return signOutQuestion(run) != nullptr; }, 20s)) << run.routeNames();
  signOutQuestion(run)->choose(static_cast<int>(HomeShellSignOutChoice::signOutAnyway));
  // The shell leaves as the logout starts; the device's session is cleared
  // once the server's revocation (refused here) has had its bounded try.
  ZelvaneDeviceBoundSessionRuntime& sessions = *run.app().rootState().context().services.sessionRuntime;
  ASSERT_TRUE(run.until(
      [&] {
        return run.screenName() != "homeShell" && signOutQuestion(run) == nullptr &&
               sessions.currentSession() == std::nullopt;
      },
      60s))
      << run.routeNames();
  run.grab("offline_sync_5_signed_out.png");
  EXPECT_EQ(outboxOperations(run, userId), 1);
}

}  // namespace
}  // namespace zelvane
