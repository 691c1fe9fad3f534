// The active Key Authority installation of one signed-in device for one piece
// of work: who the device is (user, device id, generation, client install
// id), which key signs for it (the session-bound Ed25519 device key) and
// which key verifies the Key Authority's receipts (an ES256 JWK and its key
// version). It signs Key Authority requests and enrolment tickets, verifies
// receipts, hands out the installation's key record and opens sealed factors
// into factor leases, all through the bridge it owns.
//
// A mount builds one runtime per piece of work and disposes it at the end.
// The runtime lives in a shared_ptr: the clients it builds and every callback
// that uses it hold a share, so work that outlives `dispose` meets the
// disposed error instead of freed memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/core/bytes.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_device_proof.h"
#include "app/key_authority/client/key_authority_records.h"
#include "app/key_authority/enrollment/device_enrollment_receipt_verifier.h"
#include "app/key_authority/native/key_authority_bridge.h"
#include "app/records/devices/device_enrollment_receipt.h"
#include "app/records/devices/device_enrollment_ticket.h"

namespace zelvane {

class DeviceSigningKeyStore;
class KeyAuthorityDeviceEnrollmentClient;
class KeyAuthorityFactorLease;
class KeyAuthorityTransport;
class ZelvaneAuthFlowFailureObserver;
struct DeviceSigningKeyMetadata;

// The public keys of one installation: its Ed25519 signing key and its P-256
// recipient (sealing) key, in this field order.
struct KeyAuthorityInstallationKey {
  std::string signingPublicKey;  // unpadded base64url of 32 bytes, as the key metadata stores it
  std::string signingKeySha256;  // unpadded base64url SHA-256 of those bytes
  Json sealingPublicJwk;         // the P-256 recipient public JWK, as the bridge gave it
  std::string sealingKeySha256;  // its RFC 7638 thumbprint, as the bridge gave it

  bool operator==(const KeyAuthorityInstallationKey&) const = default;
};

inline constexpr char kKeyAuthorityRuntimeDisposedMessage[] = "Key Authority runtime has been disposed.";

class KeyAuthorityRuntime final : public std::enable_shared_from_this<KeyAuthorityRuntime>,
                                  public KeyAuthorityDeviceProofSigner,
                                  public KeyAuthorityReceiptVerifier,
                                  public KeyAuthorityLifecycleReceiptVerifier,
                                  public DeviceEnrollmentReceiptVerifier {
 public:
  struct Installation {
    std::int64_t deviceGeneration = 0;
    std::string deviceId;
    std::string clientInstallId;
    std::int64_t receiptVerificationKeyVersion = 0;
    Json receiptVerificationPublicJwk;
    std::string userId;
  };

  // ArgumentError("receiptVerificationKeyVersion", "must be positive") for a
  // key version below 1. The JWK is copied. The clock and the random source
  // must outlive the runtime; the bridge is owned, the key store shared.
  static std::shared_ptr<KeyAuthorityRuntime> create(std::unique_ptr<KeyAuthorityBridge> bridge,
                                                     std::shared_ptr<DeviceSigningKeyStore> signingKeyStore,
                                                     Installation installation, const Clock& clock,
                                                     SecureRandom& random);
  ~KeyAuthorityRuntime() override;
  KeyAuthorityRuntime(const KeyAuthorityRuntime&) = delete;
  KeyAuthorityRuntime& operator=(const KeyAuthorityRuntime&) = delete;

  const std::string& userId() const { return installation_.userId; }
  const std::string& deviceId() const { return installation_.deviceId; }
  std::int64_t deviceGeneration() const { return installation_.deviceGeneration; }
  const std::string& clientInstallId() const { return installation_.clientInstallId; }
  std::int64_t receiptVerificationKeyVersion() const { return installation_.receiptVerificationKeyVersion; }
  const Json& receiptVerificationPublicJwk() const { return installation_.receiptVerificationPublicJwk; }
  bool isDisposed() const { return disposed_; }
  const Clock& clock() const { return clock_; }

  // The Key Authority client over `transport` with this runtime as its
  // signer and receipt verifiers. The client holds a share of the runtime
  // and of the transport. StateError when disposed.
  std::shared_ptr<KeyAuthorityClient> createClient(std::string endpoint,
                                                   std::shared_ptr<KeyAuthorityTransport> transport);
  // The enrolment client, likewise.
  std::shared_ptr<KeyAuthorityDeviceEnrollmentClient> createDeviceEnrollmentClient(
      std::string endpoint, std::shared_ptr<KeyAuthorityTransport> transport);

  // Signs a request of this installation with the bound device key.
  QCoro::Task<KeyAuthorityDeviceProof> sign(KeyAuthorityDeviceProofInput input) override;

  // False without asking the bridge when the receipt names another key
  // version; else the bridge's verdict against the pinned JWK.
  QCoro::Task<bool> verify(KeyAuthorityOperationReceipt receipt) override;
  QCoro::Task<bool> verifyLifecycleReceipt(KeyAuthorityLifecycleReceipt receipt) override;
  QCoro::Task<bool> verifyDeviceEnrollmentReceipt(DeviceEnrollmentReceipt receipt) override;

  // The installation's keys, creating the recipient key when it is missing.
  QCoro::Task<KeyAuthorityInstallationKey> ensureInstallationKey();
  // The installation's keys; KeyAuthorityRecipientKeyMissingException when
  // the recipient key does not exist.
  QCoro::Task<KeyAuthorityInstallationKey> readInstallationKey();
  QCoro::Task<void> deleteInstallationKey();

  // Opens a sealed live factor or level-2 owner-key factor of this
  // installation into a lease. Without an observer, one for the current
  // auth-flow observation at stage z7RecipientReadKey is used.
  QCoro::Task<std::shared_ptr<KeyAuthorityFactorLease>> openFactorLease(
      KeyAuthoritySealedFactorResponse response, std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver);

  // Signs an enrolment ticket the app server prepared for a new installation
  // of this owner, after checking it against this installation and the
  // device-authorization challenge it came from.
  QCoro::Task<DeviceEnrollmentTicket> signDeviceEnrollmentAuthorization(
      std::string candidateRequestId, DeviceEnrollmentContext context, std::int64_t expectedHistoricalGeneration,
      std::string sourceChallengeId, Bytes sourceChallengeSigningInput, std::string targetClientInstallId,
      std::int64_t targetDeviceGeneration, std::string targetDeviceId, std::string targetSigningPublicKey);

  // The first call marks the runtime disposed and disposes the bridge; later
  // calls do nothing.
  void dispose();

 private:
  KeyAuthorityRuntime(std::unique_ptr<KeyAuthorityBridge> bridge,
                      std::shared_ptr<DeviceSigningKeyStore> signingKeyStore, Installation installation,
                      const Clock& clock, SecureRandom& random);

  void requireActive() const;
  QCoro::Task<DeviceSigningKeyMetadata> requireBoundSigningKey();
  QCoro::Task<KeyAuthorityInstallationKey> installationKey(bool create);

  std::unique_ptr<KeyAuthorityBridge> bridge_;
  std::shared_ptr<DeviceSigningKeyStore> signingKeyStore_;
  Installation installation_;
  const Clock& clock_;
  SecureRandom& random_;
  bool disposed_ = false;
};

}  // namespace zelvane
