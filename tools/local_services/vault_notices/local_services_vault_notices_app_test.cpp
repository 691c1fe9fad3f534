// The vault screen's notices in the real program's window: a save whose
// package the app server rejects leaves a parked change, and the window
// shows its notice and its Retry and Discard buttons under the keys the
// program gives them; Retry pressed there sends the change again and the
// notice goes.
#include <gtest/gtest.h>

#include <QQuickItem>

#include <string>

#include "app/home/home_shell_controller.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kFirstPort = 29000;
constexpr char kPassword[] = "Correct-Horse-Battery-9";

TEST(LocalServicesVaultNoticesTest, ARejectedChangeShowsItsNoticeAndButtonsUnderTheProgramsKeys) {
  test::LocalServicesAppRun run(kFirstPort);
  ASSERT_TRUE(run.open());
  ASSERT_FALSE(run.signUpToHome("vault-notices@example.com", kPassword).empty()) << run.printed();
  HomeShellController* shell = run.screen<HomeShellController>();
  ASSERT_NE(shell, nullptr);
  shell->chooseLocale(QStringLiteral("en"));
  ASSERT_NE(run.openDestination(kHomeShellVaultIndex), nullptr);

  // A password the app server refuses to store (422, a permanent rejection),
  // saved through the asset form's controller as the vault screen's form saves it.
  ASSERT_TRUE(run.services().command("fail-next package-store 1 422 invalid_request")) << run.printed();
  VaultAssetDraftPayload payload;
  payload.title = "Mail account";
  payload.secretValue = std::make_shared<SensitiveBytes>(bytesView("Blue-Harbour-Lantern-3"));
  const AssetFormSubmitResult rejected =
      run.saveThroughTheForm(VaultCatalogCategory::passwordsAndAccess, std::move(payload));
  ASSERT_FALSE(rejected.submission.has_value()) << run.printed();

  ASSERT_TRUE(run.until([&] { return run.shownItem("vault-notice-parked-operations") != nullptr; }, 20s))
      << run.app().appState().parkedSyncOperationCount() << "\n"
      << run.printed();
  run.grab("vault_notices_1_rejected.png");
  QQuickItem* retry = run.shownItem("vault-notice-parked-operations-retry");
  QQuickItem* discard = run.shownItem("vault-notice-parked-operations-discard");
  ASSERT_NE(retry, nullptr);
  ASSERT_NE(discard, nullptr);
  EXPECT_EQ(retry->property("label").toString().toStdString(), "Retry");
  EXPECT_EQ(discard->property("label").toString().toStdString(), "Discard");
  EXPECT_TRUE(retry->isEnabled());

  // The window's Retry: the change goes again, the server takes it, the notice goes.
  ASSERT_TRUE(QMetaObject::invokeMethod(retry, "activated"));
  ASSERT_TRUE(run.until(
      [&] {
        return run.app().appState().parkedSyncOperationCount() == 0 &&
               run.shownItem("vault-notice-parked-operations") == nullptr;
      },
      30s))
      << run.app().appState().parkedSyncOperationCount() << "\n"
      << run.printed();
  run.grab("vault_notices_2_retried.png");
}

}  // namespace
}  // namespace zelvane
