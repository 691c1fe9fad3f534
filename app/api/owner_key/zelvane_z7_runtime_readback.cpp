/*
 * Translates four enumerations to and from their wire texts and builds the runtime readback from
 * JSON. One table per enumeration feeds three lookup templates, so writing, parsing and display
 * names draw on the same rows. Parsing fills the readback member by member, then tests the receipt
 * key group and the state rules on the filled values; the first failed check throws, so a caller
 * never gets a partly checked readback.
 */
#include "app/api/owner_key/zelvane_z7_runtime_readback.h"

#include <array>
#include <utility>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// N must equal the number of rows. Too many rows fail to compile, but too few leave
// value-initialised rows holding the enumerator of value 0 and empty texts, and fromWire would
// then accept an empty text as that enumerator.
template <typename Enum, std::size_t N>
using Members = std::array<std::pair<Enum, std::pair<std::string_view, std::string_view>>, N>;

// member, {wire value, member name}
constexpr Members<ZelvaneZ7RuntimeState, 3> kRuntimeStates{{
    {ZelvaneZ7RuntimeState::installed, {"INSTALLED", "installed"}},
    {ZelvaneZ7RuntimeState::ready, {"READY", "ready"}},
    {ZelvaneZ7RuntimeState::safetyHold, {"SAFETY_HOLD", "safetyHold"}},
}};

constexpr Members<ZelvaneZ7AccountState, 6> kAccountStates{{
    {ZelvaneZ7AccountState::preCutover, {"PRE_CUTOVER", "preCutover"}},
    {ZelvaneZ7AccountState::onboardingRequired, {"ONBOARDING_REQUIRED", "onboardingRequired"}},
    {ZelvaneZ7AccountState::legacyCutoverRequired, {"LEGACY_CUTOVER_REQUIRED", "legacyCutoverRequired"}},
    {ZelvaneZ7AccountState::operationPending, {"OPERATION_PENDING", "operationPending"}},
    {ZelvaneZ7AccountState::current, {"CURRENT", "current"}},
    {ZelvaneZ7AccountState::safetyHold, {"SAFETY_HOLD", "safetyHold"}},
}};

// Wire text and member name are stored separately because neither follows from the other by a
// simple change of case: KA_ACTIVATED belongs to keyAuthorityActivated.
constexpr Members<ZelvaneZ7OwnerKeyOperationState, 9> kOperationStates{{
    {ZelvaneZ7OwnerKeyOperationState::reserved, {"RESERVED", "reserved"}},
    {ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared,
     {"KA_CANDIDATE_PREPARED", "keyAuthorityCandidatePrepared"}},
    {ZelvaneZ7OwnerKeyOperationState::hetznerCandidateVerified,
     {"HETZNER_CANDIDATE_VERIFIED", "hetznerCandidateVerified"}},
    {ZelvaneZ7OwnerKeyOperationState::authCommitRequired, {"AUTH_COMMIT_REQUIRED", "authCommitRequired"}},
    {ZelvaneZ7OwnerKeyOperationState::authCommitted, {"AUTH_COMMITTED", "authCommitted"}},
    {ZelvaneZ7OwnerKeyOperationState::keyAuthorityActivated, {"KA_ACTIVATED", "keyAuthorityActivated"}},
    {ZelvaneZ7OwnerKeyOperationState::hetznerActivated, {"HETZNER_ACTIVATED", "hetznerActivated"}},
    {ZelvaneZ7OwnerKeyOperationState::committed, {"COMMITTED", "committed"}},
    {ZelvaneZ7OwnerKeyOperationState::safetyHold, {"SAFETY_HOLD", "safetyHold"}},
}};

