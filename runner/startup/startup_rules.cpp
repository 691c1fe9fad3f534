/*
 * Holds the start-up rules as plain functions: platform work goes through the callbacks of
 * StartupPlatform and the SchemeRegistry interface. A start turns argv into checked arguments,
 * which DecideStartup then either hands off or returns for the app.
 */
#include "runner/startup/startup_rules.h"

#include <QString>

#include "app/platform/utf8_text.h"

namespace zelvane {

std::uint64_t PathHash(std::u16string_view path) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (char16_t unit : path) {
    hash ^= static_cast<std::uint64_t>(unit);
    // The product wraps modulo 2^64, which is defined for unsigned integers and part of the hash.
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
  // Checked first because QString::fromUtf8 does not fail on malformed bytes but replaces them, so
  // different bad paths could give the same text.
  if (!isUtf8Text(text)) return std::nullopt;
  const QString converted = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  return std::u16string(reinterpret_cast<const char16_t*>(converted.utf16()),
                        static_cast<std::size_t>(converted.size()));
}

std::string StartupLockName(std::u16string_view executablePath) {
  return "Zelvane.KycStartup." + std::to_string(PathHash(executablePath));
}

std::vector<std::string> LaunchArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i] != nullptr ? argv[i] : "";
    arguments.push_back(isUtf8Text(argument) ? argument : std::string());
  }
  return arguments;
}

bool IsKycCallbackUri(std::u16string_view uri, std::u16string_view scheme) {
  std::u16string expected(scheme);
  expected += u"://kyc/callback";
  return uri == expected;
}

StartupDecision DecideStartup(std::vector<std::string> arguments, const StartupPlatform& platform) {
  std::string activation = platform.readPackagedKycActivation();
  // The activation's own text is not passed on: whatever it holds, the constant URL takes its
  // place.
  if (!activation.empty()) arguments = {kycReturnUrl};
  // The hand-off comes last in the condition, so it is tried only for exactly the one URL.
  if (arguments.size() == 1 && arguments.front() == kycReturnUrl && platform.handOffKycReturn()) {
    return StartupDecision{true, {}};
  }
  // A failed registration only writes the diagnostic; the start goes on.
  if (!platform.isPackagedProcess() && !platform.registerKycUrlScheme()) {
    platform.writeDiagnostic(registrationFailureText);
  }
  return StartupDecision{false, std::move(arguments)};
}

bool RegisterKycUrlScheme(const std::string& executablePath, const std::string& scheme, SchemeRegistry& registry) {
  // A double quote would end the quoted path early in the command built below.
  if (executablePath.empty() || executablePath.find('"') != std::string::npos) return false;
  if (scheme.empty()) return false;
  for (char c : scheme) {
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  const std::string key = "Software\\Classes\\" + scheme;
  const SchemeRegistryValue values[] = {
      {key, std::nullopt, "URL:Zelvane"},
      {key, "URL Protocol", ""},
      {key + "\\shell\\open\\command", std::nullopt, "\"" + executablePath + "\" \"%1\""},
  };
  for (const SchemeRegistryValue& value : values) {
    // Values written before a failure stay; nothing is rolled back.
    if (!registry.WriteRegistryString(value)) return false;
  }
  return true;
}

}  // namespace zelvane
