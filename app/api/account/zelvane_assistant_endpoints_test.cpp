// The assistant's server calls and the category suggestion, against the fake
// app server.
#include "app/api/account/zelvane_assistant_endpoints.h"

#include <gtest/gtest.h>

#include "app/assistant/account_actions.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/platform/http_client_fake.h"
#include "tests/support/app_server/fake_account_routes.h"

namespace zelvane {
namespace {

using Access = FakeAppServer::Access;
constexpr const char* kUser = FakeAccountRoutes::kUser;
// Made of letters and digits only, so percent-encoding leaves it unchanged and the expected paths
// can contain it as it stands.
constexpr char kVoiceSession[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

TEST(AssetCategorySuggestionTest, ReadsOnlyTheFourCategories) {
  // The second text of a pair is either the category's name or the failure. The confidence may be
  // missing or null, and the whole number 1 is accepted, but the text "0.9" is not numeric.
  // "Crypto" is refused because case counts.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"category":"crypto","confidence":0.75,"source":"model"})", "crypto"},
      {R"({"category":"document","confidence":1,"source":"rules"})", "document"},
      {R"({"category":"identity","source":"rules"})", "identity"},
      {R"({"category":"note","confidence":null,"source":"rules"})", "note"},
      {R"({"category":"Crypto","source":"model"})",
       "FormatException: API response field \"category\" has an unknown category"},
      {R"({"category":"other","source":"model"})",
       "FormatException: API response field \"category\" has an unknown category"},
      {R"({"source":"model"})", "FormatException: API response field \"category\" must be a non-empty string"},
      {R"({"category":"note","confidence":"0.9","source":"model"})",
       "FormatException: API response field \"confidence\" must be numeric"},
      {R"({"category":"note","confidence":0.9})",
       "FormatException: API response field \"source\" must be a non-empty string"},
  };
  for (const auto& [text, outcome] : cases) {
    SCOPED_TRACE(text);
    // Holds whichever outcome occurs, so that accepted and refused answers can share one table and
    // one comparison.
    std::string actual;
    try {
      actual = std::string(memberName(AssetCategorySuggestion::fromJson(Json::parse(text)).category));
    } catch (const ZelvaneException& e) {
      actual = e.text();
    }
    EXPECT_EQ(actual, outcome);
  }
}

TEST(ZelvaneAssistantEndpointsTest, EveryCallSendsItsRequestAndReadsTheAnswer) {
  const std::string user = FakeAccountRoutes::userPath();
  struct Case {
    std::string name;
    std::string path;
    int status;
    std::string answer;
    // Checks the decoded answer itself, since the calls return different types; the loop below
    // checks the request.
    std::function<QCoro::Task<void>(const ZelvaneApiClient&, std::string token)> call;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"action", user + "/assistant-conversations", 200, " {\"conversation\" : null}\n",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
         Json answer = co_await c.accountAssistantAction(accountCurrentAction(), t, kUser);
         // The served text has extra spaces and a line break. Writing the value again gives the
         // compact form, so this compares the content and not the layout.
         EXPECT_EQ(writeJson(answer), R"({"conversation":null})");
       },
       R"({"conversation":{"action":"current"}})"},
      {"voice bootstrap", user + "/live-voice-sessions", 200, R"({"sessionId":"s","answerSdp":"v=0"})",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
         // The line ending of the offer must reach the server: the expected body is a raw string,
         // so its \r\n stands for the JSON escapes and not for real control characters.
         Json answer = co_await c.accountVoiceBootstrap("conversation-1", "v=0\r\n", "request-1", t, kUser);
         EXPECT_EQ(answer.at("answerSdp"), "v=0");
       },
       R"({"conversationId":"conversation-1","requestId":"request-1","offerSdp":"v=0\r\n"})"},
      {"voice ready", user + "/live-voice-sessions/" + kVoiceSession + "/ready", 204, "",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
         // There is no result to check; completing without an exception is the expectation,
         // together with the recorded request.
         co_await c.accountVoiceReady(kVoiceSession, t, kUser);
       },
       "{}"},
      {"category suggestion", user + "/asset-category-suggestion", 200,
       R"({"category":"crypto","confidence":0.9,"source":"model"})",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
         // The locale comes first and the title third, both strings, so a swap would compile; the
         // expected body reveals it. The title is sent with its outer spaces.
         AssetCategorySuggestion suggestion = co_await c.suggestAssetCategory("it", t, " My wallet ", kUser);
         EXPECT_EQ(suggestion.category, VaultAssetCategory::crypto);
       },
       R"({"title":" My wallet ","locale":"it"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAccountRoutes h;
    h.answer("POST", c.path, Access::session, LoopbackHttpResponse::text(c.status, c.answer, "application/json"));
    const ZelvaneApiClient& client = h.client;
    // The client belongs to the fake routes object and is passed on by reference, so the task has
    // to finish before the end of this loop pass.
    runToCompletion(c.call(client, h.token));
    const FakeAppServerRecord& record = h.lastRecord();
    EXPECT_EQ(record.request.method, "POST");
    EXPECT_EQ(record.request.target, c.path);
    EXPECT_TRUE(record.proofVerified);
    EXPECT_EQ(record.request.header("authorization"), "Bearer " + h.token);
    EXPECT_EQ(h.lastBody(), c.body);
  }
}

