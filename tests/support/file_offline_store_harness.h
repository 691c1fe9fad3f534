// The offline store over the real Linux platform stores, as the app builds it
// for headless use: the encrypted secure-store file whose master key comes
// from a key file (the ZELVANE_SECURE_STORE_KEY_FILE source), and the JSON
// preferences file, all in a temporary folder that goes away with the harness.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <QTemporaryDir>

#include "app/core/secure_random.h"
#include "app/platform/atomic_file.h"
#include "app/platform/file_secure_store.h"
#include "app/platform/preferences_store.h"
#include "app/platform/secure_store_key_source.h"
#include "app/records/offline/offline_store.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"

namespace zelvane::testing_support {

struct FileOfflineStoreHarness {
  // The platform stores and the offline store over the folder's files, as
  // one process has them.
  struct Platform {
    Platform(const std::filesystem::path& root, SecureRandom& random)
        : keys(root / "master.key"),
          secure(root / "data" / "secure_store.json", keys, random),
          storage(secure, lifecycle),
          preferences(root / "data" / "preferences.json"),
          store(storage, preferences) {}
    KeyFileSecureStoreKeySource keys;
    FileSecureStore secure;
    ZelvaneNativeAuthenticationLifecycle lifecycle;
    ZelvaneSecureStorage storage;
    JsonFilePreferencesStore preferences;
    SharedPreferencesOfflineStore store;
  };

  FileOfflineStoreHarness() {
    if (!folder.isValid()) throw std::runtime_error("no temporary folder");
    // 32 random raw bytes, mode 0600: what the key file source accepts.
    replaceFileAtomically(keyFile(), random.bytes(secureStoreMasterKeyLength));
    if (::chmod(keyFile().c_str(), 0600) != 0) throw std::runtime_error("cannot set the key file's mode");
    reopen();
  }

  // As after a restart: new store objects over the same files, knowing
  // nothing but what the files hold.
  void reopen() {
    platform.reset();
    platform = std::make_unique<Platform>(root(), random);
  }

  SharedPreferencesOfflineStore& store() { return platform->store; }
  std::filesystem::path root() const { return std::filesystem::path(folder.path().toStdString()); }
  std::filesystem::path keyFile() const { return root() / "master.key"; }
  std::filesystem::path secureFile() const { return root() / "data" / "secure_store.json"; }
  std::filesystem::path preferencesFile() const { return root() / "data" / "preferences.json"; }

  QTemporaryDir folder;
  SystemSecureRandom random;
  std::unique_ptr<Platform> platform;
};

}  // namespace zelvane::testing_support
