/*
 * Seals a vault package key under a password and opens it again. Wrapping derives an AES-256-GCM
 * key with Argon2id, encrypts the package key with the key id and KDF parameters as associated
 * data, and packs the result as JSON in base64url behind a prefix. Unwrapping and password
 * verification share openWrap, which checks the envelope and the parameters before it spends a
 * derivation, then decrypts. The parameters and salt travel beside the wrapped text and must come
 * back with the same values, since they feed both the derivation and the associated data. Password
 * and key buffers are wiped after use, so errors are often held back and rethrown after the wipe.
 */
#include "app/vault_crypto/vault_password_wrap.h"

#include <QString>

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/core/base64.h"
#include "app/core/clock.h"
#include "app/core/crypto/aes256_gcm.h"
#include "app/core/crypto/argon2id.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/vault_crypto/vault_text.h"

namespace zelvane {
namespace {

// Part of the associated data of each wrap: with another label, wraps already stored would no
// longer decrypt.
constexpr std::string_view kAadLabel = "zelvane.crypto.vault-password-wrap.aes-256-gcm";
constexpr std::string_view kWrapAlgorithm = "aes-256-gcm";
constexpr char kIntegrityFailure[] = "Password-wrapped vault key failed integrity checks.";
constexpr std::size_t kSaltLength = 16;
// Applies to salts that are read back. New wraps use exactly kSaltLength bytes, while a longer
// salt from a record is accepted.
constexpr std::size_t kMinimumSaltLength = 16;

// Overwrites the characters in place through a byte view; the string keeps its length.
void wipeText(std::string& text) {
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
}

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// A missing, non-integer, zero or negative value gives the same FormatException. The result stays
// 64-bit so that callers can compare it with their ceilings before narrowing it.
std::int64_t readPositiveInt(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !isJsonInteger(*it) || it->get<std::int64_t>() <= 0) {
    throw FormatException("Password KDF field " + quoted(key) + " must be positive.");
  }
  return it->get<std::int64_t>();
}

// Text that trims to nothing counts as missing, but the value is returned untrimmed. Comparisons
// by the callers are therefore exact: " argon2id" with a leading space is not "argon2id".
std::string readString(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || trimVaultText(it->get_ref<const std::string&>()).empty()) {
    throw FormatException("Password wrap field " + quoted(key) + " must be a string.");
  }
  return it->get<std::string>();
}

}  // namespace

// Fields that are missing or of the wrong type raise FormatException; well-formed but unsupported
// values raise VaultPasswordWrapException. Memory 12288, 2 iterations, parallelism 1 and hash
// length 32 with a 16-byte salt just pass; memory 12287 does not.
Argon2idParameters vaultPasswordKdfArgon2idParameters(const Json& parameters, std::size_t saltLength) {
  // A non-object is reported as a bad "memory_kib", the first field read below.
  if (!parameters.is_object()) throw FormatException("Password KDF field \"memory_kib\" must be positive.");
  const std::int64_t memory = readPositiveInt(parameters, "memory_kib");
  const std::int64_t iterations = readPositiveInt(parameters, "iterations");
  const std::int64_t parallelism = readPositiveInt(parameters, "parallelism");
  const std::int64_t hashLength = readPositiveInt(parameters, "hash_length_bytes");
  const std::string algorithm = readString(parameters, "algorithm");
  if (algorithm != "argon2id") throw VaultPasswordWrapException("Unsupported password KDF algorithm: " + algorithm);
  if (saltLength < kMinimumSaltLength) {
    throw VaultPasswordWrapException("Password KDF salt is below the minimum length.");
  }
  if (readPositiveInt(parameters, "version") != 19) {
    throw VaultPasswordWrapException("Password KDF version is unsupported.");
  }
  // Memory and iterations have a minimum here, but parallelism and hash length must match exactly:
  // parallelism 2 or hash length 64 is refused too.
  if (memory < 12288 || iterations < 2 || parallelism != 1 || hashLength != 32) {
    throw VaultPasswordWrapException("Password KDF parameters are below the Zelvane security floor.");
  }
  // The one ceiling of Argon2id costs read from outside (argon2id.h): memory at
  // most 4,194,304 KiB, at most 64 passes. Larger values, 2^32 and above
  // among them, are refused here, before any derivation.
  if (memory > kArgon2idMaxMemoryKiB || iterations > kArgon2idMaxIterations) {
    throw VaultPasswordWrapException("Password KDF parameters are above the Zelvane cost ceiling.");
  }
  // The derivation and the envelope code use these constants, not the record's values, so a record
  // that names others is refused.
  if (readString(parameters, "associated_data") != kVaultPasswordKdfAssociatedData ||
      readString(parameters, "wrap_algorithm") != kWrapAlgorithm ||
      readString(parameters, "envelope_prefix") != kVaultPasswordWrapPrefix) {
    throw VaultPasswordWrapException("Password KDF metadata is unsupported.");
  }
  // The checks above make the narrowing lossless: 4,194,304 fits easily in 32 bits. Lanes and
  // output length can be literals because no other value gets this far.
  return Argon2idParameters{.memoryKiB = static_cast<std::uint32_t>(memory),
                            .iterations = static_cast<std::uint32_t>(iterations),
                            .lanes = 1,
                            .outputLength = 32};
}

