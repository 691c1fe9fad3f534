/*
 * Derives per-user names for stored keys and for the vaults that hold them. Every public function
 * below sends the id through zelvaneNormalizeUserId, so ids that differ only in outer whitespace
 * reach the same name. A refused id throws ArgumentError before any name is returned.
 */
#include "app/storage/user_scoped_storage.h"

#include "app/core/errors.h"

namespace zelvane {
namespace {

constexpr std::string_view kPrefix = "zelvane.";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool isAlphaNumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string zelvaneNormalizeUserId(std::string_view userId) {
  std::string_view trimmed = userId;
  while (!trimmed.empty() && isSpace(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && isSpace(trimmed.back())) trimmed.remove_suffix(1);
  // Length counts after trimming. The first character has its own stricter test, so the loop
  // starts at 1: "a-b" passes and "-ab" is refused.
  bool valid = !trimmed.empty() && trimmed.size() <= 128 && isAlphaNumeric(trimmed.front());
  for (std::size_t i = 1; valid && i < trimmed.size(); ++i) {
    char c = trimmed[i];
    valid = isAlphaNumeric(c) || c == '.' || c == '_' || c == ':' || c == '-';
  }
  if (!valid) {
    throw ArgumentError("userId", "User-scoped storage keys require a stable user id.", std::string(userId));
  }
  return std::string(trimmed);
}

std::string zelvaneUserScopedStorageKey(std::string_view userId, std::string_view storageKey) {
  // This runs before the id is looked at, so a call with both arguments wrong reports storageKey.
  // The substr below relies on it.
  if (!storageKey.starts_with(kPrefix)) {
    throw ArgumentError("storageKey", "Zelvane storage keys must use the zelvane prefix.", std::string(storageKey));
  }
  return "zelvane.user." + zelvaneNormalizeUserId(userId) + "." + std::string(storageKey.substr(kPrefix.size()));
}

AndroidSecureStorageOptions zelvaneUserScopedAndroidOptions(std::string_view userId) {
  AndroidSecureStorageOptions options;
  // Appending keeps the default as the stem: user u1 gets zelvane.vault.v1.user.u1.
  options.storageName += ".user." + zelvaneNormalizeUserId(userId);
  return options;
}

AppleSecureStorageOptions zelvaneUserScopedIOSOptions(std::string_view userId) {
  AppleSecureStorageOptions options;
  options.keychainName += ".user." + zelvaneNormalizeUserId(userId);
  return options;
}

AppleSecureStorageOptions zelvaneUserScopedMacOsOptions(std::string_view userId) {
  return zelvaneUserScopedIOSOptions(userId);
}

}  // namespace zelvane
