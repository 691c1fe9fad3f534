// Pairing a second installation with an account, against
// zelvane-local-services as a child process: installation A signs a
// newcomer up and reaches the home shell; installation B (stores and device
// keys of its own, the same services) signs in with the account's e-mail and
// password, is told the account already has a device and takes the snack
// bar's pairing action to the new device's page. On A the dashboard's device
// card opens the devices page and its Add the authorizing page, where the
// owner pastes B's request and confirms the password; B takes the
// authorization and the e-mailed code and completes the pairing, which
// registers it and asks for the password to unlock its vault. B's password
// restores its vault (its Key Authority enrolment rides on its first factor
// lease) up to its home shell. A's devices page, shown again when the
// authorizing page closes, lists both devices, and so does A's Home; B is
// renamed from it. A then revokes B behind the password, and B's session is
// refused from then on; B, still signed in, shows its Home again, is told it
// was removed and pairs again through the same pages, and A lists it once more.
//
// Along the way the pages are read as the owner sees them: both QR codes
// decode from the screenshot as drawn, the e-mail code notes give the time
// the server sent the code, the devices page and the profile both name this
// device, an error goes with the input that follows it, Enter in the code
// field completes the pairing and a copy says it copied.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTest>

#include <string>

#include "app/core/clock.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/home/dashboard/home_dashboard_screen.h"
#include "app/home/home_shell_controller.h"
#include "app/root/pairing/paired_vault_unlock_dialog.h"
#include "app/settings/devices/devices_dialog.h"
#include "app/settings/devices/devices_screen.h"
#include "app/settings/pairing/device_pairing_authorize_password_dialog.h"
#include "app/settings/pairing/device_pairing_authorize_rules.h"
#include "app/settings/pairing/device_pairing_authorize_screen.h"
#include "app/settings/pairing/device_pairing_consume_screen.h"
#include "app/settings/profile/profile_page.h"
#include "tests/support/qr_decode.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::LocalServicesLine;

constexpr std::uint16_t kFirstPort = 29300;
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

// The QR code of the shown pairing page as the window draws it: the page
// (its scroller of that name) scrolled to show the code's whole box, the box
// cut from a screenshot at its own size (no scaling) and read with zbarimg.
QString shownQr(test::LocalServicesAppRun& run, const char* scroller, const char* file) {
  QQuickItem* box = run.shownItem("devicePairingQrBox");
  QQuickItem* code = run.shownItem("devicePairingQrCode");
  QQuickItem* page = run.shownItem(scroller);
  if (box == nullptr || code == nullptr || page == nullptr) return QStringLiteral("<no QR box shown>");
  // A camera needs modules of a few pixels: at least three, whole.
  const int modules = code->property("modules").toInt();
  EXPECT_GE(static_cast<int>(code->width()) / std::max(1, modules), 3) << modules << " modules in " << code->width();
  auto* content = page->property("contentItem").value<QQuickItem*>();
  if (content == nullptr) return QStringLiteral("<no page content>");
  page->setProperty("contentY", std::max(0.0, box->mapToItem(content, QPointF(0, 0)).y() - 8));
  const QImage image = run.grab(file);
  const QRect drawn = box->mapRectToScene(QRectF(0, 0, box->width(), box->height())).toAlignedRect();
  if (!image.rect().contains(drawn)) return QStringLiteral("<QR box outside the window>");
  return testing::decodeQrImage(image.copy(drawn));
}

// The pill of the device's row on the devices page.
QString pillOf(const DevicesScreen& devices, const QString& id) {
  for (const QVariant& row : devices.rows()) {
    if (row.toMap().value("id").toString() == id) return row.toMap().value("pillLabel").toString();
  }
  return QString();
}

// The id of the one active device of the list that can be revoked (B's).
QString revocableDevice(const DevicesScreen& devices) {
  for (const QVariant& row : devices.rows()) {
    if (row.toMap().value("canRevoke").toBool()) return row.toMap().value("id").toString();
  }
  return QString();
}