namespace {

// The AES-256-GCM key of the password (Argon2id on a worker thread).
QCoro::Task<Bytes> derivePasswordKey(const Json& parameters, std::string_view password, const Bytes& salt) {
  // Runs before argon2id is called, so refused parameters cost no derivation. Parameters, password
  // and salt are borrowed across the await; both callers keep them in their own coroutine frame.
  const Argon2idParameters argon = vaultPasswordKdfArgon2idParameters(parameters, salt.size());
  co_return co_await argon2id(bytesView(password), salt, bytesView(kVaultPasswordKdfAssociatedData), argon);
}

// The envelope object of a wrapped text, checked for version, kind and algorithm.
Json decodeEnvelope(std::string_view text) {
  if (!text.starts_with(kVaultPasswordWrapPrefix)) {
    throw VaultPasswordWrapException("Password-wrapped vault key has an unsupported prefix.");
  }
  std::string body(text.substr(kVaultPasswordWrapPrefix.size()));
  auto decoded = base64DecodeLenient(body);
  // The lenient decoder takes the standard alphabet as well, so "+" and "/" have to be refused
  // separately to hold the text to base64url.
  if (!decoded || body.find_first_of("+/") != std::string::npos) {
    throw FormatException("Password-wrapped vault key is not base64url.");
  }
  Json envelope = parseJson(textOf(*decoded), "Password-wrapped vault key is not JSON.");
  if (!envelope.is_object()) throw VaultPasswordWrapException("Password-wrapped vault key must be a JSON object.");
  // An absent member or one of another type compares as false instead of throwing, so such
  // envelopes end in the "unsupported" error below.
  const auto isText = [&](std::string_view key, std::string_view expected) {
    auto it = envelope.find(key);
    return it != envelope.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
  };
  auto version = envelope.find("version");
  const bool versionOne = version != envelope.end() && isJsonInteger(*version) && version->get<std::int64_t>() == 1;
  if (!versionOne || !isText("kind", "vault-password-wrapped-key") || !isText("algorithm", kWrapAlgorithm)) {
    throw VaultPasswordWrapException("Password-wrapped vault key envelope is unsupported.");
  }
  // The key id, nonce, ciphertext and tag are not checked yet; callers read them with readString,
  // which throws when one is missing.
  return envelope;
}

// Checks the encoding only; the length is checked with the KDF parameters, before derivation.
Bytes decodeSalt(const std::string& saltBase64) {
  auto salt = base64DecodeLenient(saltBase64);
  if (!salt) throw FormatException("Password KDF salt is not base64.");
  return std::move(*salt);
}

// What unwrap and verification share up to the decryption: the decrypted
// plaintext (the caller wipes it) and the key id.
struct OpenedWrap {
  Bytes plaintext;
  // Part of the associated data, so the successful decryption has confirmed it by the time
  // openWrap returns.
  std::string keyId;
};

// Errors in the envelope, salt or parameters reach the caller as they are, while failures from
// decryption on share one integrity message. The arguments are taken by value because the
// coroutine suspends during derivation and must not depend on the caller's strings.
QCoro::Task<OpenedWrap> openWrap(std::string password, Json parameters, std::string saltBase64,
                                 std::string wrappedVaultKey) {
  if (password.empty()) throw ZelvanePasswordPolicyException(ZelvanePasswordPolicyViolation::required);
  const Json envelope = decodeEnvelope(wrappedVaultKey);
  const std::string keyId = readString(envelope, "keyId");
  const Json copied = parameters;
  Bytes salt = decodeSalt(saltBase64);
  Bytes passwordKey;
  // Holds a derivation error until the password and salt are wiped, so that both outcomes pass
  // through the same wipe.
  std::exception_ptr failure;
  try {
    passwordKey = co_await derivePasswordKey(copied, password, salt);
  } catch (...) {
    failure = std::current_exception();
  }
  wipeText(password);
  wipeBytes(salt);
  if (failure) std::rethrow_exception(failure);
  std::optional<Bytes> plaintext;
  // A wrong password, an altered tag, a nonce that is not base64 and a missing "macBase64" all
  // leave plaintext empty. The swallowed exception is replaced by the single integrity error
  // below, after the key is wiped.
  try {
    const auto nonce = base64DecodeLenient(readString(envelope, "nonceBase64"));
    const auto ciphertext = base64DecodeLenient(readString(envelope, "ciphertextBase64"));
    const auto tag = base64DecodeLenient(readString(envelope, "macBase64"));
    if (!nonce || !ciphertext || !tag) throw FormatException(kIntegrityFailure);
    // The cipher expects the tag behind the ciphertext, the reverse of the split made when
    // wrapping. The associated data is rebuilt from all members of the parameters, so even an
    // added member that the KDF checks ignore makes decryption fail.
    plaintext = aes256GcmDecrypt(passwordKey, *nonce, concatBytes({*ciphertext, *tag}),
                                 vaultPasswordWrapAad(keyId, vaultPasswordCanonicalParamsJson(copied)));
  } catch (...) {
  }
  wipeBytes(passwordKey);
  if (!plaintext) throw VaultPasswordWrapException(kIntegrityFailure);
  co_return OpenedWrap{std::move(*plaintext), keyId};
}

// Texts that trim to nothing and rounds of zero or below are refused.
void requireTimeLock(const VaultTimeLockMaterials& timeLock) {
  if (trimVaultText(timeLock.timeLockCiphertext).empty()) {
    throw ArgumentError("timeLockCiphertext", "Value must not be empty.");
  }
  if (timeLock.timeLockRound <= 0) {
    throw ArgumentError("timeLockRound", "Round must be positive.", std::to_string(timeLock.timeLockRound));
  }
  if (trimVaultText(timeLock.drandNetwork).empty()) throw ArgumentError("drandNetwork", "Value must not be empty.");
}

// Takes over the wrap's strings and parameters. The time lock texts are trimmed just as
// requireTimeLock trims them, so after that check neither ends up empty here.
VaultReleaseMaterialsPayload payloadOf(VaultPasswordWrapResult wrap, const VaultTimeLockMaterials& timeLock) {
  VaultReleaseMaterialsPayload payload;
  payload.passwordWrappedVaultKey = std::move(wrap.wrappedVaultKey);
  payload.passwordKdfSaltB64 = std::move(wrap.saltBase64);
  payload.passwordKdfParams = std::move(wrap.parameters);
  payload.timeLockCiphertext = trimVaultText(timeLock.timeLockCiphertext);
  payload.timeLockRound = timeLock.timeLockRound;
  payload.drandNetwork = trimVaultText(timeLock.drandNetwork);
  return payload;
}

}  // namespace

