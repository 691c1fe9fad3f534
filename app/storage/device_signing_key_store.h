// The device's Ed25519 signing key, one per account and installation. The key
// signs request proofs, device-authorization challenges and Key Authority
// device proofs. Its 32-byte seed lives only in the secure store (through the
// secure storage facade); its public metadata (install id, public key, the
// server's device binding, the current session id and an unconfirmed
// registration intent) is a JSON record in the preferences store. Every read
// validates the whole record again; every change is written as a whole new
// record after re-validation, and changes of one user run one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/core/bytes.h"
#include "app/core/json.h"

namespace zelvane {

class PreferencesStore;
class SecureRandom;
class ZelvaneNativeAuthenticationLifecycle;
class ZelvaneSecureStorage;

// Where a signing key's private half is kept. This store holds only `native`.
enum class DeviceSigningKeyStorageCapability {
  native,                  // "native-secure-storage"
  browserWebCryptoSealed,  // "browser-webcrypto-sealed"
};

std::string_view wireValue(DeviceSigningKeyStorageCapability capability);
// The member with exactly that wire text, or none.
std::optional<DeviceSigningKeyStorageCapability> deviceSigningKeyStorageCapabilityFromWireValue(std::string_view text);

inline constexpr std::string_view kZ2InitialRegistrationIntentVersion = "z2-initial-registration-intent-v1";
inline constexpr std::string_view kZ2PairedRegistrationIntentVersion = "z2-paired-registration-intent-v1";

struct DeviceSigningKeyMetadata;

// An unconfirmed Z2 registration, kept with the unbound key until the server
// session that completes it is confirmed. A paired registration names the
// authorizing device; an initial one does not. The fields are checked by
// `fromJson` (and so whenever the intent is stored), not on construction.
struct DeviceRegistrationIntent {
  std::string userId;
  std::string challengeId;
  std::string deviceId;
  std::int64_t generation = 1;
  std::string clientInstallId;
  std::string publicKeySha256Base64Url;  // digest text of the key's 32 public-key bytes
  std::optional<std::string> authorizingDeviceId;
  std::optional<std::int64_t> authorizingDeviceGeneration;

  bool isPaired() const { return authorizingDeviceId.has_value(); }
  std::string_view version() const;

  // "version", "user_id", "challenge_id", "device_id", "generation",
  // "client_install_id", "public_key_sha256" and, for a paired intent,
  // "authorizing_device_id", "authorizing_device_generation", in that order.
  Json toJson() const;
  // Exactly the seven (initial) or nine (paired) keys; FormatException otherwise.
  static DeviceRegistrationIntent fromJson(const Json& json);

  // FormatException("Registration intent does not match the original key.")
  // unless the intent belongs to `userId`, the key is unbound (no device id or
  // a generation below 1), and install id and public-key digest are the key's.
  void requireMatches(const DeviceSigningKeyMetadata& metadata, std::string_view userId) const;
  // All fields equal (absent equals absent); the generation is always 1.
  bool sameIntent(const DeviceRegistrationIntent& other) const;

  bool operator==(const DeviceRegistrationIntent&) const = default;
};

// A change to apply to metadata: each set field replaces the current one; the
// clear flags remove the session id or the intent.
struct DeviceSigningKeyMetadataChange {
  std::optional<std::string> deviceId;
  std::optional<std::int64_t> generation;
  std::optional<std::string> sessionId;
  std::optional<DeviceRegistrationIntent> registrationIntent;
  bool removeSessionId = false;
  bool removeRegistrationIntent = false;
};

// The public half of a device signing key and its bindings.
struct DeviceSigningKeyMetadata {
  std::string clientInstallId;     // canonical UUID, fixed for the key's life
  std::string publicKeyBase64Url;  // 32 bytes, unpadded base64url
  DeviceSigningKeyStorageCapability storageCapability = DeviceSigningKeyStorageCapability::native;
  std::optional<std::string> deviceId;                         // present once bound to a server device
  std::int64_t generation = 0;                                 // 0 while unbound, 1 or more when bound
  std::optional<std::string> sessionId;                        // only on a bound key
  std::optional<DeviceRegistrationIntent> registrationIntent;  // only on an unbound key

  bool hasSessionBinding() const { return deviceId.has_value() && generation >= 1 && sessionId.has_value(); }

  // "client_install_id", "public_key", "storage_capability", "device_id" (when
  // present), "generation", "session_id" (when present), "registration_intent"
  // (when present).
  Json toJson() const;
  // Validates every field; FormatException with the field's message otherwise.
  // Other members of the object are not looked at (the stored record is flat).
  static DeviceSigningKeyMetadata fromJson(const Json& json);
  // The changed copy, validated again through fromJson.
  DeviceSigningKeyMetadata copyWith(const DeviceSigningKeyMetadataChange& change) const;

