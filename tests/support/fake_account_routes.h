// A signed-in owner on the fake app server, for the tests of the endpoint
// groups of the owner's account (account services, owner-change codes,
// account closure, alive checks and recovery continue, the assistant).
//
//   FakeAccountRoutes h;
//   h.answer("POST", h.userPath() + "/referral/code", FakeAppServer::Access::session,
//            FakeAppServer::json(200, {{"code", "ABCD2345"}}));
//   FakeAccountEndpointClient<ZelvaneAccountServiceEndpoints> client(h.client);
//   runToCompletion(client.createReferralCode(h.token, FakeAccountRoutes::kUser));
//   EXPECT_TRUE(h.lastRecord().proofVerified);
//
// Each answer is scripted per route; the server still checks the bearer
// token and the request proof of session routes before the answer is given.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/api/zelvane_api_client.h"
#include "app/core/async/scheduler.h"
#include "app/platform/http_client.h"
#include "tests/support/fake_app_server.h"

namespace zelvane {

class FakeAccountRoutes {
 public:
  static constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
  static constexpr char kSession[] = "1b6d3c2e-5f4a-4b39-8e7d-2c1b0a9f8e7d";
  static constexpr char kDevice[] = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";

  FakeAccountRoutes();

  // "/v1/users/<kUser>"
  static std::string userPath();

  // Answers `method` on paths matching `pathPattern` (a regular expression of
  // the whole raw path) with `response`, every time.
  void answer(const std::string& method, const std::string& pathPattern, FakeAppServer::Access access,
              LoopbackHttpResponse response);
  // The same with a handler that sees the request.
  void answer(const std::string& method, const std::string& pathPattern, FakeAppServer::Access access,
              FakeAppServer::Handler handler);

  // The last request the server received, and what it decided about it.
  const FakeAppServerRecord& lastRecord() const;
  std::size_t requestCount() const { return server.records().size(); }
  // The last request's body as text.
  std::string lastBody() const;

  RealScheduler scheduler;
  FakeAppServer server;
  std::shared_ptr<FakeDeviceSigningKeyStore> keys = std::make_shared<FakeDeviceSigningKeyStore>();
  ZelvaneClientUpdateGate gate;
  ZelvaneApiClient client;
  std::string token;  // the owner's Z1 session token

 private:
  ZelvaneApiClient::Dependencies dependencies();
};

// An endpoint group (or several) on the requests of a client, as
// ZelvaneApiClient will carry them.
template <typename... Groups>
struct FakeAccountEndpointClient final : Groups... {
  explicit FakeAccountEndpointClient(const ZelvaneApiClient& client) : requests(client.requests()) {}
  const ZelvaneApiRequests& apiRequests() const override { return requests; }
  ZelvaneApiRequests requests;
};

// The text form of the failure the task ends with, or "no failure".
std::string failureTextOf(QCoro::Task<void> task);

}  // namespace zelvane
