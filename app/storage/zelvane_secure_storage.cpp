#include "app/storage/zelvane_secure_storage.h"

#include "app/core/crypto/secure_memory.h"

namespace zelvane {

ZelvaneSecureStorageOptions ZelvaneSecureStorageOptions::forUser(std::string_view userId) {
  return {zelvaneUserScopedAndroidOptions(userId), zelvaneUserScopedIOSOptions(userId),
          zelvaneUserScopedMacOsOptions(userId)};
}

ZelvaneSecureStorage::ZelvaneSecureStorage(SecureStore& store, ZelvaneNativeAuthenticationLifecycle& lifecycle)
    : store_(store), lifecycle_(lifecycle) {}

QCoro::Task<std::optional<std::string>> ZelvaneSecureStorage::read(std::string key,
                                                                   ZelvaneSecureStorageOptions options) {
  (void)options;
  auto pending = store_.read(std::move(key));
  co_return co_await lifecycle_.run(std::move(pending));
}

QCoro::Task<bool> ZelvaneSecureStorage::containsKey(std::string key, ZelvaneSecureStorageOptions) {
  auto pending = store_.contains(std::move(key));
  co_return co_await lifecycle_.run(std::move(pending));
}

QCoro::Task<bool> ZelvaneSecureStorage::holdsValue(std::string key, std::shared_ptr<const std::string> expected,
                                                   ZelvaneSecureStorageOptions) {
  auto pending = store_.holdsValue(std::move(key), std::move(expected));
  co_return co_await lifecycle_.run(std::move(pending));
}

QCoro::Task<void> ZelvaneSecureStorage::write(std::string key, std::string value, ZelvaneSecureStorageOptions) {
  co_await store_.write(std::move(key), std::move(value));
}

QCoro::Task<void> ZelvaneSecureStorage::writeShared(std::string key, std::shared_ptr<const std::string> value,
                                                    std::optional<SecureStoreSplice> splice,
                                                    ZelvaneSecureStorageOptions) {
  co_await store_.writeShared(std::move(key), std::move(value), std::move(splice));
}

QCoro::Task<void> ZelvaneSecureStorage::remove(std::string key, ZelvaneSecureStorageOptions) {
  co_await store_.remove(std::move(key));
}

QCoro::Task<bool> ZelvaneSecureStorage::zelvaneStorageContainsKeyForCleanup(std::string key,
                                                                            ZelvaneSecureStorageOptions) {
  co_return co_await store_.contains(std::move(key));
}

QCoro::Task<void> ZelvaneSecureStorage::zelvaneStorageInspectValueForCleanup(Inspector inspector, std::string key,
                                                                             ZelvaneSecureStorageOptions) {
  std::optional<std::string> value = co_await store_.read(std::move(key));
  std::exception_ptr failure;
  try {
    co_await inspector(value);
  } catch (...) {
    failure = std::current_exception();
  }
  if (value) wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(value->data()), value->size()));
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<std::vector<std::string>> ZelvaneSecureStorage::zelvaneStorageMatchingKeysForCleanup(
    EntryPredicate predicate, ZelvaneSecureStorageOptions) {
  std::map<std::string, std::string> entries = co_await store_.readAll();
  std::vector<std::string> keys;
  for (const auto& [key, value] : entries) {
    if (predicate(key, value)) keys.push_back(key);
  }
  for (auto& [key, value] : entries) {
    wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(value.data()), value.size()));
  }
  co_return keys;
}

}  // namespace zelvane
