// The e-mail step-up that every Key Authority authorization may need, and
// the two bounded retry routines of the canonical finalize and Key Authority
// posts.
//
// The step-up posts with the code the owner typed and, when the app server
// rejects it ("email_confirmation_rejected"), asks for a new one: at most five
// posts that carry a code. The challenge's expiry is checked before every
// prompt and before every post.
//
// A retry routine runs its attempt at most three times, waiting 1 s after the
// first failure and 3 s after the second, and only while the wait ends
// strictly before the deadline. Only ambiguous failures are retried: for an
// app-server finalize a network failure of the HTTP client
// (HttpTransportException), a time-out (AsyncTimeoutException) or status
// 503; for a Key Authority post a transport failure without status or with a
// status of 500 or more.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <QCoroTask>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/core/async/scheduler.h"
#include "app/core/async/with_timeout.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/core/utc_instant.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/platform/http_client.h"

namespace zelvane {

inline constexpr char kZ7EmailChallengeExpiredMessage[] = "Email confirmation challenge has expired.";
inline constexpr int kZ7EmailStepUpMaxPosts = 5;

// The challenge expired before the owner's code could be posted; screens tell
// it apart from a rejected code.
class Z7EmailChallengeExpiredException : public ZelvaneException {
 public:
  Z7EmailChallengeExpiredException()
      : ZelvaneException(std::string("Z7EmailChallengeExpiredException: ") + kZ7EmailChallengeExpiredMessage) {}
  std::string message() const { return kZ7EmailChallengeExpiredMessage; }
};

// What a step-up gives: the code the successful post carried (none when the
// challenge needed none) and what the post returned.
template <typename Result>
struct Z7EmailStepUpResult {
  std::optional<std::string> acceptedEmailOtp;
  Result result;
};

using Z7RequireCurrentSession = std::function<void()>;

namespace detail {

inline std::optional<std::string> z7NormalizedCode(const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  std::string trimmed = trimZelvaneText(*code);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

inline void z7RequireChallengeUnexpired(const ZelvaneDeviceAuthorizationChallenge& challenge, const Clock& clock) {
  if (!(challenge.expiresAt() > clock.now())) throw Z7EmailChallengeExpiredException();
}

inline bool z7IsEmailRejection(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneApiException& error) {
    return error.statusCode() == 403 && trimZelvaneText(error.message()) == "email_confirmation_rejected";
  } catch (...) {
    return false;
  }
}

}  // namespace detail

// The e-mail step-up loop. `post` is given the code (none when the challenge
// needs no e-mail confirmation). Without resolver a missing code fails with
// ZelvaneApiConfigurationException(missingCodeMessage).
template <typename Result>
QCoro::Task<Z7EmailStepUpResult<Result>> postWithZ7KeyAuthorityEmailOtp(
    ZelvaneDeviceAuthorizationChallenge challenge, ZelvaneEmailOtpResolver resolver,
    std::optional<std::string> initialCode, std::string missingCodeMessage,
    std::function<QCoro::Task<Result>(std::optional<std::string>)> post, Z7RequireCurrentSession requireCurrentSession,
    const Clock& clock) {
  if (!challenge.emailConfirmationRequired()) {
    const std::optional<std::string> noCode;
    Result posted = co_await post(noCode);
    Z7EmailStepUpResult<Result> once{std::nullopt, std::move(posted)};
    co_return once;
  }
  std::optional<std::string> code = detail::z7NormalizedCode(initialCode);
  for (int attempt = 1;; ++attempt) {
    if (!code) {
      if (!resolver) throw ZelvaneApiConfigurationException(missingCodeMessage);
      detail::z7RequireChallengeUnexpired(challenge, clock);
      std::optional<std::string> answered = co_await resolver(challenge);
      code = detail::z7NormalizedCode(answered);
      if (requireCurrentSession) requireCurrentSession();
      if (!code) throw ZelvaneApiConfigurationException(missingCodeMessage);
    }
    detail::z7RequireChallengeUnexpired(challenge, clock);
    if (requireCurrentSession) requireCurrentSession();
    std::exception_ptr failure;
    std::optional<Result> result;
    try {
      result.emplace(co_await post(code));
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      Z7EmailStepUpResult<Result> accepted{code, std::move(*result)};
      co_return accepted;
    }
    if (!detail::z7IsEmailRejection(failure) || !resolver || attempt >= kZ7EmailStepUpMaxPosts) {
      std::rethrow_exception(failure);
    }
    code.reset();
  }
}

// Waits `delay` on the scheduler.
inline QCoro::Task<void> z7DefaultRetryDelay(Scheduler& scheduler, Duration delay) {
  co_await scheduler.sleepFor(delay);
}

// Whether an app-server finalize may be tried again after this failure.
bool isRetryableZ7FinalizeFailure(const std::exception_ptr& failure);
// Whether a Key Authority post may be tried again after this failure.
bool isRetryableZ7KeyAuthorityPostFailure(const std::exception_ptr& failure);

namespace detail {

template <typename Result>
QCoro::Task<Result> z7RetryCanonical(UtcInstant deadline, Z7RequireCurrentSession requireCurrentSession,
                                     std::function<QCoro::Task<Result>()> attempt,
                                     bool (*retryable)(const std::exception_ptr&), const Clock& clock,
                                     Scheduler& scheduler) {
  using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
  static constexpr Duration kDelays[] = {std::chrono::seconds(1), std::chrono::seconds(3)};
  for (int retries = 0;; ++retries) {
    std::exception_ptr failure;
    std::optional<Stored> result;
    try {
      if constexpr (std::is_void_v<Result>) {
        co_await attempt();
        result.emplace(true);
      } else {
        result.emplace(co_await attempt());
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      if constexpr (std::is_void_v<Result>) {
        co_return;
      } else {
        Result value = std::move(*result);
        co_return value;
      }
    }
    if (retries >= 2 || !retryable(failure) || !(clock.now() + kDelays[retries] < deadline)) {
      std::rethrow_exception(failure);
    }
    co_await z7DefaultRetryDelay(scheduler, kDelays[retries]);
    if (requireCurrentSession) requireCurrentSession();
  }
}

}  // namespace detail

template <typename Result>
QCoro::Task<Result> retryCanonicalZelvaneFinalize(UtcInstant deadline, Z7RequireCurrentSession requireCurrentSession,
                                                  std::function<QCoro::Task<Result>()> attempt, const Clock& clock,
                                                  Scheduler& scheduler) {
  return detail::z7RetryCanonical<Result>(deadline, std::move(requireCurrentSession), std::move(attempt),
                                          &isRetryableZ7FinalizeFailure, clock, scheduler);
}

template <typename Result>
QCoro::Task<Result> retryCanonicalKeyAuthorityPost(UtcInstant deadline, Z7RequireCurrentSession requireCurrentSession,
                                                   std::function<QCoro::Task<Result>()> attempt, const Clock& clock,
                                                   Scheduler& scheduler) {
  return detail::z7RetryCanonical<Result>(deadline, std::move(requireCurrentSession), std::move(attempt),
                                          &isRetryableZ7KeyAuthorityPostFailure, clock, scheduler);
}

// The deadline of both routines: when the app server's authorization arrived, plus 480 s.
inline constexpr Duration kZ7CanonicalRetryWindow = std::chrono::seconds(480);

}  // namespace zelvane
