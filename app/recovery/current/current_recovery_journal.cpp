// The current-recovery journal: intake records and the active pointer in the
// preferences, capabilities in the secure store, writes serialised per start
// id and, for a record that names its owner, under the owner's account-closure
// lock, so that a purge of the account is never undone by a write that started
// before it.
#include "app/recovery/current/current_recovery_journal.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/platform/preferences_store.h"
#include "app/storage/user_scoped_storage.h"
#include "app/storage/zelvane_secure_storage.h"

namespace zelvane {
namespace {

constexpr char kFieldsInvalid[] = "Recovery journal version or fields are invalid.";
constexpr char kAddressChanged[] = "Recovery record address changed.";
constexpr char kOwnerClosed[] = "Recovery owner account is closed.";
constexpr char kImmutableBinding[] = "Recovery journal changed an immutable binding.";
constexpr char kNotPersisted[] = "Recovery journal was not persisted.";
constexpr char kNotReadable[] = "Recovery journal could not be read.";
constexpr char kIntakeUnavailable[] = "Recovery intake is unavailable.";
constexpr char kStillActive[] = "Recovery intake is still active.";
constexpr char kPointerRemains[] = "Recovery active pointer remains.";
constexpr char kRecordRemains[] = "Recovery public record remains.";
constexpr std::size_t kCapabilityBytes = 32;

std::string recordPrefix() { return std::string(kCurrentRecoveryIntakeKeyPrefix) + ".record."; }
std::string recordKey(const std::string& startId) { return recordPrefix() + startId; }
std::string capabilityKey(const std::string& startId) {
  return std::string(kCurrentRecoveryIntakeKeyPrefix) + ".capability." + startId;
}

// The record stored under the key, or none; a value that is not a record
// (another type, text that is not JSON, a record that fails its checks)
// fails the read.
std::optional<CurrentRecoveryIntakeRecord> decodeStored(const PreferencesStore& preferences, const std::string& key) {
  const std::optional<PreferenceValue> value = preferences.get(key);
  if (!value) return std::nullopt;
  const std::string* text = std::get_if<std::string>(&*value);
  if (text == nullptr) throw FormatException(kFieldsInvalid);
  return CurrentRecoveryIntakeRecord::fromJson(parseJsonObject(*text, kFieldsInvalid));
}

bool sameReceiptBinding(const CurrentRecoveryReceipt& old, const CurrentRecoveryReceipt& next) {
  return old.receiptDigest() == next.receiptDigest() && old.requestedAt() == next.requestedAt() &&
         old.recoveryGraceDeadlineAt() == next.recoveryGraceDeadlineAt();
}

// What a write may not change of the stored record: the request id, every
// binding once set, and a terminal state, except that a stale intake with a
// receipt may still take the terminal state a signed progress receipt reports.
bool keepsImmutableBindings(const CurrentRecoveryIntakeRecord& old, const CurrentRecoveryIntakeRecord& next,
                            bool fromSignedProgress) {
  if (next.requestId() != old.requestId()) return false;
  if (old.intakeId() && old.intakeId() != next.intakeId()) return false;
  if (old.context() && !(next.context() && next.context()->matches(*old.context()))) return false;
  if (old.target() && !(next.target() && next.target()->matches(*old.target()))) return false;
  if (old.candidateOwnerKeyId() && old.candidateOwnerKeyId() != next.candidateOwnerKeyId()) return false;
  if (old.receipt() && !(next.receipt() && sameReceiptBinding(*old.receipt(), *next.receipt()))) return false;
  if (!old.isTerminal() || next.state() == old.state()) return true;
  return fromSignedProgress && old.state() == kCurrentRecoveryStale && old.receipt() && next.receipt() &&
         next.receipt()->state() == next.state() && next.isTerminal();
}

}  // namespace

CurrentRecoveryJournal::CurrentRecoveryJournal(PreferencesStore& preferences, ZelvaneSecureStorage& storage,
                                               std::shared_ptr<NamedLocks> locks)
    : preferences_(preferences), storage_(storage), locks_(std::move(locks)), fence_(storage) {
  if (!locks_) throw ArgumentError("locks", "The lock registry is required.");
}

std::string CurrentRecoveryJournal::requireStartId(const std::string& startId) {
  return requireCanonicalZelvaneUuid(startId, "startId");
}

PreferencesStore& CurrentRecoveryJournal::preferences() {
  if (!preferences_.reload()) throw StateError(kNotReadable);
  return preferences_;
}

void CurrentRecoveryJournal::storeText(const std::string& key, const std::string& text) {
  if (!preferences_.setString(key, text)) throw StateError(kNotPersisted);
  if (!preferences_.reload() || preferences_.getString(key) != text) throw StateError(kNotPersisted);
}

QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> CurrentRecoveryJournal::read(std::string startId) {
  const std::string id = requireStartId(startId);
  std::optional<CurrentRecoveryIntakeRecord> record = decodeStored(preferences(), recordKey(id));
  if (!record) co_return std::nullopt;
  if (record->startId() != id) throw StateError(kAddressChanged);
  if (record->context()) {
    const bool fenced = co_await fence_.isFenced(record->context()->userId);
    if (fenced) co_return std::nullopt;
  }
  co_return record;
}

QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> CurrentRecoveryJournal::readActive() {
  const std::optional<PreferenceValue> pointer = preferences().get(kCurrentRecoveryActiveKey);
  if (!pointer) co_return std::nullopt;
  // A pointer that is not text is damaged: it fails as a start id would.
  // (The id is named first: g++ 12 mishandles temporaries of a conditional
  // expression inside co_await.)
  std::string startId;
  if (const std::string* text = std::get_if<std::string>(&*pointer)) startId = *text;
  co_return co_await read(std::move(startId));
}

QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> CurrentRecoveryJournal::readForTrigger(std::string triggerId) {
  const std::string trigger = requireCanonicalZelvaneUuid(triggerId, "triggerId");
  const std::string prefix = recordPrefix();
  const std::vector<std::string> keys = preferences().keysWithPrefix(prefix);
  for (const std::string& key : keys) {
    std::string startId = key.substr(prefix.size());
    std::optional<CurrentRecoveryIntakeRecord> record = co_await read(std::move(startId));
    if (record && record->context() && record->context()->reservedTriggerId == trigger) co_return record;
  }
  co_return std::nullopt;
}

QCoro::Task<void> CurrentRecoveryJournal::write(CurrentRecoveryIntakeRecord record, bool fromSignedProgress) {
  const std::string startId = record.startId();
  auto action = [this, record = std::move(record), fromSignedProgress]() {
    return writeUnderClosureLock(record, fromSignedProgress);
  };
  co_await synchronized(startId, std::move(action));
}

QCoro::Task<void> CurrentRecoveryJournal::writeUnderClosureLock(CurrentRecoveryIntakeRecord record,
                                                                bool fromSignedProgress) {
  if (!record.context()) {
    co_await writeRecord(std::move(record), fromSignedProgress);
    co_return;
  }
  const std::string userId = record.context()->userId;
  auto action = [this, record = std::move(record), fromSignedProgress]() {
    return writeRecord(record, fromSignedProgress);
  };
  co_await fence_.synchronized(std::move(action), userId);
}

QCoro::Task<void> CurrentRecoveryJournal::writeRecord(CurrentRecoveryIntakeRecord record, bool fromSignedProgress) {
  if (record.context()) {
    const bool fenced = co_await fence_.isFenced(record.context()->userId);
    if (fenced) throw StateError(kOwnerClosed);
  }
  // The stored record as it is, also when it names a fenced account: a write
  // never replaces a binding it cannot see.
  const std::optional<CurrentRecoveryIntakeRecord> stored = decodeStored(preferences(), recordKey(record.startId()));
  if (stored) {
    if (stored->startId() != record.startId()) throw StateError(kAddressChanged);
    if (!keepsImmutableBindings(*stored, record, fromSignedProgress)) throw StateError(kImmutableBinding);
  }
  storeText(recordKey(record.startId()), writeJson(record.toJson()));
  // A signed progress answer may concern an intake that is no longer the
  // active one; it must not make it active again.
  if (!fromSignedProgress) storeText(kCurrentRecoveryActiveKey, record.startId());
}

QCoro::Task<std::optional<std::string>> CurrentRecoveryJournal::readCapability(std::string startId) {
  const std::optional<CurrentRecoveryIntakeRecord> record = co_await read(startId);
  if (!record || record->isTerminal()) co_return std::nullopt;
  std::optional<std::string> capability = co_await storage_.read(capabilityKey(record->startId()));
  if (capability) requireCanonicalZelvaneBase64Url(*capability, kCapabilityBytes, "capability");
  co_return capability;
}

QCoro::Task<void> CurrentRecoveryJournal::writeCapability(std::string startId, std::string capability) {
  auto action = [this, startId, capability = std::move(capability)]() {
    return writeCapabilityLocked(startId, capability);
  };
  co_await synchronized(startId, std::move(action));
}

QCoro::Task<void> CurrentRecoveryJournal::writeCapabilityLocked(std::string startId, std::string capability) {
  requireCanonicalZelvaneBase64Url(capability, kCapabilityBytes, "capability");
  const std::optional<CurrentRecoveryIntakeRecord> record = co_await read(startId);
  if (!record || record->isTerminal()) throw StateError(kIntakeUnavailable);
  if (!record->context()) {
    co_await storeCapability(std::move(startId), std::move(capability), std::nullopt);
    co_return;
  }
  const std::string userId = record->context()->userId;
  auto action = [this, startId, capability = std::move(capability), userId]() {
    return storeCapability(startId, capability, userId);
  };
  co_await fence_.synchronized(std::move(action), userId);
}

QCoro::Task<void> CurrentRecoveryJournal::storeCapability(std::string startId, std::string capability,
                                                          std::optional<std::string> userId) {
  if (userId) {
    const bool fenced = co_await fence_.isFenced(*userId);
    if (fenced) throw StateError(kOwnerClosed);
  }
  const std::string key = capabilityKey(startId);
  auto expected = std::make_shared<const std::string>(capability);
  co_await storage_.write(key, std::move(capability));
  const bool retained = co_await storage_.holdsValue(key, expected);
  if (!retained) throw StateError(kNotPersisted);
}

QCoro::Task<void> CurrentRecoveryJournal::clearActiveIfTerminal(std::string startId) {
  const std::string id = requireStartId(startId);
  const std::optional<CurrentRecoveryIntakeRecord> active = co_await readActive();
  if (!active || active->startId() != id || !active->isTerminal()) throw StateError(kStillActive);
  auto action = [this, id]() { return clearActiveLocked(id); };
  co_await synchronized(id, std::move(action));
}

QCoro::Task<void> CurrentRecoveryJournal::clearActiveLocked(std::string startId) {
  co_await storage_.remove(capabilityKey(startId));
  PreferencesStore& store = preferences();
  if (store.getString(kCurrentRecoveryActiveKey) != startId) co_return;
  if (!store.remove(kCurrentRecoveryActiveKey) || !store.reload() ||
      store.getString(kCurrentRecoveryActiveKey) == startId) {
    throw StateError(kPointerRemains);
  }
}

QCoro::Task<void> CurrentRecoveryJournal::purgeForAccountClosure(std::string userId) {
  auto action = [this, userId]() { return purgeLocked(userId); };
  co_await fence_.synchronized(std::move(action), userId);
}

QCoro::Task<void> CurrentRecoveryJournal::purgeLocked(std::string userId) {
  // From here on reads answer nothing and writes fail for the account.
  co_await fence_.markFenced(userId);
  const std::string user = zelvaneNormalizeUserId(userId);

  // Every record is decoded: one that does not decode might be the
  // account's, so the purge stops rather than leave it behind unnoticed.
  PreferencesStore& store = preferences();
  const std::string prefix = recordPrefix();
  std::vector<std::string> purged;
  for (const std::string& key : store.keysWithPrefix(prefix)) {
    const std::optional<CurrentRecoveryIntakeRecord> record = decodeStored(store, key);
    if (!record || !record->context() || record->context()->userId != user) continue;
    if (record->startId() != key.substr(prefix.size())) throw StateError(kAddressChanged);
    purged.push_back(record->startId());
  }

  for (const std::string& startId : purged) {
    co_await storage_.remove(capabilityKey(startId));
    const std::string key = recordKey(startId);
    if (!store.remove(key) || !store.reload() || store.contains(key)) throw StateError(kRecordRemains);
  }

  const std::optional<std::string> active = store.getString(kCurrentRecoveryActiveKey);
  if (active && std::find(purged.begin(), purged.end(), *active) != purged.end()) {
    if (!store.remove(kCurrentRecoveryActiveKey) || !store.reload() || store.contains(kCurrentRecoveryActiveKey)) {
      throw StateError(kPointerRemains);
    }
  }
}

}  // namespace zelvane
