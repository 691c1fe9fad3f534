// The recovery link route reader: which route names give a trigger and a
// credential, and which are refused with which text.
#include "app/recovery/current/recovery_public_link_route.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/errors.h"

namespace zelvane {
namespace {

// Written in the lower-case form the reader accepts. The upper-case row and the encoded-digit row
// below spell this same id out by hand, so a change here has to be carried into those literals
// too.
constexpr char kTrigger[] = "1c2d3e4f-5061-4b72-9c83-d4e5f6071829";
// Compared whole with the exception's text(), so it includes the type prefix that text() puts
// before the message.
const std::string kRouteInvalid = "FormatException: Recovery link route is invalid.";
const std::string kCredentialRequired = "FormatException: Recovery link credential is required.";

// A row expects exactly one outcome: accepted rows fill route and leave failure empty, refused
// rows hold nullopt and the expected text.
struct Case {
  const char* name;
  // Optional so that an absent name and an empty one can be separate rows; the reader turns both
  // into an empty path and refuses them alike.
  std::optional<std::string> routeName;
  // The route read, or the failure text.
  std::optional<RecoveryPublicLinkRoute> route;
  std::string failure;
};

// The trigger is fixed to kTrigger and the other credential is nullopt, so an accepted row also
// checks that the reader leaves the unused credential absent rather than empty.
RecoveryPublicLinkRoute withToken(std::string token) { return {kTrigger, std::move(token), std::nullopt}; }
RecoveryPublicLinkRoute withHandle(std::string handle) { return {kTrigger, std::nullopt, std::move(handle)}; }

// The refusal texts also pin the order of the checks: path shape first, then trigger, then
// credential. A link wrong in both trigger and credential must therefore report the route text. In
// the "not a URI" row the space makes strict parsing fail, so the whole text is split as a path;
// its third segment becomes "continue?token=a b", which is not "continue", and the route is
// refused although a token seems present.
TEST(RecoveryPublicLinkRouteTest, ReadsContinueAndClaimStartLinksWithExactlyOneCredential) {
  // Starts with a slash and ends without one, so rows can append an action directly or put a
  // scheme and host in front.
  const std::string base = std::string("/recovery-requests/") + kTrigger;
  const std::vector<Case> cases = {
      // Accepted.
      {"continue with token", base + "/continue?token=abc", withToken("abc"), ""},
      {"continue with handle", base + "/continue?handle=h-1", withHandle("h-1"), ""},
      {"claim start with token", base + "/claim/start?token=abc", withToken("abc"), ""},
      {"claim start with handle", base + "/claim/start?handle=h-1", withHandle("h-1"), ""},
      {"trimmed token", base + "/continue?token=%20abc%20", withToken("abc"), ""},
      {"percent-decoded token", base + "/continue?token=a%2Fb", withToken("a/b"), ""},
      {"empty segments dropped", "/recovery-requests//" + std::string(kTrigger) + "//continue/?token=abc",
       withToken("abc"), ""},
      // Escapes of unreserved characters are the characters themselves.
      {"percent-encoded digit in the trigger",
       "/recovery-requests/%31c2d3e4f-5061-4b72-9c83-d4e5f6071829/continue?token=abc", withToken("abc"), ""},
      {"without leading slash", "recovery-requests/" + std::string(kTrigger) + "/continue?token=abc", withToken("abc"),
       ""},
      {"full address", "https://app.zelvane.example" + base + "/claim/start?handle=h", withHandle("h"), ""},
      {"other parameters ignored", base + "/continue?lang=it&token=abc", withToken("abc"), ""},
      {"blank token beside a handle", base + "/continue?token=%20&handle=h", withHandle("h"), ""},
      {"empty handle beside a token", base + "/continue?token=t&handle=", withToken("t"), ""},
      // The credential.
      {"both", base + "/continue?token=abc&handle=h", std::nullopt, kCredentialRequired},
      {"neither", base + "/continue", std::nullopt, kCredentialRequired},
      {"neither on claim start", base + "/claim/start?lang=it", std::nullopt, kCredentialRequired},
      {"blank token", base + "/continue?token=%20%20", std::nullopt, kCredentialRequired},
      {"empty token", base + "/continue?token=", std::nullopt, kCredentialRequired},
      {"token given twice", base + "/continue?token=a&token=b", std::nullopt, kCredentialRequired},
      // The path.
      {"absent name", std::nullopt, std::nullopt, kRouteInvalid},
      {"empty name", "", std::nullopt, kRouteInvalid},
      {"claim without start", base + "/claim?token=abc", std::nullopt, kRouteInvalid},
      {"start without claim", base + "/start/claim?token=abc", std::nullopt, kRouteInvalid},
      {"continue with a fourth segment", base + "/continue/more?token=abc", std::nullopt, kRouteInvalid},
      {"claim start with a fifth segment", base + "/claim/start/more?token=abc", std::nullopt, kRouteInvalid},
      {"wrong first segment", std::string("/recovery-request/") + kTrigger + "/continue?token=abc", std::nullopt,
       kRouteInvalid},
      {"first segment in capitals", std::string("/Recovery-Requests/") + kTrigger + "/continue?token=abc", std::nullopt,
       kRouteInvalid},
      {"no trigger", "/recovery-requests/continue?token=abc", std::nullopt, kRouteInvalid},
      {"other action", base + "/withdraw?token=abc", std::nullopt, kRouteInvalid},
      // The trigger id.
      {"upper-case trigger", "/recovery-requests/1C2D3E4F-5061-4B72-9C83-D4E5F6071829/continue?token=abc", std::nullopt,
       kRouteInvalid},
      {"trigger not a UUID", "/recovery-requests/T/claim/start?token=abc", std::nullopt, kRouteInvalid},
      {"trigger with dots", "/recovery-requests/../claim/start?token=abc", std::nullopt, kRouteInvalid},
      {"encoded slash in the trigger", "/recovery-requests/1c2d3e4f%2F5061-4b72-9c83-d4e5f6071829/continue?token=abc",
       std::nullopt, kRouteInvalid},
      // Two leading slashes begin an authority: the first segment is then the host.
      {"network-path name", "//recovery-requests/" + std::string(kTrigger) + "/continue?token=abc", std::nullopt,
       kRouteInvalid},
      {"bad trigger and no credential", "/recovery-requests/T/continue", std::nullopt, kRouteInvalid},
      // A name that is no URI is read as a bare path, with no query.
      {"not a URI", base + "/continue?token=a b", std::nullopt, kRouteInvalid},
      {"bare path that is no URI", base + "/cont inue", std::nullopt, kRouteInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The view points into the string held by the row, which lives in cases for the whole loop, so
    // nothing dangles during the call.
    std::optional<std::string_view> name;
    if (c.routeName) name = *c.routeName;
    try {
      const RecoveryPublicLinkRoute route = RecoveryPublicLinkRoute::fromRouteName(name);
      // ASSERT rather than EXPECT, because the next lines dereference c.route. A failure here
      // leaves the test body, so later rows do not run, whereas a failed EXPECT lets the loop go
      // on.
      ASSERT_TRUE(c.route) << "read, expected " << c.failure;
      // Fields are compared one by one instead of with the route's operator==, so a mismatch names
      // the differing field and prints its values.
      EXPECT_EQ(route.triggerId, c.route->triggerId);
      EXPECT_EQ(route.token, c.route->token);
      EXPECT_EQ(route.handle, c.route->handle);
    } catch (const FormatException& error) {
      // Fails when a row that should be accepted was refused, and prints the refusal text to show
      // which check stopped it. Only FormatException is caught; another exception type would end
      // the test as a failure.
      EXPECT_FALSE(c.route) << error.text();
      EXPECT_EQ(error.text(), c.failure);
    }
  }
}

}  // namespace
}  // namespace zelvane
