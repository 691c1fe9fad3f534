// The heartbeat run of the Key Authority callbacks against the fake Key
// Authority and the fake check-in app server, on virtual time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/key_authority/native/key_authority_runtime.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/heartbeat/fake_z7_heartbeat_app_server.h"
#include "tests/support/heartbeat/z7_heartbeat_run_items.h"
#include "tests/support/key_authority/fake_key_authority_bridge.h"
#include "tests/support/key_authority/key_authority_harness.h"

namespace zelvane {
namespace {

using namespace test;
using namespace std::chrono_literals;
using Route = FakeZ7HeartbeatAppServer::Route;

// This id and the next one appear again as literal text in the expected lines of
// TheSafetyHoldEvidenceIsTheDigestOfItsFourLines, so a change here has to be made there as well.
constexpr char kOperation[] = "7b000000-0000-4000-8000-000000000001";
constexpr char kIdempotency[] = "7b000000-0000-4000-8000-000000000002";
constexpr char kStepUp[] = "step-up-token";

// Wires the callbacks to both fakes on one scheduler and random source. The hooks built by
// request() capture this fixture, so it must stay at its address and outlive the run it started.
struct RunFixture {
  RunFixture() {
    // The owner starts at authority generation 3 and release generation 4. The request expects
    // release generation 4, so a commit moves the owner to 5, the value the tests below look for.
    h.fake.owner(kKaOwnerId).authorityGeneration = 3;
    h.fake.owner(kKaOwnerId).releaseGeneration = 4;
    server = std::make_shared<FakeZ7HeartbeatAppServer>(h.fake, kKaOwnerId, h.scheduler.clock(), h.scheduler);
    // The harness keeps ownership of the client. The empty deleter gives the callbacks the shared
    // pointer they take without a second delete when the last copy goes away.
    client = std::shared_ptr<KeyAuthorityClient>(h.client.get(), [](KeyAuthorityClient*) {});
    callbacks = Z7KeyAuthorityCallbacks::create(server, client, h.scheduler.clock(), h.scheduler, h.random);
  }

  // Builds a request that fits the owner state set in the constructor. Further calls append to the
  // same generators list, so everyShareBWiped() covers the plans of all requests made from this
  // fixture.
  Z7HeartbeatRunRequest request(int planCount = 3) {
    Z7HeartbeatRunRequest r;
    r.accessChainMode = ZelvaneAccessChainMode::prefer;
    r.keyAuthorityAccessToken = kKaBearer;
    r.commitBody = [this](KeyAuthorityCanonicalBody body) -> QCoro::Task<void> {
      // Records how many posts had reached the Key Authority when the hook ran. A count of 0 shows
      // that the body was journaled before the first commit was sent, which recovery after a lost
      // answer depends on.
      log.push_back("journal commit body, posts so far " + std::to_string(h.fake.posts().size()));
      journaled.push_back(body);
      co_return;
    };
    r.beforePrepareSend = [this]() -> QCoro::Task<void> {
      // The logged number is the count of prepare calls already received, so 0 means that the hook
      // ran ahead of the request it is named for.
      log.push_back("before prepare send " + std::to_string(server->calls(Route::prepare)));
      co_return;
    };
    for (int i = 1; i <= planCount; ++i) {
      // The plan and the fixture share the generator. That lets a test look at its bytes after the
      // run has ended and the request is gone.
      auto generator = std::make_shared<OnceShareB>(z7RunShareB(i));
      generators.push_back(generator);
      r.plans.push_back({z7RunPlanItem(i), generator});
    }
    // Must equal the owner's releaseGeneration from the constructor; the expected result is this
    // value plus one.
    r.expectedReleaseGeneration = 4;
    r.heartbeatFrequencyDays = 30;
    r.idempotencyKey = kIdempotency;
    r.operationId = kOperation;
    r.onPrepared = [this](ZelvaneZ7PreparedHeartbeat prepared) -> QCoro::Task<void> {
      log.push_back("prepared " + prepared.operationId);
      co_return;
    };
    r.sessionToken = "session-token";
    r.stepUpAccessToken = kStepUp;
    r.userId = kKaOwnerId;
    return r;
  }

  // Every Share B the run took is zero-filled.
  bool everyShareBWiped() const {
    for (const auto& g : generators) {
      // A generator that was not taken still holds its bytes and is skipped. The result is
      // therefore also true when no share was taken at all, so a test that needs proof of use
      // checks taken() separately.
      if (!g->taken()) continue;
      for (auto b : g->bytes()) {
        if (b != 0) return false;
      }
    }
    return true;
  }

  // Declared first and so destroyed last: the client pointer does not own its target, and the
  // server and callbacks were built on this harness's fake, clock and scheduler.
  KeyAuthorityHarness h;
  std::shared_ptr<FakeZ7HeartbeatAppServer> server;
  std::shared_ptr<KeyAuthorityClient> client;
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks;
  std::vector<std::shared_ptr<OnceShareB>> generators;
  std::vector<KeyAuthorityCanonicalBody> journaled;
  std::vector<std::string> log;
};

// Turns a failure into a short text that the case tables can compare. The heartbeat types are
// caught ahead of the general ZelvaneException, so their phase or timer flag is reported instead
// of plain text. The pointer must not be null, as std::rethrow_exception requires, and an
// exception of a type not listed leaves this function.
std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Z7HeartbeatNotStartedException& e) {
    return std::string("not started ") +
           (e.phase() == Z7HeartbeatNotStartedPhase::preSend ? "preSend" : "definitiveRejection");
  } catch (const Z7HeartbeatInterruptedException& e) {
    return std::string("interrupted, timer reset ") + (e.timerReset() ? "true" : "false");
  } catch (const Z7HeartbeatHeldException&) {
    return "held";
  } catch (const ZelvaneException& e) {
    return e.text();
  }
}

