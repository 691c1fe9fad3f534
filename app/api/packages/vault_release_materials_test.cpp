// Vault-release materials whose key-derivation parameters nest deep, read
// from the server the way the app reads them: the answer text through the
// real client into VaultReleaseMaterials::fromJson, which copies the
// parameters. A deep value used to overflow the stack while the answer was
// parsed (the answer object copying its members as it grows) or while the
// record copied it; it must be refused as text that is no JSON.
#include "app/api/packages/vault_release_materials.h"

#include <string>

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "tests/support/app_server/fake_owner_endpoint_routes.h"

namespace zelvane {
namespace {

// An object nesting `depth` levels in all: `depth - 1` arrays in its one member.
std::string deepParams(std::size_t depth) {
  return R"({"salt_layers":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

std::string materialsAnswer(const std::string& params, bool paramsFirst) {
  const std::string rest = std::string(R"("user_id":")") + kFakeOwnerUserId +
                           R"(","password_wrapped_vault_key":"wrapped-2","password_kdf_salt_b64":"c2FsdDI=",)"
                           R"("time_lock_ciphertext":"tl","time_lock_round":657413,"drand_network":"drand-quicknet",)"
                           R"("created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-02T00:00:00Z")";
  const std::string member = R"("password_kdf_params":)" + params;
  return "{" + (paramsFirst ? member + "," + rest : rest + "," + member) + "}";
}

TEST(VaultReleaseMaterialsTest, ParametersNestedPastTheJsonDepthLimitAreRefusedNotACrash) {
  struct Case {
    std::string name;
    std::string answer;
    // The parameters read back, or "" when the answer is refused.
    std::string params;
  };
  const Case cases[] = {
      {"64 levels, first member", materialsAnswer(deepParams(63), true), deepParams(63)},
      {"64 levels, last member", materialsAnswer(deepParams(63), false), deepParams(63)},
      {"65 levels", materialsAnswer(deepParams(64), false), ""},
      // First, the parameters are copied each time the answer object grows.
      {"70000 levels, first member", materialsAnswer(deepParams(70000), true), ""},
      // Last, they are copied by the record when it takes them.
      {"70000 levels, last member", materialsAnswer(deepParams(70000), false), ""},
  };
  FakeOwnerEndpointHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.routes.answer("GET", "/v1/users/[^/]+/vault-release-materials",
                    LoopbackHttpResponse::text(200, c.answer, "application/json"));
    try {
      const VaultReleaseMaterials materials =
          runToCompletion(h.client.getVaultReleaseMaterials(h.token, kFakeOwnerUserId));
      EXPECT_EQ(writeJson(materials.passwordKdfParams), c.params);
      EXPECT_EQ(materials.timeLockRound, 657413);
    } catch (const FormatException& e) {
      EXPECT_EQ(c.params, "");
      EXPECT_EQ(e.text(), "FormatException: API response is not valid JSON");
    }
  }
}

}  // namespace
}  // namespace zelvane
