#include "app/records/offline/offline_store_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/core/errors.h"
#include "app/core/json.h"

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

// The document as the JSON writer writes the tree {"version":1,"items":[...]}:
// the text every stored outbox has had, which the direct writer must keep.
std::string documentFromTree(const Items& items) {
  Json list = Json::array();
  for (const std::string& item : items) list.push_back(item);
  Json document = Json::object();
  document["version"] = 1;
  document["items"] = std::move(list);
  return writeJson(document);
}

// Items as an outbox holds them: operation items with nested JSON texts
// (escaped twice in the document), a metadata item, and texts with every
// kind of character the writer treats apart.
Items queueLikeItems() {
  return {
      R"({"version":2,"kind":"storeEncryptedPackage","operationId":"AAAAAAAAAAAAAAAAAAAAAA","ownerKeyEscrow":{"version":"z7pke1","blob_base64url":"MTExMTEx"},"base":{"kind":"absent"},"sent":true,"canonicalRequest":"{\"operation_id\":\"AAAAAAAAAAAAAAAAAAAAAA\",\"envelope\":{\"nonce_b64\":\"Wlpa+/==\"}}","userId":"6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f","packageRef":"ref-1","assetRef":"asset-1","packageMode":"DIRECT_BENEFICIARY"})",
      R"({"version":2,"kind":"deleteEncryptedPackage","operationId":"BBBBBBBBBBBBBBBBBBBBBB","parked":true,"base":{"kind":"package","package_id":"pkg-1"},"userId":"u","assetRef":"asset-2"})",
      R"({"kind":"encryptedPackageSyncMetadata","version":1,"userId":"u","observation":{"userId":"u","lastCompletedAt":null,"revision":3,"acquisitionStarted":true,"acquisitionComplete":false,"queueDrained":false},"projection":{"asset-1":{"packageRef":null,"packageId":"p"}}})",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e / \\ \"quoted\"",
      std::string("controls \t\b\f\x01\x1f\x7f end", 20),
      " spaces around ",
  };
}

TEST(OfflineStoreCodec, DocumentIsByteForByteTheJsonWritersText) {
  const Items items = queueLikeItems();
  EXPECT_EQ(OfflineStoreCodec::encodeOutboxItems(items), documentFromTree(items));
  for (std::size_t n = 0; n <= items.size(); ++n) {
    const Items prefix(items.begin(), items.begin() + static_cast<long>(n));
    EXPECT_EQ(OfflineStoreCodec::encodeOutboxItems(prefix), documentFromTree(prefix));
  }
}

TEST(OfflineStoreCodec, ADocumentWrittenFromThePreviousOneIsTheSameText) {
  // Random edits (replace, remove, insert, append) of a queue, each written
  // from the document before it: every text equals the one written afresh,
  // and so do the places of the items.
  std::mt19937 random(1234);
  const Items pool = queueLikeItems();
  Items items = pool;
  OutboxDocument document = OfflineStoreCodec::encodeOutboxDocument(items);
  for (int step = 0; step < 400; ++step) {
    const std::size_t size = items.size();
    const auto at = [&](std::size_t bound) { return static_cast<long>(random() % (bound + 1)); };
    const std::string fresh = pool[random() % pool.size()] + std::to_string(step);
    switch (random() % 4) {
      case 0:
        if (size > 0) items[random() % size] = fresh;
        break;
      case 1:
        if (size > 0) items.erase(items.begin() + static_cast<long>(random() % size));
        break;
      case 2:
        items.insert(items.begin() + at(size), fresh);
        break;
      default:
        items.push_back(fresh);
        break;
    }
    OutboxDocument next = OfflineStoreCodec::encodeOutboxDocument(items, &document);
    OutboxDocument afresh = OfflineStoreCodec::encodeOutboxDocument(items);
    ASSERT_EQ(next.text, documentFromTree(items)) << "step " << step;
    ASSERT_EQ(next.spans, afresh.spans) << "step " << step;
    // Measured before it is written: one buffer of exactly its length (the
    // library rounds only reservations below twice its in-place capacity up).
    if (next.text.size() >= 32) {
      ASSERT_EQ(next.text.capacity(), next.text.size()) << "step " << step;
      ASSERT_EQ(afresh.text.capacity(), afresh.text.size()) << "step " << step;
    }
    ASSERT_EQ(next.items, items);
    document = std::move(next);
  }
  // A previous document of a decoded text (no places known) is not copied from.
  OutboxDocument decoded{document.text, document.items, {}};
  items.push_back("appended");
  EXPECT_EQ(OfflineStoreCodec::encodeOutboxDocument(items, &decoded).text, documentFromTree(items));
}

