// The vault page's export rendered offscreen, over a stand-in of the home
// shell's export step on virtual time and the window's real snack-bar
// messenger: the export buttons disabled with a determinate bar while an
// export runs (a second press does nothing), then each outcome's snack bar
// with its close icon and, for locked items, its action, which stays on
// screen until taken while the others go after 60 s. Taking the action
// unlocks and exports again. Screenshots go into the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/design/controls/zds_controls_style.h"
#include "app/screen_kit/readable_messages.h"
#include "app/vault/screen/vault_screen_model_fake.h"
#include "app/vault/screen_page/vault_screen_page.h"
#include "tests/support/quick_window_stage.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using vault_screen_test::FakeVaultScreenModel;

// The expected messages below spell this name out, so a change here has to be made there too.
constexpr char kFile[] = "zelvane-vault-20260102-030405.zip";

// `page` and `messenger` start out null and are set by PageView when it opens the stage. The bar's
// objectName is what the tests look it up by.
constexpr const char* kWrapper = R"(import QtQuick
import Zelvane
Rectangle {
    id: root
    property QtObject page
    property ZdsSnackBarMessenger messenger
    color: "#FFF4F1EA"
    VaultScreenPage { anchors.fill: parent; controller: root.page }
    ReadableMessageSnackBar {
        objectName: "snackBar"
        messenger: root.messenger
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.bottomMargin: 12
    }
})";

// The static local makes the selection run once per process, however many PageViews the tests
// build.
void selectControlsStyle() {
  static const bool selected = [] {
    ZdsControlsStyle::select();
    return true;
  }();
  (void)selected;
}

VaultAsset asset(std::string title, std::string ref, VaultCatalogCategory category) {
  VaultAsset a;
  a.title = std::move(title);
  a.assetRef = std::move(ref);
  a.catalogCategory = category;
  a.status = VaultAssetStatus::ready;
  return a;
}

// An artifact of `assets` assets (and `messages` messages) written.
VaultExportArtifact artifact(std::int64_t assets, std::int64_t skipped, std::int64_t locked = 0,
                             std::int64_t unreadable = 0, std::int64_t pending = 0, std::int64_t messages = 0) {
  VaultExportArtifact a;
  a.fileName = kFile;
  a.path = std::string("/home/owner/") + kFile;
  // The total covers both kinds of item. artifact(5, 2, 0, 1, 1) leaves messages at 0, so both the
  // total and the asset count are 5, with 2 skipped, none locked, 1 unreadable and 1 pending.
  a.exportedCount = assets + messages;
  a.exportedAssetCount = assets;
  a.exportedMessageCount = messages;
  a.skippedCount = skipped;
  a.lockedCount = locked;
  a.unreadableCount = unreadable;
  a.pendingUploadCount = pending;
  return a;
}

using Outcome = std::variant<VaultExportArtifact, std::exception_ptr>;

// The order of the members matters: they are destroyed from the last to the first, so the stage
// goes before the page and the messenger its QML points to, and the page before the model and the
// scheduler. The lambdas capture `this`, so a PageView must stay where it was built.
struct PageView {
  VirtualScheduler scheduler;
  std::shared_ptr<FakeVaultScreenModel> model = std::make_shared<FakeVaultScreenModel>();
  ZdsSnackBarMessenger messenger;
  // The messenger's own clock, apart from the scheduler's virtual time. Running an export to its
  // end therefore does not age the snack bar; letDisplayTimePass() does.
  qint64 nowMs = 1'000'000;
  // One entry is taken from the front for each export that reaches its end. A test queues as many
  // as it expects, in order.
  std::deque<Outcome> outcomes;
  // Each export reports these shares, one virtual second apart, then waits
  // `hold` before it answers.
  std::vector<double> shares = {0.4};
  seconds hold{0};
  int exports = 0;
  int prompts = 0;
  std::unique_ptr<VaultScreenPage> page;
  testing::QuickWindowStage stage;

  PageView() {
    selectControlsStyle();
    messenger.setClock([this] { return nowMs; });
    model->assets = {asset("Ledger Nano X", "r1", VaultCatalogCategory::digitalWallets),
                     asset("Home insurance policy", "r2", VaultCatalogCategory::documents)};
    // The page reads the model in its constructor, so the assets are set before this line.
    page = std::make_unique<VaultScreenPage>([this] { return inputs(); });
    // Both are held as QObject pointers so that the QVariants below carry that type to the QML
    // properties.
    QObject* pageObject = page.get();
    QObject* messengerObject = &messenger;
    EXPECT_TRUE(stage.open(kWrapper, QUrl(QStringLiteral("qrc:/vault/VaultScreenPageViewTest.qml")), QSize(1200, 760),
                           QStringLiteral("en"), [&](QQuickItem* root) {
                             root->setProperty("page", QVariant::fromValue(pageObject));
                             root->setProperty("messenger", QVariant::fromValue(messengerObject));
                           }));
  }

