/*
 * Checks the field readers, the key-set checks and the text decoders against their exact messages
 * and results. Most tests run a reader inside formatFailure and compare the returned message,
 * where an empty string means it accepted the input. The longer lists are tables walked in a loop,
 * with a trace naming the failing entry. Checks of app-supplied values are tested apart, because
 * they raise ArgumentError, which formatFailure is not written to catch.
 */
#include "app/api/client/zelvane_api_fields.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane::api {
namespace {

// The literal must be valid JSON, because the optional is dereferenced without a check.
Json parse(const char* text) { return *tryParseJson(text); }

// The FormatException message `read` raises, or "" when it does not raise.
std::string formatFailure(const std::function<void()>& read) {
  // Only FormatException is caught. An exception of another type leaves the helper and fails the
  // test, so a reader that raises the wrong kind cannot pass as accepting.
  try {
    read();
  } catch (const FormatException& e) {
    return e.message();
  }
  return "";
}

// One row of the table: the answer text, the reader call and the expected message. In accepting
// rows the call can hold its own EXPECT on the value, as formatFailure alone shows only that
// nothing was raised.
struct ReaderCase {
  const char* answer;
  std::function<void(const Json&)> read;
  const char* failure;  // "" when the reader accepts
};

// Neighbouring rows mark where readers differ on the same input. Three spaces are a value for
// requiredString and absent for optionalString, and false is refused by optionalString but absent
// for lenientOptionalString.
TEST(ZelvaneApiFieldsTest, ReadersRefuseWithTheirFixedMessages) {
  // Some rows pin which rule speaks first. 1.5 as a generation fails as a non-integer before the
  // positive test is reached, and "AAAA" is well-formed base64url of 3 bytes, so it gets as far as
  // the length rule.
  const ReaderCase cases[] = {
      {R"({"user_id":"   "})", [](const Json& j) { EXPECT_EQ(requiredString(j, "user_id"), "   "); }, ""},
      {R"({"user_id":""})", [](const Json& j) { requiredString(j, "user_id"); },
       "API response field \"user_id\" must be a non-empty string"},
      {R"({"user_id":null})", [](const Json& j) { requiredString(j, "user_id"); },
       "API response field \"user_id\" must be a non-empty string"},
      {R"({"user_id":7})", [](const Json& j) { requiredString(j, "user_id"); },
       "API response field \"user_id\" must be a non-empty string"},
      {R"({"name":"   "})", [](const Json& j) { EXPECT_FALSE(optionalString(j, "name")); }, ""},
      {R"({"name":" Ada\u00a0"})", [](const Json& j) { EXPECT_EQ(optionalString(j, "name"), "Ada"); }, ""},
      {R"({"name":false})", [](const Json& j) { optionalString(j, "name"); },
       "API response field \"name\" must be a string"},
      {R"({"name":false})", [](const Json& j) { EXPECT_FALSE(lenientOptionalString(j, "name")); }, ""},
      {R"({"name":" x "})", [](const Json& j) { EXPECT_EQ(lenientOptionalString(j, "name"), "x"); }, ""},
      {R"({"flag":"true"})", [](const Json& j) { optionalBool(j, "flag"); },
       "API response field \"flag\" must be a boolean"},
      {R"({})", [](const Json& j) { requiredBool(j, "flag"); }, "API response field \"flag\" must be a boolean"},
      {R"({"revision":7})", [](const Json& j) { EXPECT_EQ(requiredInt(j, "revision"), 7); }, ""},
      {R"({"revision":7.0})", [](const Json& j) { requiredInt(j, "revision"); },
       "API response field \"revision\" must be an integer"},
      {R"({"revision":7e0})", [](const Json& j) { requiredInt(j, "revision"); },
       "API response field \"revision\" must be an integer"},
      {R"({"revision":"7"})", [](const Json& j) { requiredInt(j, "revision"); },
       "API response field \"revision\" must be an integer"},
      {R"({"revision":null})", [](const Json& j) { EXPECT_FALSE(optionalInt(j, "revision")); }, ""},
      {R"({"generation":0})", [](const Json& j) { requiredPositiveGeneration(j, "generation"); },
       "API response field \"generation\" must be positive"},
      {R"({"generation":1.5})", [](const Json& j) { requiredPositiveGeneration(j, "generation"); },
       "API response field \"generation\" must be an integer"},
      {R"({"v":1})", [](const Json& j) { EXPECT_EQ(optionalDouble(j, "v"), 1.0); }, ""},
      {R"({"v":0.25})", [](const Json& j) { EXPECT_EQ(optionalDouble(j, "v"), 0.25); }, ""},
      {R"({"v":"0.5"})", [](const Json& j) { optionalDouble(j, "v"); }, "API response field \"v\" must be numeric"},
      {R"({"at":""})", [](const Json& j) { optionalDateTime(j, "at"); },
       "API response field \"at\" must be a date-time"},
      {R"({"at":12})", [](const Json& j) { optionalDateTime(j, "at"); },
       "API response field \"at\" must be a date-time"},
      {R"({"at":"yesterday"})", [](const Json& j) { optionalDateTime(j, "at"); }, "Invalid date format"},
      {R"({"at":"2024-05-01T10:00:00+02:00"})",
       [](const Json& j) { EXPECT_EQ(optionalDateTime(j, "at"), parseIso8601("2024-05-01T08:00:00Z")); }, ""},
      {R"({})", [](const Json& j) { requiredDateTime(j, "created_at"); },
       "API response field \"created_at\" must be a non-empty string"},
      {R"({"at":"2024-05-01T08:00:00.123456Z"})",
       [](const Json& j) {
         // All six fraction digits must survive; a reader that cut to milliseconds would give a
         // different instant.
         EXPECT_EQ(requiredUtcSecondsInstant(j, "at"), parseIso8601("2024-05-01T08:00:00.123456Z"));
       },
       ""},
      {R"({"at":"2024-05-01T08:00:00+00:00"})", [](const Json& j) { requiredUtcSecondsInstant(j, "at"); },
       "API response field \"at\" must be a UTC instant"},
      {R"({"o":[]})", [](const Json& j) { optionalObject(j, "o"); }, "API response field \"o\" must be an object"},
      {R"({})", [](const Json& j) { requiredObject(j, "o"); }, "API response field \"o\" must be an object"},
      {R"({"u":"https://kyc.example/start?x=1"})",
       [](const Json& j) { EXPECT_EQ(optionalUri(j, "u"), "https://kyc.example/start?x=1"); }, ""},
      {R"({"u":"/relative/path"})", [](const Json& j) { optionalUri(j, "u"); },
       "API response field \"u\" must be an absolute URL"},
      {R"({"d":"47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"})", [](const Json& j) { requiredZ7Digest(j, "d"); }, ""},
      {R"({"d":"47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU="})", [](const Json& j) { requiredZ7Digest(j, "d"); },
       "d must be canonical base64url without padding."},
      {R"({"d":"AAAA"})", [](const Json& j) { requiredZ7Digest(j, "d"); }, "d must encode exactly 32 bytes."},
      {R"({"d":null})", [](const Json& j) { EXPECT_FALSE(nullableCanonicalDigest(j, "d")); }, ""},
      {R"({"d":5})", [](const Json& j) { nullableCanonicalDigest(j, "d"); },
       "API response field \"d\" must be a digest or null"},
      {R"({"current_owner_key_id":"0F6B6D2C-7D3E-4C39-9E0F-6C3A1B8B2D11"})",
       [](const Json& j) { nullableCanonicalUuid(j, "current_owner_key_id"); },
       "current_owner_key_id must be a canonical lowercase UUID."},
      {R"({"current_owner_key_id":5})", [](const Json& j) { nullableCanonicalUuid(j, "current_owner_key_id"); },
       "API response field \"current_owner_key_id\" must be a UUID or null"},
  };
  for (const auto& c : cases) {
    // Names the answer in a failure report, since all rows share the one EXPECT line below.
    SCOPED_TRACE(c.answer);
    const Json answer = parse(c.answer);
    EXPECT_EQ(formatFailure([&] { c.read(answer); }), c.failure);
  }
}

TEST(ZelvaneApiFieldsTest, NonFiniteNumbersAreNotNumeric) {
  Json answer = Json::object();
  // Set directly in the value, because no JSON text that the parser accepts can produce it.
  answer["v"] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(formatFailure([&] { optionalDouble(answer, "v"); }), "API response field \"v\" must be numeric");
  // The parser itself refuses a literal that overflows.
  EXPECT_FALSE(tryParseJson(R"({"v":1e999})"));
}

TEST(ZelvaneApiFieldsTest, KeySetChecks) {
  const std::string mismatch = "API response fields do not match contract.";
  const Json exact = parse(R"({"a":1,"b":2})");
  // The keys are given in the opposite order to show that order plays no part.
  EXPECT_EQ(formatFailure([&] { requireExactJsonKeys(exact, {"b", "a"}); }), "");
  // An extra key fails here and a missing one in the next line; both are caught by comparing
  // sizes.
  EXPECT_EQ(formatFailure([&] { requireExactJsonKeys(parse(R"({"a":1,"b":2,"c":3})"), {"a", "b"}); }), mismatch);
  EXPECT_EQ(formatFailure([&] { requireExactJsonKeys(parse(R"({"a":1})"), {"a", "b"}); }), mismatch);
  // Here c is allowed but not sent, which must not count as a mismatch.
  EXPECT_EQ(formatFailure([&] { requireJsonKeysWithOptional(exact, {"a"}, {"b", "c"}); }), "");
  // The one key sent is known, so only the search for missing required keys can refuse this
  // answer. The next line is the reverse: a is present and d is unknown.
  EXPECT_EQ(formatFailure([&] { requireJsonKeysWithOptional(parse(R"({"b":1})"), {"a"}, {"b"}); }), mismatch);
  EXPECT_EQ(formatFailure([&] { requireJsonKeysWithOptional(parse(R"({"a":1,"d":1})"), {"a"}, {"b"}); }), mismatch);
}

TEST(ZelvaneApiFieldsTest, CanonicalBase64UrlAndInstants) {
  const std::string refused = "API response field \"session_token.payload\" must be canonical base64url.";
  // In order: empty text, padding, the standard alphabet's + and /, leftover bits that are not
  // zero, a single character too short for a byte, and a character outside the alphabet. "AB" is
  // 000000 000001, one byte and then 0001, where canonical text needs 0000.
  for (const char* text : {"", "AQ==", "a+b/", "AB", "A", "AQ.x"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(formatFailure([&] { decodeCanonicalBase64Url(text, "session_token.payload"); }), refused);
  }
  // A is 000000 and Q is 010000, which gives the byte 00000001 and four zero bits left over.
  EXPECT_EQ(decodeCanonicalBase64Url("AQ", "x"), Bytes({0x01}));
  // Uses both characters that differ from standard base64: 111110 111111 111100 is fb, ff and two
  // zero bits.
  EXPECT_EQ(decodeCanonicalBase64Url("-_8", "x"), Bytes({0xfb, 0xff}));

  EXPECT_TRUE(tryParseUtcSecondsInstant("2024-05-01T08:00:00Z"));
  EXPECT_TRUE(tryParseUtcSecondsInstant("2024-05-01T08:00:00.1Z"));
  EXPECT_FALSE(tryParseUtcSecondsInstant("2024-05-01 08:00:00Z"));
  EXPECT_FALSE(tryParseUtcSecondsInstant("2024-05-01T08:00Z"));
  // The shape is right but the day does not exist, so this refusal comes from the date parser.
  EXPECT_FALSE(tryParseUtcSecondsInstant("2024-02-30T08:00:00Z"));
}

TEST(ZelvaneApiFieldsTest, UtcSecondsInstantForms) {
  // 1 << 20 is 1,048,576 digits, long enough to expose a matcher that recurses once per character.
  const std::string megabyteOfDigits(1 << 20, '7');
  // Pairs a text with its instant written back as ISO-8601, or with none when it must be refused.
  // The nine-digit fraction shows cutting rather than rounding: .123456789 gives .123456, not
  // .123457.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"2024-05-01T08:00:00Z", "2024-05-01T08:00:00.000Z"},
      {"2024-05-01T08:00:00.5Z", "2024-05-01T08:00:00.500Z"},
      {"2024-05-01T08:00:00.123456789Z", "2024-05-01T08:00:00.123456Z"},
      // A fraction of any length is read (past the sixth digit dropped),
      // without the matcher running out of stack.
      {"2024-05-01T08:00:00.123456" + megabyteOfDigits + "Z", "2024-05-01T08:00:00.123456Z"},
      {"2024-05-01T08:00:00." + megabyteOfDigits + "x", std::nullopt},
      {"2024-05-01T08:00:00." + megabyteOfDigits, std::nullopt},
      {"2024-05-01T08:00:00.Z", std::nullopt},
      {"2024-05-01T08:00:00,5Z", std::nullopt},
      {"2024-05-01T08:00:00.5.5Z", std::nullopt},
      {"2024-05-01T08:00:00.-5Z", std::nullopt},
      {"2024-05-01T08:00:00z", std::nullopt},
      {"2024-05-01T08:00:00+00:00", std::nullopt},
      {"2024-05-01T08:00:00.5", std::nullopt},
      {"2024-05-01T08:00:00Z ", std::nullopt},
      {" 2024-05-01T08:00:00Z", std::nullopt},
      {"2024-5-01T08:00:00Z", std::nullopt},
      {"20240-05-01T08:00:00Z", std::nullopt},
      {"2024-05-01t08:00:00Z", std::nullopt},
      {"2024-05-01T08:0a:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // Cut to 40 characters, or a failure in a long row would print a megabyte of digits.
    SCOPED_TRACE(text.substr(0, 40));
    const std::optional<UtcInstant> instant = tryParseUtcSecondsInstant(text);
    // Comparing formatted text shows lost or rounded digits directly in the failure message, and a
    // refusal compares as none on both sides.
    EXPECT_EQ(instant ? std::optional<std::string>(formatIso8601Utc(*instant)) : std::nullopt, expected);
  }
}

TEST(ZelvaneApiFieldsTest, BytesAndUuids) {
  const Bytes abc = {1, 2, 3};
  EXPECT_TRUE(constantTimeBytesEqual(abc, Bytes{1, 2, 3}));
  // A shorter array that matches as far as it goes must still be unequal.
  EXPECT_FALSE(constantTimeBytesEqual(abc, Bytes{1, 2}));
  EXPECT_FALSE(constantTimeBytesEqual(abc, Bytes{1, 2, 4}));
  EXPECT_TRUE(constantTimeBytesEqual(Bytes{}, Bytes{}));

  // The 32 digits left without dashes are 16 bytes, which take 22 characters without padding.
  EXPECT_EQ(uuidBase64Url("00112233-4455-6677-8899-aabbccddeeff"), "ABEiM0RVZneImaq7zN3u_w");
  // Valid hexadecimal, but four digits instead of 32, so the count alone refuses it.
  EXPECT_EQ(formatFailure([] { uuidBase64Url("0011"); }), "UUID must have 32 hexadecimal digits.");
}

TEST(ZelvaneApiFieldsTest, ClientValueChecksAreArgumentErrors) {
  EXPECT_EQ(requiredNonEmptyClientString("  label ", "label"), "label");
  try {
    requiredNonEmptyClientString(" \t", "label");
    // Reached only when nothing was thrown; without it the test would pass silently in that case.
    ADD_FAILURE();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.name(), "label");
    EXPECT_EQ(e.message(), "label must not be empty");
    // The error keeps the blank text untrimmed, so the caller sees what was really passed.
    EXPECT_EQ(e.value(), " \t");
  }
  EXPECT_EQ(requirePositiveClientInt(3), 3);
  try {
    // Zero is the boundary, the largest value that is refused.
    requirePositiveClientInt(0);
    ADD_FAILURE();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.name(), "candidateGeneration");
    EXPECT_EQ(e.message(), "must be positive");
  }
}

}  // namespace
}  // namespace zelvane::api
