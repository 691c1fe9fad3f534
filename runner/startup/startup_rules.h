// The start-up rules of the program that do not depend on the platform: the
// hash that names the start-up lock, the launch-argument check for the
// identity-verification return, the decision between handing off and
// starting a window, and the per-user URL-scheme registration.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvane {

inline constexpr char kycReturnUrl[] = "zelvane://kyc/callback";
inline constexpr char kycUrlScheme[] = "zelvane";
inline constexpr char hostWindowTitle[] = "Zelvane AI";
inline constexpr int hostWindowX = 10;
inline constexpr int hostWindowY = 10;
inline constexpr int hostWindowWidth = 1280;
inline constexpr int hostWindowHeight = 720;
inline constexpr int startupLockWaitMilliseconds = 60'000;
inline constexpr char registrationFailureText[] = "Zelvane KYC protocol registration unavailable.\n";

// FNV-1a 64 over UTF-16 code units, one step per unit.
std::uint64_t PathHash(std::u16string_view path);

// The UTF-16 form of a UTF-8 path, as the hash reads it; std::nullopt for a
// path that is not well-formed UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);

// "Zelvane.KycStartup." followed by the decimal hash: the start-up lock's
// name (the platform's mutex name without its "Local\" namespace).
std::string StartupLockName(std::u16string_view executablePath);

// The launch arguments as the app receives them: argv without argument 0; an
// argument that is not well-formed UTF-8 becomes an empty text.
std::vector<std::string> LaunchArguments(int argc, const char* const* argv);

// True when `uri` equals the scheme followed by "://kyc/callback", unit for unit.
bool IsKycCallbackUri(std::u16string_view uri, std::u16string_view scheme);

// What a start does between its lock and its window.
struct StartupPlatform {
  // The return URL when this launch is a packaged protocol activation for it, else empty.
  std::function<std::string()> readPackagedKycActivation;
  // Whether a running instance of the same executable took the return.
  std::function<bool()> handOffKycReturn;
  std::function<bool()> isPackagedProcess;
  // Writes the per-user URL-scheme registration; false on failure.
  std::function<bool()> registerKycUrlScheme;
  // Writes one diagnostic text (the registration failure text).
  std::function<void(const std::string&)> writeDiagnostic;
};

struct StartupDecision {
  bool handedOff = false;  // exit 0 without a window
  std::vector<std::string> entryArguments;
};

// Steps 6 to 9 of the start-up: a packaged activation replaces the arguments;
// exactly the one return URL is offered to a running instance; otherwise the
// registration is written (unpackaged only) and the arguments go to the app.
StartupDecision DecideStartup(std::vector<std::string> arguments, const StartupPlatform& platform);

// One value of the per-user registration: the key path below the user's
// classes, the value name (std::nullopt for the key's default value) and the data.
struct SchemeRegistryValue {
  std::string keyPath;
  std::optional<std::string> valueName;
  std::string data;
  bool operator==(const SchemeRegistryValue&) const = default;
};

class SchemeRegistry {
 public:
  virtual ~SchemeRegistry() = default;
  // Writes one value; false on failure.
  virtual bool WriteRegistryString(const SchemeRegistryValue& value) = 0;
};

// Checks the path (not empty, no double quote) and the scheme (not empty, only
// "-", digits and lower-case letters), then writes in order the key's default
// value "URL:Zelvane", its "URL Protocol" value (empty) and the default value
// of "shell\open\command" (the quoted path, a space, "%1" quoted), stopping at
// the first failing write. True when all three were written.
bool RegisterKycUrlScheme(const std::string& executablePath, const std::string& scheme, SchemeRegistry& registry);

}  // namespace zelvane
