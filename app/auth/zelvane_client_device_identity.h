// This installation's identity for an account: a random client install id,
// kept per account in the preferences store, and the device signing key that
// the device signing key store keeps for that install id. The device-bound
// session runtime owns one service and exposes its operations; the bootstrap
// uses the identity to decide whether the device still has to be registered,
// and device pairing and level-2 recovery use it to describe the installation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/core/async/shared_task.h"
#include "app/core/utc_instant.h"
#include "app/records/devices/device_pairing_candidate_request.h"
#include "app/storage/uncoordinated_device_identity_lock.h"

namespace zelvane {

class DeviceSigningKeyStore;
class PreferencesStore;
class SecureRandom;

struct ZelvaneClientDeviceIdentity {
  std::string deviceLabel;
  std::string publicKey;        // unpadded base64url
  std::string clientInstallId;  // canonical UUID
  std::optional<std::string> deviceId;
  std::int64_t generation = 0;  // 0 while unbound

  // A server device id with a generation of at least 1.
  bool isBound() const { return deviceId.has_value() && generation >= 1; }

  bool operator==(const ZelvaneClientDeviceIdentity&) const = default;
};

inline constexpr std::string_view kZelvaneClientInstallIdKey = "zelvane.device.clientInstallId";
inline constexpr std::string_view kZelvaneFallbackDeviceLabel = "Zelvane device";
inline constexpr std::string_view kDevicePreferencesUnavailable = "Device session preferences are unavailable.";
// How long a pairing candidate request stays valid.
inline constexpr Duration kDevicePairingCandidateLifetime = std::chrono::seconds(900);

class ZelvaneClientDeviceIdentityService {
 public:
  // The stores and the random source must outlive the service and its calls.
  ZelvaneClientDeviceIdentityService(std::shared_ptr<DeviceSigningKeyStore> keyStore, PreferencesStore& preferences,
                                     SecureRandom& random, std::string deviceLabel = "");
  ZelvaneClientDeviceIdentityService(const ZelvaneClientDeviceIdentityService&) = delete;
  ZelvaneClientDeviceIdentityService& operator=(const ZelvaneClientDeviceIdentityService&) = delete;

  // The identity for the account, from storage: an install id is made (and
  // stored) when the stored one does not look like a UUID, and the key is made
  // on first use. Concurrent calls for one account share one resolution;
  // nothing is cached once it ends. A blank user id raises
  // ZelvaneDeviceSessionConfigurationException; a failed preferences reload
  // or write raises StateError "Device session preferences are unavailable.".
  QCoro::Task<ZelvaneClientDeviceIdentity> resolveClientDeviceIdentityForUser(std::string userId);

  // The label is never empty (the fallback "Zelvane device"), so always true.
  bool hasDeviceIdentity() const;

  // A pairing candidate request for this installation, valid for 900 s from `now`.
  QCoro::Task<DevicePairingCandidateRequest> prepareDevicePairingCandidateRequest(std::string clientType,
                                                                                  UtcInstant now, std::string userId);

  // Removes the account's install id once no device key metadata remains for it.
  QCoro::Task<void> clearInstallIdOfClosedAccount(std::string userId);

  // The label sent to the server: the given one, or "Zelvane device".
  std::string resolvedDeviceLabel() const;

 private:
  struct Resolution {
    std::uint64_t token = 0;
    SharedTask<ZelvaneClientDeviceIdentity> task;
  };

  QCoro::Task<ZelvaneClientDeviceIdentity> runResolution(std::string userId, std::uint64_t token);
  QCoro::Task<ZelvaneClientDeviceIdentity> resolveDeviceIdentityFromAuthoritativeStorage(std::string userId);
  QCoro::Task<void> clearInstallIdIfNoKey(std::string userId);
  void reloadPreferences();

  std::shared_ptr<DeviceSigningKeyStore> keyStore_;
  PreferencesStore& preferences_;
  SecureRandom& random_;
  std::string deviceLabel_;
  UncoordinatedDeviceIdentityLock identityLock_;
  std::map<std::string, Resolution> deviceIdentityFutures_;
  std::uint64_t nextResolutionToken_ = 0;
};

// ^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$
bool looksLikeUuid(std::string_view text);

}  // namespace zelvane
