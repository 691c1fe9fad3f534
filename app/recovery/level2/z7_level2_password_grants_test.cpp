// The level-2 password grants against a scripted hosted-auth service (its
// answers are this file's literal JSON, its access tokens JWT-shaped texts
// with literal claims) and, for the fresh proofs, the scripted app server:
// reuse of a grant for a proof (45 s), remaining life (900 s), sign-in,
// password change, the typed-password check, sealing and opening a sealed
// session with its refresh (one retry after 1 s of virtual time), local
// sign-outs that never fail a step, and the zeroing of secrets in memory.
#include "app/recovery/level2/z7_level2_password_grants.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_config.h"
#include "app/core/async/named_locks.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/clock_fake.h"
#include "app/core/crypto/argon2id.h"
#include "app/core/crypto/sha256.h"
#include "app/platform/http_client_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/recovery/level2/z7_level2_recovery_journal.h"
#include "app/recovery/level2/z7_level2_response_resume.h"
#include "app/recovery/level2/z7_level2_sealed_auth_session.h"
#include "app/recovery/z7_level2_recovery_exception.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/app_server/fake_recovery_routes.h"

namespace zelvane {
namespace {

using namespace recovery_fixtures;
using Phase = ZelvaneZ7Level2CapabilityPhase;

// The account that the record, the tokens and the auth replies share by default. The second id
// below is a foreign account: it stands in wherever a token subject or a session owner has to be
// refused, or where a verifier has to come out different.
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kOtherUser[] = "0f0e0d0c-0b0a-4909-8807-060504030201";
constexpr char kIdempotency[] = "a5b6c7d8-e9fa-4b4b-a5c2-6d7e8f90a1b2";
constexpr char kOwnerKey[] = "b6c7d8e9-fa0b-4c5c-b6d3-7e8f90a1b2c3";
// Session A belongs to the run's own or sealed grant in most cases, session B to a later sign-in.
// With two ids, a grant that took its session from the wrong sign-in shows up in the checks.
constexpr char kSessionA[] = "c7d8e9fa-0b1c-4d6d-87e4-8f90a1b2c3d4";
constexpr char kSessionB[] = "d8e9fa0b-1c2d-4e7e-98f5-90a1b2c3d4e5";
// This digest goes into the record, into the proof text of statusChallenge and into that
// challenge's JSON. Change it in one place and the three no longer agree.
constexpr char kSigningDigest[] = "3rDjjO0eQd5vkucOgMQY0tNWr6qpnib1k528fT70dyo";
constexpr char kEmail[] = "owner@example.com";
// Expected request bodies are put together as plain text around this password, so it must hold no
// character that JSON would escape, such as a quote or a backslash.
constexpr char kPassword[] = "Correct-Horse-9-Battery";
// 2030-01-01T00:00:00Z
constexpr std::int64_t kStart = 1893456000;

// These keys have the form ScriptedHostedAuth builds from a request: method, one space, path with
// query. The query has to stay in the key, because a password sign-in and a refresh share the path
// and differ only in grant_type.
const std::string kPasswordGrantPath = "POST /auth/v1/token?grant_type=password";
const std::string kRefreshPath = "POST /auth/v1/token?grant_type=refresh_token";
const std::string kLogoutPath = "POST /auth/v1/logout?scope=local";
const std::string kUserPath = "PUT /auth/v1/user";
const std::string kVerifyPath = "POST /auth/v1/verify";

// A JWT-shaped access token with these claims (the signature is not read).
std::string accessToken(const std::string& subject, const std::string& sessionId, std::optional<std::int64_t> exp,
                        const std::string& salt = "1") {
  // The claims are joined as text without escaping, so ids must hold no quotes or backslashes.
  // Without `exp` the claim is left out altogether, which gives a token whose end is unknown.
  std::string payload = "{\"sub\":\"" + subject + "\",\"session_id\":\"" + sessionId + "\"";
  if (exp) payload += ",\"exp\":" + std::to_string(*exp);
  // Two sign-ins with the same user, session and expiry would give the same token text. The salt
  // keeps them apart, so comparing tokens proves which sign-in an action was served by, as with
  // "third" and "fourth" below.
  payload += ",\"jti\":\"" + salt + "\"}";
  // Three parts joined by dots, of which only the middle one varies. It must be base64url without
  // padding, the form a JWT uses.
  return "eyJhbGciOiJIUzI1NiJ9." + base64UrlEncodeUnpadded(bytesOf(payload)) + ".c2lnbmF0dXJl";
}

// The user id of the reply is independent of the token's subject, so a case chooses both. The
// reply names no lifetime of its own; the expiry that the cases expect of a grant is the token's
// "exp" claim.
std::string sessionReply(const std::string& token, const std::string& refresh, const std::string& userId = kUser,
                         const std::string& email = kEmail) {
  // The values are inserted as they are. A refresh token or e-mail with a quote in it would break
  // the JSON and turn the case into a parse failure.
  return "{\"access_token\":\"" + token + "\",\"token_type\":\"bearer\",\"refresh_token\":\"" + refresh +
         "\",\"user\":{\"id\":\"" + userId + "\",\"email\":\"" + email + "\"}}";
}

// Sent with 400 and with 401, and both count as a rejected password. A 500 does not: it passes to
// the caller as a failure of the sign-in.
const std::string kInvalidCredentials = R"({"error":"invalid_grant","error_description":"Invalid login credentials"})";

// The hosted-auth service: per "METHOD path?query" a queue of answers; an
// empty queue answers 500. Every request is kept.
struct ScriptedHostedAuth {
  using Answer = std::function<HttpResponse(const HttpRequest&)>;

  // The handler keeps `this`, so the object must stay where it was built for as long as the client
  // is in use. GrantWorld holds it as a member and is not copied. `http` is declared further down
  // but has its initializer, so it exists before this body runs.
  ScriptedHostedAuth() {
    http->setHandler([this](const HttpRequest& request) {
      const std::string key = request.method + " " + request.pathAndQuery;
      // The lookup creates an empty queue for a key nobody scripted, so an unexpected request gets
      // the 500 below. That status is not read as a rejected password, so a surplus sign-in cannot
      // pass for a mismatch.
      std::deque<Answer>& queue = answers[key];
      if (queue.empty()) return response(500, R"({"error":"unscripted"})");
      // The answer is copied out and removed before it runs, because it may throw. A transport
      // failure is thereby spent like any other answer, and the next request meets the next one in
      // the queue.
      Answer answer = queue.front();
      queue.pop_front();
      return answer(request);
    });
  }
  static HttpResponse response(int status, const std::string& body) {
    HttpResponse r;
    r.statusCode = status;
    r.body = bytesOf(body);
    return r;
  }
  // Answers for one key are used in the order they were added. Scripting a 400 and then a 200 for
  // the sign-in gives a password that fails at first and works after the change.
  void answer(const std::string& key, int status, const std::string& body) {
    answers[key].push_back([status, body](const HttpRequest&) { return response(status, body); });
  }
  // Models a connection that breaks before any status arrives. The request still counts in sent(),
  // so two failures in a row show as two requests.
  void failTransport(const std::string& key) {
    answers[key].push_back([](const HttpRequest&) -> HttpResponse {
      throw HttpTransportException(HttpTransportException::Kind::connectionFailed, "reset");
    });
  }
  // Gives the requests in the order they were made. Cases compare the whole list, so a request too
  // many, one missing or two swapped all fail the check.
  std::vector<std::string> sent() const {
    std::vector<std::string> keys;
    for (const HttpRequest& r : http->requests()) keys.push_back(r.method + " " + r.pathAndQuery);
    return keys;
  }
  // The bearer of the i-th request.
  std::string bearer(std::size_t i) const {
    // The header name is compared in lower case, and substr(7) cuts off "Bearer " with its space:
    // "Bearer abc" gives "abc". An index past the last request throws out_of_range.
    for (const auto& [name, value] : http->requests().at(i).headers) {
      if (name == "authorization") return value.substr(7);
    }
    // Reached when the request carried no authorization header; the empty text then differs from
    // the token a case expects.
    return "";
  }

