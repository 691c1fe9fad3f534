// The update action and what the views read: the download page of each
// public app address, the store's answers and the browser fallback (with the
// store's answer arriving on virtual time), the labels and hints per channel,
// the capsule's and the blocking screen's visibility, and the route observer
// that re-reads them after the next frame.
#include "app/home/client_update/zelvane_client_update.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/scheduler_fake.h"
#include "app/home/client_update/zelvane_client_update_controller.h"
#include "app/home/client_update/zelvane_client_update_route_observer.h"
#include "app/platform/method_channel_fake.h"
#include "app/platform/url_launcher_fake.h"
#include "app/screen_kit/frame_scheduler_fake.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using Channel = ZelvaneClientUpdateChannel;

struct UriRow {
  const char* publicAppUrl;
  Channel channel;
  const char* page;  // nullptr: none
};

TEST(ZelvaneClientUpdateDownloadUriTest, KeepsHostAndPortDropsEverythingElseAndRefusesUnsafeAddresses) {
  const UriRow rows[] = {
      {"https://app.zelvane.example", Channel::windowsStore, "https://app.zelvane.example/download/desktop"},
      {"  https://app.zelvane.example/  ", Channel::windowsStore, "https://app.zelvane.example/download/desktop"},
      {"https://app.zelvane.example:8443/auth/callback", Channel::windowsStore,
       "https://app.zelvane.example:8443/download/desktop"},
      {"https://app.zelvane.example/auth/callback?x=1#frag", Channel::androidStore,
       "https://app.zelvane.example/download/android"},
      {"https://app.zelvane.example", Channel::iosStore, "https://app.zelvane.example/download/ios"},
      {"https://app.zelvane.example", Channel::macosStore, "https://app.zelvane.example/download/macos"},
      {"https://app.zelvane.example", Channel::pwaReload, nullptr},
      {"https://app.zelvane.example", Channel::development, nullptr},
      {"http://app.zelvane.example", Channel::windowsStore, nullptr},
      {"ftp://app.zelvane.example", Channel::windowsStore, nullptr},
      {"https://user:secret@app.zelvane.example", Channel::windowsStore, nullptr},
      {"https://user@app.zelvane.example", Channel::windowsStore, nullptr},
      {"https:///download", Channel::windowsStore, nullptr},
      {"app.zelvane.example", Channel::windowsStore, nullptr},
      {"", Channel::windowsStore, nullptr},
      {"https://app zelvane.example", Channel::windowsStore, nullptr},
  };
  for (const UriRow& row : rows) {
    SCOPED_TRACE(row.publicAppUrl);
    const std::optional<QUrl> page = zelvaneClientUpdateDownloadUri(row.channel, QString::fromUtf8(row.publicAppUrl));
    if (row.page == nullptr) {
      EXPECT_FALSE(page.has_value()) << page->toString().toStdString();
    } else {
      ASSERT_TRUE(page.has_value());
      EXPECT_EQ(page->toString().toStdString(), row.page);
    }
  }
}

TEST(ZelvaneClientUpdateChannelTest, TheDesktopBuildUsesTheWindowsStore) {
  EXPECT_EQ(zelvaneClientUpdateChannelFor(), Channel::windowsStore);
}

constexpr const char* kApp = "https://app.zelvane.example:8443/auth/callback";

// The store's answer as the native side gives it.
enum class Native { started, canceled, unavailable, otherText, notAText, platformError, missingHandler, noHost };

struct StoreRow {
  Native native;
  ZelvaneStoreUpdateOutcome outcome;
  bool opensBrowser;
};

