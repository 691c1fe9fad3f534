/*
 * Keeps at most one pending owner-key operation journal per user in secure storage and moves it
 * forward through its checkpoints. Public calls hand a matching "Locked" method to
 * fence_.synchronized, keyed by user id; that method consults or sets the account fence before it
 * touches the stored entry. Once an account is fenced, reads delete the entry and return nothing,
 * while writes, checkpoint moves and clears delete it and throw. Stored text passes through
 * decodeStoredJournal, which wipes the plaintext copies it handles.
 */
#include "app/vault_crypto/owner_key/store/secure_z7_owner_key_operation_journal.h"

#include "app/core/errors.h"
#include "app/storage/user_scoped_storage.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/owner_key/store/z7_owner_key_store_records.h"
#include "app/vault_crypto/vault_text.h"

namespace zelvane {
namespace {

constexpr char kStoredInvalid[] = "Stored Z7 owner-key journal is invalid.";

// Strips six ASCII blanks from both ends, independent of locale. For the five characters space,
// newline, "{}", tab, begin stops at 2 and end at 4, leaving "{}". An all-blank text ends with
// begin equal to end and gives an empty string.
std::string trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// The journal held in a stored text (none for an absent or blank one), with
// the stored text and its trimmed copy wiped whatever the decoding does.
std::optional<Z7OwnerKeyOperationJournalRecord> decodeStoredJournal(std::optional<std::string>& stored,
                                                                    const std::string& userId) {
  std::string text = stored ? trimmed(*stored) : std::string();
  // The trimmed copy must be taken before this, as the caller's string is overwritten here and is
  // of no use to the caller afterwards.
  if (stored) wipeVaultText(*stored);
  std::optional<Z7OwnerKeyOperationJournalRecord> record;
  // Holds a decoding error so that the wipe below runs on both paths before the error goes on to
  // the caller.
  std::exception_ptr failure;
  try {
    record = decodeZ7OwnerKeyJournal(text, userId);
  } catch (...) {
    failure = std::current_exception();
  }
  wipeVaultText(text);
  if (failure) std::rethrow_exception(failure);
  return record;
}

}  // namespace

// Throws on a malformed user id before a key is built. write has no such check of its own, so a
// record's owner id is tested here.
std::string z7OwnerKeyJournalStorageKey(std::string_view userId) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  return zelvaneUserScopedStorageKey(userId, kZ7OwnerKeyJournalStorageKey);
}

// Only a zero-length text means "no journal"; blanks are trimmed by decodeStoredJournal
// beforehand. Bad JSON, a rejected record and a wrong owner all surface as the same StateError, so
// callers can't tell them apart and parser messages don't get out.
std::optional<Z7OwnerKeyOperationJournalRecord> decodeZ7OwnerKeyJournal(std::string_view text,
                                                                        std::string_view userId) {
  if (text.empty()) return std::nullopt;
  try {
    const Json json = parseJsonObject(text, kStoredInvalid);
    Z7OwnerKeyOperationJournalRecord record = Z7OwnerKeyOperationJournalRecord::fromJson(json);
    // Guards against an entry that sits under one user's key but names another owner. The throw is
    // caught just below and raised again with the same message.
    if (record.ownerId() != userId) throw StateError(kStoredInvalid);
    return record;
  } catch (...) {
    throw StateError(kStoredInvalid);
  }
}

std::unique_ptr<SecureZ7OwnerKeyOperationJournal> createZ7OwnerKeyOperationJournal(ZelvaneSecureStorage& storage) {
  return std::make_unique<SecureZ7OwnerKeyOperationJournal>(storage);
}

QCoro::Task<void> SecureZ7OwnerKeyOperationJournal::deleteJournal(std::string userId) {
  co_await storage_.remove(z7OwnerKeyJournalStorageKey(userId), ZelvaneSecureStorageOptions::forUser(userId));
}

