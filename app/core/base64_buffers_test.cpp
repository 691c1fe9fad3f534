// The buffer forms of base64: the same texts and the same refusals as the
// string forms of base64.h, over every short length and the usual vectors.
#include "app/core/base64_buffers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/core/base64.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

std::string encodedInto(const std::string& plain) {
  const Bytes bytes = bytesOf(plain);
  Bytes out(base64PaddedLength(bytes.size()), '?');
  base64EncodePaddedInto(bytes, out);
  return textOf(out);
}

// What base64DecodeLenientInto makes of a text, through a buffer of the
// length its shape gives; std::nullopt for a refusal, which
// base64LenientDecodedLength must tell too.
std::optional<std::string> decodedInto(std::string_view text) {
  const std::optional<std::size_t> length = base64LenientDecodedLength(text);
  Bytes out(base64LenientLengthOfShape(text).value_or(0), '?');
  const bool accepted = base64DecodeLenientInto(text, out);
  EXPECT_EQ(accepted, length.has_value()) << text;
  if (length) {
    EXPECT_EQ(out.size(), *length) << text;
  }
  if (!accepted) return std::nullopt;
  return textOf(out);
}

TEST(Base64Buffers, EncodesTheRfc4648VectorsAtEveryLengthUpToSix) {
  struct Case {
    std::string plain, padded;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
      {std::string("\0\0\0\0", 4), "AAAAAA=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.padded);
    EXPECT_EQ(base64PaddedLength(c.plain.size()), c.padded.size());
    EXPECT_EQ(encodedInto(c.plain), c.padded);
    EXPECT_EQ(decodedInto(c.padded), c.plain);
  }
}

TEST(Base64Buffers, LenientReaderAcceptsAndRefusesAsTheStringForm) {
  struct Case {
    std::string text;
    std::optional<std::string> plain;  // std::nullopt: refused
  };
  const Case cases[] = {
      {"", ""},
      {"Z", std::nullopt},  // one symbol encodes nothing
      {"Zg", "f"},
      {"Zm8", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vY", std::nullopt},  // five symbols: one left over
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zh", "f"},  // spare bits are not checked
      {"Zm9=", "fo"},
      {"-_-_", "\xfb\xff\xbf"},  // url alphabet
      {"+/-_", "\xfb\xff\xbf"},  // both alphabets in one text
      {"Zg=", std::nullopt},     // padding that does not reach four
      {"Zg===", std::nullopt},
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"=", std::nullopt},
      {"Zm9v=", std::nullopt},
      {"Z=g=", std::nullopt},  // padding inside
      {"Zm9v====", std::nullopt},
      {"Zm9v ", std::nullopt},  // whitespace
      {"Zm9v\n", std::nullopt},
      {"Zm9v*", std::nullopt},
      {"Zm*vYmFy", std::nullopt},  // a bad symbol in a whole group
      {"Zm9vYm*=", std::nullopt},  // a bad symbol in the last group
      {"Zm9vY*", std::nullopt},
      {std::string("Zm\0v", 4), std::nullopt},
      {"Zm\xc3\xa9", std::nullopt},  // non-ASCII
      {"Zm9\"", std::nullopt},
      {"Zm9\\", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decodedInto(c.text), c.plain);
    const std::optional<Bytes> stringForm = base64DecodeLenient(c.text);
    EXPECT_EQ(stringForm.has_value(), c.plain.has_value());
    if (stringForm && c.plain) {
      EXPECT_EQ(textOf(*stringForm), *c.plain);
    }
  }
}

TEST(Base64Buffers, ShapeLengthReadsOnlyLengthAndPadding) {
  struct Case {
    const char* text;
    std::optional<std::size_t> length;
  };
  const Case cases[] = {
      {"", 0},
      {"Zg", 1},
      {"Zm8", 2},
      {"Zm9v", 3},
      {"Zm9vYg", 4},
      {"Zg==", 1},
      {"Zm8=", 2},
      {"Zm*v", 3},  // the symbols are not read
      {"Z=g=", 2},
      {"Z", std::nullopt},
      {"Zm9vY", std::nullopt},
      {"Zg=", std::nullopt},
      {"Zg===", std::nullopt},
      {"====", std::nullopt},
      {"Zm9v=", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64LenientLengthOfShape(c.text), c.length);
  }
}

TEST(Base64Buffers, AgreeWithTheStringFormsAtEveryLength) {
  Bytes bytes;
  for (int n = 0; n < 70; ++n) {
    const std::string padded = base64EncodePadded(bytes);
    Bytes out(base64PaddedLength(bytes.size()));
    base64EncodePaddedInto(bytes, out);
    ASSERT_EQ(textOf(out), padded) << n;
    ASSERT_EQ(base64EncodePaddedSized(bytes), padded) << n;
    for (const std::string& text : {padded, base64UrlEncodeUnpadded(bytes)}) {
      ASSERT_EQ(base64LenientDecodedLength(text), bytes.size()) << n;
      Bytes decoded(bytes.size());
      ASSERT_TRUE(base64DecodeLenientInto(text, decoded)) << n;
      ASSERT_EQ(decoded, bytes) << n;
    }
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 250));
  }
}

