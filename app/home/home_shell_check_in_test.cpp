/*
 * Drives HomeShellCheckIn through check-ins and silent seals on a virtual clock, with server,
 * executor, dialogs and view model replaced by scripted fakes. A test queues answers in the order
 * the run consumes them, starts the run, moves the scheduler forward and compares the recorded
 * requests, dialogs and model writes. Server answers share one queue, as do those of both dialogs,
 * so a step that asks too early or too often takes another step's answer. An authentication change
 * is simulated by raising the rig's root generation in the middle of a run.
 */
#include "app/home/home_shell_check_in.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/iso8601.h"
#include "app/heartbeat/z7_heartbeat_restore_latch.h"
#include "app/home/heartbeat/owner_alive_check_password_dialog.h"
#include "app/home/home_shell_unrecoverable_assets_dialog.h"
#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"
#include "app/vault_crypto/recovery/z7_package_key_recovery_service.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "tests/support/scripted_api_client.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using session_test::kUserA;

// Method and path exactly as the scripted server records them. requestsTo compares whole strings,
// so the user id written here has to stay the one of kUserA, or the counts drop to zero.
const std::string kHeartbeatPath = "GET /v1/users/11111111-1111-4111-8111-111111111111/heartbeat";
const std::string kLegacyHeartbeatPath = "POST /v1/users/11111111-1111-4111-8111-111111111111/heartbeat";
// The virtual clock's start. The fixture times around it differ on purpose: the default last
// check-in is five days earlier and committed() confirms five minutes later, so a receipt's time
// tells which source it came from.
const UtcInstant kStart = *parseIso8601("2027-01-15T08:00:00Z");

// The server's heartbeat state, written out as the server sends it.
std::string heartbeatJson(std::int64_t generation, std::int64_t frequency, std::string keyAuthority = "",
                          bool level2 = false, std::string lastCheckIn = "2027-01-10T08:00:00Z") {
  // The closing brace is left off until the return, so that the optional member can still be
  // appended.
  std::string body = R"({"user_id":"11111111-1111-4111-8111-111111111111","last_check_in_at":")" + lastCheckIn +
                     R"(","next_check_in_at":"2027-02-09T08:00:00Z","last_device_id":"d",)" +
                     R"("heartbeat_frequency_days":)" + std::to_string(frequency) + R"(,"owner_release_generation":)" +
                     std::to_string(generation) + R"(,"updated_at":null,"level2_check_in_recommended":)" +
                     (level2 ? "true" : "false");
  // Without a key authority text the member is absent, not null. The text goes in unquoted, so it
  // has to be a complete JSON value such as kBlocked.
  if (!keyAuthority.empty()) body += R"(,"key_authority_heartbeat":)" + keyAuthority;
  return body + "}";
}

const std::string kBlocked =
    R"({"status":"BLOCKED","settle_until":null,"key_authority_ahead_suspected":false,"release_coverage_gap":false})";
// The status is READY here and just the suspicion flag differs from kReady, so the restore this
// text leads to can come from the flag alone, not from the status.
const std::string kAheadSuspected =
    R"({"status":"READY","settle_until":null,"key_authority_ahead_suspected":true,"release_coverage_gap":false})";
const std::string kReady =
    R"({"status":"READY","settle_until":null,"key_authority_ahead_suspected":false,"release_coverage_gap":false})";

// A view model that stores what the check-in writes and records how it was written. Hydrations and
// plain frequency writes are kept apart, which lets a test tell a re-read that replaced the
// model's values from a frequency adopted before the password dialog.
class FakeModel final : public HomeShellModel {
 public:
  const void* identity() const override { return this; }
  std::int64_t ownerReleaseGeneration() const override { return generation; }
  int heartbeatFrequencyDays() const override { return frequency; }
  void hydrateHeartbeat(int frequencyDays, const std::optional<QDateTime>&, const std::optional<QDateTime>&,
                        std::int64_t ownerReleaseGeneration) override {
    // Changes the frequency without adding to frequencySets. After a 409 re-read of 9/60 the model
    // thus holds 60 while frequencySets stays empty.
    ++hydrations;
    frequency = frequencyDays;
    generation = ownerReleaseGeneration;
  }
  void setHeartbeatFrequencyDays(int days) override {
    frequency = days;
    frequencySets.push_back(days);
  }
  std::vector<VaultAsset> vaultAssets() const override { return assets; }
  std::vector<Beneficiary> beneficiaries() const override { return {}; }
  void removeBeneficiary(const Beneficiary&) override {}
  void noteOwnerVaultChange(bool) override {}
  ShellChromeInputs chromeInputs() const override { return {}; }
  std::shared_ptr<Z7ReleaseSealViewModel> releaseSealModel() const override { return nullptr; }
  std::shared_ptr<HeartbeatScreenModel> heartbeatScreenModel() const override { return nullptr; }
  std::shared_ptr<HomeDashboardModel> dashboardModel() const override { return nullptr; }

  // Generation 4 and frequency 30 are also scriptCommittedRun's defaults, so a plain run finds
  // server and model in agreement. Tests that need to know whose value was used script other
  // numbers, such as 6 and 60.
  std::int64_t generation = 4;
  int frequency = 30;
  int hydrations = 0;
  std::vector<int> frequencySets;
  std::vector<VaultAsset> assets;
};

// An executor or seal result in the committed state. Its generation and frequency are what the
// following heartbeat readback must repeat: committed(5, 30) followed by a readback of 6/30 or
// 5/60 fails the check-in.
Z7VaultReleaseHeartbeatExecution committed(std::int64_t generation, std::int64_t frequency) {
  Z7VaultReleaseHeartbeatExecution execution;
  execution.result.finalReadback.state = kZelvaneZ7CommittedState;
  execution.result.finalReadback.ownerReleaseGeneration = generation;
  execution.result.finalReadback.heartbeatFrequencyDays = frequency;
  execution.result.finalReadback.confirmedAt = *parseIso8601("2027-01-15T08:05:00Z");
  return execution;
}

// One answer of the fake executor: a result, or a failure it throws.
using ExecutorAnswer = std::function<VaultReleaseHeartbeatExecution()>;

// Answers with the committed result wrapped in the execution type that a legacy rotation also
// uses, so one queue can hold both kinds.
ExecutorAnswer commits(std::int64_t generation, std::int64_t frequency) {
  return [generation, frequency] { return VaultReleaseHeartbeatExecution(committed(generation, frequency)); };
}
// The arguments are deduced by value and copied into the closure, so the answer can be queued,
// copied and thrown long after the call that scripted it. The explicit return type is needed
// because the body just throws and would otherwise be deduced as void.
template <typename Error, typename... Args>
ExecutorAnswer fails(Args... args) {
  return [args...]() -> VaultReleaseHeartbeatExecution { throw Error(args...); };
}

// Turns a task's outcome into one text, so that success and failure cases can share a table
// column. A null pointer gives "no error", which by itself does not prove that the run has ended;
// tests for which that matters check done or read the value as well. An exception outside the two
// caught families leaves this function and fails the test.
std::string failureOf(const std::exception_ptr& error) {
  if (!error) return "no error";
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneException& e) {
    return e.text();
  } catch (const std::exception& e) {
    return e.what();
  }
}

// One check-in with its surroundings. The callbacks given to the shell capture this rig's address,
// so a rig must stay where it was built and has to live until the runs started on it have
// finished.
struct Rig {
  // Declared before the api client and the latch because both are built from it: members are
  // constructed in the order of declaration and destroyed in reverse.
  VirtualScheduler scheduler{kStart};
  test::ScriptedApiClient api{scheduler};
  session_test::SessionStores stores;
  std::unique_ptr<session_test::SessionRuntimeInstance> runtime;
  std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
  Z7HeartbeatRestoreLatch latch{scheduler.clock()};
  // The authentication generation the shell sees as current. It starts equal to the inputs' own
  // generation of 1; a test that sets it to 2 makes the running attempt stale.
  std::int64_t rootGeneration = 1;
  std::shared_ptr<HomeShellShared> shell;
  std::shared_ptr<HomeShellCheckIn> checkIn;
  std::unique_ptr<SecureVaultKeyStore> vaultKeys;

