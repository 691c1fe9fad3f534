/*
 * Keeps P-256 private keys as one file per key name, with the scalar wrapped by a data protection.
 * A key starts in memory, reaches the disk when it is finalized, and from then on holds the
 * wrapped scalar, which is opened just for the length of a key agreement. Opening a key reads and
 * parses its file but does not unwrap anything, so a wrapped scalar that cannot be opened shows up
 * at the agreement. The provider turns exceptions from its file and crypto steps into status
 * values. It borrows the storage that opened it, which must outlive it.
 */
#include "runner/key_storage/file_key_storage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "app/core/crypto/p256.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/hex.h"

namespace zelvane {

namespace {

// The array also holds a terminating NUL, so readKeyFile compares exactly 4 bytes.
constexpr char fileMagic[] = "ZVRK";
constexpr std::uint8_t fileVersion = 1;
// Magic 4, version 1, export policy 4: the public blob starts at offset 9 and the wrapped scalar
// at 81.
constexpr std::size_t headerLength = 4 + 1 + 4;
constexpr std::size_t maximumNameLength = 200;

// Keeps a key name to one plain file inside the folder: no slash can pass, and refusing a leading
// dot also rules out "..". The explicit ranges refuse non-ASCII bytes whatever the locale.
bool isKeyName(const std::string& name) {
  if (name.empty() || name.size() > maximumNameLength || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// An open key of this storage. A created key holds its scalar until it is
// finalized; a persisted one holds only the wrapped scalar; an imported
// public key holds only its point.
class FileKey final : public KeyStorageKey {
 public:
  // Wipes both buffers however the key ends, including a created key dropped before it was
  // finalized.
  ~FileKey() override {
    wipeBytes(scalar);
    wipeBytes(wrapped);
  }

  // finalizeKey makes the one change of kind, from created to persisted. The provider's methods
  // check the kind first, because it tells which of the fields below are filled.
  enum class Kind { created, persisted, publicOnly } kind = Kind::created;
  std::string name;
  // Left empty, like the name, for an imported public key.
  std::filesystem::path file;
  Bytes x;
  Bytes y;
  Bytes scalar;   // a created key only
  Bytes wrapped;  // a persisted key only
  std::uint32_t exportPolicy = 0;
};

// Null for a key object of another storage; callers must test the result before use.
FileKey* fileKey(KeyStorageKey& key) { return dynamic_cast<FileKey*>(&key); }

// A key file: "ZVRK", version 1, export policy (4 bytes, little-endian), the
// public-key blob (72 bytes), the wrapped scalar.
Bytes keyFileContent(const FileKey& key) {
  Bytes content = bytesOf(fileMagic);
  content.push_back(fileVersion);
  appendUint32LittleEndian(content, key.exportPolicy);
  const Bytes blob = p256PublicBlob(key.x, key.y);
  content.insert(content.end(), blob.begin(), blob.end());
  content.insert(content.end(), key.wrapped.begin(), key.wrapped.end());
  return content;
}

// Fills the key only after the size, magic, version and blob have passed. With 81 fixed bytes,
// content of 82 to 16,465 bytes is accepted, so at least one wrapped byte is required.
bool readKeyFile(ByteView content, FileKey& key) {
  const std::size_t fixed = headerLength + p256PublicBlobLength;
  if (content.size() <= fixed || content.size() > fixed + FileKeyStorage::maximumWrappedLength) return false;
  if (!std::equal(content.begin(), content.begin() + 4, fileMagic) || content[4] != fileVersion) return false;
  auto coordinates = p256PublicBlobCoordinates(content.subspan(headerLength, p256PublicBlobLength));
  if (!coordinates) return false;
  // The policy follows 4 bytes of magic and 1 of version.
  key.exportPolicy = uint32LittleEndianAt(content, 5);
  key.x = std::move(coordinates->x);
  key.y = std::move(coordinates->y);
  key.wrapped.assign(content.begin() + static_cast<long>(fixed), content.end());
  return true;
}

class FileKeyStorageProvider final : public KeyStorageProvider {
 public:
  FileKeyStorageProvider(const FileKeyStorage& storage, DataProtection& protection, SecureRandom& random,
                         const BeforeRenameHook& beforeRename)
      : storage_(storage), protection_(protection), random_(random), beforeRename_(beforeRename) {}

  // A name without a file gives badKeyset; a bad name, an unreadable file or a malformed one gives
  // failure. Callers can so tell an absent key from an unusable one. The out parameter is set on
  // success alone.
  KeyStorageStatus openKey(const std::string& name, std::unique_ptr<KeyStorageKey>& key) override {
    auto file = storage_.fileOf(name);
    if (!file) return KeyStorageStatus::failure;
    try {
      std::optional<Bytes> content =
          readPrivateFile(*file, headerLength + p256PublicBlobLength + FileKeyStorage::maximumWrappedLength);
      if (!content) return KeyStorageStatus::badKeyset;
      WipeOnExit wipeContent(*content);
      auto opened = std::make_unique<FileKey>();
      if (!readKeyFile(*content, *opened)) return KeyStorageStatus::failure;
      opened->kind = FileKey::Kind::persisted;
      opened->name = name;
      opened->file = *file;
      key = std::move(opened);
      return KeyStorageStatus::success;
    } catch (const std::exception&) {
      return KeyStorageStatus::failure;
    }
  }

  // Writes nothing to disk, so two keys of the same name can be created side by side; finalizeKey
  // decides which one gets the file.
  KeyStorageStatus createPersistedKey(const std::string& name, std::unique_ptr<KeyStorageKey>& key) override {
    auto file = storage_.fileOf(name);
    if (!file) return KeyStorageStatus::failure;
    struct stat info {};
    // lstat does not follow links, so even a dangling link under this name counts as an existing
    // key.
    if (::lstat(file->c_str(), &info) == 0) return KeyStorageStatus::exists;
    // Any other error, such as a folder that may not be searched, leaves open whether the key
    // exists and must not pass for absence.
    if (errno != ENOENT) return KeyStorageStatus::failure;
    auto created = std::make_unique<FileKey>();
    created->kind = FileKey::Kind::created;
    created->name = name;
    created->file = *file;
    try {
      created->scalar = freshP256Scalar(random_, created->x, created->y);
    } catch (const std::exception&) {
      return KeyStorageStatus::failure;
    }
    key = std::move(created);
    return KeyStorageStatus::success;
  }

  KeyStorageStatus setExportPolicy(KeyStorageKey& key, std::uint32_t policy) override {
    FileKey* created = fileKey(key);
    // Only "never exportable" can be honoured: this storage has no export of a private key.
    if (created == nullptr || created->kind != FileKey::Kind::created || policy != 0) return KeyStorageStatus::failure;
    created->exportPolicy = policy;
    return KeyStorageStatus::success;
  }

  // The scalar is wiped only once the file is in place. After a failure the key therefore stays a
  // created one with its scalar, and can be finalized again or dropped.
  KeyStorageStatus finalizeKey(KeyStorageKey& key) override {
    FileKey* created = fileKey(key);
    if (created == nullptr || created->kind != FileKey::Kind::created) return KeyStorageStatus::failure;
    try {
      const std::string entropy = KeyFileEntropy(created->name, created->x, created->y);
      Bytes wrapped = protection_.protect(created->scalar, bytesOf(entropy), keyFileDescription);
      // readKeyFile would refuse a file with such a wrapped scalar, so it must not be written.
      if (wrapped.empty() || wrapped.size() > FileKeyStorage::maximumWrappedLength) return KeyStorageStatus::failure;
      created->wrapped = std::move(wrapped);
      const Bytes content = keyFileContent(*created);
      // Checked again here because the folder may have changed since the provider was opened.
      ensurePrivateFolder(storage_.folder());
      // False means that the name was taken after createPersistedKey looked; the file found there
      // stays.
      if (!createPrivateFileExclusively(created->file, content, beforeRename_)) {
        wipeBytes(created->wrapped);
        return KeyStorageStatus::exists;
      }
    } catch (const std::exception&) {
      wipeBytes(created->wrapped);
      return KeyStorageStatus::failure;
    }
    // The wrapped scalar stays in the key, so it can be used for agreement without being reopened.
    wipeBytes(created->scalar);
    created->kind = FileKey::Kind::persisted;
    return KeyStorageStatus::success;
  }

  // Refuses a created key, so a public key is not handed out before its private half is stored.
  KeyStorageStatus exportPublicBlob(KeyStorageKey& key, Bytes& blob) override {
    FileKey* persisted = fileKey(key);
    if (persisted == nullptr || persisted->kind != FileKey::Kind::persisted) return KeyStorageStatus::failure;
    blob = p256PublicBlob(persisted->x, persisted->y);
    return KeyStorageStatus::success;
  }

  KeyStorageStatus importPublicBlob(ByteView blob, std::unique_ptr<KeyStorageKey>& key) override {
    if (blob.size() != p256PublicBlobLength) return KeyStorageStatus::failure;
    auto coordinates = p256PublicBlobCoordinates(blob);
    if (!coordinates) return KeyStorageStatus::failure;
    try {
      // Refuses points off the curve.
      (void)P256PublicKey::fromJwkCoordinates(coordinates->x, coordinates->y);
    } catch (const std::exception&) {
      return KeyStorageStatus::failure;
    }
    auto imported = std::make_unique<FileKey>();
    imported->kind = FileKey::Kind::publicOnly;
    imported->x = std::move(coordinates->x);
    imported->y = std::move(coordinates->y);
    key = std::move(imported);
    return KeyStorageStatus::success;
  }

  // The roles are fixed: the first key must be persisted and the second imported. The secret is
  // set on success alone.
  KeyStorageStatus agreeRawSecret(KeyStorageKey& privateKey, KeyStorageKey& publicKey, Bytes& secret) override {
    FileKey* own = fileKey(privateKey);
    FileKey* peer = fileKey(publicKey);
    if (own == nullptr || peer == nullptr || own->kind != FileKey::Kind::persisted ||
        peer->kind != FileKey::Kind::publicOnly) {
      return KeyStorageStatus::failure;
    }
    try {
      // Rebuilt from the name the key was opened by and the point in its file, so a renamed file
      // or an exchanged public blob gives other entropy than the scalar was wrapped with.
      const std::string entropy = KeyFileEntropy(own->name, own->x, own->y);
      UnprotectedData opened = protection_.unprotect(own->wrapped, bytesOf(entropy));
      // Wipes the opened scalar on the early return and on exceptions too.
      WipeOnExit wipeScalar(opened.plaintext);
      const P256PrivateKey ownKey = P256PrivateKey::fromScalar(opened.plaintext);
      // The entropy binds the scalar to this public key; a mismatch means a damaged file.
      if (ownKey.publicKey().x() != own->x || ownKey.publicKey().y() != own->y) return KeyStorageStatus::failure;
      Bytes shared = p256EcdhSharedSecret(ownKey, P256PublicKey::fromJwkCoordinates(peer->x, peer->y));
      // The platform hands the raw secret over least significant byte first.
      std::reverse(shared.begin(), shared.end());
      secret = std::move(shared);
      return KeyStorageStatus::success;
    } catch (const std::exception&) {
      return KeyStorageStatus::failure;
    }
  }

  // Takes ownership, so the key object is gone and its buffers wiped whatever status comes back. A
  // file that is no longer there gives badKeyset.
  KeyStorageStatus deleteKey(std::unique_ptr<KeyStorageKey> key) override {
    FileKey* doomed = key ? fileKey(*key) : nullptr;
    if (doomed == nullptr || doomed->kind == FileKey::Kind::publicOnly) return KeyStorageStatus::failure;
    // A created key that was never finalized has nothing on disk.
    if (doomed->kind == FileKey::Kind::created) return KeyStorageStatus::success;
    try {
      return removePrivateFile(doomed->file) ? KeyStorageStatus::success : KeyStorageStatus::badKeyset;
    } catch (const std::exception&) {
      return KeyStorageStatus::failure;
    }
  }

 private:
  // The hook is a reference into the storage as well, not a copy.
  const FileKeyStorage& storage_;
  DataProtection& protection_;
  SecureRandom& random_;
  const BeforeRenameHook& beforeRename_;
};

}  // namespace

// Existing key files depend on these exact bytes: any change here makes their scalars impossible
// to open. A valid key name holds no line feed, so it cannot run into the "public:" line.
std::string KeyFileEntropy(const std::string& name, ByteView x, ByteView y) {
  return "zelvane.runner.key-storage.private-key.v1\nkey-name:" + name + "\npublic:" + hexEncode(x) + hexEncode(y) +
         "\n";
}

// Touches no file; the folder is checked or made by openProvider. The protection and the random
// source are borrowed and must outlive the storage.
FileKeyStorage::FileKeyStorage(std::filesystem::path folder, DataProtection& protection, SecureRandom& random,
                               BeforeRenameHook beforeKeyFileRename)
    : folder_(std::move(folder)),
      protection_(protection),
      random_(random),
      beforeKeyFileRename_(std::move(beforeKeyFileRename)) {}

std::unique_ptr<KeyStorageProvider> FileKeyStorage::openProvider() {
  try {
    ensurePrivateFolder(folder_);
  } catch (const std::exception&) {
    return nullptr;
  }
  return std::make_unique<FileKeyStorageProvider>(*this, protection_, random_, beforeKeyFileRename_);
}

// Works on the name alone and does not look at the disk: "Key.A" gives "Key.A.key" in the folder,
// whether or not it exists.
std::optional<std::filesystem::path> FileKeyStorage::fileOf(const std::string& name) const {
  if (!isKeyName(name)) return std::nullopt;
  return folder_ / (name + ".key");
}

}  // namespace zelvane
