/*
 * Keeps P-256 keys in a map and does real curve arithmetic on them, so callers can be tested
 * without the platform's storage. Storage, providers and key handles share one State. Each
 * provider operation first passes through `enter`, which logs the step and may answer an injected
 * status before anything else happens. A new scalar lives in its handle until finalizeKey copies
 * it into the map, and agreeRawSecret later reads it from there by name. Nothing is locked, so one
 * thread at a time may use it.
 */
#include "runner/key_storage/key_storage_fake.h"

#include <algorithm>

#include "app/core/crypto/p256.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/secure_random.h"

namespace zelvane {

// Held through shared_ptr by the storage, its providers and their handles, so whichever is
// destroyed last still finds the counter it lowers.
struct FakeKeyStorage::State {
  struct Entry {
    Bytes scalar;
    Bytes x;
    Bytes y;
    std::uint32_t exportPolicy = 0;
  };
  std::map<std::string, Entry> keys;
  std::map<KeyStorageStep, KeyStorageStatus> failures;
  std::optional<Bytes> exportedBlob;
  std::optional<std::size_t> secretLength;
  std::vector<KeyStorageStep> calls;
  // The constructors and destructors of FakeKey and FakeProvider keep this count, so a handle that
  // is never freed leaves it above zero.
  int openObjects = 0;

  // The status the step answers now: an injected failure or success.
  KeyStorageStatus enter(KeyStorageStep step) {
    // Logged before the failure lookup, so steps that were made to fail appear in the log too.
    calls.push_back(step);
    auto it = failures.find(step);
    return it == failures.end() ? KeyStorageStatus::success : it->second;
  }
};

namespace {

using State = FakeKeyStorage::State;

class FakeKey final : public KeyStorageKey {
 public:
  explicit FakeKey(std::shared_ptr<State> state) : state_(std::move(state)) { ++state_->openObjects; }
  ~FakeKey() override {
    --state_->openObjects;
    wipeBytes(scalar);
  }
  // A handle is `created` until finalizeKey turns it `persisted`; openKey gives `persisted` at
  // once and importPublicBlob gives `publicOnly`. The operations refuse a handle of the wrong kind
  // with `failure`.
  enum class Kind { created, persisted, publicOnly } kind = Kind::created;
  std::string name;
  Bytes scalar;  // a created key only
  Bytes x;
  Bytes y;
  // A key finalized without setExportPolicy stores this value, which lets exportPolicyOf tell it
  // from a key whose policy was set to 0.
  std::uint32_t exportPolicy = 0xffffffff;  // not set

 private:
  std::shared_ptr<State> state_;
};

// Null for a key of another implementation, which the callers answer with `failure`.
FakeKey* fakeKey(KeyStorageKey& key) { return dynamic_cast<FakeKey*>(&key); }

class FakeProvider final : public KeyStorageProvider {
 public:
  explicit FakeProvider(std::shared_ptr<State> state) : state_(std::move(state)) { ++state_->openObjects; }
  ~FakeProvider() override { --state_->openObjects; }

  KeyStorageStatus openKey(const std::string& name, std::unique_ptr<KeyStorageKey>& key) override {
    if (auto status = state_->enter(KeyStorageStep::openKey); status != KeyStorageStatus::success) return status;
    auto it = state_->keys.find(name);
    if (it == state_->keys.end()) return KeyStorageStatus::badKeyset;
    // The opened handle gets the name and public coordinates only; the scalar stays in the map.
    auto opened = std::make_unique<FakeKey>(state_);
    opened->kind = FakeKey::Kind::persisted;
    opened->name = name;
    opened->x = it->second.x;
    opened->y = it->second.y;
    key = std::move(opened);
    return KeyStorageStatus::success;
  }

