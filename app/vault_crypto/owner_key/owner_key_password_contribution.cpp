/*
 * Turns a password into a 32-byte contribution with Argon2id and describes the cost settings and
 * salt as metadata with a digest. A caller can supply the salt and profile directly, or an
 * envelope from which they are read; the envelope route checks its metadata and then calls the
 * direct one. Both routes share one validator and one digest text, so equal settings give an equal
 * passwordKdfSha256. The derivation wipes its own salt and password on success and on failure.
 */
#include "app/vault_crypto/owner_key/owner_key_password_contribution.h"

#include <exception>

#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/core/base64.h"
#include "app/core/crypto/argon2id.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/vault_crypto/owner_key/owner_key_envelope.h"
#include "app/vault_crypto/owner_key/owner_key_fields.h"
#include "app/vault_crypto/owner_key/owner_key_protocol_exception.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {
namespace {

constexpr char kMetadataInvalid[] = "Owner key password KDF metadata is invalid.";
constexpr char kMetadataIntegrity[] = "Owner key password KDF metadata failed integrity checks.";

// Expects the key to exist, so the caller must have checked the key set. The type test refuses
// text such as "19" where a number is needed.
std::int64_t metadataInteger(const Json& metadata, const char* key) {
  const Json& value = metadata.at(key);
  if (!isJsonInteger(value)) throw OwnerKeyProtocolException(kMetadataInvalid);
  return requireIntegerValue(value, kMetadataInvalid);
}

// Algorithm, version and associated data are constants here; only the profile and the salt text
// vary.
Json metadataOf(const OwnerKeyPasswordKdfProfile& profile, const std::string& saltText) {
  Json metadata = Json::object();
  metadata["algorithm"] = "argon2id";
  metadata["version"] = 19;
  metadata["memory_kib"] = profile.memoryKib;
  metadata["iterations"] = profile.iterations;
  metadata["parallelism"] = profile.parallelism;
  metadata["hash_length_bytes"] = profile.hashLengthBytes;
  metadata["salt_base64url"] = saltText;
  metadata["associated_data"] = std::string(kOwnerKeyPasswordAssociatedData);
  return metadata;
}

// The wipe must precede clear(), which sets the size to 0 and would leave the wipe nothing to
// cover.
void wipeText(std::string& text) {
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  text.clear();
}

}  // namespace

// Memory starts at 12288 KiB, which is 12 MiB. A profile of 12288 KiB, 2 iterations, parallelism 1
// and 32 output bytes passes; 12287 KiB or a single iteration does not.
bool OwnerKeyPasswordKdfProfile::isWithinBounds() const {
  // The ceiling is the one of every Argon2id cost read from outside
  // (argon2id.h): memory at most 4,194,304 KiB, at most 64 passes. It also
  // keeps both values inside the 32 bits the derivation takes them in, so no
  // metadata names a cost other than the one derived.
  return memoryKib >= 12288 && memoryKib <= kArgon2idMaxMemoryKiB && iterations >= 2 &&
         iterations <= kArgon2idMaxIterations && parallelism == 1 && hashLengthBytes == 32;
}

// The lines have a fixed order, so JSON key order and spacing cannot affect the digest. Algorithm,
// version and associated data are written as constants, not read from the argument, so pass only
// metadata that has been validated. A memory_kib of 65536 gives "memory-kib:65536". Changing a
// label or line changes the digest and breaks the match with stored envelopes.
std::string ownerKeyPasswordKdfMetadataText(const Json& metadata) {
  return "zelvane.z7.owner-key-password-kdf-metadata.v1\n"
         "algorithm:argon2id\n"
         "version:19\n"
         "memory-kib:" +
         std::to_string(metadata.at("memory_kib").get<std::int64_t>()) +
         "\n"
         "iterations:" +
         std::to_string(metadata.at("iterations").get<std::int64_t>()) +
         "\n"
         "parallelism:" +
         std::to_string(metadata.at("parallelism").get<std::int64_t>()) +
         "\n"
         "hash-length-bytes:" +
         std::to_string(metadata.at("hash_length_bytes").get<std::int64_t>()) +
         "\n"
         "salt-base64url:" +
         metadata.at("salt_base64url").get<std::string>() + "\n" +
         "associated-data:" + std::string(kOwnerKeyPasswordAssociatedData) + "\n";
}