  bool operator==(const DeviceSigningKeyMetadata&) const = default;
};

// A rotation key waiting to replace the active one (next = current + 1). This
// build never creates one; it reads, validates, carries over and deletes it.
struct PendingDeviceSigningKeyMetadata {
  std::string clientInstallId;
  std::string deviceId;
  std::int64_t currentGeneration = 0;
  std::int64_t nextGeneration = 0;
  std::string publicKeyBase64Url;
  DeviceSigningKeyStorageCapability storageCapability = DeviceSigningKeyStorageCapability::native;

  // "client_install_id", "device_id", "current_generation", "next_generation",
  // "public_key", "storage_capability".
  Json toJson() const;
  static PendingDeviceSigningKeyMetadata fromJson(const Json& json);

  bool operator==(const PendingDeviceSigningKeyMetadata&) const = default;
};

// An Ed25519 key pair held in memory only. The seed is wiped when the pair is
// destroyed and is copied out only to be written to the secure store.
class ZelvaneDeviceSigningKeyPair {
 public:
  // A new pair from 32 bytes of `random`.
  static ZelvaneDeviceSigningKeyPair generate(SecureRandom& random);
  // ArgumentError("privateSeed", "Ed25519 private seed must contain 32 bytes.") for another length.
  static ZelvaneDeviceSigningKeyPair fromSeed(ByteView seed);

  ~ZelvaneDeviceSigningKeyPair();
  ZelvaneDeviceSigningKeyPair(ZelvaneDeviceSigningKeyPair&& other) noexcept;
  ZelvaneDeviceSigningKeyPair& operator=(ZelvaneDeviceSigningKeyPair&& other) noexcept;
  ZelvaneDeviceSigningKeyPair(const ZelvaneDeviceSigningKeyPair&) = delete;
  ZelvaneDeviceSigningKeyPair& operator=(const ZelvaneDeviceSigningKeyPair&) = delete;

  // Unpadded base64url of the 32-byte public key (43 characters).
  const std::string& publicKeyBase64Url() const { return publicKeyBase64Url_; }
  // Unpadded base64url of the 64-byte signature (86 characters).
  std::string signBase64Url(ByteView message) const;
  // The seed as unpadded base64url, for the secure store only; the caller wipes it.
  std::string seedTextForSecureStorage() const;

 private:
  explicit ZelvaneDeviceSigningKeyPair(Bytes seed);
  Bytes seed_;
  std::string publicKeyBase64Url_;
};

// The device signing key of each user on this installation. All user ids must
// be canonical UUIDs ("userId must be a canonical lowercase UUID."). Mutations
// of one user run strictly one after another in call order; reads and
// signatures take no lock and see the last record written.
class DeviceSigningKeyStore {
 public:
  virtual ~DeviceSigningKeyStore() = default;

  // The user's key, created on first need; a key made for another client
  // installation is never replaced (StateError).
  virtual QCoro::Task<DeviceSigningKeyMetadata> ensureSigningKey(std::string clientInstallId, std::string userId) = 0;
  // The user's metadata, or none without a key. Writes nothing.
  virtual QCoro::Task<std::optional<DeviceSigningKeyMetadata>> readMetadata(std::string userId) = 0;
  virtual QCoro::Task<std::optional<PendingDeviceSigningKeyMetadata>> readPendingSigningKey(std::string userId) = 0;
  // The signature (86 characters of base64url) by the active key, inside the
  // native authentication guard. Requires no binding.
  virtual QCoro::Task<std::string> signActive(Bytes message, std::string userId) = 0;
  // The signature by the pending rotation key, inside the guard.
  virtual QCoro::Task<std::string> signPending(Bytes message, std::string userId) = 0;
  // Stores the intent on the unbound key; a different stored initial intent is
  // replaced only when it is given as `supersededIntent`.
  virtual QCoro::Task<void> persistRegistrationIntent(DeviceRegistrationIntent intent,
                                                      std::optional<DeviceRegistrationIntent> supersededIntent,
                                                      std::string userId) = 0;
  // Binds the key of the stored intent to its device at generation 1 with the session.
  virtual QCoro::Task<DeviceSigningKeyMetadata> confirmRegistrationSession(std::string deviceId,
                                                                           std::int64_t generation,
                                                                           DeviceRegistrationIntent intent,
                                                                           std::string sessionId,
                                                                           std::string userId) = 0;
  // Sets device id and generation; drops the session id and the intent.
  virtual QCoro::Task<DeviceSigningKeyMetadata> bindDevice(std::string deviceId, std::int64_t generation,
                                                           std::string userId) = 0;
  // Replaces the session id of a key bound to exactly that device and generation.
  virtual QCoro::Task<DeviceSigningKeyMetadata> bindSession(std::string deviceId, std::int64_t generation,
                                                            std::string sessionId, std::string userId) = 0;
  // Deletes every seed of the user's record and the record itself.
  virtual QCoro::Task<void> clear(std::string userId) = 0;
};

// The only implementation. The services it is given must outlive it and its
// operations.
class SecureDeviceSigningKeyStore final : public DeviceSigningKeyStore {
 public:
  SecureDeviceSigningKeyStore(ZelvaneSecureStorage& secureStorage, PreferencesStore& preferences,
                              ZelvaneNativeAuthenticationLifecycle& nativeAuthentication, SecureRandom& random);

