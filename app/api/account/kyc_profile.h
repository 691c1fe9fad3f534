// The owner's identity-verification (KYC) profile as the server reports it,
// with the reconciled identity on record and an identity update under way.
#pragma once

#include <optional>
#include <string>

#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "app/records/zelvane_kyc_profile_state.h"

namespace zelvane {

struct KycProfile {
  std::string userId;
  std::string status;  // as sent
  std::optional<std::string> provider;
  std::optional<std::string> source;
  std::optional<std::string> assuranceLevel;
  std::optional<std::string> verificationCountry;
  std::optional<std::string> documentType;
  std::optional<bool> verificationCheckDocument;
  std::optional<bool> verificationCheckIdNumber;
  std::optional<bool> verificationCheckSelfie;
  std::optional<UtcInstant> verifiedAt;
  std::optional<UtcInstant> expiresAt;
  UtcInstant updatedAt{};
  std::optional<std::string> routingCountry;
  OwnerIdentityProfileState ownerIdentity;  // empty when the server names none

  // Reads the members in the profile's order; the provider's subject,
  // session and event ids are checked, not kept. A current identity must be
  // "CURRENT" and "SYNCED" ("Owner identity profile requires a reconciled
  // CURRENT version"); a pending one must have supported states ("Owner
  // identity pending candidate has an unsupported state"); identity fields
  // must have allowed, distinct names and a known provenance.
  static KycProfile fromJson(const Json& json);

  // The app's identity-verification state (ZelvaneKycProfileState::fromBackendFields).
  ZelvaneKycProfileState toAppProfileState() const;

  bool operator==(const KycProfile&) const = default;
};

}  // namespace zelvane
