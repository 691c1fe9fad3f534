// The pairing step-ups through the root, over the real hosted-auth client
// against a scripted hosted-auth service (literal answers), the real
// device-bound session runtime and lease renewal on virtual time, and a
// scripted code prompt that notes how often it was asked.
#include "app/root/pairing/root_pairing_step_up.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/root/owner_key/root_release_material_rehydration.h"
#include "app/root/pairing/pairing_mfa_dialog.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_lease_renewal.h"
#include "app/root/session/root_step_up_tokens.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "tests/support/rigs/root_lease_rig.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using test::accessTokenWithPayload;
using test::RootLeaseRig;

// The account of the lease rig's device-bound session.
constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";
// The second account. Answers built with it are well formed but belong to someone other than the
// session's user, which is the difference the step-ups must notice.
constexpr char kOtherUser[] = "9a4e1c77-3f20-4d8b-b6a1-52c0e9d4f308";
constexpr char kEmail[] = "ada@example.com";
// The identity of the session each test remembers at the start. The two below stand for what a
// verification or a password sign-in may hand back instead.
constexpr char kIdentity[] = "0c7d2f9e-4b1a-4c55-8e0f-2f6b9d3a1c44";
constexpr char kNewIdentity[] = "6e2b8d41-0a9c-4f7e-9b35-d81c4a7f2e60";
constexpr char kTemporaryIdentity[] = "3d5a9b12-7c4e-4f60-8a21-b94e0c6d7f35";

// User, identity and assurance level all sit in the token payload, so two tokens built from the
// same three values compare equal. The tests use this to recognise a session by its token alone.
std::string tokenOf(const std::string& userId, const std::string& identity, const std::string& aal) {
  return accessTokenWithPayload(R"({"sub":")" + userId + R"(","session_id":")" + identity + R"(","aal":")" + aal +
                                R"("})");
}

// The service's session answer, literal.
std::string sessionAnswer(const std::string& accessToken, const std::string& userId, std::int64_t expiresAt,
                          const std::string& refreshToken = "refresh-2") {
  // The values are spliced in without JSON escaping, so arguments must hold no quotes or
  // backslashes. The lifetime of 3600 is fixed; expiresAt is what a caller varies.
  return R"({"access_token":")" + accessToken + R"(","token_type":"bearer","expires_in":3600,"expires_at":)" +
         std::to_string(expiresAt) + R"(,"refresh_token":")" + refreshToken + R"(","user":{"id":")" + userId +
         R"(","email":"ada@example.com"}})";
}

// Both lists contain a decoy. The verified list puts a verified phone factor ahead of the TOTP
// one, so taking the first verified factor would challenge f-phone; the other list has a TOTP
// factor that is still unverified, so matching on type alone would ask for a code.
std::string userAnswer(bool verifiedTotp, const std::string& userId = kUser) {
  const std::string factors = verifiedTotp ? R"([{"id":"f-phone","factor_type":"phone","status":"verified"},)"
                                             R"({"id":"f-totp","factor_type":"totp","status":"verified"}])"
                                           : R"([{"id":"f-new","factor_type":"totp","status":"unverified"}])";
  return R"({"id":")" + userId + R"(","email":"ada@example.com","factors":)" + factors + "}";
}

// Drives the step-ups on the rig's virtual clock. A test remembers a session, queues the service's
// answers in the order the requests will come, sets what the prompt answers, then runs the task
// and compares the requests sent since the mark.
class StepUpFixture : public ::testing::Test {
 public:
  StepUpFixture() {
    rig.base.admissionPresentable = true;
    // Installs the hook the access-token fallback test goes through; the other tests call the
    // step-up object directly.
    rig.root().hostedAuthSession().setOptionalMfaStepUp(
        pairingAccessTokenFallbackStepUp(rig.root().pairingStepUp(), rig.root().context()));
    // The order matters: the call is counted first, then the interruption runs, then the delay
    // passes, and the code is read last. A prompt that is interrupted therefore still counts as
    // asked.
    stepUp().setMfaCodePrompt([this]() -> QCoro::Task<std::optional<std::string>> {
      ++prompts;
      if (duringPrompt) duringPrompt();
      // With no delay the prompt answers without suspending, so no virtual time is needed to get
      // past it.
      if (promptDelay > Duration(0)) co_await rig.base.scheduler.sleepFor(promptDelay);
      std::optional<std::string> answer = code;
      co_return answer;
    });
  }

