// What the alive-check screen is given and what its legacy confirmation
// sends; the route builder binds the app's services, tests script them.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/heartbeat/owner_alive_check_receipt.h"
#include "app/api/heartbeat/zelvane_heartbeat_state.h"
#include "app/api/packages/heartbeat_reencrypted_package.h"
#include "app/api/sync/zelvane_sync_operation.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/heartbeat/z7_heartbeat_owner_confirmation.h"
#include "app/heartbeat/z7_heartbeat_restore_latch.h"
#include "app/home/heartbeat/owner_alive_check_password_dialog.h"
#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"
#include "app/l10n/zelvane_locale.h"

namespace zelvane {

class FrameScheduler;
class SecureVaultKeyStore;
class VaultLocalPackageKey;
class ZelvaneApiClient;
class ZelvaneDeviceBoundSessionRuntime;

inline constexpr char kOwnerAliveCheckSessionRequired[] = "Device session is required for alive check.";
inline constexpr char kOwnerAliveCheckScreenInactive[] = "Alive-check screen is no longer active.";
inline constexpr char kOwnerAliveCheckPasswordCancelled[] = "Alive-check password confirmation was cancelled.";
inline constexpr char kOwnerAliveCheckReadbackMismatch[] =
    "Z7 alive-check readback does not match its committed generation.";

// What the legacy confirmation sends for a trigger.
struct OwnerAliveCheckConfirmation {
  std::string userId;
  std::string triggerId;
  std::string sessionToken;
  std::int64_t expectedGeneration = 0;
  std::int64_t frequencyDays = 0;
  std::string idempotencyKey;
  VaultReleaseMaterialsPayload materials;
  std::vector<HeartbeatReencryptedPackage> reencryptedPackages;
};

// The services the route builder hands the screen; tests script them.
struct OwnerAliveCheckServices {
  // The view model, updated after a confirmed run: the release materials
  // confirmed, then the heartbeat hydrated (frequency, last and next
  // check-in, owner release generation).
  std::function<void()> confirmVaultReleaseMaterials;
  std::function<void(int frequencyDays, const std::optional<QDateTime>& lastCheckIn,
                     const std::optional<QDateTime>& nextCheckIn, std::int64_t ownerReleaseGeneration)>
      hydrateHeartbeat;
  // The device-bound session runtime.
  std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()> ensureBootstrapped;
  std::function<std::optional<ZelvaneRuntimeSession>()> currentSession;
  // The server.
  std::function<QCoro::Task<ZelvaneHeartbeatState>(std::string sessionToken, std::string userId)> getUserHeartbeat;
  std::function<QCoro::Task<OwnerAliveCheckReceipt>(OwnerAliveCheckConfirmation confirmation)> confirmOwnerAliveCheck;
  // The process-wide restore latch (Z7HeartbeatRestoreLatch::shared() in the app).
  Z7HeartbeatRestoreLatch* restoreLatch = nullptr;
  // One check-in for the route's generation, as the root wires it.
  Z7HeartbeatEntry runHeartbeatWithOwnerConfirmation;
  // The step-up token an interactive sign-in left for the user, or none.
  std::function<QCoro::Task<std::optional<std::string>>(std::string userId)> resolveStepUpAccessToken;
  // Stores the new legacy vault key of the user.
  std::function<QCoro::Task<void>(const VaultLocalPackageKey& key, std::string userId)> writePackageKey;
  std::function<std::string()> newOperationId;
  std::function<std::string()> newIdempotencyKey;
  // The password dialog: the typed text, or none when cancelled.
  std::function<QCoro::Task<std::optional<QString>>()> promptForPassword;
  // "After the first frame".
  FrameScheduler* frames = nullptr;
  // The active locale and the root's language change.
  ZelvaneLocale locale;
  std::function<void(const ZelvaneLocale&)> onLocaleChanged;
};

// The app's services behind the callbacks; each must outlive the screen.
// The server calls over the API client.
void bindOwnerAliveCheckServer(OwnerAliveCheckServices& services, const ZelvaneApiClient& api);
// The session over the device-bound session runtime.
void bindOwnerAliveCheckSessionRuntime(OwnerAliveCheckServices& services, ZelvaneDeviceBoundSessionRuntime& runtime);
// The legacy vault key's write over the vault key store.
void bindOwnerAliveCheckKeyStore(OwnerAliveCheckServices& services, SecureVaultKeyStore& keys);
// The view model's two updates over the app's view model (the root's
// ZelvaneAppState); an update after the model went is dropped.
template <typename ViewModel>
void bindOwnerAliveCheckViewModel(OwnerAliveCheckServices& services, ViewModel& model) {
  QPointer<ViewModel> target(&model);
  services.confirmVaultReleaseMaterials = [target] {
    if (target) target->confirmVaultReleaseMaterials();
  };
  services.hydrateHeartbeat = [target](int frequencyDays, const std::optional<QDateTime>& lastCheckIn,
                                       const std::optional<QDateTime>& nextCheckIn, std::int64_t generation) {
    if (target) target->hydrateHeartbeat(frequencyDays, lastCheckIn, nextCheckIn, generation);
  };
}
// The password dialog through the host that shows dialogs over the screen
// (see OwnerAliveCheckDialogHost), in the screen's locale.
void bindOwnerAliveCheckPasswordDialog(OwnerAliveCheckServices& services, OwnerAliveCheckDialogHost host);

}  // namespace zelvane
