// The fake app server's decline hook: a route's handler passes a request on
// to the route registered before it on the same method and path, the checks
// the request passed are not made again, and declineUnless makes a route
// installed by other code share its path.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/platform/http_client.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {
namespace {

constexpr char kUserPattern[] = "/v1/users/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";

struct OpenAnswer {
  int status = 0;
  std::string body;
};

OpenAnswer openRequest(FakeAppServer& server, const std::string& method, const std::string& path) {
  RealScheduler scheduler;
  QtHttpClient http(scheduler);
  HttpRequest request;
  request.method = method;
  request.url = server.baseUrl();
  request.pathAndQuery = path;
  const HttpResponse response = runToCompletion(http.send(request));
  return {response.statusCode, textOf(response.body)};
}

FakeAppServer::Handler answering(const std::string& name, std::vector<std::string>& calls, bool declines) {
  return [name, &calls, declines](const FakeAppServerRequest&) {
    calls.push_back(name);
    if (declines) return FakeAppServer::decline();
    return LoopbackHttpResponse::text(200, name);
  };
}

TEST(FakeAppServerDeclineTest, ADeclinedRequestGoesToTheRouteBeforeOnTheSameMethodAndPath) {
  struct Case {
    const char* name;
    std::vector<bool> declines;  // of the routes "a", "b", "c", in registration order
    const char* method;          // of the request; the routes take POST
    int status;
    std::string body;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"the newest answers", {false, false, false}, "POST", 200, "c", {"c"}},
      {"the newest declines", {false, false, true}, "POST", 200, "b", {"c", "b"}},
      {"two decline", {false, true, true}, "POST", 200, "a", {"c", "b", "a"}},
      {"every route declines", {true, true, true}, "POST", 404, R"({"error":"not_found"})", {"c", "b", "a"}},
      {"another method is not asked", {false, false, true}, "GET", 404, R"({"error":"not_found"})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAppServer server;
    std::vector<std::string> calls;
    server.route("POST", "/v1/things", FakeAppServer::Access::open, answering("a", calls, c.declines[0]));
    server.route("POST", "/v1/things", FakeAppServer::Access::open, answering("b", calls, c.declines[1]));
    server.route("POST", "/v1/things", FakeAppServer::Access::open, answering("c", calls, c.declines[2]));
    const OpenAnswer answer = openRequest(server, c.method, "/v1/things");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(calls, c.calls);
    ASSERT_EQ(server.records().size(), 1u);
    EXPECT_EQ(server.records()[0].refusal, c.status == 404 ? std::optional<std::string>("no_route") : std::nullopt);
  }
}

// A route on another path never gets a declined request, even when its
// pattern is registered earlier.
TEST(FakeAppServerDeclineTest, ARouteOfAnotherPathIsNotAsked) {
  FakeAppServer server;
  std::vector<std::string> calls;
  server.route("POST", "/v1/other", FakeAppServer::Access::open, answering("other", calls, false));
  server.route("POST", "/v1/things", FakeAppServer::Access::open, answering("things", calls, true));
  const OpenAnswer answer = openRequest(server, "POST", "/v1/things");
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(calls, (std::vector<std::string>{"things"}));
}

// The proof of a device-bound session is checked once: the route before
// the declining one gets the request with the session it proved, and its
// nonce does not count as replayed.
TEST(FakeAppServerDeclineTest, ASessionRequestKeepsItsCheckedProof) {
  ApiTestHarness h;
  h.server.state().users[h.userId()] = FakeAppServer::userRecord(h.userId(), "owner@example.com", "en-US");
  std::vector<std::string> sessions;
  h.server.route("GET", kUserPattern, FakeAppServer::Access::session, [&sessions](const FakeAppServerRequest& request) {
    sessions.push_back(request.session == nullptr ? "none" : request.session->sessionId);
    return FakeAppServer::decline();
  });
  const ZelvaneUser user = runToCompletion(h.client.getUser(h.token, h.userId()));
  EXPECT_EQ(user.email, "owner@example.com");
  EXPECT_EQ(sessions, (std::vector<std::string>{h.sessionId()}));
  ASSERT_EQ(h.requestCount(), 1u);
  EXPECT_TRUE(h.lastProofVerified());
  EXPECT_EQ(h.lastRecord().refusal, std::nullopt);
}

// declineUnless wraps the newest route of exactly that method and pattern:
// what it takes goes to it, the rest to the route before it.
TEST(FakeAppServerDeclineTest, DeclineUnlessSharesAPathBetweenTwoRoutes) {
  ApiTestHarness h;
  h.server.state().users[h.userId()] = FakeAppServer::userRecord(h.userId(), "owner@example.com", "en-US");
  h.server.route("GET", kUserPattern, FakeAppServer::Access::session, [&h](const FakeAppServerRequest&) {
    return FakeAppServer::json(200, FakeAppServer::userRecord(h.userId(), "newest@example.com", "en-US"));
  });
  bool takes = false;
  std::vector<std::string> asked;
  h.server.declineUnless("GET", kUserPattern, [&](const FakeAppServerRequest& request) {
    asked.push_back(request.captures.at(0));
    return takes;
  });
  EXPECT_EQ(runToCompletion(h.client.getUser(h.token, h.userId())).email, "owner@example.com");
  takes = true;
  EXPECT_EQ(runToCompletion(h.client.getUser(h.token, h.userId())).email, "newest@example.com");
  EXPECT_EQ(asked, (std::vector<std::string>{h.userId(), h.userId()}));

  // Only the exact pattern text names a route.
  EXPECT_THROW(h.server.declineUnless("GET", "/v1/users/([^/]+)", [](const FakeAppServerRequest&) { return true; }),
               StateError);
  EXPECT_THROW(h.server.declineUnless("POST", kUserPattern, [](const FakeAppServerRequest&) { return true; }),
               StateError);
}

}  // namespace
}  // namespace zelvane
