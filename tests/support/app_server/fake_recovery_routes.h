// Test support of the recovery endpoint groups: the shared API harness,
// plus fixtures of valid server records (targets, device authorization
// challenges) that the tests then break one member at a time.
//
//   RecoveryHarness h;
//   h.answer("POST", "/v1/recovery-intakes/start", 202, {{"accepted", true}, ...});
//   std::string intake = runToCompletion(h.client.startCurrentRecoveryIntake(...));
//   const LoopbackHttpRequest& sent = h.lastRequest();
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/api/recovery/zelvane_current_recovery_endpoints.h"
#include "app/api/recovery/zelvane_level2_recovery_endpoints.h"
#include "app/api/recovery/zelvane_recovery_claim_endpoints.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/json.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

// The shared API harness; the recovery groups are bases of its client.
struct RecoveryHarness : ApiTestHarness {
  static constexpr const char* kUser = kApiTestUserId;
  static constexpr const char* kSession = kApiTestSessionId;
  static constexpr const char* kDevice = kApiTestDeviceId;

  // Every answer to `method` on exactly `path` (open access: nothing checked).
  void answer(const std::string& method, const std::string& path, int status, const Json& body);
  // The same for a route that needs the device-bound session and its proof.
  void answerSigned(const std::string& method, const std::string& path, int status, const Json& body);
  // The last request's body parsed as JSON (null when it is none).
  Json lastBody() const;
  // The header names of the last request in order, lower-cased, without the
  // transport's own ("x-zelvane-client", "host", "content-length" and the like).
  std::vector<std::string> lastHeaderNames() const;
};

namespace recovery_fixtures {

// Expects `action` to fail with an `Exception` whose text contains `message`.
template <typename Exception = ZelvaneException, typename Action>
void expectFailure(Action action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "expected failure: " << message;
  } catch (const Exception& error) {
    EXPECT_NE(error.text().find(message), std::string::npos) << error.text() << " vs " << message;
  }
}

inline constexpr char kIntake[] = "0b1c2d3e-4f50-4a61-8b72-c3d4e5f60718";
inline constexpr char kTrigger[] = "1c2d3e4f-5061-4b72-9c83-d4e5f6071829";
inline constexpr char kTargetDevice[] = "2d3e4f50-6172-4c83-ad94-e5f60718293a";
inline constexpr char kTargetInstall[] = "3e4f5061-7283-4d94-beb5-f60718293a4b";
inline constexpr char kRequestId[] = "4f506172-8394-4ea5-8fc6-0718293a4b5c";
inline constexpr char kNonceId[] = "50617283-94a5-4fb6-90d7-18293a4b5c6d";
inline constexpr char kAuthorization[] = "61728394-a5b6-4c07-a1e8-293a4b5c6d7e";
inline constexpr char kChild[] = "728394a5-b6c7-4d18-b2f9-3a4b5c6d7e8f";
inline constexpr char kChallenge[] = "8394a5b6-c7d8-4e29-83a0-4b5c6d7e8f90";
inline constexpr char kOperation[] = "94a5b6c7-d8e9-4f3a-94b1-5c6d7e8f90a1";

// Unpadded base64url of `count` bytes of `fill`.
std::string b64(std::size_t count, std::uint8_t fill);
// {"crv","kty","x","y"} with 32-byte coordinates.
Json sealingJwk();
// The level-2 target's five-key JSON form of a valid target.
Json level2TargetJson(std::int64_t candidateGeneration = 3);
// The target's receipt form (eight keys) with the right digests.
Json receiptTargetJson(std::int64_t candidateGeneration = 3);
// A valid "register_recovery" device authorization challenge as the server sends it.
Json deviceChallengeJson();

}  // namespace recovery_fixtures

}  // namespace zelvane
