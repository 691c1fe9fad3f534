#include "app/records/offline/offline_store.h"

#include <map>

#include "app/core/async/on_worker.h"

#include "app/records/offline/offline_store_codec.h"
#include "app/records/offline/package_sync_metadata.h"
#include "app/records/record_text.h"
#include "app/storage/user_scoped_storage.h"
#include "app/storage/z7_local_account_closure_fence.h"

namespace zelvane {
namespace {

constexpr char kPurgedForClosure[] = "Offline store was purged for account closure.";
constexpr char kPurgeIncomplete[] = "Offline account purge did not complete.";
constexpr char kAccountRequired[] = "An account is required for snapshot publication.";
constexpr char kProtocolAccountRequired[] = "An account is required for its package-write protocol.";
constexpr char kPreferenceNotText[] = "Offline preference value must be a text.";
constexpr char kSegmentDamaged[] = "Offline outbox segment is missing or damaged.";
// Texts from a megabyte on (a package's draft, an outbox holding one) are
// encoded on a worker, so the UI thread's event loop keeps turning.
constexpr std::size_t kEncodeOnWorkerFromBytes = 1024 * 1024;

std::size_t textBytesOf(const std::vector<SyncItem>& items) {
  std::size_t total = 0;
  for (const SyncItem& item : items) total += item->size();
  return total;
}

// The draft's storage text; encoded on a worker for a large ciphertext.
QCoro::Task<std::string> storageTextOf(std::shared_ptr<const OpaqueVaultPayload> payload) {
  if (payload->ciphertextBase64().size() < kEncodeOnWorkerFromBytes) co_return payload->toStorageJson();
  // Named before the co_await (g++ 12 destroys a lambda temporary in one twice).
  auto encode = [payload = std::move(payload)] { return payload->toStorageJson(); };
  co_return co_await runOnWorker(std::move(encode));
}

// The version 1 document of the items (sharing text with `previous`, which
// the caller keeps alive); encoded on a worker for large items.
QCoro::Task<std::shared_ptr<const SharedOutboxDocument>> sharedOutboxDocumentOf(
    std::shared_ptr<const std::vector<SyncItem>> items, const SharedOutboxDocument* previous) {
  if (textBytesOf(*items) < kEncodeOnWorkerFromBytes) {
    co_return std::make_shared<const SharedOutboxDocument>(
        OfflineStoreCodec::encodeSharedOutboxDocument(std::move(items), previous));
  }
  // Named before the co_await (g++ 12 destroys a lambda temporary in one twice).
  auto encode = [items = std::move(items), previous] {
    return std::make_shared<const SharedOutboxDocument>(OfflineStoreCodec::encodeSharedOutboxDocument(items, previous));
  };
  co_return co_await runOnWorker(std::move(encode));
}

// The one check behind every offline metadata token of this store.
void validateOfflineMetadataToken(bool (*matches)(std::string_view), std::string_view value) {
  if (!matches(value)) {
    throw ArgumentError("key", "Offline storage key must be stable metadata.", std::string(value));
  }
}

// ^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$
bool matchesStableKey(std::string_view value) {
  auto alphaNumeric = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (value.empty() || value.size() > 128 || !alphaNumeric(value.front())) return false;
  for (char c : value.substr(1)) {
    if (!alphaNumeric(c) && c != '.' && c != '_' && c != ':' && c != '-') return false;
  }
  return true;
}

bool isBlank(const std::optional<std::string>& text) { return !text || isBlankText(*text); }

// The text viewed inside the document, which the pointer keeps alive: the
// same pointer for every call on one document.
std::shared_ptr<const std::string> textOf(const std::shared_ptr<const SharedOutboxDocument>& document) {
  return std::shared_ptr<const std::string>(document, &document->text);
}

// The normalised account of a user id; none for a blank id. An id that is not
// blank but invalid fails with the normaliser's ArgumentError.
std::optional<std::string> accountOf(std::string_view userId) {
  if (trimText(userId).empty()) return std::nullopt;
  return zelvaneNormalizeUserId(userId);
}

std::string outboxKeyFor(const std::optional<std::string>& account) {
  return account ? zelvaneUserScopedStorageKey(*account, kOfflineOutboxStorageKey)
                 : std::string(kOfflineOutboxStorageKey);
}

// The account's outbox gets the per-user option set; unscoped keys the defaults.
ZelvaneSecureStorageOptions optionsFor(const std::optional<std::string>& account) {
  return account ? ZelvaneSecureStorageOptions::forUser(*account) : ZelvaneSecureStorageOptions{};
}

std::string legacyDraftKey(std::string_view draftKey) {
  return std::string(kOfflineDraftStorageKeyPrefix) + std::string(draftKey);
}

std::string draftKeyFor(const std::optional<std::string>& account, std::string_view draftKey) {
  std::string unscoped = legacyDraftKey(draftKey);
  return account ? zelvaneUserScopedStorageKey(*account, unscoped) : unscoped;
}

std::string protocolKeyFor(const std::string& account) {
  return zelvaneUserScopedStorageKey(account, kOfflinePackageWriteProtocolKey);
}

std::string draftPrefixFor(const std::string& account) {
  return zelvaneUserScopedStorageKey(account, kOfflineDraftStorageKeyPrefix);
}

}  // namespace

void validateOfflineStorageKey(std::string_view key) { validateOfflineMetadataToken(&matchesStableKey, key); }

QCoro::Task<SyncItemList> OfflineStore::pendingSyncItemList(std::string userId) {
  std::vector<std::string> items = co_await pendingSyncItems(std::move(userId));
  co_return std::make_shared<const std::vector<SyncItem>>(shareSyncItems(std::move(items)));
}

QCoro::Task<void> OfflineStore::replaceSyncItemListIfUnchanged(SyncItemList items, SyncItemList expectedItems,
                                                               std::string userId) {
  co_await replaceSyncItemsIfUnchanged(syncItemTexts(*items), syncItemTexts(*expectedItems), std::move(userId));
}

// The store's state and steps, shared by the store object and every action
// queued on an account's lock, so an action never outlives what it uses.
class SharedPreferencesOfflineStore::Engine {
 public:
  Engine(ZelvaneSecureStorage& secure, PreferencesStore& preferences)
      : secure_(secure), preferences_(preferences), fence_(secure) {}