  // The executor: every request it got, and its answers in order.
  std::vector<VaultReleaseHeartbeatRequest> executorRequests;
  // Consumed from the front, one per executor call. A call with nothing left fails with a
  // StateError, so an unexpected extra run shows up in the outcome instead of hanging.
  std::deque<ExecutorAnswer> executorAnswers;
  Duration executorDelay{0};
  // The dialogs: route names in order, the answers they end with, what the
  // model held when each was shown.
  std::vector<QString> dialogs;
  // Shared by the password dialog and the unrecoverable-assets dialog, so the password has to be
  // queued before the answer to the deletion question. An entry of none means the dialog was
  // dismissed, which differs from an entry holding false or a text.
  std::deque<std::optional<QVariant>> dialogAnswers;
  // Taken at the moment a dialog opens, before its one second passes. This is what proves that a
  // changed frequency reached the model before the owner was asked for the password.
  std::vector<int> frequencyAtDialog;
  std::vector<QStringList> assetDialogItems;
  // The password check: the passwords it was asked about (it refuses
  // "wrong"), and the error text the password dialog showed after each.
  std::vector<std::string> checkedPasswords;
  std::vector<QString> passwordErrors;
  // Runs after the dialog has been open for one second and before its answer is given, for every
  // dialog shown. A hook meant for the second dialog has to count its calls.
  std::function<void()> whileDialogShown;
  std::vector<std::set<std::string>> deletions;
  std::function<void()> whileDeleting;
  std::vector<Z7SilentReleaseSealRequest> sealRequests;
  std::deque<std::optional<Z7VaultReleaseHeartbeatExecution>> sealAnswers;
  // How long a seal stays in flight. A positive value keeps the seal suspended on the scheduler,
  // which gives a test time to start a check-in, start another seal or change the generation.
  Duration sealDelay{0};
  int refreshes = 0;
  int ids = 0;

  // The flags remove one precondition at a time. Without the key store, the services get a null
  // pointer while the rig still owns a real store, so a test can read it afterwards and prove that
  // no key was written.
  explicit Rig(bool withSession = true, bool withKeyStore = true) {
    // The record has to be in the stores before the runtime is built on them; this is the session
    // that the shell later obtains through ensureBootstrapped.
    if (withSession) session_test::storeUngatedRecordOfA(stores);
    runtime = std::make_unique<session_test::SessionRuntimeInstance>(stores);
    vaultKeys = std::make_unique<SecureVaultKeyStore>(runtime->storage, runtime->preferences, runtime->random);
    HomeShellInputs inputs;
    inputs.appState = model;
    inputs.locale = ZelvaneLocale(QStringLiteral("en"));
    inputs.authenticationGeneration = 1;
    // Read through the rig at each call, not copied, so a generation changed in mid-run is seen by
    // the next check.
    inputs.currentAuthenticationGeneration = [this] { return rootGeneration; };
    inputs.apiClient = api.api.get();
    inputs.sessionRuntime = runtime->runtime.get();
    inputs.heartbeatExecutor = [this](VaultReleaseHeartbeatRequest request) { return execute(std::move(request)); };
    inputs.verifyCheckInPassword = [this](std::string password) { return checkPassword(std::move(password)); };
    // Counts up, which makes operation ids and generated keys predictable. A check-in brings its
    // own key, so its operation id takes number 1; a silent seal takes 1 for the operation and 2
    // for the key. The 24 fixed characters, 12 digits and the terminator need 37 of the 40 bytes.
    inputs.generateIdempotencyKey = [this] {
      char text[40];
      std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", ++ids);
      return std::string(text);
    };
    // The references are recorded before the hook runs, so a generation change made by the hook
    // counts as happening during the deletion: one deletion is on record, yet the check-in must
    // not go on. A lambda coroutine's captures live in the closure and not in the coroutine frame;
    // this body does not suspend, so they stay reachable.
    inputs.deleteUnrecoverableVaultAssets = [this](std::set<std::string> refs) -> QCoro::Task<void> {
      deletions.push_back(std::move(refs));
      if (whileDeleting) whileDeleting();
      co_return;
    };
    inputs.executeSilentReleaseSeal = [this](Z7SilentReleaseSealRequest request) { return seal(std::move(request)); };
    inputs.scheduler = &scheduler;
    inputs.clock = &scheduler.clock();
    shell = std::make_shared<HomeShellShared>(std::move(inputs));
    shell->refreshReleaseSeal = [this] { ++refreshes; };
    // The captured rig is used before the await and not after it. Keep it so: the capture belongs
    // to the closure, which may be gone by the time the coroutine resumes.
    shell->resolveReleaseSealSession = [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
      co_return co_await runtime->runtime->ensureBootstrapped();
    };
    HomeShellCheckInServices services;
    // Hands each dialog to show(), which takes over the controller and answers from the dialog
    // queue.
    services.dialogHost = [this](QObject* controller, QString name, QUrl view) {
      return show(controller, std::move(name), std::move(view));
    };
    services.vaultKeys = withKeyStore ? vaultKeys.get() : nullptr;
    services.restoreLatch = &latch;
    checkIn = HomeShellCheckIn::create(shell, services);
  }

  // Stands in for the executor. The request is recorded before the delay and before the answer is
  // picked, so runs that fail or are still waiting count in executorRequests too.
  QCoro::Task<VaultReleaseHeartbeatExecution> execute(VaultReleaseHeartbeatRequest request) {
    executorRequests.push_back(request);
    if (executorDelay > Duration(0)) co_await scheduler.sleepFor(executorDelay);
    if (executorAnswers.empty()) throw StateError("no executor answer scripted");
    // Copied and removed before it is called, because the answer may throw. Left in the queue, a
    // scripted failure would be met again by the rerun that is meant to get the next answer.
    ExecutorAnswer answer = executorAnswers.front();
    executorAnswers.pop_front();
    co_return answer();
  }

  // An empty queue answers none instead of failing: this is the seal that ends without a result,
  // for which trySilentReleaseSeal has to answer false.
  QCoro::Task<std::optional<Z7VaultReleaseHeartbeatExecution>> seal(Z7SilentReleaseSealRequest request) {
    sealRequests.push_back(request);
    if (sealDelay > Duration(0)) co_await scheduler.sleepFor(sealDelay);
    if (sealAnswers.empty()) co_return std::nullopt;
    std::optional<Z7VaultReleaseHeartbeatExecution> answer = sealAnswers.front();
    sealAnswers.pop_front();
    co_return answer;
  }

  // Runs to its end without suspending, so the dialog's verdict is already there when confirm()
  // returns. show() depends on that when it reads the error text and closedWith right after the
  // call.
  QCoro::Task<bool> checkPassword(std::string password) {
    checkedPasswords.push_back(password);
    co_return password != "wrong";
  }

  // Plays the owner in front of a dialog. It records the dialog, keeps it open for one virtual
  // second, runs the test's hook and then answers from dialogAnswers. The password dialog is
  // driven through its real controller; the assets dialog just gets the next queued answer as its
  // result.
  QCoro::Task<std::optional<QVariant>> show(QObject* controller, QString name, QUrl) {
    // Takes ownership of the raw controller. It has to survive the waits and the confirm calls
    // below and is destroyed when this coroutine ends, whichever return is taken.
    std::unique_ptr<QObject> owned(controller);
    dialogs.push_back(name);
    frequencyAtDialog.push_back(model->frequency);
    if (auto* assets = qobject_cast<HomeShellUnrecoverableAssetsDialogController*>(controller)) {
      assetDialogItems.push_back(assets->items());
    }
    // Makes a dialog take time, so that a timer can fire while it is open. Tests that measure when
    // a dialog appeared have to subtract this second.
    co_await scheduler.sleepFor(1s);
    if (whileDialogShown) whileDialogShown();
    if (auto* password = qobject_cast<OwnerAliveCheckPasswordDialogController*>(controller)) {
      // The scripted texts are typed one after another until the dialog
      // closes (its check runs at once here); none dismisses it.
      auto closedWith = std::make_shared<std::optional<QVariant>>();
      // The controller reports its closing through this signal. A refused password does not emit
      // it, so closedWith stays empty and the loop goes on to the next typed text.
      QObject::connect(password, &OwnerAliveCheckPasswordDialogController::finished, password,
                       [closedWith](const QVariant& answer) { *closedWith = answer; });
      // Ends when the dialog has closed or nothing is left to type. With "wrong" and "pw" queued,
      // the first pass stores an error text and leaves closedWith empty; the second closes the
      // dialog. If just "wrong" is queued, the function returns none, which counts as a dismissal.
      while (!*closedWith && !dialogAnswers.empty()) {
        std::optional<QVariant> typed = dialogAnswers.front();
        dialogAnswers.pop_front();
        // The entry has already been removed, so a dismissal leaves the queue at the answer for
        // the following dialog. No error text is recorded for it.
        if (!typed) co_return std::nullopt;
        password->confirm(typed->toString());
        passwordErrors.push_back(password->errorText());
      }
      co_return *closedWith;
    }
    if (dialogAnswers.empty()) co_return std::nullopt;
    std::optional<QVariant> answer = dialogAnswers.front();
    dialogAnswers.pop_front();
    co_return answer;
  }