// Writes the members that vaultPasswordKdfArgon2idParameters requires. New wraps pass through that
// check as well, so a literal changed here alone would make wrapping itself fail.
Json VaultPasswordKdfProfile::toJson() const {
  Json json = Json::object();
  json["algorithm"] = "argon2id";
  json["version"] = 19;
  json["memory_kib"] = memoryKib;
  json["iterations"] = iterations;
  json["parallelism"] = parallelism;
  json["hash_length_bytes"] = hashLengthBytes;
  json["associated_data"] = std::string(kVaultPasswordKdfAssociatedData);
  json["wrap_algorithm"] = std::string(kWrapAlgorithm);
  json["envelope_prefix"] = std::string(kVaultPasswordWrapPrefix);
  return json;
}

VaultReleasePasswordVerification::VaultReleasePasswordVerification(VaultLocalPackageKey key, std::string password)
    : key_(std::move(key)), password_(std::move(password)) {}

// The password is kept for a later wrap without asking again, so it is wiped only when the
// verification ends.
VaultReleasePasswordVerification::~VaultReleasePasswordVerification() { wipeText(password_); }

// Wrapping and unwrapping must produce identical bytes whatever order the members arrive in, so
// they are sorted by name: {"version":19,"algorithm":"argon2id"} becomes
// {"algorithm":"argon2id","version":19}. Only the top level is sorted here; nested values are left
// to writeJson. The order, by UTF-16 code unit, differs from UTF-8 byte order for some names:
// U+1F600 (first unit 0xD83D) comes before U+FF5E.
std::string vaultPasswordCanonicalParamsJson(const Json& parameters) {
  if (!parameters.is_object()) return writeJson(parameters);
  // The pointers refer into `parameters`, which stays unmodified while they are in use.
  std::vector<std::pair<QString, const Json*>> members;
  for (auto it = parameters.begin(); it != parameters.end(); ++it) {
    members.emplace_back(QString::fromStdString(it.key()), &it.value());
  }
  // QString compares UTF-16 code units.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return QString::compare(a.first, b.first) < 0; });
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : members) {
    if (!first) out += ",";
    first = false;
    // Written as a JSON string so that quotes and control characters in a name are escaped.
    out += writeJson(Json(name.toStdString()));
    out += ":";
    out += writeJson(*value);
  }
  out += "}";
  return out;
}