  VaultScreenPageInputs inputs() {
    VaultScreenPageInputs in;
    in.screen.model = model;
    in.screen.languageCode = QStringLiteral("en");
    // Whether this step is set decides if the export buttons are shown at all, as the last test
    // checks.
    in.screen.exportVault = [this](std::function<void(double)> progress) { return exportStep(std::move(progress)); };
    in.screen.promptAndUnlockVaultKeys = [this]() -> QCoro::Task<void> {
      // Counted before the wait, so a test sees the prompt right after the click, with the unlock
      // still pending for one virtual second.
      ++prompts;
      co_await scheduler.sleepFor(seconds(1));
    };
    in.messenger = &messenger;
    return in;
  }

  // Stands in for the shell's export. With shares {0.4} and a hold of 30 s, 0.4 is reported at 1 s
  // and the answer comes at 31 s. The run is counted before the first wait, so an unwanted second
  // start shows up even if it never ends.
  QCoro::Task<std::optional<VaultExportArtifact>> exportStep(std::function<void(double)> progress) {
    ++exports;
    for (const double share : shares) {
      co_await scheduler.sleepFor(seconds(1));
      progress(share);
    }
    if (hold.count() > 0) co_await scheduler.sleepFor(hold);
    if (outcomes.empty()) throw StateError("no outcome left");
    // Copied out first, since pop_front() destroys the entry in the queue.
    const Outcome next = outcomes.front();
    outcomes.pop_front();
    // A queued exception is thrown from here, so the controller meets it just as it would a
    // failing export.
    if (const auto* failure = std::get_if<std::exception_ptr>(&next)) std::rethrow_exception(*failure);
    co_return std::optional<VaultExportArtifact>(std::get<VaultExportArtifact>(next));
  }

  QQuickItem* item(const char* name) const { return stage.item(QString::fromLatin1(name)); }
  // Gives null when the button is missing, and also when the button has no progress item.
  QQuickItem* progressOf(const char* button) const {
    QQuickItem* found = item(button);
    return found ? testing::findQuickItem(found, QStringLiteral("progress")) : nullptr;
  }
  // Runs virtual time out and lets the view follow.
  void finish() {
    // Runs the scheduler until nothing waits, which carries an export through its shares and its
    // hold, then settles the window so the QML shows the result.
    scheduler.runUntilIdle();
    testing::QuickWindowStage::settle();
  }
  // The queue is looked up by messenger; when none is found for it, the answer is false.
  bool closeIconShown() const {
    ReadableMessageQueue* queue = ReadableMessageQueue::find(&messenger);
    return queue != nullptr && queue->showCloseIcon();
  }
  // Moves the messenger's clock by the bar's whole display time.
  void letDisplayTimePass() {
    // The clock is moved first and check() called after it, so the messenger judges the bar by the
    // new time. The scheduler is not touched.
    nowMs += ZdsSnackBarTimer::displayMs;
    messenger.check();
    testing::QuickWindowStage::settle();
  }
};

TEST(VaultScreenPageView, AnExportShowsItsProgressAndIgnoresASecondPress) {
  PageView view;
  view.shares = {0.4};
  // The hold keeps the export open after its one share, which gives the test a steady state to
  // look at in mid-run.
  view.hold = seconds(30);
  view.outcomes.push_back(artifact(3, 0));
  QQuickItem* header = view.item("vault-header-export");
  QQuickItem* toolbar = view.item("vault-toolbar-export");
  ASSERT_NE(header, nullptr);
  ASSERT_NE(toolbar, nullptr);
  EXPECT_TRUE(header->isVisible());
  EXPECT_TRUE(header->isEnabled());
  EXPECT_FALSE(view.progressOf("vault-header-export")->isVisible());

  view.stage.click(testing::findQuickItem(header, QStringLiteral("tapTarget")));
  // One second is just enough for the first share to be reported. The export then sits in its
  // hold, with 30 s still to go.
  view.scheduler.advanceBy(seconds(1));
  testing::QuickWindowStage::settle();
  EXPECT_EQ(view.exports, 1);
  EXPECT_TRUE(view.page->screen().exportBusy());
  // Both buttons are checked although the header's alone was pressed: they show the same running
  // export.
  for (const char* name : {"vault-header-export", "vault-toolbar-export"}) {
    SCOPED_TRACE(name);
    QQuickItem* bar = view.progressOf(name);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(bar->property("indeterminate").toBool());
    EXPECT_DOUBLE_EQ(bar->property("value").toDouble(), 0.4);
    EXPECT_FALSE(view.item(name)->isEnabled());
    // The filled part covers the share done.
    QQuickItem* filled = testing::findQuickItem(bar, QStringLiteral("bar"));
    ASSERT_NE(filled, nullptr);
    // Measured against the track's own width, with one pixel allowed for rounding: on a track of
    // 200 the filled part should be about 80.
    EXPECT_NEAR(filled->width(), 0.4 * filled->parentItem()->width(), 1.0);
  }
  view.stage.grab(QStringLiteral("vault-export-progress.png"));

  // Pressed again while it runs: nothing starts.
  view.stage.click(testing::findQuickItem(toolbar, QStringLiteral("tapTarget")));
  // The second press is tried twice: by a click on the disabled button, which tests the view, and
  // by a direct call, which tests the guard behind it. Just one outcome was queued, so a second
  // export would also fail for want of one.
  view.page->exportVault();
  view.finish();
  EXPECT_EQ(view.exports, 1);
  EXPECT_FALSE(view.page->screen().exportBusy());
  EXPECT_FALSE(view.progressOf("vault-header-export")->isVisible());
  EXPECT_TRUE(header->isEnabled());
  EXPECT_TRUE(view.messenger.showing());
  // No other bar may wait behind this one, as it would if a press during the run had produced a
  // notice of its own.
  EXPECT_EQ(view.messenger.queued(), 0);
  EXPECT_EQ(view.messenger.message().toStdString(),
            "Vault export is ready: 3 assets in zelvane-vault-20260102-030405.zip.");
}

