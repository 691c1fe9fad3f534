/*
 * Keeps each user's owner key in secure storage as a record plus a pointer that names the CURRENT
 * one, and beside them a staged candidate with its own metadata. Entry points check the user id
 * and then work under fences keyed by that id: writes run under the closure fence, while leases
 * hold the usage fence throughout and the closure fence only to open the key. Account closure is
 * remembered in memory and in the closure fence, and writes consult both before storing. Failures
 * are held until key copies are wiped or disposed, and then rethrown.
 */
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"

#include <exception>
#include <limits>
#include <span>

#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/storage/user_scoped_storage.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/owner_key/owner_key_fields.h"
#include "app/vault_crypto/vault_text.h"

namespace zelvane {
namespace {

// Shared by ensureAccountIsOpen and trackWrite, so a refused write reads the same whichever of
// them stops it.
constexpr char kPurged[] = "Z7 owner-key store was purged for account closure.";
constexpr char kRecordInvalid[] = "Stored Z7 owner key is invalid.";
// Means that a pointer exists but the record it names does not. A missing pointer is a different
// case: reads answer nothing and a write treats it as the first one.
constexpr char kCurrentUnavailable[] = "Stored Z7 CURRENT owner key is unavailable.";
constexpr char kCannotReplace[] = "Stored Z7 owner-key generation cannot be replaced.";
constexpr char kAdvanceOnce[] = "Stored Z7 owner-key generation must advance exactly once.";
constexpr char kStagedMismatch[] = "Stored Z7 staged owner key does not match the pending operation.";
constexpr char kGenerationPositive[] = "Z7 owner-key generation must be positive.";

void wipeText(std::string& text) { wipeVaultText(text); }

// An absent value has nothing to wipe, so the result of a read can be passed on without a test.
void wipeText(std::optional<std::string>& text) {
  if (text) wipeVaultText(*text);
}

// An empty function means the caller asked for no session check. One that is set stops the write
// by throwing, and whatever it throws reaches the caller.
void checkSession(const Z7OwnerKeyRequireCurrentSession& requireCurrentSession) {
  if (requireCurrentSession) requireCurrentSession();
}

// Generations start at 1, so 0 and negative values are refused, with the rejected number carried
// in the error.
void requirePositiveGeneration(std::int64_t generation, const char* name, const char* message) {
  if (generation < 1) throw ArgumentError(name, message, std::to_string(generation));
}

// The maximum is excluded first because previous + 1 would overflow there, which is undefined for
// signed integers. From 4 only 5 is accepted; 4 and 6 are not.
bool isNextGeneration(std::int64_t previous, std::int64_t next) {
  return previous < std::numeric_limits<std::int64_t>::max() && next == previous + 1;
}

// A private copy of the bytes `key` holds, borrowed once.
QCoro::Task<Bytes> copyOf(SensitiveBytes& key) {
  auto take = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> { co_return Bytes(bytes.begin(), bytes.end()); };
  co_return co_await key.use(take);
}

// Whether the stored key holds exactly `expected`, compared in constant time.
QCoro::Task<bool> holdsBytes(Z7StoredOwnerKey& stored, const Bytes* expected) {
  auto compare = [expected](std::span<std::uint8_t> bytes) -> QCoro::Task<bool> {
    co_return constantTimeEquals(bytes, *expected);
  };
  // Two borrows nest here: the stored key lends its SensitiveBytes, which in turn lends the raw
  // span to the comparison.
  auto borrow = [compare](SensitiveBytes& bytes) -> QCoro::Task<bool> { return bytes.use(compare); };
  co_return co_await stored.use(borrow);
}

// The trimmed text stored under `key`; nothing when it is absent or blank.
// The stored copy is wiped; the caller wipes the answer.
QCoro::Task<std::optional<std::string>> readTrimmed(ZelvaneSecureStorage& storage, std::string key,
                                                    std::string userId) {
  std::optional<std::string> stored =
      co_await storage.read(std::move(key), ZelvaneSecureStorageOptions::forUser(userId));
  std::optional<std::string> text;
  if (stored) text.emplace(trimVaultText(*stored));
  wipeText(stored);
  if (text && text->empty()) co_return std::nullopt;
  co_return text;
}

}  // namespace

// Only records the request. currentLeaseUnderUsageLock carries it out after the action has
// finished. A lease takes one write at most, and a scheduler kept past the end of its lease is
// refused with the same error.
void Z7OwnerKeyLeaseWriteScheduler::schedule(std::string authorityOwnerKeyId, std::int64_t generation) const {
  if (state_->ended || state_->write) throw StateError("Z7 owner-key lease write was scheduled more than once.");
  state_->write = ScheduledWrite{std::move(authorityOwnerKeyId), generation};
}

std::unique_ptr<SecureZ7AuthorizedOwnerKeyStore> createZ7AuthorizedOwnerKeyStore(ZelvaneSecureStorage& storage) {
  return std::make_unique<SecureZ7AuthorizedOwnerKeyStore>(storage);
}

// ---- Reading CURRENT

QCoro::Task<std::optional<Z7OwnerKeyPointer>> SecureZ7AuthorizedOwnerKeyStore::readCurrentPointer(std::string userId) {
  const std::optional<std::string> text =
      co_await readTrimmed(storage_, z7OwnerKeyCurrentPointerStorageKey(userId), userId);
  // No pointer means no CURRENT key. Callers differ on that: readCurrent answers nothing,
  // writeCurrentCopy treats it as a first write and promotion refuses it.
  if (!text) co_return std::nullopt;
  co_return decodeZ7OwnerKeyPointer(*text, userId);
}

// The storage key is built from both ids and the generation, so the lookup can find only the
// record of exactly this identity. A missing record is answered with nothing, and the caller
// decides whether that is an error.
QCoro::Task<std::optional<Z7StoredOwnerKey>> SecureZ7AuthorizedOwnerKeyStore::readOwnerKeyRecord(
    Z7OwnerKeyPointer identity, std::string userId) {
  const std::string key =
      z7OwnerKeyStorageKey(identity.authorityOwnerKeyId, identity.derivedOwnerKeyId, identity.generation, userId);
  std::optional<std::string> text = co_await readTrimmed(storage_, key, userId);
  if (!text) co_return std::nullopt;
  Bytes bytes;
  std::optional<Z7StoredOwnerKey> stored;
  std::exception_ptr failure;
  try {
    bytes = decodeZ7OwnerKeyRecord(*text, identity, userId);
    stored.emplace(userId, identity.generation, identity.authorityOwnerKeyId, identity.derivedOwnerKeyId,
                   std::make_unique<SensitiveBytes>(bytes));
  } catch (const StateError&) {
    failure = std::current_exception();
  } catch (...) {
    // Any failure that is not a StateError is replaced by one fixed text, so callers handle a
    // single error type for a bad record and see no decoder details.
    failure = std::make_exception_ptr(StateError(kRecordInvalid));
  }
  // The decoded bytes and the record text both carry the key, so both are wiped on success and on
  // failure, before the rethrow leaves the function.
  wipeBytes(bytes);
  wipeText(text);
  if (failure) std::rethrow_exception(failure);
  co_return stored;
}

// Takes no fence itself; openCurrentForLease calls it while holding the closure fence. It answers
// nothing only when there is no pointer. With a pointer at generation 5, asking for 4 throws
// instead of handing back a key the caller did not expect.
QCoro::Task<std::optional<Z7StoredOwnerKey>> SecureZ7AuthorizedOwnerKeyStore::readCurrent(
    std::string expectedAuthorityOwnerKeyId, std::int64_t expectedGeneration, std::string userId) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  requireZ7OwnerKeyCanonicalUuid(expectedAuthorityOwnerKeyId, "expectedAuthorityOwnerKeyId");
  requirePositiveGeneration(expectedGeneration, "expectedGeneration", kGenerationPositive);
  const std::optional<Z7OwnerKeyPointer> pointer = co_await readCurrentPointer(userId);
  if (!pointer) co_return std::nullopt;
  if (pointer->generation != expectedGeneration || pointer->authorityOwnerKeyId != expectedAuthorityOwnerKeyId) {
    throw StateError("Stored Z7 owner key does not match CURRENT authoritative metadata.");
  }
  std::optional<Z7StoredOwnerKey> stored = co_await readOwnerKeyRecord(*pointer, userId);
  if (!stored) throw StateError(kCurrentUnavailable);
  co_return stored;
}

