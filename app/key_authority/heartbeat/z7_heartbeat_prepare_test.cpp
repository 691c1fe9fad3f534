// The heartbeat prepare against a scripted app server on virtual time: how
// many sends, when, with which credentials, and how a failed prepare is
// classified.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/key_authority/heartbeat/z7_heartbeat_api_boundary.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/platform/http_client.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr char kOperation[] = "3f000000-0000-4000-8000-000000000101";
constexpr char kIdempotency[] = "3f000000-0000-4000-8000-000000000102";

// One scripted answer to a prepare send.
struct PrepareAnswer {
  // Virtual time that passes between the recorded send and its answer; a value above the
  // boundary's limit for one send makes that send time out.
  Duration takes = 0s;
  std::exception_ptr failure;  // none: a prepared heartbeat
};

// Default message and path are the ones the expected texts in the cases are built with, so
// changing them here alone breaks those comparisons.
std::exception_ptr apiFailure(int status, std::string message = "refused") {
  return std::make_exception_ptr(ZelvaneApiException(status, std::move(message), "/v1/heartbeats"));
}

// Plays the app server for one case. It issues a challenge, signs it with filler bytes, and
// answers prepare sends from a script while recording when each arrived and with which tokens. The
// public fields are set before the run and read after it.
class PrepareServer final : public test::UnusedZ7AppServer {
 public:
  explicit PrepareServer(VirtualScheduler& scheduler) : scheduler_(scheduler) {}

  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain> chain, std::string, std::optional<std::string>,
      std::string) override {
    // Recorded before the challenge is built, so the requested access chain can be checked even
    // when a later step fails.
    chains.push_back(chain);
    test::DeviceChallengeFields fields;
    fields.purpose = "key_authority";
    fields.extended = true;
    fields.emailConfirmationRequired = emailRequired;
    fields.expiresInSeconds = challengeSeconds;
    co_return ZelvaneDeviceAuthorizationChallenge::fromJson(test::signedDeviceChallengeJson(fields));
  }
  QCoro::Task<std::string> signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge, std::string) override {
    if (signingFails) throw StateError("device key unavailable");
    // Any 64 bytes will do here, since this server does not check signatures; they encode to 86
    // characters without padding.
    co_return base64UrlEncodeUnpadded(Bytes(64, 0x52));
  }

  QCoro::Task<ZelvaneZ7PreparedHeartbeat> prepareZ7Heartbeat(ZelvaneZ7PrepareHeartbeatRequest request,
                                                             std::string sessionToken,
                                                             std::optional<std::string> stepUpAccessToken,
                                                             std::string) override {
    // Taken before the answer's delay, so a slow answer moves only the sends after it and not its
    // own entry.
    sendsAtMs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(scheduler_.elapsed()).count());
    // Uses the same "session/step-up" form as the list of issued credentials in runPrepareCase,
    // which lets the two be compared directly.
    tokens.push_back(sessionToken + "/" + stepUpAccessToken.value_or("none"));
    codes.push_back(request.emailOtp().value_or("none"));
    // Once the script has run out, further sends are answered at once with a prepared heartbeat.
    // The answer is copied because the front entry is removed before the copy is used.
    PrepareAnswer answer = answers.empty() ? PrepareAnswer{} : answers.front();
    if (!answers.empty()) answers.pop_front();
    if (answer.takes > 0s) co_await scheduler_.sleepFor(answer.takes);
    if (answer.failure) std::rethrow_exception(answer.failure);
    ZelvaneZ7PreparedHeartbeat prepared;
    // Echoes the request's operation id, which runPrepareCase compares to see that the answer
    // belongs to its own request.
    prepared.operationId = request.operationId();
    co_return prepared;
  }

  std::deque<PrepareAnswer> answers;
  std::vector<std::int64_t> sendsAtMs;
  std::vector<std::string> tokens;
  std::vector<std::string> codes;
  std::vector<std::optional<ZelvaneKeyAuthorityAccessChain>> chains;
  bool emailRequired = false;
  bool signingFails = false;
  std::int64_t challengeSeconds = 3600;

 private:
  // Only a reference, so the scheduler must outlive the server; runPrepareCase declares it first
  // for that reason.
  VirtualScheduler& scheduler_;
};

