/*
 * Uploads one sealed vault package through the device's offline outbox. storeEncryptedPackage
 * checks its inputs, builds the server envelope and, for a legacy package, confirms the local key
 * against the server before anything is queued. storeInsideLock then restores the sync service,
 * enqueues the package and flushes, under the offline store's serial lock. Both share a StoreJob,
 * whose stage tells how far the work got when it fails. Failures from the key confirmation onwards
 * are recorded and rethrown as EncryptedPackageStoreFailure.
 */
#include "app/vault/write/vault_encrypted_package_store.h"

#include <QtGlobal>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>
#include <utility>

#include "app/api/sync/zelvane_outbox_counts.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/async/shared_task.h"
#include "app/core/async/with_timeout.h"
#include "app/core/crypto/secure_memory.h"
#include "app/signin/vault_release/vault_release_debug_error_record.h"
#include "app/vault_crypto/vault_package_envelope.h"
#include "app/vault_crypto/vault_password_wrap.h"

namespace zelvane {

namespace {

std::string demangled(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so the pointer must release it with free, not
  // delete.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string text = status == 0 && name ? name.get() : type.name();
  constexpr std::string_view ownNamespace = "zelvane::";
  // Drops the app's own namespace: "zelvane::EncryptedPackageRejectedByServer" becomes
  // "EncryptedPackageRejectedByServer". Other namespaces stay.
  if (text.rfind(ownNamespace, 0) == 0) text.erase(0, ownNamespace.size());
  return text;
}

// The type name of a caught failure, without its text.
std::string failureTypeName(const std::exception_ptr& failure) {
  if (!failure) return "null";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    // typeid on a reference to a polymorphic class gives the dynamic type, so the derived
    // exception is named and not std::exception.
    return demangled(typeid(e));
  } catch (...) {
    // For thrown values outside std::exception, the C++ ABI still knows the type while the handler
    // is active: a thrown int gives "int".
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type != nullptr ? demangled(*type) : "unknown";
  }
}

// The session's bearer token, for the session's user only.
class SessionBearerTokens final : public ZelvaneSyncSessionTokenProvider {
 public:
  explicit SessionBearerTokens(ZelvaneRuntimeSession session) : session_(std::move(session)) {}

  QCoro::Task<std::optional<std::string>> sessionTokenFor(std::string userId) override {
    // A request for another user gets no token, so one account's operations are not sent with the
    // other's session.
    if (userId != session_.userId()) co_return std::nullopt;
    co_return std::optional<std::string>(session_.sessionToken());
  }

