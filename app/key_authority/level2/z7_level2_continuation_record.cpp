/*
 * Validates the record that carries a Z7 Level 2 candidate between steps and converts it to and
 * from JSON. fromJson() checks the exact key set, the version and each member's type, then hands
 * the values to the constructor, which checks formats, the generation step and the ties to the
 * nested Share-A registration. Because the constructor holds those rules, a record built directly
 * from Fields meets them too. Any violation throws, so no partly valid object comes into being.
 */
#include "app/key_authority/level2/z7_level2_continuation_record.h"

#include <algorithm>
#include <string_view>

#include "app/api/client/zelvane_api_text.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// One text for most refusals, which does not say which member was wrong.
constexpr char kInvalid[] = "Z7 Level 2 candidate continuation is invalid.";
constexpr std::string_view kDerivedOwnerKeyPrefix = "z7.kowner.v1.";

// Plain ASCII ranges, so the result does not depend on the locale. The padding sign '=' is not
// accepted.
bool isBase64UrlCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Accepts the 13-character prefix followed by exactly 43 base64url characters, 56 in all. 43 is
// the unpadded length of 32 bytes (256 bits at 6 per character, rounded up). The text is not
// decoded, only its length and alphabet are checked.
bool isDerivedOwnerKeyId(std::string_view text) {
  if (!text.starts_with(kDerivedOwnerKeyPrefix)) return false;
  const std::string_view rest = text.substr(kDerivedOwnerKeyPrefix.size());
  return rest.size() == 43 && std::all_of(rest.begin(), rest.end(), isBase64UrlCharacter);
}

// Returns a reference into the given JSON, so that JSON must outlive its use.
const Json& requiredObject(const Json& json, std::string_view key) {
  const auto it = json.find(key);
  if (it == json.end() || !it->is_object()) throw FormatException(kInvalid);
  return *it;
}

std::int64_t requiredInt(const Json& json, std::string_view key) {
  const auto it = json.find(key);
  // The type is tested first, so a string such as "4" is refused and not converted.
  if (it == json.end() || !isJsonInteger(*it)) throw FormatException(kInvalid);
  return requireIntegerValue(*it, kInvalid);
}

std::string requiredString(const Json& json, std::string_view key) {
  const auto it = json.find(key);
  if (it == json.end() || !it->is_string()) throw FormatException(kInvalid);
  std::string text = it->get<std::string>();
  // Text with surrounding blanks is refused and not trimmed, so a value is never silently altered
  // on the way in.
  if (text.empty() || trimZelvaneText(text) != text) throw FormatException(kInvalid);
  return text;
}

}  // namespace

