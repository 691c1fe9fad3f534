// The e-mail code loop of a Z2 challenge, case by case on a fake clock: what
// the resolver is asked, what the completion is given, how the loop ends and
// which diagnostic lines it leaves.
#include "app/auth/zelvane_z2_email_otp_completion.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/auth/zelvane_device_session_configuration_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/clock_fake.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"

namespace zelvane {
namespace {

using namespace zelvane::test;

// Takes over the writer of the diagnostic lines for as long as it lives and collects what is
// written. The lambda holds this object's address, so an instance must stay where it was built;
// the destructor of a copy would put the earlier writer back too soon.
struct CapturedLines {
  CapturedLines()
      : previous(setZelvaneAuthFlowLineWriter([this](std::string_view line) { lines.emplace_back(line); })) {}
  ~CapturedLines() { setZelvaneAuthFlowLineWriter(std::move(previous)); }
  std::vector<std::string> lines;
  // Declared after lines because members are built in that order: the list has to exist before the
  // constructor installs a writer that appends to it.
  ZelvaneAuthFlowLineWriter previous;
};

// The delivery state is added before withDeviceChallengeSigningInput runs, so the signing input is
// made from the same fields that fromJson then parses.
ZelvaneDeviceAuthorizationChallenge challengeFor(std::string purpose, bool emailRequired) {
  DeviceChallengeFields fields;
  fields.purpose = std::move(purpose);
  fields.extended = true;
  fields.emailConfirmationRequired = emailRequired;
  Json json = deviceChallengeJson(fields);
  if (emailRequired) json["email_delivery"] = "sent";
  return ZelvaneDeviceAuthorizationChallenge::fromJson(withDeviceChallengeSigningInput(json));
}

// One answer of the resolver: the text (none = cancel), given after the clock
// moved by `delay`.
struct Answer {
  std::optional<std::string> code;
  // Moves the fake clock while the loop waits for the resolver, standing for the time the owner
  // takes to type.
  Duration delay{0};
};
// One outcome of the completion: a result, or the API refusal it raises,
// after the clock moved by `delay`.
struct Submission {
  // A Submission written as {} in the table has no refusal and no delay: the completion succeeds
  // at once.
  std::optional<ZelvaneApiException> refusal;
  Duration delay{0};
};

// Spells out the whole line, key order included, because captured lines are compared as plain
// strings.
std::string failureLine(const char* failure) {
  return std::string("ZELVANE_AUTH_FLOW {\"stage\":\"emailResolver\",\"outcome\":\"failure\",\"emailOtpFailure\":\"") +
         failure + "\"}";
}

// The path shows up in the exception's text, so the cases in which a refusal passes on expect it
// between the status and the message.
ZelvaneApiException refusal(int status, const char* message) {
  return ZelvaneApiException(status, message, "/v1/users/u/devices/sessions");
}

TEST(ZelvaneZ2EmailOtpCompletionTest, RunsTheCodeLoopCaseByCase) {
  // The defaults describe an issue_session challenge that needs a code, with a resolver and 300
  // seconds left; a row names just what differs. Designated initializers have to follow the order
  // of these fields, so a field moved here means reordering the rows.
  struct Case {
    const char* name;
    std::string purpose = "issue_session";
    bool emailRequired = true;
    bool withResolver = true;
    // Time left when the loop starts; zero starts it exactly at the expiry.
    Duration startBeforeExpiry = std::chrono::seconds(300);
    std::vector<Answer> answers = {};
    std::vector<Submission> submissions = {};
    // What happened.
    std::vector<int> prompts = {};
    // One entry per call of the completion. An entry without a value is a call without a code,
    // which is not the same as an empty list, where the completion was not called.
    std::vector<std::optional<std::string>> submitted = {};
    // The number after "result:" is how often the completion was called, so one rejection followed
    // by success gives result:2.
    std::string outcome = {};  // "result:<n>" or the error's text
    std::vector<std::string> lines = {};
  };
  const std::string rejected = "ZelvaneZ2EmailOtpResolutionException: ";
  // The rows pin the edges of the loop. The expiry instant itself counts as expired: a code typed
  // after exactly 300 of 300 seconds is refused, one typed a microsecond earlier is sent. Time
  // spent submitting counts too: 299 seconds of typing plus 1 second of submission leave nothing,
  // so the second prompt is not asked. A new prompt needs status 403 and the rejected message,
  // with blanks around it ignored; the same message under 409 ends the loop with the API error
  // itself.
  const std::vector<Case> cases = {
      {.name = "no confirmation: no code, no prompt, any purpose",
       .purpose = "rebind",
       .emailRequired = false,
       .submissions = {{}},
       .submitted = {std::nullopt},
       .outcome = "result:1"},
      {.name = "code with blanks around it is sent trimmed",
       .answers = {{"  123456 \n"}},
       .submissions = {{}},
       .prompts = {1},
       .submitted = {"123456"},
       .outcome = "result:1"},
      {.name = "five digits are invalid at once",
       .answers = {{"12345"}},
       .prompts = {1},
       .outcome = rejected + "invalid",
       .lines = {failureLine("invalid")}},
      {.name = "letters are invalid",
       .answers = {{"12a456"}},
       .prompts = {1},
       .outcome = rejected + "invalid",
       .lines = {failureLine("invalid")}},
      {.name = "rejected then accepted",
       .answers = {{"111111"}, {"222222"}},
       .submissions = {{refusal(403, " email_confirmation_rejected ")}, {}},
       .prompts = {1, 2},
       .submitted = {"111111", "222222"},
       .outcome = "result:2"},
      {.name = "five rejections exhaust the attempts",
       .answers = {{"111111"}, {"222222"}, {"333333"}, {"444444"}, {"555555"}},
       .submissions = {{refusal(403, "email_confirmation_rejected")},
                       {refusal(403, "email_confirmation_rejected")},
                       {refusal(403, "email_confirmation_rejected")},
                       {refusal(403, "email_confirmation_rejected")},
                       {refusal(403, "email_confirmation_rejected")}},
       .prompts = {1, 2, 3, 4, 5},
       .submitted = {"111111", "222222", "333333", "444444", "555555"},
       .outcome = rejected + "attemptsExhausted",
       .lines = {failureLine("attemptsExhausted")}},
      {.name = "locked on the first code",
       .answers = {{"111111"}},
       .submissions = {{refusal(403, "email_confirmation_locked")}},
       .prompts = {1},
       .submitted = {"111111"},
       .outcome = rejected + "attemptsExhausted",
       .lines = {failureLine("attemptsExhausted")}},
      {.name = "a code typed after the expiry is never sent",
       .answers = {{"123456", std::chrono::seconds(300)}},
       .prompts = {1},
       .outcome = rejected + "expired",
       .lines = {failureLine("expired")}},
      {.name = "a code typed one microsecond before the expiry is sent",
       .answers = {{"123456", std::chrono::seconds(300) - Duration(1)}},
       .submissions = {{}},
       .prompts = {1},
       .submitted = {"123456"},
       .outcome = "result:1"},
      {.name = "expired before the first prompt",
       .startBeforeExpiry = Duration(0),
       .outcome = rejected + "expired",
       .lines = {failureLine("expired")}},
      {.name = "expired before the second prompt",
       .startBeforeExpiry = std::chrono::seconds(300),
       .answers = {{"111111", std::chrono::seconds(299)}},
       .submissions = {{refusal(403, "email_confirmation_rejected"), std::chrono::seconds(1)}},
       .prompts = {1},
       .submitted = {"111111"},
       .outcome = rejected + "expired",
       .lines = {failureLine("expired")}},
      {.name = "the owner cancels",
       .answers = {{std::nullopt}},
       .prompts = {1},
       .outcome = rejected + "cancelled",
       .lines = {failureLine("cancelled")}},
      {.name = "no resolver",
       .withResolver = false,
       .outcome = rejected + "unavailable",
       .lines = {failureLine("unavailable")}},
      {.name = "another 403 passes on",
       .answers = {{"111111"}},
       .submissions = {{refusal(403, "forbidden")}},
       .prompts = {1},
       .submitted = {"111111"},
       .outcome = "ZelvaneApiException(403) /v1/users/u/devices/sessions: forbidden"},
      {.name = "a 409 rejection passes on",
       .answers = {{"111111"}},
       .submissions = {{refusal(409, "email_confirmation_rejected")}},
       .prompts = {1},
       .submitted = {"111111"},
       .outcome = "ZelvaneApiException(409) /v1/users/u/devices/sessions: email_confirmation_rejected"},
      {.name = "a purpose that cannot ask for a code",
       .purpose = "rebind",
       .outcome = "ZelvaneDeviceSessionConfigurationException: Email confirmation is not valid for this Z2 "
                  "challenge purpose"},
      {.name = "password re-key may ask",
       .purpose = "password_rekey",
       .answers = {{"654321"}},
       .submissions = {{}},
       .prompts = {1},
       .submitted = {"654321"},
       .outcome = "result:1"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLines captured;
    // Starts a new observation before the completion runs, so that a failure line belongs to the
    // current one; the line would be dropped if the observation had been superseded.
    beginZelvaneAuthFlowObservation();
    const ZelvaneDeviceAuthorizationChallenge challenge = challengeFor(c.purpose, c.emailRequired);
    // Set relative to the expiry the challenge carries, so the rows do not depend on the dates in
    // the fake JSON.
    FakeClock clock(challenge.expiresAt() - c.startBeforeExpiry);

    // The recordings are shared between the lambdas and this body, which reads them after the run.
    // The lambdas are coroutines, and their captures live in the closure and not in the coroutine
    // frame; resolver and completion are therefore locals that outlive runToCompletion.
    auto prompts = std::make_shared<std::vector<ZelvaneZ2EmailOtpRequest>>();
    auto answers = std::make_shared<std::deque<Answer>>(c.answers.begin(), c.answers.end());
    FakeClock* clockPointer = &clock;
    ZelvaneZ2EmailOtpResolverPtr resolver;
    if (c.withResolver) {
      resolver = std::make_shared<const ZelvaneZ2EmailOtpResolver>(
          [prompts, answers,
           clockPointer](ZelvaneZ2EmailOtpRequest request) -> QCoro::Task<std::optional<std::string>> {
            // Recorded before anything can throw, so an unexpected prompt still appears in the
            // list compared below.
            prompts->push_back(request);
            if (answers->empty()) throw StateError("unexpected prompt");
            Answer answer = answers->front();
            answers->pop_front();
            // The clock moves before the answer is handed back, so the loop sees the later time
            // when it receives the code.
            clockPointer->advance(answer.delay);
            co_return answer.code;
          });
    }
    auto submitted = std::make_shared<std::vector<std::optional<std::string>>>();
    auto submissions = std::make_shared<std::deque<Submission>>(c.submissions.begin(), c.submissions.end());
    std::function<QCoro::Task<int>(std::optional<std::string>)> completion =
        [submitted, submissions, clockPointer](std::optional<std::string> code) -> QCoro::Task<int> {
      // Recorded before the refusal is raised, so rejected codes are part of the expected list as
      // well.
      submitted->push_back(code);
      if (submissions->empty()) throw StateError("unexpected submission");
      Submission submission = submissions->front();
      submissions->pop_front();
      clockPointer->advance(submission.delay);
      if (submission.refusal) throw *submission.refusal;
      co_return static_cast<int>(submitted->size());
    };

    std::string outcome;
    try {
      outcome = "result:" + std::to_string(runToCompletion(
                                completeZelvaneZ2ChallengeWithEmailOtp<int>(challenge, completion, resolver, clock)));
    } catch (const ZelvaneException& error) {
      // Takes in the loop's own failures, configuration errors and API refusals alike. An
      // exception of another kind would leave the test body and skip the remaining rows.
      outcome = error.text();
    }
    EXPECT_EQ(outcome, c.outcome);
    std::vector<int> attempts;
    for (const auto& prompt : *prompts) {
      attempts.push_back(prompt.attempt);
      // Compares the whole request with the one built for that attempt, so a prompt with the right
      // number but other wrong contents fails too.
      EXPECT_EQ(prompt, zelvaneZ2EmailOtpRequestForChallenge(challenge, prompt.attempt));
    }
    EXPECT_EQ(attempts, c.prompts);
    EXPECT_EQ(*submitted, c.submitted);
    EXPECT_EQ(captured.lines, c.lines);
  }
}

TEST(ZelvaneZ2EmailOtpCompletionTest, TheRequestCarriesTheChallengesEmailState) {
  const ZelvaneDeviceAuthorizationChallenge challenge = challengeFor("issue_session", true);
  const ZelvaneZ2EmailOtpRequest request = zelvaneZ2EmailOtpRequestForChallenge(challenge, 3);
  EXPECT_EQ(request.purpose, ZelvaneDeviceAuthorizationPurpose::issueSession);
  EXPECT_EQ(request.expiresAt, challenge.expiresAt());
  EXPECT_EQ(request.attempt, 3);
  EXPECT_EQ(request.delivery, ZelvaneEmailCodeDelivery::sent);
  // Checked first, so that a missing time cannot pass the next comparison by matching another
  // missing one.
  ASSERT_TRUE(request.issuedAt.has_value());
  EXPECT_EQ(request.issuedAt, challenge.issuedAt());
}

// The same cancellation writes one line in the table above. Here the resolver begins a newer
// observation before it answers, so the loop's failure belongs to the older one and its line is
// held back.
TEST(ZelvaneZ2EmailOtpCompletionTest, AFailureOfAnOlderObservationWritesNoLine) {
  CapturedLines captured;
  beginZelvaneAuthFlowObservation();
  const ZelvaneDeviceAuthorizationChallenge challenge = challengeFor("issue_session", true);
  // A minute is left and the clock stands still, so the failure can come from the cancellation and
  // not from the expiry.
  FakeClock clock(challenge.expiresAt() - std::chrono::seconds(60));
  // The owner's dialog outlives the sign-in attempt: a new attempt begins.
  auto resolver = std::make_shared<const ZelvaneZ2EmailOtpResolver>(
      [](ZelvaneZ2EmailOtpRequest) -> QCoro::Task<std::optional<std::string>> {
        beginZelvaneAuthFlowObservation();
        co_return std::nullopt;
      });
  std::function<QCoro::Task<int>(std::optional<std::string>)> completion =
      [](std::optional<std::string>) -> QCoro::Task<int> { co_return 0; };
  // Only the diagnostic line is withheld; the caller still receives the exception.
  EXPECT_THROW(runToCompletion(completeZelvaneZ2ChallengeWithEmailOtp<int>(challenge, completion, resolver, clock)),
               ZelvaneZ2EmailOtpResolutionException);
  EXPECT_TRUE(captured.lines.empty());
}

// The table compares these texts, so a renamed failure or a changed prefix shows up here on its
// own.
TEST(ZelvaneZ2EmailOtpCompletionTest, FailureTextsNameTheMember) {
  EXPECT_EQ(ZelvaneZ2EmailOtpResolutionException(ZelvaneZ2EmailOtpFailure::attemptsExhausted).text(),
            "ZelvaneZ2EmailOtpResolutionException: attemptsExhausted");
  EXPECT_EQ(ZelvaneDeviceSessionConfigurationException("x").text(), "ZelvaneDeviceSessionConfigurationException: x");
}

}  // namespace
}  // namespace zelvane
