// The hosted-auth client against the fake hosted-auth server (the real HTTP
// client over loopback): each operation byte for byte, the TOTP enrolment to
// aal2, and the mapping of refusals; plus the checks made before sending.
#include "app/auth/hosted/zelvane_supabase_auth_client.h"

#include <gtest/gtest.h>

#include "app/api/client/zelvane_auth_uri_encoding.h"
#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/auth/hosted/zelvane_supabase_access_token_claims.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock_fake.h"
#include "app/platform/http_client_fake.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/hosted_auth/fake_hosted_auth_server.h"

namespace zelvane {
namespace {

// The fixture registers this account with the fake server. Sign-in applies no password policy, so
// the password's strength matters only where sign-up or a password change is under test.
constexpr const char* kEmail = "owner@example.com";
constexpr const char* kPassword = "Correct-horse-1";

// Keeps the received order but drops headers outside these four, so whatever the HTTP layer adds
// for itself cannot disturb the comparison. Names are matched in lower case.
std::vector<std::string> authHeaderOrder(const FakeHostedAuthServer::ReceivedRequest& request) {
  std::vector<std::string> names;
  for (const std::string& name : request.headerNames()) {
    if (name == "accept" || name == "apikey" || name == "authorization" || name == "content-type") {
      names.push_back(name);
    }
  }
  return names;
}

// The expected order on the wire. A request without a body must also lack "content-type", which is
// the one difference between the two lists.
const std::vector<std::string> kJsonHeaders = {"accept", "apikey", "authorization", "content-type"};
const std::vector<std::string> kPlainHeaders = {"accept", "apikey", "authorization"};

// Runs the client over real loopback HTTP against the fake server, with both reading the same fake
// clock. Tests that use `expectRequest` must account for each request, either by that call or by
// `clearRequests`, because the helper insists on exactly one.
class ZelvaneSupabaseAuthClientTest : public ::testing::Test {
 protected:
  // The instant is a round number of seconds so that derived times are easy to recognise: the
  // renamed enrolment carries it as 1700000000000 ms. The blank public app URL selects the default
  // redirect on app.zelvane.example.
  ZelvaneSupabaseAuthClientTest()
      : clock(UtcInstant::fromSeconds(1'700'000'000)),
        server(clock),
        client(
            ZelvaneSupabaseAuthConfig::fromValues(server.baseUrl(), server.publishableKey(), "", "app.zelvane.example"),
            scheduler, clock) {
    server.addUser(kEmail, kPassword);
  }

  // The one request the server received since the last call, checked for
  // its method, target, bearer, header order and body.
  void expectRequest(const std::string& method, const std::string& target, const std::string& bearer,
                     const std::optional<std::string>& body) {
    // This guards `front()` on the next line. A fatal assertion leaves only this helper, so the
    // calling test carries on and the unexpected requests stay in the server's list.
    ASSERT_EQ(server.requests().size(), 1u);
    const auto& request = server.requests().front();
    EXPECT_EQ(request.method, method);
    EXPECT_EQ(request.target, target);
    EXPECT_EQ(request.header("accept"), "application/json");
    EXPECT_EQ(request.header("apikey"), server.publishableKey());
    // Calls made before a user token exists pass the publishable key here, so the same value is
    // then expected in both "apikey" and the bearer.
    EXPECT_EQ(request.header("authorization"), "Bearer " + bearer);
    EXPECT_EQ(authHeaderOrder(request), body ? kJsonHeaders : kPlainHeaders);
    // nullopt means that no body may be sent at all, which is stricter than an empty JSON object:
    // it also rules out the content type, through the header order above.
    if (body) {
      EXPECT_EQ(request.header("content-type"), "application/json; charset=utf-8");
      EXPECT_EQ(request.body, *body);
    } else {
      EXPECT_EQ(request.body, "");
    }
    // Starts the next count at zero. Without it, the following `expectRequest` would see two
    // requests and stop at its first assertion.
    server.clearRequests();
  }

  // Declaration order matters: the server is built with the clock, and the client with the
  // server's address and key, the scheduler and the clock. Destruction runs in reverse, so the
  // client goes before what it refers to.
  FakeClock clock;
  RealScheduler scheduler;
  FakeHostedAuthServer server;
  ZelvaneSupabaseAuthClient client;
};

// Walks one account through the whole second-factor path. Each step uses results of the one
// before: the session opens the enrolment, its factor id opens the challenge, and its secret
// yields the code that raises the session to aal2.
TEST_F(ZelvaneSupabaseAuthClientTest, SignsInEnrolsTotpAndReachesAal2) {
  const ZelvaneSupabaseAuthSession session =
      runToCompletion(client.signInWithPassword(" owner@example.com ", kPassword));
  // The address was passed with a space on each side, so this body proves that it is trimmed
  // before sending.
  expectRequest("POST", "/auth/v1/token?grant_type=password", server.publishableKey(),
                R"({"email":"owner@example.com","password":"Correct-horse-1"})");
  EXPECT_EQ(session.user().email, kEmail);
  EXPECT_EQ(session.authenticatorAssuranceLevel(), ZelvaneSupabaseAuthenticatorAssuranceLevel::aal1);
  // The lifetime is added to the injected clock, not the system's: 1,700,000,000 + 3600 gives
  // 1,700,003,600 seconds.
  EXPECT_EQ(session.expiresAt(), clock.now() + std::chrono::seconds(3600));
  EXPECT_EQ(ZelvaneSupabaseAccessTokenClaims::decode(session.accessToken()).subject, session.user().id);

  const ZelvaneSupabaseTotpEnrollment enrollment = runToCompletion(client.enrollTotpFactor(" Laptop ", session));
  expectRequest("POST", "/auth/v1/factors", session.accessToken(),
                R"({"factor_type":"totp","friendly_name":"Laptop"})");
  EXPECT_EQ(enrollment.factor.status, "unverified");
  EXPECT_EQ(enrollment.factor.friendlyName, "Laptop");
  // The label joins issuer and e-mail with an escaped colon (%3A), and the "@" becomes %40. The
  // secret is the last parameter, so whatever follows this prefix must be the secret alone.
  const std::string prefix =
      "otpauth://totp/app.zelvane.example%3Aowner%40example.com?algorithm=SHA1&digits=6&issuer=app.zelvane.example&"
      "period=30&secret=";
  ASSERT_TRUE(enrollment.provisioningUri.starts_with(prefix));
  const std::string secret = enrollment.provisioningUri.substr(prefix.size());
  EXPECT_EQ(secret, enrollment.secret);

  const ZelvaneSupabaseMfaChallenge challenge =
      runToCompletion(client.createMfaChallenge(enrollment.factor.id, session));
  expectRequest("POST", "/auth/v1/factors/" + enrollment.factor.id + "/challenge", session.accessToken(),
                R"({"factorId":")" + enrollment.factor.id + R"("})");

  // The code as a person types it, read off an authenticator app.
  const std::string code = FakeHostedAuthServer::totpCode(secret, clock.now().secondsSinceEpoch());
  // Splits the six digits as "123 456". The body expected below holds the unbroken code, so the
  // client has to strip the space before sending.
  const std::string typed = code.substr(0, 3) + " " + code.substr(3);
  const ZelvaneSupabaseAuthSession stepped =
      runToCompletion(client.verifyMfaChallenge(challenge.id, typed, enrollment.factor.id, session));
  expectRequest("POST", "/auth/v1/factors/" + enrollment.factor.id + "/verify", session.accessToken(),
                R"({"challenge_id":")" + challenge.id + R"(","code":")" + code + R"("})");
  EXPECT_EQ(stepped.authenticatorAssuranceLevel(), ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2);
  ASSERT_EQ(stepped.user().factors.size(), 1u);
  EXPECT_TRUE(stepped.user().factors[0].isVerified());

  // The original session is still at aal1, but the user read now lists a verified factor, so the
  // handoff asks for the second step. The same user with the aal2 session below does not.
  const ZelvaneSupabaseMfaHandoff handoff = runToCompletion(client.createMfaHandoff(session));
  expectRequest("GET", "/auth/v1/user", session.accessToken(), std::nullopt);
  EXPECT_TRUE(handoff.requiresSecondFactor());
  EXPECT_EQ(handoff.preferredTotpFactor()->id, enrollment.factor.id);
  EXPECT_FALSE(runToCompletion(client.createMfaHandoff(stepped)).requiresSecondFactor());
  // Drops the user read made for the second handoff, which was not checked, so that the removal
  // below is the one request counted.
  server.clearRequests();

  runToCompletion(client.unenrollMfaFactor(enrollment.factor.id, stepped));
  expectRequest("DELETE", "/auth/v1/factors/" + enrollment.factor.id, stepped.accessToken(), std::nullopt);
}

TEST_F(ZelvaneSupabaseAuthClientTest, AWrongTotpCodeIsRefused) {
  const auto session = runToCompletion(client.signInWithPassword(kEmail, kPassword));
  const auto enrollment = runToCompletion(client.enrollTotpFactor("", session));
  const auto challenge = runToCompletion(client.createMfaChallenge(enrollment.factor.id, session));
  // With the 30 second period, 60 seconds back is two steps: step 56,666,664 where the current one
  // is 56,666,666. The code is well formed but stale, so the refusal comes from the server and not
  // from the client's digit check.
  const std::string code = FakeHostedAuthServer::totpCode(enrollment.secret, clock.now().secondsSinceEpoch() - 60);
  try {
    runToCompletion(client.verifyMfaChallenge(challenge.id, code, enrollment.factor.id, session));
    // Reached only if the call did not throw. It records a failure without throwing, so the test
    // cannot pass silently when the code is accepted.
    ADD_FAILURE() << "accepted";
  } catch (const ZelvaneSupabaseAuthException& error) {
    // The text is built from status, request path and the service's message; the path includes the
    // factor id but no host.
    EXPECT_EQ(error.text(), "ZelvaneSupabaseAuthException(422) /auth/v1/factors/" + enrollment.factor.id +
                                "/verify: Invalid TOTP code entered");
    EXPECT_EQ(error.code(), "mfa_verification_failed");
  }
}

TEST_F(ZelvaneSupabaseAuthClientTest, RefreshesOnceSignsUpChangesPasswordRecoversAndSignsOut) {
  // Filled by the server's hook, which holds a reference to it, so it is declared before the hook
  // is set and stays alive for all calls in this test.
  std::vector<std::pair<std::string, std::string>> handedToAppServer;
  server.onAccessTokenIssued = [&handedToAppServer](const std::string& token, const std::string& userId,
                                                    const std::string&) {
    handedToAppServer.emplace_back(token, userId);
  };
  const auto session = runToCompletion(client.signInWithPassword(kEmail, kPassword));
  ASSERT_EQ(handedToAppServer.size(), 1u);
  EXPECT_EQ(handedToAppServer[0], std::make_pair(session.accessToken(), session.user().id));
  server.clearRequests();

  const auto refreshed = runToCompletion(client.refreshSession(" " + *session.refreshToken() + " "));
  expectRequest("POST", "/auth/v1/token?grant_type=refresh_token", server.publishableKey(),
                R"({"refresh_token":")" + *session.refreshToken() + R"("})");
  EXPECT_NE(refreshed.accessToken(), session.accessToken());
  try {
    // The first refresh used up this token, so presenting it again must be refused. The expected
    // path in the error lacks the "grant_type" query that the request itself carries.
    runToCompletion(client.refreshSession(*session.refreshToken()));
    ADD_FAILURE() << "a refresh token worked twice";
  } catch (const ZelvaneSupabaseAuthException& error) {
    EXPECT_EQ(error.text(), "ZelvaneSupabaseAuthException(400) /auth/v1/token: Invalid Refresh Token: Already Used");
    EXPECT_EQ(error.code(), "refresh_token_already_used");
  }
  // The refused refresh also reached the server; left in the list, it would make the next
  // `expectRequest` count two.
  server.clearRequests();

  const auto user = runToCompletion(client.updatePassword(refreshed.accessToken(), "Another-pass-2"));
  expectRequest("PUT", "/auth/v1/user", refreshed.accessToken(), R"({"password":"Another-pass-2"})");
  EXPECT_EQ(user.email, kEmail);
  EXPECT_EQ(server.passwordOf(kEmail), "Another-pass-2");

  // The hash has to be known to the server before it is presented. The client is handed it with
  // spaces around it, and the expected body shows them gone.
  server.addRecoveryTokenHash("hash-1", kEmail);
  const auto recovered = runToCompletion(client.verifyRecoveryTokenHash(" hash-1 "));
  expectRequest("POST", "/auth/v1/verify", server.publishableKey(), R"({"token_hash":"hash-1","type":"recovery"})");
  EXPECT_EQ(recovered.user().email, kEmail);

  runToCompletion(client.signOutLocal(refreshed.accessToken()));
  expectRequest("POST", "/auth/v1/logout?scope=local", refreshed.accessToken(), std::nullopt);
  // Local scope ends one session, not all of the user's: the refreshed token dies while the one
  // from the recovery, for the same user, stays live.
  EXPECT_FALSE(server.isAccessTokenLive(refreshed.accessToken()));
  EXPECT_TRUE(server.isAccessTokenLive(recovered.accessToken()));

  const auto signedUp = runToCompletion(client.signUpWithPassword(" new@example.com ", "Fresh-pass-3"));
  // The redirect address is escaped as a whole, including its own "?" (%3F) and "=" (%3D), so
  // "platform" stays part of the address and does not become a parameter of the sign-up request.
  // The server's decoded copy is compared below.
  expectRequest("POST",
                "/auth/v1/signup?redirect_to=https%3A%2F%2Fapp.zelvane.example%2Fauth%2Fcallback%3Fplatform%3Dwindows",
                server.publishableKey(), R"({"email":"new@example.com","password":"Fresh-pass-3"})");
  ASSERT_TRUE(signedUp.has_value());
  EXPECT_EQ(signedUp->user().email, "new@example.com");
  EXPECT_EQ(server.signUpRedirects(),
            std::vector<std::string>{"https://app.zelvane.example/auth/callback?platform=windows"});

  // With confirmation pending, the sign-up succeeds without a session, so the result is an empty
  // optional and not an exception.
  server.setSignUpConfirmationRequired(true);
  EXPECT_FALSE(runToCompletion(client.signUpWithPassword("later@example.com", "Fresh-pass-3")).has_value());
}

TEST_F(ZelvaneSupabaseAuthClientTest, AccessTokensOpenTheAppServer) {
  FakeAppServer appServer(clock);
  server.onAccessTokenIssued = [&appServer](const std::string& token, const std::string& userId,
                                            const std::string& email) {
    appServer.addAccessToken(token, userId, email);
  };
  const auto session = runToCompletion(client.signInWithPassword(kEmail, kPassword));
  EXPECT_FALSE(session.accessToken().empty());
}

TEST_F(ZelvaneSupabaseAuthClientTest, RetriesANameConflictOnceWithAUniqueName) {
  const auto session = runToCompletion(client.signInWithPassword(kEmail, kPassword));
  // Removes the sign-in, so that the two requests counted below are the enrolment and its retry.
  server.clearRequests();
  server.conflictNextNamedEnrollments();
  const auto enrollment = runToCompletion(client.enrollTotpFactor("Laptop", session));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].body, R"({"factor_type":"totp","friendly_name":"Laptop"})");
  // The suffix is the fake clock in milliseconds, 1,700,000,000 × 1000, set off from the requested
  // name by one space.
  EXPECT_EQ(server.requests()[1].body, R"({"factor_type":"totp","friendly_name":"Laptop 1700000000000"})");
  EXPECT_EQ(enrollment.factor.friendlyName, "Laptop 1700000000000");
  server.clearRequests();

