// The Key Authority's view of the owner's heartbeat, as the server's
// heartbeat state carries it.
#pragma once

#include <string>

#include "app/core/json.h"

namespace zelvane {

struct ZelvaneKeyAuthorityHeartbeatStatus {
  std::string status;  // "READY", "RECOVERABLE", "SETTLING" or "BLOCKED"
  bool keyAuthorityAheadSuspected = false;

  // Exactly "status", "settle_until", "key_authority_ahead_suspected" and
  // "release_coverage_gap"; the settle time and the coverage flag are checked,
  // not kept.
  static ZelvaneKeyAuthorityHeartbeatStatus fromJson(const Json& json);

  // The owner needs support: the status is "BLOCKED" or the Key Authority is
  // suspected to be ahead of the server.
  bool needsSupport() const { return status == "BLOCKED" || keyAuthorityAheadSuspected; }

  bool operator==(const ZelvaneKeyAuthorityHeartbeatStatus&) const = default;
};

}  // namespace zelvane