// The number of active devices the shown Home counts, empty without a Home.
QString homeDeviceCount(test::LocalServicesAppRun& run) {
  HomeShellController* shell = run.screen<HomeShellController>();
  HomeDashboardScreenController* home = shell ? shell->dashboard() : nullptr;
  return home ? home->activeDevicesText() : QString();
}

// Types into the shown QML field of that name as the owner does.
void typeInto(test::LocalServicesAppRun& run, const char* field, const QString& text) {
  QQuickItem* item = run.shownItem(field);
  ASSERT_NE(item, nullptr) << field;
  item->window()->requestActivate();
  item->forceActiveFocus();
  run.turn(50ms);
  for (const QChar c : text) QTest::keyClick(item->window(), c.toLatin1());
}

// The two installations against one set of services, and the steps of a
// pairing through both pages.
struct Journey {
  test::LocalServicesAppRun a{kFirstPort};
  test::LocalServicesAppRun b{a};
  HomeShellInputs shellA;
  QPointer<DevicesScreen> devicesA;
  QPointer<DevicePairingConsumeScreen> consume;

  // A's devices page, opened from its Home and loaded.
  void openDevicesOnA() {
    shellA.openDevices();
    ASSERT_TRUE(
        a.until([&] { return topPage<DevicesScreen>(a) != nullptr && topPage<DevicesScreen>(a)->ready(); }, 20s))
        << a.routeNames();
    devicesA = topPage<DevicesScreen>(a);
  }

  // B's pairing page with its request prepared; its QR code reads back as the request.
  void requestOnB(const char* shot) {
    ASSERT_TRUE(b.until([&] { return b.screenName() == "devicePairingConsume"; }, 10s)) << b.routeNames();
    consume = b.screen<DevicePairingConsumeScreen>();
    ASSERT_FALSE(consume.isNull());
    ASSERT_TRUE(b.until([&] { return !consume->preparing() && !consume->requestPayload().isEmpty(); }, 20s))
        << consume->errorText().toStdString() << "\n"
        << b.printed();
    EXPECT_EQ(shownQr(b, "device-pairing-consume-scroller", shot), consume->requestPayload());
  }

  // On A's devices page: Add, B's request pasted, the password; the
  // authorization shown, its QR code read back from the screenshot, its
  // e-mail code note giving the time it was asked at, and copied. The
  // authorization's text, empty when it failed.
  QString authorizeOnA(const char* shot) {
    devicesA->addDevice();
    if (!a.until([&] { return topPage<DevicePairingAuthorizeScreen>(a) != nullptr; }, 10s)) {
      ADD_FAILURE() << a.routeNames();
      return {};
    }
    QPointer<DevicePairingAuthorizeScreen> authorize(topPage<DevicePairingAuthorizeScreen>(a));
    authorize->setRequestText(consume->requestPayload());
    const UtcInstant askedFrom = SystemClock().now();
    authorize->authorize();
    if (!a.until([&] { return a.dialog<DevicePairingAuthorizePasswordDialogController>() != nullptr; }, 20s)) {
      ADD_FAILURE() << a.routeNames() << "\n" << authorize->errorText().toStdString();
      return {};
    }
    a.dialog<DevicePairingAuthorizePasswordDialogController>()->confirm(QString::fromUtf8(kPassword));
    if (!a.until([&] { return authorize && !authorize->busy() && authorize->hasOutput(); }, 60s)) {
      ADD_FAILURE() << (authorize ? authorize->errorText().toStdString() : std::string("gone")) << "\n"
                    << a.routeNames() << "\n"
                    << a.printed();
      return {};
    }
    const UtcInstant askedUntil = SystemClock().now();
    // The code went out while this device asked, not ten minutes before the expiry.
    const QString note = authorize->codeInstruction();
    EXPECT_TRUE(note.contains(QString::fromStdString(formatDevicePairingExpiry(askedFrom))) ||
                note.contains(QString::fromStdString(formatDevicePairingExpiry(askedUntil))))
        << note.toStdString();
    EXPECT_EQ(shownQr(a, "device-pairing-scroll", shot), authorize->outputText());
    // Copy says it copied.
    QQuickItem* copy = a.shownItem("device-pairing-copy-authorization-button");
    EXPECT_NE(copy, nullptr);
    if (copy != nullptr) {
      EXPECT_EQ(copy->property("label").toString(), QStringLiteral("Copia autorizzazione"));
      QMetaObject::invokeMethod(copy, "activated");
      a.turn(100ms);
      EXPECT_EQ(copy->property("label").toString(), QStringLiteral("Copiato"));
      EXPECT_EQ(QGuiApplication::clipboard()->text(), authorize->outputText());
    }
    return authorize->outputText();
  }

