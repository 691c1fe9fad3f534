// Account closure: the records, the three signed-in calls with their step-up
// header and the public receipt-status query, against the fake app server.
#include "app/api/account/zelvane_account_closure_endpoints.h"

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "tests/support/app_server/fake_account_routes.h"

namespace zelvane {
namespace {

using Access = FakeAppServer::Access;
constexpr const char* kUser = FakeAccountRoutes::kUser;
constexpr char kStepUp[] = "eyJhbGciOiJIUzI1NiJ9.step-up.access";
constexpr char kChallengeId[] = "challenge-1";

template <typename Read>
std::string readFailure(Read read, const char* text) {
  try {
    read(Json::parse(text));
  } catch (const ZelvaneException& e) {
    return e.text();
  }
  return "no failure";
}

TEST(AccountClosureRecordsTest, ReadersAndTheirRefusals) {
  EXPECT_EQ(AccountClosureStepUpChallenge::fromJson(Json::parse(R"({"email_required":false,"challenge_id":7})")),
            (AccountClosureStepUpChallenge{false, std::nullopt}));
  EXPECT_EQ(AccountClosureStepUpChallenge::fromJson(Json::parse(R"({"email_required":true,"challenge_id":"c"})")),
            (AccountClosureStepUpChallenge{true, "c"}));
  EXPECT_EQ(readFailure(AccountClosureStepUpChallenge::fromJson, R"({"email_required":true})"),
            "FormatException: API response field \"challenge_id\" must be a non-empty string");
  EXPECT_EQ(readFailure(AccountClosureStepUpChallenge::fromJson, R"({"challenge_id":"c"})"),
            "FormatException: API response field \"email_required\" must be a boolean");
  EXPECT_EQ(readFailure(AccountClosureStepUpToken::fromJson, R"({"step_up_token":""})"),
            "FormatException: API response field \"step_up_token\" must be a non-empty string");
  EXPECT_EQ(readFailure(AccountClosureReceipt::fromJson, R"({"purge_pending":true})"),
            "FormatException: API response field \"closed_at\" must be a non-empty string");
  EXPECT_EQ(readFailure(AccountClosureReceipt::fromJson, R"({"closed_at":"2024-05-01T08:00:00Z","purge_pending":1})"),
            "FormatException: API response field \"purge_pending\" must be a boolean");
  EXPECT_TRUE(
      AccountClosureReceipt::fromJson(Json::parse(R"({"closed_at":"2024-05-01T08:00:00Z","purge_pending":true})"))
          .purgePending);

  // The closure step-up token is a secret.
  AccountClosureStepUpToken token{"secret-step-up"};
  EXPECT_EQ(token.text(), "AccountClosureStepUpToken(<redacted>)");
}

TEST(ZelvaneAccountClosureEndpointsTest, SignedInCallsCarryTheStepUpToken) {
  const std::string closure = FakeAccountRoutes::userPath() + "/account-closure";
  struct Case {
    std::string name;
    std::string path;
    std::string answer;
    std::function<QCoro::Task<void>(const ZelvaneApiClient&, std::string token)> call;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"challenge", closure + "/step-up-challenge", R"({"email_required":true,"challenge_id":"challenge-1"})",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
         AccountClosureStepUpChallenge challenge = co_await c.createAccountClosureStepUpChallenge(t, kStepUp, kUser);
         EXPECT_EQ(challenge.challengeId, kChallengeId);
       },
       "{}"},
      {"challenge with a new code", closure + "/step-up-challenge", R"({"email_required":false})",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
         AccountClosureStepUpChallenge challenge =
             co_await c.createAccountClosureStepUpChallenge(t, kStepUp, kUser, true);
         EXPECT_FALSE(challenge.emailRequired);
       },
       R"({"new_code":true})"},
      {"verify", closure + "/step-up-challenge/verify", R"({"step_up_token":"closure-token"})",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
         AccountClosureStepUpToken token =
             co_await c.verifyAccountClosureStepUpChallenge(" challenge-1 ", " 123456 ", t, kStepUp, kUser);
         EXPECT_EQ(token.stepUpToken, "closure-token");
       },
       R"({"challenge_id":"challenge-1","code":"123456"})"},
      {"close", closure, R"({"closed_at":"2024-05-01T08:00:00Z","purge_pending":true})",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
         AccountClosureReceipt receipt =
             co_await c.closeOwnAccount(" receipt key ", t, kStepUp, std::string(" closure-token "), kUser);
         EXPECT_TRUE(receipt.purgePending);
       },
       R"({"step_up_token":"closure-token","closure_receipt_key":" receipt key "})"},
      {"close with neither", closure, R"({"closed_at":"2024-05-01T08:00:00Z","purge_pending":false})",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
         AccountClosureReceipt receipt = co_await c.closeOwnAccount(std::nullopt, t, kStepUp, std::nullopt, kUser);
         EXPECT_FALSE(receipt.purgePending);
       },
       "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAccountRoutes h;
    h.answer("POST", c.path, Access::session, LoopbackHttpResponse::text(200, c.answer, "application/json"));
    const ZelvaneApiClient& client = h.client;
    runToCompletion(c.call(client, h.token));
    const FakeAppServerRecord& record = h.lastRecord();
    EXPECT_EQ(record.request.method, "POST");
    EXPECT_EQ(record.request.target, c.path);
    EXPECT_TRUE(record.proofVerified);
    EXPECT_EQ(record.request.header("authorization"), "Bearer " + h.token);
    EXPECT_EQ(record.request.header("x-zelvane-supabase-step-up-authorization"), std::string("Bearer ") + kStepUp);
    EXPECT_EQ(h.lastBody(), c.body);
  }
}

