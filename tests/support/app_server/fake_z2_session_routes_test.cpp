// The fake Z2 session routes with a recovery authorization, driven through
// the app's own API client and device key: the challenge carries the
// authorization the request named, the completion must name the same one
// (or none when the challenge carried none), and an authorization the server
// does not know is refused at the challenge.
#include "tests/support/app_server/fake_z2_session_routes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/z2_session_scenario_harness.h"

namespace zelvane {
namespace {

using namespace session_test;

constexpr char kDevice[] = "55555555-5555-4555-8555-555555555555";
constexpr char kRecovery[] = "4d000000-0000-4000-8000-0000000000c1";
constexpr char kOtherRecovery[] = "4d000000-0000-4000-8000-0000000000c2";

struct Case {
  const char* name;
  std::optional<std::string> challengeRecovery;   // named when asking for the challenge
  std::optional<std::string> completionRecovery;  // named when completing it
  std::string refusal;                            // "<status> <error>" of the completion, "" for a session
};

TEST(FakeZ2SessionRoutesRecovery, TheCompletionNamesExactlyTheAuthorizationItsChallengeCarried) {
  const std::vector<Case> cases = {
      {"both name it", kRecovery, kRecovery, ""},
      {"neither names one", std::nullopt, std::nullopt, ""},
      {"the completion leaves it out", kRecovery, std::nullopt, "403 recovery_authorization_mismatch"},
      {"the completion names another", kRecovery, kOtherRecovery, "403 recovery_authorization_mismatch"},
      {"only the completion names one", std::nullopt, kRecovery, "403 recovery_authorization_mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Z2Scenario s;
    Z2Scenario::Start& start = s.start();
    s.bindDevice(start, kDevice);
    const std::string user(kUserA);

    const ZelvaneDeviceAuthorizationChallenge challenge = runToCompletion(
        start.client->startUserSessionChallenge(kAccessToken, kDevice, user, std::nullopt, c.challengeRecovery));
    EXPECT_EQ(challenge.recoveryAuthorizationId(), c.challengeRecovery);
    const std::string signature = runToCompletion(start.client->signUserSessionChallenge(challenge, user));

    std::string refusal;
    std::optional<ZelvaneUserSessionToken> token;
    try {
      token = runToCompletion(start.client->completeUserSessionChallenge(
          kAccessToken, challenge.challengeId(), signature, user, std::nullopt, c.completionRecovery));
    } catch (const ZelvaneApiException& error) {
      refusal = std::to_string(error.statusCode()) + " " + error.message();
    }
    EXPECT_EQ(refusal, c.refusal);
    if (c.refusal.empty()) {
      ASSERT_TRUE(token);
      EXPECT_EQ(token->deviceId, kDevice);
      EXPECT_EQ(s.routes.issuedRecoveryAuthorizations(), std::vector<std::string>{c.challengeRecovery.value_or("")});
    } else {
      EXPECT_TRUE(s.routes.issuedRecoveryAuthorizations().empty());
    }
  }
}

TEST(FakeZ2SessionRoutesRecovery, AnAuthorizationTheServerDoesNotKnowIsRefusedAtTheChallenge) {
  Z2Scenario s;
  Z2Scenario::Start& start = s.start();
  s.bindDevice(start, kDevice);
  std::vector<std::string> asked;
  s.routes.acceptsRecoveryAuthorization = [&asked](const std::string& userId, const std::string& deviceId,
                                                   const std::string& authorizationId) {
    asked.push_back(userId + " " + deviceId + " " + authorizationId);
    return authorizationId == kRecovery;
  };
  const std::string user(kUserA);

  std::string refusal;
  try {
    runToCompletion(start.client->startUserSessionChallenge(kAccessToken, kDevice, user, std::nullopt,
                                                            std::string(kOtherRecovery)));
  } catch (const ZelvaneApiException& error) {
    refusal = std::to_string(error.statusCode()) + " " + error.message();
  }
  EXPECT_EQ(refusal, "403 recovery_authorization_invalid");

  const ZelvaneDeviceAuthorizationChallenge accepted = runToCompletion(
      start.client->startUserSessionChallenge(kAccessToken, kDevice, user, std::nullopt, std::string(kRecovery)));
  EXPECT_EQ(accepted.recoveryAuthorizationId(), std::optional<std::string>(kRecovery));
  EXPECT_EQ(asked, (std::vector<std::string>{user + " " + kDevice + " " + kOtherRecovery,
                                             user + " " + kDevice + " " + kRecovery}));

  // A session challenge without one never asks.
  runToCompletion(start.client->startUserSessionChallenge(kAccessToken, kDevice, user));
  EXPECT_EQ(asked.size(), 2u);
}

}  // namespace
}  // namespace zelvane
