/*
 * Parses a recovery receipt, writes its stored form and holds the tables of state and outcome
 * names. The caller's two flags decide which extra keys fromJson tolerates; it then checks times
 * and state before it builds the receipt around its target. State names are checked strictly,
 * while an unknown outcome name is dropped without an error. The lookups walk the two tables, so a
 * new name needs a row there.
 */
#include "app/api/recovery/current_recovery_receipt.h"

#include <array>
#include <ostream>
#include <utility>

#include "app/api/client/zelvane_api_fields.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

// The flag marks a terminal state. The array size must equal the number of rows: a larger count
// would add a row with an empty name, which isCurrentRecoveryState would then accept.
constexpr std::array<std::pair<std::string_view, bool>, 14> kStates = {{
    {"PENDING_EMAIL", false},
    {"EMAIL_VERIFIED", false},
    {"TARGET_PREPARED", false},
    {"RECOVERY_REQUESTED", false},
    {"RECOVERY_GRACE", false},
    {"RECOVERY_RELEASED", false},
    {"REKEY_GRACE", false},
    {"WITHDRAWN", true},
    {"EXPIRED", true},
    {"STALE", true},
    {"PURGED", true},
    {"RECOVERY_CANCELLED", true},
    {"RECOVERY_SUPERSEDED_BY_DEATH", true},
    {"COMPLETED", true},
}};

struct OutcomeName {
  CurrentRecoveryKycOutcome outcome;
  std::string_view wire;
  std::string_view member;
};
constexpr std::array<OutcomeName, 3> kOutcomes = {{
    {CurrentRecoveryKycOutcome::verifiedAfterDeadline, "verified_after_deadline", "verifiedAfterDeadline"},
    {CurrentRecoveryKycOutcome::receivedAfterDeadline, "received_after_deadline", "receivedAfterDeadline"},
    {CurrentRecoveryKycOutcome::notAdmitted, "not_admitted", "notAdmitted"},
}};

constexpr char kContractMismatch[] = "API response fields do not match contract.";

// A key holding null counts as absent.
bool isPresent(const Json& object, std::string_view key) {
  auto member = object.find(key);
  return member != object.end() && !member->is_null();
}

std::string currentRecoveryState(const Json& object) {
  std::string state = api::requiredString(object, "state");
  if (!isCurrentRecoveryState(state)) throw FormatException("Recovery state is invalid.");
  return state;
}

}  // namespace

// An unknown name also gives false, so false alone does not prove that a recovery is still
// running. Receipts avoid this doubt because fromJson refuses unknown states.
bool currentRecoveryStateIsTerminal(std::string_view state) {
  for (const auto& [name, terminal] : kStates) {
    if (name == state) return terminal;
  }
  return false;
}

bool isCurrentRecoveryState(std::string_view state) {
  for (const auto& [name, terminal] : kStates) {
    if (name == state) return true;
  }
  return false;
}

// A value without a row in the table gives an empty view.
std::string_view wireValue(CurrentRecoveryKycOutcome outcome) {
  for (const OutcomeName& name : kOutcomes) {
    if (name.outcome == outcome) return name.wire;
  }
  return {};
}

std::optional<CurrentRecoveryKycOutcome> currentRecoveryKycOutcomeFromWireValue(std::string_view text) {
  for (const OutcomeName& name : kOutcomes) {
    if (name.wire == text) return name.outcome;
  }
  return std::nullopt;
}

std::string toString(CurrentRecoveryKycOutcome outcome) {
  for (const OutcomeName& name : kOutcomes) {
    if (name.outcome == outcome) return "CurrentRecoveryKycOutcome." + std::string(name.member);
  }
  return "CurrentRecoveryKycOutcome";
}

std::ostream& operator<<(std::ostream& out, CurrentRecoveryKycOutcome outcome) { return out << toString(outcome); }

