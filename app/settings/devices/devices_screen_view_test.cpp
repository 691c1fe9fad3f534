// The devices page rendered offscreen through the root navigator's view,
// over scripted services on virtual time: one screenshot per load state,
// the rows, busy (every action disabled), the password dialog with its
// refusal, the page padding of a wide window and the page in Arabic, whose
// mirroring the pixels show. Screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/async/launch_detached.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/root/zelvane_app_state.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "app/settings/devices/devices_screen.h"
#include "app/settings/devices/devices_screen_rig_fake.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using testing::DevicesDialogScript;
using testing::inkColumns;

// The id behind the row named "Anna's phone", the secondary device that the rename and revoke
// tests act on.
constexpr char kPhone[] = "4d3c2b1a-0f9e-4d8c-b7a6-5f4e3d2c1b0a";
// Serves both as the device id of the scripted session and as the id of the "This PC" row. That
// match is what makes the row the current device in the expectations below.
constexpr char kThisPc[] = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
// The background colour that drawsOver and inkColumns compare page pixels with. Rows and dialogs
// are compared with white instead.
const QColor kPage("#F5F4F0");

// What the scripted services do on load. The first three are decided in ensureBootstrapped, the
// last two in listDevices, after a session has been handed out.
enum class Outcome { waits, noSession, fails, empty, devices };