// The plain successful path, which the failure tests vary. Release generation 4 becomes 5, and the
// three plans end as three stored death shares, filed under ids made from authority generation 3
// and the plan number.
TEST(Z7HeartbeatRunTest, ACheckInWithThreePlansCommitsEverything) {
  RunFixture f;
  const Z7HeartbeatExecutionResult result = f.h.run(f.callbacks->runHeartbeat(f.request()));

  EXPECT_EQ(result.finalReadback.operationId, kOperation);
  EXPECT_EQ(result.finalReadback.ownerReleaseGeneration, 5);
  EXPECT_EQ(result.finalReadback.children.size(), 3u);
  // The order is the point here: the prepare hook, then the prepared answer, then the journal
  // entry, with both counters still at 0. Moving the journal step behind the post would change the
  // last entry to 1.
  EXPECT_EQ(f.log, (std::vector<std::string>{"before prepare send 0", std::string("prepared ") + kOperation,
                                             "journal commit body, posts so far 0"}));
  ASSERT_EQ(f.journaled.size(), 1u);
  // One commit and three Share B posts; the journaled body is the posted one.
  ASSERT_EQ(f.h.fake.posts().size(), 4u);
  // The journal holds unpadded base64url and the fake keeps raw bytes, so the post is encoded
  // before comparing. Recovery replays the journaled text, which makes byte equality necessary.
  EXPECT_EQ(base64UrlEncodeUnpadded(f.h.fake.posts()[0].bodyAtArrival), f.journaled[0].bodyBase64Url);
  EXPECT_EQ(f.h.fake.owner(kKaOwnerId).releaseGeneration, 5);
  EXPECT_EQ(f.h.fake.owner(kKaOwnerId).deathShares.size(), 3u);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(f.h.fake.owner(kKaOwnerId).deathShares.at(z7RunItemId(3, i)), z7RunShareB(i));
  EXPECT_TRUE(f.everyShareBWiped());
  // everyShareBWiped() passes over untaken generators, so this line is what shows that all three
  // shares were really used before they were wiped.
  for (const auto& g : f.generators) EXPECT_TRUE(g->taken());
  EXPECT_EQ(f.server->calls(Route::safetyHold), 0);
}

// Follows a commit that took effect while its answer was held back. The run has to repeat the same
// body, accept the receipt stored for it, and not be disturbed when the first answer turns up.
TEST(Z7HeartbeatRunTest, AHeldCommitIsRetriedWithTheJournaledBodyAndItsLateAnswerChangesNothing) {
  struct Case {
    const char* title;
    bool conflictAfterHold;
    // Counts the held attempt too: 2 is the held post and one retry, 3 is the held post, a retry
    // answered with 409, and a further retry that succeeds.
    std::size_t commitPosts;
  };
  for (const Case& c : std::vector<Case>{{"the retry gets the stored receipt", false, 2},
                                         {"a 409 after the held attempt is retried as well", true, 3}}) {
    SCOPED_TRACE(c.title);
    RunFixture f;
    // Armed before the run starts, so it catches the first post, which is the commit.
    f.h.fake.holdNextAnswer();
    // observe() starts the run and hands back its outcome for later. The test can then move
    // virtual time in steps, where run() in the other tests returns the finished result.
    auto outcome = observe(f.callbacks->runHeartbeat(f.request()));
    f.h.scheduler.advanceBy(59s);
    ASSERT_TRUE(f.h.fake.isHolding());
    // The answer is let go just before the transport's own limit, so it
    // lands after the step has stopped waiting for it.
    f.h.fake.releaseHeldAnswer();
    // 59 s plus 1 s reaches the 60 s limit of the attempt. The further 500 ms stays short of the
    // retry, so a status scripted after it applies to the retry and not to the first post.
    f.h.scheduler.advanceBy(1s);
    f.h.scheduler.advanceBy(500ms);
    // The generation is already 5 before any retry: the first attempt committed, and what is
    // missing is the run's knowledge of it. The same check at the end shows that the repeats did
    // not advance it to 6.
    EXPECT_EQ(f.h.fake.owner(kKaOwnerId).releaseGeneration, 5);
    // After an attempt with an unknown outcome a 409 does not settle the matter, so the run tries
    // again. A 409 on the very first attempt does end the run, as
    // AFailureInEachPhaseGivesItsOutcome shows.
    if (c.conflictAfterHold) f.h.fake.scriptStatus(409, std::string(R"({"error":"key_authority_conflict"})"));
    f.h.scheduler.runUntilIdle();
    ASSERT_TRUE(outcome->done);
    if (outcome->error) FAIL() << describe(outcome->error);
    // The body is journaled once however many times it is posted; the retries reuse it.
    EXPECT_EQ(f.journaled.size(), 1u);
    std::vector<Bytes> commits;
    for (const auto& post : f.h.fake.posts()) {
      // Picks the commits out of all posts by comparing bodies with the first one. Share B posts
      // carry other bodies and drop out, and a retry with even one changed byte would be missing
      // from the count.
      if (post.bodyAtArrival == f.h.fake.posts()[0].bodyAtArrival) commits.push_back(post.bodyAtArrival);
    }
    EXPECT_EQ(commits.size(), c.commitPosts);
    EXPECT_EQ(base64UrlEncodeUnpadded(f.h.fake.posts()[0].bodyAtArrival), f.journaled[0].bodyBase64Url);
    EXPECT_EQ(f.h.fake.owner(kKaOwnerId).releaseGeneration, 5);
    EXPECT_EQ(f.h.fake.owner(kKaOwnerId).deathShares.size(), 3u);
    EXPECT_TRUE(f.everyShareBWiped());
  }
}

