/*
 * Stores at most one heartbeat operation per user in secure storage and walks it through
 * LOCAL_PREPARED, PREPARE_SENT, REMOTE_PREPARED and KEY_AUTHORITY_COMMIT_SENT. Packages sit in
 * children and children in a record; each constructor validates its own level, so decoding JSON
 * and changing state both end in full checks. The journal's public methods check arguments, then
 * run a Locked coroutine through fence_.synchronized. Once a purge has fenced a user, writes,
 * transitions, discards and clears throw, and a read deletes what is left. Version 1 records can
 * be read, discarded or cleared, but not advanced.
 */
#include "app/vault_crypto/durability/z7_heartbeat_operation_journal.h"

#include <algorithm>
#include <array>
#include <set>

#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/storage/user_scoped_storage.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane {

namespace {

// Shared by the record, child and package levels for a wrong key set. When the journal is loaded
// from storage, readStored replaces this and the other decoding messages with kStoredInvalid.
constexpr char kShapeInvalid[] = "Z7 journal JSON shape is invalid.";
constexpr char kJournalInvalid[] = "Z7 heartbeat journal is invalid.";
constexpr char kVersionInvalid[] = "Z7 heartbeat journal version is invalid.";
constexpr char kStoredInvalid[] = "Stored Z7 heartbeat journal is invalid.";
constexpr char kPurged[] = "Z7 account-local state has been purged.";
constexpr char kOperationMismatch[] = "Z7 heartbeat journal operation does not match.";
constexpr char kLegacyReadOnly[] = "Legacy Z7 heartbeat journal records are read-only.";
constexpr char kBodyNotCanonical[] = "Z7 heartbeat journal commit body must be canonical base64url.";
constexpr char kChildInvalid[] = "Z7 heartbeat child journal is invalid.";

// The keys common to all three versions. Version 1 has just these 9, version 2 adds the progress
// time for 10, and version 3 adds commit body and digest for 12. The reader demands the exact set,
// so a key added here makes records already stored unreadable.
constexpr std::array<std::string_view, 9> kCommonKeys = {
    "version",        "owner_id", "operation_id", "idempotency_key", "expected_generation", "owner_release_generation",
    "frequency_days", "state",    "children"};
constexpr char kProgressKey[] = "last_progress_at_epoch_ms";
constexpr char kBodyKey[] = "key_authority_commit_body_base64url";
constexpr char kDigestKey[] = "key_authority_commit_body_sha256";

// Must agree name for name with what Z7HeartbeatJournalChild::toJson writes. A key changed on one
// side only makes the next read of a stored journal fail.
constexpr std::array<std::string_view, 19> kChildKeys = {"child_operation_id",
                                                         "child_idempotency_key",
                                                         "material_id",
                                                         "stable_pack_id",
                                                         "beneficiary_id",
                                                         "stable_pack_root_sha256",
                                                         "stable_pack_byte_size",
                                                         "pack_envelope_context_sha256",
                                                         "pack_envelope_ciphertext_base64url",
                                                         "pack_envelope_sha256",
                                                         "share_b_commitment_sha256",
                                                         "beneficiary_key_commitment_sha256",
                                                         "material_generation",
                                                         "time_lock_round",
                                                         "time_lock_not_before",
                                                         "time_lock_ciphertext_base64url",
                                                         "beneficiary_pack_wrap_context_sha256",
                                                         "beneficiary_pack_wrap_ciphertext_base64url",
                                                         "packages"};
constexpr std::array<std::string_view, 5> kPackageKeys = {"encrypted_package_id", "asset_ref", "package_key_id",
                                                          "ciphertext_object_sha256", "ciphertext_object_size_bytes"};

// Empty text counts as blank, since all_of holds over no characters. The unsigned char parameter
// keeps bytes above 127 from reaching std::isspace as negative values, which would be undefined
// behaviour.
bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Tests the alphabet and does not decode: empty text, "=" padding, "+" and "/" all fail.
bool isUrlSafeText(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '_'; });
}

template <std::size_t N>
void requireKeySet(const Json& object, const std::array<std::string_view, N>& keys) {
  // Equal size plus the presence of each listed key rules out unknown keys, because the listed
  // keys are distinct. With the five package keys, a sixth key fails on size, and a misspelled one
  // fails on contains although the size is right.
  if (!object.is_object() || object.size() != N) throw FormatException(kShapeInvalid);
  for (std::string_view key : keys) {
    if (!object.contains(std::string(key))) throw FormatException(kShapeInvalid);
  }
}

// The same test for a list put together at run time, which the record needs because its keys
// depend on the version.
void requireKeySet(const Json& object, const std::vector<std::string_view>& keys) {
  if (!object.is_object() || object.size() != keys.size()) throw FormatException(kShapeInvalid);
  for (std::string_view key : keys) {
    if (!object.contains(std::string(key))) throw FormatException(kShapeInvalid);
  }
}

std::string textField(const Json& object, std::string_view key) {
  // Callers run requireKeySet first, so the lookup finds its key. The text is returned untrimmed;
  // the constructors judge its form.
  const Json& value = object.at(std::string(key));
  if (!value.is_string() || isBlank(value.get<std::string>())) {
    throw FormatException(std::string(key) + " must be a non-empty string.");
  }
  return value.get<std::string>();
}

std::int64_t integerField(const Json& object, std::string_view key) {
  const Json& value = object.at(std::string(key));
  // The type is tested before get, so a string is refused and not converted. Zero and negative
  // numbers pass here; lower bounds are set in the constructors.
  if (!isJsonInteger(value)) throw FormatException(std::string(key) + " must be an integer.");
  return value.get<std::int64_t>();
}

