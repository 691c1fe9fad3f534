// A program run against zelvane-local-services, shared by the tests that
// drive a real account through the app: the services as a child process on
// ports of the test's own, and the composition root with its root view built
// as the program builds them (offscreen, a real scheduler and the system
// clock, real HTTP clients to the child's addresses, in-memory secure store
// and preferences, the window admission answered as the app rig answers it).
//
// The Key Authority client of this build takes https endpoints only, so the
// root is given the fake's https origin and its HTTP clients carry requests
// for that origin to the child's Key Authority port over plain HTTP.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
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
#include "app/platform/dialogs/file_open_dialog_fake.h"
#include "app/platform/dialogs/file_save_dialog_fake.h"
#include "app/platform/file_secure_store.h"
#include "app/platform/http_client.h"
#include "app/platform/method_channel_fake.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/platform/secure_store_key_source_fake.h"
#include "app/platform/url_launcher_fake.h"
#include "app/recovery/zelvane_owner_change_code_dialog.h"
#include "app/root/routes/home_shell_root_inputs.h"
#include "app/root/routes/launch_routes.h"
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

namespace zelvane::test {

using namespace std::chrono_literals;

inline constexpr char kKeyAuthorityOrigin[] = "https://ka.zelvane.test";
inline constexpr char kClientHeader[] = "windows/0.1.0+920";

// The root's HTTP client, with the Key Authority's https origin carried to
// the child's Key Authority port.
class LocalKeyAuthorityHttpClient final : public HttpClient {
 public:
  LocalKeyAuthorityHttpClient(Scheduler& scheduler, std::string keyAuthorityUrl)
      : http_(scheduler), keyAuthorityUrl_(std::move(keyAuthorityUrl)) {}
  QCoro::Task<HttpResponse> send(HttpRequest request) override {
    if (request.url == kKeyAuthorityOrigin) request.url = keyAuthorityUrl_;
    return http_.send(std::move(request));
  }

 private:
  QtHttpClient http_;
  std::string keyAuthorityUrl_;
};

// The runner's side of a channel as the app rig answers it: the window
// admission sends one covered, visible "initial" event when it connects and
// answers every call with the last event; the other channels answer with no
// value. Each call is delivered later, from the event loop.
inline QCoro::Task<QVariant> answerChannel(Scheduler* scheduler, FakeMethodChannel* channel,
                                           std::shared_ptr<QVariant> last, QString method) {
  co_await scheduler->sleepFor(Duration::zero());
  if (channel->name() == QLatin1String(kWindowsPairingAdmissionChannel)) {
    if (method == "connect") {
      *last = test::admissionEvent(1, "initial").toMap();
      co_await channel->callApp("event", *last);
    }
    QVariant reply = *last;
    co_return reply;
  }
  co_return QVariant();
}

// A value printed on one of the child's address lines: "(<label> <value>)".
inline std::string printedValue(LocalServicesProcess& services, const std::string& label) {
  const std::string opening = "(" + label + " ";
  for (const LocalServicesLine& line : services.lines()) {
    const std::size_t start = line.text.find(opening);
    if (start == std::string::npos) continue;
    const std::size_t from = start + opening.size();
    const std::size_t end = line.text.find(')', from);
    if (end != std::string::npos && end > from) return line.text.substr(from, end - from);
  }
  return {};
}

// The packages the app server holds for the user, every page of them.
inline QCoro::Task<std::vector<EncryptedPackageReceipt>> serverPackages(const ZelvaneApiClient* client,
                                                                        std::string token, std::string userId) {
  std::vector<EncryptedPackageReceipt> packages;
  QCoro::AsyncGenerator<EncryptedPackagePage> pages = client->listEncryptedPackages(token, userId);
  for (auto it = co_await pages.begin(); it != pages.end(); co_await ++it) {
    for (const EncryptedPackageReceipt& receipt : (*it).items) packages.push_back(receipt);
  }
  co_return packages;
}

class LocalServicesAppRun {
 public:
  explicit LocalServicesAppRun(std::uint16_t firstPort)
      : ownServices_(std::make_unique<LocalServicesProcess>(options(firstPort))), services_(*ownServices_) {
    // The vault set-up's last failure is kept (redacted) for the failure messages.
    preferenceBacking_->values[std::string(kVaultReleaseDebugFlagKey)] = true;
  }
  // Another installation against the services of `first` (which outlives it),
  // with stores and device keys of its own.
  explicit LocalServicesAppRun(LocalServicesAppRun& first) : services_(first.services_) {
    preferenceBacking_->values[std::string(kVaultReleaseDebugFlagKey)] = true;
  }
  ~LocalServicesAppRun() { close(); }