  // On B: a wrong paste shows its error, the authorization pasted clears it;
  // the code typed into its field and Enter complete the pairing; the
  // password restores B's vault up to its home shell.
  void completeOnB(const QString& authorization, const char* codeShot, const char* homeShot) {
    QQuickItem* field = b.shownItem("device-pairing-consume-payload-field");
    ASSERT_NE(field, nullptr);
    field->setProperty("text", QStringLiteral("not an authorization"));
    consume->complete();
    ASSERT_TRUE(b.until([&] { return b.shownItem("device-pairing-consume-error") != nullptr; }, 5s));
    const UtcInstant pastedAt = SystemClock().now();
    field->setProperty("text", authorization);
    ASSERT_TRUE(b.until([&] { return consume->codeRequired(); }, 5s)) << consume->errorText().toStdString();
    b.turn(100ms);
    EXPECT_EQ(b.shownItem("device-pairing-consume-error"), nullptr) << consume->errorText().toStdString();
    // The code went out when A asked, a few seconds before the paste.
    EXPECT_TRUE(consume->codeHelp().contains(devicePairingTimeOfDay(pastedAt)) ||
                consume->codeHelp().contains(devicePairingTimeOfDay(pastedAt - std::chrono::seconds(60))))
        << consume->codeHelp().toStdString();
    // The pairing's code is the run's one e-mail code, printed at the sign-up.
    const std::optional<LocalServicesLine> code = b.services().waitForLine(
        [](const LocalServicesLine& line) { return line.kind == LocalServicesLine::Kind::emailCode; }, 0);
    ASSERT_TRUE(code);
    typeInto(b, "device-pairing-email-otp-field", QString::fromStdString(code->code));
    ASSERT_TRUE(b.until([&] { return consume->codeText() == QString::fromStdString(code->code); }, 5s))
        << consume->codeText().toStdString();
    b.grab(codeShot);
    QTest::keyClick(b.shownItem("device-pairing-email-otp-field")->window(), Qt::Key_Return);
    // B is registered and its session held; its vault unlock asks for the password.
    ASSERT_TRUE(b.until([&] { return b.dialog<PairedVaultUnlockDialogController>() != nullptr; }, 60s))
        << b.routeNames() << "\n"
        << (consume ? consume->errorText().toStdString() : std::string("page gone")) << "\n"
        << b.printed();
    b.dialog<PairedVaultUnlockDialogController>()->submit(QString::fromUtf8(kPassword));
    ASSERT_TRUE(b.until([&] { return b.screenName() == "homeShell"; }, 90s))
        << b.routeNames() << "\n"
        << (b.dialog<PairedVaultUnlockDialogController>() ? "unlock dialog still open" : "") << "\n"
        << b.printed();
    b.grab(homeShot);
  }