constexpr Members<ZelvaneZ7OwnerKeyOperationPurpose, 5> kPurposes{{
    {ZelvaneZ7OwnerKeyOperationPurpose::onboarding, {"onboarding", "onboarding"}},
    {ZelvaneZ7OwnerKeyOperationPurpose::legacyCutover, {"legacy-cutover", "legacyCutover"}},
    {ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey, {"password-rekey", "passwordRekey"}},
    {ZelvaneZ7OwnerKeyOperationPurpose::level1Rekey, {"level1-rekey", "level1Rekey"}},
    {ZelvaneZ7OwnerKeyOperationPurpose::level2Recovery, {"level2-recovery", "level2Recovery"}},
}};

// Scans the rows in order and returns a view of a string literal, which stays valid for the whole
// program. A value without a row gives an empty view rather than an exception.
template <typename Enum, std::size_t N>
std::string_view wireOf(const Members<Enum, N>& members, Enum value) {
  for (const auto& [member, names] : members) {
    if (member == value) return names.first;
  }
  return {};
}

template <typename Enum, std::size_t N>
std::string textOf(const Members<Enum, N>& members, std::string_view enumeration, Enum value) {
  for (const auto& [member, names] : members) {
    if (member == value) return std::string(enumeration) + "." + std::string(names.second);
  }
  // A value without a row shows as the bare enumeration name, with no dot.
  return std::string(enumeration);
}

// Compares with the wire text only, so "safetyHold" is refused where "SAFETY_HOLD" is accepted.
// The prefix supplies the colon and space: READY read as an account state gives "Unsupported Z7
// account state: READY.".
template <typename Enum, std::size_t N>
Enum fromWire(const Members<Enum, N>& members, std::string_view text, std::string_view failurePrefix) {
  for (const auto& [member, names] : members) {
    if (names.first == text) return member;
  }
  throw FormatException(std::string(failurePrefix) + std::string(text) + ".");
}

// Changes ASCII capitals and underscores only, without regard to the locale. LEGACY_CUTOVER
// becomes legacy-cutover, and text already in that form passes unchanged.
std::string lowerWithDashes(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  return text;
}

// Treats a missing member and an explicit null alike. The pointer refers into the given object and
// is valid only as long as that object lives unmodified.
const Json* memberOrNull(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

void requireConsistent(bool condition) {
  if (!condition) throw FormatException("Z7 runtime account state is inconsistent.");
}

}  // namespace

std::string_view wireValue(ZelvaneZ7RuntimeState state) { return wireOf(kRuntimeStates, state); }
std::string_view wireValue(ZelvaneZ7AccountState state) { return wireOf(kAccountStates, state); }
std::string_view wireValue(ZelvaneZ7OwnerKeyOperationState state) { return wireOf(kOperationStates, state); }
std::string_view wireValue(ZelvaneZ7OwnerKeyOperationPurpose purpose) { return wireOf(kPurposes, purpose); }

ZelvaneZ7RuntimeState zelvaneZ7RuntimeStateFromWireValue(std::string_view text) {
  return fromWire(kRuntimeStates, text, "Unsupported Z7 runtime state: ");
}
ZelvaneZ7AccountState zelvaneZ7AccountStateFromWireValue(std::string_view text) {
  return fromWire(kAccountStates, text, "Unsupported Z7 account state: ");
}
ZelvaneZ7OwnerKeyOperationState zelvaneZ7OwnerKeyOperationStateFromWireValue(std::string_view text) {
  return fromWire(kOperationStates, text, "Unsupported Z7 operation state: ");
}
ZelvaneZ7OwnerKeyOperationPurpose zelvaneZ7OwnerKeyOperationPurposeFromWireValue(std::string_view text) {
  return fromWire(kPurposes, text, "Unsupported Z7 owner-key operation purpose: ");
}

std::string text(ZelvaneZ7RuntimeState state) { return textOf(kRuntimeStates, "ZelvaneZ7RuntimeState", state); }
std::string text(ZelvaneZ7AccountState state) { return textOf(kAccountStates, "ZelvaneZ7AccountState", state); }
std::string text(ZelvaneZ7OwnerKeyOperationState state) {
  return textOf(kOperationStates, "ZelvaneZ7OwnerKeyOperationState", state);
}
std::string text(ZelvaneZ7OwnerKeyOperationPurpose purpose) {
  return textOf(kPurposes, "ZelvaneZ7OwnerKeyOperationPurpose", purpose);
}

