/*
 * Runs the remembered hosted-auth session against a rig with a controllable clock, scripted
 * service answers and a secure store, and checks what ends up in memory, in the store and in the
 * mutation counter. Tokens, stored records and refresh answers are built as literal text, so that
 * stored text can be compared byte for byte. Tests of a finished result drive the task with run;
 * tests of a race start it with observe, change the clock, the store or the authentication
 * generation while it is pending, and then let the scheduler go idle. Service answers have to be
 * queued before the call that consumes them. Where a table of cases needs a rig, each case builds
 * its own, because counters, store and queued answers would otherwise carry over.
 */
#include "app/root/session/root_hosted_auth_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/platform/http_client.h"
#include "tests/support/rigs/root_state_rig.h"
#include "tests/support/warning_capture.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using test::accessTokenWithPayload;
using test::RootStateRig;

constexpr const char* kUserId = "5b0c6a52-29d6-4a39-9d7e-8f5f8b0d7a11";
// Must stay a canonical lowercase UUID: the identity check refuses other spellings, and then the
// tests that match a pairing intent against this session would restore nothing.
constexpr const char* kSessionId = "0c7d2f9e-4b1a-4c55-8e0f-2f6b9d3a1c44";

// The session id is pasted in as raw JSON, so a caller supplies the quotes itself; that is what
// lets one case pass the bare number 42. Nothing is escaped, so the user id and aal must not
// contain quotes.
std::string tokenFor(const std::string& userId, const std::string& sessionIdJson, const std::string& aal = "aal2") {
  return accessTokenWithPayload(R"({"sub":")" + userId + R"(","session_id":)" + sessionIdJson + R"(,"aal":")" + aal +
                                R"("})");
}

// The subject equals kUserId, which the identity check compares with the session's user. Tests
// that need a second valid token change only the aal, so both tokens carry the same user and
// session id but differ as text.
std::string goodToken() { return tokenFor(kUserId, std::string("\"") + kSessionId + "\""); }

// The default refresh token makes the session refreshable; passing none for it gives a session
// that a pairing has to use as it is.
ZelvaneSupabaseAuthSession sessionExpiringAt(std::optional<UtcInstant> expiresAt,
                                             std::optional<std::string> refreshToken = std::string("refresh-1")) {
  return ZelvaneSupabaseAuthSession(goodToken(), "bearer", std::move(refreshToken), expiresAt,
                                    ZelvaneSupabaseUser{kUserId, "ada@example.com", {}});
}

// A stored record written as the installation kept it, from literal lines.
std::string storedRecord(const std::string& accessToken, std::optional<std::int64_t> expiresAt,
                         bool withRefreshToken = true) {
  // Key order and the left-out optional keys must match what the session writes, because one test
  // compares this text directly with the record stored by a remember.
  std::string text = R"({"access_token":")" + accessToken + R"(","token_type":"bearer")";
  if (withRefreshToken) text += R"(,"refresh_token":"refresh-1")";
  if (expiresAt) text += R"(,"expires_at":)" + std::to_string(*expiresAt);
  text += R"(,"user":{"id":")" + std::string(kUserId) + R"(","email":"ada@example.com"}})";
  return text;
}

// The hosted-auth service's refresh answer, literal.
std::string refreshAnswer(const std::string& accessToken, std::int64_t expiresAt) {
  // The answer carries refresh-2 where stored records carry refresh-1, so a test can tell a
  // renewed record from the old one even if the access token were the same.
  return R"({"access_token":")" + accessToken + R"(","token_type":"bearer","expires_in":3600,"expires_at":)" +
         std::to_string(expiresAt) + R"(,"refresh_token":"refresh-2","user":{"id":")" + kUserId +
         R"(","email":"ada@example.com"}})";
}

// Also serves tasks without a result, since returning a void expression is allowed when T is void.
// A failure of the task comes out of this call as an exception, which several tests catch or
// expect.
template <typename T>
T run(RootStateRig& rig, QCoro::Task<T> task) {
  return rig.scheduler.runTaskUntilIdle(std::move(task));
}

