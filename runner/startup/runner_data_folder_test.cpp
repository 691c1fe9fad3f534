/*
 * Checks the choice of the data folder as a table of the two variables, then the two paths below a
 * given folder.
 */
#include "runner/startup/runner_data_folder.h"

#include <gtest/gtest.h>

namespace zelvane {
namespace {

TEST(RunnerDataFolderTest, FollowsTheXdgDataHomeRule) {
  struct Case {
    std::optional<std::string> xdgDataHome;
    std::optional<std::string> home;
    std::optional<std::string> expected;
  };
  // An unset, an empty and a relative first value all fall through to the second; a relative
  // second value then yields no folder.
  const Case cases[] = {
      {"/data", "/home/u", "/data/zelvane/runner"},
      {std::nullopt, "/home/u", "/home/u/.local/share/zelvane/runner"},
      {"", "/home/u", "/home/u/.local/share/zelvane/runner"},
      {"relative/data", "/home/u", "/home/u/.local/share/zelvane/runner"},
      {std::nullopt, "relative", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto folder = RunnerDataFolder(c.xdgDataHome, c.home);
    // The path becomes an optional string so that "no folder" compares as nullopt.
    EXPECT_EQ(folder ? std::optional<std::string>(folder->string()) : std::nullopt, c.expected)
        << c.xdgDataHome.value_or("-") << " " << c.home.value_or("-");
  }
  EXPECT_EQ(RecipientKeyStorageFolder("/d").string(), "/d/key-storage");
  EXPECT_EQ(DataProtectionMasterKeyFile("/d").string(), "/d/data-protection.key");
}

}  // namespace
}  // namespace zelvane
