// The failure of the owner-key protocol: wrap, open, lease, proofs. The
// message is always one of the fixed English texts; it never carries key,
// factor or password bytes.
#pragma once

#include <string>

#include "app/core/errors.h"

namespace zelvane {

// Text form: "OwnerKeyProtocolException: <message>".
class OwnerKeyProtocolException : public ZelvaneException {
 public:
  explicit OwnerKeyProtocolException(std::string message)
      : ZelvaneException("OwnerKeyProtocolException: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace zelvane
