/*
 * Exercises the e-mail code step-up around a post and the two canonical retry routines, all on a
 * virtual clock, so minutes of waiting cost no real time. Two fixtures carry the state: StepUp
 * plays both the owner who types codes and the server that rejects them, while Retry plays an
 * attempt that fails by script and then succeeds. Each logs what was called, and the tests read
 * those logs as well as the result or the failure text. A test sets the fixture's fields first and
 * then starts the routine, since the coroutines read them while they run.
 */
#include "app/key_authority/z7_key_authority_step_up.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/scheduler_fake.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/key_authority/key_authority_test_helpers.h"

namespace zelvane {
namespace {

using test::failureTextOf;

using namespace std::chrono_literals;

// Handed to the step-up as its missing-code message, so the tests can recognise it in the text of
// the configuration exception.
constexpr char kMissing[] = "Z7 live-factor authorization requires the current email code.";

ZelvaneDeviceAuthorizationChallenge challengeOf(bool emailRequired) {
  test::DeviceChallengeFields fields;
  fields.purpose = "key_authority";
  fields.extended = true;
  fields.emailConfirmationRequired = emailRequired;
  // This lifetime has to match the 300s that the StepUp constructor subtracts from the expiry; the
  // expiry tests count on a full 300 seconds being left at the start.
  fields.expiresInSeconds = 300;
  return ZelvaneDeviceAuthorizationChallenge::fromJson(test::signedDeviceChallengeJson(fields));
}

// Used both to throw the server's answer and to build the expected text, so a test that compares
// the two shows that the exception came through unchanged.
ZelvaneApiException rejection(std::string message = "email_confirmation_rejected") {
  return ZelvaneApiException(403, std::move(message), "/v1/users/u/key-authority/factor-leases/authorizations");
}

// A step-up on virtual time: the server rejects the first `rejections` codes;
// the owner types "1234N" for the N-th prompt and takes `typing` to do so.
struct StepUp {
  explicit StepUp(bool emailRequired = true)
      : challenge(challengeOf(emailRequired)), scheduler(challenge.expiresAt() - 300s) {}

  ZelvaneEmailOtpResolver resolver() {
    // A plain lambda that forwards to a member coroutine: the coroutine frame then refers to the
    // fixture and not to the closure, which may be gone before the coroutine ends.
    return [this](ZelvaneDeviceAuthorizationChallenge) -> QCoro::Task<std::optional<std::string>> { return prompt(); };
  }
  QCoro::Task<std::optional<std::string>> prompt() {
    // Counted before the wait, so a prompt during which the challenge expires still shows up in
    // `prompts`.
    ++prompts;
    if (typing > Duration::zero()) co_await scheduler.sleepFor(typing);
    // With no scripted answers the code follows the prompt count: the first prompt gives 123451,
    // the fourth 123454. A posted code therefore tells which prompt it came from.
    if (answers.empty()) co_return std::optional<std::string>("12345" + std::to_string(prompts % 10));
    std::optional<std::string> answer = answers.front();
    answers.erase(answers.begin());
    co_return answer;
  }
  QCoro::Task<std::string> post(std::optional<std::string> code) {
    posted.push_back(code.value_or("<none>"));
    if (static_cast<int>(posted.size()) <= rejections) throw rejection(rejectionMessage);
    co_return "ok:" + code.value_or("<none>");
  }

  // Runs one whole step-up to its end on the scheduler; an exception from it reaches the caller,
  // where failureTextOf turns it into text. Without a resolver an empty function is passed, which
  // stands for an owner who can't be asked.
  Z7EmailStepUpResult<std::string> run(std::optional<std::string> initialCode, bool withResolver = true) {
    std::function<QCoro::Task<std::string>(std::optional<std::string>)> poster =
        [this](std::optional<std::string> code) { return post(std::move(code)); };
    return scheduler.runTaskUntilIdle(postWithZ7KeyAuthorityEmailOtp<std::string>(
        challenge, withResolver ? resolver() : ZelvaneEmailOtpResolver(), std::move(initialCode), kMissing, poster,
        [this] { ++checks; }, scheduler.clock()));
  }

