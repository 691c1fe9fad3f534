// The stand-in for the platform's software key storage on Linux: one file per
// key in a folder of the user's data folder. A key file holds the key's
// public-key blob and its private scalar wrapped by the data protection; the
// scalar is never written in clear and no operation exports it. Files are
// created with O_EXCL and mode 0600 and put in place by a rename that never
// replaces anything, so an existing key is never overwritten and no half-made
// key file is ever seen under a key's name.
#pragma once

#include <filesystem>
#include <string>

#include "app/core/secure_random.h"
#include "runner/key_storage/data_protection.h"
#include "runner/key_storage/key_storage.h"
#include "runner/key_storage/private_file.h"

namespace zelvane {

class FileKeyStorage final : public KeyStorage {
 public:
  // The largest wrapped scalar a key file may hold.
  static constexpr std::size_t maximumWrappedLength = 16'384;

  FileKeyStorage(std::filesystem::path folder, DataProtection& protection, SecureRandom& random,
                 BeforeRenameHook beforeKeyFileRename = {});

  // Opens when the folder exists (or can be made) as a private folder of the user.
  std::unique_ptr<KeyStorageProvider> openProvider() override;

  const std::filesystem::path& folder() const { return folder_; }
  // The file of a key name (names are letters, digits, ".", "_" and "-", not
  // starting with "."), or std::nullopt for a name that cannot be one.
  std::optional<std::filesystem::path> fileOf(const std::string& name) const;

 private:
  std::filesystem::path folder_;
  DataProtection& protection_;
  SecureRandom& random_;
  BeforeRenameHook beforeKeyFileRename_;
};

// The entropy that binds a key file's wrapped scalar to its key name and its
// public key: "zelvane.runner.key-storage.private-key.v1" LF "key-name:" name
// LF "public:" lowercase hex of X ‖ Y LF.
std::string KeyFileEntropy(const std::string& name, ByteView x, ByteView y);

// The data-protection description of a key file's wrapped scalar.
inline const std::u16string keyFileDescription = u"Zelvane key storage private key";

}  // namespace zelvane