// ---- Writing CURRENT

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::writeCurrent(std::string authorityOwnerKeyId,
                                                                std::int64_t generation, SensitiveBytes& ownerKey,
                                                                std::string userId,
                                                                Z7OwnerKeyRequireCurrentSession requireCurrentSession) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  // The lambda captures by value, so the key travels as a pointer. The caller's SensitiveBytes
  // must stay alive until the returned task has finished.
  SensitiveBytes* key = &ownerKey;
  auto action = [this, authorityOwnerKeyId, generation, key, userId, requireCurrentSession]() {
    return writeCurrentGated(authorityOwnerKeyId, generation, key, userId, requireCurrentSession);
  };
  // The open check and the storage writes run under one hold of the closure fence, so other work
  // under that fence for this user cannot come between them.
  co_await closureFence_.synchronized(action, userId);
}

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::writeCurrentGated(
    std::string authorityOwnerKeyId, std::int64_t generation, SensitiveBytes* ownerKey, std::string userId,
    Z7OwnerKeyRequireCurrentSession requireCurrentSession) {
  checkSession(requireCurrentSession);
  co_await ensureAccountIsOpen(userId);
  // Asked a second time because the session can change while the account check is suspended.
  checkSession(requireCurrentSession);
  // Passed on as a function and not as a started task, so trackWrite can refuse a purged user
  // before any part of the write has run.
  const std::function<QCoro::Task<void>()> write = [this, authorityOwnerKeyId, generation, ownerKey, userId,
                                                    requireCurrentSession]() {
    return writeCurrentLocked(authorityOwnerKeyId, generation, ownerKey, userId, requireCurrentSession);
  };
  co_await trackWrite(write, userId);
}

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::writeCurrentLocked(
    std::string authorityOwnerKeyId, std::int64_t generation, SensitiveBytes* ownerKey, std::string userId,
    Z7OwnerKeyRequireCurrentSession requireCurrentSession) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  // Promotion and scheduled lease writes arrive here without having checked the new authority id,
  // so this is where a malformed one is stopped.
  requireZ7OwnerKeyCanonicalUuid(authorityOwnerKeyId, "authorityOwnerKeyId");
  requirePositiveGeneration(generation, "generation", kGenerationPositive);
  // The size check, the derived id and the stored record all come from this one copy, so they
  // agree with each other. It is wiped below whether or not the write succeeds.
  Bytes copy = co_await copyOf(*ownerKey);
  std::exception_ptr failure;
  try {
    co_await writeCurrentCopy(authorityOwnerKeyId, generation, &copy, userId, requireCurrentSession);
  } catch (...) {
    failure = std::current_exception();
  }
  wipeBytes(copy);
  if (failure) std::rethrow_exception(failure);
}

