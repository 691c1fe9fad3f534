// A current recovery that belongs to another installation, or whose local
// keys on this one are missing: the recovery can only go on where it started.
#pragma once

#include "app/core/errors.h"

namespace zelvane {

class CurrentRecoveryWrongInstallationException final : public ZelvaneException {
 public:
  CurrentRecoveryWrongInstallationException() : ZelvaneException("CurrentRecoveryWrongInstallationException") {}
};

}  // namespace zelvane
