// Tables of the base64, hex and UUID codecs: what each variant accepts, what it
// refuses, and that canonical readers insist on the one text of each value.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/core/base64.h"
#include "app/core/hex.h"
#include "app/core/uuid.h"

namespace zelvane {
namespace {

// Keeps a refusal (nullopt) apart from empty bytes (an empty string), so a reader that refuses ""
// cannot pass for one that decodes it.
std::optional<std::string> asText(const std::optional<Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  return textOf(*bytes);
}

TEST(Base64, EncodesRfc4648Vectors) {
  struct Case {
    std::string plain, padded, url;
  };
  // The last row reaches the two symbols in which the alphabets differ. fb ff bf splits into
  // 111110 111111 111110 111111, or 62 63 62 63, which is "+/+/" in one alphabet and "-_-_" in the
  // other.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.padded);
    EXPECT_EQ(base64EncodePadded(bytesOf(c.plain)), c.padded);
    EXPECT_EQ(base64UrlEncodeUnpadded(bytesOf(c.plain)), c.url);
    EXPECT_EQ(asText(base64DecodeCanonicalPadded(c.padded)), c.plain);
    EXPECT_EQ(asText(base64UrlDecodeCanonical(c.url)), c.plain);
    // The lenient reader has to give the same bytes for both spellings, whichever alphabet and
    // padding they use.
    EXPECT_EQ(asText(base64DecodeLenient(c.padded)), c.plain);
    EXPECT_EQ(asText(base64DecodeLenient(c.url)), c.plain);
  }
}

TEST(Base64, ReadersRefuseWhatTheyMust) {
  struct Case {
    const char* text;
    bool url, padded, lenient;  // accepted by each reader
  };
  // In "Zg" the second symbol is 32 or 100000 and its low four bits are spare. "Zh" ends in 33 or
  // 100001, so it would decode to the same byte "f" from a second text. "Zm9=" does likewise: "9"
  // is 61 or 111101, with two spare bits, where canonical text has "8", 60.
  const Case cases[] = {
      {"Zg", true, false, true},    // unpadded: only the url and lenient readers
      {"Zg==", false, true, true},  // padded: not canonical base64url
      {"Zh", false, false, true},   // non-zero spare bits: never canonical
      {"Zh==", false, false, true},    {"Zm8", true, false, true},
      {"Zm9=", false, false, true},                                    // spare bits again, one padding char
      {"-_-_", true, false, true},                                     // url alphabet
      {"+/+/", false, true, true},                                     // standard alphabet
      {"Z", false, false, false},                                      // a single leftover symbol encodes nothing
      {"Zg=", false, false, false},                                    // wrong amount of padding
      {"Zg===", false, false, false},  {"Z=g=", false, false, false},  // padding inside the text
      {"Zm9v ", false, false, false},                                  // whitespace
      {"Zm9v\n", false, false, false}, {"Zm9v*", false, false, false},
      {"=", false, false, false},      {"", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64UrlDecodeCanonical(c.text).has_value(), c.url);
    EXPECT_EQ(base64DecodeCanonicalPadded(c.text).has_value(), c.padded);
    EXPECT_EQ(base64DecodeLenient(c.text).has_value(), c.lenient);
  }
}

TEST(Base64, CanonicalReadersRoundTripEveryLength) {
  Bytes bytes;
  for (int n = 0; n < 40; ++n) {
    // Bytes holds n bytes at this point, so the first pass tests empty input and the last one 39
    // bytes, covering each remainder modulo 3.
    std::string url = base64UrlEncodeUnpadded(bytes);
    std::string padded = base64EncodePadded(bytes);
    ASSERT_EQ(base64UrlDecodeCanonical(url), bytes) << n;
    ASSERT_EQ(base64DecodeCanonicalPadded(padded), bytes) << n;
    // The cast keeps the value modulo 256: 250 for n = 0, then 287 - 256 = 31 for n = 1. As 37 is
    // odd, no byte repeats within the 40 steps.
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 250));
  }
}