// The cases fill these members by position and leave out trailing ones, so a new member belongs at
// the end, with a default.
struct PrepareCase {
  const char* title;
  std::vector<PrepareAnswer> answers;
  std::string outcome;  // "prepared", "not started: <phase>: <cause>" or the failure's text
  // Expected start of each send in virtual milliseconds. With sends cut off at 90 s and waits of 1
  // s and 3 s, the second starts at 90 + 1 = 91 s and the third at 91 + 90 + 3 = 184 s.
  std::vector<std::int64_t> sendsAtMs;
  // Counts the refresher calls that returned credentials; a call that throws is not included.
  int beforeSendCalls = 0;
  bool refresherFailsAtCall = false;
  int refresherFailingCall = 0;  // 1-based
  bool emailRequired = false;
  bool signingFails = false;
  // A lifetime of 1 s is over by the time the first retry would start at 1000 ms, which leaves a
  // single send.
  std::int64_t challengeSeconds = 3600;
};

// Turns a failure into the text form the cases use. The not-started type is caught first because
// it is also a ZelvaneException and would otherwise lose its phase and cause. A null cause reads
// "none", and a failure of another family passes on to the caller.
std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Z7HeartbeatNotStartedException& e) {
    const std::string phase = e.phase() == Z7HeartbeatNotStartedPhase::preSend ? "preSend" : "definitiveRejection";
    std::string cause = "none";
    try {
      if (e.cause()) std::rethrow_exception(e.cause());
    } catch (const ZelvaneException& c) {
      cause = c.text();
    }
    return "not started: " + phase + ": " + cause;
  } catch (const ZelvaneException& e) {
    return e.text();
  }
}

// Runs one case from start to end: scripts the server, sends the prepare through a real boundary
// on virtual time, then compares outcome, send times and credentials.
void runPrepareCase(const PrepareCase& c) {
  SCOPED_TRACE(c.title);
  VirtualScheduler scheduler(SystemClock().now());
  auto server = std::make_shared<PrepareServer>(scheduler);
  server->answers.assign(c.answers.begin(), c.answers.end());
  server->emailRequired = c.emailRequired;
  server->signingFails = c.signingFails;
  server->challengeSeconds = c.challengeSeconds;
  Z7HeartbeatApiBoundary boundary(server, scheduler.clock(), scheduler);

  // Shared pointers because the refresher may be copied along with the request; all copies then
  // count into the same objects that are read after the run.
  auto calls = std::make_shared<int>(0);
  auto beforeSend = std::make_shared<int>(0);
  auto issued = std::make_shared<std::vector<std::string>>();
  const bool fails = c.refresherFailsAtCall;
  const int failingCall = c.refresherFailingCall;
  Z7HeartbeatPrepareRequest request;
  request.accessChainMode = ZelvaneAccessChainMode::prefer;
  request.credentialRefresher = [calls, beforeSend, issued, fails,
                                 failingCall]() -> QCoro::Task<std::optional<Z7HeartbeatRunCredentials>> {
    ++*calls;
    // Thrown before anything is counted as issued, so a failed refresh adds neither a call nor a
    // token pair to the expectations.
    if (fails && *calls == failingCall) throw StateError("credentials unavailable");
    ++*beforeSend;
    // Call n issues "session-n/step-up-n", so a send that reused an older pair shows up as a
    // mismatch.
    issued->push_back("session-" + std::to_string(*calls) + "/step-up-" + std::to_string(*calls));
    co_return Z7HeartbeatRunCredentials{"session-" + std::to_string(*calls), "step-up-" + std::to_string(*calls),
                                        std::nullopt, std::nullopt};
  };
  request.emailOtpResolver = [](ZelvaneDeviceAuthorizationChallenge) -> QCoro::Task<std::optional<std::string>> {
    co_return std::optional<std::string>("123456");
  };
  request.expectedReleaseGeneration = 4;
  request.heartbeatFrequencyDays = 30;
  request.idempotencyKey = kIdempotency;
  request.operationId = kOperation;
  // The starting tokens are numbered 0 and are never issued by the refresher, so a send that used
  // them instead of refreshed ones would fail the token comparison.
  request.sessionToken = "session-0";
  request.stepUpAccessToken = "step-up-0";
  request.userId = test::kApiUser;

  std::string outcome;
  try {
    // Waits and timeouts pass on the virtual clock, so even the case of three 90 s limits takes no
    // real waiting.
    const ZelvaneZ7PreparedHeartbeat prepared = scheduler.runTaskUntilIdle(boundary.prepareHeartbeat(request));
    outcome = prepared.operationId == kOperation ? "prepared" : "prepared another operation";
  } catch (...) {
    outcome = describe(std::current_exception());
  }
  EXPECT_EQ(outcome, c.outcome);
  EXPECT_EQ(server->sendsAtMs, c.sendsAtMs);
  EXPECT_EQ(*beforeSend, c.beforeSendCalls);
  // Every send carries the credentials its own refresh resolved.
  EXPECT_EQ(server->tokens, *issued);
  // Signing failures are left out of this check. The ASSERT returns before the scope is read from
  // an empty optional.
  if (!c.signingFails && !server->chains.empty()) {
    ASSERT_TRUE(server->chains.front().has_value());
    EXPECT_EQ(server->chains.front()->scope, ZelvaneKeyAuthorityChainScope::heartbeat);
  }
}