TEST(OfflineStoreCodec, ASharedDocumentWrittenFromThePreviousOneIsTheSameText) {
  // The same random edits over shared items: an item kept is the very text
  // of the list before, or (one time in three) an equal copy of it, or a new
  // text that equals an item of the list before at another place. Matched by
  // identity, then by bytes, every text equals the one written afresh.
  std::mt19937 random(4321);
  const Items pool = queueLikeItems();
  auto items = std::make_shared<std::vector<SyncItem>>(shareSyncItems(pool));
  SharedOutboxDocument document = OfflineStoreCodec::encodeSharedOutboxDocument(items);
  for (int step = 0; step < 400; ++step) {
    auto next = std::make_shared<std::vector<SyncItem>>(*document.items);
    const std::size_t size = next->size();
    for (SyncItem& item : *next) {
      if (random() % 3 == 0) item = std::make_shared<const std::string>(*item);
    }
    const std::string fresh = pool[random() % pool.size()] + std::to_string(step % 7);
    switch (random() % 4) {
      case 0:
        if (size > 0) (*next)[random() % size] = std::make_shared<const std::string>(fresh);
        break;
      case 1:
        if (size > 0) next->erase(next->begin() + static_cast<long>(random() % size));
        break;
      case 2:
        next->insert(next->begin() + static_cast<long>(random() % (size + 1)),
                     size > 0 ? std::make_shared<const std::string>(*(*next)[random() % size])
                              : std::make_shared<const std::string>(fresh));
        break;
      default:
        next->push_back(std::make_shared<const std::string>(fresh));
        break;
    }
    const Items texts = syncItemTexts(*next);
    SharedOutboxDocument written = OfflineStoreCodec::encodeSharedOutboxDocument(next, &document);
    ASSERT_EQ(written.text, documentFromTree(texts)) << "step " << step;
    ASSERT_EQ(written.spans, OfflineStoreCodec::encodeOutboxDocument(texts).spans) << "step " << step;
    ASSERT_EQ(written.items, next);
    // What it says it keeps of the text before is kept, and is all of the
    // copied items with the header and the end.
    ASSERT_TRUE(written.keptOfPrevious.has_value());
    const auto [prefix, suffix] = *written.keptOfPrevious;
    ASSERT_LE(prefix + suffix, std::min(written.text.size(), document.text.size())) << "step " << step;
    ASSERT_EQ(written.text.substr(0, prefix), document.text.substr(0, prefix)) << "step " << step;
    ASSERT_EQ(written.text.substr(written.text.size() - suffix), document.text.substr(document.text.size() - suffix))
        << "step " << step;
    std::size_t copiedPrefix = 0;
    while (copiedPrefix < std::min(next->size(), document.items->size()) &&
           sameSyncItem((*next)[copiedPrefix], (*document.items)[copiedPrefix])) {
      ++copiedPrefix;
    }
    ASSERT_EQ(prefix, copiedPrefix > 0 ? written.spans[copiedPrefix - 1].second
                                       : std::string("{\"version\":1,\"items\":[").size())
        << "step " << step;
    document = std::move(written);
  }
  EXPECT_FALSE(OfflineStoreCodec::encodeSharedOutboxDocument(document.items).keptOfPrevious.has_value());
}

TEST(OfflineStoreCodec, SharedItemsAreTheSameWhenTheyAreOneTextOrHoldEqualBytes) {
  const SyncItem a = std::make_shared<const std::string>("{\"n\":1}");
  const SyncItem copy = std::make_shared<const std::string>(*a);
  const SyncItem b = std::make_shared<const std::string>("{\"n\":2}");
  EXPECT_TRUE(sameSyncItem(a, a));
  EXPECT_TRUE(sameSyncItem(a, copy));
  EXPECT_FALSE(sameSyncItem(a, b));
  EXPECT_TRUE(sameSyncItems({a, b}, {copy, b}));
  EXPECT_FALSE(sameSyncItems({a, b}, {b, a}));
  EXPECT_FALSE(sameSyncItems({a}, {a, b}));
  EXPECT_EQ(syncItemTexts(shareSyncItems({"x", "y"})), (Items{"x", "y"}));
}

TEST(OfflineStoreCodec, AnItemThatIsNotUtf8FailsWithOurFormatError) {
  // The JSON writer's own exception (type_error 316) never reaches the caller.
  const Items bad[] = {{"{\"n\":\"\xff\"}"}, {"ok", "caf\xc3"}, {"\xed\xa0\x80 surrogate"}};
  for (const Items& items : bad) {
    SCOPED_TRACE(testing::PrintToString(items));
    EXPECT_EQ(failureOf([&] { OfflineStoreCodec::encodeOutboxItems(items); }),
              "format: Offline outbox item must be UTF-8 text.");
  }
  // The item check comes first: a later item that is not metadata only is
  // reported before an earlier one that is not UTF-8.
  EXPECT_EQ(failureOf([&] {
              OfflineStoreCodec::encodeOutboxItems({"\xff", "a\nb"});
            }),
            "argument item: Offline outbox item must be metadata only.");
}

TEST(OfflineStoreCodec, EncodingRefusesItemsThatAreNotMetadataOnly) {
  const Items bad[] = {{"ok", "line\nbreak"},  {"carriage\rreturn"}, {""}, {"ok", "  \t "}, {"\xc2\xa0"},
                       {" \xe3\x80\x80\x0b "}, {"\xe2\x80\xa8\x0c"}};
  for (const Items& items : bad) {
    SCOPED_TRACE(testing::PrintToString(items));
    EXPECT_EQ(failureOf([&] { OfflineStoreCodec::encodeOutboxItems(items); }),
              "argument item: Offline outbox item must be metadata only.");
  }
  // Characters that are not white space make an item, even alone.
  for (const char* good : {"\x1f", "\x7f", " \xe2\x80\x8b ", "\t{"}) {
    SCOPED_TRACE(testing::PrintToString(good));
    EXPECT_EQ(failureOf([&] { OfflineStoreCodec::encodeOutboxItems({std::string(good)}); }), "ok");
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