  // Must stay declared above `scheduler`: members are initialised in declaration order, and the
  // scheduler's start time is read from the challenge.
  ZelvaneDeviceAuthorizationChallenge challenge;
  VirtualScheduler scheduler;
  int rejections = 0;
  std::string rejectionMessage = "email_confirmation_rejected";
  Duration typing{0};
  std::vector<std::optional<std::string>> answers;
  std::vector<std::string> posted;
  int prompts = 0;
  int checks = 0;
};

// A challenge that asks for no confirmation makes the step-up drop the given code: the server sees
// none, and none is reported as accepted.
TEST(Z7EmailStepUp, WithoutConfirmationPostsOnceWithoutCodeEvenWhenOneIsGiven) {
  StepUp s(false);
  const auto result = s.run(std::string("123456"));
  EXPECT_EQ(s.posted, (std::vector<std::string>{"<none>"}));
  EXPECT_EQ(result.acceptedEmailOtp, std::nullopt);
  EXPECT_EQ(result.result, "ok:<none>");
  EXPECT_EQ(s.prompts, 0);
}

TEST(Z7EmailStepUp, ABlankInitialCodeWithoutResolverFailsWithoutPosting) {
  StepUp s;
  EXPECT_EQ(failureTextOf([&] { s.run(std::string("   "), false); }),
            std::string("ZelvaneApiConfigurationException: ") + kMissing);
  EXPECT_TRUE(s.posted.empty());
}

// The initial code is trimmed to 123450 and rejected, then prompts 1 to 4 supply 123451 to 123454.
// The fifth post is accepted, and the result names that last code, not the first.
TEST(Z7EmailStepUp, FourRejectedCodesThenSuccessGiveFivePostsAndFourPrompts) {
  StepUp s;
  s.rejections = 4;
  const auto result = s.run(std::string(" 123450 "));
  EXPECT_EQ(s.posted, (std::vector<std::string>{"123450", "123451", "123452", "123453", "123454"}));
  EXPECT_EQ(s.prompts, 4);
  EXPECT_EQ(result.acceptedEmailOtp, std::optional<std::string>("123454"));
  EXPECT_EQ(result.result, "ok:123454");
}

// Five posts are the limit: after the fifth rejection there is no fifth prompt, and the server's
// own exception reaches the caller.
TEST(Z7EmailStepUp, AFifthRejectionPassesThe403On) {
  StepUp s;
  s.rejections = 5;
  EXPECT_EQ(failureTextOf([&] { s.run(std::string("123450")); }), rejection().text());
  EXPECT_EQ(s.posted.size(), 5u);
  EXPECT_EQ(s.prompts, 4);
}

TEST(Z7EmailStepUp, TellsARejectionByItsTrimmedMessageOnly) {
  struct Case {
    std::string message;
    std::size_t posts;
  };
  // Both cases are a 403, so the status alone doesn't decide. The trailing space is trimmed away
  // and leads to a second post, while the other message ends the step-up after one.
  const Case cases[] = {{"email_confirmation_rejected ", 2}, {"email_code_expired", 1}};
  for (const auto& c : cases) {
    StepUp s;
    s.rejections = 1;
    s.rejectionMessage = c.message;
    const std::string failure = failureTextOf([&] { s.run(std::string("123450")); });
    EXPECT_EQ(s.posted.size(), c.posts) << c.message;
    if (c.posts == 1) {
      EXPECT_EQ(failure, rejection(c.message).text());
    }
  }
}

TEST(Z7EmailStepUp, WithoutResolverARejectionPassesOnAtOnce) {
  StepUp s;
  s.rejections = 1;
  EXPECT_EQ(failureTextOf([&] { s.run(std::string("123450"), false); }), rejection().text());
  EXPECT_EQ(s.posted.size(), 1u);
}

TEST(Z7EmailStepUp, ExpiryWhileTheOwnerTypesStopsThePost) {
  StepUp s;
  // One second more than the challenge has left, so the code arrives after the expiry and must not
  // be posted.
  s.typing = 301s;
  EXPECT_EQ(failureTextOf([&] { s.run(std::nullopt); }),
            "Z7EmailChallengeExpiredException: Email confirmation challenge has expired.");
  EXPECT_EQ(s.prompts, 1);
  EXPECT_TRUE(s.posted.empty());
}

TEST(Z7EmailStepUp, ExpiryAfterARejectionStopsTheNextPrompt) {
  StepUp s;
  s.rejections = 1;
  // Leaves one second of validity, enough for the first post to go out.
  s.scheduler.clock().set(s.challenge.expiresAt() - 1s);
  s.typing = Duration::zero();
  // The first post is rejected at the last second; time then reaches the
  // expiry before the owner is asked again.
  std::function<QCoro::Task<std::string>(std::optional<std::string>)> poster =
      [&s](std::optional<std::string> code) -> QCoro::Task<std::string> {
    s.posted.push_back(code.value_or("<none>"));
    s.scheduler.clock().set(s.challenge.expiresAt());
    throw rejection();
    // Never reached, but it makes the lambda a coroutine: the rejection is then stored in the task
    // and thrown at the co_await, as with a real post, and not at the call itself.
    co_return std::string();
  };
  EXPECT_EQ(failureTextOf([&] {
              s.scheduler.runTaskUntilIdle(postWithZ7KeyAuthorityEmailOtp<std::string>(
                  s.challenge, s.resolver(), std::string("123450"), kMissing, poster, {}, s.scheduler.clock()));
            }),
            "Z7EmailChallengeExpiredException: Email confirmation challenge has expired.");
  EXPECT_EQ(s.posted.size(), 1u);
  EXPECT_EQ(s.prompts, 0);
}

// A blank answer counts as no code and ends the step-up at once; the owner isn't asked a second
// time.
TEST(Z7EmailStepUp, AnEmptyAnswerFailsWithTheMissingCodeMessage) {
  StepUp s;
  s.answers = {std::string("  ")};
  EXPECT_EQ(failureTextOf([&] { s.run(std::nullopt); }), std::string("ZelvaneApiConfigurationException: ") + kMissing);
  EXPECT_EQ(s.prompts, 1);
  EXPECT_TRUE(s.posted.empty());
}

// ---- retries on virtual time

struct Retry {
  Retry() : scheduler(UtcInstant::fromSeconds(1772366400)) {}

