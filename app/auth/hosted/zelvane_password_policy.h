// The rule every new account password must pass. The same password protects
// the vault, so sign-up, password change, the vault-release initialisation
// and the password re-key all apply it before anything is sent or derived.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/errors.h"

namespace zelvane {

// In this order (index 0 to 5); the first that applies is reported.
enum class ZelvanePasswordPolicyViolation {
  required,          // empty
  tooShort,          // fewer than 8 Unicode code points
  missingUppercase,  // no A-Z
  missingLowercase,  // no a-z
  missingDigit,      // no 0-9
  missingSymbol,     // none of kZelvanePasswordPolicySymbols
};

// The 32 printable ASCII punctuation characters, in the order the policy lists them.
inline constexpr std::string_view kZelvanePasswordPolicySymbols = "!@#$%^&*()_+-=[]{};'\\:\"|<>?,./`~";

// The member's name ("tooShort").
std::string_view memberName(ZelvanePasswordPolicyViolation violation);
// The localization key of the text the screens show for it
// ("authPasswordTooShort"); the texts come with the message table.
std::string_view localizationKey(ZelvanePasswordPolicyViolation violation);

// Text form: "ZelvanePasswordPolicyException(<member name>)". It never
// carries the password.
class ZelvanePasswordPolicyException : public ZelvaneException {
 public:
  explicit ZelvanePasswordPolicyException(ZelvanePasswordPolicyViolation violation);
  ZelvanePasswordPolicyViolation violation() const { return violation_; }

 private:
  ZelvanePasswordPolicyViolation violation_;
};

// The first violation of the UTF-8 password (not trimmed), or none. There is
// no upper length limit.
std::optional<ZelvanePasswordPolicyViolation> zelvanePasswordPolicyViolation(std::string_view password);
// Raises ZelvanePasswordPolicyException with the first violation.
void requireZelvanePasswordPolicy(std::string_view password);

}  // namespace zelvane