  RootPairingStepUp& stepUp() { return rig.root().pairingStepUp(); }
  // Read afresh at each call. A task started with this value keeps the old number when a test
  // advances the generation while the task waits.
  std::int64_t generation() { return rig.root().authenticationGeneration(); }
  // Counted from the rig's clock rather than the wall clock, so an answer's expiry stays in the
  // future however far a test has advanced virtual time.
  std::int64_t later(std::int64_t s = 3600) { return rig.base.now().secondsSinceEpoch() + s; }
  // The requests since the mark.
  std::vector<std::string> requests() const {
    const std::vector<std::string>& all = rig.base.hostedAuth->requests();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
  }
  // The index counts from the mark, as in requests(), and relies on the service keeping one body
  // entry per request. A missing entry throws instead of reading past the end.
  const std::string& bodyAt(std::size_t index) const { return rig.base.hostedAuth->requestBodies().at(mark + index); }
  test::ScriptedHostedAuthService& service() { return *rig.base.hostedAuth; }

  // A held session with an hour left and the refresh token "refresh-1". Changing userId leaves the
  // email as it is.
  ZelvaneSupabaseAuthSession session(const std::string& identity, const std::string& aal = "aal1",
                                     const std::string& userId = kUser) {
    return ZelvaneSupabaseAuthSession(tokenOf(userId, identity, aal), "bearer", std::string("refresh-1"),
                                      rig.base.now() + seconds(3600), ZelvaneSupabaseUser{userId, kEmail, {}});
  }
  // Must return void, since ASSERT_TRUE leaves the function without a value.
  void remember(const ZelvaneSupabaseAuthSession& held) {
    auto remembered =
        observe(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(held, generation()));
    // Advancing by zero runs the work that is already due without moving the clock, so remembering
    // a session does not shift a test's timeline.
    rig.base.scheduler.advanceBy(Duration(0));
    ASSERT_TRUE(remembered->done && !remembered->error);
  }
  // An empty string means that no session is held; tokenOf does not produce one, so the two cases
  // cannot be confused.
  std::string rememberedToken() {
    const auto& held = rig.root().hostedAuthSession().supabaseAuthSession();
    return held ? held->accessToken() : std::string();
  }
  // Runs a task for at most twenty virtual seconds, one at a time, and stops as soon as it ends. A
  // task that is still waiting comes back with done unset, so callers assert done before they read
  // the value or the error. Longer waits, or a step taken in the middle of one, need observe() and
  // manual advancing.
  template <typename T>
  std::shared_ptr<const TaskOutcome<T>> drive(QCoro::Task<T> task) {
    auto outcome = observe(std::move(task));
    for (int i = 0; i < 20 && !outcome->done; ++i) rig.base.scheduler.advanceBy(seconds(1));
    return outcome;
  }

  RootLeaseRig rig;
  // What the prompt answers; none plays the user cancelling the dialog.
  std::optional<std::string> code;
  int prompts = 0;
  // Runs inside the prompt, before its delay, to change the root's state while the step-up is
  // waiting for the code.
  std::function<void()> duringPrompt;
  Duration promptDelay{0};
  // Number of requests already sent when the current case began. Table tests move it for each row,
  // so the expected lists hold that row's requests only.
  std::size_t mark = 0;
};

// Reads the message of an expected exception type. Another type gives a placeholder that equals no
// expected message, so the comparison fails with readable text. The pointer must not be null,
// hence the assertion on the error before each use.
template <typename E>
std::string messageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    return e.message();
  } catch (...) {
    return "<another failure>";
  }
}

