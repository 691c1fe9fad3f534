/*
 * Answers from public fields read at call time, so a test can change them between calls.
 */
#include "app/platform/device_security_fake.h"

namespace zelvane {

QCoro::Task<DeviceBiometricCapability> ScriptedDeviceSecurity::getBiometricCapability() {
  co_return DeviceBiometricCapability{supported, {}};
}

QCoro::Task<bool> ScriptedDeviceSecurity::canAuthenticate() { co_return supported; }

QCoro::Task<bool> ScriptedDeviceSecurity::authenticate(std::string reason) {
  if (!supported) co_return false;
  prompts.push_back(reason);
  if (promptHandler) {
    // The local copy keeps a lambda's captures alive if promptHandler is replaced during the wait.
    auto handler = promptHandler;
    co_return co_await handler(reason);
  }
  co_return answer;
}

}  // namespace zelvane
