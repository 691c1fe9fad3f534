// A check-in run of the Key Authority callbacks through the app's real API
// client over loopback HTTP: the fake app server with its check-in routes,
// and the fake Key Authority behind the Key Authority client. Also the
// routes' refusals, sent through the same client.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/heartbeat/fake_z7_heartbeat_routes.h"
#include "tests/support/heartbeat/z7_heartbeat_run_items.h"
#include "tests/support/key_authority/key_authority_harness.h"

namespace zelvane {
namespace {

using namespace test;
using Route = FakeZ7HeartbeatRoutes::Route;

// kOperation names the check-in under test. kOtherOperation serves for a second prepare, for an
// adoption, or for an operation the server has never seen. kIdempotency is shared by the prepares
// and the adoptions, so the operation id is what tells them apart.
constexpr char kOperation[] = "7d000000-0000-4000-8000-000000000001";
constexpr char kIdempotency[] = "7d000000-0000-4000-8000-000000000002";
constexpr char kOtherOperation[] = "7d000000-0000-4000-8000-000000000003";
constexpr char kSession[] = "7d000000-0000-4000-8000-000000000004";

// Takes owner, device and installation from the Key Authority harness's constants, so that the API
// client and the Key Authority side act for one and the same device.
ApiTestHarness::Options ownerOptions() {
  ApiTestHarness::Options o;
  o.userId = kKaOwnerId;
  o.sessionId = kSession;
  o.deviceId = kKaDeviceId;
  o.deviceGeneration = kKaDeviceGeneration;
  o.clientInstallId = kKaInstallId;
  o.keySeed = Bytes(32, 0x5a);
  return o;
}

// Wires both ends of a check-in for one test. A test either calls run() for the whole flow, or
// drives single steps (prepare, registerCommitIntent, finalizeCommit) to stop the check-in in a
// chosen state and then provoke a refusal.
struct HttpCheckIn {
  HttpCheckIn() : api(ownerOptions()), routes(api.server, ka.fake, wall) {
    // The Key Authority side reads the wall clock's time, so that the app
    // server's challenges are current for both.
    ka.scheduler.clock().set(wall.now());
    // The fake starts at release generation 4, the value request() expects, and a commit moves it
    // to 5. The two must agree: a prepare expecting 3 against this fake is refused with
    // release_generation_changed.
    ka.fake.owner(kKaOwnerId).authorityGeneration = 3;
    ka.fake.owner(kKaOwnerId).releaseGeneration = 4;
    // The empty deleter makes this a borrowed pointer: api owns the client, and a normal deleter
    // would free it a second time. kaClient below borrows ka's client in the same way.
    client = std::shared_ptr<const ZelvaneApiClient>(&api.client, [](const ZelvaneApiClient*) {});
    server = createZ7KeyAuthorityAppServer(client);
    kaClient = std::shared_ptr<KeyAuthorityClient>(ka.client.get(), [](KeyAuthorityClient*) {});
    // The callbacks run on the harness's scheduler and clock, which was set from wall once above,
    // while the routes were given wall itself.
    callbacks = Z7KeyAuthorityCallbacks::create(server, kaClient, ka.scheduler.clock(), ka.scheduler, ka.random);
  }