  KeyStorageStatus createPersistedKey(const std::string& name, std::unique_ptr<KeyStorageKey>& key) override {
    if (auto status = state_->enter(KeyStorageStep::createPersistedKey); status != KeyStorageStatus::success) {
      return status;
    }
    // Only finalized keys are in the map, so two unfinalized handles may carry the same name. The
    // same check in finalizeKey then lets the first one win.
    if (state_->keys.count(name) != 0) return KeyStorageStatus::exists;
    // The key differs from run to run; importPrivateKey is the way to a known one.
    SystemSecureRandom random;
    auto created = std::make_unique<FakeKey>(state_);
    created->name = name;
    created->scalar = freshP256Scalar(random, created->x, created->y);
    key = std::move(created);
    return KeyStorageStatus::success;
  }

  KeyStorageStatus setExportPolicy(KeyStorageKey& key, std::uint32_t policy) override {
    if (auto status = state_->enter(KeyStorageStep::setExportPolicy); status != KeyStorageStatus::success) {
      return status;
    }
    FakeKey* created = fakeKey(key);
    if (created == nullptr || created->kind != FakeKey::Kind::created) return KeyStorageStatus::failure;
    created->exportPolicy = policy;
    return KeyStorageStatus::success;
  }

  KeyStorageStatus finalizeKey(KeyStorageKey& key) override {
    if (auto status = state_->enter(KeyStorageStep::finalizeKey); status != KeyStorageStatus::success) return status;
    FakeKey* created = fakeKey(key);
    if (created == nullptr || created->kind != FakeKey::Kind::created) return KeyStorageStatus::failure;
    if (state_->keys.count(created->name) != 0) return KeyStorageStatus::exists;
    // The entry takes its own copy of the scalar, so the handle's copy can be wiped below. As the
    // kind changes as well, a second finalizeKey or a late setExportPolicy on this handle answers
    // `failure`.
    state_->keys[created->name] = State::Entry{created->scalar, created->x, created->y, created->exportPolicy};
    created->kind = FakeKey::Kind::persisted;
    wipeBytes(created->scalar);
    return KeyStorageStatus::success;
  }

  KeyStorageStatus exportPublicBlob(KeyStorageKey& key, Bytes& blob) override {
    if (auto status = state_->enter(KeyStorageStep::exportPublicBlob); status != KeyStorageStatus::success) {
      return status;
    }
    FakeKey* persisted = fakeKey(key);
    if (persisted == nullptr || persisted->kind != FakeKey::Kind::persisted) return KeyStorageStatus::failure;
    blob = state_->exportedBlob ? *state_->exportedBlob : p256PublicBlob(persisted->x, persisted->y);
    return KeyStorageStatus::success;
  }

  KeyStorageStatus importPublicBlob(ByteView blob, std::unique_ptr<KeyStorageKey>& key) override {
    if (auto status = state_->enter(KeyStorageStep::importPublicBlob); status != KeyStorageStatus::success) {
      return status;
    }
    auto coordinates = p256PublicBlobCoordinates(blob);
    // The parser accepts longer blobs, so the exact size is demanded here: 73 bytes with a good
    // header parse but are still refused.
    if (blob.size() != p256PublicBlobLength || !coordinates) return KeyStorageStatus::failure;
    // The key built here is dropped. The call serves only to validate the point, and its exception
    // becomes a status.
    try {
      (void)P256PublicKey::fromJwkCoordinates(coordinates->x, coordinates->y);
    } catch (const std::exception&) {
      return KeyStorageStatus::failure;
    }
    auto imported = std::make_unique<FakeKey>(state_);
    imported->kind = FakeKey::Kind::publicOnly;
    imported->x = coordinates->x;
    imported->y = coordinates->y;
    key = std::move(imported);
    return KeyStorageStatus::success;
  }

