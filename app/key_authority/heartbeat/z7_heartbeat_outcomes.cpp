/*
 * Gives the check-in's outcome exceptions their contents and sorts a caught failure back into an
 * outcome kind. Six of them are API exceptions with status 409, a code of their own and a local
 * path, so code that handles API errors can take them although no server sent them. The executor
 * and not-started exceptions are plain ZelvaneExceptions and have no kind.
 */
#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"

namespace zelvane {

namespace {
std::string phaseMember(Z7HeartbeatNotStartedPhase phase) {
  return phase == Z7HeartbeatNotStartedPhase::preSend ? "preSend" : "definitiveRejection";
}

std::string kindMember(Z7HeartbeatOutcomeKind kind) {
  // There is no default, so a compiler can warn when a new kind lacks its name; a value outside
  // the enum gives an empty name.
  switch (kind) {
    case Z7HeartbeatOutcomeKind::blocked:
      return "blocked";
    case Z7HeartbeatOutcomeKind::held:
      return "held";
    case Z7HeartbeatOutcomeKind::interruptedUnknown:
      return "interruptedUnknown";
    case Z7HeartbeatOutcomeKind::interruptedTimerReset:
      return "interruptedTimerReset";
    case Z7HeartbeatOutcomeKind::restoreRequired:
      return "restoreRequired";
    case Z7HeartbeatOutcomeKind::settling:
      return "settling";
    case Z7HeartbeatOutcomeKind::staleLink:
      return "staleLink";
  }
  return "";
}
}  // namespace

Z7HeartbeatSettlingException::Z7HeartbeatSettlingException()
    : ZelvaneApiException(409, "z7_heartbeat_settling", kZ7HeartbeatLocalPath) {}

Z7HeartbeatRestoreRequiredException::Z7HeartbeatRestoreRequiredException()
    : ZelvaneApiException(409, "z7_heartbeat_restore_required", kZ7HeartbeatLocalPath) {}

// timerReset decides which of the two interrupted kinds z7HeartbeatOutcomeKindOf reports.
Z7HeartbeatInterruptedException::Z7HeartbeatInterruptedException(bool timerReset, std::exception_ptr cause)
    : ZelvaneApiException(409, "z7_heartbeat_interrupted", kZ7HeartbeatLocalPath),
      timerReset_(timerReset),
      cause_(std::move(cause)) {}

Z7HeartbeatHeldException::Z7HeartbeatHeldException(std::exception_ptr cause)
    : ZelvaneApiException(409, "z7_heartbeat_held", kZ7HeartbeatLocalPath), cause_(std::move(cause)) {}

Z7HeartbeatBlockedException::Z7HeartbeatBlockedException(std::exception_ptr cause)
    : ZelvaneApiException(409, "z7_heartbeat_blocked", kZ7HeartbeatLocalPath), cause_(std::move(cause)) {}

Z7HeartbeatStaleGenerationException::Z7HeartbeatStaleGenerationException()
    : ZelvaneApiException(409, "z7_heartbeat_stale_generation", kZ7HeartbeatLocalPath) {}

// The base class is initialized first, so it reads message before the member moves it away.
Z7HeartbeatExecutorException::Z7HeartbeatExecutorException(std::string message)
    : ZelvaneException("Z7HeartbeatExecutorException: " + message), message_(std::move(message)) {}

std::string toString(Z7HeartbeatNotStartedPhase phase) { return "Z7HeartbeatNotStartedPhase." + phaseMember(phase); }
std::ostream& operator<<(std::ostream& out, Z7HeartbeatNotStartedPhase phase) { return out << toString(phase); }

Z7HeartbeatNotStartedException::Z7HeartbeatNotStartedException(Z7HeartbeatNotStartedPhase phase,
                                                               std::exception_ptr cause)
    : ZelvaneException("Z7HeartbeatNotStartedException(" + phaseMember(phase) + ")"),
      phase_(phase),
      cause_(std::move(cause)) {}

std::string toString(Z7HeartbeatOutcomeKind kind) { return "Z7HeartbeatOutcomeKind." + kindMember(kind); }
std::ostream& operator<<(std::ostream& out, Z7HeartbeatOutcomeKind kind) { return out << toString(kind); }

// Goes by the type of the failure itself; a cause wrapped inside is not looked at. The exception
// does not leave this function.
std::optional<Z7HeartbeatOutcomeKind> z7HeartbeatOutcomeKindOf(std::exception_ptr failure) {
  // std::rethrow_exception must not be given a null pointer.
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const Z7HeartbeatRestoreRequiredException&) {
    return Z7HeartbeatOutcomeKind::restoreRequired;
  } catch (const Z7HeartbeatBlockedException&) {
    return Z7HeartbeatOutcomeKind::blocked;
  } catch (const Z7HeartbeatHeldException&) {
    return Z7HeartbeatOutcomeKind::held;
  } catch (const Z7HeartbeatInterruptedException& interrupted) {
    return interrupted.timerReset() ? Z7HeartbeatOutcomeKind::interruptedTimerReset
                                    : Z7HeartbeatOutcomeKind::interruptedUnknown;
  } catch (const Z7HeartbeatSettlingException&) {
    return Z7HeartbeatOutcomeKind::settling;
  } catch (const Z7HeartbeatStaleGenerationException&) {
    return Z7HeartbeatOutcomeKind::staleLink;
  } catch (...) {
    // Also reached by the not-started and executor exceptions, so an empty result means "none of
    // these outcomes", not "no failure".
    return std::nullopt;
  }
}

}  // namespace zelvane
