/*
 * Stores each user's vault keys in secure storage: one legacy K_vault, and Z7 package keys
 * recorded both by package reference and by key id. Z7 entry points run their work inside
 * closureFence_, and the methods named Locked expect that lock to be held already. A write by key
 * id with a session check is staged behind a pending marker, which makes the key count as absent
 * until it has been read back. Purging an account fences it first, waits for running writes, then
 * deletes. Key bytes and their text forms are wiped on success and failure paths alike.
 */
#include "app/vault_crypto/secure_vault_key_store.h"

#include <exception>

#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/storage/user_scoped_storage.h"
#include "app/vault_crypto/vault_text.h"

namespace zelvane {
namespace {

constexpr char kPurged[] = "Z7 package-key store was purged for account closure.";
constexpr char kInvalidRecord[] = "Stored Z7 package key is invalid.";
constexpr char kImmutable[] = "Immutable Z7 package key cannot be replaced.";

// Overwrites the characters in place and keeps the length. It must run before the string is freed
// or reassigned, since afterwards the old buffer is out of reach.
void wipeText(std::string& text) {
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
}

void wipeText(std::optional<std::string>& text) {
  if (text) wipeText(*text);
}

// The trimmed copy of a stored text, without the unwiped temporary copy that
// value_or would make.
std::string trimmedStoredText(const std::optional<std::string>& stored) {
  return stored ? trimVaultText(*stored) : std::string();
}

// Storage keys carry this digest in place of the reference or key id, so a lookup needs the exact
// text and entry names do not spell it out.
std::string digestOf(std::string_view text) { return zelvaneBodySha256Base64Url(bytesView(text)); }

// The callback reports a lost session by throwing. An empty callback means the caller asked for no
// check, and then this does nothing.
void guard(const SecureVaultKeyStore::RequireCurrentSession& requireCurrentSession) {
  if (requireCurrentSession) requireCurrentSession();
}

void requireZ7KeyId(std::string_view id, const char* name) {
  if (!isZ7PackageKeyId(id)) throw ArgumentError(name, "Z7 package key id is invalid.", std::string(id));
}

void requireZ7Reference(std::string_view reference) {
  if (!isZ7VaultPackageReference(reference)) {
    throw ArgumentError("packageReference", "Z7 package reference is invalid.", std::string(reference));
  }
}

// The K_vault entry's bytes: base64url or standard base64, padding optional.
Bytes decodeVaultKeyText(const std::string& text) {
  // Works on a copy because the alphabet is rewritten: "+" becomes "-" and "/" becomes "_", so one
  // decoder handles both forms. The copy holds the key too and is wiped before the result is
  // looked at.
  std::string normalized = text;
  for (char& c : normalized) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  auto decoded = base64DecodeLenient(normalized);
  wipeText(normalized);
  if (!decoded) throw FormatException("Stored vault key is not base64url.");
  if (decoded->size() != kVaultLocalPackageKeyLength) {
    wipeBytes(*decoded);
    throw StateError("Stored vault key is invalid.");
  }
  return std::move(*decoded);
}

// A K_pack record: {"version":1,["packageReference":…,]"keyId":…,"keyBase64Url":…}.
// Every value is an ASCII token, so the text needs no escaping.
std::string recordText(const std::optional<std::string>& packageReference, std::string_view keyId,
                       const std::string& keyText) {
  std::string text;
  // The reserve keeps the key text from being left behind in an outgrown buffer. The fixed parts
  // take 64 characters with a reference and 42 without, so 96 plus the variable lengths is enough
  // and the appends do not reallocate.
  text.reserve(96 + keyId.size() + keyText.size() + (packageReference ? packageReference->size() : 0));
  text += R"({"version":1,)";
  if (packageReference) text += R"("packageReference":")" + *packageReference + R"(",)";
  text += R"("keyId":")";
  text += keyId;
  text += R"(","keyBase64Url":")";
  text += keyText;
  text += R"("})";
  return text;
}

// The key bytes and id of a stored record, checked against what was asked
// for (rules 1-6); any violation is StateError "Stored Z7 package key is
// invalid.". Wipes what it decoded on every path.
struct CheckedRecord {
  Bytes bytes;
  std::string keyId;
};

