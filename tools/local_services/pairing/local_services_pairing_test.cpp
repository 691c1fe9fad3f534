// Pairing a second installation with an account, against
// zelvane-local-services as a child process: installation A signs a
// newcomer up and reaches the home shell; installation B (stores and device
// keys of its own, the same services) signs in with the account's e-mail and
// password, is told the account already has a device and takes the snack
// bar's pairing action to the new device's page. On A the dashboard's device
// card opens the devices page and its Add the authorizing page, where the
// owner pastes B's request and confirms the password; B takes the
// authorization and the e-mailed code and completes the pairing, which
// registers it and asks for the password to unlock its vault. A's devices
// page, opened again, lists both devices, and B is renamed from it. B's
// password restores its vault (its Key Authority enrolment rides on its
// first factor lease) up to its home shell; A then revokes B behind the
// password, and B's session is refused from then on.
#include <gtest/gtest.h>

#include <QPointer>

#include <string>

#include "app/design/components/zds_snack_bar.h"
#include "app/root/pairing/paired_vault_unlock_dialog.h"
#include "app/settings/devices/devices_dialog.h"
#include "app/settings/devices/devices_screen.h"
#include "app/settings/pairing/device_pairing_authorize_password_dialog.h"
#include "app/settings/pairing/device_pairing_authorize_screen.h"
#include "app/settings/pairing/device_pairing_consume_screen.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::LocalServicesLine;

constexpr std::uint16_t kFirstPort = 27460;
constexpr char kEmail[] = "pairing-a-second-device@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

// The controller of the top page route (dialogs left out) when it is a T:
// the devices and pairing pages are pushed with their controllers.
template <typename T>
T* topPage(test::LocalServicesAppRun& run) {
  const std::vector<std::shared_ptr<NavigatorRoute>> routes = run.view().navigator().routes();
  for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
    if (!(*it)->isPopup()) return qobject_cast<T*>((*it)->controller());
  }
  return nullptr;
}

