#include "app/records/offline/offline_store_codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/errors.h"

namespace zelvane {
namespace {

using Items = std::vector<std::string>;

std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ArgumentError& e) {
    return "argument " + e.name() + ": " + e.message();
  } catch (const FormatException& e) {
    return "format: " + e.message();
  }
  return "ok";
}

TEST(OfflineStoreCodec, EncodesTheCompactVersionedDocument) {
  EXPECT_EQ(OfflineStoreCodec::encodeOutboxItems({}), "{\"version\":1,\"items\":[]}");
  EXPECT_EQ(OfflineStoreCodec::encodeOutboxItems({"{\"userId\":\"u1\",\"n\":1}", "caf\xc3\xa9 \\ \t"}),
            "{\"version\":1,\"items\":[\"{\\\"userId\\\":\\\"u1\\\",\\\"n\\\":1}\",\"caf\xc3\xa9 \\\\ \\t\"]}");
}

TEST(OfflineStoreCodec, EncodingRefusesItemsThatAreNotMetadataOnly) {
  const Items bad[] = {{"ok", "line\nbreak"}, {"carriage\rreturn"}, {""}, {"ok", "  \t "}};
  for (const Items& items : bad) {
    SCOPED_TRACE(testing::PrintToString(items));
    EXPECT_EQ(failureOf([&] { OfflineStoreCodec::encodeOutboxItems(items); }),
              "argument item: Offline outbox item must be metadata only.");
  }
  // The first bad item is the one reported.
  try {
    OfflineStoreCodec::encodeOutboxItems({"a\nb", "c\nd"});
    FAIL() << "accepted";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.value(), "a\nb");
  }
}

TEST(OfflineStoreCodec, DecodesBothForms) {
  struct Case {
    const char* label;
    std::optional<std::string> text;
    Items items;
  };
  const Case cases[] = {
      {"none", std::nullopt, {}},
      {"empty", "", {}},
      {"blank", " \n\t ", {}},
      {"empty document", "{\"version\":1,\"items\":[]}", {}},
      {"document with blanks around", "  {\"version\":1,\"items\":[\"a\",\"b\"]}\n", {"a", "b"}},
      {"document members other than two ignored", "{\"items\":[\"a\"],\"version\":1,\"note\":true}", {"a"}},
      {"round trip of encoded items", OfflineStoreCodec::encodeOutboxItems({"{\"x\":1}", "b"}), {"{\"x\":1}", "b"}},
      {"legacy list with an empty line", "first\n\nsecond", {"first", "second"}},
      {"legacy list with a final line feed", "first\nsecond\n", {"first", "second"}},
      {"bare JSON string as it stands", "\"abc\"", {"\"abc\""}},
      {"bare JSON number", "42", {"42"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(OfflineStoreCodec::decodeOutboxItems(c.text), c.items);
  }
}

TEST(OfflineStoreCodec, DecodingFailuresAreNeverRepaired) {
  struct Case {
    const char* label;
    std::string text;
    std::string failure;
  };
  const Case cases[] = {
      {"version 2", "{\"version\":2,\"items\":[]}", "format: Unsupported offline outbox version."},
      {"version as text", "{\"version\":\"1\",\"items\":[]}", "format: Unsupported offline outbox version."},
      {"no version", "{\"items\":[]}", "format: Unsupported offline outbox version."},
      {"JSON array", "[\"a\"]", "format: Offline outbox must be a JSON object."},
      {"items a string", "{\"version\":1,\"items\":\"a\"}", "format: Offline outbox items must be a list."},
      {"number among the items", "{\"version\":1,\"items\":[\"a\",3]}",
       "format: Offline outbox item must be a string."},
      {"blank item", "{\"version\":1,\"items\":[\"a\",\" \"]}",
       "argument item: Offline outbox item must be metadata only."},
      {"item with a line feed", "{\"version\":1,\"items\":[\"a\\nb\"]}",
       "argument item: Offline outbox item must be metadata only."},
      {"broken JSON object", "{\"version\":1,", "format: Offline outbox is not valid JSON."},
      {"broken JSON array", "[1,", "format: Offline outbox is not valid JSON."},
      {"newline list whose first line is a JSON object", "{\"n\":1}\n{\"n\":2}",
       "format: Offline outbox is not valid JSON."},
      {"duplicate member", "{\"version\":1,\"items\":[],\"version\":1}", "format: Offline outbox is not valid JSON."},
      {"legacy list with CR LF", "first\r\nsecond", "argument item: Offline outbox item must be metadata only."},
      {"legacy list with a line of spaces", "first\n   \nsecond",
       "argument item: Offline outbox item must be metadata only."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(failureOf([&] { OfflineStoreCodec::decodeOutboxItems(c.text); }), c.failure);
  }
}

TEST(OfflineStoreCodec, ItemUserId) {
  struct Case {
    std::string item;
    std::optional<std::string> userId;
  };
  const Case cases[] = {
      {"{\"userId\":\"u1\"}", "u1"},          {"{\"kind\":\"op\",\"userId\":\"  u1 \"}", "u1"},
      {"{\"userId\":\"   \"}", std::nullopt}, {"{\"userId\":7}", std::nullopt},
      {"{\"user\":\"u1\"}", std::nullopt},    {"[\"u1\"]", std::nullopt},
      {"not json at all", std::nullopt},      {"{\"userId\":\"u1\"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(OfflineStoreCodec::outboxItemUserId(c.item), c.userId);
  }
}

}  // namespace
}  // namespace zelvane
