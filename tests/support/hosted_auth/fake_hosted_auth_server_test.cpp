// The fake hosted-auth server's TOTP against the RFC 6238 test vectors
// (SHA-1 secret "12345678901234567890"), so that its verification of the
// client's codes can be trusted; its password-strength refusals and its aal2
// password grants as the hosted-auth client reads them.
#include "tests/support/hosted_auth/fake_hosted_auth_server.h"

#include <gtest/gtest.h>

#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"

namespace zelvane {
namespace {

TEST(FakeHostedAuthServerTest, TotpMatchesRfc6238Vectors) {
  // Base32 of the ASCII secret "12345678901234567890".
  const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  // 1111111109 and 1111111111 lie on the two sides of a 30-second boundary (steps 37037036 and
  // 37037037), so an error in the step rounding shows up between them. 20000000000 does not fit in
  // 32 bits and needs the 64-bit time.
  const std::pair<std::int64_t, const char*> vectors[] = {{59, "94287082"},         {1111111109, "07081804"},
                                                          {1111111111, "14050471"}, {1234567890, "89005924"},
                                                          {2000000000, "69279037"}, {20000000000, "65353130"}};
  for (const auto& [time, code] : vectors) {
    EXPECT_EQ(FakeHostedAuthServer::totpCode(secret, time, 8), code) << time;
  }
  // Six digits are the last six of the eight-digit code for the same time: 94287082 becomes
  // 287082.
  EXPECT_EQ(FakeHostedAuthServer::totpCode(secret, 59), "287082");
}

// The order of the members matters: the server takes the scheduler's clock and the client takes
// the server's URL and key, so each must be built after the one it reads from. Destruction runs
// the other way round.
struct HostedAuthWorld {
  VirtualScheduler scheduler{UtcInstant::fromSeconds(1893456000)};
  FakeHostedAuthServer server{scheduler.clock()};
  ZelvaneSupabaseAuthClient client{
      ZelvaneSupabaseAuthConfig::fromValues(server.baseUrl(), server.publishableKey(), "", "app.zelvane.example"),
      scheduler, scheduler.clock()};
};

// Sixteen characters long, which the length cases rely on: a minimum of 17 refuses it and a
// minimum of 16 accepts it.
constexpr char kStrongPassword[] = "Correct-Horse-9!";

TEST(FakeHostedAuthServerTest, WeakNewPasswordsAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    std::function<void(FakeHostedAuthServer&)> arrange;
    std::string message;  // empty: accepted
    std::vector<std::string> reasons;
  };
  const std::vector<Case> cases = {
      {"no checks", [](FakeHostedAuthServer&) {}, "", {}},
      {"too short",
       [](FakeHostedAuthServer& s) { s.setMinimumPasswordLength(17); },
       "Password should be at least 17 characters.",
       {"length"}},
      {"long enough", [](FakeHostedAuthServer& s) { s.setMinimumPasswordLength(16); }, "", {}},
      {"breached",
       [](FakeHostedAuthServer& s) { s.addBreachedPassword(kStrongPassword); },
       "Password is known to be weak and easy to guess, please choose a different one.",
       {"pwned"}},
      // The length is checked first.
      {"too short and breached",
       [](FakeHostedAuthServer& s) {
         // 20 is above the password's 16 characters, so both checks would refuse it and the single
         // expected reason shows which one answered.
         s.setMinimumPasswordLength(20);
         s.addBreachedPassword(kStrongPassword);
       },
       "Password should be at least 20 characters.",
       {"length"}},
  };
  // A new world for each case keeps one case's minimum length or breached password out of the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostedAuthWorld world;
    world.server.addUser("owner@example.com", "Old-Password-1!");
    c.arrange(world.server);
    // Sign-up has to come first: the checks on the owner's password below expect it unchanged
    // after this pass and changed only after an accepted update.
    for (const bool signUp : {true, false}) {
      SCOPED_TRACE(signUp ? "sign-up" : "password update");
      // Stays empty when nothing is thrown, which value_or("") turns into the empty message of an
      // accepted case.
      std::optional<std::string> refusal;
      std::vector<std::string> reasons;
      try {
        if (signUp) {
          runToCompletion(world.client.signUpWithPassword("new@example.com", kStrongPassword));
        } else {
          // The old password has 15 characters, below the minimum in three of the cases, yet this
          // sign-in must succeed: the strength checks apply to new passwords only.
          const ZelvaneSupabaseAuthSession session =
              runToCompletion(world.client.signInWithPassword("owner@example.com", "Old-Password-1!"));
          runToCompletion(world.client.updatePassword(session.accessToken(), kStrongPassword));
        }
      } catch (const ZelvaneSupabaseAuthException& error) {
        EXPECT_EQ(error.statusCode(), 422);
        EXPECT_EQ(error.code(), std::optional<std::string>("weak_password"));
        refusal = error.message();
        reasons = error.weakPasswordReasons();
      }
      EXPECT_EQ(refusal.value_or(""), c.message);
      // Compared in accepted cases too, where both lists must be empty.
      EXPECT_EQ(reasons, c.reasons);
      // A refused sign-up makes no user (the sign-up ran first); a refused
      // update keeps the password.
      EXPECT_EQ(world.server.passwordOf("new@example.com").has_value(), c.message.empty());
      EXPECT_EQ(world.server.passwordOf("owner@example.com"),
                std::optional<std::string>(!signUp && c.message.empty() ? kStrongPassword : "Old-Password-1!"));
    }
  }
}

// The second user is the control: with the same password and the same server, the level must stay
// at aal1, so the setting is shown to work per e-mail.
TEST(FakeHostedAuthServerTest, PasswordGrantsAnswerAtAal2OnlyForTheUsersNamed) {
  HostedAuthWorld world;
  world.server.addUser("owner@example.com", kStrongPassword);
  world.server.addUser("other@example.com", kStrongPassword);
  world.server.answerPasswordGrantsAtAal2("owner@example.com");
  using Level = ZelvaneSupabaseAuthenticatorAssuranceLevel;
  EXPECT_EQ(runToCompletion(world.client.signInWithPassword("owner@example.com", kStrongPassword))
                .authenticatorAssuranceLevel(),
            Level::aal2);
  EXPECT_EQ(runToCompletion(world.client.signInWithPassword("other@example.com", kStrongPassword))
                .authenticatorAssuranceLevel(),
            Level::aal1);
}

}  // namespace
}  // namespace zelvane
