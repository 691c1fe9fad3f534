/*
 * Removes leftover device entries in two independent passes, first one account's and then the
 * unscoped ones; either pass can be skipped.
 */
#include "app/auth/lifecycle/retired_device_secret_cleanup.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/platform/preferences_store.h"
#include "app/storage/user_scoped_storage.h"
#include "app/storage/zelvane_secure_storage.h"

namespace zelvane {

namespace {

constexpr char kDeviceId[] = "zelvane.device.id";
constexpr char kProofSecret[] = "zelvane.device.userScopedProofSecret";

}  // namespace

NativeRetiredDeviceSecretCleanup::NativeRetiredDeviceSecretCleanup(ZelvaneSecureStorage& storage,
                                                                   PreferencesStore& preferences)
    : storage_(storage), preferences_(preferences) {}

QCoro::Task<void> NativeRetiredDeviceSecretCleanup::clear(bool clearLegacy, std::optional<std::string> userId) {
  // An id that is absent or trims to nothing skips the account pass, so no key is built for an
  // empty user.
  const std::string user = userId ? trimZelvaneText(*userId) : std::string();
  if (!user.empty()) {
    preferences_.remove(zelvaneUserScopedStorageKey(user, kDeviceId));
    preferences_.remove(zelvaneUserScopedStorageKey(user, kProofSecret));
    // The proof secret goes from both stores, the device id from the preferences only. An error
    // here ends the call before the unscoped pass.
    co_await storage_.remove(zelvaneUserScopedStorageKey(user, kProofSecret),
                             ZelvaneSecureStorageOptions::forUser(user));
  }
  if (clearLegacy) {
    preferences_.remove(kDeviceId);
    preferences_.remove(kProofSecret);
    co_await storage_.remove(kProofSecret);
  }
}

}  // namespace zelvane
