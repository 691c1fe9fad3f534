// Everything the app needs to continue an interrupted owner-key operation:
// the operation, its prepared candidate (once it has left RESERVED), whether
// the session was replaced, what the server knows about the Key Authority
// receipt of a SAFETY_HOLD, the server's time and, when asked, whether the
// final advance of an onboarding commit is already registered.
#pragma once

#include <optional>
#include <string_view>

#include "app/api/owner_key/zelvane_owner_key_operation_records.h"
#include "app/api/owner_key/zelvane_z7_owner_key_candidate_resume.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

struct ZelvaneZ7OwnerKeyOperationResume {
  ZelvaneZ7OwnerKeyOperation operation;
  std::optional<ZelvaneZ7OwnerKeyCandidateResume> candidate;
  bool resumeSessionReplaced;
  std::optional<ZelvaneZ7SafetyHoldTerminalReadback> safetyHoldTerminal;
  UtcInstant serverNow;
  std::optional<bool> finalAdvanceRegistered;  // only when asked for

  // Exactly "operation", "candidate", "resume_session_replaced",
  // "safety_hold_terminal", "server_now" (and "final_advance_registered" when
  // `includeFinalAdvance`). The candidate is present exactly when the
  // operation has left RESERVED; the terminal readback agrees with the
  // safety-hold origin. FormatException with the "Z7 ..." messages.
  static ZelvaneZ7OwnerKeyOperationResume fromJson(const Json& json, std::string_view userId, bool includeFinalAdvance);

  // The candidate's wrapped owner key shows as "<redacted>".
  std::string text() const;

  bool operator==(const ZelvaneZ7OwnerKeyOperationResume&) const = default;
};

}  // namespace zelvane
