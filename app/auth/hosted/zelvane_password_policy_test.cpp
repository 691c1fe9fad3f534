// The password policy's first violation, case by case, and the platform
// context of the build and of callback routes.
#include "app/auth/hosted/zelvane_password_policy.h"

#include <gtest/gtest.h>

#include "app/api/client/zelvane_auth_platform_context.h"

namespace zelvane {
namespace {

using V = ZelvanePasswordPolicyViolation;

// Runs each password through both entry points: the optional result must equal the expected
// violation, and the throwing form must agree with it.
TEST(ZelvanePasswordPolicyTest, ReportsTheFirstViolation) {
  struct Case {
    const char* name;
    std::string password;
    std::optional<V> violation;
  };
  // Four bytes but one code point, which lets the cases below tell code point counting from byte
  // counting.
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
  // Several rows break more than one rule to pin the order: "Abc1" also lacks a symbol yet reports
  // tooShort, and eight blanks meet the length rule and then fail on the upper-case letter. Four
  // astral characters after "Aa1!" make exactly 8 code points; two make 6, although that is 12
  // bytes. The literal starting with C3 89 is split because the hex escape would otherwise swallow
  // the following "b".
  const Case cases[] = {
      {"passes", "Abcdef1!", std::nullopt},
      {"symbol replaced by a letter", "Abcdefg1", V::missingSymbol},
      {"upper-case letter lowered", "abcdef1!", V::missingUppercase},
      {"all letters upper-case", "ABCDEF1!", V::missingLowercase},
      {"digit replaced by a letter", "Abcdefg!", V::missingDigit},
      {"cut to four", "Abc1", V::tooShort},
      {"empty", "", V::required},
      {"seven characters", "Abcde1!", V::tooShort},
      {"blanks are judged, not trimmed", "        ", V::missingUppercase},
      {"only a space as symbol", "Abcdef1 ", V::missingSymbol},
      {"only a non-ASCII sign as symbol", "Abcdef1\xC2\xA7", V::missingSymbol},
      {"non-ASCII capital does not count",
       "\xC3\x89"
       "bcdef1!",
       V::missingUppercase},
      {"four astral characters count four", "Aa1!" + astral + astral + astral + astral, std::nullopt},
      {"two astral characters are too few", "Aa1!" + astral + astral, V::tooShort},
      {"backslash is a symbol", "Abcdef1\\", std::nullopt},
      {"tilde is a symbol", "Abcdef1~", std::nullopt},
      {"long passwords pass", std::string(500, 'a') + "B1?", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zelvanePasswordPolicyViolation(c.password), c.violation);
    if (c.violation) {
      try {
        requireZelvanePasswordPolicy(c.password);
        // Reached only when nothing was thrown; an exception of another type gets past the catch
        // below and fails the test too.
        ADD_FAILURE() << "accepted";
      } catch (const ZelvanePasswordPolicyException& error) {
        EXPECT_EQ(error.violation(), *c.violation);
        EXPECT_EQ(error.text(), "ZelvanePasswordPolicyException(" + std::string(memberName(*c.violation)) + ")");
      }
    } else {
      EXPECT_NO_THROW(requireZelvanePasswordPolicy(c.password));
    }
  }
}

TEST(ZelvanePasswordPolicyTest, EveryListedSymbolCountsAndNoOther) {
  EXPECT_EQ(kZelvanePasswordPolicySymbols.size(), 32u);
  // The range covers the 94 visible ASCII characters; taking away 62 letters and digits leaves the
  // 32 symbols expected above. Space, 0x20, stays outside it.
  for (int c = 0x21; c <= 0x7E; ++c) {
    const bool punctuation = !std::isalnum(c);
    EXPECT_EQ(kZelvanePasswordPolicySymbols.find(static_cast<char>(c)) != std::string_view::npos, punctuation) << c;
    // The seven-character stem already has an upper-case letter, a lower-case letter and a digit,
    // so the eighth character alone decides between passing and missingSymbol.
    const std::string password = std::string("Abcdef1") + static_cast<char>(c);
    EXPECT_EQ(!zelvanePasswordPolicyViolation(password).has_value(), punctuation) << c;
  }
}

// Spelled-out keys catch a table row that no longer lines up with its enum value.
TEST(ZelvanePasswordPolicyTest, NamesAndLocalizationKeys) {
  const std::pair<V, const char*> keys[] = {{V::required, "authPasswordRequired"},
                                            {V::tooShort, "authPasswordTooShort"},
                                            {V::missingUppercase, "authPasswordMissingUppercase"},
                                            {V::missingLowercase, "authPasswordMissingLowercase"},
                                            {V::missingDigit, "authPasswordMissingDigit"},
                                            {V::missingSymbol, "authPasswordMissingSymbol"}};
  for (const auto& [violation, key] : keys) EXPECT_EQ(localizationKey(violation), key);
  EXPECT_EQ(memberName(V::missingUppercase), "missingUppercase");
}

// Each platform must survive the trip from enum to wire text and back; the label is checked one
// way.
TEST(ZelvaneAuthPlatformContextTest, WireValuesLabelsAndThisBuild) {
  using P = ZelvaneAuthPlatformContext;
  const std::tuple<P, const char*, const char*> platforms[] = {{P::pwa, "pwa", "PWA"},
                                                               {P::windows, "windows", "Windows"},
                                                               {P::android, "android", "Android"},
                                                               {P::ios, "ios", "iOS"},
                                                               {P::macos, "macos", "macOS"}};
  for (const auto& [platform, wire, label] : platforms) {
    EXPECT_EQ(wireValue(platform), wire);
    EXPECT_EQ(displayLabel(platform), label);
    EXPECT_EQ(zelvaneAuthPlatformContextFromWireValue(wire), platform);
  }
  // Wire values match by exact case, and an unknown platform gives no value instead of a default.
  EXPECT_EQ(zelvaneAuthPlatformContextFromWireValue("Windows"), std::nullopt);
  EXPECT_EQ(zelvaneAuthPlatformContextFromWireValue("linux"), std::nullopt);
  // Holds only where the build's own context is windows.
  EXPECT_EQ(currentZelvaneAuthPlatformContext(), P::windows);
}

TEST(ZelvaneAuthPlatformContextTest, PlatformFromCallbackRoute) {
  struct Case {
    std::optional<std::string_view> route;
    std::optional<ZelvaneAuthPlatformContext> platform;
  };
  // A platform is taken only from a single, known value: %77 decodes to "w" and is accepted,
  // whereas a repeated parameter gives none even if both copies agree, as does the malformed
  // escape %zz.
  const Case cases[] = {
      {"/auth/callback?platform=windows", ZelvaneAuthPlatformContext::windows},
      {"/auth/callback?code=1&platform=ios", ZelvaneAuthPlatformContext::ios},
      {"/auth/callback?platform=%77indows", ZelvaneAuthPlatformContext::windows},
      {"/auth/callback?platform=Windows", std::nullopt},
      {"/auth/callback?platform=windows&platform=windows", std::nullopt},
      {"/auth/callback", std::nullopt},
      {"/auth/callback?platform=", std::nullopt},
      {"/auth/callback?platform=%zz", std::nullopt},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.route.value_or("<none>")));
    EXPECT_EQ(zelvaneAuthPlatformFromCallbackRoute(c.route), c.platform);
  }
}

}  // namespace
}  // namespace zelvane
