// A session started with the identity-verification provider that the server
// fronts, what it asks of the app, and the purposes a session is started for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace zelvane {

enum class KycPurpose { onboarding, profileUpdate };

// "ONBOARDING", "PROFILE_UPDATE".
std::string_view wireValue(KycPurpose purpose);

enum class KycStartDisposition { requiresHostedFlow, processing, verified, terminal, unknown };

struct KycProviderSession {
  std::string provider;
  std::string status;                          // as sent
  std::optional<std::string> verificationUrl;  // absolute URL of the hosted flow

  // A session id from "session_id", "provider_session_id" or (when both are
  // absent) "id" is required but not kept; "resume_url", "provider_client_token",
  // "resume_token" and "expires_at" are checked, not kept.
  static KycProviderSession fromJson(const Json& json);

  // The status trimmed, upper-cased, runs of white space and "-" made "_":
  // PENDING/REQUIRES_INPUT ask for the hosted flow; PROCESSING/IN_REVIEW are
  // processing; VERIFIED/APPROVED/COMPLETE/COMPLETED verified; REJECTED,
  // EXPIRED, FAILED, ERROR, CANCELED, CANCELLED, REDACTED terminal; else unknown.
  KycStartDisposition startDisposition() const;

  bool operator==(const KycProviderSession&) const = default;
};

}  // namespace zelvane
