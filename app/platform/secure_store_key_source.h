// Where the secure store's 32-byte master key comes from: the OS keychain, or
// (chosen explicitly for headless use) a key file named by the setting
// ZELVANE_SECURE_STORE_KEY_FILE.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>
#include <QString>

#include "app/core/bytes.h"
#include "app/core/utc_instant.h"

namespace zelvane {

class Scheduler;

inline constexpr std::size_t secureStoreMasterKeyLength = 32;
// The environment setting that selects the key file instead of the keychain.
inline constexpr char secureStoreKeyFileSetting[] = "ZELVANE_SECURE_STORE_KEY_FILE";

class SecureStoreKeySource {
 public:
  virtual ~SecureStoreKeySource() = default;
  // The master key (32 bytes; the caller wipes it), or std::nullopt when the
  // source answered that it holds none. Throws SecureStorageUnavailableException
  // when the source cannot be asked or holds something that is not a key.
  virtual QCoro::Task<std::optional<Bytes>> readMasterKey() = 0;
  // Keeps a new master key. Throws SecureStorageUnavailableException when it cannot.
  virtual QCoro::Task<void> storeMasterKey(Bytes key) = 0;
};

// The OS keychain through QtKeychain (Secret Service on Linux): one binary
// entry of service "Zelvane". The insecure fallback of QtKeychain (clear text
// in a settings file) is off. A job that does not finish within `timeout` (a
// locked keyring may wait for a prompt no one sees) fails as unavailable.
class KeychainSecureStoreKeySource final : public SecureStoreKeySource {
 public:
  static inline const QString service = QStringLiteral("Zelvane");
  static inline const QString defaultEntryName = QStringLiteral("zelvane.secureStore.masterKey");

  explicit KeychainSecureStoreKeySource(Scheduler& scheduler, QString entryName = defaultEntryName,
                                        Duration timeout = std::chrono::seconds(10));

  QCoro::Task<std::optional<Bytes>> readMasterKey() override;
  QCoro::Task<void> storeMasterKey(Bytes key) override;
  // Removes the entry (tests clean up with it). Succeeds when there is none.
  QCoro::Task<void> deleteMasterKey();
  const QString& entryName() const { return entryName_; }

 private:
  Scheduler& scheduler_;
  QString entryName_;
  Duration timeout_;
};

// A key file: it must exist and be a regular file (not a symbolic link) of the
// current user with mode 0600, holding exactly the 32 raw key bytes (no hex,
// no line break; e.g. `head -c 32 /dev/urandom > key && chmod 600 key`).
// Anything else is refused as unavailable, and the refusal is logged as a
// warning naming the file and what is wrong with it (once until the reason
// changes or a read succeeds). The file is read on every request and never
// written: storeMasterKey always fails, since a valid file always answers
// with its key.
class KeyFileSecureStoreKeySource final : public SecureStoreKeySource {
 public:
  explicit KeyFileSecureStoreKeySource(std::filesystem::path file);

  QCoro::Task<std::optional<Bytes>> readMasterKey() override;
  QCoro::Task<void> storeMasterKey(Bytes key) override;

 private:
  [[noreturn]] void refuse(const std::string& why);

  std::filesystem::path file_;
  std::string lastRefusal_;
};

// The key file source when `keyFileSetting` (the value of
// ZELVANE_SECURE_STORE_KEY_FILE) is set and not empty, else the keychain.
std::unique_ptr<SecureStoreKeySource> makeSecureStoreKeySource(const std::optional<std::string>& keyFileSetting,
                                                               Scheduler& scheduler);
// As above with the setting read from this process's environment.
std::unique_ptr<SecureStoreKeySource> makeSecureStoreKeySourceFromEnvironment(Scheduler& scheduler);

}  // namespace zelvane
