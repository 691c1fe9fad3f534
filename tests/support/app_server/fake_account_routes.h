// A signed-in owner on the fake app server, for the tests of the endpoint
// groups of the owner's account (account services, owner-change codes,
// account closure, alive checks and recovery continue, the assistant).
//
//   FakeAccountRoutes h;
//   h.answer("POST", h.userPath() + "/referral/code", FakeAppServer::Access::session,
//            FakeAppServer::json(200, {{"code", "ABCD2345"}}));
//   runToCompletion(h.client.createReferralCode(h.token, FakeAccountRoutes::kUser));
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
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

// The shared API harness with routes scripted per test.
class FakeAccountRoutes : public ApiTestHarness {
 public:
  static constexpr const char* kUser = kApiTestUserId;
  static constexpr const char* kSession = kApiTestSessionId;
  static constexpr const char* kDevice = kApiTestDeviceId;

  // "/v1/users/<kUser>"
  static std::string userPath();

  // Answers `method` on paths matching `pathPattern` (a regular expression of
  // the whole raw path) with `response`, every time.
  void answer(const std::string& method, const std::string& pathPattern, FakeAppServer::Access access,
              LoopbackHttpResponse response);
  // The same with a handler that sees the request.
  void answer(const std::string& method, const std::string& pathPattern, FakeAppServer::Access access,
              FakeAppServer::Handler handler);

  // The last request's body as text.
  std::string lastBody() const;
};

// The text form of the failure the task ends with, or "no failure".
std::string failureTextOf(QCoro::Task<void> task);

}  // namespace zelvane