// The stored pointer decides what happens. With it at generation 4, a write of 3 is refused, 4
// with other ids is refused, 4 with the same ids stores nothing but must carry the same bytes, 5
// replaces the key, and 6 is refused as a skipped step. Without a pointer, any positive generation
// is accepted as the first.
QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::writeCurrentCopy(
    std::string authorityOwnerKeyId, std::int64_t generation, const Bytes* ownerKey, std::string userId,
    Z7OwnerKeyRequireCurrentSession requireCurrentSession) {
  // Repeated after the awaits below, since the session can change during each of them. On the path
  // that stores a key, the last check stands just before the pointer write.
  checkSession(requireCurrentSession);
  if (ownerKey->size() != kZ7OwnerKeyLength) throw StateError("Z7 owner key must contain exactly 32 bytes.");
  // The derived id is computed from the key bytes and not taken from the caller, so a different
  // key offered for the same generation normally shows up as a different identity.
  const Z7OwnerKeyPointer identity{generation, authorityOwnerKeyId, ownerKeyIdOf(*ownerKey)};
  const std::optional<Z7OwnerKeyPointer> pointer = co_await readCurrentPointer(userId);
  checkSession(requireCurrentSession);
  if (pointer) {
    const bool sameIds = pointer->authorityOwnerKeyId == identity.authorityOwnerKeyId &&
                         pointer->derivedOwnerKeyId == identity.derivedOwnerKeyId;
    if (generation < pointer->generation || (generation == pointer->generation && !sameIds)) {
      throw StateError(kCannotReplace);
    }
    if (generation == pointer->generation) {
      // A repeat of the stored write: it must carry the stored bytes, and stores nothing.
      std::optional<Z7StoredOwnerKey> stored = co_await readOwnerKeyRecord(*pointer, userId);
      if (!stored) throw StateError(kCurrentUnavailable);
      bool same = false;
      std::exception_ptr failure;
      try {
        checkSession(requireCurrentSession);
        same = co_await holdsBytes(*stored, ownerKey);
        checkSession(requireCurrentSession);
      } catch (...) {
        failure = std::current_exception();
      }
      // The decoded key is given up before any of the three outcomes: the rethrow, the mismatch
      // error or the quiet return.
      stored->dispose();
      if (failure) std::rethrow_exception(failure);
      if (!same) throw StateError("Stored Z7 owner-key bytes cannot be replaced.");
      co_return;
    }
    if (!isNextGeneration(pointer->generation, generation)) throw StateError(kAdvanceOnce);
  }
  const auto options = ZelvaneSecureStorageOptions::forUser(userId);
  const std::string recordKey =
      z7OwnerKeyStorageKey(identity.authorityOwnerKeyId, identity.derivedOwnerKeyId, identity.generation, userId);
  const std::string pointerKey = z7OwnerKeyCurrentPointerStorageKey(userId);
  std::optional<std::string> previousKey;
  if (pointer) {
    previousKey =
        z7OwnerKeyStorageKey(pointer->authorityOwnerKeyId, pointer->derivedOwnerKeyId, pointer->generation, userId);
  }
  // A write tied to a session may be taken back, which is only useful if the previous CURRENT can
  // still be read. Its record must therefore exist before anything is changed. Only its presence
  // matters, so the text is wiped at once.
  if (requireCurrentSession && previousKey) {
    std::optional<std::string> previous = co_await storage_.read(*previousKey, options);
    const bool present = previous.has_value();
    wipeText(previous);
    checkSession(requireCurrentSession);
    if (!present) throw StateError(kCurrentUnavailable);
  }
  std::string record = encodeZ7OwnerKeyRecord(identity, *ownerKey, userId);
  bool recordBegun = false;
  bool pointerBegun = false;
  std::exception_ptr failure;
  try {
    checkSession(requireCurrentSession);
    // Set before the await, because a write that throws may still have reached storage and would
    // then need removing.
    recordBegun = true;
    // The record goes in before the pointer. If the work stops between the two, the pointer still
    // names the previous record, whereas the reverse order could leave it naming a record that
    // does not exist.
    co_await storage_.write(recordKey, record, options);
    checkSession(requireCurrentSession);
    // Also set before its await. Once the pointer write has begun, the pointer may already name
    // the new record, so the cleanup below must leave that record alone.
    pointerBegun = true;
    co_await storage_.write(pointerKey, encodeZ7OwnerKeyPointer(identity, userId), options);
  } catch (...) {
    failure = std::current_exception();
  }
  wipeText(record);
  // Handled here and not in the catch block because C++ does not allow co_await inside a handler.
  if (failure) {
    // A superseded write takes its new record back; the previous CURRENT stays.
    if (requireCurrentSession && recordBegun && !pointerBegun) {
      // A failed removal is dropped so that the caller gets the error that stopped the write and
      // not one from the cleanup.
      try {
        co_await storage_.remove(recordKey, options);
      } catch (...) {
      }
    }
    std::rethrow_exception(failure);
  }
  // The old record goes last, when the pointer no longer names it. If this removal throws, the
  // caller sees an error although the new CURRENT is already in place.
  if (previousKey) co_await storage_.remove(*previousKey, options);
}