// An empty `actionLabel` says two things at once: the bar shows no action, and it goes when its
// display time is over.
struct BarCase {
  const char* name;
  Outcome outcome;
  const char* text;
  const char* actionLabel;  // "" for none
  const char* screenshot;
};

TEST(VaultScreenPageView, EachOutcomeShowsItsSnackBarAndOnlyTheOneWithTheActionStays) {
  // The numbers pass from each outcome into its text. artifact(5, 2, 0, 1, 1) gives "5 assets", "2
  // skipped", "Unreadable: 1" and "1 item", and its locked count of 0 leaves that sentence out.
  // artifact(4, 1, 2) has 2 locked, which brings both the sentence and the action. The keys
  // exception (4, 1, 0) reads as 4 locked and 1 uploading. The StateError's own message must not
  // reach the owner; the general text stands in its place.
  const std::vector<BarCase> cases = {
      {"ready", artifact(3, 0), "Vault export is ready: 3 assets in zelvane-vault-20260102-030405.zip.", "",
       "vault-export-bar-ready.png"},
      {"partial", artifact(5, 2, 0, 1, 1),
       "Vault export is partial: 5 assets in zelvane-vault-20260102-030405.zip, 2 skipped. Unreadable: 1. 1 item "
       "is still being uploaded and will be exportable after sync.",
       "", "vault-export-bar-partial.png"},
      {"partial with locked items", artifact(4, 1, 2),
       "Vault export is partial: 4 assets in zelvane-vault-20260102-030405.zip, 1 skipped. Locked on this device: "
       "2.",
       "Unlock and include everything", "vault-export-bar-partial-locked.png"},
      {"keys unavailable", std::make_exception_ptr(VaultExportKeysUnavailableException(4, 1, 0)),
       "Vault export was not completed: the items are locked on this device (4). 1 item is still being uploaded "
       "and will be exportable after sync.",
       "Unlock and include everything", "vault-export-bar-keys-unavailable.png"},
      {"pending uploads", std::make_exception_ptr(VaultExportPendingUploadsException(3, 0)),
       "3 items are still being uploaded and will be exportable after sync.", "", "vault-export-bar-pending.png"},
      {"failed", std::make_exception_ptr(StateError("Device session is required for vault export.")),
       "Vault export was not completed. Try again.", "", "vault-export-bar-failed.png"},
  };
  for (const BarCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new view for each case, so a bar that stays cannot carry over into the next one.
    PageView view;
    view.outcomes.push_back(c.outcome);
    view.page->exportVault();
    view.finish();
    ASSERT_TRUE(view.messenger.showing());
    EXPECT_EQ(view.messenger.message().toStdString(), c.text);
    EXPECT_EQ(view.messenger.actionLabel().toStdString(), c.actionLabel);
    EXPECT_TRUE(view.closeIconShown());
    QQuickItem* snackBar = view.item("snackBar");
    ASSERT_NE(snackBar, nullptr);
    EXPECT_TRUE(snackBar->isVisible());
    QQuickItem* action = testing::findQuickItem(snackBar, QStringLiteral("snackAction"));
    ASSERT_NE(action, nullptr);
    // The label is made a std::string because comparing two char pointers would compare addresses,
    // not text.
    EXPECT_EQ(action->isVisible(), std::string(c.actionLabel) != "");
    EXPECT_TRUE(testing::findQuickItem(snackBar, QStringLiteral("snackClose"))->isVisible());
    view.stage.grab(QString::fromLatin1(c.screenshot));

    // 60 s later only the bar with the action is still there.
    view.letDisplayTimePass();
    EXPECT_EQ(view.messenger.showing(), std::string(c.actionLabel) != "");
    // A second full display time shows that the bar with the action is not merely slower to go.
    view.letDisplayTimePass();
    EXPECT_EQ(view.messenger.showing(), std::string(c.actionLabel) != "");
  }
}

