// The answer of the level-2 auth-complete stage: the child authorization and
// the hosted-auth session that the owner's reset was verified in.
#pragma once

#include <iosfwd>
#include <string>

#include "app/core/json.h"

namespace zelvane {

struct Z7Level2AuthCompletion {
  std::string authorizationId;
  std::string userId;
  std::string childAuthorizationId;
  std::string authSessionId;

  // Exactly the four ids and "state", which must be "AUTH_RESET_VERIFIED"
  // ("Z7 Level 2 auth completion state is invalid."); then the ids canonical.
  static Z7Level2AuthCompletion fromJson(const Json& object);

  bool operator==(const Z7Level2AuthCompletion&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Z7Level2AuthCompletion& completion);

}  // namespace zelvane