// One devices page with everything it needs, opened by the constructor. The service lambdas
// capture this and the services hold a pointer to the scheduler's clock, so the object has to stay
// in place while its page lives. The member order matters too: state is built from scheduler and
// dialogs from stage, so each must follow the member it uses.
struct DevicesView {
  explicit DevicesView(Outcome outcome, const char* language = "en", int width = 420, int height = 760) {
    // Taken once, so that the heartbeats and session expiries are fixed distances from the same
    // virtual instant and a text such as "25 min ago" doesn't depend on the machine's clock.
    const UtcInstant now = scheduler.clock().now();
    DevicesScreenServices s;
    s.viewModel = std::make_shared<DevicesAppStateModel<ZelvaneAppState>>(state);
    s.ensureBootstrapped = [this, outcome, now]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
      // Counted before the outcome is looked at, so that failed loads count as well; the retry
      // test relies on it.
      ++sessionAsks;
      // An hour on the virtual clock. The tests don't advance that clock themselves, so the page
      // stays in its loading state while the pixels are taken.
      if (outcome == Outcome::waits) co_await scheduler.sleepFor(Duration(1h));
      if (outcome == Outcome::fails) throw StateError("The session store is locked.");
      if (outcome == Outcome::noSession) co_return std::nullopt;
      co_return ZelvaneRuntimeSession("6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f", "1b6d3c2e-5f4a-4b39-8e7d-2c1b0a9f8e7d",
                                      kThisPc, 2, "zelvane-api", "z1.token.sig", now + Duration(900s),
                                      now + Duration(900s));
    };
    // The arguments are ignored. For Outcome::empty this returns an empty list, which is a
    // successful load and not a failure.
    s.listDevices = [outcome, now](std::string, std::string) -> QCoro::Task<std::vector<ZelvaneDevice>> {
      std::vector<ZelvaneDevice> devices;
      if (outcome != Outcome::devices) co_return devices;
      auto add = [&devices](const char* id, const char* label, const char* type, bool active,
                            std::optional<UtcInstant> at) {
        ZelvaneDevice d;
        d.deviceId = id;
        d.label = label;
        d.clientType = type;
        d.active = active;
        d.lastHeartbeatAt = at;
        devices.push_back(d);
      };
      // The phone is added before this PC on purpose: the page has to move the current device to
      // the top, and a list already in that order would prove nothing.
      add(kPhone, "Anna's phone", "android", true, now - Duration(25min));
      // No heartbeat at all, yet the row is expected to read "Now", since it is the device the
      // session runs on.
      add(kThisPc, "This PC", "desktop", true, std::nullopt);
      // The one inactive device. It makes the list three long while the summary is expected to
      // count 2.
      add("7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d", "Old tablet", "pwa_browser", false, now - Duration(40 * 24h));
      co_return devices;
    };
    s.renameDevice = [this](std::string, std::string, std::string, std::string) -> QCoro::Task<ZelvaneDevice> {
      co_await scheduler.sleepFor(Duration(1h));  // in flight for the whole test
      co_return ZelvaneDevice{};
    };
    // Refuses whatever password is typed, which leads the revoke flow to its error text.
    s.verifyVaultPassword = [](ZelvaneRuntimeSession, std::string, ZelvaneEmailCodeReason) -> QCoro::Task<bool> {
      co_return false;
    };
    // Shared by the add button and the complete-access button, so a click on each makes the count
    // 2.
    s.openPairing = [this]() -> QCoro::Task<void> {
      ++pairingOpened;
      co_return;
    };
    s.locale = ZelvaneLocale(QString::fromLatin1(language));
    s.clock = &scheduler.clock();
    // The view is up before the page is pushed. The result is kept in ok because a constructor
    // can't use a fatal gtest assertion; each test checks it first.
    ok = stage.showView(width, height);
    launchDetached(openDevicesScreen(stage.navigator(), std::move(s)), "devices screen");
    // Read straight after the launch, so openDevicesScreen has to push its page before it first
    // suspends. The cast gives null if the top page has a different controller.
    screen = qobject_cast<DevicesScreen*>(stage.navigator().top()->controller());
    settle();
  }
  // Alternates the virtual scheduler with the real Qt event loop, because work finished in one can
  // queue work in the other: a resumed coroutine changes a property, and the bindings and layout
  // then need a turn. Six rounds of 20 ms cost about 120 ms of real time per call.
  void settle() {
    for (int i = 0; i < 6; ++i) {
      scheduler.settle();
      QTest::qWait(20);
    }
  }
  QQuickItem* find(const char* name) { return stage.find(QString::fromUtf8(name)); }
  bool shown(const char* name) { return stage.shown(QString::fromUtf8(name)); }
  QString textOf(const char* name) { return stage.textOf(QString::fromUtf8(name)); }
  QRect box(const char* name) { return stage.box(QString::fromUtf8(name)); }
  // Settles first, so that the picture and the boxes measured afterwards belong to the same
  // layout.
  QImage grab(const char* shot) {
    settle();
    return stage.grab(QString::fromLatin1(shot), 300);
  }

  VirtualScheduler scheduler;
  ZelvaneAppState state{scheduler.clock()};
  testing::DialogStage stage;
  DevicesDialogScript dialogs{stage.navigator()};
  DevicesScreen* screen = nullptr;
  bool ok = false;
  int sessionAsks = 0;
  int pairingOpened = 0;
};

// Clicks and lets the effects arrive before the caller checks them. A failed ASSERT here leaves
// only this helper; the calling test goes on with its next line.
void click(DevicesView& view, const std::string& name) {
  ASSERT_TRUE(view.stage.click(QString::fromStdString(name))) << name;
  view.settle();
}