std::unique_ptr<FakeMethodChannel> storeChannel(Native native) {
  auto channel = std::make_unique<FakeMethodChannel>(QString::fromLatin1(kStoreUpdateChannelName));
  if (native == Native::missingHandler) return channel;
  channel->setNativeHandler([native](const QString&, const QVariant&) -> QVariant {
    switch (native) {
      case Native::started:
        return QStringLiteral("started");
      case Native::canceled:
        return QStringLiteral("canceled");
      case Native::unavailable:
        return QStringLiteral("unavailable");
      case Native::otherText:
        return QStringLiteral("Started");
      case Native::notAText:
        return 1;
      case Native::platformError:
        throw MethodChannelException(MethodChannelException::Kind::platformError, "store", "no store");
      default:
        return {};
    }
  });
  return channel;
}

TEST(ZelvaneClientUpdateActionTest, OnlyStartedOrCanceledKeepTheBrowserClosed) {
  const StoreRow rows[] = {
      {Native::started, ZelvaneStoreUpdateOutcome::started, false},
      {Native::canceled, ZelvaneStoreUpdateOutcome::canceled, false},
      {Native::unavailable, ZelvaneStoreUpdateOutcome::unavailable, true},
      {Native::otherText, ZelvaneStoreUpdateOutcome::unavailable, true},
      {Native::notAText, ZelvaneStoreUpdateOutcome::unavailable, true},
      {Native::platformError, ZelvaneStoreUpdateOutcome::unavailable, true},
      {Native::missingHandler, ZelvaneStoreUpdateOutcome::unavailable, true},
      {Native::noHost, ZelvaneStoreUpdateOutcome::unavailable, true},
  };
  for (const StoreRow& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.native));
    VirtualScheduler scheduler;
    auto channel = storeChannel(row.native);
    MethodChannel* store = row.native == Native::noHost ? nullptr : channel.get();
    EXPECT_EQ(scheduler.runTaskUntilIdle(zelvaneStartStoreUpdate(store)), row.outcome);

    RecordingUrlLauncher browser;
    const ZelvaneClientUpdateAction action(Channel::windowsStore, QString::fromLatin1(kApp),
                                           ZelvaneClientUpdateAction::defaultOperations(store, browser));
    scheduler.runTaskUntilIdle(action.run());
    if (row.native != Native::noHost) {
      ASSERT_EQ(channel->calls().size(), 2u);
      EXPECT_EQ(channel->calls().back().method, QStringLiteral("startUpdate"));
      EXPECT_FALSE(channel->calls().back().arguments.isValid());
    }
    if (row.opensBrowser) {
      ASSERT_EQ(browser.opened().size(), 1u);
      EXPECT_EQ(browser.opened().front(), QUrl(QStringLiteral("https://app.zelvane.example:8443/download/desktop")));
    } else {
      EXPECT_TRUE(browser.opened().empty());
    }
  }
}

TEST(ZelvaneClientUpdateActionTest, TheBrowserWaitsForTheStoresLateAnswer) {
  VirtualScheduler scheduler;
  FakeMethodChannel channel(QString::fromLatin1(kStoreUpdateChannelName));
  channel.setAsyncNativeHandler([&scheduler](QString, QVariant) -> QCoro::Task<QVariant> {
    co_await scheduler.sleepFor(30s);
    co_return QVariant(QStringLiteral("unavailable"));
  });
  RecordingUrlLauncher browser;
  const ZelvaneClientUpdateAction action(Channel::windowsStore, QString::fromLatin1(kApp),
                                         ZelvaneClientUpdateAction::defaultOperations(&channel, browser));
  auto outcome = observe(action.run());
  scheduler.advanceBy(29s);
  EXPECT_FALSE(outcome->done);
  EXPECT_TRUE(browser.opened().empty());
  scheduler.advanceBy(1s);
  EXPECT_TRUE(outcome->done);
  EXPECT_EQ(browser.opened().size(), 1u);
}

