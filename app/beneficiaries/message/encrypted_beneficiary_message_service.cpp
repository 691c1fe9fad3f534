/*
 * Loads, saves and removes a beneficiary's personal message as an encrypted package, with the
 * offline outbox between this device and the server. Loading prefers a revision still waiting in
 * the outbox and otherwise opens the server's copy; the LoadedBeneficiaryMessage it returns must
 * be handed back to save, which builds the next revision on it. Saving runs inside the store's
 * synchronisation section: it retries a matching queued operation or queues a new one, flushes,
 * and then records the delivered revision. requireCurrent is called around the awaits because a
 * session can end while a coroutine is suspended. Plaintext buffers and keys are cleared on
 * success and failure alike.
 */
#include "app/beneficiaries/message/encrypted_beneficiary_message_service.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include "app/api/packages/encrypted_package_base.h"
#include "app/api/packages/encrypted_package_envelope.h"
#include "app/api/sync/persistent_zelvane_sync_queue.h"
#include "app/api/sync/zelvane_offline_sync_callbacks.h"
#include "app/api/sync/zelvane_offline_sync_service.h"
#include "app/api/zelvane_api_client.h"
#include "app/beneficiaries/message/beneficiary_message_id.h"
#include "app/core/clock.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/platform/utf8_text.h"
#include "app/records/offline/offline_store.h"
#include "app/records/offline/package_sync_metadata.h"
#include "app/vault_crypto/beneficiary_message_crypto.h"
#include "app/vault_crypto/recovery/encrypted_package_receipt_opaque_payload.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/vault_opaque_package.h"
#include "app/vault_crypto/vault_package_envelope.h"
#include "app/vault_crypto/vault_text.h"

namespace zelvane {

namespace {

// Shared by all the receipt checks in loadServerCopy: wrong owner, a receipt tied to an asset, no
// key id, a reference that does not fit the content, and a revision older than the recorded one.
// Callers cannot tell these apart by the text.
constexpr char kBindingMismatch[] = "Message owner or content binding mismatch.";
constexpr char kCiphertextUnavailable[] = "Message ciphertext is unavailable.";
constexpr char kServerIdentityRequired[] = "Server beneficiary identity is required before encryption.";
constexpr char kOriginalDraftUnavailable[] = "The original encrypted message draft is unavailable.";
constexpr char kCurrentKeyUnavailable[] = "Current message key is unavailable.";
constexpr char kLoadedDraftUnavailable[] = "Loaded encrypted message draft is unavailable.";
constexpr char kSavePending[] = "Encrypted message save is still pending.";
constexpr char kNotUtf8[] = "Personal message must be UTF-8 text.";
constexpr char kInvalidMetadata[] = "Invalid package synchronization metadata.";
// The member of the outbox's package-sync metadata item that keeps, per
// message id, the highest message revision this device opened or delivered.
constexpr char kMessageRevisionsMember[] = "beneficiaryMessageRevisions";

// False when either side is missing, so a beneficiary that has no id yet matches no operation and
// no receipt.
bool namesBeneficiary(const std::optional<BeneficiaryMessageIdentity>& identity,
                      const std::optional<std::string>& beneficiaryId) {
  return identity && beneficiaryId && identity->beneficiaryId() == *beneficiaryId;
}

// The decrypted bytes as text; they are UTF-8 when they opened and bound.
std::string textOf(const Bytes& bytes) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!isUtf8Text(view)) throw FormatException(kNotUtf8);
  return std::string(view);
}

// The lengths are compared first because std::equal reads as many characters of text as there are
// bytes. The cast matters where char is signed: the byte 0xC3 is 195, while the same char would be
// -61 and compare unequal.
bool sameText(const Bytes& bytes, const std::string& text) {
  return bytes.size() == text.size() &&
         std::equal(bytes.begin(), bytes.end(), text.begin(),
                    [](std::uint8_t byte, char c) { return byte == static_cast<std::uint8_t>(c); });
}

// The reference a message package is named by: derived from its identity
// and its envelope, so a server cannot list one revision's or message's
// ciphertext under another's reference.
std::string messageReferenceOf(const BeneficiaryMessageIdentity& identity, const OpaqueVaultPayload& envelope) {
  return std::string(kZ7VaultPackageReferencePrefix) +
         sha256LowerHex(beneficiaryMessageReferenceJson(identity, envelope));
}

