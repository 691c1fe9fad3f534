// The assistant's strict reader and its field readers.
#include "app/api/account/account_json.h"

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

// Reduces a call to one comparable text: the message of the FormatException it throws, or "ok"
// when it returns. An exception of another type is not caught and fails the test.
template <typename Read>
std::string outcomeOf(Read read) {
  try {
    read();
  } catch (const FormatException& e) {
    return e.message();
  }
  return "ok";
}

// Builds a root object with the given number of objects below it: nested(2) is {"k":{"k":{}}}. The
// root is not counted, which matches the depth the reader counts from 0.
std::string nested(int levels) {
  std::string text = "{";
  for (int i = 0; i < levels; ++i) text += "\"k\":{";
  text += std::string(levels, '}') + "}";
  return text;
}

// Each message tells which step of the reader refused the text, so a change that still rejects a
// text but at another step shows up here too.
TEST(AccountJsonTest, StrictReaderAcceptsOneObjectWithinItsRules) {
  // Several rows come in pairs around a boundary: 12 levels pass and 13 fail, a key may return in
  // a sibling object but not in its own, and an array is refused as the root with another message
  // than as a member, because the root must open with a brace.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "ok"},
      {" \t\r\n{ } \n", "ok"},
      {R"({"a":1.5e3,"b":true,"c":null,"d":-7,"e":"x\"y","f":{"a":{}}})", "ok"},
      {"{\"\xc3\xa9\":\"\xc3\xbc\"}", "ok"},
      {nested(12), "ok"},
      {nested(13), "Account JSON too deep"},
      {"", "Invalid JSON"},
      {"[]", "Invalid JSON"},
      {"\"x\"", "Invalid JSON"},
      {"\f{}", "Invalid JSON"},
      {"{\xc2\xa0}", "Invalid JSON"},  // no-break space is not white space here
      {"{} {}", "Invalid Account JSON"},
      {"{}x", "Invalid Account JSON"},
      {R"({"a":[]})", "Account arrays are not allowed"},
      {R"({"a":{"b":{"c":[1]}}})", "Account arrays are not allowed"},
      {R"({"a":1,"a":2})", "Duplicate JSON key"},
      {R"({"a":1,"\u0061":2})", "Duplicate JSON key"},
      {R"({"a":{"a":1},"b":{"a":1}})", "ok"},
      {R"({"a":})", "Invalid JSON value"},
      {R"({"a":)", "Invalid JSON value"},
      {R"({"a":,"b":1})", "Invalid JSON value"},
      {R"({"a":tru})", "Invalid JSON"},
      {R"({"a":1:2})", "Invalid JSON"},
      {R"({"a":1,})", "Invalid JSON"},
      {R"({"a" 1})", "Invalid JSON"},
      {R"({"a":1 "b":2})", "Invalid JSON"},
      {R"({1:2})", "Invalid JSON"},
      {"{\"a\":\"\x01\"}", "Invalid JSON"},
      {R"({"a":"x)", "Unterminated JSON string"},
      {R"({"a":"x\"})", "Unterminated JSON string"},
  };
  for (const auto& [text, outcome] : cases) {
    SCOPED_TRACE(text);
    // The size limit is left at its default, so that only the structural rules can refuse these
    // texts.
    EXPECT_EQ(outcomeOf([&] { decodeAccountObject(text); }), outcome);
  }
  // "{ }" is three bytes long, so the limit is inclusive: 3 passes and 2 fails.
  EXPECT_EQ(outcomeOf([] { decodeAccountObject("{ }", 3); }), "ok");
  EXPECT_EQ(outcomeOf([] { decodeAccountObject("{ }", 2); }), "Oversize Account JSON");
  // Writing the object back shows that b stays ahead of a, so members keep the order they were
  // sent in, and that the escape has become the two UTF-8 bytes of its character.
  EXPECT_EQ(writeJson(decodeAccountObject(R"({"b":1,"a":{"c":"\u00e9"}})")), "{\"b\":1,\"a\":{\"c\":\"\xc3\xa9\"}}");
}

