// The alive-check screen's flow on virtual time with scripted services: the
// Z7 run and its readback check, the legacy confirmation and its retries, the
// restore latch, every failure's text and what stays of the attempt, and the
// view-model updates that happen even when the screen is gone.
#include "app/home/heartbeat/owner_alive_check_screen.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/design/zds_colors.h"
#include "app/heartbeat/z7_heartbeat_outcome_texts.h"
#include "app/home/heartbeat/owner_alive_check_services.h"
#include "app/home/heartbeat/owner_alive_check_texts.h"
#include "app/root/zelvane_app_state.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/vault_crypto/release/vault_release_services.h"
#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr UtcInstant kStart = UtcInstant::fromSeconds(1'766'138'400);  // 2025-12-19 10:00 UTC
constexpr const char* kRoute = "/alive-check/trigger-7?generation=4";
constexpr const char* kUser = "user-1";
const QString kEnglishGeneric =
    QStringLiteral("We could not confirm the alive check. Sign in from an authorized device and try again.");

ZelvaneRuntimeSession sessionOf(const std::string& user, const std::string& token) {
  return ZelvaneRuntimeSession(user, "session-id", "device-id", 1, "zelvane-api", token, kStart + 3600s,
                               kStart + 3600s);
}

// A server answer built around kStart: the last check-in lies one day before it and the next one
// frequency days after it, so a frequency of 30 gives kStart + 2,592,000 seconds.
ZelvaneHeartbeatState heartbeatState(std::int64_t generation, std::int64_t frequency) {
  ZelvaneHeartbeatState state;
  state.ownerReleaseGeneration = generation;
  state.heartbeatFrequencyDays = frequency;
  state.lastCheckInAt = kStart - 86400s;
  state.nextCheckInAt = kStart + 86400s * frequency;
  return state;
}

// Generation and frequency are those of a plain state, so only the key authority status, for which
// needsSupport() must be true, sends the flow to the restore latch.
ZelvaneHeartbeatState blockedState() {
  ZelvaneHeartbeatState state = heartbeatState(4, 30);
  state.keyAuthorityHeartbeat = ZelvaneKeyAuthorityHeartbeatStatus{"BLOCKED", false};
  return state;
}

// For the same frequency nextCheckInAt equals the one of heartbeatState, while confirmedAt lies
// ten seconds after kStart and so differs from that state's lastCheckInAt.
ZelvaneZ7HeartbeatFinalReadback readbackOf(std::int64_t generation, std::int64_t frequency) {
  ZelvaneZ7HeartbeatFinalReadback readback;
  readback.state = kZelvaneZ7CommittedState;
  readback.ownerReleaseGeneration = generation;
  readback.heartbeatFrequencyDays = frequency;
  readback.confirmedAt = kStart + 10s;
  readback.nextCheckInAt = kStart + 86400s * frequency;
  return readback;
}

// The wrapped string tells one rotation from another inside a sent confirmation. The key id is
// fixed, and it is what the scripted writePackageKey records.
VaultReleaseHeartbeatRotationPayload rotation(const std::string& wrapped) {
  VaultReleaseHeartbeatRotationPayload payload{
      {}, {}, VaultLocalPackageKey::fromBytes(Bytes(32, std::uint8_t{7}), "legacy-vault-key-2")};
  payload.materials.passwordWrappedVaultKey = wrapped;
  return payload;
}

// One scripted answer: a value or a failure.
template <typename T>
struct Answer {
  // ok() and fails() set exactly one of the two. The scripted services look at failure first and
  // dereference value only when there is none.
  std::optional<T> value;
  std::exception_ptr failure;
};

template <typename T>
Answer<T> ok(T value) {
  return Answer<T>{std::move(value), nullptr};
}
// T cannot be deduced from the error, so the caller names it, as in
// fails<OwnerAliveCheckReceipt>(...). E keeps the error's own type, which the flow needs to tell
// an API 409 from other failures.
template <typename T, typename E>
Answer<T> fails(E error) {
  return Answer<T>{std::nullopt, std::make_exception_ptr(std::move(error))};
}

// The services, scripted; every call takes one second of virtual time.
struct Rig {
  // Declared first because members are initialized in declaration order and both appState and
  // latch take this scheduler's clock.
  VirtualScheduler scheduler{kStart};
  ZelvaneAppState appState{scheduler.clock()};
  // Reads virtual time, so advancing the scheduler is enough to let an armed entry expire.
  Z7HeartbeatRestoreLatch latch{scheduler.clock()};
  SteppedFrameScheduler frames;

  // Both sessions belong to the same user but carry different tokens, so heartbeatTokens shows
  // which of them a read used.
  std::optional<ZelvaneRuntimeSession> session = sessionOf(kUser, "token-1");
  std::optional<ZelvaneRuntimeSession> current = sessionOf(kUser, "token-2");
  // Answers are taken from the front, one for each call. A test has to queue as many as the flow
  // will ask for, since front() on an empty deque is undefined behaviour.
  std::deque<Answer<ZelvaneHeartbeatState>> heartbeats;
  std::deque<std::optional<QString>> passwords;
  std::deque<Answer<VaultReleaseHeartbeatExecution>> runs;
  std::deque<Answer<OwnerAliveCheckReceipt>> confirms;
  std::optional<std::string> stepUp = std::string("step-up-1");
  bool failKeyWrite = false;

  // Names in the order the calls began. A call is recorded before its one-second sleep, so one
  // still in progress is already the last entry.
  std::vector<std::string> calls;
  std::vector<std::string> heartbeatTokens;
  std::vector<VaultReleaseHeartbeatRequest> requests;
  std::vector<OwnerAliveCheckConfirmation> confirmations;
  std::vector<std::string> writtenKeys;
  std::vector<ZelvaneLocale> localeChanges;
  // Counted up before use, so the first ids are idem-1 and op-1. An id ending in 2 therefore
  // proves that the earlier attempt was dropped.
  int idempotencyKeys = 0;
  int operationIds = 0;