  // A closes its authorizing page: the devices page under it is shown again
  // with the server's list, `active` devices not revoked.
  void backToDevicesOnA(int rows, int active, const char* shot) {
    a.view().navigator().popRoute(*a.view().navigator().top());
    ASSERT_TRUE(a.until([&] { return topPage<DevicesScreen>(a) == devicesA.data(); }, 10s)) << a.routeNames();
    ASSERT_TRUE(a.until([&] { return devicesA->ready() && devicesA->rows().size() == rows; }, 20s))
        << devicesA->rows().size() << "\n"
        << a.printed();
    EXPECT_EQ(devicesA->summaryTitle(), QStringLiteral("Dispositivi autorizzati · ") + QString::number(active));
    a.grab(shot);
  }

  // B's shown request paired through both pages; A's devices page, shown
  // again, lists `rows` devices, `active` of them not revoked. The id of the
  // device that can be revoked (B's), empty when a step failed.
  QString pair(int rows, int active, const char* authorizedShot, const char* codeShot, const char* homeShot,
               const char* devicesShot) {
    const QString authorization = authorizeOnA(authorizedShot);
    if (authorization.isEmpty()) return {};
    completeOnB(authorization, codeShot, homeShot);
    backToDevicesOnA(rows, active, devicesShot);
    if (::testing::Test::HasFatalFailure()) return {};
    return revocableDevice(*devicesA);
  }
};