// Exactly one of packageReference and packageKeyId is expected. The first selects the record form
// with a reference; without it packageKeyId is dereferenced, so it must be set.
CheckedRecord checkRecord(const std::string& text, const std::optional<std::string>& packageReference,
                          const std::optional<std::string>& packageKeyId) {
  std::optional<Json> document = tryParseJson(text);
  // The parsed document holds its own copy of the key text. A destructor wipes it, which covers
  // every throw below as well as the normal return.
  struct WipeKeyText {
    std::optional<Json>& document;
    ~WipeKeyText() {
      if (document && document->is_object()) {
        auto it = document->find("keyBase64Url");
        if (it != document->end() && it->is_string()) wipeText(it->get_ref<std::string&>());
      }
    }
  } wipe{document};
  const auto invalid = []() { return StateError(kInvalidRecord); };
  if (!document || !document->is_object()) throw invalid();
  const bool byReference = packageReference.has_value();
  // The key set must match exactly, so an extra field or a reference in a by-id record makes the
  // record invalid instead of being ignored.
  const bool keys = byReference ? hasExactKeys(*document, {"version", "packageReference", "keyId", "keyBase64Url"})
                                : hasExactKeys(*document, {"version", "keyId", "keyBase64Url"});
  if (!keys) throw invalid();
  const Json& version = (*document)["version"];
  if (!isJsonInteger(version) || version.get<std::int64_t>() != 1) throw invalid();
  const Json& keyId = (*document)["keyId"];
  if (!keyId.is_string()) throw invalid();
  if (byReference) {
    const Json& reference = (*document)["packageReference"];
    if (!reference.is_string() || reference.get_ref<const std::string&>() != *packageReference) throw invalid();
  } else if (keyId.get_ref<const std::string&>() != *packageKeyId) {
    throw invalid();
  }
  const Json& keyText = (*document)["keyBase64Url"];
  if (!keyText.is_string()) throw invalid();
  // Decoding is canonical here, unlike the lenient decoding of K_vault, because these records are
  // written by recordText in a single form.
  auto bytes = base64UrlDecodeCanonical(keyText.get_ref<const std::string&>());
  if (!bytes || bytes->size() != kVaultLocalPackageKeyLength) {
    if (bytes) wipeBytes(*bytes);
    throw invalid();
  }
  CheckedRecord record{std::move(*bytes), keyId.get<std::string>()};
  // The id is recomputed from the bytes, so a record whose key and id do not belong together is
  // rejected even when the id is the one asked for.
  if (record.keyId != z7PackageKeyIdOf(record.bytes)) {
    wipeBytes(record.bytes);
    throw invalid();
  }
  return record;
}

// The key of a checked record; the record's bytes are wiped.
VaultLocalPackageKey keyOf(CheckedRecord& record) {
  try {
    auto key = VaultLocalPackageKey::fromBytes(record.bytes, record.keyId);
    wipeBytes(record.bytes);
    return key;
  } catch (...) {
    wipeBytes(record.bytes);
    throw;
  }
}

}  // namespace

std::string vaultKeyIdOf(ByteView keyBytes) {
  // The SHA-256 digest has 32 bytes, which gives 43 unpadded base64url characters; the first 22
  // are kept, about 132 bits, behind the prefix.
  return std::string(kVaultKeyIdPrefix) + base64UrlEncodeUnpadded(sha256(keyBytes)).substr(0, 22);
}

// The store keeps references to its three arguments, so they must outlive it. The closure fence
// works on the same secure storage as the keys.
SecureVaultKeyStore::SecureVaultKeyStore(ZelvaneSecureStorage& storage, PreferencesStore& preferences,
                                         SecureRandom& random)
    : storage_(storage), preferences_(preferences), random_(random), closureFence_(storage) {}

std::string SecureVaultKeyStore::z7Key(std::string_view userId, std::string_view rest) const {
  // The callers pass a rest that begins with a dot: "." for references, ".byKeyId." and
  // ".pendingByKeyId." for the others. purgeLocked depends on this, since it finds the user's Z7
  // entries by the shared prefix.
  return zelvaneUserScopedStorageKey(userId, std::string(kZ7PackageKeyStorageKey) + std::string(rest));
}

std::string SecureVaultKeyStore::byReferenceKey(std::string_view userId, std::string_view packageReference) const {
  return z7Key(userId, "." + digestOf(packageReference));
}

std::string SecureVaultKeyStore::byKeyIdKey(std::string_view userId, std::string_view packageKeyId) const {
  return z7Key(userId, ".byKeyId." + digestOf(packageKeyId));
}

std::string SecureVaultKeyStore::pendingKey(std::string_view userId, std::string_view packageKeyId) const {
  return z7Key(userId, ".pendingByKeyId." + digestOf(packageKeyId));
}

VaultLocalPackageKey SecureVaultKeyStore::generateVaultLocalPackageKey() {
  Bytes drawn = random_.bytes(kVaultLocalPackageKeyLength);
  std::string text = base64UrlEncodeUnpadded(drawn);
  wipeBytes(drawn);
  // The key is built from the decoded text form, the form in which storeVaultKeyText saves it, and
  // the drawn bytes are wiped beforehand.
  auto bytes = base64UrlDecodeCanonical(text);
  wipeText(text);
  try {
    auto key = VaultLocalPackageKey::fromBytes(*bytes, vaultKeyIdOf(*bytes));
    wipeBytes(*bytes);
    return key;
  } catch (...) {
    wipeBytes(*bytes);
    throw;
  }
}