void requireCiphertextText(std::string_view text, std::string_view name) {
  if (!isUrlSafeText(text)) throw FormatException(std::string(name) + " must be canonical base64url.");
}

bool stateAllowedIn(std::int64_t version, Z7HeartbeatJournalState state) {
  using S = Z7HeartbeatJournalState;
  // Version 1 has neither of the two sent states, and its safety hold is refused from version 2
  // on. An unknown version allows no state at all, which the record constructor reports as a
  // version error.
  if (version == 1) return state == S::localPrepared || state == S::remotePrepared || state == S::legacySafetyHold;
  if (version == 2 || version == 3) return state != S::legacySafetyHold;
  return false;
}

void requireCanonicalCommitBody(std::string_view body) {
  // The length limit comes before decoding, so an oversized body costs no decode.
  if (body.empty() || body.size() > kZ7HeartbeatJournalMaxCommitBodyLength || !isUrlSafeText(body)) {
    throw FormatException(kBodyNotCanonical);
  }
  const std::optional<Bytes> decoded = base64UrlDecodeCanonical(body);
  // One byte sequence must have one text, because bodies are later compared as strings. The byte
  // 0x41 encodes as "QQ"; "QR" differs only in leftover bits that carry no data, and encoding the
  // byte again gives "QQ", so "QR" cannot pass.
  if (!decoded || decoded->empty() || base64UrlEncodeUnpadded(*decoded) != body) {
    throw FormatException(kBodyNotCanonical);
  }
}

ZelvaneSecureStorageOptions optionsFor(const std::string& userId) {
  return ZelvaneSecureStorageOptions::forUser(userId);
}

}  // namespace

std::string_view z7HeartbeatJournalStateWireValue(Z7HeartbeatJournalState state) {
  switch (state) {
    case Z7HeartbeatJournalState::localPrepared:
      return "LOCAL_PREPARED";
    case Z7HeartbeatJournalState::prepareSent:
      return "PREPARE_SENT";
    case Z7HeartbeatJournalState::remotePrepared:
      return "REMOTE_PREPARED";
    case Z7HeartbeatJournalState::keyAuthorityCommitSent:
      return "KEY_AUTHORITY_COMMIT_SENT";
    case Z7HeartbeatJournalState::legacySafetyHold:
      // The stored text has no "legacy" in it, unlike the enumerator.
      return "SAFETY_HOLD";
  }
  return "";
}

std::optional<Z7HeartbeatJournalState> z7HeartbeatJournalStateFromWireValue(std::string_view text) {
  using S = Z7HeartbeatJournalState;
  for (S state :
       {S::localPrepared, S::prepareSent, S::remotePrepared, S::keyAuthorityCommitSent, S::legacySafetyHold}) {
    // The version plays no part here: "SAFETY_HOLD" decodes for any record, and the record
    // constructor then refuses it for versions 2 and 3.
    if (z7HeartbeatJournalStateWireValue(state) == text) return state;
  }
  return std::nullopt;
}

bool z7HeartbeatJournalDiscardAllowed(std::int64_t version, Z7HeartbeatJournalState state,
                                      Z7HeartbeatJournalDiscardReason reason) {
  using R = Z7HeartbeatJournalDiscardReason;
  using S = Z7HeartbeatJournalState;
  // These four reasons are the only ones open to version 1, and they share one rule in the later
  // versions.
  const bool serverReason = reason == R::notVisibleToSession || reason == R::serverOpen ||
                            reason == R::serverTerminal || reason == R::committedElsewhere;
  // The state is ignored for version 1, so a record in LOCAL_PREPARED goes with serverOpen but not
  // with neverSent.
  if (version == 1) return serverReason;
  switch (reason) {
    case R::neverSent:
      // The only way to discard a version 2 or 3 record that is still LOCAL_PREPARED; the other
      // reasons need a later state.
      return state == S::localPrepared;
    case R::definitiveRejection:
      return state == S::prepareSent;
    case R::holdConfirmed:
      return state == S::prepareSent || state == S::remotePrepared;
    case R::keyAuthorityCommitRecovered:
      return state == S::keyAuthorityCommitSent;
    case R::notVisibleToSession:
    case R::serverOpen:
    case R::serverTerminal:
    case R::committedElsewhere:
      // Any state past localPrepared will do. serverTerminal is thus accepted in PREPARE_SENT and
      // refused in LOCAL_PREPARED.
      return state == S::prepareSent || state == S::remotePrepared || state == S::keyAuthorityCommitSent;
  }
  return false;
}

// ----- package -----

Z7HeartbeatJournalPackage::Z7HeartbeatJournalPackage(std::string encryptedPackageId, std::string assetRef,
                                                     std::string packageKeyId, std::string ciphertextObjectSha256,
                                                     std::int64_t ciphertextObjectSizeBytes)
    : encryptedPackageId_(std::move(encryptedPackageId)),
      assetRef_(std::move(assetRef)),
      packageKeyId_(std::move(packageKeyId)),
      ciphertextObjectSha256_(std::move(ciphertextObjectSha256)),
      ciphertextObjectSizeBytes_(ciphertextObjectSizeBytes) {
  // The members are checked and not the parameters, which have been moved from by now. A throw
  // here means that no invalid package object comes into being.
  requireCanonicalZelvaneUuid(encryptedPackageId_, "encryptedPackageId");
  if (isBlank(assetRef_)) throw FormatException("assetRef must not be empty.");
  if (!isZ7PackageKeyId(packageKeyId_) || ciphertextObjectSizeBytes_ < 1) {
    throw FormatException("Z7 heartbeat package binding is invalid.");
  }
  requireCanonicalZelvaneBase64Url(ciphertextObjectSha256_, 32, "ciphertextObjectSha256");
}

