/*
 * Builds the texts of the two hosted-auth exceptions and sorts service refusals into the cases a
 * caller may want to treat differently. The constructors compose the full text for the base class
 * and keep the parts as members. The predicates then read those stored parts, not the composed
 * text.
 */
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"

#include <algorithm>
#include <cctype>

namespace zelvane {

// The base class is initialised before the members, so its text is composed while message and path
// are still intact; the moves come after.
ZelvaneSupabaseAuthException::ZelvaneSupabaseAuthException(int statusCode, std::string message, std::string path,
                                                           std::optional<std::string> code,
                                                           std::vector<std::string> weakPasswordReasons)
    : ZelvaneException("ZelvaneSupabaseAuthException(" + std::to_string(statusCode) + ") " + path + ": " + message),
      statusCode_(statusCode),
      message_(std::move(message)),
      path_(std::move(path)),
      code_(std::move(code)),
      weakPasswordReasons_(std::move(weakPasswordReasons)) {}

bool ZelvaneSupabaseAuthException::isWeakPassword() const { return code_ == "weak_password"; }

bool ZelvaneSupabaseAuthException::isLeakedPassword() const {
  return isWeakPassword() &&
         std::find(weakPasswordReasons_.begin(), weakPasswordReasons_.end(), "pwned") != weakPasswordReasons_.end();
}

bool ZelvaneSupabaseAuthException::isMfaFactorFriendlyNameConflict() const {
  if (path_ != "/auth/v1/factors" || statusCode_ != 422) return false;
  std::string lowered = message_;
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes of non-ASCII text can be where char is signed.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered.find("friendly name") != std::string::npos || lowered.find("friendly_name") != std::string::npos ||
         lowered.find("mfa_factor_name_conflict") != std::string::npos;
}

ZelvaneSupabaseAuthConfigurationException::ZelvaneSupabaseAuthConfigurationException(std::string message)
    : ZelvaneException("ZelvaneSupabaseAuthConfigurationException: " + message), message_(std::move(message)) {}

}  // namespace zelvane
