// The Key Authority side of the two-installation rig: the app server's Key
// Authority routes one installation's mounted Key Authority reaches (in
// process, on the installation's virtual clock), and the owner's CURRENT
// owner key of generation 1, wrapped for real.
//
// The server starts "key_authority" challenges for the device the
// installation's key is bound to, checks the device's Ed25519 signature over
// the transcript it wrote, and authors the Key Authority request bodies of a
// live factor lease from its own literal members: the reserve_factor_lease
// body and, for a lease that carries an enrolment ticket, the enroll_device
// body the Key Authority then receives from the installation. It keeps every
// acknowledged enrolment and serves the owner-key material it was given
// (none: the read fails).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/owner_key/zelvane_z7_current_owner_key_material.h"
#include "app/core/bytes.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/storage/device_signing_key_store.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane::test {

class TwoInstallationKeyAuthorityServer final : public UnusedZ7AppServer {
 public:
  // `keys` is the installation's device key store, `signer` the port that
  // signs a challenge with it (the installation's API client).
  TwoInstallationKeyAuthorityServer(std::shared_ptr<DeviceSigningKeyStore> keys,
                                    std::shared_ptr<Z7KeyAuthorityAppServer> signer, const Clock& clock);

  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain> chain, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override;
  QCoro::Task<std::string> signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge challenge,
                                                            std::string userId) override;
  QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> authorizeZ7FactorLease(
      std::string authorizationSignature, std::string challengeId, std::string deviceEnrollmentMode,
      std::optional<DeviceEnrollmentTicket> deviceEnrollmentTicket, std::optional<std::string> emailOtp,
      std::string idempotencyKey, std::string operationId, std::optional<std::string> sealingKeySha256,
      std::optional<Json> sealingPublicJwk, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId) override;
  QCoro::Task<void> acknowledgeZ7DeviceEnrollment(DeviceEnrollmentReceipt receipt, std::string sessionToken,
                                                  std::optional<std::string> stepUpAccessToken,
                                                  DeviceEnrollmentTicket ticket, std::string userId) override;
  QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> getZ7CurrentOwnerKeyMaterial(std::string sessionToken,
                                                                             std::string userId) override;

  // The material served; none: the read fails with a StateError.
  std::optional<ZelvaneZ7CurrentOwnerKeyMaterial> material;

  // Each route as it was entered ("challenge", "lease", "enrolment lease",
  // "acknowledge", "material"), and each refusal of a lease authorization.
  std::vector<std::string> calls;
  std::vector<std::string> refusals;
  // The tickets of the acknowledged enrolments, in order.
  std::vector<Json> acknowledgedTickets;

 private:
  struct Issued {
    Json challenge;
    std::string publicKey;  // the bound device key it was issued for
    std::int64_t expiresAt = 0;
  };
  std::string nextId();

  std::shared_ptr<DeviceSigningKeyStore> keys_;
  std::shared_ptr<Z7KeyAuthorityAppServer> signer_;
  const Clock& clock_;
  std::map<std::string, Issued> issued_;
  int counter_ = 0;
};

// The owner's CURRENT owner key of generation 1: a random owner key wrapped
// by the owner-key wrap under Argon2id of `password` and a random live
// factor, the material the server serves for it, and the factor with its
// reference, which the Key Authority keeps and seals to an installation.
struct TwoInstallationOwnerKey {
  Bytes ownerKey;
  Bytes factor;
  std::string factorReference;
  ZelvaneZ7CurrentOwnerKeyMaterial material;
};
// Needs the real event loop (the key derivation runs on a worker thread).
QCoro::Task<TwoInstallationOwnerKey> wrapTwoInstallationOwnerKey(std::string ownerId, std::string password,
                                                                 UtcInstant now);

}  // namespace zelvane::test