  KeyStorageStatus agreeRawSecret(KeyStorageKey& privateKey, KeyStorageKey& publicKey, Bytes& secret) override {
    if (auto status = state_->enter(KeyStorageStep::agreeRawSecret); status != KeyStorageStatus::success) {
      return status;
    }
    FakeKey* own = fakeKey(privateKey);
    FakeKey* peer = fakeKey(publicKey);
    // The name is looked up again because the key may have been deleted through another handle
    // since this one was opened. It also keeps `at` below from throwing.
    if (own == nullptr || peer == nullptr || own->kind != FakeKey::Kind::persisted ||
        peer->kind != FakeKey::Kind::publicOnly || state_->keys.count(own->name) == 0) {
      return KeyStorageStatus::failure;
    }
    const auto ownKey = P256PrivateKey::fromScalar(state_->keys.at(own->name).scalar);
    secret = p256EcdhSharedSecret(ownKey, P256PublicKey::fromJwkCoordinates(peer->x, peer->y));
    std::reverse(secret.begin(), secret.end());
    // The resize follows the reversal, so it works on the most significant end: length 31 drops
    // the most significant byte, and 33 adds a zero after it.
    if (state_->secretLength) secret.resize(*state_->secretLength, 0);
    return KeyStorageStatus::success;
  }

  // The handle is taken by value, so it is freed on every path, an injected failure included. A
  // created key was never put in the map, so there is nothing to erase for it.
  KeyStorageStatus deleteKey(std::unique_ptr<KeyStorageKey> key) override {
    if (auto status = state_->enter(KeyStorageStep::deleteKey); status != KeyStorageStatus::success) return status;
    FakeKey* doomed = key ? fakeKey(*key) : nullptr;
    if (doomed == nullptr || doomed->kind == FakeKey::Kind::publicOnly) return KeyStorageStatus::failure;
    if (doomed->kind == FakeKey::Kind::created) return KeyStorageStatus::success;
    return state_->keys.erase(doomed->name) == 1 ? KeyStorageStatus::success : KeyStorageStatus::badKeyset;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

FakeKeyStorage::FakeKeyStorage() : state_(std::make_shared<State>()) {}

FakeKeyStorage::~FakeKeyStorage() {
  // A provider still open can keep the State alive after this, so the scalars are wiped here
  // without waiting for its end.
  for (auto& [name, entry] : state_->keys) wipeBytes(entry.scalar);
}

std::unique_ptr<KeyStorageProvider> FakeKeyStorage::openProvider() {
  // Whatever status was injected, the caller sees just a null provider.
  if (state_->enter(KeyStorageStep::openProvider) != KeyStorageStatus::success) return nullptr;
  return std::make_unique<FakeProvider>(state_);
}

// One status is kept per step, so a second call for the same step replaces the first.
void FakeKeyStorage::failAt(KeyStorageStep step, KeyStorageStatus status) { state_->failures[step] = status; }

void FakeKeyStorage::clearFailures() { state_->failures.clear(); }

void FakeKeyStorage::overrideExportedBlob(std::optional<Bytes> blob) { state_->exportedBlob = std::move(blob); }

void FakeKeyStorage::overrideSecretLength(std::optional<std::size_t> length) { state_->secretLength = length; }

// Goes straight to the map: no step is logged, injected failures do not apply, and a key of the
// same name is replaced. The public key is computed first, so a scalar refused with an exception
// leaves the map unchanged.
void FakeKeyStorage::importPrivateKey(const std::string& name, ByteView scalar) {
  const auto key = P256PrivateKey::fromScalar(scalar);
  state_->keys[name] = State::Entry{Bytes(scalar.begin(), scalar.end()), key.publicKey().x(), key.publicKey().y(), 0};
}

bool FakeKeyStorage::hasKey(const std::string& name) const { return state_->keys.count(name) != 0; }

std::vector<std::string> FakeKeyStorage::keyNames() const {
  std::vector<std::string> names;
  // The map is ordered by name, so the names come out sorted, not in order of creation.
  for (const auto& [name, entry] : state_->keys) names.push_back(name);
  return names;
}

// Throws std::out_of_range when no finalized key has the name.
std::uint32_t FakeKeyStorage::exportPolicyOf(const std::string& name) const {
  return state_->keys.at(name).exportPolicy;
}

int FakeKeyStorage::openObjects() const { return state_->openObjects; }

// The reference is to the live log, which grows with later steps and is emptied by clearCalls;
// copy it to keep a snapshot.
const std::vector<KeyStorageStep>& FakeKeyStorage::calls() const { return state_->calls; }

void FakeKeyStorage::clearCalls() { state_->calls.clear(); }

}  // namespace zelvane