// Each row fixes the starting level, the factors, the typed code and the verification answer, and
// expects a result together with the exact requests. The requests show how far the step-up got:
// the user read alone means it stopped before the challenge.
TEST_F(StepUpFixture, TheOptionalStepUpAsksForACodeOnlyWhenAVerifiedFactorCanRaiseTheSession) {
  enum class Answer { unchanged, verified, none };
  struct Case {
    std::string name;
    std::string aal;
    bool factor;
    // None is a cancelled prompt, while a blank string is a confirmed prompt without digits. Both
    // must end before a challenge is sent.
    std::optional<std::string> typed;
    std::string verifiedToken;  // empty: no verification answer scripted
    // The user named in the verification answer; it has no effect in rows without a verified
    // token.
    std::string verifiedUser;
    bool preserveIdentity;
    bool mounted;
    Answer answer;
    // Separates the rows that end before the prompt (0) from those that end because of what was
    // typed or verified (1).
    int prompts;
    std::vector<std::string> requests;
  };
  const std::string user = "GET /auth/v1/user";
  const std::string challenge = "POST /auth/v1/factors/f-totp/challenge";
  const std::string verify = "POST /auth/v1/factors/f-totp/verify";
  const std::string raised = tokenOf(kUser, kIdentity, "aal2");
  const std::string raisedNewIdentity = tokenOf(kUser, kNewIdentity, "aal2");
  // The rows follow the order of the decisions. The aal2 row has a verified factor and a code
  // ready, yet expects no prompt; the unmounted row reads the user but cannot ask. The last three
  // rows differ only in identity: a new one is accepted until preservation is asked for, and the
  // same one passes even then.
  const std::vector<Case> cases = {
      {"no verified factor", "aal1", false, "123456", "", kUser, false, true, Answer::unchanged, 0, {user}},
      {"already aal2", "aal2", true, "123456", "", kUser, false, true, Answer::unchanged, 0, {user}},
      {"cancelled", "aal1", true, std::nullopt, "", kUser, false, true, Answer::none, 1, {user}},
      {"blank", "aal1", true, std::string("  "), "", kUser, false, true, Answer::none, 1, {user}},
      {"root unmounted", "aal1", true, "123456", "", kUser, false, false, Answer::none, 0, {user}},
      {"verified",
       "aal1",
       true,
       std::string(" 123 456 "),
       raised,
       kUser,
       false,
       true,
       Answer::verified,
       1,
       {user, challenge, verify}},
      {"verified at aal1 only",
       "aal1",
       true,
       "123456",
       tokenOf(kUser, kIdentity, "aal1"),
       kUser,
       false,
       true,
       Answer::none,
       1,
       {user, challenge, verify}},
      {"verified for another user",
       "aal1",
       true,
       "123456",
       tokenOf(kOtherUser, kIdentity, "aal2"),
       kOtherUser,
       false,
       true,
       Answer::none,
       1,
       {user, challenge, verify}},
      {"a new identity, not preserved",
       "aal1",
       true,
       "123456",
       raisedNewIdentity,
       kUser,
       false,
       true,
       Answer::verified,
       1,
       {user, challenge, verify}},
      {"a new identity, preserved",
       "aal1",
       true,
       "123456",
       raisedNewIdentity,
       kUser,
       true,
       true,
       Answer::none,
       1,
       {user, challenge, verify}},
      {"the same identity, preserved",
       "aal1",
       true,
       "123456",
       raised,
       kUser,
       true,
       true,
       Answer::verified,
       1,
       {user, challenge, verify}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before anything is sent for this row, since the service's request list keeps growing
    // over the whole table.
    mark = service().requests().size();
    prompts = 0;
    code = c.typed;
    rig.root().context().mounted = c.mounted;
    const ZelvaneSupabaseAuthSession original = session(kIdentity, c.aal);
    // Remembered again for each row, because a verified row leaves its raised session behind as
    // the current one.
    remember(original);
    // Queued for each row: even a session already at aal2 has its user read first, as no hand-off
    // is passed in the options.
    service().answer(200, userAnswer(c.factor));
    // Rows that must stop earlier get no challenge or verification answer; the request comparison
    // below would show a step-up that went on.
    if (!c.verifiedToken.empty()) {
      service().answer(200, R"({"id":"ch-1","type":"totp","expires_at":)" + std::to_string(later(300)) + "}");
      service().answer(200, sessionAnswer(c.verifiedToken, c.verifiedUser, later()));
    }
    PairingMfaStepUpOptions options;
    options.preserveAuthSessionIdentity = c.preserveIdentity;
    auto outcome = drive(stepUp().resolvePairingOptionalMfaStepUp(generation(), original, std::move(options)));
    ASSERT_TRUE(outcome->done);
    ASSERT_FALSE(outcome->error);
    EXPECT_EQ(prompts, c.prompts);
    EXPECT_EQ(requests(), c.requests);
    const std::optional<ZelvaneSupabaseAuthSession>& answer = *outcome->value;
    switch (c.answer) {
      case Answer::unchanged:
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->accessToken(), original.accessToken());
        break;
      case Answer::verified:
        ASSERT_TRUE(answer.has_value());
        // The answered session and the remembered one must be the same, or later calls would go on
        // with the session at its old level.
        EXPECT_EQ(answer->accessToken(), c.verifiedToken);
        // Remembered as the current hosted-auth session; the code sent as its digits.
        EXPECT_EQ(rememberedToken(), c.verifiedToken);
        // The row types " 123 456 " with spaces around and inside it, and the body must carry
        // 123456, so the whitespace is removed before the code is sent.
        EXPECT_NE(service().requestBodies().back().find(R"("code":"123456")"), std::string::npos)
            << service().requestBodies().back();
        break;
      case Answer::none:
        EXPECT_FALSE(answer.has_value());
        // Also holds for rows whose verification succeeded at the service but gave aal1, another
        // user or a new identity: a rejected session must not replace the one held.
        EXPECT_EQ(rememberedToken(), original.accessToken());
        break;
    }
    rig.root().context().mounted = true;
  }
}