  // The functions capture this rig by pointer, so the rig must outlive the screen and its runs.
  // The tests declare it first for that reason, and it is then destroyed last.
  OwnerAliveCheckServices services(const ZelvaneLocale& locale = ZelvaneLocale(QStringLiteral("en"))) {
    OwnerAliveCheckServices s;
    // Connects the view-model hooks to appState, which is where the tests see that the materials
    // were confirmed and the heartbeat was hydrated.
    bindOwnerAliveCheckViewModel(s, appState);
    s.restoreLatch = &latch;
    s.frames = &frames;
    s.locale = locale;
    // The captures of a coroutine lambda live in the lambda object and not in the coroutine frame.
    // The object sits in the core's services, and the running flow holds the core, so this stays
    // readable after the sleep even when the screen is gone.
    s.ensureBootstrapped = [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
      calls.push_back("ensureBootstrapped");
      co_await scheduler.sleepFor(1s);
      co_return std::optional<ZelvaneRuntimeSession>(session);
    };
    s.currentSession = [this] { return current; };
    s.getUserHeartbeat = [this](std::string token, std::string user) -> QCoro::Task<ZelvaneHeartbeatState> {
      calls.push_back("getUserHeartbeat");
      heartbeatTokens.push_back(token + "/" + user);
      co_await scheduler.sleepFor(1s);
      // Taken after the sleep, so the answer leaves the queue when the call completes and not when
      // it begins.
      Answer<ZelvaneHeartbeatState> answer = std::move(heartbeats.front());
      heartbeats.pop_front();
      if (answer.failure) std::rethrow_exception(answer.failure);
      co_return *answer.value;
    };
    s.promptForPassword = [this]() -> QCoro::Task<std::optional<QString>> {
      calls.push_back("promptForPassword");
      co_await scheduler.sleepFor(1s);
      // std::nullopt stands for a cancelled prompt, an empty QString for a confirmed empty field.
      std::optional<QString> typed = passwords.front();
      passwords.pop_front();
      co_return typed;
    };
    s.resolveStepUpAccessToken = [this](std::string user) -> QCoro::Task<std::optional<std::string>> {
      calls.push_back("resolveStepUp:" + user);
      co_await scheduler.sleepFor(1s);
      co_return std::optional<std::string>(stepUp);
    };
    s.runHeartbeatWithOwnerConfirmation =
        [this](VaultReleaseHeartbeatRequest request) -> QCoro::Task<VaultReleaseHeartbeatExecution> {
      calls.push_back("run");
      // Recorded before the answer is looked at, so a run that fails still leaves its request for
      // the test to compare.
      requests.push_back(request);
      co_await scheduler.sleepFor(1s);
      Answer<VaultReleaseHeartbeatExecution> answer = std::move(runs.front());
      runs.pop_front();
      if (answer.failure) std::rethrow_exception(answer.failure);
      co_return std::move(*answer.value);
    };
    s.confirmOwnerAliveCheck = [this](OwnerAliveCheckConfirmation confirmation) -> QCoro::Task<OwnerAliveCheckReceipt> {
      calls.push_back("confirmOwnerAliveCheck");
      confirmations.push_back(confirmation);
      co_await scheduler.sleepFor(1s);
      Answer<OwnerAliveCheckReceipt> answer = std::move(confirms.front());
      confirms.pop_front();
      if (answer.failure) std::rethrow_exception(answer.failure);
      co_return *answer.value;
    };
    // The key comes by reference into the core's pending rotation, which is cleared only after
    // this call has completed.
    s.writePackageKey = [this](const VaultLocalPackageKey& key, std::string user) -> QCoro::Task<void> {
      calls.push_back("writePackageKey");
      const std::string written = key.keyId() + "/" + user;
      co_await scheduler.sleepFor(1s);
      // Thrown before the push, so writtenKeys holds only keys that were really stored. A
      // StateError is no API 409, so the flow keeps its attempt.
      if (failKeyWrite) throw StateError("secure store unavailable");
      writtenKeys.push_back(written);
    };
    s.newIdempotencyKey = [this] { return "idem-" + std::to_string(++idempotencyKeys); };
    s.newOperationId = [this] { return "op-" + std::to_string(++operationIds); };
    s.onLocaleChanged = [this](const ZelvaneLocale& locale) { localeChanges.push_back(locale); };
    return s;
  }

  // One press of the flow, run until nothing is left to do.
  void run(OwnerAliveCheckScreen& screen) {
    // runUntilIdle plays every sleep of the flow, one virtual second for each service call. The
    // task must end without an error even when the check failed, because runConfirmation turns a
    // failure into screen state. A failed ASSERT leaves only this helper, not the calling test.
    auto outcome = observe(screen.confirmAlive());
    scheduler.runUntilIdle();
    ASSERT_TRUE(outcome->done);
    ASSERT_FALSE(outcome->error);
  }
  // Empties the record as well, so the next comparison sees only the calls of the next run.
  std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }
  // The fold pushes the answers in argument order and moves temporaries in. Assigning a braced
  // list, as the other queues do, would copy each element.
  template <typename... A>
  void pushRuns(A&&... answers) {
    (runs.push_back(std::forward<A>(answers)), ...);
  }
};

// The next check-in lies 60 days after kStart, which fits the legacy tests, where the heartbeat
// states carry a frequency of 60.
OwnerAliveCheckReceipt receipt() { return OwnerAliveCheckReceipt{kStart + 20s, kStart + 86400s * 60}; }

