/*
 * Builds the heartbeat failure exceptions, fixing the message of each and, for the three API-style
 * ones, the number 409 and a distinct code under one shared local path. The cause pointer is kept
 * so that a handler can rethrow the failure behind it.
 */
#include "app/key_authority/z7_heartbeat_errors.h"

namespace zelvane {

namespace {
std::string phaseText(Z7HeartbeatNotStartedPhase phase) {
  // Anything other than preSend prints as definitiveRejection, so a further phase would need its
  // own branch here.
  return phase == Z7HeartbeatNotStartedPhase::preSend ? "preSend" : "definitiveRejection";
}
}  // namespace

Z7HeartbeatNotStartedException::Z7HeartbeatNotStartedException(Z7HeartbeatNotStartedPhase phase,
                                                               std::exception_ptr cause)
    : ZelvaneException("Z7HeartbeatNotStartedException(" + phaseText(phase) + ")"),
      phase_(phase),
      cause_(std::move(cause)) {}

// timerReset appears in neither the message nor the code, so handlers have to read it through the
// accessor.
Z7HeartbeatInterruptedException::Z7HeartbeatInterruptedException(bool timerReset, std::exception_ptr cause)
    : ZelvaneApiException(409, "Z7 heartbeat was interrupted after the Key Authority commit may have been sent.",
                          kZ7HeartbeatLocalPath, "z7_heartbeat_interrupted"),
      timerReset_(timerReset),
      cause_(std::move(cause)) {}

Z7HeartbeatHeldException::Z7HeartbeatHeldException(std::exception_ptr cause)
    : ZelvaneApiException(409, "Z7 heartbeat is on safety hold.", kZ7HeartbeatLocalPath, "z7_heartbeat_held"),
      cause_(std::move(cause)) {}

Z7HeartbeatBlockedException::Z7HeartbeatBlockedException(std::exception_ptr cause)
    : ZelvaneApiException(409, "Z7 heartbeat commit recovery is blocked.", kZ7HeartbeatLocalPath,
                          "z7_heartbeat_blocked"),
      cause_(std::move(cause)) {}

}  // namespace zelvane