TEST(RootHostedAuthSession, WritesTheStoredRecordInItsKeyOrderWithWholeSecondExpiry) {
  RootStateRig rig;
  // The expiry has a fraction of 0.987654 s on purpose: the record must hold 1768467600, so the
  // fraction is cut off, and rounding up to 1768467601 would fail. The second factor has no
  // friendly name, to show that its key is left out rather than written as null.
  ZelvaneSupabaseAuthSession full(
      "access.token.value", "bearer", std::string("refresh-token"), UtcInstant::fromMicroseconds(1'768'467'600'987'654),
      ZelvaneSupabaseUser{kUserId,
                          "ada@example.com",
                          {ZelvaneSupabaseMfaFactor{"f-1", "totp", "verified", std::string("Phone")},
                           ZelvaneSupabaseMfaFactor{"f-2", "totp", "unverified", std::nullopt}}});
  const auto written = run(rig, rig.root->hostedAuthSession().persistSupabaseAuthSession(full));
  const std::string golden =
      R"({"access_token":"access.token.value","token_type":"bearer","refresh_token":"refresh-token",)"
      R"("expires_at":1768467600,"user":{"id":"5b0c6a52-29d6-4a39-9d7e-8f5f8b0d7a11","email":"ada@example.com",)"
      R"("factors":[{"id":"f-1","factor_type":"totp","status":"verified","friendly_name":"Phone"},)"
      R"({"id":"f-2","factor_type":"totp","status":"unverified"}]}})";
  EXPECT_EQ(rig.storedHostedAuthSession(), golden);
  EXPECT_EQ(written.rawSession, golden);
  // The counter starts at 0 and this is the first write. The snapshot pairs the written text with
  // the counter value of that same write, which a later compare-and-clear relies on.
  EXPECT_EQ(written.mutationGeneration, 1);
  EXPECT_EQ(rig.storedEntries().size(), 1u);
}

TEST(RootHostedAuthSession, LeavesOutTheAbsentOptionalKeys) {
  RootStateRig rig;
  // Neither refresh token, expiry nor factors: an empty factor list drops the "factors" key too,
  // just like the two absent optionals.
  ZelvaneSupabaseAuthSession bare("a.b.c", "bearer", std::nullopt, std::nullopt,
                                  ZelvaneSupabaseUser{"u-1", "bo@example.com", {}});
  run(rig, rig.root->hostedAuthSession().persistSupabaseAuthSession(bare));
  EXPECT_EQ(rig.storedHostedAuthSession(),
            R"({"access_token":"a.b.c","token_type":"bearer","user":{"id":"u-1","email":"bo@example.com"}})");
}

TEST(RootHostedAuthSession, ReadsTheSessionIdentityFromTheAccessToken) {
  struct Case {
    std::string name;
    std::string token;
    std::string expected;  // the id, or the failure's text
  };
  const std::string quoted = std::string("\"") + kSessionId + "\"";
  // Each case breaks one condition of the good token: exactly three parts, a payload that is a
  // JSON object, a subject equal to the session's user, and a text session id. The upper-case id
  // passes these and fails only in the UUID check, hence its different message.
  const std::vector<Case> cases = {
      {"good", goodToken(), kSessionId},
      {"two parts", goodToken().substr(0, goodToken().rfind('.')),
       "FormatException: Supabase session identity is unavailable."},
      {"four parts", goodToken() + ".x", "FormatException: Supabase session identity is unavailable."},
      {"another sub", tokenFor("9d9d9d9d-29d6-4a39-9d7e-8f5f8b0d7a11", quoted),
       "FormatException: Supabase session identity is unavailable."},
      {"numeric session id", tokenFor(kUserId, "42"), "FormatException: Supabase session identity is unavailable."},
      {"no session id", accessTokenWithPayload(std::string(R"({"sub":")") + kUserId + R"("})"),
       "FormatException: Supabase session identity is unavailable."},
      {"payload not json", "eyJhbGciOiJIUzI1NiJ9.bm90IGpzb24.c2ln",
       "FormatException: Supabase session identity is unavailable."},
      {"payload an array", accessTokenWithPayload("[1]"), "FormatException: Supabase session identity is unavailable."},
      {"upper-case session id", tokenFor(kUserId, "\"0C7D2F9E-4B1A-4C55-8E0F-2F6B9D3A1C44\""),
       "FormatException: Supabase session_id must be a canonical lowercase UUID."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZelvaneSupabaseAuthSession session(c.token, "bearer", std::nullopt, std::nullopt,
                                       ZelvaneSupabaseUser{kUserId, "ada@example.com", {}});
    std::string got;
    // Catching the common base lets one table hold both outcomes: the id on success, the failure's
    // text otherwise.
    try {
      got = requireSupabaseAuthSessionId(session);
    } catch (const ZelvaneException& error) {
      got = error.text();
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(RootHostedAuthSession, TellsWhetherAStoredTextBelongsToTheUser) {
  struct Case {
    std::optional<std::string> text;
    bool expected;
  };
  // An empty store counts as belonging to the user, because there is nothing of somebody else's in
  // it. Text that cannot be read as a record with a user id counts as foreign, even when it is
  // merely malformed.
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {std::string("  "), true},
      {std::string(R"({"user":{"id":"u-1"}})"), true},
      {std::string(R"({"user":{"id":"u-2"}})"), false},
      {std::string(R"({"user":"u-1"})"), false},
      {std::string(R"([1])"), false},
      {std::string("not json"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    EXPECT_EQ(supabaseSessionSnapshotBelongsToUserOrIsEmpty(c.text, "u-1"), c.expected);
  }
}

TEST(RootHostedAuthSession, RefreshesAtStartUpOnlyWithinTheLastMinute) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> secondsLeft;  // none: no expiry
    bool refreshed;
  };
  // The limit is inclusive: 60 s left still refreshes and 61 s does not. A session without expiry
  // is never due, and an expired one is refreshed rather than dropped as long as it has a refresh
  // token.
  const std::vector<Case> cases = {
      {"59 s left", 59, true},
      {"60 s left", 60, true},
      {"61 s left", 61, false},
      {"expired", -5, true},
      {"no expiry", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootStateRig rig;
    std::optional<std::int64_t> expiresAt;
    // The rig's clock starts at 1768464000, so 59 s left is stored as 1768464059, and the renewed
    // expiry one hour after the start is 1768467600, the number expected in the stored record
    // below.
    if (c.secondsLeft) expiresAt = RootStateRig::kStartSeconds + *c.secondsLeft;
    const std::string stored = storedRecord(goodToken(), expiresAt);
    rig.storeHostedAuthSession(stored);
    const std::string renewedToken = tokenFor(kUserId, std::string("\"") + kSessionId + "\"", "aal1");
    // Queued for the cases that must not refresh as well; there the empty request list shows that
    // the answer was left unused.
    rig.hostedAuth->answer(200, refreshAnswer(renewedToken, RootStateRig::kStartSeconds + 3600));
    run(rig, rig.root->hostedAuthSession().restoreSupabaseAuthSession());
    const auto& remembered = rig.root->hostedAuthSession().supabaseAuthSession();
    ASSERT_TRUE(remembered);
    // Publishing the session notifies once, whether or not a refresh came before it.
    EXPECT_EQ(rig.rootChanges, 1);
    if (c.refreshed) {
      // Stops the case here if nothing was requested, since the next check reads the first request
      // body.
      ASSERT_EQ(rig.hostedAuth->requests(), std::vector<std::string>{"POST /auth/v1/token?grant_type=refresh_token"});
      EXPECT_EQ(rig.hostedAuth->requestBodies().front(), R"({"refresh_token":"refresh-1"})");
      EXPECT_EQ(remembered->accessToken(), renewedToken);
      EXPECT_EQ(rig.storedHostedAuthSession(), R"({"access_token":")" + renewedToken +
                                                   R"(","token_type":"bearer","refresh_token":"refresh-2",)"
                                                   R"("expires_at":1768467600,"user":{"id":")" +
                                                   kUserId + R"(","email":"ada@example.com"}})");
      // Only the refreshed path writes the record, so only it raises the counter; restoring an
      // unexpired session is a pure read and leaves the stored text untouched.
      EXPECT_EQ(rig.root->hostedAuthSession().supabaseSessionMutationGeneration(), 1);
    } else {
      EXPECT_TRUE(rig.hostedAuth->requests().empty());
      EXPECT_EQ(remembered->accessToken(), goodToken());
      EXPECT_EQ(rig.storedHostedAuthSession(), stored);
      EXPECT_EQ(rig.root->hostedAuthSession().supabaseSessionMutationGeneration(), 0);
    }
  }
}

TEST(RootHostedAuthSession, ForgetsAStoredRecordItCannotUse) {
  struct Case {
    std::string name;
    std::string stored;
  };
  // The first case is a well-formed record that is due for refresh with 30 s left but has no
  // refresh token to do it with; the others cannot be read as a session. The restore completes
  // without a failure for all four and deletes the record.
  const std::vector<Case> cases = {
      {"near expiry without refresh token", storedRecord(goodToken(), RootStateRig::kStartSeconds + 30, false)},
      {"not an object", "[1,2]"},
      {"not json", "{broken"},
      {"no access token", R"({"token_type":"bearer","user":{"id":"u","email":"e@example.com"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootStateRig rig;
    rig.storeHostedAuthSession(c.stored);
    run(rig, rig.root->hostedAuthSession().restoreSupabaseAuthSession());
    EXPECT_FALSE(rig.root->hostedAuthSession().supabaseAuthSession());
    EXPECT_EQ(rig.storedHostedAuthSession(), std::nullopt);
    EXPECT_TRUE(rig.hostedAuth->requests().empty());
    // The deletion itself counts as a change and raises the counter from 0 to 1. Since nothing was
    // published, no change of the root is announced.
    EXPECT_EQ(rig.root->hostedAuthSession().supabaseSessionMutationGeneration(), 1);
    EXPECT_EQ(rig.rootChanges, 0);
  }
}

TEST(RootHostedAuthSession, AFailedRefreshForgetsOrKeepsTheRecordByItsKind) {
  struct Case {
    std::string name;
    int status;  // 0: network failure
    bool retain;
    bool kept;
    std::string failure;  // the restore's failure text, "" when it completes
  };
  // Two things decide: the kind of failure and the retain flag. A refusal of the refresh token
  // (400, 401, 403) clears the record even when retaining is asked, because a later try would be
  // refused again. A network failure or a 500 keeps it with the flag, and then the failure is
  // passed on to the caller instead of being absorbed.
  const std::vector<Case> cases = {
      {"network, default", 0, false, false, ""},
      {"network, retained", 0, true, true, "HttpTransportException"},
      {"401, default", 401, false, false, ""},
      {"401, retained", 401, true, false, ""},
      {"400, retained", 400, true, false, ""},
      {"403, retained", 403, true, false, ""},
      {"500, default", 500, false, false, ""},
      {"500, retained", 500, true, true, "ZelvaneSupabaseAuthException(500)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootStateRig rig;
    // 59 s left is inside the refresh window, so each case reaches the service and its scripted
    // failure.
    const std::string stored = storedRecord(goodToken(), RootStateRig::kStartSeconds + 59);
    rig.storeHostedAuthSession(stored);
    if (c.status == 0) {
      rig.hostedAuth->failNetwork(seconds(3));
    } else {
      rig.hostedAuth->answer(c.status, R"({"error_code":"refused","msg":"Refused"})", seconds(3));
    }
    std::string failure;
    try {
      run(rig, rig.root->hostedAuthSession().restoreSupabaseAuthSession(std::nullopt, c.retain));
    } catch (const ZelvaneException& error) {
      failure = error.text();
    }
    // Compares only the beginning, so the table need not repeat whole messages. With an empty
    // expectation this compares two empty texts and proves nothing, which is why the next line
    // checks emptiness separately.
    EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure);
    EXPECT_EQ(failure.empty(), c.failure.empty());
    EXPECT_EQ(rig.storedHostedAuthSession(), c.kept ? std::optional<std::string>(stored) : std::nullopt);
    // Holds for the kept records too: after a failed refresh the old session stays in the store
    // for another try but is not remembered in memory.
    EXPECT_FALSE(rig.root->hostedAuthSession().supabaseAuthSession());
  }
}

TEST(RootHostedAuthSession, ASignOutDuringTheRefreshPublishesNothing) {
  RootStateRig rig;
  const std::string stored = storedRecord(goodToken(), RootStateRig::kStartSeconds + 10);
  rig.storeHostedAuthSession(stored);
  rig.hostedAuth->answer(200, refreshAnswer(goodToken(), RootStateRig::kStartSeconds + 3600), seconds(5));
  // The task is started but not awaited, so that the test can act while the refresh is under way;
  // a failure would be held in the outcome instead of being thrown here.
  auto outcome = observe(rig.root->hostedAuthSession().restoreSupabaseAuthSession());
  rig.scheduler.advanceBy(seconds(2));
  // Confirms that the refresh is really pending, 2 s into its 5 s, so the generation change below
  // falls in the middle of it.
  ASSERT_FALSE(outcome->done);
  rig.root->advanceAuthenticationGeneration();
  rig.scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  EXPECT_FALSE(outcome->error);
  EXPECT_FALSE(rig.root->hostedAuthSession().supabaseAuthSession());
  // The renewed tokens are not written either: the attempt has ended, so the restore leaves the
  // record as it read it and completes without a failure.
  EXPECT_EQ(rig.storedHostedAuthSession(), stored);
  EXPECT_EQ(rig.rootChanges, 0);
}

TEST(RootHostedAuthSession, AWriteBetweenReadAndPublicationWins) {
  RootStateRig rig;
  const std::string stored = storedRecord(goodToken(), RootStateRig::kStartSeconds + 10);
  rig.storeHostedAuthSession(stored);
  rig.hostedAuth->answer(200, refreshAnswer(goodToken(), RootStateRig::kStartSeconds + 3600), seconds(5));
  auto outcome = observe(rig.root->hostedAuthSession().restoreSupabaseAuthSession());
  rig.scheduler.advanceBy(seconds(1));
  ZelvaneSupabaseAuthSession other("other.access.token", "bearer", std::nullopt, std::nullopt,
                                   ZelvaneSupabaseUser{kUserId, "ada@example.com", {}});
  // Runs 1 s into the 5 s refresh, which works only because the lock is not held while the service
  // is being asked. When the answer arrives, the record is no longer the one the restore read, so
  // the publication steps back and the other write stays.
  auto write = observe(rig.root->hostedAuthSession().persistSupabaseAuthSession(other));
  rig.scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->done && write->done);
  EXPECT_FALSE(outcome->error);
  EXPECT_FALSE(rig.root->hostedAuthSession().supabaseAuthSession());
  EXPECT_EQ(rig.storedHostedAuthSession(),
            R"({"access_token":"other.access.token","token_type":"bearer","user":{"id":")" + std::string(kUserId) +
                R"(","email":"ada@example.com"}})");
  EXPECT_EQ(rig.rootChanges, 0);
}