// The fields are moved in first and checked in place; a throw from the body means the object never
// exists, so callers cannot see unchecked values.
Z7Level2CandidateContinuation::Z7Level2CandidateContinuation(Fields fields) : fields_(std::move(fields)) {
  requireCanonicalZelvaneUuid(fields_.userId, "userId");
  requireCanonicalZelvaneUuid(fields_.recoveryAuthorizationId, "recoveryAuthorizationId");
  requireCanonicalZelvaneUuid(fields_.operationId, "operationId");
  requireCanonicalZelvaneUuid(fields_.idempotencyKey, "idempotencyKey");
  requireCanonicalZelvaneUuid(fields_.candidateAuthorityOwnerKeyId, "candidateAuthorityOwnerKeyId");
  // The candidate must be exactly one generation ahead: current 4 needs candidate 5, while 4 or 6
  // is refused. For the wrapper only blank text is refused here; its content is not examined.
  if (fields_.currentGeneration < 1 || fields_.candidateGeneration != fields_.currentGeneration + 1 ||
      !isDerivedOwnerKeyId(fields_.derivedOwnerKeyId) || trimZelvaneText(fields_.encodedOwnerKeyWrapper).empty()) {
    throw FormatException(kInvalid);
  }
  // Each digest must be canonical base64url of 32 bytes, the size of a SHA-256 value. The name
  // passed along is the field's own, unlike the shared text used above.
  requireCanonicalZelvaneBase64Url(fields_.wrapperSha256, 32, "wrapperSha256");
  requireCanonicalZelvaneBase64Url(fields_.passwordKdfSha256, 32, "passwordKdfSha256");
  requireCanonicalZelvaneBase64Url(fields_.packageRootSha256, 32, "packageRootSha256");
  requireCanonicalZelvaneBase64Url(fields_.deathMaterialRootSha256, 32, "deathMaterialRootSha256");
  requireCanonicalZelvaneBase64Url(fields_.authIntentSha256, 32, "authIntentSha256");
  requireCanonicalZelvaneBase64Url(fields_.z7IntentSha256, 32, "z7IntentSha256");
  requireCanonicalZelvaneBase64Url(fields_.authorityBindingSha256, 32, "authorityBindingSha256");
  requireCanonicalZelvaneBase64Url(fields_.candidateVerifierSha256, 32, "candidateVerifierSha256");
  // The registration repeats four values of this record, and they must agree; otherwise a valid
  // registration for another candidate could be attached. Its generation is compared with the
  // candidate's, not the current one. This mismatch has its own message.
  const auto& registration = fields_.ownerRecoveryShareARegistration.fields();
  if (registration.authorityGeneration != fields_.candidateGeneration ||
      registration.currentVerifierSha256 != fields_.candidateVerifierSha256 ||
      registration.packageRootSha256 != fields_.packageRootSha256 ||
      registration.deathMaterialRootSha256 != fields_.deathMaterialRootSha256) {
    throw FormatException("Z7 Level 2 Share-A continuation binding is invalid.");
  }
}