// ---- Promotion

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::promoteCurrent(std::int64_t previousGeneration,
                                                                  std::string previousDerivedOwnerKeyId,
                                                                  std::string newAuthorityOwnerKeyId,
                                                                  std::int64_t newGeneration, std::string userId) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  auto action = [this, previousGeneration, previousDerivedOwnerKeyId, newAuthorityOwnerKeyId, newGeneration, userId]() {
    return promoteCurrentLocked(previousGeneration, previousDerivedOwnerKeyId, newAuthorityOwnerKeyId, newGeneration,
                                userId);
  };
  co_await closureFence_.synchronized(action, userId);
}

// Moves the existing key bytes to a new authority id and the next generation. Going from 4 to 5
// writes a record for 5 with the same bytes, repoints CURRENT and removes the record for 4. The
// derived id stays the same because it depends only on the bytes. The write carries no session
// check and is not tracked.
QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::promoteCurrentLocked(std::int64_t previousGeneration,
                                                                        std::string previousDerivedOwnerKeyId,
                                                                        std::string newAuthorityOwnerKeyId,
                                                                        std::int64_t newGeneration,
                                                                        std::string userId) {
  co_await ensureAccountIsOpen(userId);
  if (!isNextGeneration(previousGeneration, newGeneration)) throw StateError(kAdvanceOnce);
  const std::optional<Z7OwnerKeyPointer> pointer = co_await readCurrentPointer(userId);
  // The caller names the generation and derived id it believes are CURRENT. If another write got
  // there first, or there is no pointer, the promotion stops before anything is stored.
  if (!pointer || pointer->generation != previousGeneration ||
      pointer->derivedOwnerKeyId != previousDerivedOwnerKeyId) {
    throw StateError("Stored Z7 owner key does not match the previous CURRENT authority.");
  }
  std::optional<Z7StoredOwnerKey> stored = co_await readOwnerKeyRecord(*pointer, userId);
  if (!stored) throw StateError(kCurrentUnavailable);
  auto write = [this, newAuthorityOwnerKeyId, newGeneration, userId](SensitiveBytes& bytes) {
    return writeCurrentLocked(newAuthorityOwnerKeyId, newGeneration, &bytes, userId, Z7OwnerKeyRequireCurrentSession());
  };
  std::exception_ptr failure;
  try {
    // The stored key is only lent for the write, and writeCurrentLocked makes its own copy from
    // it. The dispose below comes after the write has finished.
    co_await stored->use(write);
  } catch (...) {
    failure = std::current_exception();
  }
  stored->dispose();
  if (failure) std::rethrow_exception(failure);
}

// ---- Leases

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::runCurrentLease(std::string userId,
                                                                   std::string expectedAuthorityOwnerKeyId,
                                                                   std::int64_t expectedGeneration,
                                                                   Z7CurrentOwnerKeyLeaseAction<void> action) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  auto underUsageLock = [this, userId, expectedAuthorityOwnerKeyId, expectedGeneration, action]() {
    return currentLeaseUnderUsageLock(userId, expectedAuthorityOwnerKeyId, expectedGeneration, action);
  };
  // Held until the action has returned and any write it scheduled has finished, so the key is in
  // use only under this fence.
  co_await usageFence_.synchronized(underUsageLock, userId);
}