Z7HeartbeatJournalPackage Z7HeartbeatJournalPackage::fromJson(const Json& json) {
  // Runs before the field readers, so a missing or extra key is reported as a shape error and not
  // as a problem of one field.
  requireKeySet(json, kPackageKeys);
  std::string id = textField(json, "encrypted_package_id");
  std::string assetRef = textField(json, "asset_ref");
  std::string keyId = textField(json, "package_key_id");
  std::string digest = textField(json, "ciphertext_object_sha256");
  const std::int64_t size = integerField(json, "ciphertext_object_size_bytes");
  return Z7HeartbeatJournalPackage(std::move(id), std::move(assetRef), std::move(keyId), std::move(digest), size);
}

// Writes exactly the keys in kPackageKeys, as fromJson accepts no more and no fewer.
Json Z7HeartbeatJournalPackage::toJson() const {
  Json json = Json::object();
  json["encrypted_package_id"] = encryptedPackageId_;
  json["asset_ref"] = assetRef_;
  json["package_key_id"] = packageKeyId_;
  json["ciphertext_object_sha256"] = ciphertextObjectSha256_;
  json["ciphertext_object_size_bytes"] = ciphertextObjectSizeBytes_;
  return json;
}

// ----- child -----

Z7HeartbeatJournalChild::Z7HeartbeatJournalChild(Fields fields) : fields_(std::move(fields)) {
  // Bound to the member, since the parameter was moved from in the initializer.
  const Fields& f = fields_;
  requireCanonicalZelvaneUuid(f.childOperationId, "childOperationId");
  requireCanonicalZelvaneUuid(f.childIdempotencyKey, "childIdempotencyKey");
  requireCanonicalZelvaneUuid(f.materialId, "materialId");
  requireCanonicalZelvaneUuid(f.stablePackId, "stablePackId");
  requireCanonicalZelvaneUuid(f.beneficiaryId, "beneficiaryId");
  requireCanonicalZelvaneBase64Url(f.stablePackRootSha256, 32, "stablePackRootSha256");
  requireCanonicalZelvaneBase64Url(f.packEnvelopeContextSha256, 32, "packEnvelopeContextSha256");
  requireCanonicalZelvaneBase64Url(f.packEnvelopeSha256, 32, "packEnvelopeSha256");
  requireCanonicalZelvaneBase64Url(f.shareBCommitmentSha256, 32, "shareBCommitmentSha256");
  requireCanonicalZelvaneBase64Url(f.beneficiaryKeyCommitmentSha256, 32, "beneficiaryKeyCommitmentSha256");
  requireCanonicalZelvaneBase64Url(f.beneficiaryPackWrapContextSha256, 32, "beneficiaryPackWrapContextSha256");
  // An instant is always UTC in memory; the text form is checked on decoding.
  if (f.stablePackByteSize < 1 || f.materialGeneration < 1 || f.timeLockRound < 1 || f.packages.empty()) {
    throw FormatException(kChildInvalid);
  }
  requireCiphertextText(f.packEnvelopeCiphertextBase64Url, "packEnvelopeCiphertextBase64Url");
  requireCiphertextText(f.timeLockCiphertextBase64Url, "timeLockCiphertextBase64Url");
  requireCiphertextText(f.beneficiaryPackWrapCiphertextBase64Url, "beneficiaryPackWrapCiphertextBase64Url");
  std::set<std::string> packageIds;
  for (const auto& package : f.packages) {
    // insert reports false in second when the id is already in the set. Only the package id has to
    // be unique; two packages may carry the same assetRef.
    if (!packageIds.insert(package.encryptedPackageId()).second) {
      throw FormatException("Z7 heartbeat child packages contain duplicates.");
    }
  }
}

Z7HeartbeatJournalChild Z7HeartbeatJournalChild::fromJson(const Json& json) {
  requireKeySet(json, kChildKeys);
  // Tested before the loop below, because iterating a JSON object would walk its values as if they
  // were list entries.
  if (!json.at("packages").is_array()) throw FormatException("Z7 heartbeat child packages are invalid.");
  Fields f;
  f.childOperationId = textField(json, "child_operation_id");
  f.childIdempotencyKey = textField(json, "child_idempotency_key");
  f.materialId = textField(json, "material_id");
  f.stablePackId = textField(json, "stable_pack_id");
  f.beneficiaryId = textField(json, "beneficiary_id");
  f.stablePackRootSha256 = textField(json, "stable_pack_root_sha256");
  f.packEnvelopeContextSha256 = textField(json, "pack_envelope_context_sha256");
  f.packEnvelopeCiphertextBase64Url = textField(json, "pack_envelope_ciphertext_base64url");
  f.packEnvelopeSha256 = textField(json, "pack_envelope_sha256");
  f.shareBCommitmentSha256 = textField(json, "share_b_commitment_sha256");
  f.beneficiaryKeyCommitmentSha256 = textField(json, "beneficiary_key_commitment_sha256");
  const std::string notBefore = textField(json, "time_lock_not_before");
  f.timeLockCiphertextBase64Url = textField(json, "time_lock_ciphertext_base64url");
  f.beneficiaryPackWrapContextSha256 = textField(json, "beneficiary_pack_wrap_context_sha256");
  f.beneficiaryPackWrapCiphertextBase64Url = textField(json, "beneficiary_pack_wrap_ciphertext_base64url");
  f.stablePackByteSize = integerField(json, "stable_pack_byte_size");
  f.materialGeneration = integerField(json, "material_generation");
  f.timeLockRound = integerField(json, "time_lock_round");
  const std::optional<UtcInstant> parsed = parseIso8601(notBefore);
  // textField has ruled out empty text, so back() has a character to read. The last character must
  // be "Z": "2030-01-01T00:00:00+00:00" names a UTC instant but is refused, which leaves one
  // spelling of the zone.
  if (!parsed || notBefore.back() != 'Z') throw FormatException("time_lock_not_before must be UTC.");
  f.timeLockNotBefore = *parsed;
  for (const Json& package : json.at("packages")) {
    // Gives a list entry of the wrong type its own message, ahead of the shape error that the
    // package decoder would raise.
    if (!package.is_object()) throw FormatException("Z7 heartbeat child package is invalid.");
    f.packages.push_back(Z7HeartbeatJournalPackage::fromJson(package));
  }
  // The ranges, UUID and digest forms and the duplicate check are applied here, by the
  // constructor.
  return Z7HeartbeatJournalChild(std::move(f));
}