ZelvaneZ7ActiveOperation ZelvaneZ7ActiveOperation::fromJson(const Json& json) {
  api::requireExactJsonKeys(
      json, {"operation_id", "idempotency_key", "purpose", "state", "revision", "candidate_owner_key_id"});
  ZelvaneZ7ActiveOperation operation;
  // All three ids are read as strings before the first is checked as a UUID, so a reader failure
  // on any of them takes precedence over a malformed id.
  const std::string operationId = api::requiredString(json, "operation_id");
  const std::string idempotencyKey = api::requiredString(json, "idempotency_key");
  const std::string candidateOwnerKeyId = api::requiredString(json, "candidate_owner_key_id");
  operation.operationId = requireCanonicalZelvaneUuid(operationId, "operationId");
  operation.idempotencyKey = requireCanonicalZelvaneUuid(idempotencyKey, "idempotencyKey");
  operation.candidateOwnerKeyId = requireCanonicalZelvaneUuid(candidateOwnerKeyId, "candidateOwnerKeyId");
  operation.revision = api::requiredInt(json, "revision");
  if (operation.revision < 0) throw FormatException("Z7 operation revision must not be negative.");
  // Only the purpose is normalised. A state of "reserved" in lower case is refused, because it
  // goes to the table as it came.
  operation.purpose =
      zelvaneZ7OwnerKeyOperationPurposeFromWireValue(lowerWithDashes(api::requiredString(json, "purpose")));
  operation.state = zelvaneZ7OwnerKeyOperationStateFromWireValue(api::requiredString(json, "state"));
  return operation;
}

