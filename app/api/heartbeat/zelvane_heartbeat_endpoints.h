// The owner's heartbeat and identity verification on the app's server: the
// heartbeat state, the legacy remote heartbeat (a check-in that carries
// re-encrypted packages and new vault-release materials), the identity
// verification profile and the start of a provider session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/api/account/kyc_profile.h"
#include "app/api/account/kyc_provider_session.h"
#include "app/api/client/zelvane_api_requests.h"
#include "app/api/heartbeat/heartbeat_receipt.h"
#include "app/api/heartbeat/zelvane_heartbeat_state.h"
#include "app/api/packages/heartbeat_reencrypted_package.h"
#include "app/api/sync/zelvane_sync_operation.h"

namespace zelvane {

class ZelvaneHeartbeatEndpoints {
 public:
  // GET /v1/users/{user}/heartbeat.
  QCoro::Task<ZelvaneHeartbeatState> getUserHeartbeat(std::string sessionToken, std::string userId) const;

  // POST /v1/users/{user}/heartbeat (202) with "device_id",
  // "expected_generation", "idempotency_key", "heartbeat_frequency_days",
  // "vault_release_materials" and "reencrypted_packages" (in the given order).
  // An expected generation below 1 (ArgumentError "expectedGeneration must be
  // positive"), an idempotency key that is not a canonical UUID, a frequency
  // outside the four allowed and a package that refuses its wire form fail
  // before anything is sent.
  QCoro::Task<HeartbeatReceipt> heartbeat(std::string deviceId, std::int64_t expectedGeneration,
                                          std::int64_t heartbeatFrequencyDays, std::string idempotencyKey,
                                          std::vector<HeartbeatReencryptedPackage> reencryptedPackages,
                                          std::string sessionToken, std::string userId,
                                          VaultReleaseMaterialsPayload vaultReleaseMaterials) const;

  // GET /v1/users/{user}/kyc-profile.
  QCoro::Task<KycProfile> getKycProfile(std::string sessionToken, std::string userId) const;

  // POST /v1/users/{user}/kyc/start (200, 201 or 202) with "idempotency_key",
  // "purpose", "origin_app", "provider" "stripe_identity", "country_code" (the
  // routing country trimmed and upper-cased, when not blank) and "locale"
  // (trimmed, when not blank), the step-up token in the step-up header. A
  // profile update needs a step-up token (ZelvaneApiConfigurationException
  // "Profile update requires a Supabase step-up access token."); any given
  // step-up token that is blank or a placeholder is refused before sending
  // ("Supabase step-up access token is required and must not be a
  // placeholder"). Provider refusals (429, 503) raise KycProviderException.
  QCoro::Task<KycProviderSession> kycStart(std::string idempotencyKey, std::string locale, KycPurpose purpose,
                                           std::string sessionToken, std::string userId,
                                           std::optional<std::string> routingCountryCode = std::nullopt,
                                           std::optional<std::string> supabaseStepUpAccessToken = std::nullopt) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneHeartbeatEndpoints() = default;
};

}  // namespace zelvane