Json Z7HeartbeatJournalChild::toJson() const {
  const Fields& f = fields_;
  Json json = Json::object();
  json["child_operation_id"] = f.childOperationId;
  json["child_idempotency_key"] = f.childIdempotencyKey;
  json["material_id"] = f.materialId;
  json["stable_pack_id"] = f.stablePackId;
  json["beneficiary_id"] = f.beneficiaryId;
  json["stable_pack_root_sha256"] = f.stablePackRootSha256;
  json["stable_pack_byte_size"] = f.stablePackByteSize;
  json["pack_envelope_context_sha256"] = f.packEnvelopeContextSha256;
  json["pack_envelope_ciphertext_base64url"] = f.packEnvelopeCiphertextBase64Url;
  json["pack_envelope_sha256"] = f.packEnvelopeSha256;
  json["share_b_commitment_sha256"] = f.shareBCommitmentSha256;
  json["beneficiary_key_commitment_sha256"] = f.beneficiaryKeyCommitmentSha256;
  json["material_generation"] = f.materialGeneration;
  json["time_lock_round"] = f.timeLockRound;
  // This text has to pass fromJson again, which asks for a closing "Z".
  json["time_lock_not_before"] = formatIso8601Utc(f.timeLockNotBefore);
  json["time_lock_ciphertext_base64url"] = f.timeLockCiphertextBase64Url;
  json["beneficiary_pack_wrap_context_sha256"] = f.beneficiaryPackWrapContextSha256;
  json["beneficiary_pack_wrap_ciphertext_base64url"] = f.beneficiaryPackWrapCiphertextBase64Url;
  Json packages = Json::array();
  // List order is kept. It matters to writePreparedLocked, which compares plans as text: the same
  // packages in another order count as a different plan.
  for (const auto& package : f.packages) packages.push_back(package.toJson());
  json["packages"] = std::move(packages);
  return json;
}

// ----- record -----

Z7HeartbeatJournalRecord::Z7HeartbeatJournalRecord(Fields fields) : fields_(std::move(fields)) {
  const Fields& f = fields_;
  requireCanonicalZelvaneUuid(f.ownerId, "ownerId");
  requireCanonicalZelvaneUuid(f.operationId, "operationId");
  requireCanonicalZelvaneUuid(f.idempotencyKey, "idempotencyKey");
  // INT64_MAX is excluded before 1 is added, since signed overflow is undefined behaviour; the
  // order of these tests must stay. An expected generation of 4 requires an owner release
  // generation of 5.
  if (f.expectedGeneration < 1 || f.expectedGeneration == INT64_MAX ||
      f.ownerReleaseGeneration != f.expectedGeneration + 1 || f.frequencyDays < 1) {
    throw FormatException(kJournalInvalid);
  }
  // Version 1 must not carry a progress time. Versions 2 and 3 may lack one in memory, but toJson
  // and writeRecord refuse such a record.
  const bool versionFits = f.version == 1 ? (stateAllowedIn(1, f.state) && !f.lastProgressAt.has_value())
                                          : stateAllowedIn(f.version, f.state);
  if (!versionFits) throw FormatException(kVersionInvalid);
  // Body and digest come as a pair or not at all, so the digest can be dereferenced below once the
  // body is known to be there.
  if (f.keyAuthorityCommitBodyBase64Url.has_value() != f.keyAuthorityCommitBodySha256.has_value()) {
    throw FormatException("Z7 heartbeat journal commit body must be complete.");
  }
  if (f.keyAuthorityCommitBodyBase64Url) {
    // A body is tied to version 3 and KEY_AUTHORITY_COMMIT_SENT. The reverse does not hold: a
    // record may be in that state without a body, as version 2 has no field for it.
    if (f.version != 3 || f.state != Z7HeartbeatJournalState::keyAuthorityCommitSent) {
      throw FormatException("Z7 heartbeat journal commit body is not valid for this state.");
    }
    requireCanonicalCommitBody(*f.keyAuthorityCommitBodyBase64Url);
    requireCanonicalZelvaneBase64Url(*f.keyAuthorityCommitBodySha256, 32, "keyAuthorityCommitBodySha256");
  }
  std::set<std::string> childOperationIds;
  std::set<std::string> childIdempotencyKeys;
  std::set<std::string> stablePackIds;
  for (const auto& child : f.children) {
    // Each kind of id has its own set, so ids are compared only with others of their kind. An
    // empty list of children passes, unlike an empty list of packages in a child.
    if (!childOperationIds.insert(child.childOperationId()).second ||
        !childIdempotencyKeys.insert(child.childIdempotencyKey()).second ||
        !stablePackIds.insert(child.stablePackId()).second) {
      throw FormatException("Z7 heartbeat journal children contain duplicates.");
    }
  }
}

