// What the multi-factor flows pass around: the challenge of a factor, a new
// TOTP enrolment with its provisioning URI, and the hand-off that tells a
// sign-in or step-up flow whether a second factor is due and which one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/hosted/zelvane_supabase_user.h"
#include "app/core/json.h"

namespace zelvane {

struct ZelvaneSupabaseMfaChallenge {
  std::string id;

  // "id" and "type" required texts, "expires_at" an integer (" must be a
  // UNIX timestamp"); only the id is kept.
  static ZelvaneSupabaseMfaChallenge fromJson(const Json& reply);
};

// Holds the shared TOTP secret (also inside the URI); no text form.
struct ZelvaneSupabaseTotpEnrollment {
  ZelvaneSupabaseMfaFactor factor;
  std::string secret;
  std::string provisioningUri;

  // The TOTP part is the reply's "totp" object when present, else the reply.
  // The URI is the service's, or built for `accountLabel` when it sends none.
  // A reply without a QR code member is refused.
  static ZelvaneSupabaseTotpEnrollment fromJson(const Json& reply, std::string_view accountLabel);
  static ZelvaneSupabaseTotpEnrollment fromJson(const Json& reply, std::string_view accountLabel,
                                                std::string_view issuer);
};

// "otpauth://totp/" + the label ("<issuer>:<label>", or the issuer alone for
// a blank label) as a URI component + "?algorithm=SHA1&digits=6&issuer=...&
// period=30&secret=...", form-encoded. The issuer is the public app's
// canonical host unless one is given.
std::string zelvaneTotpProvisioningUri(std::string_view accountLabel, std::string_view secret);
std::string zelvaneTotpProvisioningUri(std::string_view accountLabel, std::string_view secret, std::string_view issuer);

class ZelvaneSupabaseMfaHandoff {
 public:
  static ZelvaneSupabaseMfaHandoff fromSession(const ZelvaneSupabaseUser& user,
                                               const ZelvaneSupabaseAuthSession& session);

  ZelvaneSupabaseAuthenticatorAssuranceLevel currentLevel() const { return currentLevel_; }
  // aal2 when the user has a verified factor.
  ZelvaneSupabaseAuthenticatorAssuranceLevel nextLevel() const { return nextLevel_; }
  // In reply order.
  const std::vector<ZelvaneSupabaseMfaFactor>& verifiedFactors() const { return verifiedFactors_; }

  std::vector<ZelvaneSupabaseMfaFactor> verifiedTotpFactors() const;
  std::optional<ZelvaneSupabaseMfaFactor> preferredTotpFactor() const;
  // The preferred TOTP factor, else the first verified factor.
  std::optional<ZelvaneSupabaseMfaFactor> preferredFactor() const;
  // A second factor is due: current aal1, next aal2.
  bool requiresSecondFactor() const;

 private:
  ZelvaneSupabaseAuthenticatorAssuranceLevel currentLevel_ = ZelvaneSupabaseAuthenticatorAssuranceLevel::aal1;
  ZelvaneSupabaseAuthenticatorAssuranceLevel nextLevel_ = ZelvaneSupabaseAuthenticatorAssuranceLevel::aal1;
  std::vector<ZelvaneSupabaseMfaFactor> verifiedFactors_;
};

}  // namespace zelvane