// Draws the line between an error and none. Failures of the challenge or the verification reach
// the caller as exceptions, a failed user read gives none, and a moved authentication attempt
// throws its own type.
TEST_F(StepUpFixture, ServiceRefusalsOfChallengeAndVerificationPassOnAndAMovedAttemptAlwaysFails) {
  const ZelvaneSupabaseAuthSession original = session(kIdentity);
  remember(original);
  code = "123456";
  {
    SCOPED_TRACE("the challenge is refused");
    // The user read succeeds and offers a factor, so the refusal that follows can only belong to
    // the challenge.
    service().answer(200, userAnswer(true));
    service().answer(422, R"({"code":"mfa_factor_not_found","message":"Factor not found"})");
    auto outcome = drive(stepUp().resolvePairingOptionalMfaStepUp(generation(), original));
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->error);
    EXPECT_THROW(std::rethrow_exception(outcome->error), ZelvaneSupabaseAuthException);
  }
  {
    SCOPED_TRACE("the verification is refused");
    service().answer(200, userAnswer(true));
    service().answer(200, R"({"id":"ch-1","type":"totp","expires_at":)" + std::to_string(later(300)) + "}");
    service().answer(400, R"({"code":"mfa_verification_failed","message":"Invalid TOTP code entered"})");
    auto outcome = drive(stepUp().resolvePairingOptionalMfaStepUp(generation(), original));
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->error);
    EXPECT_THROW(std::rethrow_exception(outcome->error), ZelvaneSupabaseAuthException);
  }
  {
    SCOPED_TRACE("no hand-off can be read");
    // The same kind of service failure as above, but on the first request, where it means there is
    // no hand-off and so gives none instead of an exception.
    service().answer(500, R"({"code":"unexpected_failure","message":"boom"})");
    auto outcome = drive(stepUp().resolvePairingOptionalMfaStepUp(generation(), original));
    ASSERT_TRUE(outcome->done);
    ASSERT_FALSE(outcome->error);
    EXPECT_FALSE(outcome->value->has_value());
  }
  {
    SCOPED_TRACE("a sign-out while the code is asked");
    mark = service().requests().size();
    service().answer(200, userAnswer(true));
    // generation() is evaluated before the step-up starts, so advancing it here leaves the running
    // task with an outdated number. The code is still typed and returned.
    duringPrompt = [this] { rig.root().advanceAuthenticationGeneration(); };
    auto outcome = drive(stepUp().resolvePairingOptionalMfaStepUp(generation(), original));
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->error);
    EXPECT_THROW(std::rethrow_exception(outcome->error), ZelvaneAuthenticationAttemptInvalidatedException);
    // The valid code is not used: the attempt is checked again after the prompt, before a
    // challenge could be sent.
    EXPECT_EQ(requests(), std::vector<std::string>{"GET /auth/v1/user"});
  }
}

// The producer path puts a refresh in front of the optional step-up, so its answers are queued as
// refresh, user, and then challenge and verification when a code is typed.
TEST_F(StepUpFixture, TheProducerStepUpRefreshesTheUsersSessionAndRaisesItWithTheTypedCode) {
  ASSERT_TRUE(rig.initial.has_value());
  remember(session(kIdentity));
  const std::string refreshed = tokenOf(kUser, kIdentity, "aal1");
  const std::string raised = tokenOf(kUser, kIdentity, "aal2");
  struct Case {
    std::string name;
    std::optional<std::string> typed;
    std::optional<std::string> token;
  };
  // Cancelled and blank must both give none even though the refresh worked: the refreshed aal1
  // token must not be handed out in place of a raised one.
  for (const Case& c : {Case{"cancelled", std::nullopt, std::nullopt}, Case{"blank", std::string(""), std::nullopt},
                        Case{"verified", std::string("654321"), raised}}) {
    SCOPED_TRACE(c.name);
    mark = service().requests().size();
    code = c.typed;
    service().answer(200, sessionAnswer(refreshed, kUser, later(), "refresh-" + c.name));
    service().answer(200, userAnswer(true));
    if (c.token) {
      service().answer(200, R"({"id":"ch-1","type":"totp","expires_at":)" + std::to_string(later(300)) + "}");
      service().answer(200, sessionAnswer(raised, kUser, later()));
    }
    // Made anew for each row with the generation current at that moment, and kept in a local so
    // that the function object outlives the task it returns.
    auto step = stepUp().pairingStepUpForGeneration(generation());
    auto outcome = drive(step(*rig.initial));
    ASSERT_TRUE(outcome->done);
    ASSERT_FALSE(outcome->error);
    EXPECT_EQ(*outcome->value, c.token);
    // Refresh and user read happen in each row; the assertion also guards the index below.
    ASSERT_GE(requests().size(), 2u);
    EXPECT_EQ(requests()[0], "POST /auth/v1/token?grant_type=refresh_token");
  }
}