TEST(LocalServicesPairingTest, ASecondInstallationIsPairedThroughBothPagesAndRenamed) {
  test::LocalServicesAppRun a(kFirstPort);
  ASSERT_TRUE(a.open());
  const std::string userId = a.signUpToHome(kEmail, kPassword);
  ASSERT_FALSE(userId.empty());
  a.grab("local_pairing_1_a_home.png");

  test::LocalServicesAppRun b(a);
  ASSERT_TRUE(b.open());
  ASSERT_TRUE(b.until([&] { return b.screenName() == "preAuthWelcome" && !b.loading(); }))
      << b.screenName().toStdString();
  b.view().navigator().replaceAll(RouteSettings{QStringLiteral("/login")});
  ASSERT_TRUE(b.until([&] { return b.screenName() == "auth"; })) << b.routeNames();
  ZelvaneAuthScreenController* auth = b.screen<ZelvaneAuthScreenController>();
  ASSERT_NE(auth, nullptr);
  EXPECT_TRUE(auth->signInMode());
  auth->submit(QString::fromUtf8(kEmail), QString::fromUtf8(kPassword), QString());
  // The account has a device: B's sign-in offers pairing with it.
  ZdsSnackBarMessenger& snacks = b.view().messenger();
  ASSERT_TRUE(b.until([&] { return snacks.showing() && !snacks.actionLabel().isEmpty(); }, 30s)) << b.printed();
  b.grab("local_pairing_2_b_pairing_offered.png");
  snacks.triggerAction();
  ASSERT_TRUE(b.until([&] { return b.screenName() == "devicePairingConsume"; }, 10s)) << b.routeNames();
  QPointer<DevicePairingConsumeScreen> consume(b.screen<DevicePairingConsumeScreen>());
  ASSERT_FALSE(consume.isNull());
  ASSERT_TRUE(b.until([&] { return !consume->preparing() && !consume->requestPayload().isEmpty(); }, 20s))
      << consume->errorText().toStdString() << "\n"
      << b.printed();
  b.grab("local_pairing_3_b_request.png");

  // On A: the dashboard's device card opens the devices page, its Add the
  // authorizing page; the owner pastes B's request and confirms the password.
  HomeShellInputs shellA = homeShellInputsOf(a.app().rootState(), ZelvaneDialogContext{});
  ASSERT_TRUE(shellA.openDevices);
  shellA.openDevices();
  ASSERT_TRUE(a.until([&] { return topPage<DevicesScreen>(a) != nullptr && topPage<DevicesScreen>(a)->ready(); }, 20s))
      << a.routeNames();
  QPointer<DevicesScreen> devices(topPage<DevicesScreen>(a));
  EXPECT_EQ(devices->rows().size(), 1);
  devices->addDevice();
  ASSERT_TRUE(a.until([&] { return topPage<DevicePairingAuthorizeScreen>(a) != nullptr; }, 10s)) << a.routeNames();
  QPointer<DevicePairingAuthorizeScreen> authorize(topPage<DevicePairingAuthorizeScreen>(a));
  authorize->setRequestText(consume->requestPayload());
  authorize->authorize();
  ASSERT_TRUE(a.until([&] { return a.dialog<DevicePairingAuthorizePasswordDialogController>() != nullptr; }, 20s))
      << a.routeNames() << "\n"
      << authorize->errorText().toStdString();
  a.dialog<DevicePairingAuthorizePasswordDialogController>()->confirm(QString::fromUtf8(kPassword));
  ASSERT_TRUE(a.until([&] { return authorize && !authorize->busy() && authorize->hasOutput(); }, 60s))
      << (authorize ? authorize->errorText().toStdString() : std::string("gone")) << "\n"
      << a.routeNames() << "\n"
      << a.printed();
  a.grab("local_pairing_4_a_authorized.png");

  // On B: the authorization pasted, the code the pairing asked for, Complete.
  consume->setAuthorizationText(authorize->outputText());
  ASSERT_TRUE(b.until([&] { return consume->codeRequired(); }, 5s)) << consume->errorText().toStdString();
  b.grab("local_pairing_5_b_code.png");
  // The pairing's code is the run's one e-mail code, printed at the sign-up.
  const std::optional<LocalServicesLine> pairingCode = b.services().waitForLine(
      [](const LocalServicesLine& line) { return line.kind == LocalServicesLine::Kind::emailCode; }, 0);
  ASSERT_TRUE(pairingCode);
  consume->setCodeText(QString::fromStdString(pairingCode->code));
  ASSERT_TRUE(consume->canComplete()) << consume->errorText().toStdString();
  consume->complete();
  // B is registered and its session held; its vault unlock asks for the password.
  ASSERT_TRUE(b.until([&] { return b.dialog<PairedVaultUnlockDialogController>() != nullptr; }, 60s))
      << b.routeNames() << "\n"
      << (consume ? consume->errorText().toStdString() : std::string("page gone")) << "\n"
      << b.printed();
  b.grab("local_pairing_6_b_unlock.png");
  // The password restores B's vault: its first factor lease enrols B's
  // sealing key with the Key Authority (the ticket A signed), B acknowledges
  // the receipt and opens the owner key; B reaches its home shell.
  b.dialog<PairedVaultUnlockDialogController>()->submit(QString::fromUtf8(kPassword));
  ASSERT_TRUE(b.until([&] { return b.screenName() == "homeShell"; }, 90s))
      << b.routeNames() << "\n"
      << (b.dialog<PairedVaultUnlockDialogController>() ? "unlock dialog still open" : "") << "\n"
      << b.printed();
  b.grab("local_pairing_7_b_home.png");
  // B's own session lists the account's devices.
  HomeShellInputs shellB = homeShellInputsOf(b.app().rootState(), ZelvaneDialogContext{});
  ASSERT_TRUE(shellB.openDevices);
  shellB.openDevices();
  ASSERT_TRUE(b.until([&] { return topPage<DevicesScreen>(b) != nullptr && topPage<DevicesScreen>(b)->ready(); }, 20s))
      << b.routeNames();
  EXPECT_EQ(topPage<DevicesScreen>(b)->rows().size(), 2);
  topPage<DevicesScreen>(b)->back();
  ASSERT_TRUE(b.until([&] { return b.screenName() == "homeShell" && topPage<DevicesScreen>(b) == nullptr; }, 10s));

  // On A: back to the devices page, opened again it lists B.
  a.view().navigator().popRoute(*a.view().navigator().top());
  ASSERT_TRUE(a.until([&] { return topPage<DevicesScreen>(a) != nullptr; }, 10s)) << a.routeNames();
  topPage<DevicesScreen>(a)->back();
  ASSERT_TRUE(a.until([&] { return a.screenName() == "homeShell" && topPage<DevicesScreen>(a) == nullptr; }, 10s));
  shellA.openDevices();
  ASSERT_TRUE(a.until([&] { return topPage<DevicesScreen>(a) != nullptr && topPage<DevicesScreen>(a)->ready(); }, 20s));
  devices = topPage<DevicesScreen>(a);
  ASSERT_EQ(devices->rows().size(), 2) << a.printed();
  QString other;
  for (const QVariant& row : devices->rows()) {
    const QVariantMap map = row.toMap();
    if (map.value("canRevoke").toBool()) other = map.value("id").toString();
  }
  ASSERT_FALSE(other.isEmpty());
  a.grab("local_pairing_8_a_two_devices.png");

  // Rename B.
  devices->rename(other);
  ASSERT_TRUE(a.until([&] { return a.dialog<DevicesDialogController>() != nullptr; }, 10s));
  EXPECT_EQ(a.dialog<DevicesDialogController>()->kind(), DevicesDialogKind::rename);
  a.dialog<DevicesDialogController>()->confirm(QStringLiteral("Laptop in the study"));
  const auto nameOf = [&](const QString& id) {
    for (const QVariant& row : devices->rows()) {
      if (row.toMap().value("id").toString() == id) return row.toMap().value("name").toString();
    }
    return QString();
  };
  ASSERT_TRUE(a.until([&] { return nameOf(other) == "Laptop in the study" && !devices->busy(); }, 20s))
      << nameOf(other).toStdString();
  a.grab("local_pairing_9_a_renamed.png");

  // Revoke B: the password first (A's own device proves it), then the
  // confirmation; the snack bar names the device (in the run's language,
  // Italian, as the pages above show). The bars shown so far are dropped.
  ZdsSnackBarMessenger& snacksA = a.view().messenger();
  snacksA.clear();
  devices->revoke(other);
  ASSERT_TRUE(a.until([&] { return a.dialog<DevicesDialogController>() != nullptr; }, 10s));
  EXPECT_EQ(a.dialog<DevicesDialogController>()->kind(), DevicesDialogKind::password);
  a.dialog<DevicesDialogController>()->confirm(QString::fromUtf8(kPassword));
  const auto revokeDialog = [&] {
    DevicesDialogController* dialog = a.dialog<DevicesDialogController>();
    return dialog != nullptr && dialog->kind() == DevicesDialogKind::revoke ? dialog : nullptr;
  };
  ASSERT_TRUE(a.until([&] { return revokeDialog() != nullptr; }, 60s))
      << (a.dialog<DevicesDialogController>() ? a.dialog<DevicesDialogController>()->errorText().toStdString() : "")
      << "\n"
      << a.routeNames() << "\n"
      << a.printed();
  revokeDialog()->confirm();
  ASSERT_TRUE(a.until([&] { return snacksA.showing() && snacksA.message() == "Laptop in the study revocato."; }, 20s))
      << snacksA.message().toStdString();
  ASSERT_TRUE(a.until([&] { return !devices->busy(); }, 20s));
  for (const QVariant& row : devices->rows()) {
    if (row.toMap().value("id").toString() == other) {
      EXPECT_FALSE(row.toMap().value("canRevoke").toBool());
    }
  }
  a.grab("local_pairing_10_a_revoked.png");

  // B's session went with its device: its devices page no longer loads.
  shellB.openDevices();
  ASSERT_TRUE(
      b.until([&] { return topPage<DevicesScreen>(b) != nullptr && topPage<DevicesScreen>(b)->showsRetry(); }, 20s))
      << b.routeNames() << "\n"
      << (topPage<DevicesScreen>(b) ? topPage<DevicesScreen>(b)->stateText().toStdString() : std::string());
  EXPECT_FALSE(topPage<DevicesScreen>(b)->ready());
  b.grab("local_pairing_11_b_refused.png");
}

}  // namespace
}  // namespace zelvane