TEST(OwnerAliveCheckScreenTest, AZ7RunConfirmsHydratesTheViewModelAndClearsTheAttempt) {
  Rig rig;
  // The first state is read before the check-in and the second after it. The second has to show
  // generation 5 and 30 days like the readback below, or the run would fail as a mismatch.
  rig.heartbeats = {ok(heartbeatState(4, 30)), ok(heartbeatState(5, 30))};
  rig.passwords = {QStringLiteral("correct horse")};
  rig.pushRuns(ok(VaultReleaseHeartbeatExecution(Z7VaultReleaseHeartbeatExecution{{readbackOf(5, 30)}})));
  OwnerAliveCheckScreen screen(rig.services(), QString::fromUtf8(kRoute));
  // Busy already holds before any run, while the texts are still the pending ones.
  EXPECT_TRUE(screen.busy());
  EXPECT_FALSE(screen.confirmed());
  EXPECT_EQ(screen.title(), QStringLiteral("Confirm alive check"));

  rig.run(screen);
  EXPECT_EQ(rig.takeCalls(), (std::vector<std::string>{"ensureBootstrapped", "getUserHeartbeat", "promptForPassword",
                                                       "resolveStepUp:user-1", "run", "getUserHeartbeat"}));
  ASSERT_EQ(rig.requests.size(), 1u);
  const VaultReleaseHeartbeatRequest& request = rig.requests[0];
  EXPECT_EQ(request.userId, kUser);
  EXPECT_EQ(request.sessionToken, "token-1");
  EXPECT_EQ(request.operationId, "op-1");
  EXPECT_EQ(request.idempotencyKey, "idem-1");
  EXPECT_EQ(request.expectedGeneration, 4);  // the route's
  EXPECT_EQ(request.frequencyDays, 30);
  EXPECT_EQ(request.password, "correct horse");
  EXPECT_EQ(request.stepUpAccessToken, std::optional<std::string>("step-up-1"));
  // The read after the run takes the current session's token: same user.
  EXPECT_EQ(rig.heartbeatTokens, (std::vector<std::string>{"token-1/user-1", "token-2/user-1"}));

  EXPECT_TRUE(screen.confirmed());
  EXPECT_FALSE(screen.busy());
  EXPECT_FALSE(screen.hasError());
  EXPECT_EQ(screen.title(), QStringLiteral("Alive check confirmed"));
  EXPECT_EQ(screen.body(), QStringLiteral("Delivery has been stopped and your heartbeat was refreshed."));
  // A success clears the attempt, so a later run would make new ids.
  EXPECT_EQ(screen.pendingIdempotencyKey(), std::nullopt);
  EXPECT_EQ(screen.pendingOperationId(), std::nullopt);
  EXPECT_TRUE(rig.appState.vaultReleaseMaterialsConfirmed());
  // Generation 5 comes from the readback; the link and the first read both said 4.
  EXPECT_EQ(rig.appState.ownerReleaseGeneration(), 5);
  EXPECT_EQ(rig.appState.heartbeatFrequencyDays(), 30);
  // The time is compared in UTC, as the flow hands it over: kStart plus 30 days.
  EXPECT_EQ(rig.appState.heartbeatStatus().nextCheckIn,
            QDateTime::fromMSecsSinceEpoch((kStart + 86400s * 30).millisecondsSinceEpoch(), QTimeZone::utc()));
}

// Two ways for the current session to be unusable, one result: the second read falls back to
// token-1. In the first case token-x must not be used for user-1, although it is the current
// token.
TEST(OwnerAliveCheckScreenTest, TheReadAfterTheRunKeepsTheFirstTokenWhenTheCurrentSessionIsAnotherUsers) {
  for (const bool otherUser : {true, false}) {
    SCOPED_TRACE(otherUser ? "another user's session" : "no current session");
    Rig rig;
    rig.current = otherUser ? std::optional(sessionOf("user-2", "token-x")) : std::nullopt;
    // The server reports the new generation without any times, which leaves the readback's
    // confirmedAt and nextCheckInAt as the only source for the view model.
    ZelvaneHeartbeatState server = heartbeatState(5, 30);
    server.lastCheckInAt.reset();
    server.nextCheckInAt.reset();
    rig.heartbeats = {ok(heartbeatState(4, 30)), ok(server)};
    rig.passwords = {QStringLiteral("pw")};
    rig.pushRuns(ok(VaultReleaseHeartbeatExecution(Z7VaultReleaseHeartbeatExecution{{readbackOf(5, 30)}})));
    OwnerAliveCheckScreen screen(rig.services(), QString::fromUtf8(kRoute));
    rig.run(screen);
    EXPECT_EQ(rig.heartbeatTokens.back(), "token-1/user-1");
    EXPECT_TRUE(screen.confirmed());
    // Without the server's times the readback's are taken.
    EXPECT_EQ(rig.appState.heartbeatStatus().nextCheckIn,
              QDateTime::fromMSecsSinceEpoch((kStart + 86400s * 30).millisecondsSinceEpoch(), QTimeZone::utc()));
    EXPECT_TRUE(rig.appState.heartbeatStatus().lastCheckIn.has_value());
  }
}