// Two ways of being outdated with different results: a session that is not the current one quietly
// gives none, while an attempt replaced during the wait throws.
TEST_F(StepUpFixture, TheProducerStepUpAnswersNoneForASessionThatIsNoLongerCurrentAndFailsForAMovedAttempt) {
  ASSERT_TRUE(rig.initial.has_value());
  remember(session(kIdentity));
  {
    SCOPED_TRACE("another session family");
    ZelvaneUserSessionToken other = RootLeaseRig::tokenOfA("z1.b3RoZXI.c2ln", rig.base.now() + seconds(900));
    // Only the session id is changed from what the rig's helper built, which is enough to make
    // this a different session family.
    other.sessionId = "77777777-7777-4777-8777-777777777777";
    const ZelvaneRuntimeSession otherFamily = ZelvaneRuntimeSession::fromZ2Token(other, rig.base.now());
    auto outcome = drive(stepUp().resolveDevicePairingProducerStepUp(generation(), otherFamily));
    ASSERT_TRUE(outcome->done);
    ASSERT_FALSE(outcome->error);
    EXPECT_EQ(*outcome->value, std::nullopt);
    // The mismatch is found before the refresh, so the hosted-auth session is not touched for a
    // caller that is no longer current.
    EXPECT_TRUE(requests().empty());
  }
  {
    SCOPED_TRACE("a sign-out during the code prompt");
    code = "654321";
    service().answer(200, sessionAnswer(tokenOf(kUser, kIdentity, "aal1"), kUser, later()));
    service().answer(200, userAnswer(true));
    duringPrompt = [this] { rig.root().advanceAuthenticationGeneration(); };
    auto outcome = drive(stepUp().resolveDevicePairingProducerStepUp(generation(), *rig.initial));
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->error);
    EXPECT_THROW(std::rethrow_exception(outcome->error), ZelvaneAuthenticationAttemptInvalidatedException);
  }
}

// Timeline in virtual seconds: the prompt opens at once and answers at 30. Activity is recorded at
// 5, must still be held back at 15, the step-up is done by 35, and the replay has happened by 36.
TEST_F(StepUpFixture, TheSessionTokenStaysFixedWhileTheProducerStepUpWaitsForTheCode) {
  ASSERT_TRUE(rig.initial.has_value());
  remember(session(kIdentity));
  // A renewal answer is ready with no delay, so the absence of a call during the prompt comes from
  // the suppression and not from a slow reply.
  rig.answers.push_back({seconds(0), RootLeaseRig::tokenOfA("z1.bmV3.dG9rZW4", rig.base.now() + seconds(1800))});
  code = "654321";
  promptDelay = seconds(30);
  const std::string raised = tokenOf(kUser, kIdentity, "aal2");
  service().answer(200, sessionAnswer(tokenOf(kUser, kIdentity, "aal1"), kUser, later()));
  service().answer(200, userAnswer(true));
  service().answer(200, R"({"id":"ch-1","type":"totp","expires_at":)" + std::to_string(later(300)) + "}");
  service().answer(200, sessionAnswer(raised, kUser, later()));
  // Observed rather than driven: the test has to act while the prompt is open, and drive() would
  // give up after 20 seconds, before the 30-second prompt ends.
  auto outcome = observe(stepUp().resolveDevicePairingProducerStepUp(generation(), *rig.initial));
  rig.base.scheduler.advanceBy(seconds(5));
  ASSERT_EQ(prompts, 1);
  rig.lifecycle->recordHumanActivity();
  rig.base.scheduler.advanceBy(seconds(10));
  // Held back while the code is asked.
  EXPECT_TRUE(rig.activityCalls.empty());
  // The activity is kept, not dropped; without it there would be nothing to replay when the
  // step-up ends.
  EXPECT_NE(rig.root().leaseRenewal().suppressedHumanActivity(), nullptr);
  rig.base.scheduler.advanceBy(seconds(20));
  ASSERT_TRUE(outcome->done);
  ASSERT_FALSE(outcome->error);
  EXPECT_EQ(*outcome->value, std::optional<std::string>(raised));
  // Replayed once the step-up ended.
  rig.base.scheduler.advanceBy(seconds(1));
  // One recorded activity gives exactly one renewal call, and the held entry is cleared so that it
  // cannot be replayed again.
  EXPECT_EQ(rig.activityCalls.size(), 1u);
  EXPECT_EQ(rig.root().leaseRenewal().suppressedHumanActivity(), nullptr);
}