Z7HeartbeatJournalRecord Z7HeartbeatJournalRecord::fromJson(const Json& json) {
  if (!json.is_object()) throw FormatException(kShapeInvalid);
  const auto versionIt = json.find("version");
  std::int64_t version = 0;
  // The version is read before the key set is checked, because it decides which keys to expect.
  // Going through double lets any JSON number be compared: 2.5 or 4 leaves version at 0 and ends
  // in the version error.
  if (versionIt != json.end() && versionIt->is_number()) {
    const double value = versionIt->get<double>();
    if (value == 1.0 || value == 2.0 || value == 3.0) version = static_cast<std::int64_t>(value);
  }
  if (version == 0) throw FormatException(kVersionInvalid);
  std::vector<std::string_view> keys(kCommonKeys.begin(), kCommonKeys.end());
  if (version >= 2) keys.push_back(kProgressKey);
  if (version == 3) {
    keys.push_back(kBodyKey);
    keys.push_back(kDigestKey);
  }
  requireKeySet(json, keys);
  // The version's integer form is settled only here, after the shape, so wrong keys are reported
  // first.
  if (!isJsonInteger(*versionIt) || !json.at("children").is_array()) throw FormatException(kJournalInvalid);
  Fields f;
  f.version = version;
  if (version == 3) {
    for (const char* key : {kBodyKey, kDigestKey}) {
      const Json& value = json.at(key);
      // Null stands for "no body yet". Each key is judged alone here; a body without its digest is
      // caught later by the record constructor.
      if (!value.is_null() && (!value.is_string() || isBlank(value.get<std::string>()))) {
        throw FormatException(std::string(key) + " must be null or a non-empty string.");
      }
    }
    if (json.at(kBodyKey).is_string()) f.keyAuthorityCommitBodyBase64Url = json.at(kBodyKey).get<std::string>();
    if (json.at(kDigestKey).is_string()) f.keyAuthorityCommitBodySha256 = json.at(kDigestKey).get<std::string>();
  }
  if (version >= 2) {
    const Json& progress = json.at(kProgressKey);
    // The integer test comes first, so get runs only on an integer, and the range is checked
    // before the value becomes an instant. Zero and the maximum itself are accepted.
    if (!isJsonInteger(progress) || progress.get<std::int64_t>() < 0 ||
        progress.get<std::int64_t>() > kZ7HeartbeatJournalMaxProgressEpochMs) {
      throw FormatException("Z7 heartbeat journal progress time is invalid.");
    }
    f.lastProgressAt = UtcInstant::fromMilliseconds(progress.get<std::int64_t>());
  }
  f.ownerId = textField(json, "owner_id");
  f.operationId = textField(json, "operation_id");
  f.idempotencyKey = textField(json, "idempotency_key");
  const std::string state = textField(json, "state");
  f.expectedGeneration = integerField(json, "expected_generation");
  f.ownerReleaseGeneration = integerField(json, "owner_release_generation");
  f.frequencyDays = integerField(json, "frequency_days");
  const std::optional<Z7HeartbeatJournalState> member = z7HeartbeatJournalStateFromWireValue(state);
  // Catches text that no state uses. A known state that does not belong to this version gets
  // through and fails in the constructor.
  if (!member) throw FormatException("Z7 heartbeat journal state is invalid.");
  f.state = *member;
  for (const Json& child : json.at("children")) {
    if (!child.is_object()) throw FormatException("Z7 heartbeat journal child is invalid.");
    f.children.push_back(Z7HeartbeatJournalChild::fromJson(child));
  }
  // Checks across fields, such as consecutive generations and unique children, happen in this
  // constructor call.
  return Z7HeartbeatJournalRecord(std::move(f));
}

namespace {
// The plan's keys in their order, with "state" when asked for.
Json planJson(const Z7HeartbeatJournalRecord::Fields& f, bool withState) {
  Json json = Json::object();
  json["version"] = f.version;
  json["owner_id"] = f.ownerId;
  json["operation_id"] = f.operationId;
  json["idempotency_key"] = f.idempotencyKey;
  json["expected_generation"] = f.expectedGeneration;
  json["owner_release_generation"] = f.ownerReleaseGeneration;
  json["frequency_days"] = f.frequencyDays;
  // Left out for the immutable form, so a record compares equal to its own plan after it has moved
  // on to a later state.
  if (withState) json["state"] = std::string(z7HeartbeatJournalStateWireValue(f.state));
  Json children = Json::array();
  for (const auto& child : f.children) children.push_back(child.toJson());
  json["children"] = std::move(children);
  return json;
}
}  // namespace

Json Z7HeartbeatJournalRecord::toJson() const {
  const Fields& f = fields_;
  Json json = planJson(f, true);
  if (f.version >= 2) {
    // Stops a version 2 or 3 record without a time before the empty optional is dereferenced
    // below.
    if (!f.lastProgressAt) throw StateError("Z7 heartbeat journal progress time is required.");
    json[kProgressKey] = f.lastProgressAt->millisecondsSinceEpoch();
  }
  if (f.version == 3) {
    // An absent body is written as an explicit null. Leaving the key out would give fewer than the
    // 12 keys that a version 3 read demands.
    json[kBodyKey] = f.keyAuthorityCommitBodyBase64Url ? Json(*f.keyAuthorityCommitBodyBase64Url) : Json(nullptr);
    json[kDigestKey] = f.keyAuthorityCommitBodySha256 ? Json(*f.keyAuthorityCommitBodySha256) : Json(nullptr);
  }
  return json;
}

