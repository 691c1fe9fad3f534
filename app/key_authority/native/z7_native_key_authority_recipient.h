// The app's side of the installation's Key Authority recipient key: a P-256
// key pair that the platform's key storage creates and keeps, reached over
// the method channel "zelvane/z7_key_authority_recipient". The private part
// never leaves the platform: the app reads the public key, asks the platform
// for ECDH secrets with it, deletes it, and has ES256 signatures checked
// there. Every reply is checked member by member; every failure is a
// Z7NativeKeyAuthorityRecipientException with one of the fixed messages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QVariant>

#include <QCoroTask>

#include "app/core/bytes.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/key_authority/client/key_authority_records.h"
#include "app/platform/method_channel.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

class ZelvaneAuthFlowFailureObserver;

inline constexpr char kZ7KeyAuthorityRecipientChannelName[] = "zelvane/z7_key_authority_recipient";
inline constexpr char kZ7KeyAuthorityRecipientVersion[] = "z7-native-key-authority-recipient-v1";
inline constexpr char kZ7KeyAuthorityRecipientMissingCode[] = "z7_key_authority_recipient_missing";
inline constexpr char kZ7KeyAuthorityRecipientTranscriptLabel[] = "zelvane.z7.key-authority-recipient.p256.v1";

inline constexpr char kZ7RecipientIdentityInvalidMessage[] = "Native Key Authority recipient identity is invalid.";
inline constexpr char kZ7RecipientOperationFailedMessage[] = "Native Key Authority recipient operation failed.";
inline constexpr char kZ7RecipientKeyMissingMessage[] = "The existing recipient key does not exist.";
inline constexpr char kZ7RecipientCapabilityUnsupportedMessage[] =
    "Native Key Authority recipient capability is unsupported.";
inline constexpr char kZ7RecipientKeyUnavailableMessage[] =
    "A non-exportable native P-256 recipient key is unavailable.";
inline constexpr char kZ7RecipientPublicKeyInvalidMessage[] = "Native Key Authority recipient public key is invalid.";
inline constexpr char kZ7Es256PublicKeyInvalidMessage[] = "Native ES256 verification public key is invalid.";

// Every failure of the recipient; the missing-key flag is set only for
// "The existing recipient key does not exist.".
class Z7NativeKeyAuthorityRecipientException : public ZelvaneException {
 public:
  explicit Z7NativeKeyAuthorityRecipientException(std::string message)
      : ZelvaneException("Z7NativeKeyAuthorityRecipientException: " + message),
        message_(std::move(message)),
        missingKey_(message_ == kZ7RecipientKeyMissingMessage) {}
  const std::string& message() const { return message_; }
  bool isMissingKey() const { return missingKey_; }

 private:
  std::string message_;
  bool missingKey_;
};

// Names one recipient key: owner, device and client installation (canonical
// UUIDs) and the device generation (at least 1).
class Z7KeyAuthorityRecipientIdentity {
 public:
  // Checks owner, device, client install id and generation in this order;
  // fails with "Native Key Authority recipient identity is invalid.".
  Z7KeyAuthorityRecipientIdentity(std::string ownerId, std::string deviceId, std::string clientInstallId,
                                  std::int64_t deviceGeneration);

  const std::string& ownerId() const { return ownerId_; }
  const std::string& deviceId() const { return deviceId_; }
  const std::string& clientInstallId() const { return clientInstallId_; }
  std::int64_t deviceGeneration() const { return deviceGeneration_; }

  // "owner_id", "device_id", "client_install_id" (texts) and
  // "device_generation" (integer).
  QVariantMap toPlatformArguments() const;
  // Six LF-joined lines: the label, "owner:", "device:", "client-install:",
  // "device-generation:" and an empty last line. The native side names the
  // stored key after it.
  std::string transcript() const;

  // Two identities denote the same key exactly when their transcripts are equal.
  bool operator==(const Z7KeyAuthorityRecipientIdentity& other) const { return transcript() == other.transcript(); }

 private:
  std::string ownerId_;
  std::string deviceId_;
  std::string clientInstallId_;
  std::int64_t deviceGeneration_;
};

// A recipient key as read or ensured: its public JWK (exactly "kty", "crv",
// "x", "y") and the JWK's RFC 7638 thumbprint.
struct Z7KeyAuthorityRecipientKey {
  Json publicJwk;
  std::string thumbprint;
  bool operator==(const Z7KeyAuthorityRecipientKey&) const = default;
};

// The native key storages, in wire order.
enum class Z7KeyAuthorityRecipientCapability {
  androidKeystoreHardware,
  androidKeystoreOsBound,
  appleSecureEnclave,
  windowsCngCurrentUser,
};
std::string_view wireValue(Z7KeyAuthorityRecipientCapability capability);
bool isHardwareBacked(Z7KeyAuthorityRecipientCapability capability);
// Fails with "Native Key Authority recipient capability is unsupported." for
// any other value.
Z7KeyAuthorityRecipientCapability z7KeyAuthorityRecipientCapabilityFromWireValue(std::string_view value);

// The bytes of the canonical unpadded base64url text, exactly `length` long
// (0: at least one byte). Anything else fails with the operation-failed
// message, the decoded bytes wiped first.
Bytes decodeZ7RecipientBase64Url(std::string_view text, std::size_t length);

