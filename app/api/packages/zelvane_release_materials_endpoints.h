// The vault-release materials on the app's server: read, write, and replace
// them when the owner changes the password. A password re-key is a protected
// change: this device answers a server challenge with its own signature and,
// when the server asks, with the code e-mailed to the owner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/api/packages/vault_release_materials.h"
#include "app/api/sync/zelvane_sync_operation.h"

namespace zelvane {

class ZelvaneReleaseMaterialsEndpoints {
 public:
  // GET /v1/users/{user}/vault-release-materials.
  QCoro::Task<VaultReleaseMaterials> getVaultReleaseMaterials(std::string sessionToken, std::string userId) const;

  // PUT /v1/users/{user}/vault-release-materials with the six values as a
  // VaultReleaseMaterialsPayload.
  QCoro::Task<VaultReleaseMaterials> upsertVaultReleaseMaterials(std::string drandNetwork, Json passwordKdfParams,
                                                                 std::string passwordKdfSaltB64,
                                                                 std::string passwordWrappedVaultKey,
                                                                 std::string sessionToken,
                                                                 std::string timeLockCiphertext,
                                                                 std::int64_t timeLockRound, std::string userId) const;

  // Starts a password re-key challenge, signs it with this device's active
  // key and completes it with the new materials, asking `emailOtpResolver`
  // for the e-mailed code when the challenge needs one (up to five codes).
  // Without a code: ZelvaneApiConfigurationException "Password re-key
  // requires the current email confirmation code.".
  QCoro::Task<VaultReleaseMaterials> rekeyVaultReleaseMaterialsWithPasswordStepUp(
      std::string currentSessionToken, std::string stepUpAccessToken, std::string userId,
      VaultReleaseMaterialsPayload vaultReleaseMaterials, ZelvaneEmailOtpResolver emailOtpResolver = {}) const;

  // POST /v1/users/{user}/vault-release-materials/password-rekey/challenges
  // (200 or 201, step-up token in the step-up header) with this installation's
  // client install id. The user id must be a canonical UUID and the device key
  // bound to a session (ZelvaneApiConfigurationException "Device-bound Z2
  // session key is unavailable."). The answer must be a "password_rekey"
  // challenge for this user, device, installation and generation, authorized
  // by this same device, naming no candidate key; else FormatException
  // "Password re-key challenge does not match the active device key.".
  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startPasswordRekeyChallenge(std::string currentSessionToken,
                                                                               std::string stepUpAccessToken,
                                                                               std::string userId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneReleaseMaterialsEndpoints() = default;

 private:
  // POST /v1/users/{user}/vault-release-materials/password-rekey (200) with
  // the materials, "challenge_id", "authorization_signature" and, when given,
  // "email_otp" (six digits after trimming, else FormatException).
  static QCoro::Task<VaultReleaseMaterials> completePasswordRekeyChallenge(
      ZelvaneApiRequests requests, ZelvaneDeviceAuthorizationChallenge challenge, std::optional<std::string> emailOtp,
      std::string currentSessionToken, std::string authorizationSignature, std::string stepUpAccessToken,
      std::string userId, VaultReleaseMaterialsPayload materials);
};

}  // namespace zelvane
