/*
 * Turns a replaceable bundle of inputs into the vault screen's notices, flags and background work.
 * The outbox tasks meet in runOutboxAction, which passes a step through runOnRestoredService to
 * runInsideLock; unlock and export run beside it under their own busy flags. Each of these catches
 * its failure, logs the type and then ends its flag. A coroutine that comes back to the controller
 * after a wait does so through a QPointer taken beforehand. Recounts of waiting uploads start from
 * the constructor, from new session inputs and from the escrow listener, and a generation number
 * decides which one may publish.
 */
#include "app/vault/screen/vault_screen_controller.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "app/api/sync/zelvane_offline_sync_callbacks.h"
#include "app/api/sync/zelvane_offline_sync_service.h"
#include "app/api/sync/zelvane_sync_failure.h"
#include "app/api/sync/zelvane_sync_operation.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/core/errors.h"
#include "app/records/offline/offline_store.h"
#include "app/vault/form/asset_form_failure_type.h"
#include "app/vault/vault_screen_model.h"

namespace zelvane {
namespace {

// Indexes 0 to 9 can be selected; selectCategory turns 10 and above, like a negative number, into
// -1.
constexpr int kCategoryCount = 10;

// The bearer token of the one session an outbox action resolved, for its
// user only.
class ResolvedSessionTokens final : public ZelvaneSyncSessionTokenProvider {
 public:
  // Owns a copy of the session, so the token stays available for as long as the sync service holds
  // the provider.
  explicit ResolvedSessionTokens(ZelvaneRuntimeSession session) : session_(std::move(session)) {}

  QCoro::Task<std::optional<std::string>> sessionTokenFor(std::string userId) override {
    if (userId != session_.userId()) co_return std::nullopt;
    co_return std::optional<std::string>(session_.sessionToken());
  }