TEST(ZelvaneClientUpdateActionTest, WithoutADownloadPageNothingIsAskedAndFailuresAreSwallowed) {
  VirtualScheduler scheduler;
  auto channel = storeChannel(Native::unavailable);
  RecordingUrlLauncher browser;
  const ZelvaneClientUpdateAction withoutPage(Channel::windowsStore, QStringLiteral("http://app.zelvane.example"),
                                              ZelvaneClientUpdateAction::defaultOperations(channel.get(), browser));
  EXPECT_FALSE(withoutPage.canRun());
  scheduler.runTaskUntilIdle(withoutPage.run());
  EXPECT_TRUE(channel->calls().empty());
  EXPECT_TRUE(browser.opened().empty());

  // A browser that fails: the run still ends normally.
  browser.fail(true);
  const ZelvaneClientUpdateAction failing(Channel::windowsStore, QString::fromLatin1(kApp),
                                          ZelvaneClientUpdateAction::defaultOperations(channel.get(), browser));
  EXPECT_NO_THROW(scheduler.runTaskUntilIdle(failing.run()));
  EXPECT_EQ(browser.opened().size(), 1u);

  // Stores that do not update in place go to the browser at once.
  RecordingUrlLauncher other;
  const ZelvaneClientUpdateAction ios(Channel::iosStore, QString::fromLatin1(kApp),
                                      ZelvaneClientUpdateAction::defaultOperations(channel.get(), other));
  scheduler.runTaskUntilIdle(ios.run());
  EXPECT_EQ(channel->calls().size(), 1u);
  ASSERT_EQ(other.opened().size(), 1u);
  EXPECT_EQ(other.opened().front().path(), QStringLiteral("/download/ios"));
}

TEST(ZelvaneClientUpdateActionTest, TheReloadRunsOnlyTheReload) {
  VirtualScheduler scheduler;
  int reloads = 0;
  int storeCalls = 0;
  RecordingUrlLauncher browser;
  ZelvaneClientUpdateAction::Operations operations;
  operations.applyPwaUpdate = [&reloads]() -> QCoro::Task<void> {
    ++reloads;
    co_return;
  };
  operations.startStoreUpdate = [&storeCalls]() -> QCoro::Task<ZelvaneStoreUpdateOutcome> {
    ++storeCalls;
    co_return ZelvaneStoreUpdateOutcome::unavailable;
  };
  operations.launchExternally = [&browser](QUrl url) -> QCoro::Task<void> {
    browser.openExternally(url);
    co_return;
  };
  const ZelvaneClientUpdateAction reload(Channel::pwaReload, QString(), operations);
  EXPECT_TRUE(reload.canRun());
  EXPECT_TRUE(reload.reloads());
  scheduler.runTaskUntilIdle(reload.run());
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(storeCalls, 0);
  EXPECT_TRUE(browser.opened().empty());
}

struct LabelRow {
  Channel channel;
  const char* publicAppUrl;
  bool canRun;
  bool inApp;
  const char* label;
  const char* hint;  // "" for none
};

TEST(ZelvaneClientUpdateActionTest, LabelsAndHintsOfEachChannel) {
  const ZelvaneLocalizations english(ZelvaneLocale(QStringLiteral("en")));
  const char* windowsHint =
      "Do not uninstall Zelvane. If you use the ZIP package, close it and replace the files of the current version "
      "with those from the new package.";
  const char* androidHint = "Install the new version over the current one, without uninstalling it.";
  const char* developmentHint = "Install the new version from the development channel you used for this app.";
  const LabelRow rows[] = {
      {Channel::windowsStore, kApp, true, true, "Update", windowsHint},
      {Channel::windowsStore, "http://x.example", false, true, "Update", windowsHint},
      {Channel::androidStore, kApp, true, true, "Update", androidHint},
      {Channel::iosStore, kApp, true, false, "Update", ""},
      {Channel::iosStore, "", false, false, "Update", developmentHint},
      {Channel::macosStore, kApp, true, false, "Update", ""},
      {Channel::macosStore, "https://u@x.example", false, false, "Update", developmentHint},
      {Channel::pwaReload, "", true, false, "Reload", ""},
      {Channel::development, kApp, false, false, "Update", developmentHint},
  };
  for (const LabelRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(row.channel) << " " << row.publicAppUrl);
    const ZelvaneClientUpdateAction action(row.channel, QString::fromUtf8(row.publicAppUrl), {});
    EXPECT_EQ(action.canRun(), row.canRun);
    EXPECT_EQ(action.updatesInsideTheApp(), row.inApp);
    EXPECT_EQ(action.actionLabel(english).toStdString(), row.label);
    EXPECT_EQ(action.hint(english).toStdString(), row.hint);
  }
}

