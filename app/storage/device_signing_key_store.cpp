/*
 * Creates, stores and uses one active Ed25519 device key per user. A JSON record in the
 * preferences holds the public metadata and the names of the seeds, while the seeds themselves go
 * to secure storage. Each public mutating method checks the user id and then queues its "Locked"
 * counterpart under that id, which loads the record, checks it and writes the changed record back
 * or removes it. Signing skips that queue and runs through the native authentication lifecycle,
 * where the seed is read and compared with the recorded public key. A key starts unbound, may
 * carry a registration intent, and becomes bound through confirmRegistrationSession or bindDevice;
 * bindSession needs that binding first.
 */
#include "app/storage/device_signing_key_store.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>
#include <variant>
#include <vector>

#include "app/core/async/named_locks.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/core/secure_random.h"
#include "app/platform/preferences_store.h"
#include "app/storage/user_scoped_storage.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"

namespace zelvane {
namespace {

// Both wire texts are written into stored records and compared exactly when read, so changing one
// makes existing records fail with an unsupported capability.
constexpr std::string_view kNativeCapabilityWire = "native-secure-storage";
constexpr std::string_view kBrowserCapabilityWire = "browser-webcrypto-sealed";
// Part of the preference key of each record. With another value loadRecord would find nothing for
// existing users, and ensureSigningKey would then generate a new key.
constexpr std::string_view kMetadataStorageKey = "zelvane.device.signing.metadata.v2";
constexpr std::string_view kSeedStorageKeyPrefix = "zelvane.device.signing.seed.v2.";

// The UTF-8 forms of the white space that trimming removes besides ASCII
// (U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000, U+FEFF).
constexpr std::array<std::string_view, 20> kUnicodeWhitespace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF",
};

// The range from tab to carriage return is codes 9 to 13, so it also takes in line feed, vertical
// tab and form feed. Bytes of multi-byte UTF-8 characters match neither test, whether char is
// signed or not.
bool isAsciiWhitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Returns a view into the caller's text, so nothing is copied and the result must not outlive that
// text. Each pass of a loop removes one character, and the loop ends after a pass that removes
// nothing. For a U+3000, a space and then "ab", the first pass drops three bytes, the second drops
// one, and the third stops at "a".
std::string_view trimmed(std::string_view text) {
  bool changed = true;
  while (changed && !text.empty()) {
    changed = false;
    if (isAsciiWhitespace(text.front())) {
      text.remove_prefix(1);
      changed = true;
      continue;
    }
    for (auto space : kUnicodeWhitespace) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        changed = true;
        break;
      }
    }
  }
  changed = true;
  while (changed && !text.empty()) {
    changed = false;
    if (isAsciiWhitespace(text.back())) {
      text.remove_suffix(1);
      changed = true;
      continue;
    }
    // Matching at the end cannot cut into another character of valid UTF-8, because each listed
    // form begins with a lead byte and is therefore a whole character.
    for (auto space : kUnicodeWhitespace) {
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        changed = true;
        break;
      }
    }
  }
  return text;
}

// The bytes are overwritten before clear(), since clear() sets the size to 0 and the span would
// then cover nothing.
void wipeText(std::string& text) {
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  text.clear();
}

// --- Field reading rules --------------------------------------------------

std::string fieldMessage(std::string_view key, std::string_view rest) {
  std::string message = "Device signing key metadata field \"";
  message.append(key);
  message.append("\"");
  message.append(rest);
  return message;
}

// The pointer refers into the given object and is valid only as long as that object is unchanged.
// A null pointer means the key is absent; a key holding JSON null gives a real pointer, so callers
// that accept null test for it separately.
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// Padded text is refused, not repaired: "abc" passes, while " abc", "abc " and "" fail. The type
// test must come first because get_ref throws on a value that is not a string.
bool isRequiredText(const Json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  return !text.empty() && trimmed(text) == text;
}

std::string requiredText(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!isRequiredText(value)) throw FormatException(fieldMessage(key, " is required."));
  return value->get<std::string>();
}

std::int64_t requiredInteger(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !isJsonInteger(*value)) throw FormatException(fieldMessage(key, " must be an integer."));
  return value->get<std::int64_t>();
}

// An absent key and an explicit JSON null both mean no value. A key that is present with an empty,
// padded or non-string value is an error, so damaged data is not mistaken for a missing field.
std::optional<std::string> optionalText(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!isRequiredText(value)) throw FormatException(fieldMessage(key, " must be non-empty."));
  return value->get<std::string>();
}

DeviceSigningKeyStorageCapability requiredCapability(const Json& object) {
  auto capability = deviceSigningKeyStorageCapabilityFromWireValue(requiredText(object, "storage_capability"));
  if (!capability) throw FormatException("Unsupported device signing key storage capability.");
  return *capability;
}

// A seed storage key: a text with at least one non-blank character.
std::optional<std::string> seedStorageKeyOf(const Json& object) {
  const Json* value = member(object, "seed_storage_key");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  // The text is returned as stored, with any padding, and only a wholly blank one is refused.
  // Absent, non-string and blank all give nullopt, which lets the two callers throw their own
  // message for the active and the pending seed.
  std::string text = value->get<std::string>();
  if (trimmed(text).empty()) return std::nullopt;
  return text;
}

// Hashes the decoded key bytes, not their base64url text. A text that does not decode is hashed as
// empty input instead of throwing; metadata built by fromJson has already passed the length and
// encoding check.
std::string publicKeyDigest(const std::string& publicKeyBase64Url) {
  auto publicKey = base64UrlDecodeCanonical(publicKeyBase64Url);
  return zelvaneBodySha256Base64Url(publicKey ? ByteView(*publicKey) : ByteView());
}

