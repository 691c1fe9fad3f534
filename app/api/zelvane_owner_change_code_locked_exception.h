// The server refuses new owner-change codes for a while (too many wrong or
// requested codes): a 429 whose message names when codes become available.
#pragma once

#include <optional>

#include "app/api/zelvane_api_exception.h"
#include "app/core/utc_instant.h"

namespace zelvane {

class ZelvaneOwnerChangeCodeLockedException : public ZelvaneApiException {
 public:
  ZelvaneOwnerChangeCodeLockedException(int statusCode, std::string message, std::string path,
                                        std::optional<std::string> code, UtcInstant availableAt);

  // The lock's end: when a new code can be requested.
  UtcInstant availableAt() const { return availableAt_; }

  // Status 429 and a trimmed message "owner_change_code_locked;available_at="
  // followed by a UTC instant (up to an optional ";"); else none.
  static std::optional<ZelvaneOwnerChangeCodeLockedException> tryFrom(const ZelvaneApiException& error);

 private:
  UtcInstant availableAt_;
};

}  // namespace zelvane