TEST(OwnerAliveCheckScreenTest, AReadbackTheServerDoesNotShowFailsAndTheRetryReusesTheAttempt) {
  struct Row {
    const char* name;
    std::int64_t serverGeneration;
    std::int64_t serverFrequency;
  };
  // The readback says generation 5 and 30 days. The first row differs from it only in the
  // generation, the second only in the frequency, so each half of the comparison is tested on its
  // own.
  for (const Row& row : {Row{"generation", 4, 30}, Row{"frequency", 5, 60}}) {
    SCOPED_TRACE(row.name);
    Rig rig;
    // Two reads for each run: the mismatching state ends the first run, and the matching one lets
    // the retry succeed.
    rig.heartbeats = {ok(heartbeatState(4, 30)), ok(heartbeatState(row.serverGeneration, row.serverFrequency)),
                      ok(heartbeatState(4, 30)), ok(heartbeatState(5, 30))};
    // Two passwords, because a Z7 failure leaves no rotation behind and the retry has to ask
    // again.
    rig.passwords = {QStringLiteral("pw"), QStringLiteral("pw")};
    rig.pushRuns(ok(VaultReleaseHeartbeatExecution(Z7VaultReleaseHeartbeatExecution{{readbackOf(5, 30)}})),
                 ok(VaultReleaseHeartbeatExecution(Z7VaultReleaseHeartbeatExecution{{readbackOf(5, 30)}})));
    OwnerAliveCheckScreen screen(rig.services(), QString::fromUtf8(kRoute));
    rig.run(screen);
    EXPECT_FALSE(screen.confirmed());
    EXPECT_EQ(screen.errorText(), kEnglishGeneric);
    EXPECT_EQ(screen.outcome(), std::nullopt);
    EXPECT_EQ(screen.noticeTone(), static_cast<int>(ZdsTone::critical));
    EXPECT_FALSE(screen.showsRestoreAction());
    EXPECT_FALSE(rig.appState.vaultReleaseMaterialsConfirmed());
    // The mismatch is a StateError and no 409, so both ids survive for the retry.
    EXPECT_EQ(screen.pendingIdempotencyKey(), std::optional<std::string>("idem-1"));
    EXPECT_EQ(screen.pendingOperationId(), std::optional<std::string>("op-1"));

    rig.run(screen);
    ASSERT_EQ(rig.requests.size(), 2u);
    // The second request repeats the first one's ids although a new password was typed. New ones
    // would read idem-2 and op-2.
    EXPECT_EQ(rig.requests[1].idempotencyKey, "idem-1");
    EXPECT_EQ(rig.requests[1].operationId, "op-1");
    EXPECT_TRUE(screen.confirmed());
  }
}