// Covers the hook installed by the fixture, in the raised and in the cancelled case.
TEST_F(StepUpFixture, TheAccessTokenFallbackStepsUpAndAcceptsANewIdentity) {
  remember(session(kIdentity));
  code = "111222";
  const std::string raisedNew = tokenOf(kUser, kNewIdentity, "aal2");
  service().answer(200, sessionAnswer(tokenOf(kUser, kIdentity, "aal1"), kUser, later()));
  service().answer(200, userAnswer(true));
  service().answer(200, R"({"id":"ch-1","type":"totp","expires_at":)" + std::to_string(later(300)) + "}");
  service().answer(200, sessionAnswer(raisedNew, kUser, later()));
  auto outcome =
      drive(rig.root().hostedAuthSession().resolvePairingSupabaseAccessTokenFallback(generation(), {}, kUser));
  ASSERT_TRUE(outcome->done);
  ASSERT_FALSE(outcome->error);
  // The raised token has a different identity from the remembered session. The fallback accepts it
  // because its hook does not ask for the identity to be kept.
  EXPECT_EQ(*outcome->value, std::optional<std::string>(raisedNew));
  EXPECT_EQ(prompts, 1);

  // A cancelled code makes the fallback answer none.
  code.reset();
  // Only refresh and user answers are queued, since a cancelled prompt ends the step-up before the
  // challenge.
  service().answer(200, sessionAnswer(tokenOf(kUser, kIdentity, "aal1"), kUser, later(), "refresh-3"));
  service().answer(200, userAnswer(true));
  auto cancelled =
      drive(rig.root().hostedAuthSession().resolvePairingSupabaseAccessTokenFallback(generation(), {}, kUser));
  ASSERT_TRUE(cancelled->done);
  ASSERT_FALSE(cancelled->error);
  // The hook reports the cancelled step-up as a session with an empty token. The fallback must
  // turn that into none, not into an empty string that a caller could take for a token.
  EXPECT_EQ(*cancelled->value, std::nullopt);
}

// ---- Paired onboarding

class PairedOnboardingFixture : public StepUpFixture {
 public:
  // Passes the generation, the password and the device-bound session only; the hosted-auth session
  // is the one remembered beforehand. The first test looks for this same password in the sign-in
  // body.
  std::shared_ptr<const TaskOutcome<RootPairedOnboardingContext>> onboard() {
    return drive(stepUp().resolvePairedZ7OnboardingContext(generation(), "right horse", *rig.initial));
  }
  const std::string signIn = "POST /auth/v1/token?grant_type=password";
  // Local scope ends just the session whose token is sent. A wider sign-out would also end the
  // original session, which belongs to the same user.
  const std::string signOut = "POST /auth/v1/logout?scope=local";
  const std::string user = "GET /auth/v1/user";
  const std::string challenge = "POST /auth/v1/factors/f-totp/challenge";
  const std::string verify = "POST /auth/v1/factors/f-totp/verify";
};

