// The vault screen's state on virtual time: notices from the view model, the
// outbox actions against the real API client, offline store and sync service
// over the fake app server, the vault unlock through a stand-in of the home
// shell's prompt, the count of uploads waiting for an owner-key escrow (the
// process-wide register filled by real flushes), the listeners and the
// selection.
#include "app/vault/screen/vault_screen_controller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtGlobal>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/auth/session/zelvane_session_persistence.h"
#include "app/core/json.h"
#include "app/vault/screen/vault_screen_model_fake.h"
#include "tests/support/debug_lines.h"
#include "tests/support/offline_sync_harness.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane {
namespace {

using sync_test::kUser;
using vault_screen_test::FakeVaultScreenModel;
using Kind = FakeEncryptedPackageRoutes::Kind;
using std::chrono::seconds;

// Differs from kUser, which is what the count's user check has to notice when an outbox item is
// rewritten with it.
constexpr char kOtherUser[] = "0c9a7b6d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";

// Forwards to the real store; reads of the outbox can be held on virtual
// time (each read takes the next delay, the items as they were at the call)
// or fail, and are counted.
class HeldReadsStore final : public sync_test::ForwardingOfflineStore {
 public:
  HeldReadsStore(OfflineStore& inner, VirtualScheduler& scheduler)
      : ForwardingOfflineStore(inner), scheduler_(scheduler) {}
  // Each read takes one delay from the front; with none left a read answers without waiting.
  std::deque<Duration> delays;
  bool failReads = false;
  int reads = 0;

  QCoro::Task<std::vector<std::string>> pendingSyncItems(std::string userId) override {
    // Counted before the failure check, so a read that throws is counted as well.
    ++reads;
    if (failReads) throw StateError("outbox unreadable");
    // The items are fetched before the sleep on purpose: a held read then answers with a list that
    // later outbox writes have made stale, which the test of overtaken recounts depends on.
    std::vector<std::string> items = co_await inner_.pendingSyncItems(userId);
    if (!delays.empty()) {
      const Duration delay = delays.front();
      delays.pop_front();
      co_await scheduler_.sleepFor(delay);
    }
    co_return items;
  }

 private:
  VirtualScheduler& scheduler_;
};

// Empties the process-wide register of escrow waits: a flush of an empty
// queue keeps none of the old ids.
void clearEscrowWaits(sync_test::SyncHarness& h) {
  // A store of its own keeps the operations a test has queued out of this flush; only the register
  // changes.
  testing_support::OfflineStoreHarness empty;
  runToCompletion(h.restore(&empty.store)->flush());
}

// Public members: the case tables' lambdas arrange through the fixture.
class VaultScreenControllerTest : public ::testing::Test {
 public:
  VaultScreenControllerTest() {
    // The stored session record and the active user id must both be in place before the runtime is
    // built, because its bootstrap reads the session from these stores.
    const ZelvaneRuntimeSession held = session();
    sessionStores.secure->entries["zelvane.user." + std::string(kUser) + ".session.record.v2"] =
        ZelvaneSessionPersistence::recordText(held, std::nullopt);
    sessionStores.preferences->values["zelvane.session.activeUserId"] = std::string(kUser);
    runtime = std::make_unique<session_test::SessionRuntimeInstance>(sessionStores);
    EXPECT_TRUE(runToCompletion(runtime->runtime->ensureBootstrapped()));
    // The register outlives a single test, so ids left by an earlier one would otherwise be able
    // to enter the first count.
    clearEscrowWaits(h);
  }
  ~VaultScreenControllerTest() override {
    // The controller goes first, so that emptying the register does not start a recount on it.
    controller.reset();
    clearEscrowWaits(h);
  }

  ZelvaneRuntimeSession session() const {
    // Made anew at each call from the harness's current token and the virtual clock, so the stored
    // record and the ensure callback speak for the same user.
    return ZelvaneRuntimeSession::fromZ2Token(session_test::tokenFor(kUser, h.tokens->tokens.at(kUser)),
                                              h.scheduler.clock().now());
  }

  QCoro::Task<std::optional<ZelvaneRuntimeSession>> ensureSession() {
    // Counted before the delay and the failure, so a test can tell that the callback was reached
    // even when no session comes back.
    ++ensureCalls;
    if (ensureDelay.count() > 0) co_await h.scheduler.sleepFor(ensureDelay);
    if (ensureFails) throw StateError("device session refused");
    if (!ensureGivesSession) co_return std::nullopt;
    co_return std::optional<ZelvaneRuntimeSession>(session());
  }

  QCoro::Task<void> promptAndUnlock() {
    ++promptCalls;
    if (promptDelay.count() > 0) co_await h.scheduler.sleepFor(promptDelay);
    // The message carries a path so that a log line with more than the failure's type would not
    // match the expected text.
    if (promptFails) throw StateError("wrong password for /home/owner");
    // The unlocked owner key lets the escrow of waiting uploads be made.
    h.resolver->escrow = sync_test::testEscrow();
  }

