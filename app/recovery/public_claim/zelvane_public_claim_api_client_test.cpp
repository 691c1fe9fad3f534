// The public claim client against the fake app server over the platform
// HTTP client: what it sends (no authorization, the empty object), what it
// refuses before sending, and how each answer ends.
#include "app/recovery/public_claim/zelvane_public_claim_api_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/platform/http_client.h"
#include "tests/support/app_server/claim/fake_claim_resend_routes.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {
namespace {

// The same id in both hex cases, so comparing it with what the server received shows whether the
// case was kept.
constexpr char kId[] = "3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b";
constexpr char kUpper[] = "3F2A1B4C-5D6E-4F70-8A9B-0C1D2E3F4A5B";

std::string resendPath(const std::string& id) { return "/v1/beneficiary-claim-sessions/" + id + "/resend"; }

// The members build on one another in declaration order: the HTTP client needs the scheduler, the
// routes need the server, and the default client needs http and the server's base URL. Moving one
// above what it uses would read an unconstructed member. gtest makes a new fixture for each test,
// so no records carry over.
struct ClaimClientTest : ::testing::Test {
  ZelvanePublicClaimApiClient clientFor(const std::string& baseUrl) {
    return ZelvanePublicClaimApiClient(ZelvaneApiConfig::fromSetting(baseUrl), http);
  }
  // The text of the failure of one request, "" when it succeeded.
  std::string failureOf(ZelvanePublicClaimApiClient& client, const std::string& id) {
    // Only ZelvaneException is turned into text; another exception type escapes and fails the
    // test.
    try {
      runToCompletion(client.requestReplacementLink(id));
    } catch (const ZelvaneException& e) {
      return e.text();
    }
    return "";
  }

  SystemClock clock;
  RealScheduler scheduler;
  // Shared by the clients of clientFor; closing one of them drops only its own reference.
  std::shared_ptr<HttpClient> http = std::make_shared<QtHttpClient>(scheduler);
  FakeAppServer server{clock};
  FakeClaimResendRoutes routes{server};
  ZelvanePublicClaimApiClient client = clientFor(server.baseUrl());
};

TEST_F(ClaimClientTest, SendsTheEmptyObjectWithoutAuthorization) {
  EXPECT_EQ(failureOf(client, kId), "");
  // ASSERT stops the test here, since back() on an empty list is undefined.
  ASSERT_EQ(server.records().size(), 1u);
  const LoopbackHttpRequest& sent = server.records().back().request;
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, resendPath(kId));
  EXPECT_EQ(textOf(sent.body), "{}");
  EXPECT_EQ(sent.header("accept"), std::optional<std::string>("application/json"));
  EXPECT_EQ(sent.header("content-type"), std::optional<std::string>("application/json"));
  // Checks name patterns instead of the full header list, so other headers added by the transport
  // do not break the test.
  for (const std::string& name : sent.headerNames()) {
    EXPECT_EQ(name.find("authorization"), std::string::npos) << name;
    EXPECT_EQ(name.find("proof"), std::string::npos) << name;
    EXPECT_FALSE(name.starts_with("x-zelvane")) << name;
  }
  EXPECT_EQ(routes.resends(), std::vector<std::string>{kId});
}

TEST_F(ClaimClientTest, AnUpperCaseIdIsSentAsWrittenTrimmed) {
  // The blanks at both ends go; the 36 characters between them reach the server unchanged, upper
  // case included.
  EXPECT_EQ(failureOf(client, std::string(" \t") + kUpper + "\n"), "");
  EXPECT_EQ(routes.resends(), std::vector<std::string>{kUpper});
}

TEST_F(ClaimClientTest, TheBasePathGoesInFrontOfTheRequestPath) {
  // The trailing slash of "/api/" and the leading one of the request path end up as one, giving
  // "/api/v1/...". The exception text below names the path without "/api", because the client
  // hands fromResponse its own path and not the target's.
  ZelvanePublicClaimApiClient based = clientFor(server.baseUrl() + "/api/");
  // The fake serves no base path: the request is an unknown route there.
  EXPECT_EQ(failureOf(based, kId), "ZelvanePublicClaimApiException(404) " + resendPath(kId) + ": not_found");
  ASSERT_FALSE(server.records().empty());
  EXPECT_EQ(server.records().back().request.target, "/api" + resendPath(kId));
}

TEST_F(ClaimClientTest, RefusesBeforeSendingWithoutAConfigurationOrAUuid) {
  // The id is valid in both configuration cases, so the failure can only come from the
  // configuration.
  ZelvanePublicClaimApiClient unconfigured = clientFor("");
  EXPECT_EQ(failureOf(unconfigured, kId), "ZelvaneApiConfigurationException: ZELVANE_API_BASE_URL is required");
  ZelvanePublicClaimApiClient cleartext = clientFor("http://claims.example.com");
  EXPECT_EQ(failureOf(cleartext, kId),
            "ZelvaneApiConfigurationException: ZELVANE_API_BASE_URL must use https outside loopback or Tailscale "
            "development");
  // In turn: nothing, too short, 37 characters, a slash where the first hyphen belongs, and a
  // valid id behind "../".
  for (const std::string& id : {std::string(""), std::string("abc"), std::string(kId) + "0",
                                std::string("3f2a1b4c/5d6e-4f70-8a9b-0c1d2e3f4a5b"), std::string("../") + kId}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(failureOf(client, id), "FormatException: Session id must be a UUID");
  }
  EXPECT_TRUE(server.records().empty());
}