void requireUserId(std::string_view userId) { requireCanonicalZelvaneUuid(userId, "userId"); }

// One queue of mutations per user id, for every store of the process.
NamedLocks& mutationLocks() {
  static NamedLocks locks;
  return locks;
}

}  // namespace

// --- Capability -------------------------------------------------------------

std::string_view wireValue(DeviceSigningKeyStorageCapability capability) {
  return capability == DeviceSigningKeyStorageCapability::native ? kNativeCapabilityWire : kBrowserCapabilityWire;
}

// Unknown text gives nullopt here, and requiredCapability turns that into a FormatException.
std::optional<DeviceSigningKeyStorageCapability> deviceSigningKeyStorageCapabilityFromWireValue(std::string_view text) {
  if (text == kNativeCapabilityWire) return DeviceSigningKeyStorageCapability::native;
  if (text == kBrowserCapabilityWire) return DeviceSigningKeyStorageCapability::browserWebCryptoSealed;
  return std::nullopt;
}

// --- Registration intent ------------------------------------------------------

std::string_view DeviceRegistrationIntent::version() const {
  return isPaired() ? kZ2PairedRegistrationIntentVersion : kZ2InitialRegistrationIntentVersion;
}

Json DeviceRegistrationIntent::toJson() const {
  Json json = Json::object();
  json["version"] = std::string(version());
  json["user_id"] = userId;
  json["challenge_id"] = challengeId;
  json["device_id"] = deviceId;
  json["generation"] = generation;
  json["client_install_id"] = clientInstallId;
  json["public_key_sha256"] = publicKeySha256Base64Url;
  if (authorizingDeviceId) {
    json["authorizing_device_id"] = *authorizingDeviceId;
    // A paired intent carries both; a missing generation is refused when read back.
    json["authorizing_device_generation"] = authorizingDeviceGeneration.value_or(0);
  }
  return json;
}

// The version is read first because it decides which set of fields is allowed. An initial intent
// has seven fields and a paired one nine, so an initial intent that names an authorizing device is
// refused, as is a paired one without it.
DeviceRegistrationIntent DeviceRegistrationIntent::fromJson(const Json& json) {
  if (!json.is_object()) throw FormatException("Registration intent must be an object.");
  const std::string version = requiredText(json, "version");
  const bool paired = version == kZ2PairedRegistrationIntentVersion;
  if (!paired && version != kZ2InitialRegistrationIntentVersion) {
    throw FormatException("Unsupported registration intent version.");
  }
  const bool keysMatch =
      paired ? hasExactKeys(json, {"version", "user_id", "challenge_id", "device_id", "generation", "client_install_id",
                                   "public_key_sha256", "authorizing_device_id", "authorizing_device_generation"})
             : hasExactKeys(json, {"version", "user_id", "challenge_id", "device_id", "generation", "client_install_id",
                                   "public_key_sha256"});
  if (!keysMatch) throw FormatException("Registration intent fields do not match its purpose.");

  DeviceRegistrationIntent intent;
  intent.userId = requiredText(json, "user_id");
  intent.challengeId = requiredText(json, "challenge_id");
  intent.deviceId = requiredText(json, "device_id");
  intent.clientInstallId = requiredText(json, "client_install_id");
  intent.publicKeySha256Base64Url = requiredText(json, "public_key_sha256");
  intent.generation = requiredInteger(json, "generation");
  requireCanonicalZelvaneUuid(intent.userId, "userId");
  requireCanonicalZelvaneUuid(intent.challengeId, "challengeId");
  requireCanonicalZelvaneUuid(intent.deviceId, "deviceId");
  requireCanonicalZelvaneUuid(intent.clientInstallId, "clientInstallId");
  // The digest is SHA-256, hence the 32 decoded bytes.
  requireCanonicalZelvaneBase64Url(intent.publicKeySha256Base64Url, 32, "publicKeySha256Base64Url");
  // Applies to both versions. Since no other generation passes the parser, sameIntent can leave
  // this field out of its comparison.
  if (intent.generation != 1) throw FormatException("Initial registration generation must be 1.");
  if (paired) {
    intent.authorizingDeviceId = requiredText(json, "authorizing_device_id");
    requireCanonicalZelvaneUuid(*intent.authorizingDeviceId, "authorizingDeviceId");
    intent.authorizingDeviceGeneration = requiredInteger(json, "authorizing_device_generation");
    // A device cannot authorize its own registration, and the authorizer must itself be bound,
    // which means a generation of 1 or more. This is also the test that refuses the 0 written by
    // toJson when the authorizer's generation was absent.
    if (*intent.authorizingDeviceId == intent.deviceId || *intent.authorizingDeviceGeneration < 1) {
      throw FormatException("Pairing intent authorizer is invalid.");
    }
  }
  return intent;
}

// Ties an intent to one user, one installation and one public key, and accepts only a key that is
// not yet bound. Once a device id and a generation of at least 1 are set, this throws even for the
// intent that led to the binding.
void DeviceRegistrationIntent::requireMatches(const DeviceSigningKeyMetadata& metadata,
                                              std::string_view forUserId) const {
  const bool unbound = !metadata.deviceId.has_value() || metadata.generation < 1;
  if (userId != forUserId || !unbound || clientInstallId != metadata.clientInstallId ||
      publicKeySha256Base64Url != publicKeyDigest(metadata.publicKeyBase64Url)) {
    throw FormatException("Registration intent does not match the original key.");
  }
}

// The optional members compare equal when both are empty, so two initial intents match on the five
// plain fields alone.
bool DeviceRegistrationIntent::sameIntent(const DeviceRegistrationIntent& other) const {
  return userId == other.userId && challengeId == other.challengeId && deviceId == other.deviceId &&
         clientInstallId == other.clientInstallId && publicKeySha256Base64Url == other.publicKeySha256Base64Url &&
         authorizingDeviceId == other.authorizingDeviceId &&
         authorizingDeviceGeneration == other.authorizingDeviceGeneration;
}

