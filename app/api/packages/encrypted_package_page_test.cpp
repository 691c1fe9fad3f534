/*
 * Builds listing pages from small JSON helpers and checks which ones are read and which message
 * refuses the others. The accepted pages cover an item with a matching cursor and the two forms of
 * the empty last page. The refused ones start mostly from one good page with a single member
 * changed, so each message can be traced to one rule. Both ways of reading, from a temporary and
 * from a value the caller keeps, must give equal pages.
 */
#include "app/api/packages/encrypted_package_page.h"

#include <gtest/gtest.h>

#include "app/core/errors.h"

namespace zelvane {
namespace {

Json item(const std::string& id, const std::string& createdAt) {
  Json json = Json::object();
  json["package_id"] = id;
  json["user_id"] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
  json["package_ref"] = "ref";
  json["cipher_size"] = 16;
  json["created_at"] = createdAt;
  return json;
}

// Without a `cursor` the member next_cursor is left out, while a Json null writes it as null; a
// terminal page may have either.
Json page(Json items, std::optional<Json> cursor) {
  Json json = Json::object();
  json["version"] = 1;
  json["revision"] = 4;
  json["items"] = std::move(items);
  if (cursor) json["next_cursor"] = *cursor;
  return json;
}

// `createdAt` is Json, not a string, so that a case can pass a number.
Json cursor(const std::string& id, Json createdAt) {
  Json json = Json::object();
  json["id"] = id;
  json["created_at"] = std::move(createdAt);
  return json;
}

// Carries microseconds, so that a cursor a single microsecond off can be told from a match.
constexpr char kTime[] = "2024-05-01T08:00:00.123456Z";

TEST(EncryptedPackagePageTest, ReadsAPageWithItsCursorAndTheTerminalPage) {
  // The argument is a temporary, so the overload that may take the texts runs here; the const page
  // further down picks the copying one.
  const EncryptedPackagePage one = EncryptedPackagePage::fromJson(
      page(Json::array({item("p1", kTime)}), cursor("p1", "2024-05-01T10:00:00.123456+02:00")));
  EXPECT_EQ(one.revision, 4);
  ASSERT_EQ(one.items.size(), 1u);
  EXPECT_EQ(one.items[0].packageId, "p1");
  // The cursor keeps the text exactly as sent.
  EXPECT_EQ(one.nextCursor, (EncryptedPackageCursor{"2024-05-01T10:00:00.123456+02:00", "p1"}));
  EXPECT_FALSE(one.isTerminal());
  // Read from a value the caller keeps (its texts copied, not taken): the same page.
  const Json kept = page(Json::array({item("p1", kTime)}), cursor("p1", "2024-05-01T10:00:00.123456+02:00"));
  EXPECT_EQ(EncryptedPackagePage::fromJson(kept), one);

  const EncryptedPackagePage last = EncryptedPackagePage::fromJson(page(Json::array(), std::nullopt));
  EXPECT_TRUE(last.isTerminal());
  EXPECT_TRUE(EncryptedPackagePage::fromJson(page(Json::array(), Json(nullptr))).isTerminal());
}

TEST(EncryptedPackagePageTest, RefusesPagesThatBreakTheListingRules) {
  struct Case {
    const char* name;
    Json json;
    std::string message;
  };
  // Takes the page by value and returns the changed copy, so `good` stays intact for the next
  // case.
  auto withMember = [](Json json, const char* key, Json value) {
    json[key] = std::move(value);
    return json;
  };
  auto without = [](Json json, const char* key) {
    json.erase(key);
    return json;
  };
  // Valid as it stands, so a refusal comes from the one member a case swaps or removes; the last
  // two cases build their own empty page instead.
  const Json good = page(Json::array({item("p1", kTime)}), cursor("p1", kTime));
  const Case cases[] = {
      {"version 2", withMember(good, "version", 2), "Invalid package page."},
      {"version as text", withMember(good, "version", "1"), "Invalid package page."},
      {"no version", without(good, "version"), "Invalid package page."},
      {"negative revision", withMember(good, "revision", -1), "Invalid package page."},
      {"fractional revision", withMember(good, "revision", 1.5), "Invalid package page."},
      {"two items", withMember(good, "items", Json::array({item("p1", kTime), item("p2", kTime)})),
       "Invalid package page."},
      {"items not a list", withMember(good, "items", Json::object()), "Invalid package page."},
      {"no items", without(good, "items"), "Invalid package page."},
      {"item not an object", withMember(good, "items", Json::array({"p1"})), "Invalid package page."},
      {"item that is no receipt", withMember(good, "items", Json::array({without(item("p1", kTime), "package_ref")})),
       "API response field \"package_ref\" must be a non-empty string"},
      {"no cursor after an item", without(good, "next_cursor"), "Invalid package continuation."},
      {"null cursor after an item", withMember(good, "next_cursor", nullptr), "Invalid package continuation."},
      {"cursor of another package", withMember(good, "next_cursor", cursor("p2", kTime)),
       "Invalid package continuation."},
      {"cursor without zone", withMember(good, "next_cursor", cursor("p1", "2024-05-01T08:00:00.123456")),
       "Invalid package continuation."},
      {"cursor a microsecond off", withMember(good, "next_cursor", cursor("p1", "2024-05-01T08:00:00.123457Z")),
       "Invalid package continuation."},
      {"cursor time as number", withMember(good, "next_cursor", cursor("p1", 1714550400)),
       "Invalid package continuation."},
      {"cursor time not a date", withMember(good, "next_cursor", cursor("p1", "soon")),
       "Invalid package continuation."},
      {"cursor not an object", withMember(good, "next_cursor", "p1"), "Invalid package continuation."},
      {"empty page with a cursor", page(Json::array(), cursor("p1", kTime)), "Invalid terminal package page."},
      {"empty page with an empty cursor", page(Json::array(), Json::object()), "Invalid terminal package page."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // `c` is const, so the copying overload runs. For the item without package_ref, the receipt
      // reader's own message must come through unchanged and not turn into a page message.
      EncryptedPackagePage::fromJson(c.json);
      ADD_FAILURE() << "accepted";
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace zelvane
