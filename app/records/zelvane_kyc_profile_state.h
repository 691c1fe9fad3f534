// What the app knows about the owner's identity verification: the provider's
// status reduced to operational states, the provider's own fields, and the
// reconciled identity document on record with its fields and expiry notices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/utc_instant.h"

namespace zelvane {

// Identity verification counts as done for `verified` and `complete`.
enum class ZelvaneKycOperationalStatus { pending, inReview, verified, complete, rejected, expired, failed, unknown };

enum class OwnerIdentityFieldProvenance { verified, declared };

enum class OwnerIdentityExpiryNotice { none, days90, days30, days7, days0, reverificationDue };

// The names an identity field may have; each occurs at most once in a version.
inline constexpr std::array<std::string_view, 27> kOwnerIdentityFieldNames = {
    "first_name",
    "last_name",
    "legal_name",
    "date_of_birth",
    "place_of_birth",
    "address_line1",
    "address_line2",
    "address_city",
    "address_state",
    "address_postal_code",
    "residence",
    "residence_country",
    "email",
    "phone",
    "id_number",
    "id_number_type",
    "tax_id",
    "nationality",
    "citizenship",
    "sex",
    "document_type",
    "document_number",
    "document_issuer",
    "document_issuing_authority",
    "document_issuing_country",
    "document_issued_date",
    "document_expiry_date",
};

bool isOwnerIdentityFieldName(std::string_view name);

struct OwnerIdentityFieldState {
  std::string name{};   // one of kOwnerIdentityFieldNames
  std::string value{};  // non-empty
  OwnerIdentityFieldProvenance provenance = OwnerIdentityFieldProvenance::declared;

  bool operator==(const OwnerIdentityFieldState&) const = default;
};

// The reconciled current version of the identity.
struct OwnerIdentityCurrentState {
  std::string versionId{};
  std::int64_t generation = 1;  // positive
  std::string state = "CURRENT";
  std::string archiveSyncState = "SYNCED";
  UtcInstant archiveReconciledAt{};
  UtcInstant verifiedAt{};
  std::optional<UtcInstant> documentExpiresAt{};
  std::vector<OwnerIdentityFieldState> fields{};  // in the order given; order matters for equality

  bool operator==(const OwnerIdentityCurrentState&) const = default;
};

// An identity update under way.
struct OwnerIdentityPendingCandidateState {
  std::string purpose{};                          // "ONBOARDING", "PROFILE_UPDATE", "RECOVERY_LEVEL2"
  std::int64_t generation = 1;                    // positive
  std::string intentState{};                      // "RESERVED", "PROVIDER_PENDING", "REQUIRES_INPUT", "PROCESSING",
                                                  // "VERIFIED", "RECONCILIATION_PENDING"
  std::optional<std::string> versionState{};      // "IN_REVIEW", "RECONCILIATION_PENDING"
  std::optional<std::string> archiveSyncState{};  // "PENDING", "SYNCED", "RECONCILIATION_PENDING"
  UtcInstant updatedAt{};

  bool operator==(const OwnerIdentityPendingCandidateState&) const = default;
};

// The identity on record; the empty value has neither part.
struct OwnerIdentityProfileState {
  std::optional<OwnerIdentityCurrentState> current{};
  std::optional<OwnerIdentityPendingCandidateState> pending{};

  // The document-expiry notice at the given time: `none` without a current
  // version or document expiry; `reverificationDue` once the time has reached
  // the expiry; else by whole UTC calendar days to the expiry: 0 `days0`,
  // 1-7 `days7`, 8-30 `days30`, 31-90 `days90`, more `none`.
  OwnerIdentityExpiryNotice expiryNoticeAt(UtcInstant now) const;

  bool operator==(const OwnerIdentityProfileState&) const = default;
};

// The optional fields of ZelvaneKycProfileState::fromBackendFields.
struct ZelvaneKycBackendFields {
  std::optional<std::string> assuranceLevel{};
  std::optional<std::string> documentType{};
  std::optional<UtcInstant> expiresAt{};
  std::optional<OwnerIdentityProfileState> ownerIdentity{};
  std::optional<std::string> routingCountryCode{};
  std::optional<std::string> source{};
  std::optional<UtcInstant> updatedAt{};
  std::optional<bool> verificationCheckDocument{};
  std::optional<bool> verificationCheckIdNumber{};
  std::optional<bool> verificationCheckSelfie{};
  std::optional<std::string> verificationCountry{};
  std::optional<UtcInstant> verifiedAt{};
};

struct ZelvaneKycProfileState {
  std::optional<std::string> userId{};
  ZelvaneKycOperationalStatus status = ZelvaneKycOperationalStatus::pending;
  std::optional<std::string> backendStatus{};  // the provider's word, trimmed; absent when blank
  std::optional<std::string> provider{};
  std::optional<std::string> source{};
  std::optional<std::string> assuranceLevel{};
  std::optional<std::string> verificationCountry{};
  std::optional<std::string> documentType{};
  std::optional<bool> verificationCheckDocument{};
  std::optional<bool> verificationCheckIdNumber{};
  std::optional<bool> verificationCheckSelfie{};
  std::optional<UtcInstant> verifiedAt{};
  std::optional<UtcInstant> expiresAt{};
  std::optional<UtcInstant> updatedAt{};
  std::optional<std::string> routingCountryCode{};  // upper case
  OwnerIdentityProfileState ownerIdentity{};        // empty when unknown

  // The starting state: status pending, backendStatus "PENDING", nothing else.
  static ZelvaneKycProfileState pending();

  // Normalises the status, drops blank texts (trimming the others) and
  // upper-cases the routing country code; checks, times, user id and owner
  // identity are kept as given.
  static ZelvaneKycProfileState fromBackendFields(const std::optional<std::string>& provider,
                                                  std::string_view statusText, const std::optional<std::string>& userId,
                                                  const ZelvaneKycBackendFields& fields = {});

  // Trims and lower-cases the word, turns every run of white space and hyphens
  // into one "_", and maps it by the fixed table; anything else is `unknown`.
  static ZelvaneKycOperationalStatus normalizeBackendStatus(std::string_view statusText);

  bool operator==(const ZelvaneKycProfileState&) const = default;
};

}  // namespace zelvane

template <>
struct std::hash<zelvane::OwnerIdentityFieldState> {
  std::size_t operator()(const zelvane::OwnerIdentityFieldState& value) const noexcept;
};
template <>
struct std::hash<zelvane::OwnerIdentityCurrentState> {
  std::size_t operator()(const zelvane::OwnerIdentityCurrentState& value) const noexcept;
};
template <>
struct std::hash<zelvane::OwnerIdentityPendingCandidateState> {
  std::size_t operator()(const zelvane::OwnerIdentityPendingCandidateState& value) const noexcept;
};
template <>
struct std::hash<zelvane::OwnerIdentityProfileState> {
  std::size_t operator()(const zelvane::OwnerIdentityProfileState& value) const noexcept;
};
template <>
struct std::hash<zelvane::ZelvaneKycProfileState> {
  std::size_t operator()(const zelvane::ZelvaneKycProfileState& value) const noexcept;
};