// A fenced account answers nothing here, while ensureAccountIsOpen throws. A lease on a closed
// account therefore ends quietly without running its action.
QCoro::Task<std::optional<Z7StoredOwnerKey>> SecureZ7AuthorizedOwnerKeyStore::openCurrentForLease(
    std::string expectedAuthorityOwnerKeyId, std::int64_t expectedGeneration, std::string userId) {
  const bool closed = co_await closeIfFenced(userId);
  if (closed) co_return std::nullopt;
  co_return co_await readCurrent(expectedAuthorityOwnerKeyId, expectedGeneration, userId);
}

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::currentLeaseUnderUsageLock(
    std::string userId, std::string expectedAuthorityOwnerKeyId, std::int64_t expectedGeneration,
    Z7CurrentOwnerKeyLeaseAction<void> action) {
  auto open = [this, expectedAuthorityOwnerKeyId, expectedGeneration, userId]() {
    return openCurrentForLease(expectedAuthorityOwnerKeyId, expectedGeneration, userId);
  };
  // The closure fence is released as soon as the key has been read, so it is not held while the
  // action runs. writeScheduled takes it again later.
  std::optional<Z7StoredOwnerKey> stored = co_await closureFence_.synchronized(open, userId);
  // With no key or a fenced account the action is not called and no error is raised. A caller that
  // must know whether it ran has to record that inside the action.
  if (!stored) co_return;
  // Shared with every copy of the scheduler, so a copy the action kept still sees that the lease
  // has ended.
  auto state = std::make_shared<Z7OwnerKeyLeaseWriteScheduler::State>();
  const Z7OwnerKeyLeaseWriteScheduler scheduler(state);
  const std::string derivedOwnerKeyId = stored->derivedOwnerKeyId();
  auto lend = [action, derivedOwnerKeyId, scheduler](SensitiveBytes& ownerKey) {
    return action(ownerKey, derivedOwnerKeyId, scheduler);
  };
  std::exception_ptr failure;
  try {
    co_await stored->use(lend);
    // Closed before the request is looked at, so nothing can be scheduled while the write below is
    // in progress. An action that throws skips this whole part, and its scheduled write is
    // dropped.
    state->ended = true;
    if (state->write) {
      // The lease's own write: the leased bytes under the scheduled identity,
      // without a session check and without tracking.
      const Z7OwnerKeyLeaseWriteScheduler::ScheduledWrite scheduled = *state->write;
      auto write = [this, scheduled, userId](SensitiveBytes& ownerKey) {
        return writeScheduled(scheduled, &ownerKey, userId);
      };
      co_await stored->use(write);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Repeated for the failure path, where the assignment above was not reached.
  state->ended = true;
  stored->dispose();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::writeScheduled(Z7OwnerKeyLeaseWriteScheduler::ScheduledWrite write,
                                                                  SensitiveBytes* ownerKey, std::string userId) {
  auto gated = [this, write, ownerKey, userId]() -> QCoro::Task<void> {
    return writeScheduledGated(write, ownerKey, userId);
  };
  co_await closureFence_.synchronized(gated, userId);
}

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::writeScheduledGated(
    Z7OwnerKeyLeaseWriteScheduler::ScheduledWrite write, SensitiveBytes* ownerKey, std::string userId) {
  // The account may have been fenced while the action was running, so the check made at opening no
  // longer counts. In that case the scheduled write fails with the purge error.
  co_await ensureAccountIsOpen(userId);
  co_await writeCurrentLocked(write.authorityOwnerKeyId, write.generation, ownerKey, userId,
                              Z7OwnerKeyRequireCurrentSession());
}

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::runLiveOwnerKeyLease(std::string userId,
                                                                        Z7LiveOwnerKeyLeaseAction<void> action) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  auto underUsageLock = [this, userId, action]() { return liveLeaseUnderUsageLock(userId, action); };
  co_await usageFence_.synchronized(underUsageLock, userId);
}

// Loads no key: it only confirms that the account is not fenced and then runs the action under the
// usage fence. On a fenced account the action is skipped without an error.
QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::liveLeaseUnderUsageLock(std::string userId,
                                                                           Z7LiveOwnerKeyLeaseAction<void> action) {
  auto check = [this, userId]() { return closeIfFenced(userId); };
  const bool closed = co_await closureFence_.synchronized(check, userId);
  if (closed) co_return;
  co_await action();
}

// ---- Closure

QCoro::Task<bool> SecureZ7AuthorizedOwnerKeyStore::closeIfFenced(std::string userId) {
  const bool fenced = co_await closureFence_.isFenced(userId);
  if (!fenced) co_return false;
  // Finding the fence set also finishes the job: the user is remembered and the keys are deleted
  // again. This covers a purge that set the fence but stopped before its own deletion was
  // complete.
  purgedUsers_.insert(zelvaneNormalizeUserId(userId));
  co_await deleteOwnerKeys(userId);
  co_return true;
}

// The in-memory set is asked first, which spares the fence lookup for a user already known to be
// purged. Either sign of closure leads to another deletion and then an error, so no write goes on
// past this point. If the deletion itself fails, that error is thrown in place of the purge text.
QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::ensureAccountIsOpen(std::string userId) {
  const std::string user = zelvaneNormalizeUserId(userId);
  bool open = !purgedUsers_.contains(user);
  if (open) {
    const bool fenced = co_await closureFence_.isFenced(userId);
    open = !fenced;
  }
  if (open) co_return;
  purgedUsers_.insert(user);
  co_await deleteOwnerKeys(userId);
  throw StateError(kPurged);
}

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::trackWrite(std::function<QCoro::Task<void>()> write,
                                                              std::string userId) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  const std::string user = zelvaneNormalizeUserId(userId);
  // There is no await between this check and the start of the write. A write is therefore either
  // refused here or handed to trackedWrites_, where purgeLocked finds it and waits for it.
  if (purgedUsers_.contains(user)) throw StateError(kPurged);
  co_await trackedWrites_.track(user, write());
}

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::purgeZ7OwnerKeysForAccount(std::string userId) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  auto purge = [this, userId]() { return purgeLocked(userId); };
  co_await underUsageThenClosureLock(purge, userId);
}

// The order matters. The user is marked first so that new tracked writes are refused, then the
// fence is set, then running writes are awaited, and only then are the keys deleted. Deleting
// before the wait would let a write that finishes late put a key back.
QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::purgeLocked(std::string userId) {
  const std::string user = zelvaneNormalizeUserId(userId);
  purgedUsers_.insert(user);
  co_await closureFence_.markFenced(userId);
  for (const SharedTask<void>& write : trackedWrites_.inFlight(user)) {
    // Whether an earlier write succeeded does not matter to the purge, only that it has ended. Its
    // error must not stop the deletion.
    try {
      co_await write.get();
    } catch (...) {
    }
  }
  co_await deleteOwnerKeys(userId);
}