// Each row fails the check-in itself and fixes what follows from that failure: the kind, the
// notice tone and whether the ids stay. The rows with a kind lose the attempt and so does the
// plain 409; a 500, a network error and a local check keep it.
TEST(OwnerAliveCheckScreenTest, EachFailureHasItsTextToneAndAttemptRule) {
  struct Row {
    const char* name;
    std::exception_ptr failure;
    std::optional<Z7HeartbeatOutcomeKind> kind;
    ZdsTone tone;
    bool attemptKept;
  };
  const Row rows[] = {
      {"blocked", std::make_exception_ptr(Z7HeartbeatBlockedException()), Z7HeartbeatOutcomeKind::blocked,
       ZdsTone::warning, false},
      {"held", std::make_exception_ptr(Z7HeartbeatHeldException()), Z7HeartbeatOutcomeKind::held, ZdsTone::warning,
       false},
      {"interrupted", std::make_exception_ptr(Z7HeartbeatInterruptedException(false)),
       Z7HeartbeatOutcomeKind::interruptedUnknown, ZdsTone::warning, false},
      {"interrupted, timer reset", std::make_exception_ptr(Z7HeartbeatInterruptedException(true)),
       Z7HeartbeatOutcomeKind::interruptedTimerReset, ZdsTone::warning, false},
      {"restore required", std::make_exception_ptr(Z7HeartbeatRestoreRequiredException()),
       Z7HeartbeatOutcomeKind::restoreRequired, ZdsTone::warning, false},
      {"settling", std::make_exception_ptr(Z7HeartbeatSettlingException()), Z7HeartbeatOutcomeKind::settling,
       ZdsTone::info, false},
      {"stale generation", std::make_exception_ptr(Z7HeartbeatStaleGenerationException()),
       Z7HeartbeatOutcomeKind::staleLink, ZdsTone::warning, false},
      {"another 409", std::make_exception_ptr(ZelvaneApiException(409, "alive_check_refused", "/v1/x")), std::nullopt,
       ZdsTone::critical, false},
      {"a 500", std::make_exception_ptr(ZelvaneApiException(500, "HTTP 500", "/v1/x")), std::nullopt, ZdsTone::critical,
       true},
      {"the network", std::make_exception_ptr(std::runtime_error("connection reset")), std::nullopt, ZdsTone::critical,
       true},
      {"a local check", std::make_exception_ptr(Z7HeartbeatExecutorException("plan mismatch")), std::nullopt,
       ZdsTone::critical, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    // One state is enough: the check-in throws before the second read is reached.
    rig.heartbeats = {ok(heartbeatState(4, 30))};
    rig.passwords = {QStringLiteral("pw")};
    // Built by hand because the row already holds an exception_ptr, which fails() would wrap a
    // second time.
    rig.pushRuns(Answer<VaultReleaseHeartbeatExecution>{std::nullopt, row.failure});
    OwnerAliveCheckScreen screen(rig.services(), QString::fromUtf8(kRoute));
    rig.run(screen);
    EXPECT_EQ(screen.outcome(), row.kind);
    EXPECT_EQ(screen.errorText(), row.kind ? z7HeartbeatOutcomeText(QStringLiteral("en"), *row.kind) : kEnglishGeneric);
    EXPECT_EQ(screen.noticeTone(), static_cast<int>(row.tone));
    EXPECT_EQ(screen.showsRestoreAction(), row.kind == Z7HeartbeatOutcomeKind::restoreRequired);
    EXPECT_FALSE(screen.busy());
    EXPECT_FALSE(screen.confirmed());
    // Both ids were made before the check-in ran, so a missing one here means that the failure
    // cleared it.
    EXPECT_EQ(screen.pendingIdempotencyKey().has_value(), row.attemptKept);
    EXPECT_EQ(screen.pendingOperationId().has_value(), row.attemptKept);
  }
}

// The outcome text must follow the locale the services were given; with English hard-wired
// anywhere in finishFailed this would show the wrong language.
TEST(OwnerAliveCheckScreenTest, AStaleLinkReadsTheStaleLinkTextInItalianToo) {
  Rig rig;
  rig.heartbeats = {ok(heartbeatState(4, 30))};
  rig.passwords = {QStringLiteral("pw")};
  rig.pushRuns(fails<VaultReleaseHeartbeatExecution>(Z7HeartbeatStaleGenerationException()));
  OwnerAliveCheckScreen screen(rig.services(ZelvaneLocale(QStringLiteral("it"))), QString::fromUtf8(kRoute));
  EXPECT_EQ(screen.title(), QStringLiteral("Conferma presenza"));
  rig.run(screen);
  EXPECT_EQ(screen.errorText(), z7HeartbeatOutcomeText(QStringLiteral("it"), Z7HeartbeatOutcomeKind::staleLink));
  EXPECT_EQ(screen.retryLabel(), QStringLiteral("Riprova"));
}

TEST(OwnerAliveCheckScreenTest, ABadRouteOrNoSessionFailsWithoutAServerCall) {
  struct Row {
    const char* route;
    bool session;
    std::vector<std::string> calls;
  };
  // In the bad links the generation is missing, zero, not a number, signed, led by an encoded
  // space, or 9223372036854775808, which is one above the largest std::int64_t. Two more lack the
  // trigger or have one path segment too many. The last row has a valid link but no session, so it
  // gets one call further.
  const Row rows[] = {
      {"/alive-check/abc", true, {}},
      {"/alive-check/abc?generation=0", true, {}},
      {"/alive-check/abc?generation=x", true, {}},
      {"/alive-check/abc?generation=+3", true, {}},
      {"/alive-check/abc?generation=%203", true, {}},
      {"/alive-check/abc?generation=9223372036854775808", true, {}},
      {"/alive-check?generation=3", true, {}},
      {"/alive-check/a/b?generation=3", true, {}},
      {"/alive-check/abc?generation=3", false, {"ensureBootstrapped"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.route);
    Rig rig;
    if (!row.session) rig.session.reset();
    OwnerAliveCheckScreen screen(rig.services(), QString::fromUtf8(row.route));
    rig.run(screen);
    // No heartbeat state is queued, and none of the expected lists contains a read: these failures
    // come before the server is asked.
    EXPECT_EQ(rig.calls, row.calls);
    EXPECT_EQ(screen.errorText(), kEnglishGeneric);
    EXPECT_EQ(screen.retryLabel(), QStringLiteral("Try again"));
    EXPECT_FALSE(screen.showsRestoreAction());
    EXPECT_FALSE(screen.busy());
  }
}

TEST(OwnerAliveCheckScreenTest, ACancelledOrEmptyPasswordRunsNothing) {
  // Both forms leave the password copy empty and take the same path.
  for (const std::optional<QString>& typed : {std::optional<QString>(), std::optional<QString>(QString())}) {
    Rig rig;
    rig.heartbeats = {ok(heartbeatState(4, 30))};
    rig.passwords = {typed};
    OwnerAliveCheckScreen screen(rig.services(), QString::fromUtf8(kRoute));
    rig.run(screen);
    EXPECT_EQ(rig.calls.back(), "promptForPassword");
    EXPECT_TRUE(rig.requests.empty());
    EXPECT_EQ(screen.errorText(), kEnglishGeneric);
    // The ids are made after the password check, so giving up at the prompt leaves nothing
    // pending.
    EXPECT_EQ(screen.pendingIdempotencyKey(), std::nullopt);
  }
}

TEST(OwnerAliveCheckScreenTest, ABlockedKeyAuthorityShowsTheRestoreTextFirstAndTheRestoreWithinTenMinutesRuns) {
  Rig rig;
  // The first blocked state arms the latch and ends the run, the second is let through because the
  // latch is armed, and the third is the read after the check-in.
  rig.heartbeats = {ok(blockedState()), ok(blockedState()), ok(heartbeatState(5, 30))};
  // One password for two runs, since the first one stops before the prompt.
  rig.passwords = {QStringLiteral("pw")};
  rig.pushRuns(ok(VaultReleaseHeartbeatExecution(Z7VaultReleaseHeartbeatExecution{{readbackOf(5, 30)}})));
  OwnerAliveCheckScreen screen(rig.services(), QString::fromUtf8(kRoute));
  rig.run(screen);
  EXPECT_EQ(rig.takeCalls(), (std::vector<std::string>{"ensureBootstrapped", "getUserHeartbeat"}));
  EXPECT_EQ(screen.outcome(), Z7HeartbeatOutcomeKind::restoreRequired);
  EXPECT_EQ(screen.errorText(), z7HeartbeatOutcomeText(QStringLiteral("en"), Z7HeartbeatOutcomeKind::restoreRequired));
  EXPECT_TRUE(screen.showsRestoreAction());
  EXPECT_EQ(screen.restoreLabel(), QStringLiteral("Restore check-in"));
  EXPECT_TRUE(rig.latch.hasEntry(kUser));

  // The latch was armed at second 2, when the first read returned. The clock goes on to 592, and
  // two more calls bring the second look at the latch to 594. The entry is then 592 seconds old,
  // still under the ten minutes.
  rig.scheduler.advanceBy(590s);
  rig.run(screen);
  EXPECT_EQ(rig.takeCalls(), (std::vector<std::string>{"ensureBootstrapped", "getUserHeartbeat", "promptForPassword",
                                                       "resolveStepUp:user-1", "run", "getUserHeartbeat"}));
  EXPECT_TRUE(screen.confirmed());
}

TEST(OwnerAliveCheckScreenTest, ARestoreAfterTheLatchExpiredAsksForTheRestoreAgain) {
  Rig rig;
  rig.heartbeats = {ok(blockedState()), ok(blockedState())};
  OwnerAliveCheckScreen screen(rig.services(), QString::fromUtf8(kRoute));
  rig.run(screen);
  // The same count with 600 seconds: the latch is asked again at second 604, when the entry is 602
  // seconds old and no longer armed.
  rig.scheduler.advanceBy(600s);
  rig.run(screen);
  EXPECT_EQ(screen.outcome(), Z7HeartbeatOutcomeKind::restoreRequired);
  // Both runs stop after the heartbeat read. No password is queued, so neither may reach the
  // prompt.
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"ensureBootstrapped", "getUserHeartbeat", "ensureBootstrapped",
                                                 "getUserHeartbeat"}));
}