  VaultScreenInputs inputs() {
    // exportVault stays unset, so a controller built from these inputs offers no export.
    VaultScreenInputs in;
    in.model = model;
    in.sessionRuntime = runtime->runtime.get();
    in.ensureDeviceBoundSessionForUserAction = [this] { return ensureSession(); };
    // The base generation; the test of new inputs passes 8 to stand for a replaced callback.
    in.authenticationGeneration = 7;
    in.apiClient = &h.apiClient;
    in.offlineStore = &store;
    in.ownerKeyEscrowResolver = h.resolver;
    in.promptAndUnlockVaultKeys = [this] { return promptAndUnlock(); };
    in.languageCode = QStringLiteral("en");
    return in;
  }

  void mount() {
    controller = std::make_unique<VaultScreenController>(inputs());
    // Connected after construction, and a first recount may already add to the counter while the
    // scheduler settles. Tests therefore compare against a value read beforehand instead of a
    // fixed total.
    QObject::connect(controller.get(), &VaultScreenController::changed, [this] { ++changes; });
    // Lets the recount started by the constructor finish, so the assertions see its published
    // count.
    h.scheduler.settle();
  }

  // Runs the event loop until `done` holds (at most 10 s).
  static bool waitUntil(const std::function<bool()>& done) {
    // Measured in real time, unlike the harness's scheduler: detached tasks may need the Qt event
    // loop to finish, and the limit keeps a stuck one from hanging the run.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more after the loop, so a condition that came true in the last round still
    // counts.
    return done();
  }

  std::string enqueueStore(ZelvaneOfflineSyncService& service, const std::string& packageRef,
                           const std::string& assetRef) {
    ZelvaneSyncEnqueueStoreOptions options;
    options.assetRef = assetRef;
    return runToCompletion(
        service.enqueueStoreEncryptedPackage(kUser, packageRef, sync_test::testEnvelope(), std::move(options)));
  }
  // Queues stores of assets asset-1.. that wait for an escrow (the owner
  // key is locked); answers their operation ids.
  std::vector<std::string> queueWaitingUploads(int count) {
    auto service = h.restore();
    std::vector<std::string> ids;
    for (int i = 1; i <= count; ++i) {
      ids.push_back(enqueueStore(*service, "ref-" + std::to_string(i), "asset-" + std::to_string(i)));
    }
    // Taking the escrow away before the flush is what makes each store wait instead of being
    // uploaded.
    h.resolver->escrow.reset();
    try {
      runToCompletion(service->flush());
    } catch (const ZelvaneSyncException&) {
      // Every store waited: nothing completed.
    }
    // Guards the set-up: if an upload were not waiting, later counts would be wrong for a reason
    // unrelated to the controller.
    for (const std::string& id : ids) EXPECT_TRUE(ZelvaneOwnerKeyEscrowWaits::isWaiting(id));
    return ids;
  }
  // A store of asset-9 that the server rejected for good (its key needs no
  // escrow).
  std::string queueParkedStore() {
    auto service = h.restore();
    ZelvaneSyncEnqueueStoreOptions options;
    options.assetRef = "asset-9";
    // The plain key matters when uploads are waiting as well: this store reaches the server and is
    // rejected even while the owner key is locked.
    const std::string id = runToCompletion(service->enqueueStoreEncryptedPackage(
        kUser, "ref-9", sync_test::testEnvelope(sync_test::kPlainKeyId), std::move(options)));
    // One single 400 is prepared, so the first flush parks the store and a later retry can
    // succeed.
    h.packages.failNext(Kind::store, 1, 400, "bad envelope");
    const ZelvaneSyncFlushReport report = runToCompletion(service->flush());
    EXPECT_EQ(report.rejected.size(), 1u);
    // The fake model does not follow the outbox; its count is set by hand until an outbox action
    // writes the real one.
    model->parkedCount = 1;
    return id;
  }

  bool lineWritten(const std::string& line) const {
    return std::find(debug.lines.begin(), debug.lines.end(), line) != debug.lines.end();
  }

  sync_test::SyncHarness h;
  session_test::SessionStores sessionStores;
  std::unique_ptr<session_test::SessionRuntimeInstance> runtime;
  // Built from the harness's store and scheduler, so it has to be declared after h.
  HeldReadsStore store{h.stores.store, h.scheduler};
  std::shared_ptr<FakeVaultScreenModel> model = std::make_shared<FakeVaultScreenModel>();
  DebugLines debug;
  // Declared after the harness, runtime, store and model, which its inputs point to, so it is
  // destroyed before them.
  std::unique_ptr<VaultScreenController> controller;
  int changes = 0;

