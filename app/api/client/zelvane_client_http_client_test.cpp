/*
 * Pins down the identity header's format, the recognition of the update-required body, and the
 * transport's effect on requests, answers and the gate. The transport tests put a scripted inner
 * client under the real one: answers are queued first, a send is run to completion, and then the
 * recorded request and the gate are examined. They use a gate of their own, so flags that cannot
 * be reset do not leak into other tests through the process-wide instance.
 */
#include "app/api/client/zelvane_client_http_client.h"

#include <gtest/gtest.h>

#include "app/api/client/zelvane_build_settings.h"
#include "app/core/async/run_to_completion.h"
#include "app/platform/http_client_fake.h"

namespace zelvane {
namespace {

// The accepted cases sit on the limits: a version of 32 characters and a build number of 10 digits
// pass, while 33 and 11 are refused. "0.1.0+x" fails because "+" separates version from build
// number and so may not occur inside the version.
TEST(ZelvaneClientIdentityTest, HeaderValueRules) {
  struct Case {
    const char* platform;
    std::string version;
    const char* build;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"windows", "0.1.0", "920", "windows/0.1.0+920"},
      {"pwa", "2.0.0-beta.1", "1", "pwa/2.0.0-beta.1+1"},
      {"macos", std::string(32, '9'), "1234567890", "macos/" + std::string(32, '9') + "+1234567890"},
      {"Windows", "0.1.0", "920", std::nullopt},
      {"linux", "0.1.0", "920", std::nullopt},
      {"windows", "0.1 0", "920", std::nullopt},
      {"windows", std::string(33, '1'), "920", std::nullopt},
      {"windows", "", "920", std::nullopt},
      {"windows", "0.1.0+x", "920", std::nullopt},
      {"windows", "0.1.0", "12345678901", std::nullopt},
      {"windows", "0.1.0", "9a", std::nullopt},
      {"windows", "0.1.0", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the failing row in the output, since the rows share one expectation.
    SCOPED_TRACE(std::string(c.platform) + "/" + c.version + "+" + c.build);
    EXPECT_EQ(zelvaneClientHeaderValue(c.platform, c.version, c.build), c.value);
  }
}

// The build settings come from app/api/settings.cmake.
TEST(ZelvaneClientIdentityTest, ThisBuildIsWindows010Build920) {
  // These values are tied to the build settings, so a change of version or build number there must
  // be repeated here.
  EXPECT_EQ(zelvaneAppBuildVersion(), "0.1.0");
  EXPECT_EQ(zelvaneAppBuildNumber(), "920");
  EXPECT_EQ(zelvaneClientHeaderValueFromEnvironment(), "windows/0.1.0+920");
}

// The repeated "code" row is refused by the parser, although its first value would match. The row
// with the code under "error" shows that this member is not consulted.
TEST(ZelvaneClientUpdateRequiredBodyTest, OnlyAJsonObjectNamingTheCode) {
  struct Case {
    const char* body;
    bool names;
  };
  const Case cases[] = {
      {R"({"code":"client_update_required","error":"client_update_required"})", true},
      {R"({"code":"client_update_required","error":"Please update"})", true},
      {R"({"code":"something_else"})", false},
      {R"({"error":"client_update_required"})", false},
      {R"(["client_update_required"])", false},
      {R"({"code":"client_update_required","code":"x"})", false},
      {"\xff\xfe", false},
      {"", false},
      {"<html>426</html>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(zelvaneNamesClientUpdateRequired(bytesOf(c.body)), c.names);
  }
}

HttpRequest requestTo(std::string path) {
  HttpRequest request;
  request.method = "GET";
  request.url = "https://api.zelvane.example";
  request.pathAndQuery = std::move(path);
  return request;
}

TEST(ZelvaneClientHttpClientTest, SetsTheIdentityHeaderAndWatchesUpdateSignals) {
  auto inner = std::make_shared<ScriptedHttpClient>();
  ZelvaneClientUpdateGate gate;
  int notifications = 0;
  // Counts emissions; the connection is direct, so the count is up to date as soon as a send has
  // finished.
  QObject::connect(&gate, &ZelvaneClientUpdateGate::changed, [&notifications] { ++notifications; });
  ZelvaneClientHttpClient client(inner, std::string("windows/0.1.0+920"), gate);

  // A caller's own identity header is replaced.
  HttpRequest first = requestTo("/v1/a");
  first.headers = {{"accept", "application/json"}, {"X-Zelvane-Client", "forged/1+1"}};
  // The name's mixed case shows that the signal header is found whatever its letter case.
  inner->enqueueResponse(200, "{}", {{"X-Zelvane-Update-Available", ""}});
  HttpResponse answer = runToCompletion(client.send(first));
  EXPECT_EQ(answer.statusCode, 200);
  // The order matters in this comparison: the old identity entry is removed and the new one is
  // appended after "accept".
  const HttpHeaders expected = {{"accept", "application/json"}, {"x-zelvane-client", "windows/0.1.0+920"}};
  EXPECT_EQ(inner->requests().back().headers, expected);
  EXPECT_TRUE(gate.updateAvailable());
  EXPECT_FALSE(gate.required());
  EXPECT_EQ(notifications, 1);

  // Later answers without the header leave the flag set; a second marking does not notify.
  inner->enqueueResponse(200, "{}");
  // This answer repeats the signal with another value and status, and the count must still stay at
  // 1.
  inner->enqueueResponse(204, "", {{"x-zelvane-update-available", "1"}});
  runToCompletion(client.send(requestTo("/v1/b")));
  runToCompletion(client.send(requestTo("/v1/c")));
  EXPECT_TRUE(gate.updateAvailable());
  EXPECT_EQ(notifications, 1);

  // 426 with other bodies leaves `required` alone and the body intact.
  for (const char* body : {"", "not json", R"({"code":"other"})"}) {
    inner->enqueueResponse(426, body);
    HttpResponse refused = runToCompletion(client.send(requestTo("/v1/d")));
    // Reading the body for the code must not consume or alter what the caller receives.
    EXPECT_EQ(textOf(refused.body), body);
  }
  EXPECT_FALSE(gate.required());

  // A 426 naming the code sets it once; the answer is handed on unchanged.
  const std::string gateBody = R"({"code":"client_update_required","error":"client_update_required"})";
  inner->enqueueResponse(426, gateBody, {{"x-zelvane-update-available", "1"}});
  // A second refusal, to show that marking an already required gate is silent.
  inner->enqueueResponse(426, gateBody);
  HttpResponse gated = runToCompletion(client.send(requestTo("/v1/e")));
  runToCompletion(client.send(requestTo("/v1/f")));
  EXPECT_EQ(gated.statusCode, 426);
  EXPECT_EQ(textOf(gated.body), gateBody);
  EXPECT_TRUE(gate.required());
  // One emission for updateAvailable and one for required. The repeated header and the second 426
  // add none, so the total goes from 1 to 2.
  EXPECT_EQ(notifications, 2);
}

TEST(ZelvaneClientHttpClientTest, WithoutIdentitySendsNoHeaderAndFailsAfterClose) {
  auto inner = std::make_shared<ScriptedHttpClient>();
  ZelvaneClientUpdateGate gate;
  ZelvaneClientHttpClient client(inner, std::nullopt, gate);
  inner->enqueueResponse(200, "{}");
  runToCompletion(client.send(requestTo("/v1/a")));
  // The request had no headers to begin with, so an empty list proves that nothing was added.
  EXPECT_TRUE(inner->requests().back().headers.empty());

  client.close();
  EXPECT_TRUE(client.isClosed());
  try {
    runToCompletion(client.send(requestTo("/v1/b")));
    // Reached if send does not throw; without it, a missing exception would pass unnoticed.
    ADD_FAILURE() << "sent after close";
  } catch (const HttpTransportException& e) {
    EXPECT_EQ(e.kind(), HttpTransportException::Kind::connectionFailed);
  }
  // Still the one request from before close(), so the refused send did not reach the inner client.
  EXPECT_EQ(inner->requests().size(), 1u);
}

}  // namespace
}  // namespace zelvane