TEST(OwnerAliveCheckScreenTest, ALegacyRunIsConfirmedToTheServerThenItsKeyIsStoredAndTheViewModelHydrated) {
  Rig rig;
  // Both states carry 60 days. That frequency goes into the request, the confirmation and the view
  // model.
  rig.heartbeats = {ok(heartbeatState(4, 60)), ok(heartbeatState(5, 60))};
  rig.passwords = {QStringLiteral("pw")};
  rig.pushRuns(ok(VaultReleaseHeartbeatExecution(LegacyVaultReleaseHeartbeatExecution{rotation("wrapped-2")})));
  rig.confirms = {ok(receipt())};
  OwnerAliveCheckScreen screen(rig.services(), QString::fromUtf8(kRoute));
  rig.run(screen);
  // The order is the point here: the key is written only after the server accepted the rotation,
  // and the state is read last, so that it can already show generation 5.
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"ensureBootstrapped", "getUserHeartbeat", "promptForPassword",
                                                 "resolveStepUp:user-1", "run", "confirmOwnerAliveCheck",
                                                 "writePackageKey", "getUserHeartbeat"}));
  ASSERT_EQ(rig.confirmations.size(), 1u);
  const OwnerAliveCheckConfirmation& sent = rig.confirmations[0];
  EXPECT_EQ(sent.userId, kUser);
  EXPECT_EQ(sent.triggerId, "trigger-7");
  EXPECT_EQ(sent.sessionToken, "token-1");
  EXPECT_EQ(sent.expectedGeneration, 4);
  EXPECT_EQ(sent.frequencyDays, 60);
  EXPECT_EQ(sent.idempotencyKey, "idem-1");
  // The materials are those of the rotation the check-in returned, so the server gets the wrapping
  // that belongs to the key stored next.
  EXPECT_EQ(sent.materials.passwordWrappedVaultKey, "wrapped-2");
  EXPECT_EQ(rig.writtenKeys, (std::vector<std::string>{"legacy-vault-key-2/user-1"}));
  // The last read takes the session of the start.
  EXPECT_EQ(rig.heartbeatTokens.back(), "token-1/user-1");
  EXPECT_TRUE(screen.confirmed());
  EXPECT_FALSE(screen.hasPendingRotation());
  EXPECT_EQ(screen.pendingIdempotencyKey(), std::nullopt);
  EXPECT_TRUE(rig.appState.vaultReleaseMaterialsConfirmed());
  EXPECT_EQ(rig.appState.ownerReleaseGeneration(), 5);
  EXPECT_EQ(rig.appState.heartbeatFrequencyDays(), 60);
}

// The first confirmation gets no answer, so the client cannot know whether the server applied it.
// The retry therefore repeats the same rotation under the same idempotency key instead of making a
// new one.
TEST(OwnerAliveCheckScreenTest, ALegacyRetryAfterANetworkFailureAsksNoPasswordAndResendsTheSameRotationAndKey) {
  Rig rig;
  // The server's frequency moved meanwhile: the retry keeps the rotation's.
  rig.heartbeats = {ok(heartbeatState(4, 60)), ok(heartbeatState(4, 30)), ok(heartbeatState(5, 60))};
  rig.passwords = {QStringLiteral("pw")};
  rig.pushRuns(ok(VaultReleaseHeartbeatExecution(LegacyVaultReleaseHeartbeatExecution{rotation("wrapped-2")})));
  rig.confirms = {fails<OwnerAliveCheckReceipt>(std::runtime_error("connection reset")), ok(receipt())};
  OwnerAliveCheckScreen screen(rig.services(), QString::fromUtf8(kRoute));
  rig.run(screen);
  EXPECT_EQ(screen.errorText(), kEnglishGeneric);
  EXPECT_TRUE(screen.hasPendingRotation());
  // The confirmation failed, so the new key must not be stored yet.
  EXPECT_TRUE(rig.writtenKeys.empty());
  rig.takeCalls();

  rig.run(screen);
  // The prompt, the step-up and the check-in are missing from the second run, because the pending
  // rotation lets it go straight to the confirmation.
  EXPECT_EQ(rig.takeCalls(),
            (std::vector<std::string>{"ensureBootstrapped", "getUserHeartbeat", "confirmOwnerAliveCheck",
                                      "writePackageKey", "getUserHeartbeat"}));
  ASSERT_EQ(rig.confirmations.size(), 2u);
  EXPECT_EQ(rig.confirmations[1].idempotencyKey, rig.confirmations[0].idempotencyKey);
  EXPECT_EQ(rig.confirmations[1].materials.passwordWrappedVaultKey, "wrapped-2");
  // The second read said 30 days, yet 60 is sent: the frequency was kept together with the
  // rotation.
  EXPECT_EQ(rig.confirmations[1].frequencyDays, 60);
  EXPECT_EQ(rig.requests.size(), 1u);
  EXPECT_TRUE(screen.confirmed());
}

