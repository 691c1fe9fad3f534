// The upload of a new asset's package: the asset form has sealed the package
// and kept its payload as an encrypted draft on the device; this brings it to
// the server through the offline outbox. It builds the server envelope, for a
// legacy package first proves that the local vault key is the one the
// server's release materials were made with, queues the store, flushes the
// outbox once and says how far the package got. Every failure after the
// binding check is wrapped with the stage it happened in, so the form can
// tell the owner in one sentence whether the data is on the device, queued,
// waiting for an unlock, or refused (vault_encrypted_package_store_error.h).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/sync/zelvane_offline_sync_callbacks.h"
#include "app/api/sync/zelvane_offline_sync_service.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/async/scheduler.h"
#include "app/core/async/shared_task.h"
#include "app/core/async/with_timeout.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/platform/preferences_store.h"
#include "app/records/offline/offline_store.h"
#include "app/vault/vault_asset_write_types.h"
#include "app/vault/vault_write_model.h"
#include "app/vault_crypto/vault_local_package_key.h"
#include "app/vault_crypto/vault_opaque_package.h"

namespace zelvane {

class ZelvaneApiClient;

// The stages of a store, in the order they are reached.
inline constexpr std::string_view kStoreStageConfirmReleaseMaterials = "confirm-release-materials";
inline constexpr std::string_view kStoreStageRestoreOfflineSync = "restore-offline-sync";
inline constexpr std::string_view kStoreStageEnqueueStore = "enqueue-store";
inline constexpr std::string_view kStoreStageFlushSync = "flush-sync";
// The stage of a failure raised outside the store (not a store failure).
inline constexpr std::string_view kStoreStageOutsideStore = "store-encrypted-package";

// The text of the binding refusal of a Z7 write (a StateError, not wrapped).
inline constexpr char kZ7PackageWriteBindingInvalid[] = "Z7 package write binding is invalid.";
// The legacy write's key refusal (a StateError, wrapped at the first stage).
inline constexpr char kLegacyPackageKeyUnavailable[] = "Legacy package key is unavailable.";

// A store that failed at `stage` with `cause`.
// Text form: "EncryptedPackageStoreFailure(stage: <stage>, cause: <type>)",
// the cause's type name only: its text may name server refusals.
class EncryptedPackageStoreFailure : public ZelvaneException {
 public:
  EncryptedPackageStoreFailure(std::string stage, std::exception_ptr cause, bool perPackageKey);

  const std::string& stage() const { return stage_; }
  const std::exception_ptr& cause() const { return cause_; }
  // The package carried its own Z7 package key.
  bool perPackageKey() const { return perPackageKey_; }

 private:
  std::string stage_;
  std::exception_ptr cause_;
  bool perPackageKey_;
};

// The outbox parked this package's store: the server refused it for good.
// Text form: "EncryptedPackageRejectedByServer(<message>)" (the safe message).
class EncryptedPackageRejectedByServer : public ZelvaneException {
 public:
  explicit EncryptedPackageRejectedByServer(std::string message);
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The flush ended without completing or rejecting the store: it waits in the
// outbox. Text form: "EncryptedPackageUploadDeferred".
class EncryptedPackageUploadDeferred : public ZelvaneException {
 public:
  EncryptedPackageUploadDeferred() : ZelvaneException("EncryptedPackageUploadDeferred") {}
};

// When a save's work inside the outbox's lock began its flush (the store is
// queued by then); written by that work, read by its waiter.
struct QueuedUploadMark {
  std::optional<UtcInstant> flushStartedAt;
};

// Waits for a save's work inside the outbox's lock until it ends, except for
// its flush: once that has run `limit` (by `clock`, from the mark; both
// outlive the wait), the wait
// ends with EncryptedPackageUploadDeferred. The work runs on to its end in any
// case, holding the lock, so the outbox is never touched by two flushes at
// once. Waiting for the lock itself and for the local steps is not limited:
// they end by themselves, and a save must not end before the outbox holds its
// store.
template <typename T>
QCoro::Task<T> waitForQueuedUpload(SharedTask<T> storing, std::shared_ptr<const QueuedUploadMark> mark,
                                   const Clock& clock, Duration limit, Scheduler& scheduler) {
  Duration window = limit;
  for (;;) {
    std::optional<T> done;
    try {
      done.emplace(co_await withTimeout(storing.get(), window, scheduler));
    } catch (const AsyncTimeoutException&) {
      done.reset();
    }
    if (done) co_return std::move(*done);
    window = limit;
    if (!mark->flushStartedAt) continue;
    const Duration spent = clock.now() - *mark->flushStartedAt;
    if (spent >= limit) throw EncryptedPackageUploadDeferred();
    window = limit - spent;
  }
}

enum class VaultReleaseMaterialsFailure { localKeyMismatch, remoteKeyMismatch };

// "localKeyMismatch" or "remoteKeyMismatch".
std::string_view toString(VaultReleaseMaterialsFailure failure);

// The local legacy key is not the one the release materials were made with.
// Text form: "VaultReleaseMaterialsConfirmationException: <member name>".
class VaultReleaseMaterialsConfirmationException : public ZelvaneException {
 public:
  explicit VaultReleaseMaterialsConfirmationException(VaultReleaseMaterialsFailure failure);
  VaultReleaseMaterialsFailure failure() const { return failure_; }