TEST(AccountJsonTest, FieldReaders) {
  // One object holds a good and a bad value for each reader. The coordinates vary a single valid
  // text: "loose" changes the last character and so sets spare bits, "short" drops it, "padded"
  // adds the equals sign, and "plus" uses a character outside the URL alphabet.
  const Json o = Json::parse(R"({"s":"x","e":"","b":true,"zero":0,"max":9007199254740991,"over":9007199254740992,)"
                             R"("neg":-1,"real":1.0,"text":"1","date":"2024-05-01T08:00:00.5Z",)"
                             R"("offset":"2024-05-01T08:00:00+00:00","bad":"noonZ",)"
                             R"("coord":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",)"
                             R"("loose":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9",)"
                             R"("short":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh",)"
                             R"("padded":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",)"
                             R"("plus":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd+h8"})");
  // A wrong value inside a lambda is reported by its own EXPECT and does not throw, so such a row
  // still ends in "ok"; the second column covers only the thrown message.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { EXPECT_EQ(accountString(o, "s"), "x"); }, "ok"},
      {[&] { accountString(o, "e"); }, "Invalid Account string"},
      {[&] { accountString(o, "b"); }, "Invalid Account string"},
      {[&] { accountString(o, "missing"); }, "Invalid Account string"},
      {[&] { EXPECT_TRUE(accountBoolean(o, "b")); }, "ok"},
      {[&] { accountBoolean(o, "zero"); }, "Invalid Account boolean"},
      {[&] { EXPECT_EQ(accountInteger(o, "zero"), 0); }, "ok"},
      {[&] { EXPECT_EQ(accountInteger(o, "max"), 9007199254740991); }, "ok"},
      {[&] { accountInteger(o, "over"); }, "Invalid Account integer"},
      {[&] { accountInteger(o, "neg"); }, "Invalid Account integer"},
      {[&] { accountInteger(o, "real"); }, "Invalid Account integer"},
      {[&] { accountInteger(o, "text"); }, "Invalid Account integer"},
      {[&] { EXPECT_EQ(accountDate(o, "date"), *parseIso8601("2024-05-01T08:00:00.5Z")); }, "ok"},
      {[&] { accountDate(o, "offset"); }, "Invalid Account UTC clock"},
      {[&] { accountDate(o, "bad"); }, "Invalid date format"},
      {[&] { accountDate(o, "e"); }, "Invalid Account string"},
      {[&] { accountCoordinate(o, "coord"); }, "ok"},
      {[&] { accountCoordinate(o, "loose"); }, "Invalid Account coordinate"},
      {[&] { accountCoordinate(o, "short"); }, "Invalid Account coordinate"},
      {[&] { accountCoordinate(o, "padded"); }, "Invalid Account coordinate"},
      {[&] { accountCoordinate(o, "plus"); }, "Invalid Account coordinate"},
      {[&] { accountExact(o, {"s"}); }, "Invalid Account response shape"},
      {[&] {
         // Both sides have two keys, so the count agrees and the refusal must come from the key
         // lookup. The row before it already fails on the count.
         accountExact(Json::parse(R"({"a":1,"b":2})"), {"a", "c"});
       },
       "Invalid Account response shape"},
      {[&] {
         // Naming the keys in another order makes no difference, because they are compared as a
         // set.
         accountExact(Json::parse(R"({"a":1,"b":2})"), {"b", "a"});
       },
       "ok"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The rows have no printable name, so the trace gives the index: 8, for example, is the row
    // for "over".
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomeOf(cases[i].first), cases[i].second);
  }
}

