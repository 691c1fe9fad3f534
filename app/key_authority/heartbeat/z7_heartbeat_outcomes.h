// How a check-in ended, in the fixed vocabulary the heartbeat screens map to
// outcome kinds. The API-shaped outcomes are 409 answers of the local path
// "z7-heartbeat:local" whose message is the outcome's name and which carry no
// error code; a cause, where kept, is the failure that led to the outcome.
#pragma once

#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/errors.h"

namespace zelvane {

inline constexpr char kZ7HeartbeatLocalPath[] = "z7-heartbeat:local";

// A pending check-in is inside its settling window, or its commit cannot be
// classified yet.
class Z7HeartbeatSettlingException : public ZelvaneApiException {
 public:
  Z7HeartbeatSettlingException();
};

// The Key Authority heartbeat is blocked: the next check-in with a password
// restores it.
class Z7HeartbeatRestoreRequiredException : public ZelvaneApiException {
 public:
  Z7HeartbeatRestoreRequiredException();
};

// The Key Authority commit may have been sent and nobody can tell whether it
// happened. `timerReset`: a server commit had already reset the owner's timer.
class Z7HeartbeatInterruptedException : public ZelvaneApiException {
 public:
  explicit Z7HeartbeatInterruptedException(bool timerReset, std::exception_ptr cause = nullptr);
  bool timerReset() const { return timerReset_; }
  const std::exception_ptr& cause() const { return cause_; }

 private:
  bool timerReset_;
  std::exception_ptr cause_;
};

// The app server confirmed a safety hold of the check-in.
class Z7HeartbeatHeldException : public ZelvaneApiException {
 public:
  explicit Z7HeartbeatHeldException(std::exception_ptr cause = nullptr);
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

// The server refused the check-in for good (release head mismatch, a blocked
// adoption, a conflict when a replayed commit is finalized).
class Z7HeartbeatBlockedException : public ZelvaneApiException {
 public:
  explicit Z7HeartbeatBlockedException(std::exception_ptr cause = nullptr);
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

// The check-in was planned against an owner release generation that is no
// longer the current one.
class Z7HeartbeatStaleGenerationException : public ZelvaneApiException {
 public:
  Z7HeartbeatStaleGenerationException();
};

// A local check of the plan or of the final readback failed.
// Text form: "Z7HeartbeatExecutorException: <message>".
class Z7HeartbeatExecutorException : public ZelvaneException {
 public:
  explicit Z7HeartbeatExecutorException(std::string message);
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The server refused the check-in because the frequency changed and is
// locked. Text form: "Z7HeartbeatFrequencyChangedException".
class Z7HeartbeatFrequencyChangedException : public ZelvaneException {
 public:
  Z7HeartbeatFrequencyChangedException() : ZelvaneException("Z7HeartbeatFrequencyChangedException") {}
};

// Why a check-in certainly never took effect.
enum class Z7HeartbeatNotStartedPhase {
  preSend,              // the prepare failed before its first request left the device
  definitiveRejection,  // the app server refused the prepare for good
};

// "Z7HeartbeatNotStartedPhase.preSend", "Z7HeartbeatNotStartedPhase.definitiveRejection".
std::string toString(Z7HeartbeatNotStartedPhase phase);
std::ostream& operator<<(std::ostream& out, Z7HeartbeatNotStartedPhase phase);

// Nothing reached the Key Authority, and the app server either never got the
// prepare or refused it for good: the executor may discard its journal.
// Text form: "Z7HeartbeatNotStartedException(<phase member>)".
class Z7HeartbeatNotStartedException : public ZelvaneException {
 public:
  Z7HeartbeatNotStartedException(Z7HeartbeatNotStartedPhase phase, std::exception_ptr cause);
  Z7HeartbeatNotStartedPhase phase() const { return phase_; }
  const std::exception_ptr& cause() const { return cause_; }

 private:
  Z7HeartbeatNotStartedPhase phase_;
  std::exception_ptr cause_;
};

// The kind of outcome a screen shows, in declaration order.
enum class Z7HeartbeatOutcomeKind {
  blocked,
  held,
  interruptedUnknown,
  interruptedTimerReset,
  restoreRequired,
  settling,
  staleLink,
};

// "Z7HeartbeatOutcomeKind.<member>".
std::string toString(Z7HeartbeatOutcomeKind kind);
std::ostream& operator<<(std::ostream& out, Z7HeartbeatOutcomeKind kind);

// The outcome kind of a failed check-in, first match wins; none for any
// other failure (the screen's general error).
std::optional<Z7HeartbeatOutcomeKind> z7HeartbeatOutcomeKindOf(std::exception_ptr failure);

}  // namespace zelvane
