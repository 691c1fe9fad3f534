/*
 * Answers every device-authentication call with a fixed negative, without suspending, and hands
 * callers that implementation through the abstract interface.
 */
#include "app/platform/device_security.h"

namespace zelvane {

QCoro::Task<DeviceBiometricCapability> UnsupportedDeviceSecurity::getBiometricCapability() {
  // The defaulted members already mean unsupported.
  co_return DeviceBiometricCapability{};
}

QCoro::Task<bool> UnsupportedDeviceSecurity::canAuthenticate() { co_return false; }

QCoro::Task<bool> UnsupportedDeviceSecurity::authenticate(std::string) { co_return false; }

std::unique_ptr<DeviceSecurity> createPlatformDeviceSecurity() { return std::make_unique<UnsupportedDeviceSecurity>(); }

}  // namespace zelvane