// --- Metadata ---------------------------------------------------------------

Json DeviceSigningKeyMetadata::toJson() const {
  Json json = Json::object();
  json["client_install_id"] = clientInstallId;
  json["public_key"] = publicKeyBase64Url;
  json["storage_capability"] = std::string(wireValue(storageCapability));
  if (deviceId) json["device_id"] = *deviceId;
  json["generation"] = generation;
  if (sessionId) json["session_id"] = *sessionId;
  if (registrationIntent) json["registration_intent"] = registrationIntent->toJson();
  return json;
}

// Accepts two states. An unbound key has generation 0, no device id and no session, and may hold a
// registration intent. A bound key has a device id and a generation of at least 1, may hold a
// session and may not hold an intent. Extra keys are ignored, which lets StoredRecord keep its own
// fields in the same object.
DeviceSigningKeyMetadata DeviceSigningKeyMetadata::fromJson(const Json& json) {
  if (!json.is_object()) throw FormatException("Device signing key metadata must be an object.");
  DeviceSigningKeyMetadata metadata;
  metadata.clientInstallId = requiredText(json, "client_install_id");
  metadata.publicKeyBase64Url = requiredText(json, "public_key");
  metadata.storageCapability = requiredCapability(json);
  metadata.deviceId = optionalText(json, "device_id");
  metadata.sessionId = optionalText(json, "session_id");
  const Json* generation = member(json, "generation");
  if (generation == nullptr || !isJsonInteger(*generation) || generation->get<std::int64_t>() < 0) {
    throw FormatException("Device signing key generation must be a non-negative integer.");
  }
  metadata.generation = generation->get<std::int64_t>();
  requireCanonicalZelvaneUuid(metadata.clientInstallId, "clientInstallId");
  requireCanonicalZelvaneBase64Url(metadata.publicKeyBase64Url, ed25519PublicKeyLength, "publicKeyBase64Url");
  if (metadata.deviceId) {
    requireCanonicalZelvaneUuid(*metadata.deviceId, "deviceId");
    // Device id with generation 0 fails here, and generation 2 without a device id fails in the
    // next branch.
    if (metadata.generation < 1) throw FormatException("A bound device signing key requires a positive generation.");
  } else if (metadata.generation != 0 || metadata.sessionId) {
    throw FormatException("An unbound device signing key cannot have session metadata.");
  }
  if (metadata.sessionId) requireCanonicalZelvaneUuid(*metadata.sessionId, "sessionId");
  const Json* intent = member(json, "registration_intent");
  if (intent != nullptr && !intent->is_null()) {
    if (!intent->is_object()) throw FormatException("Registration intent must be an object.");
    metadata.registrationIntent = DeviceRegistrationIntent::fromJson(*intent);
    if (metadata.deviceId) throw FormatException("A confirmed key cannot retain registration intent.");
    // The intent's own user id is passed in, so this call checks the installation, the key digest
    // and the unbound state but not the user. Metadata carries no user id; loadRecord repeats the
    // check with the id the record was loaded for.
    metadata.registrationIntent->requireMatches(metadata, metadata.registrationIntent->userId);
  }
  return metadata;
}

// Members that are empty in the change keep their old value. The remove flags are applied after
// the new values, so a removal wins if a change asks for both.
DeviceSigningKeyMetadata DeviceSigningKeyMetadata::copyWith(const DeviceSigningKeyMetadataChange& change) const {
  DeviceSigningKeyMetadata next = *this;
  if (change.deviceId) next.deviceId = change.deviceId;
  if (change.generation) next.generation = *change.generation;
  if (change.sessionId) next.sessionId = change.sessionId;
  if (change.removeSessionId) next.sessionId.reset();
  if (change.registrationIntent) next.registrationIntent = change.registrationIntent;
  if (change.removeRegistrationIntent) next.registrationIntent.reset();
  // The round trip through JSON applies the parser's rules to the combined result. A change that
  // sets a device id while an intent is still present throws here, before the caller has written
  // anything.
  return fromJson(next.toJson());
}

// --- Pending metadata ---------------------------------------------------------

Json PendingDeviceSigningKeyMetadata::toJson() const {
  Json json = Json::object();
  json["client_install_id"] = clientInstallId;
  json["device_id"] = deviceId;
  json["current_generation"] = currentGeneration;
  json["next_generation"] = nextGeneration;
  json["public_key"] = publicKeyBase64Url;
  json["storage_capability"] = std::string(wireValue(storageCapability));
  return json;
}

PendingDeviceSigningKeyMetadata PendingDeviceSigningKeyMetadata::fromJson(const Json& json) {
  if (!json.is_object()) throw FormatException("Pending device signing key record must be an object.");
  PendingDeviceSigningKeyMetadata pending;
  pending.clientInstallId = requiredText(json, "client_install_id");
  pending.deviceId = requiredText(json, "device_id");
  pending.currentGeneration = requiredInteger(json, "current_generation");
  pending.nextGeneration = requiredInteger(json, "next_generation");
  pending.publicKeyBase64Url = requiredText(json, "public_key");
  pending.storageCapability = requiredCapability(json);
  requireCanonicalZelvaneUuid(pending.clientInstallId, "clientInstallId");
  requireCanonicalZelvaneUuid(pending.deviceId, "deviceId");
  requireCanonicalZelvaneBase64Url(pending.publicKeyBase64Url, ed25519PublicKeyLength, "publicKeyBase64Url");
  // Rotation advances by exactly one step: current 3 with next 4 is accepted, current 3 with next
  // 5 or current 0 with next 1 is not.
  if (pending.currentGeneration < 1 || pending.nextGeneration != pending.currentGeneration + 1) {
    throw FormatException("Pending device signing key generations are invalid.");
  }
  return pending;
}

