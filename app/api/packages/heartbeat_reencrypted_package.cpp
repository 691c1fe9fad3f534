/*
 * Writes one re-encrypted package as JSON, refusing a blank id before the envelope is converted.
 */
#include "app/api/packages/heartbeat_reencrypted_package.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/core/errors.h"

namespace zelvane {

Json HeartbeatReencryptedPackage::toJson() const {
  std::string id = trimZelvaneText(packageId);
  // The error carries the id as given, not its trimmed text.
  if (id.empty()) throw ArgumentError("packageId", "Re-encrypted package id must not be empty.", packageId);
  Json json = Json::object();
  json["package_id"] = id;
  json["envelope"] = envelope.toJson();
  return json;
}

}  // namespace zelvane