 private:
  ZelvaneRuntimeSession session_;
};

// What the work inside the outbox's lock shares with its caller: the stage
// reached is read by the caller when the work fails.
struct StoreJob {
  // The job is held by shared_ptr and keeps the model alive, but the API client and offline store
  // are plain pointers. Both must outlive the work, not just the caller's wait for it.
  std::shared_ptr<VaultWriteModel> model;
  const ZelvaneApiClient* apiClient = nullptr;
  OfflineStore* offlineStore = nullptr;
  EncryptedPackageSyncRestorer restore;
  ZelvaneOfflineSyncOptions options;
  std::shared_ptr<ZelvaneSyncSessionTokenProvider> tokens;
  std::string userId;
  std::string packageRef;
  std::string assetRef;
  std::optional<EncryptedPackageEnvelope> envelope;
  // The starting value covers what runs before storeInsideLock; a failure up to that point is
  // reported with this stage.
  std::string stage = std::string(kStoreStageConfirmReleaseMaterials);
  // Reads the time the flush started at.
  std::shared_ptr<const Clock> clock;
  // Shared separately from the job because waitForQueuedUpload receives it as well, read-only,
  // while storeInsideLock fills it in.
  std::shared_ptr<QueuedUploadMark> upload = std::make_shared<QueuedUploadMark>();
};

// A flush report can list several operations, so both kind and id must match. The result points
// into the report and is valid only while that report lives.
const ZelvaneRejectedSyncOperation* rejectedStore(const ZelvaneSyncFlushReport& report,
                                                  const std::string& operationId) {
  for (const ZelvaneRejectedSyncOperation& rejected : report.rejected) {
    if (rejected.operation.kind() == ZelvaneSyncOperationKind::storeEncryptedPackage &&
        rejected.operation.operationId() == operationId) {
      return &rejected;
    }
  }
  return nullptr;
}

bool completedStore(const ZelvaneSyncFlushReport& report, const std::string& operationId) {
  for (const ZelvaneCompletedSyncOperation& done : report.completed) {
    if (done.operation.kind() == ZelvaneSyncOperationKind::storeEncryptedPackage &&
        done.operation.operationId() == operationId) {
      return true;
    }
  }
  return false;
}

// Shows the outbox as it is now in the model; a failed read keeps what the
// model shows (the root's next recount reads it again).
QCoro::Task<void> recountOutbox(const StoreJob& job) {
  // Taking the job by reference is sound because storeInsideLock awaits this call at once and
  // holds the job meanwhile.
  std::optional<ZelvaneOutboxCounts> counts;
  try {
    const std::vector<std::string> items = co_await job.offlineStore->pendingSyncItems(job.userId);
    counts = zelvaneOutboxCounts(items, job.userId);
  } catch (...) {
    qDebug("Zelvane outbox recount failure type=%s", failureTypeName(std::current_exception()).c_str());
  }
  if (counts)
    job.model->updatePackageSyncObservation(counts->observation, counts->parked, counts->operations, job.userId);
}

// Restore, enqueue and flush, inside the offline store's serial lock, so no
// other outbox work of this device runs in between.
QCoro::Task<std::string> storeInsideLock(std::shared_ptr<StoreJob> job) {
  // The stage is set before each step, never after it, so a throw leaves the name of the step that
  // failed.
  job->stage = std::string(kStoreStageRestoreOfflineSync);
  std::unique_ptr<ZelvaneOfflineSyncService> service;
  if (job->restore) {
    service = co_await job->restore(*job->apiClient, *job->offlineStore, job->tokens, job->userId, job->options);
  } else {
    service = co_await ZelvaneOfflineSyncService::restore(*job->apiClient, *job->offlineStore, job->tokens, job->userId,
                                                          job->options);
  }
  // A restore function passed in by the caller may hand back null, so this is checked before the
  // first use.
  if (!service) throw StateError("Offline sync service is unavailable.");

  job->stage = std::string(kStoreStageEnqueueStore);
  ZelvaneSyncEnqueueStoreOptions enqueueOptions;
  enqueueOptions.assetRef = job->assetRef;  // a new package: the base stays absent
  const std::string operationId =
      co_await service->enqueueStoreEncryptedPackage(job->userId, job->packageRef, *job->envelope, enqueueOptions);

  const PackageSyncObservation current = job->model->packageSyncObservation();
  PackageSyncObservation observation = PackageSyncObservation::initialFor(job->userId);
  // Progress is carried over only within the same account. If the model still shows another user
  // at revision 7, this user starts from initialFor and not from 7.
  if (current.userId == std::optional<std::string>(job->userId)) {
    observation.lastCompletedAt = current.lastCompletedAt;
    observation.revision = current.revision;
  }
  observation.acquisitionStarted = true;
  observation.acquisitionComplete = false;
  // An operation has just been queued, so the queue cannot count as drained. This is published
  // before the flush so that the model shows the waiting upload while the flush runs.
  observation.queueDrained = false;
  job->model->updatePackageSyncObservation(observation, static_cast<std::int64_t>(service->parkedOperationCount()),
                                           static_cast<std::int64_t>(service->pendingCount()), job->userId);

  job->stage = std::string(kStoreStageFlushSync);
  // Must be set before the flush begins, since the code waiting on the upload shares this mark.
  if (job->clock) job->upload->flushStartedAt = job->clock->now();
  std::optional<ZelvaneSyncFlushReport> report;
  std::exception_ptr flushFailure;
  try {
    report = co_await service->flush();
  } catch (...) {
    // Kept for later because co_await is not allowed in a catch handler, and the counts must be
    // refreshed before the failure leaves this function.
    flushFailure = std::current_exception();
  }
  // After every flush attempt, also a failed one.
  job->model->setParkedSyncOperationCount(static_cast<std::int64_t>(service->parkedOperationCount()));
  // The counts the model shows are what the outbox holds after the flush: a
  // store the server took leaves no queued operation behind.
  co_await recountOutbox(*job);
  if (flushFailure) std::rethrow_exception(flushFailure);

  // The flush itself succeeded, which says nothing yet about this package. A rejection throws with
  // the server's message and a completion returns the id; an operation found in neither list is
  // reported as deferred.
  if (const ZelvaneRejectedSyncOperation* rejected = rejectedStore(*report, operationId)) {
    throw EncryptedPackageRejectedByServer(rejected->message);
  }
  if (completedStore(*report, operationId)) co_return operationId;
  throw EncryptedPackageUploadDeferred();
}

// Proves that the local legacy key is the one the server's release
// materials were made with. The key bytes are compared where they are held:
// no copy of them is made.
QCoro::Task<void> confirmRemoteVaultReleaseMaterials(const ZelvaneApiClient* apiClient,
                                                     std::shared_ptr<VaultWriteModel> model,
                                                     const VaultLocalPackageKey* readOrCreatedKey,
                                                     const VaultLocalPackageKey* existingKey,
                                                     ZelvaneRuntimeSession session) {
  // A missing existing key counts as a mismatch, so a key that was only just created cannot be
  // confirmed here. The secret bytes are compared in constant time, and only once the ids agree.
  const bool sameLocalKey = existingKey != nullptr && existingKey->keyId() == readOrCreatedKey->keyId() &&
                            constantTimeEquals(existingKey->secretKeyView(), readOrCreatedKey->secretKeyView());
  if (!sameLocalKey) throw VaultReleaseMaterialsConfirmationException(VaultReleaseMaterialsFailure::localKeyMismatch);
  // Copied before the await, so the key objects are not touched again once the request is under
  // way.
  const std::string localKeyId = readOrCreatedKey->keyId();
  const VaultReleaseMaterials materials =
      co_await apiClient->getVaultReleaseMaterials(session.sessionToken(), session.userId());
  if (vaultKeyIdFromPasswordWrappedVaultKey(materials.passwordWrappedVaultKey) != localKeyId) {
    throw VaultReleaseMaterialsConfirmationException(VaultReleaseMaterialsFailure::remoteKeyMismatch);
  }
  // Reached only after both checks pass. storeEncryptedPackage reads this flag and skips the
  // server request on later legacy writes.
  model->confirmVaultReleaseMaterials();
}

QCoro::Task<void> recordStoreFailure(PreferencesStore* preferences, std::shared_ptr<const Clock> clock,
                                     std::exception_ptr failure, std::string stage) {
  // Recording is best effort: without preferences nothing is written, and an error while recording
  // is only logged, so it cannot replace the store failure being reported.
  if (preferences == nullptr) co_return;
  try {
    // Lives in the coroutine frame, so the reference below stays valid across the await even when
    // no clock was given.
    SystemClock systemClock;
    const Clock& now = clock ? *clock : static_cast<const Clock&>(systemClock);
    co_await maybeRecordVaultReleaseDebugError(*preferences, now, failure, stage);
  } catch (...) {
    qDebug("Zelvane asset sync marker failure type=%s", failureTypeName(std::current_exception()).c_str());
  }
}

}  // namespace