// Returns normally only for an unfenced account. Otherwise the journal is deleted first and then
// the error is thrown, so a caller that gets past this await may go on to use storage. The cleanup
// flag only selects which fence query is asked.
QCoro::Task<void> SecureZ7OwnerKeyOperationJournal::ensureAccountIsOpen(std::string userId, bool cleanup) {
  const bool fenced = cleanup ? co_await fence_.isFencedForCleanup(userId) : co_await fence_.isFenced(userId);
  if (fenced) {
    co_await deleteJournal(userId);
    throw StateError("Z7 owner-key journal was purged for account closure.");
  }
}

QCoro::Task<std::optional<Z7OwnerKeyOperationJournalRecord>> SecureZ7OwnerKeyOperationJournal::readStored(
    std::string userId) {
  std::optional<std::string> stored =
      co_await storage_.read(z7OwnerKeyJournalStorageKey(userId), ZelvaneSecureStorageOptions::forUser(userId));
  std::optional<Z7OwnerKeyOperationJournalRecord> record = decodeStoredJournal(stored, userId);
  co_return record;
}

QCoro::Task<std::optional<Z7OwnerKeyOperationJournalRecord>> SecureZ7OwnerKeyOperationJournal::read(
    std::string userId) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  // The ids are captured by value and passed on by value, so the task that the action returns owns
  // its strings and doesn't depend on the lambda's captures.
  auto action = [this, userId]() { return readLocked(userId); };
  co_return co_await fence_.synchronized(action, userId);
}

// Unlike the writing paths, a fenced account is not an error here: the leftover entry is deleted
// and the caller sees no journal.
QCoro::Task<std::optional<Z7OwnerKeyOperationJournalRecord>> SecureZ7OwnerKeyOperationJournal::readLocked(
    std::string userId) {
  const bool fenced = co_await fence_.isFenced(userId);
  if (fenced) {
    co_await deleteJournal(userId);
    co_return std::nullopt;
  }
  co_return co_await readStored(userId);
}

QCoro::Task<void> SecureZ7OwnerKeyOperationJournal::write(Z7OwnerKeyOperationJournalRecord record) {
  const std::string userId = record.ownerId();
  auto action = [this, record]() { return writeLocked(record); };
  co_await fence_.synchronized(action, userId);
}

// Creates the journal but never replaces one. Repeating a write with an identical record succeeds
// without touching storage, while a different record throws until the existing one is cleared.
// Checkpoint changes therefore have to go through advanceLocked.
QCoro::Task<void> SecureZ7OwnerKeyOperationJournal::writeLocked(Z7OwnerKeyOperationJournalRecord record) {
  const std::string userId = record.ownerId();
  co_await ensureAccountIsOpen(userId);
  const std::optional<Z7OwnerKeyOperationJournalRecord> existing = co_await readStored(userId);
  std::string text = writeJson(record.toJson());
  if (!existing) {
    co_await storage_.write(z7OwnerKeyJournalStorageKey(userId), text, ZelvaneSecureStorageOptions::forUser(userId));
    wipeVaultText(text);
    co_return;
  }
  // The stored record is serialized again rather than compared as raw text, so both sides come
  // from the same writer and spacing in the stored text can't cause a mismatch.
  std::string existingText = writeJson(existing->toJson());
  const bool same = existing->operationId() == record.operationId() && existingText == text;
  wipeVaultText(existingText);
  wipeVaultText(text);
  if (!same) throw StateError("Pending Z7 owner-key journal is immutable.");
}

QCoro::Task<void> SecureZ7OwnerKeyOperationJournal::clear(std::string operationId, std::string userId) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  requireZ7OwnerKeyCanonicalUuid(operationId, "operationId");
  auto action = [this, operationId, userId]() { return clearLocked(operationId, userId); };
  co_await fence_.synchronized(action, userId);
}

