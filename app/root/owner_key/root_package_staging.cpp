/*
 * Prepares, stages and aborts encrypted Z7 packages, resolves owner-key escrows for uploads, and
 * runs the beneficiary message load and save. Work here suspends at awaits, so it leans on two
 * guards: the alive token, tested before the root's state is used again, and the authentication
 * generation, fixed when a resolver or action is made and compared when it is used. Staging
 * expects a package whose key is already stored, as it is after prepareZ7Package. Asset uploads,
 * message uploads and message services all get their escrows through resolveOwnerKeyEscrow.
 * Staging, aborting and saving end with a recount of the offline queue.
 */
#include "app/root/owner_key/root_package_staging.h"

#include <exception>
#include <utility>

#include "app/api/sync/zelvane_sync_failure.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/hydration/root_offline_queue.h"
#include "app/root/session/root_runtime_session.h"
#include "app/root/zelvane_app_state.h"
#include "app/vault_crypto/durability/z7_asset_durability_store.h"
#include "app/vault_crypto/recovery/z7_package_key_recovery_service.h"
#include "app/vault_crypto/secure_vault_key_store.h"

namespace zelvane {

namespace {

// These strings are the reasons a caller reads back from the exception, so changing one changes
// what callers can match on.
constexpr char kSessionUnavailable[] = "session_unavailable";
constexpr char kOwnerAbsent[] = "owner_absent";

[[noreturn]] void throwSessionUnavailable() { throw ZelvaneOwnerKeyEscrowUnavailableException(kSessionUnavailable); }

// Compares the manifest with one derived from the package itself. The metadata reference is
// compared separately, so a manifest that agrees with the derived one is still refused when the
// package's metadata names another reference.
bool sameImmutableManifest(const Z7PreparedVaultPackage& prepared, const Z7StablePackageManifest& derived) {
  const Z7StablePackageManifest& manifest = prepared.manifest;
  return manifest.packageReference == prepared.package.metadata.packageRef &&
         manifest.packageReference == derived.packageReference && manifest.packageKeyId == derived.packageKeyId &&
         manifest.algorithm == derived.algorithm && manifest.nonceSha256 == derived.nonceSha256 &&
         manifest.ciphertextObjectSha256 == derived.ciphertextObjectSha256 &&
         manifest.ciphertextObjectSizeBytes == derived.ciphertextObjectSizeBytes;
}

}  // namespace

// Forwards one generation's uploads to the root, refusing once the root went away.
class RootPackageStaging::GenerationEscrowResolver final : public ZelvaneOwnerKeyEscrowResolver,
                                                           public ZelvaneMessageOwnerKeyEscrowResolver {
 public:
  // Takes no look at the generation here: a resolver made for a generation that has already passed
  // is built normally and refuses when it is used.
  GenerationEscrowResolver(RootPackageStaging& staging, std::shared_ptr<RootAliveToken> alive, std::int64_t generation)
      : staging_(&staging), alive_(std::move(alive)), generation_(generation) {}

  QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> resolveOwnerKeyEscrow(
      ZelvaneOwnerKeyEscrowRequest request) override {
    // Must come before staging_ is touched, because the pointer is only good while the root lives.
    // This method is not a coroutine itself, so the exception leaves the call directly instead of
    // travelling in the returned task.
    if (!alive_->isAlive()) throwSessionUnavailable();
    // An asset upload carries an asset reference and no content identity; the message variant
    // below passes the reverse.
    return staging_->resolveOwnerKeyEscrow(request.assetRef, generation_, request.packageKeyId, request.packageRef,
                                           request.sessionToken, request.userId, std::nullopt);
  }
  QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> resolveMessageOwnerKeyEscrow(
      ZelvaneMessageOwnerKeyEscrowRequest request) override {
    if (!alive_->isAlive()) throwSessionUnavailable();
    return staging_->resolveOwnerKeyEscrow(std::nullopt, generation_, request.packageKeyId, request.packageRef,
                                           request.sessionToken, request.userId, request.contentIdentity);
  }

 private:
  // Not owned, and usable only after alive_ has answered that the root still exists.
  RootPackageStaging* staging_;
  std::shared_ptr<RootAliveToken> alive_;
  std::int64_t generation_;
};

RootPackageStaging::RootPackageStaging(RootContext& context, RootRuntimeSession& runtimeSession,
                                       RootOfflineQueue& offlineQueue)
    : context_(context), runtimeSession_(runtimeSession), offlineQueue_(offlineQueue) {}

Z7PackageStagingRecovery RootPackageStaging::packageStagingRecovery() const {
  const RootServices& services = context_.services;
  // The recovery is built from references, so all four pointers have to be non-null before they
  // are dereferenced below.
  if (services.offlineStore == nullptr || services.vaultKeys == nullptr || services.z7AssetDurabilityStore == nullptr ||
      services.z7ServerPackageKeySnapshot == nullptr) {
    throw StateError("Z7 package staging stores are unavailable.");
  }
  return Z7PackageStagingRecovery(*services.offlineStore, *services.vaultKeys, *services.z7AssetDurabilityStore,
                                  *services.z7ServerPackageKeySnapshot);
}

QCoro::Task<Z7PreparedVaultPackage> RootPackageStaging::prepareZ7Package(Z7VaultPackageSource source) {
  // Throws when a store is missing, which also guarantees that the key store dereferenced further
  // down is not null.
  Z7PackageStagingRecovery recovery = packageStagingRecovery();
  SecureVaultKeyStore* keys = context_.services.vaultKeys;
  SecureRandom* random = context_.services.random;
  const Clock* clock = context_.services.clock;
  // Checked before the first await, so a missing random source or clock fails the call before the
  // clean-up has changed anything.
  if (random == nullptr || clock == nullptr) throw StateError("Z7 package preparation is unavailable.");
  // Has to run while source still holds its user id; the next statement moves source away.
  co_await recovery.reconcilePendingWithoutDraft(source.userId);
  co_return co_await prepareZ7VaultPackage(std::move(source), *keys, *random, *clock);
}

QCoro::Task<void> RootPackageStaging::stageZ7PackageMaterial(Z7PreparedVaultPackage prepared) {
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  const std::optional<ZelvaneRuntimeSession> session =
      runtime != nullptr ? runtime->currentSession() : std::optional<ZelvaneRuntimeSession>();
  // The user comes from the live session, not from the prepared package, and without a session
  // nothing below runs, not even the clean-up.
  if (!session) throw StateError(kStagingSessionRequired);
  const std::string userId = session->userId();
  // Copied into the coroutine's frame, since this object may be gone by the time an await resumes
  // and context_ could then not be asked.
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  Z7PackageStagingRecovery recovery = packageStagingRecovery();
  SecureVaultKeyStore* keys = context_.services.vaultKeys;
  Z7AssetDurabilityStore* durability = context_.services.z7AssetDurabilityStore.get();
  co_await recovery.reconcilePendingWithoutDraft(userId);
  // Derives the manifest afresh from the package, so the one the caller handed in is not taken at
  // its word.
  const Z7StablePackageManifest derived = co_await Z7StablePackageManifest::fromPackageOnWorker(prepared.package);
  if (!sameImmutableManifest(prepared, derived)) throw StateError(kInconsistentManifest);
  // The key is read only to prove that it is stored for this user. Its id is compared first, then
  // the key is disposed at once, so no key material stays in the frame across the later awaits.
  std::optional<VaultLocalPackageKey> key = co_await keys->readZ7PackageKeyById(prepared.manifest.packageKeyId, userId);
  const bool persisted = key && key->keyId() == prepared.manifest.packageKeyId;
  if (key) key->dispose();
  key.reset();
  if (!persisted) throw StateError(kPackageKeyRequired);
  // Comes after every check, so a rejected package leaves no durability mark for itself.
  co_await durability->markPending(prepared.manifest, userId);
  // The mark is already written at this point. If the root went away meanwhile, the call still
  // ends normally and only the recount, which needs offlineQueue_, is left out.
  if (!alive->isAlive()) co_return;
  co_await offlineQueue_.refreshPendingOfflineSyncCount();
}

QCoro::Task<void> RootPackageStaging::abortZ7PackageMaterial(std::string userId, Z7PreparedVaultPackage prepared) {
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  // C++ does not allow co_await inside a catch handler, so the failure is kept here, the recount
  // runs outside the handler, and the failure is thrown again afterwards.
  std::exception_ptr failure;
  try {
    // Built inside the try on purpose: a missing store then counts as a failed abort and the
    // recount still happens before the StateError reaches the caller.
    Z7PackageStagingRecovery recovery = packageStagingRecovery();
    co_await recovery.abortPreparedIfDraftMissing(prepared, userId);
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive->isAlive()) co_await offlineQueue_.refreshPendingOfflineSyncCount();
  if (failure) std::rethrow_exception(failure);
}

std::shared_ptr<ZelvaneOwnerKeyEscrowResolver> RootPackageStaging::ownerKeyEscrowResolverForGeneration(
    std::int64_t generation) {
  return std::make_shared<GenerationEscrowResolver>(*this, context_.alive, generation);
}

std::shared_ptr<ZelvaneMessageOwnerKeyEscrowResolver> RootPackageStaging::messageEscrowResolverForGeneration(
    std::int64_t generation) {
  return std::make_shared<GenerationEscrowResolver>(*this, context_.alive, generation);
}

// Checks the session before any key work, hands the recovery service two callbacks to repeat the
// checks with, and checks once more after the service answers. The strings are taken by value
// because the coroutine's frame must own them across the await.
QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> RootPackageStaging::resolveOwnerKeyEscrow(
    std::optional<std::string> assetRef, std::int64_t generation, std::string packageKeyId, std::string packageRef,
    std::string sessionToken, std::string userId, std::optional<BeneficiaryMessageIdentity> contentIdentity) {
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  const std::optional<ZelvaneRuntimeSession> session =
      runtime != nullptr ? runtime->currentSession() : std::optional<ZelvaneRuntimeSession>();
  // An old generation, no session and a session of another user give the same reason, so a caller
  // cannot tell the three apart.
  if (!context_.isCurrentGeneration(generation) || !session || session->userId() != userId) {
    throwSessionUnavailable();
  }
  Z7PackageKeyRecoveryService* recovery = context_.services.z7PackageKeyRecoveryService;
  if (recovery == nullptr) throw StateError("Z7 package-key recovery is unavailable.");
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  RootContext* context = &context_;
  // Captures copies and plain pointers instead of references to locals, as the service receives it
  // inside the upload. The alive test stands first so that short-circuiting keeps a destroyed
  // context from being read. The runtime pointer is not null here, because a session was obtained
  // from it above.
  const auto requireSessionSeal = [alive, context, runtime, generation, userId] {
    if (!alive->isAlive() || !context->mounted || !context->isCurrentGeneration(generation)) throwSessionUnavailable();
    // Reads the session anew at each call and compares the user only, so a token rotation for the
    // same user does not stop the seal.
    const std::optional<ZelvaneRuntimeSession> now = runtime->currentSession();
    if (!now || now->userId() != userId) throwSessionUnavailable();
  };
  // The alive test guards the captured this; the owner's presence is asked at the moment of the
  // call, not when the upload was built.
  const auto requireOwnerPresent = [alive, this] {
    if (!alive->isAlive()) throwSessionUnavailable();
    requireOwnerPresentForEscrowSeal();
  };
  Z7OwnerKeyEscrowUpload upload{.assetRef = std::move(assetRef),
                                .contentIdentity = std::move(contentIdentity),
                                .deviceId = session->deviceId(),
                                .packageKeyId = std::move(packageKeyId),
                                .packageRef = std::move(packageRef),
                                .requireSessionSeal = requireSessionSeal,
                                .requireOwnerPresent = requireOwnerPresent,
                                .sessionToken = std::move(sessionToken),
                                .userId = userId};
  std::optional<EncryptedPackageOwnerKeyEscrow> escrow =
      co_await recovery->resolveOwnerKeyEscrowForUpload(std::move(upload));
  // The generation may have moved while the service was working. An escrow finished for a session
  // that has ended is dropped here instead of being returned.
  requireSessionSeal();
  co_return escrow;
}

void RootPackageStaging::requireOwnerPresentForEscrowSeal() const {
  // The first test keeps an unset function from being called, which would throw
  // std::bad_function_call instead of the owner_absent reason.
  if (!ownerPresent_ || !ownerPresent_()) throw ZelvaneOwnerKeyEscrowUnavailableException(kOwnerAbsent);
}

// Fails in a fixed order: a stale generation as an invalidated attempt, then a missing session as
// superseded, then a missing factory as a StateError. The load and save actions pass the first two
// on to their callers.
std::unique_ptr<BeneficiaryMessageService> RootPackageStaging::messageServiceFor(
    std::int64_t generation, std::optional<ZelvaneRuntimeSession>* boundSession) {
  requireCurrentAuthenticationAttempt(context_, generation);
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  const std::optional<ZelvaneRuntimeSession> session =
      runtime != nullptr ? runtime->currentSession() : std::optional<ZelvaneRuntimeSession>();
  if (!session) throw ZelvaneVaultSessionSupersededException();
  // Filled before the service exists, so once this function returns normally the caller's optional
  // holds the very session the service was bound to.
  if (boundSession != nullptr) *boundSession = session;
  if (!context_.services.beneficiaryMessageServices) throw StateError("Beneficiary messages are unavailable.");
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  RootContext* context = &context_;
  RootRuntimeSession* runtimeSession = &runtimeSession_;
  const std::string userId = session->userId();
  const std::string token = session->sessionToken();
  // Keeps the whole session, not just its user, because the service must stop once this particular
  // session is no longer current. That makes it stricter than the seal check of the escrow, which
  // accepts a rotated token.
  std::function<void()> requireCurrent = [alive, context, runtimeSession, generation, session] {
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    requireCurrentAuthenticationAttempt(*context, generation);
    runtimeSession->requireCurrentRuntimeSession(*session);
  };
  BeneficiaryMessageServiceInputs inputs;
  inputs.apiClient = context_.services.apiClient;
  inputs.offlineStore = context_.services.offlineStore;
  inputs.packageKeyStore = context_.services.vaultKeys;
  inputs.userId = userId;
  inputs.sessionToken = token;
  // A plain function that returns the task of resolveOwnerKeyEscrow. Token and user id are copied
  // into that coroutine's parameters, so the running task does not depend on this lambda's
  // captures staying alive.
  inputs.escrowResolver = [this, alive, generation, token, userId](
                              BeneficiaryMessageIdentity identity, std::string packageKeyId,
                              std::string packageRef) -> QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> {
    if (!alive->isAlive()) throwSessionUnavailable();
    return resolveOwnerKeyEscrow(std::nullopt, generation, std::move(packageKeyId), std::move(packageRef), token,
                                 userId, std::move(identity));
  };
  inputs.requireCurrent = requireCurrent;
  // Captures the recovery pointer but tests it only when keys are to be restored, so a service can
  // be built and used without recovery as long as it restores nothing.
  inputs.restorePackageKeys =
      [recovery = context_.services.z7PackageKeyRecoveryService, requireCurrent, token,
       userId](std::vector<EncryptedPackageReceipt> packages) -> QCoro::Task<Z7PackageKeyRestoreReport> {
    if (recovery == nullptr) throw StateError("Z7 package-key recovery is unavailable.");
    return recovery->restoreWithStoredOwnerKey(std::move(packages), requireCurrent, token, userId);
  };
  return context_.services.beneficiaryMessageServices(std::move(inputs));
}

bool RootPackageStaging::rotatedSince(std::int64_t generation, const ZelvaneRuntimeSession& bound) const {
  if (!isCurrentAuthenticationAttempt(context_, generation)) return false;
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  const std::optional<ZelvaneRuntimeSession> current =
      runtime != nullptr ? runtime->currentSession() : std::optional<ZelvaneRuntimeSession>();
  // With a service bound to token A, a current token B of the same family gives true. Token A
  // still current, a session of another family or no session gives false, and then a repeated read
  // would not help.
  return current && current->sameSessionFamily(bound) && current->sessionToken() != bound.sessionToken();
}

QCoro::Task<LoadedBeneficiaryMessage> RootPackageStaging::loadMessage(RootPackageStaging* self,
                                                                      std::shared_ptr<RootAliveToken> alive,
                                                                      std::int64_t generation,
                                                                      Beneficiary beneficiary) {
  // Every recorded activity of the owner (the press that opened the form)
  // may rotate the session's token while the message is read; the service
  // bound to the old token then stops as superseded although the session
  // goes on. The read writes only what it read (the local copy of the
  // ciphertext, the revision it opened), which a second read writes again
  // unchanged, so it starts again with a service bound to the rotated token,
  // a few times at most; any other end of the session fails the load.
  constexpr int kLoadAttempts = 3;
  // With a rotation during each load, attempts 1 and 2 go round again and attempt 3 rethrows, so
  // at most three services are built.
  for (int attempt = 1;; ++attempt) {
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    std::optional<ZelvaneRuntimeSession> bound;
    // Stands outside the try: when there is no session, its superseded exception leaves at once
    // and is not counted as a rotation.
    std::unique_ptr<BeneficiaryMessageService> service = self->messageServiceFor(generation, &bound);
    std::exception_ptr superseded;
    try {
      // The beneficiary is copied, not moved, because a further attempt needs it again.
      co_return co_await service->load(beneficiary);
    } catch (const ZelvaneVaultSessionSupersededException&) {
      superseded = std::current_exception();
    }
    // The alive test comes before self is used, since the root may have gone during the load.
    // bound is set here, because messageServiceFor returned normally.
    if (attempt >= kLoadAttempts || !alive->isAlive() || !self->rotatedSince(generation, *bound)) {
      std::rethrow_exception(superseded);
    }
  }
}

// Runs the save once; unlike the load, a superseded session is passed to the caller and not tried
// again.
QCoro::Task<Beneficiary> RootPackageStaging::saveMessage(RootPackageStaging* self,
                                                         std::shared_ptr<RootAliveToken> alive, std::int64_t generation,
                                                         Beneficiary beneficiary, std::string text,
                                                         LoadedBeneficiaryMessage loaded) {
  if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
  std::unique_ptr<BeneficiaryMessageService> service = self->messageServiceFor(generation);
  Beneficiary updated = co_await service->save(std::move(beneficiary), std::move(text), std::move(loaded));
  // The save has finished by now, so a failure from these two checks does not mean that nothing
  // was written. It keeps the change from being counted against a generation that has moved on.
  if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
  requireCurrentAuthenticationAttempt(self->context_, generation);
  if (ZelvaneAppState* appState = self->context_.services.appState) appState->noteOwnerVaultChange(true);
  co_await self->offlineQueue_.refreshPendingOfflineSyncCount();
  co_return updated;
}

BeneficiaryMessageActions RootPackageStaging::messageActionsForGeneration(std::int64_t generation) {
  BeneficiaryMessageActions actions;
  // The alive token and generation are handed on as arguments, so the coroutine owns its copies
  // and can outlast this function object. Making the actions checks nothing; a stale generation
  // shows when one is called.
  actions.load = [this, alive = context_.alive, generation](Beneficiary beneficiary) {
    return loadMessage(this, alive, generation, std::move(beneficiary));
  };
  actions.save = [this, alive = context_.alive, generation](Beneficiary beneficiary, std::string text,
                                                            LoadedBeneficiaryMessage loaded) {
    return saveMessage(this, alive, generation, std::move(beneficiary), std::move(text), std::move(loaded));
  };
  return actions;
}

}  // namespace zelvane
