// The time limits of a check-in's Key Authority run and the retry routine of
// its steps after the prepare. The run must finish while the owner's
// credentials and e-mail step-up are still valid, must not start the Key
// Authority commit when too little time is left for the per-beneficiary
// work, and retries only failures that leave the outcome open.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QCoroTask>

#include "app/api/heartbeat/zelvane_z7_prepared_heartbeat.h"
#include "app/core/async/scheduler.h"
#include "app/core/async/with_timeout.h"
#include "app/core/clock.h"
#include "app/key_authority/client/key_authority_enums.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_run_credentials.h"

namespace zelvane {

using namespace std::chrono_literals;

inline constexpr Duration kZ7HeartbeatExpiryMargin = 75s;
inline constexpr Duration kZ7HeartbeatRunCap = 360s;
inline constexpr Duration kZ7HeartbeatCommitStartWindow = 90s;
inline constexpr Duration kZ7HeartbeatCommitStartReserve = 60s;
inline constexpr Duration kZ7HeartbeatMeasuredDurationFloor = 1500ms;
inline constexpr Duration kZ7HeartbeatAttemptTimeout = 60s;

// The e-mail window of a step-up policy: 14400 s for "device-email-chain",
// 600 s otherwise.
Duration z7HeartbeatEmailWindow(KeyAuthorityStepUpPolicy policy);

// The earliest e-mail confirmation among the heartbeat's context and the
// contexts of its prepared death shares; none when none carries one.
std::optional<UtcInstant> z7HeartbeatEarliestEmailConfirmedAt(const ZelvaneZ7PreparedHeartbeat& prepared);

// R: the earliest of T + 360 s, S − 75 s, U − 75 s and E + W − 75 s, each
// term only when its input is known.
UtcInstant z7HeartbeatRunDeadline(const Z7HeartbeatRunCredentials& credentials,
                                  std::optional<UtcInstant> emailConfirmedAt, UtcInstant preparedAt,
                                  KeyAuthorityStepUpPolicy policy);
// K: R when either expiry is unknown; else the earliest of S − 75 s, U − 75 s
// and E + W − 75 s, never earlier than R.
UtcInstant z7HeartbeatKeyAuthorityDeadline(const Z7HeartbeatRunCredentials& credentials,
                                           std::optional<UtcInstant> emailConfirmedAt, UtcInstant runDeadline,
                                           KeyAuthorityStepUpPolicy policy);
// P: K when the session expiry is unknown, else the later of K and S − 75 s.
UtcInstant z7HeartbeatPostReceiptDeadline(const Z7HeartbeatRunCredentials& credentials,
                                          UtcInstant keyAuthorityDeadline);
// d: four times the elapsed pre-send work when that exceeds 1.5 s, else 1.5 s.
Duration z7HeartbeatMeasuredChildDuration(Duration elapsed);
// 60 s + d × (N + 1).
Duration z7HeartbeatKeyAuthorityStartBudget(std::int64_t planCount, Duration measuredDuration);
// No once now is later than T + 90 s; else whether R − now is at least the
// start budget.
bool z7HeartbeatKeyAuthorityMayStart(UtcInstant now, UtcInstant preparedAt, UtcInstant runDeadline,
                                     std::int64_t planCount, Duration measuredDuration);

// A network failure of the HTTP client, a time-out, or a ZelvaneApiException
// with status 408, 429 or 500 and above.
bool isAmbiguousZ7PrepareError(const std::exception_ptr& failure);
// A ZelvaneApiException with status 400 to 499 other than 408 and 429.
bool isDefinitiveZ7PrepareRejection(const std::exception_ptr& failure);
// An ambiguous prepare error, or a KeyAuthorityTransportException without a
// status or with 408, 429 or 500 and above.
bool isAmbiguousZ7HeartbeatStepError(const std::exception_ptr& failure);
// A KeyAuthorityTransportException with status 401, 403 or 409.
bool isZ7HeartbeatReplayConflict(const std::exception_ptr& failure);

// One attempt's cancellation mark. It is shared with the attempt, which may
// outlive its step after a time-out and checks the mark before it signs or
// sends anything.
class Z7HeartbeatAttemptCancellation {
 public:
  bool isCancelled() const { return cancelled_; }
  void cancel() { cancelled_ = true; }
  // Z7HeartbeatAttemptAbandoned once cancelled.
  void check() const {
    if (cancelled_) throw Z7HeartbeatAttemptAbandoned();
  }

 private:
  bool cancelled_ = false;
};

struct Z7HeartbeatStepPolicy {
  UtcInstant deadline;
  bool retryReplayConflicts = false;
  bool guaranteeFirstAttempt = false;
  std::function<bool()> mayStart;  // optional
};

// The wait after the `failures`-th failure: 1 s, 3 s, then 5 s.
Duration z7HeartbeatRetryWait(int failures);

// Runs `operation` until it gives a result, each attempt with a fresh
// cancellation and bounded by 60 s. Ambiguous failures are retried (and,
// when the policy says so, replay conflicts after an ambiguous failure),
// while the deadline (the first attempt exempt when guaranteed) and
// `mayStart` allow; any other failure ends the step at once. Without a
// result the step fails with its last failure, or with
// Z7HeartbeatKeyAuthorityWindowClosed when no attempt was made.
template <typename T>
QCoro::Task<T> retryZ7HeartbeatStep(
    const Clock& clock, Scheduler& scheduler,
    std::function<QCoro::Task<T>(std::shared_ptr<Z7HeartbeatAttemptCancellation>)> operation,
    Z7HeartbeatStepPolicy policy) {
  std::exception_ptr lastFailure;
  int failures = 0;
  bool ambiguousSeen = false;
  for (;;) {
    const bool exempt = failures == 0 && policy.guaranteeFirstAttempt;
    if (!exempt && clock.now() > policy.deadline) break;
    if (policy.mayStart && !policy.mayStart()) break;
    auto cancellation = std::make_shared<Z7HeartbeatAttemptCancellation>();
    std::exception_ptr failure;
    std::optional<T> result;
    try {
      result.emplace(co_await withTimeout(operation(cancellation), kZ7HeartbeatAttemptTimeout, scheduler));
    } catch (const AsyncTimeoutException&) {
      cancellation->cancel();
      failure = std::current_exception();
    } catch (...) {
      failure = std::current_exception();
    }
    if (result) {
      T value = std::move(*result);
      co_return value;
    }
    const bool ambiguous = isAmbiguousZ7HeartbeatStepError(failure);
    const bool replayConflict = policy.retryReplayConflicts && ambiguousSeen && isZ7HeartbeatReplayConflict(failure);
    if (!ambiguous && !replayConflict) std::rethrow_exception(failure);
    ambiguousSeen = true;
    lastFailure = failure;
    ++failures;
    co_await scheduler.sleepFor(z7HeartbeatRetryWait(failures));
  }
  if (lastFailure) std::rethrow_exception(lastFailure);
  throw Z7HeartbeatKeyAuthorityWindowClosed();
}

}  // namespace zelvane
