/*
 * Builds the runner's storage paths purely from the strings passed in: it reads no environment
 * variable and creates no folder.
 */
#include "runner/startup/runner_data_folder.h"

namespace zelvane {

namespace {

// The order of the checks matters: front() is reached only for a value that is present and not
// empty.
bool isAbsolute(const std::optional<std::string>& path) { return path && !path->empty() && path->front() == '/'; }

}  // namespace

std::optional<std::filesystem::path> RunnerDataFolder(const std::optional<std::string>& xdgDataHome,
                                                      const std::optional<std::string>& home) {
  if (isAbsolute(xdgDataHome)) return std::filesystem::path(*xdgDataHome) / "zelvane" / "runner";
  if (isAbsolute(home)) return std::filesystem::path(*home) / ".local" / "share" / "zelvane" / "runner";
  return std::nullopt;
}

std::filesystem::path RecipientKeyStorageFolder(const std::filesystem::path& dataFolder) {
  return dataFolder / "key-storage";
}

std::filesystem::path DataProtectionMasterKeyFile(const std::filesystem::path& dataFolder) {
  return dataFolder / "data-protection.key";
}

}  // namespace zelvane
