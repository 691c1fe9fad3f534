// Which POST paths the sign-in diagnostics class as device-session and Key
// Authority requests.
#include "app/api/client/zelvane_api_auth_flow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvane {
namespace {

constexpr char kUser[] = "/v1/users/11111111-1111-4111-8111-111111111111";
constexpr char kDevice[] = "22222222-2222-4222-8222-222222222222";
// 1,048,576 characters, used to show that oversized paths are simply not matched.
const std::string kMegabyte(1 << 20, 'a');

// Reduces the result to a word for the table. Both stages must belong together; a mixed pair gives
// "other", which no row expects, so a mix-up fails the test.
std::string z7Stages(const std::string& path) {
  const std::optional<ZelvaneAuthFlowZ7Stages> stages = zelvaneAuthFlowZ7PostStages(path);
  if (!stages) return "none";
  if (stages->post == ZelvaneAuthFlowStage::z7ChallengePost &&
      stages->proof == ZelvaneAuthFlowStage::z7ChallengeProof) {
    return "challenge";
  }
  if (stages->post == ZelvaneAuthFlowStage::z7OperationPost &&
      stages->proof == ZelvaneAuthFlowStage::z7OperationProof) {
    return "operation";
  }
  if (stages->post == ZelvaneAuthFlowStage::z7FactorPost && stages->proof == ZelvaneAuthFlowStage::z7FactorProof) {
    return "factor";
  }
  return "other";
}

// The first three rows are the accepted paths; each later row breaks one rule. Among the ids, one
// ends in a capital letter, one has a digit too many and fails at the slash test, and one has a
// digit too few, so that the slash falls inside the 36 characters checked as a UUID.
TEST(ZelvaneApiAuthFlow, KeyAuthorityPostPaths) {
  const std::string user = kUser;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {user + "/key-authority/challenges", "challenge"},
      {user + "/key-authority/operations", "operation"},
      {user + "/key-authority/factor-leases/authorizations", "factor"},
      {user + "/key-authority/challenges/", "none"},
      {user + "/key-authority/challenges?x=1", "none"},
      {user + "/key-authority/factor-leases", "none"},
      {user + "/key-authority/", "none"},
      {user + "/key-authority", "none"},
      {user + "/key-authority/Challenges", "none"},
      {"/v1/users/11111111-1111-4111-8111-11111111111A/key-authority/challenges", "none"},
      {"/v1/users/11111111-1111-4111-8111-1111111111111/key-authority/challenges", "none"},
      {"/v1/users/11111111-1111-4111-8111-11111111111/key-authority/challenges", "none"},
      {"v1/users/11111111-1111-4111-8111-111111111111/key-authority/challenges", "none"},
      {"/api" + user + "/key-authority/challenges", "none"},
      {user + "/key-authority/challenges" + kMegabyte, "none"},
      {"/v1/users/" + kMegabyte, "none"},
      {"", "none"},
  };
  for (const auto& [path, expected] : cases) {
    // Cuts the path in the message to 120 characters, as some rows are over a megabyte long.
    EXPECT_EQ(z7Stages(path), expected) << path.substr(0, 120);
  }
}

// Joins family and purpose as "family/purpose". Only three purposes have a word of their own; the
// rest become "other", so a new row with another purpose needs a case here to be told apart.
std::string z2Request(const std::string& path, const Json& body) {
  const std::optional<ZelvaneAuthFlowZ2Request> request = zelvaneAuthFlowZ2PostRequest(path, body);
  if (!request) return "none";
  std::string family;
  switch (request->family) {
    case ZelvaneAuthFlowZ2RequestFamily::deviceChallenge:
      family = "deviceChallenge";
      break;
    case ZelvaneAuthFlowZ2RequestFamily::deviceRegistration:
      family = "deviceRegistration";
      break;
    case ZelvaneAuthFlowZ2RequestFamily::sessionChallenge:
      family = "sessionChallenge";
      break;
    case ZelvaneAuthFlowZ2RequestFamily::sessionIssue:
      family = "sessionIssue";
      break;
  }
  switch (request->purpose) {
    case ZelvaneAuthFlowZ2Purpose::pairDevice:
      return family + "/pairDevice";
    case ZelvaneAuthFlowZ2Purpose::issueSession:
      return family + "/issueSession";
    case ZelvaneAuthFlowZ2Purpose::unknown:
      return family + "/unknown";
    default:
      return family + "/other";
  }
}

// Sends the same pairing body with every path in the table. The first two rows therefore report
// pairDevice from the body, while the two session rows report issueSession although the body says
// otherwise.
TEST(ZelvaneApiAuthFlow, DeviceSessionPostPaths) {
  const std::string user = kUser;
  const Json pairing = Json{{"purpose", "pair_device"}};
  // The rejected rows include a device id with a capital letter, one that is too short, and one of
  // a megabyte. The last has the right beginning and end and fails on its length.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {user + "/devices/challenges", "deviceChallenge/pairDevice"},
      {user + "/devices", "deviceRegistration/pairDevice"},
      {user + "/devices/" + kDevice + "/session-challenges", "sessionChallenge/issueSession"},
      {user + "/session-token", "sessionIssue/issueSession"},
      {user + "/devices/", "none"},
      {user + "/devices/challenges/", "none"},
      {user + "/devices/" + kDevice, "none"},
      {user + "/devices/" + kDevice + "/session-challenges/", "none"},
      {user + "/devices/22222222-2222-4222-8222-22222222222B/session-challenges", "none"},
      {user + "/devices/x/session-challenges", "none"},
      {user + "/devices/" + kMegabyte + "/session-challenges", "none"},
      {user + "/session-token/", "none"},
      {user + "/sessions", "none"},
      {user, "none"},
      {user + "/", "none"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(z2Request(path, pairing), expected) << path.substr(0, 120);
  }
  // A body without "purpose" still yields a request; only the purpose becomes unknown, since the
  // path alone decides the match.
  EXPECT_EQ(z2Request(user + "/devices", Json::object()), "deviceRegistration/unknown");
  // Here issueSession does come from the body, because the challenge path has no fixed purpose.
  EXPECT_EQ(z2Request(user + "/devices/challenges", Json{{"purpose", "issue_session"}}),
            "deviceChallenge/issueSession");
}

}  // namespace
}  // namespace zelvane
