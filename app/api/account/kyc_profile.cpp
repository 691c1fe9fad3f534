/*
 * Reads the server's identity-verification answer into a KycProfile and hands that profile on to
 * the app's own state type. KycProfile::fromJson takes the flat members first and then passes the
 * two optional nested objects to currentIdentityFromJson and pendingIdentityFromJson, which hold
 * the rules on allowed states. The current identity also brings a list of fields, checked one by
 * one in ownerIdentityFields. An exception from any of these steps leaves fromJson, so no partly
 * read profile is returned.
 */
#include "app/api/account/kyc_profile.h"

#include <set>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// Changes only the letters a to z and leaves other bytes alone, so the result depends on no locale
// and multi-byte UTF-8 text stays intact.
std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool oneOf(const std::string& value, std::initializer_list<std::string_view> allowed) {
  for (std::string_view candidate : allowed) {
    if (value == candidate) return true;
  }
  return false;
}

// A missing or null "fields" gives an empty list, while any other value that is not an array
// throws. One bad item refuses the whole list; none is skipped.
std::vector<OwnerIdentityFieldState> ownerIdentityFields(const Json& identity) {
  std::vector<OwnerIdentityFieldState> fields;
  const auto it = identity.find("fields");
  if (it == identity.end() || it->is_null()) return fields;
  if (!it->is_array()) throw FormatException(api::fieldMessage("fields", "must be an array"));
  std::set<std::string> seen;
  for (const Json& item : *it) {
    if (!item.is_object()) throw FormatException("API response identity field must be an object");
    OwnerIdentityFieldState field;
    field.name = api::requiredString(item, "name");
    // insert() reports false for a name already in the set, so the second item with the same name
    // is refused even when its value is equal.
    if (!isOwnerIdentityFieldName(field.name) || !seen.insert(field.name).second) {
      throw FormatException("API response identity field is unsupported or duplicated");
    }
    field.value = api::requiredString(item, "value");
    const std::string provenance = api::requiredString(item, "provenance");
    // Provenance is compared without regard to ASCII letter case or surrounding white space, so "
    // Verified " is read as VERIFIED. The message below quotes the text as the server sent it.
    const std::string normalized = upperAscii(trimZelvaneText(provenance));
    if (normalized == "VERIFIED") {
      field.provenance = OwnerIdentityFieldProvenance::verified;
    } else if (normalized == "DECLARED") {
      field.provenance = OwnerIdentityFieldProvenance::declared;
    } else {
      throw FormatException("API response identity provenance \"" + provenance + "\" is unsupported");
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

OwnerIdentityCurrentState currentIdentityFromJson(const Json& json) {
  OwnerIdentityCurrentState current;
  current.state = api::requiredString(json, "state");
  current.archiveSyncState = api::requiredString(json, "archive_sync_state");
  // Both states are compared exactly, with no case folding here, unlike the provenance of a field.
  // They are tested before the rest is read, so an identity that is not reconciled gets this
  // message and not one about a later member.
  if (current.state != "CURRENT" || current.archiveSyncState != "SYNCED") {
    throw FormatException("Owner identity profile requires a reconciled CURRENT version");
  }
  current.versionId = api::requiredString(json, "version_id");
  current.generation = api::requiredPositiveGeneration(json, "generation");
  current.archiveReconciledAt = api::requiredDateTime(json, "archive_reconciled_at");
  current.verifiedAt = api::requiredDateTime(json, "verified_at");
  current.documentExpiresAt = api::optionalDateTime(json, "document_expires_at");
  current.fields = ownerIdentityFields(json);
  return current;
}

OwnerIdentityPendingCandidateState pendingIdentityFromJson(const Json& json) {
  OwnerIdentityPendingCandidateState pending;
  pending.purpose = api::requiredString(json, "purpose");
  pending.intentState = api::requiredString(json, "intent_state");
  // These two states may be absent, and that is accepted below; when present, they must be on
  // their lists.
  pending.versionState = api::optionalString(json, "version_state");
  pending.archiveSyncState = api::optionalString(json, "archive_sync_state");
  // Each state is tested on its own list and not against the others, so no combination of allowed
  // values is refused. A new server state must be added here, or the whole profile fails to load.
  const bool supported =
      oneOf(pending.purpose, {"ONBOARDING", "PROFILE_UPDATE", "RECOVERY_LEVEL2"}) &&
      oneOf(pending.intentState,
            {"RESERVED", "PROVIDER_PENDING", "REQUIRES_INPUT", "PROCESSING", "VERIFIED", "RECONCILIATION_PENDING"}) &&
      (!pending.versionState || oneOf(*pending.versionState, {"IN_REVIEW", "RECONCILIATION_PENDING"})) &&
      (!pending.archiveSyncState || oneOf(*pending.archiveSyncState, {"PENDING", "SYNCED", "RECONCILIATION_PENDING"}));
  if (!supported) throw FormatException("Owner identity pending candidate has an unsupported state");
  pending.generation = api::requiredPositiveGeneration(json, "generation");
  pending.updatedAt = api::requiredDateTime(json, "updated_at");
  return pending;
}

}  // namespace

KycProfile KycProfile::fromJson(const Json& json) {
  KycProfile profile;
  profile.userId = api::requiredString(json, "user_id");
  profile.status = api::requiredString(json, "status");
  profile.provider = api::optionalString(json, "provider");
  // The results of these three calls are dropped on purpose: the calls only check the members.
  api::optionalString(json, "provider_subject");
  api::optionalString(json, "provider_session_id");
  api::optionalString(json, "provider_event_id");
  profile.source = api::optionalString(json, "source");
  profile.assuranceLevel = api::optionalString(json, "assurance_level");
  profile.verificationCountry = api::optionalString(json, "verification_country");
  profile.documentType = api::optionalString(json, "document_type");
  profile.verificationCheckDocument = api::optionalBool(json, "verification_check_document");
  profile.verificationCheckIdNumber = api::optionalBool(json, "verification_check_id_number");
  profile.verificationCheckSelfie = api::optionalBool(json, "verification_check_selfie");
  profile.verifiedAt = api::optionalDateTime(json, "verified_at");
  profile.expiresAt = api::optionalDateTime(json, "expires_at");
  profile.updatedAt = api::requiredDateTime(json, "updated_at");
  profile.routingCountry = api::optionalString(json, "routing_country");
  // Without this object ownerIdentity.current keeps its default, and the same holds for pending
  // below. The two are independent, so a profile may have either, both or neither.
  if (std::optional<Json> current = api::optionalObject(json, "current_identity")) {
    profile.ownerIdentity.current = currentIdentityFromJson(*current);
  }
  if (std::optional<Json> pending = api::optionalObject(json, "pending_identity")) {
    profile.ownerIdentity.pending = pendingIdentityFromJson(*pending);
  }
  return profile;
}

// Copies the members by name into the carrier that fromBackendFields takes; provider, status and
// userId travel as separate arguments. A member left out here would still compile and would reach
// the app only as its default, so a new profile field needs its own line.
ZelvaneKycProfileState KycProfile::toAppProfileState() const {
  ZelvaneKycBackendFields fields;
  fields.source = source;
  fields.assuranceLevel = assuranceLevel;
  fields.verificationCountry = verificationCountry;
  fields.documentType = documentType;
  fields.verificationCheckDocument = verificationCheckDocument;
  fields.verificationCheckIdNumber = verificationCheckIdNumber;
  fields.verificationCheckSelfie = verificationCheckSelfie;
  fields.verifiedAt = verifiedAt;
  fields.expiresAt = expiresAt;
  fields.updatedAt = updatedAt;
  fields.routingCountryCode = routingCountry;
  fields.ownerIdentity = ownerIdentity;
  return ZelvaneKycProfileState::fromBackendFields(provider, status, userId, fields);
}

}  // namespace zelvane