// A 409 is a definite refusal, so sending the same rotation again would not help. The whole
// attempt goes, and the retry starts over with a new password, new ids and a new rotation.
TEST(OwnerAliveCheckScreenTest, ALegacyRefusalWithA409DropsTheAttemptAndTheRetryAsksForThePasswordAgain) {
  Rig rig;
  rig.heartbeats = {ok(heartbeatState(4, 60)), ok(heartbeatState(4, 60)), ok(heartbeatState(5, 60))};
  rig.passwords = {QStringLiteral("pw"), QStringLiteral("pw")};
  rig.pushRuns(ok(VaultReleaseHeartbeatExecution(LegacyVaultReleaseHeartbeatExecution{rotation("wrapped-2")})),
               ok(VaultReleaseHeartbeatExecution(LegacyVaultReleaseHeartbeatExecution{rotation("wrapped-3")})));
  rig.confirms = {fails<OwnerAliveCheckReceipt>(ZelvaneApiException(409, "alive_check_conflict", "/v1/x")),
                  ok(receipt())};
  OwnerAliveCheckScreen screen(rig.services(), QString::fromUtf8(kRoute));
  rig.run(screen);
  EXPECT_EQ(screen.errorText(), kEnglishGeneric);
  EXPECT_FALSE(screen.hasPendingRotation());
  EXPECT_EQ(screen.pendingIdempotencyKey(), std::nullopt);

  rig.run(screen);
  // Both queued passwords were used, which shows that the second run asked again.
  EXPECT_EQ(rig.passwords.size(), 0u);
  ASSERT_EQ(rig.confirmations.size(), 2u);
  EXPECT_EQ(rig.confirmations[0].idempotencyKey, "idem-1");
  EXPECT_EQ(rig.confirmations[1].idempotencyKey, "idem-2");
  // The second rotation's materials are sent, not those left from the refused one.
  EXPECT_EQ(rig.confirmations[1].materials.passwordWrappedVaultKey, "wrapped-3");
  EXPECT_TRUE(screen.confirmed());
}

// The server has accepted the rotation but the device has not stored its key. Dropping the
// rotation here would lose that key, so it stays pending together with its idempotency key.
TEST(OwnerAliveCheckScreenTest, AKeyStoreFailureAfterTheConfirmationKeepsTheRotationForTheRetry) {
  Rig rig;
  // A single state, since the read that follows the key write is never reached.
  rig.heartbeats = {ok(heartbeatState(4, 60))};
  rig.passwords = {QStringLiteral("pw")};
  rig.pushRuns(ok(VaultReleaseHeartbeatExecution(LegacyVaultReleaseHeartbeatExecution{rotation("wrapped-2")})));
  rig.confirms = {ok(receipt())};
  rig.failKeyWrite = true;
  OwnerAliveCheckScreen screen(rig.services(), QString::fromUtf8(kRoute));
  rig.run(screen);
  EXPECT_EQ(screen.errorText(), kEnglishGeneric);
  EXPECT_TRUE(screen.hasPendingRotation());
  EXPECT_EQ(screen.pendingIdempotencyKey(), std::optional<std::string>("idem-1"));
}

// Once the server has the rotation under way, the new key must reach the device whether or not
// anyone is still looking. The run holds the core by itself, so destroying the screen does not end
// it.
TEST(OwnerAliveCheckScreenTest, AScreenGoneDuringTheRunStillStoresTheKeyAndHydratesTheViewModel) {
  Rig rig;
  rig.heartbeats = {ok(heartbeatState(4, 60)), ok(heartbeatState(5, 60))};
  rig.passwords = {QStringLiteral("pw")};
  rig.pushRuns(ok(VaultReleaseHeartbeatExecution(LegacyVaultReleaseHeartbeatExecution{rotation("wrapped-2")})));
  rig.confirms = {ok(receipt())};
  auto screen = std::make_unique<OwnerAliveCheckScreen>(rig.services(), QString::fromUtf8(kRoute));
  int changes = 0;
  QObject::connect(screen.get(), &OwnerAliveCheckScreen::changed, [&] { ++changes; });
  auto outcome = observe(screen->confirmAlive());
  // The run is under way (prompt, step-up, run): the screen goes.
  rig.scheduler.advanceBy(4500ms);
  ASSERT_EQ(rig.calls.back(), "run");
  // Halfway through the fifth call: four calls of one second each have ended, and the check-in
  // runs from second 4 to second 5. The confirmation, the key write and the last read all happen
  // after this.
  screen.reset();
  rig.scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(rig.writtenKeys, (std::vector<std::string>{"legacy-vault-key-2/user-1"}));
  EXPECT_TRUE(rig.appState.vaultReleaseMaterialsConfirmed());
  EXPECT_EQ(rig.appState.ownerReleaseGeneration(), 5);
}

TEST(OwnerAliveCheckScreenTest, AScreenGoneBeforeThePasswordAsksNothing) {
  Rig rig;
  rig.heartbeats = {ok(heartbeatState(4, 30))};
  auto screen = std::make_unique<OwnerAliveCheckScreen>(rig.services(), QString::fromUtf8(kRoute));
  auto outcome = observe(screen->confirmAlive());
  rig.scheduler.advanceBy(1500ms);  // inside the heartbeat read
  // The first call ended at second 1 and the heartbeat read ends at second 2. The flow notices
  // that the screen is gone when it comes back from that read.
  screen.reset();
  rig.scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  // No password is queued, and the prompt is not called. The run still completes, with a failure
  // that nothing displays.
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"ensureBootstrapped", "getUserHeartbeat"}));
}