// Finds entries by listing storage instead of following the pointer, so records that the pointer
// no longer names are removed too.
QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::deleteOwnerKeys(std::string userId) {
  const auto options = ZelvaneSecureStorageOptions::forUser(userId);
  const std::string pointerKey = z7OwnerKeyCurrentPointerStorageKey(userId);
  const std::string stagedKey = z7OwnerKeyStagedCandidateStorageKey(userId);
  const std::string metadataKey = z7OwnerKeyStagedCandidateMetadataStorageKey(userId);
  const std::string recordPrefix = z7OwnerKeyRecordStoragePrefix(userId);
  // Matches on the key alone and ignores the stored value. The records share a prefix because
  // their full keys depend on ids and generation, while the other three keys are fixed for a user.
  const ZelvaneSecureStorage::EntryPredicate matches = [pointerKey, stagedKey, metadataKey, recordPrefix](
                                                           const std::string& key, const std::string&) {
    return key == pointerKey || key == stagedKey || key == metadataKey || key.starts_with(recordPrefix);
  };
  const std::vector<std::string> keys = co_await storage_.zelvaneStorageMatchingKeysForCleanup(matches, options);
  for (const std::string& key : keys) co_await storage_.remove(key, options);
  // Listed a second time so that success rests on what storage still holds and not on the removals
  // having returned. One entry left over is enough to fail the purge.
  const std::vector<std::string> left = co_await storage_.zelvaneStorageMatchingKeysForCleanup(matches, options);
  if (!left.empty()) throw StateError("Z7 owner-key purge did not complete.");
}

// ---- Staged candidate

QCoro::Task<std::optional<Z7StagedCandidateMetadata>> SecureZ7AuthorizedOwnerKeyStore::readStagedCandidateMetadata(
    std::string userId) {
  const std::optional<std::string> text =
      co_await readTrimmed(storage_, z7OwnerKeyStagedCandidateMetadataStorageKey(userId), userId);
  if (!text) co_return std::nullopt;
  co_return decodeZ7StagedCandidateMetadata(*text, userId);
}

// Reads only the candidate record, which carries its own copy of the metadata beside the key. The
// separate metadata entry is not consulted, so a record without one is still returned. The caller
// must dispose of the result.
QCoro::Task<std::optional<SecureZ7StagedOwnerKeyRecord>> SecureZ7AuthorizedOwnerKeyStore::readStagedCandidate(
    std::string userId) {
  std::optional<std::string> text = co_await readTrimmed(storage_, z7OwnerKeyStagedCandidateStorageKey(userId), userId);
  if (!text) co_return std::nullopt;
  std::optional<SecureZ7StagedOwnerKeyRecord> record;
  std::exception_ptr failure;
  try {
    record.emplace(decodeZ7StagedCandidateRecord(*text, userId));
  } catch (const StateError&) {
    failure = std::current_exception();
  } catch (...) {
    failure = std::make_exception_ptr(StateError("Stored Z7 staged owner key is invalid."));
  }
  // This text contains the encoded key, so it is wiped before a decoding failure is passed on.
  wipeText(text);
  if (failure) std::rethrow_exception(failure);
  co_return record;
}

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::writeStagedCandidateMetadata(Z7StagedCandidateMetadata metadata,
                                                                                std::string userId) {
  co_await storage_.write(z7OwnerKeyStagedCandidateMetadataStorageKey(userId),
                          encodeZ7StagedCandidateMetadata(metadata, userId),
                          ZelvaneSecureStorageOptions::forUser(userId));
}

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::deleteStagedCandidateMetadata(std::string userId) {
  co_await storage_.remove(z7OwnerKeyStagedCandidateMetadataStorageKey(userId),
                           ZelvaneSecureStorageOptions::forUser(userId));
}

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::stageCandidate(std::string authorityOwnerKeyId,
                                                                  std::int64_t generation, std::string operationId,
                                                                  SensitiveBytes& candidateKey, std::string userId) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  SensitiveBytes* key = &candidateKey;
  auto action = [this, authorityOwnerKeyId, generation, operationId, key, userId]() {
    return stageCandidateGated(authorityOwnerKeyId, generation, operationId, key, userId);
  };
  co_await closureFence_.synchronized(action, userId);
}