TEST(DevicesScreenViewTest, EachLoadState) {
  struct Case {
    const char* shot;
    Outcome outcome;
    const char* stateText;
    std::vector<const char*> shownItems;
    std::vector<const char*> hiddenItems;
  };
  const std::vector<Case> cases = {
      {"devices_loading.png",
       Outcome::waits,
       "Synchronizing authorized devices\u2026",
       {"devices-loading-spinner", "devices-add-button"},
       {"devices-retry-button", "devices-complete-access-button", "devices-rows", "devices-empty"}},
      {"devices_offline.png",
       Outcome::noSession,
       "No authenticated session is available. Devices cannot be loaded.",
       {"devices-retry-button"},
       {"devices-loading-spinner", "devices-complete-access-button", "devices-rows", "devices-empty"}},
      {"devices_error.png",
       Outcome::fails,
       "Unable to load devices.",
       {"devices-retry-button"},
       {"devices-loading-spinner", "devices-complete-access-button", "devices-rows", "devices-empty"}},
      {"devices_ready_empty.png",
       Outcome::empty,
       "Each device has its own access, valid only on that device. A revoked device loses that access.",
       {"devices-complete-access-button", "devices-empty"},
       {"devices-loading-spinner", "devices-retry-button", "devices-rows"}},
      {"devices_ready.png",
       Outcome::devices,
       "Each device has its own access, valid only on that device. A revoked device loses that access.",
       {"devices-complete-access-button", "devices-rows"},
       {"devices-loading-spinner", "devices-retry-button", "devices-empty"}},
  };
  for (const Case& c : cases) {
    // A fresh page for each case, so that no state or pending load carries over from the one
    // before.
    DevicesView view(c.outcome);
    ASSERT_TRUE(view.ok) << view.stage.error().toStdString();
    ASSERT_NE(view.screen, nullptr);
    EXPECT_EQ(view.textOf("devices-state-text").toStdString(), c.stateText) << c.shot;
    // Both lists are needed: the shown items alone would still pass if the spinner of an earlier
    // state stayed visible beside the rows.
    for (const char* name : c.shownItems) EXPECT_TRUE(view.shown(name)) << c.shot << " " << name;
    for (const char* name : c.hiddenItems) EXPECT_FALSE(view.shown(name)) << c.shot << " " << name;
    QQuickItem* add = view.find("devices-add-button");
    ASSERT_NE(add, nullptr) << c.shot;
    EXPECT_GE(add->height(), 44) << c.shot;
    // Adding a device needs a finished load, so the button is visible but disabled while loading
    // and after either failure.
    EXPECT_EQ(add->isEnabled(), c.outcome == Outcome::empty || c.outcome == Outcome::devices) << c.shot;
    const QImage image = view.grab(c.shot);
    // Something is drawn in the state's surface and under the app bar's title.
    EXPECT_TRUE(testing::drawsOver(image, view.box("devices-state"), kPage)) << c.shot;
    EXPECT_TRUE(testing::drawsOver(image, view.box("devices-title"), kPage)) << c.shot;
  }
}

TEST(DevicesScreenViewTest, TheRowsShowNamePillLastAccessAndTheirActions) {
  DevicesView view(Outcome::devices);
  ASSERT_TRUE(view.ok) << view.stage.error().toStdString();
  const std::string phone = kPhone;
  const std::string pc = kThisPc;
  EXPECT_EQ(view.textOf(("device-name-" + pc).c_str()).toStdString(), "This PC");
  EXPECT_EQ(view.textOf(("device-subtitle-" + pc).c_str()).toStdString(), "Desktop · Now");
  EXPECT_EQ(view.textOf(("device-subtitle-" + phone).c_str()).toStdString(), "Android · 25 min ago");
  // The pill is an item with a label property rather than a plain text, so the property is read
  // directly. The summary's title is read the same way.
  EXPECT_EQ(view.find(("device-pill-" + pc).c_str())->property("label").toString().toStdString(), "This device");
  EXPECT_EQ(view.find(("device-pill-" + phone).c_str())->property("label").toString().toStdString(), "Secondary");
  // Three devices are listed and two are active; the heading counts the active ones.
  EXPECT_EQ(view.find("devices-summary")->property("title").toString().toStdString(), "Authorized devices · 2");
  // The current device comes first and cannot be revoked; the other can.
  EXPECT_LT(view.box(("device-row-" + pc).c_str()).top(), view.box(("device-row-" + phone).c_str()).top());
  EXPECT_FALSE(view.find(("device-revoke-" + pc).c_str())->isEnabled());
  EXPECT_TRUE(view.find(("device-revoke-" + phone).c_str())->isEnabled());
  EXPECT_TRUE(view.find(("device-rename-" + pc).c_str())->isEnabled());
}

