/*
 * Turns the server's record of the current owner key into a checked struct, or throws. fromJson
 * checks the record's own fields first, because the wrapper is then compared with them. The
 * wrapper is taken apart from the outside in: base64url, digest, UTF-8, prefix, inner base64url,
 * JSON and last the context fields. The envelope repeats the owner, generation, factor and KDF
 * digest, and a difference in one of them rejects the whole record. The ciphertext is not opened
 * here.
 */
#include "app/api/owner_key/zelvane_z7_current_owner_key_material.h"

#include <QStringDecoder>

#include "app/api/client/zelvane_api_fields.h"
#include "app/core/ascii_text.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

constexpr std::string_view kWrapperPrefix = "z7.kowner.v1.";

// Stateless makes a sequence cut off at the end an error, where a stateful decoder would wait for
// more input: a text ending in the lone byte 0xC3 fails.
bool isValidUtf8(ByteView bytes) {
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  // decode() does its work only when its result is converted to a QString, so this otherwise
  // unread variable must stay; without it hasError() would have nothing to report.
  const QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return !decoder.hasError();
}

// at() throws on a missing key, so this helper and integerEquals may be used only after
// requireExactJsonKeys has passed the envelope.
bool textEquals(const Json& envelope, std::string_view key, std::string_view expected) {
  const Json& value = envelope.at(std::string(key));
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

bool integerEquals(const Json& envelope, std::string_view key, std::int64_t expected) {
  const Json& value = envelope.at(std::string(key));
  if (!isJsonInteger(value)) return false;
  // An unsigned value is compared as unsigned, because a signed read could wrap:
  // 18446744073709551615 would turn into -1. A negative expected value can therefore never equal
  // an unsigned one.
  if (value.is_number_unsigned())
    return expected >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
  return value.get<std::int64_t>() == expected;
}

void requireEnvelopeContext(const Json& envelope, std::string_view factorCommitmentSha256,
                            std::string_view factorReference, std::int64_t generation, std::string_view expectedOwnerId,
                            std::string_view passwordKdfSha256) {
  const Json& keyId = envelope.at("keyId");
  // Both purposes are accepted, and the caller is not told which one the envelope carries.
  const bool purposeOk =
      textEquals(envelope, "purpose", "live-unlock") || textEquals(envelope, "purpose", "level2-recovery");
  // The tests share one message, so the error does not show which field differed. keyId has no
  // counterpart in the record and is checked for its form only; is_string() must precede get_ref,
  // which throws on another type.
  const bool valid =
      integerEquals(envelope, "version", 1) && textEquals(envelope, "kind", "owner-key-wrap") &&
      textEquals(envelope, "algorithm", "XCHACHA20-POLY1305") && textEquals(envelope, "kdf", "ARGON2ID-HKDF-SHA256") &&
      textEquals(envelope, "ownerId", expectedOwnerId) && integerEquals(envelope, "generation", generation) &&
      textEquals(envelope, "factorReference", factorReference) &&
      textEquals(envelope, "factorCommitmentSha256", factorCommitmentSha256) &&
      textEquals(envelope, "passwordKdfSha256", passwordKdfSha256) && envelope.at("passwordKdfMetadata").is_object() &&
      purposeOk && keyId.is_string() &&
      ascii::isPrefixedBase64UrlRun(keyId.get_ref<const std::string&>(), "z7.kowner.v1.", 43);
  if (!valid) throw FormatException("Z7 owner-key wrapper context is invalid.");
}

// Steps after the wrapper bytes are decoded; the caller wipes them.
void validateWrapperBytes(const Bytes& wrapperBytes, std::string_view factorCommitmentSha256,
                          std::string_view factorReference, std::int64_t generation, std::string_view expectedOwnerId,
                          std::string_view passwordKdfSha256, std::string_view wrapperSha256) {
  // The size is tested before the hash is computed. The digest is compared as unpadded base64url
  // text, so the same digest written in hex would not match.
  if (wrapperBytes.empty() || wrapperBytes.size() > 8192 ||
      base64UrlEncodeUnpadded(sha256(wrapperBytes)) != wrapperSha256) {
    throw FormatException("Z7 owner-key wrapper does not match its digest.");
  }
  if (!isValidUtf8(wrapperBytes)) throw FormatException("Z7 owner-key wrapper is not valid UTF-8.");
  const std::string_view text(reinterpret_cast<const char*>(wrapperBytes.data()), wrapperBytes.size());
  if (!text.starts_with(kWrapperPrefix)) throw FormatException("Z7 owner-key wrapper prefix is invalid.");

  // The 13 characters of the prefix are skipped and the rest is decoded a second time. The
  // envelope gets its own guard, since it is a separate buffer from the one the caller wipes.
  Bytes envelopeBytes = api::decodeCanonicalBase64Url(text.substr(kWrapperPrefix.size()), "owner_key_wrapper_envelope");
  WipeOnExit wipeEnvelope(envelopeBytes);
  // This limit is tighter than the one on the wrapper: 4096 bytes take 5462 base64url characters,
  // so with the prefix a wrapper longer than 5475 bytes fails here although it is below 8192.
  if (envelopeBytes.size() > 4096) throw FormatException("Z7 owner-key envelope is invalid.");
  std::optional<Json> envelope =
      tryParseJson(std::string_view(reinterpret_cast<const char*>(envelopeBytes.data()), envelopeBytes.size()));
  if (!envelope || !envelope->is_object()) throw FormatException("Z7 owner-key envelope is invalid.");
  // The key set is checked before any value is read, which keeps the at() lookups below from
  // failing. For the nonce, ciphertext, MAC and aadSha256, this step looks only at the names.
  api::requireExactJsonKeys(
      *envelope, {"version", "kind", "algorithm", "kdf", "ownerId", "generation", "keyId", "factorReference",
                  "factorCommitmentSha256", "passwordKdfSha256", "passwordKdfMetadata", "purpose", "nonceBase64Url",
                  "ciphertextBase64Url", "macBase64Url", "aadSha256"});
  requireEnvelopeContext(*envelope, factorCommitmentSha256, factorReference, generation, expectedOwnerId,
                         passwordKdfSha256);
}

}  // namespace

