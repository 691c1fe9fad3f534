/*
 * Carries an edit or deletion of a vault asset from the screen to the server by way of the offline
 * outbox. An edit opens the local encrypted draft, seals a new package under the same key, saves
 * it as a draft, queues it and flushes; a deletion just queues and flushes. Outbox work runs
 * inside synchronizeStore, which both paths share. Failures travel as exceptions up to
 * saveAssetMutation, which turns them into one message and updates the app state. Each coroutine
 * that needs the object after a suspension holds a shared_ptr to it, and plaintext and keys are
 * wiped as soon as sealing ends.
 */
#include "app/vault/mutations/vault_asset_mutations.h"

#include <cxxabi.h>

#include <QDateTime>
#include <QDebug>

#include <cstdlib>
#include <exception>
#include <span>
#include <typeinfo>
#include <utility>

#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/api/packages/zelvane_asset_ref.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/with_timeout.h"
#include "app/core/crypto/secure_memory.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/platform/http_client.h"
#include "app/records/offline/offline_store.h"
#include "app/records/offline/package_sync_metadata.h"
#include "app/records/record_text.h"
#include "app/screen_kit/readable_messages.h"
#include "app/vault/mutations/vault_asset_mutation_copy.h"
#include "app/vault/vault_asset_designation.h"
#include "app/vault_crypto/durability/z7_asset_durability_store.h"
#include "app/vault_crypto/opened_vault_opaque_package.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/vault_package_envelope.h"