TEST(OwnerAliveCheckScreenTest, TheFlowStartsAfterTheFirstFrameAndNoPressStartsASecondRun) {
  Rig rig;
  rig.heartbeats = {ok(blockedState())};
  OwnerAliveCheckScreen screen(rig.services(), QString::fromUtf8(kRoute));
  screen.viewShown();
  rig.scheduler.runUntilIdle();
  // Nothing waits on the scheduler, because the start hangs on the frame and not on time.
  EXPECT_TRUE(rig.calls.empty());
  rig.frames.drawFrame();
  // The coroutine runs at once up to its first sleep, so the first call is recorded without any
  // virtual time passing.
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"ensureBootstrapped"}));
  // Busy and without a failure text: neither button starts anything.
  screen.retry();
  screen.restore();
  rig.scheduler.runUntilIdle();
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"ensureBootstrapped", "getUserHeartbeat"}));
  EXPECT_TRUE(screen.showsRestoreAction());

  // The restore press runs once, however often it is pressed meanwhile.
  rig.heartbeats = {ok(blockedState())};
  // Cancelling the prompt ends the second run right there. The flow gets that far despite the
  // blocked state because the first run armed the latch.
  rig.passwords = {std::nullopt};
  rig.takeCalls();
  screen.restore();
  // The first press has already set running and busy before it returned, so this one is refused.
  // The retry after it is refused as well, since the start of the run also reset the error text.
  screen.restore();
  screen.retry();
  rig.scheduler.runUntilIdle();
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"ensureBootstrapped", "getUserHeartbeat", "promptForPassword"}));
}

TEST(OwnerAliveCheckScreenTest, TheLanguageMenuGoesToTheRootAndTheScreenFollowsTheRootsLocale) {
  Rig rig;
  OwnerAliveCheckScreen screen(rig.services(), QString::fromUtf8(kRoute));
  EXPECT_EQ(screen.localeTag(), QStringLiteral("en"));
  screen.changeLocale(QStringLiteral("pt-BR"));
  // The registry does not resolve this tag, so the root hears of one change only.
  screen.changeLocale(QStringLiteral("xx-unknown"));
  ASSERT_EQ(rig.localeChanges.size(), 1u);
  EXPECT_EQ(rig.localeChanges[0], ZelvaneLocale(QStringLiteral("pt"), QStringLiteral("BR")));
  // This is the root's side of the exchange. The title is looked up from the current locale on
  // each read, so it changes without a new run.
  screen.setLocale(ZelvaneLocale(QStringLiteral("ar")));
  EXPECT_TRUE(screen.rightToLeft());
  EXPECT_EQ(screen.title(), QString::fromUtf8("تأكيد الحضور"));
  // Dutch has no text set of its own and shows the English one.
  screen.setLocale(ZelvaneLocale(QStringLiteral("nl")));
  EXPECT_EQ(screen.title(), QStringLiteral("Confirm alive check"));
}

TEST(OwnerAliveCheckTextsTest, EnglishAndItalianWordForWordAndEveryLanguageItsOwnSet) {
  const OwnerAliveCheckTexts& en = OwnerAliveCheckTexts::forLanguage("en");
  EXPECT_EQ(en.titlePending, "Confirm alive check");
  EXPECT_EQ(en.titleConfirmed, "Alive check confirmed");
  EXPECT_EQ(en.bodyPending, "We are checking your Zelvane session and confirming you are active.");
  EXPECT_EQ(en.bodyConfirmed, "Delivery has been stopped and your heartbeat was refreshed.");
  EXPECT_EQ(en.genericFailure,
            "We could not confirm the alive check. Sign in from an authorized device and try again.");
  EXPECT_EQ(en.retry, "Try again");
  EXPECT_EQ(en.passwordTitle, "Enter your password");
  EXPECT_EQ(en.passwordLabel, "Account password");
  EXPECT_EQ(en.passwordConfirm, "Confirm");
  EXPECT_EQ(en.passwordRefused, "This password could not be confirmed. Check it and try again.");
  const OwnerAliveCheckTexts& it = OwnerAliveCheckTexts::forLanguage("it");
  EXPECT_EQ(it.titlePending, "Conferma presenza");
  EXPECT_EQ(it.titleConfirmed, "Presenza confermata");
  EXPECT_EQ(it.bodyPending, "Stiamo verificando la tua sessione Zelvane e confermando che sei attivo.");
  EXPECT_EQ(it.bodyConfirmed, "Il processo di consegna è stato bloccato e il tuo heartbeat è stato aggiornato.");
  EXPECT_EQ(it.genericFailure,
            "Non siamo riusciti a confermare la presenza. Accedi da un dispositivo autorizzato e riprova.");
  EXPECT_EQ(it.retry, "Riprova");
  EXPECT_EQ(it.passwordTitle, "Conferma password");
  EXPECT_EQ(it.passwordLabel, "Password account");
  EXPECT_EQ(it.passwordConfirm, "Conferma");
  EXPECT_EQ(it.passwordRefused, "Non è stato possibile confermare questa password. Controllala e riprova.");
  // English and Italian are compared word for word above. For the other languages it is enough
  // that each has its own object, that its main texts differ from the English ones and that the
  // password texts are not empty.
  for (const char* code : {"ar", "de", "es", "fr", "ja", "ko", "pt", "ru", "zh"}) {
    SCOPED_TRACE(code);
    const OwnerAliveCheckTexts& texts = OwnerAliveCheckTexts::forLanguage(code);
    EXPECT_NE(&texts, &en);
    EXPECT_NE(texts.titlePending, en.titlePending);
    EXPECT_NE(texts.genericFailure, en.genericFailure);
    // The two titles must differ within a language too, or a confirmed screen would look like a
    // pending one.
    EXPECT_NE(texts.titlePending, texts.titleConfirmed);
    EXPECT_FALSE(texts.passwordLabel.empty());
    EXPECT_NE(texts.passwordRefused, en.passwordRefused);
    EXPECT_FALSE(texts.passwordRefused.empty());
  }
  // The lookup is exact. An unknown code, an empty one, upper case and a tag with a region all
  // fall back to English, so "it-IT" does not find the Italian set and callers have to pass the
  // bare lower-case language code.
  for (const char* code : {"nl", "", "EN", "it-IT"}) {
    EXPECT_EQ(OwnerAliveCheckTexts::forLanguage(code).titlePending, en.titlePending) << code;
    EXPECT_EQ(OwnerAliveCheckTexts::forLanguage(code).genericFailure, en.genericFailure) << code;
  }
}

}  // namespace
}  // namespace zelvane
