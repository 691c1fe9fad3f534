// The identity-verification return link against zelvane-local-services as a
// child process on ports of its own, with the composition root and its root
// view built as the program builds them (offscreen, a real scheduler and the
// system clock, real HTTP clients to the child's addresses, in-memory secure
// store and preferences). A newcomer signs up, sets up the vault and starts
// the identity verification, which the child marks verified 5 s later; then
// "zelvane://kyc/callback" is opened as a route: the return page shows
// processing, polls the app server's profile until it reads verified, shows
// the success and goes home 900 ms later. A screenshot of each step goes
// into the build folder.
//
// The Key Authority client of this build takes https endpoints only, so the
// root is given the fake's https origin and its HTTP clients carry requests
// for that origin to the child's Key Authority port over plain HTTP.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_client_http_client.h"
#include "app/api/packages/encrypted_package_page.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/beneficiaries/form/beneficiary_form_controller.h"
#include "app/beneficiaries/people/beneficiaries_tab.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/core/secure_random.h"
#include "app/design/effects/zds_particles.h"
#include "app/home/heartbeat/heartbeat_screen_controller.h"
#include "app/home/heartbeat/owner_alive_check_password_dialog.h"
#include "app/home/home_shell_controller.h"
#include "app/key_authority/native/z7_native_key_authority_recipient.h"
#include "app/platform/device_security_fake.h"
#include "app/platform/dialogs/file_save_dialog_fake.h"
#include "app/platform/http_client.h"
#include "app/platform/method_channel_fake.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/platform/url_launcher_fake.h"
#include "app/recovery/kyc_return/zelvane_kyc_callback_screen.h"
#include "app/recovery/zelvane_owner_change_code_dialog.h"
#include "app/root/routes/home_shell_root_inputs.h"
#include "app/root/routes/route_builder.h"
#include "app/root/routes/vault_write_root_inputs.h"
#include "app/root/zelvane_app.h"
#include "app/root/zelvane_app_state.h"
#include "app/root/zelvane_root_view.h"
#include "app/screen_kit/frame_scheduler.h"
#include "app/screen_kit/root_navigator.h"
#include "app/signin/kyc/zelvane_kyc_onboarding_screen.h"
#include "app/signin/pre_auth/zelvane_pre_auth_pages.h"
#include "app/signin/vault_release/vault_release_debug_error_record.h"
#include "app/signin/zelvane_auth_screen_controller.h"
#include "app/signin/zelvane_email_code_dialog.h"
#include "app/vault/attachment/document_attachment_picker.h"
#include "app/vault/form/asset_form_controller.h"
#include "app/vault/screen/vault_notices.h"
#include "app/vault/screen_page/vault_screen_page.h"
#include "app/vault_crypto/vault_text.h"
#include "tests/support/key_authority/fake_key_authority.h"
#include "tests/support/key_authority/fake_key_authority_recipient_native.h"
#include "tests/support/local_services_process.h"
#include "tests/support/quick_render.h"
#include "tests/support/rigs/root_admission_rig.h"
#include "tests/support/rigs/root_view_window.h"
#include "tests/support/test_scene_graph.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::LocalServicesLine;
using test::LocalServicesProcess;

constexpr std::uint16_t kFirstPort = 27440;
constexpr char kEmail[] = "returning-from-verification@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

class KycReturnRun final : public test::LocalServicesAppRun {
 public:
  KycReturnRun() : LocalServicesAppRun(kFirstPort) {}
};