// Covers version, ids, generations, frequency and children; state, progress time, commit body and
// digest stay out because they change as the operation advances.
Json Z7HeartbeatJournalRecord::immutableJson() const { return planJson(fields_, false); }

Z7HeartbeatJournalRecord Z7HeartbeatJournalRecord::withState(Z7HeartbeatJournalState state, UtcInstant at,
                                                             std::optional<std::string> body,
                                                             std::optional<std::string> digest) const {
  // Every state change passes through here, so a version 1 record is never rewritten in the newer
  // format.
  if (fields_.version == 1) throw StateError(kLegacyReadOnly);
  Fields next = fields_;
  // A version 2 record is raised to version 3 by its first state change or refresh.
  next.version = 3;
  next.state = state;
  next.lastProgressAt = at;
  // With neither given, the copied pair stays, so refreshing a record does not lose its body. If
  // just one is given, the other becomes empty and the constructor rejects the result.
  if (body || digest) {
    next.keyAuthorityCommitBodyBase64Url = std::move(body);
    next.keyAuthorityCommitBodySha256 = std::move(digest);
  }
  // The constructor checks the whole copy again; for instance, a state other than
  // KEY_AUTHORITY_COMMIT_SENT is refused while a body is still attached.
  return Z7HeartbeatJournalRecord(std::move(next));
}

bool Z7HeartbeatJournalRecord::isAcknowledged() const {
  using S = Z7HeartbeatJournalState;
  // Version 1 counts its safety hold as acknowledged. Later versions count REMOTE_PREPARED and the
  // commit state that follows it, but not PREPARE_SENT.
  if (fields_.version == 1) return fields_.state == S::remotePrepared || fields_.state == S::legacySafetyHold;
  return fields_.state == S::remotePrepared || fields_.state == S::keyAuthorityCommitSent;
}

// ----- secure journal -----

std::string z7HeartbeatJournalStorageKey(std::string_view userId) {
  // The normalized id serves both as the storage scope and as the end of the key name, so the same
  // normalized user leads to the same entry.
  const std::string normalized = zelvaneNormalizeUserId(userId);
  return zelvaneUserScopedStorageKey(normalized, std::string(kZ7HeartbeatJournalKeyName) + "." + normalized);
}

QCoro::Task<void> discardZ7HeartbeatJournalNeverSent(std::shared_ptr<Z7HeartbeatOperationJournal> journal,
                                                     std::string operationId, std::string userId) {
  // Makes a best effort and reports nothing: an exception derived from any type ends in the
  // handler below. The shared_ptr is taken by value, which keeps the journal alive while the
  // coroutine is suspended.
  try {
    const std::optional<Z7HeartbeatJournalRecord> record = co_await journal->read(userId);
    // Another operation's record is left alone. Version 1 is skipped because neither reason used
    // below is allowed for it.
    if (!record || record->operationId() != operationId || record->version() == 1) co_return;
    // The reason has to fit the state, or discard throws. Records in REMOTE_PREPARED or
    // KEY_AUTHORITY_COMMIT_SENT match neither branch and stay stored.
    if (record->state() == Z7HeartbeatJournalState::localPrepared) {
      co_await journal->discard(operationId, Z7HeartbeatJournalDiscardReason::neverSent, userId);
    } else if (record->state() == Z7HeartbeatJournalState::prepareSent) {
      co_await journal->discard(operationId, Z7HeartbeatJournalDiscardReason::definitiveRejection, userId);
    }
  } catch (...) {
    // The record stays for the next run to settle.
  }
}

std::shared_ptr<SecureZ7HeartbeatOperationJournal> createZ7HeartbeatOperationJournal(ZelvaneSecureStorage& storage) {
  return std::make_shared<SecureZ7HeartbeatOperationJournal>(storage);
}

QCoro::Task<std::optional<Z7HeartbeatJournalRecord>> SecureZ7HeartbeatOperationJournal::readStored(std::string userId) {
  const std::optional<std::string> stored =
      co_await storage_.read(z7HeartbeatJournalStorageKey(userId), optionsFor(userId));
  // Blank text is treated like a missing entry. Text that is present but cannot be decoded throws
  // instead, so writePreparedLocked does not take it for an empty slot and overwrite it.
  if (!stored || isBlank(*stored)) co_return std::nullopt;
  try {
    const Json json = parseJson(*stored, kStoredInvalid);
    if (!json.is_object()) throw FormatException(kStoredInvalid);
    Z7HeartbeatJournalRecord record = Z7HeartbeatJournalRecord::fromJson(json);
    // The owner inside the record must equal the user whose key was read, so a record stored under
    // the wrong key is not used.
    if (record.ownerId() != userId) throw FormatException(kStoredInvalid);
    co_return record;
  } catch (const std::exception&) {
    // Parsing, shape and owner errors all become one StateError. The storage read sits outside the
    // try block, so its own failures reach the caller unchanged.
    throw StateError(kStoredInvalid);
  }
}

// Runs at the start of each locked write, transition, discard and clear, so that a purged account
// does not get a journal back. Reading and purging deal with the fence themselves.
QCoro::Task<void> SecureZ7HeartbeatOperationJournal::requireNotFenced(std::string userId) {
  const bool fenced = co_await fence_.isFenced(userId);
  if (fenced) throw StateError(kPurged);
}

QCoro::Task<void> SecureZ7HeartbeatOperationJournal::writeRecord(Z7HeartbeatJournalRecord record) {
  // The single gate for writes: older versions can be read but are not written back in their old
  // format.
  if (record.version() != 3 || !record.lastProgressAt())
    throw StateError("Z7 heartbeat journal write is not version 3.");
  // The key comes from the record's own owner, so the owner check in readStored holds when the
  // entry is read again.
  const std::string userId = record.ownerId();
  co_await storage_.write(z7HeartbeatJournalStorageKey(userId), writeJson(record.toJson()), optionsFor(userId));
}

