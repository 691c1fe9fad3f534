/*
 * Checks JSON parsing, writing and member reading, and the text forms of the error types. The
 * parser is held to tables of accepted and refused texts, with the library's own Json::parse as
 * the reference for long strings. The writer is compared with the library's dump, and writeJson
 * then serves as the reference for writeJsonWithText. The reader tests expect a failed read to
 * throw a FormatException with the message its caller passed in.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/errors.h"
#include "app/core/json.h"

namespace zelvane {
namespace {

TEST(JsonParse, RefusesDuplicatesInvalidUtf8AndNonJson) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"a":1,"b":2})", true},
      {R"({"a":1,"a":1})", false},
      {R"({"a":{"b":1,"b":2}})", false},
      {R"([{"a":1},{"a":2}])", true},  // same name in sibling objects is fine
      {R"({"a":{"a":1}})", true},      // and in nested ones
      {R"({"a":[{"x":1,"x":2}]})", false},
      {"{\"a\":\"\xc3\xa9\"}", true},
      {"{\"a\":\"\xc3\"}", false},          // truncated sequence
      {"{\"a\":\"\xed\xa0\x80\"}", false},  // UTF-16 surrogate encoded in UTF-8
      {"{\"a\":\"\xff\"}", false},
      {R"({"a":1} x)", false},
      {R"({"a":1,})", false},
      {"", false},
      {R"({"a":1 /* c */})", false},
      {R"("text")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tryParseJson(c.text).has_value(), c.accepted);
  }
  // The duplicate name makes the text invalid, and the error must show the message given here
  // rather than the library's own wording. FAIL covers the case where nothing is thrown.
  try {
    parseJsonObject(R"({"a":1,"a":2})", "Record is invalid.");
    FAIL();
  } catch (const FormatException& e) {
    EXPECT_EQ(e.text(), "FormatException: Record is invalid.");
  }
  // "[1]" is valid JSON, so what is refused here is an array where an object is required.
  EXPECT_THROW(parseJsonObject("[1]", "x"), FormatException);
}

// Long strings are lifted out of the text before the parse (for speed): the
// answer must be the library's own, string for string, and a text the
// library refuses must still be refused.
TEST(JsonParse, LongStringsParseAsTheLibraryParsesThem) {
  const std::string a(5000, 'A');
  const std::string b(70000, 'b');
  const std::string key(5000, 'k');
  // 17 MiB, long enough for the cases below to place an escape, a non-ASCII character or a control
  // character many megabytes into the string.
  std::string huge(17 << 20, 'h');
  // A run of one letter would hide a piece copied to the wrong place. A digit every 4099
  // characters marks the position: '0' at 0, '9' at 4099, '8' at 8198.
  for (std::size_t i = 0; i < huge.size(); i += 4099) huge[i] = static_cast<char>('0' + i % 10);
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> accepted = {
      {"one value", "{\"ciphertext_b64\":\"" + a + "\"}"},
      {"values among short strings and escapes",
       "{\"x\":\"q\\\"uote\",\"a\":\"" + a + "\",\"y\":\"back\\\\\",\"b\":\"" + b + "\",\"z\":[\"" + a + "\",1]}"},
      {"a long member name is not lifted", "{\"" + key + "\" : \"" + b + "\",\"k\":\"" + key + "\"}"},
      {"escaped and non-ASCII long strings", "[\"" + a + "\\n\",\"" + a + "\xc3\xa9\",\"" + b + "\"]"},
      {"an escape, non-ASCII and DEL inside long strings",
       "[\"AB\\\"" + a + "\",\"x\xc3\xa9" + a + "\",\"" + a + "\x7f" + a + "\"]"},
      {"whitespace around the values", " [ \"" + a + "\" ,\n\t\"" + b + "\"\r\n] "},
      {"a lone string", "\"" + b + "\""},
      {"items of a page",
       "{\"items\":[{\"id\":\"1\",\"c\":\"" + a + "\"},{\"id\":\"2\",\"c\":\"" + b + "\"}],\"revision\":7}"},
      // Tens of megabytes are checked and copied in ranges side by side.
      {"a value of megabytes", "{\"c\":\"" + huge + "\",\"n\":1}"},
      {"an escape in a later range", "[\"" + huge.substr(0, 13 << 20) + "\\n" + huge.substr(13 << 20) + "\"]"},
      {"non-ASCII in the last range", "[\"" + huge + "\xc3\xa9\"]"},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.name);
    std::optional<Json> parsed = tryParseJson(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, Json::parse(c.text));
    // Numbers such as 7 and 7.0 compare equal in the library but are written differently, so the
    // written text is compared as well.
    EXPECT_EQ(parsed->dump(), Json::parse(c.text).dump());
  }
  // Each text has a long string next to the fault or around it, so a parser that sets the string
  // aside must still notice what is wrong with its bytes, its name or its surroundings. The two
  // values under the duplicate name differ in content and length, so the refusal has to come from
  // the name.
  const std::vector<Case> refused = {
      {"unterminated", "{\"a\":\"" + a},
      {"a control character", "{\"a\":\"" + a + "\x01" + "\"}"},
      {"a control character inside", "{\"a\":\"AAA\x1f" + a + "\"}"},
      {"invalid UTF-8 inside a long string", "[\"AAA\xff" + a + "\"]"},
      {"a duplicate name", "{\"a\":\"" + a + "\",\"a\":\"" + b + "\"}"},
      {"trailing text", "{\"a\":\"" + a + "\"} x"},
      {"a missing comma", "[\"" + a + "\" \"" + b + "\"]"},
      {"invalid UTF-8 in a long string", "[\"" + a + "\xff\"]"},
      {"a string where a name belongs", "{\"" + a + "\"}"},
      {"a control character in a later range of megabytes", "[\"" + huge.substr(0, 9 << 20) + "\x02" + huge + "\"]"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(tryParseJson(c.text).has_value());
  }
}

