// The vault-release operations once the router has chosen the protocol. For
// the legacy protocol the whole job is done here (K_vault wrapped under the
// password, time-locked and sent as release materials); for Z7 the
// initialization and the heartbeat go to the root's callbacks.
//
// A server K_vault never replaces a different local one before it has been
// shown to open the user's packages: a stale or rolled-back server copy must
// not destroy the only key the packages were sealed with.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QCoroAsyncGenerator>
#include <QCoroTask>

#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/api/heartbeat/z7_heartbeat_execution_result.h"
#include "app/api/packages/encrypted_package_page.h"
#include "app/api/packages/heartbeat_reencrypted_package.h"
#include "app/api/packages/vault_release_materials.h"
#include "app/api/sync/zelvane_sync_operation.h"
#include "app/auth/zelvane_z2_email_otp_completion.h"
#include "app/core/errors.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"
#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane {

class Clock;
class SecureRandom;
class ZelvaneApiClient;

enum class VaultReleaseKeyProtocol { legacyPreCutover, z7 };
// "VaultReleaseKeyProtocol.legacyPreCutover" or "VaultReleaseKeyProtocol.z7".
std::string text(VaultReleaseKeyProtocol protocol);

struct VaultReleaseInitializationResult {};
struct VaultReleasePasswordRekeyResult {};
struct VaultReleaseRehydrationResult {};

// The legacy heartbeat: new materials, every live package sealed again under
// the new K_vault, and that key, which the caller stores only once the server
// has accepted the heartbeat.
struct VaultReleaseHeartbeatRotationPayload {
  VaultReleaseMaterialsPayload materials{};
  std::vector<HeartbeatReencryptedPackage> reencryptedPackages{};
  VaultLocalPackageKey newVaultKey;
};

struct Z7VaultReleaseHeartbeatExecution {
  Z7HeartbeatExecutionResult result;
};
struct LegacyVaultReleaseHeartbeatExecution {
  VaultReleaseHeartbeatRotationPayload payload;
};
using VaultReleaseHeartbeatExecution =
    std::variant<Z7VaultReleaseHeartbeatExecution, LegacyVaultReleaseHeartbeatExecution>;

class VaultReleasePasswordRekeyException : public ZelvaneException {
 public:
  explicit VaultReleasePasswordRekeyException(std::string message)
      : ZelvaneException("VaultReleasePasswordRekeyException: " + message) {}
};
class VaultReleaseRefreshException : public ZelvaneException {
 public:
  explicit VaultReleaseRefreshException(std::string message)
      : ZelvaneException("VaultReleaseRefreshException: " + message) {}
};

// Returns while the session that started the operation is current.
using VaultReleaseRequireCurrentSession = std::function<void()>;

// The server calls the services make.
struct VaultReleaseServer {
  std::function<QCoro::Task<VaultReleaseMaterials>(std::string sessionToken, std::string userId)> getMaterials;
  std::function<QCoro::Task<VaultReleaseMaterials>(VaultReleaseMaterialsPayload payload, std::string sessionToken,
                                                   std::string userId)>
      upsertMaterials{};
  std::function<QCoro::Task<VaultReleaseMaterials>(std::string currentSessionToken, std::string stepUpAccessToken,
                                                   std::string userId, VaultReleaseMaterialsPayload payload,
                                                   ZelvaneEmailOtpResolver emailOtpResolver)>
      rekeyMaterials{};
  std::function<QCoro::AsyncGenerator<EncryptedPackagePage>(std::string sessionToken, std::string userId)> listPackages;

  // Over the API client, which must outlive the server calls.
  static VaultReleaseServer of(const ZelvaneApiClient& client);
};

// What the Z7 owner-key initializer (the root's owner-key saga) is given.
struct Z7OwnerKeyInitializationRequest {
  std::string userId{};
  std::string sessionToken{};
  std::string stepUpAccessToken{};  // trimmed
  std::string password{};
  std::int64_t frequencyDays = 30;
  VaultReleaseRequireCurrentSession requireCurrentSession{};
  bool reconcileCurrent = false;
  std::optional<std::string> pendingOnboardingOperationId{};
  std::optional<std::string> pendingOnboardingCandidateOwnerKeyId{};
  ZelvaneZ2EmailOtpResolverPtr emailOtpResolver{};
};
using Z7OwnerKeyInitializer =
    std::function<QCoro::Task<VaultReleaseInitializationResult>(Z7OwnerKeyInitializationRequest request)>;