namespace api {

std::string decodeAndValidateZ7OwnerKeyWrapper(std::string_view wrapperField, std::string_view factorCommitmentSha256,
                                               std::string_view factorReference, std::int64_t generation,
                                               std::string_view expectedOwnerId, std::string_view passwordKdfSha256,
                                               std::string_view wrapperSha256) {
  Bytes wrapperBytes = decodeCanonicalBase64Url(wrapperField, "wrapper_ciphertext_base64url");
  // The guard covers both ways out: a throw from the validation and the normal return.
  WipeOnExit wipeWrapper(wrapperBytes);
  validateWrapperBytes(wrapperBytes, factorCommitmentSha256, factorReference, generation, expectedOwnerId,
                       passwordKdfSha256, wrapperSha256);
  // The returned string is a copy made before the guard wipes the buffer, so the caller receives
  // the full text and owns it.
  return std::string(reinterpret_cast<const char*>(wrapperBytes.data()), wrapperBytes.size());
}

}  // namespace api

ZelvaneZ7CurrentOwnerKeyMaterial ZelvaneZ7CurrentOwnerKeyMaterial::fromJson(const Json& json,
                                                                            std::string_view expectedOwnerId) {
  // The argument is checked before the record is read, so a malformed owner id is reported even
  // when the record is faulty too.
  const std::string ownerId = requireCanonicalZelvaneUuid(expectedOwnerId, "expectedOwnerId");
  api::requireExactJsonKeys(
      json, {"version", "owner_key_id", "generation", "head_revision", "source_operation_id", "wrapper_format",
             "wrapper_ciphertext_base64url", "wrapper_sha256", "factor_reference", "factor_commitment_sha256",
             "password_kdf_sha256", "rekey_verifier_public_key", "rekey_verifier_sha256", "package_root_sha256",
             "death_material_root_sha256", "auth_intent_sha256", "candidate_generation_id"});
  if (api::requiredString(json, "version") != "z7-current-owner-key-material-v1") {
    throw FormatException("Z7 current owner-key material version is invalid.");
  }
  ZelvaneZ7CurrentOwnerKeyMaterial material;
  // All four ids are read before the form of any is checked, so a member of the wrong type is
  // reported ahead of a malformed UUID.
  const std::string ownerKeyId = api::requiredString(json, "owner_key_id");
  const std::string sourceOperationId = api::requiredString(json, "source_operation_id");
  const std::string factorReference = api::requiredString(json, "factor_reference");
  const std::string candidateGenerationId = api::requiredString(json, "candidate_generation_id");
  material.ownerKeyId = requireCanonicalZelvaneUuid(ownerKeyId, "ownerKeyId");
  material.sourceOperationId = requireCanonicalZelvaneUuid(sourceOperationId, "sourceOperationId");
  material.factorReference = requireCanonicalZelvaneUuid(factorReference, "factorReference");
  // This id and head_revision below must be valid for the record to be accepted, but neither is
  // kept in the result.
  requireCanonicalZelvaneUuid(candidateGenerationId, "candidateGenerationId");

  material.generation = api::requiredInt(json, "generation");
  const std::int64_t headRevision = api::requiredInt(json, "head_revision");
  if (material.generation < 1 || headRevision < 1) {
    throw FormatException("Z7 current owner-key generation or revision is invalid.");
  }
  if (api::requiredString(json, "wrapper_format") != "z7.kowner.v1") {
    throw FormatException("Z7 owner-key wrapper format is invalid.");
  }
  // These digests must be read before the wrapper call, which takes three of them as the expected
  // values.
  material.wrapperSha256 = api::requiredZ7Digest(json, "wrapper_sha256");
  material.factorCommitmentSha256 = api::requiredZ7Digest(json, "factor_commitment_sha256");
  material.passwordKdfSha256 = api::requiredZ7Digest(json, "password_kdf_sha256");
  material.rekeyVerifierSha256 = api::requiredZ7Digest(json, "rekey_verifier_sha256");
  material.packageRootSha256 = api::requiredZ7Digest(json, "package_root_sha256");
  material.deathMaterialRootSha256 = api::requiredZ7Digest(json, "death_material_root_sha256");
  material.authIntentSha256 = api::requiredZ7Digest(json, "auth_intent_sha256");

  // The wrapper is held to the values just checked, so a wrapper made for generation 2 is refused
  // in a record that says 3.
  material.wrapper = api::decodeAndValidateZ7OwnerKeyWrapper(
      api::requiredString(json, "wrapper_ciphertext_base64url"), material.factorCommitmentSha256,
      material.factorReference, material.generation, ownerId, material.passwordKdfSha256, material.wrapperSha256);

  const std::string verifierText = api::requiredString(json, "rekey_verifier_public_key");
  Bytes verifier = api::decodeCanonicalBase64Url(verifierText, "rekey_verifier_public_key");
  WipeOnExit wipeVerifier(verifier);
  // The digest covers the 32 decoded bytes, not their base64url text.
  if (verifier.size() != 32 || base64UrlEncodeUnpadded(sha256(verifier)) != material.rekeyVerifierSha256) {
    throw FormatException("Z7 re-key verifier does not match its digest.");
  }
  // The text form is stored, because the decoded bytes are wiped when this function returns.
  material.rekeyVerifierPublicKey = verifierText;
  return material;
}

}  // namespace zelvane
