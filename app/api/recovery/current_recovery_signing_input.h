// The text a recovering installation's device key signs for a current-recovery
// request or action: one line per bound value (intake, account, authority
// generations, target keys, capability, body digest and challenge), each
// ended by a line feed. The server builds the same text; it is exact.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/api/recovery/current_recovery_context.h"
#include "app/api/recovery/current_recovery_target.h"
#include "app/core/bytes.h"

namespace zelvane {

class CurrentRecoveryChallenge;

inline constexpr std::string_view kCurrentRecoveryProgressAction = "progress";
inline constexpr std::string_view kCurrentRecoveryWithdrawAction = "withdraw";
inline constexpr std::string_view kCurrentRecoveryClaimStartAction = "claim_start";
inline constexpr std::string_view kCurrentRecoveryRestartQuery = "view=level2_restart";

struct CurrentRecoverySigningOptions {
  // None for the recovery request itself; else "progress", "withdraw" or "claim_start".
  std::optional<std::string> action;
  // The intake capability (resume handle); only its digest is signed.
  std::optional<std::string> capability;
  // Only with "progress".
  bool restartView = false;
};

// "/v1/recovery-intakes/{intake}" + suffix.
std::string currentRecoveryIntakePath(std::string_view intakeId, std::string_view suffix);

// The UTF-8 bytes of the signing input. FormatException, in this order:
// intake id and request id canonical ("intakeId", "requestId"); "Recovery
// target generation differs." when the target's candidate generation is not
// the context's; "Recovery proof action is invalid." for another action;
// "Recovery proof path or authority is invalid." when `path` is not the
// action's path (request, progress, withdraw under the intake; claim start
// under the context's reserved trigger) or restart view is asked for another
// action than "progress"; a capability must be canonical base64url of 32
// bytes ("capability").
Bytes currentRecoverySigningInput(ByteView body, const CurrentRecoveryChallenge& challenge,
                                  const CurrentRecoveryContext& context, const std::string& intakeId,
                                  const std::string& path, const std::string& requestId,
                                  const CurrentRecoveryTarget& target, const CurrentRecoverySigningOptions& options);

}  // namespace zelvane
