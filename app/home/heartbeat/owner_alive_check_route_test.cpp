// The alive-check link's format: the trigger id and a generation that is a
// canonical positive decimal of at most 63 bits, nothing read leniently.
#include "app/home/heartbeat/owner_alive_check_route.h"

#include <gtest/gtest.h>

#include "app/core/errors.h"

namespace zelvane {
namespace {

// The messages are written out here instead of using the header's constants, so a changed wording
// there fails the rows that expect it.
constexpr const char* kInvalid = "Alive-check route is invalid.";
constexpr const char* kBadGeneration = "Alive-check route generation must be a positive integer.";

// One case of the table. Each row sets either the trigger or the failure; a row with neither would
// check nothing.
struct RouteRow {
  // None is kept apart from the empty string, so that both can be passed to the parser.
  std::optional<const char*> name;
  const char* trigger;  // expected trigger id, or null when it fails
  std::int64_t generation;
  const char* failure;  // expected message, or null when it parses
};

// Returns the message of the FormatException, or an empty string when the name parses. No row
// expects an empty message, so a name that parses by mistake shows up as a mismatch.
std::string failureOf(const std::optional<QString>& name) {
  try {
    ownerAliveCheckRouteFromName(name);
  } catch (const FormatException& e) {
    return e.message();
  }
  return {};
}

TEST(OwnerAliveCheckRouteTest, TheRouteTable) {
  // The large generations fail at different steps: 9223372036854775808 has 19 digits and is
  // refused by the range check, while 18446744073709551619 has 20 and is refused by its length.
  // The latter is 2^64 + 3, which would read as 3 if the sum wrapped. "/alive-check/a/b" without a
  // generation expects the path's message, which fixes the order of the two checks.
  const RouteRow rows[] = {
      {"/alive-check/abc?generation=3", "abc", 3, nullptr},
      {"/alive-check/abc/?generation=3", "abc", 3, nullptr},
      {"alive-check/abc?generation=3", "abc", 3, nullptr},
      {"zelvane://app/alive-check/abc?generation=3", "abc", 3, nullptr},
      {"/alive-check/trigger-42?generation=9223372036854775807", "trigger-42", 9223372036854775807LL, nullptr},
      {"/alive-check/abc?lang=it&generation=12", "abc", 12, nullptr},
      {"/alive-check/a%2Fb?generation=3", "a/b", 3, nullptr},
      // The generation.
      {"/alive-check/abc", nullptr, 0, kBadGeneration},
      {"/alive-check/abc?generation=", nullptr, 0, kBadGeneration},
      {"/alive-check/abc?generation=0", nullptr, 0, kBadGeneration},
      {"/alive-check/abc?generation=x", nullptr, 0, kBadGeneration},
      {"/alive-check/abc?generation=-3", nullptr, 0, kBadGeneration},
      {"/alive-check/abc?generation=+3", nullptr, 0, kBadGeneration},
      {"/alive-check/abc?generation=%2B3", nullptr, 0, kBadGeneration},
      {"/alive-check/abc?generation=%203", nullptr, 0, kBadGeneration},
      {"/alive-check/abc?generation=3%20", nullptr, 0, kBadGeneration},
      {"/alive-check/abc?generation=0x3", nullptr, 0, kBadGeneration},
      {"/alive-check/abc?generation=03", nullptr, 0, kBadGeneration},
      {"/alive-check/abc?generation=3.0", nullptr, 0, kBadGeneration},
      {"/alive-check/abc?generation=1e3", nullptr, 0, kBadGeneration},
      {"/alive-check/abc?generation=9223372036854775808", nullptr, 0, kBadGeneration},
      {"/alive-check/abc?generation=18446744073709551619", nullptr, 0, kBadGeneration},
      {"/alive-check/abc?generation=99999999999999999999999", nullptr, 0, kBadGeneration},
      // The path.
      {"/alive-check?generation=3", nullptr, 0, kInvalid},
      {"/alive-check/a/b?generation=3", nullptr, 0, kInvalid},
      {"/alive-check/a/b", nullptr, 0, kInvalid},
      {"/other/abc?generation=3", nullptr, 0, kInvalid},
      {"/Alive-Check/abc?generation=3", nullptr, 0, kInvalid},
      {"", nullptr, 0, kInvalid},
      {std::nullopt, nullptr, 0, kInvalid},
  };
  for (const RouteRow& row : rows) {
    const std::optional<QString> name = row.name ? std::optional<QString>(QString::fromUtf8(*row.name)) : std::nullopt;
    SCOPED_TRACE(row.name ? *row.name : "(none)");
    if (row.failure) {
      EXPECT_EQ(failureOf(name), row.failure);
    } else if (row.trigger) {
      const OwnerAliveCheckRoute route = ownerAliveCheckRouteFromName(name);
      EXPECT_EQ(route.triggerId, row.trigger);
      EXPECT_EQ(route.generation, row.generation);
    }
  }
  // "//alive-check//abc": "alive-check" is the host, one path segment is left.
  EXPECT_EQ(failureOf(QStringLiteral("//alive-check//abc?generation=3")), kInvalid);
}

// In the first name the raw text splits into "alive-check" and "a b?generation=3". That is two
// segments, so the path passes and the failure comes from the generation.
TEST(OwnerAliveCheckRouteTest, ANameThatIsNoUrlIsReadAsAPathWithoutAGeneration) {
  // A space is not allowed in a strict URL: the raw name is the path and no
  // query is read.
  EXPECT_EQ(failureOf(QStringLiteral("/alive-check/a b?generation=3")), kBadGeneration);
  // The extra slash makes three segments, so the path is refused before the generation is looked
  // at.
  EXPECT_EQ(failureOf(QStringLiteral("/alive-check/a b/c")), kInvalid);
}

// Calls the reader directly, with no URL decoding in between, so signs and blanks reach it exactly
// as written.
TEST(OwnerAliveCheckRouteTest, TheGenerationReader) {
  EXPECT_EQ(parseOwnerAliveCheckGeneration(QStringLiteral("1")), 1);
  EXPECT_EQ(parseOwnerAliveCheckGeneration(QStringLiteral("9223372036854775807")), 9223372036854775807LL);
  // The full-width digit is a digit in Unicode but lies outside '0' to '9', so it is refused.
  for (const char* text :
       {"", "0", "00", "01", "-1", "+1", " 1", "1 ", "0x1", "１", "9223372036854775808", "10000000000000000000"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseOwnerAliveCheckGeneration(QString::fromUtf8(text)), std::nullopt);
  }
}

}  // namespace
}  // namespace zelvane