VaultLocalPackageKey SecureVaultKeyStore::generateZ7PackageKey() {
  Bytes bytes = random_.bytes(kVaultLocalPackageKeyLength);
  // The wipe runs after the return value has been built from the bytes, and also when building it
  // throws.
  WipeOnExit wipe(bytes);
  return VaultLocalPackageKey::fromBytes(bytes, z7PackageKeyIdOf(bytes));
}

// ---- Legacy K_vault

QCoro::Task<std::optional<VaultLocalPackageKey>> SecureVaultKeyStore::readPackageKey(std::string userId) {
  const auto options = ZelvaneSecureStorageOptions::forUser(userId);
  std::optional<std::string> stored =
      co_await storage_.read(zelvaneUserScopedStorageKey(userId, kVaultKeyStorageKey), options);
  std::string text = trimmedStoredText(stored);
  wipeText(stored);
  // An empty or blank entry counts as no key and leads to the older entry that is not scoped to a
  // user.
  if (text.empty()) co_return co_await migrateLegacyPackageKey(userId);
  Bytes bytes;
  try {
    bytes = decodeVaultKeyText(text);
  } catch (...) {
    wipeText(text);
    throw;
  }
  wipeText(text);
  const std::string idKey = zelvaneUserScopedStorageKey(userId, kVaultKeyIdPreferenceKey);
  std::string keyId = trimVaultText(preferences_.getString(idKey).value_or(""));
  // The id lives in preferences, apart from the key. When it is missing it is derived from the
  // bytes and saved, and createPackageKey relies on this because it stores the key text alone.
  if (keyId.empty()) {
    keyId = vaultKeyIdOf(bytes);
    preferences_.setString(idKey, keyId);
  }
  std::optional<VaultLocalPackageKey> key;
  try {
    key.emplace(VaultLocalPackageKey::fromBytes(bytes, keyId));
  } catch (...) {
    wipeBytes(bytes);
    throw;
  }
  wipeBytes(bytes);
  co_return key;
}

QCoro::Task<std::optional<VaultLocalPackageKey>> SecureVaultKeyStore::migrateLegacyPackageKey(std::string userId) {
  std::optional<std::string> stored = co_await storage_.read(std::string(kVaultKeyStorageKey));
  std::string text = trimmedStoredText(stored);
  wipeText(stored);
  if (text.empty()) co_return std::nullopt;
  const std::string owner =
      trimVaultText(preferences_.getString(std::string(kLegacySessionUserIdPreferenceKey)).value_or(""));
  // The unscoped entry does not say whose key it is, so the legacy session's user id decides. For
  // a different user, or with no recorded owner, the entry is left where it is and the caller sees
  // no key.
  if (owner.empty() || owner != trimVaultText(userId)) {
    wipeText(text);
    co_return std::nullopt;
  }
  Bytes bytes;
  try {
    bytes = decodeVaultKeyText(text);
  } catch (...) {
    wipeText(text);
    throw;
  }
  wipeText(text);
  std::string keyId = trimVaultText(preferences_.getString(std::string(kVaultKeyIdPreferenceKey)).value_or(""));
  if (keyId.empty()) keyId = vaultKeyIdOf(bytes);
  std::optional<VaultLocalPackageKey> key;
  try {
    key.emplace(VaultLocalPackageKey::fromBytes(bytes, keyId));
  } catch (...) {
    wipeBytes(bytes);
    throw;
  }
  wipeBytes(bytes);
  // The scoped copy is written before the unscoped one is removed. If the work stops in between,
  // both exist and the next read finds the scoped one first; the reverse order could lose the key.
  co_await writePackageKey(*key, userId);
  co_await storage_.remove(std::string(kVaultKeyStorageKey));
  preferences_.remove(std::string(kVaultKeyIdPreferenceKey));
  co_return key;
}

QCoro::Task<void> SecureVaultKeyStore::writePackageKey(const VaultLocalPackageKey& key, std::string userId) {
  co_await storeVaultKeyText(userId, key.copyBytes());
  preferences_.setString(zelvaneUserScopedStorageKey(userId, kVaultKeyIdPreferenceKey), key.keyId());
}