TEST(AccountJsonTest, ContractVersionAndLifetime) {
  // "1" and "2" stand for the two results of accountV2, false and true; the other rows expect its
  // message.
  const std::pair<std::string, std::string> versions[] = {
      {R"({})", "1"},
      {R"({"contractVersion":2})", "2"},
      {R"({"contractVersion":1})", "Unsupported Account contract"},
      {R"({"contractVersion":2.0})", "Unsupported Account contract"},
      {R"({"contractVersion":"2"})", "Unsupported Account contract"},
      {R"({"contractVersion":null})", "Unsupported Account contract"},
  };
  for (const auto& [text, outcome] : versions) {
    SCOPED_TRACE(text);
    std::string actual;
    try {
      actual = accountV2(Json::parse(text)) ? "2" : "1";
    } catch (const FormatException& e) {
      actual = e.message();
    }
    EXPECT_EQ(actual, outcome);
  }
  // The versions need different key sets, and an object without contractVersion counts as the
  // older one, even when it is empty.
  EXPECT_EQ(accountLifetimeKeys(Json::parse("{}")), (AccountKeySet{"expiresAt"}));
  EXPECT_EQ(accountLifetimeKeys(Json::parse(R"({"contractVersion":2})")),
            (AccountKeySet{"contractVersion", "lifetime"}));

  // The outcome is the expiry written back as text, "none" when the lifetime has no end, or the
  // message. An unlimited lifetime that still carries an expiresAt is refused and not ignored, and
  // a lifetime that is mere text counts as missing.
  const std::pair<std::string, std::string> expiries[] = {
      {R"({"expiresAt":"2024-05-01T08:10:00Z"})", "2024-05-01T08:10:00.000Z"},
      {R"({})", "Invalid Account string"},
      {R"({"contractVersion":2,"lifetime":{"kind":"unlimited"}})", "none"},
      {R"({"contractVersion":2,"lifetime":{"kind":"legacyIssued","expiresAt":"2024-05-01T08:10:00Z"}})",
       "2024-05-01T08:10:00.000Z"},
      {R"({"contractVersion":2,"lifetime":{"kind":"unlimited","expiresAt":"2024-05-01T08:10:00Z"}})",
       "Invalid Account response shape"},
      {R"({"contractVersion":2,"lifetime":{"kind":"legacyIssued"}})", "Invalid Account response shape"},
      {R"({"contractVersion":2,"lifetime":{"kind":"forever"}})", "Invalid Account lifetime policy"},
      {R"({"contractVersion":2,"lifetime":{}})", "Invalid Account lifetime policy"},
      {R"({"contractVersion":2,"lifetime":"unlimited"})", "Missing Account lifetime policy"},
      {R"({"contractVersion":2})", "Missing Account lifetime policy"},
  };
  for (const auto& [text, outcome] : expiries) {
    SCOPED_TRACE(text);
    std::string actual;
    try {
      std::optional<UtcInstant> expiry = accountUsageExpiry(Json::parse(text));
      // The formatter writes three decimals, hence .000Z in the expected texts although the input
      // has none.
      actual = expiry ? formatIso8601Utc(*expiry) : "none";
    } catch (const FormatException& e) {
      actual = e.message();
    }
    EXPECT_EQ(actual, outcome);
  }

  // Any instant would do, since accountLifetime looks only at the difference between its two
  // arguments.
  const UtcInstant now = UtcInstant::fromSeconds(1714550400);
  // Duration(1) is one microsecond, the smallest step past each boundary. The upper limit holds
  // whether active or not; the lower one only while active, so a remaining time of zero appears
  // with both flags and gives different outcomes.
  const std::tuple<Duration, bool, std::string> lifetimes[] = {
      {std::chrono::seconds(600), true, "ok"},
      {std::chrono::seconds(600) + Duration(1), true, "Invalid Account deadline"},
      {std::chrono::seconds(600) + Duration(1), false, "Invalid Account deadline"},
      {Duration(1), true, "ok"},
      {Duration(0), true, "Invalid Account deadline"},
      {Duration(0), false, "ok"},
      {-std::chrono::seconds(30), false, "ok"},
  };
  for (const auto& [remaining, active, outcome] : lifetimes) {
    SCOPED_TRACE(remaining.count());
    EXPECT_EQ(outcomeOf([&] { accountLifetime(now + remaining, now, active); }), outcome);
  }
}

}  // namespace
}  // namespace zelvane
