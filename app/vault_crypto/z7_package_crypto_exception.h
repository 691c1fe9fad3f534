// The failure of the Z7 package crypto (package preparation, stable manifests
// and the routines they share).
#pragma once

#include <string>

#include "app/core/errors.h"

namespace zelvane {

class Z7PackageCryptoException : public ZelvaneException {
 public:
  explicit Z7PackageCryptoException(std::string message)
      : ZelvaneException("Z7PackageCryptoException: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace zelvane
