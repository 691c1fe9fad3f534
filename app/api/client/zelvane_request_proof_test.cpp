/*
 * Runs one table of endpoint paths through the user id reader and compares each answer with the
 * expected id, or with none.
 */
#include "app/api/client/zelvane_request_proof.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvane {
namespace {

TEST(ZelvaneRequestProof, UserIdFromUserEndpoint) {
  // 1 << 20 = 1048576 characters: a segment this long must come back whole, and the same segment
  // followed by "?x" must give none.
  const std::string megabyte(1 << 20, 'u');
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/v1/users/abc", "abc"},
      {"/v1/users/abc/devices", "abc"},
      {"/v1/users/abc/", "abc"},
      {"v1/users/abc/devices", "abc"},
      {"/v1/users/%20abc%20/x", "abc"},
      {"/v1/users/a%2Fb/x", "a/b"},
      {"/v1/users/%C3%A9", "\xc3\xa9"},
      {"/v1/users/" + megabyte, megabyte},
      {"/v1/users/" + megabyte + "?x", std::nullopt},
      {"/v1/users/abc?x=1", std::nullopt},
      {"/v1/users/abc#x", std::nullopt},
      {"/v1/users/", std::nullopt},
      {"/v1/users//x", std::nullopt},
      {"/v1/users/%20", std::nullopt},
      {"/v1/users/%2", std::nullopt},
      {"/v1/users/%FF", std::nullopt},
      {"//v1/users/abc", std::nullopt},
      {"/v1/user/abc", std::nullopt},
      {"/v2/users/abc", std::nullopt},
      {"/api/v1/users/abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, expected] : cases) {
    // Only the first 80 characters of the path go into a failure message, or the two long rows
    // would flood the log.
    EXPECT_EQ(zelvaneUserIdFromUserEndpoint(path), expected) << path.substr(0, 80);
  }
}

}  // namespace
}  // namespace zelvane
