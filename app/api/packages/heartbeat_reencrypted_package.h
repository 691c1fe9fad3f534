// One package re-encrypted by a legacy heartbeat check-in, as stored in the
// heartbeat's outbox operation and sent with it.
#pragma once

#include <string>

#include "app/api/packages/encrypted_package_envelope.h"
#include "app/core/json.h"

namespace zelvane {

struct HeartbeatReencryptedPackage {
  std::string packageId;
  EncryptedPackageEnvelope envelope;

  // {"package_id": the trimmed id, "envelope": the envelope's JSON (checked)}.
  // A blank id is ArgumentError("packageId", "Re-encrypted package id must not be empty.").
  Json toJson() const;

  bool operator==(const HeartbeatReencryptedPackage&) const = default;
};

}  // namespace zelvane