// --- Key pair -----------------------------------------------------------------

ZelvaneDeviceSigningKeyPair::ZelvaneDeviceSigningKeyPair(Bytes seed) : seed_(std::move(seed)) {
  // Derived from the member, because the parameter has already been moved from at this point.
  publicKeyBase64Url_ = base64UrlEncodeUnpadded(ed25519PublicKey(seed_));
}

// The fresh seed is wiped when this scope ends, also if fromSeed throws. The returned pair holds
// its own copy.
ZelvaneDeviceSigningKeyPair ZelvaneDeviceSigningKeyPair::generate(SecureRandom& random) {
  Bytes seed = random.bytes(ed25519SeedLength);
  WipeOnExit wipeSeed(seed);
  return fromSeed(seed);
}

// Copies the bytes, so the caller remains responsible for wiping the buffer it passed in.
ZelvaneDeviceSigningKeyPair ZelvaneDeviceSigningKeyPair::fromSeed(ByteView seed) {
  if (seed.size() != ed25519SeedLength) {
    throw ArgumentError("privateSeed", "Ed25519 private seed must contain 32 bytes.");
  }
  return ZelvaneDeviceSigningKeyPair(Bytes(seed.begin(), seed.end()));
}

ZelvaneDeviceSigningKeyPair::~ZelvaneDeviceSigningKeyPair() { wipeBytes(seed_); }

ZelvaneDeviceSigningKeyPair::ZelvaneDeviceSigningKeyPair(ZelvaneDeviceSigningKeyPair&& other) noexcept
    : seed_(std::move(other.seed_)), publicKeyBase64Url_(std::move(other.publicKeyBase64Url_)) {
  // Leaves the source with an empty seed, so its destructor has nothing to wipe and the key has
  // one owner.
  other.seed_.clear();
}

ZelvaneDeviceSigningKeyPair& ZelvaneDeviceSigningKeyPair::operator=(ZelvaneDeviceSigningKeyPair&& other) noexcept {
  // Without this test a self-assignment would wipe the pair's own seed.
  if (this != &other) {
    // The old seed has to be overwritten while this object still holds its buffer; the move on the
    // next line gives that buffer up.
    wipeBytes(seed_);
    seed_ = std::move(other.seed_);
    other.seed_.clear();
    publicKeyBase64Url_ = std::move(other.publicKeyBase64Url_);
  }
  return *this;
}

// An Ed25519 signature has 64 bytes, which gives 86 characters of unpadded base64url.
std::string ZelvaneDeviceSigningKeyPair::signBase64Url(ByteView message) const {
  return base64UrlEncodeUnpadded(ed25519Sign(seed_, message));
}

// This text is the private key in readable form, 43 characters for the 32 bytes. The caller must
// wipe it after use, as ensureSigningKeyLocked does.
std::string ZelvaneDeviceSigningKeyPair::seedTextForSecureStorage() const { return base64UrlEncodeUnpadded(seed_); }

// --- Stored record ------------------------------------------------------------

struct SecureDeviceSigningKeyStore::StoredRecord {
  struct Pending {
    PendingDeviceSigningKeyMetadata metadata;
    std::string seedStorageKey;
  };

  DeviceSigningKeyMetadata metadata;
  std::string seedStorageKey;
  std::optional<Pending> pending;
  std::vector<std::string> retiredSeedStorageKeys;

  static StoredRecord fromJson(const Json& json) {
    StoredRecord record;
    auto seedKey = seedStorageKeyOf(json);
    if (!seedKey) throw FormatException("Device signing seed storage key is required.");
    record.seedStorageKey = *seedKey;
    // The metadata fields lie at the top level of the same object as seed_storage_key, so the
    // whole object is handed on. The pending record below is a nested object with its own
    // seed_storage_key.
    record.metadata = DeviceSigningKeyMetadata::fromJson(json);
    const Json* pending = member(json, "pending");
    if (pending != nullptr && !pending->is_null()) {
      if (!pending->is_object()) throw FormatException("Pending device signing key record must be an object.");
      auto pendingSeedKey = seedStorageKeyOf(*pending);
      if (!pendingSeedKey) throw FormatException("Pending device signing seed storage key is required.");
      record.pending = Pending{PendingDeviceSigningKeyMetadata::fromJson(*pending), *pendingSeedKey};
    }
    const Json* retired = member(json, "retired_seed_storage_keys");
    // A missing or null list means no retired keys, while a list with one non-string entry makes
    // the whole record invalid. Dropping such an entry would lose the only reference to a seed
    // that clear has to remove.
    if (retired != nullptr && !retired->is_null()) {
      const std::string message = "Retired device signing key references must be strings.";
      if (!retired->is_array()) throw FormatException(message);
      for (const Json& key : *retired) record.retiredSeedStorageKeys.push_back(requireStringValue(key, message));
    }
    return record;
  }

  Json toJson() const {
    // Starts from the metadata object and adds the storage fields to it, the reverse of how
    // fromJson reads them. An absent pending key is written as null, an empty retired list is left
    // out.
    Json json = metadata.toJson();
    json["seed_storage_key"] = seedStorageKey;
    if (pending) {
      Json pendingJson = pending->metadata.toJson();
      pendingJson["seed_storage_key"] = pending->seedStorageKey;
      json["pending"] = std::move(pendingJson);
    } else {
      json["pending"] = nullptr;
    }
    if (!retiredSeedStorageKeys.empty()) json["retired_seed_storage_keys"] = retiredSeedStorageKeys;
    return json;
  }