TEST_F(ClaimClientTest, EachAnswerEndsAsTheServerMeantIt) {
  struct Answer {
    const char* name;
    LoopbackHttpResponse response;
    std::string failure;
  };
  const std::string path = resendPath(kId);
  // A refused status whose body has no usable "error" falls back to "HTTP <status>". The 2xx cases
  // show that the status alone is not enough. The repeated member counts as no object because the
  // parser rejects the whole text.
  const std::vector<Answer> answers = {
      {"accepted with 200", LoopbackHttpResponse::text(200, R"({"accepted": true})", "application/json"), ""},
      {"404 with a padded error", FakeAppServer::error(404, "  claim_session_gone \n"),
       "ZelvanePublicClaimApiException(404) " + path + ": claim_session_gone"},
      {"404 with a blank error", FakeAppServer::error(404, "   "),
       "ZelvanePublicClaimApiException(404) " + path + ": HTTP 404"},
      {"409 whose error is no text", LoopbackHttpResponse::text(409, R"({"error": 7})", "application/json"),
       "ZelvanePublicClaimApiException(409) " + path + ": HTTP 409"},
      {"500 with a body that is not JSON", LoopbackHttpResponse::text(500, "<html>upstream down</html>", "text/html"),
       "ZelvanePublicClaimApiException(500) " + path + ": HTTP 500"},
      {"302 is not followed", LoopbackHttpResponse::redirect(302, "https://elsewhere.example/"),
       "ZelvanePublicClaimApiException(302) " + path + ": HTTP 302"},
      {"a second member beside accepted",
       LoopbackHttpResponse::text(202, R"({"accepted": true, "session": "x"})", "application/json"),
       "FormatException: Invalid claim resend response"},
      {"the text true", LoopbackHttpResponse::text(202, R"({"accepted": "true"})", "application/json"),
       "FormatException: Invalid claim resend response"},
      {"accepted false", LoopbackHttpResponse::text(202, R"({"accepted": false})", "application/json"),
       "FormatException: Invalid claim resend response"},
      {"the empty object", LoopbackHttpResponse::text(202, "{}", "application/json"),
       "FormatException: Invalid claim resend response"},
      {"a JSON array", LoopbackHttpResponse::text(202, R"([{"accepted": true}])", "application/json"),
       "FormatException: Public claim API response must be an object"},
      {"no JSON", LoopbackHttpResponse::text(202, "accepted", "text/plain"),
       "FormatException: Public claim API response must be an object"},
      {"a repeated member",
       LoopbackHttpResponse::text(202, R"({"accepted": true, "accepted": true})", "application/json"),
       "FormatException: Public claim API response must be an object"},
  };
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.name);
    // Queued before the request, for exactly the method and path the client will use.
    server.enqueueAnswer("POST", path, answer.response);
    EXPECT_EQ(failureOf(client, kId), answer.failure);
  }
}

TEST_F(ClaimClientTest, TheServersOwnAnswerIsAccepted) {
  // The route's 202 {"accepted":true}, and its refusal of a session id that is
  // no UUID, as a request that skipped the client's check would see it.
  EXPECT_EQ(failureOf(client, kId), "");
  // Goes around ZelvanePublicClaimApiClient, whose UUID check would stop "abc" before it was sent.
  QtHttpClient raw(scheduler);
  HttpRequest request;
  request.method = "POST";
  request.url = server.baseUrl();
  request.pathAndQuery = resendPath("abc");
  request.headers = {{"content-type", "application/json"}};
  request.body = Bytes{'{', '}'};
  const HttpResponse refused = runToCompletion(raw.send(request));
  EXPECT_EQ(refused.statusCode, 404);
  // The id is valid now and the body is an array, so this 400 is about the body, while the 404
  // above was about the id.
  request.pathAndQuery = resendPath(kId);
  request.body = Bytes{'[', ']'};
  EXPECT_EQ(runToCompletion(raw.send(request)).statusCode, 400);
  // Still one entry, from the first request: neither refusal counted as a resend.
  EXPECT_EQ(routes.resends(), std::vector<std::string>{kId});
}

TEST_F(ClaimClientTest, ANetworkFailurePassesAndAClosedClientSendsNothing) {
  // Port 1 on loopback plays the unreachable server. Only a non-empty failure is expected, so the
  // transport's wording is not pinned.
  ZelvanePublicClaimApiClient nowhere = clientFor("http://127.0.0.1:1");
  EXPECT_NE(failureOf(nowhere, kId), "");
  client.close();
  EXPECT_TRUE(client.isClosed());
  // The id is valid, so the refusal comes from the closed client and not from the UUID check.
  EXPECT_EQ(failureOf(client, kId), "Bad state: Public claim API client is closed.");
  EXPECT_TRUE(server.records().empty());
}

// Built directly, without a response, to pin the text form the other tests compare against.
TEST(ZelvanePublicClaimApiException, TextFormNamesStatusPathAndMessage) {
  const ZelvanePublicClaimApiException error(429, "/v1/x", "slow down");
  EXPECT_EQ(error.text(), "ZelvanePublicClaimApiException(429) /v1/x: slow down");
  EXPECT_EQ(error.statusCode(), 429);
  EXPECT_EQ(error.path(), "/v1/x");
  EXPECT_EQ(error.message(), "slow down");
}

}  // namespace
}  // namespace zelvane