// A symbol outside both alphabets is refused wherever it stands in a long
// text (read eight bytes at a time, the rest one by one), by the length and
// by the decoding.
TEST(Base64Buffers, TheLenientReaderRefusesABadSymbolAtEveryPlace) {
  const std::string text = base64EncodePadded(bytesOf("thirty bytes of text to encode"));
  ASSERT_EQ(text.size(), 40u);
  ASSERT_EQ(base64LenientDecodedLength(text), 30u);
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (char bad : {'*', ' ', '\x80', '\0'}) {
      std::string spoiled = text;
      spoiled[at] = bad;
      ASSERT_FALSE(base64LenientDecodedLength(spoiled)) << at;
      ASSERT_FALSE(decodedInto(spoiled)) << at;
    }
  }
}

// A text of megabytes is decoded in ranges side by side: every byte lands
// at its place whatever the length's remainder, and a bad symbol is refused
// in any range, on a range's edge and in the symbols after the last group;
// so are the checks that read the symbols without decoding.
TEST(Base64Buffers, ALongTextDecodesWholeAndRefusesABadSymbolInAnyRange) {
  for (const std::size_t length : {std::size_t{9} << 20, (std::size_t{17} << 20) + 1, (std::size_t{12} << 20) + 2}) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const std::string text = base64EncodePadded(bytes);
    Bytes out(*base64LenientLengthOfShape(text), 0);
    ASSERT_TRUE(base64DecodeLenientInto(text, out)) << length;
    ASSERT_TRUE(out == bytes) << length;
    ASSERT_EQ(base64LenientDecodedLength(text), length);
    ASSERT_TRUE(isStandardBase64Symbols(text.substr(0, text.size() - 4)));
    const std::size_t groups = text.size() / 4;
    for (const std::size_t at :
         {std::size_t{0}, groups / 4 * 4 - 1, groups / 4 * 4, groups / 2 * 4 + 5, text.size() - 8, text.size() - 3}) {
      std::string spoiled = text;
      spoiled[at] = '*';
      ASSERT_FALSE(base64DecodeLenientInto(spoiled, out)) << length << " at " << at;
      ASSERT_FALSE(base64LenientDecodedLength(spoiled)) << length << " at " << at;
      // A URL-safe symbol is read by the lenient reader but is not standard.
      spoiled[at] = '-';
      ASSERT_EQ(isStandardBase64Symbols(spoiled.substr(0, text.size() - 4)), at >= text.size() - 4)
          << length << " at " << at;
    }
  }
}

// Exactly the 64 symbols of the standard alphabet pass, wherever in a long
// text the one byte that is not one stands.
TEST(Base64Buffers, StandardSymbolsAreExactlyTheStandardAlphabet) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  EXPECT_TRUE(isStandardBase64Symbols(""));
  EXPECT_TRUE(isStandardBase64Symbols(alphabet));
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool standard = alphabet.find(c) != std::string::npos;
    for (std::size_t at : {0u, 37u, 99u}) {
      std::string text(100, 'Q');
      text[at] = c;
      ASSERT_EQ(isStandardBase64Symbols(text), standard) << byte << " at " << at;
    }
  }
}

// A canonical text continued by a tail at every length of both: its kept
// characters and the rest make the padded text of the bytes joined; any other
// spelling of the text is none.
TEST(Base64Buffers, AContinuedTextIsTheTextOfTheBytesJoined) {
  Bytes bytes;
  for (int n = 1; n < 40; ++n) {
    bytes.push_back(static_cast<std::uint8_t>(n * 53 + 200));
    const std::string text = base64EncodePadded(bytes);
    for (std::size_t tailLength : {0u, 1u, 2u, 16u}) {
      const Bytes tail(tailLength, static_cast<std::uint8_t>(0xf0 + tailLength));
      const std::optional<Base64Continuation> continued = base64PaddedContinuation(text, tail);
      ASSERT_TRUE(continued) << n;
      ASSERT_LE(continued->keptCharacters, text.size());
      Bytes joined = bytes;
      joined.insert(joined.end(), tail.begin(), tail.end());
      ASSERT_EQ(text.substr(0, continued->keptCharacters) + continued->rest, base64EncodePadded(joined))
          << n << " + " << tailLength;
    }
  }
  const std::string text = base64EncodePadded(bytesOf("a text of some length, twenty-nine"));
  std::string spareBit = base64EncodePadded(bytesOf("ab"));
  spareBit[2] = 'J';  // "YWI=" with a spare bit set
  for (const std::string& refused :
       {std::string(), base64UrlEncodeUnpadded(bytesOf("ab")), base64UrlEncodeUnpadded(Bytes(6, 0xfb)),
        text.substr(0, text.size() - 1), "*" + text.substr(1), "=" + text.substr(1), "-" + text.substr(1), spareBit}) {
    EXPECT_FALSE(base64PaddedContinuation(refused, bytesOf("tag"))) << refused;
  }
}

TEST(Base64Buffers, RefuseABufferOfAnotherLength) {
  const Bytes three = bytesOf("foo");
  for (std::size_t wrong : {0u, 3u, 5u}) {
    Bytes out(wrong);
    try {
      base64EncodePaddedInto(three, out);
      ADD_FAILURE() << "encoded into " << wrong;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.text(), "Invalid argument(s) (out): Wrong base64 buffer length.");
    }
  }
  for (std::size_t wrong : {0u, 2u, 4u}) {
    Bytes out(wrong);
    try {
      base64DecodeLenientInto("Zm9v", out);
      ADD_FAILURE() << "decoded into " << wrong;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.text(), "Invalid argument(s) (out): Wrong base64 buffer length.");
    }
  }
}

}  // namespace
}  // namespace zelvane