TEST(LocalServicesPairingTest, ASecondInstallationIsPairedRevokedAndPairedAgainThroughThePages) {
  Journey journey;
  test::LocalServicesAppRun& a = journey.a;
  test::LocalServicesAppRun& b = journey.b;
  ASSERT_TRUE(a.open());
  const std::string userId = a.signUpToHome(kEmail, kPassword);
  ASSERT_FALSE(userId.empty());
  a.grab("local_pairing_1_a_home.png");
  EXPECT_EQ(homeDeviceCount(a), QStringLiteral("1"));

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
  journey.requestOnB("local_pairing_3_b_request.png");

  // On A: the dashboard's device card opens the devices page, where this
  // installation is the one device, named as such.
  journey.shellA = homeShellInputsOf(a.app().rootState(), ZelvaneDialogContext{});
  ASSERT_TRUE(journey.shellA.openDevices);
  journey.openDevicesOnA();
  QPointer<DevicesScreen>& devices = journey.devicesA;
  ASSERT_EQ(devices->rows().size(), 1);
  const QString deviceA = devices->rows().front().toMap().value("id").toString();
  EXPECT_EQ(pillOf(*devices, deviceA), QStringLiteral("Questo dispositivo"));
  // On A, once B completed: the authorizing page closed, the devices page
  // lists B without being entered again; the current device is still the
  // one named "this device".
  const QString other = journey.pair(2, 2, "local_pairing_4_a_authorized.png", "local_pairing_5_b_code.png",
                                     "local_pairing_6_b_home.png", "local_pairing_7_a_two_devices.png");
  ASSERT_FALSE(other.isEmpty());
  EXPECT_EQ(pillOf(*devices, deviceA), QStringLiteral("Questo dispositivo"));
  EXPECT_EQ(pillOf(*devices, other), QStringLiteral("Secondario"));
  // B's own devices page names B as this device.
  HomeShellInputs shellB = homeShellInputsOf(b.app().rootState(), ZelvaneDialogContext{});
  ASSERT_TRUE(shellB.openDevices);
  shellB.openDevices();
  ASSERT_TRUE(b.until([&] { return topPage<DevicesScreen>(b) != nullptr && topPage<DevicesScreen>(b)->ready(); }, 20s))
      << b.routeNames();
  ASSERT_EQ(topPage<DevicesScreen>(b)->rows().size(), 2);
  EXPECT_EQ(pillOf(*topPage<DevicesScreen>(b), other), QStringLiteral("Questo dispositivo"));
  EXPECT_EQ(pillOf(*topPage<DevicesScreen>(b), deviceA), QStringLiteral("Secondario"));
  b.grab("local_pairing_8_b_devices.png");
  topPage<DevicesScreen>(b)->back();
  ASSERT_TRUE(b.until([&] { return b.screenName() == "homeShell" && topPage<DevicesScreen>(b) == nullptr; }, 10s));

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

  // A's Home and profile, shown again, count both devices and name this one.
  devices->back();
  ASSERT_TRUE(a.until([&] { return a.screenName() == "homeShell" && topPage<DevicesScreen>(a) == nullptr; }, 10s));
  EXPECT_TRUE(a.until([&] { return homeDeviceCount(a) == QStringLiteral("2"); }, 10s))
      << homeDeviceCount(a).toStdString();
  a.grab("local_pairing_10_a_home_two_devices.png");
  auto* profile = qobject_cast<ProfilePage*>(a.openDestination(kHomeShellProfileIndex));
  ASSERT_NE(profile, nullptr);
  ASSERT_TRUE(a.until([&] { return profile->deviceRowValues().size() == 2; }, 10s));
  EXPECT_EQ(profile->deviceRowValues().front().title, QStringLiteral("Questo dispositivo"));
  EXPECT_EQ(profile->deviceRowValues().front().id, deviceA);
  a.grab("local_pairing_11_a_profile.png");
  a.openDestination(kHomeShellHomeIndex);
  journey.openDevicesOnA();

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
  EXPECT_FALSE(revocableDevice(*devices) == other);
  EXPECT_EQ(devices->summaryTitle(), QStringLiteral("Dispositivi autorizzati · 1"));
  a.grab("local_pairing_12_a_revoked.png");

  // B, still signed in, shows its Home again (from another page of its shell),
  // which reads the server's device list: it still counts two devices until
  // then. The server no longer admits B's session, its device revoked: B ends
  // that session and, on the sign-in page, says that this device was removed
  // from the account and offers to pair it again, as a sign-in does.
  EXPECT_EQ(homeDeviceCount(b), QStringLiteral("2"));
  QPointer<HomeShellController> homeB(b.screen<HomeShellController>());
  ASSERT_FALSE(homeB.isNull()) << b.routeNames();
  homeB->selectDestination(kHomeShellHeartbeatIndex);
  b.turn(300ms);
  snacks.clear();
  ASSERT_FALSE(homeB.isNull()) << b.routeNames();
  homeB->selectDestination(kHomeShellHomeIndex);
  ASSERT_TRUE(
      b.until([&] { return b.screenName() == "auth" && snacks.showing() && !snacks.actionLabel().isEmpty(); }, 30s))
      << b.routeNames() << "\n"
      << homeDeviceCount(b).toStdString() << "\n"
      << snacks.message().toStdString() << "\n"
      << b.printed();
  b.turn(1s);
  EXPECT_EQ(b.screenName(), QStringLiteral("auth")) << b.routeNames();
  b.grab("local_pairing_13_b_removed.png");
  EXPECT_EQ(snacks.message().toStdString(),
            "Questo dispositivo è stato rimosso dal tuo account. Associalo di nuovo da un dispositivo che ha ancora "
            "accesso.");

  // B pairs again through the same pages, with a new request; A's devices
  // page, shown again, lists it as a new active device beside the revoked one.
  snacks.triggerAction();
  journey.requestOnB("local_pairing_14_b_request_again.png");
  const QString repaired =
      journey.pair(3, 2, "local_pairing_16_a_authorized_again.png", "local_pairing_17_b_code_again.png",
                   "local_pairing_18_b_home_again.png", "local_pairing_19_a_paired_again.png");
  ASSERT_FALSE(repaired.isEmpty());
  EXPECT_NE(repaired, other);
  EXPECT_EQ(pillOf(*devices, other), QStringLiteral("Revocato"));
  EXPECT_EQ(pillOf(*devices, deviceA), QStringLiteral("Questo dispositivo"));
}

}  // namespace
}  // namespace zelvane