 private:
  ZelvaneRuntimeSession session_;
};

// The type only: neither the failure's text nor a trace reaches the log.
void logFailure(const char* line, const std::exception_ptr& failure) {
  // The line constants end in "type=", so the result reads "Zelvane vault export failure
  // type=StateError"; noquote keeps QDebug from putting the QString in quotation marks.
  qDebug().noquote() << QString::fromStdString(line + assetFormFailureType(failure));
}

bool completedPackageChange(const ZelvaneSyncFlushReport& report) {
  // Looks at completed operations only: a store that the server rejected again changes nothing in
  // the owner's vault and must not be noted as a change.
  return std::any_of(report.completed.begin(), report.completed.end(),
                     [](const ZelvaneCompletedSyncOperation& completed) {
                       const ZelvaneSyncOperationKind kind = completed.operation.kind();
                       return kind == ZelvaneSyncOperationKind::storeEncryptedPackage ||
                              kind == ZelvaneSyncOperationKind::deleteEncryptedPackage;
                     });
}

// The stored outbox item as an operation; none when it does not decode (the
// outbox's metadata item never does).
std::optional<ZelvaneSyncOperation> tryParseSyncOperation(const std::string& item) {
  // Catching everything here lets one unreadable item be skipped instead of failing the whole
  // count.
  try {
    return ZelvaneSyncOperation::fromStorageItem(item);
  } catch (...) {
    return std::nullopt;
  }
}

// The user's queued uploads, not parked, that wait for an owner-key escrow.
std::int64_t countEscrowWaitingUploads(const std::vector<std::string>& items, const std::string& userId) {
  std::int64_t count = 0;
  for (const std::string& item : items) {
    const std::optional<ZelvaneSyncOperation> operation = tryParseSyncOperation(item);
    if (!operation || operation->userId() != userId || operation->parked()) continue;
    if (operation->kind() != ZelvaneSyncOperationKind::storeEncryptedPackage) continue;
    // The register answers for an operation id alone, so user, parked state and kind must already
    // be settled from the decoded item. Two waiting stores of this user plus a delete that carries
    // a waiting id give 2.
    if (ZelvaneOwnerKeyEscrowWaits::isWaiting(operation->operationId())) ++count;
  }
  return count;
}

// ---- The outbox actions

QCoro::Task<void> discardParked(ZelvaneOfflineSyncService& service, VaultScreenModel*) {
  // The model goes unused because a discard completes no package change; runInsideLock still
  // refreshes its parked count afterwards.
  co_await service.discardParkedOperations();
}

QCoro::Task<void> retryParkedAndFlush(ZelvaneOfflineSyncService& service, VaultScreenModel* model) {
  // The parked operations have to be released before the flush that is meant to send them.
  co_await service.retryParkedOperations();
  const ZelvaneSyncFlushReport report = co_await service.flush();
  if (model != nullptr && completedPackageChange(report)) model->noteOwnerVaultChange(true);
}

QCoro::Task<void> flushAndNote(ZelvaneOfflineSyncService& service, VaultScreenModel* model) {
  // Differs from retryParkedAndFlush in asking for no retry of the parked operations.
  const ZelvaneSyncFlushReport report = co_await service.flush();
  if (model != nullptr && completedPackageChange(report)) model->noteOwnerVaultChange(true);
}

using OutboxStep = std::function<QCoro::Task<void>(ZelvaneOfflineSyncService&, VaultScreenModel*)>;

// Inside the store's serial section: the service restored for the session's
// user, the step, and the view model's parked count from the service whether
// the step succeeded or not.
QCoro::Task<void> runInsideLock(VaultScreenInputs inputs, OutboxStep step, ZelvaneRuntimeSession session,
                                OfflineStore* store) {
  // The session is copied, not moved, because its user id is still needed for the restore below.
  std::shared_ptr<ZelvaneSyncSessionTokenProvider> tokens = std::make_shared<ResolvedSessionTokens>(session);
  ZelvaneOfflineSyncOptions options;
  options.ownerKeyEscrowResolver = inputs.ownerKeyEscrowResolver;
  std::unique_ptr<ZelvaneOfflineSyncService> service = co_await ZelvaneOfflineSyncService::restore(
      *inputs.apiClient, *store, std::move(tokens), session.userId(), std::move(options));
  // The step's failure is held back so that the parked count is published on both paths, then
  // rethrown for runOutboxAction to log. A failing restore lies outside the try: there is no
  // service yet to take a count from.
  std::exception_ptr failure;
  try {
    co_await step(*service, inputs.model.get());
  } catch (...) {
    failure = std::current_exception();
  }
  if (inputs.model) {
    inputs.model->setParkedSyncOperationCount(static_cast<std::int64_t>(service->parkedOperationCount()));
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> runOnRestoredService(VaultScreenInputs inputs, OutboxStep step) {
  const auto ensure = inputs.ensureDeviceBoundSessionForUserAction;
  std::optional<ZelvaneRuntimeSession> session;
  // The session is obtained before the store's serial section is entered, so a slow answer does
  // not hold that section. A missing callback ends the same way as a callback that gives no
  // session.
  if (ensure) session = co_await ensure();
  // Without a device-bound session the action ends without effect.
  if (!session) co_return;
  OfflineStore* store = inputs.offlineStore;
  // Both pointers are dereferenced in runInsideLock, so a null one must become a StateError here.
  if (store == nullptr) throw StateError("The offline store is unavailable.");
  if (inputs.apiClient == nullptr) throw StateError("The API client is unavailable.");
  // A plain lambda, not a coroutine: runInsideLock takes its arguments by value, so its task owns
  // copies and does not lean on these captures once the lambda is gone.
  auto work = [inputs, step, session = *session, store]() { return runInsideLock(inputs, step, session, store); };
  co_await ZelvaneOfflineSyncService::synchronizeStore(*store, std::move(work));
}

}  // namespace

VaultScreenController::VaultScreenController(VaultScreenInputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)) {
  listenToModel();
  const QPointer<VaultScreenController> self(this);
  escrowListener_ = std::make_shared<const std::function<void()>>([self] {
    if (self) self->handleEscrowWaitsChanged();
  });
  // The shared pointer is kept as a member because the destructor needs the same one to remove the
  // listener.
  ZelvaneOwnerKeyEscrowWaits::addListener(escrowListener_);
  // Waits registered before this controller existed raise no event for it, hence a first count.
  startRecount();
}

VaultScreenController::~VaultScreenController() {
  // QPointer copies turn null only in QObject's own destructor, which runs after this one, so the
  // listeners are taken off while the members still exist.
  ZelvaneOwnerKeyEscrowWaits::removeListener(escrowListener_);
  stopListeningToModel();
}

void VaultScreenController::setInputs(VaultScreenInputs inputs) {
  // Compared before the move below empties the argument. Two callbacks can only be compared for
  // being set, so a replaced ensure callback is noticed through its generation: 7 to 8 recounts, a
  // new callback still at 7 does not.
  const bool sessionChanged = inputs.sessionRuntime != inputs_.sessionRuntime ||
                              inputs.authenticationGeneration != inputs_.authenticationGeneration ||
                              static_cast<bool>(inputs.ensureDeviceBoundSessionForUserAction) !=
                                  static_cast<bool>(inputs_.ensureDeviceBoundSessionForUserAction);
  const bool modelChanged = inputs.model != inputs_.model;
  const bool languageChanged = inputs.languageCode != inputs_.languageCode;
  const bool exportChanged = static_cast<bool>(inputs.exportVault) != static_cast<bool>(inputs_.exportVault);
  inputs_ = std::move(inputs);
  if (modelChanged) {
    // listenedModel_ still holds the old model although inputs_ already names the new one.
    stopListeningToModel();
    listenToModel();
  }
  if (modelChanged || languageChanged || exportChanged) emit changed();
  if (sessionChanged) startRecount();
}

std::vector<VaultNotice> VaultScreenController::noticeList() const {
  VaultNoticeState state;
  // Without a model its figures keep their defaults, while the escrow count and the busy flag
  // still come from the controller.
  if (const std::shared_ptr<VaultScreenModel>& model = inputs_.model) {
    state.releaseSeal = model->releaseSeal();
    state.lockedAssetCount = model->lockedVaultAssetCount();
    state.parkedOperationCount = model->parkedSyncOperationCount();
  }
  state.pendingEscrowUploadCount = pendingEscrowUploadCount_;
  state.outboxBusy = outboxBusy_;
  return buildVaultNotices(state, inputs_.languageCode.toStdString());
}

QVariantList VaultScreenController::notices() const { return vaultNoticesVariant(noticeList()); }

void VaultScreenController::selectCategory(int category) {
  const int next = category >= 0 && category < kCategoryCount ? category : -1;
  if (next == selectedCategory_) return;
  selectedCategory_ = next;
  emit changed();
}

void VaultScreenController::toggleCategory(int category) {
  // An index outside the range is never the selected one, so it passes on to selectCategory and
  // also ends as -1.
  selectCategory(category == selectedCategory_ ? -1 : category);
}

void VaultScreenController::runNoticeAction(const QString& action) {
  const std::optional<VaultNoticeActionKind> kind = vaultNoticeActionFromName(action);
  if (!kind) return;
  switch (*kind) {
    case VaultNoticeActionKind::unlockVaultKeys:
      launchDetached(unlockVaultKeys(), "Vault unlock");
      return;
    case VaultNoticeActionKind::unlockAndReplay:
      launchDetached(unlockVaultKeysAndReplayOutbox(), "Vault unlock and replay");
      return;
    case VaultNoticeActionKind::retryParked:
      launchDetached(retryParkedOperations(), "Vault outbox retry");
      return;
    case VaultNoticeActionKind::discardParked:
      launchDetached(discardParkedOperations(), "Vault outbox discard");
      return;
  }
}

// ---- The steps

QCoro::Task<void> VaultScreenController::unlockVaultKeys() {
  if (vaultUnlockBusy_) co_return;
  const QPointer<VaultScreenController> self(this);
  // Copied because setInputs may replace inputs_ during the wait, which would destroy the callable
  // whose work is still running.
  const std::function<QCoro::Task<void>()> prompt = inputs_.promptAndUnlockVaultKeys;
  setVaultUnlockBusy(true);
  std::exception_ptr failure;
  try {
    // Thrown inside the try so that a missing callback is logged and ends the busy flag like a
    // failed unlock.
    if (!prompt) throw StateError("The vault unlock is unavailable.");
    co_await prompt();
  } catch (...) {
    failure = std::current_exception();
  }
  // Logging needs no member, so it happens even when the controller is gone; only the flag depends
  // on it.
  if (failure) logFailure(kUnlockFailureLine, failure);
  if (self) self->setVaultUnlockBusy(false);
}

QCoro::Task<void> VaultScreenController::unlockVaultKeysAndReplayOutbox() {
  // unlockVaultKeys returns at once when another unlock runs. Without the check here the replay
  // would then start before that unlock had finished.
  if (vaultUnlockBusy_ || outboxBusy_) co_return;
  const QPointer<VaultScreenController> self(this);
  co_await unlockVaultKeys();
  if (!self) co_return;
  const OutboxAction replay = &flushAndNote;
  // Reached after a failed unlock too, since unlockVaultKeys keeps its failures to itself.
  // runOutboxAction tests outboxBusy_ again because another action may have started during the
  // prompt.
  co_await self->runOutboxAction(replay);
}

QCoro::Task<void> VaultScreenController::retryParkedOperations() {
  const OutboxAction retry = &retryParkedAndFlush;
  co_await runOutboxAction(retry);
}

QCoro::Task<void> VaultScreenController::discardParkedOperations() {
  const OutboxAction discard = &discardParked;
  co_await runOutboxAction(discard);
}

QCoro::Task<void> VaultScreenController::runOutboxAction(OutboxAction action) {
  if (outboxBusy_) co_return;
  const QPointer<VaultScreenController> self(this);
  // The action keeps its own copy: it finishes its outbox and view-model
  // writes even when the screen goes meanwhile.
  const VaultScreenInputs inputs = inputs_;
  // QCoro tasks start running at the call, so the flag is up before the caller gets the task back
  // and a second press finds it set.
  setOutboxBusy(true);
  std::exception_ptr failure;
  try {
    co_await runOnRestoredService(inputs, action);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logFailure(kOutboxFailureLine, failure);
  if (self) self->setOutboxBusy(false);
}

QCoro::Task<void> VaultScreenController::refreshEscrowWaitingUploads() {
  const QPointer<VaultScreenController> self(this);
  // Each recount takes its own number before its first wait. If recount 5 is still reading when 6
  // starts, 5 later finds 6 in the member and drops its result, even if 6 failed.
  const std::uint64_t generation = ++escrowRefreshGeneration_;
  std::int64_t count = 0;
  std::optional<ZelvaneRuntimeSession> session;
  // With an empty register no upload can match, so the store is not read; the zero is still
  // published below and clears an older count.
  if (!ZelvaneOwnerKeyEscrowWaits::isEmpty() && inputs_.sessionRuntime != nullptr) {
    session = inputs_.sessionRuntime->currentSession();
  }
  if (session) {
    OfflineStore* store = inputs_.offlineStore;
    const std::string userId = session->userId();
    std::exception_ptr failure;
    try {
      // A missing store counts as a failed read, not as zero uploads.
      if (store == nullptr) throw StateError("The offline store is unavailable.");
      const std::vector<std::string> items = co_await store->pendingSyncItems(userId);
      count = countEscrowWaitingUploads(items, userId);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // The shown count stays as last published.
      logFailure(kEscrowCountFailureLine, failure);
      co_return;
    }
  }
  if (!self || self->escrowRefreshGeneration_ != generation) co_return;
  if (self->pendingEscrowUploadCount_ == count) co_return;
  self->pendingEscrowUploadCount_ = count;
  emit self->changed();
}

// ---- The export

QCoro::Task<void> VaultScreenController::runExport(ExportSnackBarShow show) {
  if (exportBusy_) co_return;
  const QPointer<VaultScreenController> self(this);
  const auto exportVault = inputs_.exportVault;
  // The bar speaks the language the screen had when the export started.
  const std::string languageCode = inputs_.languageCode.toStdString();
  // Reset before the busy flag rises, so the bar does not open at the share where the last export
  // ended.
  setExportProgress(0);
  setExportBusy(true);
  std::function<void(double)> progress = [self](double share) {
    if (self) self->setExportProgress(share);
  };
  std::optional<VaultExportArtifact> artifact;
  std::exception_ptr failure;
  try {
    if (!exportVault) throw StateError("The vault export is unavailable.");
    artifact = co_await exportVault(progress);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logFailure(kExportFailureLine, failure);
  // The screen went: its bar would have nowhere to show.
  if (!self) co_return;
  // The flag must be down before the bar is shown: its action leads back into runExport, which
  // returns at once while an export is busy.
  self->setExportBusy(false);
  if (!failure && !artifact) co_return;  // the owner cancelled
  const VaultExportSnackBar bar =
      failure ? vaultExportFailedSnackBar(languageCode, failure) : vaultExportFinishedSnackBar(languageCode, *artifact);
  if (!show) co_return;
  // The bar's action gets the same show callback, so the second export reports in the same place.
  show(bar, bar.offersUnlockAndExport() ? self->unlockAndExportAction(show) : std::function<void()>());
}

std::function<void()> VaultScreenController::unlockAndExportAction(ExportSnackBarShow show) {
  const QPointer<VaultScreenController> self(this);
  // Started, not awaited: the bar closes as the action is taken.
  return [self, show] {
    if (self) launchDetached(self->unlockAndExport(show), "Vault unlock and export");
  };
}

QCoro::Task<void> VaultScreenController::unlockAndExport(ExportSnackBarShow show) {
  const QPointer<VaultScreenController> self(this);
  co_await unlockVaultKeys();
  if (!self) co_return;
  co_await self->runExport(std::move(show));
}

// ---- Listeners and flags

void VaultScreenController::listenToModel() {
  // Kept apart from inputs_.model so that the listener id is always handed back to the model that
  // issued it.
  listenedModel_ = inputs_.model;
  if (!listenedModel_) return;
  const QPointer<VaultScreenController> self(this);
  modelListenerId_ = listenedModel_->addChangeListener([self] {
    if (self) self->handleModelChanged();
  });
}

void VaultScreenController::stopListeningToModel() {
  if (listenedModel_ && modelListenerId_ != 0) listenedModel_->removeChangeListener(modelListenerId_);
  listenedModel_.reset();
  modelListenerId_ = 0;
}

void VaultScreenController::handleModelChanged() { emit changed(); }

void VaultScreenController::handleEscrowWaitsChanged() { startRecount(); }

void VaultScreenController::startRecount() { launchDetached(refreshEscrowWaitingUploads(), "Vault escrow recount"); }

void VaultScreenController::setOutboxBusy(bool busy) {
  if (outboxBusy_ == busy) return;
  outboxBusy_ = busy;
  emit changed();
}

void VaultScreenController::setExportBusy(bool busy) {
  if (exportBusy_ == busy) return;
  exportBusy_ = busy;
  // Progress has a signal of its own, so its steps do not make the view read the notices again.
  emit exportChanged();
}

void VaultScreenController::setExportProgress(double share) {
  // Out-of-range or not-a-number shares are held to the bar's range.
  const double next = std::isnan(share) ? 0.0 : std::clamp(share, 0.0, 1.0);
  // NaN is replaced before clamping because it would pass through std::clamp and never equal the
  // stored share, signalling on every call. A share of 1.2 becomes 1.0 and -0.5 becomes 0.
  if (next == exportProgress_) return;
  exportProgress_ = next;
  emit exportChanged();
}

void VaultScreenController::setVaultUnlockBusy(bool busy) {
  if (vaultUnlockBusy_ == busy) return;
  vaultUnlockBusy_ = busy;
  emit changed();
}

}  // namespace zelvane
