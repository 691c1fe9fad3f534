/*
 * Turns a recipient identity into a fixed key name and runs the key operations on the provider
 * under that name. Every operation that takes an identity starts with `open`, which validates it,
 * opens a provider and computes the name. Provider statuses become exceptions with fixed reason
 * texts, apart from the few that mean a key is absent. Public keys travel as blobs to and from the
 * provider and as JWKs to and from the caller.
 */
#include "runner/key_storage/recipient_key_storage.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "app/core/crypto/secure_memory.h"
#include "app/core/hex.h"
#include "runner/channels/key_channel_codecs.h"

namespace zelvane {

namespace {

// The public key of an open key of the storage, from its exported blob.
RecipientPublicJwk ExportRecipientPublicJwk(KeyStorageProvider& provider, KeyStorageKey& key) {
  Bytes blob;
  WipeOnExit wipeBlob(blob);
  if (provider.exportPublicBlob(key, blob) != KeyStorageStatus::success) {
    throw std::runtime_error("CNG public export failed");
  }
  std::optional<P256BlobCoordinates> coordinates = p256PublicBlobCoordinates(blob);
  // A blob that cannot be parsed gives the same reason as a failed export, so callers see one kind
  // of failure.
  if (!coordinates) throw std::runtime_error("CNG public export failed");
  WipeOnExit wipeX(coordinates->x);
  WipeOnExit wipeY(coordinates->y);
  return RecipientPublicJwk{"EC", "P-256", Base64UrlEncode(coordinates->x), Base64UrlEncode(coordinates->y)};
}

// The peer's public key imported into the provider: "EC", "P-256" and two
// canonical coordinates, checked as a point by the platform.
std::unique_ptr<KeyStorageKey> ImportPeerPublicKey(KeyStorageProvider& provider, const RecipientPublicJwk& peer) {
  // A wrong type or curve is an invalid_argument, while a refusal by the provider, such as for a
  // point off the curve, is a runtime_error.
  if (peer.kty != "EC" || peer.crv != "P-256") throw std::invalid_argument("invalid peer key");
  Bytes x = DecodeJwkCoordinate(peer.x);
  WipeOnExit wipeX(x);
  Bytes y = DecodeJwkCoordinate(peer.y);
  WipeOnExit wipeY(y);
  Bytes blob = p256PublicBlob(x, y);
  WipeOnExit wipeBlob(blob);
  // The copies are wiped as soon as the blob holds them; the guards above cover the exits by
  // exception.
  wipeBytes(x);
  wipeBytes(y);
  std::unique_ptr<KeyStorageKey> imported;
  const KeyStorageStatus status = provider.importPublicBlob(blob, imported);
  wipeBytes(blob);
  if (status != KeyStorageStatus::success || !imported) throw std::runtime_error("CNG peer import failed");
  return imported;
}

// The 32-byte secret of the recipient's private key with the peer's public
// key, in the usual big-endian order.
Bytes AgreeRawSecret(KeyStorageProvider& provider, KeyStorageKey& own, KeyStorageKey& peer) {
  Bytes secret;
  // The length is checked before the reversal, and a secret of 31 bytes is refused, not padded.
  if (provider.agreeRawSecret(own, peer, secret) != KeyStorageStatus::success || secret.size() != 32) {
    wipeBytes(secret);
    throw std::runtime_error("CNG key agreement failed");
  }
  // The platform hands the raw secret over least significant byte first.
  std::reverse(secret.begin(), secret.end());
  return secret;
}

}  // namespace

// The operations declare this before their key handles, so the handles are freed first and the
// provider last.
struct RecipientKeyStorage::Opened {
  std::unique_ptr<KeyStorageProvider> provider;
  std::string name;
};

void ValidateRecipientIdentity(const RecipientIdentity& identity) {
  // The generation defaults to 0, so an identity where it was never set is refused here.
  if (!IsCanonicalUuid(identity.ownerId) || !IsCanonicalUuid(identity.deviceId) ||
      !IsCanonicalUuid(identity.clientInstallId) || identity.deviceGeneration < 1) {
    throw std::invalid_argument("invalid recipient identity");
  }
}

// These bytes decide the key's name: changing any of them, even a line end, gives another digest,
// and keys already persisted would no longer be found. Nothing is validated here; `open` does that
// beforehand.
std::string RecipientKeyTranscript(const RecipientIdentity& identity) {
  return "zelvane.z7.key-authority-recipient.p256.v1\nowner:" + identity.ownerId + "\ndevice:" + identity.deviceId +
         "\nclient-install:" + identity.clientInstallId +
         "\ndevice-generation:" + std::to_string(identity.deviceGeneration) + "\n";
}

std::string RecipientKeyName(KeyChannelCrypto& crypto, const RecipientIdentity& identity) {
  Bytes digest = Sha256(crypto, RecipientKeyTranscript(identity));
  WipeOnExit wipeDigest(digest);
  return recipientKeyNamePrefix + hexEncode(digest);
}

// The identity is checked first, so an invalid one is reported as such even when no provider can
// be opened.
RecipientKeyStorage::Opened RecipientKeyStorage::open(const RecipientIdentity& identity) {
  ValidateRecipientIdentity(identity);
  Opened opened;
  opened.provider = storage_.openProvider();
  if (!opened.provider) throw std::runtime_error("CNG provider unavailable");
  opened.name = RecipientKeyName(crypto_, identity);
  return opened;
}

// The provider is opened only as a probe and freed at once, so the answer holds just for this
// moment.
bool RecipientKeyStorage::IsRecipientStoreAvailable() { return storage_.openProvider() != nullptr; }

RecipientPublicJwk RecipientKeyStorage::EnsureRecipientKey(const RecipientIdentity& identity) {
  Opened opened = open(identity);
  KeyStorageProvider& provider = *opened.provider;
  std::unique_ptr<KeyStorageKey> key;
  if (provider.openKey(opened.name, key) == KeyStorageStatus::success && key) {
    // If this export fails, the key stays in the storage, because this call did not create it.
    return ExportRecipientPublicJwk(provider, *key);
  }
  // Whatever kept the key from opening, a new one is made under the name;
  // the creation never replaces a key that exists after all.
  key.reset();
  // A key that appears between the failed opening and this call gives `exists`, and so this error;
  // a later call can then open it.
  if (provider.createPersistedKey(opened.name, key) != KeyStorageStatus::success || !key) {
    throw std::runtime_error("CNG key creation failed");
  }
  // The policy can be set only before finalizing. If setting it fails, finalizeKey is not reached,
  // so no key is persisted without the policy.
  if (provider.setExportPolicy(*key, 0) != KeyStorageStatus::success ||
      provider.finalizeKey(*key) != KeyStorageStatus::success) {
    // The status of this cleanup is ignored, so the caller gets the reason of the first failure.
    provider.deleteKey(std::move(key));
    throw std::runtime_error("CNG key finalization failed");
  }
  try {
    return ExportRecipientPublicJwk(provider, *key);
  } catch (...) {
    // The store is left as it was before the call: the key made in it goes again.
    provider.deleteKey(std::move(key));
    throw;
  }
}

RecipientPublicJwk RecipientKeyStorage::ReadRecipientKey(const RecipientIdentity& identity) {
  Opened opened = open(identity);
  std::unique_ptr<KeyStorageKey> key;
  const KeyStorageStatus status = opened.provider->openKey(opened.name, key);
  // Only `badKeyset` counts as a missing key here. `notFound` and `fileNotFound` give the lookup
  // failure below, whereas DeleteRecipientKey takes all three as absent.
  if (status == KeyStorageStatus::badKeyset) throw Z7KeyAuthorityRecipientKeyMissingError();
  if (status != KeyStorageStatus::success || !key) throw std::runtime_error("CNG recipient key lookup failed");
  return ExportRecipientPublicJwk(*opened.provider, *key);
}

DerivedRecipientSecret RecipientKeyStorage::DeriveRecipientSecret(const RecipientIdentity& identity,
                                                                  const RecipientPublicJwk& peer) {
  Opened opened = open(identity);
  KeyStorageProvider& provider = *opened.provider;
  std::unique_ptr<KeyStorageKey> own;
  if (provider.openKey(opened.name, own) != KeyStorageStatus::success || !own) {
    throw std::runtime_error("CNG key missing");
  }
  // The own key is opened first, so a missing key is reported before any fault in the peer's key.
  std::unique_ptr<KeyStorageKey> peerKey = ImportPeerPublicKey(provider, peer);
  DerivedRecipientSecret derived;
  derived.publicJwk = ExportRecipientPublicJwk(provider, *own);
  // The secret is made last, so no later step can throw and leave it behind unwiped.
  derived.sharedSecret = AgreeRawSecret(provider, *own, *peerKey);
  return derived;
}

bool RecipientKeyStorage::DeleteRecipientKey(const RecipientIdentity& identity) {
  Opened opened = open(identity);
  std::unique_ptr<KeyStorageKey> key;
  const KeyStorageStatus status = opened.provider->openKey(opened.name, key);
  if (status == KeyStorageStatus::badKeyset || status == KeyStorageStatus::notFound ||
      status == KeyStorageStatus::fileNotFound) {
    return false;
  }
  if (status != KeyStorageStatus::success || !key) throw std::runtime_error("CNG key lookup failed");
  // The handle is given up here whatever the outcome. Once the key has opened, every status but
  // success is an error, even `badKeyset` for a key that vanished in between.
  if (opened.provider->deleteKey(std::move(key)) != KeyStorageStatus::success) {
    throw std::runtime_error("CNG key deletion failed");
  }
  return true;
}

}  // namespace zelvane