// The highest revision of the message this device recorded in the outbox; 0
// when none was.
std::int64_t recordedRevision(const std::vector<std::string>& items, const std::string& userId,
                              const std::string& messageId) {
  // A missing metadata item, member or message entry means that nothing was recorded and gives 0,
  // which lets every positive revision through. An entry of the wrong type throws instead, so
  // damaged metadata does not quietly count as 0.
  const std::optional<Json> metadata = packageSyncMetadata(items, userId);
  if (!metadata) return 0;
  const auto revisions = metadata->find(kMessageRevisionsMember);
  if (revisions == metadata->end()) return 0;
  if (!revisions->is_object()) throw FormatException(kInvalidMetadata);
  const auto revision = revisions->find(messageId);
  if (revision == revisions->end()) return 0;
  if (!revision->is_number_integer()) throw FormatException(kInvalidMetadata);
  return revision->get<std::int64_t>();
}

// A copy of the beneficiary that carries the given message reference; save returns its result
// through this, with an empty reference after a removal.
Beneficiary withMessageReference(const Beneficiary& beneficiary, std::string reference) {
  BeneficiaryChanges changes;
  changes.personalMessageEncrypted = std::move(reference);
  return beneficiary.copyWith(changes);
}

// The session's bearer token for the service's user, after the session was
// found still current.
class CurrentSessionTokens final : public ZelvaneSyncSessionTokenProvider {
 public:
  CurrentSessionTokens(std::function<void()> requireCurrent, std::string userId, std::string token)
      : requireCurrent_(std::move(requireCurrent)), userId_(std::move(userId)), token_(std::move(token)) {}

  QCoro::Task<std::optional<std::string>> sessionTokenFor(std::string userId) override {
    // Throws out of the token request when the session has ended, which makes the running flush
    // fail; saveInSection then checks the session itself, so that this error is the one reported.
    // A request for another user gets no token.
    requireCurrent_();
    if (userId != userId_) co_return std::nullopt;
    co_return std::optional<std::string>(token_);
  }

 private:
  std::function<void()> requireCurrent_;
  std::string userId_;
  std::string token_;
};

// Hands a message upload's package reference, key id and content identity
// to the root's escrow callback.
class MessageEscrows final : public ZelvaneMessageOwnerKeyEscrowResolver {
 public:
  explicit MessageEscrows(decltype(BeneficiaryMessageServiceInputs::escrowResolver) resolve)
      : resolve_(std::move(resolve)) {}

  QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> resolveMessageOwnerKeyEscrow(
      ZelvaneMessageOwnerKeyEscrowRequest request) override {
    return resolve_(std::move(request.contentIdentity), std::move(request.packageKeyId), std::move(request.packageRef));
  }

 private:
  decltype(BeneficiaryMessageServiceInputs::escrowResolver) resolve_;
};

}  // namespace

// What one save carries through the synchronisation section. The texts hold
// the owner's message: they are wiped when the save ends, however it ends.
struct EncryptedBeneficiaryMessageService::SaveJob {
  Beneficiary beneficiary;
  std::string beneficiaryId;
  std::string text;  // normalised; empty: the removal
  LoadedBeneficiaryMessage loaded;
  // The operation already queued for this beneficiary, if there is one. When set, it is delivered
  // as it stands and queueNewRevision is not run, so identity stays empty.
  std::optional<ZelvaneSyncOperation> pending;
  std::unique_ptr<ZelvaneOfflineSyncService> sync;
  // Names the operation whose completion is looked up in the flush report, whether it was queued
  // now or earlier.
  std::string operationId;
  std::string packageRef;
  std::optional<BeneficiaryMessageIdentity> identity;  // of the new revision

  SaveJob() = default;
  // Not copyable, so the plaintext is not duplicated with the job; the coroutines share one job
  // through a shared_ptr, and the last owner to let go wipes it.
  SaveJob(const SaveJob&) = delete;
  SaveJob& operator=(const SaveJob&) = delete;
  ~SaveJob() {
    wipeVaultText(text);
    if (loaded.text) wipeVaultText(*loaded.text);
  }
};