// The answers are queued in the order of the flow: password sign-in, sign-out of the temporary
// session, then user, challenge and verification for the original one.
TEST_F(PairedOnboardingFixture, ThePasswordIsProvenInADistinctSessionThenTheOriginalIsRaisedKeepingItsIdentity) {
  ASSERT_TRUE(rig.initial.has_value());
  const ZelvaneSupabaseAuthSession original = session(kIdentity);
  remember(original);
  code = "123456";
  // Same user, different identity: the password proof needs both, the first to prove the right
  // account and the second to show that a separate session was opened.
  const std::string temporary = tokenOf(kUser, kTemporaryIdentity, "aal1");
  const std::string raised = tokenOf(kUser, kIdentity, "aal2");
  service().answer(200, sessionAnswer(temporary, kUser, later()));
  service().answer(204, "");
  service().answer(200, userAnswer(true));
  service().answer(200, R"({"id":"ch-1","type":"totp","expires_at":)" + std::to_string(later(300)) + "}");
  service().answer(200, sessionAnswer(raised, kUser, later()));
  auto outcome = onboard();
  ASSERT_TRUE(outcome->done);
  ASSERT_FALSE(outcome->error);
  // The sign-out comes before the user read, so the temporary session is already gone while the
  // user is asked for a code.
  EXPECT_EQ(requests(), (std::vector<std::string>{signIn, signOut, user, challenge, verify}));
  // The password went to the sign-in only; the temporary session was signed out with its own token.
  EXPECT_NE(bodyAt(0).find(R"("password":"right horse")"), std::string::npos);
  // The caller gives no email, so the sign-in has to take it from a session already held.
  EXPECT_NE(bodyAt(0).find(R"("email":"ada@example.com")"), std::string::npos);
  const RootPairedOnboardingContext& context = *outcome->value;
  ASSERT_TRUE(context.session.has_value());
  EXPECT_EQ(context.session->accessToken(), raised);
  EXPECT_EQ(context.hasVerifiedMfaFactor, std::optional<bool>(true));
  // The raised session also replaces the original as the remembered one, so the context and the
  // root go on with the same token.
  EXPECT_EQ(rememberedToken(), raised);
}

// The password proof still runs in full; only the code is left out. The answer lists an unverified
// TOTP factor, which must not count.
TEST_F(PairedOnboardingFixture, WithoutAVerifiedFactorTheOriginalSessionIsTheContext) {
  ASSERT_TRUE(rig.initial.has_value());
  const ZelvaneSupabaseAuthSession original = session(kIdentity);
  remember(original);
  service().answer(200, sessionAnswer(tokenOf(kUser, kTemporaryIdentity, "aal1"), kUser, later()));
  service().answer(204, "");
  service().answer(200, userAnswer(false));
  auto outcome = onboard();
  ASSERT_TRUE(outcome->done);
  ASSERT_FALSE(outcome->error);
  EXPECT_EQ(prompts, 0);
  EXPECT_EQ(requests(), (std::vector<std::string>{signIn, signOut, user}));
  EXPECT_EQ(outcome->value->session->accessToken(), original.accessToken());
  // The flag is a definite false: the factors were read and none was verified, which differs from
  // a flag that was not set.
  EXPECT_EQ(outcome->value->hasVerifiedMfaFactor, std::optional<bool>(false));
}

