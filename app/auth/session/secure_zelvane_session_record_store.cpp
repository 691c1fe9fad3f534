/*
 * Keeps one session record per account by turning each call into a single secure storage
 * operation. Key and access options are derived from the same normalised user id, so spellings
 * that normalise alike share one entry.
 */
#include "app/auth/session/secure_zelvane_session_record_store.h"

#include "app/storage/user_scoped_storage.h"

namespace zelvane {

std::string SecureZelvaneSessionRecordStore::storageKey(std::string_view userId) {
  return zelvaneUserScopedStorageKey(zelvaneNormalizeUserId(userId), kZelvaneSessionRecordStorageKey);
}

QCoro::Task<std::optional<std::string>> SecureZelvaneSessionRecordStore::read(std::string userId) {
  // Runs inside the coroutine, so an id that is refused fails the returned task before the storage
  // is touched. The same holds for writing and removing.
  const std::string normalized = zelvaneNormalizeUserId(userId);
  co_return co_await storage_.read(storageKey(normalized), ZelvaneSecureStorageOptions::forUser(normalized));
}

QCoro::Task<void> SecureZelvaneSessionRecordStore::write(std::string userId, std::string recordText) {
  const std::string normalized = zelvaneNormalizeUserId(userId);
  co_await storage_.write(storageKey(normalized), std::move(recordText),
                          ZelvaneSecureStorageOptions::forUser(normalized));
}

QCoro::Task<void> SecureZelvaneSessionRecordStore::remove(std::string userId) {
  const std::string normalized = zelvaneNormalizeUserId(userId);
  co_await storage_.remove(storageKey(normalized), ZelvaneSecureStorageOptions::forUser(normalized));
}

}  // namespace zelvane