  QCoro::Task<DeviceSigningKeyMetadata> ensureSigningKey(std::string clientInstallId, std::string userId) override;
  QCoro::Task<std::optional<DeviceSigningKeyMetadata>> readMetadata(std::string userId) override;
  QCoro::Task<std::optional<PendingDeviceSigningKeyMetadata>> readPendingSigningKey(std::string userId) override;
  QCoro::Task<std::string> signActive(Bytes message, std::string userId) override;
  QCoro::Task<std::string> signPending(Bytes message, std::string userId) override;
  QCoro::Task<void> persistRegistrationIntent(DeviceRegistrationIntent intent,
                                              std::optional<DeviceRegistrationIntent> supersededIntent,
                                              std::string userId) override;
  QCoro::Task<DeviceSigningKeyMetadata> confirmRegistrationSession(std::string deviceId, std::int64_t generation,
                                                                   DeviceRegistrationIntent intent,
                                                                   std::string sessionId, std::string userId) override;
  QCoro::Task<DeviceSigningKeyMetadata> bindDevice(std::string deviceId, std::int64_t generation,
                                                   std::string userId) override;
  QCoro::Task<DeviceSigningKeyMetadata> bindSession(std::string deviceId, std::int64_t generation,
                                                    std::string sessionId, std::string userId) override;
  QCoro::Task<void> clear(std::string userId) override;

  // The preferences key of the user's record and the secure-store key of the
  // user's active seed for an install id (both per-user forms).
  static std::string metadataStorageKey(std::string_view userId);
  static std::string seedStorageKey(std::string_view userId, std::string_view clientInstallId);

 private:
  struct StoredRecord;
  std::optional<StoredRecord> loadRecord(const std::string& userId) const;
  StoredRecord requireRecord(const std::string& userId) const;
  void writeRecord(const std::string& userId, const StoredRecord& record);
  // The seed text under `seedKey` (StateError when absent); the caller wipes it.
  QCoro::Task<std::string> readSeedText(std::string userId, std::string seedKey);

  QCoro::Task<DeviceSigningKeyMetadata> ensureSigningKeyLocked(std::string clientInstallId, std::string userId);
  QCoro::Task<std::string> signActiveUnguarded(Bytes message, std::string userId);
  QCoro::Task<std::string> signPendingUnguarded(Bytes message, std::string userId);
  QCoro::Task<void> persistRegistrationIntentLocked(DeviceRegistrationIntent intent,
                                                    std::optional<DeviceRegistrationIntent> supersededIntent,
                                                    std::string userId);
  QCoro::Task<DeviceSigningKeyMetadata> confirmRegistrationSessionLocked(std::string deviceId, std::int64_t generation,
                                                                         DeviceRegistrationIntent intent,
                                                                         std::string sessionId, std::string userId);
  QCoro::Task<DeviceSigningKeyMetadata> bindDeviceLocked(std::string deviceId, std::int64_t generation,
                                                         std::string userId);
  QCoro::Task<DeviceSigningKeyMetadata> bindSessionLocked(std::string deviceId, std::int64_t generation,
                                                          std::string sessionId, std::string userId);
  QCoro::Task<void> clearLocked(std::string userId);

  ZelvaneSecureStorage& secureStorage_;
  PreferencesStore& preferences_;
  ZelvaneNativeAuthenticationLifecycle& nativeAuthentication_;
  SecureRandom& random_;
};

// The store over the app's one secure storage facade, its preferences store
// and its native authentication lifecycle, with the system random source.
// The root builds one and hands the same instance to every user of the key.
std::shared_ptr<DeviceSigningKeyStore> createPlatformDeviceSigningKeyStore(
    ZelvaneSecureStorage& secureStorage, PreferencesStore& preferences,
    ZelvaneNativeAuthenticationLifecycle& nativeAuthentication);

}  // namespace zelvane
