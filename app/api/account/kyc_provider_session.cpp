/*
 * Reads the provider session that the server opens for identity verification and sorts its status
 * into the next step for the app. fromJson keeps the status as sent; startDisposition normalizes
 * it on each call, so spelling variants matter only there.
 */
#include "app/api/account/kyc_provider_session.h"

#include <QString>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_api_text.h"

namespace zelvane {
namespace {

bool isSeparator(char c) {
  return c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Trims, upper-cases and turns each run of separators into one underscore: " in - review " becomes
// IN_REVIEW. An underscore already present is no separator, so "in_-review" gives IN__REVIEW,
// which matches no known status.
std::string normalizedStatus(std::string_view status) {
  const std::string upper = QString::fromStdString(trimZelvaneText(status)).toUpper().toStdString();
  std::string out;
  bool inRun = false;
  for (char c : upper) {
    if (isSeparator(c)) {
      if (!inRun) out.push_back('_');
      inRun = true;
    } else {
      out.push_back(c);
      inRun = false;
    }
  }
  return out;
}

}  // namespace

std::string_view wireValue(KycPurpose purpose) {
  return purpose == KycPurpose::onboarding ? "ONBOARDING" : "PROFILE_UPDATE";
}

KycProviderSession KycProviderSession::fromJson(const Json& json) {
  std::optional<std::string> sessionId = api::optionalString(json, "session_id");
  if (!sessionId) sessionId = api::optionalString(json, "provider_session_id");
  // The id is not kept, but one must be there: "id" becomes required only when neither of the
  // other names gave a value.
  if (!sessionId) api::requiredString(json, "id");
  KycProviderSession session;
  session.provider = api::requiredString(json, "provider");
  session.status = api::requiredString(json, "status");
  session.verificationUrl = api::optionalUri(json, "verification_url");
  api::optionalUri(json, "resume_url");
  api::optionalString(json, "provider_client_token");
  api::optionalString(json, "resume_token");
  api::optionalDateTime(json, "expires_at");
  return session;
}

KycStartDisposition KycProviderSession::startDisposition() const {
  const std::string normalized = normalizedStatus(status);
  auto is = [&normalized](std::initializer_list<std::string_view> values) {
    for (std::string_view value : values) {
      if (normalized == value) return true;
    }
    return false;
  };
  // The lists hold normalized spellings, so a new entry must be in upper case with underscores or
  // it can never match.
  if (is({"PENDING", "REQUIRES_INPUT"})) return KycStartDisposition::requiresHostedFlow;
  if (is({"PROCESSING", "IN_REVIEW"})) return KycStartDisposition::processing;
  if (is({"VERIFIED", "APPROVED", "COMPLETE", "COMPLETED"})) return KycStartDisposition::verified;
  if (is({"REJECTED", "EXPIRED", "FAILED", "ERROR", "CANCELED", "CANCELLED", "REDACTED"})) {
    return KycStartDisposition::terminal;
  }
  // A status on none of the lists is no error here; the caller has to handle unknown.
  return KycStartDisposition::unknown;
}

}  // namespace zelvane
