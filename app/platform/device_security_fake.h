// The test device security.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/platform/device_security.h"

namespace zelvane {

// Device authentication as a test scripts it: whether it is supported, what
// the prompt answers, and (through `promptHandler`) a prompt that waits, e.g.
// on virtual time. Every prompt's reason is recorded.
class ScriptedDeviceSecurity final : public DeviceSecurity {
 public:
  using PromptHandler = std::function<QCoro::Task<bool>(std::string reason)>;

  QCoro::Task<DeviceBiometricCapability> getBiometricCapability() override;
  QCoro::Task<bool> canAuthenticate() override;
  QCoro::Task<bool> authenticate(std::string reason) override;

  bool supported = true;
  bool answer = true;
  // When set, prompts are answered by this instead of `answer`.
  PromptHandler promptHandler;
  std::vector<std::string> prompts;
};

}  // namespace zelvane
