/*
 * Runs both token functions over one table of sessions at a fixed instant, so each row shows where
 * the lenient and the strict form agree and where they part.
 */
#include "app/root/session/root_step_up_tokens.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "tests/support/rigs/root_state_rig.h"

namespace zelvane {
namespace {

using test::accessTokenWithPayload;

constexpr UtcInstant kNow = UtcInstant::fromSeconds(1'768'464'000);
const std::string kUser = "5b0c6a52-29d6-4a39-9d7e-8f5f8b0d7a11";

// The payload's user is always kUser, whatever user the session is later built with.
std::string tokenWith(const std::string& aal) {
  return accessTokenWithPayload(R"({"sub":")" + kUser +
                                R"(","session_id":"0c7d2f9e-4b1a-4c55-8e0f-2f6b9d3a1c44","aal":")" + aal + R"("})");
}

// Built without a refresh token, which neither function reads.
ZelvaneSupabaseAuthSession session(std::string token, std::optional<UtcInstant> expiresAt,
                                   const std::string& user = kUser) {
  return ZelvaneSupabaseAuthSession(std::move(token), "bearer", std::nullopt, expiresAt,
                                    ZelvaneSupabaseUser{user, "ada@example.com", {}});
}

TEST(RootStepUpTokens, BothFormsDecideByUserExpiryTokenAndForTheStrictOneAssurance) {
  const std::string aal2 = tokenWith("aal2");
  const std::string aal1 = tokenWith("aal1");
  struct Case {
    const char* name;
    ZelvaneSupabaseAuthSession session;
    bool requireAal2;
    std::optional<std::string> lenient;
    bool strictPasses;
  };
  // In "another user" only the session's user record differs while the token still names kUser, so
  // the row proves that the record decides. With "aal1, aal2 asked" the lenient form answers and
  // the strict one refuses. The rows one second either side of `now` and exactly on it fix the
  // expiry boundary.
  const Case cases[] = {
      {"no expiry", session(aal2, std::nullopt), true, aal2, true},
      {"one second left", session(aal2, kNow + std::chrono::seconds(1)), true, aal2, true},
      {"expires exactly now", session(aal2, kNow), false, std::nullopt, false},
      {"expired", session(aal2, kNow - std::chrono::seconds(1)), false, std::nullopt, false},
      {"another user", session(aal2, std::nullopt, "1f0c6a52-29d6-4a39-9d7e-8f5f8b0d7a11"), false, std::nullopt, false},
      {"aal1, aal2 asked", session(aal1, std::nullopt), true, aal1, false},
      {"aal1, aal2 not asked", session(aal1, std::nullopt), false, aal1, true},
      {"blanks around the token", session("  " + aal2 + " ", std::nullopt), false, aal2, true},
      {"blank token", session("   ", std::nullopt), false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolveZ7StepUpAccessToken(&c.session, kUser, kNow), c.lenient);
    if (c.strictPasses) {
      // Dereferencing `lenient` needs a value in every row where the strict form passes; a new row
      // must keep to that.
      EXPECT_EQ(requireFreshZ7StepUpAccessToken(c.session, c.requireAal2, kUser, kNow), *c.lenient);
    } else {
      try {
        requireFreshZ7StepUpAccessToken(c.session, c.requireAal2, kUser, kNow);
        // Records a failure without throwing, so the catch below cannot swallow it. An exception
        // of another type escapes the catch and fails the test too.
        ADD_FAILURE() << "accepted";
      } catch (const KeyAuthorityBridgeException& error) {
        EXPECT_EQ(error.message(), kZ7FreshStepUpSessionRequired);
      }
    }
  }
  // Only the lenient form takes a pointer, so the null case stands outside the table.
  EXPECT_EQ(resolveZ7StepUpAccessToken(nullptr, kUser, kNow), std::nullopt);
}

}  // namespace
}  // namespace zelvane