// The run succeeds through a retry while an earlier attempt is still suspended. That attempt must
// keep alive what it will touch when it wakes, and release it afterwards.
TEST(Z7HeartbeatRunTest, AStaleAttemptThatEndsAfterTheRunAndTheCallbacksAreGoneTouchesNothingFreed) {
  RunFixture f;
  // The first finalize of the last Share B hangs past its 60 s limit.
  f.server->script(Route::shareBFinalize, nullptr);
  f.server->script(Route::shareBFinalize, nullptr);
  f.server->script(Route::shareBFinalize, nullptr, 90s);
  auto outcome = observe(f.callbacks->runHeartbeat(f.request()));
  // Past the 60 s limit with time for the retry, yet before the slow call wakes at 90 s. Both the
  // finished run and the stale attempt exist at this moment.
  f.h.scheduler.advanceBy(62s);
  ASSERT_TRUE(outcome->done);
  if (outcome->error) FAIL() << describe(outcome->error);
  // Three shares take three finalize calls, and the retry of the last one makes four.
  EXPECT_EQ(f.server->calls(Route::shareBFinalize), 4);
  // Only the stale attempt still holds the run now.
  std::weak_ptr<Z7KeyAuthorityCallbacks> callbacks = f.callbacks;
  // Drops the fixture's own reference. If the callbacks expired here already, the stale attempt
  // would wake to a freed object; if they lived on after the scheduler is idle, something would be
  // leaking them.
  f.callbacks.reset();
  EXPECT_FALSE(callbacks.expired());
  f.h.scheduler.runUntilIdle();
  EXPECT_TRUE(callbacks.expired());
  EXPECT_TRUE(f.everyShareBWiped());
}

// Forwards every post to the fake Key Authority; the first one waits 90 s
// first, so that the attempt that sent it outlives its 60 s limit.
class FirstPostLateTransport final : public KeyAuthorityTransport {
 public:
  // Keeps plain references, so the fake and the scheduler must outlive the transport and any post
  // still sleeping in it.
  FirstPostLateTransport(FakeKeyAuthority& fake, Scheduler& scheduler) : fake_(fake), scheduler_(scheduler) {}
  QCoro::Task<KeyAuthorityTransportResponse> post(KeyAuthorityTransportRequest request) override {
    // The counter is raised before the first suspension point. A retry that arrives while the
    // first post sleeps therefore sees 1 and goes straight through.
    const bool late = posts_++ == 0;
    if (late) co_await scheduler_.sleepFor(90s);
    // The late post reaches the fake after its 90 s wait, not before. By then the retry has
    // committed the same body, so the late one is answered with the stored receipt.
    KeyAuthorityTransportResponse response = co_await fake_.post(std::move(request));
    if (late) lateAnswered = true;
    co_return response;
  }
  // Set once the answer is back, not when the sleep ends, so false means that the first post is
  // still under way.
  bool lateAnswered = false;

 private:
  FakeKeyAuthority& fake_;
  Scheduler& scheduler_;
  int posts_ = 0;
};

// The run over a mounted runtime: the client signs and checks receipts
// through the runtime, as the mount wires it.
struct MountedRunFixture : RunFixture {
  // The base constructor has already built a client and callbacks without a runtime. Both are
  // replaced here, while the harness and the server are kept.
  MountedRunFixture() {
    // The owner, device, generation and install id given for the bound key are repeated in the
    // installation below; keep the two in step.
    keys->installBoundKey(kKaOwnerId, h.seed, kKaDeviceId, kKaDeviceGeneration, "session-id", kKaInstallId);
    KeyAuthorityRuntime::Installation installation;
    installation.deviceGeneration = kKaDeviceGeneration;
    installation.deviceId = kKaDeviceId;
    installation.clientInstallId = kKaInstallId;
    installation.receiptVerificationKeyVersion = FakeKeyAuthority::kReceiptKeyVersion;
    // Taken from the signer of the same fake that issues the receipts, so that the runtime can
    // verify them.
    installation.receiptVerificationPublicJwk = h.fake.receiptSigner().publicJwk();
    installation.userId = kKaOwnerId;
    // The runtime owns the bridge object, but the bridge's state is shared with the fixture. The
    // call counters can therefore still be read after the runtime has been destroyed.
    auto runtime = KeyAuthorityRuntime::create(std::make_unique<FakeKeyAuthorityBridge>(bridge, h.scheduler), keys,
                                               std::move(installation), h.scheduler.clock(), h.random);
    transport = std::make_shared<FirstPostLateTransport>(h.fake, h.scheduler);
    // Unlike the base fixture's pointer this one owns its client, which is what gives the expiry
    // check on the client in the dispose test its meaning. The callbacks must be created after it,
    // as they are handed this client.
    client = runtime->createClient(kFakeKeyAuthorityEndpoint, transport);
    callbacks = Z7KeyAuthorityCallbacks::create(server, client, h.scheduler.clock(), h.scheduler, h.random);
    mount = std::make_shared<MountedZ7KeyAuthorityCallbacks>(callbacks, 3, runtime);
  }

  std::shared_ptr<FakeDeviceSigningKeyStore> keys = std::make_shared<FakeDeviceSigningKeyStore>();
  std::shared_ptr<FakeKeyAuthorityBridgeState> bridge = std::make_shared<FakeKeyAuthorityBridgeState>();
  std::shared_ptr<FirstPostLateTransport> transport;
  std::shared_ptr<MountedZ7KeyAuthorityCallbacks> mount;
};