  // The distinct seed keys of the record: active, pending, retired.
  std::vector<std::string> allSeedStorageKeys() const {
    std::vector<std::string> keys{seedStorageKey};
    if (pending) keys.push_back(pending->seedStorageKey);
    keys.insert(keys.end(), retiredSeedStorageKeys.begin(), retiredSeedStorageKeys.end());
    std::vector<std::string> distinct;
    // Keeps the first occurrence and the order. Active "a", pending "b" and retired "a", "c" give
    // "a", "b", "c", so clear removes each seed once.
    for (auto& key : keys) {
      if (std::find(distinct.begin(), distinct.end(), key) == distinct.end()) distinct.push_back(std::move(key));
    }
    return distinct;
  }
};

// --- Store --------------------------------------------------------------------

SecureDeviceSigningKeyStore::SecureDeviceSigningKeyStore(ZelvaneSecureStorage& secureStorage,
                                                         PreferencesStore& preferences,
                                                         ZelvaneNativeAuthenticationLifecycle& nativeAuthentication,
                                                         SecureRandom& random)
    : secureStorage_(secureStorage),
      preferences_(preferences),
      nativeAuthentication_(nativeAuthentication),
      random_(random) {}

std::string SecureDeviceSigningKeyStore::metadataStorageKey(std::string_view userId) {
  return zelvaneUserScopedStorageKey(userId, kMetadataStorageKey);
}

// The same user and installation give the same storage key each time. A key created after clear
// for the same installation is therefore stored under the name its predecessor had.
std::string SecureDeviceSigningKeyStore::seedStorageKey(std::string_view userId, std::string_view clientInstallId) {
  return zelvaneUserScopedStorageKey(userId, std::string(kSeedStorageKeyPrefix) + std::string(clientInstallId));
}

std::optional<SecureDeviceSigningKeyStore::StoredRecord> SecureDeviceSigningKeyStore::loadRecord(
    const std::string& userId) const {
  const std::optional<PreferenceValue> value = preferences_.get(metadataStorageKey(userId));
  // Only a missing preference counts as having no key. A value of the wrong type or with broken
  // JSON throws instead, because ensureSigningKeyLocked answers nullopt by generating a new key
  // and would overwrite the damaged record.
  if (!value) return std::nullopt;
  const auto* text = std::get_if<std::string>(&*value);
  std::optional<Json> json = text != nullptr ? tryParseJson(*text) : std::nullopt;
  if (!json || !json->is_object()) throw FormatException("Device signing key metadata must be an object.");
  StoredRecord record = StoredRecord::fromJson(*json);

  // The parser knows the browser capability too, but this store works with native records only.
  if (record.metadata.storageCapability != DeviceSigningKeyStorageCapability::native) {
    throw FormatException("Device signing key storage capability mismatch.");
  }
  if (record.metadata.registrationIntent) record.metadata.registrationIntent->requireMatches(record.metadata, userId);
  // The user-scoped prefix that seedStorageKey puts before the installation id. Requiring it keeps
  // a record from naming another user's seed, which would otherwise be read for signing or deleted
  // by clear. The test relies on the scoped form of the prefix being the beginning of the scoped
  // form of the full name.
  const std::string prefix = zelvaneUserScopedStorageKey(userId, kSeedStorageKeyPrefix);
  if (!record.seedStorageKey.starts_with(prefix)) {
    throw FormatException("Device signing key seed storage key is out of scope.");
  }
  if (record.pending) {
    const auto& pending = *record.pending;
    // The pending key must continue the active one: same installation, same device, and a current
    // generation equal to the active generation. An unbound active key has no device id and so
    // fails the comparison, which means a pending key can only stand beside a bound one.
    if (!pending.seedStorageKey.starts_with(prefix) ||
        pending.metadata.storageCapability != DeviceSigningKeyStorageCapability::native ||
        pending.metadata.clientInstallId != record.metadata.clientInstallId ||
        pending.metadata.deviceId != record.metadata.deviceId ||
        pending.metadata.currentGeneration != record.metadata.generation) {
      throw FormatException("Pending device signing key storage boundary mismatch.");
    }
  }
  for (const auto& key : record.retiredSeedStorageKeys) {
    if (!key.starts_with(prefix)) throw FormatException("Retired device signing key storage boundary mismatch.");
  }
  return record;
}

// For operations that need an existing key; a missing record becomes a StateError where loadRecord
// would return nullopt.
SecureDeviceSigningKeyStore::StoredRecord SecureDeviceSigningKeyStore::requireRecord(const std::string& userId) const {
  auto record = loadRecord(userId);
  if (!record) throw StateError("The device signing key is unavailable.");
  return std::move(*record);
}

void SecureDeviceSigningKeyStore::writeRecord(const std::string& userId, const StoredRecord& record) {
  // The whole record is one preference value, so the metadata and the seed references change
  // together. A refused save throws, which keeps callers from returning metadata that was not
  // stored.
  if (!preferences_.setString(metadataStorageKey(userId), writeJson(record.toJson()))) {
    throw StateError("Device signing key metadata could not be saved.");
  }
}

// Takes its arguments by value because a coroutine can outlive the expressions passed to it. The
// returned text is the private seed; both signing methods and the registration check hand it
// straight to keyPairFromSeedText, which wipes it.
QCoro::Task<std::string> SecureDeviceSigningKeyStore::readSeedText(std::string userId, std::string seedKey) {
  // Named, not a temporary of the co_await expression (g++ 12 would destroy it twice).
  const auto options = ZelvaneSecureStorageOptions::forUser(userId);
  std::optional<std::string> seedText = co_await secureStorage_.read(std::move(seedKey), options);
  if (!seedText) throw StateError("The device signing key seed is unavailable.");
  std::string text = std::move(*seedText);
  wipeText(*seedText);
  co_return text;
}