CurrentRecoveryReceipt CurrentRecoveryReceipt::fromJson(const Json& object, bool progress, bool restartView) {
  // 1. The key set, with the extras only a progress answer may carry.
  if (!object.is_object()) throw FormatException(kContractMismatch);
  // Without the matching flag an extra key is not counted as expected, so its presence makes the
  // size check below fail.
  const bool withOutcome = progress && object.contains("level2_kyc_outcome");
  const bool withRestart = progress && restartView && object.contains("level2_restart");
  // All seven base keys are required and the total must match, which together exclude unknown
  // keys. A plain receipt with level2_kyc_outcome has 8 members against 7 expected and is refused;
  // a restart view with both extras expects 9.
  std::size_t expected = 7 + (withOutcome ? 1 : 0) + (withRestart ? 1 : 0);
  for (const char* key :
       {"intake_id", "trigger_id", "requested_at", "recovery_grace_deadline_at", "target", "receipt_digest", "state"}) {
    if (!object.contains(key)) throw FormatException(kContractMismatch);
  }
  if (object.size() != expected) throw FormatException(kContractMismatch);

  // 2-3. Times and state.
  const UtcInstant requestedAt = api::requiredDateTime(object, "requested_at");
  const UtcInstant deadline = api::requiredDateTime(object, "recovery_grace_deadline_at");
  // Equal times are refused too; the deadline must be strictly later.
  if (deadline <= requestedAt) throw FormatException("Recovery deadline is invalid.");
  std::string state = currentRecoveryState(object);

  // 4. A restart belongs only to a recovery in its grace period, without an outcome.
  const Json* restart = nullptr;
  if (withRestart) {
    restart = &api::requiredObject(object, "level2_restart");
    api::requireExactJsonKeys(*restart, {"matures_at", "check_in_due_at", "challenge"});
    // A null outcome is allowed beside a restart. An outcome text that is unknown still counts as
    // present here, although step 8 would read it as none.
    if (state != "RECOVERY_GRACE" || isPresent(object, "level2_kyc_outcome")) {
      throw FormatException("Recovery restart state is invalid.");
    }
  }

  // 5-7. Ids, target and digest.
  std::string intakeId = requireCanonicalZelvaneUuid(api::requiredString(object, "intake_id"), "intake_id");
  std::string triggerId = requireCanonicalZelvaneUuid(api::requiredString(object, "trigger_id"), "trigger_id");
  // The constructor needs a target, so the receipt can only be created once the target has parsed.
  // The ids are read into locals before that, which means a bad id is reported ahead of a bad
  // target.
  CurrentRecoveryReceipt receipt(CurrentRecoveryTarget::fromReceiptJson(api::requiredObject(object, "target")));
  receipt.receiptDigest_ = api::requiredZ7Digest(object, "receipt_digest");
  receipt.intakeId_ = std::move(intakeId);
  receipt.triggerId_ = std::move(triggerId);
  receipt.requestedAt_ = requestedAt;
  receipt.recoveryGraceDeadlineAt_ = deadline;
  receipt.state_ = std::move(state);

  // 8. An unknown outcome text is no outcome.
  if (withOutcome) {
    const Json& outcome = object.at("level2_kyc_outcome");
    // Null, or any other value that is not a string, leaves the outcome empty just as an unknown
    // text does.
    if (outcome.is_string()) {
      receipt.kycOutcome_ = currentRecoveryKycOutcomeFromWireValue(outcome.get_ref<const std::string&>());
    }
  }

  // 9. The restart's times and its fresh challenge.
  if (restart != nullptr) {
    UtcInstant maturesAt = api::requiredDateTime(*restart, "matures_at");
    std::optional<UtcInstant> checkInDueAt = api::optionalDateTime(*restart, "check_in_due_at");
    // Parsing checks the challenge's lifetime but not whether it is still current; requireFresh is
    // not called here.
    CurrentRecoveryChallenge challenge = CurrentRecoveryChallenge::fromJson(api::requiredObject(*restart, "challenge"));
    receipt.restart_ = CurrentRecoveryRestart{maturesAt, checkInDueAt, std::move(challenge)};
  }
  return receipt;
}

// Writes just the seven base keys, the set fromJson expects when both flags are false. A receipt
// that had an outcome or a restart loses it on the way, so the copy read back no longer equals the
// original.
Json CurrentRecoveryReceipt::toJson() const {
  Json out = Json::object();
  out["intake_id"] = intakeId_;
  out["trigger_id"] = triggerId_;
  out["requested_at"] = formatIso8601Utc(requestedAt_);
  out["recovery_grace_deadline_at"] = formatIso8601Utc(recoveryGraceDeadlineAt_);
  out["target"] = target_.toReceiptJson();
  out["receipt_digest"] = receiptDigest_;
  out["state"] = state_;
  return out;
}

std::ostream& operator<<(std::ostream& out, const CurrentRecoveryReceipt& receipt) {
  return out << writeJson(receipt.toJson());
}

}  // namespace zelvane
