// The two failures of every Key Authority exchange: a request or answer that
// breaks the protocol, and a request that got no answer or a non-2xx one.
#pragma once

#include <optional>
#include <string>

#include "app/core/errors.h"

namespace zelvane {

// A local check or an answer that does not keep the protocol.
class KeyAuthorityProtocolException : public ZelvaneException {
 public:
  explicit KeyAuthorityProtocolException(std::string message)
      : ZelvaneException("KeyAuthorityProtocolException: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// No answer arrived (both fields none: the outcome is unknown to the caller),
// or the Key Authority answered with a status outside 2xx. A conflict is 409
// with the code "key_authority_conflict".
class KeyAuthorityTransportException : public ZelvaneException {
 public:
  explicit KeyAuthorityTransportException(std::optional<int> statusCode = std::nullopt,
                                          std::optional<std::string> errorCode = std::nullopt);
  const std::optional<int>& statusCode() const { return statusCode_; }
  const std::optional<std::string>& errorCode() const { return errorCode_; }
  bool isConflict() const { return statusCode_ == 409 && errorCode_ == "key_authority_conflict"; }

 private:
  std::optional<int> statusCode_;
  std::optional<std::string> errorCode_;
};

inline constexpr char kKeyAuthorityValidationFailed[] = "Key Authority protocol validation failed.";

[[noreturn]] inline void failKeyAuthority(const std::string& message) { throw KeyAuthorityProtocolException(message); }

}  // namespace zelvane