TEST(RootHostedAuthSession, AFreshPairingIntentOfAnotherSessionRestoresNothing) {
  struct Case {
    std::string name;
    std::string userId;
    std::string sessionId;
    bool restored;
  };
  // Both the user and the session id of the intent have to match the stored token; one of them
  // alone is not enough. A mismatch only skips the restore: the record stays stored.
  const std::vector<Case> cases = {
      {"same user and session", kUserId, kSessionId, true},
      {"another session", kUserId, "11111111-2222-4333-8444-555555555555", false},
      {"another user", "9d9d9d9d-29d6-4a39-9d7e-8f5f8b0d7a11", kSessionId, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootStateRig rig;
    // Without expiry no refresh is due, so the outcome depends on the intent alone.
    const std::string stored = storedRecord(goodToken(), std::nullopt);
    rig.storeHostedAuthSession(stored);
    WindowsPairingIntent intent;
    intent.userId = c.userId;
    intent.hostedAuthSessionId = c.sessionId;
    run(rig, rig.root->hostedAuthSession().restoreSupabaseAuthSession(intent));
    EXPECT_EQ(static_cast<bool>(rig.root->hostedAuthSession().supabaseAuthSession()), c.restored);
    EXPECT_EQ(rig.storedHostedAuthSession(), stored);
  }
}

TEST(RootHostedAuthSession, RemembersASessionOfTheCurrentAttempt) {
  RootStateRig rig;
  const auto generation = rig.root->authenticationGeneration();
  run(rig, rig.root->hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(sessionExpiringAt(std::nullopt),
                                                                                      generation));
  ASSERT_TRUE(rig.root->hostedAuthSession().supabaseAuthSession());
  // The same text as a literal record without expiry, which ties the writer to the form that the
  // restore tests read.
  EXPECT_EQ(rig.storedHostedAuthSession(), storedRecord(goodToken(), std::nullopt));
  EXPECT_EQ(rig.rootChanges, 1);
}

TEST(RootHostedAuthSession, UndoesTheWriteOfAnAttemptInvalidatedDuringIt) {
  RootStateRig rig;
  const auto generation = rig.root->authenticationGeneration();
  auto outcome = observe(rig.root->hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
      sessionExpiringAt(std::nullopt), generation));
  // The write waits for its turn of the lock; the sign-out comes first.
  rig.root->advanceAuthenticationGeneration();
  rig.scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  ASSERT_TRUE(outcome->error);
  EXPECT_THROW(std::rethrow_exception(outcome->error), ZelvaneAuthenticationAttemptInvalidatedException);
  EXPECT_FALSE(rig.root->hostedAuthSession().supabaseAuthSession());
  EXPECT_EQ(rig.storedHostedAuthSession(), std::nullopt);
  // One step for the write and one for its undo. The attempt is found invalid only after the
  // write, so the record was stored for a moment and then removed again.
  EXPECT_EQ(rig.root->hostedAuthSession().supabaseSessionMutationGeneration(), 2);
  EXPECT_EQ(rig.rootChanges, 0);
}

