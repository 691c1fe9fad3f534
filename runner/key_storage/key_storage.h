// The platform's persisted key storage, as narrow as the recipient key needs
// it: persisted ECDH P-256 keys by name, created without overwriting and
// finalized, public-key blobs out and in, raw secret agreement, deletion.
// Every operation answers a status in the platform's terms; handles are
// freed by destroying them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/core/bytes.h"
#include "app/core/secure_random.h"

namespace zelvane {

enum class KeyStorageStatus {
  success,
  badKeyset,     // the key set does not exist
  notFound,      // the object was not found
  fileNotFound,  // the file behind it was not found
  exists,        // a key of that name exists already
  failure,       // any other failure
};

// An open key: a persisted one, one created but not yet finalized, or an
// imported public key.
class KeyStorageKey {
 public:
  virtual ~KeyStorageKey() = default;
};

// The magic of the platform's ECDH P-256 public-key blob ("ECK1",
// little-endian); the blob is magic, key length 32 (4 bytes, little-endian),
// X and Y (32 bytes each, big-endian): 72 bytes.
inline constexpr std::uint32_t ecdhP256PublicBlobMagic = 0x314B4345;
inline constexpr std::size_t p256PublicBlobLength = 72;

// 32-bit little-endian fields of the platform's blobs and of the runner's files.
void appendUint32LittleEndian(Bytes& out, std::uint32_t value);
std::uint32_t uint32LittleEndianAt(ByteView bytes, std::size_t offset);

// The blob of the coordinates (32 bytes each).
Bytes p256PublicBlob(ByteView x, ByteView y);

struct P256BlobCoordinates {
  Bytes x;
  Bytes y;
};
// The coordinates of a blob of at least 72 bytes with the magic and key
// length 32 (bytes 8 to 39 and 40 to 71), or std::nullopt.
std::optional<P256BlobCoordinates> p256PublicBlobCoordinates(ByteView blob);

// An open key storage provider of the current user.
class KeyStorageProvider {
 public:
  virtual ~KeyStorageProvider() = default;
  virtual KeyStorageStatus openKey(const std::string& name, std::unique_ptr<KeyStorageKey>& key) = 0;
  // A new ECDH P-256 key under `name`, never replacing one; it is persisted
  // only by finalizeKey.
  virtual KeyStorageStatus createPersistedKey(const std::string& name, std::unique_ptr<KeyStorageKey>& key) = 0;
  // The export policy of a created key before it is finalized; 0 means the
  // private part can never be exported.
  virtual KeyStorageStatus setExportPolicy(KeyStorageKey& key, std::uint32_t policy) = 0;
  virtual KeyStorageStatus finalizeKey(KeyStorageKey& key) = 0;
  // The public-key blob of a finalized key.
  virtual KeyStorageStatus exportPublicBlob(KeyStorageKey& key, Bytes& blob) = 0;
  // A public key from its blob; the point is validated.
  virtual KeyStorageStatus importPublicBlob(ByteView blob, std::unique_ptr<KeyStorageKey>& key) = 0;
  // The raw ECDH secret of the private key with the public key, handed over
  // as the platform hands it: least significant byte first.
  virtual KeyStorageStatus agreeRawSecret(KeyStorageKey& privateKey, KeyStorageKey& publicKey, Bytes& secret) = 0;
  // Deletes the key from the storage (a created key that is not finalized
  // just goes); the handle is freed either way.
  virtual KeyStorageStatus deleteKey(std::unique_ptr<KeyStorageKey> key) = 0;
};

// A fresh P-256 private scalar (the caller wipes it) and its public point:
// uniformly random, drawn again in the rare case that it is not below the
// group order.
Bytes freshP256Scalar(SecureRandom& random, Bytes& x, Bytes& y);

class KeyStorage {
 public:
  virtual ~KeyStorage() = default;
  // The provider, or null when it cannot be opened now.
  virtual std::unique_ptr<KeyStorageProvider> openProvider() = 0;
};

}  // namespace zelvane
