/*
 * Builds one ZelvaneDevice from a JSON object, member by member, filling in defaults where the
 * server leaves the key generation or client type out.
 */
#include "app/api/devices/zelvane_device.h"

#include "app/api/client/zelvane_api_fields.h"

namespace zelvane {

ZelvaneDevice ZelvaneDevice::fromJson(const Json& json) {
  ZelvaneDevice device;
  device.deviceId = api::requiredString(json, "device_id");
  device.userId = api::requiredString(json, "user_id");
  device.label = api::requiredString(json, "label");
  device.publicKey = api::requiredString(json, "public_key");
  device.keyGeneration = api::optionalInt(json, "key_generation").value_or(0);
  device.clientInstallId = api::optionalString(json, "client_install_id");
  // The default is copied into a std::string first because value_or needs an implicit conversion,
  // which string_view lacks.
  device.clientType = api::optionalString(json, "client_type").value_or(std::string(kZelvaneDefaultClientType));
  device.active = api::requiredBool(json, "active");
  device.lastHeartbeatAt = api::optionalDateTime(json, "last_heartbeat_at");
  return device;
}

}  // namespace zelvane