  // A run that commits: the pre-run readback, the password, the executor's
  // commit of the next generation and the commit's readback.
  void scriptCommittedRun(std::int64_t generation = 4, std::int64_t frequency = 30) {
    // The queue order follows the run: with 4 and 30 the readback says 4/30, the password is
    // typed, the executor commits 5/30 and the last read repeats 5/30. The two heartbeat answers
    // cannot be swapped, since the commit has to be confirmed by the later one.
    answerHeartbeat(heartbeatJson(generation, frequency));
    typePassword();
    executorAnswers.push_back(commits(generation + 1, frequency));
    answerHeartbeat(heartbeatJson(generation + 1, frequency));
  }
  // A positive delay holds the answer back on the virtual clock, which is how a slow readback or a
  // generation change during the request is staged.
  void answerHeartbeat(const std::string& body, Duration delay = Duration(0)) { api.server->answer(200, body, delay); }
  void typePassword(const char* password = "pw") { dialogAnswers.push_back(QVariant(QString::fromUtf8(password))); }

  // Starts a check-in and runs the scheduler until nothing is left to do, so the outcome is
  // normally complete on return. A test that has to act in the middle of a run calls observe
  // itself and advances the time step by step.
  std::shared_ptr<const TaskOutcome<HeartbeatReceipt>> record(std::string key) {
    auto outcome = observe(checkIn->recordRemoteHeartbeat(std::move(key)));
    scheduler.runUntilIdle();
    return outcome;
  }
  int requestsTo(const std::string& path) const {
    int count = 0;
    for (const std::string& request : api.server->requests()) count += request == path ? 1 : 0;
    return count;
  }
};

TEST(HomeShellCheckInTest, ACommittedCheckInAnswersTheFinalReadbackAndEndsTheAttempt) {
  Rig rig;
  rig.answerHeartbeat(heartbeatJson(4, 30));
  rig.typePassword("secret");
  rig.executorAnswers.push_back(commits(5, 30));
  // The last check-in of 08:04 differs from the 08:05 in the committed result, so the receipt
  // below shows that the server's readback supplies the time.
  rig.answerHeartbeat(heartbeatJson(5, 30, "", false, "2027-01-15T08:04:00Z"));

  auto outcome = rig.record("attempt-1");
  ASSERT_TRUE(outcome->done);
  ASSERT_EQ(failureOf(outcome->error), "no error");
  EXPECT_EQ(*outcome->value, (HeartbeatReceipt{true, *parseIso8601("2027-01-15T08:04:00Z"), 5, 30}));
  ASSERT_EQ(rig.executorRequests.size(), 1u);
  const VaultReleaseHeartbeatRequest& sent = rig.executorRequests[0];
  EXPECT_EQ(sent.userId, kUserA);
  EXPECT_EQ(sent.sessionToken, "z1.aGVhZA.c2ln");
  EXPECT_EQ(sent.operationId, "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(sent.idempotencyKey, "attempt-1");
  EXPECT_EQ(sent.expectedGeneration, 4);
  EXPECT_EQ(sent.frequencyDays, 30);
  EXPECT_EQ(sent.password, "secret");
  EXPECT_EQ(sent.stepUpAccessToken, std::nullopt);
  EXPECT_EQ(rig.dialogs, std::vector<QString>{QString::fromLatin1(kOwnerAliveCheckPasswordDialogRoute)});
  // A commit ends the attempt. Had the key and the operation id been left pending, a later
  // check-in with the same key would repeat an operation that is already done.
  EXPECT_EQ(rig.checkIn->pendingHeartbeatIdempotencyKey(), std::nullopt);
  EXPECT_EQ(rig.checkIn->pendingHeartbeatOperationId(), std::nullopt);
  EXPECT_EQ(rig.refreshes, 1);
  EXPECT_EQ(rig.checkIn->heartbeatRunsInFlight(), 0);
  // One read before the run and one after the commit.
  EXPECT_EQ(rig.requestsTo(kHeartbeatPath), 2);
}

TEST(HomeShellCheckInTest, ReceivedTimeFallsBackToTheConfirmedTimeWithoutALastCheckIn) {
  Rig rig;
  rig.answerHeartbeat(heartbeatJson(4, 30));
  rig.typePassword();
  rig.executorAnswers.push_back(commits(5, 30));
  std::string noLastCheckIn = heartbeatJson(5, 30);
  // Replaces the 20 characters of the time and its two quotes, 22 in all, with a bare null. The
  // quotes have to go as well, or the server would seem to send the text "null" and not a missing
  // time.
  noLastCheckIn.replace(noLastCheckIn.find("\"2027-01-10T08:00:00Z\""), 22, "null");
  rig.answerHeartbeat(noLastCheckIn);

  auto outcome = rig.record("attempt-1");
  ASSERT_EQ(failureOf(outcome->error), "no error");
  EXPECT_EQ(outcome->value->receivedAt, *parseIso8601("2027-01-15T08:05:00Z"));
}

TEST(HomeShellCheckInTest, ARetryWithTheSameKeyReusesTheAttemptAndANewKeyStartsAnother) {
  // Three runs share one rig, so the id counter and the pending attempt carry over from one to the
  // next. The operation id ending in 2 in the last row proves that the retry drew no new id.
  Rig rig;
  // First run: the executor fails on the network; the attempt stays.
  rig.answerHeartbeat(heartbeatJson(4, 30));
  rig.typePassword();
  rig.executorAnswers.push_back(fails<StateError>("offline"));
  auto first = rig.record("attempt-1");
  EXPECT_EQ(failureOf(first->error), "Bad state: offline");
  EXPECT_EQ(rig.checkIn->pendingHeartbeatIdempotencyKey(), "attempt-1");
  EXPECT_EQ(rig.checkIn->pendingHeartbeatOperationId(), "00000000-0000-4000-8000-000000000001");

  // Meanwhile the view model and the server moved on: the retry keeps the
  // first run's values all the same.
  rig.model->generation = 6;
  rig.model->frequency = 60;
  rig.answerHeartbeat(heartbeatJson(6, 60));
  rig.typePassword();
  rig.executorAnswers.push_back(fails<StateError>("offline"));
  auto retry = rig.record("attempt-1");
  EXPECT_EQ(failureOf(retry->error), "Bad state: offline");

  rig.answerHeartbeat(heartbeatJson(6, 60));
  rig.typePassword();
  rig.executorAnswers.push_back(fails<StateError>("offline"));
  auto fresh = rig.record("attempt-2");
  EXPECT_EQ(failureOf(fresh->error), "Bad state: offline");

  ASSERT_EQ(rig.executorRequests.size(), 3u);
  struct Row {
    std::string operationId;
    std::string key;
    std::int64_t generation;
    std::int64_t frequency;
  };
  // The first two rows are identical because the key is. The third takes the current values, since
  // a new key drops the old attempt and builds another from the model as it is now.
  const std::vector<Row> expected = {
      {"00000000-0000-4000-8000-000000000001", "attempt-1", 4, 30},
      {"00000000-0000-4000-8000-000000000001", "attempt-1", 4, 30},
      {"00000000-0000-4000-8000-000000000002", "attempt-2", 6, 60},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rig.executorRequests[i].operationId, expected[i].operationId);
    EXPECT_EQ(rig.executorRequests[i].idempotencyKey, expected[i].key);
    EXPECT_EQ(rig.executorRequests[i].expectedGeneration, expected[i].generation);
    EXPECT_EQ(rig.executorRequests[i].frequencyDays, expected[i].frequency);
  }
}

