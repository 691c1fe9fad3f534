/*
 * Resolves an account's device identity by joining concurrent calls, checking or making the stored
 * install id, and asking the key store for the matching signing key. The public call trims the
 * user id and keeps one entry per account in deviceIdentityFutures_; runResolution works through
 * identityLock_ and removes that entry on success and on failure. Clean-up of a closed account
 * goes through the same lock with the same trimmed id. Both paths reload the preferences before
 * they touch the install id.
 */
#include "app/auth/zelvane_client_device_identity.h"

#include <exception>

#include "app/api/client/zelvane_api_text.h"
#include "app/auth/zelvane_device_session_configuration_exception.h"
#include "app/core/errors.h"
#include "app/core/uuid.h"
#include "app/platform/preferences_store.h"
#include "app/storage/device_signing_key_store.h"
#include "app/storage/user_scoped_storage.h"

namespace zelvane {

bool looksLikeUuid(std::string_view text) { return isUuidTextOfEitherCase(text); }

ZelvaneClientDeviceIdentityService::ZelvaneClientDeviceIdentityService(std::shared_ptr<DeviceSigningKeyStore> keyStore,
                                                                       PreferencesStore& preferences,
                                                                       SecureRandom& random, std::string deviceLabel)
    : keyStore_(std::move(keyStore)),
      preferences_(preferences),
      random_(random),
      deviceLabel_(trimZelvaneText(deviceLabel)) {}

std::string ZelvaneClientDeviceIdentityService::resolvedDeviceLabel() const {
  return deviceLabel_.empty() ? std::string(kZelvaneFallbackDeviceLabel) : deviceLabel_;
}

bool ZelvaneClientDeviceIdentityService::hasDeviceIdentity() const { return !resolvedDeviceLabel().empty(); }

void ZelvaneClientDeviceIdentityService::reloadPreferences() {
  if (!preferences_.reload()) throw StateError(std::string(kDevicePreferencesUnavailable));
}

QCoro::Task<ZelvaneClientDeviceIdentity> ZelvaneClientDeviceIdentityService::resolveClientDeviceIdentityForUser(
    std::string userId) {
  // The trimmed id keys the map, the lock and the storage entry, so "id" and " id " must become
  // one text here or they would resolve separately.
  const std::string id = requiredUserId(userId);
  auto existing = deviceIdentityFutures_.find(id);
  if (existing != deviceIdentityFutures_.end() && existing->second.task.isValid()) {
    // A copy is awaited, not the map's entry, because runResolution erases that entry before its
    // waiters resume.
    SharedTask<ZelvaneClientDeviceIdentity> shared = existing->second.task;
    co_return co_await shared.get();
  }
  // The entry is in place before the work starts, so work that ends at once
  // still finds (and removes) it.
  const std::uint64_t token = ++nextResolutionToken_;
  deviceIdentityFutures_[id] = Resolution{token, {}};
  // A QCoro task starts running when it is called, so runResolution may already have ended and
  // erased its entry here. The token check then finds nothing and the finished task is not put
  // back, where later calls would keep receiving its old result.
  SharedTask<ZelvaneClientDeviceIdentity> shared(runResolution(id, token));
  if (auto entry = deviceIdentityFutures_.find(id);
      entry != deviceIdentityFutures_.end() && entry->second.token == token) {
    entry->second.task = shared;
  }
  co_return co_await shared.get();
}

QCoro::Task<ZelvaneClientDeviceIdentity> ZelvaneClientDeviceIdentityService::runResolution(std::string userId,
                                                                                           std::uint64_t token) {
  std::optional<ZelvaneClientDeviceIdentity> identity;
  std::exception_ptr failure;
  try {
    auto action = [this, userId] { return resolveDeviceIdentityFromAuthoritativeStorage(userId); };
    identity.emplace(co_await identityLock_.synchronized(userId, action));
  } catch (...) {
    // Held until the entry is gone: rethrowing here would leave the failed task in the map for
    // later callers.
    failure = std::current_exception();
  }
  // Only this resolution's own entry goes; a newer one stays.
  if (auto entry = deviceIdentityFutures_.find(userId);
      entry != deviceIdentityFutures_.end() && entry->second.token == token) {
    deviceIdentityFutures_.erase(entry);
  }
  if (failure) std::rethrow_exception(failure);
  ZelvaneClientDeviceIdentity value = std::move(*identity);
  co_return value;
}

QCoro::Task<ZelvaneClientDeviceIdentity>
ZelvaneClientDeviceIdentityService::resolveDeviceIdentityFromAuthoritativeStorage(std::string userId) {
  reloadPreferences();
  // The account goes inside the key: for user U, "zelvane.device.clientInstallId" becomes
  // "zelvane.user.U.device.clientInstallId".
  const std::string key = zelvaneUserScopedStorageKey(userId, kZelvaneClientInstallIdKey);
  // A missing value becomes empty text and fails the UUID check just as a blank one does. Padding
  // is trimmed in this copy only; an id that passes is not written back.
  std::string installId = trimZelvaneText(preferences_.getString(key).value_or(""));
  if (!looksLikeUuid(installId)) {
    installId = generateUuidV4(random_);
    // The id is stored before a key is requested, so a failed write cannot leave a key made for an
    // id the preferences do not hold.
    if (!preferences_.setString(key, installId)) throw StateError(std::string(kDevicePreferencesUnavailable));
  }
  const DeviceSigningKeyMetadata metadata = co_await keyStore_->ensureSigningKey(installId, userId);
  // Install id, device id and generation are taken from the key store's metadata, not from the
  // local installId.
  co_return ZelvaneClientDeviceIdentity{resolvedDeviceLabel(), metadata.publicKeyBase64Url, metadata.clientInstallId,
                                        metadata.deviceId, metadata.generation};
}

QCoro::Task<DevicePairingCandidateRequest> ZelvaneClientDeviceIdentityService::prepareDevicePairingCandidateRequest(
    std::string clientType, UtcInstant now, std::string userId) {
  const ZelvaneClientDeviceIdentity identity = co_await resolveClientDeviceIdentityForUser(userId);
  std::string requestId = generateUuidV4(random_);
  co_return DevicePairingCandidateRequest(std::move(requestId), identity.publicKey, identity.clientInstallId,
                                          std::move(clientType), now + kDevicePairingCandidateLifetime);
}

QCoro::Task<void> ZelvaneClientDeviceIdentityService::clearInstallIdOfClosedAccount(std::string userId) {
  const std::string id = requiredUserId(userId);
  auto action = [this, id] { return clearInstallIdIfNoKey(id); };
  co_await identityLock_.synchronized(id, action);
}

QCoro::Task<void> ZelvaneClientDeviceIdentityService::clearInstallIdIfNoKey(std::string userId) {
  const std::optional<DeviceSigningKeyMetadata> metadata = co_await keyStore_->readMetadata(userId);
  // While key metadata remains, the install id it was made for must stay; the call then ends
  // quietly, without touching the preferences.
  if (metadata) co_return;
  reloadPreferences();
  if (!preferences_.remove(zelvaneUserScopedStorageKey(userId, kZelvaneClientInstallIdKey))) {
    throw StateError(std::string(kDevicePreferencesUnavailable));
  }
}

}  // namespace zelvane