TEST(LocalServicesKycReturnTest, ANewcomerBackFromTheProviderSeesProcessingThenSuccessThenHome) {
  KycReturnRun run;
  ASSERT_TRUE(run.open());

  // Sign-up from the welcome page, with the e-mail code the child printed.
  ASSERT_TRUE(run.until([&] { return run.screenName() == "preAuthWelcome" && !run.loading(); }))
      << run.screenName().toStdString();
  run.screen<ZelvanePreAuthPage>()->primary();
  ASSERT_TRUE(run.until([&] { return run.screenName() == "preAuthTrust"; })) << run.screenName().toStdString();
  run.screen<ZelvanePreAuthPage>()->primary();
  ASSERT_TRUE(run.until([&] { return run.screenName() == "auth"; })) << run.screenName().toStdString();
  ZelvaneAuthScreenController* auth = run.screen<ZelvaneAuthScreenController>();
  ASSERT_NE(auth, nullptr);
  const std::size_t before = run.services().lines().size();
  auth->submit(QString::fromUtf8(kEmail), QString::fromUtf8(kPassword), QString());
  ASSERT_TRUE(run.until([&] { return run.dialog<ZelvaneEmailCodeDialogController>() != nullptr; }, 30s))
      << run.screenName().toStdString() << "\n"
      << run.printed();
  const std::optional<LocalServicesLine> code = run.services().waitForLine(
      [](const LocalServicesLine& line) { return line.kind == LocalServicesLine::Kind::emailCode; }, before);
  ASSERT_TRUE(code) << run.printed();
  run.dialog<ZelvaneEmailCodeDialogController>()->confirm(QString::fromStdString(code->code));
  const std::string userId = code->subject;

  // The vault's first set-up, then the onboarding page starts the verification.
  ASSERT_TRUE(run.until([&] { return run.screenName() == "onboarding" && !run.loading(); }, 60s))
      << run.routeNames() << "\n"
      << run.printed();
  ZelvaneKycOnboardingScreen* onboarding = run.screen<ZelvaneKycOnboardingScreen>();
  ASSERT_NE(onboarding, nullptr);
  const std::size_t beforeVerification = run.services().lines().size();
  onboarding->primary();
  ASSERT_TRUE(run.services().waitForLine(
      [&](const LocalServicesLine& line) {
        return line.text.rfind("identity verification started for user " + userId, 0) == 0;
      },
      beforeVerification, 20s))
      << run.printed();

  // The provider sends the owner back: the return link opens as a route.
  run.view().navigator().push(RouteSettings{QStringLiteral("zelvane://kyc/callback")});
  ASSERT_TRUE(run.until([&] { return run.screenName() == "kycCallback"; }, 10s)) << run.routeNames();
  ZelvaneRouteController* returned = run.route();
  ASSERT_NE(returned, nullptr);
  EXPECT_EQ(returned->decision().row, 2);
  QPointer<ZelvaneKycCallbackScreen> page(run.screen<ZelvaneKycCallbackScreen>());
  ASSERT_FALSE(page.isNull()) << run.routeNames();
  EXPECT_EQ(page->state(), KycCallbackState::processing);
  ASSERT_TRUE(run.until([&] { return page && page->running(); }, 10s));
  EXPECT_EQ(page->state(), KycCallbackState::processing);
  EXPECT_TRUE(run.shownItem("kyc-callback-progress") != nullptr);
  run.grab("kyc_return_1_processing.png");

  // The child marks the user verified 5 s after the start; the next poll (15 s) reads it.
  ASSERT_TRUE(run.until([&] { return page && page->state() == KycCallbackState::success; }, 40s))
      << (page ? page->stateName().toStdString() : std::string("gone")) << "\n"
      << run.printed();
  QElapsedTimer sinceSuccess;
  sinceSuccess.start();
  EXPECT_TRUE(run.app().appState().onboardingComplete());
  EXPECT_EQ(run.app().appState().kycProfileState().status, ZelvaneKycOperationalStatus::verified);
  run.grab("kyc_return_2_success.png");
  EXPECT_EQ(run.screenName(), "kycCallback");

  // Home after the redirect delay: the page replaced itself with "/".
  ASSERT_TRUE(run.until([&] { return run.screenName() == "homeShell" && page.isNull(); }, 10s)) << run.routeNames();
  EXPECT_GE(sinceSuccess.elapsed(), 850);
  EXPECT_EQ(run.route()->routeName().toStdString(), "/");
  EXPECT_EQ(run.routeNames().find("kycCallback"), std::string::npos) << run.routeNames();
  run.grab("kyc_return_3_home.png");
}

}  // namespace
}  // namespace zelvane