// `depth` arrays, one inside the other, around `inner`.
std::string nestedArrays(std::size_t depth, const std::string& inner = "") {
  // With depth 2 and inner "{}" this gives [[{}]], so a container passed as `inner` sits one level
  // deeper than `depth`.
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// `depth` objects, each the only member "a" of the one around it.
std::string nestedObjects(std::size_t depth) {
  // The innermost value is the number 0, which adds no level: depth 2 gives {"a":{"a":0}}.
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "0";
  text += std::string(depth, '}');
  return text;
}

TEST(JsonParse, RefusesNestingDeeperThan64Levels) {
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  };
  std::string siblings = "[";
  // The enclosing array is level 1 and each sibling adds 63 more, which puts the deepest one
  // exactly at 64. The first sibling gets no comma.
  for (int i = 0; i < 2000; ++i) siblings += (i == 0 ? "" : ",") + nestedArrays(63);
  siblings += "]";
  // Arrays and objects count towards the same limit, and an empty container counts as a level. An
  // object around 63 arrays reaches 64 and passes; putting "[]" inside the innermost array makes
  // 65 and fails.
  const Case cases[] = {
      {"64 arrays", nestedArrays(64), true},
      {"65 arrays", nestedArrays(65), false},
      {"64 objects", nestedObjects(64), true},
      {"65 objects", nestedObjects(65), false},
      {"63 arrays in an object", "{\"a\":" + nestedArrays(63) + "}", true},
      {"64 arrays in an object", "{\"a\":" + nestedArrays(64) + "}", false},
      {"an object at level 65", nestedArrays(64, "{}"), false},
      {"an array at level 65", "{\"a\":" + nestedArrays(63, "[]") + "}", false},
      // Depth, not the number of containers: 2000 siblings 64 deep are fine.
      {"many siblings at the limit", siblings, true},
      // Growing the outer object would copy the deep member, one call per level.
      {"70000 arrays before a second member", "{\"a\":" + nestedArrays(70000) + ",\"b\":0}", false},
      {"70000 objects", nestedObjects(70000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Json> parsed = tryParseJson(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted);
    // What was accepted is all there and survives the copies that crash on
    // deep values.
    if (parsed) {
      // Json(*parsed) makes a full copy before writing. The texts are already compact, so the
      // output must match the input character for character.
      EXPECT_EQ(writeJson(Json(*parsed)), c.text);
    }
  }
  try {
    // The deep text must end in the ordinary FormatException through parseJson too, with the
    // caller's message.
    parseJson("{\"a\":" + nestedArrays(70000) + ",\"b\":0}", "Record is invalid.");
    FAIL();
  } catch (const FormatException& e) {
    EXPECT_EQ(e.text(), "FormatException: Record is invalid.");
  }
}

// The names go in as z, a, m, e, so a writer that sorted them would fail.
TEST(JsonWrite, CompactInInsertionOrderWithMinimalEscapes) {
  Json value;
  // The NUL is appended as a one-character std::string because inside a literal it would end the
  // text there.
  value["z"] = "quote\" back\\ slash/ nl\n cr\r tab\t bs\b ff\f nul" + std::string(1, '\0') + " us\x1f";
  value["a"] = "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x94\x91";
  value["m"] = Json::array({1, -2, true, nullptr});
  value["e"] = Json::object();
  EXPECT_EQ(writeJson(value),
            "{\"z\":\"quote\\\" back\\\\ slash/ nl\\n cr\\r tab\\t bs\\b ff\\f nul\\u0000 us\\u001f\","
            "\"a\":\"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x94\x91\",\"m\":[1,-2,true,null],\"e\":{}}");
}

TEST(JsonWrite, WritesWhatTheLibraryWritesForEveryKindOfValue) {
  Json nested = Json::object();
  // Edge values for number output: a negative zero, a very large double and the largest unsigned
  // 64-bit integer.
  nested["k\"ey\n"] = Json::array({Json::array(), Json::object(), 1.5, -0.0, 1e300, 18446744073709551615u});
  nested["del"] = std::string("a\x7f b");
  nested["plain"] = std::string(100000, 'A');
  // The quote falls at byte 21 and the two-byte character at byte 35, so neither starts on a
  // multiple of 8 or 16, where code working in blocks could miss it.
  nested["late"] = std::string(21, 'a') + "\"" + std::string(13, 'b') + "\xc3\xa9" + std::string(9, 'c');
  std::string everyAscii;
  for (int c = 0; c < 128; ++c) everyAscii.push_back(static_cast<char>(c));
  nested["ascii"] = everyAscii + "\"\\" + everyAscii;
  nested[everyAscii] = std::string("{\"a\":\"b\\\"c\"}");
  // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 does not
  // fit a signed literal.
  nested["\xc3\xa9"] = Json::array({"x", nullptr, false, -9223372036854775807LL - 1});
  const Json values[] = {nested, Json("top"), Json(3), Json::array(), Json(nullptr), Json::object()};
  for (const Json& value : values) {
    // These dump arguments ask for compact output, non-ASCII characters left unescaped and an
    // exception on invalid UTF-8.
    EXPECT_EQ(writeJson(value), value.dump(-1, ' ', false, Json::error_handler_t::strict)) << value.type_name();
  }
  // Text that is not UTF-8 is refused as before.
  EXPECT_THROW(writeJson(Json::array({std::string("\xff")})), Json::type_error);
  // Here the bad byte is in a member name, which must be checked just as values are.
  EXPECT_THROW(writeJson(Json::object({{std::string("\xc3"), 1}})), Json::type_error);
}

TEST(JsonWrite, TextPutIntoAnEmptiedMemberReadsAsTheWholeObjectWritten) {
  std::string everyAscii;
  for (int c = 0; c < 128; ++c) everyAscii.push_back(static_cast<char>(c));
  const std::string texts[] = {"", std::string(3 << 20, 'Q') + "==", "quote\" back\\ nl\n" + everyAscii,
                               "caf\xc3\xa9 " + std::string(1000, 'x')};
  // The member among others (first, middle, last), and beside a value that
  // holds the member's own written name and an object that holds the member.
  const std::string decoy = "\"blob\":\"\"";
  // writeJsonWithText gets an object whose "blob" is empty and the text separately; its output
  // must equal writing the object with the text already in place.
  for (const std::string& text : texts) {
    for (int place = 0; place < 3; ++place) {
      // Place 0 puts "blob" first, place 1 between other members and place 2 last.
      Json flat = Json::object();
      if (place > 0) flat["version"] = 1;
      if (place > 0) flat["note"] = decoy;
      flat["blob"] = "";
      if (place < 2) flat["after"] = decoy + ",\"blob\":\"\"";
      Json whole = flat;
      whole["blob"] = text;
      EXPECT_EQ(writeJsonWithText(flat, "blob", text), writeJson(whole)) << place << " " << text.size();
    }
    Json nesting = Json::object();
    // The inner object is written first and contains exactly the same "blob":"" as the outer one,
    // so filling the first match in the output would change the wrong member.
    nesting["inner"] = Json::object({{"blob", ""}});
    nesting["blob"] = "";
    Json whole = nesting;
    whole["blob"] = text;
    EXPECT_EQ(writeJsonWithText(nesting, "blob", text), writeJson(whole)) << text.size();
  }
  // A text that is not UTF-8 is refused as writeJson refuses it.
  EXPECT_THROW(writeJsonWithText(Json::object({{"blob", ""}}), "blob", std::string("\xff")), Json::type_error);
}

TEST(JsonRead, StrictReadersCarryTheCallersMessage) {
  // "big" is 2 to the power 63, one more than a signed 64-bit integer can hold. It parses, and
  // requireInteger has to refuse it.
  Json object =
      parseJson(R"({"s":"x","i":7,"f":7.0,"big":9223372036854775808,"b":true,"n":null,"o":{},"a":[]})", "bad");
  EXPECT_EQ(requireString(object, "s", "m"), "x");
  EXPECT_EQ(requireInteger(object, "i", "m"), 7);
  EXPECT_TRUE(requireBool(object, "b", "m"));
  // An optional member that is null reads the same as one that is absent; a value of another type
  // still fails, as the table below shows.
  EXPECT_EQ(optionalString(object, "n", "m"), std::nullopt);
  EXPECT_EQ(optionalString(object, "missing", "m"), std::nullopt);
  EXPECT_EQ(optionalInteger(object, "i", "m"), 7);
  EXPECT_TRUE(requireObjectMember(object, "o", "m").empty());
  EXPECT_TRUE(requireArrayMember(object, "a", "m").empty());

  struct Failure {
    const char* name;
    std::function<void()> read;
  };
  const Failure failures[] = {
      {"string from integer", [&] { requireString(object, "i", "Field s is invalid."); }},
      {"integer written as float", [&] { requireInteger(object, "f", "Field s is invalid."); }},
      {"integer past int64", [&] { requireInteger(object, "big", "Field s is invalid."); }},
      {"integer from string", [&] { requireInteger(object, "s", "Field s is invalid."); }},
      {"bool from integer", [&] { requireBool(object, "i", "Field s is invalid."); }},
      {"missing member", [&] { requireString(object, "nope", "Field s is invalid."); }},
      {"null required", [&] { requireString(object, "n", "Field s is invalid."); }},
      {"optional of wrong type", [&] { optionalString(object, "i", "Field s is invalid."); }},
      {"object from array", [&] { requireObjectMember(object, "a", "Field s is invalid."); }},
      {"array from object", [&] { requireArrayMember(object, "o", "Field s is invalid."); }},
      {"member of non-object", [&] { requireString(Json::array(), "s", "Field s is invalid."); }},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    try {
      f.read();
      // ADD_FAILURE records the miss and lets the loop go on, whereas FAIL would leave the test at
      // the first one.
      ADD_FAILURE() << "no failure";
    } catch (const FormatException& e) {
      // message() is the caller's text alone; text() puts the type's name in front of it.
      EXPECT_EQ(e.message(), "Field s is invalid.");
    }
  }
}

TEST(JsonRead, ExactKeySets) {
  Json object = parseJson(R"({"a":1,"b":2})", "bad");
  EXPECT_NO_THROW(requireExactKeys(object, {"a", "b"}, "m"));
  EXPECT_NO_THROW(requireExactKeys(object, {"b", "a"}, "m"));
  EXPECT_THROW(requireExactKeys(object, {"a"}, "m"), FormatException);
  EXPECT_THROW(requireExactKeys(object, {"a", "b", "c"}, "m"), FormatException);
  // The count matches here and one name differs, so comparing sizes is not enough. The empty array
  // below likewise has no keys, yet is refused for not being an object.
  EXPECT_THROW(requireExactKeys(object, {"a", "c"}, "m"), FormatException);
  EXPECT_THROW(requireExactKeys(Json::array(), {}, "m"), FormatException);
}

TEST(Errors, GenericTextForms) {
  EXPECT_EQ(FormatException("Bad record.").text(), "FormatException: Bad record.");
  EXPECT_EQ(StateError("Store is closed.").text(), "Bad state: Store is closed.");
  ArgumentError argument("userId", "Must not be empty.", "secret-value");
  // The offending value stays out of text() and what(), and can be had through value() alone.
  EXPECT_EQ(argument.text(), "Invalid argument(s) (userId): Must not be empty.");
  EXPECT_STREQ(argument.what(), "Invalid argument(s) (userId): Must not be empty.");
  EXPECT_EQ(argument.value(), "secret-value");
}

}  // namespace
}  // namespace zelvane