  // Builds the run's request with hooks that write into this fixture. They capture this, so the
  // request must not outlive the fixture. A second call adds further generators behind those of
  // the first.
  Z7HeartbeatRunRequest request(int planCount = 3) {
    Z7HeartbeatRunRequest r;
    r.accessChainMode = ZelvaneAccessChainMode::prefer;
    r.keyAuthorityAccessToken = kKaBearer;
    // Notes how many commit finalizes had reached the app server when the body was journaled.
    // "commits 0" in the log therefore proves that the journal entry came before the finalize.
    r.commitBody = [this](KeyAuthorityCanonicalBody body) -> QCoro::Task<void> {
      log.push_back("journal commit body, commits " + std::to_string(routes.hits(Route::commit)));
      journaled.push_back(body);
      co_return;
    };
    // Records the prepare count at the moment of the call; "prepares 0" shows that the hook ran
    // before the request was sent, not merely before its answer was used.
    r.beforePrepareSend = [this]() -> QCoro::Task<void> {
      log.push_back("before prepare send, prepares " + std::to_string(routes.hits(Route::prepare)));
      co_return;
    };
    // Plans count from 1, so that plan i, its item ids and its Share B all come from the same
    // number.
    for (int i = 1; i <= planCount; ++i) {
      // The generator is shared between the plan and the fixture, so that a test can still ask
      // after the run whether the share was taken and wiped.
      auto generator = std::make_shared<OnceShareB>(z7RunShareB(i));
      generators.push_back(generator);
      r.plans.push_back({z7RunPlanItem(i), generator});
    }
    r.expectedReleaseGeneration = 4;
    r.heartbeatFrequencyDays = 30;
    r.idempotencyKey = kIdempotency;
    r.operationId = kOperation;
    r.onPrepared = [this](ZelvaneZ7PreparedHeartbeat prepared) -> QCoro::Task<void> {
      log.push_back("prepared " + prepared.operationId);
      co_return;
    };
    r.sessionToken = api.token;
    r.stepUpAccessToken = "step-up-token";
    r.userId = kKaOwnerId;
    return r;
  }

  // Drives the run to its end on the calling thread's behalf and lets its exception through, which
  // the EXPECT_THROW tests rely on. The temporary request lives until runToCompletion has
  // returned, so its hooks stay valid throughout.
  Z7HeartbeatExecutionResult run(int planCount = 3) {
    return runToCompletion(callbacks->runHeartbeat(request(planCount)), std::chrono::seconds(30));
  }

  // A fresh challenge of the device, signed.
  std::pair<std::string, std::string> signedChallenge() {
    // Goes over HTTP, so each call adds a hit on the challenge route and yields a challenge no
    // prepare has used yet.
    ZelvaneDeviceAuthorizationChallenge challenge =
        runToCompletion(api.client.startKeyAuthorityChallenge(std::nullopt, api.token, std::nullopt, kKaOwnerId));
    std::string signature = runToCompletion(api.client.signDeviceAuthorizationChallenge(challenge, kKaOwnerId));
    return {challenge.challengeId(), signature};
  }

  // Builds a prepare outside the run, with two plans rather than the run's default three;
  // finalizeCommit counts on that two. Callers vary the operation, generation, frequency or
  // challenge to make one thing differ from the check-in prepared first.
  ZelvaneZ7PrepareHeartbeatRequest prepareRequest(std::string operationId, std::int64_t expected,
                                                  std::int64_t frequencyDays = 30,
                                                  std::optional<std::pair<std::string, std::string>> challenge = {}) {
    // Without a given challenge this sends a request for a fresh one. A replay has to pass the old
    // pair, since a new challenge would already change the body.
    auto [challengeId, signature] = challenge ? *challenge : signedChallenge();
    return ZelvaneZ7PrepareHeartbeatRequest({std::move(operationId),
                                             kIdempotency,
                                             kKaDeviceId,
                                             expected,
                                             challengeId,
                                             signature,
                                             std::nullopt,
                                             frequencyDays,
                                             {z7RunPlanItem(1), z7RunPlanItem(2)}});
  }

  // Throws the server's refusal as a ZelvaneApiException, from which the refusal cases read status
  // and error.
  ZelvaneZ7PreparedHeartbeat prepare(const ZelvaneZ7PrepareHeartbeatRequest& r) {
    return runToCompletion(api.client.prepareZ7Heartbeat(r, api.token, std::string("step-up-token"), kKaOwnerId));
  }

