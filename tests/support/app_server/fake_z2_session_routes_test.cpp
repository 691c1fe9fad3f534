// The fake Z2 session routes with a recovery authorization, driven through
// the app's own API client and device key: the challenge carries the
// authorization the request named, the completion must name the same one
// (or none when the challenge carried none), and an authorization the server
// does not know is refused at the challenge. A user may hold several
// devices: a paired one joins the others, each session challenge goes by the
// path's device, revoking a device ends its sessions only, and a
// registration replaces them all.
#include "tests/support/app_server/fake_z2_session_routes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "tests/support/z2_session_scenario_harness.h"

namespace zelvane {
namespace {

using namespace session_test;

constexpr char kDevice[] = "55555555-5555-4555-8555-555555555555";
constexpr char kRecovery[] = "4d000000-0000-4000-8000-0000000000c1";
constexpr char kOtherRecovery[] = "4d000000-0000-4000-8000-0000000000c2";
constexpr char kPairedDevice[] = "66666666-6666-4666-8666-666666666666";
constexpr char kPairedInstall[] = "77777777-7777-4777-8777-777777777777";
constexpr char kPairedSession[] = "88888888-8888-4888-8888-888888888888";

FakeZ2SessionRoutes::Device pairedDevice() {
  return {kPairedDevice, base64UrlEncodeUnpadded(Bytes(32, 0x42)), kPairedInstall, 1, true};
}

// The "active" member of the user's listed device, or none when it is not listed.
std::optional<bool> listedActive(Z2Scenario& s, const std::string& deviceId) {
  for (const Json& entry : s.server.state().devices[std::string(kUserA)]) {
    if (entry.value("device_id", "") == deviceId) return entry.value("active", false);
  }
  return std::nullopt;
}

// A session of the start's device through its challenge.
ZelvaneUserSessionToken sessionOf(Z2Scenario::Start& start) {
  const std::string user(kUserA);
  const ZelvaneDeviceAuthorizationChallenge challenge =
      runToCompletion(start.client->startUserSessionChallenge(kAccessToken, kDevice, user));
  const std::string signature = runToCompletion(start.client->signUserSessionChallenge(challenge, user));
  return runToCompletion(
      start.client->completeUserSessionChallenge(kAccessToken, challenge.challengeId(), signature, user));
}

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

TEST(FakeZ2SessionRoutesDevices, APairedDeviceJoinsTheOthersAndItsRevocationEndsOnlyItsSessions) {
  Z2Scenario s;
  Z2Scenario::Start& start = s.start();
  s.bindDevice(start, kDevice);
  const std::string user(kUserA);
  s.routes.addPairedDevice(user, pairedDevice(), "Laptop");

  // Both are the user's; the paired one is the latest.
  ASSERT_NE(s.routes.deviceOf(user, kDevice), nullptr);
  ASSERT_NE(s.routes.deviceOf(user), nullptr);
  EXPECT_EQ(s.routes.deviceOf(user)->deviceId, kPairedDevice);
  EXPECT_TRUE(s.routes.isPaired(kPairedDevice));
  EXPECT_FALSE(s.routes.isPaired(kDevice));
  EXPECT_EQ(listedActive(s, kDevice), true);
  EXPECT_EQ(listedActive(s, kPairedDevice), true);

  // The first device still takes its sessions, with its own id.
  const ZelvaneUserSessionToken first = sessionOf(start);
  EXPECT_EQ(first.deviceId, kDevice);
  const Json paired = s.routes.issueSession(user, kPairedSession, pairedDevice());
  EXPECT_EQ(s.routes.currentToken(kPairedSession), paired["session_token"].get<std::string>());

  // The first device revokes the paired one: its session ends, the first's stays.
  runToCompletion(start.client->revokeDevice(kPairedDevice, first.sessionToken, user));
  EXPECT_EQ(s.routes.currentToken(kPairedSession), "");
  EXPECT_EQ(s.routes.currentToken(first.sessionId), first.sessionToken);
  EXPECT_EQ(listedActive(s, kPairedDevice), false);
  EXPECT_EQ(listedActive(s, kDevice), true);
  ASSERT_NE(s.routes.deviceOf(user, kPairedDevice), nullptr);
  EXPECT_FALSE(s.routes.deviceOf(user, kPairedDevice)->active);
  std::string refusal;
  try {
    runToCompletion(start.client->startUserSessionChallenge(kAccessToken, kPairedDevice, user));
  } catch (const ZelvaneApiException& error) {
    refusal = std::to_string(error.statusCode());
  }
  EXPECT_EQ(refusal, "404");
  EXPECT_EQ(sessionOf(start).deviceId, kDevice);
}

TEST(FakeZ2SessionRoutesDevices, ARegistrationReplacesEveryDeviceOfTheUser) {
  Z2Scenario s;
  Z2Scenario::Start& start = s.start();
  s.bindDevice(start, kDevice);
  const std::string user(kUserA);
  s.routes.addPairedDevice(user, pairedDevice(), "Laptop");
  FakeZ2SessionRoutes::Device replacing = pairedDevice();
  replacing.deviceId = "99999999-9999-4999-8999-999999999999";
  s.routes.registerDevice(user, replacing);

  EXPECT_EQ(s.routes.deviceOf(user, kDevice), nullptr);
  EXPECT_EQ(s.routes.deviceOf(user, kPairedDevice), nullptr);
  ASSERT_EQ(s.routes.devicesOf(user).size(), 1u);
  EXPECT_EQ(listedActive(s, kDevice), false);
  EXPECT_EQ(listedActive(s, kPairedDevice), false);
  EXPECT_EQ(listedActive(s, replacing.deviceId), true);
}

}  // namespace
}  // namespace zelvane
