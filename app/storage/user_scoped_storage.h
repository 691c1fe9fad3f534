// Per-account key spaces of the secure store and the preferences store, and
// the per-user option sets of the mobile secure stores (which the desktop
// store receives and ignores, like the Windows store does).
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

// The trimmed id when it matches ^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$; else
// ArgumentError("userId", "User-scoped storage keys require a stable user id.", id).
std::string zelvaneNormalizeUserId(std::string_view userId);

// "zelvane." + rest becomes "zelvane.user." + normalised id + "." + rest.
std::string zelvaneUserScopedStorageKey(std::string_view userId, std::string_view storageKey);

struct AndroidSecureStorageOptions {
  std::string storageName = "zelvane.vault.v1";
  std::string keyCipher = "AES_GCM_NoPadding";
  std::string storageCipher = "AES_GCM_NoPadding";
  bool requireBiometricOrDeviceCredential = true;
  std::string promptTitle = "Zelvane vault";
  std::string promptSubtitle = "Confirm device security to access vault keys";
  bool operator==(const AndroidSecureStorageOptions&) const = default;
};

struct AppleSecureStorageOptions {
  std::string keychainName = "zelvane.vault";
  std::string accessibility = "unlocked_this_device";
  bool synchronizable = false;
  bool operator==(const AppleSecureStorageOptions&) const = default;
};

AndroidSecureStorageOptions zelvaneUserScopedAndroidOptions(std::string_view userId);
AppleSecureStorageOptions zelvaneUserScopedIOSOptions(std::string_view userId);
AppleSecureStorageOptions zelvaneUserScopedMacOsOptions(std::string_view userId);

}  // namespace zelvane
