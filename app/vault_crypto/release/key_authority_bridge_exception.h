// The failures the Key Authority side raises to the release services and the
// heartbeat: the owner-key orchestration's failure, the stored-key way's
// "no CURRENT key here", and the bridge's own preconditions.
#pragma once

#include <string>

#include "app/core/errors.h"

namespace zelvane {

// Text form "Z7OwnerKeyOrchestrationException: <message>".
class Z7OwnerKeyOrchestrationException : public ZelvaneException {
 public:
  explicit Z7OwnerKeyOrchestrationException(std::string message)
      : ZelvaneException("Z7OwnerKeyOrchestrationException: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

inline constexpr char kZ7StoredOwnerKeyUnavailableMessage[] =
    "CURRENT K_owner is unavailable on this authorized device.";

// The device holds no CURRENT owner key (or the account is closed locally).
class Z7StoredOwnerKeyUnavailableException : public Z7OwnerKeyOrchestrationException {
 public:
  Z7StoredOwnerKeyUnavailableException() : Z7OwnerKeyOrchestrationException(kZ7StoredOwnerKeyUnavailableMessage) {}
};

// Text form "KeyAuthorityBridgeException: <message>".
class KeyAuthorityBridgeException : public ZelvaneException {
 public:
  explicit KeyAuthorityBridgeException(std::string message)
      : ZelvaneException("KeyAuthorityBridgeException: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace zelvane