  static QCoro::Task<SyncItemList> pendingSyncItems(std::shared_ptr<Engine> self, std::string userId);
  static QCoro::Task<void> replaceSyncItemsIfUnchanged(std::shared_ptr<Engine> self, SyncItemList items,
                                                       SyncItemList expectedItems, std::string userId);
  static QCoro::Task<std::optional<OpaqueVaultPayload>> readEncryptedDraft(std::shared_ptr<Engine> self,
                                                                           std::string key, std::string userId);
  static QCoro::Task<void> saveEncryptedDraft(std::shared_ptr<Engine> self, std::string key, OpaqueVaultPayload payload,
                                              std::string userId);
  static QCoro::Task<std::optional<std::string>> readPackageWriteProtocol(std::shared_ptr<Engine> self,
                                                                          std::string userId);
  static QCoro::Task<void> savePackageWriteProtocol(std::shared_ptr<Engine> self, std::optional<std::string> protocol,
                                                    std::string userId);
  static QCoro::Task<void> purgeOfflineDataForAccount(std::shared_ptr<Engine> self, std::string userId);

 private:
  QCoro::Task<std::optional<std::string>> readOutboxText(std::optional<std::string> account);
  // The items of the account's outbox text (read as above); the list kept
  // for the key when the store still holds its text.
  QCoro::Task<SyncItemList> readOutboxItems(std::optional<std::string> account);
  QCoro::Task<void> writeOutboxText(std::optional<std::string> account, std::string text);
  QCoro::Task<std::optional<std::string>> migrateLegacyOutbox(std::string text, std::string account);
  QCoro::Task<void> compareAndSwap(std::string account, SyncItemList items, SyncItemList expectedItems);
  QCoro::Task<std::optional<OpaqueVaultPayload>> readDraft(std::optional<std::string> account, std::string key);
  QCoro::Task<void> purgeSteps(std::string account);
  QCoro::Task<std::optional<std::string>> readForCleanup(std::string key, ZelvaneSecureStorageOptions options);

  // The items of the outbox text stored under `key`. The last text decoded
  // or written for each key is remembered with its items, so a text equal
  // to it byte for byte is not decoded again, and the same list is answered.
  // A segmented outbox's segments are read from their own keys; a segment
  // that is missing or holds another number of items fails with
  // FormatException "Offline outbox segment is missing or damaged.".
  QCoro::Task<SyncItemList> itemsOf(std::string key, ZelvaneSecureStorageOptions options,
                                    std::optional<std::string> text);
  // Writes `items` as the outbox under `key`, laid out against what is
  // known of it (`known`, the outbox the compare-and-swap found), and reads
  // the new texts back: the new segments first, then the document that names
  // them (the one step that changes the outbox), then the removal of the
  // segments it no longer names. Answers what is then known.
  QCoro::Task<std::shared_ptr<const SharedOutboxDocument>> writeOutbox(
      std::string account, SyncItemList items, std::shared_ptr<const SharedOutboxDocument> known);
  // What is remembered for `key`, or null.
  std::shared_ptr<const SharedOutboxDocument> knownDocument(const std::string& key) const;
  // Whether the store holds exactly the text of `document` under `key`,
  // compared in place.
  QCoro::Task<bool> stillHolds(std::string key, ZelvaneSecureStorageOptions options,
                               std::shared_ptr<const SharedOutboxDocument> document);

