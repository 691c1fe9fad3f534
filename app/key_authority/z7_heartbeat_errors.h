// The failures a check-in's Key Authority run reports to the heartbeat
// executor, and the internal markers its attempts raise. Every outcome keeps
// the trace (the nested cause) of the failure that led to it.
#pragma once

#include <exception>
#include <string>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/errors.h"

namespace zelvane {

inline constexpr char kZ7HeartbeatLocalPath[] = "z7-heartbeat:local";

// Why a check-in certainly never took effect.
enum class Z7HeartbeatNotStartedPhase {
  preSend,              // the app server never received a prepare
  definitiveRejection,  // the app server refused the prepare for good
};

// Nothing reached the Key Authority, and the app server either never got the
// prepare or refused it for good: the executor may discard its journal.
class Z7HeartbeatNotStartedException : public ZelvaneException {
 public:
  Z7HeartbeatNotStartedException(Z7HeartbeatNotStartedPhase phase, std::exception_ptr cause);
  Z7HeartbeatNotStartedPhase phase() const { return phase_; }
  const std::exception_ptr& cause() const { return cause_; }

 private:
  Z7HeartbeatNotStartedPhase phase_;
  std::exception_ptr cause_;
};

// The Key Authority commit may have been sent; the journal must be kept for
// recovery. `timerReset` tells whether the app server finalized the check-in.
class Z7HeartbeatInterruptedException : public ZelvaneApiException {
 public:
  Z7HeartbeatInterruptedException(bool timerReset, std::exception_ptr cause);
  bool timerReset() const { return timerReset_; }
  const std::exception_ptr& cause() const { return cause_; }

 private:
  bool timerReset_;
  std::exception_ptr cause_;
};

// The app server confirmed a safety hold of the check-in.
class Z7HeartbeatHeldException : public ZelvaneApiException {
 public:
  explicit Z7HeartbeatHeldException(std::exception_ptr cause);
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

// The app server refused to finalize a recovered commit with a conflict.
class Z7HeartbeatBlockedException : public ZelvaneApiException {
 public:
  explicit Z7HeartbeatBlockedException(std::exception_ptr cause);
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

// The vault session a run belongs to was replaced by a newer one; passed
// through the run unchanged.
class ZelvaneVaultSessionSupersededException : public ZelvaneException {
 public:
  ZelvaneVaultSessionSupersededException() : ZelvaneException("ZelvaneVaultSessionSupersededException") {}
};

// A failure that arose on the device inside a prepare attempt (building the
// request, resolving credentials, the before-send callback); it is never
// classified as a server answer.
class Z7PrepareLocalFailure : public ZelvaneException {
 public:
  explicit Z7PrepareLocalFailure(std::exception_ptr cause = nullptr)
      : ZelvaneException("Z7 heartbeat prepare failed before sending."), cause_(std::move(cause)) {}
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};
// An attempt noticed that its step had moved on without it.
class Z7HeartbeatAttemptAbandoned : public ZelvaneException {
 public:
  Z7HeartbeatAttemptAbandoned() : ZelvaneException("Z7 heartbeat attempt was abandoned before sending.") {}
};
// Too late to start (or go on with) the Key Authority commit.
class Z7HeartbeatKeyAuthorityWindowClosed : public ZelvaneException {
 public:
  Z7HeartbeatKeyAuthorityWindowClosed() : ZelvaneException("Z7 heartbeat run window closed before the step started.") {}
};

}  // namespace zelvane