QCoro::Task<Z7HeartbeatJournalRecord> SecureZ7HeartbeatOperationJournal::requireStoredOperation(std::string operationId,
                                                                                                std::string userId) {
  requireCanonicalZelvaneUuid(operationId, "operationId");
  const std::optional<Z7HeartbeatJournalRecord> stored = co_await readStored(userId);
  // A missing record and one of another operation give the same error. At most one record exists
  // per user, so a match on the operation id is enough to identify it.
  if (!stored || stored->operationId() != operationId) throw StateError(kOperationMismatch);
  co_return *stored;
}

QCoro::Task<std::optional<Z7HeartbeatJournalRecord>> SecureZ7HeartbeatOperationJournal::read(std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  // The lambda is a plain function that returns the member coroutine's task. It hands over its
  // captures by value, so the coroutine works on its own copies and not on the lambda's.
  auto action = [this, userId]() { return readLocked(userId); };
  co_return co_await fence_.synchronized(action, userId);
}

QCoro::Task<std::optional<Z7HeartbeatJournalRecord>> SecureZ7HeartbeatOperationJournal::readLocked(std::string userId) {
  const bool fenced = co_await fence_.isFenced(userId);
  // A fenced user has no journal. An entry still in storage, for example because an earlier purge
  // failed at the removal, is deleted here, which makes reading finish the purge.
  if (fenced) {
    const std::string key = z7HeartbeatJournalStorageKey(userId);
    co_await storage_.remove(key, optionsFor(userId));
    // Absence is confirmed and not assumed. If the entry is still there, the read throws and does
    // not answer "none" while data remains.
    const bool left = co_await storage_.zelvaneStorageContainsKeyForCleanup(key, optionsFor(userId));
    if (left) throw StateError("Z7 heartbeat journal purge did not complete.");
    co_return std::nullopt;
  }
  co_return co_await readStored(userId);
}

QCoro::Task<void> SecureZ7HeartbeatOperationJournal::writePrepared(Z7HeartbeatJournalRecord record, UtcInstant at) {
  if (record.version() == 1 || record.state() != Z7HeartbeatJournalState::localPrepared) {
    throw StateError("New Z7 heartbeat journal must be locally prepared.");
  }
  // Raises the record to version 3 and stamps the time. The version is part of the compared plan,
  // so a version 2 input sent twice matches the version 3 record stored by the first call.
  const Z7HeartbeatJournalRecord candidate = record.withState(Z7HeartbeatJournalState::localPrepared, at);
  const std::string userId = candidate.ownerId();
  auto action = [this, candidate]() { return writePreparedLocked(candidate); };
  co_await fence_.synchronized(action, userId);
}

QCoro::Task<void> SecureZ7HeartbeatOperationJournal::writePreparedLocked(Z7HeartbeatJournalRecord candidate) {
  const std::string userId = candidate.ownerId();
  co_await requireNotFenced(userId);
  const std::optional<Z7HeartbeatJournalRecord> stored = co_await readStored(userId);
  // The only case in which a new record is written; an existing one is never replaced from here.
  if (!stored) {
    co_await writeRecord(candidate);
    co_return;
  }
  // Preparing the same plan again is a quiet success. The stored record keeps its state and time,
  // so a repeat that arrives when it is already in PREPARE_SENT does not send it back to
  // LOCAL_PREPARED.
  if (stored->operationId() == candidate.operationId() &&
      writeJson(stored->immutableJson()) == writeJson(candidate.immutableJson())) {
    co_return;
  }
  throw StateError("Pending Z7 heartbeat journal is immutable.");
}

QCoro::Task<void> SecureZ7HeartbeatOperationJournal::transitionLocked(Z7HeartbeatJournalState from,
                                                                      Z7HeartbeatJournalState to, bool refresh,
                                                                      UtcInstant at, std::optional<std::string> body,
                                                                      std::optional<std::string> digest,
                                                                      std::string operationId, std::string userId) {
  // The fence check, the read and the write all happen in one synchronized action, so the state
  // tested below is the one that gets replaced.
  co_await requireNotFenced(userId);
  const Z7HeartbeatJournalRecord stored = co_await requireStoredOperation(operationId, userId);
  if (stored.version() == 1) throw StateError(kLegacyReadOnly);
  // Makes repeated calls harmless. A second markRemotePrepared finds REMOTE_PREPARED already
  // stored, has refresh set to false and returns without writing.
  if (stored.state() == to) {
    // A repeat must bring the same body and digest. A stored record without a body also counts as
    // different, since an empty optional is unequal to a filled one.
    if (body && (stored.keyAuthorityCommitBodyBase64Url() != body || stored.keyAuthorityCommitBodySha256() != digest)) {
      throw StateError("Z7 heartbeat journal commit body is immutable.");
    }
    // Only the progress time moves here; a body already stored is kept, because withState receives
    // none.
    if (refresh) co_await writeRecord(stored.withState(to, at));
    co_return;
  }
  // No step can be skipped or undone: markRemotePrepared on a record still in LOCAL_PREPARED
  // throws.
  if (stored.state() != from) throw StateError("Z7 heartbeat journal state transition is invalid.");
  co_await writeRecord(stored.withState(to, at, body, digest));
}