TEST(RootHostedAuthSession, KeepsAnotherWriteMadeBeforeTheUndo) {
  RootStateRig rig;
  const auto generation = rig.root->authenticationGeneration();
  auto outcome = observe(rig.root->hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
      sessionExpiringAt(std::nullopt), generation));
  ZelvaneSupabaseAuthSession other("other.access.token", "bearer", std::nullopt, std::nullopt,
                                   ZelvaneSupabaseUser{kUserId, "ada@example.com", {}});
  // Queued behind the remember's write, ahead of its undo.
  auto write = observe(rig.root->hostedAuthSession().persistSupabaseAuthSession(other));
  rig.root->advanceAuthenticationGeneration();
  rig.scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->done && write->done);
  // The attempt still fails for its own caller, although its undo had nothing to remove.
  EXPECT_TRUE(outcome->error);
  EXPECT_EQ(rig.storedHostedAuthSession(),
            R"({"access_token":"other.access.token","token_type":"bearer","user":{"id":")" + std::string(kUserId) +
                R"(","email":"ada@example.com"}})");
}

TEST(RootHostedAuthSession, RefusesToRememberWhileTheWindowIsNotPresentable) {
  RootStateRig rig;
  rig.admissionPresentable = false;
  EXPECT_THROW(run(rig, rig.root->hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
                            sessionExpiringAt(std::nullopt), rig.root->authenticationGeneration())),
               ZelvaneAuthenticationAttemptInvalidatedException);
  EXPECT_EQ(rig.storedHostedAuthSession(), std::nullopt);
  // The counter at 0 shows that the refusal comes before any write. A write followed by an undo
  // would also leave the store empty, but with the counter at 2.
  EXPECT_EQ(rig.root->hostedAuthSession().supabaseSessionMutationGeneration(), 0);
}

