// The start-up's platform services on Linux: the executable's path, the
// user's private runtime folder, the start-up lock (an flock the kernel
// releases when the holder dies, as an abandoned mutex is released), and the
// per-user URL-scheme registration as a desktop entry that names the
// program as handler of "x-scheme-handler/zelvane".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "runner/startup/startup_rules.h"

namespace zelvane {

// The path of the running executable (/proc/self/exe), or "" when unreadable.
std::string ExecutablePath();

// "<runtime folder>/zelvane", made private (0700) to the user, or
// std::nullopt when it cannot be. The runtime folder is XDG_RUNTIME_DIR, or
// where it is not set the private folder Qt uses in its place
// ("/tmp/runtime-<user>").
std::optional<std::filesystem::path> RuntimeFolder();

// An exclusive flock on "<lock name>.lock" in the runtime folder, polled every
// 50 ms for up to `waitMilliseconds`. Not owned when the folder or file is
// unavailable or the wait timed out: the start then continues unserialised.
class StartupLock {
 public:
  StartupLock(const std::optional<std::filesystem::path>& runtimeFolder, const std::string& lockName,
              int waitMilliseconds = startupLockWaitMilliseconds);
  ~StartupLock();
  StartupLock(const StartupLock&) = delete;
  StartupLock& operator=(const StartupLock&) = delete;

  bool owned() const { return owned_; }
  // Releases the lock when owned; the file stays open until destruction.
  void Release();

 private:
  int fd_ = -1;
  bool owned_ = false;
};

// The registration's three values as one desktop entry,
// "<XDG_DATA_HOME>/applications/zelvane.desktop" (or below
// "<HOME>/.local/share"). The key's values are recorded; the command, the last
// of the three, completes the entry, which is then written (atomically) only
// when its content differs from the file's. A value that the entry cannot
// express fails its write.
class DesktopEntrySchemeRegistry final : public SchemeRegistry {
 public:
  explicit DesktopEntrySchemeRegistry(std::optional<std::filesystem::path> applicationsFolder);

  bool WriteRegistryString(const SchemeRegistryValue& value) override;

  // The entry's file, or std::nullopt without a data folder.
  std::optional<std::filesystem::path> entryFile() const;
  // Whether the last completed entry was written (false when it was unchanged).
  bool wroteEntry() const { return wroteEntry_; }

 private:
  std::optional<std::filesystem::path> folder_;
  std::string scheme_;
  std::optional<std::string> name_;
  bool urlProtocol_ = false;
  bool wroteEntry_ = false;
};

// "<XDG_DATA_HOME>/applications" when XDG_DATA_HOME is absolute, else
// "<HOME>/.local/share/applications" when HOME is; std::nullopt otherwise.
std::optional<std::filesystem::path> ApplicationsFolder(const std::optional<std::string>& xdgDataHome,
                                                        const std::optional<std::string>& home);

// The text of the entry for a scheme, a display name and the executable path.
std::string DesktopEntryText(const std::string& scheme, const std::string& name, const std::string& executablePath);

// The environment variable's value, or std::nullopt when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);

}  // namespace zelvane