std::string ownerKeyPasswordKdfMetadataSha256(const Json& metadata) {
  const std::string text = ownerKeyPasswordKdfMetadataText(metadata);
  return z7Digest(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Returns a newly built object, not the input, so the constant members come from metadataOf and
// the rest from checked values. The exact key set is tested first because the reads below use
// at().
Json validatedOwnerKeyPasswordKdfMetadata(const Json& metadata) {
  if (!metadata.is_object() ||
      !hasExactKeys(metadata, {"algorithm", "version", "memory_kib", "iterations", "parallelism", "hash_length_bytes",
                               "salt_base64url", "associated_data"})) {
    throw OwnerKeyProtocolException(kMetadataInvalid);
  }
  const Json& algorithm = metadata.at("algorithm");
  const Json& associatedData = metadata.at("associated_data");
  if (!algorithm.is_string() || algorithm.get_ref<const std::string&>() != "argon2id" ||
      metadataInteger(metadata, "version") != 19 || !associatedData.is_string() ||
      associatedData.get_ref<const std::string&>() != kOwnerKeyPasswordAssociatedData) {
    throw OwnerKeyProtocolException(kMetadataInvalid);
  }
  OwnerKeyPasswordKdfProfile profile;
  profile.memoryKib = metadataInteger(metadata, "memory_kib");
  profile.iterations = metadataInteger(metadata, "iterations");
  profile.parallelism = metadataInteger(metadata, "parallelism");
  profile.hashLengthBytes = metadataInteger(metadata, "hash_length_bytes");
  // The floors and the ceiling of costs read from outside (memory at most
  // 4,194,304 KiB, at most 64 passes), before anything is derived from them.
  if (!profile.isWithinBounds()) throw OwnerKeyProtocolException(kMetadataInvalid);
  const Json& salt = metadata.at("salt_base64url");
  if (!salt.is_string()) throw OwnerKeyProtocolException(kMetadataInvalid);
  // Decoded only to prove that the text is canonical and holds 16 bytes, which takes 22
  // characters. A bad salt text raises the decoder's envelope message, not the metadata one.
  Bytes saltBytes = decodeOwnerKeyBase64Url(salt.get_ref<const std::string&>(), 16);
  wipeBytes(saltBytes);
  return metadataOf(profile, salt.get<std::string>());
}

// The arguments are taken by value, so they live in the coroutine frame while argon2id is awaited
// and can be wiped here without touching a caller's object.
QCoro::Task<OwnerKeyPasswordContribution> deriveOwnerKeyPasswordContributionV2(std::string password, Bytes salt,
                                                                               OwnerKeyPasswordKdfProfile profile) {
  // Failures are stored, not thrown straight out, so both outcomes pass through the wipes below
  // before the caller sees them.
  std::exception_ptr failure;
  std::optional<OwnerKeyPasswordContribution> result;
  try {
    if (password.empty()) throw ZelvanePasswordPolicyException(ZelvanePasswordPolicyViolation::required);
    // Must come before the casts to 32 bits: within the bounds no value is negative or too large,
    // so the cost derived equals the cost recorded.
    if (!profile.isWithinBounds())
      throw OwnerKeyProtocolException("Owner key password KDF parameters are unsupported.");
    if (salt.size() != 16) throw ArgumentError("saltBytes", "Argon2id salt must contain exactly 16 bytes.");
    // The function's own metadata goes through the validator used for envelope metadata, so
    // settings that could not be read back are refused before the costly derivation. It needs the
    // salt while it is still intact.
    Json metadata = validatedOwnerKeyPasswordKdfMetadata(metadataOf(profile, base64UrlEncodeUnpadded(salt)));
    Argon2idParameters parameters;
    parameters.memoryKiB = static_cast<std::uint32_t>(profile.memoryKib);
    parameters.iterations = static_cast<std::uint32_t>(profile.iterations);
    parameters.lanes = static_cast<std::uint32_t>(profile.parallelism);
    parameters.outputLength = static_cast<std::size_t>(profile.hashLengthBytes);
    // A view into password, not a copy, so password must stay unchanged until argon2id has
    // finished.
    const ByteView passwordBytes(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    const ByteView associatedData(reinterpret_cast<const std::uint8_t*>(kOwnerKeyPasswordAssociatedData.data()),
                                  kOwnerKeyPasswordAssociatedData.size());
    Bytes output = co_await argon2id(passwordBytes, salt, associatedData, parameters);
    if (output.size() != 32) {
      wipeBytes(output);
      throw OwnerKeyProtocolException("Owner key password contribution is invalid.");
    }
    OwnerKeyPasswordContribution contribution;
    contribution.contribution = std::make_unique<SensitiveBytes>(output);
    // The holder is built from output first; the wipe then clears this working buffer.
    wipeBytes(output);
    // Computed before the next line moves metadata away; swapping the two would digest a
    // moved-from object.
    contribution.passwordKdfSha256 = ownerKeyPasswordKdfMetadataSha256(metadata);
    contribution.passwordKdfMetadata = std::move(metadata);
    result.emplace(std::move(contribution));
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached with or without a failure, and after the last use of the salt and the password view.
  wipeBytes(salt);
  wipeText(password);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

// Reads salt and cost from the envelope so that the same password yields the same contribution
// again. The envelope is not compared with an OwnerKeyContext here; that is left to
// requireOwnerKeyEnvelopeContext.
QCoro::Task<OwnerKeyPasswordContribution> deriveOwnerKeyPasswordContributionFromEnvelopeV2(std::string envelope,
                                                                                           std::string password) {
  const Json decoded = decodeOwnerKeyEnvelope(envelope);
  const Json& rawMetadata = decoded.at("passwordKdfMetadata");
  if (!rawMetadata.is_object()) throw OwnerKeyProtocolException("Owner key envelope is invalid.");
  const Json metadata = validatedOwnerKeyPasswordKdfMetadata(rawMetadata);
  const std::string expected = requireOwnerKeyEnvelopeString(decoded, "passwordKdfSha256");
  // Compared before deriving, so metadata that disagrees with its stated digest costs no Argon2id
  // run.
  if (ownerKeyPasswordKdfMetadataSha256(metadata) != expected) throw OwnerKeyProtocolException(kMetadataIntegrity);
  // The validator has already accepted this text as 16 bytes; it is decoded again because the
  // validator wipes its bytes.
  Bytes salt = decodeOwnerKeyBase64Url(metadata.at("salt_base64url").get<std::string>(), 16);
  OwnerKeyPasswordKdfProfile profile;
  profile.memoryKib = metadata.at("memory_kib").get<std::int64_t>();
  profile.iterations = metadata.at("iterations").get<std::int64_t>();
  profile.parallelism = metadata.at("parallelism").get<std::int64_t>();
  profile.hashLengthBytes = metadata.at("hash_length_bytes").get<std::int64_t>();
  // The derivation wipes the salt copy it is given; this one is wiped here.
  Bytes saltCopy = salt;
  wipeBytes(salt);
  OwnerKeyPasswordContribution contribution =
      co_await deriveOwnerKeyPasswordContributionV2(std::move(password), std::move(saltCopy), profile);
  // Confirms that the derivation recorded the settings the envelope states. On a difference the
  // contribution is disposed before the throw, so it does not reach the caller.
  if (contribution.passwordKdfSha256 != expected) {
    contribution.contribution->dispose();
    throw OwnerKeyProtocolException(kMetadataIntegrity);
  }
  co_return contribution;
}

}  // namespace zelvane