TEST(DevicesScreenViewTest, TheButtonsReachTheScreen) {
  DevicesView failed(Outcome::fails);
  ASSERT_TRUE(failed.ok) << failed.stage.error().toStdString();
  // The load made by opening the page is the first ask; Retry has to add exactly one more.
  EXPECT_EQ(failed.sessionAsks, 1);
  click(failed, "devices-retry-button");
  EXPECT_EQ(failed.sessionAsks, 2);

  DevicesView ready(Outcome::devices);
  ASSERT_TRUE(ready.ok) << ready.stage.error().toStdString();
  click(ready, "devices-add-button");
  click(ready, "devices-complete-access-button");
  // One opening from each of the two buttons.
  EXPECT_EQ(ready.pairingOpened, 2);
  // The current device's Revoke is disabled: a click opens nothing.
  click(ready, "device-revoke-" + std::string(kThisPc));
  EXPECT_TRUE(ready.dialogs.shown().empty());
  click(ready, "device-rename-" + std::string(kPhone));
  // Exactly one dialog also confirms that the Revoke click above left none behind.
  ASSERT_EQ(ready.dialogs.shown().size(), 1u);
  EXPECT_EQ(ready.dialogs.shown()[0].fieldText.toStdString(), "Anna's phone");
  QQuickItem* field = ready.find("device-rename-field");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->property("text").toString().toStdString(), "Anna's phone");
  EXPECT_TRUE(field->hasActiveFocus());
  ready.grab("devices_rename_dialog.png");
  click(ready, "devices-dialog-cancel");
  // After Cancel the script may hold no dialog at all or one that has its answer; either counts as
  // closed.
  EXPECT_TRUE(ready.dialogs.open() == nullptr || ready.dialogs.open()->answered());
}

TEST(DevicesScreenViewTest, BusyDisablesEveryAction) {
  DevicesView view(Outcome::devices);
  ASSERT_TRUE(view.ok) << view.stage.error().toStdString();
  const std::string phone = kPhone;
  // The answer is queued before rename opens its dialog. The rename service then sleeps for an
  // hour of virtual time, which keeps the page busy during the checks.
  view.dialogs.answer(DevicesDialogScript::type("Work phone"));
  view.screen->rename(QString::fromLatin1(kPhone));
  view.settle();
  ASSERT_TRUE(view.screen->busy());
  EXPECT_FALSE(view.find("devices-add-button")->isEnabled());
  // This button is hidden while busy, whereas the add button stays in view and is only disabled.
  EXPECT_FALSE(view.shown("devices-complete-access-button"));
  // This PC's Revoke is disabled when idle as well, so for that button the loop shows only that
  // busy doesn't enable it.
  for (const std::string& id : {phone, std::string(kThisPc)}) {
    EXPECT_FALSE(view.find(("device-rename-" + id).c_str())->isEnabled()) << id;
    EXPECT_FALSE(view.find(("device-revoke-" + id).c_str())->isEnabled()) << id;
  }
  const QImage image = view.grab("devices_busy.png");
  EXPECT_TRUE(testing::drawsOver(image, view.box("devices-rows"), kPage));
}

TEST(DevicesScreenViewTest, ThePasswordDialogShowsItsRefusal) {
  DevicesView view(Outcome::devices);
  ASSERT_TRUE(view.ok) << view.stage.error().toStdString();
  // One answer is queued for two dialogs: the first takes "wrong" and is refused, and the second
  // stays open with the error for the checks.
  view.dialogs.answer(DevicesDialogScript::type("wrong"));
  view.screen->revoke(QString::fromLatin1(kPhone));
  view.settle();
  ASSERT_EQ(view.dialogs.shown().size(), 2u);
  EXPECT_TRUE(view.shown("device-revoke-password-fallback-field"));
  EXPECT_EQ(view.textOf("devices-dialog-error").toStdString(), "Zelvane password is not valid.");
  QQuickItem* field = view.find("device-revoke-password-fallback-field");
  EXPECT_EQ(field->property("echoMode").toInt(), 2);  // TextInput.Password
  const QImage image = view.grab("devices_password_dialog.png");
  EXPECT_TRUE(testing::drawsOver(image, view.box("devices-dialog-error"), QColor("#FFFFFF")));
  // Ends the revoke flow that is still waiting on the open dialog before the view is destroyed.
  view.dialogs.open()->cancel();
  view.settle();
}