TEST(HomeShellCheckInTest, AFrequencyChangedElsewhereIsAdoptedBeforeThePasswordIsAsked) {
  struct Case {
    const char* name;
    int serverFrequency;
    std::vector<int> writes;
  };
  for (const Case& c : {Case{"changed on another device", 90, {90}}, Case{"unchanged", 30, {}}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // With 90 the readback differs from the model's 30, so 90 is written once, shown at the dialog
    // and sent to the executor. With 30 nothing differs and no write may happen, hence the empty
    // list.
    rig.scriptCommittedRun(4, c.serverFrequency);
    auto outcome = rig.record("attempt-1");
    ASSERT_EQ(failureOf(outcome->error), "no error");
    EXPECT_EQ(rig.model->frequencySets, c.writes);
    EXPECT_EQ(rig.frequencyAtDialog, std::vector<int>{c.serverFrequency});
    ASSERT_EQ(rig.executorRequests.size(), 1u);
    EXPECT_EQ(rig.executorRequests[0].frequencyDays, c.serverFrequency);
  }
}

TEST(HomeShellCheckInTest, ANeedyKeyAuthorityHeartbeatFirstAsksForARestoreThenRunsWithin600Seconds) {
  struct Case {
    const char* name;
    std::string status;
  };
  for (const Case& c : {Case{"blocked", kBlocked}, Case{"ahead suspected", kAheadSuspected}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // The first run stops before any dialog: its own readback reports the need for a restore, and
    // the local 409 that follows clears the attempt and reads the heartbeat again. That makes two
    // requests and one hydration.
    rig.answerHeartbeat(heartbeatJson(4, 30, c.status));
    rig.answerHeartbeat(heartbeatJson(4, 30, c.status));  // the conflict handler's re-read
    auto first = rig.record("attempt-1");
    EXPECT_EQ(failureOf(first->error), "ZelvaneApiException(409) z7-heartbeat:local: z7_heartbeat_restore_required");
    EXPECT_TRUE(rig.dialogs.empty());
    EXPECT_TRUE(rig.executorRequests.empty());
    EXPECT_EQ(rig.checkIn->pendingHeartbeatIdempotencyKey(), std::nullopt);
    EXPECT_EQ(rig.requestsTo(kHeartbeatPath), 2);
    EXPECT_EQ(rig.model->hydrations, 1);

    // The first refusal armed the latch. The 598 s together with the dialog's 1 s stay below 600
    // s, the age at which the next test finds the latch expired, so the same blocked status no
    // longer stops the run.
    rig.scheduler.advanceBy(598s);
    rig.answerHeartbeat(heartbeatJson(4, 30, c.status));
    rig.typePassword();
    rig.executorAnswers.push_back(commits(5, 30));
    rig.answerHeartbeat(heartbeatJson(5, 30));
    auto second = rig.record("attempt-1");
    EXPECT_EQ(failureOf(second->error), "no error");
    EXPECT_EQ(rig.dialogs.size(), 1u);
    EXPECT_EQ(rig.executorRequests.size(), 1u);
  }
}

TEST(HomeShellCheckInTest, ALatchArmedMoreThan600SecondsAgoAsksForTheRestoreAgain) {
  Rig rig;
  // Arms the latch directly instead of through a refused run, so that its age is exactly the time
  // advanced below.
  rig.latch.arm(std::string(kUserA));
  // Exactly 600 s is already too old: the limit itself belongs to the expired side, and the
  // blocked heartbeat is refused again.
  rig.scheduler.advanceBy(600s);
  rig.answerHeartbeat(heartbeatJson(4, 30, kBlocked));
  rig.answerHeartbeat(heartbeatJson(4, 30, kBlocked));
  auto outcome = rig.record("attempt-1");
  EXPECT_EQ(failureOf(outcome->error), "ZelvaneApiException(409) z7-heartbeat:local: z7_heartbeat_restore_required");
  EXPECT_TRUE(rig.dialogs.empty());
}

TEST(HomeShellCheckInTest, AReadyKeyAuthorityHeartbeatRunsAtOnce) {
  Rig rig;
  rig.answerHeartbeat(heartbeatJson(4, 30, kReady));
  rig.typePassword();
  rig.executorAnswers.push_back(commits(5, 30));
  rig.answerHeartbeat(heartbeatJson(5, 30));
  auto outcome = rig.record("attempt-1");
  EXPECT_EQ(failureOf(outcome->error), "no error");
  // A run that needed no restore must not arm the latch. An entry left here would let a blocked
  // heartbeat pass unasked in a later check-in.
  EXPECT_FALSE(rig.latch.hasEntry(std::string(kUserA)));
}

TEST(HomeShellCheckInTest, AFailedOrLatePreRunReadbackDoesNotStopTheCheckIn) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> answer;
    Duration promptAfter;
  };
  // Each failure happens in the pre-run read, and the run is expected to go on with the model's 30
  // days. The late answer arrives at 61 s, one second after the wait has ended, and its 90 days
  // and blocked status must leave no trace.
  const std::vector<Case> cases = {
      // The readback would carry a new frequency (and a blocked heartbeat)
      // but comes after the 60 s: none of it is used.
      {"late", [](Rig& rig) { rig.answerHeartbeat(heartbeatJson(4, 90, kBlocked), 61s); }, 60s},
      {"server error", [](Rig& rig) { rig.api.server->answer(500, R"({"error":"boom"})"); }, 0s},
      {"network", [](Rig& rig) { rig.api.server->failNetwork(); }, 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.answer(rig);
    // Starts at a value no case expects, so a dialog that was never shown cannot pass for one
    // shown at 0 s.
    Duration shownAt{-1};
    // The hook runs one second after the dialog opened, so that second is taken off: in the late
    // case it runs at 61 s and gives 60 s.
    rig.whileDialogShown = [&rig, &shownAt] { shownAt = rig.scheduler.elapsed() - 1s; };
    rig.typePassword();
    rig.executorAnswers.push_back(commits(5, 30));
    rig.answerHeartbeat(heartbeatJson(5, 30));
    auto outcome = rig.record("attempt-1");
    EXPECT_EQ(failureOf(outcome->error), "no error");
    EXPECT_EQ(shownAt, c.promptAfter);
    ASSERT_EQ(rig.executorRequests.size(), 1u);
    EXPECT_EQ(rig.executorRequests[0].frequencyDays, 30);
    EXPECT_TRUE(rig.model->frequencySets.empty());
  }
}

TEST(HomeShellCheckInTest, AFrequencyRefusalRerunsOnceWithNewKeysAndTheServersValues) {
  Rig rig;
  rig.answerHeartbeat(heartbeatJson(4, 30));
  rig.typePassword("pw");
  rig.executorAnswers.push_back(fails<Z7HeartbeatFrequencyChangedException>());
  // The rerun is built from this read and not from the model's old 4/30: it expects generation 7,
  // sends 60 days and is answered with a commit of generation 8.
  rig.answerHeartbeat(heartbeatJson(7, 60));  // the re-read after the refusal
  rig.executorAnswers.push_back(commits(8, 60));
  rig.answerHeartbeat(heartbeatJson(8, 60));

  auto outcome = rig.record("attempt-1");
  ASSERT_EQ(failureOf(outcome->error), "no error");
  EXPECT_EQ(*outcome->value, (HeartbeatReceipt{true, *parseIso8601("2027-01-10T08:00:00Z"), 8, 60}));
  ASSERT_EQ(rig.executorRequests.size(), 2u);
  const VaultReleaseHeartbeatRequest& again = rig.executorRequests[1];
  // The first run used id 1 with the caller's key. The rerun draws 2 for its operation and 3 for
  // its key, because changed values under the old key would be a different request with the same
  // name.
  EXPECT_EQ(again.operationId, "00000000-0000-4000-8000-000000000002");
  EXPECT_EQ(again.idempotencyKey, "00000000-0000-4000-8000-000000000003");
  EXPECT_EQ(again.expectedGeneration, 7);
  EXPECT_EQ(again.frequencyDays, 60);
  EXPECT_EQ(again.password, "pw");
  // The password confirmed for the first run is used again, so the owner is not asked a second
  // time.
  EXPECT_EQ(rig.dialogs.size(), 1u);
  EXPECT_EQ(rig.model->generation, 7);  // the re-read after the refusal went into the view model
}

TEST(HomeShellCheckInTest, ASecondFrequencyRefusalClearsTheAttemptAndFails) {
  Rig rig;
  rig.answerHeartbeat(heartbeatJson(4, 30));
  rig.typePassword();
  rig.executorAnswers.push_back(fails<Z7HeartbeatFrequencyChangedException>());
  rig.answerHeartbeat(heartbeatJson(7, 60));
  // There is one rerun at most. This second refusal reaches the caller as it is, and the four
  // pending values are dropped together, so the next check-in starts from fresh ones.
  rig.executorAnswers.push_back(fails<Z7HeartbeatFrequencyChangedException>());

  auto outcome = rig.record("attempt-1");
  EXPECT_EQ(failureOf(outcome->error), "Z7HeartbeatFrequencyChangedException");
  EXPECT_EQ(rig.executorRequests.size(), 2u);
  EXPECT_EQ(rig.checkIn->pendingHeartbeatIdempotencyKey(), std::nullopt);
  EXPECT_EQ(rig.checkIn->pendingHeartbeatOperationId(), std::nullopt);
  EXPECT_EQ(rig.checkIn->pendingHeartbeatExpectedGeneration(), std::nullopt);
  EXPECT_EQ(rig.checkIn->pendingHeartbeatFrequencyDays(), std::nullopt);
}

TEST(HomeShellCheckInTest, UnrecoverableAssetsAreDeletedOnlyWhenTheOwnerSaysSo) {
  struct Case {
    const char* name;
    std::optional<QVariant> answer;
    std::string failure;
  };
  const std::string keysError =
      "Z7PackageKeysUnavailableException: 2 assigned package key(s) are unavailable on this device.";
  const std::vector<Case> cases = {
      {"delete", QVariant(true), "no error"},
      {"cancel", QVariant(false), keysError},
      {"dismissed", std::nullopt, keysError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    VaultAsset asset;
    asset.title = "Bitcoin wallet";
    asset.assetRef = "ref-b";
    // The model knows just ref-b. The unknown ref-a is listed first, as an unreadable item,
    // because the titles follow the order of the references and not that of the assets.
    rig.model->assets = {asset};
    rig.answerHeartbeat(heartbeatJson(4, 30));
    rig.typePassword("pw");
    rig.executorAnswers.push_back(fails<Z7PackageKeysUnavailableException>(std::set<std::string>{"ref-b", "ref-a"}));
    rig.dialogAnswers.push_back(c.answer);
    // Used in the confirmed case alone. In the other two it stays in the queue, and the count of
    // one executor request shows that no rerun took it.
    rig.executorAnswers.push_back(commits(5, 30));
    rig.answerHeartbeat(heartbeatJson(5, 30));

    auto outcome = rig.record("attempt-1");
    EXPECT_EQ(failureOf(outcome->error), c.failure);
    ASSERT_EQ(rig.assetDialogItems.size(), 1u);
    EXPECT_EQ(rig.assetDialogItems[0],
              (QStringList{QStringLiteral("\u2022 Unreadable item"), QStringLiteral("\u2022 Bitcoin wallet")}));
    if (c.failure == "no error") {
      EXPECT_EQ(rig.deletions, (std::vector<std::set<std::string>>{{"ref-a", "ref-b"}}));
      ASSERT_EQ(rig.executorRequests.size(), 2u);
      // After the deletion the same attempt is run again: same operation id, key, generation,
      // frequency and password. This differs from a frequency refusal, after which the ids are
      // renewed.
      EXPECT_EQ(rig.executorRequests[1].operationId, rig.executorRequests[0].operationId);
      EXPECT_EQ(rig.executorRequests[1].idempotencyKey, "attempt-1");
      EXPECT_EQ(rig.executorRequests[1].expectedGeneration, 4);
      EXPECT_EQ(rig.executorRequests[1].frequencyDays, 30);
      EXPECT_EQ(rig.executorRequests[1].password, "pw");
    } else {
      EXPECT_TRUE(rig.deletions.empty());
      EXPECT_EQ(rig.executorRequests.size(), 1u);
      // Declining the deletion keeps the attempt, so the owner can try again under the same key.
      EXPECT_EQ(rig.checkIn->pendingHeartbeatIdempotencyKey(), "attempt-1");
    }
  }
}

TEST(HomeShellCheckInTest, AGenerationChangeAroundTheDeletionEndsWithThePackageKeysError) {
  struct Case {
    const char* name;
    bool duringDeletion;
    std::size_t deletions;
  };
  for (const Case& c : {Case{"while the dialog is shown", false, 0}, Case{"while the assets are deleted", true, 1}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.answerHeartbeat(heartbeatJson(4, 30));
    rig.typePassword();
    rig.executorAnswers.push_back(fails<Z7PackageKeysUnavailableException>(std::set<std::string>{"ref-a"}));
    rig.dialogAnswers.push_back(QVariant(true));
    rig.executorAnswers.push_back(commits(5, 30));
    int shown = 0;
    rig.whileDialogShown = [&rig, &shown, &c] {
      // The password dialog is the first one shown, the deletion question the second. Changing the
      // generation at the second makes the owner's yes arrive too late: nothing is deleted and
      // nothing is rerun.
      if (++shown == 2 && !c.duringDeletion) rig.rootGeneration = 2;
    };
    if (c.duringDeletion) rig.whileDeleting = [&rig] { rig.rootGeneration = 2; };
    auto outcome = rig.record("attempt-1");
    // The caller gets the original package keys failure, not the invalidated-attempt exception
    // that a generation change causes elsewhere in a run.
    EXPECT_EQ(failureOf(outcome->error),
              "Z7PackageKeysUnavailableException: 1 assigned package key(s) are unavailable on this device.");
    EXPECT_EQ(rig.deletions.size(), c.deletions);
    EXPECT_EQ(rig.executorRequests.size(), 1u);
  }
}

TEST(HomeShellCheckInTest, AnyConflictClearsTheAttemptAndReadsTheHeartbeatAgain) {
  struct Case {
    const char* name;
    ExecutorAnswer answer;
    std::string failure;
  };
  // One conflict arises on the device and one is the server's own 409. Both have to end alike; the
  // local one is first turned into a 409 with its own path and code.
  const std::vector<Case> cases = {
      {"settling", fails<Z7HeartbeatSettlingException>(),
       "ZelvaneApiException(409) z7-heartbeat:local: z7_heartbeat_settling"},
      {"server conflict", fails<ZelvaneApiException>(409, std::string("stale"), std::string("/v1/x")),
       "ZelvaneApiException(409) /v1/x: stale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.answerHeartbeat(heartbeatJson(4, 30));
    rig.typePassword();
    rig.executorAnswers.push_back(c.answer);
    rig.answerHeartbeat(heartbeatJson(9, 60));
    auto outcome = rig.record("attempt-1");
    EXPECT_EQ(failureOf(outcome->error), c.failure);
    EXPECT_EQ(rig.checkIn->pendingHeartbeatIdempotencyKey(), std::nullopt);
    EXPECT_EQ(rig.requestsTo(kHeartbeatPath), 2);
    // The re-read of 9/60 replaces the model's values, so the next attempt starts from what the
    // server now holds and does not run into the same conflict.
    EXPECT_EQ(rig.model->generation, 9);
    EXPECT_EQ(rig.model->frequency, 60);
  }
}

TEST(HomeShellCheckInTest, AFailedConflictReReadStillPassesTheConflictOn) {
  Rig rig;
  rig.answerHeartbeat(heartbeatJson(4, 30));
  rig.typePassword();
  rig.executorAnswers.push_back(fails<ZelvaneApiException>(409, std::string("stale"), std::string("/v1/x")));
  // The re-read is a courtesy to the next attempt. Its 500 must not hide the 409 that the caller
  // has to see, and the attempt is cleared all the same.
  rig.api.server->answer(500, R"({"error":"boom"})");
  auto outcome = rig.record("attempt-1");
  EXPECT_EQ(failureOf(outcome->error), "ZelvaneApiException(409) /v1/x: stale");
  EXPECT_EQ(rig.checkIn->pendingHeartbeatIdempotencyKey(), std::nullopt);
}

TEST(HomeShellCheckInTest, OtherFailuresKeepTheAttemptAndReadNothingMore) {
  Rig rig;
  rig.answerHeartbeat(heartbeatJson(4, 30));
  rig.typePassword();
  rig.executorAnswers.push_back(fails<ZelvaneApiException>(500, std::string("boom"), std::string("/v1/x")));
  auto outcome = rig.record("attempt-1");
  EXPECT_EQ(failureOf(outcome->error), "ZelvaneApiException(500) /v1/x: boom");
  // A 500 does not tell whether the commit took place. Keeping the key and operation id lets a
  // retry repeat the same operation instead of starting a second one.
  EXPECT_EQ(rig.checkIn->pendingHeartbeatIdempotencyKey(), "attempt-1");
  EXPECT_EQ(rig.requestsTo(kHeartbeatPath), 1);
}

TEST(HomeShellCheckInTest, ACommitReadbackThatDiffersFromTheFinalReadbackFails) {
  struct Case {
    const char* name;
    std::int64_t generation;
    std::int64_t frequency;
  };
  // The executor commits 5/30, so 6/30 has the wrong generation and 5/60 the wrong frequency. One
  // differing value is enough to refuse the receipt.
  for (const Case& c : {Case{"generation", 6, 30}, Case{"frequency", 5, 60}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.answerHeartbeat(heartbeatJson(4, 30));
    rig.typePassword();
    rig.executorAnswers.push_back(commits(5, 30));
    rig.answerHeartbeat(heartbeatJson(c.generation, c.frequency));
    auto outcome = rig.record("attempt-1");
    EXPECT_EQ(failureOf(outcome->error), "Bad state: Z7 heartbeat readback does not match its committed generation.");
    EXPECT_EQ(rig.refreshes, 0);
    // The attempt survives the mismatch, and the release seal is not refreshed either, since both
    // belong to a confirmed commit.
    EXPECT_EQ(rig.checkIn->pendingHeartbeatIdempotencyKey(), "attempt-1");
  }
}

VaultReleaseHeartbeatRotationPayload legacyPayload() {
  VaultReleaseMaterialsPayload materials;
  materials.passwordWrappedVaultKey = "wrapped";
  materials.passwordKdfSaltB64 = "c2FsdA==";
  materials.passwordKdfParams = Json::parse(R"({"t":3,"m":65536})");
  materials.timeLockCiphertext = "tlock";
  materials.timeLockRound = 657413;
  materials.drandNetwork = "drand-quicknet";
  // Fixed bytes, so the tests can work out the expected key id again from the same 32 bytes. The
  // id passed below is derived from the key and must change with it.
  const Bytes key(32, 0x5a);
  return VaultReleaseHeartbeatRotationPayload{
      std::move(materials), {}, VaultLocalPackageKey::fromBytes(key, vaultKeyIdOf(key))};
}

ExecutorAnswer legacy() {
  // The payload is built anew at each call, so an answer that is copied or used twice does not
  // hand out a key that was moved away.
  return [] { return VaultReleaseHeartbeatExecution(LegacyVaultReleaseHeartbeatExecution{legacyPayload()}); };
}

TEST(HomeShellCheckInTest, TheLegacyPathSendsTheHeartbeatThenStoresTheNewKey) {
  Rig rig;
  rig.answerHeartbeat(heartbeatJson(4, 30));
  rig.typePassword();
  rig.executorAnswers.push_back(legacy());
  // This answer reports 08:01:00 while the following readback says 08:00:30. The receipt carries
  // the latter, so the legacy path too is confirmed by reading the heartbeat again.
  rig.api.server->answer(202, R"({"accepted":true,"received_at":"2027-01-15T08:01:00Z",)"
                              R"("owner_release_generation":5,"heartbeat_frequency_days":30})");
  rig.answerHeartbeat(heartbeatJson(5, 30, "", false, "2027-01-15T08:00:30Z"));

  auto outcome = rig.record("00000000-0000-4000-8000-0000000000aa");
  ASSERT_EQ(failureOf(outcome->error), "no error");
  EXPECT_EQ(*outcome->value, (HeartbeatReceipt{true, *parseIso8601("2027-01-15T08:00:30Z"), 5, 30}));
  ASSERT_EQ(rig.api.server->requests().size(), 3u);
  // The post stands between the two reads: one before the run, one after the server accepted the
  // heartbeat.
  EXPECT_EQ(rig.api.server->requests()[1], kLegacyHeartbeatPath);
  const Json body = Json::parse(rig.api.server->requestBodies()[1]);
  EXPECT_EQ(body["device_id"], "33333333-3333-4333-8333-333333333333");
  EXPECT_EQ(body["expected_generation"], 4);
  EXPECT_EQ(body["idempotency_key"], "00000000-0000-4000-8000-0000000000aa");
  EXPECT_EQ(body["heartbeat_frequency_days"], 30);
  std::optional<VaultLocalPackageKey> stored = runToCompletion(rig.vaultKeys->readPackageKey(std::string(kUserA)));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->keyId(), vaultKeyIdOf(Bytes(32, 0x5a)));
  // Once the key is stored the payload is let go. Compare the next test, where a heartbeat that
  // did not complete leaves it pending.
  EXPECT_FALSE(rig.checkIn->hasPendingLegacyRotationPayload());
  EXPECT_EQ(rig.refreshes, 1);
}

TEST(HomeShellCheckInTest, ALegacyHeartbeatThatCannotCompleteStoresNoKey) {
  struct Case {
    const char* name;
    bool withKeyStore;
    std::string failure;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"not accepted", true, "Bad state: Remote heartbeat sync was not accepted.", 2},
      // Refused before sending: an accepted heartbeat whose key cannot be kept
      // would leave the packages sealed under a key no device holds.
      {"no key store", false, "Bad state: Vault key store is unavailable for remote heartbeat.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(true, c.withKeyStore);
    rig.answerHeartbeat(heartbeatJson(4, 30));
    rig.typePassword();
    rig.executorAnswers.push_back(legacy());
    rig.api.server->answer(202, R"({"accepted":false,"received_at":"2027-01-15T08:01:00Z",)"
                                R"("owner_release_generation":5,"heartbeat_frequency_days":30})");
    auto outcome = rig.record("00000000-0000-4000-8000-0000000000aa");
    EXPECT_EQ(failureOf(outcome->error), c.failure);
    // The count tells where the run stopped. Not accepted means the pre-run read and the post, so
    // 2; without a key store the post is not sent at all, so 1.
    EXPECT_EQ(rig.api.server->requests().size(), c.requests);
    // Read from the rig's own store, which exists in both cases even when the check-in was given
    // none.
    EXPECT_EQ(runToCompletion(rig.vaultKeys->readPackageKey(std::string(kUserA))), std::nullopt);
    EXPECT_TRUE(rig.checkIn->hasPendingLegacyRotationPayload());
    EXPECT_EQ(rig.refreshes, 0);
  }
}

TEST(HomeShellCheckInTest, AGenerationChangeMidRunInvalidatesTheAttempt) {
  struct Case {
    const char* name;
    bool duringReadback;
  };
  for (const Case& c : {Case{"during the readback", true}, Case{"while the password is asked", false}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // The readback takes 5 s, so the change at 2 s falls inside the wait. In the other case the
    // readback is over by the time the dialog's hook changes the generation.
    rig.answerHeartbeat(heartbeatJson(4, 30), 5s);
    rig.typePassword();
    if (c.duringReadback) {
      rig.scheduler.callAfter(2s, [&rig] { rig.rootGeneration = 2; });
    } else {
      rig.whileDialogShown = [&rig] { rig.rootGeneration = 2; };
    }
    auto outcome = rig.record("attempt-1");
    EXPECT_EQ(failureOf(outcome->error), "ZelvaneAuthenticationAttemptInvalidatedException");
    EXPECT_TRUE(rig.executorRequests.empty());
    // The check comes after each wait: a change during the readback means the dialog is not
    // opened, while one during the dialog shows it once and discards the password.
    EXPECT_EQ(rig.dialogs.size(), c.duringReadback ? 0u : 1u);
  }
}

TEST(HomeShellCheckInTest, TheRunStopsWithItsStateErrors) {
  struct Case {
    const char* name;
    bool session;
    std::optional<QVariant> password;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"no session", false, QVariant(QStringLiteral("pw")),
       "Bad state: Device session is required for remote heartbeat."},
      {"cancelled", true, std::nullopt, "Bad state: Heartbeat password confirmation was cancelled."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.session);
    rig.answerHeartbeat(heartbeatJson(4, 30));
    rig.dialogAnswers.push_back(c.password);
    auto outcome = rig.record("attempt-1");
    EXPECT_EQ(failureOf(outcome->error), c.failure);
    EXPECT_TRUE(rig.executorRequests.empty());
    // The count has to return to zero on failure too, because a silent seal is refused for as long
    // as it is above zero.
    EXPECT_EQ(rig.checkIn->heartbeatRunsInFlight(), 0);
  }
}

TEST(HomeShellCheckInTest, AnEmptyPasswordIsPassedOnAsTyped) {
  Rig rig;
  rig.answerHeartbeat(heartbeatJson(4, 30));
  // Just a missing answer counts as a cancellation. A typed text goes to the password check
  // whatever its length, and what the check accepts reaches the executor unchanged.
  rig.typePassword("");
  rig.executorAnswers.push_back(commits(5, 30));
  rig.answerHeartbeat(heartbeatJson(5, 30));
  auto outcome = rig.record("attempt-1");
  EXPECT_EQ(failureOf(outcome->error), "no error");
  ASSERT_EQ(rig.executorRequests.size(), 1u);
  EXPECT_EQ(rig.executorRequests[0].password, "");
}

TEST(HomeShellCheckInTest, WithoutAGenerationInTheViewModelTheServersIsTaken) {
  Rig rig;
  // Zero stands for a generation the model does not know yet, so the run has to ask the server
  // before it can build its attempt.
  rig.model->generation = 0;
  rig.answerHeartbeat(heartbeatJson(3, 30));  // step 3's read, with the run's token
  rig.scriptCommittedRun(3, 30);
  auto outcome = rig.record("attempt-1");
  EXPECT_EQ(failureOf(outcome->error), "no error");
  ASSERT_EQ(rig.executorRequests.size(), 1u);
  EXPECT_EQ(rig.executorRequests[0].expectedGeneration, 3);
  // Of the three reads in this run, one hydrates the model. The pre-run and the commit readback
  // must not add to the count.
  EXPECT_EQ(rig.model->hydrations, 1);
}

TEST(HomeShellCheckInTest, TheStepUpTokenIsTheRememberedSessionsOnlyForItsUser) {
  struct Case {
    const char* name;
    std::string userId;
    std::optional<std::string> token;
  };
  const std::vector<Case> cases = {
      {"same user", std::string(kUserA), "hosted-token"},
      {"other user", "44444444-4444-4444-8444-444444444444", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // The inputs are copied, changed and set as a whole, which is also how a sign-in reaches a
    // shell that already exists. The check-in reads them through the shell and so sees the new
    // session.
    HomeShellInputs inputs = rig.shell->inputs();
    inputs.supabaseAuthSession = std::make_shared<ZelvaneSupabaseAuthSession>(
        "hosted-token", "bearer", std::nullopt, std::nullopt, ZelvaneSupabaseUser{c.userId, "a@b.c", {}});
    rig.shell->setInputs(std::move(inputs));
    EXPECT_EQ(rig.checkIn->stepUpAccessTokenFor(std::string(kUserA)), c.token);
    rig.scriptCommittedRun();
    auto outcome = rig.record("attempt-1");
    EXPECT_EQ(failureOf(outcome->error), "no error");
    ASSERT_EQ(rig.executorRequests.size(), 1u);
    EXPECT_EQ(rig.executorRequests[0].stepUpAccessToken, c.token);
  }
  Rig none;
  EXPECT_EQ(none.checkIn->stepUpAccessTokenFor(std::string(kUserA)), std::nullopt);
}

TEST(HomeShellCheckInTest, ASilentSealCommitsAndReadsBack) {
  Rig rig;
  // The server says 6/60 while the model holds 4/30. The request below carries 6 and 60, so a seal
  // takes its expectations from this read and not from the model.
  rig.answerHeartbeat(heartbeatJson(6, 60, "", true));
  rig.sealAnswers.push_back(committed(7, 60));
  rig.answerHeartbeat(heartbeatJson(7, 60, "", true));
  auto outcome = observe(rig.checkIn->trySilentReleaseSeal(ZelvaneZ7ReleaseSeal{}));
  rig.scheduler.runUntilIdle();
  ASSERT_EQ(failureOf(outcome->error), "no error");
  EXPECT_TRUE(*outcome->value);
  ASSERT_EQ(rig.sealRequests.size(), 1u);
  EXPECT_EQ(rig.sealRequests[0].authenticationGeneration, 1);
  EXPECT_EQ(rig.sealRequests[0].userId, kUserA);
  EXPECT_EQ(rig.sealRequests[0].sessionToken, "z1.aGVhZA.c2ln");
  EXPECT_EQ(rig.sealRequests[0].operationId, "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(rig.sealRequests[0].idempotencyKey, "00000000-0000-4000-8000-000000000002");
  EXPECT_EQ(rig.sealRequests[0].expectedGeneration, 6);
  EXPECT_EQ(rig.sealRequests[0].frequencyDays, 60);
  // The seal's second read goes into the model. A check-in that was waiting depends on this, as it
  // builds its attempt from the model.
  EXPECT_EQ(rig.model->generation, 7);
  EXPECT_TRUE(rig.shell->level2CheckInRecommendedByServer());
  EXPECT_FALSE(rig.checkIn->silentReleaseSealRunning());
}

TEST(HomeShellCheckInTest, ASilentSealAnswersFalseForEveryOtherOutcome) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> script;
  };
  const std::vector<Case> cases = {
      {"no result", [](Rig& rig) { rig.answerHeartbeat(heartbeatJson(6, 60)); }},
      {"mismatch",
       [](Rig& rig) {
         // The seal commits generation 7 but the readback says 8, so the commit is not confirmed.
         rig.answerHeartbeat(heartbeatJson(6, 60));
         rig.sealAnswers.push_back(committed(7, 60));
         rig.answerHeartbeat(heartbeatJson(8, 60));
       }},
      {"read fails", [](Rig& rig) { rig.api.server->answer(500, R"({"error":"boom"})"); }},
      {"generation changed",
       [](Rig& rig) {
         rig.answerHeartbeat(heartbeatJson(6, 60));
         rig.sealAnswers.push_back(committed(7, 60));
         rig.sealDelay = 2s;
         // The change comes at 1 s, while the seal ends at 2 s. The committed result then belongs
         // to an earlier generation and is not read back; no second answer is scripted.
         rig.scheduler.callAfter(1s, [&rig] { rig.rootGeneration = 2; });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.script(rig);
    auto outcome = observe(rig.checkIn->trySilentReleaseSeal(ZelvaneZ7ReleaseSeal{}));
    rig.scheduler.runUntilIdle();
    ASSERT_EQ(failureOf(outcome->error), "no error");
    EXPECT_FALSE(*outcome->value);
    EXPECT_FALSE(rig.checkIn->silentReleaseSealRunning());
    // None of these endings may touch the model, not even after a successful first read: values go
    // in together with a confirmed seal or not at all.
    EXPECT_EQ(rig.model->hydrations, 0);
  }
}

TEST(HomeShellCheckInTest, ASealDuringACheckInAnswersFalseWithoutARequest) {
  Rig rig;
  rig.answerHeartbeat(heartbeatJson(4, 30));
  rig.typePassword();
  rig.executorDelay = 10s;
  rig.executorAnswers.push_back(commits(5, 30));
  rig.answerHeartbeat(heartbeatJson(5, 30));
  auto checkIn = observe(rig.checkIn->recordRemoteHeartbeat("attempt-1"));
  // The dialog closes at 1 s and the executor works until 11 s, so at 3 s the check-in is in the
  // middle of its run.
  rig.scheduler.advanceBy(3s);
  ASSERT_EQ(rig.checkIn->heartbeatRunsInFlight(), 1);
  const std::size_t before = rig.api.server->requests().size();
  auto seal = observe(rig.checkIn->trySilentReleaseSeal(ZelvaneZ7ReleaseSeal{}));
  // The refusal has to be there without waiting for the check-in, whose executor is still asleep;
  // the test therefore does not advance the time first.
  rig.scheduler.settle();
  ASSERT_TRUE(seal->done);
  EXPECT_FALSE(*seal->value);
  EXPECT_EQ(rig.api.server->requests().size(), before);
  EXPECT_TRUE(rig.sealRequests.empty());
  rig.scheduler.runUntilIdle();
  EXPECT_EQ(failureOf(checkIn->error), "no error");
}

TEST(HomeShellCheckInTest, ACheckInWaitsForASealInFlight) {
  Rig rig;
  rig.answerHeartbeat(heartbeatJson(6, 60));
  rig.sealDelay = 10s;
  rig.sealAnswers.push_back(committed(7, 60));
  rig.answerHeartbeat(heartbeatJson(7, 60));
  auto seal = observe(rig.checkIn->trySilentReleaseSeal(ZelvaneZ7ReleaseSeal{}));
  rig.scheduler.advanceBy(1s);
  ASSERT_TRUE(rig.checkIn->silentReleaseSealRunning());

  // Queued behind the seal's own readback. If the check-in did not wait, it would take that answer
  // and both runs would read the wrong generation.
  rig.scriptCommittedRun(7, 60);
  auto checkIn = observe(rig.checkIn->recordRemoteHeartbeat("attempt-1"));
  rig.scheduler.advanceBy(5s);
  // A waiting check-in already counts as a run, so no further seal can slip in between the end of
  // this one and the start of the check-in.
  EXPECT_EQ(rig.checkIn->heartbeatRunsInFlight(), 1);
  EXPECT_EQ(rig.api.server->requests().size(), 1u);  // the seal's first read only
  EXPECT_TRUE(rig.dialogs.empty());

  rig.scheduler.runUntilIdle();
  ASSERT_TRUE(seal->done);
  EXPECT_TRUE(*seal->value);
  ASSERT_TRUE(checkIn->done);
  EXPECT_EQ(failureOf(checkIn->error), "no error");
  ASSERT_EQ(rig.executorRequests.size(), 1u);
  EXPECT_EQ(rig.executorRequests[0].expectedGeneration, 7);  // the seal's readback reached the view model first
}

TEST(HomeShellCheckInTest, ASealIsNotStartedTwice) {
  Rig rig;
  rig.answerHeartbeat(heartbeatJson(6, 60));
  // No seal answer is queued, so the first seal ends without a result after 10 s. What matters
  // here is that it is still in flight when the second is asked for.
  rig.sealDelay = 10s;
  auto first = observe(rig.checkIn->trySilentReleaseSeal(ZelvaneZ7ReleaseSeal{}));
  rig.scheduler.advanceBy(1s);
  auto second = observe(rig.checkIn->trySilentReleaseSeal(ZelvaneZ7ReleaseSeal{}));
  rig.scheduler.advanceBy(1s);
  ASSERT_TRUE(second->done);
  EXPECT_FALSE(*second->value);
  rig.scheduler.runUntilIdle();
  EXPECT_EQ(rig.sealRequests.size(), 1u);
  EXPECT_TRUE(first->done);
}

TEST(HomeShellCheckInTest, UnrecoverableAssetTitlesAreSortedByReference) {
  // Blanks around the title and the reference are kept as given, since trimming them is the job of
  // the function under test.
  auto asset = [](std::string title, std::optional<std::string> ref, bool deleted = false) {
    VaultAsset a;
    a.title = std::move(title);
    a.assetRef = std::move(ref);
    a.isDeleted = deleted;
    return a;
  };
  struct Case {
    const char* name;
    std::set<std::string> refs;
    std::vector<VaultAsset> assets;
    std::vector<QString> titles;
  };
  // In the first case the two spellings of ref-a fall together after trimming and the blank
  // references vanish, which leaves ref-a, ref-b and ref-c in that order. In the second, a missing
  // asset, a blank title and a title that merely repeats its reference all fall back to the same
  // text.
  const std::vector<Case> cases = {
      {"sorted, trimmed and deduplicated",
       {"ref-c", " ref-a", "ref-a ", "", "  ", "ref-b"},
       {asset("Alpha", "ref-a"), asset(" Beta ", " ref-b "), asset("Gamma", "ref-c")},
       {"Alpha", "Beta", "Gamma"}},
      {"no asset, empty title, title equal to the reference",
       {"ref-a", "ref-b", "ref-c"},
       {asset("  ", "ref-b"), asset(" ref-c ", "ref-c")},
       {"Unreadable item", "Unreadable item", "Unreadable item"}},
      {"deleted assets are skipped, the first live one wins",
       {"ref-a"},
       {asset("Old", "ref-a", true), asset("New", "ref-a"), asset("Later", "ref-a")},
       {"New"}},
      {"the first live match decides even when untitled",
       {"ref-a"},
       {asset("", "ref-a"), asset("Named", "ref-a")},
       {"Unreadable item"}},
      {"no reference", {"ref-a"}, {asset("Nameless", std::nullopt)}, {"Unreadable item"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(homeShellUnrecoverableAssetTitles(c.refs, c.assets, QStringLiteral("Unreadable item")), c.titles);
  }
}

TEST(HomeShellCheckInTest, NoDialogIsShownOnceTheShellIsGone) {
  Rig rig;
  // With the shell unmounted there is nothing to show a dialog over, and the answer has to be the
  // one that deletes nothing.
  rig.shell->unmount();
  auto confirmed = observe(rig.checkIn->confirmUnrecoverableVaultAssetDeletion({"ref-a"}));
  rig.scheduler.runUntilIdle();
  ASSERT_TRUE(confirmed->done);
  EXPECT_FALSE(*confirmed->value);
  EXPECT_TRUE(rig.dialogs.empty());
}

TEST(HomeShellCheckInTest, ARunOutlivingItsCheckInObjectFinishes) {
  auto rig = std::make_unique<Rig>();
  rig->answerHeartbeat(heartbeatJson(4, 30));
  rig->typePassword();
  rig->executorDelay = 5s;
  rig->executorAnswers.push_back(commits(5, 30));
  rig->answerHeartbeat(heartbeatJson(5, 30));
  auto outcome = observe(rig->checkIn->recordRemoteHeartbeat("attempt-1"));
  // At 2 s the dialog has closed and the executor is asleep, so the coroutine is suspended when
  // the last outside owner lets go.
  rig->scheduler.advanceBy(2s);
  std::weak_ptr<HomeShellCheckIn> weak = rig->checkIn;
  rig->checkIn.reset();
  EXPECT_FALSE(weak.expired());
  rig->scheduler.runUntilIdle();
  EXPECT_EQ(failureOf(outcome->error), "no error");
  // Expired after the run, which shows that the coroutine was the last owner and that no callback
  // or cycle keeps the object alive.
  EXPECT_TRUE(weak.expired());
}

TEST(HomeShellCheckInTest, ThePreRunReadbackCarriesTheLevel2FlagEvenWhenTheRunStops) {
  Rig rig;
  rig.answerHeartbeat(heartbeatJson(4, 30, "", true));
  rig.dialogAnswers.push_back(std::nullopt);  // cancelled
  int rebuilds = 0;
  rig.shell->rebuild = [&rebuilds] { ++rebuilds; };
  auto outcome = rig.record("attempt-1");
  EXPECT_EQ(failureOf(outcome->error), "Bad state: Heartbeat password confirmation was cancelled.");
  // The flag comes from the read made before the password was asked, so cancelling the dialog does
  // not take it back. The shell is rebuilt once so that the recommendation becomes visible.
  EXPECT_TRUE(rig.shell->level2CheckInRecommendedByServer());
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(rig.checkIn->pendingHeartbeatIdempotencyKey(), "attempt-1");
}

TEST(HomeShellCheckInTest, LaterStepsUseTheRuntimesCurrentTokenOfTheSameUser) {
  Rig rig;
  rig.answerHeartbeat(heartbeatJson(4, 30));
  rig.typePassword();
  rig.executorAnswers.push_back(fails<Z7HeartbeatFrequencyChangedException>());
  rig.answerHeartbeat(heartbeatJson(7, 60));
  rig.executorAnswers.push_back(commits(8, 60));
  rig.answerHeartbeat(heartbeatJson(8, 60));
  // While the password is asked the session rotates: the runtime now holds
  // another token of the same user.
  std::shared_ptr<const TaskOutcome<std::optional<ZelvaneRuntimeSession>>> reloaded;
  // Fires at 500 ms, halfway through the dialog's second, so the run started with the old token
  // and finds the new one when the password is confirmed.
  rig.scheduler.callAfter(std::chrono::milliseconds(500), [&rig, &reloaded] {
    const ZelvaneRuntimeSession rotated =
        ZelvaneRuntimeSession::fromZ2Token(session_test::tokenFor(kUserA, "z1.bmV3.c2ln"), rig.stores.clock.now());
    // The stored record is replaced first and then reloaded; the reload is what brings the new
    // token into the runtime. Its outcome is kept outside the lambda so that the test can check
    // that it finished.
    rig.stores.secure->entries[session_test::kRecordKeyA] = ZelvaneSessionPersistence::recordText(rotated, {});
    reloaded = observe(rig.runtime->runtime->reloadPersistedSessionForFreshAdmission());
  });
  auto outcome = rig.record("attempt-1");
  ASSERT_EQ(failureOf(outcome->error), "no error");
  ASSERT_TRUE(reloaded && reloaded->done);
  ASSERT_EQ(rig.checkIn->heartbeatRunsInFlight(), 0);
  ASSERT_EQ(rig.executorRequests.size(), 2u);
  // The session is taken again once the password is confirmed (the press
  // that confirms it renews the token): both runs carry the current one.
  EXPECT_EQ(rig.executorRequests[0].sessionToken, "z1.bmV3.c2ln");
  EXPECT_EQ(rig.executorRequests[1].sessionToken, "z1.bmV3.c2ln");
}

// The dialog names the password the check-in asks for: a wrong one leaves
// it open with its error text and starts nothing; the right one runs.
TEST(HomeShellCheckInTest, AWrongPasswordLeavesTheDialogOpenWithItsErrorAndRunsNothing) {
  const QString refused = QStringLiteral("This password could not be confirmed. Check it and try again.");
  {
    SCOPED_TRACE("wrong, then right");
    Rig rig;
    rig.answerHeartbeat(heartbeatJson(4, 30));
    rig.typePassword("wrong");
    rig.typePassword("pw");
    rig.executorAnswers.push_back(commits(5, 30));
    rig.answerHeartbeat(heartbeatJson(5, 30));
    auto outcome = rig.record("attempt-1");
    EXPECT_EQ(failureOf(outcome->error), "no error");
    EXPECT_EQ(rig.dialogs.size(), 1u) << "one dialog, left open after the refusal";
    EXPECT_EQ(rig.checkedPasswords, (std::vector<std::string>{"wrong", "pw"}));
    // One text is recorded per confirm: the refusal for "wrong", then an empty one, as the
    // accepted password clears the error.
    EXPECT_EQ(rig.passwordErrors, (std::vector<QString>{refused, QString()}));
    ASSERT_EQ(rig.executorRequests.size(), 1u);
    EXPECT_EQ(rig.executorRequests[0].password, "pw");
  }
  {
    SCOPED_TRACE("wrong twice, then dismissed");
    Rig rig;
    rig.answerHeartbeat(heartbeatJson(4, 30));
    rig.typePassword("wrong");
    rig.typePassword("wrong");
    // Dismissing after two refusals ends like a plain cancellation; the refusals themselves do not
    // reach the caller.
    rig.dialogAnswers.push_back(std::nullopt);
    auto outcome = rig.record("attempt-1");
    EXPECT_EQ(failureOf(outcome->error), "Bad state: Heartbeat password confirmation was cancelled.");
    EXPECT_EQ(rig.passwordErrors, (std::vector<QString>{refused, refused}));
    EXPECT_TRUE(rig.executorRequests.empty());
    // Only the pre-run readback reached the server.
    EXPECT_EQ(rig.requestsTo(kHeartbeatPath), 1);
  }
}

TEST(HomeShellCheckInTest, WithoutAPasswordCheckTheRunStopsBeforeAskingForThePassword) {
  Rig rig;
  HomeShellInputs inputs = rig.shell->inputs();
  // Without a check the typed password could not be confirmed, so the run has to fail before the
  // dialog opens. The password queued below stays unused.
  inputs.verifyCheckInPassword = nullptr;
  rig.shell->setInputs(std::move(inputs));
  rig.answerHeartbeat(heartbeatJson(4, 30));
  rig.typePassword();
  auto outcome = rig.record("attempt-1");
  EXPECT_EQ(failureOf(outcome->error), "Bad state: The check-in password cannot be checked.");
  EXPECT_TRUE(rig.dialogs.empty());
  EXPECT_TRUE(rig.executorRequests.empty());
}

}  // namespace
}  // namespace zelvane