ZelvaneZ7RuntimeReadback ZelvaneZ7RuntimeReadback::fromJson(const Json& json) {
  api::requireExactJsonKeys(
      json,
      {"version", "runtime_state", "protocol_ready", "account_state", "legacy_crypto_material_present",
       "legacy_release_material_present", "current_generation", "current_owner_key_id", "active_operation",
       "receipt_verification_public_jwk", "receipt_verification_key_thumbprint", "receipt_verification_key_version"});
  // The version is settled first, so that the other values are never interpreted under a different
  // protocol.
  if (api::requiredString(json, "version") != "z7-key-authority-v1") {
    throw FormatException("Z7 runtime protocol version is invalid.");
  }
  ZelvaneZ7RuntimeReadback readback;
  readback.runtimeState = zelvaneZ7RuntimeStateFromWireValue(api::requiredString(json, "runtime_state"));
  readback.protocolReady = api::requiredBool(json, "protocol_ready");
  readback.accountState = zelvaneZ7AccountStateFromWireValue(api::requiredString(json, "account_state"));
  readback.legacyCryptoMaterialPresent = api::requiredBool(json, "legacy_crypto_material_present");
  readback.legacyReleaseMaterialPresent = api::requiredBool(json, "legacy_release_material_present");
  readback.currentGeneration = api::requiredInt(json, "current_generation");
  if (readback.currentGeneration < 0) throw FormatException("Z7 current generation must not be negative.");
  readback.currentOwnerKeyId = api::nullableCanonicalUuid(json, "current_owner_key_id");

  if (const Json* operation = memberOrNull(json, "active_operation")) {
    if (!operation->is_object()) throw FormatException("Z7 active operation must be a JSON object or null.");
    readback.activeOperation = ZelvaneZ7ActiveOperation::fromJson(*operation);
  }
  if (const Json* jwk = memberOrNull(json, "receipt_verification_public_jwk")) {
    if (!jwk->is_object()) throw FormatException("Z7 receipt verification key must be a JSON object or null.");
    readback.receiptVerificationPublicJwk = api::validatedZ7ReceiptPublicJwk(*jwk);
  }
  // The thumbprint serves the checks below and is not stored; it can be computed again from the
  // key the readback keeps.
  const std::optional<std::string> thumbprint =
      api::nullableCanonicalDigest(json, "receipt_verification_key_thumbprint");
  if (const Json* version = memberOrNull(json, "receipt_verification_key_version")) {
    if (!isJsonInteger(*version)) throw FormatException("Z7 receipt verification key version is invalid.");
    const std::int64_t value = requireIntegerValue(*version, "Z7 receipt verification key version is invalid.");
    if (value < 1) throw FormatException("Z7 receipt verification key version is invalid.");
    readback.receiptVerificationKeyVersion = value;
  }

  // A partial set makes both flags false and so fails in either case. With protocolReady true, a
  // key and thumbprint without a version fail allPresent; with protocolReady false under
  // INSTALLED, a lone version fails allAbsent.
  const bool jwkPresent = readback.receiptVerificationPublicJwk.has_value();
  const bool allPresent = jwkPresent && thumbprint && readback.receiptVerificationKeyVersion;
  const bool allAbsent = !jwkPresent && !thumbprint && !readback.receiptVerificationKeyVersion;
  if (readback.verifiesReceipts() ? !allPresent : !allAbsent) {
    throw FormatException("Z7 runtime receipt verification configuration is inconsistent.");
  }
  // Dereferencing the thumbprint relies on the check above: once it has passed, a present key
  // implies a present thumbprint.
  if (jwkPresent && api::z7P256PublicJwkThumbprint(*readback.receiptVerificationPublicJwk) != *thumbprint) {
    throw FormatException("Z7 receipt verification key thumbprint does not match.");
  }

  using Runtime = ZelvaneZ7RuntimeState;
  using Account = ZelvaneZ7AccountState;
  const Account account = readback.accountState;
  if (readback.runtimeState == Runtime::installed) requireConsistent(!readback.protocolReady);
  // The rule runs one way: a runtime hold demands an account in SAFETY_HOLD, but an account may be
  // on hold while the runtime is READY.
  if (readback.runtimeState == Runtime::safetyHold) {
    requireConsistent(!readback.protocolReady && account == Account::safetyHold);
  }
  // Together with the two rules above, this ties ONBOARDING_REQUIRED, LEGACY_CUTOVER_REQUIRED,
  // OPERATION_PENDING and CURRENT to a ready protocol, and that in turn to runtime READY. READY
  // with a protocol not yet ready still passes for PRE_CUTOVER and SAFETY_HOLD.
  if (!readback.protocolReady) requireConsistent(account == Account::preCutover || account == Account::safetyHold);
  // The reverse is not required: an active operation may accompany another account state, such as
  // CURRENT.
  if (account == Account::operationPending) requireConsistent(readback.activeOperation.has_value());
  // Both halves are needed: generation 3 with a null key id is refused, and so is a key id at
  // generation 0.
  if (account == Account::current) {
    requireConsistent(readback.currentGeneration >= 1 && readback.currentOwnerKeyId.has_value());
  }
  // This state and the next both demand generation 0 and no current key; the legacy crypto flag
  // alone separates them.
  if (account == Account::onboardingRequired) {
    requireConsistent(readback.currentGeneration == 0 && !readback.currentOwnerKeyId &&
                      !readback.legacyCryptoMaterialPresent);
  }
  if (account == Account::legacyCutoverRequired) {
    requireConsistent(readback.legacyCryptoMaterialPresent && readback.currentGeneration == 0 &&
                      !readback.currentOwnerKeyId);
  }
  // Release material may not appear without crypto material. For ONBOARDING_REQUIRED, which
  // already excludes crypto material, this rules out release material as well.
  if (readback.legacyReleaseMaterialPresent) requireConsistent(readback.legacyCryptoMaterialPresent);
  return readback;
}

}  // namespace zelvane