TEST(RootHostedAuthSession, ClearingRaisesTheCounterEvenWithNothingStored) {
  RootStateRig rig;
  run(rig, rig.root->hostedAuthSession().clearSupabaseAuthSession());
  EXPECT_EQ(rig.root->hostedAuthSession().supabaseSessionMutationGeneration(), 1);
  // With nothing stored, the expected text "x" does not match, so this conditional clear does
  // nothing and the counter stays at 1, unlike the unconditional one before it.
  run(rig, rig.root->hostedAuthSession().clearSupabaseAuthSessionIfUnchanged(std::string("x")));
  EXPECT_EQ(rig.root->hostedAuthSession().supabaseSessionMutationGeneration(), 1);
}

TEST(RootHostedAuthSession, AFailingLockStepDoesNotHoldUpTheNext) {
  RootStateRig rig;
  rig.secureStore->backing()->available = false;
  auto failing = observe(rig.root->hostedAuthSession().persistSupabaseAuthSession(sessionExpiringAt(std::nullopt)));
  // Queued behind the failing write. It has to finish as well, with its own failure from the
  // unavailable store; if the failed step kept the lock, it would never be done.
  auto next = observe(rig.root->hostedAuthSession().readSupabaseAuthSessionSnapshot());
  rig.scheduler.settle();
  ASSERT_TRUE(failing->done && next->done);
  EXPECT_THROW(std::rethrow_exception(failing->error), SecureStorageUnavailableException);
  EXPECT_THROW(std::rethrow_exception(next->error), SecureStorageUnavailableException);
  rig.secureStore->backing()->available = true;
  const auto snapshot = run(rig, rig.root->hostedAuthSession().readSupabaseAuthSessionSnapshot());
  EXPECT_EQ(snapshot.rawSession, std::nullopt);
  // The failed write did not raise the counter, since nothing was changed in the store.
  EXPECT_EQ(snapshot.mutationGeneration, 0);
}