  std::optional<std::string> preferenceText(const std::string& key) const;
  void setPreference(const std::string& key, std::string value);
  // setPreference() that lets the preferences store write a large draft on a
  // worker; it returns once the draft is stored.
  QCoro::Task<void> storePreference(std::string key, std::string value);
  void removePreference(const std::string& key);

  ZelvaneSecureStorage& secure_;
  PreferencesStore& preferences_;
  Z7LocalAccountClosureFence fence_;
  std::map<std::string, std::shared_ptr<const SharedOutboxDocument>> decoded_;
  const SyncItemList noItems_ = std::make_shared<const std::vector<SyncItem>>();
};

// ---- operations ----------------------------------------------------------------

QCoro::Task<SyncItemList> SharedPreferencesOfflineStore::Engine::pendingSyncItems(std::shared_ptr<Engine> self,
                                                                                  std::string userId) {
  std::optional<std::string> account = accountOf(userId);
  if (!account) co_return co_await self->readOutboxItems(std::nullopt);
  auto action = [self, account]() -> QCoro::Task<SyncItemList> {
    const bool fenced = co_await self->fence_.isFenced(*account);
    if (fenced) {
      co_await self->purgeSteps(*account);
      co_return SyncItemList(self->noItems_);  // a copy: a co_return moves from what it names
    }
    co_return co_await self->readOutboxItems(account);
  };
  co_return co_await self->fence_.synchronized(action, *account);
}

QCoro::Task<void> SharedPreferencesOfflineStore::Engine::replaceSyncItemsIfUnchanged(std::shared_ptr<Engine> self,
                                                                                     SyncItemList items,
                                                                                     SyncItemList expectedItems,
                                                                                     std::string userId) {
  std::optional<std::string> account = accountOf(userId);
  if (!account) throw ArgumentError("userId", kAccountRequired, userId);
  // The whole read-compare-write-readback runs in one hold of the account's
  // lock, which makes it atomic against every other caller of this store.
  // The lists travel as shared pointers: the locks copy their actions.
  auto action = [self, account, items, expectedItems]() -> QCoro::Task<void> {
    const bool fenced = co_await self->fence_.isFenced(*account);
    if (fenced) {
      co_await self->purgeSteps(*account);
      throw StateError(kPurgedForClosure);
    }
    co_await self->compareAndSwap(*account, items, expectedItems);
  };
  co_await self->fence_.synchronized(action, *account);
}

QCoro::Task<std::optional<OpaqueVaultPayload>> SharedPreferencesOfflineStore::Engine::readEncryptedDraft(
    std::shared_ptr<Engine> self, std::string key, std::string userId) {
  validateOfflineStorageKey(key);
  std::optional<std::string> account = accountOf(userId);
  if (!account) co_return co_await self->readDraft(std::nullopt, key);
  auto action = [self, account, key]() -> QCoro::Task<std::optional<OpaqueVaultPayload>> {
    const bool fenced = co_await self->fence_.isFenced(*account);
    if (fenced) {
      co_await self->purgeSteps(*account);
      co_return std::optional<OpaqueVaultPayload>();
    }
    co_return co_await self->readDraft(account, key);
  };
  co_return co_await self->fence_.synchronized(action, *account);
}

QCoro::Task<void> SharedPreferencesOfflineStore::Engine::saveEncryptedDraft(std::shared_ptr<Engine> self,
                                                                            std::string key, OpaqueVaultPayload payload,
                                                                            std::string userId) {
  validateOfflineStorageKey(key);
  std::optional<std::string> account = accountOf(userId);
  // The draft goes under the key as given: writers save by package reference.
  std::string storageKey = draftKeyFor(account, key);
  // Shared, not copied: the lock copies its action.
  auto draft = std::make_shared<const OpaqueVaultPayload>(std::move(payload));
  if (!account) {
    std::string text = co_await storageTextOf(draft);
    co_await self->storePreference(storageKey, std::move(text));
    co_return;
  }
  // Encoded from the call on (on a worker for a large one), also while an
  // earlier write holds the account's lock; written inside the lock, so
  // drafts are written in call order.
  auto encoding = std::make_shared<std::optional<QCoro::Task<std::string>>>(storageTextOf(draft));
  auto action = [self, account, storageKey, encoding]() -> QCoro::Task<void> {
    const bool fenced = co_await self->fence_.isFenced(*account);
    if (fenced) {
      co_await self->purgeSteps(*account);
      throw StateError(kPurgedForClosure);
    }
    std::string text = co_await std::move(**encoding);
    co_await self->storePreference(storageKey, std::move(text));
  };
  co_await self->fence_.synchronized(action, *account);
}

QCoro::Task<std::optional<std::string>> SharedPreferencesOfflineStore::Engine::readPackageWriteProtocol(
    std::shared_ptr<Engine> self, std::string userId) {
  std::optional<std::string> account = accountOf(userId);
  if (!account) throw ArgumentError("userId", kProtocolAccountRequired, userId);
  auto action = [self, account]() -> QCoro::Task<std::optional<std::string>> {
    const bool fenced = co_await self->fence_.isFenced(*account);
    if (fenced) {
      co_await self->purgeSteps(*account);
      co_return std::optional<std::string>();
    }
    co_return self->preferenceText(protocolKeyFor(*account));
  };
  co_return co_await self->fence_.synchronized(action, *account);
}

QCoro::Task<void> SharedPreferencesOfflineStore::Engine::savePackageWriteProtocol(std::shared_ptr<Engine> self,
                                                                                  std::optional<std::string> protocol,
                                                                                  std::string userId) {
  if (protocol) validateOfflineStorageKey(*protocol);
  std::optional<std::string> account = accountOf(userId);
  if (!account) throw ArgumentError("userId", kProtocolAccountRequired, userId);
  auto action = [self, account, protocol]() -> QCoro::Task<void> {
    const bool fenced = co_await self->fence_.isFenced(*account);
    if (fenced) {
      co_await self->purgeSteps(*account);
      throw StateError(kPurgedForClosure);
    }
    if (protocol) {
      self->setPreference(protocolKeyFor(*account), *protocol);
    } else {
      self->removePreference(protocolKeyFor(*account));
    }
  };
  co_await self->fence_.synchronized(action, *account);
}

QCoro::Task<void> SharedPreferencesOfflineStore::Engine::purgeOfflineDataForAccount(std::shared_ptr<Engine> self,
                                                                                    std::string userId) {
  std::string account = zelvaneNormalizeUserId(userId);
  auto action = [self, account]() -> QCoro::Task<void> {
    // The fence first: from here on every write for the account is refused,
    // also one that started before the purge and finishes after it.
    co_await self->fence_.markFenced(account);
    co_await self->purgeSteps(account);
  };
  co_await self->fence_.synchronized(action, account);
}

// ---- steps -------------------------------------------------------------------

QCoro::Task<std::optional<std::string>> SharedPreferencesOfflineStore::Engine::readOutboxText(
    std::optional<std::string> account) {
  std::string ownKey = outboxKeyFor(account);
  ZelvaneSecureStorageOptions ownOptions = optionsFor(account);
  std::optional<std::string> own = co_await secure_.read(ownKey, ownOptions);
  if (!isBlank(own)) co_return own;

  if (account) {
    ZelvaneSecureStorageOptions defaults;
    std::optional<std::string> shared = co_await secure_.read(std::string(kOfflineOutboxStorageKey), defaults);
    if (!isBlank(shared)) co_return co_await migrateLegacyOutbox(*shared, *account);
  }

  std::optional<std::string> oldest = preferenceText(std::string(kOfflineOutboxStorageKey));
  if (isBlank(oldest)) co_return std::optional<std::string>();
  if (account) co_return co_await migrateLegacyOutbox(*oldest, *account);
  co_await writeOutboxText(std::nullopt, *oldest);
  co_return oldest;
}

QCoro::Task<SyncItemList> SharedPreferencesOfflineStore::Engine::readOutboxItems(std::optional<std::string> account) {
  const std::string key = outboxKeyFor(account);
  // The text remembered for the key is not blank, so while the store holds
  // it, it is the answer of the first step of the read.
  if (std::shared_ptr<const SharedOutboxDocument> known = knownDocument(key)) {
    const bool unchanged = co_await stillHolds(key, optionsFor(account), known);
    if (unchanged) co_return SyncItemList(known->items);
  }
  std::optional<std::string> text = co_await readOutboxText(account);
  co_return co_await itemsOf(key, optionsFor(account), std::move(text));
}

QCoro::Task<void> SharedPreferencesOfflineStore::Engine::writeOutboxText(std::optional<std::string> account,
                                                                         std::string text) {
  std::string key = outboxKeyFor(account);
  ZelvaneSecureStorageOptions options = optionsFor(account);
  co_await secure_.write(key, std::move(text), options);
  removePreference(std::string(kOfflineOutboxStorageKey));
}

QCoro::Task<std::optional<std::string>> SharedPreferencesOfflineStore::Engine::migrateLegacyOutbox(
    std::string text, std::string account) {
  std::vector<std::string> mine;
  std::vector<std::string> others;
  for (std::string& item : OfflineStoreCodec::decodeOutboxItems(text)) {
    std::optional<std::string> owner = OfflineStoreCodec::outboxItemUserId(item);
    (owner == account ? mine : others).push_back(std::move(item));
  }

  std::optional<std::string> result;
  if (!mine.empty()) {
    std::string document = OfflineStoreCodec::encodeOutboxItems(mine);
    std::string key = outboxKeyFor(account);
    ZelvaneSecureStorageOptions options = optionsFor(account);
    co_await secure_.write(key, document, options);
    result = std::move(document);
  }
  // The account's items are written before they leave the shared copy: an
  // interruption between the two leaves them twice, never nowhere.
  ZelvaneSecureStorageOptions defaults;
  std::string sharedKey(kOfflineOutboxStorageKey);
  if (!others.empty()) {
    co_await secure_.write(sharedKey, OfflineStoreCodec::encodeOutboxItems(others), defaults);
  } else {
    co_await secure_.remove(sharedKey, defaults);
  }
  removePreference(sharedKey);
  co_return result;
}

QCoro::Task<void> SharedPreferencesOfflineStore::Engine::compareAndSwap(std::string account, SyncItemList items,
                                                                        SyncItemList expectedItems) {
  const std::string key = outboxKeyFor(account);
  SyncItemList stored = co_await readOutboxItems(account);
  // The very list the caller read is unchanged without a look at its items.
  if (stored != expectedItems && !sameSyncItems(*stored, *expectedItems)) throw OfflineStoreConflictException();
  std::shared_ptr<const SharedOutboxDocument> known = knownDocument(key);
  // What was read is what the store holds: the layout is planned against it.
  if (known && known->items != stored) known.reset();
  std::shared_ptr<const SharedOutboxDocument> written = co_await writeOutbox(account, std::move(items), known);
  decoded_[key] = std::move(written);
}

QCoro::Task<std::shared_ptr<const SharedOutboxDocument>> SharedPreferencesOfflineStore::Engine::writeOutbox(
    std::string account, SyncItemList items, std::shared_ptr<const SharedOutboxDocument> known) {
  const std::string key = outboxKeyFor(account);
  const ZelvaneSecureStorageOptions options = optionsFor(account);
  static const std::vector<SyncItem> none;
  OutboxPlan plan =
      OfflineStoreCodec::planOutbox(known ? *known->items : none, known ? known->layout : std::nullopt, *items);
  std::shared_ptr<const SharedOutboxDocument> document;
  std::optional<SecureStoreSplice> splice;
  if (plan.whole()) {
    // One version 1 document, written from the one before where they share
    // items (a segmented one shares no text with it).
    const SharedOutboxDocument* previous = known && !known->layout ? known.get() : nullptr;
    document = co_await sharedOutboxDocumentOf(items, previous);
    // The text goes to the store as the document's own (kept alive by it),
    // with the bytes it shares with the text written before, so a store that
    // keeps texts finds the change and the readback without comparing values.
    if (document->keptOfPrevious) {
      splice = SecureStoreSplice{textOf(known), document->keptOfPrevious->first, document->keptOfPrevious->second};
    }
  } else {
    // The new segments first: until the document names them they are not
    // part of the outbox, so a death among these writes leaves it as it was
    // (a later write reuses their numbers).
    for (const OutboxPlan::NewSegment& segment : plan.written) {
      const auto first = items->begin() + static_cast<std::ptrdiff_t>(segment.first);
      const std::vector<SyncItem> segmentItems(first, first + static_cast<std::ptrdiff_t>(segment.segment.count));
      auto text = std::make_shared<const std::string>(OfflineStoreCodec::encodeSharedItems(segmentItems));
      const std::string segmentKey = OfflineStoreCodec::outboxSegmentKey(key, segment.segment.number);
      co_await secure_.writeShared(segmentKey, text, std::nullopt, options);
      const bool segmentReadBack = co_await secure_.holdsValue(segmentKey, text, options);
      if (!segmentReadBack) throw OfflineStoreConflictException();
    }
    const std::vector<SyncItem> head(items->begin(), items->begin() + static_cast<std::ptrdiff_t>(plan.layout.head));
    const std::vector<SyncItem> tail(items->begin() + static_cast<std::ptrdiff_t>(plan.tailBegin), items->end());
    SharedOutboxDocument segmented;
    segmented.text = OfflineStoreCodec::encodeSegmentedOutbox(head, plan.layout.segments, tail, plan.layout.next,
                                                              plan.layout.dropped);
    segmented.items = items;
    segmented.layout = plan.layout;
    // Known so only once the removals below are done (the document is
    // remembered after them).
    segmented.layout->droppedRemoved = true;
    document = std::make_shared<const SharedOutboxDocument>(std::move(segmented));
  }
  co_await secure_.writeShared(key, textOf(document), std::move(splice), options);
  removePreference(std::string(kOfflineOutboxStorageKey));
  const bool readBack = co_await stillHolds(key, options, document);
  if (!readBack) {
    // Not what was written: the full read (with its migration steps) says
    // what the store holds now, which is not the written text either.
    std::optional<std::string> now = co_await readOutboxText(account);
    if (now != document->text) throw OfflineStoreConflictException();
  }
  if (document->layout && !document->layout->dropped.empty()) {
    // The document stands: the segments it no longer names go. A death here
    // leaves them listed as dropped, and the next write removes them.
    for (std::uint64_t number : document->layout->dropped) {
      co_await secure_.remove(OfflineStoreCodec::outboxSegmentKey(key, number), options);
    }
  }
  co_return document;
}

QCoro::Task<std::optional<OpaqueVaultPayload>> SharedPreferencesOfflineStore::Engine::readDraft(
    std::optional<std::string> account, std::string key) {
  SyncItemList items = co_await readOutboxItems(account);
  std::optional<std::string> mapped = sharedCanonicalPackageDraftKey(*items, account.value_or(std::string()), key);
  if (!mapped) co_return std::optional<OpaqueVaultPayload>();

  std::string draftKey = draftKeyFor(account, *mapped);
  std::optional<std::string> value = preferenceText(draftKey);
  if (!value && account) {
    std::string legacyKey = legacyDraftKey(*mapped);
    std::optional<std::string> legacy = preferenceText(legacyKey);
    if (legacy) {
      // Unscoped drafts belong to the account that older session code
      // recorded; only that account adopts them, once.
      std::optional<std::string> legacyOwner = preferenceText(std::string(kOfflineLegacySessionUserIdKey));
      if (!legacyOwner || trimText(*legacyOwner) != *account) co_return std::optional<OpaqueVaultPayload>();
      setPreference(draftKey, *legacy);
      removePreference(legacyKey);
      value = std::move(legacy);
    }
  }
  if (!value) co_return std::optional<OpaqueVaultPayload>();
  co_return std::optional<OpaqueVaultPayload>(OfflineStoreCodec::decodeDraft(*value));
}

QCoro::Task<void> SharedPreferencesOfflineStore::Engine::purgeSteps(std::string account) {
  std::string ownKey = outboxKeyFor(account);
  ZelvaneSecureStorageOptions ownOptions = optionsFor(account);
  std::string sharedKey(kOfflineOutboxStorageKey);
  ZelvaneSecureStorageOptions defaults;

  // Pull the account's items out of the legacy copies so they are deleted
  // with it; other accounts' items stay where they are.
  std::optional<std::string> own = co_await readForCleanup(ownKey, ownOptions);
  if (isBlank(own)) {
    std::optional<std::string> shared = co_await readForCleanup(sharedKey, defaults);
    if (!isBlank(shared)) {
      co_await migrateLegacyOutbox(*shared, account);
    } else if (std::optional<std::string> oldest = preferenceText(sharedKey); !isBlank(oldest)) {
      co_await migrateLegacyOutbox(*oldest, account);
    }
  }

  std::string draftPrefix = draftPrefixFor(account);
  for (const std::string& key : preferences_.keysWithPrefix(draftPrefix)) removePreference(key);
  removePreference(protocolKeyFor(account));
  std::optional<std::string> legacyOwner = preferenceText(std::string(kOfflineLegacySessionUserIdKey));
  if (legacyOwner && trimText(*legacyOwner) == account) {
    for (const std::string& key : preferences_.keysWithPrefix(std::string(kOfflineDraftStorageKeyPrefix))) {
      removePreference(key);
    }
  }
  // The segments of a segmented outbox go first, also any a dying write left
  // unnamed: while the document stands, the next purge finds it again.
  bool segmented = false;
  if (own) {
    try {
      segmented = OfflineStoreCodec::decodeSegmentedOutbox(*own).has_value();
    } catch (const FormatException&) {
      segmented = true;  // a damaged one: its segments go all the same
    }
  }
  const std::string segmentPrefix = OfflineStoreCodec::outboxSegmentKeyPrefix(ownKey);
  ZelvaneSecureStorage::EntryPredicate isSegment = [segmentPrefix](const std::string& key, const std::string&) {
    return key.starts_with(segmentPrefix);
  };
  if (segmented) {
    const std::vector<std::string> segments =
        co_await secure_.zelvaneStorageMatchingKeysForCleanup(isSegment, ownOptions);
    for (const std::string& key : segments) co_await secure_.remove(key, ownOptions);
  }
  co_await secure_.remove(ownKey, ownOptions);

  bool draftsLeft = !preferences_.keysWithPrefix(draftPrefix).empty() || preferences_.contains(protocolKeyFor(account));
  bool outboxLeft = co_await secure_.zelvaneStorageContainsKeyForCleanup(ownKey, ownOptions);
  if (segmented && !outboxLeft) {
    const std::vector<std::string> segmentsLeft =
        co_await secure_.zelvaneStorageMatchingKeysForCleanup(isSegment, ownOptions);
    outboxLeft = !segmentsLeft.empty();
  }
  if (draftsLeft || outboxLeft) throw StateError(kPurgeIncomplete);
}

QCoro::Task<std::optional<std::string>> SharedPreferencesOfflineStore::Engine::readForCleanup(
    std::string key, ZelvaneSecureStorageOptions options) {
  auto found = std::make_shared<std::optional<std::string>>();
  ZelvaneSecureStorage::Inspector inspector = [found](std::optional<std::string> value) -> QCoro::Task<void> {
    *found = std::move(value);
    co_return;
  };
  co_await secure_.zelvaneStorageInspectValueForCleanup(inspector, std::move(key), std::move(options));
  std::optional<std::string> value = std::move(*found);
  co_return value;
}

// ---- decoded outboxes ------------------------------------------------------------

QCoro::Task<SyncItemList> SharedPreferencesOfflineStore::Engine::itemsOf(std::string key,
                                                                         ZelvaneSecureStorageOptions options,
                                                                         std::optional<std::string> text) {
  if (!text) co_return SyncItemList(noItems_);
  std::shared_ptr<const SharedOutboxDocument> known = knownDocument(key);
  if (known && known->text == *text) co_return SyncItemList(known->items);
  std::optional<SegmentedOutboxText> segmented = OfflineStoreCodec::decodeSegmentedOutbox(*text);
  if (!segmented) {
    // Decoded first: a text that fails leaves what was remembered.
    auto items =
        std::make_shared<const std::vector<SyncItem>>(shareSyncItems(OfflineStoreCodec::decodeOutboxItems(text)));
    decoded_[key] = std::make_shared<const SharedOutboxDocument>(
        SharedOutboxDocument{*text, items, {}, std::nullopt, std::nullopt});
    co_return SyncItemList(items);
  }
  std::vector<SyncItem> items = shareSyncItems(std::move(segmented->head));
  OutboxLayout layout;
  layout.head = items.size();
  layout.segments = segmented->segments;
  layout.next = segmented->next;
  layout.dropped = segmented->dropped;
  for (const OutboxSegment& segment : segmented->segments) {
    std::optional<std::string> segmentText =
        co_await secure_.read(OfflineStoreCodec::outboxSegmentKey(key, segment.number), options);
    std::vector<std::string> segmentItems;
    if (segmentText) segmentItems = OfflineStoreCodec::decodeOutboxItems(segmentText);
    if (segmentItems.size() != segment.count) throw FormatException(kSegmentDamaged);
    for (SyncItem& item : shareSyncItems(std::move(segmentItems))) items.push_back(std::move(item));
  }
  for (SyncItem& item : shareSyncItems(std::move(segmented->tail))) items.push_back(std::move(item));
  auto list = std::make_shared<const std::vector<SyncItem>>(std::move(items));
  SharedOutboxDocument document{*text, list, {}, std::nullopt, std::nullopt};
  document.layout = std::move(layout);
  decoded_[key] = std::make_shared<const SharedOutboxDocument>(std::move(document));
  co_return SyncItemList(list);
}

std::shared_ptr<const SharedOutboxDocument> SharedPreferencesOfflineStore::Engine::knownDocument(
    const std::string& key) const {
  auto known = decoded_.find(key);
  return known == decoded_.end() ? nullptr : known->second;
}

QCoro::Task<bool> SharedPreferencesOfflineStore::Engine::stillHolds(
    std::string key, ZelvaneSecureStorageOptions options, std::shared_ptr<const SharedOutboxDocument> document) {
  co_return co_await secure_.holdsValue(std::move(key), textOf(document), std::move(options));
}

// ---- preferences ---------------------------------------------------------------

std::optional<std::string> SharedPreferencesOfflineStore::Engine::preferenceText(const std::string& key) const {
  std::optional<PreferenceValue> value = preferences_.get(key);
  if (!value) return std::nullopt;
  if (std::string* text = std::get_if<std::string>(&*value)) return std::move(*text);  // a draft is large
  // Not something this store wrote: refuse it rather than overwrite or drop it.
  throw FormatException(kPreferenceNotText);
}

void SharedPreferencesOfflineStore::Engine::setPreference(const std::string& key, std::string value) {
  if (!preferences_.setString(key, std::move(value))) throw OfflinePreferencesWriteException();
}

QCoro::Task<void> SharedPreferencesOfflineStore::Engine::storePreference(std::string key, std::string value) {
  PreferenceValue text(std::move(value));
  QCoro::Task<bool> writing = preferences_.setWhenStored(std::move(key), std::move(text));
  const bool stored = co_await std::move(writing);
  if (!stored) throw OfflinePreferencesWriteException();
}

void SharedPreferencesOfflineStore::Engine::removePreference(const std::string& key) {
  if (!preferences_.remove(key)) throw OfflinePreferencesWriteException();
}

// ---- the store -----------------------------------------------------------------

SharedPreferencesOfflineStore::SharedPreferencesOfflineStore(ZelvaneSecureStorage& secureStorage,
                                                             PreferencesStore& preferences)
    : engine_(std::make_shared<Engine>(secureStorage, preferences)) {}

SharedPreferencesOfflineStore::~SharedPreferencesOfflineStore() = default;

QCoro::Task<std::vector<std::string>> SharedPreferencesOfflineStore::pendingSyncItems(std::string userId) {
  SyncItemList items = co_await Engine::pendingSyncItems(engine_, std::move(userId));
  co_return syncItemTexts(*items);
}

QCoro::Task<void> SharedPreferencesOfflineStore::replaceSyncItemsIfUnchanged(std::vector<std::string> items,
                                                                             std::vector<std::string> expectedItems,
                                                                             std::string userId) {
  return Engine::replaceSyncItemsIfUnchanged(
      engine_, std::make_shared<const std::vector<SyncItem>>(shareSyncItems(std::move(items))),
      std::make_shared<const std::vector<SyncItem>>(shareSyncItems(std::move(expectedItems))), std::move(userId));
}

QCoro::Task<SyncItemList> SharedPreferencesOfflineStore::pendingSyncItemList(std::string userId) {
  return Engine::pendingSyncItems(engine_, std::move(userId));
}

QCoro::Task<void> SharedPreferencesOfflineStore::replaceSyncItemListIfUnchanged(SyncItemList items,
                                                                                SyncItemList expectedItems,
                                                                                std::string userId) {
  return Engine::replaceSyncItemsIfUnchanged(engine_, std::move(items), std::move(expectedItems), std::move(userId));
}

QCoro::Task<std::optional<OpaqueVaultPayload>> SharedPreferencesOfflineStore::readEncryptedDraft(std::string key,
                                                                                                 std::string userId) {
  return Engine::readEncryptedDraft(engine_, std::move(key), std::move(userId));
}

QCoro::Task<void> SharedPreferencesOfflineStore::saveEncryptedDraft(std::string key, OpaqueVaultPayload payload,
                                                                    std::string userId) {
  return Engine::saveEncryptedDraft(engine_, std::move(key), std::move(payload), std::move(userId));
}

QCoro::Task<std::optional<std::string>> SharedPreferencesOfflineStore::readPackageWriteProtocol(std::string userId) {
  return Engine::readPackageWriteProtocol(engine_, std::move(userId));
}

QCoro::Task<void> SharedPreferencesOfflineStore::savePackageWriteProtocol(std::optional<std::string> protocol,
                                                                          std::string userId) {
  return Engine::savePackageWriteProtocol(engine_, std::move(protocol), std::move(userId));
}

QCoro::Task<void> SharedPreferencesOfflineStore::purgeOfflineDataForAccount(std::string userId) {
  return Engine::purgeOfflineDataForAccount(engine_, std::move(userId));
}

std::unique_ptr<SharedPreferencesOfflineStore> createPlatformOfflineStore(ZelvaneSecureStorage& secureStorage,
                                                                          PreferencesStore& preferences) {
  return std::make_unique<SharedPreferencesOfflineStore>(secureStorage, preferences);
}

}  // namespace zelvane