namespace {

// The key pair of a stored seed text, checked against the public key of the
// metadata it is loaded for. Wipes the text and the decoded seed on every path.
ZelvaneDeviceSigningKeyPair keyPairFromSeedText(std::string seedText, const std::string& expectedPublicKey) {
  // The exception is held back so that the text is wiped before it travels on. Returning or
  // throwing from inside the try block would skip that step.
  std::exception_ptr failure;
  std::optional<ZelvaneDeviceSigningKeyPair> pair;
  try {
    requireCanonicalZelvaneBase64Url(seedText, ed25519SeedLength, "privateSeed");
    // A text that does not decode becomes an empty seed, which fromSeed then refuses for its
    // length.
    Bytes seed = base64UrlDecodeCanonical(seedText).value_or(Bytes());
    WipeOnExit wipeSeed(seed);
    pair.emplace(ZelvaneDeviceSigningKeyPair::fromSeed(seed));
  } catch (...) {
    failure = std::current_exception();
  }
  wipeText(seedText);
  if (failure) std::rethrow_exception(failure);
  // Catches a seed that is well formed but belongs to another key, before anything is signed with
  // it.
  if (pair->publicKeyBase64Url() != expectedPublicKey) {
    throw StateError("The device signing key metadata does not match.");
  }
  return std::move(*pair);
}

}  // namespace

// ensureSigningKey ----------------------------------------------------------------

QCoro::Task<DeviceSigningKeyMetadata> SecureDeviceSigningKeyStore::ensureSigningKey(std::string clientInstallId,
                                                                                    std::string userId) {
  requireUserId(userId);
  // An ordinary lambda that returns the task of the locked method. The captured values are passed
  // on by value, so the running coroutine owns its arguments and does not depend on the lambda's
  // captures. The other mutating methods follow the same pattern.
  auto action = [this, clientInstallId, userId]() { return ensureSigningKeyLocked(clientInstallId, userId); };
  co_return co_await mutationLocks().runExclusive(userId, action);
}

// Must run inside the user's queue. It suspends between looking for a record and writing one, so
// two calls side by side could both find nothing and generate different keys under the same seed
// name.
QCoro::Task<DeviceSigningKeyMetadata> SecureDeviceSigningKeyStore::ensureSigningKeyLocked(std::string clientInstallId,
                                                                                          std::string userId) {
  requireCanonicalZelvaneUuid(clientInstallId, "clientInstallId");
  if (auto record = loadRecord(userId)) {
    // An existing key is returned unchanged for the same installation. For another installation
    // the call fails and leaves the stored key as it is.
    if (record->metadata.clientInstallId != clientInstallId) {
      throw StateError("The stored device key belongs to another client installation.");
    }
    co_return DeviceSigningKeyMetadata(record->metadata);
  }

  const auto options = ZelvaneSecureStorageOptions::forUser(userId);
  StoredRecord record;
  record.seedStorageKey = seedStorageKey(userId, clientInstallId);
  {
    // The block ends the key pair's life, and so wipes its seed, before the metadata is written.
    // The seed goes to storage first, so that a saved record does not point to a seed that was
    // never stored; if the seed write throws, no record exists yet.
    auto keyPair = ZelvaneDeviceSigningKeyPair::generate(random_);
    DeviceSigningKeyMetadata metadata;
    metadata.clientInstallId = clientInstallId;
    metadata.publicKeyBase64Url = keyPair.publicKeyBase64Url();
    // Validates the new metadata through the parser before the seed is stored, so a rejected value
    // leaves nothing behind.
    record.metadata = DeviceSigningKeyMetadata::fromJson(metadata.toJson());
    std::string seedText = keyPair.seedTextForSecureStorage();
    // Starting the write and awaiting it are separate steps so that the local text can be emptied
    // in between, not only after storage has finished.
    auto write = secureStorage_.write(record.seedStorageKey, std::move(seedText), options);
    wipeText(seedText);
    co_await std::move(write);
  }

  // C++ does not allow co_await inside a catch block, so the exception is saved here and the
  // cleanup runs after the handler.
  std::exception_ptr failure;
  try {
    writeRecord(userId, record);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // No orphan seed may stay behind; the record's failure is the one reported.
    try {
      co_await secureStorage_.remove(record.seedStorageKey, options);
    } catch (...) {
    }
    std::rethrow_exception(failure);
  }
  co_return DeviceSigningKeyMetadata(record.metadata);
}

// Reads ---------------------------------------------------------------------------

QCoro::Task<std::optional<DeviceSigningKeyMetadata>> SecureDeviceSigningKeyStore::readMetadata(std::string userId) {
  requireUserId(userId);
  // Reads do not join the mutation queue; the result is a snapshot of the record at this moment. A
  // damaged record throws here as well and is not reported as a missing key.
  auto record = loadRecord(userId);
  if (!record) co_return std::nullopt;
  co_return std::optional<DeviceSigningKeyMetadata>(record->metadata);
}

QCoro::Task<std::optional<PendingDeviceSigningKeyMetadata>> SecureDeviceSigningKeyStore::readPendingSigningKey(
    std::string userId) {
  requireUserId(userId);
  auto record = loadRecord(userId);
  // No record and a record without a pending key look the same to the caller.
  if (!record || !record->pending) co_return std::nullopt;
  co_return std::optional<PendingDeviceSigningKeyMetadata>(record->pending->metadata);
}

// Signatures ----------------------------------------------------------------------

QCoro::Task<std::string> SecureDeviceSigningKeyStore::signActive(Bytes message, std::string userId) {
  requireUserId(userId);
  auto guarded = signActiveUnguarded(std::move(message), std::move(userId));
  co_return co_await nativeAuthentication_.run(std::move(guarded));
}