// Goes through the same account check and write tracking as a CURRENT write, so a purge waits for
// staging as well. No session check is involved.
QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::stageCandidateGated(std::string authorityOwnerKeyId,
                                                                       std::int64_t generation, std::string operationId,
                                                                       SensitiveBytes* candidateKey,
                                                                       std::string userId) {
  co_await ensureAccountIsOpen(userId);
  const std::function<QCoro::Task<void>()> write = [this, authorityOwnerKeyId, generation, operationId, candidateKey,
                                                    userId]() {
    return stageCandidateLocked(authorityOwnerKeyId, generation, operationId, candidateKey, userId);
  };
  co_await trackWrite(write, userId);
}

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::stageCandidateLocked(std::string authorityOwnerKeyId,
                                                                        std::int64_t generation,
                                                                        std::string operationId,
                                                                        SensitiveBytes* candidateKey,
                                                                        std::string userId) {
  // The ids and the generation are first checked here, inside the fence, so a malformed one is
  // reported only after the account has been found open.
  requireZ7OwnerKeyCanonicalUuid(operationId, "operationId");
  requireZ7OwnerKeyCanonicalUuid(authorityOwnerKeyId, "authorityOwnerKeyId");
  requirePositiveGeneration(generation, "generation", "Z7 staged owner-key generation must be positive.");
  Bytes copy = co_await copyOf(*candidateKey);
  std::exception_ptr failure;
  try {
    co_await stageCandidateCopy(authorityOwnerKeyId, generation, operationId, &copy, userId);
  } catch (...) {
    failure = std::current_exception();
  }
  wipeBytes(copy);
  if (failure) std::rethrow_exception(failure);
}

// Staging the same candidate twice is harmless, and a different one is refused. With nothing
// stored, it writes metadata and then the record. With metadata only, as after an interrupted
// attempt, it adds the record. With both, it writes nothing.
QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::stageCandidateCopy(std::string authorityOwnerKeyId,
                                                                      std::int64_t generation, std::string operationId,
                                                                      const Bytes* candidateKey, std::string userId) {
  if (candidateKey->size() != kZ7OwnerKeyLength) {
    throw StateError("Z7 staged owner key must contain exactly 32 bytes.");
  }
  const Z7StagedCandidateMetadata requested{operationId, generation, authorityOwnerKeyId, ownerKeyIdOf(*candidateKey)};
  const std::optional<Z7StagedCandidateMetadata> storedMetadata = co_await readStagedCandidateMetadata(userId);
  if (storedMetadata && !storedMetadata->matches(requested)) {
    throw StateError("Stored Z7 staged owner-key metadata cannot be replaced.");
  }
  std::optional<SecureZ7StagedOwnerKeyRecord> staged = co_await readStagedCandidate(userId);
  if (staged) {
    // Matching metadata is not enough: the key bytes must agree as well.
    const bool same = staged->metadata().matches(requested) && constantTimeEquals(staged->ownerKey(), *candidateKey);
    staged->dispose();
    if (!same) throw StateError("Stored Z7 staged owner-key material cannot be replaced.");
    // The same candidate again; a legacy staged key gains its metadata here.
    if (!storedMetadata) co_await writeStagedCandidateMetadata(requested, userId);
    co_return;
  }
  // Metadata goes first because clearStagedCandidateLocked refuses to delete a record that has
  // none. Stopping between the two writes leaves only metadata, which a repeat of the same request
  // completes.
  if (!storedMetadata) co_await writeStagedCandidateMetadata(requested, userId);
  const auto options = ZelvaneSecureStorageOptions::forUser(userId);
  const std::string stagedKey = z7OwnerKeyStagedCandidateStorageKey(userId);
  std::string record = encodeZ7StagedCandidateRecord(requested, *candidateKey, userId);
  std::exception_ptr failure;
  try {
    co_await storage_.write(stagedKey, record, options);
  } catch (...) {
    failure = std::current_exception();
  }
  wipeText(record);
  if (!failure) co_return;
  // The metadata goes only when the store says the record is not there.
  bool recordAbsent = false;
  try {
    const bool exists = co_await storage_.containsKey(stagedKey, options);
    // If the lookup throws, this stays false. Not knowing is treated as present, so the metadata
    // is kept and the record can still be cleared by its operation id.
    recordAbsent = !exists;
  } catch (...) {
  }
  if (recordAbsent) {
    // An error while removing the metadata is dropped, because the caller needs the failure of the
    // record write.
    try {
      co_await deleteStagedCandidateMetadata(userId);
    } catch (...) {
    }
  }
  std::rethrow_exception(failure);
}

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::runStagedCandidateLease(std::string userId,
                                                                           std::string expectedAuthorityOwnerKeyId,
                                                                           std::int64_t expectedGeneration,
                                                                           std::string pendingOnboardingOperationId,
                                                                           Z7StagedOwnerKeyLeaseAction<void> action) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  requireZ7OwnerKeyCanonicalUuid(expectedAuthorityOwnerKeyId, "expectedAuthorityOwnerKeyId");
  requireZ7OwnerKeyCanonicalUuid(pendingOnboardingOperationId, "pendingOnboardingOperationId");
  auto underUsageLock = [this, userId, expectedAuthorityOwnerKeyId, expectedGeneration, pendingOnboardingOperationId,
                         action]() {
    return stagedLeaseUnderUsageLock(userId, expectedAuthorityOwnerKeyId, expectedGeneration,
                                     pendingOnboardingOperationId, action);
  };
  co_await usageFence_.synchronized(underUsageLock, userId);
}