  // The program ends: its window, the root view and the root go; the stores stay.
  void close() {
    window_.reset();
    view_.reset();
    if (app_) {
      app_->dispose();
      turn(50ms);
      app_.reset();
    }
    frames_.reset();
    channels_.clear();
  }

  static LocalServicesProcess::Options options(std::uint16_t firstPort) {
    LocalServicesProcess::Options options;
    options.program = ZELVANE_LOCAL_SERVICES_FILE;
    options.firstPort = firstPort;
    options.arguments = {"--receipt-key", ZELVANE_LOCAL_SERVICES_RECEIPT_KEY_FILE, "--commands-on-stdin"};
    return options;
  }

  ZelvaneAppEnvironment environment() {
    ZelvaneAppEnvironment environment;
    environment.scheduler = &scheduler_;
    environment.clock = &clock_;
    environment.random = &random_;
    environment.secureStore =
        fileSecureStore_ ? std::shared_ptr<SecureStore>(fileSecureStore_) : std::shared_ptr<SecureStore>(secureStore_);
    environment.preferences = &preferences_;
    environment.frames = frames_.get();
    environment.urlLauncher = &urlLauncher_;
    environment.fileSaveDialog = &saveDialog_;
    environment.fileOpenDialog = &openDialog_;
    environment.channels = [this](QString name) -> std::unique_ptr<MethodChannel> {
      auto channel = std::make_unique<FakeMethodChannel>(name);
      FakeMethodChannel* raw = channel.get();
      channels_[name.toStdString()] = raw;
      // The native side of the recipient keys, as the host program has it.
      // Its keys outlive a start of the program, as the host program's do.
      if (name == QLatin1String(kZ7KeyAuthorityRecipientChannelName)) {
        FakeMethodChannel* native = &recipientNative_;
        channel->setAsyncNativeHandler(
            [native](QString method, QVariant arguments) { return native->invokeMethod(method, arguments); });
        return channel;
      }
      auto last = std::make_shared<QVariant>();
      Scheduler* scheduler = &scheduler_;
      channel->setAsyncNativeHandler([scheduler, raw, last](QString method, QVariant) {
        return answerChannel(scheduler, raw, last, std::move(method));
      });
      return channel;
    };
    Scheduler* scheduler = &scheduler_;
    const std::string keyAuthorityUrl = services_.keyAuthorityOrigin();
    environment.httpClients = [scheduler, keyAuthorityUrl]() -> std::shared_ptr<HttpClient> {
      return std::make_shared<LocalKeyAuthorityHttpClient>(*scheduler, keyAuthorityUrl);
    };
    environment.endpoints.apiBaseUrl = services_.appServerUrl() + "/";
    environment.endpoints.hostedAuthUrl = services_.hostedAuthUrl();
    environment.endpoints.hostedAuthPublishableKey = printedValue(services_, "publishable key");
    environment.endpoints.drandRelayUrl = services_.drandRelayUrl();
    const char* library = std::getenv("ZELVANE_TLOCK_LIBRARY");
    environment.endpoints.timeLockLibraryPath = library != nullptr ? std::string(library) : std::string();
    environment.endpoints.keyAuthorityOrigin = kKeyAuthorityOrigin;
    environment.endpoints.keyAuthorityReceiptPins = printedValue(services_, "receipt key");
    environment.deviceSecurity = [] { return std::make_unique<ScriptedDeviceSecurity>(); };
    environment.clientHeaderValue = std::string(kClientHeader);
    environment.updateGate = &gate_;
    environment.followApplicationLifecycle = false;
    environment.voiceTransports = voiceTransports_;
    return environment;
  }

