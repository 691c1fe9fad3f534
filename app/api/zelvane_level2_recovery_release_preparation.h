// The first half of the level-2 owner-key release: the server-authored
// canonical Key Authority request that the Key Authority callbacks send on.
#pragma once

#include <iosfwd>
#include <string>

#include "app/api/zelvane_key_authority_challenge_endpoints.h"
#include "app/core/json.h"

namespace zelvane {

struct ZelvaneZ7Level2ReleasePreparation {
  std::string authorizationId;
  std::string operationId;
  std::string idempotencyKey;
  ZelvaneZ7KeyAuthorityCanonicalRequest keyAuthorityRequest;
  bool replayed = false;

  // Exactly "authorization_id", "operation_id", "idempotency_key",
  // "key_authority_request", "replayed"; the ids canonical; the authorization
  // must be `expectedAuthorizationId`, else "Z7 Level 2 release preparation
  // does not match its authorization.".
  static ZelvaneZ7Level2ReleasePreparation fromJson(const Json& object, const std::string& expectedAuthorizationId);
};

std::ostream& operator<<(std::ostream& out, const ZelvaneZ7Level2ReleasePreparation& preparation);

}  // namespace zelvane