namespace zelvane {
namespace {

// One exception type for everything that keeps an edit from being tied to its asset and key, so
// the caller can show one text without saying which check failed.
[[noreturn]] void bindingFailure() { throw VaultAssetEditBindingException(); }

// The names the offline store keeps the package-write protocol under.
constexpr char kProtocolNameZ7[] = "z7";
// Both names are written to and compared with stored values. Changing one makes the value kept on
// existing devices unrecognised, and an offline launch then asks for setup again.
constexpr char kProtocolNameLegacy[] = "legacyPreCutover";

// The view borrows the characters, so the text must outlive it and must not be reallocated while
// it is in use.
ByteView viewOf(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Key ids (and key bytes) are compared in time that depends on the length only.
bool sameText(std::string_view a, std::string_view b) { return constantTimeEquals(viewOf(a), viewOf(b)); }

// Overwrites the characters in place and leaves the length as it was, which lets disposeSecrets
// show the same range to the wipe observer afterwards.
void wipeText(std::string& text) {
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
}

// The class name of the exception being handled; call inside a catch block.
std::string currentFailureTypeName() {
  // This is null when no exception is being handled, hence the "unknown" name.
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "unknown";
  int status = 0;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type->name();
  std::free(demangled);
  // Keeps what follows the last "::", so "zelvane::StateError" becomes "StateError". The buffer
  // from __cxa_demangle is malloc memory, which is why it is released with free; free accepts the
  // null of a failed call.
  if (const auto colons = name.rfind("::"); colons != std::string::npos) name = name.substr(colons + 2);
  return name;
}

// The bearer token of the one session a mutation resolved, for its user only.
class ResolvedSessionTokens final : public ZelvaneSyncSessionTokenProvider {
 public:
  explicit ResolvedSessionTokens(ZelvaneRuntimeSession session) : session_(std::move(session)) {}

  // A request for another user gets no token instead of this session's, so operations of one
  // account are never sent with the credentials of another.
  QCoro::Task<std::optional<std::string>> sessionTokenFor(std::string userId) override {
    if (userId != session_.userId()) co_return std::nullopt;
    co_return std::optional<std::string>(session_.sessionToken());
  }

 private:
  // A copy taken when the service is restored; a session renewed later does not reach a flush that
  // is already running.
  ZelvaneRuntimeSession session_;
};

// Looks for one operation among the rejected ones, because a flush report can also carry
// rejections of other queued operations.
bool rejectedHolds(const ZelvaneSyncFlushReport& report, const std::string& operationId) {
  for (const ZelvaneRejectedSyncOperation& rejected : report.rejected) {
    if (rejected.operation.operationId() == operationId) return true;
  }
  return false;
}

}  // namespace

// The base class is initialised first, so it reads message before message_ takes it over by move.
// A message "quota" gives the text "VaultAssetMutationRejectedException(quota)"; without a message
// the bare name is used.
VaultAssetMutationRejectedException::VaultAssetMutationRejectedException(std::optional<std::string> message)
    : ZelvaneException(message ? "VaultAssetMutationRejectedException(" + *message + ")"
                               : std::string("VaultAssetMutationRejectedException")),
      message_(std::move(message)) {}

// Everything readable that an edit holds while sealing. It lives in the frame of syncAssetMutation
// and is passed to sealEdit by reference, so one disposeSecrets call clears it whether sealing
// succeeded or threw half-way.
struct VaultAssetMutations::EditSecrets {
  std::optional<VaultLocalPackageKey> key;
  std::optional<OpenedVaultOpaquePackage> opened;
  std::string secret;
  std::string notes;
};

// The object has to be owned by a shared_ptr from the start, because its coroutines call
// shared_from_this, which throws std::bad_weak_ptr otherwise.
std::shared_ptr<VaultAssetMutations> VaultAssetMutations::create(VaultAssetMutationsInputs inputs) {
  return std::shared_ptr<VaultAssetMutations>(new VaultAssetMutations(std::move(inputs)));
}

std::string VaultAssetMutations::assetRefFor(const VaultAsset& asset) { return vaultAssetRefFor(asset); }

// Names the version that a new operation builds on. A pending operation wins over the server
// package: with pendingOperationId "op-7" and serverPackageId "p-3" the base is operation "op-7",
// so a second edit follows the first one. An asset with neither has no base, which
// deleteInsideLock later treats as a conflict if the deletion is parked.
std::optional<EncryptedPackageBase> VaultAssetMutations::originalPackageBase(const VaultAsset& asset) {
  if (asset.pendingOperationId) return EncryptedPackageBase::operation(*asset.pendingOperationId);
  if (asset.serverPackageId) return EncryptedPackageBase::package(*asset.serverPackageId);
  return std::nullopt;
}

QCoro::Task<void> VaultAssetMutations::recountAfterChange() {
  // The callback is optional. Its call and its await both sit inside the try block, so a failure
  // of the recount never turns a finished edit or deletion into an error.
  if (!inputs_.recountAfterChange) co_return;
  try {
    QCoro::Task<void> recounting = inputs_.recountAfterChange();
    co_await std::move(recounting);
  } catch (...) {
    // The count is read again at the next replay or sign-in.
  }
}

// ---- The screen's entry points

QCoro::Task<void> VaultAssetMutations::saveAssetMutation(VaultAsset listed, bool isDelete, VaultAsset updated,
                                                         std::optional<PackageConflictReview> review,
                                                         bool withdrawSealedVersions) {
  // Keeps the object alive across the suspensions below, even if the screen drops its own
  // reference meanwhile. The assets are parameters by value for the same reason.
  const std::shared_ptr<VaultAssetMutations> self = shared_from_this();
  const std::string language = languageCode();
  const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(ZelvaneLocale(inputs_.languageCode));

  if (isDelete) {
    std::optional<VaultAssetDeleteDisposition> disposition;
    // The handlers only record what happened. C++ forbids co_await inside a catch block, and
    // keeping the reaction outside also puts the messages in one place.
    bool conflict = false;
    try {
      const std::string ref = assetRefFor(listed);
      disposition = co_await deleteAssetPackage(ref, listed, review);
    } catch (const OfflineStoreConflictException&) {
      conflict = true;
    } catch (...) {
      // An empty disposition marks a deletion that neither finished nor is known to be queued; it
      // selects deleteNotSynced below.
      disposition.reset();
    }
    if (conflict) {
      show(texts.packageSyncConflicted());
      co_return;
    }
    // The row disappears for a queued deletion as well as for a synced one. A rejected deletion
    // leaves the list unchanged, so the asset is still there to retry or discard.
    if (disposition == VaultAssetDeleteDisposition::synced || disposition == VaultAssetDeleteDisposition::queued) {
      if (const std::shared_ptr<VaultWriteModel> model = inputs_.appState) {
        model->removeVaultAsset(listed);
        model->noteOwnerVaultChange(true);
      }
      co_await self->recountAfterChange();
    }
    VaultAssetMutationMessage message = VaultAssetMutationMessage::deleteNotSynced;
    if (disposition == VaultAssetDeleteDisposition::synced) message = VaultAssetMutationMessage::deleteSynced;
    if (disposition == VaultAssetDeleteDisposition::queued) message = VaultAssetMutationMessage::deleteQueued;
    if (disposition == VaultAssetDeleteDisposition::rejected) message = VaultAssetMutationMessage::deleteRejected;
    show(QString::fromStdString(vaultAssetMutationMessage(message, language)));
    co_return;
  }

  // One value per message below. The three specific handlers must come before the catch-all, which
  // would otherwise report them as an incomplete sync.
  enum class Failure { none, binding, rejected, conflict, other };
  Failure failure = Failure::none;
  std::optional<VaultAssetMutationResult> result;
  VaultAsset edited = updated;
  try {
    const std::string ref = assetRefFor(listed);
    // Pins the reference computed from the listed asset, so a different reference in the edited
    // values cannot move the edit to another asset.
    edited.assetRef = ref;
    const std::string unassigned = texts.unassigned().toStdString();
    result.emplace(co_await syncAssetMutation(ref, listed, edited, review, unassigned, withdrawSealedVersions));
  } catch (const VaultAssetEditBindingException&) {
    failure = Failure::binding;
  } catch (const VaultAssetMutationRejectedException&) {
    failure = Failure::rejected;
  } catch (const OfflineStoreConflictException&) {
    failure = Failure::conflict;
  } catch (...) {
    failure = Failure::other;
  }
  switch (failure) {
    case Failure::none:
      break;
    case Failure::binding:
      show(QString::fromStdString(vaultAssetMutationMessage(VaultAssetMutationMessage::bindingFailure, language)));
      co_return;
    case Failure::rejected:
      show(QString::fromStdString(vaultAssetMutationMessage(VaultAssetMutationMessage::editRejected, language)));
      co_return;
    case Failure::conflict:
      show(texts.packageSyncConflicted());
      co_return;
    case Failure::other:
      show(texts.packageSyncIncomplete());
      co_return;
  }

  // A missing disposition is how syncAssetMutation says that the edit is stored in the outbox but
  // not confirmed as uploaded.
  const bool queued = !result->disposition.has_value();
  VaultAsset replacement = edited;
  // attachmentDigest holds the package reference. The next edit finds its draft and its Z7 key
  // through it, so leaving the old value would make that edit reopen the previous package. The
  // operation id becomes the base of that next edit in the same way, while the server package id
  // is carried over because the result has none.
  replacement.attachmentDigest = result->packageReference;
  replacement.pendingOperationId = result->operationId;
  replacement.serverPackageId = listed.serverPackageId;
  if (const std::shared_ptr<VaultWriteModel> model = inputs_.appState) {
    model->replaceVaultAsset(listed, replacement);
    if (inputs_.clock != nullptr) {
      const QDateTime at = QDateTime::fromMSecsSinceEpoch(inputs_.clock->now().millisecondsSinceEpoch(), Qt::UTC);
      model->noteVaultAssetUpdatedAt(assetRefFor(listed), at);
    }
    // A queued edit skips both this note and the recount below, unlike a queued deletion, which
    // triggers both.
    if (!queued) model->noteOwnerVaultChange(true);
  }
  if (!queued) co_await self->recountAfterChange();
  VaultAssetMutationMessage message = VaultAssetMutationMessage::editQueued;
  if (result->disposition == VaultAssetMutationSyncDisposition::synced) message = VaultAssetMutationMessage::editSynced;
  if (result->disposition == VaultAssetMutationSyncDisposition::pendingZ7Durability) {
    message = VaultAssetMutationMessage::editPendingDurability;
  }
  // For a queued edit that withdraws sealed versions the English result is "Asset updated locally.
  // Sync is pending. The sealed version will be withdrawn once the edit is uploaded." Without the
  // queue the second sentence is left out.
  std::string text = vaultAssetMutationMessage(message, language);
  if (queued && withdrawSealedVersions) {
    text += " " + vaultAssetMutationMessage(VaultAssetMutationMessage::withdrawPending, language);
  }
  show(QString::fromStdString(text));
}

QCoro::Task<VaultPackageWriteProtocol> VaultAssetMutations::resolvePackageWriteProtocol() {
  const std::shared_ptr<VaultAssetMutations> self = shared_from_this();
  std::optional<ZelvaneRuntimeSession> session;
  // A session that already exists is used as it is; the callback that may have to set one up is
  // called only when there is none.
  if (inputs_.sessionRuntime != nullptr) session = inputs_.sessionRuntime->currentSession();
  if (!session) {
    const auto ensure = inputs_.ensureDeviceBoundSessionForUserAction;
    if (ensure) session = co_await ensure();
  }
  if (!session) throw StateError(kSessionRequiredForProtocol);
  const VaultPackageWriteProtocol protocol = co_await resolvePackageWriteProtocolFor(*session);
  co_return protocol;
}

QCoro::Task<VaultPackageWriteProtocol> VaultAssetMutations::resolvePackageWriteProtocolFor(
    ZelvaneRuntimeSession session) {
  // Asks the server which package format the account writes and falls back to the kept answer when
  // the server cannot be reached. Throws if there is no answer to go by, or if the account state
  // does not permit writes.
  const std::shared_ptr<VaultAssetMutations> self = shared_from_this();
  const ZelvaneApiClient* api = inputs_.apiClient;
  if (api == nullptr) throw StateError("The API client is unavailable.");
  const std::string userId = session.userId();
  OfflineStore* store = inputs_.offlineStore;

  std::optional<ZelvaneZ7RuntimeReadback> readback;
  bool unreachable = false;
  try {
    QCoro::Task<ZelvaneZ7RuntimeReadback> reading = api->getZ7RuntimeReadback(session.sessionToken(), userId);
    // The time limit needs a scheduler; without one the call waits for as long as the HTTP client
    // does.
    if (inputs_.scheduler != nullptr) {
      readback.emplace(co_await withTimeout(std::move(reading), kProtocolReadbackWait, *inputs_.scheduler));
    } else {
      readback.emplace(co_await std::move(reading));
    }
  } catch (const HttpTransportException&) {
    // Only a transport failure or a timeout counts as offline. Other exceptions pass through to
    // the caller, so a server that answered with an error is not overruled by the kept value.
    unreachable = true;
  } catch (const AsyncTimeoutException&) {
    unreachable = true;
  }
  if (unreachable) {
    std::optional<std::string> kept;
    if (store != nullptr) kept = co_await store->readPackageWriteProtocol(userId);
    // An empty optional equals neither name, so a device that never kept an answer, or kept an
    // unknown one, ends in the setup exception instead of a guessed format.
    if (kept == kProtocolNameZ7) co_return VaultPackageWriteProtocol::z7;
    if (kept == kProtocolNameLegacy) co_return VaultPackageWriteProtocol::legacyPreCutover;
    throw VaultPackageWriteSetupRequiredException();
  }

  // Each branch below sets exactly one of protocol and refusal, which is what makes the final
  // dereference of protocol valid. A new account state must keep to this.
  std::optional<VaultPackageWriteProtocol> protocol;
  std::optional<std::string> refusal;
  if (readback->accountState == ZelvaneZ7AccountState::current) {
    protocol = VaultPackageWriteProtocol::z7;
  } else if (readback->accountState == ZelvaneZ7AccountState::preCutover) {
    if (readback->legacyReleaseMaterialPresent) {
      protocol = VaultPackageWriteProtocol::legacyPreCutover;
    } else {
      refusal = kLegacyMaterialsRequired;
    }
  } else {
    refusal = "Package writes are unavailable for " + std::string(wireValue(readback->accountState)) + ".";
  }
  // What the server said is what a later offline launch goes by; a failure
  // to keep it costs only that, not this launch.
  if (store != nullptr) {
    // On a refusal the name stays empty and is still handed to the store, so the save also runs
    // for accounts that may not write now.
    std::optional<std::string> name;
    if (protocol) name = *protocol == VaultPackageWriteProtocol::z7 ? kProtocolNameZ7 : kProtocolNameLegacy;
    try {
      co_await store->savePackageWriteProtocol(name, userId);
    } catch (...) {
      qDebug().noquote() << "Zelvane package protocol keep failure type="
                         << QString::fromStdString(currentFailureTypeName());
    }
  }
  // Thrown only after the save above, so a refusal too is passed to the store before the caller
  // sees it.
  if (refusal) throw StateError(*refusal);
  co_return *protocol;
}

// ---- The edit

QCoro::Task<VaultAssetMutationResult> VaultAssetMutations::syncAssetMutation(
    std::string assetRef, VaultAsset listed, VaultAsset updated, std::optional<PackageConflictReview> review,
    std::string unassignedLabel, bool withdrawSealedVersions) {
  // The order of the steps matters: resolve session and protocol, find draft and key, seal, wipe,
  // stage the Z7 material, save the draft, and only then queue the upload. An operation thus
  // enters the outbox after its draft has been saved under the new reference.
  const std::shared_ptr<VaultAssetMutations> self = shared_from_this();
  OfflineStore* store = inputs_.offlineStore;
  if (store == nullptr) throw StateError("The offline store is unavailable.");

  const auto ensure = inputs_.ensureDeviceBoundSessionForUserAction;
  std::optional<ZelvaneRuntimeSession> session;
  if (ensure) session = co_await ensure();
  if (!session) bindingFailure();
  const std::string userId = session->userId();

  // The protocol as the asset form's launch resolves it: the server's word,
  // or offline the one kept from its last answer, so an edit made offline
  // is sealed and queued like a new asset.
  std::optional<VaultPackageWriteProtocol> resolved;
  // Whatever goes wrong here, including the exception for a missing setup, is reported as a
  // binding failure, because sealing in a guessed format is not an option.
  try {
    resolved = co_await resolvePackageWriteProtocolFor(*session);
  } catch (...) {
    resolved.reset();
  }
  if (!resolved) bindingFailure();

  // The draft is looked up by package reference first and by asset reference second. An asset
  // without a digest gives an empty key, which reads as no draft and leads straight to the second
  // lookup.
  std::optional<OpaqueVaultPayload> draft =
      co_await tryReadEncryptedDraft(*store, listed.attachmentDigest.value_or(std::string()), userId);
  if (!draft) draft = co_await tryReadEncryptedDraft(*store, assetRef, userId);
  if (!draft) bindingFailure();

  const std::string packageReference = trimText(listed.attachmentDigest.value_or(std::string()));
  EditSecrets secrets;
  VaultPackageWriteProtocol protocol = VaultPackageWriteProtocol::z7;
  bool keyFailed = false;
  if (*resolved == VaultPackageWriteProtocol::z7) {
    // Reference, key id and algorithm must all have the Z7 form before any key is read, so a
    // legacy draft is not resealed as Z7 once the account has switched.
    if (!isZ7VaultPackageReference(packageReference) || !isZ7PackageKeyId(draft->keyId()) ||
        draft->algorithm() != kVaultOpaquePackageAlgorithm) {
      bindingFailure();
    }
    try {
      secrets.key = co_await readExistingZ7PackageKey(userId, packageReference, draft->keyId());
    } catch (...) {
      keyFailed = true;
    }
    // The key that was found must carry the id written in the draft. bindingFailure throws, so the
    // key has to be disposed before that call.
    if (keyFailed || !secrets.key || !sameText(secrets.key->keyId(), draft->keyId())) {
      disposeSecrets(secrets);
      bindingFailure();
    }
  } else {
    // The mirror of the check above: an account still on the legacy format must not rewrite a
    // package that already has a Z7 reference or key id.
    if (isZ7VaultPackageReference(packageReference) || isZ7PackageKeyId(draft->keyId())) bindingFailure();
    protocol = VaultPackageWriteProtocol::legacyPreCutover;
    try {
      SecureVaultKeyStore* keys = inputs_.vaultKeys;
      if (keys == nullptr) throw StateError("The vault key store is unavailable.");
      secrets.key.emplace(co_await keys->readOrCreatePackageKey(userId));
    } catch (...) {
      keyFailed = true;
    }
    if (keyFailed) {
      disposeSecrets(secrets);
      bindingFailure();
    }
  }

  // The plaintext and the key live only until the new package is sealed.
  std::optional<VaultOpaquePackage> package;
  std::exception_ptr sealFailure;
  try {
    package.emplace(co_await sealEdit(secrets, *draft, protocol, assetRef, listed, updated, unassignedLabel));
  } catch (...) {
    // The exception is held back so that the wipe below runs on success and on failure alike, and
    // is rethrown afterwards.
    sealFailure = std::current_exception();
  }
  disposeSecrets(secrets);
  if (sealFailure) std::rethrow_exception(sealFailure);

  std::optional<Z7PreparedVaultPackage> prepared;
  if (protocol == VaultPackageWriteProtocol::z7) {
    bool stageFailed = false;
    try {
      Z7StablePackageManifest manifest = co_await Z7StablePackageManifest::fromPackageOnWorker(*package);
      // The prepared value takes a copy of the package, since the original is still needed for the
      // draft and is moved into storePackage later.
      prepared.emplace(Z7PreparedVaultPackage{*package, std::move(manifest)});
      const auto stage = inputs_.stageZ7PackageMaterial;
      if (!stage) throw StateError("Z7 package staging is unavailable.");
      co_await stage(*prepared);
    } catch (...) {
      stageFailed = true;
    }
    if (stageFailed) bindingFailure();
  }

  // Copied before the package is moved away, because the result needs the reference at the end.
  const std::string newReference = package->metadata.packageRef;
  std::exception_ptr draftFailure;
  try {
    co_await store->saveEncryptedDraft(newReference, package->payload, userId);
  } catch (...) {
    // The staged material has to be withdrawn with a co_await, which a catch block does not allow,
    // so the failure is kept and thrown again after the cleanup.
    draftFailure = std::current_exception();
  }
  if (draftFailure) {
    co_await abortStagedZ7Package(prepared, userId);
    std::rethrow_exception(draftFailure);
  }
  // The second copy under the asset reference feeds the fallback lookup of a later edit. An
  // invalid key is ignored there, but other store failures still end the edit.
  co_await trySaveEncryptedDraft(*store, assetRef, package->payload, userId);

  if (prepared) {
    // An existing safety hold stops the edit before anything is queued. No mark at all is normal
    // here and lets the edit go on.
    const std::optional<Z7AssetDurabilityReadback> before = co_await readZ7AssetDurability(prepared->manifest, userId);
    if (before && before->state() == Z7AssetDurabilityState::safetyHold) bindingFailure();
  }

  const VaultPackageStoreOutcome stored =
      co_await storePackage(std::move(*package), assetRef, listed, review, *store, withdrawSealedVersions);

  VaultAssetMutationResult result;
  result.packageReference = newReference;
  result.operationId = stored.operationId;
  // An incomplete upload returns without a disposition, which the caller shows as queued.
  if (!stored.completed) co_return result;
  if (!prepared) {
    result.disposition = VaultAssetMutationSyncDisposition::synced;
    co_return result;
  }
  // The mark is read again because the upload may have changed it. Committed gives synced; a
  // missing mark or another state except safetyHold gives pendingZ7Durability, so durability is
  // never claimed without proof.
  const std::optional<Z7AssetDurabilityReadback> after = co_await readZ7AssetDurability(prepared->manifest, userId);
  if (after && after->state() == Z7AssetDurabilityState::safetyHold) bindingFailure();
  result.disposition = after && after->state() == Z7AssetDurabilityState::committed
                           ? VaultAssetMutationSyncDisposition::synced
                           : VaultAssetMutationSyncDisposition::pendingZ7Durability;
  co_return result;
}

QCoro::Task<VaultOpaquePackage> VaultAssetMutations::sealEdit(EditSecrets& secrets, const OpaqueVaultPayload& draft,
                                                              VaultPackageWriteProtocol protocol, std::string assetRef,
                                                              const VaultAsset& listed, const VaultAsset& updated,
                                                              std::string unassignedLabel) {
  // Opens the old package and seals a new one under the same key. Secret, notes and attachment
  // come from the opened package; the edited values enter through the asset manifest alone.
  const bool z7 = protocol == VaultPackageWriteProtocol::z7;
  bool openFailed = false;
  try {
    secrets.opened.emplace(co_await openVaultOpaquePackageOnWorker(draft, *secrets.key));
  } catch (...) {
    openFailed = true;
  }
  if (openFailed) bindingFailure();
  if (z7) {
    // The reference inside the encrypted manifest must match the asset being edited, which catches
    // a draft stored under the wrong key. Legacy packages are not held to this check.
    const std::optional<VaultAsset>& inside = secrets.opened->assetManifest();
    if (!inside || trimText(inside->assetRef.value_or(std::string())) != assetRef) bindingFailure();
  }

  // Attachment name and size are taken from the listed asset, since the attachment itself is
  // carried over unchanged. The manifest is sealed as an unassigned draft, whatever status or
  // beneficiary the edited values hold.
  VaultAsset written = updated;
  written.assetRef = assetRef;
  written.attachmentName = listed.attachmentName;
  written.attachmentSizeBytes = listed.attachmentSizeBytes;
  written.status = VaultAssetStatus::draft;
  written.beneficiaryName = unassignedLabel;

  // The texts are kept in the shared struct and not in locals, so disposeSecrets can wipe them
  // even when a later step throws.
  secrets.secret = secrets.opened->secretValue();
  secrets.notes = secrets.opened->notesValue();
  VaultOpaquePackageContent content;
  content.assetManifest = std::move(written);
  content.attachmentBytes = secrets.opened->attachmentBytes();
  content.attachmentName = secrets.opened->attachmentName();
  content.notesValue = secrets.notes;
  content.secretValue = secrets.secret;

  SecureRandom* random = inputs_.random;
  const Clock* clock = inputs_.clock;
  if (random == nullptr || clock == nullptr) throw StateError("The package sealing services are unavailable.");
  const VaultOpaquePackageProtocol sealing =
      z7 ? VaultOpaquePackageProtocol::z7 : VaultOpaquePackageProtocol::legacyPreCutover;
  std::optional<VaultOpaquePackage> package;
  std::exception_ptr failure;
  try {
    package.emplace(
        co_await createVaultOpaquePackageOnWorker(*secrets.key, std::move(content), *random, *clock, sealing));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A Z7 package that cannot be sealed again under its own key does not
    // bind; a legacy failure is reported as it is.
    if (z7) bindingFailure();
    std::rethrow_exception(failure);
  }
  co_return std::move(*package);
}

void VaultAssetMutations::disposeSecrets(EditSecrets& secrets) const {
  // The disposed checks keep a key or package from being disposed twice. The view is taken before
  // dispose so that the observer can be given the same range afterwards.
  if (secrets.opened && !secrets.opened->isDisposed()) {
    const ByteView attachment = secrets.opened->attachmentBytes();
    secrets.opened->dispose();
    observeWipe("attachment", attachment);
  }
  if (secrets.key && !secrets.key->isDisposed()) {
    const ByteView key = secrets.key->secretKeyView();
    secrets.key->dispose();
    observeWipe("package key", key);
  }
  // The decoded texts exist once the draft opened and bound.
  if (!secrets.secret.empty()) {
    wipeText(secrets.secret);
    observeWipe("secret text", viewOf(secrets.secret));
  }
  if (!secrets.notes.empty()) {
    wipeText(secrets.notes);
    observeWipe("notes text", viewOf(secrets.notes));
  }
}

// ---- The outbox

QCoro::Task<VaultPackageStoreOutcome> VaultAssetMutations::storePackage(VaultOpaquePackage package,
                                                                        std::string assetRef, VaultAsset listed,
                                                                        std::optional<PackageConflictReview> review,
                                                                        OfflineStore& store,
                                                                        bool withdrawSealedVersions) {
  // Queues the sealed package under the store's lock and waits for the upload for a limited time.
  // The envelope and the session are obtained first, so the lock is not held while either is being
  // prepared.
  const std::shared_ptr<VaultAssetMutations> self = shared_from_this();
  EncryptedPackageEnvelope envelope = co_await serverEnvelopeFromOpaquePayloadOnWorker(package.payload);
  const auto ensure = inputs_.ensureDeviceBoundSessionForUserAction;
  std::optional<ZelvaneRuntimeSession> session;
  if (ensure) session = co_await ensure();
  if (!session) throw StateError(kSessionRequiredForSync);
  OfflineStore* target = &store;
  // Shared between the coroutine in the lock, which fills in the operation id and the start of the
  // flush, and this one, which reads them if it stops waiting early.
  auto upload = std::make_shared<StoreUpload>();
  // The closure is not itself a coroutine; it hands its captures by value to one, whose frame then
  // owns them after the closure is gone. Because it moves them out, it is good for a single call.
  auto action = [self, envelope = std::move(envelope), packageRef = package.metadata.packageRef, assetRef, listed,
                 review, target, session = *session, withdrawSealedVersions, upload]() mutable {
    return storeInsideLock(std::move(self), std::move(envelope), std::move(packageRef), std::move(assetRef),
                           std::move(listed), std::move(review), target, std::move(session), withdrawSealedVersions,
                           upload);
  };
  // Without a scheduler and a clock no wait can be timed, so the save then lasts until the flush
  // ends.
  if (inputs_.scheduler == nullptr || inputs_.clock == nullptr) {
    co_return co_await ZelvaneOfflineSyncService::synchronizeStore(store, std::move(action));
  }
  // As a new asset's save: a server that does not answer within the upload's
  // wait leaves the edit queued, and the save ends as queued.
  SharedTask<VaultPackageStoreOutcome> storing(ZelvaneOfflineSyncService::synchronizeStore(store, std::move(action)));
  try {
    // The aliasing shared_ptr points at the mark but owns the whole StoreUpload, so the mark stays
    // valid for as long as the waiter holds it.
    VaultPackageStoreOutcome outcome =
        co_await waitForQueuedUpload(storing, std::shared_ptr<const QueuedUploadMark>(upload, &upload->mark),
                                     *inputs_.clock, kEncryptedPackageUploadWait, *inputs_.scheduler);
    co_return outcome;
  } catch (const EncryptedPackageUploadDeferred&) {
    // The flush runs on; the edit is queued.
  }
  // Carries the operation id written just before the flush began, so the list entry can name it as
  // the base of the next edit.
  VaultPackageStoreOutcome queued;
  queued.operationId = upload->operationId;
  co_return queued;
}

QCoro::Task<VaultPackageStoreOutcome> VaultAssetMutations::storeInsideLock(
    std::shared_ptr<VaultAssetMutations> self, EncryptedPackageEnvelope envelope, std::string packageRef,
    std::string assetRef, VaultAsset listed, std::optional<PackageConflictReview> review, OfflineStore* store,
    ZelvaneRuntimeSession session, bool withdraw, std::shared_ptr<StoreUpload> upload) {
  const std::string userId = session.userId();
  // A review of another account never rewrites this account's outbox.
  if (review && review->userId != userId) throw OfflineStoreConflictException();
  std::string operationId;
  // A reviewed conflict rewrites the outbox in the store before the service is restored from it;
  // an ordinary edit is enqueued through the restored service. Either way operationId names the
  // operation that the flush is judged by.
  if (review) {
    operationId =
        co_await ZelvaneOfflineSyncService::reconcileStoreEncryptedPackage(envelope, packageRef, *review, *store);
  }
  std::unique_ptr<ZelvaneOfflineSyncService> service = co_await self->restoreService(*store, session);
  if (!review) {
    ZelvaneSyncEnqueueStoreOptions options;
    options.assetRef = assetRef;
    options.base = originalPackageBase(listed);
    options.withdrawSealedVersions = withdraw;
    operationId = co_await service->enqueueStoreEncryptedPackage(userId, packageRef, envelope, options);
  }
  self->recordSyncObservation(*service, userId);

  // Both values must be set before the flush is awaited, since the waiting side may give up at any
  // moment after that.
  upload->operationId = operationId;
  if (self->inputs_.clock != nullptr) upload->mark.flushStartedAt = self->inputs_.clock->now();
  std::optional<ZelvaneSyncFlushReport> report;
  std::exception_ptr flushFailure;
  try {
    report.emplace(co_await service->flush());
  } catch (...) {
    // A failed flush, for example without a network, is not a failed edit: the operation is
    // already in the outbox.
    flushFailure = std::current_exception();
  }
  // Done before any of the exits below, so the count shown by the app is current even when the
  // edit ends in an exception.
  self->setParkedCount(*service);
  VaultPackageStoreOutcome outcome;
  outcome.operationId = operationId;
  if (flushFailure) {
    const std::optional<ZelvaneSyncOperation> queued = service->queuedOperation(operationId, userId);
    // After a failed flush there is no report to read the server's reason from, so the exception
    // carries no message.
    if (queued && queued->parked()) throw VaultAssetMutationRejectedException(std::nullopt);
    co_return outcome;
  }
  for (const ZelvaneRejectedSyncOperation& rejected : report->rejected) {
    if (rejected.operation.operationId() == operationId) throw VaultAssetMutationRejectedException(rejected.message);
  }
  // An operation that is neither rejected nor completed leaves this false, and the edit counts as
  // queued.
  outcome.completed = report->completedOperation(operationId);
  co_return outcome;
}

QCoro::Task<VaultAssetDeleteDisposition> VaultAssetMutations::deleteAssetPackage(
    std::string assetRef, VaultAsset listed, std::optional<PackageConflictReview> review) {
  // Unlike storePackage this has no upload time limit: the caller waits until the flush has ended,
  // and a deletion is reported as queued only on what the queue then shows.
  const std::shared_ptr<VaultAssetMutations> self = shared_from_this();
  const auto ensure = inputs_.ensureDeviceBoundSessionForUserAction;
  std::optional<ZelvaneRuntimeSession> session;
  if (ensure) session = co_await ensure();
  if (!session) throw StateError(kSessionRequiredForSync);
  OfflineStore* store = inputs_.offlineStore;
  if (store == nullptr) throw StateError("The offline store is unavailable.");
  auto action = [self, assetRef, listed, review, store, session = *session]() mutable {
    return deleteInsideLock(std::move(self), std::move(assetRef), std::move(listed), std::move(review), store,
                            std::move(session));
  };
  co_return co_await ZelvaneOfflineSyncService::synchronizeStore(*store, std::move(action));
}

QCoro::Task<VaultAssetDeleteDisposition> VaultAssetMutations::deleteInsideLock(
    std::shared_ptr<VaultAssetMutations> self, std::string assetRef, VaultAsset listed,
    std::optional<PackageConflictReview> review, OfflineStore* store, ZelvaneRuntimeSession session) {
  const std::string userId = session.userId();
  if (review && review->userId != userId) throw OfflineStoreConflictException();
  std::string operationId;
  // The reviewed deletion is reconciled in the store before the service is restored, as in
  // storeInsideLock, and the enqueue below is skipped for it.
  if (review) operationId = co_await ZelvaneOfflineSyncService::reconcileDeleteEncryptedPackage(*review, *store);
  std::unique_ptr<ZelvaneOfflineSyncService> service = co_await self->restoreService(*store, session);
  const std::optional<EncryptedPackageBase> base = originalPackageBase(listed);
  if (!review) operationId = co_await service->enqueueDeleteEncryptedPackage(userId, assetRef, base);
  self->recordSyncObservation(*service, userId);

  // Whether a parked deletion may be shown as rejected (retried or discarded
  // from the notices) or must go through a review.
  const auto rejectedOrConflict = [&review](bool hasBase) {
    // Without a review and with a base the deletion is returned as rejected. With a review, or
    // without a base, it throws, and the user sees the conflict message.
    if (!review && hasBase) return VaultAssetDeleteDisposition::rejected;
    throw OfflineStoreConflictException();
  };

  VaultAssetDeleteDisposition disposition = VaultAssetDeleteDisposition::synced;
  bool conflict = false;
  std::exception_ptr failure;
  try {
    const ZelvaneSyncFlushReport report = co_await service->flush();
    if (rejectedHolds(report, operationId)) {
      disposition = rejectedOrConflict(base.has_value());
    } else if (!report.completedOperation(operationId)) {
      // Caught by the catch-all just below, not by the caller. The queue then decides: an
      // operation still waiting there unparked turns this error into the queued disposition.
      throw StateError(kOperationNotCompleted);
    }
  } catch (const OfflineStoreConflictException&) {
    conflict = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (conflict) {
    self->setParkedCount(*service);
    throw OfflineStoreConflictException();
  }
  if (failure) {
    const std::optional<ZelvaneSyncOperation> queued = service->queuedOperation(operationId, userId);
    // An operation that is no longer in the queue will not be tried again, so the original failure
    // has to reach the caller.
    if (!queued) {
      self->setParkedCount(*service);
      std::rethrow_exception(failure);
    }
    if (queued->parked()) {
      try {
        // Uses the base recorded in the queue, not the one worked out above, because a reconciled
        // deletion may name a different one.
        disposition = rejectedOrConflict(queued->base().has_value());
      } catch (...) {
        // The count has to be refreshed here too, since the rethrow skips the call at the end.
        self->setParkedCount(*service);
        throw;
      }
    } else {
      disposition = VaultAssetDeleteDisposition::queued;
    }
  }
  self->setParkedCount(*service);
  co_return disposition;
}

QCoro::Task<std::unique_ptr<ZelvaneOfflineSyncService>> VaultAssetMutations::restoreService(
    OfflineStore& store, const ZelvaneRuntimeSession& session) {
  const ZelvaneApiClient* api = inputs_.apiClient;
  if (api == nullptr) throw StateError("The API client is unavailable.");
  // Binds the service to the session resolved for this mutation; its token is withheld from any
  // other user id.
  std::shared_ptr<ZelvaneSyncSessionTokenProvider> tokens = std::make_shared<ResolvedSessionTokens>(session);
  ZelvaneOfflineSyncOptions options;
  options.ownerKeyEscrowResolver = inputs_.ownerKeyEscrowResolver;
  // An aliasing shared_ptr built on an empty owner: it points at the clock without owning it, so
  // the clock must outlive the service.
  if (inputs_.clock != nullptr) options.clock = std::shared_ptr<const Clock>(std::shared_ptr<void>(), inputs_.clock);
  co_return co_await ZelvaneOfflineSyncService::restore(*api, store, std::move(tokens), session.userId(),
                                                        std::move(options));
}

void VaultAssetMutations::recordSyncObservation(const ZelvaneOfflineSyncService& service,
                                                const std::string& userId) const {
  // Called after the enqueue and before the flush, so the counts already include the new
  // operation. The time of the last completed sync is kept, while the flags report a sync that has
  // started and not finished.
  const std::shared_ptr<VaultWriteModel> model = inputs_.appState;
  if (!model) return;
  PackageSyncObservation observation;
  observation.userId = userId;
  observation.lastCompletedAt = model->packageSyncObservation().lastCompletedAt;
  observation.acquisitionStarted = true;
  observation.acquisitionComplete = false;
  observation.queueDrained = false;
  model->updatePackageSyncObservation(observation, static_cast<std::int64_t>(service.parkedOperationCount()),
                                      static_cast<std::int64_t>(service.pendingCount()), userId);
}

void VaultAssetMutations::setParkedCount(const ZelvaneOfflineSyncService& service) const {
  if (const std::shared_ptr<VaultWriteModel> model = inputs_.appState) {
    model->setParkedSyncOperationCount(static_cast<std::int64_t>(service.parkedOperationCount()));
  }
}

// ---- Keys, marks and drafts

QCoro::Task<std::optional<VaultLocalPackageKey>> VaultAssetMutations::readExistingZ7PackageKey(
    std::string userId, std::string packageReference, std::string packageKeyId) {
  // Looks the key up by its id and by the package reference. If only one lookup finds a key, that
  // key is returned; if neither does, the empty result makes the caller report a binding failure.
  const std::shared_ptr<VaultAssetMutations> self = shared_from_this();
  SecureVaultKeyStore* keys = inputs_.vaultKeys;
  if (keys == nullptr) throw StateError("The vault key store is unavailable.");
  std::optional<VaultLocalPackageKey> byId = co_await keys->readZ7PackageKeyById(packageKeyId, userId);
  std::optional<VaultLocalPackageKey> byReference;
  std::exception_ptr failure;
  try {
    byReference = co_await keys->readZ7PackageKey(packageReference, userId);
  } catch (...) {
    failure = std::current_exception();
  }
  // The key already read must be disposed before the failure goes on, as the caller never gets to
  // see it.
  if (failure) {
    if (byId) byId->dispose();
    std::rethrow_exception(failure);
  }
  if (byId && byReference) {
    // Two keys are accepted only if id and secret bytes both agree. A difference means that the
    // reference and the key id point to different material, and both copies are disposed before
    // the throw.
    const bool same = sameText(byId->keyId(), byReference->keyId()) &&
                      constantTimeEquals(byId->secretKeyView(), byReference->secretKeyView());
    if (!same) {
      byId->dispose();
      byReference->dispose();
      bindingFailure();
    }
  }
  if (byId) {
    // The copies are equal at this point, so the spare one is disposed at once and a single copy
    // is left for disposeSecrets.
    if (byReference) byReference->dispose();
    co_return std::move(byId);
  }
  co_return std::move(byReference);
}

QCoro::Task<std::optional<Z7AssetDurabilityReadback>> VaultAssetMutations::readZ7AssetDurability(
    Z7StablePackageManifest manifest, std::string userId) {
  // Separates an absent mark, which returns nothing, from a mark that cannot be read, which is a
  // binding failure; treating the second as absent could hide a safety hold.
  const std::shared_ptr<VaultAssetMutations> self = shared_from_this();
  std::optional<Z7AssetDurabilityReadback> mark;
  bool failed = false;
  try {
    Z7AssetDurabilityStore* durability = inputs_.durabilityStore;
    if (durability == nullptr) throw StateError("The asset-durability store is unavailable.");
    mark = co_await durability->read(manifest.packageReference, userId);
  } catch (...) {
    failed = true;
  }
  if (failed) bindingFailure();
  if (!mark) co_return std::nullopt;
  // User, reference, key id, ciphertext hash and size must all match the manifest. A mark that
  // differs in one of them describes another package and says nothing about this one.
  const bool binds = mark->userId() == userId && mark->packageReference() == manifest.packageReference &&
                     mark->packageKeyId() == manifest.packageKeyId &&
                     mark->ciphertextObjectSha256() == manifest.ciphertextObjectSha256 &&
                     mark->ciphertextObjectSizeBytes() == manifest.ciphertextObjectSizeBytes;
  if (!binds) bindingFailure();
  co_return mark;
}

QCoro::Task<std::optional<OpaqueVaultPayload>> VaultAssetMutations::tryReadEncryptedDraft(OfflineStore& store,
                                                                                          std::string key,
                                                                                          std::string userId) {
  // A blank key means no draft and does not reach the store. A key the store refuses with
  // ArgumentError counts the same, while other store errors go to the caller.
  const std::string trimmed = trimText(key);
  if (trimmed.empty()) co_return std::nullopt;
  std::optional<OpaqueVaultPayload> draft;
  try {
    draft = co_await store.readEncryptedDraft(trimmed, userId);
  } catch (const ArgumentError&) {
    draft.reset();
  }
  co_return draft;
}

QCoro::Task<void> VaultAssetMutations::trySaveEncryptedDraft(OfflineStore& store, std::string key,
                                                             OpaqueVaultPayload payload, std::string userId) {
  const std::string trimmed = trimText(key);
  if (trimmed.empty()) co_return;
  try {
    co_await store.saveEncryptedDraft(trimmed, std::move(payload), userId);
  } catch (const ArgumentError&) {
    // An invalid draft key saves nothing.
  }
}

QCoro::Task<void> VaultAssetMutations::abortStagedZ7Package(std::optional<Z7PreparedVaultPackage> prepared,
                                                            std::string userId) {
  // Cleanup after a failed draft save. Its own failure is logged and not thrown, so the caller can
  // still rethrow the draft's error, which is the one that matters.
  const std::shared_ptr<VaultAssetMutations> self = shared_from_this();
  if (!prepared) co_return;
  const auto abort = inputs_.abortZ7PackageMaterial;
  std::string failureType;
  try {
    if (!abort) throw StateError("Z7 package cleanup is unavailable.");
    co_await abort(userId, *prepared);
  } catch (...) {
    failureType = currentFailureTypeName();
  }
  // The type only: neither the failure's text nor a trace reaches the log.
  if (!failureType.empty()) qDebug().noquote() << QString::fromStdString(kCleanupFailureLine + failureType);
}

// ---- Messages

void VaultAssetMutations::observeWipe(std::string_view buffer, ByteView bytes) const {
  // The observer is optional and is called after the wipe, so it can check the bytes but cannot
  // affect them beforehand.
  if (inputs_.wipeObserver) inputs_.wipeObserver(buffer, bytes);
}

std::string VaultAssetMutations::languageCode() const { return inputs_.languageCode.toStdString(); }

void VaultAssetMutations::show(const QString& text) const {
  // Most messages come after a suspension, when the screen may already be gone. An unset callback
  // counts as not mounted, and in either case the text is dropped without an error.
  if (!inputs_.mounted || !inputs_.mounted()) return;
  ZdsSnackBarMessenger* messenger = inputs_.messenger.data();
  if (messenger == nullptr) return;
  showReadableOutcomeOn(*messenger, text);
}

}  // namespace zelvane