QCoro::Task<void> SecureZ7HeartbeatOperationJournal::markPrepareSent(UtcInstant at, std::string operationId,
                                                                     std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  auto action = [this, at, operationId, userId]() {
    // The true asks for a refresh, so each repeated call renews the progress time. The other two
    // transitions pass false and keep the time at which the state was first reached.
    return transitionLocked(Z7HeartbeatJournalState::localPrepared, Z7HeartbeatJournalState::prepareSent, true, at,
                            std::nullopt, std::nullopt, operationId, userId);
  };
  co_await fence_.synchronized(action, userId);
}

QCoro::Task<void> SecureZ7HeartbeatOperationJournal::markRemotePrepared(UtcInstant at, std::string operationId,
                                                                        std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  auto action = [this, at, operationId, userId]() {
    return transitionLocked(Z7HeartbeatJournalState::prepareSent, Z7HeartbeatJournalState::remotePrepared, false, at,
                            std::nullopt, std::nullopt, operationId, userId);
  };
  co_await fence_.synchronized(action, userId);
}

QCoro::Task<void> SecureZ7HeartbeatOperationJournal::markKeyAuthorityCommitSent(UtcInstant at, std::string body,
                                                                                std::string digest,
                                                                                std::string operationId,
                                                                                std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  // Body and digest are checked before the fence is entered, so malformed arguments fail without
  // any storage access.
  requireCanonicalCommitBody(body);
  requireCanonicalZelvaneBase64Url(digest, 32, "keyAuthorityCommitBodySha256");
  // Dereferencing is sound because requireCanonicalCommitBody has just decoded the same text. The
  // digest covers the decoded bytes, not the base64url characters.
  const Bytes decoded = *base64UrlDecodeCanonical(body);
  // The pair is compared here because the record constructor looks only at the form of the digest,
  // not at whether it belongs to the body.
  if (zelvaneBodySha256Base64Url(decoded) != digest) {
    throw FormatException("Z7 heartbeat journal commit body does not match its digest.");
  }
  auto action = [this, at, body, digest, operationId, userId]() {
    return transitionLocked(Z7HeartbeatJournalState::remotePrepared, Z7HeartbeatJournalState::keyAuthorityCommitSent,
                            false, at, body, digest, operationId, userId);
  };
  co_await fence_.synchronized(action, userId);
}

QCoro::Task<void> SecureZ7HeartbeatOperationJournal::discard(std::string operationId,
                                                             Z7HeartbeatJournalDiscardReason reason,
                                                             std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  // operationId is not checked here but in requireStoredOperation, after the fence check, so for a
  // fenced user the purge error comes first.
  auto action = [this, operationId, reason, userId]() { return discardLocked(operationId, reason, userId); };
  co_await fence_.synchronized(action, userId);
}

QCoro::Task<void> SecureZ7HeartbeatOperationJournal::discardLocked(std::string operationId,
                                                                   Z7HeartbeatJournalDiscardReason reason,
                                                                   std::string userId) {
  co_await requireNotFenced(userId);
  const Z7HeartbeatJournalRecord stored = co_await requireStoredOperation(operationId, userId);
  // Judged on the record as stored now, not on what the caller last saw. If the operation has
  // advanced in the meantime, a reason such as neverSent no longer applies and the record stays.
  if (!z7HeartbeatJournalDiscardAllowed(stored.version(), stored.state(), reason)) {
    throw StateError("Z7 heartbeat journal cannot be discarded for this reason.");
  }
  const std::string key = z7HeartbeatJournalStorageKey(userId);
  co_await storage_.remove(key, optionsFor(userId));
  // The discard counts as done only when the key is gone; otherwise the caller gets an error and
  // can try again.
  const bool left = co_await storage_.zelvaneStorageContainsKeyForCleanup(key, optionsFor(userId));
  if (left) throw StateError("Z7 heartbeat journal discard did not complete.");
}

QCoro::Task<void> SecureZ7HeartbeatOperationJournal::clear(std::string operationId, std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  auto action = [this, operationId, userId]() { return clearLocked(operationId, userId); };
  co_await fence_.synchronized(action, userId);
}

// Removes the record in whatever state or version it is, without asking for a reason as
// discardLocked does.
QCoro::Task<void> SecureZ7HeartbeatOperationJournal::clearLocked(std::string operationId, std::string userId) {
  co_await requireNotFenced(userId);
  requireCanonicalZelvaneUuid(operationId, "operationId");
  const std::optional<Z7HeartbeatJournalRecord> stored = co_await readStored(userId);
  // Clearing twice is fine: the second call finds nothing and returns, where discardLocked would
  // throw. A record of another operation is still refused below.
  if (!stored) co_return;
  if (stored->operationId() != operationId) throw StateError(kOperationMismatch);
  co_await storage_.remove(z7HeartbeatJournalStorageKey(userId), optionsFor(userId));
}

QCoro::Task<void> SecureZ7HeartbeatOperationJournal::purgeZ7HeartbeatJournalForAccount(std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  auto action = [this, userId]() { return purgeLocked(userId); };
  co_await fence_.synchronized(action, userId);
}

QCoro::Task<void> SecureZ7HeartbeatOperationJournal::purgeLocked(std::string userId) {
  // The fence goes up before the removal. If the removal then fails, later writes are already
  // refused and the next read tries the deletion again; in the reverse order, a failure in between
  // would leave the account open to new records.
  co_await fence_.markFenced(userId);
  const std::string key = z7HeartbeatJournalStorageKey(userId);
  co_await storage_.remove(key, optionsFor(userId));
  // Throws while the entry remains, so a caller does not take the purge for complete. The fence
  // set above stays in place, and the purge can be called again.
  const bool left = co_await storage_.zelvaneStorageContainsKeyForCleanup(key, optionsFor(userId));
  if (left) throw StateError("Z7 heartbeat journal purge did not complete.");
}

}  // namespace zelvane