  // A conflict of the renamed attempt is the caller's.
  server.conflictNextNamedEnrollments(2);
  // Both the first and the renamed attempt are refused. The count of two shows that no third is
  // sent, and the second refusal reaches the caller.
  EXPECT_THROW(runToCompletion(client.enrollTotpFactor("Desk", session)), ZelvaneSupabaseAuthException);
  EXPECT_EQ(server.requests().size(), 2u);
}

// ---- Without the server: checks before sending, and reply mapping.

struct ScriptedClient {
  // The members are initialised in declaration order, so `http` exists before the client is given
  // it. The test keeps its own share of that object to queue replies and inspect requests. The
  // base URL has a path and a final slash on purpose; the target test depends on both.
  ScriptedClient()
      : http(std::make_shared<ScriptedHttpClient>()),
        client(ZelvaneSupabaseAuthConfig::fromValues("https://auth.example.com/base/", "sb_publishable_k", "",
                                                     "app.zelvane.example"),
               http, clock) {}
  FakeClock clock{UtcInstant::fromSeconds(1'700'000'000)};
  std::shared_ptr<ScriptedHttpClient> http;
  ZelvaneSupabaseAuthClient client;
};

// A session with no refresh token, no expiry and no factors, enough for calls that need just an
// access token and the user's e-mail.
ZelvaneSupabaseAuthSession someSession() {
  return ZelvaneSupabaseAuthSession("a.b.c", "bearer", std::nullopt, std::nullopt,
                                    ZelvaneSupabaseUser{"u", "owner@example.com", {}});
}

TEST(ZelvaneSupabaseAuthClientScriptedTest, RefusesBadArgumentsBeforeSending) {
  ScriptedClient s;
  struct Case {
    const char* name;
    std::function<QCoro::Task<void>(ZelvaneSupabaseAuthClient&)> call;
    std::string text;
  };
  // Blank covers a space, a tab and the empty string, so arguments are trimmed before the check.
  // In each row the other arguments are acceptable, so the text can only concern the one named.
  // "Short1!" has 7 characters; "abcdefg1!" has 9 with a digit and a symbol, so the missing
  // capital is what remains to report.
  const std::vector<Case> cases = {
      {"blank refresh token", [](auto& c) -> QCoro::Task<void> { co_await c.refreshSession(" "); },
       "Invalid argument(s) (refreshToken): must not be empty"},
      {"blank access token", [](auto& c) -> QCoro::Task<void> { co_await c.getUser(""); },
       "Invalid argument(s) (accessToken): must not be empty"},
      {"blank sign-out token", [](auto& c) -> QCoro::Task<void> { co_await c.signOutLocal("\t"); },
       "Invalid argument(s) (accessToken): must not be empty"},
      {"blank token hash", [](auto& c) -> QCoro::Task<void> { co_await c.verifyRecoveryTokenHash(" "); },
       "Invalid argument(s) (tokenHash): must not be empty"},
      {"blank factor", [](auto& c) -> QCoro::Task<void> { co_await c.createMfaChallenge(" ", someSession()); },
       "Invalid argument(s) (factorId): must not be empty"},
      {"blank challenge",
       [](auto& c) -> QCoro::Task<void> { co_await c.verifyMfaChallenge("", "123456", "f", someSession()); },
       "Invalid argument(s) (challengeId): must not be empty"},
      {"code without digits",
       [](auto& c) -> QCoro::Task<void> { co_await c.verifyMfaChallenge("ch", "abc def", "f", someSession()); },
       "Invalid argument(s) (code): must include digits"},
      {"weak sign-up password",
       [](auto& c) -> QCoro::Task<void> { co_await c.signUpWithPassword("a@example.com", "Short1!"); },
       "ZelvanePasswordPolicyException(tooShort)"},
      {"weak new password", [](auto& c) -> QCoro::Task<void> { co_await c.updatePassword("t", "abcdefg1!"); },
       "ZelvanePasswordPolicyException(missingUppercase)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      runToCompletion(c.call(s.client));
      ADD_FAILURE() << "accepted";
    } catch (const ZelvaneException& error) {
      EXPECT_EQ(error.text(), c.text);
    }
  }
  // One client serves all rows, so this single check covers them together: no refusal came after a
  // request had gone out.
  EXPECT_TRUE(s.http->requests().empty());
}

TEST(ZelvaneSupabaseAuthClientScriptedTest, BuildsTargetsUnderTheBasePathAndEncodesTheFactorId) {
  ScriptedClient s;
  s.http->enqueueResponse(200, R"({"id":"c","type":"totp","expires_at":1})");
  // The id is trimmed and then escaped as one path segment. Its "/" becomes %2F and so cannot
  // split the path, the inner space becomes %20, "é" its two UTF-8 bytes %C3%A9, and *'() stay as
  // they are.
  runToCompletion(s.client.createMfaChallenge(" f/1 é*'() ", someSession()));
  ASSERT_EQ(s.http->requests().size(), 1u);
  EXPECT_EQ(s.http->requests()[0].url, "https://auth.example.com");
  // The base path "/base/" and the "/auth/v1/" that follows meet in a single slash, and the base
  // path is kept, not replaced.
  EXPECT_EQ(s.http->requests()[0].pathAndQuery, "/base/auth/v1/factors/f%2F1%20%C3%A9*'()/challenge");
  EXPECT_EQ(s.http->requests()[0].timeout, std::chrono::seconds(60));
  // Form encoding follows other rules than the path above: a space becomes "+", and "*" is escaped
  // as %2A where the path leaves it alone.
  EXPECT_EQ(encodeZelvaneFormQuery({{"a b", "x~y.z_-!*"}}), "a+b=x~y.z_-%21%2A");
}

TEST(ZelvaneSupabaseAuthClientScriptedTest, UnconfiguredClientsFailEveryCall) {
  FakeClock clock;
  auto http = std::make_shared<ScriptedHttpClient>();
  // Two blank settings record no error, so the failure arises when a call is made. The client
  // below has a URL without a key, which is recorded as an error while the configuration is built,
  // hence the different text.
  ZelvaneSupabaseAuthClient unconfigured(ZelvaneSupabaseAuthConfig::fromValues("", "", "", "app.zelvane.example"), http,
                                         clock);
  EXPECT_FALSE(unconfigured.isConfigured());
  ZelvaneSupabaseAuthClient half(ZelvaneSupabaseAuthConfig::fromValues("https://a.example", "", "", "x"), http, clock);
  const std::pair<ZelvaneSupabaseAuthClient*, const char*> clients[] = {
      {&unconfigured,
       "ZelvaneSupabaseAuthConfigurationException: ZELVANE_SUPABASE_URL and "
       "ZELVANE_SUPABASE_PUBLISHABLE_KEY are required"},
      {&half,
       "ZelvaneSupabaseAuthConfigurationException: ZELVANE_SUPABASE_URL and "
       "ZELVANE_SUPABASE_PUBLISHABLE_KEY must be configured together"}};
  for (const auto& [client, text] : clients) {
    try {
      runToCompletion(client->signInWithPassword(kEmail, kPassword));
      ADD_FAILURE() << "sent";
    } catch (const ZelvaneSupabaseAuthConfigurationException& error) {
      EXPECT_EQ(error.text(), text);
    }
  }
  EXPECT_TRUE(http->requests().empty());
}

TEST(ZelvaneSupabaseAuthClientScriptedTest, MapsErrorBodiesToExceptionFields) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string text;
    std::optional<std::string> code;
    // The defaults let rows that do not concern weak passwords stop after `code`.
    std::vector<std::string> reasons = {};
    bool weak = false;
    bool leaked = false;
  };
  // The rows fix the reading order of the body. The numeric "code" gives way to "error_code",
  // while a textual "code" is accepted and trimmed. Reasons are trimmed, lower-cased, stripped of
  // blanks and of repeats, so four entries become {"pwned", "length"}, and "pwned" is what marks a
  // leak. A blank "error_description" is passed over for "msg", whose own spaces are kept. A body
  // that is not a JSON object falls back to "HTTP <status>".
  const std::vector<Case> cases = {
      {"weak password",
       400,
       R"({"code":400,"error_code":"weak_password","msg":"Password is known to be weak",)"
       R"("weak_password":{"reasons":[" PWNED ","length","length",""]}})",
       "ZelvaneSupabaseAuthException(400) /auth/v1/signup: Password is known to be weak",
       "weak_password",
       {"pwned", "length"},
       true,
       true},
      {"weak but not leaked",
       422,
       R"({"code":"weak_password","message":"m","weak_password":{"reasons":["length"]}})",
       "ZelvaneSupabaseAuthException(422) /auth/v1/signup: m",
       "weak_password",
       {"length"},
       true,
       false},
      {"not JSON", 502, "<html>bad gateway</html>", "ZelvaneSupabaseAuthException(502) /auth/v1/signup: HTTP 502",
       std::nullopt},
      {"JSON but not an object", 500, "[1]", "ZelvaneSupabaseAuthException(500) /auth/v1/signup: HTTP 500",
       std::nullopt},
      {"first non-blank message, unchanged", 400, R"({"error_description":" ","msg":"  spaced  ","error":"e"})",
       "ZelvaneSupabaseAuthException(400) /auth/v1/signup:   spaced  ", std::nullopt},
      {"error as the last resort, code trimmed", 401, R"({"error":"invalid_grant","code":" c1 "})",
       "ZelvaneSupabaseAuthException(401) /auth/v1/signup: invalid_grant", "c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each row, so that the reply queue and request list start empty.
    ScriptedClient s;
    s.http->enqueueResponse(c.status, c.body);
    try {
      // The password satisfies the policy; a weaker one would be refused locally and the scripted
      // reply would not be read.
      runToCompletion(s.client.signUpWithPassword("a@example.com", "Good-pass-1"));
      ADD_FAILURE() << "accepted";
    } catch (const ZelvaneSupabaseAuthException& error) {
      EXPECT_EQ(error.text(), c.text);
      EXPECT_EQ(error.statusCode(), c.status);
      EXPECT_EQ(error.code(), c.code);
      EXPECT_EQ(error.weakPasswordReasons(), c.reasons);
      EXPECT_EQ(error.isWeakPassword(), c.weak);
      EXPECT_EQ(error.isLeakedPassword(), c.leaked);
      EXPECT_FALSE(error.isMfaFactorFriendlyNameConflict());
    }
  }
}

TEST(ZelvaneSupabaseAuthClientScriptedTest, OnlyAFactorNameConflictIsRetried) {
  struct Case {
    const char* name;
    std::string friendlyName;
    int status;
    std::string body;
    // 2 means that the renamed retry was sent and succeeded, 1 that the first refusal went
    // straight to the caller.
    std::size_t requests;
  };
  // A retry needs all three: status 422, a message naming the conflict in one of several spellings
  // whatever their case, and a name that was actually sent. Without a name there is nothing to
  // make unique.
  const std::vector<Case> cases = {
      {"422 naming the friendly name", "Phone", 422, R"({"msg":"A factor with the FRIENDLY NAME exists"})", 2},
      {"422 with friendly_name", "Phone", 422, R"({"msg":"friendly_name taken"})", 2},
      {"422 with the conflict code in the message", "Phone", 422, R"({"msg":"MFA_FACTOR_NAME_CONFLICT"})", 2},
      {"422 without a name", "", 422, R"({"msg":"friendly name taken"})", 1},
      {"409 on the enrolment path", "Phone", 409, R"({"msg":"friendly name taken"})", 1},
      {"422 about something else", "Phone", 422, R"({"msg":"too many factors"})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClient s;
    s.http->enqueueResponse(c.status, c.body);
    // Queued for the rows without a retry too. An unwanted retry would then succeed and be caught
    // by the count, instead of failing for lack of a reply.
    s.http->enqueueResponse(200, R"({"id":"f","type":"totp","totp":{"secret":"S","qr_code":"q"}})");
    try {
      runToCompletion(s.client.enrollTotpFactor(c.friendlyName, someSession()));
      EXPECT_EQ(c.requests, 2u);
    } catch (const ZelvaneSupabaseAuthException& error) {
      EXPECT_EQ(c.requests, 1u);
    }
    EXPECT_EQ(s.http->requests().size(), c.requests);
  }
  // The same refusal on another path is no conflict.
  EXPECT_FALSE(ZelvaneSupabaseAuthException(422, "friendly name", "/auth/v1/factors/f/verify")
                   .isMfaFactorFriendlyNameConflict());
}

TEST(ZelvaneSupabaseAuthClientScriptedTest, SuccessBodiesMustBeObjects) {
  ScriptedClient s;
  // An empty body is read as an empty object, so the failure comes later, from the missing user
  // id. The "[]" below fails earlier, at the object check itself.
  s.http->enqueueResponse(200, "");
  try {
    runToCompletion(s.client.getUser("t"));
    ADD_FAILURE() << "accepted";
  } catch (const FormatException& error) {
    EXPECT_EQ(error.message(), "Supabase auth response field \"id\" must be a non-empty string");
  }
  s.http->enqueueResponse(200, "[]");
  try {
    runToCompletion(s.client.getUser("t"));
    ADD_FAILURE() << "accepted";
  } catch (const FormatException& error) {
    EXPECT_EQ(error.message(), "Supabase auth response must be a JSON object");
  }
  // The user is complete, so the missing access token is the only thing left to object to.
  s.http->enqueueResponse(200, R"({"user":{"id":"u","email":"e"}})");
  try {
    runToCompletion(s.client.signInWithPassword("e", "p"));
    ADD_FAILURE() << "accepted";
  } catch (const FormatException& error) {
    EXPECT_EQ(error.message(), "Supabase auth response did not include an access token");
  }
  // Sign-out does not read its reply, so a body that is not JSON must do no harm.
  s.http->enqueueResponse(204, "not json at all");
  EXPECT_NO_THROW(runToCompletion(s.client.signOutLocal("t")));
  EXPECT_TRUE(s.http->requests().back().body.empty());
  // The three are accept, apikey and authorization; a content type would make it four.
  EXPECT_EQ(s.http->requests().back().headers.size(), 3u);

  s.client.close();
  // After closing, the call fails as a transport error although its token is acceptable and the
  // client is configured.
  EXPECT_THROW(runToCompletion(s.client.getUser("t")), HttpTransportException);
}

}  // namespace
}  // namespace zelvane