// What the Z7 heartbeat executor is given.
struct Z7HeartbeatExecutorRequest {
  std::string userId{};
  std::string sessionToken{};
  std::string stepUpAccessToken{};
  std::string bearerToken{};
  std::string operationId{};
  std::string idempotencyKey{};
  std::int64_t expectedGeneration = 0;
  std::int64_t frequencyDays = 30;
  std::optional<std::string> password{};
  ZelvaneZ2EmailOtpResolverPtr emailOtpResolver{};
};
using Z7HeartbeatExecutor = std::function<QCoro::Task<Z7HeartbeatExecutionResult>(Z7HeartbeatExecutorRequest request)>;

// Named arguments of the initialization.
struct VaultReleaseInitializationRequest {
  std::string userId{};
  std::string sessionToken{};
  std::optional<std::string> stepUpAccessToken{};
  std::string password{};
  std::int64_t frequencyDays = 30;
  ZelvaneZ2EmailOtpResolverPtr emailOtpResolver{};
  VaultReleaseRequireCurrentSession requireCurrentSession{};
  bool reconcileCurrentZ7 = false;
  std::optional<std::string> pendingOnboardingOperationId{};
  std::optional<std::string> pendingOnboardingCandidateOwnerKeyId{};
  VaultReleaseKeyProtocol keyProtocol = VaultReleaseKeyProtocol::legacyPreCutover;
};

struct VaultReleasePasswordRekeyRequest {
  std::string userId{};
  std::string currentSessionToken{};
  std::string stepUpAccessToken{};
  std::string currentPassword{};
  std::string newPassword{};
  std::int64_t frequencyDays = 30;
  ZelvaneZ2EmailOtpResolverPtr emailOtpResolver{};
  VaultReleaseKeyProtocol keyProtocol = VaultReleaseKeyProtocol::legacyPreCutover;
};

struct VaultReleaseHeartbeatRequest {
  std::string userId{};
  std::string sessionToken{};
  std::string operationId{};
  std::string idempotencyKey{};
  std::int64_t expectedGeneration = 0;
  std::int64_t frequencyDays = 30;
  std::string password{};
  std::optional<std::string> stepUpAccessToken{};
  ZelvaneZ2EmailOtpResolverPtr emailOtpResolver{};
  VaultReleaseKeyProtocol keyProtocol = VaultReleaseKeyProtocol::legacyPreCutover;
};

// The services' shared references; all must outlive the services.
struct VaultReleaseContext {
  VaultReleaseServer server{};
  SecureVaultKeyStore* vaultKeys = nullptr;
  VaultTimeLockProvider* timeLock = nullptr;
  SecureRandom* random = nullptr;
  const Clock* clock = nullptr;
};

class VaultReleaseInitializationService {
 public:
  VaultReleaseInitializationService(VaultReleaseContext context, Z7OwnerKeyInitializer initializer)
      : context_(std::move(context)), initializer_(std::move(initializer)) {}
  QCoro::Task<VaultReleaseInitializationResult> initializeFromPassword(VaultReleaseInitializationRequest request);

 private:
  VaultReleaseContext context_;
  Z7OwnerKeyInitializer initializer_;
};

class VaultReleasePasswordRekeyService {
 public:
  explicit VaultReleasePasswordRekeyService(VaultReleaseContext context) : context_(std::move(context)) {}
  QCoro::Task<VaultReleasePasswordRekeyResult> rekeyFromPasswords(VaultReleasePasswordRekeyRequest request);

 private:
  VaultReleaseContext context_;
};

class VaultReleaseRefreshService {
 public:
  VaultReleaseRefreshService(VaultReleaseContext context, Z7HeartbeatExecutor executor = {})
      : context_(std::move(context)), executor_(std::move(executor)) {}
  QCoro::Task<VaultReleaseHeartbeatExecution> executeHeartbeat(VaultReleaseHeartbeatRequest request);
  QCoro::Task<VaultReleaseHeartbeatRotationPayload> buildHeartbeatRefreshPayload(std::string userId,
                                                                                 std::string sessionToken,
                                                                                 std::int64_t frequencyDays,
                                                                                 std::string password,
                                                                                 VaultReleaseKeyProtocol keyProtocol);

 private:
  VaultReleaseContext context_;
  Z7HeartbeatExecutor executor_;
};

class VaultReleaseRehydrationService {
 public:
  explicit VaultReleaseRehydrationService(VaultReleaseContext context) : context_(std::move(context)) {}
  // Writes the server's K_vault. A different local K_vault is replaced only
  // when no live legacy package is sealed under it; else StateError "Local
  // vault key does not match the release materials." and nothing is written.
  QCoro::Task<VaultReleaseRehydrationResult> rehydrateFromPassword(std::string password, std::string sessionToken,
                                                                   std::string userId);

 private:
  VaultReleaseContext context_;
};

}  // namespace zelvane