 private:
  VaultReleaseMaterialsFailure failure_;
};

// Loads the user's outbox; ZelvaneOfflineSyncService::restore by default.
using EncryptedPackageSyncRestorer = std::function<QCoro::Task<std::unique_ptr<ZelvaneOfflineSyncService>>(
    const ZelvaneApiClient& apiClient, OfflineStore& store,
    std::shared_ptr<ZelvaneSyncSessionTokenProvider> sessionTokens, std::string userId,
    ZelvaneOfflineSyncOptions options)>;

// What one store needs. The pointed-to objects (model, client, stores, keys)
// belong to the caller and must outlive the task; the keys are only read
// (never copied) and stay the caller's to dispose.
// How long a save waits for the upload once the outbox holds its store: a
// server that does not answer within it leaves the store queued for the
// outbox's next flush, and the save ends as deferred.
inline constexpr Duration kEncryptedPackageUploadWait = std::chrono::seconds(15);

struct EncryptedPackageStoreInputs {
  std::shared_ptr<VaultWriteModel> model{};
  const ZelvaneApiClient* apiClient = nullptr;
  OfflineStore* offlineStore = nullptr;
  // Empty: ZelvaneOfflineSyncService::restore.
  EncryptedPackageSyncRestorer restoreOfflineSync{};
  std::shared_ptr<ZelvaneOwnerKeyEscrowResolver> ownerKeyEscrowResolver{};
  // Where the debug error record goes (vault_release_debug_error_record.h);
  // none: nothing is recorded.
  PreferencesStore* preferences = nullptr;
  // Stamps the debug record and the outbox's observations, and measures the
  // upload's wait; the system clock when none.
  std::shared_ptr<const Clock> clock{};
  // Times the wait for the upload (uploadWait); none: the save waits for the
  // flush to end. Outlives the call.
  Scheduler* scheduler = nullptr;
  Duration uploadWait = kEncryptedPackageUploadWait;

  // Required (ArgumentError "session" when absent).
  std::optional<ZelvaneRuntimeSession> session{};
  VaultPackageWriteProtocol protocol = VaultPackageWriteProtocol::z7;
  // The package whose payload was saved as the encrypted draft. Required
  // (ArgumentError "package" when absent).
  std::optional<VaultOpaquePackage> package{};
  std::string assetRef{};
  // The legacy key read or created for the package (none on the Z7 path).
  const VaultLocalPackageKey* readOrCreatedKey = nullptr;
  // The legacy key read before it (none when it was not read).
  const VaultLocalPackageKey* existingKey = nullptr;
};

// Stores a new asset's package; the outbox operation id once the server
// holds it (always present when the task returns). Failures:
// - no model, client, offline store, session or package: ArgumentError;
// - a Z7 write given a legacy key, or whose reference or key id is not of the
//   Z7 form: StateError kZ7PackageWriteBindingInvalid, before anything else;
// - a payload whose texts do not decode: the envelope's ArgumentError;
// - anything later: EncryptedPackageStoreFailure with the stage reached (a
//   legacy write first confirms the release materials, outside the outbox's
//   lock; then restore, enqueue and flush run inside it). The queued
//   operation stays in the outbox whatever follows. A flush that has not
//   ended `uploadWait` after it started fails the save at stage "flush-sync"
//   with EncryptedPackageUploadDeferred, while the flush runs on (still
//   holding the lock) and its outcome reaches the outbox as usual.
QCoro::Task<std::optional<std::string>> storeEncryptedPackage(EncryptedPackageStoreInputs inputs);

}  // namespace zelvane