TEST(RootHostedAuthSession, FindsTheLifecycleTokenInMemoryOrInTheStore) {
  struct Case {
    std::string name;
    std::optional<std::string> stored;
    std::optional<std::string> expected;
  };
  // No restore runs here, so memory is empty and the answer comes from the stored text. The
  // records have no user at all: only the access token is read, not a complete session. A blank,
  // non-text or unreadable token gives none instead of a failure.
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, std::nullopt},
      {"stored token trimmed", std::string(R"({"access_token":"  tok  "})"), std::string("tok")},
      {"blank token", std::string(R"({"access_token":"  "})"), std::nullopt},
      {"numeric token", std::string(R"({"access_token":5})"), std::nullopt},
      {"not json", std::string("{"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootStateRig rig;
    if (c.stored) rig.storeHostedAuthSession(*c.stored);
    EXPECT_EQ(run(rig, rig.root->hostedAuthSession().resolveSupabaseAccessTokenForLifecycleAction()), c.expected);
  }
}

TEST(RootHostedAuthSession, SignsOutLocallyOnlyWithAToken) {
  RootStateRig rig;
  std::vector<std::string> used;
  auto step = [&used](std::string token) -> QCoro::Task<void> {
    used.push_back(token);
    co_return;
  };
  try {
    run(rig, rig.root->hostedAuthSession().signOutCurrentSupabaseSessionLocal(step));
    // Without this, a call that wrongly succeeds without a token would skip the check of the
    // failure text.
    ADD_FAILURE() << "no failure";
  } catch (const StateError& error) {
    EXPECT_EQ(error.text(), "Bad state: Current Supabase session is unavailable.");
  }
  EXPECT_TRUE(used.empty());
  // Stored without expiry, so that the restore remembers the token unchanged and the step has to
  // receive exactly this one.
  rig.storeHostedAuthSession(storedRecord(goodToken(), std::nullopt));
  run(rig, rig.root->hostedAuthSession().restoreSupabaseAuthSession());
  run(rig, rig.root->hostedAuthSession().signOutCurrentSupabaseSessionLocal(step));
  EXPECT_EQ(used, std::vector<std::string>{goodToken()});
}

