// The device-bound session runtime through whole flows against the fake app
// server, on virtual time. Every scenario ends by checking what is stored:
// the record, the active-user key and the gate flags, and that no preference
// value and no text form holds a bearer token or the hosted-auth token.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/z2_session_scenario_harness.h"

namespace zelvane {
namespace {

using namespace session_test;
using Step = FakeZ2SessionRoutes::Step;

const std::string kActiveKey = "zelvane.session.activeUserId";

// Takes its arguments by value so that they live in the coroutine's own frame. The counter is
// shared through the pointer, which lets the test read it after the prompts are over.
QCoro::Task<std::optional<std::string>> answerWithCode(std::shared_ptr<int> prompts, std::string code) {
  ++*prompts;
  co_return code;
}

// A resolver that answers every prompt with `code` and counts the prompts.
ZelvaneZ2EmailOtpResolverPtr codeResolver(std::shared_ptr<int> prompts, std::string code) {
  // The lambda copies its captures and passes them to a plain coroutine function. If the lambda
  // were itself a coroutine, its body would read the captures through the closure object, which
  // may be gone by the time it resumes.
  return std::make_shared<const ZelvaneZ2EmailOtpResolver>(
      [prompts, code](ZelvaneZ2EmailOtpRequest) { return answerWithCode(prompts, code); });
}

// What the stores hold for account A at the end of a scenario.
struct Stored {
  // An empty field means the entry must be absent, not that it goes unchecked, so four empty
  // fields assert that none of these entries exists. The tests fill the struct by position, and
  // swapping the last two values would still compile.
  std::optional<std::string> record;
  std::optional<std::string> activeUserId;
  std::optional<bool> gate;
  std::optional<bool> closure;
};

void expectStored(const Z2Scenario& s, const Stored& expected) {
  EXPECT_EQ(s.record(), expected.record);
  const std::optional<PreferenceValue> active = s.preference(kActiveKey);
  // The expected value is wrapped in the preference variant so that type and value are both
  // compared. For the flags below this also keeps a stored false apart from a missing key.
  EXPECT_EQ(active, expected.activeUserId ? std::optional<PreferenceValue>(*expected.activeUserId) : std::nullopt);
  const std::optional<PreferenceValue> gate = s.preference(kGateKeyA);
  EXPECT_EQ(gate, expected.gate ? std::optional<PreferenceValue>(*expected.gate) : std::nullopt);
  const std::optional<PreferenceValue> closure = s.preference(kClosureKeyA);
  EXPECT_EQ(closure, expected.closure ? std::optional<PreferenceValue>(*expected.closure) : std::nullopt);
}

// Turns strings and string lists into searchable text; other value types give an empty string, in
// which no token can be found. The line break after each list item keeps a match from spanning two
// items.
std::string shownPreference(const PreferenceValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
    std::string joined;
    for (const std::string& item : *list) joined += item + "\n";
    return joined;
  }
  return "";
}

// No preference value holds a bearer token the scenario saw or the hosted-auth
// token, and the given text forms hold none either.
void expectNoBearerOutsideTheRecord(const Z2Scenario& s, const std::vector<std::string>& texts) {
  // Gathers the bearers noted by the scenario, the tokens the fake server issued and both access
  // tokens. A token that a test makes up itself is covered only if the test passes it to
  // noteBearer first.
  std::vector<std::string> secrets = s.bearers;
  secrets.insert(secrets.end(), s.routes.issuedTokens().begin(), s.routes.issuedTokens().end());
  secrets.emplace_back(kAccessToken);
  secrets.emplace_back(kOtherAccessToken);
  // Keys are searched as well as values. The secure store is left out on purpose, because the
  // record there is the one place that holds the bearer.
  for (const auto& [key, value] : s.stores.preferences->values) {
    const std::string shown = shownPreference(value);
    for (const std::string& secret : secrets) {
      EXPECT_EQ(shown.find(secret), std::string::npos) << key;
      EXPECT_EQ(key.find(secret), std::string::npos) << key;
    }
  }
  for (const std::string& text : texts) {
    for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

TEST(ZelvaneDeviceBoundSessionScenario, RegistrationWithAnEmailCodeTakesItsSessionFromTheAnswerAndARestartRestoresIt) {
  Z2Scenario s;
  Z2Scenario::Start& first = s.start();
  ZelvaneDeviceBoundSessionRuntime& runtime = *first.runtime;
  auto prompts = std::make_shared<int>(0);
  // The code is padded with spaces, yet the registration has to succeed on the first prompt, as
  // the counts of one below confirm.
  const ZelvaneZ2EmailOtpResolverPtr resolver = codeResolver(prompts, " " + s.routes.emailCode + " ");

  // Three bootstraps with one key (the e-mail differing in case and spaces),
  // and one with another access token that waits for them.
  auto one = runtime.bootstrapWithSupabaseAccessTokenRequiringVaultUnlock(kOwnerEmail, resolver, kAccessToken,
                                                                          std::string(kUserA));
  auto two = runtime.bootstrapWithSupabaseAccessTokenRequiringVaultUnlock(" Owner@Example.COM ", resolver, kAccessToken,
                                                                          std::string(kUserA));
  auto three = runtime.bootstrapWithSupabaseAccessTokenRequiringVaultUnlock(
      kOwnerEmail, resolver, " " + std::string(kAccessToken) + " ", " " + std::string(kUserA));
  auto other = runtime.bootstrapWithSupabaseAccessTokenRequiringVaultUnlock(kOwnerEmail, resolver, kOtherAccessToken,
                                                                            std::string(kUserA));
  const ZelvaneRuntimeSession session = runToCompletion(std::move(one));
  EXPECT_EQ(runToCompletion(std::move(two)), session);
  EXPECT_EQ(runToCompletion(std::move(three)), session);
  // This caller used another access token and so has a key of its own. It waited for the first
  // exchange, then took the session that exchange had installed, which is why the counts below
  // stay at one for four callers.
  EXPECT_EQ(runToCompletion(std::move(other)), session);
  s.noteBearer(session.sessionToken());

  // One exchange: the registration, whose answer carried the session.
  EXPECT_EQ(s.routes.count(Step::registrationChallenge), 1);
  EXPECT_EQ(s.routes.count(Step::registration), 1);
  EXPECT_EQ(s.routes.count(Step::sessionChallenge), 0);
  EXPECT_EQ(s.routes.count(Step::sessionToken), 0);
  EXPECT_EQ(*prompts, 1);
  const FakeZ2SessionRoutes::Device* device = s.routes.deviceOf(std::string(kUserA));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(session.deviceId(), device->deviceId);
  EXPECT_EQ(session.sessionToken(), s.routes.currentToken(session.sessionId()));
  // Installed behind the gate.
  EXPECT_EQ(runtime.currentSession(), std::nullopt);
  EXPECT_TRUE(runtime.matchesRuntimeSession(session, true));
  // Lifts the durable gate too. Without this step the restart below would answer none from
  // ensureBootstrapped, and the stored gate would still be true at the end.
  ASSERT_TRUE(runToCompletion(runtime.markVaultUnlockedIfCurrent(session)));

  Z2Scenario::Start& restarted = s.start();
  EXPECT_EQ(runToCompletion(restarted.runtime->ensureBootstrapped()), session);
  EXPECT_EQ(restarted.runtime->currentSession(), session);
  // The restart's bootstrap for the same account and e-mail reuses it.
  EXPECT_EQ(runToCompletion(restarted.runtime->bootstrapWithSupabaseAccessToken(kOwnerEmail, kOtherAccessToken,
                                                                                std::string(kUserA))),
            session);
  // The restart's bootstrap came with the other access token and still caused no exchange: reuse
  // depends on account and e-mail, not on the access token.
  EXPECT_EQ(s.routes.count(Step::sessionToken), 0);

  expectStored(s, {ZelvaneSessionPersistence::recordText(session, kOwnerEmail), std::string(kUserA), std::nullopt,
                   std::nullopt});
  expectNoBearerOutsideTheRecord(s, {session.text()});
}

TEST(ZelvaneDeviceBoundSessionScenario, AFailedBootstrapFailsEveryCallerOfItsKeyWhileAnotherKeyStartsItsOwn) {
  Z2Scenario s;
  ZelvaneDeviceBoundSessionRuntime& runtime = *s.start().runtime;
  auto prompts = std::make_shared<int>(0);
  const ZelvaneZ2EmailOtpResolverPtr resolver = codeResolver(prompts, s.routes.emailCode);
  // Queues a single failing answer for the device route. The first registration uses it up, so the
  // one started later by the other key reaches the normal route and succeeds.
  s.server.enqueueAnswer("POST", "/v1/users/" + std::string(kUserA) + "/devices",
                         FakeAppServer::error(503, "registration_unavailable"));
  auto one = runtime.bootstrapWithSupabaseAccessTokenRequiringVaultUnlock(kOwnerEmail, resolver, kAccessToken,
                                                                          std::string(kUserA));
  auto two = runtime.bootstrapWithSupabaseAccessTokenRequiringVaultUnlock(kOwnerEmail, resolver, kAccessToken,
                                                                          std::string(kUserA));
  auto other = runtime.bootstrapWithSupabaseAccessTokenRequiringVaultUnlock(kOwnerEmail, resolver, kOtherAccessToken,
                                                                            std::string(kUserA));
  const std::string failure = taskFailureText(std::move(one));
  EXPECT_NE(failure.find("registration_unavailable"), std::string::npos) << failure;
  // The second caller gets the very same failure text, and the challenge count of 1 below shows
  // that it shared the failed attempt and did not retry.
  EXPECT_EQ(taskFailureText(std::move(two)), failure);
  EXPECT_EQ(s.routes.count(Step::registrationChallenge), 1);
  // The other key waited for the failed one and then registered on its own.
  const ZelvaneRuntimeSession session = runToCompletion(std::move(other));
  s.noteBearer(session.sessionToken());
  EXPECT_EQ(s.routes.count(Step::registrationChallenge), 2);
  // One prompt per exchange: the failed registration used up the first code, and the other key's
  // registration asked again.
  EXPECT_EQ(*prompts, 2);
  // The gate is still set because this kind of bootstrap installs behind it and nothing here
  // unlocks the vault.
  expectStored(s,
               {ZelvaneSessionPersistence::recordText(session, kOwnerEmail), std::string(kUserA), true, std::nullopt});
  expectNoBearerOutsideTheRecord(s, {failure, session.text()});
}

QCoro::Task<std::optional<std::string>> answerInTurn(std::shared_ptr<std::vector<int>> attempts,
                                                     std::vector<std::string> codes, ZelvaneZ2EmailOtpRequest request) {
  // Records the attempt number that the runtime passes with the prompt, which the test checks
  // afterwards.
  attempts->push_back(request.attempt);
  // Picks the code by the number of prompts so far and repeats the last one when they run out.
  // With two codes the indexes are 0, 1, 1 and so on. The list must not be empty, since the
  // subtraction would then wrap around and at() would throw.
  co_return codes.at(std::min(attempts->size(), codes.size()) - 1);
}

TEST(ZelvaneDeviceBoundSessionScenario, ARegistrationWhoseAnswerWasLostIsReconciledWithPromptsCountedFromOne) {
  Z2Scenario s;
  ZelvaneDeviceBoundSessionRuntime& runtime = *s.start().runtime;
  auto prompts = std::make_shared<int>(0);
  // The fake server completes the registration but its answer never arrives, so the two sides
  // disagree: the device exists on the server while the client has seen only a failure.
  s.routes.loseNextRegistrationAnswer = true;
  const std::string lost = taskFailureText(runtime.bootstrapWithSupabaseAccessTokenRequiringVaultUnlock(
      kOwnerEmail, codeResolver(prompts, s.routes.emailCode), kAccessToken, std::string(kUserA)));
  EXPECT_NE(lost.find("registration_answer_lost"), std::string::npos) << lost;
  ASSERT_NE(s.routes.deviceOf(std::string(kUserA)), nullptr);
  // No record, active id or flag is written for a registration whose answer was lost. What the
  // next bootstrap continues from is not among these entries.
  expectStored(s, {std::nullopt, std::nullopt, std::nullopt, std::nullopt});

  // The next bootstrap finishes the stored registration; its session challenge
  // asks for the code, and the first one given is refused.
  s.routes.sessionChallengeNeedsEmailCode = true;
  auto attempts = std::make_shared<std::vector<int>>();
  // The first code is wrong and the second right, which makes the runtime prompt twice within one
  // bootstrap.
  const std::vector<std::string> codes = {"000000", s.routes.emailCode};
  const ZelvaneZ2EmailOtpResolverPtr resolver = std::make_shared<const ZelvaneZ2EmailOtpResolver>(
      [attempts, codes](ZelvaneZ2EmailOtpRequest request) { return answerInTurn(attempts, codes, request); });
  const ZelvaneRuntimeSession session = runToCompletion(runtime.bootstrapWithSupabaseAccessTokenRequiringVaultUnlock(
      kOwnerEmail, resolver, kAccessToken, std::string(kUserA)));
  s.noteBearer(session.sessionToken());
  // Numbering begins again at 1: the prompt answered during the lost registration does not count
  // towards this bootstrap.
  EXPECT_EQ(*attempts, (std::vector<int>{1, 2}));
  EXPECT_EQ(s.routes.count(Step::registrationChallenge), 1);
  // Two token requests, one with the refused code and one with the accepted one, while the
  // registration challenge count stays at 1. The device is therefore reused and not registered a
  // second time.
  EXPECT_EQ(s.routes.count(Step::sessionToken), 2);
  EXPECT_EQ(session.deviceId(), s.routes.deviceOf(std::string(kUserA))->deviceId);
  expectStored(s,
               {ZelvaneSessionPersistence::recordText(session, kOwnerEmail), std::string(kUserA), true, std::nullopt});
  expectNoBearerOutsideTheRecord(s, {lost, session.text()});
}

TEST(ZelvaneDeviceBoundSessionScenario, ASignOutDuringTheIssueSupersedesTheBootstrapAndInstallsNothing) {
  Z2Scenario s;
  Z2Scenario::Start& start = s.start();
  ZelvaneDeviceBoundSessionRuntime& runtime = *start.runtime;
  // Binds the device beforehand so that the bootstrap goes straight to issuing a session.
  // Otherwise it would register first and could take its session from that answer, never reaching
  // the held step.
  s.bindDevice(start);
  // The hook runs while the token request is being served, and it runs the whole sign-out to its
  // end. The answer therefore reaches a bootstrap whose account has already been signed out.
  s.routes.holdOnce(Step::sessionToken, [&] { runToCompletion(runtime.signOutLocal(std::string(kUserA))); });

  const std::string failure =
      taskFailureText(runtime.bootstrapWithSupabaseAccessToken(kOwnerEmail, kAccessToken, std::string(kUserA)));
  EXPECT_EQ(failure, "Bad state: Device session bootstrap was superseded");
  EXPECT_EQ(s.routes.count(Step::sessionToken), 1);
  EXPECT_EQ(runtime.currentSession(), std::nullopt);
  EXPECT_FALSE(runtime.vaultLocked());
  EXPECT_FALSE(runtime.signOutInProgress());
  // The server really did issue a token, so the empty stores checked below show that the runtime
  // discarded a valid answer and not that there was nothing to install.
  ASSERT_EQ(s.routes.issuedTokens().size(), 1u);
  expectStored(s, {std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  expectNoBearerOutsideTheRecord(s, {failure});
}

// One installation whose bound key has a live, ungated session of account A.
struct BootstrappedScenario {
  // The device has to be bound before the bootstrap, or the bootstrap would register it. The
  // variant used here does not require a vault unlock, so the session starts out ungated.
  BootstrappedScenario() {
    s.bindDevice(first);
    session = runToCompletion(
        first.runtime->bootstrapWithSupabaseAccessToken(kOwnerEmail, kAccessToken, std::string(kUserA)));
    s.noteBearer(session.sessionToken());
  }
  // The background purge, then a new start over the same stores.
  ZelvaneDeviceBoundSessionRuntime& purgeAndRestart() {
    // The purge finishes before the second start reads the stores. It leaves gate and closure set,
    // so the returned runtime comes up locked with the record still in place.
    runToCompletion(first.runtime->purgeEphemeralSecretsForBackground());
    return *s.start().runtime;
  }
  // Must stay the first member: members are initialised in declaration order, and the initialisers
  // of the next two use it.
  Z2Scenario s;
  Z2Scenario::Start& first = s.start();
  // Only an initial value; the constructor body replaces it with the session that the bootstrap
  // returns.
  ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(tokenFor(kUserA), s.scheduler.clock().now());
};

TEST(ZelvaneDeviceBoundSessionScenario, ABootstrapOfABoundKeyIssuesASessionAndAnotherEmailIsNotReused) {
  BootstrappedScenario b;
  Z2Scenario& s = b.s;
  EXPECT_EQ(s.routes.count(Step::registration), 0);
  EXPECT_EQ(s.routes.count(Step::sessionToken), 1);
  EXPECT_EQ(b.first.runtime->currentSession(), b.session);

  // The same account under another e-mail gets a session of its own.
  s.scheduler.advanceBy(std::chrono::seconds(5));
  // Changes nothing but the e-mail, so the second token request counted below can only come from
  // the address being part of the reuse condition.
  const ZelvaneRuntimeSession other = runToCompletion(
      b.first.runtime->bootstrapWithSupabaseAccessToken("second@example.com", kAccessToken, std::string(kUserA)));
  s.noteBearer(other.sessionToken());
  EXPECT_EQ(s.routes.count(Step::sessionToken), 2);
  // A different session id means a new family, not a continuation of the old one. There is one
  // record per account, so the new session takes the place of the first in the store.
  EXPECT_NE(other.sessionId(), b.session.sessionId());
  EXPECT_EQ(b.first.runtime->currentSession(), other);
  expectStored(s, {ZelvaneSessionPersistence::recordText(other, "second@example.com"), std::string(kUserA),
                   std::nullopt, std::nullopt});
  expectNoBearerOutsideTheRecord(s, {other.text(), b.session.text()});
}

// One rotation as the root runs it for a press: its turn of the session
// request order, the activity request in that turn, the rotated token
// installed, then the turn let go. Whether the rotation was installed.
QCoro::Task<bool> rotateAsTheRootDoes(ZelvaneDeviceBoundSessionRuntime* runtime, const ZelvaneApiClient* client,
                                      ZelvaneRuntimeSession session, UtcInstant at) {
  // The turn lives in this local until the coroutine returns, so it also covers the installation
  // of the new token. If it were let go after the answer, a waiting request could go out with the
  // old token. Runtime and client are plain pointers and must outlive the task.
  std::shared_ptr<ZelvaneSessionRequestOrder::Turn> turn = co_await runtime->enterSessionRotation();
  // The turn is handed along so that the activity request runs inside this rotation. Other session
  // requests wait for the rotation to end, and this one must not wait for itself.
  const ZelvaneSessionFamilyActionReceipt answer =
      co_await client->recordCurrentSessionHumanActivity(at, session.sessionToken(), session.userId(), turn);
  // An answer without a session means there is no rotated token to install. Returning here also
  // lets the turn go, so waiting requests continue with the token still held.
  if (!answer.session) co_return false;
  const std::shared_ptr<ZelvaneHumanActivityRotationReceipt> receipt =
      co_await runtime->replaceCurrentSessionAfterHumanActivityWithReceipt(session, *answer.session);
  co_return receipt->applied();
}

// A user route of the fake that keeps the bearer of every request it answers.
struct BearerProbe {
  // The route's handler captures this, so the probe has to stay where it is for as long as the
  // server may answer requests. A copy or a move would leave the route writing to the old object.
  explicit BearerProbe(FakeAppServer& server) {
    server.route("GET", "/v1/users/([^/]+)/probe", FakeAppServer::Access::session,
                 [this](const FakeAppServerRequest& request) {
                   // Called before the bearer is noted and before the answer is returned, so
                   // whatever it starts meets a request that is still in flight.
                   if (whileAnswering) whileAnswering();
                   // Reading the session without a check relies on the route being declared with
                   // session access.
                   bearers.push_back(request.session->token);
                   return FakeAppServer::json(200, Json::object());
                 });
  }
  static std::string path() { return "/v1/users/" + std::string(kUserA) + "/probe"; }
  std::vector<std::string> bearers;
  std::function<void()> whileAnswering;
};

// The server takes only the newest token of a family. A request (and the
// session of an action) started while the rotation is in flight, before
// the server answers it, waits for the rotation and carries the rotated
// token; a request handed the old token afterwards carries the new one too.
TEST(ZelvaneDeviceBoundSessionScenario, ARequestStartedDuringARotationWaitsForItAndCarriesTheRotatedToken) {
  BootstrappedScenario b;
  Z2Scenario& s = b.s;
  ZelvaneDeviceBoundSessionRuntime& runtime = *b.first.runtime;
  const ZelvaneApiClient& client = *b.first.client;
  BearerProbe probe(s.server);
  // These optionals keep the tasks started inside the hook alive after it returns, so they can be
  // awaited once the rotation is over.
  std::optional<QCoro::Task<Json>> request;
  std::optional<QCoro::Task<std::optional<ZelvaneRuntimeSession>>> taken;
  // Only starts the two tasks. Running either to completion here would never end: they wait for
  // the rotation, and the rotation waits for this hook to return.
  s.routes.holdOnce(Step::activity, [&] {
    request.emplace(client.requests().getJson(BearerProbe::path(), b.session.sessionToken()));
    taken.emplace(runtime.ensureBootstrapped());
  });
  // A later second: the rotated token's issue time differs from the first's.
  s.scheduler.advanceBy(std::chrono::seconds(5));
  EXPECT_TRUE(runToCompletion(rotateAsTheRootDoes(&runtime, &client, b.session, s.scheduler.clock().now())));
  const std::string rotated = s.routes.currentToken(b.session.sessionId());
  s.noteBearer(rotated);
  // Stops the test if the tokens are equal, because the checks below could then not tell a stale
  // bearer from the rotated one.
  ASSERT_NE(rotated, b.session.sessionToken());
  ASSERT_TRUE(request && taken);
  runToCompletion(std::move(*request));
  // The request was given the old token but the server saw the rotated one, so the bearer is
  // chosen when the request is sent and not when it is asked for.
  EXPECT_EQ(probe.bearers, std::vector<std::string>{rotated});
  const std::optional<ZelvaneRuntimeSession> session = runToCompletion(std::move(*taken));
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->sessionToken(), rotated);

  // Here no rotation is running any more. The caller still passes the old token, and the request
  // goes out with the current one of the same session.
  runToCompletion(client.requests().getJson(BearerProbe::path(), b.session.sessionToken()));
  EXPECT_EQ(probe.bearers, (std::vector<std::string>{rotated, rotated}));
  // Neither the waiting request nor the later one set off a rotation of its own.
  EXPECT_EQ(s.routes.count(Step::activity), 1);
}

// The other half of the one order: a rotation asked for while a request is
// in flight starts once that request is answered, so the server never
// rotates the token from under a request it has not answered yet.
TEST(ZelvaneDeviceBoundSessionScenario, ARotationStartsOnceTheRequestsInFlightAreAnswered) {
  BootstrappedScenario b;
  Z2Scenario& s = b.s;
  ZelvaneDeviceBoundSessionRuntime& runtime = *b.first.runtime;
  const ZelvaneApiClient& client = *b.first.client;
  BearerProbe probe(s.server);
  std::optional<QCoro::Task<bool>> rotation;
  // Optional so that "the hook never ran" stays distinct from "no rotation was running"; the
  // comparison with false below fails for an empty value.
  std::optional<bool> rotatingWhileAnswering;
  // Leaves at once if a rotation already exists, since replacing the task would destroy one that
  // is still running.
  probe.whileAnswering = [&] {
    if (rotation) return;
    rotation.emplace(rotateAsTheRootDoes(&runtime, &client, b.session, s.scheduler.clock().now()));
    // Asking for a turn is not the same as having it: the rotation has been requested on the line
    // above, yet the order must not report it as running while this request is unanswered.
    rotatingWhileAnswering = client.sessionRequestOrder()->rotating();
  };
  s.scheduler.advanceBy(std::chrono::seconds(5));
  runToCompletion(client.requests().getJson(BearerProbe::path(), b.session.sessionToken()));
  EXPECT_EQ(rotatingWhileAnswering, false);
  // The request went out before the rotation and kept the old token, which was still the newest
  // one when the server answered.
  EXPECT_EQ(probe.bearers, std::vector<std::string>{b.session.sessionToken()});
  ASSERT_TRUE(rotation);
  // With the request answered, the queued rotation gets its turn and can run to the end.
  EXPECT_TRUE(runToCompletion(std::move(*rotation)));
  EXPECT_EQ(s.routes.count(Step::activity), 1);
  const std::string rotated = s.routes.currentToken(b.session.sessionId());
  s.noteBearer(rotated);
  EXPECT_NE(rotated, b.session.sessionToken());
  ASSERT_TRUE(runtime.currentSession().has_value());
  EXPECT_EQ(runtime.currentSession()->sessionToken(), rotated);
}

TEST(ZelvaneDeviceBoundSessionScenario, AStepUpRefreshIssuesANewSessionForTheHeldDeviceAndKeepsTheGate) {
  BootstrappedScenario b;
  Z2Scenario& s = b.s;
  ZelvaneDeviceBoundSessionRuntime& runtime = *b.first.runtime;
  // Sets the gate on a session that had none, so the locked state after the refresh shows that the
  // refresh leaves an existing gate alone.
  runToCompletion(runtime.requireVaultUnlock(std::string(kUserA)));
  // The held session's expiry plays no part.
  s.scheduler.clock().set(b.session.leaseExpiresAt() + std::chrono::seconds(1));
  const ZelvaneRuntimeSession refreshed =
      runToCompletion(runtime.refreshWithSupabaseStepUp(kOwnerEmail, nullptr, kOtherAccessToken, std::string(kUserA)));
  s.noteBearer(refreshed.sessionToken());
  // Same device but a different token: the refresh goes through the device already held and
  // registers none.
  EXPECT_EQ(refreshed.deviceId(), b.session.deviceId());
  EXPECT_NE(refreshed.sessionToken(), b.session.sessionToken());
  EXPECT_TRUE(runtime.vaultLocked());
  EXPECT_TRUE(runtime.matchesRuntimeSession(refreshed, true));
  // The held session belongs to A, so a refresh for B is refused although it brings an access
  // token. The stored state checked next is still that of A's refreshed session.
  EXPECT_EQ(taskFailureText(runtime.refreshWithSupabaseStepUp(kOwnerEmail, nullptr, kAccessToken, std::string(kUserB))),
            "ZelvaneDeviceSessionConfigurationException: An active matching session and Supabase step-up are "
            "required");
  expectStored(
      s, {ZelvaneSessionPersistence::recordText(refreshed, kOwnerEmail), std::string(kUserA), true, std::nullopt});
  expectNoBearerOutsideTheRecord(s, {refreshed.text()});
}

TEST(ZelvaneDeviceBoundSessionScenario, APurgeIsGatedOverARestartAndTheLocalUnlockContinuesTheFamily) {
  BootstrappedScenario b;
  Z2Scenario& s = b.s;
  auto purge = b.first.runtime->purgeEphemeralSecretsForBackground();
  EXPECT_EQ(b.first.runtime->currentSession(), std::nullopt);  // at once, before any suspension
  runToCompletion(std::move(purge));
  // The purge empties memory but leaves the record text as it was. Gate and closure are both
  // written, unlike after an activation, which sets only the gate.
  const std::string sealed = ZelvaneSessionPersistence::recordText(b.session, kOwnerEmail);
  expectStored(s, {sealed, std::string(kUserA), true, true});

  Z2Scenario::Start& restarted = s.start();
  ZelvaneDeviceBoundSessionRuntime& runtime = *restarted.runtime;
  EXPECT_EQ(runToCompletion(runtime.ensureBootstrapped()), std::nullopt);
  EXPECT_TRUE(runtime.vaultLocked());
  EXPECT_TRUE(runtime.retainedLocalClosure());
  EXPECT_EQ(runtime.vaultUnlockOwnerUserId(), std::string(kUserA));

  // Moves time on without reaching the record's expiry, since the unlock below passes false and
  // would refuse an expired record.
  s.scheduler.advanceBy(std::chrono::seconds(30));
  const ZelvaneRuntimeSession continued =
      runToCompletion(runtime.restoreForLocalUnlock(false, kOwnerEmail, kAccessToken, std::string(kUserA)));
  s.noteBearer(continued.sessionToken());
  // Same family but a new token, which is what sets a continuation apart from a newly issued
  // session such as the one for a second e-mail.
  EXPECT_TRUE(continued.sameSessionFamily(b.session));
  EXPECT_NE(continued.sessionToken(), b.session.sessionToken());
  EXPECT_EQ(continued.sessionToken(), s.routes.currentToken(b.session.sessionId()));
  EXPECT_EQ(runtime.currentSession(), std::nullopt);  // still gated
  expectStored(s, {ZelvaneSessionPersistence::recordText(continued, kOwnerEmail), std::string(kUserA), true, true});

  // Unlocking takes the session that was just continued and lifts the gate alone. The closure flag
  // stays true in the stored state, so it must not be read as a sign that the vault is locked.
  ASSERT_TRUE(runToCompletion(runtime.markVaultUnlockedIfCurrent(continued)));
  EXPECT_EQ(runtime.currentSession(), continued);
  expectStored(
      s, {ZelvaneSessionPersistence::recordText(continued, kOwnerEmail), std::string(kUserA), std::nullopt, true});
  expectNoBearerOutsideTheRecord(s, {continued.text()});
}

TEST(ZelvaneDeviceBoundSessionScenario, AnExpiredRecordContinuesOnlyWhenAskedAndNeverWithoutTheFlag) {
  BootstrappedScenario b;
  Z2Scenario& s = b.s;
  ZelvaneDeviceBoundSessionRuntime& runtime = b.purgeAndRestart();
  // Far enough for the stored record to have expired, which leaves the flag in the first argument
  // to decide whether it may be continued.
  s.scheduler.advanceBy(std::chrono::seconds(901));
  // With false the refusal comes before any contact with the server, as the challenge count that
  // follows shows. The record is not used up either: the next call continues it.
  EXPECT_EQ(taskFailureText(runtime.restoreForLocalUnlock(false, kOwnerEmail, kAccessToken, std::string(kUserA))),
            "ZelvaneLocalUnlockUnavailableException: the persisted session cannot be continued");
  EXPECT_EQ(s.routes.count(Step::sessionChallenge), 1);  // only the bootstrap's
  const ZelvaneRuntimeSession continued =
      runToCompletion(runtime.restoreForLocalUnlock(true, std::nullopt, kAccessToken, std::string(kUserA)));
  s.noteBearer(continued.sessionToken());
  EXPECT_TRUE(continued.sameSessionFamily(b.session));
  // Without an e-mail the runtime's remembered one is used; this start
  // remembers none (its restore found the record expired), so none is stored.
  expectStored(s, {ZelvaneSessionPersistence::recordText(continued, std::nullopt), std::string(kUserA), true, true});
  expectNoBearerOutsideTheRecord(s, {continued.text()});
}

TEST(ZelvaneDeviceBoundSessionScenario, ARecordRewrittenDuringTheLocalUnlockStaysAndTheUnlockFails) {
  BootstrappedScenario b;
  Z2Scenario& s = b.s;
  ZelvaneDeviceBoundSessionRuntime& runtime = b.purgeAndRestart();
  // Stands for another writer's record: user, session, device and expiry times are those of the
  // held session and only the token differs. The record is therefore valid in itself and can be
  // told apart only by its text.
  const ZelvaneRuntimeSession peer(b.session.userId(), b.session.sessionId(), b.session.deviceId(), 1, "zelvane-api",
                                   "z1.cGVlcg.cmV3cml0dGVu", b.session.expiresAt(), b.session.leaseExpiresAt());
  s.noteBearer(peer.sessionToken());
  const std::string rewritten = ZelvaneSessionPersistence::recordText(peer, kOwnerEmail);
  // The record changes while the token request is being served, after the unlock has chosen what
  // to continue and before it stores the result.
  s.routes.holdOnce(Step::sessionToken, [&] { s.stores.secure->entries[kRecordKeyA] = rewritten; });
  s.scheduler.advanceBy(std::chrono::seconds(30));
  const std::string failure =
      taskFailureText(runtime.restoreForLocalUnlock(false, kOwnerEmail, kAccessToken, std::string(kUserA)));
  EXPECT_EQ(failure, "Bad state: Sealed continuation changed before persistence");
  // The runtime does not take over the other writer's session either. The unlock fails with
  // nothing installed, and the rewritten record stays instead of being overwritten by the newly
  // issued token.
  EXPECT_FALSE(runtime.matchesRuntimeSession(peer, true));
  expectStored(s, {rewritten, std::string(kUserA), true, true});
  expectNoBearerOutsideTheRecord(s, {failure});
}

TEST(ZelvaneDeviceBoundSessionScenario, ARunningCleanupParksEnsureBootstrappedUntilItCompletes) {
  BootstrappedScenario b;
  Z2Scenario& s = b.s;
  ZelvaneDeviceBoundSessionRuntime& runtime = *b.first.runtime;
  // Read before the cleanup begins, because the same value is needed twice: to start the cleanup
  // and later to prove that it still owns the runtime.
  const std::int64_t revision = runtime.sessionRevision();
  EXPECT_EQ(runToCompletion(runtime.beginInvalidatedAuthenticationCleanup(revision - 1, std::string(kUserA))),
            std::nullopt);  // a stale revision
  const std::optional<std::int64_t> cleanup =
      runToCompletion(runtime.beginInvalidatedAuthenticationCleanup(revision, std::string(kUserA)));
  ASSERT_TRUE(cleanup.has_value());
  EXPECT_EQ(runtime.currentSession(), std::nullopt);
  // Ownership is tied to the cleanup's id, the revision it started from and the account; the next
  // line changes only the account and is refused.
  EXPECT_TRUE(runtime.invalidatedAuthenticationCleanupStillOwnsRuntime(*cleanup, revision, kUserA));
  EXPECT_FALSE(runtime.invalidatedAuthenticationCleanupStillOwnsRuntime(*cleanup, revision, kUserB));
  // Taken after the cleanup has begun. The comparison near the end then shows that completing a
  // cleanup does not advance the generation again.
  const std::int64_t generation = runtime.lifecycleGeneration();

  // The calls are observed and not run to completion, since they cannot finish before the cleanup
  // is completed further down in this same function.
  auto parked = observe(runtime.ensureBootstrapped());
  auto parkedBootstrap =
      observe(runtime.bootstrapWithSupabaseAccessToken(kOwnerEmail, kAccessToken, std::string(kUserA)));
  // Lets all work that is ready run first, so a task that is not done afterwards is really parked
  // and not merely waiting to be scheduled.
  s.scheduler.settle();
  EXPECT_FALSE(parked->done);
  EXPECT_FALSE(parkedBootstrap->done);
  // An id that does not match the running cleanup is ignored, so a late completion of some other
  // cleanup cannot release the parked callers.
  runtime.completeInvalidatedAuthenticationCleanup(*cleanup + 1, kUserA);  // not the running one
  s.scheduler.settle();
  EXPECT_FALSE(parked->done);

  // With the right id and account both parked calls go on: the first runs its restore, and the
  // second begins its bootstrap again from the start.
  runtime.completeInvalidatedAuthenticationCleanup(*cleanup, kUserA);
  s.scheduler.settle();
  ASSERT_TRUE(parked->done);
  EXPECT_EQ(parked->error, nullptr);
  // Restored under the new generation: the cleanup's durable gate holds it back.
  EXPECT_EQ(*parked->value, std::nullopt);
  EXPECT_EQ(runtime.lifecycleGeneration(), generation);
  EXPECT_TRUE(runtime.vaultLocked());
  EXPECT_TRUE(runtime.matchesRuntimeSession(b.session, true));
  // The parked bootstrap started over and reuses the restored session, gate and all.
  ASSERT_TRUE(parkedBootstrap->done);
  EXPECT_EQ(parkedBootstrap->error, nullptr);
  EXPECT_EQ(parkedBootstrap->value, b.session);
  // The one token request is the one made while setting up the scenario, so the parked bootstrap
  // needed no exchange.
  EXPECT_EQ(s.routes.count(Step::sessionToken), 1);
  // A cleanup leaves the gate but no closure flag, whereas the background purge leaves both.
  expectStored(
      s, {ZelvaneSessionPersistence::recordText(b.session, kOwnerEmail), std::string(kUserA), true, std::nullopt});
  expectNoBearerOutsideTheRecord(s, {b.session.text()});
}

}  // namespace
}  // namespace zelvane
