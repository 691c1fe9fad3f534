/*
 * Checks the ASCII character classes against every byte value, then the whole-text checks built on
 * them with accepted texts and near misses. Most rejected texts differ from an accepted one in a
 * single respect, such as length or one character, so a failure points to the rule that broke.
 */
#include "app/core/ascii_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvane::ascii {
namespace {

TEST(AsciiText, CharacterClassesCoverEveryByte) {
  // Each class by the bytes it holds; every other byte value is outside it.
  const std::string digits = "0123456789";
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string lower = "abcdefghijklmnopqrstuvwxyz";
  struct Class {
    const char* name;
    // The classes are plain functions, so one table can hold them all as pointers.
    bool (*accepts)(char);
    std::string members;
  };
  const Class classes[] = {
      {"digit", isDigit, digits},
      {"upper", isUpper, upper},
      {"lower", isLower, lower},
      {"letter", isLetter, upper + lower},
      {"alphanumeric", isAlphanumeric, digits + upper + lower},
      {"hex digit", isHexDigit, digits + "abcdefABCDEF"},
      {"lower hex digit", isLowerHexDigit, digits + "abcdef"},
      {"base64url", isBase64Url, digits + upper + lower + "-_"},
      {"white space", isWhitespace, " \t\n\v\f\r"},
      {"word character", isWordCharacter, digits + upper + lower + "_"},
  };
  for (const Class& c : classes) {
    // The counter is an int because a char could never reach 256 and the loop would not end. Bytes
    // from 128 up turn negative where char is signed, and must still be rejected.
    for (int byte = 0; byte < 256; ++byte) {
      const char value = static_cast<char>(byte);
      EXPECT_EQ(c.accepts(value), c.members.find(value) != std::string::npos) << c.name << " " << byte;
    }
  }
}

TEST(AsciiText, WholeTextChecks) {
  EXPECT_TRUE(isRunOf("123456", 6, 6, isDigit));
  EXPECT_FALSE(isRunOf("12345", 6, 6, isDigit));
  EXPECT_FALSE(isRunOf("1234567", 6, 6, isDigit));
  EXPECT_FALSE(isRunOf("12a456", 6, 6, isDigit));
  // An empty text passes when the minimum is 0, as there is no character to reject.
  EXPECT_TRUE(isRunOf("", 0, 3, isDigit));
  EXPECT_FALSE(isRunOf("", 1, 3, isDigit));
  // A megabyte of digits with no upper limit: a check that recursed per character would risk the
  // stack here.
  EXPECT_TRUE(isRunOf(std::string(1 << 20, '7'), 1, std::string::npos, isDigit));

  EXPECT_TRUE(hasDigitShape("2024-05-01T08:00:00Z", "####-##-##T##:##:##Z"));
  EXPECT_FALSE(hasDigitShape("2024-05-01T08:00:00", "####-##-##T##:##:##Z"));
  EXPECT_FALSE(hasDigitShape("2024-05-01T08:00:00ZZ", "####-##-##T##:##:##Z"));
  EXPECT_FALSE(hasDigitShape("2024-05-01 08:00:00Z", "####-##-##T##:##:##Z"));
  EXPECT_FALSE(hasDigitShape("2024-05-0aT08:00:00Z", "####-##-##T##:##:##Z"));
  // "#" in a shape stands for a digit, so it does not match itself.
  EXPECT_FALSE(hasDigitShape("#", "#"));

  const std::string key(43, 'A');
  EXPECT_TRUE(isPrefixedBase64UrlRun("z7.kpack.v1." + key, "z7.kpack.v1.", 43));
  EXPECT_TRUE(isPrefixedBase64UrlRun("z7.kpack.v1." + std::string(21, '-') + std::string(22, '_'), "z7.kpack.v1.", 43));
  EXPECT_FALSE(isPrefixedBase64UrlRun("z7.kpack.v1." + key + "A", "z7.kpack.v1.", 43));
  EXPECT_FALSE(isPrefixedBase64UrlRun("z7.kpack.v1." + key.substr(1), "z7.kpack.v1.", 43));
  // One character dropped and "=" added keeps the length at 43, so only the alphabet can reject
  // it.
  EXPECT_FALSE(isPrefixedBase64UrlRun("z7.kpack.v1." + key.substr(1) + "=", "z7.kpack.v1.", 43));
  EXPECT_FALSE(isPrefixedBase64UrlRun("z7.kowner.v1." + key, "z7.kpack.v1.", 43));
  EXPECT_FALSE(isPrefixedBase64UrlRun("Z7.kpack.v1." + key, "z7.kpack.v1.", 43));
}

}  // namespace
}  // namespace zelvane::ascii