struct ControllerRig {
  explicit ControllerRig(bool suppressed, const char* publicAppUrl = kApp) {
    ZelvaneClientUpdateInputs inputs;
    inputs.gate = &gate;
    inputs.routeObserver = &observer;
    inputs.suppressed = suppressed;
    inputs.publicAppUrl = QString::fromUtf8(publicAppUrl);
    inputs.operations = ZelvaneClientUpdateAction::defaultOperations(nullptr, browser);
    inputs.texts = ZelvaneLocalizations(ZelvaneLocale(QStringLiteral("en")));
    controller = std::make_unique<ZelvaneClientUpdateController>(std::move(inputs));
  }
  ZelvaneClientUpdateGate gate;
  SteppedFrameScheduler frames;
  PwaUpdateRouteObserver observer{frames};
  RecordingUrlLauncher browser;
  std::unique_ptr<ZelvaneClientUpdateController> controller;
};

TEST(ZelvaneClientUpdateControllerTest, TheGatesFlagsShowTheCapsuleAndTheScreenUnlessStartedOnAClaim) {
  for (const bool suppressed : {false, true}) {
    SCOPED_TRACE(suppressed);
    ControllerRig rig(suppressed);
    QSignalSpy changes(rig.controller.get(), &ZelvaneClientUpdateController::changed);
    EXPECT_FALSE(rig.controller->noticeShown());
    EXPECT_FALSE(rig.controller->blocking());
    rig.gate.markUpdateAvailable();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(rig.controller->noticeShown(), !suppressed);
    EXPECT_FALSE(rig.controller->blocking());
    rig.gate.markRequired();
    EXPECT_EQ(rig.controller->blocking(), !suppressed);
    EXPECT_EQ(rig.controller->noticeText(), QStringLiteral("An update is available"));
    EXPECT_EQ(rig.controller->title(), QStringLiteral("Update Zelvane"));
    EXPECT_EQ(rig.controller->actionGlyph(), QStringLiteral("download"));
  }
}

TEST(ZelvaneClientUpdateControllerTest, AnAddressWithoutADownloadPageHidesTheCapsuleButNotTheScreen) {
  ControllerRig rig(false, "http://app.zelvane.example");
  rig.gate.markUpdateAvailable();
  rig.gate.markRequired();
  EXPECT_FALSE(rig.controller->noticeShown());
  EXPECT_FALSE(rig.controller->canRun());
  EXPECT_TRUE(rig.controller->blocking());
  EXPECT_FALSE(rig.controller->hint().isEmpty());
}

TEST(ZelvaneClientUpdateRouteObserverTest, ARouteChangeNotifiesAfterTheNextFrameAndADisposedObserverNobody) {
  ControllerRig rig(false);
  QSignalSpy changes(rig.controller.get(), &ZelvaneClientUpdateController::changed);
  rig.observer.routeChanged();
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(rig.frames.pendingCount(), 1u);
  rig.frames.drawFrame();
  EXPECT_EQ(changes.count(), 1);
  rig.frames.drawFrame();
  EXPECT_EQ(changes.count(), 1);

  // A change pending when the observer goes is not delivered.
  rig.observer.routeChanged();
  rig.observer.dispose();
  QSignalSpy direct(&rig.observer, &PwaUpdateRouteObserver::changed);
  EXPECT_TRUE(rig.observer.isDisposed());
  rig.frames.drawFrame();
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(direct.count(), 0);
  rig.observer.routeChanged();
  EXPECT_EQ(rig.frames.pendingCount(), 0u);
}

}  // namespace
}  // namespace zelvane