  int ensureCalls = 0;
  Duration ensureDelay{0};
  bool ensureFails = false;
  bool ensureGivesSession = true;
  int promptCalls = 0;
  Duration promptDelay{0};
  bool promptFails = false;
};

// ---- Notices and selection

TEST_F(VaultScreenControllerTest, NoticesReadTheViewModelAndFollowItsChangesAndTheLanguage) {
  // This seal state yields a notice of its own, which takes index 0 and moves the locked-items
  // notice to index 1.
  ZelvaneZ7ReleaseSeal seal;
  seal.state = ZelvaneZ7ReleaseSealState::changesPending;
  seal.deliveryNow = ZelvaneZ7ReleaseDelivery::lastSealed;
  model->seal = seal;
  model->lockedCount = 1;
  mount();
  // The property the view reads must be the same list in its map form.
  EXPECT_EQ(controller->notices(), vaultNoticesVariant(controller->noticeList()));
  ASSERT_EQ(controller->noticeList().size(), 2u);
  EXPECT_EQ(controller->noticeList()[1].text, "1 item is locked on this device.");

  model->parkedCount = 2;
  const int before = changes;
  // Setting the fake's field signals nothing by itself; the controller learns of it through its
  // listener here.
  model->notifyChanged();
  EXPECT_EQ(changes, before + 1);
  ASSERT_EQ(controller->noticeList().size(), 3u);
  EXPECT_EQ(controller->noticeList()[2].text, "2 changes rejected by the server.");

  VaultScreenInputs italian = inputs();
  italian.languageCode = QStringLiteral("it");
  controller->setInputs(italian);
  // One change came from the model and one from the new language; the new inputs bring the same
  // model and session, so nothing else signals.
  EXPECT_EQ(changes, before + 2);
  EXPECT_EQ(controller->noticeList()[1].text, "1 elemento è bloccato su questo dispositivo.");
  EXPECT_EQ(controller->languageCode(), "it");
}

TEST_F(VaultScreenControllerTest, ACategoryRowTogglesTheSelectionWhichSurvivesRebuilds) {
  mount();
  EXPECT_EQ(controller->selectedCategory(), -1);
  // The steps build on each other: each starts from the selection the one before it left.
  struct Step {
    bool toggle;
    int category;
    int selected;
    bool changed;
  };
  const Step steps[] = {
      {true, 2, 2, true},     // another row: that one
      {true, 2, -1, true},    // the selected row again: all
      {true, 3, 3, true},     //
      {true, 5, 5, true},     // switches straight to another
      {false, 5, 5, false},   // selecting the selected one changes nothing
      {false, 9, 9, true},    //
      {false, 10, -1, true},  // out of range: all
      {false, 4, 4, true},    //
      {false, -7, -1, true},  //
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.category);
    const int before = changes;
    if (step.toggle) {
      controller->toggleCategory(step.category);
    } else {
      controller->selectCategory(step.category);
    }
    EXPECT_EQ(controller->selectedCategory(), step.selected);
    // A selection that stays the same must not signal, or the view would read its properties again
    // for nothing.
    EXPECT_EQ(changes, before + (step.changed ? 1 : 0));
  }
  controller->selectCategory(6);
  model->notifyChanged();
  controller->setInputs(inputs());
  VaultScreenInputs other = inputs();
  // Even another view model leaves the selection alone, since it belongs to the controller and not
  // to the inputs.
  other.model = std::make_shared<FakeVaultScreenModel>();
  controller->setInputs(other);
  EXPECT_EQ(controller->selectedCategory(), 6);
}

// ---- Outbox actions