  // Registers what a later receipt will be checked against: a finalize without its intent is
  // refused with lifecycle_intent_missing.
  void registerIntent(ZelvaneZ7LifecycleAction action, const std::string& operationId, Json publicRequest,
                      const std::string& bodySha256) {
    // Action and operation id are written into the public request from the same arguments that
    // fill the fields below, so the two places cannot disagree. publicRequest is a copy, so the
    // caller's object stays as it was.
    publicRequest["action"] = std::string(wireValue(action));
    publicRequest["operation_id"] = operationId;
    ZelvaneZ7LifecycleIntentRequest::Fields fields;
    fields.action = action;
    fields.operationId = operationId;
    fields.bodySha256 = bodySha256;
    fields.publicRequest = publicRequest;
    runToCompletion(api.client.registerZ7LifecycleIntent(ZelvaneZ7LifecycleIntentRequest(std::move(fields)), api.token,
                                                         std::string("step-up-token"), kKaOwnerId));
  }

  // A commit receipt envelope of the operation with these payload members.
  static ZelvaneZ7LifecycleReceiptEnvelope commitReceipt(const std::string& operationId, Json payload,
                                                         const std::string& sha256Label = "receipt") {
    // The payload's action and operation id are set here, overriding what the caller put there.
    // The digest comes from the label and not from the payload, so two receipts with different
    // payloads still share a digest unless their labels differ.
    payload["action"] = "commit_heartbeat_generation";
    payload["operation_id"] = operationId;
    return ZelvaneZ7LifecycleReceiptEnvelope(ZelvaneZ7LifecycleAction::commitHeartbeatGeneration, operationId,
                                             std::nullopt, payload, z7RunDigestOf(sha256Label),
                                             base64UrlEncodeUnpadded(Bytes(64, 0x11)), 1);
  }

  // The body digest is made from bodyLabel alone: the same label again repeats the intent, while
  // another label is a different body for the same step.
  void registerCommitIntent(std::int64_t expected = 4, const std::string& operationId = kOperation,
                            const std::string& bodyLabel = "a") {
    Json publicRequest = Json::object();
    publicRequest["expected_release_generation"] = expected;
    registerIntent(ZelvaneZ7LifecycleAction::commitHeartbeatGeneration, operationId, publicRequest,
                   z7RunDigestOf(bodyLabel));
  }

  // Finalizes the prepared check-in's commit with a receipt naming this
  // release generation (and the check-in's manifest).
  ZelvaneZ7HeartbeatCommit finalizeCommit(std::int64_t releaseGeneration) {
    // Needs the check-in kOperation to be prepared, since at() throws otherwise. The generation
    // expected is 4 and the material count 2, both matching prepareRequest; only the release
    // generation is left to the caller, so 5 is the receipt that fits and 6 one that does not.
    Json payload = Json::object();
    payload["expected_release_generation"] = 4;
    payload["release_generation"] = releaseGeneration;
    payload["death_share_b_manifest_sha256"] = routes.checkIns().at(kOperation).manifestSha256;
    payload["expected_material_count"] = 2;
    return runToCompletion(
        api.client.finalizeZ7Heartbeat(kOperation, commitReceipt(kOperation, payload), api.token, kKaOwnerId));
  }

  // Finalizes the first plan's Share B with a receipt of these payload members.
  void finalizeFirstShareB(Json payload) {
    // Item ids of group 1 are the shares' operation ids and those of group 3 their material ids,
    // so (1, 1) and (3, 1) both belong to the first plan. Action and operation id are added here;
    // other payload members are the caller's.
    payload["action"] = "prepare_death_share_b";
    payload["operation_id"] = z7RunItemId(1, 1);
    runToCompletion(api.client.finalizeZ7DeathShareB(
        z7RunItemId(1, 1), z7RunItemId(3, 1),
        ZelvaneZ7LifecycleReceiptEnvelope(ZelvaneZ7LifecycleAction::prepareDeathShareB, z7RunItemId(1, 1), std::nullopt,
                                          payload, z7RunDigestOf("share"), base64UrlEncodeUnpadded(Bytes(64, 0x12)), 1),
        api.token, kKaOwnerId));
  }