TEST(Hex, WritesLowerCaseAndReadsOnlyLowerCase) {
  EXPECT_EQ(hexEncode(Bytes{0x00, 0x0f, 0xa5, 0xff}), "000fa5ff");
  EXPECT_EQ(hexDecodeLowerCase("000fa5ff"), (Bytes{0x00, 0x0f, 0xa5, 0xff}));
  // Empty text is valid and gives empty bytes, not a refusal.
  EXPECT_EQ(hexDecodeLowerCase(""), Bytes{});
  // In turn: odd length, upper case, mixed case, a letter beyond f, a blank and a 0x prefix.
  for (const char* bad : {"0", "ABCD", "aB", "0g", " 0", "0x00"}) {
    EXPECT_FALSE(hexDecodeLowerCase(bad).has_value()) << bad;
  }
}

// A predictable source for exact expectations. The counter carries on from one fill to the next,
// so 16 bytes come out as f0 to ff however many calls draw them; after ff it wraps to 00.
class CountingRandom : public SecureRandom {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = next_++;
  }
  std::uint8_t next_ = 0xf0;
};

TEST(Uuid, GeneratesVersionFourWithRfcVariant) {
  CountingRandom random;
  // Two bytes are altered: byte 6 goes from f6 to 46, and byte 8 from f8 (11111000) to b8
  // (10111000).
  std::string id = generateUuidV4(random);
  // Bytes f0 f1 ... ff: version nibble forced to 4, variant bits to 10.
  EXPECT_EQ(id, "f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff");
  EXPECT_TRUE(isCanonicalRfcUuid(id));
  SystemSecureRandom system;
  // With 122 random bits in each id, two equal ones are not to be expected in practice.
  EXPECT_NE(generateUuidV4(system), generateUuidV4(system));
}

TEST(Uuid, ChecksCanonicalForms) {
  struct Case {
    const char* text;
    bool canonical, rfc, eitherCase;
  };
  // The RFC check adds two demands to the canonical form. The rows accept version digits 1, 4 and
  // 8 but not 0 or 9, and variant digits 8, a and b but not 7 or c.
  const Case cases[] = {
      {"123e4567-e89b-42d3-a456-426614174000", true, true, true},
      {"123e4567-e89b-12d3-8456-426614174000", true, true, true},
      {"123e4567-e89b-82d3-b456-426614174000", true, true, true},
      {"00000000-0000-0000-0000-000000000000", true, false, true},   // nil: version 0
      {"123e4567-e89b-92d3-a456-426614174000", true, false, true},   // version 9
      {"123e4567-e89b-42d3-c456-426614174000", true, false, true},   // variant c
      {"123e4567-e89b-42d3-7456-426614174000", true, false, true},   // variant 7
      {"123E4567-E89B-42D3-A456-426614174000", false, false, true},  // upper case
      {"123e4567-E89B-42d3-a456-426614174000", false, false, true},  // mixed case
      {"123e4567e89b42d3a456426614174000", false, false, false},     // no dashes
      {"{123e4567-e89b-42d3-a456-426614174000}", false, false, false},
      {"123e4567-e89b-42d3-a456-42661417400", false, false, false},
      {"123e4567-e89b-42d3-a456-4266141740000", false, false, false},
      {"123e4567+e89b-42d3-a456-426614174000", false, false, false},
      {"g23e4567-e89b-42d3-a456-426614174000", false, false, false},
      {"G23E4567-E89B-42D3-A456-426614174000", false, false, false},
      {"123e4567-e89b-42d3-a456-42661417400\n", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isCanonicalUuid(c.text), c.canonical);
    EXPECT_EQ(isCanonicalRfcUuid(c.text), c.rfc);
    EXPECT_EQ(isUuidTextOfEitherCase(c.text), c.eitherCase);
  }
}

}  // namespace
}  // namespace zelvane
