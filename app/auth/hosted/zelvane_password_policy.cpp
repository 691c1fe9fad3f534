/*
 * Checks a password against the rules in a fixed order and stops at the first one broken, so a
 * password that breaks several still yields one violation. The throwing form wraps the same check,
 * and its exception text takes the violation's name from the table that also holds the
 * localization keys.
 */
#include "app/auth/hosted/zelvane_password_policy.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace zelvane {
namespace {

constexpr std::size_t kMinimumCodePoints = 8;

struct ViolationNames {
  std::string_view member;
  std::string_view key;
};

// Indexed by the enum's numeric value, so the rows must stay in enum order; swapping two would
// report the wrong name and key without a compile error.
constexpr std::array<ViolationNames, 6> kNames = {{
    {"required", "authPasswordRequired"},
    {"tooShort", "authPasswordTooShort"},
    {"missingUppercase", "authPasswordMissingUppercase"},
    {"missingLowercase", "authPasswordMissingLowercase"},
    {"missingDigit", "authPasswordMissingDigit"},
    {"missingSymbol", "authPasswordMissingSymbol"},
}};

// Every byte that does not continue a UTF-8 sequence starts a code point, so
// a character outside the basic plane counts once.
std::size_t codePointCount(std::string_view text) {
  // For U+1F600 the bytes F0 9F 98 80 mask to C0 80 80 80, so only the first is counted.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Works whether plain char is signed or not: bytes from 0x80 up are negative or above 127, outside
// the ASCII ranges passed in.
bool containsAny(std::string_view text, char first, char last) {
  return std::any_of(text.begin(), text.end(), [first, last](char c) { return c >= first && c <= last; });
}

}  // namespace

std::string_view memberName(ZelvanePasswordPolicyViolation violation) {
  return kNames[static_cast<std::size_t>(violation)].member;
}

std::string_view localizationKey(ZelvanePasswordPolicyViolation violation) {
  return kNames[static_cast<std::size_t>(violation)].key;
}

ZelvanePasswordPolicyException::ZelvanePasswordPolicyException(ZelvanePasswordPolicyViolation violation)
    : ZelvaneException("ZelvanePasswordPolicyException(" + std::string(memberName(violation)) + ")"),
      violation_(violation) {}

std::optional<ZelvanePasswordPolicyViolation> zelvanePasswordPolicyViolation(std::string_view password) {
  // Empty text must be caught before the length rule, which would otherwise report it as tooShort.
  if (password.empty()) return ZelvanePasswordPolicyViolation::required;
  if (codePointCount(password) < kMinimumCodePoints) return ZelvanePasswordPolicyViolation::tooShort;
  if (!containsAny(password, 'A', 'Z')) return ZelvanePasswordPolicyViolation::missingUppercase;
  if (!containsAny(password, 'a', 'z')) return ZelvanePasswordPolicyViolation::missingLowercase;
  if (!containsAny(password, '0', '9')) return ZelvanePasswordPolicyViolation::missingDigit;
  // Bytes of multi-byte characters are all 0x80 or above, so they never match.
  if (password.find_first_of(kZelvanePasswordPolicySymbols) == std::string_view::npos) {
    return ZelvanePasswordPolicyViolation::missingSymbol;
  }
  return std::nullopt;
}

void requireZelvanePasswordPolicy(std::string_view password) {
  if (const auto violation = zelvanePasswordPolicyViolation(password)) throw ZelvanePasswordPolicyException(*violation);
}

}  // namespace zelvane
