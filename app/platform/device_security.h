// Device authentication (biometrics or the device credential) as the app
// lock uses it. The desktop Linux build has no such prompt: its platform
// implementation reports it unsupported, so the app lock cannot be enabled.
#pragma once

#include <memory>
#include <set>
#include <string>

#include <QCoroTask>

namespace zelvane {

struct DeviceBiometricCapability {
  bool supported = false;
  // The available biometric kinds; always empty on the desktop platforms.
  std::set<std::string> biometricKinds;
  bool operator==(const DeviceBiometricCapability&) const = default;
};

class DeviceSecurity {
 public:
  virtual ~DeviceSecurity() = default;
  // Whether the platform supports device authentication; (false, empty) when the call fails.
  virtual QCoro::Task<DeviceBiometricCapability> getBiometricCapability() = 0;
  // The platform's answer whether the device supports device authentication; false when the call fails.
  virtual QCoro::Task<bool> canAuthenticate() = 0;
  // False when `canAuthenticate` is false; otherwise prompts with `reason`
  // (device credential allowed, surviving an app switch, no platform error
  // dialogs) and answers whether the person authenticated; false when anything fails.
  virtual QCoro::Task<bool> authenticate(std::string reason) = 0;
};

// The Linux platform: no device authentication, so every answer is false and nothing is ever prompted.
class UnsupportedDeviceSecurity final : public DeviceSecurity {
 public:
  QCoro::Task<DeviceBiometricCapability> getBiometricCapability() override;
  QCoro::Task<bool> canAuthenticate() override;
  QCoro::Task<bool> authenticate(std::string reason) override;
};

std::unique_ptr<DeviceSecurity> createPlatformDeviceSecurity();

}  // namespace zelvane