// Unlike the lease on CURRENT, this throws when the account is closed. Nothing staged is a normal
// answer, but a candidate of another operation, generation or authority is an error.
QCoro::Task<std::optional<SecureZ7StagedOwnerKeyRecord>> SecureZ7AuthorizedOwnerKeyStore::openStagedForLease(
    std::string expectedAuthorityOwnerKeyId, std::int64_t expectedGeneration, std::string pendingOnboardingOperationId,
    std::string userId) {
  co_await ensureAccountIsOpen(userId);
  std::optional<SecureZ7StagedOwnerKeyRecord> record = co_await readStagedCandidate(userId);
  if (!record) co_return std::nullopt;
  const Z7StagedCandidateMetadata& metadata = record->metadata();
  if (metadata.operationId != pendingOnboardingOperationId || metadata.generation != expectedGeneration ||
      metadata.authorityOwnerKeyId != expectedAuthorityOwnerKeyId) {
    // The key is disposed of before the throw, so a caller with the wrong operation id never
    // receives it.
    record->dispose();
    throw StateError(kStagedMismatch);
  }
  co_return record;
}

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::stagedLeaseUnderUsageLock(std::string userId,
                                                                             std::string expectedAuthorityOwnerKeyId,
                                                                             std::int64_t expectedGeneration,
                                                                             std::string pendingOnboardingOperationId,
                                                                             Z7StagedOwnerKeyLeaseAction<void> action) {
  auto open = [this, expectedAuthorityOwnerKeyId, expectedGeneration, pendingOnboardingOperationId, userId]() {
    return openStagedForLease(expectedAuthorityOwnerKeyId, expectedGeneration, pendingOnboardingOperationId, userId);
  };
  std::optional<SecureZ7StagedOwnerKeyRecord> record = co_await closureFence_.synchronized(open, userId);
  if (!record) co_return;
  SensitiveBytes candidate(record->ownerKey());
  // Taken as a separate string because the action uses it while the record has its own lifetime,
  // ending at the dispose below.
  const std::string derivedOwnerKeyId = record->metadata().derivedOwnerKeyId;
  std::exception_ptr failure;
  try {
    co_await action(candidate, derivedOwnerKeyId);
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached whether or not the action threw, since its failure is only held at this point.
  record->dispose();
  // Disposing can throw as well. The failure of the action takes precedence, and a dispose error
  // is reported only when the action itself succeeded.
  try {
    candidate.dispose();
  } catch (...) {
    // Still lent to work the action left running: its destructor wipes it.
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::clearStagedCandidate(std::string operationId, std::string userId) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  auto clear = [this, operationId, userId]() { return clearStagedCandidateLocked(operationId, userId); };
  co_await underUsageThenClosureLock(clear, userId);
}

// Only the operation that staged the candidate may clear it. Clearing when nothing is stored
// succeeds, so a finished call can be repeated, but a record without metadata is an error because
// no operation id vouches for its removal.
QCoro::Task<void> SecureZ7AuthorizedOwnerKeyStore::clearStagedCandidateLocked(std::string operationId,
                                                                              std::string userId) {
  requireZ7OwnerKeyCanonicalUuid(operationId, "operationId");
  const auto options = ZelvaneSecureStorageOptions::forUser(userId);
  const std::string stagedKey = z7OwnerKeyStagedCandidateStorageKey(userId);
  const std::string metadataKey = z7OwnerKeyStagedCandidateMetadataStorageKey(userId);
  const std::optional<Z7StagedCandidateMetadata> metadata = co_await readStagedCandidateMetadata(userId);
  if (!metadata) {
    const bool legacy = co_await storage_.containsKey(stagedKey, options);
    if (legacy) throw StateError("Stored legacy Z7 staged owner key has no deletion metadata.");
    co_return;
  }
  if (metadata->operationId != operationId) throw StateError(kStagedMismatch);
  // The key record goes before its metadata. If the work stops in between, the operation id is
  // still stored and the same call can be made again to finish.
  co_await storage_.remove(stagedKey, options);
  // The metadata may go only once storage confirms that the record is gone; otherwise a remaining
  // key would be left without the entry needed to clear it.
  const bool payloadLeft = co_await storage_.zelvaneStorageContainsKeyForCleanup(stagedKey, options);
  if (payloadLeft) throw StateError("Z7 staged owner-key payload was not removed.");
  co_await storage_.remove(metadataKey, options);
  const bool metadataLeft = co_await storage_.zelvaneStorageContainsKeyForCleanup(metadataKey, options);
  if (metadataLeft) throw StateError("Z7 staged owner-key metadata was not removed.");
}

QCoro::Task<std::optional<std::string>> SecureZ7AuthorizedOwnerKeyStore::stagedCandidateOperationId(
    std::string userId) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  auto read = [this, userId]() { return stagedOperationIdLocked(userId); };
  co_return co_await closureFence_.synchronized(read, userId);
}

// Answers from the metadata alone, so no key is decoded, and a record that has no metadata is
// reported as nothing staged. A user already known to be purged is answered without touching
// storage.
QCoro::Task<std::optional<std::string>> SecureZ7AuthorizedOwnerKeyStore::stagedOperationIdLocked(std::string userId) {
  if (purgedUsers_.contains(zelvaneNormalizeUserId(userId))) co_return std::nullopt;
  // A fence found here also triggers the deletion, so this query can remove keys. The answer is
  // still nothing and not an error, unless the deletion fails.
  const bool closed = co_await closeIfFenced(userId);
  if (closed) co_return std::nullopt;
  std::optional<Z7StagedCandidateMetadata> metadata = co_await readStagedCandidateMetadata(userId);
  if (!metadata) co_return std::nullopt;
  co_return std::move(metadata->operationId);
}

}  // namespace zelvane