EncryptedBeneficiaryMessageService::EncryptedBeneficiaryMessageService(BeneficiaryMessageServiceInputs inputs,
                                                                       SecureRandom& random, const Clock& clock,
                                                                       WipeObserver wipeObserver)
    : inputs_(std::move(inputs)), random_(random), clock_(clock), wipeObserver_(std::move(wipeObserver)) {
  // These four inputs are required up front. The escrow resolver and the key restore callback may
  // be empty and are tested where they are used.
  if (inputs_.apiClient == nullptr) throw ArgumentError("apiClient", "An API client is required.");
  if (inputs_.offlineStore == nullptr) throw ArgumentError("offlineStore", "An offline store is required.");
  if (inputs_.packageKeyStore == nullptr) throw ArgumentError("packageKeyStore", "A package key store is required.");
  if (!inputs_.requireCurrent) throw ArgumentError("requireCurrent", "A session check is required.");
}

void EncryptedBeneficiaryMessageService::observeWipe(std::string_view buffer, ByteView bytes) const {
  if (wipeObserver_) wipeObserver_(buffer, bytes);
}

void EncryptedBeneficiaryMessageService::wipeMessageBytes(Bytes& bytes) const {
  if (bytes.empty()) return;
  // Wiped before the observer is called and cleared after it, so the observer is shown the
  // overwritten bytes at their full length; after clear() there would be nothing left to show.
  wipeBytes(std::span<std::uint8_t>(bytes));
  observeWipe("message bytes", bytes);
  bytes.clear();
}

void EncryptedBeneficiaryMessageService::disposeKey(std::optional<VaultLocalPackageKey>& key) const {
  // An absent or already disposed key is accepted, so callers can run this on every path without
  // tracking whether a key was read.
  if (!key || key->isDisposed()) return;
  const ByteView bytes = key->secretKeyView();
  key->dispose();
  observeWipe("package key", bytes);
}

// ---- Loading

QCoro::Task<LoadedBeneficiaryMessage> EncryptedBeneficiaryMessageService::load(Beneficiary beneficiary) {
  const std::string reference = trimVaultText(beneficiary.personalMessageEncrypted);
  // The outbox comes first because a queued revision is newer than what the server holds. With
  // nothing usable there, the beneficiary's stored reference leads to the server's copy.
  std::optional<LoadedBeneficiaryMessage> pending = co_await loadPendingRevision(beneficiary.beneficiaryId);
  if (pending) co_return std::move(*pending);
  LoadedBeneficiaryMessage server = co_await loadServerCopy(beneficiary.beneficiaryId, reference);
  co_return server;
}

// Reads the outbox and keeps this beneficiary's message operations in stored order. Loading leaves
// removals out, as they have no text to show; saving includes them, so that a queued removal is
// retried or reported as a conflict and no second operation is put beside it.
QCoro::Task<std::vector<ZelvaneSyncOperation>> EncryptedBeneficiaryMessageService::messageOperations(
    std::optional<std::string> beneficiaryId, bool withRemovals) {
  const std::vector<std::string> items = co_await inputs_.offlineStore->pendingSyncItems(inputs_.userId);
  std::vector<ZelvaneSyncOperation> operations;
  for (const std::string& item : items) {
    // The metadata item lives in the same list but is not an operation, so it is skipped before
    // parsing.
    if (isZelvaneSyncMetadataItem(item)) continue;
    ZelvaneSyncOperation operation = ZelvaneSyncOperation::fromStorageItem(item);
    if (!namesBeneficiary(operation.contentIdentity(), beneficiaryId)) continue;
    if (!withRemovals && operation.removeMessage()) continue;
    operations.push_back(std::move(operation));
  }
  co_return operations;
}