TEST(RootHostedAuthSession, OffersThePairingTokenOnlyWithMoreThanAMinuteLeft) {
  struct Case {
    std::optional<std::int64_t> secondsLeft;
    bool offered;
  };
  // The limit mirrors the refresh at start-up: at 60 s a restore would refresh, so the token is no
  // longer offered here, while at 61 s it is. A session without expiry is offered at any time.
  for (const auto& c : std::vector<Case>{{std::nullopt, true}, {61, true}, {60, false}, {30, false}}) {
    // The trace shows -1 for the case without expiry.
    SCOPED_TRACE(c.secondsLeft.value_or(-1));
    RootStateRig rig;
    std::optional<UtcInstant> expiresAt;
    if (c.secondsLeft) expiresAt = UtcInstant::fromSeconds(RootStateRig::kStartSeconds + *c.secondsLeft);
    // Remembering does not look at the remaining time, so even the session with 30 s left is held;
    // only the question for a pairing token turns it down.
    run(rig, rig.root->hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
                 sessionExpiringAt(expiresAt), rig.root->authenticationGeneration()));
    EXPECT_EQ(rig.root->hostedAuthSession().currentPairingSupabaseAccessToken().has_value(), c.offered);
  }
}

TEST(RootHostedAuthSession, APairingWaitsForTheRestoreThenRefreshesTheSession) {
  struct Case {
    std::string name;
    bool refreshFails;
    bool refreshAnswersARejectedToken;
    std::string expected;  // "<old>", "<new>" or "none"
  };
  // A failed refresh falls back to the session held before. A refresh that succeeds with a
  // rejected token gives none instead, and the old token is not offered in its place.
  const std::vector<Case> cases = {
      {"refreshed", false, false, "<new>"},
      {"refresh failed: the session held before", true, false, "<old>"},
      {"refresh answered a rejected token", false, true, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootStateRig rig;
    // Having no expiry, the record is restored without asking the service, so the single token
    // request expected below is the pairing's own.
    rig.storeHostedAuthSession(storedRecord(goodToken(), std::nullopt));
    const std::string renewedToken = tokenFor(kUserId, std::string("\"") + kSessionId + "\"", "aal1");
    if (c.refreshFails) {
      rig.hostedAuth->failNetwork(seconds(2));
    } else {
      rig.hostedAuth->answer(200, refreshAnswer(renewedToken, RootStateRig::kStartSeconds + 3600), seconds(2));
    }
    // The pairing's optional step-up then reads the user: no verified factor, no code asked.
    if (!c.refreshAnswersARejectedToken) {
      rig.hostedAuth->answer(200, std::string(R"({"id":")") + kUserId + R"(","email":"ada@example.com","factors":[]})");
    }
    // Only started, not awaited: the session gets into memory while the pairing call below is
    // already waiting for it. Without that wait the pairing would find no remembered session.
    rig.root->hostedAuthSession().startSupabaseAuthSessionRestore();
    std::vector<std::string> rejected = {"never-issued"};
    if (c.refreshAnswersARejectedToken) rejected.push_back(renewedToken);
    const auto token = run(rig, rig.root->hostedAuthSession().resolvePairingSupabaseAccessTokenFallback(
                                    rig.root->authenticationGeneration(), rejected, kUserId));
    // Turns the token into the labels of the table; an unexpected token is shown as it is, so that
    // the failed comparison names it.
    const std::string got = !token                   ? "none"
                            : *token == goodToken()  ? "<old>"
                            : *token == renewedToken ? "<new>"
                                                     : *token;
    EXPECT_EQ(got, c.expected);
    // The refresh is tried even though the remembered token is not rejected and has no expiry. The
    // user is read only when a usable session remains, which is also the case after a failed
    // refresh.
    std::vector<std::string> requests = {"POST /auth/v1/token?grant_type=refresh_token"};
    if (!c.refreshAnswersARejectedToken) requests.push_back("GET /auth/v1/user");
    EXPECT_EQ(rig.hostedAuth->requests(), requests);
  }
}

TEST(RootHostedAuthSession, APairingOfAnotherUserOrAReplacedAttemptGetsNoToken) {
  RootStateRig rig;
  run(rig, rig.root->hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
               sessionExpiringAt(std::nullopt), rig.root->authenticationGeneration()));
  // The user is compared before the service is asked, so a pairing of somebody else gets none and
  // causes no request, not even a refresh.
  EXPECT_EQ(run(rig, rig.root->hostedAuthSession().resolvePairingSupabaseAccessTokenFallback(
                         rig.root->authenticationGeneration(), {}, "someone-else")),
            std::nullopt);
  EXPECT_TRUE(rig.hostedAuth->requests().empty());

  rig.hostedAuth->answer(200, refreshAnswer(goodToken(), RootStateRig::kStartSeconds + 3600), seconds(5));
  auto outcome = observe(rig.root->hostedAuthSession().resolvePairingSupabaseAccessTokenFallback(
      rig.root->authenticationGeneration(), {}, kUserId));
  rig.scheduler.advanceBy(seconds(1));
  // Falls 1 s into the 5 s refresh. A replaced attempt fails instead of answering none, so its
  // caller can tell it from a pairing that simply has no token.
  rig.root->advanceAuthenticationGeneration();
  rig.scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  EXPECT_THROW(std::rethrow_exception(outcome->error), ZelvaneAuthenticationAttemptInvalidatedException);
}

TEST(RootHostedAuthSession, AStepUpOfAnotherUserGivesNoToken) {
  RootStateRig rig;
  // Without a refresh token there is nothing to refresh, so the session goes straight to the
  // step-up and no service answer needs to be queued.
  run(rig, rig.root->hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
               sessionExpiringAt(std::nullopt, std::nullopt), rig.root->authenticationGeneration()));
  int stepUps = 0;
  auto otherUser = [&stepUps](ZelvaneSupabaseAuthSession session) -> QCoro::Task<ZelvaneSupabaseAuthSession> {
    ++stepUps;
    // The access token stays the same and only the user changes, so the refusal can come only from
    // comparing the user after the step-up.
    co_return ZelvaneSupabaseAuthSession(session.accessToken(), "bearer", std::nullopt, std::nullopt,
                                         ZelvaneSupabaseUser{"someone-else", "eve@example.com", {}});
  };
  rig.root->hostedAuthSession().setOptionalMfaStepUp(otherUser);
  EXPECT_EQ(run(rig, rig.root->hostedAuthSession().resolvePairingSupabaseAccessTokenFallback(
                         rig.root->authenticationGeneration(), {}, kUserId)),
            std::nullopt);
  // Shows that the step-up was really asked and its answer refused; a pairing that gave up earlier
  // would also answer none.
  EXPECT_EQ(stepUps, 1);
}