  // The window, the root and its view, as the program makes them; started
  // with `arguments` (a link the system hands over), the root's settings are
  // the entry point's for them.
  ::testing::AssertionResult open(const std::vector<std::string>& arguments = {}) {
    QElapsedTimer started;
    started.start();
    decidedAfter_.reset();
    zelvane::testing::useTestSceneGraph();
    window_ = std::make_unique<QQuickView>();
    frames_ = std::make_unique<QuickWindowFrameScheduler>(window_.get());
    ZelvaneAppSettings settings;
    if (!arguments.empty()) {
      const ZelvaneLaunch launch = prepareZelvaneLaunch(arguments);
      settings.initialLocale = launch.initialLocale;
      settings.initialRoute = launch.initialRoute;
    }
    app_ = std::make_unique<ZelvaneApp>(std::move(settings), environment());
    app_->start();
    view_ = std::make_unique<ZelvaneRootView>(*app_);
    QObject::connect(view_.get(), &ZelvaneRootView::firstScreenDecided, view_.get(),
                     [this, started] { decidedAfter_ = std::chrono::milliseconds(started.elapsed()); });
    const ::testing::AssertionResult shown = testing::showRootView(*window_, *view_, QSize(1024, 760));
    if (!shown) return shown;
    turn(100ms);
    return ::testing::AssertionSuccess();
  }

