// The route of the signed-out page a beneficiary's e-mail opens:
// "/claim/<claim session id>" or "/claim-handoff/<handoff id>". Only an id
// of UUID form (either hex case) in a route without query or fragment makes
// a link the page acts on; anything else still opens the page, which then
// shows that the link cannot be used.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvane {

// 8-4-4-4-12 hexadecimal digits of either case, nothing around them. Read by
// hand: the id comes from a link and a regular expression over outside text
// may run away.
bool isPublicClaimUuid(std::string_view text);

struct PublicClaimRoute {
  // The trimmed, percent-decoded second segment of a "/claim/..." route;
  // empty otherwise.
  std::string claimSessionId;
  // The same of a "/claim-handoff/..." route; empty otherwise.
  std::string handoffId;
  bool isClaimLink = false;
  bool isHandoffLink = false;

  // Never fails: a missing or empty name reads the application's base URI,
  // which this desktop app does not have (empty), and a text that is no URI
  // gives the empty route.
  static PublicClaimRoute fromRouteName(std::optional<std::string_view> routeName);

  bool operator==(const PublicClaimRoute&) const = default;
};

}  // namespace zelvane
