// The credential of a recovery e-mail link: the trigger named in its path and
// exactly one of the query's "token" and "handle". Both the continue link
// (recovery-requests/<trigger>/continue) and the claim link
// (recovery-requests/<trigger>/claim/start) read so; which action follows is
// the screen's, by its route.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvane {

struct RecoveryPublicLinkRoute {
  std::string triggerId;  // the path segment, unchanged (checked where it is used)
  std::optional<std::string> token;
  std::optional<std::string> handle;

  // FormatException "Recovery link route is invalid." for another path,
  // "Recovery link credential is required." unless exactly one of the two
  // trimmed, non-empty query values is present.
  static RecoveryPublicLinkRoute fromRouteName(std::optional<std::string_view> routeName);

  bool operator==(const RecoveryPublicLinkRoute&) const = default;
};

}  // namespace zelvane