Z7Level2CandidateContinuation Z7Level2CandidateContinuation::fromJson(const Json& json) {
  // The key set must match exactly: one missing or extra key refuses the record. A new member
  // therefore has to be added here, in the reads below and in toJson() together.
  if (!json.is_object() ||
      !hasExactKeys(json,
                    {"version", "user_id", "recovery_authorization_id", "operation_id", "idempotency_key",
                     "current_generation", "candidate_generation", "candidate_authority_owner_key_id",
                     "derived_owner_key_id", "encoded_owner_key_wrapper", "wrapper_sha256", "password_kdf_sha256",
                     "package_root_sha256", "death_material_root_sha256", "auth_intent_sha256", "z7_intent_sha256",
                     "authority_binding_sha256", "candidate_verifier_sha256", "owner_recovery_share_a_registration"})) {
    throw FormatException(kInvalid);
  }
  // Checked before the other members are read, so a record of another version is refused whatever
  // they hold.
  if (requiredInt(json, "version") != 1) throw FormatException(kInvalid);
  // Every member is read before the registration is, so a malformed member
  // is the record's own refusal whatever the registration holds.
  std::string userId = requiredString(json, "user_id");
  std::string recoveryAuthorizationId = requiredString(json, "recovery_authorization_id");
  std::string operationId = requiredString(json, "operation_id");
  std::string idempotencyKey = requiredString(json, "idempotency_key");
  // Only the integer type is settled here; the range and the step of one between the two
  // generations are the constructor's to check.
  const std::int64_t currentGeneration = requiredInt(json, "current_generation");
  const std::int64_t candidateGeneration = requiredInt(json, "candidate_generation");
  std::string candidateAuthorityOwnerKeyId = requiredString(json, "candidate_authority_owner_key_id");
  std::string derivedOwnerKeyId = requiredString(json, "derived_owner_key_id");
  std::string encodedOwnerKeyWrapper = requiredString(json, "encoded_owner_key_wrapper");
  std::string wrapperSha256 = requiredString(json, "wrapper_sha256");
  std::string passwordKdfSha256 = requiredString(json, "password_kdf_sha256");
  std::string packageRootSha256 = requiredString(json, "package_root_sha256");
  std::string deathMaterialRootSha256 = requiredString(json, "death_material_root_sha256");
  std::string authIntentSha256 = requiredString(json, "auth_intent_sha256");
  std::string z7IntentSha256 = requiredString(json, "z7_intent_sha256");
  std::string authorityBindingSha256 = requiredString(json, "authority_binding_sha256");
  std::string candidateVerifierSha256 = requiredString(json, "candidate_verifier_sha256");
  // Only fetched as an object at this point; its content is parsed last, in the initializer below.
  const Json& registration = requiredObject(json, "owner_recovery_share_a_registration");
  // Initializers run in the order written, so the registration is parsed after the plain members
  // are moved in, and its own exceptions pass through unchanged. The constructor's checks on
  // UUIDs, digests and generations come after that.
  return Z7Level2CandidateContinuation(Fields{
      .userId = std::move(userId),
      .recoveryAuthorizationId = std::move(recoveryAuthorizationId),
      .operationId = std::move(operationId),
      .idempotencyKey = std::move(idempotencyKey),
      .currentGeneration = currentGeneration,
      .candidateGeneration = candidateGeneration,
      .candidateAuthorityOwnerKeyId = std::move(candidateAuthorityOwnerKeyId),
      .derivedOwnerKeyId = std::move(derivedOwnerKeyId),
      .encodedOwnerKeyWrapper = std::move(encodedOwnerKeyWrapper),
      .wrapperSha256 = std::move(wrapperSha256),
      .passwordKdfSha256 = std::move(passwordKdfSha256),
      .packageRootSha256 = std::move(packageRootSha256),
      .deathMaterialRootSha256 = std::move(deathMaterialRootSha256),
      .authIntentSha256 = std::move(authIntentSha256),
      .z7IntentSha256 = std::move(z7IntentSha256),
      .authorityBindingSha256 = std::move(authorityBindingSha256),
      .candidateVerifierSha256 = std::move(candidateVerifierSha256),
      .ownerRecoveryShareARegistration = ZelvaneZ7OwnerRecoveryShareARegistration::fromJson(registration),
  });
}

// Writes the same nineteen keys that fromJson() demands, so a key left out or renamed here would
// make the stored record unreadable.
Json Z7Level2CandidateContinuation::toJson() const {
  Json json = Json::object();
  // Must stay equal to the version fromJson() accepts.
  json["version"] = 1;
  json["user_id"] = fields_.userId;
  json["recovery_authorization_id"] = fields_.recoveryAuthorizationId;
  json["operation_id"] = fields_.operationId;
  json["idempotency_key"] = fields_.idempotencyKey;
  json["current_generation"] = fields_.currentGeneration;
  json["candidate_generation"] = fields_.candidateGeneration;
  json["candidate_authority_owner_key_id"] = fields_.candidateAuthorityOwnerKeyId;
  json["derived_owner_key_id"] = fields_.derivedOwnerKeyId;
  json["encoded_owner_key_wrapper"] = fields_.encodedOwnerKeyWrapper;
  json["wrapper_sha256"] = fields_.wrapperSha256;
  json["password_kdf_sha256"] = fields_.passwordKdfSha256;
  json["package_root_sha256"] = fields_.packageRootSha256;
  json["death_material_root_sha256"] = fields_.deathMaterialRootSha256;
  json["auth_intent_sha256"] = fields_.authIntentSha256;
  json["z7_intent_sha256"] = fields_.z7IntentSha256;
  json["authority_binding_sha256"] = fields_.authorityBindingSha256;
  json["candidate_verifier_sha256"] = fields_.candidateVerifierSha256;
  // Nested as an object, not as encoded text, since fromJson() requires an object under this key.
  json["owner_recovery_share_a_registration"] = fields_.ownerRecoveryShareARegistration.toJson();
  return json;
}

}  // namespace zelvane
