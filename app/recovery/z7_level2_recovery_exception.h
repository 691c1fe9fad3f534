// The typed failures of a level-2 recovery, raised by its coordinator to the
// sign-in screens. Each one's text form is its class name; the ones without
// fields carry no data, so any two of one class are interchangeable.
#pragma once

#include <optional>

#include "app/core/errors.h"
#include "app/core/utc_instant.h"

namespace zelvane {

class Z7Level2RecoveryException : public ZelvaneException {
 protected:
  explicit Z7Level2RecoveryException(const char* className) : ZelvaneException(className) {}
};

// The time-locked share of the owner key is not mature yet.
class Z7Level2NotYetAvailableException final : public Z7Level2RecoveryException {
 public:
  Z7Level2NotYetAvailableException(std::optional<UtcInstant> maturesAt, std::optional<UtcInstant> checkInDueAt,
                                   std::optional<UtcInstant> resumeExpiresAt, bool sameAttemptCanResume)
      : Z7Level2RecoveryException("Z7Level2NotYetAvailableException"),
        maturesAt_(maturesAt),
        checkInDueAt_(checkInDueAt),
        resumeExpiresAt_(resumeExpiresAt),
        sameAttemptCanResume_(sameAttemptCanResume) {}

  const std::optional<UtcInstant>& maturesAt() const { return maturesAt_; }
  const std::optional<UtcInstant>& checkInDueAt() const { return checkInDueAt_; }
  const std::optional<UtcInstant>& resumeExpiresAt() const { return resumeExpiresAt_; }
  bool sameAttemptCanResume() const { return sameAttemptCanResume_; }

 private:
  std::optional<UtcInstant> maturesAt_;
  std::optional<UtcInstant> checkInDueAt_;
  std::optional<UtcInstant> resumeExpiresAt_;
  bool sameAttemptCanResume_;
};

// Past the point of no return (the new password is set), the owner key's
// time-locked share opens only from `opensAt` on: the same attempt goes on
// then, with the same new password.
class Z7Level2CompletionWaitingException final : public Z7Level2RecoveryException {
 public:
  explicit Z7Level2CompletionWaitingException(UtcInstant opensAt)
      : Z7Level2RecoveryException("Z7Level2CompletionWaitingException"), opensAt_(opensAt) {}
  UtcInstant opensAt() const { return opensAt_; }

 private:
  UtcInstant opensAt_;
};

// A fresh identity verification is needed before the recovery can go on.
class Z7Level2FreshKycRequiredException final : public Z7Level2RecoveryException {
 public:
  Z7Level2FreshKycRequiredException(std::optional<UtcInstant> maturesAt, std::optional<UtcInstant> checkInDueAt)
      : Z7Level2RecoveryException("Z7Level2FreshKycRequiredException"),
        maturesAt_(maturesAt),
        checkInDueAt_(checkInDueAt) {}

  const std::optional<UtcInstant>& maturesAt() const { return maturesAt_; }
  const std::optional<UtcInstant>& checkInDueAt() const { return checkInDueAt_; }

 private:
  std::optional<UtcInstant> maturesAt_;
  std::optional<UtcInstant> checkInDueAt_;
};

#define ZELVANE_Z7_LEVEL2_FAILURE(Name)                 \
  class Name final : public Z7Level2RecoveryException { \
   public:                                              \
    Name() : Z7Level2RecoveryException(#Name) {}        \
  }

// The recovery would collide with the owner's check-in deadline.
ZELVANE_Z7_LEVEL2_FAILURE(Z7Level2DeadlineConflictException);
// A capability was refused (401 or 403) before the password may have changed.
ZELVANE_Z7_LEVEL2_FAILURE(Z7Level2RecoveryWindowExpiredException);
// The typed password does not sign in where it must.
ZELVANE_Z7_LEVEL2_FAILURE(Z7Level2PasswordMismatchException);
// A failure after the point of no return: retry here with the same new password.
ZELVANE_Z7_LEVEL2_FAILURE(Z7Level2CompletionResumableException);
// The typed e-mail is that of a level-2 completion in flight.
ZELVANE_Z7_LEVEL2_FAILURE(Z7Level2CompletionInFlightException);
// The server reports the terminal state "EXPIRED" or "SAFETY_HOLD".
ZELVANE_Z7_LEVEL2_FAILURE(Z7Level2RecoveryEndedException);
// The sealed hosted-auth session is missing, unreadable or no longer refreshable.
ZELVANE_Z7_LEVEL2_FAILURE(Z7Level2SessionUnavailableException);
// Another installation is completing this account's recovery.
ZELVANE_Z7_LEVEL2_FAILURE(Z7Level2RecoveryInProgressException);
// The completion contract is not recorded or echoed, or the client is too old.
ZELVANE_Z7_LEVEL2_FAILURE(Z7Level2CompletionContractUnavailableException);
// Identity is verified but its timing is still being checked.
ZELVANE_Z7_LEVEL2_FAILURE(Z7Level2KycTimingPendingException);

#undef ZELVANE_Z7_LEVEL2_FAILURE

}  // namespace zelvane