  // Shared, because the auth client of GrantWorld sends through the same object whose requests the
  // cases read.
  std::shared_ptr<ScriptedHttpClient> http = std::make_shared<ScriptedHttpClient>();
  std::map<std::string, std::deque<Answer>> answers;
};

// The ids and digests set here are the ones statusChallenge writes into a challenge for this
// device and operation, so a change to one of them has to be made in both functions. Each call
// builds a new record with equal content, which lets several runs work on the same recovery.
Z7Level2RecoveryRecord record(Z7Level2RecoveryStage stage = Z7Level2RecoveryStage::authPrepared) {
  Z7Level2RecoveryRecord::Fields f;
  f.userId = kUser;
  f.triggerId = kTrigger;
  f.targetDeviceId = kTargetDevice;
  f.targetClientInstallId = kTargetInstall;
  f.currentAuthorityGeneration = 2;
  f.candidateGeneration = 3;
  f.stage = stage;
  f.authorizationId = kAuthorization;
  f.operationId = kOperation;
  f.idempotencyKey = kIdempotency;
  f.candidateAuthorityOwnerKeyId = kOwnerKey;
  f.authorityBindingSha256 = b64(32, 0x55);
  f.childAuthorizationId = kChild;
  f.signingKeySha256 = kSigningDigest;
  f.sealingKeySha256 = b64(32, 0x44);
  return Z7Level2RecoveryRecord(f);
}

struct GrantWorld {
  // The body runs once the members are built, so the journal can already be used and holds the
  // record before a case makes its first call.
  GrantWorld() { runToCompletion(journal.write(record())); }

  // A second run in the same world is a later attempt in the same process: grant, flags and typed
  // password start afresh, while the journal with its stored intent and its tokens in memory
  // stays.
  std::shared_ptr<Z7Level2ResumeRun> newRun() {
    return std::make_shared<Z7Level2ResumeRun>(record(), kPassword, "windows");
  }
  // A session of the new password whose token expires `life` seconds from now.
  std::string answerSignIn(const std::string& sessionId = kSessionA, std::int64_t life = 3600,
                           const std::string& salt = "1", const std::string& refresh = "refresh-1") {
    // The expiry counts from the clock at the moment of scripting, not of the request. If a case
    // moves the clock by 44 s in between, a life of 3600 s has 3556 s left at the sign-in.
    const std::string token = accessToken(kUser, sessionId, now() + life, salt);
    hosted.answer(kPasswordGrantPath, 200, sessionReply(token, refresh));
    return token;
  }
  std::int64_t now() const { return clock.now().secondsSinceEpoch(); }
  // Signs in through tryPasswordGrant, so the grant's obtainedAt is the fake clock's now. The
  // grant is handed back without becoming the run's; a case that wants it reused must call
  // adoptGrant itself.
  Z7Level2PasswordGrant signedInGrant(std::shared_ptr<Z7Level2ResumeRun> run) {
    answerSignIn();
    std::optional<Z7Level2PasswordGrant> grant = runToCompletion(grants.tryPasswordGrant(run, kEmail));
    EXPECT_TRUE(grant.has_value());
    return *grant;
  }

  // The order of these members matters. They are built from top to bottom, and later ones take
  // references to earlier ones: hostedAuth uses the clock, storage the secure store, resumer the
  // journal, grants nearly everything. Destruction runs the other way round, so those references
  // hold until the end.
  FakeClock clock{UtcInstant::fromSeconds(kStart)};
  std::vector<Duration> delays;
  ScriptedHostedAuth hosted;
  ZelvaneSupabaseAuthClient hostedAuth{
      ZelvaneSupabaseAuthConfig::fromValues("https://auth.example.com", "sb_publishable_k", "", "app.zelvane.example"),
      hosted.http, clock};
  RecoveryHarness server;
  // The raw content beneath the storage layer. Cases walk through it to show what would survive a
  // restart, and that no token or password is among it in the clear.
  std::shared_ptr<InMemorySecureStore::Backing> backing = std::make_shared<InMemorySecureStore::Backing>();
  InMemorySecureStore secureStore{backing};
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{secureStore, lifecycle};
  Z7Level2RecoveryJournal journal{storage, std::make_shared<NamedLocks>()};
  Z7Level2ResponseResume resumer{server.client, *server.keys, journal};
  // Virtual time: a delay moves the clock and returns at once.
  Z7Level2PasswordGrants grants{hostedAuth, journal, resumer, clock, [this](Duration d) -> QCoro::Task<void> {
                                  // Noted before the clock moves, so a case can check both how
                                  // often and how long the code waited. One refresh retry leaves
                                  // the list at {1 s} and the clock at kStart + 1.
                                  delays.push_back(d);
                                  clock.advance(d);
                                  co_return;
                                }};
};

// An action for a fresh proof that records each token and fails with the
// scripted statuses first.
struct ProofAction {
  // Both are shared pointers because the std::function is copied on its way through the proof
  // attempts. The copies write to the same list and take from the same queue, so the case sees
  // what happened and a scripted failure is used up once.
  std::shared_ptr<std::vector<std::string>> tokens = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::deque<int>> failures = std::make_shared<std::deque<int>>();