// The base class is initialized first, so the text is built from stage and cause before either is
// moved into its member. The text names only the cause's type; the full failure stays in cause_.
EncryptedPackageStoreFailure::EncryptedPackageStoreFailure(std::string stage, std::exception_ptr cause,
                                                           bool perPackageKey)
    : ZelvaneException("EncryptedPackageStoreFailure(stage: " + stage + ", cause: " + failureTypeName(cause) + ")"),
      stage_(std::move(stage)),
      cause_(std::move(cause)),
      perPackageKey_(perPackageKey) {}

EncryptedPackageRejectedByServer::EncryptedPackageRejectedByServer(std::string message)
    : ZelvaneException("EncryptedPackageRejectedByServer(" + message + ")"), message_(std::move(message)) {}

std::string_view toString(VaultReleaseMaterialsFailure failure) {
  return failure == VaultReleaseMaterialsFailure::localKeyMismatch ? "localKeyMismatch" : "remoteKeyMismatch";
}

VaultReleaseMaterialsConfirmationException::VaultReleaseMaterialsConfirmationException(
    VaultReleaseMaterialsFailure failure)
    : ZelvaneException("VaultReleaseMaterialsConfirmationException: " + std::string(toString(failure))),
      failure_(failure) {}

QCoro::Task<std::optional<std::string>> storeEncryptedPackage(EncryptedPackageStoreInputs inputs) {
  // These checks, the z7 check and the envelope conversion run outside the try block, so their
  // failures reach the caller unwrapped and are not recorded.
  if (!inputs.model) throw ArgumentError("model", "A vault write model is required.");
  if (inputs.apiClient == nullptr) throw ArgumentError("apiClient", "An API client is required.");
  if (inputs.offlineStore == nullptr) throw ArgumentError("offlineStore", "An offline store is required.");
  if (!inputs.session) throw ArgumentError("session", "A device session is required.");
  if (!inputs.package) throw ArgumentError("package", "A sealed package is required.");
  const bool z7 = inputs.protocol == VaultPackageWriteProtocol::z7;
  const VaultOpaquePackage& package = *inputs.package;

  // A z7 package must come without any legacy key and with both its reference and its key id in z7
  // form; one mismatch is enough to refuse it before anything is queued.
  if (z7 && (inputs.readOrCreatedKey != nullptr || inputs.existingKey != nullptr ||
             !isZ7VaultPackageReference(package.metadata.packageRef) || !isZ7PackageKeyId(package.payload.keyId()))) {
    throw StateError(kZ7PackageWriteBindingInvalid);
  }
  // Done before the outbox lock is requested, so other outbox work does not wait for the
  // conversion.
  EncryptedPackageEnvelope envelope = co_await serverEnvelopeFromOpaquePayloadOnWorker(package.payload);

  auto job = std::make_shared<StoreJob>();
  job->model = inputs.model;
  job->apiClient = inputs.apiClient;
  job->offlineStore = inputs.offlineStore;
  job->restore = inputs.restoreOfflineSync;
  job->options.ownerKeyEscrowResolver = inputs.ownerKeyEscrowResolver;
  job->options.clock = inputs.clock;
  job->tokens = std::make_shared<SessionBearerTokens>(*inputs.session);
  job->userId = inputs.session->userId();
  job->packageRef = package.metadata.packageRef;
  job->assetRef = inputs.assetRef;
  job->envelope = std::move(envelope);
  job->clock = inputs.clock ? inputs.clock : std::make_shared<SystemClock>();

  std::exception_ptr failure;
  std::string operationId;
  try {
    // Only legacy packages depend on the account's vault key. Confirming it ahead of the lock
    // means a mismatch leaves nothing in the outbox.
    if (!z7) {
      if (inputs.readOrCreatedKey == nullptr) throw StateError(kLegacyPackageKeyUnavailable);
      if (!inputs.model->vaultReleaseMaterialsConfirmed()) {
        co_await confirmRemoteVaultReleaseMaterials(inputs.apiClient, inputs.model, inputs.readOrCreatedKey,
                                                    inputs.existingKey, *inputs.session);
      }
    }
    // The lambda is not a coroutine itself: it copies the job pointer into storeInsideLock's
    // frame, so the work does not depend on the lambda's lifetime.
    auto action = [job]() -> QCoro::Task<std::string> { return storeInsideLock(job); };
    // Without a scheduler the caller waits until the work ends. With one, waitForQueuedUpload
    // governs the wait, using uploadWait and the mark set when the flush starts.
    if (inputs.scheduler == nullptr) {
      operationId = co_await ZelvaneOfflineSyncService::synchronizeStore(*inputs.offlineStore, std::move(action));
    } else {
      SharedTask<std::string> storing(
          ZelvaneOfflineSyncService::synchronizeStore(*inputs.offlineStore, std::move(action)));
      operationId = co_await waitForQueuedUpload(storing, std::shared_ptr<const QueuedUploadMark>(job->upload),
                                                 *job->clock, inputs.uploadWait, *inputs.scheduler);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return std::optional<std::string>(operationId);

  // Copied before the next await, because the work shares the job and could still change the
  // stage. The recorded and the thrown stage therefore agree.
  const std::string stage = job->stage;
  co_await recordStoreFailure(inputs.preferences, inputs.clock, failure, stage);
  throw EncryptedPackageStoreFailure(stage, failure, z7);
}

}  // namespace zelvane
