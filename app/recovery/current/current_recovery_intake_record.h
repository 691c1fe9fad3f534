// What this installation remembers of one current recovery (an intake),
// keyed by its local start id: the idempotency keys of every server call,
// the server's intake id, the recovery context of the verified e-mail, this
// installation as recovery target, the candidate owner key id, the server's
// receipt and the intake state. The record is immutable and grows
// monotonically; every construction (also fromJson and copyWith) checks ids,
// bindings and state.
#pragma once

#include <optional>
#include <string>

#include "app/api/recovery/current_recovery_context.h"
#include "app/api/recovery/current_recovery_receipt.h"
#include "app/api/recovery/current_recovery_target.h"
#include "app/core/json.h"

namespace zelvane {

inline constexpr char kCurrentRecoveryPendingEmail[] = "PENDING_EMAIL";
inline constexpr char kCurrentRecoveryEmailVerified[] = "EMAIL_VERIFIED";
inline constexpr char kCurrentRecoveryTargetPrepared[] = "TARGET_PREPARED";
inline constexpr char kCurrentRecoveryGrace[] = "RECOVERY_GRACE";
inline constexpr char kCurrentRecoveryWithdrawn[] = "WITHDRAWN";
inline constexpr char kCurrentRecoveryStale[] = "STALE";
inline constexpr char kCurrentRecoveryCancelled[] = "RECOVERY_CANCELLED";

// A change for copyWith: each set member replaces the old value.
struct CurrentRecoveryIntakeChange {
  std::optional<std::string> verificationId;
  std::optional<std::string> intakeId;
  std::optional<std::string> reissueId;
  std::optional<bool> reissueAcknowledged;
  std::optional<CurrentRecoveryContext> context;
  std::optional<CurrentRecoveryTarget> target;
  std::optional<std::string> candidateOwnerKeyId;
  std::optional<CurrentRecoveryReceipt> receipt;
  std::optional<std::string> state;
};

class CurrentRecoveryIntakeRecord {
 public:
  struct Fields {
    std::string startId;
    std::string verificationId;
    std::string requestId;
    std::optional<std::string> intakeId;
    std::optional<std::string> reissueId;
    bool reissueAcknowledged = false;
    std::optional<CurrentRecoveryContext> context;
    std::optional<CurrentRecoveryTarget> target;
    std::optional<std::string> candidateOwnerKeyId;
    std::optional<CurrentRecoveryReceipt> receipt;
    std::string state = kCurrentRecoveryPendingEmail;

    bool operator==(const Fields&) const = default;
  };

  // The invariants, first failure wins (FormatException): "recovery journal
  // id must be a canonical lowercase UUID.", "Recovery journal binding is
  // invalid.", "Recovery journal state is invalid.".
  explicit CurrentRecoveryIntakeRecord(Fields fields);

  const Fields& fields() const { return fields_; }
  const std::string& startId() const { return fields_.startId; }
  const std::string& verificationId() const { return fields_.verificationId; }
  const std::string& requestId() const { return fields_.requestId; }
  const std::optional<std::string>& intakeId() const { return fields_.intakeId; }
  const std::optional<std::string>& reissueId() const { return fields_.reissueId; }
  bool reissueAcknowledged() const { return fields_.reissueAcknowledged; }
  const std::optional<CurrentRecoveryContext>& context() const { return fields_.context; }
  const std::optional<CurrentRecoveryTarget>& target() const { return fields_.target; }
  const std::optional<std::string>& candidateOwnerKeyId() const { return fields_.candidateOwnerKeyId; }
  const std::optional<CurrentRecoveryReceipt>& receipt() const { return fields_.receipt; }
  const std::string& state() const { return fields_.state; }
  bool isTerminal() const;

  CurrentRecoveryIntakeRecord copyWith(const CurrentRecoveryIntakeChange& change) const;

  // "version" 1, the ids, "reissue_acknowledged", then "context", "target",
  // "candidate_owner_key_id", "receipt" when present, and "state".
  Json toJson() const;
  // "Recovery journal version or fields are invalid." for another version or
  // a stray key; the nested readers' refusals; then the invariants.
  static CurrentRecoveryIntakeRecord fromJson(const Json& object);

  bool operator==(const CurrentRecoveryIntakeRecord&) const = default;

 private:
  Fields fields_;
};

std::ostream& operator<<(std::ostream& out, const CurrentRecoveryIntakeRecord& record);

}  // namespace zelvane