TEST_F(VaultScreenControllerTest, WhileAnOutboxActionRunsItsButtonsAreDisabledAndASecondActionDoesNothing) {
  queueWaitingUploads(1);
  // Flushes the same outbox again with the owner key still locked; the first upload keeps waiting
  // while this one is rejected, which puts both notices on the screen.
  queueParkedStore();
  model->lockedCount = 1;
  mount();
  ASSERT_EQ(controller->pendingEscrowUploadCount(), 1);
  // Flattens the buttons of the notices into one list, in the order in which they are shown.
  auto enabledStates = [this] {
    std::vector<bool> states;
    for (const VaultNotice& notice : controller->noticeList()) {
      for (const VaultNoticeAction& action : notice.actions) states.push_back(action.enabled);
    }
    return states;
  };
  // Locked Unlock, waiting Unlock, Retry, Discard.
  EXPECT_EQ(enabledStates(), (std::vector<bool>{true, true, true, true}));

  // Holds the discard inside the session callback for one virtual second, which keeps the outbox
  // busy while the other actions are tried.
  ensureDelay = seconds(1);
  const int before = changes;
  QCoro::Task<void> discard = controller->discardParkedOperations();
  EXPECT_TRUE(controller->outboxBusy());
  // The flag rises before the task is first suspended, so its one signal is already counted when
  // the call returns.
  EXPECT_EQ(changes, before + 1);
  // Only the locked items' Unlock stays enabled, because it does not touch the outbox.
  EXPECT_EQ(enabledStates(), (std::vector<bool>{true, false, false, false}));

  // Retry, Discard and unlock-and-replay while it runs: nothing starts.
  runToCompletion(controller->retryParkedOperations());
  controller->runNoticeAction("discardParked");
  runToCompletion(controller->unlockVaultKeysAndReplayOutbox());
  // The one call belongs to the discard; the three further actions ended at the busy check before
  // asking for a session.
  EXPECT_EQ(ensureCalls, 1);
  // Unlock-and-replay must stop before the password prompt too, not just before the replay.
  EXPECT_EQ(promptCalls, 0);
  // The locked items' Unlock still runs.
  runToCompletion(controller->unlockVaultKeys());
  EXPECT_EQ(promptCalls, 1);

  h.scheduler.advanceBy(seconds(1));
  runToCompletion(std::move(discard));
  EXPECT_FALSE(controller->outboxBusy());
  // What remains is the locked items' Unlock and the waiting upload's Unlock, enabled again.
  EXPECT_EQ(enabledStates(), (std::vector<bool>{true, true}));  // the parked notice is gone
  EXPECT_EQ(ensureCalls, 1);
}