QCoro::Task<std::optional<LoadedBeneficiaryMessage>> EncryptedBeneficiaryMessageService::loadPendingRevision(
    std::optional<std::string> beneficiaryId) {
  const std::function<void()>& requireCurrent = inputs_.requireCurrent;
  requireCurrent();
  const std::vector<ZelvaneSyncOperation> operations = co_await messageOperations(beneficiaryId, false);
  requireCurrent();
  // Several queued revisions leave no single one to show, so loading falls back to the server's
  // copy. Saving is stricter and throws a conflict for two or more.
  if (operations.size() != 1) co_return std::nullopt;
  const ZelvaneSyncOperation operation = operations.front();
  if (!operation.packageRef() || !operation.envelope() || !operation.contentIdentity()) co_return std::nullopt;

  std::optional<OpaqueVaultPayload> draft =
      co_await inputs_.offlineStore->readEncryptedDraft(*operation.packageRef(), inputs_.userId);
  requireCurrent();
  std::optional<VaultLocalPackageKey> key =
      co_await inputs_.packageKeyStore->readZ7PackageKeyById(operation.envelope()->keyId(), inputs_.userId);
  Bytes bytes;
  std::optional<LoadedBeneficiaryMessage> loaded;
  std::exception_ptr failure;
  try {
    // Inside the try because the key is already in memory: a session that ended during the read
    // must still pass through the disposal below.
    requireCurrent();
    // Without the draft or its key the result stays empty, and load goes on to the server's copy
    // instead of failing.
    if (draft && key) {
      bytes = co_await decryptBeneficiaryMessage(*draft, *operation.contentIdentity(), *key);
      requireCurrent();
      LoadedBeneficiaryMessage message;
      // The reference this revision is meant to replace, not the reference of the queued package
      // itself. checkPendingOperation compares the same value on save; it is empty for a first
      // message.
      message.messageRef = operation.expectedMessageRef().value_or("");
      message.text = textOf(bytes);
      message.identity = operation.contentIdentity();
      const std::optional<EncryptedPackageBase>& base = operation.base();
      if (base && base->kind() == EncryptedPackageBase::Kind::package) message.basePackageId = base->id();
      // Tells save that the text is not delivered yet, so that saving it unchanged retries the
      // delivery instead of returning early.
      message.pendingOperationId = operation.operationId();
      loaded = std::move(message);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  wipeMessageBytes(bytes);
  disposeKey(key);
  // Rethrown after the clean-up, so the plaintext bytes and the key are gone before the caller
  // sees the error.
  if (failure) std::rethrow_exception(failure);
  co_return loaded;
}

QCoro::Task<LoadedBeneficiaryMessage> EncryptedBeneficiaryMessageService::loadServerCopy(
    std::optional<std::string> beneficiaryId, std::string reference) {
  const std::function<void()>& requireCurrent = inputs_.requireCurrent;
  // The answer when the message cannot be opened here: the reference is kept and text stays unset,
  // which save treats as unreadable.
  LoadedBeneficiaryMessage referenceOnly;
  referenceOnly.messageRef = reference;
  if (reference.empty() || !isZ7VaultPackageReference(reference)) co_return referenceOnly;

  requireCurrent();
  const std::vector<EncryptedPackageReceipt> snapshot =
      co_await inputs_.apiClient->readEncryptedPackageSnapshot(inputs_.sessionToken, inputs_.userId);
  requireCurrent();
  std::vector<const EncryptedPackageReceipt*> selected;
  for (const EncryptedPackageReceipt& receipt : snapshot) {
    if (!receipt.isDeleted && receipt.packageRef == reference && receipt.userId == inputs_.userId &&
        namesBeneficiary(receipt.contentIdentity, beneficiaryId)) {
      selected.push_back(&receipt);
    }
  }
  // No receipt or several for one reference do not identify a current message, so no candidate is
  // picked.
  if (selected.size() != 1) co_return referenceOnly;
  const EncryptedPackageReceipt receipt = *selected.front();
  if (receipt.contentIdentity->ownerId() != inputs_.userId || receipt.assetRef) {
    throw FormatException(kBindingMismatch);
  }
  // A receipt that names no key cannot be decrypted, so it is refused before any key is looked up.
  if (!receipt.keyId) throw FormatException(kBindingMismatch);
  // The listed reference must be the one the identity and envelope name, and
  // the revision must not go back below one this device has opened or
  // delivered: else the server answers another or an older revision as the
  // current message.
  const std::optional<OpaqueVaultPayload> listedPayload = toOpaqueVaultPayloadOrNull(receipt);
  // A receipt without a usable payload skips this comparison; it fails further down with the
  // ciphertext error if a key is found, and otherwise only its reference is returned.
  if (listedPayload && messageReferenceOf(*receipt.contentIdentity, *listedPayload) != reference) {
    throw FormatException(kBindingMismatch);
  }
  const std::vector<std::string> items = co_await inputs_.offlineStore->pendingSyncItems(inputs_.userId);
  requireCurrent();
  // With revision 4 recorded, a server copy of revision 3 is refused, while 4 and 5 pass. The
  // check comes before the key is read, so a refused copy is not decrypted.
  if (receipt.contentIdentity->revision() <
      recordedRevision(items, inputs_.userId, receipt.contentIdentity->messageId())) {
    throw FormatException(kBindingMismatch);
  }

  std::optional<VaultLocalPackageKey> key;
  Bytes bytes;
  std::optional<LoadedBeneficiaryMessage> loaded;
  std::exception_ptr failure;
  try {
    key = co_await inputs_.packageKeyStore->readZ7PackageKeyById(*receipt.keyId, inputs_.userId);
    requireCurrent();
    // The restore is tried when the key is missing locally and a callback was given, and the store
    // is then read once more. If the key is still missing, the caller gets the reference without
    // text.
    if (!key && inputs_.restorePackageKeys) {
      co_await inputs_.restorePackageKeys(snapshot);
      requireCurrent();
      key = co_await inputs_.packageKeyStore->readZ7PackageKeyById(*receipt.keyId, inputs_.userId);
    }
    requireCurrent();
    if (key) {
      const std::optional<OpaqueVaultPayload>& payload = listedPayload;
      if (!payload) throw FormatException(kCiphertextUnavailable);
      bytes = co_await decryptBeneficiaryMessage(*payload, *receipt.contentIdentity, *key);
      requireCurrent();
      LoadedBeneficiaryMessage message;
      message.messageRef = reference;
      message.text = textOf(bytes);
      message.identity = receipt.contentIdentity;
      message.basePackageId = receipt.packageId;
      // Kept because a removal sends this same ciphertext again: queueNewRevision reads it back
      // under the loaded reference and fails if it is not there.
      co_await inputs_.offlineStore->saveEncryptedDraft(reference, *payload, inputs_.userId);
      requireCurrent();
      loaded = std::move(message);
      // Recorded after the message has opened and bound to its identity, so a copy that fails to
      // decrypt cannot raise the lowest revision accepted later.
      co_await recordRevisionInSection(*receipt.contentIdentity);
      requireCurrent();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  wipeMessageBytes(bytes);
  disposeKey(key);
  if (failure) {
    // Recording can fail after loaded has been filled, and the text would then leave with the
    // exception path; it is wiped before the error goes on.
    if (loaded && loaded->text) wipeVaultText(*loaded->text);
    std::rethrow_exception(failure);
  }
  if (loaded) co_return std::move(*loaded);
  co_return referenceOnly;
}

// ---- The highest revision seen

QCoro::Task<void> EncryptedBeneficiaryMessageService::recordRevisionInSection(BeneficiaryMessageIdentity identity) {
  // Loading runs outside the synchronisation section and has to enter it here, while saveInSection
  // is already inside and calls recordRevision directly. The lambda is no coroutine itself:
  // recordRevision takes its own copy of the identity, so the task does not depend on the
  // captures.
  auto record = [this, identity]() -> QCoro::Task<void> { return recordRevision(identity); };
  co_await ZelvaneOfflineSyncService::synchronizeStore(*inputs_.offlineStore, std::move(record));
}

QCoro::Task<void> EncryptedBeneficiaryMessageService::recordRevision(BeneficiaryMessageIdentity identity) {
  const std::function<void()>& requireCurrent = inputs_.requireCurrent;
  OfflineStore& store = *inputs_.offlineStore;
  requireCurrent();
  std::vector<std::string> items = co_await store.pendingSyncItems(inputs_.userId);
  requireCurrent();
  // The record only moves up: with 5 stored, recording 4 or 5 changes nothing. The outbox is read
  // again here because it may have changed since the caller looked at it.
  if (recordedRevision(items, inputs_.userId, identity.messageId()) >= identity.revision()) co_return;
  if (!packageSyncMetadata(items, inputs_.userId)) {
    // The account's metadata item, as the sync code first writes it.
    PackageSyncObservation observation = PackageSyncObservation::initialFor(inputs_.userId);
    co_await persistPackageSyncMetadata(items, std::move(observation), store, inputs_.userId);
    requireCurrent();
    // Persisting the first metadata item changed the stored list, so it is read again; the
    // replacement below compares against the list as it is now.
    items = co_await store.pendingSyncItems(inputs_.userId);
    requireCurrent();
  }
  std::optional<Json> metadata = packageSyncMetadata(items, inputs_.userId);
  if (!metadata) throw OfflineStoreConflictException();
  (*metadata)[kMessageRevisionsMember][identity.messageId()] = identity.revision();
  // Every other item kept in order, the metadata item last.
  std::vector<std::string> next;
  for (const std::string& item : items) {
    if (!isZelvaneSyncMetadataItem(item)) next.push_back(item);
  }
  next.push_back(writeJson(*metadata));
  // The list read above is passed as the expected state, so the replacement applies to an
  // unchanged outbox and cannot drop an operation added in between.
  co_await store.replaceSyncItemsIfUnchanged(std::move(next), std::move(items), inputs_.userId);
}

// ---- Saving

QCoro::Task<Beneficiary> EncryptedBeneficiaryMessageService::save(Beneficiary beneficiary, std::string text,
                                                                  LoadedBeneficiaryMessage loaded) {
  // Shared because the section's coroutine works on the job; the texts are wiped when the last
  // holder releases it.
  auto job = std::make_shared<SaveJob>();
  job->loaded = std::move(loaded);
  try {
    // Normalised before any comparison, since an empty result is what marks a removal. The raw
    // input is wiped whether this succeeds or throws; the job takes care of its own copy.
    job->text = normalizeBeneficiaryMessage(text);
  } catch (...) {
    wipeVaultText(text);
    throw;
  }
  wipeVaultText(text);

  const LoadedBeneficiaryMessage& current = job->loaded;
  if (!current.pendingOperationId) {
    // Nothing readable to remove, or nothing changed: nothing is queued.
    const bool unreadable = !current.text || !current.identity || !current.basePackageId;
    // Saving "Hello" over a loaded "Hello" returns the current reference at once, and so does an
    // empty text over a message that could not be opened. A new text over an unopened message goes
    // on and starts a message of its own. A pending revision skips this test, because its delivery
    // is still owed.
    if ((unreadable && job->text.empty()) || (current.text && *current.text == job->text)) {
      co_return withMessageReference(beneficiary, current.messageRef);
    }
  }
  // The beneficiary's id becomes part of the identity the ciphertext is bound to, so it has to
  // exist before encryption.
  if (!beneficiary.beneficiaryId || beneficiary.beneficiaryId->empty()) throw StateError(kServerIdentityRequired);
  job->beneficiaryId = *beneficiary.beneficiaryId;
  job->beneficiary = std::move(beneficiary);
  inputs_.requireCurrent();

  // The lambda only starts saveInSection, whose frame holds its own pointer to the job, so the
  // task does not rely on the lambda staying alive.
  auto section = [this, job]() -> QCoro::Task<Beneficiary> { return saveInSection(job); };
  Beneficiary saved = co_await ZelvaneOfflineSyncService::synchronizeStore(*inputs_.offlineStore, std::move(section));
  co_return saved;
}

QCoro::Task<Beneficiary> EncryptedBeneficiaryMessageService::saveInSection(std::shared_ptr<SaveJob> job) {
  const std::function<void()>& requireCurrent = inputs_.requireCurrent;
  requireCurrent();
  // What is queued now decides, not what was queued at loading: an operation may have been added
  // or delivered since.
  const std::vector<ZelvaneSyncOperation> operations =
      co_await messageOperations(std::optional<std::string>(job->beneficiaryId), true);
  requireCurrent();
  if (operations.size() >= 2) throw OfflineStoreConflictException();
  if (operations.size() == 1) {
    job->pending = operations.front();
    // Throws unless the queued operation does exactly what this save asks for, so getting past it
    // means that a plain retry is enough.
    co_await checkPendingOperation(job);
  }

  auto tokens = std::make_shared<CurrentSessionTokens>(inputs_.requireCurrent, inputs_.userId, inputs_.sessionToken);
  ZelvaneOfflineSyncOptions options;
  if (inputs_.escrowResolver) {
    options.messageOwnerKeyEscrowResolver = std::make_shared<MessageEscrows>(inputs_.escrowResolver);
  }
  // An aliasing pointer with no owner: it refers to the service's clock without deleting it, so
  // the clock has to outlive the sync service.
  options.clock = std::shared_ptr<const Clock>(std::shared_ptr<void>(), &clock_);
  requireCurrent();
  job->sync = co_await ZelvaneOfflineSyncService::restore(*inputs_.apiClient, *inputs_.offlineStore, tokens,
                                                          inputs_.userId, options);
  requireCurrent();

  if (job->pending) {
    // Reused unchanged: this save only retries its delivery.
    job->operationId = job->pending->operationId();
    // A queued removal may have no reference; the fallback is harmless because a removal returns
    // an empty reference anyway.
    job->packageRef = job->pending->packageRef().value_or("");
  } else {
    co_await queueNewRevision(job);
  }

  requireCurrent();
  std::optional<ZelvaneSyncFlushReport> report;
  std::exception_ptr flushFailure;
  try {
    report = co_await job->sync->flush();
  } catch (...) {
    flushFailure = std::current_exception();
  }
  // A session that ended during the flush (its token request failed inside
  // the flush) answers with its own error, not the flush's.
  requireCurrent();
  if (flushFailure) std::rethrow_exception(flushFailure);
  // A flush can return normally with this operation undelivered. That is reported as an error, and
  // a later save retries the operation if it is still in the outbox.
  if (!report->completedOperation(job->operationId)) throw StateError(kSavePending);
  if (!job->text.empty()) {
    // The delivered revision is the highest this device has seen of its message.
    const BeneficiaryMessageIdentity delivered = job->pending ? *job->pending->contentIdentity() : *job->identity;
    co_await recordRevision(delivered);
    requireCurrent();
  }
  co_return withMessageReference(job->beneficiary, job->text.empty() ? std::string() : job->packageRef);
}

QCoro::Task<void> EncryptedBeneficiaryMessageService::checkPendingOperation(std::shared_ptr<SaveJob> job) {
  const std::function<void()>& requireCurrent = inputs_.requireCurrent;
  const ZelvaneSyncOperation& pending = *job->pending;
  const std::optional<std::string> loadedRef =
      job->loaded.messageRef.empty() ? std::nullopt : std::optional<std::string>(job->loaded.messageRef);
  // The queued operation must replace the same server reference the user loaded, with an empty
  // loaded reference standing for none. Otherwise the two are based on different messages.
  if (pending.expectedMessageRef() != loadedRef) throw OfflineStoreConflictException();
  if (pending.parked()) throw OfflineStoreConflictException();
  // A queued removal fits only an empty text and a queued revision only a non-empty one. A removal
  // needs no further check, as it has no new text to compare.
  if (pending.removeMessage() != job->text.empty()) throw OfflineStoreConflictException();
  if (pending.removeMessage()) co_return;

  if (!pending.packageRef() || !pending.envelope() || !pending.contentIdentity()) {
    throw StateError(kOriginalDraftUnavailable);
  }
  const std::optional<OpaqueVaultPayload> draft =
      co_await inputs_.offlineStore->readEncryptedDraft(*pending.packageRef(), inputs_.userId);
  requireCurrent();
  std::optional<VaultLocalPackageKey> key =
      co_await inputs_.packageKeyStore->readZ7PackageKeyById(pending.envelope()->keyId(), inputs_.userId);
  Bytes bytes;
  std::exception_ptr failure;
  try {
    requireCurrent();
    // Loading can do without the draft or key, but here the queued text has to be proven equal to
    // the new one, so their absence is an error.
    if (!draft || !key) throw StateError(kOriginalDraftUnavailable);
    bytes = co_await decryptBeneficiaryMessage(*draft, *pending.contentIdentity(), *key);
    requireCurrent();
    // A different text must not be taken as delivered by sending the older draft, so an edit made
    // while a revision is queued ends as a conflict.
    if (!sameText(bytes, job->text)) throw OfflineStoreConflictException();
  } catch (...) {
    failure = std::current_exception();
  }
  wipeMessageBytes(bytes);
  disposeKey(key);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> EncryptedBeneficiaryMessageService::queueNewRevision(std::shared_ptr<SaveJob> job) {
  const std::function<void()>& requireCurrent = inputs_.requireCurrent;
  const LoadedBeneficiaryMessage& loaded = job->loaded;
  const bool removal = job->text.empty();

  // The identity: a message keeps its id; every stored revision counts up.
  BeneficiaryMessageIdentity::Fields fields;
  fields.ownerId = inputs_.userId;
  fields.beneficiaryId = job->beneficiaryId;
  fields.messageId = loaded.identity ? loaded.identity->messageId() : newBeneficiaryMessageId(random_);
  // A loaded revision 3 gives 4, for a removal too; a first message, or one replacing a message
  // that could not be opened, starts at 1 under a new id.
  fields.revision = loaded.identity ? loaded.identity->revision() + 1 : 1;
  const BeneficiaryMessageIdentity identity(std::move(fields));
  // Kept on the job because the revision is recorded after the flush, when this function has
  // returned.
  job->identity = identity;

  std::optional<VaultLocalPackageKey> key;
  std::exception_ptr failure;
  try {
    if (!loaded.identity) {
      // A first message gets its own key, stored before anything is
      // encrypted under it.
      key.emplace(inputs_.packageKeyStore->generateZ7PackageKey());
      requireCurrent();
      co_await inputs_.packageKeyStore->writeZ7PackageKeyById(*key, inputs_.userId, inputs_.requireCurrent);
      requireCurrent();
    } else {
      // A later revision or the removal keeps the key of the server's copy.
      requireCurrent();
      const std::vector<EncryptedPackageReceipt> snapshot =
          co_await inputs_.apiClient->readEncryptedPackageSnapshot(inputs_.sessionToken, inputs_.userId);
      requireCurrent();
      std::vector<const EncryptedPackageReceipt*> matching;
      for (const EncryptedPackageReceipt& receipt : snapshot) {
        if (receipt.packageRef == loaded.messageRef && receipt.contentIdentity == loaded.identity) {
          matching.push_back(&receipt);
        }
      }
      // Reference and identity must both match one receipt. If the server's copy was replaced
      // since loading, nothing matches and the save stops before anything is queued.
      if (matching.size() != 1 || !matching.front()->keyId) throw OfflineStoreConflictException();
      const std::string keyId = *matching.front()->keyId;
      key = co_await inputs_.packageKeyStore->readZ7PackageKeyById(keyId, inputs_.userId);
      requireCurrent();
      // No new key is made here: the later revision has to stay under the key its message already
      // uses.
      if (!key) throw StateError(kCurrentKeyUnavailable);
    }

    requireCurrent();
    std::optional<OpaqueVaultPayload> payload;
    if (removal) {
      // The removal sends the current ciphertext again, under its reference.
      payload = co_await inputs_.offlineStore->readEncryptedDraft(loaded.messageRef, inputs_.userId);
      requireCurrent();
      if (!payload) throw StateError(kLoadedDraftUnavailable);
      job->packageRef = loaded.messageRef;
    } else {
      VaultOpaquePackage package = co_await encryptBeneficiaryMessage(identity, *key, job->text, random_, clock_);
      requireCurrent();
      job->packageRef = package.metadata.packageRef;
      payload = package.payload;
      // Stored before the operation is queued, because both a later load and a retry read the
      // draft by the reference the operation names.
      co_await inputs_.offlineStore->saveEncryptedDraft(job->packageRef, package.payload, inputs_.userId);
    }

    requireCurrent();
    EncryptedPackageEnvelope envelope = serverEnvelopeFromOpaquePayload(*payload);
    ZelvaneSyncEnqueueStoreOptions options;
    // States what the operation builds on: the package that was loaded, or none for a first
    // message.
    options.base =
        loaded.basePackageId ? EncryptedPackageBase::package(*loaded.basePackageId) : EncryptedPackageBase::absent();
    options.contentIdentity = identity;
    // Set whenever a reference was loaded, even if its message could not be opened; a first
    // message leaves it unset. A retry compares this value with the loaded reference.
    if (!loaded.messageRef.empty()) options.expectedMessageRef = loaded.messageRef;
    options.removeMessage = removal;
    job->operationId =
        co_await job->sync->enqueueStoreEncryptedPackage(inputs_.userId, job->packageRef, envelope, options);
  } catch (...) {
    failure = std::current_exception();
  }
  disposeKey(key);
  if (failure) std::rethrow_exception(failure);
}

// Captures the random source and the clock by pointer, so both must outlive the factory. Services
// made here get no wipe observer.
BeneficiaryMessageServiceFactory encryptedBeneficiaryMessageServices(SecureRandom& random, const Clock& clock) {
  SecureRandom* source = &random;
  const Clock* time = &clock;
  return [source, time](BeneficiaryMessageServiceInputs inputs) -> std::unique_ptr<BeneficiaryMessageService> {
    return std::make_unique<EncryptedBeneficiaryMessageService>(std::move(inputs), *source, *time);
  };
}

}  // namespace zelvane