TEST(VaultScreenPageView, TheBarsActionUnlocksAndExportsAgain) {
  PageView view;
  // The outcomes are used in this order: the first export finds the keys locked, and the one after
  // the unlock writes 6 assets.
  view.outcomes.push_back(std::make_exception_ptr(VaultExportKeysUnavailableException(2, 0, 0)));
  view.outcomes.push_back(artifact(6, 0));
  view.page->exportVault();
  view.finish();
  ASSERT_EQ(view.messenger.actionLabel().toStdString(), "Unlock and include everything");
  QQuickItem* action = testing::findQuickItem(view.item("snackBar"), QStringLiteral("snackAction"));
  ASSERT_NE(action, nullptr);
  view.stage.click(action);
  // The prompt is counted at the click itself, before any virtual time has run. The second export
  // is checked after finish(), which lets the unlock's one second pass.
  EXPECT_EQ(view.prompts, 1);
  view.finish();
  EXPECT_EQ(view.exports, 2);
  ASSERT_TRUE(view.messenger.showing());
  EXPECT_EQ(view.messenger.message().toStdString(),
            "Vault export is ready: 6 assets in zelvane-vault-20260102-030405.zip.");
  // The second result has nothing locked, so its bar must come without the action of the first.
  EXPECT_EQ(view.messenger.actionLabel().toStdString(), "");
}

// The notices as the page shows them over its controller: every element is
// named by the key the controller gives its notice and its buttons, and the
// locked items' Unlock (no key of its own) by its notice and place.
TEST(VaultScreenPageView, TheNoticesAreNamedByTheKeysTheControllerGivesThem) {
  PageView view;
  // Setting the fields does not reach the screen until notifyChanged() below. The counts are 1 and
  // 2, yet two notices are expected: one per kind, not one per item.
  view.model->lockedCount = 1;
  view.model->parkedCount = 2;
  view.model->notifyChanged();
  view.finish();
  const std::vector<VaultNotice> notices = view.page->screen().noticeList();
  ASSERT_EQ(notices.size(), 2u);
  QStringList names;
  for (const VaultNotice& notice : notices) {
    names.push_back(notice.key);
    for (std::size_t i = 0; i < notice.actions.size(); ++i) {
      // The same fallback rule as the view must use: an action without a key is named by its
      // notice's key and its position, so the first one becomes
      // "vault-notice-locked-assets-action-0". The names built here are then looked up in the
      // window, which fails if the two rules part.
      names.push_back(notice.actions[i].key.isEmpty() ? notice.key + "-action-" + QString::number(i)
                                                      : notice.actions[i].key);
    }
  }
  EXPECT_EQ(names, (QStringList{"vault-notice-locked-assets", "vault-notice-locked-assets-action-0",
                                "vault-notice-parked-operations", "vault-notice-parked-operations-retry",
                                "vault-notice-parked-operations-discard"}));
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    QQuickItem* shown = view.stage.item(name);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
  }
  view.stage.grab(QStringLiteral("vault_page_notices.png"));
  // The click shows that the element found by the fallback name is really wired to the unlock, not
  // just drawn.
  view.stage.click(testing::findQuickItem(view.stage.item(QStringLiteral("vault-notice-locked-assets-action-0")),
                                          QStringLiteral("tapTarget")));
  view.finish();
  EXPECT_EQ(view.prompts, 1);
}

TEST(VaultScreenPageView, NoExportIsOfferedWithoutTheExportStep) {
  PageView view;
  EXPECT_TRUE(view.item("vault-header-export")->isVisible());
  // A copy of the current inputs with the export step alone taken out. It is set on the controller
  // directly, because page->refresh() would ask inputs() again and bring the step back.
  VaultScreenInputs without = view.page->screen().inputs();
  without.exportVault = nullptr;
  view.page->screen().setInputs(without);
  // Lets the bindings take up the change before the buttons are looked at.
  testing::QuickWindowStage::settle();
  EXPECT_FALSE(view.item("vault-header-export")->isVisible());
  EXPECT_FALSE(view.item("vault-toolbar-export")->isVisible());
}

}  // namespace
}  // namespace zelvane