TEST_F(VaultScreenControllerTest, RetryNotesAnOwnerChangeOnlyWhenAPackageStoreOrDeleteCompleted) {
  // Each case starts with one parked store; arrange may replace it before the retry, and
  // parkedAfter is the count the model must be given at the end.
  struct Case {
    std::string name;
    std::function<void(VaultScreenControllerTest&)> arrange;
    bool noted;
    std::int64_t parkedAfter;
  };
  const Case cases[] = {
      {"the retried store completes", [](VaultScreenControllerTest&) {}, true, 0},
      {"the retried store is rejected again",
       [](VaultScreenControllerTest& t) { t.h.packages.failNext(Kind::store, 1, 400, "bad envelope"); }, false, 1},
      {"a retried delete completes",
       [](VaultScreenControllerTest& t) {
         // The package must exist on the fake server for its delete to complete, and the delete
         // names it as its base.
         auto& seeded = t.h.packages.seedPackage(kUser, "asset-5", "old-ref",
                                                 FakeEncryptedPackageRoutes::envelopeJson(sync_test::kPlainKeyId));
         const std::string seededId = seeded.packageId;
         auto service = t.h.restore();
         // Clears the parked store first, so that the delete is the only operation the retry can
         // complete.
         runToCompletion(service->discardParkedOperations());
         runToCompletion(
             service->enqueueDeleteEncryptedPackage(kUser, "asset-5", EncryptedPackageBase::package(seededId)));
         // The first delete is refused and parks; the retry meets no prepared failure and goes
         // through.
         t.h.packages.failNext(Kind::remove, 1, 400, "bad request");
         EXPECT_EQ(runToCompletion(service->flush()).rejected.size(), 1u);
       },
       true, 0},
      {"nothing completes: the retried delete has no base",
       [](VaultScreenControllerTest& t) {
         auto service = t.h.restore();
         runToCompletion(service->discardParkedOperations());
         // No failure is prepared here: a delete without a base is rejected at the first flush and
         // again at the retry, so one operation stays parked and nothing is noted.
         runToCompletion(service->enqueueDeleteEncryptedPackage(kUser, "asset-6", std::nullopt));
         EXPECT_EQ(runToCompletion(service->flush()).rejected.size(), 1u);
       },
       false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::OfflineStoreHarness fresh;
    // Points the harness at this case's own store, so operations left by one case do not reach the
    // next. It is set back before that store goes out of scope.
    h.durable = &fresh.store;
    HeldReadsStore freshStore(fresh.store, h.scheduler);
    model = std::make_shared<FakeVaultScreenModel>();
    queueParkedStore();
    c.arrange(*this);
    VaultScreenInputs in = inputs();
    in.offlineStore = &freshStore;
    controller = std::make_unique<VaultScreenController>(in);
    runToCompletion(controller->retryParkedOperations());
    EXPECT_EQ(model->wasCalled("noteOwnerVaultChange owner"), c.noted);
    EXPECT_FALSE(model->wasCalled("noteOwnerVaultChange other"));
    // The parked count has to come last, after a possible note, because it is published once the
    // step has ended.
    EXPECT_EQ(model->calls.back(), "parked " + std::to_string(c.parkedAfter));
    EXPECT_EQ(model->parkedCount, c.parkedAfter);
    EXPECT_FALSE(controller->outboxBusy());
    // The controller's inputs point to freshStore, which ends with this round of the loop.
    controller.reset();
    h.durable = &h.stores.store;
  }
}

TEST_F(VaultScreenControllerTest, DiscardRemovesTheParkedOperationsWithoutTheServer) {
  const std::string parked = queueParkedStore();
  mount();
  // Queuing the parked store already sent one request, so the check below compares against this
  // number instead of zero.
  const int storesBefore = h.packages.requestCount(Kind::store);
  controller->runNoticeAction("discardParked");
  // The action was started detached, so there is no task to wait for; the end shows in the busy
  // flag and in the model's calls.
  ASSERT_TRUE(waitUntil([this] { return !controller->outboxBusy() && !model->calls.empty(); }));
  EXPECT_TRUE(h.queuedOperations().empty());
  // A discard writes the count and nothing else: no owner change is noted, since no package was
  // stored or deleted.
  EXPECT_EQ(model->calls, (std::vector<std::string>{"parked 0"}));
  EXPECT_EQ(h.packages.requestCount(Kind::store), storesBefore);
  (void)parked;
}

TEST_F(VaultScreenControllerTest, UnlockAndReplayUploadsTheWaitingItemsAndTheNoticeGoes) {
  // The model reports no locked or parked items here, so the waiting uploads make the only notice,
  // at index 0.
  queueWaitingUploads(2);
  mount();
  ASSERT_EQ(controller->pendingEscrowUploadCount(), 2);
  EXPECT_EQ(controller->noticeList().at(0).text,
            "2 items are waiting to upload: unlock the vault on this device to complete them.");

  // The prompt puts the escrow in place and the flush that follows finds it, so both stores
  // complete in one replay.
  runToCompletion(controller->unlockVaultKeysAndReplayOutbox());
  // The replay does not lower the count itself. Its flush changes the register, the listener
  // starts a detached recount, and that one publishes the zero.
  ASSERT_TRUE(waitUntil([this] { return controller->pendingEscrowUploadCount() == 0; }));
  EXPECT_EQ(promptCalls, 1);
  EXPECT_EQ(ensureCalls, 1);
  EXPECT_TRUE(h.packages.current(kUser, "asset-1"));
  EXPECT_TRUE(h.packages.current(kUser, "asset-2"));
  // The order shows the path: the step notes the change, then runInsideLock publishes the count.
  // Two completed stores still give one note.
  EXPECT_EQ(model->calls, (std::vector<std::string>{"noteOwnerVaultChange owner", "parked 0"}));
  EXPECT_TRUE(controller->noticeList().empty());
  EXPECT_FALSE(controller->vaultUnlockBusy());
  EXPECT_FALSE(controller->outboxBusy());
}

TEST_F(VaultScreenControllerTest, UnlockAndReplayDoesNothingWhileAnUnlockRuns) {
  queueWaitingUploads(1);
  mount();
  // Keeps the first unlock open for a virtual second, so the calls below meet a raised unlock
  // flag.
  promptDelay = seconds(1);
  QCoro::Task<void> unlock = controller->unlockVaultKeys();
  EXPECT_TRUE(controller->vaultUnlockBusy());
  runToCompletion(controller->unlockVaultKeysAndReplayOutbox());
  controller->runNoticeAction("unlockAndReplay");
  runToCompletion(controller->unlockVaultKeys());  // a second unlock is ignored too
  h.scheduler.settle();
  EXPECT_EQ(promptCalls, 1);
  // Zero session calls show that the replay did not start on the back of the unlock still in
  // progress.
  EXPECT_EQ(ensureCalls, 0);
  EXPECT_FALSE(controller->outboxBusy());

  h.scheduler.advanceBy(seconds(1));
  runToCompletion(std::move(unlock));
  EXPECT_FALSE(controller->vaultUnlockBusy());
  EXPECT_EQ(ensureCalls, 0);  // the unlock alone replays nothing
  // The set-up's flush sent no store either, as both the escrow and the upload were held back, so
  // the total is zero.
  EXPECT_EQ(h.packages.requestCount(Kind::store), 0);
}

TEST_F(VaultScreenControllerTest, AFailingActionClearsItsBusyFlagAndLogsOnlyTheFailuresType) {
  // A case names the failure to arrange, the one line it may write and what the model must still
  // be told. An empty line stands for an action that ends without effect.
  struct Case {
    std::string name;
    std::function<void(VaultScreenControllerTest&, VaultScreenInputs&)> arrange;
    std::string action;
    std::string line;  // empty: none
    std::vector<std::string> modelCalls;
    bool waits = true;  // the failure comes after a wait on virtual time
  };
  const Case cases[] = {
      {"the session callback fails",
       [](VaultScreenControllerTest& t, VaultScreenInputs&) { t.ensureFails = true; },
       "retryParked",
       "Zelvane outbox action failure type=StateError",
       {}},
      {"no offline store",
       [](VaultScreenControllerTest&, VaultScreenInputs& in) { in.offlineStore = nullptr; },
       "discardParked",
       "Zelvane outbox action failure type=StateError",
       {}},
      {"no device-bound session: no effect",
       [](VaultScreenControllerTest& t, VaultScreenInputs&) { t.ensureGivesSession = false; },
       "retryParked",
       "",
       {}},
      {"the flush fails: the parked count is still set",
       [](VaultScreenControllerTest& t, VaultScreenInputs&) { t.h.packages.failNext(Kind::store, 2, 503, "down"); },
       "retryParked",
       "Zelvane outbox action failure type=ZelvaneSyncException",
       {"parked 0"}},
      {"the unlock fails",
       [](VaultScreenControllerTest& t, VaultScreenInputs&) { t.promptFails = true; },
       "unlockVaultKeys",
       "Zelvane vault unlock failure type=StateError",
       {}},
      {"no unlock callback",
       [](VaultScreenControllerTest&, VaultScreenInputs& in) { in.promptAndUnlockVaultKeys = nullptr; },
       "unlockVaultKeys",
       "Zelvane vault unlock failure type=StateError",
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::OfflineStoreHarness fresh;
    h.durable = &fresh.store;
    HeldReadsStore freshStore(fresh.store, h.scheduler);
    model = std::make_shared<FakeVaultScreenModel>();
    queueParkedStore();
    // The fixture is shared by the cases, so the switches a former case set are put back before
    // the next arrange.
    ensureFails = promptFails = false;
    ensureGivesSession = true;
    ensureDelay = promptDelay = seconds(1);
    VaultScreenInputs in = inputs();
    in.offlineStore = &freshStore;
    // Runs after the store has been set, so a case can replace it with null.
    c.arrange(*this, in);
    controller = std::make_unique<VaultScreenController>(in);
    // Cleared after the controller is built, so that only the action's own output is compared.
    debug.lines.clear();
    controller->runNoticeAction(QString::fromStdString(c.action));
    // A missing unlock callback fails before anything waits, so its flag is down again when the
    // call returns; the other cases are still busy at this point.
    EXPECT_EQ(controller->outboxBusy() || controller->vaultUnlockBusy(), c.waits);
    h.scheduler.advanceBy(seconds(1));
    ASSERT_TRUE(waitUntil([this] { return !controller->outboxBusy() && !controller->vaultUnlockBusy(); }));
    if (c.line.empty()) {
      EXPECT_TRUE(debug.lines.empty());
    } else {
      // The whole list is compared, so a second line or added failure text would fail the test.
      EXPECT_EQ(debug.lines, std::vector<std::string>{c.line});
    }
    // When the flush fails, the model still hears "parked 0": the retry had released the operation
    // before the flush began.
    EXPECT_EQ(model->calls, c.modelCalls);
    controller.reset();
    h.durable = &h.stores.store;
  }
}

TEST_F(VaultScreenControllerTest, AnActionStillRunningWhenTheScreenGoesFinishesWithoutTouchingIt) {
  queueParkedStore();
  mount();
  // The delays stop both tasks at a wait, so the controller disappears while they are in progress.
  ensureDelay = seconds(1);
  QCoro::Task<void> retry = controller->retryParkedOperations();
  promptDelay = seconds(1);
  QCoro::Task<void> unlock = controller->unlockVaultKeys();
  // From here the tasks live on their own copies of the inputs and callbacks, and their QPointers
  // to the controller are null.
  controller.reset();
  h.scheduler.advanceBy(seconds(1));
  runToCompletion(std::move(retry));
  runToCompletion(std::move(unlock));
  // The outbox and the view model still got their writes.
  EXPECT_TRUE(h.queuedOperations().empty());
  EXPECT_EQ(model->calls, (std::vector<std::string>{"noteOwnerVaultChange owner", "parked 0"}));
  // Both tasks succeed, so the missing controller alone must not be logged as a failure.
  EXPECT_TRUE(debug.lines.empty());
}

// ---- The count of uploads waiting for an escrow

TEST_F(VaultScreenControllerTest, OnlyThisUsersUnparkedStoresInTheWaitsAreCounted) {
  const std::vector<std::string> ids = queueWaitingUploads(2);
  // Taken once, so each case starts from the same outbox and not from the former case's rewrite.
  const std::vector<std::string> original = h.outbox();
  mount();
  ASSERT_EQ(controller->pendingEscrowUploadCount(), 2);

  // Each case rewrites the second upload's item.
  const auto edited = [](const std::string& item, const std::string& key, const Json& value) {
    Json json = parseJson(item, "test item");
    json[key] = value;
    return writeJson(json);
  };
  struct Case {
    std::string name;
    std::function<std::string(const std::string& item)> rewrite;
    int counted;
  };
  const Case cases[] = {
      {"both count", [](const std::string& item) { return item; }, 2},
      {"an item that does not decode", [](const std::string&) { return std::string("{\"kind\":\"teleport\"}"); }, 1},
      {"another user's item", [&](const std::string& item) { return edited(item, "userId", kOtherUser); }, 1},
      {"a parked item", [&](const std::string& item) { return edited(item, "parked", true); }, 1},
      {"a delete with the waiting id",
       [&](const std::string&) {
         // Keeps the waiting operation id and changes the kind, so only the check for a store can
         // leave it out.
         return ZelvaneSyncOperation::deleteEncryptedPackage(kUser, "asset-2", EncryptedPackageBase::absent(), ids[1])
             .toStorageItem();
       },
       1},
      {"a store outside the waits",
       [&](const std::string&) {
         // A new operation id.
         const ZelvaneSyncOperation store = ZelvaneSyncOperation::storeEncryptedPackage(
             kUser, "ref-2", sync_test::testEnvelope(), "asset-2", EncryptedPackageBase::absent());
         // Makes sure the new id is unknown to the register; otherwise the case would not test
         // that check.
         EXPECT_FALSE(ZelvaneOwnerKeyEscrowWaits::isWaiting(store.operationId()));
         return store.toStorageItem();
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> items = original;
    for (std::string& item : items) {
      // Items are found by the id in their text. The metadata check keeps the rewrite away from
      // that item, even if it names the id as well.
      if (item.find(ids[1]) != std::string::npos && !isZelvaneSyncMetadataItem(item)) item = c.rewrite(item);
    }
    h.writeOutbox(items);
    // Writing the outbox directly does not change the register, so no listener fires and the
    // recount is asked for here.
    runToCompletion(controller->refreshEscrowWaitingUploads());
    EXPECT_EQ(controller->pendingEscrowUploadCount(), c.counted);
  }
  // The item that does not decode is passed over without a word, since skipping it is no failure.
  EXPECT_TRUE(debug.lines.empty());
}

TEST_F(VaultScreenControllerTest, NoWaitsOrNoSessionCountZeroAndAFailedReadKeepsTheShownCount) {
  queueWaitingUploads(1);
  mount();
  ASSERT_EQ(controller->pendingEscrowUploadCount(), 1);
  const std::uint64_t generation = controller->escrowRefreshGeneration();

  // A failed read publishes nothing and says only its type.
  store.failReads = true;
  debug.lines.clear();
  runToCompletion(controller->refreshEscrowWaitingUploads());
  EXPECT_EQ(controller->pendingEscrowUploadCount(), 1);
  EXPECT_EQ(debug.lines, std::vector<std::string>{"Zelvane pending escrow upload check failure type=StateError"});
  // The number rises when a recount starts, so a failed one counts too although it published
  // nothing.
  EXPECT_EQ(controller->escrowRefreshGeneration(), generation + 1);
  store.failReads = false;

  // Without a session there is nothing to count (and nothing is read).
  const int reads = store.reads;
  VaultScreenInputs noRuntime = inputs();
  noRuntime.sessionRuntime = nullptr;
  // Losing the runtime counts as a new session, so setInputs starts the recount by itself and
  // publishes zero.
  controller->setInputs(noRuntime);
  h.scheduler.settle();
  EXPECT_EQ(controller->pendingEscrowUploadCount(), 0);
  EXPECT_EQ(store.reads, reads);

  // With an empty register neither.
  controller->setInputs(inputs());
  h.scheduler.settle();
  // The register and the outbox were not touched in between, so the upload is counted again once
  // the session is back.
  EXPECT_EQ(controller->pendingEscrowUploadCount(), 1);
  clearEscrowWaits(h);  // the listener recounts
  h.scheduler.settle();
  EXPECT_EQ(controller->pendingEscrowUploadCount(), 0);
}

TEST_F(VaultScreenControllerTest, ARecountOvertakenByANewerOnePublishesNothing) {
  const std::vector<std::string> ids = queueWaitingUploads(2);
  mount();
  ASSERT_EQ(controller->pendingEscrowUploadCount(), 2);

  // The first recount reads both uploads and is held for 2 s; then one
  // upload leaves the outbox and a second recount, held for 1 s, reads one.
  store.delays = {seconds(2), seconds(1)};
  QCoro::Task<void> first = controller->refreshEscrowWaitingUploads();
  // Lets the first recount read the outbox and take the 2 s delay before an upload is removed
  // below.
  h.scheduler.settle();
  std::vector<std::string> items = h.outbox();
  std::erase_if(items, [&](const std::string& item) { return item.find(ids[1]) != std::string::npos; });
  h.writeOutbox(items);
  // Takes the 1 s delay, so the recount that started later comes back first.
  QCoro::Task<void> second = controller->refreshEscrowWaitingUploads();
  h.scheduler.settle();
  const int before = changes;
  h.scheduler.advanceBy(seconds(1));
  runToCompletion(std::move(second));
  EXPECT_EQ(controller->pendingEscrowUploadCount(), 1);
  // After one second the count goes from 2 to 1, with one signal.
  EXPECT_EQ(changes, before + 1);
  h.scheduler.advanceBy(seconds(1));
  runToCompletion(std::move(first));
  // After two seconds the first recount returns with 2 but finds a newer generation; the count
  // stays at 1 and nothing is signalled.
  EXPECT_EQ(controller->pendingEscrowUploadCount(), 1);
  EXPECT_EQ(changes, before + 1);
}

// ---- Lifecycle

TEST_F(VaultScreenControllerTest, NewInputsRecountOnANewSessionAndMoveTheModelListener) {
  queueWaitingUploads(1);
  mount();
  EXPECT_EQ(model->listeners.size(), 1u);
  struct Case {
    std::string name;
    std::function<void(VaultScreenInputs&)> change;
    bool recounts;
  };
  // The inputs carry a plain pointer to the runtime, so this one lives outside the loop and is
  // swapped out again before the test ends.
  session_test::SessionRuntimeInstance otherRuntime(sessionStores);
  const Case cases[] = {
      {"the same inputs", [](VaultScreenInputs&) {}, false},
      {"another language", [](VaultScreenInputs& in) { in.languageCode = "de"; }, false},
      {"another session runtime", [&](VaultScreenInputs& in) { in.sessionRuntime = otherRuntime.runtime.get(); }, true},
      {"another ensure callback's generation", [](VaultScreenInputs& in) { in.authenticationGeneration = 8; }, true},
      {"the ensure callback gone", [](VaultScreenInputs& in) { in.ensureDeviceBoundSessionForUserAction = nullptr; },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Going back to the base inputs may itself recount after the previous case, so the generation
    // is read only once that has settled.
    controller->setInputs(inputs());
    h.scheduler.settle();
    const std::uint64_t generation = controller->escrowRefreshGeneration();
    VaultScreenInputs next = inputs();
    c.change(next);
    controller->setInputs(next);
    h.scheduler.settle();
    // Exactly one recount per session change: two differences in one call must not start two.
    EXPECT_EQ(controller->escrowRefreshGeneration(), generation + (c.recounts ? 1 : 0));
  }

  // A new view model: the listener moves; the old one's changes are not heard.
  auto next = std::make_shared<FakeVaultScreenModel>();
  VaultScreenInputs moved = inputs();
  moved.model = next;
  controller->setInputs(moved);
  // The listener must leave the old model, or its changes would go on refreshing a screen that
  // shows another one.
  EXPECT_TRUE(model->listeners.empty());
  EXPECT_EQ(next->listeners.size(), 1u);
  // Read after setInputs, whose own signal for the new model is therefore not part of the
  // comparison.
  const int before = changes;
  model->notifyChanged();
  EXPECT_EQ(changes, before);
  next->notifyChanged();
  EXPECT_EQ(changes, before + 1);
}

TEST_F(VaultScreenControllerTest, DestructionRemovesBothListeners) {
  queueWaitingUploads(1);
  mount();
  ASSERT_EQ(model->listeners.size(), 1u);
  // A weak pointer shows when the last owner is gone without keeping the listener alive itself.
  const std::weak_ptr<const std::function<void()>> escrowListener = controller->escrowWaitsListener();
  ASSERT_FALSE(escrowListener.expired());
  const int reads = store.reads;
  controller.reset();
  EXPECT_TRUE(model->listeners.empty());
  // Nobody holds the escrow listener any more: the register let it go.
  EXPECT_TRUE(escrowListener.expired());
  clearEscrowWaits(h);
  h.scheduler.settle();
  EXPECT_EQ(store.reads, reads);
}

TEST_F(VaultScreenControllerTest, TheEscrowListenerRecountsWhenTheWaitsChange) {
  mount();
  EXPECT_EQ(controller->pendingEscrowUploadCount(), 0);
  const int before = changes;
  // The uploads are queued by a service the controller does not know, so the news can reach it
  // through the register only.
  queueWaitingUploads(3);  // the flush changes the register
  h.scheduler.settle();
  EXPECT_EQ(controller->pendingEscrowUploadCount(), 3);
  // The count goes from 0 to 3 in one step, with a single signal for the three uploads.
  EXPECT_EQ(changes, before + 1);
  // A recount that finds the shown count changes nothing.
  runToCompletion(controller->refreshEscrowWaitingUploads());
  EXPECT_EQ(changes, before + 1);
  EXPECT_EQ(controller->noticeList().at(0).key, "vault-notice-pending-escrow-uploads");
}

}  // namespace
}  // namespace zelvane