QCoro::Task<std::string> SecureDeviceSigningKeyStore::signActiveUnguarded(Bytes message, std::string userId) {
  // The seed name and the expected public key both come from this one copy. If clear and
  // ensureSigningKey run for the same installation while the seed is being read, the seed found
  // under the same name belongs to the new key, and the public key check throws instead of signing
  // with it.
  const StoredRecord record = requireRecord(userId);
  std::string seedText = co_await readSeedText(userId, record.seedStorageKey);
  const auto keyPair = keyPairFromSeedText(std::move(seedText), record.metadata.publicKeyBase64Url);
  co_return keyPair.signBase64Url(message);
}

QCoro::Task<std::string> SecureDeviceSigningKeyStore::signPending(Bytes message, std::string userId) {
  requireUserId(userId);
  auto guarded = signPendingUnguarded(std::move(message), std::move(userId));
  co_return co_await nativeAuthentication_.run(std::move(guarded));
}

QCoro::Task<std::string> SecureDeviceSigningKeyStore::signPendingUnguarded(Bytes message, std::string userId) {
  const StoredRecord record = requireRecord(userId);
  // There is no fallback to the active key, since a signature by the wrong key would look like a
  // success to the caller.
  if (!record.pending) throw StateError("The pending device signing key is unavailable.");
  std::string seedText = co_await readSeedText(userId, record.pending->seedStorageKey);
  const auto keyPair = keyPairFromSeedText(std::move(seedText), record.pending->metadata.publicKeyBase64Url);
  co_return keyPair.signBase64Url(message);
}

// Registration intent -------------------------------------------------------------

QCoro::Task<void> SecureDeviceSigningKeyStore::persistRegistrationIntent(
    DeviceRegistrationIntent intent, std::optional<DeviceRegistrationIntent> supersededIntent, std::string userId) {
  requireUserId(userId);
  auto action = [this, intent, supersededIntent, userId]() {
    return persistRegistrationIntentLocked(intent, supersededIntent, userId);
  };
  co_await mutationLocks().runExclusive(userId, action);
}

// Must run inside the user's queue. Storing an intent equal to the present one succeeds, so a
// repeated call does no harm; a bound key is refused by requireMatches.
QCoro::Task<void> SecureDeviceSigningKeyStore::persistRegistrationIntentLocked(
    DeviceRegistrationIntent intent, std::optional<DeviceRegistrationIntent> supersededIntent, std::string userId) {
  StoredRecord record = requireRecord(userId);
  intent.requireMatches(record.metadata, userId);
  if (record.pending) throw StateError("Registration cannot overlap signing-key rotation.");
  // Refers into the record, so it must not be used once record.metadata is assigned further down.
  const auto& stored = record.metadata.registrationIntent;
  if (stored && !stored->sameIntent(intent)) {
    stored->requireMatches(record.metadata, userId);
    // A different intent may replace the stored one only if neither is paired and the caller names
    // the stored one as superseded. With A stored, saving B needs A as supersededIntent; passing
    // nothing or a third intent C throws and leaves A in place.
    const bool replaceable = !stored->isPaired() && !intent.isPaired() && supersededIntent.has_value() &&
                             supersededIntent->sameIntent(*stored);
    if (!replaceable) throw StateError("An unresolved original registration intent already exists.");
  }
  DeviceSigningKeyMetadataChange change;
  change.registrationIntent = intent;
  record.metadata = record.metadata.copyWith(change);
  writeRecord(userId, record);
  co_return;
}

QCoro::Task<DeviceSigningKeyMetadata> SecureDeviceSigningKeyStore::confirmRegistrationSession(
    std::string deviceId, std::int64_t generation, DeviceRegistrationIntent intent, std::string sessionId,
    std::string userId) {
  requireUserId(userId);
  auto action = [this, deviceId, generation, intent, sessionId, userId]() {
    return confirmRegistrationSessionLocked(deviceId, generation, intent, sessionId, userId);
  };
  co_return co_await mutationLocks().runExclusive(userId, action);
}

// Turns an unbound key with a stored intent into a bound key with a session. The record is written
// last, so a failure in an earlier step leaves the intent in place for another attempt. A second
// call after success throws, because the key is no longer unbound.
QCoro::Task<DeviceSigningKeyMetadata> SecureDeviceSigningKeyStore::confirmRegistrationSessionLocked(
    std::string deviceId, std::int64_t generation, DeviceRegistrationIntent intent, std::string sessionId,
    std::string userId) {
  requireCanonicalZelvaneUuid(sessionId, "sessionId");
  StoredRecord record = requireRecord(userId);
  intent.requireMatches(record.metadata, userId);
  const auto& stored = record.metadata.registrationIntent;
  // The intent given must be the one stored earlier by persistRegistrationIntent, and the device
  // id must be the one it names.
  if (record.pending || !stored || !stored->sameIntent(intent) || deviceId != intent.deviceId || generation != 1) {
    throw StateError("The confirmed session does not match the original registration.");
  }
  // The seed must still be there and belong to this key.
  std::string seedText = co_await readSeedText(userId, record.seedStorageKey);
  // Called for its checks alone. The returned pair is a temporary, and its seed is wiped at the
  // end of the statement.
  keyPairFromSeedText(std::move(seedText), record.metadata.publicKeyBase64Url);

  // Binding and intent removal belong in one change, because the parser refuses a device id beside
  // an intent, and a session without a device id.
  DeviceSigningKeyMetadataChange change;
  change.deviceId = deviceId;
  change.generation = 1;
  change.sessionId = sessionId;
  change.removeRegistrationIntent = true;
  record.metadata = record.metadata.copyWith(change);
  writeRecord(userId, record);
  co_return DeviceSigningKeyMetadata(record.metadata);
}

