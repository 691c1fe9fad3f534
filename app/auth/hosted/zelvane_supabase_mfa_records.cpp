/*
 * Reads multi-factor replies into records and works out which second step a sign-in still needs.
 * Enrolment takes the secret first, then uses the service's URI or builds one from that secret.
 * The hand-off combines the level in the session's token with the user's verified factors, and its
 * queries work on that filtered copy, so an unverified factor is never offered.
 */
#include "app/auth/hosted/zelvane_supabase_mfa_records.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/api/client/zelvane_auth_uri_encoding.h"
#include "app/auth/hosted/zelvane_supabase_auth_config.h"
#include "app/auth/hosted/zelvane_supabase_auth_fields.h"
#include "app/core/errors.h"

namespace zelvane {

ZelvaneSupabaseMfaChallenge ZelvaneSupabaseMfaChallenge::fromJson(const Json& reply) {
  ZelvaneSupabaseMfaChallenge challenge;
  challenge.id = requiredSupabaseString(reply, "id");
  // Called for its check alone: the returned text is dropped, but a reply without a usable type is
  // refused here.
  requiredSupabaseString(reply, "type");
  const auto expiresAt = reply.find("expires_at");
  if (expiresAt == reply.end() || !isJsonInteger(*expiresAt)) {
    throw FormatException(supabaseFieldMessage("expires_at", kSupabaseFieldTimestamp));
  }
  return challenge;
}

ZelvaneSupabaseTotpEnrollment ZelvaneSupabaseTotpEnrollment::fromJson(const Json& reply,
                                                                      std::string_view accountLabel) {
  return fromJson(reply, accountLabel, zelvanePublicAppHost());
}

ZelvaneSupabaseTotpEnrollment ZelvaneSupabaseTotpEnrollment::fromJson(const Json& reply, std::string_view accountLabel,
                                                                      std::string_view issuer) {
  // Points at either the reply or its nested object without copying. A null "totp" counts as
  // absent, while one of another type, such as a text, is refused.
  const Json* totp = &reply;
  if (const auto member = reply.find("totp"); member != reply.end() && !member->is_null()) {
    if (!member->is_object()) throw FormatException(supabaseFieldMessage("totp", kSupabaseFieldObject));
    totp = &*member;
  }
  ZelvaneSupabaseTotpEnrollment enrollment;
  enrollment.secret = requiredAnySupabaseString(*totp, {"secret", "secret_key", "secretBase32", "secret_base32"});
  std::optional<std::string> uri = optionalAnySupabaseString(*totp, {"uri", "otpauth_url", "otp_auth_url"});
  // The secret has to be read before this line, because a locally built URI embeds it.
  enrollment.provisioningUri = uri ? *uri : zelvaneTotpProvisioningUri(accountLabel, enrollment.secret, issuer);
  // The factor's fields come from the outer reply, not from the TOTP part. Without the default, a
  // reply that carries no status would be refused.
  enrollment.factor = ZelvaneSupabaseMfaFactor::fromJson(reply, std::string("unverified"));
  requiredAnySupabaseString(*totp, {"qr_code", "qrCode", "qr"});
  return enrollment;
}

std::string zelvaneTotpProvisioningUri(std::string_view accountLabel, std::string_view secret) {
  return zelvaneTotpProvisioningUri(accountLabel, secret, zelvanePublicAppHost());
}

std::string zelvaneTotpProvisioningUri(std::string_view accountLabel, std::string_view secret,
                                       std::string_view issuer) {
  const std::string trimmedLabel = trimZelvaneText(accountLabel);
  // With issuer "shop", the label " ann " gives "shop:ann" and a blank one gives "shop". The
  // joined text is then encoded as one component.
  const std::string label = trimmedLabel.empty() ? std::string(issuer) : std::string(issuer) + ":" + trimmedLabel;
  return "otpauth://totp/" + encodeZelvaneUriComponent(label) + "?" +
         encodeZelvaneFormQuery({{"algorithm", "SHA1"},
                                 {"digits", "6"},
                                 {"issuer", std::string(issuer)},
                                 {"period", "30"},
                                 {"secret", std::string(secret)}});
}

// The factors are taken from `user`, not from session.user(); the session contributes only its
// current level. The verified factors are copied, so later changes to the user do not show in the
// hand-off.
ZelvaneSupabaseMfaHandoff ZelvaneSupabaseMfaHandoff::fromSession(const ZelvaneSupabaseUser& user,
                                                                 const ZelvaneSupabaseAuthSession& session) {
  ZelvaneSupabaseMfaHandoff handoff;
  handoff.currentLevel_ = session.authenticatorAssuranceLevel();
  for (const ZelvaneSupabaseMfaFactor& factor : user.factors) {
    if (factor.isVerified()) handoff.verifiedFactors_.push_back(factor);
  }
  handoff.nextLevel_ = handoff.verifiedFactors_.empty() ? ZelvaneSupabaseAuthenticatorAssuranceLevel::aal1
                                                        : ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2;
  return handoff;
}

std::vector<ZelvaneSupabaseMfaFactor> ZelvaneSupabaseMfaHandoff::verifiedTotpFactors() const {
  std::vector<ZelvaneSupabaseMfaFactor> totp;
  for (const ZelvaneSupabaseMfaFactor& factor : verifiedFactors_) {
    if (factor.factorType == "totp") totp.push_back(factor);
  }
  return totp;
}

std::optional<ZelvaneSupabaseMfaFactor> ZelvaneSupabaseMfaHandoff::preferredTotpFactor() const {
  std::vector<ZelvaneSupabaseMfaFactor> totp = verifiedTotpFactors();
  if (totp.empty()) return std::nullopt;
  return totp.front();
}

// Type outranks order: for a verified "phone" factor followed by a "totp" one the result is the
// "totp" one, and with "phone" alone it is that. Empty when nothing is verified.
std::optional<ZelvaneSupabaseMfaFactor> ZelvaneSupabaseMfaHandoff::preferredFactor() const {
  if (std::optional<ZelvaneSupabaseMfaFactor> totp = preferredTotpFactor()) return totp;
  if (verifiedFactors_.empty()) return std::nullopt;
  return verifiedFactors_.front();
}

// False for a session already at aal2, and also at aal1 when the user has only unverified factors,
// so an unfinished enrolment does not demand a second step.
bool ZelvaneSupabaseMfaHandoff::requiresSecondFactor() const {
  return currentLevel_ == ZelvaneSupabaseAuthenticatorAssuranceLevel::aal1 &&
         nextLevel_ == ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2;
}

}  // namespace zelvane
