/*
 * Checks locateJsonStringMember in two ways: a table of texts, each with the characters or the
 * refusal expected, and a round trip that cuts the located characters out, parses the remainder
 * and puts the value back. The table goes through located, which turns the returned offsets into
 * the characters themselves, so a wrong offset shows up as wrong text.
 */
#include "app/core/json_member_span.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/core/json.h"

namespace zelvane {
namespace {

// The characters the locator answers for the member attachment.bytesBase64.
std::optional<std::string> located(std::string_view text) {
  auto range = locateJsonStringMember(text, {"attachment", "bytesBase64"});
  if (!range) return std::nullopt;
  return std::string(text.substr(range->offset, range->length));
}

TEST(JsonMemberSpan, LocatesTheStringValueAtThePath) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> value;  // std::nullopt: not located
  };
  // Several texts hold decoys. In "after other members of every kind" a string contains a brace
  // and a bracket, an array holds an attachment, and "o" has its own bytesBase64, so a plain
  // search for the name would answer "no" instead of "QQ==". In "unterminated earlier string" the
  // quote before attachment closes the value "x,", and the bare word after it ends the walk.
  const Case cases[] = {
      {"plain", R"({"attachment":{"bytesBase64":"QUJD"}})", "QUJD"},
      {"empty value", R"({"attachment":{"bytesBase64":""}})", ""},
      {"after other members of every kind",
       R"({"v":1,"t":true,"n":null,"f":-1.5e3,"s":"x\"}]","a":[1,{"attachment":{}},"]"],)"
       R"("o":{"bytesBase64":"no"},"attachment":{"name":"a","sizeBytes":3,"bytesBase64":"QQ=="}})",
       "QQ=="},
      {"whitespace everywhere", " \t\r\n{ \"attachment\" :\n{ \"bytesBase64\"\t:  \"QQ\" } } ", "QQ"},
      {"escapes kept as written", R"({"attachment":{"bytesBase64":"a\"b\\"}})", R"(a\"b\\)"},
      {"an escaped backslash before the quote", R"({"attachment":{"bytesBase64":"ab\\\\"}})", R"(ab\\\\)"},
      {"the first of two", R"({"attachment":{"bytesBase64":"A","bytesBase64":"B"}})", "A"},
      {"a key with an escape never matches", R"({"attachment":{"bytes\u0042ase64":"A"}})", std::nullopt},
      {"a key that only starts alike", R"({"attachment":{"bytesBase64x":"A"}})", std::nullopt},
      {"absent", R"({"attachment":{"name":"a"}})", std::nullopt},
      {"empty objects", R"({"attachment":{}})", std::nullopt},
      {"null attachment", R"({"attachment":null,"bytesBase64":"A"})", std::nullopt},
      {"value not a string", R"({"attachment":{"bytesBase64":12}})", std::nullopt},
      {"not at the top", R"({"x":{"attachment":{"bytesBase64":"A"}}})", std::nullopt},
      {"top not an object", R"(["attachment",{"bytesBase64":"A"}])", std::nullopt},
      {"unterminated value", R"({"attachment":{"bytesBase64":"QUJD)", std::nullopt},
      {"unterminated earlier string", R"({"a":"x,"attachment":{"bytesBase64":"A"}})", std::nullopt},
      {"unterminated earlier object", R"({"a":{"b":1,"attachment":{"bytesBase64":"A"})", std::nullopt},
      {"a bare word with a quote", R"({"a":tr"ue","attachment":{"bytesBase64":"A"}})", std::nullopt},
      {"missing colon", R"({"attachment"{"bytesBase64":"A"}})", std::nullopt},
      {"missing comma", R"({"a":1 "attachment":{"bytesBase64":"A"}})", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(located(c.text), c.value);
  }
  // An empty path names no member, so nothing is located even though the text has a string value.
  EXPECT_EQ(locateJsonStringMember(R"({"a":"b"})", {}), std::nullopt);
  // Counted from 0, the brace, the quoted name, the colon and the opening quote take places 0 to
  // 5, so "b" is at 6.
  EXPECT_EQ(locateJsonStringMember(R"({"a":"b"})", {"a"}), (JsonTextRange{6, 1}));
}

// The use the locator is made for: with the located symbols cut out, the rest
// parses to the document the whole text is, the value aside.
TEST(JsonMemberSpan, TheTextWithTheValueCutOutParsesToTheSameDocument) {
  const std::string text =
      R"({"k":"v","attachment":{"name":"n","bytesBase64":"QUJDRA==","z":[1,2]},"after":{"x":null}})";
  const auto range = locateJsonStringMember(text, {"attachment", "bytesBase64"});
  ASSERT_TRUE(range.has_value());
  std::string cut = text;
  cut.erase(range->offset, range->length);
  std::optional<Json> whole = tryParseJson(text);
  std::optional<Json> rest = tryParseJson(cut);
  ASSERT_TRUE(whole && rest);
  // The quotes lie outside the range, so the cut leaves an empty string, not a missing value.
  EXPECT_EQ((*rest)["attachment"]["bytesBase64"], "");
  (*rest)["attachment"]["bytesBase64"] = "QUJDRA==";
  // With the value restored, equality also covers the members after the cut, "z" and "after".
  EXPECT_EQ(*rest, *whole);
}

}  // namespace
}  // namespace zelvane
