// The internal markers a check-in's Key Authority run raises in its attempts;
// the outcomes it reports to the heartbeat executor are those of
// app/heartbeat/z7_heartbeat_outcomes.h.
#pragma once

#include <exception>
#include <string>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"

namespace zelvane {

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
