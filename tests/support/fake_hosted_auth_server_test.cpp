// The fake hosted-auth server's TOTP against the RFC 6238 test vectors
// (SHA-1 secret "12345678901234567890"), so that its verification of the
// client's codes can be trusted.
#include "tests/support/fake_hosted_auth_server.h"

#include <gtest/gtest.h>

namespace zelvane {
namespace {

TEST(FakeHostedAuthServerTest, TotpMatchesRfc6238Vectors) {
  // Base32 of the ASCII secret "12345678901234567890".
  const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  const std::pair<std::int64_t, const char*> vectors[] = {{59, "94287082"},         {1111111109, "07081804"},
                                                          {1111111111, "14050471"}, {1234567890, "89005924"},
                                                          {2000000000, "69279037"}, {20000000000, "65353130"}};
  for (const auto& [time, code] : vectors) {
    EXPECT_EQ(FakeHostedAuthServer::totpCode(secret, time, 8), code) << time;
  }
  EXPECT_EQ(FakeHostedAuthServer::totpCode(secret, 59), "287082");
}

}  // namespace
}  // namespace zelvane
