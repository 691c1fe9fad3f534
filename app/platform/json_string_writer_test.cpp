// The direct JSON string writer against literal expectations and against the
// JSON library's own writer, which it must match byte for byte.
#include "app/platform/json_string_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace zelvane {
namespace {

// What the JSON library writes for `text`, or none when it refuses it.
std::optional<std::string> libraryText(const std::string& text) {
  try {
    return writeJson(Json(text));
  } catch (const Json::type_error&) {
    return std::nullopt;
  }
}

void expectSameAsLibrary(const std::string& text) {
  std::string out = "prefix";
  const bool written = appendJsonString(out, text);
  const std::optional<std::string> expected = libraryText(text);
  ASSERT_EQ(written, expected.has_value());
  EXPECT_EQ(jsonStringLength(text).has_value(), written);
  if (!written) {
    EXPECT_EQ(out, "prefix");  // a refusal leaves the output as it was
    return;
  }
  EXPECT_EQ(out, "prefix" + *expected);
  EXPECT_EQ(*jsonStringLength(text), expected->size());
}

TEST(JsonStringWriter, WritesTheEscapesOfTheJsonWriter) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> written;  // none: refused as not UTF-8
  };
  const std::vector<Case> cases = {
      {"empty", "", R"("")"},
      {"plain", "zelvane.syncOutbox", R"("zelvane.syncOutbox")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"slash and DEL stay", "a/b\x7f", "\"a/b\x7f\""},
      {"named controls", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls in lower-case hex", std::string("\x00\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
      {"non-ASCII as it stands", "é€𝄞", "\"é€𝄞\""},
      {"boundaries", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       "\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\""},
      {"lone continuation byte", "a\x80", std::nullopt},
      {"overlong two bytes", "\xc0\x80", std::nullopt},
      {"overlong three bytes", "\xe0\x80\x80", std::nullopt},
      {"overlong four bytes", "\xf0\x80\x80\x80", std::nullopt},
      {"surrogate", "\xed\xa0\x80", std::nullopt},
      {"above U+10FFFF", "\xf4\x90\x80\x80", std::nullopt},
      {"lead byte F5", "\xf5\x80\x80\x80", std::nullopt},
      {"byte FF", "\xff", std::nullopt},
      {"truncated at the end", "ab\xe2\x82", std::nullopt},
      {"truncated before ASCII", "\xe2\x82z", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(appendJsonString(out, c.text), c.written.has_value());
    if (c.written) {
      EXPECT_EQ(out, *c.written);
    }
    expectSameAsLibrary(c.text);
  }
}

TEST(JsonStringWriter, MatchesTheJsonLibraryOnRandomTexts) {
  // Bytes drawn mostly from the interesting ones: controls, the escaped
  // characters, UTF-8 lead and continuation bytes, plain letters.
  const std::string alphabet = std::string("\x00\x01\x08\x09\x0a\x0c\x0d\x1f\x20\"\\/aZ~\x7f", 16) +
                               "\x80\x8f\x90\x9f\xa0\xbf\xc0\xc1\xc2\xdf\xe0\xe1\xed\xef\xf0\xf4\xf5\xff";
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> length(0, 24);
  std::uniform_int_distribution<std::size_t> longLength(0, 80);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  int refused = 0;
  for (int i = 0; i < 20000; ++i) {
    // Every other text is long and mostly plain, so that whole runs of eight
    // plain bytes meet the characters that need care at every position.
    const bool sparse = i % 2 == 1;
    std::string text;
    const std::size_t n = sparse ? longLength(random) : length(random);
    static const std::vector<std::string> tokens = {
        "\"",   "\\",   "\n", "\t",       "\b",           std::string(1, '\0'),
        "\x1f", "\x7f", "/",  "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e"};
    for (std::size_t k = 0; k < n; ++k) {
      if (!sparse) {
        text.push_back(alphabet[pick(random)]);
        continue;
      }
      const int roll = percent(random);
      if (roll < 90) {
        text.push_back(static_cast<char>('a' + k % 26));
      } else if (roll < 99) {
        text += tokens[random() % tokens.size()];
      } else {
        text.push_back(alphabet[pick(random)]);  // now and then a stray byte
      }
    }
    if (!libraryText(text)) ++refused;
    expectSameAsLibrary(text);
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "first difference at case " << i;
      return;
    }
  }
  // Both outcomes were exercised many times.
  EXPECT_GT(refused, 1000);
  EXPECT_LT(refused, 15000);  // the long texts are mostly well formed
}

}  // namespace
}  // namespace zelvane