QCoro::Task<VaultLocalPackageKey> SecureVaultKeyStore::readOrCreatePackageKey(std::string userId) {
  std::optional<VaultLocalPackageKey> existing = co_await readPackageKey(userId);
  if (existing) co_return std::move(*existing);
  // One creation per user at a time: a second caller waits for the first
  // instead of storing a second K_vault over it.
  const std::function<QCoro::Task<void>()> create = [this, userId] { return createPackageKey(userId); };
  // The slot is the normalized user id, so two spellings that normalize alike share one creation.
  // The function object is a local of this coroutine and lives until the join has finished.
  co_await joinCreation(vaultKeyCreations_, zelvaneNormalizeUserId(userId), create);
  // Reading back gives every joined caller the stored key, whoever created it, and fills in the
  // missing key id.
  std::optional<VaultLocalPackageKey> created = co_await readPackageKey(userId);
  if (!created) throw StateError("Vault key was not persisted.");
  co_return std::move(*created);
}

QCoro::Task<void> SecureVaultKeyStore::joinCreation(std::map<std::string, SharedTask<void>>& creations,
                                                    std::string slot, std::function<QCoro::Task<void>()> start) {
  auto running = creations.find(slot);
  // There is no co_await between the lookup and the insertion, so a later caller finds the running
  // task and joins it instead of starting a second.
  if (running == creations.end()) running = creations.emplace(slot, SharedTask<void>(start())).first;
  // The copy keeps the task alive for this waiter even after another waiter has erased the map
  // entry.
  SharedTask<void> creation = running->second;
  std::exception_ptr failure;
  try {
    co_await creation.get();
  } catch (...) {
    failure = std::current_exception();
  }
  // The slot is looked up again because the map may have changed during the wait. The isDone test
  // spares a newer creation that has taken the same slot. Failed creations are erased too, so the
  // next call can try again.
  if (auto it = creations.find(slot); it != creations.end() && it->second.isDone()) creations.erase(it);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> SecureVaultKeyStore::createPackageKey(std::string userId) {
  // Reads again because another creation may have finished between the caller's first read and
  // this start; without it a second key would replace the first.
  std::optional<VaultLocalPackageKey> existing = co_await readPackageKey(userId);
  if (existing) co_return;
  VaultLocalPackageKey key = generateVaultLocalPackageKey();
  Bytes bytes = key.copyBytes();
  key.dispose();
  co_await storeVaultKeyText(userId, std::move(bytes));
}

QCoro::Task<void> SecureVaultKeyStore::storeVaultKeyText(std::string userId, Bytes bytes) {
  std::string text = base64UrlEncodeUnpadded(bytes);
  // The bytes are this call's own copy and are wiped as soon as the text exists. The text is
  // needed until the write ends, so a failure is held back until it has been wiped as well.
  wipeBytes(bytes);
  std::exception_ptr failure;
  try {
    co_await storage_.write(zelvaneUserScopedStorageKey(userId, kVaultKeyStorageKey), text,
                            ZelvaneSecureStorageOptions::forUser(userId));
  } catch (...) {
    failure = std::current_exception();
  }
  wipeText(text);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> SecureVaultKeyStore::clearPackageKey(std::string userId) {
  co_await storage_.remove(zelvaneUserScopedStorageKey(userId, kVaultKeyStorageKey),
                           ZelvaneSecureStorageOptions::forUser(userId));
  preferences_.remove(zelvaneUserScopedStorageKey(userId, kVaultKeyIdPreferenceKey));
}

// ---- Closure gate

QCoro::Task<bool> SecureVaultKeyStore::isClosureFenced(std::string userId) {
  const std::string user = zelvaneNormalizeUserId(userId);
  // The in-memory set answers first, without touching storage. It covers purges started by this
  // object, and ensureOpen adds users whose stored fence it has seen.
  if (purgedUsers_.contains(user)) co_return true;
  co_return co_await closureFence_.isFenced(user);
}

// Writes and deletions throw on a fenced account, whereas the locked reads check isClosureFenced
// themselves and return no key.
QCoro::Task<void> SecureVaultKeyStore::ensureOpen(std::string userId) {
  const bool fenced = co_await isClosureFenced(userId);
  if (fenced) {
    purgedUsers_.insert(zelvaneNormalizeUserId(userId));
    throw StateError(kPurged);
  }
}

// ---- Z7 reads

QCoro::Task<bool> SecureVaultKeyStore::isPending(std::string packageKeyId, std::string userId) {
  requireZ7KeyId(packageKeyId, "packageKeyId");
  std::optional<std::string> marker =
      co_await storage_.read(pendingKey(userId, packageKeyId), ZelvaneSecureStorageOptions::forUser(userId));
  // The presence of the marker decides, not its content, so even a damaged marker keeps the key
  // hidden.
  co_return marker.has_value();
}

QCoro::Task<std::optional<VaultLocalPackageKey>> SecureVaultKeyStore::readByIdRecord(std::string packageKeyId,
                                                                                     std::string userId) {
  requireZ7KeyId(packageKeyId, "packageKeyId");
  std::optional<std::string> stored =
      co_await storage_.read(byKeyIdKey(userId, packageKeyId), ZelvaneSecureStorageOptions::forUser(userId));
  std::string text = trimmedStoredText(stored);
  wipeText(stored);
  if (text.empty()) co_return std::nullopt;
  std::optional<VaultLocalPackageKey> key;
  try {
    CheckedRecord record = checkRecord(text, std::nullopt, packageKeyId);
    key.emplace(keyOf(record));
  } catch (const StateError&) {
    wipeText(text);
    throw;
  } catch (...) {
    // Other exceptions, such as one from building the key, become the same StateError, so callers
    // see one failure for an unusable record.
    wipeText(text);
    throw StateError(kInvalidRecord);
  }
  wipeText(text);
  co_return key;
}

QCoro::Task<std::optional<VaultLocalPackageKey>> SecureVaultKeyStore::readByIdHonouringMarker(std::string packageKeyId,
                                                                                              std::string userId) {
  // The marker is checked before the record, so a half-staged record is not even parsed.
  const bool pending = co_await isPending(packageKeyId, userId);
  if (pending) co_return std::nullopt;
  co_return co_await readByIdRecord(packageKeyId, userId);
}

QCoro::Task<std::optional<VaultLocalPackageKey>> SecureVaultKeyStore::readZ7PackageKeyById(std::string packageKeyId,
                                                                                           std::string userId) {
  // The strings are captured by value and passed by value, so the work does not depend on the
  // caller's arguments while it waits for the lock.
  auto action = [this, packageKeyId, userId]() { return readByIdLocked(packageKeyId, userId); };
  co_return co_await closureFence_.synchronized(action, userId);
}

QCoro::Task<std::optional<VaultLocalPackageKey>> SecureVaultKeyStore::readByIdLocked(std::string packageKeyId,
                                                                                     std::string userId) {
  const bool fenced = co_await isClosureFenced(userId);
  if (fenced) co_return std::nullopt;
  co_return co_await readByIdHonouringMarker(packageKeyId, userId);
}

QCoro::Task<std::optional<VaultLocalPackageKey>> SecureVaultKeyStore::readByReference(std::string packageReference,
                                                                                      std::string userId,
                                                                                      bool readPendingRecord) {
  requireZ7Reference(packageReference);
  std::optional<std::string> stored =
      co_await storage_.read(byReferenceKey(userId, packageReference), ZelvaneSecureStorageOptions::forUser(userId));
  std::string text = trimmedStoredText(stored);
  wipeText(stored);
  if (text.empty()) co_return std::nullopt;
  std::optional<VaultLocalPackageKey> key;
  try {
    CheckedRecord record = checkRecord(text, packageReference, std::nullopt);
    key.emplace(keyOf(record));
  } catch (const StateError&) {
    wipeText(text);
    throw;
  } catch (...) {
    wipeText(text);
    throw StateError(kInvalidRecord);
  }
  wipeText(text);
  // The marker is stored under the key id, which is known only once the record has been read.
  // Passing true lets the creation and write paths see a pending key, so they do not generate
  // another one for the same reference.
  if (!readPendingRecord) {
    const bool pending = co_await isPending(key->keyId(), userId);
    if (pending) co_return std::nullopt;
  }
  co_return key;
}

QCoro::Task<std::optional<VaultLocalPackageKey>> SecureVaultKeyStore::readZ7PackageKey(std::string packageReference,
                                                                                       std::string userId) {
  auto action = [this, packageReference, userId]() { return readByReferenceLocked(packageReference, userId); };
  co_return co_await closureFence_.synchronized(action, userId);
}

QCoro::Task<std::optional<VaultLocalPackageKey>> SecureVaultKeyStore::readByReferenceLocked(
    std::string packageReference, std::string userId) {
  const bool fenced = co_await isClosureFenced(userId);
  if (fenced) co_return std::nullopt;
  co_return co_await readByReference(packageReference, userId, false);
}

// ---- Z7 writes

QCoro::Task<void> SecureVaultKeyStore::writeZ7PackageKeyById(const VaultLocalPackageKey& key, std::string userId,
                                                             RequireCurrentSession requireCurrentSession) {
  // Just the pointer is carried along, so the caller must keep the key alive until the returned
  // task has finished, including the wait for the lock.
  const VaultLocalPackageKey* keyPointer = &key;
  auto action = [this, keyPointer, userId, requireCurrentSession]() {
    return writeByIdLocked(keyPointer, userId, requireCurrentSession);
  };
  co_await closureFence_.synchronized(action, userId);
}

QCoro::Task<void> SecureVaultKeyStore::writeByIdLocked(const VaultLocalPackageKey* key, std::string userId,
                                                       RequireCurrentSession check) {
  guard(check);
  co_await ensureOpen(userId);
  // The session can end while ensureOpen is suspended, so the check is repeated after the wait.
  // writeById does the same around its storage steps.
  guard(check);
  co_await trackedWrite(key, userId, check);
}

QCoro::Task<void> SecureVaultKeyStore::trackedWrite(const VaultLocalPackageKey* key, std::string userId,
                                                    RequireCurrentSession guardCallback) {
  const std::string user = zelvaneNormalizeUserId(userId);
  // A purge may have begun since the caller's own check. From here to the tracking there is no
  // suspension, so a write is either refused here or registered where purgeLocked can wait for it.
  if (purgedUsers_.contains(user)) throw StateError(kPurged);
  co_await trackedWrites_.track(user, writeById(key, userId, guardCallback));
}

QCoro::Task<void> SecureVaultKeyStore::writeById(const VaultLocalPackageKey* key, std::string userId,
                                                 RequireCurrentSession check) {
  const std::string keyId = key->keyId();
  requireZ7KeyId(keyId, "key");
  const auto options = ZelvaneSecureStorageOptions::forUser(userId);
  // A session check selects the staged write: marker, record, read back, marker removed. Without
  // one the record is written directly.
  const bool staged = static_cast<bool>(check);
  {
    std::optional<VaultLocalPackageKey> existing;
    const bool pending = co_await isPending(keyId, userId);
    // A pending record is not compared, since it may come from an interrupted attempt; a staged
    // retry overwrites it.
    if (!pending) existing = co_await readByIdRecord(keyId, userId);
    if (existing) {
      std::exception_ptr failure;
      try {
        guard(check);
        // Writing the same key again succeeds without a change, while different bytes under an
        // existing id are refused. The comparison takes constant time because both sides are
        // secret.
        if (!constantTimeEquals(existing->secretKeyView(), key->secretKeyView())) throw StateError(kImmutable);
      } catch (...) {
        failure = std::current_exception();
      }
      existing->dispose();
      if (failure) std::rethrow_exception(failure);
      co_return;
    }
  }
  Bytes buffer;
  std::exception_ptr failure;
  try {
    guard(check);
    if (!staged) {
      // A direct write must not complete a key that a staged write left pending, because that
      // would go past the session check it was staged for.
      const bool pending = co_await isPending(keyId, userId);
      if (pending) throw StateError("Pending Z7 package key requires a current session.");
    } else {
      guard(check);
      co_await storage_.write(pendingKey(userId, keyId), "pending", options);
      // The marker is read back before the key is written. Were it lost without notice, the record
      // would be visible to readers before it had been verified.
      std::optional<std::string> marker = co_await storage_.read(pendingKey(userId, keyId), options);
      if (marker != std::optional<std::string>("pending")) {
        throw StateError("Z7 package-key pending gate was not persisted.");
      }
      guard(check);
    }
    buffer = key->copyBytes();
    std::string keyText = base64UrlEncodeUnpadded(buffer);
    std::string record = recordText(std::nullopt, keyId, keyText);
    wipeText(keyText);
    std::exception_ptr writeFailure;
    try {
      co_await storage_.write(byKeyIdKey(userId, keyId), record, options);
    } catch (...) {
      writeFailure = std::current_exception();
    }
    wipeText(record);
    if (writeFailure) std::rethrow_exception(writeFailure);
    if (staged) {
      guard(check);
      // Uses the read that ignores the marker, as the marker is still set; readByIdHonouringMarker
      // would report the key as absent.
      std::optional<VaultLocalPackageKey> readBack = co_await readByIdRecord(keyId, userId);
      guard(check);
      const bool same = readBack && constantTimeEquals(readBack->secretKeyView(), buffer);
      if (readBack) readBack->dispose();
      if (!same) throw StateError("Z7 package key was not durably staged.");
      guard(check);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The cleanup stands outside the handler because C++ does not allow co_await inside a catch
  // block. This is why failures in this file are carried in an exception_ptr.
  if (failure) {
    if (staged) {
      // The marker stays: the key keeps counting as absent.
      try {
        // A failed removal is swallowed so that the first error reaches the caller; the remaining
        // marker hides the record in either case.
        co_await storage_.remove(byKeyIdKey(userId, keyId), options);
      } catch (...) {
      }
    }
    wipeBytes(buffer);
    std::rethrow_exception(failure);
  }
  if (staged) {
    std::exception_ptr deleteFailure;
    try {
      // Removing the marker is the step that publishes the key. An error here is kept and not
      // thrown at once, because the removal may still have taken effect.
      co_await storage_.remove(pendingKey(userId, keyId), options);
    } catch (...) {
      deleteFailure = std::current_exception();
    }
    std::optional<VaultLocalPackageKey> promoted;
    std::exception_ptr readFailure;
    try {
      // This read honours the marker, so it returns the key only if the marker is really gone and
      // the record is intact.
      promoted = co_await readByIdHonouringMarker(keyId, userId);
    } catch (...) {
      readFailure = std::current_exception();
    }
    const bool same = promoted && constantTimeEquals(promoted->secretKeyView(), buffer);
    if (promoted) promoted->dispose();
    wipeBytes(buffer);
    if (readFailure) std::rethrow_exception(readFailure);
    // The read decides the outcome: if the matching key is visible, an error from the removal is
    // dropped. Otherwise that error is reported first, and the general message is used when the
    // removal had raised none.
    if (!same) {
      if (deleteFailure) std::rethrow_exception(deleteFailure);
      throw StateError("Z7 package-key promotion was not persisted.");
    }
    co_return;
  }
  wipeBytes(buffer);
}

QCoro::Task<VaultLocalPackageKey> SecureVaultKeyStore::readOrCreateZ7PackageKey(std::string packageReference,
                                                                                std::string userId) {
  auto action = [this, packageReference, userId]() { return readOrCreateLocked(packageReference, userId); };
  co_return co_await closureFence_.synchronized(action, userId);
}

QCoro::Task<VaultLocalPackageKey> SecureVaultKeyStore::readOrCreateLocked(std::string packageReference,
                                                                          std::string userId) {
  co_await ensureOpen(userId);
  std::optional<VaultLocalPackageKey> existing = co_await readByReference(packageReference, userId, true);
  if (existing) {
    std::exception_ptr failure;
    try {
      // Completes the by-id record in case an earlier creation stopped after the reference record.
      // If it already exists with the same bytes nothing is written, and a key still marked
      // pending makes this throw.
      co_await writeById(&*existing, userId, {});
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      existing->dispose();
      std::rethrow_exception(failure);
    }
    co_return std::move(*existing);
  }
  const std::function<QCoro::Task<void>()> create = [this, packageReference, userId] {
    return ensureZ7PackageKey(packageReference, userId);
  };
  // The slot is the record's storage key, so callers for the same user and reference share one
  // creation, and purgeLocked can pick out a user's creations by prefix.
  co_await joinCreation(inFlightCreations_, byReferenceKey(userId, packageReference), create);
  std::optional<VaultLocalPackageKey> created = co_await readByReference(packageReference, userId, false);
  if (!created) throw StateError("Z7 package key was not persisted.");
  co_return std::move(*created);
}

QCoro::Task<void> SecureVaultKeyStore::ensureZ7PackageKey(std::string packageReference, std::string userId) {
  // Looks once more, pending records included, since the reference may have gained a key after the
  // caller's read. That key must be kept, because packages may be sealed under it.
  std::optional<VaultLocalPackageKey> existing = co_await readByReference(packageReference, userId, true);
  std::optional<VaultLocalPackageKey> key;
  if (existing) {
    key.emplace(std::move(*existing));
  } else {
    key.emplace(generateZ7PackageKey());
  }
  // Moving the key out leaves the optional engaged, so has_value() still tells whether a record
  // was found.
  const bool stored = existing.has_value();
  std::exception_ptr failure;
  try {
    if (stored) {
      co_await writeById(&*key, userId, {});
    } else {
      co_await writeByReference(&*key, packageReference, userId);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  key->dispose();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> SecureVaultKeyStore::writeByReference(const VaultLocalPackageKey* key, std::string packageReference,
                                                        std::string userId) {
  requireZ7Reference(packageReference);
  requireZ7KeyId(key->keyId(), "key");
  std::optional<VaultLocalPackageKey> existing = co_await readByReference(packageReference, userId, true);
  if (!existing) {
    Bytes bytes = key->copyBytes();
    std::string keyText = base64UrlEncodeUnpadded(bytes);
    wipeBytes(bytes);
    std::string record = recordText(packageReference, key->keyId(), keyText);
    wipeText(keyText);
    std::exception_ptr failure;
    try {
      // The reference record goes first. If the by-id write then fails, the next
      // readOrCreateZ7PackageKey finds this key and completes it instead of generating a different
      // one.
      co_await storage_.write(byReferenceKey(userId, packageReference), record,
                              ZelvaneSecureStorageOptions::forUser(userId));
    } catch (...) {
      failure = std::current_exception();
    }
    wipeText(record);
    if (failure) std::rethrow_exception(failure);
    co_await writeById(key, userId, {});
    co_return;
  }
  std::exception_ptr failure;
  try {
    // A reference keeps its first key: the same id and bytes pass and go on to complete the by-id
    // record, a difference in either is refused.
    if (existing->keyId() != key->keyId() || !constantTimeEquals(existing->secretKeyView(), key->secretKeyView())) {
      throw StateError(kImmutable);
    }
    co_await writeById(key, userId, {});
  } catch (...) {
    failure = std::current_exception();
  }
  existing->dispose();
  if (failure) std::rethrow_exception(failure);
}

// ---- Deletion and purge

QCoro::Task<void> SecureVaultKeyStore::deleteZ7PackageKey(std::string packageKeyId, std::string packageReference,
                                                          std::string userId) {
  auto action = [this, packageKeyId, packageReference, userId]() {
    return deleteLocked(packageKeyId, packageReference, userId);
  };
  co_await closureFence_.synchronized(action, userId);
}

QCoro::Task<void> SecureVaultKeyStore::deleteLocked(std::string packageKeyId, std::string packageReference,
                                                    std::string userId) {
  co_await ensureOpen(userId);
  requireZ7Reference(packageReference);
  requireZ7KeyId(packageKeyId, "packageKeyId");
  std::optional<VaultLocalPackageKey> stored = co_await readByReference(packageReference, userId, false);
  // With no visible record there is nothing to bind the deletion to, so it ends without an error
  // and can be repeated. A pending key counts as not visible here.
  if (!stored) co_return;
  // The caller names both id and reference, and they must belong together; otherwise a mistaken
  // pair would remove the by-id record of another package's key.
  const bool bound = stored->keyId() == packageKeyId;
  stored->dispose();
  if (!bound) throw StateError("Z7 package key cleanup binding is invalid.");
  const auto options = ZelvaneSecureStorageOptions::forUser(userId);
  // The by-id record goes first. If the second removal fails, the reference record is still there,
  // so a repeated call passes the binding check and finishes the work.
  co_await storage_.remove(byKeyIdKey(userId, packageKeyId), options);
  co_await storage_.remove(byReferenceKey(userId, packageReference), options);
}

QCoro::Task<void> SecureVaultKeyStore::purgeZ7PackageKeysForAccount(std::string userId) {
  auto underClosureLock = [this, userId]() -> QCoro::Task<void> { return purgeLocked(userId); };
  // The usage lock is taken outside the closure lock. Code that needs both must take them in this
  // order, or two tasks could wait for each other.
  auto underUsageLock = [this, userId, underClosureLock]() -> QCoro::Task<void> {
    return closureFence_.synchronized(underClosureLock, userId);
  };
  co_await usageFence_.synchronized(underUsageLock, userId);
}

QCoro::Task<void> SecureVaultKeyStore::purgeLocked(std::string userId) {
  const std::string user = zelvaneNormalizeUserId(userId);
  // Set before the first suspension, so trackedWrite refuses new writes at once, while the stored
  // fence is still being written and even if writing it fails.
  purgedUsers_.insert(user);
  co_await closureFence_.markFenced(user);
  const std::string prefix = z7Key(userId, ".");
  std::vector<SharedTask<void>> running;
  for (const auto& [slot, creation] : inFlightCreations_) {
    // Tasks are copied into a list first, because a creation that finishes erases its map entry
    // and would disturb the loop during a wait.
    if (slot.starts_with(prefix)) running.push_back(creation);
  }
  for (const auto& write : trackedWrites_.inFlight(user)) running.push_back(write);
  for (const auto& task : running) {
    try {
      // Waits so that no running write can put a record back after the deletion. Failures do not
      // matter here, as whatever was written is removed below. These tasks do not take the closure
      // lock themselves, so waiting while holding it does not block them.
      co_await task.get();
    } catch (...) {
    }
  }
  const auto options = ZelvaneSecureStorageOptions::forUser(userId);
  // The prefix ends in the dot shared by reference, by-id and pending entries, so one pass covers
  // all three kinds.
  ZelvaneSecureStorage::EntryPredicate matches = [prefix](const std::string& key, const std::string&) {
    return key.starts_with(prefix);
  };
  std::vector<std::string> keys = co_await storage_.zelvaneStorageMatchingKeysForCleanup(matches, options);
  for (const auto& key : keys) co_await storage_.remove(key, options);
  // Lists again and does not rely on the removals alone: the purge counts as done when no matching
  // entry is left. On failure the fence stays, and the purge can be called again.
  std::vector<std::string> left = co_await storage_.zelvaneStorageMatchingKeysForCleanup(matches, options);
  if (!left.empty()) throw StateError("Z7 package-key purge did not complete.");
}

}  // namespace zelvane
