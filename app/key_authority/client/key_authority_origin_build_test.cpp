// The Key Authority origin rule in both builds: https everywhere, plain http
// only in the development build and only to a loopback address.
#include <gtest/gtest.h>

#include "app/api/client/zelvane_build_kind.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/z7_key_authority_mount.h"

namespace zelvane {
namespace {

// Rows for https expect the same answer in both builds, even for a loopback host. The plain http
// rows that pass do so in the development column alone.
TEST(KeyAuthorityOriginBuildTest, OriginTableInBothBuilds) {
  struct Case {
    const char* origin;
    bool standard;
    bool development;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9000", false, true},
      {"http://127.2.3.4", false, true},
      {"http://[::1]:9000", false, true},
      {"http://127.255.255.255:1", false, true},
      {"http://127.0.0.1:9000/", false, true},
      {"http://localhost:9000", false, false},
      {"http://LOCALHOST", false, false},
      {"http://10.0.2.2", false, false},
      {"http://0127.0.0.1", false, false},
      {"http://127.0.0.01", false, false},
      {"http://127.1", false, false},
      {"http://2130706433", false, false},
      {"http://0x7f.0.0.1", false, false},
      {"http://127.0.0.256", false, false},
      {"http://127.0.0.1.5", false, false},
      {"http://128.0.0.1", false, false},
      {"http://126.0.0.1", false, false},
      {"http://[::2]:9000", false, false},
      {"http://[0:0:0:0:0:0:0:1]", false, false},
      {"http://[::ffff:127.0.0.1]", false, false},
      {"http://100.64.0.1", false, false},
      {"http://ka.zelvane.example", false, false},
      {"http://user@127.0.0.1:9000", false, false},
      {"ftp://127.0.0.1", false, false},
      {"https://ka.zelvane.example", true, true},
      {"https://ka.zelvane.example:8443", true, true},
      {"HTTPS://ka.zelvane.example", true, true},
      {"https://127.0.0.1:9000", true, true},
      {"https://localhost", true, true},
      {"https://user@ka.zelvane.example", false, false},
      {"https://ka.zelvane.example?x=1", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    // The origin is first turned into the full endpoint, so each row tests the builder and the
    // validator together.
    const std::string endpoint = z7KeyAuthorityEndpointForOrigin(c.origin);
    // The build kind is passed in, so one test binary covers both columns whichever build it
    // belongs to.
    EXPECT_EQ(isValidKeyAuthorityEndpointFor(ZelvaneBuildKind::standard, endpoint), c.standard);
    EXPECT_EQ(isValidKeyAuthorityEndpointFor(ZelvaneBuildKind::development, endpoint), c.development);
  }
}

// Matches the text of the host without resolving or normalising it: four decimal parts without
// leading zeros, each at most 255 and the first 127, or exactly [::1] with its brackets.
TEST(KeyAuthorityOriginBuildTest, LoopbackHostIsAnAddressAsWritten) {
  struct Case {
    const char* host;
    bool loopback;
  };
  // Near misses guard the edges of the match: an extra leading digit, an empty part, a trailing
  // dot and a trailing space.
  const Case cases[] = {
      {"127.0.0.1", true},   {"127.2.3.4", true},   {"[::1]", true},      {"127.0.0.0", true},
      {"::1", false},        {"[::1", false},       {"localhost", false}, {"10.0.2.2", false},
      {"0127.0.0.1", false}, {"127.00.0.1", false}, {"127.0.0", false},   {"127..0.1", false},
      {"127.0.0.1.", false}, {"1127.0.0.1", false}, {"", false},          {"127.0.0.1 ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(isKeyAuthorityLoopbackHost(c.host), c.loopback);
  }
}

// The rule that applies is this build's own: plain http to a loopback
// address only in the development build.
TEST(KeyAuthorityOriginBuildTest, ThisBuildUsesItsOwnRule) {
  const std::string endpoint = z7KeyAuthorityEndpointForOrigin("http://127.0.0.1:9000");
  // The expected value follows the build, so a single run proves one side of the rule; covering
  // both takes a run in each build.
  EXPECT_EQ(isValidKeyAuthorityEndpoint(endpoint), zelvaneBuildKind() == ZelvaneBuildKind::development);
  EXPECT_TRUE(isValidKeyAuthorityEndpoint(z7KeyAuthorityEndpointForOrigin("https://ka.zelvane.example")));
}

}  // namespace
}  // namespace zelvane