  std::function<QCoro::Task<int>(std::string)> callable() const {
    // The captures live in the lambda, not in the task it returns, so the std::function must
    // outlive the task. proofAttempt sees to that: it takes the action by value and awaits it
    // while that copy is alive.
    return [tokens = tokens, failures = failures](std::string token) -> QCoro::Task<int> {
      // Recorded before the scripted failure is thrown, so a refused attempt counts too and the
      // list shows which token each attempt used.
      tokens->push_back(token);
      if (!failures->empty()) {
        const int status = failures->front();
        failures->pop_front();
        // The lambda is a coroutine, so this exception is held in its task and surfaces where
        // proofAttempt awaits it. A status of 403 leads to the second attempt, another status goes
        // straight to the caller.
        throw ZelvaneApiException(status, "proof_refused", "/v1/level2-recovery/status/challenge");
      }
      // An arbitrary value that the cases look for in the end, which shows that the action's
      // result comes through the sign-out that follows it.
      co_return 7;
    };
  }
};

// A grant is signed in at kStart and then aged by moving the clock. The limit is strict: 44 s is
// reused, 45 s already needs a new sign-in.
TEST(Z7Level2PasswordGrants, AGrantSignedInLessThan45SecondsAgoProvesThePasswordAgain) {
  struct Case {
    const char* name;
    std::int64_t age;
    bool fromMemory;
    bool reused;
  };
  const std::vector<Case> cases = {
      {"44 s old", 44, false, true},
      {"46 s old", 46, false, false},
      {"45 s old", 45, false, false},
      {"rebuilt from memory", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrantWorld w;
    std::shared_ptr<Z7Level2ResumeRun> run = w.newRun();
    Z7Level2PasswordGrant grant = w.signedInGrant(run);
    // A grant rebuilt from stored tokens does not know when its password was last proved. The case
    // leaves the age at 0, so the missing time alone is what forbids the reuse.
    if (c.fromMemory) grant.obtainedAt.reset();
    run->adoptGrant(grant);
    w.clock.advance(std::chrono::seconds(c.age));
    // Scripted for the reused grant as well, where it must stay unused. Had the code signed in
    // there, it would have succeeded and shown up in the request list.
    const std::string fresh = w.answerSignIn(kSessionB, 3600, "fresh");
    w.hosted.answer(kLogoutPath, 204, "");
    // signedInGrant has already sent a sign-in. Requests from this index on belong to the proof.
    const std::size_t before = w.hosted.http->requests().size();

    ProofAction action;
    EXPECT_EQ(runToCompletion(w.grants.withFreshPasswordProof<int>(run, kEmail, action.callable())), 7);
    ASSERT_EQ(action.tokens->size(), 1u);
    const std::vector<std::string> all = w.hosted.sent();
    const std::vector<std::string> sent(all.begin() + static_cast<long>(before), all.end());
    if (c.reused) {
      EXPECT_EQ(action.tokens->front(), grant.accessToken.value());
      EXPECT_TRUE(sent.empty());
    } else {
      // A new sign-in proved the password and was signed out afterwards.
      EXPECT_EQ(action.tokens->front(), fresh);
      // The order counts: the sign-out may come only after the action has used the token, since a
      // signed-out session might no longer prove anything.
      EXPECT_EQ(sent, (std::vector<std::string>{kPasswordGrantPath, kLogoutPath}));
      // The sign-out must carry the fresh token. With the run's token it would end the session
      // that the later steps of the drive still depend on.
      EXPECT_EQ(w.hosted.bearer(w.hosted.http->requests().size() - 1), fresh);
    }
    // The proof never replaces the run's grant.
    EXPECT_EQ(run->passwordGrant->accessToken.value(), grant.accessToken.value());
  }
}

// Three refusals are played through in one world: a 403 against a reused grant, a 403 against two
// fresh sign-ins in a row, and a 409. The request list grows across them, so the later checks look
// at its end or compare its size.
TEST(Z7Level2PasswordGrants, ARefusedProofIsRetriedOnceWithANewSignIn) {
  GrantWorld w;
  std::shared_ptr<Z7Level2ResumeRun> run = w.newRun();
  const Z7Level2PasswordGrant grant = w.signedInGrant(run);
  run->adoptGrant(grant);
  const std::string second = w.answerSignIn(kSessionB, 3600, "second");
  w.hosted.answer(kLogoutPath, 204, "");

  ProofAction action;
  // The grant is 0 s old, so the first attempt takes it without a request and is refused. The
  // second attempt may not reuse it, even though it is still young enough, and signs in.
  action.failures->push_back(403);
  EXPECT_EQ(runToCompletion(w.grants.withFreshPasswordProof<int>(run, kEmail, action.callable())), 7);
  EXPECT_EQ(*action.tokens, (std::vector<std::string>{grant.accessToken.value(), second}));

  // A second 403 passes, and the fresh session is still signed out.
  const std::string third = w.answerSignIn(kSessionB, 3600, "third");
  const std::string fourth = w.answerSignIn(kSessionB, 3600, "fourth");
  w.hosted.answer(kLogoutPath, 204, "");
  w.hosted.answer(kLogoutPath, 204, "");
  run->passwordGrant->obtainedAt.reset();  // nothing to reuse: both attempts sign in
  ProofAction refused;
  // Both attempts are refused. The catch in withFreshPasswordProof covers the first one only, so
  // the second 403 reaches the caller.
  refused.failures->assign({403, 403});
  try {
    runToCompletion(w.grants.withFreshPasswordProof<int>(run, kEmail, refused.callable()));
    ADD_FAILURE() << "proved";
  } catch (const ZelvaneApiException& error) {
    EXPECT_EQ(error.statusCode(), 403);
  }
  // The two tokens differ by their salt alone. Seeing both proves that the second attempt made its
  // own sign-in instead of repeating the refused token.
  EXPECT_EQ(*refused.tokens, (std::vector<std::string>{third, fourth}));
  const std::vector<std::string> sent = w.hosted.sent();
  // The first session is signed out before the second sign-in starts, because proofAttempt holds
  // the failure back until its sign-out is done and rethrows it afterwards.
  EXPECT_EQ(std::vector<std::string>(sent.end() - 4, sent.end()),
            (std::vector<std::string>{kPasswordGrantPath, kLogoutPath, kPasswordGrantPath, kLogoutPath}));

  // Another refusal is not retried.
  const std::size_t before = w.hosted.http->requests().size();
  ProofAction other;
  other.failures->push_back(409);
  // Makes the grant reusable again, after the reset above. The action then runs on it, and a 409
  // must cause neither a sign-in nor a sign-out.
  run->passwordGrant->obtainedAt = w.clock.now();
  EXPECT_THROW(runToCompletion(w.grants.withFreshPasswordProof<int>(run, kEmail, other.callable())),
               ZelvaneApiException);
  EXPECT_EQ(other.tokens->size(), 1u);
  // A reused grant is not signed out after a failure either: it belongs to the run, not to the
  // proof.
  EXPECT_EQ(w.hosted.http->requests().size(), before);
}

// The limit is strict here too: 900 s left is too little, 901 s is enough. It is checked once for
// tokens held by the journal and once for a grant object.
TEST(Z7Level2PasswordGrants, AGrantNeedsMoreThan900SecondsOfLifeToBeTakenFromMemory) {
  struct Case {
    std::int64_t life;
    bool taken;
  };
  for (const Case& c : {Case{899, false}, Case{900, false}, Case{901, true}}) {
    SCOPED_TRACE(c.life);
    GrantWorld w;
    std::shared_ptr<Z7Level2ResumeRun> run = w.newRun();
    // The token goes straight into the journal without a sign-in, so its expiry and session id can
    // be read from nothing but its claims.
    const std::string token = accessToken(kUser, kSessionA, w.now() + c.life);
    runToCompletion(w.journal.writeFreshSupabaseAccessToken(kTrigger, token));
    runToCompletion(w.journal.writeFreshSupabaseRefreshToken(kTrigger, "refresh-memory"));
    const std::optional<Z7Level2PasswordGrant> grant = runToCompletion(w.grants.readMemoryS2(run));
    // Stops the case on a mismatch, so the checks below look into a grant only where one was
    // expected.
    ASSERT_EQ(grant.has_value(), c.taken);
    if (grant) {
      EXPECT_EQ(grant->accessToken.value(), token);
      EXPECT_EQ(grant->refreshToken->value(), "refresh-memory");
      EXPECT_EQ(grant->authSessionId, kSessionA);
      // The journal keeps tokens but no time of sign-in. A grant from here can carry on the
      // session, yet it cannot serve as a fresh password proof.
      EXPECT_FALSE(grant->obtainedAt.has_value());
    }
    // The run's own grant follows the same rule.
    Z7Level2PasswordGrant own;
    // Token and expiry are set and nothing else, because remaining life is judged by the expiry
    // alone.
    own.accessToken = Z7Level2SecretText("own");
    own.expiresAt = w.clock.now() + std::chrono::seconds(c.life);
    EXPECT_EQ(w.grants.hasRemainingLife(own), c.taken);
  }

  // A token of another account in memory is none.
  GrantWorld w;
  // A foreign token in memory is passed over, and the caller can go on to sign in. The same token
  // in the reply to a sign-in is an error instead.
  runToCompletion(
      w.journal.writeFreshSupabaseAccessToken(kTrigger, accessToken(kOtherUser, kSessionA, w.now() + 3600)));
  EXPECT_FALSE(runToCompletion(w.grants.readMemoryS2(w.newRun())).has_value());
}

// The sign-in is refused in three situations and breaks down in a fourth. Only a refusal may be
// read as a wrong password.
TEST(Z7Level2PasswordGrants, TheTypedPasswordMustSignInWhereItMustAlreadyWork) {
  GrantWorld w;
  std::shared_ptr<Z7Level2ResumeRun> run = w.newRun();
  w.hosted.answer(kPasswordGrantPath, 400, kInvalidCredentials);
  // `true` says that the typed password must already work, so the rejection ends the call before a
  // password change is considered.
  EXPECT_THROW(runToCompletion(w.grants.acquireS2(run, kEmail, true)), Z7Level2PasswordMismatchException);
  // A rejected sign-in proves nothing about the account's password, so the run's flags stay as
  // they were. Setting them here would tell later steps of a change that nobody sent.
  EXPECT_FALSE(run->passwordMayHaveChanged);
  EXPECT_FALSE(run->typedPasswordVerified);
  EXPECT_FALSE(run->passwordGrant.has_value());

  w.hosted.answer(kPasswordGrantPath, 401, kInvalidCredentials);
  EXPECT_THROW(runToCompletion(w.grants.requireTypedPasswordVerified(run, kEmail)), Z7Level2PasswordMismatchException);

  // A grant from memory still needs the typed password to sign in.
  runToCompletion(w.journal.writeFreshSupabaseAccessToken(kTrigger, accessToken(kUser, kSessionA, w.now() + 3600)));
  // The grant comes from memory this time, so the sign-in merely checks the typed password. Even
  // with `false` its rejection does not lead to a password change; the attempt to make one would
  // have met an unscripted 500 and another exception type.
  w.hosted.answer(kPasswordGrantPath, 400, kInvalidCredentials);
  EXPECT_THROW(runToCompletion(w.grants.acquireS2(run, kEmail, false)), Z7Level2PasswordMismatchException);

  // Another failure of the sign-in is no mismatch.
  w.hosted.answer(kPasswordGrantPath, 500, R"({"error":"unavailable"})");
  // If this were answered with none, acquireS2 would take an outage for an old password and go on
  // to change it.
  EXPECT_THROW(runToCompletion(w.grants.tryPasswordGrant(run, kEmail)), ZelvaneSupabaseAuthException);
}

TEST(Z7Level2PasswordGrants, ASignInWithTheNewPasswordBecomesTheGrantAndIsKeptInMemory) {
  GrantWorld w;
  std::shared_ptr<Z7Level2ResumeRun> run = w.newRun();
  const std::string token = w.answerSignIn(kSessionA, 3600);
  const Z7Level2PasswordGrant grant = runToCompletion(w.grants.acquireS2(run, kEmail, true));
  EXPECT_EQ(grant.accessToken.value(), token);
  EXPECT_EQ(grant.authSessionId, kSessionA);
  // The expiry comes from the token's claim and the time of the sign-in from the clock. Both are
  // needed: the first decides about remaining life, the second about reuse as a proof.
  EXPECT_EQ(grant.expiresAt, UtcInstant::fromSeconds(kStart + 3600));
  EXPECT_EQ(grant.obtainedAt, w.clock.now());
  EXPECT_TRUE(run->passwordMayHaveChanged);
  EXPECT_TRUE(run->typedPasswordVerified);
  // The grant now sits in two places: in the run for this drive, and its tokens in the journal's
  // memory, from which a later run of the process can rebuild it.
  EXPECT_EQ(run->passwordGrant->accessToken.value(), token);
  EXPECT_EQ(runToCompletion(w.journal.readFreshSupabaseAccessToken(kTrigger)), token);
  EXPECT_EQ(runToCompletion(w.journal.readFreshSupabaseRefreshToken(kTrigger)), "refresh-1");
  // Grants and tokens are held in memory only.
  for (const auto& [key, value] : w.backing->entries) {
    EXPECT_EQ(value.find(token), std::string::npos) << key;
    EXPECT_EQ(value.find("refresh-1"), std::string::npos) << key;
  }
  // The password went in the body, the e-mail as given.
  EXPECT_EQ(textOf(w.hosted.http->requests().front().body),
            std::string("{\"email\":\"") + kEmail + "\",\"password\":\"" + kPassword + "\"}");

  // A session of another account is refused.
  w.hosted.answer(kPasswordGrantPath, 200,
                  sessionReply(accessToken(kOtherUser, kSessionA, w.now() + 3600), "r", kOtherUser));
  expectFailure<ZelvaneApiConfigurationException>(
      [&] { runToCompletion(w.grants.tryPasswordGrant(w.newRun(), kEmail)); },
      "Z7 Level 2 password session changed its account binding.");
  // The account is right and the session id is malformed. It fails with a format error, so it is
  // not confused with a session of another account.
  w.hosted.answer(kPasswordGrantPath, 200, sessionReply(accessToken(kUser, "not-a-uuid", w.now() + 3600), "r"));
  expectFailure<FormatException>([&] { runToCompletion(w.grants.tryPasswordGrant(w.newRun(), kEmail)); },
                                 "authSessionId must be a canonical lowercase UUID.");
}

// The first world plays the change through to its end, the second lets the change fail, and the
// third has nothing to make the change with.
TEST(Z7Level2PasswordGrants, ARejectedSignInChangesThePasswordWithTheRecoverySession) {
  GrantWorld w;
  std::shared_ptr<Z7Level2ResumeRun> run = w.newRun();
  // The recovery session is in the journal already, so no resume with the app server is needed
  // before the change.
  runToCompletion(w.journal.writeRecoverySession("recovery-access", kEmail, kTrigger));
  w.hosted.answer(kPasswordGrantPath, 400, kInvalidCredentials);
  w.hosted.answer(kUserPath, 200, std::string(R"({"id":")") + kUser + R"(","email":"owner@example.com"})");
  // The recovery session's sign-out fails: best effort, the change goes on.
  w.hosted.answer(kLogoutPath, 500, R"({"error":"down"})");
  const std::string token = w.answerSignIn(kSessionB, 3600, "rotated");

  const Z7Level2PasswordGrant grant = runToCompletion(w.grants.acquireS2(run, kEmail, false));
  EXPECT_EQ(grant.accessToken.value(), token);
  // The second sign-in is required because the recovery session is not the grant: the grant must
  // come from the new password, which also proves that the change took hold.
  EXPECT_EQ(w.hosted.sent(),
            (std::vector<std::string>{kPasswordGrantPath, kUserPath, kLogoutPath, kPasswordGrantPath}));
  // Changing the password and signing out afterwards both run on the recovery token (requests 1
  // and 2, counted from 0). The rejected sign-in before them gave no token at all.
  EXPECT_EQ(w.hosted.bearer(1), "recovery-access");
  EXPECT_EQ(textOf(w.hosted.http->requests()[1].body), std::string("{\"password\":\"") + kPassword + "\"}");
  EXPECT_EQ(w.hosted.bearer(2), "recovery-access");
  EXPECT_TRUE(run->passwordMayHaveChanged);
  EXPECT_TRUE(run->typedPasswordVerified);

  // A failed change still counts as a password that may have changed.
  GrantWorld v;
  std::shared_ptr<Z7Level2ResumeRun> failing = v.newRun();
  runToCompletion(v.journal.writeRecoverySession("recovery-access", kEmail, kTrigger));
  v.hosted.answer(kPasswordGrantPath, 400, kInvalidCredentials);
  // A 500 does not tell whether the server applied the change before it failed. The run therefore
  // has to count the password as possibly changed, although no sign-in has confirmed it.
  v.hosted.answer(kUserPath, 500, R"({"error":"down"})");
  EXPECT_THROW(runToCompletion(v.grants.acquireS2(failing, kEmail, false)), ZelvaneSupabaseAuthException);
  EXPECT_TRUE(failing->passwordMayHaveChanged);
  EXPECT_FALSE(failing->typedPasswordVerified);

  // Without a recovery session and without the auth-begin capability there
  // is nothing to change the password with.
  GrantWorld u;
  // The journal of this world holds neither a recovery session nor an auth-begin capability.
  // Rebuilding the session is tried first and fails for want of the capability, so no password
  // change is sent.
  u.hosted.answer(kPasswordGrantPath, 400, kInvalidCredentials);
  expectFailure<ZelvaneApiConfigurationException>(
      [&] { runToCompletion(u.grants.acquireS2(u.newRun(), kEmail, false)); },
      "Z7 Level 2 Auth-begin source capability is unavailable.");
}

// The verifier is Argon2id of the password (19456 KiB, 2 passes, 1 lane,
// 32 bytes) with the intent's associated data of the user and trigger.
TEST(Z7Level2PasswordGrants, APasswordChangeVerifierIsArgon2idBoundToTheUserAndTrigger) {
  // A fixed salt makes the result repeatable. In a real change the salt is stored with the intent,
  // so that the verifier can be computed again later.
  const Bytes salt(16, 0x07);
  const Bytes verifier =
      runToCompletion(z7Level2PasswordChangeVerifier(Z7Level2SecretText(kPassword), salt, kUser, kTrigger));
  // A version line, the user and the trigger, each closed by a line feed. The closing line feeds
  // keep the parts from running into one another, so two different pairs cannot give the same
  // text.
  const std::string associatedData =
      std::string("z7-level2-password-change-intent-v1\n") + kUser + "\n" + kTrigger + "\n";
  // The costs are written out on purpose. A verifier made with other costs no longer matches an
  // intent already stored, and the right password would then be refused as a different one.
  EXPECT_EQ(verifier, argon2idBlocking(bytesOf(kPassword), salt, bytesOf(associatedData), {19456, 2, 1, 32}));
  // Another user, trigger, salt or password gives another verifier.
  EXPECT_NE(verifier,
            runToCompletion(z7Level2PasswordChangeVerifier(Z7Level2SecretText(kPassword), salt, kOtherUser, kTrigger)));
  // kChild merely serves as another id in the trigger's place.
  EXPECT_NE(verifier,
            runToCompletion(z7Level2PasswordChangeVerifier(Z7Level2SecretText(kPassword), salt, kUser, kChild)));
  EXPECT_NE(verifier, runToCompletion(z7Level2PasswordChangeVerifier(Z7Level2SecretText(kPassword), Bytes(16, 0x08),
                                                                     kUser, kTrigger)));
  EXPECT_NE(verifier, runToCompletion(z7Level2PasswordChangeVerifier(Z7Level2SecretText("Other-password-3"), salt,
                                                                     kUser, kTrigger)));
}

// The journal holds the intent of a change before the change is sent; with
// an intent held, only the password it names is sent again.
TEST(Z7Level2PasswordGrants, APasswordChangeIsJournalledFirstAndRepeatedOnlyForItsPassword) {
  // Three runs share this journal: one whose change fails, one with a different password, and one
  // that repeats the first password. The intent written by the first must outlast the other two
  // unaltered.
  GrantWorld w;
  std::shared_ptr<Z7Level2ResumeRun> run = w.newRun();
  runToCompletion(w.journal.writeRecoverySession("recovery-access", kEmail, kTrigger));
  w.hosted.answer(kPasswordGrantPath, 400, kInvalidCredentials);
  // The change fails: the intent is journalled all the same, before it.
  w.hosted.answer(kUserPath, 500, R"({"error":"down"})");
  EXPECT_THROW(runToCompletion(w.grants.acquireS2(run, kEmail, false)), ZelvaneSupabaseAuthException);
  // The intent is there although the change failed, which shows that it was written beforehand.
  // Written afterwards, it would be missing after a crash between the two steps, and a later run
  // could not know which password had been sent.
  const std::optional<Z7Level2PasswordChangeIntent> intent =
      runToCompletion(w.journal.readPasswordChangeIntent(kTrigger));
  ASSERT_TRUE(intent.has_value());
  // Recomputed under the intent's own salt, the same way a later run finds out whether its typed
  // password is the one in the intent.
  EXPECT_EQ(intent->verifier, runToCompletion(z7Level2PasswordChangeVerifier(Z7Level2SecretText(kPassword),
                                                                             intent->salt, kUser, kTrigger)));
  // Neither the password nor a plain hash of it is stored.
  for (const auto& [key, value] : w.backing->entries) {
    EXPECT_EQ(value.find(kPassword), std::string::npos) << key;
    // A plain digest without a salt could be tried against a list of common passwords at little
    // cost, so it must not be in the store either.
    EXPECT_EQ(value.find(base64UrlEncodeUnpadded(sha256(bytesOf(kPassword)))), std::string::npos) << key;
  }

  // Another password in a later run: refused before anything is sent but
  // the sign-in, the intent kept.
  auto other = std::make_shared<Z7Level2ResumeRun>(record(), "Other-password-3", "windows");
  w.hosted.answer(kPasswordGrantPath, 400, kInvalidCredentials);
  const std::size_t before = w.hosted.http->requests().size();
  // The account may already have the first password, as its change ended in a 500. Sending a
  // second password on top would leave it unclear which of the two is valid.
  EXPECT_THROW(runToCompletion(w.grants.acquireS2(other, kEmail, false)), Z7Level2PasswordMismatchException);
  const std::vector<std::string> sent = w.hosted.sent();
  EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()),
            std::vector<std::string>{kPasswordGrantPath});
  // This run sent no change itself. The flag follows from the intent it found, since the earlier
  // attempt may have gone through.
  EXPECT_TRUE(other->passwordMayHaveChanged);
  EXPECT_EQ(runToCompletion(w.journal.readPasswordChangeIntent(kTrigger)), intent);

  // The same password again: the change is sent once more, the intent as it was.
  std::shared_ptr<Z7Level2ResumeRun> again = w.newRun();
  w.hosted.answer(kPasswordGrantPath, 400, kInvalidCredentials);
  w.hosted.answer(kUserPath, 200, std::string(R"({"id":")") + kUser + R"(","email":"owner@example.com"})");
  w.hosted.answer(kLogoutPath, 204, "");
  const std::string token = w.answerSignIn(kSessionB, 3600, "rotated");
  EXPECT_EQ(runToCompletion(w.grants.acquireS2(again, kEmail, false)).accessToken.value(), token);
  // The last three requests are the change, the sign-out and the new sign-in, so the third from
  // the end is the change.
  EXPECT_EQ(textOf(w.hosted.http->requests()[w.hosted.http->requests().size() - 3].body),
            std::string("{\"password\":\"") + kPassword + "\"}");
  // Equal in full, salt included. A new salt would do no harm to the comparison, but the intent
  // would have been written anew, and the rule is that one already held stays as it is.
  EXPECT_EQ(runToCompletion(w.journal.readPasswordChangeIntent(kTrigger)), intent);
}

TEST(Z7Level2PasswordGrants, TheRecoverySessionMustBelongToTheAccountAndItsEmail) {
  struct Case {
    const char* name;
    std::string userId;
    std::string email;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {"same e-mail in other case and spaces", kUser, "  Owner@Example.COM ", std::nullopt},
      {"another e-mail", kUser, "someone@example.com", "Z7 Level 2 recovery session changed its canonical email."},
      {"another account", kOtherUser, kEmail, "Z7 Level 2 recovery session changed its account binding."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrantWorld w;
    // Puts an address in place for the comparison. It also leaves an earlier token behind, which
    // shows whether a refused redemption has overwritten anything.
    runToCompletion(w.journal.writeRecoverySession("earlier-recovery-access", kEmail, kTrigger));
    w.hosted.answer(kVerifyPath, 200, sessionReply("recovery-access-2", "r", c.userId, c.email));
    if (!c.message) {
      runToCompletion(w.grants.redeemRecoveryTokenHash(record(), "token-hash-1"));
      EXPECT_EQ(runToCompletion(w.journal.readRecoverySessionAccessToken(kTrigger)), "recovery-access-2");
      // The address is stored in its canonical form, not as the reply spelled it.
      EXPECT_EQ(runToCompletion(w.journal.readRecoveryCanonicalEmail(kTrigger)), kEmail);
      EXPECT_EQ(textOf(w.hosted.http->requests().front().body), R"({"token_hash":"token-hash-1","type":"recovery"})");
    } else {
      expectFailure<ZelvaneApiConfigurationException>(
          [&] { runToCompletion(w.grants.redeemRecoveryTokenHash(record(), "token-hash-1")); }, *c.message);
      // The checks come before the storing, so a refused session leaves the earlier one usable.
      EXPECT_EQ(runToCompletion(w.journal.readRecoverySessionAccessToken(kTrigger)), "earlier-recovery-access");
    }
  }
}

// ---- Sealed sessions

struct SealedWorld : GrantWorld {
  // Seals a grant whose token has `life` seconds left (none: no "exp").
  void seal(std::optional<std::int64_t> life) {
    // The grant is put together by hand, without a sign-in, so that its token can have any life,
    // or none. Its expiresAt is not set: after opening, the expiry has to come from the token
    // itself.
    Z7Level2PasswordGrant grant;
    sealedToken = accessToken(kUser, kSessionA, life ? std::optional<std::int64_t>(now() + *life) : std::nullopt);
    grant.accessToken = Z7Level2SecretText(sealedToken);
    grant.refreshToken.emplace("sealed-refresh");
    grant.authSessionId = kSessionA;
    // Sealed from a run of its own, which is then gone. What the later open() finds comes from the
    // journal, as after a restart.
    runToCompletion(grants.sealSession(newRun(), grant, sealKey));
  }
  // The readback for the auth-complete phase as the resume would hand it over. The key is
  // optional, because a readback without one has to be handled as well.
  Z7Level2ResponseResumeResult readback(std::optional<std::string> key) const {
    Z7Level2ResponseResumeResult result;
    result.authorizationId = kAuthorization;
    result.userId = kUser;
    result.triggerId = kTrigger;
    result.sourcePhase = Phase::authComplete;
    result.status = Z7Level2ResponseResumeStatus::authCompleteReadback;
    result.childAuthorizationId = kChild;
    result.authSessionId = kSessionA;
    result.sessionSealKey = std::move(key);
    return result;
  }
  Z7Level2PasswordGrant open(std::optional<std::string> expected = std::string(kSessionA)) {
    // Each call takes a new run, so no grant of an earlier opening can answer in place of the
    // sealed session.
    return runToCompletion(grants.s2FromSealedSession(newRun(), readback(sealKey), expected));
  }
  std::optional<Z7Level2SealedAuthSession> stored() { return runToCompletion(journal.readSealedAuthSession(kTrigger)); }

  // 32 bytes in base64 text. sealSession and the readback both take the key in this form and
  // decode it themselves.
  std::string sealKey = b64(32, 0x5a);
  std::string sealedToken;
};

// Seals once, then opens with the right key and with a series of wrong circumstances. The stored
// session is not used up by a failed opening, so the cases can share one world.
TEST(Z7Level2PasswordGrants, ASealedSessionOpensWithTheReadbacksKeyOnly) {
  SealedWorld w;
  w.seal(3600);
  const std::optional<Z7Level2SealedAuthSession> sealed = w.stored();
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->authSessionId(), kSessionA);
  // Nothing of the tokens rests in the store in the clear.
  for (const auto& [key, value] : w.backing->entries) {
    EXPECT_EQ(value.find("sealed-refresh"), std::string::npos) << key;
    EXPECT_EQ(value.find(w.sealedToken), std::string::npos) << key;
  }
  // No tokens are needed for this question: it compares the auth session id with the one the
  // stored session carries.
  Z7Level2PasswordGrant persisted;
  persisted.authSessionId = kSessionA;
  EXPECT_TRUE(runToCompletion(w.grants.sealedSessionPersisted(w.newRun(), persisted)));
  persisted.authSessionId = kSessionB;
  EXPECT_FALSE(runToCompletion(w.grants.sealedSessionPersisted(w.newRun(), persisted)));

  const Z7Level2PasswordGrant grant = w.open();
  EXPECT_EQ(grant.accessToken.value(), w.sealedToken);
  EXPECT_EQ(grant.refreshToken->value(), "sealed-refresh");
  EXPECT_EQ(grant.authSessionId, kSessionA);
  EXPECT_EQ(grant.expiresAt, UtcInstant::fromSeconds(kStart + 3600));
  // Opening a sealed session takes a key, not the password. The grant therefore carries no time of
  // sign-in and cannot pass as a fresh password proof.
  EXPECT_FALSE(grant.obtainedAt.has_value());
  EXPECT_EQ(runToCompletion(w.journal.readFreshSupabaseAccessToken(kTrigger)), w.sealedToken);
  // 3600 s of life is more than 900 s, so opening needs no refresh and no network at all.
  EXPECT_TRUE(w.hosted.http->requests().empty());

  // Wrong key, no key, another auth session or another record: unavailable.
  struct Case {
    const char* name;
    std::function<void()> open;
  };
  const std::vector<Case> cases = {
      {"another key",
       [&] { runToCompletion(w.grants.s2FromSealedSession(w.newRun(), w.readback(b64(32, 0x5b)), kSessionA)); }},
      {"no key",
       [&] { runToCompletion(w.grants.s2FromSealedSession(w.newRun(), w.readback(std::nullopt), kSessionA)); }},
      {"another auth session", [&] { w.open(std::string(kSessionB)); }},
      {"no expected auth session", [&] { w.open(std::nullopt); }},
      {"another trigger's record",
       [&] {
         auto run = w.newRun();
         // The record is rebuilt from a changed copy of its fields. The run then names another
         // authorization than the one the session was sealed for, while the readback and the key
         // stay right.
         Z7Level2RecoveryRecord::Fields f = run->record.fields();
         f.authorizationId = kChallenge;
         run->record = Z7Level2RecoveryRecord(f);
         runToCompletion(w.grants.s2FromSealedSession(run, w.readback(w.sealKey), kSessionA));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases have different causes but the same type, so the caller can treat them alike as a
    // lost session.
    EXPECT_THROW(c.open(), Z7Level2SessionUnavailableException);
  }

  // A session sealed without a refresh token cannot be stored.
  Z7Level2PasswordGrant bare;
  bare.accessToken = Z7Level2SecretText("a.b.c");
  bare.authSessionId = kSessionA;
  expectFailure<ZelvaneApiConfigurationException>(
      [&] { runToCompletion(w.grants.sealSession(w.newRun(), bare, w.sealKey)); },
      "Z7 Level 2 session refresh token is unavailable.");
}

// With 600 s left the token is below the limit of 900 s. Opening must refresh it, and the new pair
// must also reach the store.
TEST(Z7Level2PasswordGrants, AShortLivedSealedSessionIsRefreshedAndSealedAgain) {
  SealedWorld w;
  w.seal(600);
  const Z7Level2SealedAuthSession before = *w.stored();
  // A throttled refresh is retried after one second of virtual time.
  w.hosted.answer(kRefreshPath, 429, R"({"error":"over_request_rate_limit"})");
  // Counted from kStart + 1, because the retry happens after a wait of one second and the token is
  // issued then.
  const std::string refreshed = accessToken(kUser, kSessionA, kStart + 1 + 3600, "refreshed");
  w.hosted.answer(kRefreshPath, 200, sessionReply(refreshed, "refresh-2"));

  const Z7Level2PasswordGrant grant = w.open();
  EXPECT_EQ(w.delays, (std::vector<Duration>{std::chrono::seconds(1)}));
  EXPECT_EQ(w.hosted.sent(), (std::vector<std::string>{kRefreshPath, kRefreshPath}));
  // The retry sends the same refresh token again, since the throttled first request did not yield
  // a new one.
  EXPECT_EQ(textOf(w.hosted.http->requests()[1].body), R"({"refresh_token":"sealed-refresh"})");
  EXPECT_EQ(grant.accessToken.value(), refreshed);
  EXPECT_EQ(grant.refreshToken->value(), "refresh-2");
  EXPECT_EQ(grant.expiresAt, UtcInstant::fromSeconds(kStart + 1 + 3600));
  // The new pair replaced the old one under the same key.
  const Z7Level2SealedAuthSession after = *w.stored();
  // Without this second sealing a later run would open the old pair and refresh with a token that
  // has since been replaced.
  EXPECT_NE(after, before);
  // The store is opened directly with the original key here, past the grants, which shows that no
  // other key is needed for the new pair.
  Bytes key = decodeZ7Level2SessionSealKey(w.sealKey);
  const Z7Level2OpenedAuthSession opened = openZ7Level2AuthSession(kAuthorization, key, after, kTrigger, kUser);
  EXPECT_EQ(opened.accessToken, refreshed);
  EXPECT_EQ(opened.refreshToken, "refresh-2");

  // A token without expiry is refreshed as well.
  SealedWorld n;
  // With no "exp" claim there is no telling how long the token lasts, so it is treated like one
  // that has run short.
  n.seal(std::nullopt);
  n.hosted.answer(kRefreshPath, 200, sessionReply(accessToken(kUser, kSessionA, kStart + 3600, "r"), "refresh-3"));
  EXPECT_EQ(n.open().refreshToken->value(), "refresh-3");
}

// Separates a final refusal, which means that the session is lost, from a failure that may pass,
// which the caller must be able to tell apart.
TEST(Z7Level2PasswordGrants, ARefreshRefusedForGoodEndsTheSessionAndRepeatedFailuresPass) {
  {
    SCOPED_TRACE("401");
    SealedWorld w;
    // One second below the limit of 900 s is enough to force the refresh; the same holds in the
    // blocks that follow.
    w.seal(899);
    w.hosted.answer(kRefreshPath, 401, R"({"error":"invalid_grant"})");
    EXPECT_THROW(w.open(), Z7Level2SessionUnavailableException);
    // A 401 will not get better by waiting, so there is neither a delay nor a second request.
    EXPECT_TRUE(w.delays.empty());
    EXPECT_EQ(w.hosted.sent().size(), 1u);
  }
  {
    SCOPED_TRACE("two network failures");
    SealedWorld w;
    w.seal(899);
    w.hosted.failTransport(kRefreshPath);
    w.hosted.failTransport(kRefreshPath);
    // The second failure keeps its own type. If it were reported as an unavailable session, a
    // short network outage would make the caller give up a sealed session that is still good.
    EXPECT_THROW(w.open(), HttpTransportException);
    EXPECT_EQ(w.delays, (std::vector<Duration>{std::chrono::seconds(1)}));
    EXPECT_EQ(w.hosted.sent().size(), 2u);
  }
  {
    SCOPED_TRACE("a refreshed session of another auth session");
    SealedWorld w;
    w.seal(899);
    // The account is right and the session is not. The grant has to stay bound to the expected
    // auth session, so the refreshed tokens are not accepted.
    w.hosted.answer(kRefreshPath, 200, sessionReply(accessToken(kUser, kSessionB, kStart + 3600), "refresh-2"));
    EXPECT_THROW(w.open(), Z7Level2SessionUnavailableException);
  }
}

// ---- The fresh password proof of a resume

// The server's status challenge for `capability` of `phase`, its proof text
// written out line by line.
Json statusChallenge(const std::string& phase, const std::string& successorPhase, const std::string& capability,
                     std::optional<std::string> successor) {
  // The challenge names capabilities by their SHA-256 and not in the clear, in the text as well as
  // in the JSON.
  const std::string capabilityDigest = base64UrlEncodeUnpadded(sha256(bytesOf(capability)));
  // Where there is no successor, the text carries "-" and the JSON below carries null.
  const std::string successorDigest = successor ? base64UrlEncodeUnpadded(sha256(bytesOf(*successor))) : "-";
  // The text repeats the JSON fields in a fixed order, one "name:value" per line, with a line feed
  // after the last one too. Since it is what gets signed, a field changed in one of the two forms
  // has to be changed in the other.
  const std::string text = std::string("zelvane:z7:level2-response-resume-pop:v1\n") + "challenge:" + kChallenge +
                           "\nparent:" + kAuthorization + "\nuser:" + kUser + "\ntrigger:" + kTrigger +
                           "\nsource-phase:" + phase + "\nsource-capability-sha256:" + capabilityDigest +
                           "\nsuccessor-phase:" + successorPhase + "\nsuccessor-capability-sha256:" + successorDigest +
                           "\ntarget-device:" + kTargetDevice + "\ntarget-client-install:" + kTargetInstall +
                           "\ntarget-device-generation:1\ntarget-signing-key-sha256:" + kSigningDigest +
                           "\ntarget-sealing-key-sha256:" + b64(32, 0x44) + "\noperation:" + kOperation +
                           "\noperation-idempotency:" + kIdempotency + "\nnonce:" + kNonceId +
                           "\nissued-at:1893456000\nexpires-at:1893456120\n";
  Json challenge = Json::object();
  challenge["challenge_id"] = kChallenge;
  challenge["authorization_id"] = kAuthorization;
  challenge["user_id"] = kUser;
  challenge["trigger_id"] = kTrigger;
  challenge["source_phase"] = phase;
  challenge["source_capability_sha256"] = capabilityDigest;
  challenge["successor_phase"] = successorPhase;
  challenge["successor_capability_sha256"] = successor ? Json(successorDigest) : Json(nullptr);
  challenge["target_device_id"] = kTargetDevice;
  challenge["target_client_install_id"] = kTargetInstall;
  challenge["target_device_generation"] = 1;
  challenge["target_signing_key_sha256"] = kSigningDigest;
  challenge["target_sealing_key_sha256"] = b64(32, 0x44);
  challenge["operation_id"] = kOperation;
  challenge["operation_idempotency_key"] = kIdempotency;
  challenge["nonce"] = kNonceId;
  challenge["signing_input_base64url"] = base64UrlEncodeUnpadded(bytesOf(text));
  // The same moments as in the text: 1893456000 is 00:00:00 and 1893456120 is 00:02:00, so the
  // challenge lives for 120 seconds.
  challenge["issued_at"] = "2030-01-01T00:00:00Z";
  challenge["expires_at"] = "2030-01-01T00:02:00Z";
  return challenge;
}

// A result of `status` for `phase` carrying nothing but its ids.
Json statusResult(const std::string& phase, const std::string& status) {
  Json result = Json::object();
  result["authorization_id"] = kAuthorization;
  result["user_id"] = kUser;
  result["trigger_id"] = kTrigger;
  result["source_phase"] = phase;
  result["status"] = status;
  // The fields that depend on the status start as null, and a case fills in those its status calls
  // for. The keys are present from the start, so the result has its full shape either way.
  result["capability"] = nullptr;
  result["capability_expires_at"] = nullptr;
  result["challenge"] = nullptr;
  result["supabase_recovery_token_hash"] = nullptr;
  result["child_authorization_id"] = kChild;
  result["auth_session_id"] = kSessionA;
  result["recovery_state"] = "AUTH_RESET_VERIFIED";
  return result;
}

TEST(Z7Level2PasswordGrants, AfterARestartTheAuthBeginResumeRebuildsTheRecoverySessionForThePasswordChange) {
  GrantWorld w;
  std::shared_ptr<Z7Level2ResumeRun> run = w.newRun();
  // This capability is all that is left after the restart: the recovery session's token was held
  // in memory and is gone.
  runToCompletion(w.journal.writePhaseCapability(Phase::authBegin, kTrigger, "auth-begin-capability"));
  w.server.answer("POST", "/v1/level2-recovery/status/challenge", 200,
                  statusChallenge("AUTH_BEGIN", "AUTH_COMPLETE", "auth-begin-capability",
                                  std::string("auth-complete-capability-2")));
  Json reissued = statusResult("AUTH_BEGIN", "AUTH_COMPLETE_REISSUED");
  // Must be the same text whose digest the challenge announced as the successor; the two belong
  // together.
  reissued["capability"] = "auth-complete-capability-2";
  reissued["capability_expires_at"] = "2030-01-01T00:10:00Z";
  reissued["supabase_recovery_token_hash"] = "token-hash-2";
  w.server.answer("POST", "/v1/level2-recovery/status", 200, reissued);
  w.hosted.answer(kPasswordGrantPath, 400, kInvalidCredentials);
  w.hosted.answer(kVerifyPath, 200, sessionReply("recovery-access-2", "r", kUser, "Owner@example.com"));
  w.hosted.answer(kUserPath, 200, std::string(R"({"id":")") + kUser + R"(","email":"owner@example.com"})");
  w.hosted.answer(kLogoutPath, 204, "");
  const std::string token = w.answerSignIn(kSessionB, 3600, "rotated");

  const Z7Level2PasswordGrant grant = runToCompletion(w.grants.acquireS2(run, kEmail, false));
  EXPECT_EQ(grant.accessToken.value(), token);
  // The redemption comes between the rejected sign-in and the change, since the change needs the
  // recovery token that it yields.
  EXPECT_EQ(w.hosted.sent(),
            (std::vector<std::string>{kPasswordGrantPath, kVerifyPath, kUserPath, kLogoutPath, kPasswordGrantPath}));
  EXPECT_EQ(textOf(w.hosted.http->requests()[1].body), R"({"token_hash":"token-hash-2","type":"recovery"})");
  EXPECT_EQ(w.hosted.bearer(2), "recovery-access-2");
  // The reissued successor is stored before the password changes; the
  // recovery e-mail is kept in its canonical form.
  EXPECT_EQ(runToCompletion(w.journal.readPhaseCapability(Phase::authComplete, kTrigger)),
            "auth-complete-capability-2");
  EXPECT_EQ(runToCompletion(w.journal.readRecoveryCanonicalEmail(kTrigger)), kEmail);
  // No fresh proof went with the resume.
  for (const auto& r : w.server.server.records()) {
    // The new password is not in force at this point, so no sign-in could prove it. The auth-begin
    // resume has to work without the proof header.
    EXPECT_FALSE(r.request.header("x-zelvane-supabase-step-up-authorization").has_value());
  }
}

TEST(Z7Level2PasswordGrants, AResumeWithAFreshProofSendsANewSessionsTokenAndSignsItOut) {
  GrantWorld w;
  std::shared_ptr<Z7Level2ResumeRun> run = w.newRun();
  const std::string capability = "auth-complete-capability";
  // No successor is passed: this readback returns the seal key and issues no further capability.
  const Json challenge = statusChallenge("AUTH_COMPLETE", "STATUS_READBACK", capability, std::nullopt);
  Json readback = statusResult("AUTH_COMPLETE", "AUTH_COMPLETE_READBACK");
  readback["session_seal_key"] = b64(32, 0x5a);
  w.server.answer("POST", "/v1/level2-recovery/status/challenge", 200, challenge);
  w.server.answer("POST", "/v1/level2-recovery/status", 200, readback);
  const std::string fresh = w.answerSignIn(kSessionB, 3600, "proof");
  w.hosted.answer(kLogoutPath, 204, "");

  const Z7Level2ResponseResumeResult result =
      runToCompletion(w.grants.resumeWithFreshPasswordProof(run, kEmail, capability, Phase::authComplete));
  EXPECT_EQ(result.sessionSealKey, b64(32, 0x5a));
  for (const auto& r : w.server.server.records()) {
    // Checks both requests, the challenge and the status call. They have to carry the same token,
    // so the sign-out must wait until the second one is answered.
    EXPECT_EQ(r.request.header("x-zelvane-supabase-step-up-authorization"), "Bearer " + fresh);
  }
  EXPECT_EQ(w.hosted.sent(), (std::vector<std::string>{kPasswordGrantPath, kLogoutPath}));
  EXPECT_EQ(w.hosted.bearer(1), fresh);
  // The sign-in served the proof alone. If the run had adopted it, later steps would work with a
  // session that has already been signed out.
  EXPECT_FALSE(run->passwordGrant.has_value());

  // A terminal state of the server becomes the drive's terminal signal.
  GrantWorld t;
  // The state is read from the error text, "state=CONSUMED" giving "CONSUMED". A 409 is not a 403,
  // so no second sign-in is made, and one scripted sign-in is enough.
  t.server.answer("POST", "/v1/level2-recovery/status/challenge", 409,
                  Json{{"error", "level2_recovery_terminal;state=CONSUMED"}});
  t.answerSignIn(kSessionB, 3600, "proof-2");
  t.hosted.answer(kLogoutPath, 204, "");
  try {
    runToCompletion(t.grants.resumeWithFreshPasswordProof(t.newRun(), kEmail, capability, Phase::authComplete));
    ADD_FAILURE() << "resumed";
  } catch (const Z7Level2TerminalSignal& signal) {
    EXPECT_EQ(signal.state(), "CONSUMED");
  }
}

// ---- Best effort and secrets in memory

TEST(Z7Level2PasswordGrants, LocalSignOutsNeverFailTheStep) {
  // Covers a broken connection, an error status, and both ways in which an action can fail: while
  // it is called and while its task is awaited.
  GrantWorld w;
  w.hosted.failTransport(kLogoutPath);
  runToCompletion(w.grants.signOutBestEffort("token-1"));
  w.hosted.answer(kLogoutPath, 401, R"({"error":"bad_jwt"})");
  runToCompletion(w.grants.signOutBestEffort("token-2"));
  EXPECT_EQ(w.hosted.sent(), (std::vector<std::string>{kLogoutPath, kLogoutPath}));
  // An action that fails before it gives a task, and one whose task fails.
  std::function<QCoro::Task<void>()> atOnce = []() -> QCoro::Task<void> { throw StateError("at once"); };
  // The co_return makes this one a coroutine, so its exception is held in the task and appears at
  // the await.
  std::function<QCoro::Task<void>()> later = []() -> QCoro::Task<void> {
    const bool fail = true;
    if (fail) throw std::runtime_error("later");
    co_return;
  };
  runToCompletion(Z7Level2PasswordGrants::bestEffort(atOnce));
  runToCompletion(Z7Level2PasswordGrants::bestEffort(later));

  // The typed password check signs its session out, also when that fails.
  std::shared_ptr<Z7Level2ResumeRun> run = w.newRun();
  w.answerSignIn();
  w.hosted.answer(kLogoutPath, 500, R"({"error":"down"})");
  runToCompletion(w.grants.requireTypedPasswordVerified(run, kEmail));
  // The sign-in succeeded, and that is what counts. The failed sign-out must not undo the
  // verification.
  EXPECT_TRUE(run->typedPasswordVerified);
  EXPECT_EQ(w.hosted.sent().back(), kLogoutPath);
  // Once verified in this run, no further sign-in.
  const std::size_t before = w.hosted.http->requests().size();
  runToCompletion(w.grants.requireTypedPasswordVerified(run, kEmail));
  EXPECT_EQ(w.hosted.http->requests().size(), before);
}

// The bytes of a text's buffer, read while the text is alive.
std::vector<char> bytesAt(const char* data, std::size_t size) { return std::vector<char>(data, data + size); }

TEST(Z7Level2PasswordGrants, SecretsAreZeroedWhenWipedMovedOrReplaced) {
  // 64 characters are too long for the small buffer inside a std::string in the common libraries,
  // so the text lies on the heap.
  const std::string token(64, 'k');
  Z7Level2SecretText secret(token);
  // The address is taken before the wipe. Reading it afterwards relies on wipe() clearing the
  // bytes without releasing the buffer.
  const char* data = secret.value().data();
  secret.wipe();
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(bytesAt(data, token.size()), std::vector<char>(token.size(), '\0'));

  // A short text lives inside the object: moving it away zeroes the source.
  Z7Level2SecretText shortSecret(std::string("pw-1"));
  const char* inside = shortSecret.value().data();
  Z7Level2SecretText moved(std::move(shortSecret));
  EXPECT_EQ(moved.value(), "pw-1");
  // The source object is still alive here, so its inner buffer may be read.
  EXPECT_EQ(bytesAt(inside, 4), std::vector<char>(4, '\0'));

  Z7Level2PasswordGrant grant;
  // 80 characters each, so both tokens lie on the heap and their addresses stay valid after the
  // wipe.
  grant.accessToken = Z7Level2SecretText(std::string(80, 'a'));
  grant.refreshToken.emplace(std::string(80, 'r'));
  const char* access = grant.accessToken.value().data();
  const char* refresh = grant.refreshToken->value().data();
  // One call has to clear both tokens. The refresh token is optional and is easily left out when
  // the grant changes.
  grant.wipe();
  EXPECT_EQ(bytesAt(access, 80), std::vector<char>(80, '\0'));
  EXPECT_EQ(bytesAt(refresh, 80), std::vector<char>(80, '\0'));

  // The run holds the password as such a text.
  Z7Level2ResumeRun run(record(), std::string(48, 'p'), "windows");
  // The address is that of the run's own copy, which is the one that stays in memory for the
  // length of a drive.
  const char* password = run.newPassword.value().data();
  run.newPassword.wipe();
  EXPECT_EQ(bytesAt(password, 48), std::vector<char>(48, '\0'));
}

}  // namespace
}  // namespace zelvane
