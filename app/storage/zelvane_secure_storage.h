// The one facade over the platform secure store through which every secret
// of the app passes. Ordinary reads run inside the native authentication
// guard; the cleanup operations read the store directly so purge and closure
// paths work while native authentication is unavailable, and the value
// inspection keeps secret values inside the callback that decides on them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/platform/secure_store.h"
#include "app/storage/user_scoped_storage.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"

namespace zelvane {

// The per-user option sets a caller may pass. The desktop store keeps all
// keys in one key space and ignores them, as the Windows store does; the
// separation of accounts rests on the per-user key.
struct ZelvaneSecureStorageOptions {
  std::optional<AndroidSecureStorageOptions> android;
  std::optional<AppleSecureStorageOptions> iOS;
  std::optional<AppleSecureStorageOptions> macOS;

  static ZelvaneSecureStorageOptions forUser(std::string_view userId);
};

class ZelvaneSecureStorage {
 public:
  ZelvaneSecureStorage(SecureStore& store, ZelvaneNativeAuthenticationLifecycle& lifecycle);
  ZelvaneSecureStorage(const ZelvaneSecureStorage&) = delete;
  ZelvaneSecureStorage& operator=(const ZelvaneSecureStorage&) = delete;

  QCoro::Task<std::optional<std::string>> read(std::string key, ZelvaneSecureStorageOptions options = {});
  QCoro::Task<bool> containsKey(std::string key, ZelvaneSecureStorageOptions options = {});
  // Whether the entry holds exactly `expected`, without handing the value
  // out (a read, under the same guard).
  QCoro::Task<bool> holdsValue(std::string key, std::shared_ptr<const std::string> expected,
                               ZelvaneSecureStorageOptions options = {});
  QCoro::Task<void> write(std::string key, std::string value, ZelvaneSecureStorageOptions options = {});
  // The same write of a shared, immutable text, with what the caller knows
  // of how it differs from the text it last wrote there (SecureStore::writeShared):
  // a store that keeps the text compares it again by identity, and takes
  // the splice instead of comparing the values.
  QCoro::Task<void> writeShared(std::string key, std::shared_ptr<const std::string> value,
                                std::optional<SecureStoreSplice> splice = std::nullopt,
                                ZelvaneSecureStorageOptions options = {});
  QCoro::Task<void> remove(std::string key, ZelvaneSecureStorageOptions options = {});

  using Inspector = std::function<QCoro::Task<void>(std::optional<std::string> value)>;
  using EntryPredicate = std::function<bool(const std::string& key, const std::string& value)>;

  QCoro::Task<bool> zelvaneStorageContainsKeyForCleanup(std::string key, ZelvaneSecureStorageOptions options = {});
  // Hands the value (or none) to `inspector` and completes when it has; the
  // value is never returned to the caller.
  QCoro::Task<void> zelvaneStorageInspectValueForCleanup(Inspector inspector, std::string key,
                                                         ZelvaneSecureStorageOptions options = {});
  // The keys, in the store's order, of the entries for which `predicate` holds.
  QCoro::Task<std::vector<std::string>> zelvaneStorageMatchingKeysForCleanup(EntryPredicate predicate,
                                                                             ZelvaneSecureStorageOptions options = {});

 private:
  SecureStore& store_;
  ZelvaneNativeAuthenticationLifecycle& lifecycle_;
};

}  // namespace zelvane
