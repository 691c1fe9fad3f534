// The one way the Key Authority code reaches device-bound secrets and the
// platform's cryptography: the installation's P-256 recipient keys (created,
// read and deleted behind the owner's account-closure fence), the opening of
// sealed factors and replayed level-2 shares for an installation this bridge
// has activated, the opening of time-locked shares, and the ES256 checks of
// Key Authority receipts. The runtime holds one and disposes it with itself;
// NativeKeyAuthorityBridge implements it over the host program's recipient
// channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QCoroTask>

#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "app/key_authority/client/key_authority_records.h"
#include "app/records/devices/device_enrollment_receipt.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

class ZelvaneAuthFlowFailureObserver;

// An installation's recipient public key as the bridge ensured or read it.
struct KeyAuthorityRecipientKey {
  Json targetSealingPublicJwk;  // exactly "kty", "crv", "x", "y"
  std::string thumbprint;       // its RFC 7638 thumbprint, a 43-character digest text

  bool operator==(const KeyAuthorityRecipientKey&) const = default;
};

// The installation's native recipient key does not exist (yet).
class KeyAuthorityRecipientKeyMissingException : public ZelvaneException {
 public:
  KeyAuthorityRecipientKeyMissingException()
      : ZelvaneException("KeyAuthorityRecipientKeyMissingException: The local recipient key does not exist.") {}
};

inline constexpr char kKeyAuthorityBridgeDisposedMessage[] = "Key Authority bridge has been disposed.";

// Reading an installation's existing recipient key (the recovery coordinators).
class KeyAuthorityExistingRecipientBridge {
 public:
  virtual ~KeyAuthorityExistingRecipientBridge() = default;
  // KeyAuthorityRecipientKeyMissingException when the key does not exist.
  virtual QCoro::Task<KeyAuthorityRecipientKey> readRecipientKey(std::string userId, std::string deviceId,
                                                                 std::int64_t deviceGeneration,
                                                                 std::string targetClientInstallId) = 0;
};

// What the device enrolment needs: the installation's keys and the check of
// an enrolment receipt's signature.
class KeyAuthorityDeviceEnrollmentBridge : public KeyAuthorityExistingRecipientBridge {
 public:
  // Creates the native key when it is absent.
  virtual QCoro::Task<KeyAuthorityRecipientKey> ensureRecipientKey(std::string userId, std::string deviceId,
                                                                   std::int64_t deviceGeneration,
                                                                   std::string targetClientInstallId) = 0;
  // Never throws: any failure on the way answers false.
  virtual QCoro::Task<bool> verifyDeviceEnrollmentReceipt(Json receiptPublicJwk, DeviceEnrollmentReceipt receipt) = 0;
};

// Opening a level-2 owner-key share B replayed within 48 hours of its expiry.
class KeyAuthorityLevel2ReplayBridge {
 public:
  virtual ~KeyAuthorityLevel2ReplayBridge() = default;
  // The observer must outlive the returned task.
  virtual QCoro::Task<std::unique_ptr<SensitiveBytes>> openLevel2ReplayedShareB(
      ZelvaneAuthFlowFailureObserver& observer, std::string expectedClientInstallId,
      KeyAuthoritySealedFactorResponse response) = 0;
};

class KeyAuthorityBridge : public KeyAuthorityDeviceEnrollmentBridge, public KeyAuthorityLevel2ReplayBridge {
 public:
  // Deletes the installation's keys of every generation up to the given one
  // (and the recorded active one), after fencing the owner's account.
  virtual QCoro::Task<void> deleteInstallationKey(std::string userId, std::string deviceId,
                                                  std::int64_t deviceGeneration, std::string clientInstallId) = 0;
  // The 32-byte factor, in a holder the caller owns. The observer must
  // outlive the returned task.
  virtual QCoro::Task<std::unique_ptr<SensitiveBytes>> openSealedFactor(ZelvaneAuthFlowFailureObserver& observer,
                                                                        std::string expectedClientInstallId,
                                                                        KeyAuthoritySealedFactorResponse response) = 0;
  // The 32-byte share, in a holder the caller owns.
  virtual QCoro::Task<std::unique_ptr<SensitiveBytes>> openTimeLockedShare(std::string ciphertext, std::string scheme,
                                                                           UtcInstant notBefore,
                                                                           std::int64_t round) = 0;
  // Never throw: any failure on the way answers false.
  virtual QCoro::Task<bool> verifyLifecycleReceipt(Json receiptPublicJwk, KeyAuthorityLifecycleReceipt receipt) = 0;
  virtual QCoro::Task<bool> verifyCandidateReceipt(Json receiptPublicJwk, KeyAuthorityOperationReceipt receipt) = 0;
  // Empties the active installations; every later call fails with the
  // disposed state error. Deletes no native key.
  virtual void dispose() = 0;
};

}  // namespace zelvane
