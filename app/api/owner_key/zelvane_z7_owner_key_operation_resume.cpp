/*
 * Reads the server's full resume answer and checks that its parts tell the same story. The
 * operation is parsed first because it decides what the rest may contain: its state says whether a
 * candidate must be present, and its safety-hold origin says which kind of terminal readback fits.
 * The owner id is passed on to the candidate parser. The result is built only after these
 * cross-checks hold.
 */
#include "app/api/owner_key/zelvane_z7_owner_key_operation_resume.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/owner_key/zelvane_owner_key_operation_fields.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

using State = ZelvaneZ7OwnerKeyOperationState;

// The server's clock as a UTC instant. A text of the right shape with calendar
// fields that do not exist (30 February, minute 60) is refused rather than
// rolled over into another day.
UtcInstant requiredServerNow(const Json& json) {
  const std::string text = api::requiredZ7TerminalTimestampText(json, "server_now");
  const std::optional<UtcInstant> instant = parseIso8601(text);
  // Formatting the parsed instant again exposes a rollover: "2024-02-30T10:00:00" read as 1 March
  // would come back as "2024-03-01T10:00:00" and differ. The first 19 characters cover date and
  // time down to the second, so a fraction does not take part.
  if (!instant || formatIso8601Utc(*instant).substr(0, 19) != text.substr(0, 19)) {
    throw FormatException("Z7 resume server time has invalid calendar fields.");
  }
  return *instant;
}

bool terminalAgreesWithOrigin(const std::optional<ZelvaneZ7SafetyHoldTerminalReadback>& terminal,
                              const ZelvaneZ7OwnerKeyOperation& operation) {
  const std::optional<State>& origin = operation.safetyHoldFromState;
  // Without a readback there must be no origin, and the next line refuses the opposite case, so
  // from there on both are present.
  if (!terminal) return !origin;
  if (!origin) return false;
  // This readback fits only a hold entered from reserved, and the other two kinds are refused for
  // that origin.
  if (std::holds_alternative<ZelvaneZ7ReservedNoAuthorityReceiptReadback>(*terminal)) {
    return *origin == State::reserved;
  }
  if (*origin == State::reserved) return false;
  if (const auto* pending = std::get_if<ZelvaneZ7PendingAuthorityReceiptReadback>(&*terminal)) {
    // The transition must be the one that led to the current revision: at revision 7 a readback
    // with sequence 6 is refused even if its state matches.
    return pending->fromState == *origin && pending->transitionSequence == operation.revision;
  }
  const auto& attached = std::get<ZelvaneZ7AttachedAuthorityReceiptReadback>(*terminal);
  return attached.fromState == *origin && attached.transitionSequence == operation.revision;
}

}  // namespace

ZelvaneZ7OwnerKeyOperationResume ZelvaneZ7OwnerKeyOperationResume::fromJson(const Json& json, std::string_view userId,
                                                                            bool includeFinalAdvance) {
  // The caller says which form it expects; the final-advance member is required in one and refused
  // in the other.
  if (includeFinalAdvance) {
    api::requireExactJsonKeys(json, {"operation", "candidate", "resume_session_replaced", "safety_hold_terminal",
                                     "server_now", "final_advance_registered"});
  } else {
    api::requireExactJsonKeys(
        json, {"operation", "candidate", "resume_session_replaced", "safety_hold_terminal", "server_now"});
  }
  const UtcInstant serverNow = requiredServerNow(json);
  // Must precede the candidate, whose receipt and wrapper are checked against this operation.
  ZelvaneZ7OwnerKeyOperation operation = ZelvaneZ7OwnerKeyOperation::fromJson(api::requiredObject(json, "operation"));

  const Json& candidateValue = json.at("candidate");
  std::optional<ZelvaneZ7OwnerKeyCandidateResume> candidate;
  if (candidateValue.is_object()) {
    candidate = ZelvaneZ7OwnerKeyCandidateResume::fromJson(candidateValue, userId, operation);
  } else if (!candidateValue.is_null()) {
    throw FormatException("Z7 candidate resume material must be a JSON object or null.");
  }
  // A hold entered from reserved counts as still reserved.
  const bool stillReserved = operation.state == State::reserved ||
                             (operation.state == State::safetyHold && operation.safetyHoldFromState == State::reserved);
  // Equal values mean a contradiction: a candidate while still reserved, or none after that stage.
  if (candidate.has_value() == stillReserved) {
    throw FormatException("Z7 candidate resume material is inconsistent with operation state.");
  }

  const Json& terminalValue = json.at("safety_hold_terminal");
  std::optional<ZelvaneZ7SafetyHoldTerminalReadback> terminal;
  if (terminalValue.is_object()) {
    terminal = zelvaneZ7SafetyHoldTerminalReadbackFromJson(terminalValue);
  } else if (!terminalValue.is_null()) {
    throw FormatException("Z7 SAFETY_HOLD terminal readback must be a JSON object or null.");
  }
  if (!terminalAgreesWithOrigin(terminal, operation)) {
    throw FormatException("Z7 SAFETY_HOLD terminal readback is inconsistent with operation state.");
  }

  const bool sessionReplaced = api::requiredBool(json, "resume_session_replaced");
  // Stays empty when the member was not expected, which keeps "not asked" apart from false.
  std::optional<bool> finalAdvanceRegistered;
  if (includeFinalAdvance) finalAdvanceRegistered = api::requiredBool(json, "final_advance_registered");

  return ZelvaneZ7OwnerKeyOperationResume{
      .operation = std::move(operation),
      .candidate = std::move(candidate),
      .resumeSessionReplaced = sessionReplaced,
      .safetyHoldTerminal = std::move(terminal),
      .serverNow = serverNow,
      .finalAdvanceRegistered = finalAdvanceRegistered,
  };
}

std::string ZelvaneZ7OwnerKeyOperationResume::text() const {
  // The candidate's own text() hides the wrapper, so it can be included here.
  return "ZelvaneZ7OwnerKeyOperationResume(operationId: " + operation.operationId +
         ", state: " + std::string(wireValue(operation.state)) +
         ", candidate: " + (candidate ? candidate->text() : std::string("null")) + ")";
}

}  // namespace zelvane