// Timeline: the first commit enters the transport at 0 s, the run gives up on it at 60 s and a
// retry commits, the mount is disposed at 62 s, and the first post reaches the Key Authority at 90
// s.
TEST(Z7HeartbeatRunTest, AStaleCommitAttemptThatEndsAfterTheMountWasDisposedTouchesNothingFreed) {
  MountedRunFixture f;
  auto outcome = observe(f.callbacks->runHeartbeat(f.request()));
  // The first commit attempt is cut off at 60 s; the retry commits and the run ends.
  f.h.scheduler.advanceBy(62s);
  ASSERT_TRUE(outcome->done);
  if (outcome->error) FAIL() << describe(outcome->error);
  EXPECT_EQ(outcome->value->finalReadback.ownerReleaseGeneration, 5);
  EXPECT_EQ(f.journaled.size(), 1u);
  // Confirms the setup: the first post has to be still pending here, or the rest of the test would
  // show nothing about a late answer.
  EXPECT_FALSE(f.transport->lateAnswered);
  // The run's receipts were checked through the runtime.
  const int verifiedBeforeDispose = f.bridge->verifyCalls;
  EXPECT_GT(verifiedBeforeDispose, 0);

  // The mount is disposed and every outside reference dropped; only the
  // stale attempt still holds the run, the client and the runtime.
  f.mount->dispose();
  EXPECT_EQ(f.bridge->disposeCalls, 1);
  // The weak pointers are taken before the resets because the runtime is reached through f.mount,
  // which the next lines clear. They watch the lifetimes without extending them.
  std::weak_ptr<Z7KeyAuthorityCallbacks> callbacks = f.callbacks;
  std::weak_ptr<KeyAuthorityRuntime> runtime = f.mount->runtime();
  std::weak_ptr<KeyAuthorityClient> client = f.client;
  f.mount.reset();
  f.callbacks.reset();
  f.client.reset();
  EXPECT_FALSE(callbacks.expired());
  EXPECT_FALSE(runtime.expired());

  // Its answer (the stored receipt of the commit) lands after the dispose:
  // the disposed runtime checks no receipt, and the run's result stays.
  f.h.scheduler.runUntilIdle();
  EXPECT_TRUE(f.transport->lateAnswered);
  // The count has not moved although an answer with a receipt came in, so the late attempt did not
  // reach the bridge's verification after the dispose.
  EXPECT_EQ(f.bridge->verifyCalls, verifiedBeforeDispose);
  EXPECT_TRUE(callbacks.expired());
  EXPECT_TRUE(runtime.expired());
  EXPECT_TRUE(client.expired());
  // The late post repeated a commit that had already been made, so the generation stays at 5 and
  // the three shares are unchanged.
  EXPECT_EQ(f.h.fake.owner(kKaOwnerId).releaseGeneration, 5);
  EXPECT_EQ(f.h.fake.owner(kKaOwnerId).deathShares.size(), 3u);
  EXPECT_EQ(outcome->value->finalReadback.ownerReleaseGeneration, 5);
  EXPECT_TRUE(f.everyShareBWiped());
}