// The classification depends on earlier sends too. A 404 on the first send is a definitive
// rejection, but a 400 after a 408 is passed on as itself, because the first request may have been
// carried out. A rejected email code is a refusal and leaves nothing open.
TEST(Z7HeartbeatPrepareTest, SendsAndClassifiesAsTheServerAnswers) {
  const std::string unavailable = ZelvaneApiException(503, "refused", "/v1/heartbeats").text();
  // Ambiguous failures are retried after 1 s and then 3 s, which gives sends at 0, 1000 and 4000
  // ms. A rejected email code is followed by a new send at once and uses up none of those waits,
  // so that case has sends at 0, 0, 1000 and 4000 ms.
  const std::vector<PrepareCase> cases = {
      {"the first send is prepared", {{}}, "prepared", {0}, 1},
      {"a 404 first is a definitive rejection",
       {{0s, apiFailure(404)}},
       "not started: definitiveRejection: " + ZelvaneApiException(404, "refused", "/v1/heartbeats").text(),
       {0},
       1},
      {"503 three times gives three sends 1 s and 3 s apart, then the 503",
       {{0s, apiFailure(503)}, {0s, apiFailure(503)}, {0s, apiFailure(503)}},
       unavailable,
       {0, 1000, 4000},
       3},
      {"a 503 then success", {{0s, apiFailure(503)}, {}}, "prepared", {0, 1000}, 2},
      {"408 then 400 gives the 400 itself",
       {{0s, apiFailure(408)}, {0s, apiFailure(400)}},
       ZelvaneApiException(400, "refused", "/v1/heartbeats").text(),
       {0, 1000},
       2},
      {"a 429 then a network failure then a 500 is open",
       {{0s, apiFailure(429)},
        {0s, std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::connectionFailed, "reset"))},
        {0s, apiFailure(500)}},
       ZelvaneApiException(500, "refused", "/v1/heartbeats").text(),
       {0, 1000, 4000},
       3},
      {"each send is bounded by 90 s",
       {{100s, nullptr}, {100s, nullptr}, {100s, nullptr}},
       AsyncTimeoutException(90s).text(),
       {0, 91000, 184000},
       3},
      {"a malformed answer leaves the outcome open",
       {{0s, std::make_exception_ptr(FormatException("Z7 heartbeat response is invalid."))}},
       FormatException("Z7 heartbeat response is invalid.").text(),
       {0},
       1},
      {"an expired challenge stops the sends after the first ambiguous failure",
       {{0s, apiFailure(503)}, {}},
       unavailable,
       {0},
       1,
       false,
       0,
       false,
       false,
       1},
      {"a refresher failure before the first send is not started, before sending",
       {{}},
       "not started: preSend: Bad state: credentials unavailable",
       {},
       0,
       true,
       1},
      {"a refresher failure after an ambiguous send passes on as it is",
       {{0s, apiFailure(503)}},
       "Bad state: credentials unavailable",
       {0},
       1,
       true,
       2},
      {"a failed device signature is not started, before sending",
       {},
       "not started: preSend: Bad state: device key unavailable",
       {},
       0,
       false,
       0,
       false,
       true},
      {"a rejected code, then a refresher failure: the earlier send makes it a definitive rejection",
       {{0s, apiFailure(403, "email_confirmation_rejected")}},
       "not started: definitiveRejection: Bad state: credentials unavailable",
       {0},
       1,
       true,
       2,
       true},
      {"a rejected code, then a 503: open",
       {{0s, apiFailure(403, "email_confirmation_rejected")},
        {0s, apiFailure(503)},
        {0s, apiFailure(503)},
        {0s, apiFailure(503)}},
       unavailable,
       {0, 0, 1000, 4000},
       4,
       false,
       0,
       true},
  };
  for (const auto& c : cases) runPrepareCase(c);
}

}  // namespace
}  // namespace zelvane