TEST(DevicesScreenViewTest, ThePagePaddingCentresTheContentOfAWideWindow) {
  DevicesView wide(Outcome::devices, "en", 1000, 700);
  ASSERT_TRUE(wide.ok) << wide.stage.error().toStdString();
  // The content is at most 640 wide, so a window of 1000 leaves (1000 - 640) / 2 = 180 on each
  // side.
  EXPECT_EQ(wide.box("devices-summary").left(), 180);
  EXPECT_EQ(wide.box("devices-summary").width(), 640);
  wide.grab("devices_wide.png");
  DevicesView narrow(Outcome::devices, "en", 600, 700);
  ASSERT_TRUE(narrow.ok) << narrow.stage.error().toStdString();
  // At 600 the window is narrower than the 640 maximum, so centring gives no margin and the
  // minimum padding of 20 applies.
  EXPECT_EQ(narrow.box("devices-summary").left(), 20);
}

TEST(DevicesScreenViewTest, ArabicMirrorsThePage) {
  DevicesView english(Outcome::devices, "en");
  ASSERT_TRUE(english.ok) << english.stage.error().toStdString();
  const QImage left = english.grab("devices_ready_en_for_mirror.png");
  DevicesView arabic(Outcome::devices, "ar");
  ASSERT_TRUE(arabic.ok) << arabic.stage.error().toStdString();
  EXPECT_EQ(arabic.find("devices-summary")->property("title").toString(), QString::fromUtf8("الأجهزة المصرّح بها · 2"));
  const QImage right = arabic.grab("devices_ready_ar.png");
  // Both views use the default window size, so the middle taken from the Arabic picture serves for
  // the English one too.
  const int width = right.width();
  // The back button sits at the start of the bar: left in English, right in Arabic.
  EXPECT_LT(english.box("devices-back").center().x(), width / 2);
  EXPECT_GT(arabic.box("devices-back").center().x(), width / 2);
  // The row's glyph tile leads the row: its ink starts near the start side.
  const QRect englishRow = english.box(("device-row-" + std::string(kThisPc)).c_str());
  const QRect arabicRow = arabic.box(("device-row-" + std::string(kThisPc)).c_str());
  // Eight pixels are cut from the top and bottom so that the row's horizontal edges don't count as
  // ink; the sides stay whole because the inset is measured from them.
  const auto [englishFirst, englishLast] = inkColumns(left, englishRow.adjusted(0, 8, 0, -8), QColor("#FFFFFF"));
  const auto [arabicFirst, arabicLast] = inkColumns(right, arabicRow.adjusted(0, 8, 0, -8), QColor("#FFFFFF"));
  // A negative column means that no ink was found, and the insets below would then be meaningless.
  ASSERT_GE(englishFirst, 0);
  ASSERT_GE(arabicFirst, 0);
  const int englishInset = englishFirst - englishRow.left();
  // QRect::right() is the last column inside the rectangle, so this counts from the right edge
  // just as the English inset counts from the left. With a row spanning columns 20 to 399 and last
  // ink at 387, the inset is 12.
  const int arabicInset = arabicRow.right() - arabicLast;
  EXPECT_LT(englishInset, 20);
  // Two pixels of slack, since the mirrored glyph needn't be drawn identically at its edges.
  EXPECT_NEAR(arabicInset, englishInset, 2);
  // The title text is on the right in Arabic.
  const auto [titleFirst, titleLast] = inkColumns(right, arabic.box("devices-title"), kPage);
  ASSERT_GE(titleFirst, 0);
  // For a picture 420 wide the title's ink has to begin after column 140, which a title set at the
  // left would not.
  EXPECT_GT(titleFirst, width / 3);
}

}  // namespace
}  // namespace zelvane
