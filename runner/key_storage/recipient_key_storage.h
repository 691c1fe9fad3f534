// The device's P-256 recipient key for the Key Authority, one per device
// installation and device generation, persisted in the user's key storage
// under a name derived from its identity. The private part never leaves the
// storage: the operations give the public key and ECDH shared secrets.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/bytes.h"
#include "app/core/errors.h"
#include "runner/channels/key_channel_crypto.h"
#include "runner/key_storage/key_storage.h"

namespace zelvane {

struct RecipientIdentity {
  std::string ownerId;
  std::string deviceId;
  std::string clientInstallId;
  std::int64_t deviceGeneration = 0;
};

// A P-256 public key as a JWK: "EC", "P-256" and the 32-byte coordinates as
// 43 characters of unpadded base64url each.
struct RecipientPublicJwk {
  std::string kty;
  std::string crv;
  std::string x;
  std::string y;
  bool operator==(const RecipientPublicJwk&) const = default;
};

struct DerivedRecipientSecret {
  RecipientPublicJwk publicJwk;  // the recipient key's own public key
  Bytes sharedSecret;            // 32 bytes, big-endian x-coordinate of the shared point; the caller wipes it
};

// "readKey" found no key for the identity.
class Z7KeyAuthorityRecipientKeyMissingError : public ZelvaneException {
 public:
  Z7KeyAuthorityRecipientKeyMissingError() : ZelvaneException("The existing recipient key does not exist.") {}
};

inline constexpr char recipientKeyNamePrefix[] = "Zelvane.Z7.KeyAuthorityRecipient.";

// Throws std::invalid_argument("invalid recipient identity") unless the three
// identifiers are canonical (in this order) and the generation is at least 1.
void ValidateRecipientIdentity(const RecipientIdentity& identity);

// The five LF-terminated lines that name an identity:
// "zelvane.z7.key-authority-recipient.p256.v1", "owner:<id>", "device:<id>",
// "client-install:<id>", "device-generation:<decimal>".
std::string RecipientKeyTranscript(const RecipientIdentity& identity);

// The prefix followed by the SHA-256 of the transcript in 64 lowercase hex digits.
std::string RecipientKeyName(KeyChannelCrypto& crypto, const RecipientIdentity& identity);

// The five operations of the recipient channel. Failures are exceptions whose
// text is the reason ("invalid recipient identity", "CNG provider
// unavailable", ...); only ReadRecipientKey raises the missing-key class.
class RecipientKeyStorage {
 public:
  RecipientKeyStorage(KeyStorage& storage, KeyChannelCrypto& crypto) : storage_(storage), crypto_(crypto) {}

  bool IsRecipientStoreAvailable();
  // The existing key's public key, or that of a key created now; an existing
  // key is never replaced.
  RecipientPublicJwk EnsureRecipientKey(const RecipientIdentity& identity);
  RecipientPublicJwk ReadRecipientKey(const RecipientIdentity& identity);
  // Never creates a key.
  DerivedRecipientSecret DeriveRecipientSecret(const RecipientIdentity& identity, const RecipientPublicJwk& peer);
  // True when a key was deleted, false when there was none.
  bool DeleteRecipientKey(const RecipientIdentity& identity);

 private:
  struct Opened;
  Opened open(const RecipientIdentity& identity);

  KeyStorage& storage_;
  KeyChannelCrypto& crypto_;
};

}  // namespace zelvane