// Two requests that the run turns down by itself. The zero challenge count shows that the app
// server was not asked for a challenge in either case.
TEST(Z7HeartbeatRunTest, ChecksBeforeSendingFailBeforeAnyNetworkCall) {
  {
    RunFixture f;
    auto r = f.request(2);
    // Two distinct plans plus a copy of the first make three entries with one duplicate, which the
    // uniqueness check on the manifest refuses.
    r.plans.push_back(r.plans[0]);
    const std::string failure = describe([&] {
      try {
        f.h.run(f.callbacks->runHeartbeat(r));
      } catch (...) {
        return std::current_exception();
      }
      return std::exception_ptr();
    }());
    EXPECT_EQ(failure, "FormatException: Z7 heartbeat requires a unique death-share manifest.");
    EXPECT_EQ(f.server->calls(Route::challenge), 0);
  }
  {
    RunFixture f;
    auto r = f.request(0);
    // All 140 plans are distinct, so the uniqueness check of the first block is not what stops
    // this run. It ends as not started in the preSend phase.
    for (int i = 1; i <= 140; ++i) r.plans.push_back({z7RunPlanItem(i), std::make_shared<OnceShareB>(z7RunShareB(i))});
    std::exception_ptr failure;
    try {
      f.h.run(f.callbacks->runHeartbeat(r));
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_EQ(describe(failure), "not started preSend");
    EXPECT_EQ(f.server->calls(Route::challenge), 0);
  }
}

// The message and path are fixed, so a case can expect the run to pass this very failure on by
// comparing with the text of an equal exception.
std::exception_ptr api(int status) {
  return std::make_exception_ptr(ZelvaneApiException(status, "refused", "/v1/test"));
}

// Each row breaks one step and states how the run must end. Before the generation commit a failure
// ends as not started or held; from the commit on it is an interruption, whose timer flag is true
// once the app server has finalized the generation.
TEST(Z7HeartbeatRunTest, AFailureInEachPhaseGivesItsOutcome) {
  struct Case {
    const char* title;
    std::function<void(RunFixture&)> arrange;
    std::string outcome;
    int safetyHolds;
  };
  const std::vector<Case> cases = {
      {"a definitive prepare rejection: not started, no hold",
       [](RunFixture& f) { f.server->script(Route::prepare, api(404)); }, "not started definitiveRejection", 0},
      {"an open prepare: held",
       [](RunFixture& f) {
         // Three 503 answers are enough to use up the prepare attempts. The outcome at the app
         // server stays open, unlike after the 404 above, so the run asks for a safety hold.
         for (int i = 0; i < 3; ++i) f.server->script(Route::prepare, api(503));
       },
       "held", 1},
      {"an open prepare whose hold fails: the triggering failure",
       [](RunFixture& f) {
         for (int i = 0; i < 3; ++i) f.server->script(Route::prepare, api(503));
         // The hold is tried once and fails with 500, but the caller gets the 503 that led to it.
         // The error of the hold must not hide the original reason.
         f.server->script(Route::safetyHold, api(500));
       },
       ZelvaneApiException(503, "refused", "/v1/test").text(), 1},
      {"prepared with a share fewer: held before the Key Authority",
       [](RunFixture& f) {
         f.server->tamperPrepared = [](ZelvaneZ7PreparedHeartbeat& p) { p.deathShares.pop_back(); };
       },
       "held", 1},
      {"a 409 on the first commit attempt: interrupted, no timer reset",
       [](RunFixture& f) { f.h.fake.scriptStatus(409, std::string(R"({"error":"key_authority_conflict"})")); },
       "interrupted, timer reset false", 0},
      {"the finalize refused: interrupted, no timer reset",
       [](RunFixture& f) { f.server->script(Route::finalize, api(422)); }, "interrupted, timer reset false", 0},
      {"the second Share B finalize refused: interrupted with timer reset",
       [](RunFixture& f) {
         // The first share's finalize passes and the second is refused. The generation was
         // finalized before either of them, hence the timer flag is true.
         f.server->script(Route::shareBFinalize, nullptr);
         f.server->script(Route::shareBFinalize, api(422));
       },
       "interrupted, timer reset true", 0},
      {"the last Share B finalize lost its answer but the readback is committed: success",
       [](RunFixture& f) {
         // scriptAfterActing lets the server carry out the call before the scripted answer is
         // given. The 422 on the third share therefore contradicts the stored state, and the run
         // trusts the final readback over that answer.
         f.server->scriptAfterActing(Route::shareBFinalize, nullptr);
         f.server->scriptAfterActing(Route::shareBFinalize, nullptr);
         f.server->scriptAfterActing(Route::shareBFinalize, api(422));
       },
       "committed", 0},
      {"the readback differs from the request: interrupted with timer reset",
       [](RunFixture& f) {
         // The readback then says 6 where 4 plus 1 is expected. The generation is finalized by
         // this time, so the run is interrupted with the timer reset instead of returning the
         // wrong readback.
         f.server->tamperReadback = [](ZelvaneZ7HeartbeatFinalReadback& r) { r.ownerReleaseGeneration += 1; };
       },
       "interrupted, timer reset true", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RunFixture f;
    c.arrange(f);
    std::string outcome;
    try {
      const auto result = f.h.run(f.callbacks->runHeartbeat(f.request()));
      outcome = result.finalReadback.state == "COMMITTED" ? "committed" : "other";
    } catch (...) {
      outcome = describe(std::current_exception());
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(f.server->calls(Route::safetyHold), c.safetyHolds);
    EXPECT_TRUE(f.everyShareBWiped());
  }
}

// The failure a held or interrupted run carries; none for another failure.
std::exception_ptr causeOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Z7HeartbeatHeldException& e) {
    return e.cause();
  } catch (const Z7HeartbeatInterruptedException& e) {
    return e.cause();
  } catch (...) {
    return nullptr;
  }
}

// A prepared answer that does not fit the request's plans: a manifest of
// another size is held before the Key Authority is asked; a share that no
// plan (or two of them) finds stops the run once the generation committed,
// before that plan's Share B leaves the device.
TEST(Z7HeartbeatRunTest, APreparedAnswerThatDoesNotFitThePlansStopsTheRunWithItsReason) {
  // These two texts tell the checks apart: the count is compared before the commit, while the
  // lookup of a plan's share comes after it.
  const std::string countMismatch = "FormatException: Prepared Z7 heartbeat manifest count does not match the request.";
  const std::string childMissing = "FormatException: Prepared Z7 heartbeat child context is missing.";
  struct Case {
    const char* title;
    std::function<void(ZelvaneZ7PreparedHeartbeat&)> tamper;
    std::string outcome;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"a share fewer", [](ZelvaneZ7PreparedHeartbeat& p) { p.deathShares.pop_back(); }, "held", countMismatch},
      {"a share more", [](ZelvaneZ7PreparedHeartbeat& p) { p.deathShares.push_back(p.deathShares.back()); }, "held",
       countMismatch},
      {"a material count one more", [](ZelvaneZ7PreparedHeartbeat& p) { p.expectedMaterialCount += 1; }, "held",
       countMismatch},
      {"the third plan's share replaced by the second's",
       [](ZelvaneZ7PreparedHeartbeat& p) { p.deathShares[2] = p.deathShares[1]; }, "interrupted, timer reset true",
       childMissing},
      {"the last share of another material",
       [](ZelvaneZ7PreparedHeartbeat& p) { p.deathShares[2].materialId = p.deathShares[0].materialId; },
       "interrupted, timer reset true", childMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RunFixture f;
    f.server->tamperPrepared = c.tamper;
    std::exception_ptr failure;
    try {
      f.h.run(f.callbacks->runHeartbeat(f.request()));
    } catch (...) {
      failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(describe(failure), c.outcome);
    const std::exception_ptr cause = causeOf(failure);
    ASSERT_TRUE(cause);
    EXPECT_EQ(describe(cause), c.cause);
    EXPECT_TRUE(f.everyShareBWiped());
  }
}

// The app server acknowledges the generation commit with another state,
// generation or operation than the commit body's: the run stops before any
// Share B leaves the device, and the timer is not reported as reset.
TEST(Z7HeartbeatRunTest, AFalseCommitAcknowledgementSendsNoShareB) {
  struct Case {
    const char* title;
    std::function<void(ZelvaneZ7HeartbeatCommit&)> tamper;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"COMMITTED is a commit", [](ZelvaneZ7HeartbeatCommit& c) { c.state = "COMMITTED"; }, "committed"},
      {"another state", [](ZelvaneZ7HeartbeatCommit& c) { c.state = "PREPARED"; }, "interrupted, timer reset false"},
      {"a safety hold", [](ZelvaneZ7HeartbeatCommit& c) { c.state = "SAFETY_HOLD"; }, "interrupted, timer reset false"},
      {"the generation before", [](ZelvaneZ7HeartbeatCommit& c) { c.ownerReleaseGeneration = 4; },
       "interrupted, timer reset false"},
      {"a generation ahead", [](ZelvaneZ7HeartbeatCommit& c) { c.ownerReleaseGeneration = 6; },
       "interrupted, timer reset false"},
      {"another operation", [](ZelvaneZ7HeartbeatCommit& c) { c.operationId = "7b000000-0000-4000-8000-0000000000ee"; },
       "interrupted, timer reset false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RunFixture f;
    f.server->tamperCommit = c.tamper;
    std::string outcome;
    std::exception_ptr failure;
    try {
      const auto result = f.h.run(f.callbacks->runHeartbeat(f.request()));
      outcome = result.finalReadback.state == "COMMITTED" ? "committed" : "other";
    } catch (...) {
      failure = std::current_exception();
      outcome = describe(failure);
    }
    EXPECT_EQ(outcome, c.outcome);
    if (c.outcome == "committed") continue;
    // Without a failure there is nothing to rethrow below, and std::rethrow_exception must not be
    // given a null pointer. The row is marked as failed and the loop goes on to the next.
    if (!failure) {
      ADD_FAILURE() << "the run committed";
      continue;
    }
    // The cause is the acknowledgement check.
    try {
      std::rethrow_exception(failure);
    } catch (const Z7HeartbeatInterruptedException& e) {
      ASSERT_TRUE(e.cause());
      EXPECT_EQ(describe(e.cause()), "FormatException: Z7 heartbeat commit does not match the committed operation.");
    } catch (...) {
      ADD_FAILURE() << "not interrupted";
    }
    // The Key Authority took the commit and nothing else.
    ASSERT_EQ(f.h.fake.posts().size(), 1u);
    // The Key Authority did advance to 5 even though the outcome says that the timer was not
    // reset. That flag follows the app server's acknowledgement, which was not accepted here.
    EXPECT_EQ(f.h.fake.owner(kKaOwnerId).releaseGeneration, 5);
    EXPECT_TRUE(f.h.fake.owner(kKaOwnerId).deathShares.empty());
    EXPECT_EQ(f.server->calls(Route::shareBFinalize), 0);
    // Not taken is stronger than wiped: the shares were not even requested from their generators.
    for (const auto& g : f.generators) EXPECT_FALSE(g->taken());
  }
}

// Pins the exact text that goes into the digest: a version line and three labelled values, each
// closed by a newline, the last one included. Changing a label, the order or the final newline
// changes the digest.
TEST(Z7HeartbeatRunTest, TheSafetyHoldEvidenceIsTheDigestOfItsFourLines) {
  EXPECT_EQ(z7HeartbeatSafetyHoldEvidenceText(kOperation, kIdempotency, 4),
            "zelvane:z7:heartbeat-safety-hold:v1\n"
            "operation-id:7b000000-0000-4000-8000-000000000001\n"
            "idempotency-key:7b000000-0000-4000-8000-000000000002\n"
            "expected-release-generation:4\n");
  EXPECT_EQ(z7HeartbeatSafetyHoldEvidence(kOperation, kIdempotency, 4),
            z7RunDigestOf(std::string("zelvane:z7:heartbeat-safety-hold:v1\n"
                                      "operation-id:7b000000-0000-4000-8000-000000000001\n"
                                      "idempotency-key:7b000000-0000-4000-8000-000000000002\n"
                                      "expected-release-generation:4\n")));
  RunFixture f;
  // The three 503 answers push the run into its safety hold. The exception is ignored because this
  // part is about the evidence that the hold left at the app server.
  for (int i = 0; i < 3; ++i) f.server->script(Route::prepare, api(503));
  try {
    f.h.run(f.callbacks->runHeartbeat(f.request()));
  } catch (...) {
  }
  EXPECT_EQ(f.server->operations[kOperation].heldEvidence, z7HeartbeatSafetyHoldEvidence(kOperation, kIdempotency, 4));
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

// Just an id that differs from the real ones. The readback cases also use it as an idempotency
// key, a material id and a beneficiary id.
constexpr char kOtherUser[] = "7b000000-0000-4000-8000-0000000000ff";

// A journaled commit body whose answer the fake Key Authority committed and lost.
KeyAuthorityCanonicalBody journaledLostCommit(RunFixture& f) {
  auto journal = std::make_shared<std::optional<KeyAuthorityCanonicalBody>>();
  KeyAuthorityCommitHeartbeatRequest r;
  r.bearerToken = kKaBearer;
  r.context = f.h.context(3, 5);
  r.deathShareBManifestSha256 = kaDigest("manifest");
  r.expectedMaterialCount = 2;
  r.expectedReleaseGeneration = 4;
  // Runs before the post and stores the body through the shared journal. The return statement at
  // the end reads it without a check and so relies on this hook having run.
  r.preSend = [journal](KeyAuthorityLifecyclePreSend preSend) -> QCoro::Task<void> {
    *journal = keyAuthorityHeartbeatCommitCanonicalBody(preSend);
    co_return;
  };
  f.h.fake.commitThenLoseNextAnswer();
  try {
    f.h.run(f.h.client->commitHeartbeatGeneration(r));
  } catch (...) {
  }
  // No prepare call was made at the app server on this path, so its record of the operation is
  // filled in by hand with the values the commit used.
  f.server->operations[kKaOperationId].idempotencyKey = kKaIdempotencyKey;
  f.server->operations[kKaOperationId].expectedReleaseGeneration = 4;
  return **journal;
}

// Recovery returns false when there is nothing it can replay or no receipt to be had, and throws
// when the outcome is still open or contradictory. A caller must not treat the two alike.
TEST(Z7HeartbeatRecoveryTest, ReplaysAJournaledCommitAndFinalizesIt) {
  struct Case {
    const char* title;
    // The body and the user are passed by reference so that a row can alter what recovery is
    // given, after the commit has been lost.
    std::function<void(RunFixture&, KeyAuthorityCanonicalBody&, std::string& user)> arrange;
    std::string outcome;
    std::size_t keyAuthorityPosts;  // after the lost commit
  };
  const std::vector<Case> cases = {
      {"replay, finalize, true", [](RunFixture&, KeyAuthorityCanonicalBody&, std::string&) {}, "true", 1},
      {"a bad digest: false without a request",
       [](RunFixture&, KeyAuthorityCanonicalBody& body, std::string&) { body.bodySha256 = kaDigest("other"); }, "false",
       0},
      {"another owner: false without a request",
       [](RunFixture&, KeyAuthorityCanonicalBody&, std::string& user) { user = kOtherUser; }, "false", 0},
      {"no receipt at the Key Authority: false",
       [](RunFixture& f, KeyAuthorityCanonicalBody&, std::string&) {
         // A 404 that reports an absent receipt is a clear answer and gives false. The 503 in the
         // next row says nothing about the commit and is therefore passed on as an error.
         f.h.fake.scriptStatus(404, std::string(R"({"error":"heartbeat_receipt_absent"})"));
       },
       "false", 1},
      {"a Key Authority 503 fails",
       [](RunFixture& f, KeyAuthorityCanonicalBody&, std::string&) { f.h.fake.scriptStatus(503, std::nullopt); },
       KeyAuthorityTransportException(503).text(), 1},
      {"a finalize 409 is blocked",
       [](RunFixture& f, KeyAuthorityCanonicalBody&, std::string&) { f.server->script(Route::finalize, api(409)); },
       "blocked", 1},
      {"COMMITTED counts as committed",
       [](RunFixture& f, KeyAuthorityCanonicalBody&, std::string&) {
         f.server->tamperCommit = [](ZelvaneZ7HeartbeatCommit& c) { c.state = "COMMITTED"; };
       },
       "true", 1},
      {"any other state fails",
       [](RunFixture& f, KeyAuthorityCanonicalBody&, std::string&) {
         f.server->tamperCommit = [](ZelvaneZ7HeartbeatCommit& c) { c.state = "PREPARED"; };
       },
       "FormatException: Recovered Z7 heartbeat commit does not match the journaled body.", 1},
      {"another release generation fails",
       [](RunFixture& f, KeyAuthorityCanonicalBody&, std::string&) {
         // The journaled commit went from 4 to 5, so an acknowledgement of 6 does not belong to
         // it.
         f.server->tamperCommit = [](ZelvaneZ7HeartbeatCommit& c) { c.ownerReleaseGeneration = 6; };
       },
       "FormatException: Recovered Z7 heartbeat commit does not match the journaled body.", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RunFixture f;
    KeyAuthorityCanonicalBody body = journaledLostCommit(f);
    // The lost commit has already left a post at the fake. Subtracting this count leaves the posts
    // made by recovery itself.
    const std::size_t before = f.h.fake.posts().size();
    std::string user = kKaOwnerId;
    c.arrange(f, body, user);
    std::string outcome;
    try {
      const bool recovered = f.h.run(f.callbacks->recoverKeyAuthorityHeartbeatCommit(
          kKaBearer, body.bodyBase64Url, body.bodySha256, "session-token", user));
      outcome = recovered ? "true" : "false";
    } catch (const Z7HeartbeatBlockedException& e) {
      // The exception must have this message, no code and status 409. If one of them differs the
      // text becomes "blocked?", which fails the comparison below but still shows which exception
      // came.
      outcome = e.message() == "z7_heartbeat_blocked" && !e.code() && e.statusCode() == 409 ? "blocked" : "blocked?";
    } catch (const ZelvaneException& e) {
      outcome = e.text();
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(f.h.fake.posts().size() - before, c.keyAuthorityPosts);
  }
}

// Each row checks the outcome, the seconds at which the Key Authority was asked, and the number of
// finalize calls. Empty times mean that the authorization was refused on the device before
// anything was posted.
TEST(Z7HeartbeatAdoptionTest, AdoptsTheServerAuthoredReleaseHead) {
  const std::string differs =
      "FormatException: Release head adoption authorization differs from the requested operation.";
  struct Case {
    const char* title;
    std::function<void(RunFixture&)> arrange;
    std::string outcome;
    std::vector<std::int64_t> keyAuthorityPostsAtS;
    int finalizeCalls;
  };
  const std::vector<Case> cases = {
      {"adopted", [](RunFixture&) {}, "adopted 4 to 5", {0}, 1},
      {"a 502 is retried after 1 s and 3 s, never a fourth time",
       [](RunFixture& f) {
         // Fails three posts in a row. The first goes out at 0 s, the second after a 1 s wait at 1
         // s, and the third after a 3 s wait at 4 s, giving {0, 1, 4}. The finalize step is not
         // reached.
         f.h.fake.scriptStatus(502, std::nullopt);
         f.h.fake.queueStatus(502, std::nullopt);
         f.h.fake.queueStatus(502, std::nullopt);
       },
       KeyAuthorityTransportException(502).text(),
       {0, 1, 4},
       0},
      {"a 429 is not retried",
       [](RunFixture& f) { f.h.fake.scriptStatus(429, std::nullopt); },
       KeyAuthorityTransportException(429).text(),
       {0},
       0},
      {"a finalize 503 is retried",
       [](RunFixture& f) { f.server->script(Route::adoptionFinalize, api(503)); },
       "adopted 4 to 5",
       {0},
       2},
      {"a finalize 500 is not retried",
       [](RunFixture& f) { f.server->script(Route::adoptionFinalize, api(500)); },
       ZelvaneApiException(500, "refused", "/v1/test").text(),
       {0},
       1},
      {"another from-generation fails although adopted",
       [](RunFixture& f) {
         // The starting generation is 4, so 3 does not match the authorization. The adoption has
         // been finalized by then, and the run reports the difference as an error without calling
         // finalize again.
         f.server->tamperAdoption = [](ZelvaneZ7ReleaseHeadAdoption& a) { a.fromOwnerReleaseGeneration = 3; };
       },
       "FormatException: Zelvane committed a different release head adoption than authorized.",
       {0},
       1},
      {"a binding for another operation fails before the Key Authority",
       [](RunFixture& f) {
         f.server->tamperAdoptionAuthorization = [](Json& binding, Bytes&) {
           binding["operation_id"] = "7b000000-0000-4000-8000-0000000000ee";
         };
       },
       differs,
       {},
       0},
      {"a binding for another body fails before the Key Authority",
       [](RunFixture& f) {
         f.server->tamperAdoptionAuthorization = [](Json& binding, Bytes&) {
           binding["adoption_body_sha256"] = kaDigest("another body");
         };
       },
       differs,
       {},
       0},
      {"a body that is not the adoption request fails before the Key Authority",
       [](RunFixture& f) {
         f.server->tamperAdoptionAuthorization = [](Json&, Bytes& body) {
           // Here the body changes and not the binding, and the expected message is that of the
           // body check instead of the shared "differs" text.
           body = bytesOf(R"({"version":"z7-key-authority-v1","action":"commit_heartbeat_generation"})");
         };
       },
       "FormatException: Release head adoption body is not the adoption request.",
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RunFixture f;
    c.arrange(f);
    // Read before the run so that the times below are relative to its start, whatever the virtual
    // clock shows.
    const std::int64_t start = f.h.scheduler.clock().now().secondsSinceEpoch();
    std::string outcome;
    try {
      const auto adoption = f.h.run(f.callbacks->adoptKeyAuthorityReleaseHead({}, kKaIdempotencyKey, kKaOperationId,
                                                                              "session-token", kKaBearer, kKaOwnerId));
      outcome = "adopted " + std::to_string(adoption.fromOwnerReleaseGeneration) + " to " +
                std::to_string(adoption.adoptedOwnerReleaseGeneration);
    } catch (const ZelvaneException& e) {
      outcome = e.text();
    }
    EXPECT_EQ(outcome, c.outcome);
    std::vector<std::int64_t> at;
    for (const auto& post : f.h.fake.posts()) {
      // Relies on the order of the request headers: the one at index 7 must hold the time in whole
      // seconds. Adding or moving a header ahead of it breaks this line.
      at.push_back(std::stoll(post.request.headers.at(7).second) - start);
    }
    EXPECT_EQ(at, c.keyAuthorityPostsAtS);
    EXPECT_EQ(f.server->calls(Route::adoptionFinalize), c.finalizeCalls);
  }
}

// Checks the validation directly. One real run supplies a readback that is known to match, and
// each row changes a single thing in a copy. Wrong operation data or counts give the first
// message, a wrong child the second.
TEST(Z7HeartbeatReadbackTest, AReadbackCountsOnlyWhenItMatchesTheRequest) {
  struct Case {
    const char* title;
    std::function<void(ZelvaneZ7HeartbeatFinalReadback&)> tamper;
    std::string outcome;
  };
  const std::string operation = "FormatException: Z7 heartbeat final readback does not match the requested operation.";
  const std::string children = "FormatException: Z7 heartbeat final child set does not match the request manifest.";
  const std::vector<Case> cases = {
      {"as requested", [](ZelvaneZ7HeartbeatFinalReadback&) {}, "valid"},
      {"another owner", [](ZelvaneZ7HeartbeatFinalReadback& r) { r.ownerId = kOtherUser; }, operation},
      {"another idempotency key", [](ZelvaneZ7HeartbeatFinalReadback& r) { r.idempotencyKey = kOtherUser; }, operation},
      {"the expected generation plus two", [](ZelvaneZ7HeartbeatFinalReadback& r) { r.ownerReleaseGeneration = 6; },
       operation},
      {"one child fewer", [](ZelvaneZ7HeartbeatFinalReadback& r) { r.children.pop_back(); }, operation},
      {"another material count", [](ZelvaneZ7HeartbeatFinalReadback& r) { r.expectedMaterialCount = 2; }, operation},
      {"another authority generation than prepared",
       [](ZelvaneZ7HeartbeatFinalReadback& r) { r.authorityGeneration = 9; }, operation},
      {"another manifest than prepared",
       [](ZelvaneZ7HeartbeatFinalReadback& r) { r.deathShareBManifestSha256 = kaDigest("other"); }, operation},
      {"a child outside the plans", [](ZelvaneZ7HeartbeatFinalReadback& r) { r.children[1].materialId = kOtherUser; },
       children},
      {"a child with another beneficiary",
       [](ZelvaneZ7HeartbeatFinalReadback& r) { r.children[2].beneficiaryId = kOtherUser; }, children},
      {"a child with another byte size",
       [](ZelvaneZ7HeartbeatFinalReadback& r) { r.children[0].stablePackByteSize += 1; }, children},
      {"a child with another Share B commitment",
       [](ZelvaneZ7HeartbeatFinalReadback& r) { r.children[0].shareBCommitmentSha256 = kaDigest("other"); }, children},
  };
  RunFixture f;
  const auto request = f.request();
  const auto result = f.h.run(f.callbacks->runHeartbeat(request));
  // Built by hand with the values that the fixture's owner leads to: authority generation 3 and
  // release generation 5, which is the expected 4 plus 1. The manifest digest comes from the
  // untouched readback, so the first row passes.
  ZelvaneZ7PreparedHeartbeat prepared;
  prepared.context.authorityGeneration = 3;
  prepared.ownerReleaseGeneration = 5;
  prepared.deathShareBManifestSha256 = result.finalReadback.deathShareBManifestSha256;
  prepared.expectedMaterialCount = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // A fresh copy for each row keeps one change from leaking into the next.
    ZelvaneZ7HeartbeatFinalReadback readback = result.finalReadback;
    c.tamper(readback);
    std::string outcome = "valid";
    try {
      Z7KeyAuthorityCallbacks::validateFinalHeartbeatReadback(readback, request.plans, 4, kIdempotency, prepared,
                                                              kKaOwnerId);
    } catch (const ZelvaneException& e) {
      outcome = e.text();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

// The fixture creates the callbacks without a resolver, so the session token, the step-up token
// and its expiry must come back as they were passed in.
TEST(Z7HeartbeatCredentialsTest, WithoutAResolverTheCurrentCredentialsStay) {
  RunFixture f;
  const Z7HeartbeatRunCredentials current{"session", "step-up", std::nullopt, UtcInstant::fromSeconds(5)};
  const auto resolved = f.h.run(f.callbacks->resolveHeartbeatRunCredentials(current, 480s, 900s, kKaOwnerId));
  EXPECT_EQ(resolved.sessionToken, "session");
  EXPECT_EQ(resolved.stepUpAccessToken, "step-up");
  EXPECT_EQ(resolved.stepUpExpiresAt, UtcInstant::fromSeconds(5));
}

}  // namespace
}  // namespace zelvane