// Each row breaks one condition of the flow, and the request list shows where it stopped. Whenever
// a temporary session was created, the sign-out follows the sign-in directly, including in the
// rows that are refused because of that session.
TEST_F(PairedOnboardingFixture, EveryRefusalHasItsMessageAndTheTemporarySessionIsAlwaysSignedOut) {
  ASSERT_TRUE(rig.initial.has_value());
  struct Case {
    std::string name;
    bool remembered;
    std::string temporaryToken;  // empty: no sign-in answer
    std::string verifiedToken;   // empty: no verification
    // The remembered session is swapped while the sign-in is still waiting for its answer.
    bool replaceDuringSignIn;
    std::string message;
    std::vector<std::string> requests;
  };
  const std::string freshTemporary = tokenOf(kUser, kTemporaryIdentity, "aal1");
  const std::vector<Case> cases = {
      {"no hosted-auth session", false, "", "", false, std::string(kPairedOnboardingRequiresCurrentSession), {}},
      {"the password sign-in gives the original identity",
       true,
       tokenOf(kUser, kIdentity, "aal1"),
       "",
       false,
       std::string(kPasswordProofRequiresDistinctSession),
       {signIn, signOut}},
      {"the hosted-auth session is replaced during the sign-in",
       true,
       freshTemporary,
       "",
       true,
       std::string(kPairedOnboardingAuthenticationReplaced),
       {signIn, signOut}},
      {"the temporary session is of another user",
       true,
       tokenOf(kOtherUser, kTemporaryIdentity, "aal1"),
       "",
       false,
       std::string(kZ7FreshStepUpSessionRequired),
       {signIn, signOut}},
      {"the code gives a new identity",
       true,
       freshTemporary,
       tokenOf(kUser, kNewIdentity, "aal2"),
       false,
       std::string(kPairedOnboardingRequiresOriginalSession),
       {signIn, signOut, user, challenge, verify}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mark = service().requests().size();
    // Clears what the previous row left, such as a replaced session, so each row starts either
    // with nothing or with the session remembered next.
    rig.root().hostedAuthSession().forgetSupabaseAuthSession();
    if (c.remembered) remember(session(kIdentity));
    code = "123456";
    if (!c.temporaryToken.empty()) {
      // The user in the answer has to agree with the one in the token; otherwise the row would
      // test an inconsistent answer rather than a session of another user.
      const std::string temporaryUser = c.temporaryToken == tokenOf(kOtherUser, kTemporaryIdentity, "aal1")
                                            ? std::string(kOtherUser)
                                            : std::string(kUser);
      // In the replacement row the answer takes two seconds, which leaves a gap at one second for
      // the swap below. The other rows are answered without delay.
      service().answer(200, sessionAnswer(c.temporaryToken, temporaryUser, later()),
                       c.replaceDuringSignIn ? seconds(2) : Duration(0));
      service().answer(204, "");
    }
    if (!c.verifiedToken.empty()) {
      service().answer(200, userAnswer(true));
      service().answer(200, R"({"id":"ch-1","type":"totp","expires_at":)" + std::to_string(later(300)) + "}");
      service().answer(200, sessionAnswer(c.verifiedToken, kUser, later()));
    }
    // Started without drive(), because the replacement row has to step in before the sign-in is
    // answered.
    auto outcome = observe(stepUp().resolvePairedZ7OnboardingContext(generation(), "right horse", *rig.initial));
    if (c.replaceDuringSignIn) {
      rig.base.scheduler.advanceBy(seconds(1));
      // At one second the sign-in is still open. The new session has the same user but another
      // identity, so it is the identity that must reveal the replacement.
      remember(session(kNewIdentity));
    }
    for (int i = 0; i < 20 && !outcome->done; ++i) rig.base.scheduler.advanceBy(seconds(1));
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->error);
    // Compares the text as well as the type, since these refusals share one exception type and
    // differ only in their message.
    EXPECT_EQ(messageOf<KeyAuthorityBridgeException>(outcome->error), c.message);
    EXPECT_EQ(requests(), c.requests);
    // The row without a session sends nothing, so there is no second request to look at.
    if (!c.temporaryToken.empty()) {
      // Signed out with the temporary session's own token.
      EXPECT_EQ(requests()[1], signOut);
    }
  }
}

// ---- The code prompt over the root's navigator

TEST(PairingStepUpPromptTest, TheCodePromptShowsTheDialogOverTheRootsPageAndNothingWithoutOne) {
  // A bare rig without the fixture, so no scripted prompt is installed and the default dialog is
  // used.
  RootLeaseRig rig;
  RootPairingStepUp& stepUp = rig.root().pairingStepUp();
  {
    // No navigator: none at once, nothing shown.
    auto prompted = observe(stepUp.promptDevicePairingMfaCode());
    // Done without advancing the clock: lacking a page to show the dialog on, the prompt must not
    // wait for an answer that cannot come.
    ASSERT_TRUE(prompted->done);
    EXPECT_EQ(*prompted->value, std::nullopt);
    EXPECT_FALSE(stepUp.pairingPromptContext().has_value());
  }
  testing::DialogStage stage;
  stage.mountWithoutView();
  rig.root().setNavigator(&stage.navigator());
  ASSERT_TRUE(stepUp.pairingPromptContext().has_value());
  auto prompted = observe(stepUp.promptDevicePairingMfaCode());
  // The task stays open as long as the dialog does; only the user's action ends it.
  ASSERT_FALSE(prompted->done);
  // The cast gives null for a controller of another type, so the assertion below also proves that
  // the page on top is the code dialog.
  auto* controller = qobject_cast<PairingMfaDialogController*>(stage.navigator().top()->controller());
  ASSERT_NE(controller, nullptr);
  // The root speaks Italian until a locale is set.
  EXPECT_EQ(controller->title().toStdString(), "Verifica MFA");
  controller->setTyped(QStringLiteral("246810"));
  // Confirming finishes the waiting task directly; the scheduler is not advanced between this call
  // and the checks.
  controller->verify();
  ASSERT_TRUE(prompted->done);
  EXPECT_EQ(*prompted->value, std::optional<std::string>("246810"));
  // The stage is declared after the rig and so is destroyed first. Without this the root would be
  // left holding a pointer to a navigator that no longer exists.
  rig.root().setNavigator(nullptr);
}

}  // namespace
}  // namespace zelvane