TEST(RootHostedAuthSession, NoTokenReachesAWarningOrAFailureText) {
  RootStateRig rig;
  WarningCapture warnings;
  std::vector<std::string> texts;
  // Three failures are provoked in turn: a network failure that is passed on, a refused refresh
  // that the restore absorbs, and an attempt invalidated during its write. With 5 s left, both
  // restores have to use the refresh token.
  rig.storeHostedAuthSession(storedRecord(goodToken(), RootStateRig::kStartSeconds + 5));
  rig.hostedAuth->failNetwork(seconds(1));
  try {
    run(rig, rig.root->hostedAuthSession().restoreSupabaseAuthSession(std::nullopt, true));
  } catch (const ZelvaneException& error) {
    texts.push_back(error.text());
  }
  rig.storeHostedAuthSession(storedRecord(goodToken(), RootStateRig::kStartSeconds + 5));
  rig.hostedAuth->answer(401, R"({"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token"})");
  run(rig, rig.root->hostedAuthSession().restoreSupabaseAuthSession());
  auto outcome = observe(rig.root->hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
      sessionExpiringAt(std::nullopt), rig.root->authenticationGeneration()));
  rig.root->advanceAuthenticationGeneration();
  rig.scheduler.runUntilIdle();
  try {
    std::rethrow_exception(outcome->error);
  } catch (const ZelvaneException& error) {
    texts.push_back(error.text());
  }
  // Exactly the first and third failure reach the caller. The count is checked before the captured
  // warnings are added, since their number does not matter here.
  ASSERT_EQ(texts.size(), 2u);
  for (const auto& line : warnings.warnings()) texts.push_back(line);
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find(goodToken()), std::string::npos);
    EXPECT_EQ(text.find("refresh-1"), std::string::npos);
  }
  // The record lives in the secure store only, under its one key.
  for (const auto& [key, value] : rig.storedEntries()) EXPECT_EQ(key, "zelvane.supabase.session");
}

}  // namespace
}  // namespace zelvane