TEST(ZelvaneAssistantEndpointsTest, AnswersThatBreakTheContract) {
  const std::string user = FakeAccountRoutes::userPath();
  const std::string ready = user + "/live-voice-sessions/" + kVoiceSession + "/ready";
  // A named lambda because four of the cases and the check after the loop share it.
  auto action = [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
    co_await c.accountAssistantAction(accountCurrentAction(), t, kUser);
  };
  auto voiceReady = [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
    co_await c.accountVoiceReady(kVoiceSession, t, kUser);
  };
  struct Case {
    std::string name;
    std::string path;
    int status;
    std::string answer;
    std::function<QCoro::Task<void>(const ZelvaneApiClient&, std::string token)> call;
    std::string failure;
  };
  // The array is refused even when nested, and a repeated key even when both values are equal. For
  // the size limit, the characters around the x's number 8, so 1048576 - 7 of them make 1048577
  // bytes, one too many. An empty body does not save the last case: its status must be 204.
  const std::vector<Case> cases = {
      {"array", user + "/assistant-conversations", 200, R"({"conversation":{"a":[]}})", action,
       "FormatException: Account arrays are not allowed"},
      {"duplicate key", user + "/assistant-conversations", 200, R"({"a":1,"a":1})", action,
       "FormatException: Duplicate JSON key"},
      {"over 1 MiB", user + "/assistant-conversations", 200, "{\"a\":\"" + std::string(1048576 - 7, 'x') + "\"}",
       action, "FormatException: Oversize Account JSON"},
      {"refused", user + "/assistant-conversations", 409, R"({"error":"conversation_conflict"})", action,
       "ZelvaneApiException(409) " + user + "/assistant-conversations: conversation_conflict"},
      {"ready with 200", ready, 200, "", voiceReady, "ZelvaneApiException(200) " + ready + ": HTTP 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAccountRoutes h;
    h.answer("POST", c.path, Access::session, LoopbackHttpResponse::text(c.status, c.answer, "application/json"));
    const ZelvaneApiClient& client = h.client;
    EXPECT_EQ(failureTextOf(c.call(client, h.token)), c.failure);
  }
  // An answer of exactly 1 MiB is read.
  FakeAccountRoutes h;
  // With 1048576 - 8 x's and the 8 characters around them the text has exactly 1048576 bytes, so
  // the limit itself is still allowed.
  h.answer("POST", user + "/assistant-conversations", Access::session,
           LoopbackHttpResponse::text(200, "{\"a\":\"" + std::string(1048576 - 8, 'x') + "\"}", "application/json"));
  const ZelvaneApiClient& client = h.client;
  EXPECT_EQ(failureTextOf(action(client, h.token)), "no failure");
}

// HTTP clients drop the body of a 204 answer, so a body that reaches the
// client anyway is scripted below the HTTP layer.
TEST(ZelvaneAssistantEndpointsTest, ReadyAnswerMustHaveNoBodyAtAll) {
  // The single space shows that the body is not trimmed before the test, and "{}" that valid JSON
  // is refused as well.
  const std::pair<std::string, std::string> cases[] = {
      {"", "no failure"},
      {" ", "FormatException: Unexpected ready body"},
      {"{}", "FormatException: Unexpected ready body"},
  };
  for (const auto& [body, outcome] : cases) {
    SCOPED_TRACE(body);
    // The test keeps its own shared pointer, so it can look at the recorded requests after the
    // client has been given the same object.
    auto http = std::make_shared<ScriptedHttpClient>();
    http->enqueueResponse(204, body);
    ZelvaneApiClient::Dependencies d;
    d.deviceSigningKeyStore = std::make_shared<FakeDeviceSigningKeyStore>();
    d.httpClient = http;
    d.config = ZelvaneApiConfig::fromSetting("https://api.example.com/");
    d.clientHeaderValue = std::string("windows/0.1.0+920");
    // The client gets just a plain pointer to the gate. Declared before the client, the gate is
    // destroyed after it.
    ZelvaneClientUpdateGate gate;
    d.updateGate = &gate;
    ZelvaneApiClient api(d);
    // Takes the client as a parameter instead of capturing it: captures live in the lambda object
    // and not in the coroutine frame.
    auto ready = [](const ZelvaneApiClient& c) -> QCoro::Task<void> {
      co_await c.accountVoiceReady(kVoiceSession, "plain-bearer-token", kUser);
    };
    EXPECT_EQ(failureTextOf(ready(api)), outcome);
    // One request is recorded in the refused cases too, because the body can be judged only after
    // the answer has arrived.
    ASSERT_EQ(http->requests().size(), 1u);
    // The base address ends with a slash and the path starts with one; the request must not
    // contain both.
    EXPECT_EQ(http->requests()[0].pathAndQuery,
              FakeAccountRoutes::userPath() + "/live-voice-sessions/" + kVoiceSession + "/ready");
  }
}

}  // namespace
}  // namespace zelvane