  // The prepared check-in's commit as if the Key Authority had made it, then
  // its finalize.
  void commitAtBoth() {
    // The fake's generation is moved by hand, with no commit posted to it. It has to stand at 5
    // before the finalize, which is otherwise refused with key_authority_not_committed. No Share B
    // is stored at the fake, which the share cases build on.
    ka.fake.owner(kKaOwnerId).releaseGeneration = 5;
    registerCommitIntent();
    EXPECT_EQ(finalizeCommit(5).ownerReleaseGeneration, 5);
  }

  // Every request reached its route with a request proof that held.
  bool everyProofHeld() const {
    // A refused request also counts as a failure here, so this suits only tests in which the
    // server refuses nothing.
    for (const FakeAppServerRecord& record : api.server.records()) {
      if (!record.proofVerified || record.refusal) return false;
    }
    // With no record at all the loop would pass without having checked anything, so an empty list
    // gives false.
    return !api.server.records().empty();
  }

  // The order of these members matters. routes is constructed from api.server, ka.fake and wall,
  // so those come first. The borrowed clients and the callbacks come after their owners and are
  // therefore destroyed before them.
  SystemClock wall;
  KeyAuthorityHarness ka;
  ApiTestHarness api;
  FakeZ7HeartbeatRoutes routes;
  std::shared_ptr<const ZelvaneApiClient> client;
  std::shared_ptr<Z7KeyAuthorityAppServer> server;
  std::shared_ptr<KeyAuthorityClient> kaClient;
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks;
  // In plan order, one for each plan request() made.
  std::vector<std::shared_ptr<OnceShareB>> generators;
  std::vector<KeyAuthorityCanonicalBody> journaled;
  std::vector<std::string> log;
};

// Follows a full run from generation 4 to 5 and checks both servers' state, the order of the hooks
// and the number of requests on each route.
TEST(Z7HeartbeatHttpTest, ACheckInWithThreePlansCommitsTheNextGenerationOverHttp) {
  HttpCheckIn f;
  const Z7HeartbeatExecutionResult result = f.run();

  // The readback the run validated is the server's committed check-in.
  EXPECT_EQ(result.finalReadback.operationId, kOperation);
  EXPECT_EQ(result.finalReadback.expectedReleaseGeneration, 4);
  EXPECT_EQ(result.finalReadback.ownerReleaseGeneration, 5);
  ASSERT_EQ(result.finalReadback.children.size(), 3u);
  EXPECT_EQ(f.routes.checkIns().at(kOperation).state, "COMMITTED");
  EXPECT_EQ(f.ka.fake.owner(kKaOwnerId).releaseGeneration, 5);
  ASSERT_EQ(f.ka.fake.owner(kKaOwnerId).deathShares.size(), 3u);
  // The fake holds each share under its material id, and its value must be the one that plan's
  // generator was built with.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(f.ka.fake.owner(kKaOwnerId).deathShares.at(z7RunItemId(3, i)), z7RunShareB(i));

  // The zeros prove the order: the first hook ran before a prepare was sent, and the commit body
  // was journaled before the app server saw a commit.
  EXPECT_EQ(f.log, (std::vector<std::string>{"before prepare send, prepares 0", std::string("prepared ") + kOperation,
                                             "journal commit body, commits 0"}));
  // ASSERT rather than EXPECT, because the comparison below indexes both lists.
  ASSERT_EQ(f.journaled.size(), 1u);
  ASSERT_FALSE(f.ka.fake.posts().empty());
  // The first post to the Key Authority is the commit, and its bytes must equal the journaled
  // body. Recovery replays the journaled body, so a difference would turn the replay into another
  // request.
  EXPECT_EQ(base64UrlEncodeUnpadded(f.ka.fake.posts()[0].bodyAtArrival), f.journaled[0].bodyBase64Url);

  EXPECT_EQ(f.routes.hits(Route::challenge), 1);
  EXPECT_EQ(f.routes.hits(Route::prepare), 1);
  // The intents must arrive in this order: the generation's commit first, then one for each share
  // in plan order.
  EXPECT_EQ(f.routes.intents(),
            (std::vector<std::string>{
                std::string("commit_heartbeat_generation:") + kOperation, "prepare_death_share_b:" + z7RunItemId(1, 1),
                "prepare_death_share_b:" + z7RunItemId(1, 2), "prepare_death_share_b:" + z7RunItemId(1, 3)}));
  EXPECT_EQ(f.routes.hits(Route::commit), 1);
  EXPECT_EQ(f.routes.hits(Route::shareB), 3);
  EXPECT_EQ(f.routes.hits(Route::readback), 1);
  EXPECT_EQ(f.routes.hits(Route::safetyHold), 0);
  EXPECT_TRUE(f.everyProofHeld());
  // Each share was handed out and its generator's copy wiped by the time the run ended.
  for (const auto& g : f.generators) {
    EXPECT_TRUE(g->taken());
    EXPECT_TRUE(g->wiped());
  }
}

// The Key Authority is at 5 while the app server still says PREPARED. The run can then claim
// neither success nor that nothing happened, so it reports an interruption and sends no Share B.
TEST(Z7HeartbeatHttpTest, ARefusedFinalizeAfterTheKeyAuthorityCommittedInterruptsTheRun) {
  HttpCheckIn f;
  // Refuses one request only: the recovery test sets up the same refusal, and its second finalize
  // goes through.
  f.routes.failNext(Route::commit, 409, "heartbeat_not_active");
  EXPECT_THROW(f.run(), Z7HeartbeatInterruptedException);
  EXPECT_EQ(f.ka.fake.owner(kKaOwnerId).releaseGeneration, 5);
  EXPECT_EQ(f.routes.checkIns().at(kOperation).state, "PREPARED");
  EXPECT_EQ(f.routes.hits(Route::shareB), 0);
}

// Leaves the same split state as the test before, then repairs it from the journaled body alone.
TEST(Z7HeartbeatHttpTest, AJournaledCommitWhoseFinalizeWasRefusedIsRecoveredOverHttp) {
  HttpCheckIn f;
  f.routes.failNext(Route::commit, 409, "heartbeat_not_active");
  EXPECT_THROW(f.run(), Z7HeartbeatInterruptedException);
  ASSERT_EQ(f.journaled.size(), 1u);
  // Counted before the recovery, so that the replay can be told from the posts of the interrupted
  // run.
  const std::size_t posts = f.ka.fake.posts().size();

  const bool recovered =
      runToCompletion(f.callbacks->recoverKeyAuthorityHeartbeatCommit(
                          kKaBearer, f.journaled[0].bodyBase64Url, f.journaled[0].bodySha256, f.api.token, kKaOwnerId),
                      std::chrono::seconds(30));

  EXPECT_TRUE(recovered);
  // One replay at the Key Authority, which stays at the committed generation.
  EXPECT_EQ(f.ka.fake.posts().size(), posts + 1);
  // The replay must be recognized as the commit already made; taken for a new one it would move
  // the generation to 6.
  EXPECT_EQ(f.ka.fake.owner(kKaOwnerId).releaseGeneration, 5);
  // GENERATION_COMMITTED and not COMMITTED: the recovery settles the commit, but the Share Bs have
  // not been delivered.
  EXPECT_EQ(f.routes.checkIns().at(kOperation).state, "GENERATION_COMMITTED");
  // The refused finalize and the one made by the recovery.
  EXPECT_EQ(f.routes.hits(Route::commit), 2);
}

// A check-in is prepared at 4 first, so that the adoption has something to supersede. The adoption
// takes the release head from 4 to 5, and the check-in can no longer be committed.
TEST(Z7HeartbeatHttpTest, AnAdoptionMovesTheReleaseHeadAndTheSealReadsIt) {
  HttpCheckIn f;
  f.prepare(f.prepareRequest(kOperation, 4));

  const ZelvaneZ7ReleaseHeadAdoption adoption = runToCompletion(
      f.callbacks->adoptKeyAuthorityReleaseHead({}, kIdempotency, kOtherOperation, f.api.token, kKaBearer, kKaOwnerId),
      std::chrono::seconds(30));

  EXPECT_EQ(adoption.operationId, kOtherOperation);
  EXPECT_EQ(adoption.fromOwnerReleaseGeneration, 4);
  EXPECT_EQ(adoption.adoptedOwnerReleaseGeneration, 5);
  EXPECT_EQ(f.ka.fake.owner(kKaOwnerId).releaseGeneration, 5);
  EXPECT_EQ(f.routes.checkIns().at(kOperation).state, "SUPERSEDED");
  EXPECT_EQ(f.routes.hits(Route::adoptionAuthorization), 1);
  EXPECT_EQ(f.routes.hits(Route::adoptionFinalize), 1);

  // The seal's state is set by hand, while its generation of 5 has to come from the adoption.
  f.routes.sealState = "CHANGES_PENDING";
  const ZelvaneZ7ReleaseSeal seal = runToCompletion(f.api.client.getZ7ReleaseSeal(f.api.token, kKaOwnerId));
  EXPECT_EQ(seal.ownerReleaseGeneration, 5);
  EXPECT_EQ(seal.state, ZelvaneZ7ReleaseSealState::changesPending);
  EXPECT_TRUE(f.everyProofHeld());
}

// The check must fall before the first post to the Key Authority, because a commit made there
// could not be matched by the missing share.
TEST(Z7HeartbeatHttpTest, APreparedAnswerShortOfAShareIsHeldBeforeTheKeyAuthority) {
  HttpCheckIn f;
  f.routes.tamper = [](Route route, Json& body) {
    if (route != Route::prepare) return;
    // Drops the last of three shares and lowers the count to 2, so that the answer agrees with
    // itself. Only a comparison with the three plans of the request can reveal the gap.
    body["death_share_b"].erase(body["death_share_b"].size() - 1);
    body["expected_material_count"] = 2;
  };
  // Keeps the text of another failure, so that a mismatch prints what came instead of the hold.
  std::string outcome = "none";
  try {
    f.run();
  } catch (const Z7HeartbeatHeldException&) {
    outcome = "held";
  } catch (const ZelvaneException& e) {
    outcome = e.text();
  }
  EXPECT_EQ(outcome, "held");
  EXPECT_TRUE(f.ka.fake.posts().empty());
  EXPECT_EQ(f.routes.hits(Route::safetyHold), 1);
  EXPECT_EQ(f.routes.checkIns().at(kOperation).state, "SAFETY_HOLD");
  EXPECT_TRUE(f.routes.checkIns().at(kOperation).holdEvidence.has_value());
  EXPECT_EQ(f.ka.fake.owner(kKaOwnerId).releaseGeneration, 4);
  // The hold came before a share was drawn from its generator, so no Share B left the plans.
  for (const auto& g : f.generators) EXPECT_FALSE(g->taken());
}

// The refusals a check-in meets at the server, each through the API client.
TEST(Z7HeartbeatHttpTest, TheServerRefusesStaleGenerationsUnknownAttemptsAndConflictingReplays) {
  // One refusal or replay. act performs the request in question as its last step, and may hold
  // expectations of its own for the steps leading up to it.
  struct Case {
    const char* title;
    bool afterRun;  // else after one prepare of kOperation
    std::function<void(HttpCheckIn&)> act;
    int status;  // 0: answered
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the same prepare again is answered as a replay", false,
       [](HttpCheckIn& f) {
         // The challenge and signature are taken from the stored request, because a replay must
         // repeat the body exactly.
         const std::string text = f.routes.checkIns().at(kOperation).requestText;
         ZelvaneZ7PreparedHeartbeat again = f.prepare(
             f.prepareRequest(kOperation, 4, 30,
                              std::make_pair(Json::parse(text).at("challenge_id").get<std::string>(),
                                             Json::parse(text).at("authorization_signature").get<std::string>())));
         // The prepared answer names the generation the check-in leads to, 4 + 1, and not the one
         // it starts from.
         EXPECT_EQ(again.ownerReleaseGeneration, 5);
         EXPECT_EQ(f.routes.checkIns().size(), 1u);
       },
       0, ""},
      {"another prepare body under a known operation", false,
       [](HttpCheckIn& f) { f.prepare(f.prepareRequest(kOperation, 4, 7)); }, 409, "operation_mismatch"},
      {"a prepare with an already used challenge", false,
       [](HttpCheckIn& f) {
         // The first prepare has spent this challenge. The operation id is new, so the request is
         // not taken for a replay and the challenge itself is judged.
         const Json first = Json::parse(f.routes.checkIns().at(kOperation).requestText);
         f.prepare(f.prepareRequest(kOtherOperation, 4, 30,
                                    std::make_pair(first.at("challenge_id").get<std::string>(),
                                                   first.at("authorization_signature").get<std::string>())));
       },
       403, "challenge_invalid"},
      {"a prepare whose signature is not the device's", false,
       [](HttpCheckIn& f) {
         // The challenge is fresh and unused, which leaves the signature as the reason for the
         // refusal.
         auto [challengeId, signature] = f.signedChallenge();
         f.prepare(f.prepareRequest(kOtherOperation, 4, 30,
                                    std::make_pair(challengeId, base64UrlEncodeUnpadded(Bytes(64, 0x01)))));
       },
       403, "authorization_signature_invalid"},
      {"a prepare for a release generation the Key Authority left", false,
       [](HttpCheckIn& f) { f.prepare(f.prepareRequest(kOtherOperation, 3)); }, 409, "release_generation_changed"},
      {"a commit intent for another generation", false, [](HttpCheckIn& f) { f.registerCommitIntent(3); }, 409,
       "release_generation_changed"},
      {"an intent of an unknown operation", false, [](HttpCheckIn& f) { f.registerCommitIntent(4, kOtherOperation); },
       404, "lifecycle_operation_not_found"},
      {"a second intent body for the same step", false,
       [](HttpCheckIn& f) {
         // The same body twice leaves one intent. Only the third call, with label "b" and so
         // another digest, is refused.
         f.registerCommitIntent();
         f.registerCommitIntent();
         EXPECT_EQ(f.routes.intents().size(), 1u);
         f.registerCommitIntent(4, kOperation, "b");
       },
       409, "lifecycle_intent_exists"},
      {"a commit of an unknown operation", false,
       [](HttpCheckIn& f) {
         runToCompletion(f.api.client.finalizeZ7Heartbeat(
             kOtherOperation, HttpCheckIn::commitReceipt(kOtherOperation, Json::object()), f.api.token, kKaOwnerId));
       },
       404, "heartbeat_not_found"},
      {"a commit without its intent", false,
       [](HttpCheckIn& f) {
         // The check-in is known but has no intent, hence 409 here against 404 for the unknown
         // operation above.
         runToCompletion(f.api.client.finalizeZ7Heartbeat(
             kOperation, HttpCheckIn::commitReceipt(kOperation, Json::object()), f.api.token, kKaOwnerId));
       },
       409, "lifecycle_intent_missing"},
      {"a commit receipt of another generation", false,
       [](HttpCheckIn& f) {
         f.registerCommitIntent();
         // The check-in expects 4 and so may only become 5; a receipt naming 6 does not belong to
         // it.
         f.finalizeCommit(6);
       },
       409, "receipt_mismatch"},
      {"a commit the Key Authority never made", false,
       [](HttpCheckIn& f) {
         f.registerCommitIntent();
         // The receipt itself fits, but the fake still stands at 4: the server asks the Key
         // Authority and does not go by the receipt alone.
         f.finalizeCommit(5);
       },
       409, "key_authority_not_committed"},
      {"a readback before every Share B is in", false,
       [](HttpCheckIn& f) {
         f.commitAtBoth();
         // The generation is committed, but neither of the two prepared shares has been finalized.
         runToCompletion(f.api.client.getZ7HeartbeatFinalReadback(kOperation, f.api.token, kKaOwnerId));
       },
       409, "Z7 heartbeat final child set is incomplete"},
      {"a Share B the Key Authority does not hold", false,
       [](HttpCheckIn& f) {
         f.commitAtBoth();
         f.registerIntent(ZelvaneZ7LifecycleAction::prepareDeathShareB, z7RunItemId(1, 1), Json::object(),
                          z7RunDigestOf("c"));
         // Intent, commit and receipt are all in place, so the one thing missing is the share at
         // the Key Authority, where commitAtBoth stored none.
         Json share = Json::object();
         share["material_id"] = z7RunItemId(3, 1);
         share["release_generation"] = 5;
         share["material_commitment_sha256"] = z7RunDigestOf(z7RunShareB(1));
         f.finalizeFirstShareB(share);
       },
       409, "key_authority_share_missing"},
      {"an intent of a check-in an adoption superseded", false,
       [](HttpCheckIn& f) {
         runToCompletion(f.callbacks->adoptKeyAuthorityReleaseHead({}, kIdempotency, kOtherOperation, f.api.token,
                                                                   kKaBearer, kKaOwnerId),
                         std::chrono::seconds(30));
         // The adoption has turned kOperation into SUPERSEDED, so even the intent that fits its
         // generation is refused.
         f.registerCommitIntent();
       },
       409, "heartbeat_not_active"},
      {"a Share B before the commit", false, [](HttpCheckIn& f) { f.finalizeFirstShareB(Json::object()); }, 409,
       "heartbeat_not_committed"},
      {"a readback before the commit", false,
       [](HttpCheckIn& f) {
         runToCompletion(f.api.client.getZ7HeartbeatFinalReadback(kOperation, f.api.token, kKaOwnerId));
       },
       409, "Z7 heartbeat final readback is not committed"},
      {"the committed receipt again is answered as a replay", true,
       [](HttpCheckIn& f) {
         // Only the digest is that of the committed receipt; the payload lacks the generation and
         // the signature bytes differ. That it is still answered shows that the replay is
         // recognized by the digest.
         const std::string sha = *f.routes.checkIns().at(kOperation).commitReceiptSha256;
         Json payload = Json::object();
         ZelvaneZ7HeartbeatCommit commit = runToCompletion(f.api.client.finalizeZ7Heartbeat(
             kOperation,
             ZelvaneZ7LifecycleReceiptEnvelope(
                 ZelvaneZ7LifecycleAction::commitHeartbeatGeneration, kOperation, std::nullopt,
                 Json::parse(R"({"action":"commit_heartbeat_generation","operation_id":")" + std::string(kOperation) +
                             "\"}"),
                 sha, base64UrlEncodeUnpadded(Bytes(64, 0x13)), 1),
             f.api.token, kKaOwnerId));
         EXPECT_EQ(commit.ownerReleaseGeneration, 5);
       },
       0, ""},
      {"another commit receipt after the commit", true,
       [](HttpCheckIn& f) {
         // commitReceipt's own digest differs from the committed one, so this counts as a second
         // receipt and not as a replay.
         runToCompletion(f.api.client.finalizeZ7Heartbeat(
             kOperation, HttpCheckIn::commitReceipt(kOperation, Json::object()), f.api.token, kKaOwnerId));
       },
       409, "heartbeat_already_committed"},
      {"a prepare of the next check-in for the generation just left", true,
       [](HttpCheckIn& f) { f.prepare(f.prepareRequest(kOtherOperation, 4)); }, 409, "release_generation_changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A new fixture for each case, since the cases leave check-ins, intents and generations
    // changed.
    HttpCheckIn f;
    if (c.afterRun) {
      f.run();
    } else {
      // Outside the try block, so that a refusal during the setup fails the test and cannot pass
      // for the one expected.
      f.prepare(f.prepareRequest(kOperation, 4));
    }
    // Status 0 with an empty error stands for "answered". A case that should be refused but goes
    // through keeps these values and fails the comparison below.
    int status = 0;
    std::string error;
    try {
      c.act(f);
    } catch (const ZelvaneApiException& e) {
      status = e.statusCode();
      error = e.message();
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace zelvane
