// Which route names make a claim link or a handoff link: the id of UUID form
// in either hex case, trimmed; no query (not even an empty one) and no
// fragment text; exactly two segments.
#include "app/recovery/public_claim/public_claim_route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvane {
namespace {

constexpr char kId[] = "3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b";
constexpr char kUpper[] = "3F2A1B4C-5D6E-4F70-8A9B-0C1D2E3F4A5B";

struct Case {
  std::string name;
  std::string claimSessionId;
  std::string handoffId;
  bool claimLink;
  bool handoffLink;
};

TEST(PublicClaimRoute, ReadsClaimAndHandoffLinks) {
  const std::string id = kId;
  const std::string upper = kUpper;
  const std::vector<Case> cases = {
      {"/claim/" + id, id, "", true, false},
      {"/claim/" + upper, upper, "", true, false},
      {"/claim/" + id + "/", id, "", true, false},
      {"/claim//" + id + "//", id, "", true, false},
      // "//" starts an authority: "claim" is a host there.
      {"//claim/" + id, "", "", false, false},
      {"https://app.zelvane.example/claim/" + id, id, "", true, false},
      {"/claim/" + id + "#", id, "", true, false},
      {"/claim-handoff/" + id, "", id, false, true},
      {"/claim-handoff/" + upper, "", upper, false, true},
      // Escapes are read, and blanks around the id trimmed.
      {"/claim/%20" + id + "%0A", id, "", true, false},
      // A query or a fragment makes the link one the page does not act on.
      {"/claim/" + id + "?", id, "", false, false},
      {"/claim/" + id + "?token=x", id, "", false, false},
      {"/claim/" + id + "#section", id, "", false, false},
      {"/claim-handoff/" + id + "?x=1", "", id, false, false},
      {"/claim-handoff/" + id + "#x", "", id, false, false},
      // Not a UUID.
      {"/claim/abc", "abc", "", false, false},
      {"/claim/" + id.substr(1), id.substr(1), "", false, false},
      {"/claim/" + id + "0", id + "0", "", false, false},
      {"/claim/3f2a1b4c5d6e4f708a9b0c1d2e3f4a5b", "3f2a1b4c5d6e4f708a9b0c1d2e3f4a5b", "", false, false},
      {"/claim/3g2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b", "3g2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b", "", false, false},
      // Not a claim route at all.
      {"/claim/" + id + "/extra", "", "", false, false},
      {"/claim", "", "", false, false},
      {"/claim-handoff", "", "", false, false},
      {"/claims/" + id, "", "", false, false},
      {"/Claim/" + id, "", "", false, false},
      {"/", "", "", false, false},
      // A text that is no URI.
      {"/claim/" + id + " x", "", "", false, false},
      {"/claim/%zz", "", "", false, false},
      {"/claim/{" + id + "}", "", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PublicClaimRoute route = PublicClaimRoute::fromRouteName(c.name);
    EXPECT_EQ(route.claimSessionId, c.claimSessionId);
    EXPECT_EQ(route.handoffId, c.handoffId);
    EXPECT_EQ(route.isClaimLink, c.claimLink);
    EXPECT_EQ(route.isHandoffLink, c.handoffLink);
  }
}

TEST(PublicClaimRoute, NoNameReadsTheApplicationsBaseUriWhichIsEmpty) {
  EXPECT_EQ(PublicClaimRoute::fromRouteName(std::nullopt), PublicClaimRoute{});
  EXPECT_EQ(PublicClaimRoute::fromRouteName(""), PublicClaimRoute{});
}

}  // namespace
}  // namespace zelvane
