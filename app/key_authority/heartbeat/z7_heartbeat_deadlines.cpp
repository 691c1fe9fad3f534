/*
 * Derives the time limits of a check-in run from the prepare time, the credential expiries and the
 * e-mail confirmation, and sorts failures by whether their outcome is still open. The three
 * deadlines form a chain: the run deadline is an input of the Key Authority deadline, which is an
 * input of the post-receipt deadline, and no link is earlier than the one before. The classifiers
 * rethrow the stored exception to learn its type and answer false for a null pointer. Nothing here
 * keeps state or reads a clock; callers pass in the current time.
 */
#include "app/key_authority/heartbeat/z7_heartbeat_deadlines.h"

#include <algorithm>

#include "app/api/client/zelvane_api_exception.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/platform/http_client.h"

namespace zelvane {

Duration z7HeartbeatEmailWindow(KeyAuthorityStepUpPolicy policy) {
  return policy == KeyAuthorityStepUpPolicy::deviceEmailChain ? Duration(14400s) : Duration(600s);
}

// A missing confirmation is skipped rather than treated as early, so the first share that has one
// replaces an empty start value.
std::optional<UtcInstant> z7HeartbeatEarliestEmailConfirmedAt(const ZelvaneZ7PreparedHeartbeat& prepared) {
  std::optional<UtcInstant> earliest = prepared.context.emailConfirmedAt;
  for (const auto& share : prepared.deathShares) {
    const auto& at = share.context.emailConfirmedAt;
    if (at && (!earliest || *at < *earliest)) earliest = at;
  }
  return earliest;
}

UtcInstant z7HeartbeatRunDeadline(const Z7HeartbeatRunCredentials& credentials,
                                  std::optional<UtcInstant> emailConfirmedAt, UtcInstant preparedAt,
                                  KeyAuthorityStepUpPolicy policy) {
  // The cap applies even when nothing else is known, so there is always a deadline. It may lie
  // before preparedAt: a session ending 60 s after the prepare gives a deadline 15 s before it.
  UtcInstant deadline = preparedAt + kZ7HeartbeatRunCap;
  if (credentials.sessionExpiresAt)
    deadline = std::min(deadline, *credentials.sessionExpiresAt - kZ7HeartbeatExpiryMargin);
  if (credentials.stepUpExpiresAt)
    deadline = std::min(deadline, *credentials.stepUpExpiresAt - kZ7HeartbeatExpiryMargin);
  if (emailConfirmedAt) {
    // Confirmed at 11:52:00 with the 600 s window, this term is 11:52:00 + 10 min − 75 s =
    // 12:00:45.
    deadline = std::min(deadline, *emailConfirmedAt + z7HeartbeatEmailWindow(policy) - kZ7HeartbeatExpiryMargin);
  }
  return deadline;
}

UtcInstant z7HeartbeatKeyAuthorityDeadline(const Z7HeartbeatRunCredentials& credentials,
                                           std::optional<UtcInstant> emailConfirmedAt, UtcInstant runDeadline,
                                           KeyAuthorityStepUpPolicy policy) {
  if (!credentials.sessionExpiresAt || !credentials.stepUpExpiresAt) return runDeadline;
  // The 360 s cap is left out here, which is how this deadline can fall after the run deadline.
  UtcInstant deadline = std::min(*credentials.sessionExpiresAt - kZ7HeartbeatExpiryMargin,
                                 *credentials.stepUpExpiresAt - kZ7HeartbeatExpiryMargin);
  if (emailConfirmedAt) {
    deadline = std::min(deadline, *emailConfirmedAt + z7HeartbeatEmailWindow(policy) - kZ7HeartbeatExpiryMargin);
  }
  return std::max(deadline, runDeadline);
}

UtcInstant z7HeartbeatPostReceiptDeadline(const Z7HeartbeatRunCredentials& credentials,
                                          UtcInstant keyAuthorityDeadline) {
  if (!credentials.sessionExpiresAt) return keyAuthorityDeadline;
  return std::max(keyAuthorityDeadline, *credentials.sessionExpiresAt - kZ7HeartbeatExpiryMargin);
}

Duration z7HeartbeatMeasuredChildDuration(Duration elapsed) {
  const Duration scaled = elapsed * 4;
  return scaled > kZ7HeartbeatMeasuredDurationFloor ? scaled : kZ7HeartbeatMeasuredDurationFloor;
}

Duration z7HeartbeatKeyAuthorityStartBudget(std::int64_t planCount, Duration measuredDuration) {
  return kZ7HeartbeatCommitStartReserve + measuredDuration * (planCount + 1);
}

bool z7HeartbeatKeyAuthorityMayStart(UtcInstant now, UtcInstant preparedAt, UtcInstant runDeadline,
                                     std::int64_t planCount, Duration measuredDuration) {
  if (now > preparedAt + kZ7HeartbeatCommitStartWindow) return false;
  // The budget is positive for any plan count from zero up, so a run deadline already passed,
  // whose difference is negative, also answers no.
  return runDeadline - now >= z7HeartbeatKeyAuthorityStartBudget(planCount, measuredDuration);
}

namespace {

bool isAmbiguousStatus(int status) { return status == 408 || status == 429 || status >= 500; }

}  // namespace

bool isAmbiguousZ7PrepareError(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const HttpTransportException&) {
    return true;
  } catch (const AsyncTimeoutException&) {
    return true;
  } catch (const ZelvaneApiException& e) {
    return isAmbiguousStatus(e.statusCode());
  } catch (...) {
    return false;
  }
}

// This is not the complement of the ambiguous check: a 302, for example, belongs to neither.
bool isDefinitiveZ7PrepareRejection(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneApiException& e) {
    const int status = e.statusCode();
    return status >= 400 && status <= 499 && status != 408 && status != 429;
  } catch (...) {
    return false;
  }
}

bool isAmbiguousZ7HeartbeatStepError(const std::exception_ptr& failure) {
  if (isAmbiguousZ7PrepareError(failure)) return true;
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const KeyAuthorityTransportException& e) {
    // Without a status there was no answer to judge by, so the outcome counts as open.
    return !e.statusCode() || isAmbiguousStatus(*e.statusCode());
  } catch (...) {
    return false;
  }
}

// On its own such a refusal ends a step. retryZ7HeartbeatStep retries it only after an earlier
// ambiguous attempt, and only when the policy asks for it.
bool isZ7HeartbeatReplayConflict(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const KeyAuthorityTransportException& e) {
    const auto status = e.statusCode();
    return status && (*status == 401 || *status == 403 || *status == 409);
  } catch (...) {
    return false;
  }
}

Duration z7HeartbeatRetryWait(int failures) {
  if (failures <= 1) return 1s;
  if (failures == 2) return 3s;
  return 5s;
}

}  // namespace zelvane