// Deletes the journal only if it belongs to the given operation. With no journal the call ends
// quietly, so a repeated clear does no harm; with another operation's journal the inspector throws
// and the deletion is not reached.
QCoro::Task<void> SecureZ7OwnerKeyOperationJournal::clearLocked(std::string operationId, std::string userId) {
  co_await ensureAccountIsOpen(userId, true);
  // Shared with the inspector, whose own result is void. It starts false, so nothing is deleted
  // unless a matching record was actually decoded.
  auto matches = std::make_shared<bool>(false);
  ZelvaneSecureStorage::Inspector inspect = [matches, operationId,
                                             userId](std::optional<std::string> value) -> QCoro::Task<void> {
    const std::optional<Z7OwnerKeyOperationJournalRecord> record = decodeStoredJournal(value, userId);
    if (!record) co_return;
    if (record->operationId() != operationId) throw StateError("Z7 owner-key journal operation does not match.");
    *matches = true;
  };
  co_await storage_.zelvaneStorageInspectValueForCleanup(inspect, z7OwnerKeyJournalStorageKey(userId),
                                                         ZelvaneSecureStorageOptions::forUser(userId));
  if (*matches) co_await deleteJournal(userId);
}

QCoro::Task<void> SecureZ7OwnerKeyOperationJournal::markProviderCommitAttempted(std::string operationId,
                                                                                std::string userId) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  requireZ7OwnerKeyCanonicalUuid(operationId, "operationId");
  auto action = [this, operationId, userId]() {
    return advanceLocked(Z7OwnerKeyOperationCheckpoint::prepared,
                         Z7OwnerKeyOperationCheckpoint::providerCommitAttempted, operationId, userId);
  };
  co_await fence_.synchronized(action, userId);
}

QCoro::Task<void> SecureZ7OwnerKeyOperationJournal::markProviderCommitted(std::string operationId, std::string userId) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  requireZ7OwnerKeyCanonicalUuid(operationId, "operationId");
  auto action = [this, operationId, userId]() {
    return advanceLocked(Z7OwnerKeyOperationCheckpoint::providerCommitAttempted,
                         Z7OwnerKeyOperationCheckpoint::providerCommitted, operationId, userId);
  };
  co_await fence_.synchronized(action, userId);
}

// Allows a single step from one checkpoint to the next for the named operation. With "prepared"
// stored, markProviderCommitted throws, because providerCommitAttempted has to be recorded first;
// a move backwards from providerCommitted throws too.
QCoro::Task<void> SecureZ7OwnerKeyOperationJournal::advanceLocked(Z7OwnerKeyOperationCheckpoint from,
                                                                  Z7OwnerKeyOperationCheckpoint to,
                                                                  std::string operationId, std::string userId) {
  co_await ensureAccountIsOpen(userId);
  const std::optional<Z7OwnerKeyOperationJournalRecord> record = co_await readStored(userId);
  if (!record || record->operationId() != operationId) {
    throw StateError("Pending Z7 owner-key journal is unavailable.");
  }
  // Has to come before the check against "from": a repeated call finds the target already stored
  // and succeeds, where the next line would reject it.
  if (record->checkpoint() == to) co_return;
  if (record->checkpoint() != from) throw StateError("Z7 owner-key journal checkpoint cannot be skipped.");
  std::string text = writeJson(record->withCheckpoint(to).toJson());
  co_await storage_.write(z7OwnerKeyJournalStorageKey(userId), text, ZelvaneSecureStorageOptions::forUser(userId));
  wipeVaultText(text);
}

QCoro::Task<void> SecureZ7OwnerKeyOperationJournal::purgeZ7OwnerKeyJournalForAccount(std::string userId) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  auto action = [this, userId]() { return purgeLocked(userId); };
  co_await fence_.synchronized(action, userId);
}

// The fence goes up before the deletion, so if deleting fails, later calls still find the account
// fenced and try the deletion again.
QCoro::Task<void> SecureZ7OwnerKeyOperationJournal::purgeLocked(std::string userId) {
  co_await fence_.markFenced(userId);
  co_await deleteJournal(userId);
  // Asks storage whether the key is really gone, so a purge that returns normally means the entry
  // was absent at this check.
  const bool left = co_await storage_.zelvaneStorageContainsKeyForCleanup(z7OwnerKeyJournalStorageKey(userId),
                                                                          ZelvaneSecureStorageOptions::forUser(userId));
  if (left) throw StateError("Z7 owner-key journal purge did not complete.");
}

}  // namespace zelvane