// Bindings ------------------------------------------------------------------------

QCoro::Task<DeviceSigningKeyMetadata> SecureDeviceSigningKeyStore::bindDevice(std::string deviceId,
                                                                              std::int64_t generation,
                                                                              std::string userId) {
  requireUserId(userId);
  auto action = [this, deviceId, generation, userId]() { return bindDeviceLocked(deviceId, generation, userId); };
  co_return co_await mutationLocks().runExclusive(userId, action);
}

// Sets or replaces the binding directly, without needing a stored intent. Any session and any
// intent are dropped, so the key has no session until bindSession is called.
QCoro::Task<DeviceSigningKeyMetadata> SecureDeviceSigningKeyStore::bindDeviceLocked(std::string deviceId,
                                                                                    std::int64_t generation,
                                                                                    std::string userId) {
  requireCanonicalZelvaneUuid(deviceId, "deviceId");
  if (generation < 1) {
    throw ArgumentError("generation", "Device generation must be positive.", std::to_string(generation));
  }
  StoredRecord record = requireRecord(userId);
  // The pending record repeats the active device id and generation. Changing either here would
  // make loadRecord reject the whole record on the next read.
  if (record.pending) throw StateError("A device binding cannot change while key rotation is pending.");
  DeviceSigningKeyMetadataChange change;
  change.deviceId = deviceId;
  change.generation = generation;
  change.removeSessionId = true;
  change.removeRegistrationIntent = true;
  record.metadata = record.metadata.copyWith(change);
  writeRecord(userId, record);
  co_return DeviceSigningKeyMetadata(record.metadata);
}

QCoro::Task<DeviceSigningKeyMetadata> SecureDeviceSigningKeyStore::bindSession(std::string deviceId,
                                                                               std::int64_t generation,
                                                                               std::string sessionId,
                                                                               std::string userId) {
  requireUserId(userId);
  auto action = [this, deviceId, generation, sessionId, userId]() {
    return bindSessionLocked(deviceId, generation, sessionId, userId);
  };
  co_return co_await mutationLocks().runExclusive(userId, action);
}

QCoro::Task<DeviceSigningKeyMetadata> SecureDeviceSigningKeyStore::bindSessionLocked(std::string deviceId,
                                                                                     std::int64_t generation,
                                                                                     std::string sessionId,
                                                                                     std::string userId) {
  requireCanonicalZelvaneUuid(sessionId, "sessionId");
  requireCanonicalZelvaneUuid(deviceId, "deviceId");
  StoredRecord record = requireRecord(userId);
  // An unbound key has no device id and never equals the argument, so a session cannot be attached
  // before the device is bound. Both values must match: with generation 2 stored, a session for
  // generation 1 is refused.
  if (record.metadata.deviceId != deviceId || record.metadata.generation != generation) {
    throw StateError("The session binding does not match the stored device key.");
  }
  // Only the session id changes, replacing any earlier one. The device id and generation stay the
  // same, which is why this is allowed while a pending key exists.
  DeviceSigningKeyMetadataChange change;
  change.sessionId = sessionId;
  record.metadata = record.metadata.copyWith(change);
  writeRecord(userId, record);
  co_return DeviceSigningKeyMetadata(record.metadata);
}

// clear ---------------------------------------------------------------------------

QCoro::Task<void> SecureDeviceSigningKeyStore::clear(std::string userId) {
  requireUserId(userId);
  auto action = [this, userId]() { return clearLocked(userId); };
  co_await mutationLocks().runExclusive(userId, action);
}

QCoro::Task<void> SecureDeviceSigningKeyStore::clearLocked(std::string userId) {
  // The seeds go first because the record holds the only list of their names. If one removal
  // throws, the record stays and a later call can still find the remaining seeds. Without a record
  // only the preference removal below is carried out.
  if (auto record = loadRecord(userId)) {
    const auto options = ZelvaneSecureStorageOptions::forUser(userId);
    for (const std::string& key : record->allSeedStorageKeys()) {
      co_await secureStorage_.remove(key, options);
    }
  }
  if (!preferences_.remove(metadataStorageKey(userId))) {
    throw StateError("Device signing key metadata could not be removed.");
  }
}

// Factory -------------------------------------------------------------------------

namespace {

// The platform store owns its random source.
class PlatformDeviceSigningKeyStore final {
 public:
  PlatformDeviceSigningKeyStore(ZelvaneSecureStorage& secureStorage, PreferencesStore& preferences,
                                ZelvaneNativeAuthenticationLifecycle& nativeAuthentication)
      : store(secureStorage, preferences, nativeAuthentication, random) {}
  // Must stay declared before the store. Members are constructed in declaration order and
  // destroyed in reverse, so the random source exists before its reference is passed to the store
  // and is still there when the store is destroyed.
  SystemSecureRandom random;
  SecureDeviceSigningKeyStore store;
};

}  // namespace

std::shared_ptr<DeviceSigningKeyStore> createPlatformDeviceSigningKeyStore(
    ZelvaneSecureStorage& secureStorage, PreferencesStore& preferences,
    ZelvaneNativeAuthenticationLifecycle& nativeAuthentication) {
  auto holder = std::make_shared<PlatformDeviceSigningKeyStore>(secureStorage, preferences, nativeAuthentication);
  // The returned pointer addresses the store but shares ownership of the whole holder, so the
  // random source lives as long as any copy of it. The three services are passed by reference and
  // not owned; the caller has to keep them alive for that time.
  return std::shared_ptr<DeviceSigningKeyStore>(holder, &holder->store);
}

}  // namespace zelvane