  // Runs the routine with attempts that fail with `failures` in turn and then succeed.
  std::shared_ptr<const TaskOutcome<int>> start(std::vector<std::exception_ptr> failures, bool finalize,
                                                Duration window = std::chrono::seconds(480)) {
    script = std::move(failures);
    std::function<QCoro::Task<int>()> attempt = [this]() { return once(); };
    const UtcInstant deadline = scheduler.clock().now() + window;
    auto task = finalize ? retryCanonicalZelvaneFinalize<int>(
                               deadline, [this] { ++checks; }, attempt, scheduler.clock(), scheduler)
                         : retryCanonicalKeyAuthorityPost<int>(
                               deadline, [this] { ++checks; }, attempt, scheduler.clock(), scheduler);
    return observe(std::move(task));
  }
  QCoro::Task<int> once() {
    // Logged before the throw, so failed attempts count too, and the new entry's index selects the
    // matching script entry. Past the end of the script the attempt succeeds with 7.
    attemptsAt.push_back(scheduler.elapsed());
    const std::size_t index = attemptsAt.size() - 1;
    if (index < script.size()) std::rethrow_exception(script[index]);
    co_return 7;
  }

  VirtualScheduler scheduler;
  std::vector<std::exception_ptr> script;
  std::vector<Duration> attemptsAt;
  int checks = 0;
};

// An empty status models a transport failure that brought no HTTP status.
std::exception_ptr kaStatus(std::optional<int> status) {
  return std::make_exception_ptr(KeyAuthorityTransportException(status));
}
std::exception_ptr apiStatus(int status) {
  return std::make_exception_ptr(ZelvaneApiException(status, "HTTP " + std::to_string(status), "/v1/x"));
}

TEST(Z7CanonicalRetry, KeyAuthorityPostRetries502TwiceWaitingOneAndThreeSeconds) {
  Retry r;
  auto outcome = r.start({kaStatus(502), kaStatus(502)}, false);
  r.scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  ASSERT_FALSE(outcome->error);
  EXPECT_EQ(*outcome->value, 7);
  // The times are cumulative: a wait of 1s leads to the second attempt, and a further 3s to the
  // third at 4s.
  EXPECT_EQ(r.attemptsAt, (std::vector<Duration>{0s, 1s, 4s}));
  // Three attempts but two checks: the check goes with the retries, not with the first attempt.
  EXPECT_EQ(r.checks, 2);
}

// Two retries are the limit. The failure without a status is retried like the 502, and the last
// failure, the 503, is the one the caller gets.
TEST(Z7CanonicalRetry, AThirdFailurePassesOn) {
  Retry r;
  auto outcome = r.start({kaStatus(502), kaStatus(std::nullopt), kaStatus(503)}, false);
  r.scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(failureTextOf([&] { std::rethrow_exception(outcome->error); }), KeyAuthorityTransportException(503).text());
  EXPECT_EQ(r.attemptsAt.size(), 3u);
}

TEST(Z7CanonicalRetry, UnderOneSecondLeftTheFirstFailurePassesOn) {
  Retry r;
  // The first wait takes 1s, which doesn't fit into 999ms, so the routine gives up without
  // waiting.
  auto outcome = r.start({kaStatus(502)}, false, 999ms);
  r.scheduler.runUntilIdle();
  EXPECT_EQ(failureTextOf([&] { std::rethrow_exception(outcome->error); }), KeyAuthorityTransportException(502).text());
  EXPECT_EQ(r.attemptsAt.size(), 1u);
  Retry exact;
  auto atOneSecond = exact.start({kaStatus(502)}, false, 1s);
  exact.scheduler.runUntilIdle();
  EXPECT_EQ(exact.attemptsAt.size(), 1u) << "the wait must end strictly before the deadline";
}

TEST(Z7CanonicalRetry, KeyAuthorityPostDoesNotRetryDefinitiveFailures) {
  const std::vector<std::pair<const char*, std::exception_ptr>> cases = {
      {"409", kaStatus(409)},
      {"429", kaStatus(429)},
      {"protocol", std::make_exception_ptr(KeyAuthorityProtocolException("Key Authority protocol validation failed."))},
      {"api 503", apiStatus(503)},
  };
  for (const auto& [name, failure] : cases) {
    Retry r;
    auto outcome = r.start({failure}, false);
    r.scheduler.runUntilIdle();
    EXPECT_TRUE(outcome->error) << name;
    EXPECT_EQ(r.attemptsAt.size(), 1u) << name;
  }
}

TEST(Z7CanonicalRetry, FinalizeRetries503NetworkFailuresAndTimeOutsButNot500) {
  // The last column is the expected number of attempts. Each script holds one failure, so 2 means
  // it was retried and then succeeded, and 1 means it was passed on.
  const std::vector<std::tuple<const char*, std::exception_ptr, std::size_t>> cases = {
      {"503", apiStatus(503), 2},
      {"500", apiStatus(500), 1},
      {"502", apiStatus(502), 1},
      {"network", std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::connectionFailed, "x")),
       2},
      {"http time-out", std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::timeout, "x")), 2},
      {"time-out", std::make_exception_ptr(AsyncTimeoutException(60s)), 2},
      {"ka transport", kaStatus(std::nullopt), 1},
  };
  for (const auto& [name, failure, attempts] : cases) {
    Retry r;
    auto outcome = r.start({failure}, true);
    r.scheduler.runUntilIdle();
    ASSERT_TRUE(outcome->done) << name;
    EXPECT_EQ(r.attemptsAt.size(), attempts) << name;
    // Ties the two observations together: an error must be present exactly when there was no
    // second attempt.
    EXPECT_EQ(outcome->error == nullptr, attempts == 2) << name;
  }
}

}  // namespace
}  // namespace zelvane