  // Runs an event loop (real time, real I/O) for `period`, reading the
  // child's lines as they come. A running loop, as in the program: what the
  // views delete later (a finished dialog's popup) goes in it.
  void turn(std::chrono::milliseconds period) {
    QEventLoop loop;
    QTimer lines;
    QObject::connect(&lines, &QTimer::timeout, &loop, [this] { services_.lines(); });
    lines.start(10);
    QTimer::singleShot(period, &loop, &QEventLoop::quit);
    loop.exec();
    services_.lines();
  }
  // Turns the event loop until `done` holds; false when `limit` ran out first.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
      if (elapsed.elapsed() > limit.count()) return false;
      turn(20ms);
    }
    return true;
  }

  // The top page's route controller (dialogs left out) and the screen it shows now.
  ZelvaneRouteController* route() const {
    const std::vector<std::shared_ptr<NavigatorRoute>> routes = view_->navigator().routes();
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
      if ((*it)->isPopup()) continue;
      return qobject_cast<ZelvaneRouteController*>((*it)->controller());
    }
    return nullptr;
  }
  QString screenName() const {
    ZelvaneRouteController* shown = route();
    return shown ? shown->screenName() : QString();
  }
  template <typename T>
  T* screen() const {
    ZelvaneRouteController* shown = route();
    return shown ? qobject_cast<T*>(shown->screen()) : nullptr;
  }
  // The controller of the dialog on top of the navigator, when it is a T.
  template <typename T>
  T* dialog() const {
    const std::shared_ptr<NavigatorRoute> top = view_->navigator().top();
    return top ? qobject_cast<T*>(top->controller()) : nullptr;
  }
  // "name(row)" of every route on the navigator, bottom first.
  std::string routeNames() const {
    std::string names;
    for (const std::shared_ptr<NavigatorRoute>& shown : view_->navigator().routes()) {
      names += shown->name().toStdString();
      if (auto* content = qobject_cast<ZelvaneRouteController*>(shown->controller())) {
        names += "(" + content->screenName().toStdString() + " row " + std::to_string(content->decision().row) + ")";
      }
      names += " ";
    }
    return names;
  }
  // The dialogs the navigator's view shows (finished ones are gone).
  int popupsShown() const {
    int shown = 0;
    for (QObject* object : window_->contentItem()->findChildren<QObject*>(QStringLiteral("navigatorPopup"))) {
      if (object->property("visible").toBool()) ++shown;
    }
    return shown;
  }
  bool loading() const {
    QQuickItem* found = testing::findQuickItem(window_->rootObject(), QStringLiteral("session-admission-loading"));
    return found != nullptr && found->isVisible();
  }

  // Selects a destination of the shown home shell, as a press on its entry
  // does, and answers that page's controller (null without a home shell).
  QObject* openDestination(int index) {
    HomeShellController* shell = screen<HomeShellController>();
    if (shell == nullptr) return nullptr;
    shell->selectDestination(index);
    turn(300ms);
    return shell->pageController(index);
  }

  // A save of the asset form's controller, as the vault screen's form saves
  // it, with the signed-in owner's inputs.
  AssetFormSubmitResult saveThroughTheForm(VaultCatalogCategory category, VaultAssetDraftPayload payload) {
    ZelvaneAppRootState& root = app().rootState();
    const HomeShellInputs shellInputs = homeShellInputsOf(root, ZelvaneDialogContext{});
    AssetFormController form(assetFormInputsOf(root, shellInputs, VaultPackageWriteProtocol::z7));
    return runToCompletion(form.submit(category, std::move(payload)), std::chrono::seconds(60));
  }

  // The Heartbeat destination of the shown home shell, once its check-in is
  // offered; null when it is not within 30 s.
  HeartbeatScreenController* heartbeatOffered() {
    HomeShellController* shell = screen<HomeShellController>();
    if (shell == nullptr) return nullptr;
    shell->selectDestination(kHomeShellHeartbeatIndex);
    if (!until([&] { return shell->heartbeat() != nullptr && shell->heartbeat()->checkInEnabled(); }, 30s)) {
      return nullptr;
    }
    return shell->heartbeat();
  }

  // The shown item of that name in the window, or null.
  QQuickItem* shownItem(const char* name) const {
    QQuickItem* found = testing::findQuickItem(window_->rootObject(), QString::fromUtf8(name));
    return found != nullptr && found->isVisible() ? found : nullptr;
  }

  // The shown item of that name that lies on top: dialogs (in the window's
  // overlay) come after the pages; null when none shows.
  QQuickItem* topItem(const char* name) const {
    QQuickItem* found = nullptr;
    const QString wanted = QString::fromUtf8(name);
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
      if (!item->isVisible()) return;
      if (item->objectName() == wanted) found = item;
      for (QQuickItem* child : item->childItems()) visit(child);
    };
    visit(window_->contentItem());
    return found;
  }

  // A left click in the middle of the shown item of that name, as the owner
  // presses it; an item of a scrolled page outside the window is scrolled
  // into it first, as the owner scrolls to it.
  // The item is pressed once it has settled: the same item at the same place
  // for a few turns of the event loop (a page sliding in, or rebuilt as the
  // root decides its route again, is not pressed on its way).
  ::testing::AssertionResult press(const char* name) {
    QQuickItem* item = nullptr;
    QPointF at;
    int steady = 0;
    const bool settled = until(
        [&] {
          QQuickItem* now = topItem(name);
          const QPointF place = now ? now->mapToScene(QPointF(0, 0)) : QPointF();
          steady = now != nullptr && now == item && place == at ? steady + 1 : 0;
          item = now;
          at = place;
          return steady >= 5;
        },
        10s);
    if (!settled) return ::testing::AssertionFailure() << "no " << name << " settled: " << routeNames();
    const QRectF window(0, 0, window_->width(), window_->height());
    auto centre = [item] { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); };
    // Scrolled until the centre lies in every scrolled area that holds it:
    // an area may end above the window's edge (a page ends above the
    // floating assistant button), and what lies below it is clipped.
    for (QQuickItem* parent = item->parentItem(); parent != nullptr; parent = parent->parentItem()) {
      if (!parent->inherits("QQuickFlickable")) continue;
      if (parent->mapRectToScene(QRectF(0, 0, parent->width(), parent->height())).contains(centre())) continue;
      const qreal away = centre().y() - parent->mapToScene(QPointF(0, parent->height() / 2)).y();
      const qreal most = std::max<qreal>(0, parent->property("contentHeight").toReal() - parent->height());
      parent->setProperty("contentY", std::clamp<qreal>(parent->property("contentY").toReal() + away, 0, most));
      turn(50ms);
    }
    if (!window.contains(centre())) {
      return ::testing::AssertionFailure()
             << name << " lies outside the window at " << centre().x() << "," << centre().y();
    }
    if (!item->isEnabled()) return ::testing::AssertionFailure() << name << " is disabled";
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centre().toPoint());
    turn(50ms);
    return ::testing::AssertionSuccess();
  }
  // Types `text` (ASCII) into the shown field of that name in place of what
  // it held: a press on it, then a key for each of its characters.
  ::testing::AssertionResult type(const char* name, const QString& text) {
    if (::testing::AssertionResult pressed = press(name); !pressed) return pressed;
    QQuickItem* field = topItem(name);
    if (field == nullptr || !field->hasActiveFocus()) return ::testing::AssertionFailure() << name << " took no focus";
    // What the field held is selected first, so that the keys replace it.
    QTest::keyClick(window_.get(), Qt::Key_A, Qt::ControlModifier);
    for (const char key : text.toLatin1()) QTest::keyClick(window_.get(), key);
    turn(20ms);
    if (field->property("text").toString() != text) {
      return ::testing::AssertionFailure()
             << name << " reads \"" << field->property("text").toString().toStdString() << "\"";
    }
    return ::testing::AssertionSuccess();
  }

  // A scroll of the wheel over the middle of the window: the owner's input,
  // as the window's human-activity boundary sees it.
  void scrollWheel() {
    const QPointF at(window_->width() / 2.0, window_->height() / 2.0);
    QWheelEvent wheel(at, window_->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window_.get(), &wheel);
  }

  QImage grab(const char* file) {
    turn(200ms);
    const QImage image = window_->grabWindow();
    EXPECT_FALSE(testing::saveScreenshot(image, QString::fromUtf8(file)).isEmpty()) << file;
    return image;
  }

  // Every line the child printed, and the vault set-up's last failure, for a failure's message.
  std::string printed() {
    std::string text;
    const auto failure = preferenceBacking_->values.find(std::string(kVaultReleaseDebugRecordKey));
    if (failure != preferenceBacking_->values.end()) {
      if (const auto* record = std::get_if<std::string>(&failure->second)) text += "vault set-up: " + *record + "\n";
    }
    for (const LocalServicesLine& line : services_.lines()) text += line.text + "\n";
    return text + services_.errorOutput();
  }

  // Sign-up from the welcome page with the printed e-mail code, the vault's
  // first set-up and the identity verification the child marks by itself, up
  // to the home shell; the user id.
  std::string signUpToHome(const std::string& email, const std::string& password) {
    LocalServicesAppRun& run = *this;
    EXPECT_TRUE(run.until([&] { return run.screenName() == "preAuthWelcome" && !run.loading(); }))
        << run.screenName().toStdString();
    run.screen<ZelvanePreAuthPage>()->primary();
    EXPECT_TRUE(run.until([&] { return run.screenName() == "preAuthTrust"; }));
    run.screen<ZelvanePreAuthPage>()->primary();
    EXPECT_TRUE(run.until([&] { return run.screenName() == "auth"; }));
    ZelvaneAuthScreenController* auth = run.screen<ZelvaneAuthScreenController>();
    if (auth == nullptr) return {};
    const std::size_t before = run.services().lines().size();
    auth->submit(QString::fromStdString(email), QString::fromStdString(password), QString());
    EXPECT_TRUE(run.until([&] { return run.dialog<ZelvaneEmailCodeDialogController>() != nullptr; }, 30s))
        << run.printed();
    const std::optional<LocalServicesLine> code = run.services().waitForLine(
        [](const LocalServicesLine& line) { return line.kind == LocalServicesLine::Kind::emailCode; }, before);
    if (!code || run.dialog<ZelvaneEmailCodeDialogController>() == nullptr) return {};
    run.dialog<ZelvaneEmailCodeDialogController>()->confirm(QString::fromStdString(code->code));
    const std::string userId = code->subject;
    EXPECT_TRUE(run.until([&] { return run.screenName() == "onboarding" && !run.loading(); }, 60s))
        << run.routeNames() << "\n"
        << run.printed();
    ZelvaneKycOnboardingScreen* onboarding = run.screen<ZelvaneKycOnboardingScreen>();
    if (onboarding == nullptr) return {};
    onboarding->primary();
    EXPECT_TRUE(run.until([&] { return run.screenName() == "homeShell"; }, 60s)) << run.routeNames() << "\n"
                                                                                 << run.printed();
    return userId;
  }

  // The e-mail code dialog shown on top, answered with the newest code the
  // child printed after line `before`: typed into its field, then its button.
  ::testing::AssertionResult answerEmailCode(std::size_t before) {
    ZelvaneEmailCodeDialogController* shown = dialog<ZelvaneEmailCodeDialogController>();
    if (shown == nullptr) return ::testing::AssertionFailure() << "no e-mail code dialog: " << routeNames();
    const std::optional<LocalServicesLine> code = services_.waitForLine(
        [](const LocalServicesLine& line) { return line.kind == LocalServicesLine::Kind::emailCode; }, before);
    if (!code) return ::testing::AssertionFailure() << "no e-mail code printed\n" << printed();
    const std::string key = shown->viewKey().toStdString();
    if (::testing::AssertionResult typed = type((key + "-field").c_str(), QString::fromStdString(code->code)); !typed) {
      return typed;
    }
    return press((key + "-submit").c_str());
  }

  // The owner-change code dialog, once it shows, answered with the code the
  // child e-mailed after line `before`: typed into its field, then Confirm.
  ::testing::AssertionResult answerOwnerChangeCode(std::size_t before) {
    if (!until([&] { return dialog<ZelvaneOwnerChangeCodeDialogController>() != nullptr; }, 30s)) {
      return ::testing::AssertionFailure() << "no owner-change code dialog: " << routeNames() << "\n" << printed();
    }
    const std::optional<LocalServicesLine> code = services_.waitForLine(
        [](const LocalServicesLine& line) { return line.kind == LocalServicesLine::Kind::ownerChangeCode; }, before);
    if (!code) return ::testing::AssertionFailure() << "no owner-change code printed\n" << printed();
    if (::testing::AssertionResult typed = type("owner-change-code-field", QString::fromStdString(code->code));
        !typed) {
      return typed;
    }
    return press("owner-change-code-confirm");
  }

  // Sign-up through the screens as the owner presses and types them: the
  // welcome and trust pages, the sign-up form, the e-mail code the child
  // printed in its dialog, and the vault's first set-up, up to the
  // onboarding page with its button shown (a screenshot of each step named
  // after `shots`); the user id, empty when a step failed (recorded).
  std::string signUpThroughTheScreens(const std::string& email, const std::string& password, const std::string& shots) {
    if (!until([&] { return screenName() == "preAuthWelcome" && !loading(); })) {
      ADD_FAILURE() << "no welcome page: " << routeNames();
      return {};
    }
    EXPECT_TRUE(press("pre-auth-welcome-start"));
    EXPECT_TRUE(until([&] { return screenName() == "preAuthTrust"; })) << routeNames();
    EXPECT_TRUE(press("pre-auth-trust-create-account"));
    if (!until([&] { return screenName() == "auth" && topItem("auth-submit") != nullptr; })) {
      ADD_FAILURE() << "no sign-up form: " << routeNames();
      return {};
    }
    EXPECT_TRUE(type("auth-email-field", QString::fromStdString(email)));
    EXPECT_TRUE(type("auth-password-field", QString::fromStdString(password)));
    grab((shots + "_sign_up_form.png").c_str());
    const std::size_t before = services_.lines().size();
    EXPECT_TRUE(press("auth-submit"));
    // The device registration asks for the e-mail code the child printed.
    if (!until([&] { return dialog<ZelvaneEmailCodeDialogController>() != nullptr; }, 30s)) {
      ADD_FAILURE() << "no e-mail code dialog: " << routeNames() << "\n" << printed();
      return {};
    }
    grab((shots + "_email_code.png").c_str());
    const std::optional<LocalServicesLine> code = services_.waitForLine(
        [](const LocalServicesLine& line) { return line.kind == LocalServicesLine::Kind::emailCode; }, before);
    if (!code || !answerEmailCode(before)) {
      ADD_FAILURE() << "the e-mail code was not taken\n" << printed();
      return {};
    }
    if (!until([&] { return screenName() == "onboarding" && topItem("kyc-onboarding-primary") != nullptr; }, 60s)) {
      ADD_FAILURE() << "no onboarding page: " << routeNames() << "\n" << printed();
      return {};
    }
    grab((shots + "_onboarding.png").c_str());
    return code->subject;
  }

  // The sign-up through the screens, then the identity verification started
  // with the onboarding page's button (the child marks the user verified),
  // up to the home shell; the user id, empty when a step failed (recorded).
  std::string signUpToHomeThroughTheScreens(const std::string& email, const std::string& password,
                                            const std::string& shots) {
    const std::string userId = signUpThroughTheScreens(email, password, shots);
    if (userId.empty()) return {};
    EXPECT_TRUE(press("kyc-onboarding-primary"));
    if (!until([&] { return screenName() == "homeShell" && !loading(); }, 60s)) {
      ADD_FAILURE() << "no home shell: " << routeNames() << "\n" << printed();
      return {};
    }
    return userId;
  }

  // The sidebar's sign-out button, up to the sign-in screen.
  ::testing::AssertionResult signOutThroughTheScreens() {
    if (::testing::AssertionResult pressed = press("global-rail-sign-out-button"); !pressed) return pressed;
    if (!until([&] { return screenName() == "auth" && !loading(); }, 30s)) {
      return ::testing::AssertionFailure() << "not signed out: " << routeNames();
    }
    return ::testing::AssertionSuccess();
  }

  // The sign-in form, typed and pressed as the owner does, with every e-mail
  // code dialog on the way answered with the code the child printed, until
  // `reached` holds.
  ::testing::AssertionResult signInThroughTheScreens(const std::string& email, const std::string& password,
                                                     const std::function<bool()>& reached) {
    if (!until([&] { return screen<ZelvaneAuthScreenController>() != nullptr && !loading(); }, 30s)) {
      return ::testing::AssertionFailure() << "no sign-in screen: " << routeNames();
    }
    if (!screen<ZelvaneAuthScreenController>()->signInMode()) screen<ZelvaneAuthScreenController>()->selectMode(true);
    if (!until([&] {
          ZelvaneAuthScreenController* auth = screen<ZelvaneAuthScreenController>();
          return auth != nullptr && auth->signInMode();
        })) {
      return ::testing::AssertionFailure() << "no sign-in form: " << routeNames();
    }
    if (::testing::AssertionResult typed = type("auth-email-field", QString::fromStdString(email)); !typed) {
      return typed;
    }
    if (::testing::AssertionResult typed = type("auth-password-field", QString::fromStdString(password)); !typed) {
      return typed;
    }
    const std::size_t before = services_.lines().size();
    if (::testing::AssertionResult pressed = press("auth-submit"); !pressed) return pressed;
    ::testing::AssertionResult answered = ::testing::AssertionSuccess();
    const bool done = until(
        [&] {
          if (answered && dialog<ZelvaneEmailCodeDialogController>() != nullptr) answered = answerEmailCode(before);
          return !answered || reached();
        },
        60s);
    if (!answered) return answered;
    if (!done) return ::testing::AssertionFailure() << "the sign-in ended on " << routeNames() << "\n" << printed();
    return ::testing::AssertionSuccess();
  }

  // The packages the app server holds for the signed-in user, read as the
  // root's client reads them; none without a session.
  std::optional<std::vector<EncryptedPackageReceipt>> serverPackageList() {
    const HomeShellInputs shell = homeShellInputsOf(app_->rootState(), ZelvaneDialogContext{});
    const std::optional<ZelvaneRuntimeSession> session =
        runToCompletion(shell.ensureDeviceBoundSessionForUserAction(), 20s);
    if (!session) return std::nullopt;
    return runToCompletion(serverPackages(shell.apiClient, session->sessionToken(), session->userId()), 20s);
  }

  // The program's own secure store from the next open() on: every entry in
  // one encrypted file of this run's folder (its master key held in memory),
  // whose operations complete later, each in its turn of the store's lock,
  // as they do in the program. Entries written before stay in the other store.
  void useFileSecureStore() {
    if (!secureStoreFolder_.isValid()) ADD_FAILURE() << "no folder for the secure store";
    fileSecureStore_ = std::make_shared<FileSecureStore>(
        std::filesystem::path(secureStoreFolder_.path().toStdString()) / "secure-store.json", secureStoreKeys_,
        random_);
  }

  // The assistant's voice connections of the next open(); unset: the program's.
  void setVoiceTransports(AccountVoiceTransportFactory factory) { voiceTransports_ = std::move(factory); }

  // How long the last open() took to the first decided screen, once decided.
  std::optional<std::chrono::milliseconds> decidedAfter() const { return decidedAfter_; }
  LocalServicesProcess& services() { return services_; }
  ZelvaneApp& app() { return *app_; }
  ZelvaneRootView& view() { return *view_; }
  QQuickView& window() { return *window_; }
  RecordingUrlLauncher& urlLauncher() { return urlLauncher_; }
  FakeFileSaveDialog& saveDialog() { return saveDialog_; }
  FakeFileOpenDialog& openDialog() { return openDialog_; }

 private:
  std::unique_ptr<LocalServicesProcess> ownServices_;
  LocalServicesProcess& services_;
  RealScheduler scheduler_;
  SystemClock clock_;
  SystemSecureRandom random_;
  std::shared_ptr<InMemorySecureStore> secureStore_ =
      std::make_shared<InMemorySecureStore>(std::make_shared<InMemorySecureStore::Backing>());
  QTemporaryDir secureStoreFolder_;
  InMemorySecureStoreKeySource secureStoreKeys_;
  std::shared_ptr<FileSecureStore> fileSecureStore_;
  std::shared_ptr<InMemoryPreferencesStore::Backing> preferenceBacking_ =
      std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemoryPreferencesStore preferences_{preferenceBacking_};
  RecordingUrlLauncher urlLauncher_;
  FakeFileSaveDialog saveDialog_;
  FakeFileOpenDialog openDialog_;
  ZelvaneClientUpdateGate gate_;
  std::map<std::string, FakeMethodChannel*> channels_;
  FakeMethodChannel recipientNative_{QString::fromLatin1(kZ7KeyAuthorityRecipientChannelName)};
  test::FakeKeyAuthorityRecipientNative recipient_{recipientNative_, scheduler_};
  std::unique_ptr<QQuickView> window_;
  std::unique_ptr<QuickWindowFrameScheduler> frames_;
  std::unique_ptr<ZelvaneApp> app_;
  std::unique_ptr<ZelvaneRootView> view_;
  std::optional<std::chrono::milliseconds> decidedAfter_;
  AccountVoiceTransportFactory voiceTransports_;
};

}  // namespace zelvane::test
