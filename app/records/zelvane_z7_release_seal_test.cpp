/*
 * Exercises the strict JSON form of the release seal in both directions. Refused texts are built
 * by sealText from raw fragments, so that a case spoils one member and leaves the rest valid, and
 * each is paired with the message the reader must give. Accepted texts are compared with whole
 * seals, and written seals are compared with golden texts and then read back. The remaining tests
 * cover the wire names, equality and the hash. The tests share only constants, so they can run
 * alone or in any order.
 */
#include "app/records/zelvane_z7_release_seal.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "app/core/errors.h"

namespace zelvane {
namespace {

// The messages are kept without the exception's type name. ReaderRefusals compares them with
// message() as they stand and puts "FormatException: " in front for text().
const std::string kFields = "Z7 release seal fields do not match the contract.";
const std::string kVersion = "Z7 release seal version is not supported.";
const std::string kState = "Z7 release seal state is not supported.";
const std::string kDelivery = "Z7 release seal delivery is not supported.";
// The two integer members share one pattern that quotes the wire name, not the C++ field name, so
// the escaped quotes belong to the expected message.
const std::string kGeneration = "Z7 release seal field \"owner_release_generation\" is invalid.";
const std::string kUnassigned = "Z7 release seal field \"unassigned_asset_count\" is invalid.";

// Arguments are pasted in as raw JSON, so a string value must bring its own quotes: sealText("1")
// gives {"version":1,...} while sealText("\"1\"") gives {"version":"1",...}. That is how a case
// can put a number, null or an array where a string belongs. The defaults together form an
// acceptable text.
std::string sealText(const std::string& version = "\"z7-release-seal-v1\"", const std::string& generation = "3",
                     const std::string& state = "\"SEALED\"", const std::string& delivery = "\"CURRENT\"",
                     const std::string& unassigned = "0", const std::string& extra = "") {
  // extra lands directly before the closing brace with no separator added, so a non-empty one has
  // to start with a comma, as ",\"note\":null" does.
  return "{\"version\":" + version + ",\"owner_release_generation\":" + generation + ",\"state\":" + state +
         ",\"delivery_if_triggered_now\":" + delivery + ",\"unassigned_asset_count\":" + unassigned + extra + "}";
}

// One text the reader must refuse. The text is an owned string because most rows assemble it at
// run time.
struct RefusalCase {
  const char* name;
  std::string text;
  std::string message;
};

// Rows with two defects fix the order of the checks: the message has to be that of the earlier
// check. With generation -3 and state "sealed", both wrong, only the generation message passes.
TEST(ZelvaneZ7ReleaseSealTest, ReaderRefusals) {
  // insert(1, ...) puts a member right after the opening brace, so the fragment ends with a comma;
  // the duplicate row becomes {"state":"SEALED","version":...,"state":"SEALED",...}. Text that is
  // not JSON at all is expected to give the key-set message too, not a parser error. 1.0 and 1e0
  // equal 1 in value but are refused, because the member must be written as an integer.
  // 9223372036854775808 is 2^63, one more than std::int64_t can hold.
  const RefusalCase cases[] = {
      // Wrong key set.
      {"extra key", sealText().insert(1, "\"extra\":1,"), kFields},
      {"extra key with a null value",
       sealText("\"z7-release-seal-v1\"", "3", "\"SEALED\"", "\"CURRENT\"", "0", ",\"note\":null"), kFields},
      {"missing unassigned_asset_count",
       "{\"version\":\"z7-release-seal-v1\",\"owner_release_generation\":3,\"state\":\"SEALED\","
       "\"delivery_if_triggered_now\":\"CURRENT\"}",
       kFields},
      {"key in another case",
       "{\"Version\":\"z7-release-seal-v1\",\"owner_release_generation\":3,"
       "\"state\":\"SEALED\",\"delivery_if_triggered_now\":\"CURRENT\","
       "\"unassigned_asset_count\":0}",
       kFields},
      {"empty object", "{}", kFields},
      {"array", "[]", kFields},
      {"string", "\"z7-release-seal-v1\"", kFields},
      {"null", "null", kFields},
      {"not JSON", "{\"version\":", kFields},
      {"trailing text", sealText() + "x", kFields},
      // Duplicate member names, even with equal values.
      {"duplicate member", sealText().insert(1, "\"state\":\"SEALED\","), kFields},
      {"duplicate version", sealText().insert(1, "\"version\":\"z7-release-seal-v1\","), kFields},
      // Version.
      {"other version", sealText("\"z7-release-seal-v2\""), kVersion},
      {"version in upper case", sealText("\"Z7-RELEASE-SEAL-V1\""), kVersion},
      {"version with a blank", sealText("\"z7-release-seal-v1 \""), kVersion},
      {"version as a number", sealText("1"), kVersion},
      {"version null", sealText("null"), kVersion},
      // The checks run in order: key set, version, generation, state, delivery, count.
      {"bad version and bad state fail on the version", sealText("\"v0\"", "3", "\"sealed\""), kVersion},
      {"extra key and bad version fail on the key set", sealText("\"v0\"").insert(1, "\"x\":0,"), kFields},
      {"bad generation and bad state fail on the generation", sealText("\"z7-release-seal-v1\"", "-3", "\"sealed\""),
       kGeneration},
      {"bad state and bad delivery fail on the state", sealText("\"z7-release-seal-v1\"", "3", "\"x\"", "\"y\""),
       kState},
      {"bad delivery and bad count fail on the delivery",
       sealText("\"z7-release-seal-v1\"", "3", "\"SEALED\"", "\"y\"", "-1"), kDelivery},
      // owner_release_generation.
      {"generation -1", sealText("\"z7-release-seal-v1\"", "-1"), kGeneration},
      {"generation 1.5", sealText("\"z7-release-seal-v1\"", "1.5"), kGeneration},
      {"generation 1.0", sealText("\"z7-release-seal-v1\"", "1.0"), kGeneration},
      {"generation 1e0", sealText("\"z7-release-seal-v1\"", "1e0"), kGeneration},
      {"generation in a string", sealText("\"z7-release-seal-v1\"", "\"1\""), kGeneration},
      {"generation null", sealText("\"z7-release-seal-v1\"", "null"), kGeneration},
      {"generation true", sealText("\"z7-release-seal-v1\"", "true"), kGeneration},
      {"generation beyond 64 bits", sealText("\"z7-release-seal-v1\"", "9223372036854775808"), kGeneration},
      // state.
      {"state in lower case", sealText("\"z7-release-seal-v1\"", "3", "\"sealed\""), kState},
      {"unknown state", sealText("\"z7-release-seal-v1\"", "3", "\"OPEN\""), kState},
      {"state with a blank", sealText("\"z7-release-seal-v1\"", "3", "\" SEALED\""), kState},
      {"state as a number", sealText("\"z7-release-seal-v1\"", "3", "1"), kState},
      {"state null", sealText("\"z7-release-seal-v1\"", "3", "null"), kState},
      {"state is the member name", sealText("\"z7-release-seal-v1\"", "3", "\"changesPending\""), kState},
      // delivery_if_triggered_now.
      {"delivery in lower case", sealText("\"z7-release-seal-v1\"", "3", "\"SEALED\"", "\"current\""), kDelivery},
      {"unknown delivery", sealText("\"z7-release-seal-v1\"", "3", "\"SEALED\"", "\"LAST\""), kDelivery},
      {"delivery as an array", sealText("\"z7-release-seal-v1\"", "3", "\"SEALED\"", "[\"NONE\"]"), kDelivery},
      // unassigned_asset_count.
      {"count -1", sealText("\"z7-release-seal-v1\"", "3", "\"SEALED\"", "\"CURRENT\"", "-1"), kUnassigned},
      {"count 2.0", sealText("\"z7-release-seal-v1\"", "3", "\"SEALED\"", "\"CURRENT\"", "2.0"), kUnassigned},
      {"count in a string", sealText("\"z7-release-seal-v1\"", "3", "\"SEALED\"", "\"CURRENT\"", "\"2\""), kUnassigned},
      {"count null", sealText("\"z7-release-seal-v1\"", "3", "\"SEALED\"", "\"CURRENT\"", "null"), kUnassigned},
  };
  for (const auto& c : cases) {
    // The trace carries the row's name and text into each failure message, since the assertions
    // below are the same for all rows.
    SCOPED_TRACE(std::string(c.name) + ": " + c.text);
    try {
      ZelvaneZ7ReleaseSeal::fromJsonText(c.text);
      // Reached only when the reader returned without throwing. ADD_FAILURE is not fatal, so the
      // remaining rows still run; an exception of another type would leave the loop and end the
      // test.
      ADD_FAILURE() << "accepted";
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.text(), "FormatException: " + c.message);
    }
  }
}

// The rows together cover the four states and the three deliveries. A count of 2 beside "SEALED"
// is accepted, so a sealed state does not require that every asset be assigned.
TEST(ZelvaneZ7ReleaseSealTest, ReaderAcceptsEveryStateAndDeliveryInAnyMemberOrder) {
  struct Case {
    std::string text;
    // The expected seals are filled by position: generation, state, delivery, count. The first and
    // last share a type, so swapping those two in the struct would still compile and only the
    // values here would show it.
    ZelvaneZ7ReleaseSeal expected;
  };
  using S = ZelvaneZ7ReleaseSealState;
  using D = ZelvaneZ7ReleaseDelivery;
  // 9223372036854775807 is 2^63 - 1, the largest generation accepted; the refusal table holds the
  // next number up.
  const Case cases[] = {
      {sealText("\"z7-release-seal-v1\"", "0", "\"NO_PACKAGES\"", "\"NONE\"", "0"), {0, S::noPackages, D::none, 0}},
      {sealText("\"z7-release-seal-v1\"", "7", "\"SEALED\"", "\"CURRENT\"", "2"), {7, S::sealed, D::current, 2}},
      {sealText("\"z7-release-seal-v1\"", "12", "\"CHANGES_PENDING\"", "\"LAST_SEALED\"", "5"),
       {12, S::changesPending, D::lastSealed, 5}},
      {sealText("\"z7-release-seal-v1\"", "9223372036854775807", "\"BLOCKED\"", "\"NONE\"", "1"),
       {9223372036854775807, S::blocked, D::none, 1}},
      // Members are looked up by name; white space between tokens is fine.
      {" { \"unassigned_asset_count\" : 4 , \"state\":\"SEALED\",\"delivery_if_triggered_now\":\"CURRENT\","
       "\"owner_release_generation\":1,\"version\":\"z7-release-seal-v1\"} ",
       {1, S::sealed, D::current, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZelvaneZ7ReleaseSeal::fromJsonText(c.text), c.expected);
  }
}

// Compares the written text character by character, so a changed member order or an added space
// fails even where the JSON would mean the same.
TEST(ZelvaneZ7ReleaseSealTest, WriterGoldenTextsAndRoundTrip) {
  using S = ZelvaneZ7ReleaseSealState;
  using D = ZelvaneZ7ReleaseDelivery;
  struct Case {
    ZelvaneZ7ReleaseSeal seal;
    // Each golden text is two adjacent raw literals that the compiler joins into one, with no
    // character between them.
    const char* golden;
  };
  // The last row writes the largest 64-bit count. It would come out altered if the number passed
  // through a double on its way.
  const Case cases[] = {
      {{7, S::sealed, D::current, 2},
       R"({"version":"z7-release-seal-v1","owner_release_generation":7,"state":"SEALED",)"
       R"("delivery_if_triggered_now":"CURRENT","unassigned_asset_count":2})"},
      {{0, S::noPackages, D::none, 0},
       R"({"version":"z7-release-seal-v1","owner_release_generation":0,"state":"NO_PACKAGES",)"
       R"("delivery_if_triggered_now":"NONE","unassigned_asset_count":0})"},
      {{41, S::changesPending, D::lastSealed, 3},
       R"({"version":"z7-release-seal-v1","owner_release_generation":41,"state":"CHANGES_PENDING",)"
       R"("delivery_if_triggered_now":"LAST_SEALED","unassigned_asset_count":3})"},
      {{1, S::blocked, D::current, 9223372036854775807},
       R"({"version":"z7-release-seal-v1","owner_release_generation":1,"state":"BLOCKED",)"
       R"("delivery_if_triggered_now":"CURRENT","unassigned_asset_count":9223372036854775807})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string written = writeJson(c.seal.toJson());
    EXPECT_EQ(written, c.golden);
    const ZelvaneZ7ReleaseSeal read = ZelvaneZ7ReleaseSeal::fromJsonText(written);
    EXPECT_EQ(read, c.seal);
    // Writing the seal that was read back must reproduce the text, so reading and writing lose
    // nothing between them.
    EXPECT_EQ(writeJson(read.toJson()), written);
  }
}

TEST(ZelvaneZ7ReleaseSealTest, WireValues) {
  using S = ZelvaneZ7ReleaseSealState;
  using D = ZelvaneZ7ReleaseDelivery;
  // The array takes its size from its rows, so a new enumerator goes untested until a row is added
  // by hand.
  const std::pair<S, const char*> states[] = {{S::noPackages, "NO_PACKAGES"},
                                              {S::sealed, "SEALED"},
                                              {S::changesPending, "CHANGES_PENDING"},
                                              {S::blocked, "BLOCKED"}};
  for (const auto& [member, wire] : states) {
    SCOPED_TRACE(wire);
    // wireValue returns a string_view, so this compares characters and not pointers.
    EXPECT_EQ(wireValue(member), wire);
    EXPECT_EQ(zelvaneZ7ReleaseSealStateFromWireValue(Json(wire)), member);
  }
  const std::pair<D, const char*> deliveries[] = {
      {D::current, "CURRENT"}, {D::lastSealed, "LAST_SEALED"}, {D::none, "NONE"}};
  for (const auto& [member, wire] : deliveries) {
    SCOPED_TRACE(wire);
    EXPECT_EQ(wireValue(member), wire);
    EXPECT_EQ(zelvaneZ7ReleaseDeliveryFromWireValue(Json(wire)), member);
  }
  // Each value goes to both readers and must match in neither. The array holds a string that would
  // be a valid state by itself, which shows that a one-element array is not unwrapped. Only the
  // exception type is checked here; the messages are covered by ReaderRefusals.
  for (const Json& value : {Json("Sealed"), Json(""), Json(nullptr), Json(1), Json::array({"SEALED"})}) {
    SCOPED_TRACE(value.dump());
    EXPECT_THROW(zelvaneZ7ReleaseSealStateFromWireValue(value), FormatException);
    EXPECT_THROW(zelvaneZ7ReleaseDeliveryFromWireValue(value), FormatException);
  }
}

TEST(ZelvaneZ7ReleaseSealTest, EqualityAndHashOverTheFourFields) {
  using S = ZelvaneZ7ReleaseSealState;
  using D = ZelvaneZ7ReleaseDelivery;
  const ZelvaneZ7ReleaseSeal base{3, S::sealed, D::current, 1};
  // The extra parentheses are needed because the preprocessor would otherwise split the braced
  // list at its commas into more macro arguments.
  EXPECT_EQ(base, (ZelvaneZ7ReleaseSeal{3, S::sealed, D::current, 1}));
  // Equal seals must hash alike, or an unordered container could hold both. Different hashes for
  // different seals are not demanded, since collisions are allowed.
  EXPECT_EQ(std::hash<ZelvaneZ7ReleaseSeal>{}(base),
            std::hash<ZelvaneZ7ReleaseSeal>{}(ZelvaneZ7ReleaseSeal{3, S::sealed, D::current, 1}));
  // Each variant changes exactly one field of the base, so a field left out of the comparison
  // makes its own row equal to the base.
  const ZelvaneZ7ReleaseSeal variants[] = {
      {4, S::sealed, D::current, 1},
      {3, S::blocked, D::current, 1},
      {3, S::sealed, D::none, 1},
      {3, S::sealed, D::current, 2},
  };
  std::unordered_set<ZelvaneZ7ReleaseSeal> set{base};
  for (const auto& variant : variants) {
    EXPECT_NE(variant, base);
    set.insert(variant);
  }
  // The base and four variants make five. Equality decides membership, so the count holds even if
  // two of the hashes collide.
  EXPECT_EQ(set.size(), 5u);
}

}  // namespace
}  // namespace zelvane