// A P-256 recipient JWK: exactly "kty" "EC", "crv" "P-256", "x", "y" with
// 32-byte canonical coordinates; a fresh object in that order. A wrong shape
// fails with the recipient public-key message, a bad coordinate with the
// operation-failed message. The point is not tested to lie on the curve.
Json requireZ7RecipientPublicJwk(const Json& value);
// An ES256 verification JWK: exactly "alg" "ES256", "crv" "P-256", "kty" "EC",
// "use" "sig", "x", "y"; a fresh object in that order. A wrong shape fails
// with the ES256 public-key message, a bad coordinate as above.
Json requireZ7Es256PublicJwk(const Json& value);
// The RFC 7638 thumbprint of a checked recipient JWK, a 43-character digest text.
std::string z7RecipientJwkThumbprint(const Json& recipientJwk);

// The abstract native channel: one call with its argument map, answering the
// native reply (an invalid QVariant for none).
class Z7KeyAuthorityRecipientPlatform {
 public:
  virtual ~Z7KeyAuthorityRecipientPlatform() = default;
  virtual QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) = 0;
};

// The platform over a method channel. A map reply comes back as a new map in
// which every byte-array value is a fresh copy; the received buffer itself is
// overwritten with zeros (a buffer that cannot be written is left as it is).
class MethodChannelZ7KeyAuthorityRecipientPlatform final : public Z7KeyAuthorityRecipientPlatform {
 public:
  // The channel must outlive the platform and every call.
  explicit MethodChannelZ7KeyAuthorityRecipientPlatform(MethodChannel& channel) : channel_(channel) {}
  QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) override;

 private:
  MethodChannel& channel_;
};

// Overwrites the bytes a QByteArray holds with zeros in place, for every
// holder that shares them; raw data it does not own is left untouched.
void wipeQByteArrayInPlace(const QByteArray& bytes);

// The buffers of one sealed-factor opening as they are when the opening ends,
// after the wipe and before they are released.
struct Z7SealedFactorOpeningBuffers {
  const Bytes& sharedSecret;
  const Bytes& salt;
  const Bytes& aad;
  const Bytes& nonce;
  const Bytes& ciphertext;
  const Bytes& key;
  const Bytes& plaintext;
};
using Z7SealedFactorOpeningInspector = std::function<void(const Z7SealedFactorOpeningBuffers&)>;

class Z7NativeKeyAuthorityRecipient {
 public:
  // Platform and clock must outlive the recipient and every call.
  Z7NativeKeyAuthorityRecipient(Z7KeyAuthorityRecipientPlatform& platform, const Clock& clock)
      : platform_(platform), clock_(clock) {}

  // The native side creates the key when it is absent.
  QCoro::Task<Z7KeyAuthorityRecipientKey> ensureKey(Z7KeyAuthorityRecipientIdentity identity);
  // The key must exist: its absence is the missing-key failure.
  QCoro::Task<Z7KeyAuthorityRecipientKey> readKey(Z7KeyAuthorityRecipientIdentity identity);
  // Whether a key was in fact deleted does not matter.
  QCoro::Task<void> deleteKey(Z7KeyAuthorityRecipientIdentity identity);
  // The platform's verdict on a 64-byte ES256 signature (r then s) over the
  // decoded message, under the ES256 JWK.
  QCoro::Task<bool> verifyEs256(std::string messageBase64Url, Json publicJwk, std::string signatureBase64Url);
  // The 32-byte raw ECDH secret (x-coordinate of the shared point) of the
  // identity's key with the sender's ephemeral key; the reply must name the
  // key read before. The caller wipes it.
  QCoro::Task<Bytes> deriveSecret(Z7KeyAuthorityRecipientIdentity identity, Z7KeyAuthorityRecipientKey recipientKey,
                                  Json ephemeralPublicJwk);

  // The 32 bytes sealed to the identity's key, before the factor's expiry.
  // The observer must outlive the returned task.
  QCoro::Task<std::unique_ptr<SensitiveBytes>> openSealedFactor(ZelvaneAuthFlowFailureObserver& observer,
                                                                Z7KeyAuthorityRecipientIdentity identity,
                                                                KeyAuthoritySealedFactor factor);
  // A level-2 owner-key share B replayed up to 48 hours after its expiry.
  QCoro::Task<std::unique_ptr<SensitiveBytes>> openLevel2ReplayedShareB(ZelvaneAuthFlowFailureObserver& observer,
                                                                        Z7KeyAuthorityRecipientIdentity identity,
                                                                        KeyAuthoritySealedFactor factor);

  // Now in whole UTC seconds since the epoch, fraction dropped.
  std::int64_t nowSeconds() const;
  // The replay expiry floor: now minus 172800 seconds.
  std::int64_t replayExpiryFloorSeconds() const;

  // Tests read the opening's buffers through this once each opening ends.
  void setOpeningInspector(Z7SealedFactorOpeningInspector inspector) { inspector_ = std::move(inspector); }

 private:
  // The reply map of one call, holding exactly the expected members.
  QCoro::Task<QVariantMap> invokeMethod(QString method, QVariantMap arguments,
                                        std::vector<std::string> expectedMembers);
  QCoro::Task<Z7KeyAuthorityRecipientKey> readOrEnsure(QString method, Z7KeyAuthorityRecipientIdentity identity);
  QCoro::Task<std::unique_ptr<SensitiveBytes>> openSealed(ZelvaneAuthFlowFailureObserver& observer,
                                                          Z7KeyAuthorityRecipientIdentity identity,
                                                          KeyAuthoritySealedFactor factor, bool replay);

  Z7KeyAuthorityRecipientPlatform& platform_;
  const Clock& clock_;
  Z7SealedFactorOpeningInspector inspector_;
};

}  // namespace zelvane
