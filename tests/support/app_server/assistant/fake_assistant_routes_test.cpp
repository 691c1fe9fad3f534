// The fake assistant routes refuse what the real server refuses: an action
// object with a key of its own added (nothing else may reach the assistant),
// a request id that is not a UUID, an unknown action.
#include "tests/support/app_server/assistant/fake_assistant_routes.h"

#include <gtest/gtest.h>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/api_test_harness.h"

namespace zelvane {
namespace {

std::string outcomeOf(ApiTestHarness& h, const Json& action, const std::string& userId) {
  try {
    runToCompletion(h.client.accountAssistantAction(action, h.token, userId));
    return "200";
  } catch (const ZelvaneApiException& e) {
    return std::to_string(e.statusCode()) + " " + e.message();
  }
}

TEST(FakeAssistantRoutesTest, ActionObjectsMustHaveExactlyTheirKeys) {
  ApiTestHarness h;
  SystemClock clock;
  FakeAssistantRoutes routes(h.server, clock);
  const std::string request = "11111111-2222-4333-8444-555555555555";
  const Json context = Json{{"area", "account_recovery_support"}, {"platform", "mobile"}};
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"action", "current"}}, "200"},
      {Json{{"action", "current"}, {"vault", "asset titles"}}, "400 invalid_request"},
      {Json{{"action", "create"}, {"requestId", request}, {"locale", "en"}, {"context", context}, {"userEmail", "a@b"}},
       "400 invalid_request"},
      {Json{{"action", "create"}, {"requestId", "not-a-uuid"}, {"locale", "en"}, {"context", context}},
       "400 invalid_request"},
      {Json{{"action", "create"},
            {"requestId", request},
            {"locale", "en"},
            {"context", Json{{"area", "account_recovery_support"}, {"platform", "mobile"}, {"assets", 3}}}},
       "400 invalid_request"},
      {Json{{"action", "create"}, {"requestId", request}, {"locale", "en"}, {"context", context}}, "200"},
      {Json{{"action", "sing"}}, "400 invalid_request"},
  };
  for (const auto& [action, outcome] : cases) {
    SCOPED_TRACE(writeJson(action));
    EXPECT_EQ(outcomeOf(h, action, h.userId()), outcome);
  }
}

}  // namespace
}  // namespace zelvane
