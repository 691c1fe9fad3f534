// Where the runner keeps the current user's key storage and data-protection
// master key on Linux: its own folder in the user's data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zelvane {

// "<XDG_DATA_HOME>/zelvane/runner" when XDG_DATA_HOME is an absolute path,
// else "<HOME>/.local/share/zelvane/runner" when HOME is one (the XDG rule:
// a relative value is ignored); std::nullopt when neither is.
std::optional<std::filesystem::path> RunnerDataFolder(const std::optional<std::string>& xdgDataHome,
                                                      const std::optional<std::string>& home);

// The folder of the key files, and the master key file, within the runner's data folder.
std::filesystem::path RecipientKeyStorageFolder(const std::filesystem::path& dataFolder);
std::filesystem::path DataProtectionMasterKeyFile(const std::filesystem::path& dataFolder);

}  // namespace zelvane
