// The server's receipt of a current-recovery request, and the recovery states
// it reports. A progress answer may add the identity-verification outcome and,
// viewed for restart, the restart of the recovery's grace period.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/recovery/current_recovery_challenge.h"
#include "app/api/recovery/current_recovery_target.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

// True exactly for "WITHDRAWN", "EXPIRED", "STALE", "PURGED",
// "RECOVERY_CANCELLED", "RECOVERY_SUPERSEDED_BY_DEATH" and "COMPLETED".
bool currentRecoveryStateIsTerminal(std::string_view state);
// One of the fourteen recovery states.
bool isCurrentRecoveryState(std::string_view state);

enum class CurrentRecoveryKycOutcome {
  verifiedAfterDeadline,  // "verified_after_deadline"
  receivedAfterDeadline,  // "received_after_deadline"
  notAdmitted,            // "not_admitted"
};
std::string_view wireValue(CurrentRecoveryKycOutcome outcome);
std::optional<CurrentRecoveryKycOutcome> currentRecoveryKycOutcomeFromWireValue(std::string_view text);
// "CurrentRecoveryKycOutcome.<member>"
std::string toString(CurrentRecoveryKycOutcome outcome);
std::ostream& operator<<(std::ostream& out, CurrentRecoveryKycOutcome outcome);

struct CurrentRecoveryRestart {
  UtcInstant maturesAt;
  std::optional<UtcInstant> checkInDueAt;
  CurrentRecoveryChallenge challenge;

  bool operator==(const CurrentRecoveryRestart&) const = default;
};

class CurrentRecoveryReceipt {
 public:
  // `progress`: the answer of a "progress" action (may carry
  // "level2_kyc_outcome"); `restartView`: a progress answer viewed for restart
  // (may carry "level2_restart"). FormatException with the readers' messages,
  // "Recovery deadline is invalid.", "Recovery state is invalid.", "Recovery
  // restart state is invalid." or "Recovery receipt changed its key binding.".
  static CurrentRecoveryReceipt fromJson(const Json& object, bool progress = false, bool restartView = false);

  const std::string& intakeId() const { return intakeId_; }
  const std::string& triggerId() const { return triggerId_; }
  UtcInstant requestedAt() const { return requestedAt_; }
  UtcInstant recoveryGraceDeadlineAt() const { return recoveryGraceDeadlineAt_; }
  const CurrentRecoveryTarget& target() const { return target_; }
  const std::string& receiptDigest() const { return receiptDigest_; }
  const std::string& state() const { return state_; }
  const std::optional<CurrentRecoveryKycOutcome>& kycOutcome() const { return kycOutcome_; }
  const std::optional<CurrentRecoveryRestart>& restart() const { return restart_; }
  bool isTerminal() const { return currentRecoveryStateIsTerminal(state_); }

  // The journal form: "intake_id", "trigger_id", "requested_at",
  // "recovery_grace_deadline_at", "target" (receipt form), "receipt_digest",
  // "state". The outcome and the restart are not written.
  Json toJson() const;

  bool operator==(const CurrentRecoveryReceipt&) const = default;

 private:
  CurrentRecoveryReceipt(CurrentRecoveryTarget target) : target_(std::move(target)) {}

  std::string intakeId_;
  std::string triggerId_;
  UtcInstant requestedAt_;
  UtcInstant recoveryGraceDeadlineAt_;
  CurrentRecoveryTarget target_;
  std::string receiptDigest_;
  std::string state_;
  std::optional<CurrentRecoveryKycOutcome> kycOutcome_;
  std::optional<CurrentRecoveryRestart> restart_;
};

std::ostream& operator<<(std::ostream& out, const CurrentRecoveryReceipt& receipt);

}  // namespace zelvane