// Layout: label, bytes 00 01, key id length, key id, parameters length, parameters. The lengths
// keep the field boundary unambiguous: "ab" with "c" and "a" with "bc" would otherwise join to the
// same bytes. Any change to this layout makes existing wraps undecryptable.
Bytes vaultPasswordWrapAad(std::string_view keyId, std::string_view canonicalParams) {
  const auto lengthOf = [](std::string_view field) {
    Bytes length(8);
    const auto value = static_cast<std::uint64_t>(field.size());
    // Big-endian byte count: for 300 (0x012C), bytes 0 to 5 are 0, i = 6 shifts by 8 and gives
    // 0x01, and i = 7 gives 0x2C.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    return length;
  };
  const Bytes label = bytesOf(kAadLabel);
  const Bytes separator{0x00, 0x01};
  const Bytes keyIdLength = lengthOf(keyId);
  const Bytes keyIdBytes = bytesOf(keyId);
  const Bytes paramsLength = lengthOf(canonicalParams);
  const Bytes paramsBytes = bytesOf(canonicalParams);
  return concatBytes({label, separator, keyIdLength, keyIdBytes, paramsLength, paramsBytes});
}

// The key and clock are used after the derivation suspends, so the caller must keep them alive
// until the task ends. Without enforcePolicy an empty password is still refused.
QCoro::Task<VaultPasswordWrapResult> wrapVaultKeyWithPassword(std::string password, const VaultLocalPackageKey& key,
                                                              SecureRandom& random, const Clock& clock,
                                                              bool enforcePolicy) {
  std::exception_ptr failure;
  std::optional<VaultPasswordWrapResult> result;
  Bytes passwordKey;
  Bytes keyCopy;
  try {
    if (enforcePolicy) {
      requireZelvanePasswordPolicy(password);
    } else if (password.empty()) {
      throw ZelvanePasswordPolicyException(ZelvanePasswordPolicyViolation::required);
    }
    // Drawn anew for each wrap, so wrapping the same key with the same password gives a different
    // derived key and text.
    const Bytes salt = random.bytes(kSaltLength);
    const Bytes nonce = random.bytes(aes256GcmNonceLength);
    if (salt.size() != kSaltLength) throw ArgumentError("saltBytes", "Invalid byte length.");
    if (nonce.size() != aes256GcmNonceLength) throw ArgumentError("encryptionNonceBytes", "Invalid byte length.");
    // This one object feeds the derivation and the associated data and is then returned; the
    // caller has to store it with the salt, or the wrap cannot be opened.
    Json parameters = VaultPasswordKdfProfile::forNewWraps().toJson();
    passwordKey = co_await derivePasswordKey(parameters, password, salt);
    const UtcInstant createdAt = clock.now();
    keyCopy = key.copyBytes();
    Bytes sealed = aes256GcmEncrypt(passwordKey, nonce, keyCopy,
                                    vaultPasswordWrapAad(key.keyId(), vaultPasswordCanonicalParamsJson(parameters)));
    // The sealed bytes end with the tag; the envelope stores the two parts in separate fields.
    const ByteView ciphertext = ByteView(sealed).first(sealed.size() - aes256GcmTagLength);
    const ByteView tag = ByteView(sealed).last(aes256GcmTagLength);
    Json envelope = Json::object();
    envelope["version"] = 1;
    envelope["kind"] = "vault-password-wrapped-key";
    envelope["algorithm"] = std::string(kWrapAlgorithm);
    envelope["keyId"] = key.keyId();
    envelope["createdAt"] = formatIso8601Utc(createdAt);
    envelope["nonceBase64"] = base64EncodePadded(nonce);
    envelope["ciphertextBase64"] = base64EncodePadded(ciphertext);
    envelope["macBase64"] = base64EncodePadded(tag);
    // The outer text is base64url because decodeEnvelope refuses "+" and "/"; the fields inside
    // the JSON keep padded standard base64.
    result.emplace(VaultPasswordWrapResult{
        std::string(kVaultPasswordWrapPrefix) + base64UrlEncodeUnpadded(bytesOf(writeJson(envelope))),
        base64EncodePadded(salt), std::move(parameters)});
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached on success and failure alike. A buffer not yet filled when the error came is empty,
  // and wiping it does nothing.
  wipeBytes(passwordKey);
  wipeBytes(keyCopy);
  wipeText(password);
  if (failure) std::rethrow_exception(failure);
  // Set whenever no failure was caught, since emplace is the last step of the try block.
  co_return std::move(*result);
}

QCoro::Task<VaultReleaseMaterialsPayload> buildVaultReleaseMaterialsPayload(std::string password,
                                                                            VaultTimeLockMaterials timeLock,
                                                                            const VaultLocalPackageKey& key,
                                                                            SecureRandom& random, const Clock& clock) {
  // Wrapping comes first, so a password policy error is reported ahead of a time lock error.
  VaultPasswordWrapResult wrap = co_await wrapVaultKeyWithPassword(std::move(password), key, random, clock, true);
  requireTimeLock(timeLock);
  co_return payloadOf(std::move(wrap), timeLock);
}

QCoro::Task<VaultReleaseMaterialsPayload> buildVaultReleaseMaterialsPayloadAfterPasswordVerification(
    const VaultReleasePasswordVerification& verification, VaultTimeLockMaterials timeLock,
    const VaultLocalPackageKey& key, SecureRandom& random, const Clock& clock) {
  // The policy is not enforced again: the password has already opened the existing wrap, and a
  // refresh accepts it as it is.
  VaultPasswordWrapResult wrap = co_await wrapVaultKeyWithPassword(verification.password(), key, random, clock, false);
  requireTimeLock(timeLock);
  co_return payloadOf(std::move(wrap), timeLock);
}

QCoro::Task<VaultLocalPackageKey> unwrapVaultKeyWithPassword(std::string password, Json parameters,
                                                             std::string saltBase64, std::string wrappedVaultKey) {
  OpenedWrap opened =
      co_await openWrap(std::move(password), std::move(parameters), std::move(saltBase64), std::move(wrappedVaultKey));
  // Filled inside the try so that the plaintext is wiped whether or not the key is accepted; a
  // refusal then becomes the integrity error.
  std::optional<VaultLocalPackageKey> key;
  try {
    key.emplace(VaultLocalPackageKey::fromBytes(opened.plaintext, opened.keyId));
  } catch (...) {
  }
  wipeBytes(opened.plaintext);
  if (!key) throw VaultPasswordWrapException(kIntegrityFailure);
  co_return std::move(*key);
}

QCoro::Task<VaultLocalPackageKey> unwrapVaultKeyFromReleaseMaterials(VaultReleaseMaterials materials,
                                                                     std::string password) {
  co_return co_await unwrapVaultKeyWithPassword(std::move(password), materials.passwordKdfParams,
                                                materials.passwordKdfSaltB64, materials.passwordWrappedVaultKey);
}

// A wrong password throws the integrity error and does not return false. False means the
// decryption succeeded but the plaintext is not of the package key's length.
QCoro::Task<bool> verifyVaultKeyPassword(std::string password, Json parameters, std::string saltBase64,
                                         std::string wrappedVaultKey) {
  OpenedWrap opened =
      co_await openWrap(std::move(password), std::move(parameters), std::move(saltBase64), std::move(wrappedVaultKey));
  const bool valid = opened.plaintext.size() == kVaultLocalPackageKeyLength;
  wipeBytes(opened.plaintext);
  co_return valid;
}

QCoro::Task<VaultReleasePasswordVerification> verifyVaultReleasePasswordForRefresh(VaultReleaseMaterials materials,
                                                                                   std::string password) {
  // The unwrap consumes and wipes its own password, so a second copy is needed for the
  // verification. It is wiped here on failure; on success it moves into the result, whose
  // destructor wipes it.
  std::string copy = password;
  std::optional<VaultLocalPackageKey> key;
  std::exception_ptr failure;
  try {
    key.emplace(co_await unwrapVaultKeyFromReleaseMaterials(std::move(materials), std::move(password)));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    wipeText(copy);
    std::rethrow_exception(failure);
  }
  co_return VaultReleasePasswordVerification(std::move(*key), std::move(copy));
}

// Needs no password and derives nothing. The id is read straight from the envelope; only a
// decryption through openWrap confirms it.
std::string vaultKeyIdFromPasswordWrappedVaultKey(std::string_view wrappedVaultKey) {
  return readString(decodeEnvelope(wrappedVaultKey), "keyId");
}

}  // namespace zelvane