TEST(ZelvaneAccountClosureEndpointsTest, LocalRulesFailBeforeAnythingIsSent) {
  const std::string upper = "6F1C2A34-8B7D-4E21-9C3F-0A1B2C3D4E5F";
  struct Case {
    std::function<QCoro::Task<void>(const ZelvaneApiClient&, std::string token, std::string upper)> call;
    std::string failure;
  };
  const Case cases[] = {
      {[](const ZelvaneApiClient& c, std::string t, std::string u) -> QCoro::Task<void> {
         co_await c.createAccountClosureStepUpChallenge(t, kStepUp, u);
       },
       "FormatException: userId must be a canonical lowercase UUID."},
      {[](const ZelvaneApiClient& c, std::string t, std::string u) -> QCoro::Task<void> {
         co_await c.verifyAccountClosureStepUpChallenge(kChallengeId, "1", t, kStepUp, u);
       },
       "FormatException: userId must be a canonical lowercase UUID."},
      {[](const ZelvaneApiClient& c, std::string t, std::string u) -> QCoro::Task<void> {
         co_await c.closeOwnAccount(std::nullopt, t, kStepUp, std::nullopt, u);
       },
       "FormatException: userId must be a canonical lowercase UUID."},
      {[](const ZelvaneApiClient& c, std::string t, std::string) -> QCoro::Task<void> {
         co_await c.verifyAccountClosureStepUpChallenge(" ", "123456", t, kStepUp, kUser);
       },
       "Invalid argument(s) (challengeId): challengeId must not be empty"},
      {[](const ZelvaneApiClient& c, std::string t, std::string) -> QCoro::Task<void> {
         co_await c.verifyAccountClosureStepUpChallenge(kChallengeId, " \n ", t, kStepUp, kUser);
       },
       "Invalid argument(s) (code): code must not be empty"},
      {[](const ZelvaneApiClient& c, std::string t, std::string) -> QCoro::Task<void> {
         co_await c.closeOwnAccount(std::string("key"), t, kStepUp, std::string("  "), kUser);
       },
       "Invalid argument(s) (stepUpToken): stepUpToken must not be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    FakeAccountRoutes h;
    h.answer("POST", ".*", Access::session, FakeAppServer::json(200, Json::object()));
    const ZelvaneApiClient& client = h.client;
    EXPECT_EQ(failureTextOf(c.call(client, h.token, upper)), c.failure);
    EXPECT_EQ(h.requestCount(), 0u);
  }
}

TEST(ZelvaneAccountClosureEndpointsTest, ReceiptStatusIsAPublicQuery) {
  const std::string path = "/v1/closure-receipts/status";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"status":"recorded"})", "true"},
      {R"({"status":"not_recorded"})", "false"},
      {R"({"status":"pending"})", "FormatException: Unexpected closure receipt status."},
      {R"({"status":" recorded"})", "FormatException: Unexpected closure receipt status."},
      {R"({"status":true})", "FormatException: Unexpected closure receipt status."},
      {R"({})", "FormatException: Unexpected closure receipt status."},
  };
  for (const auto& [answer, outcome] : cases) {
    SCOPED_TRACE(answer);
    FakeAccountRoutes h;
    h.answer("POST", path, Access::open, LoopbackHttpResponse::text(200, answer, "application/json"));
    std::string actual;
    {
      // The query outlives the client it was taken from.
      ZelvaneClosureReceiptRecordedQuery query = h.client.closureReceiptRecordedQuery();
      try {
        actual = runToCompletion(query("fingerprint-1")) ? "true" : "false";
      } catch (const ZelvaneException& e) {
        actual = e.text();
      }
    }
    EXPECT_EQ(actual, outcome);
    const FakeAppServerRecord& record = h.lastRecord();
    EXPECT_EQ(record.request.target, path);
    EXPECT_FALSE(record.request.header("authorization"));
    EXPECT_FALSE(record.request.header("x-zelvane-proof-signature"));
    EXPECT_EQ(h.lastBody(), R"({"closure_receipt_fingerprint":"fingerprint-1"})");
  }

  FakeAccountRoutes h;
  h.answer("POST", path, Access::open, FakeAppServer::error(503, "closure_receipts_unavailable"));
  const ZelvaneApiClient& client = h.client;
  auto query = [](const ZelvaneApiClient& c) -> QCoro::Task<void> { co_await c.closureReceiptRecorded("f"); };
  EXPECT_EQ(failureTextOf(query(client)),
            "ZelvaneApiException(503) /v1/closure-receipts/status: closure_receipts_unavailable");
}

}  // namespace
}  // namespace zelvane
