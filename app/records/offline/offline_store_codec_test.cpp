/*
 * Holds the outbox codec to exact texts, since stored outboxes must stay readable and unchanged in
 * form. The expected version 1 text comes from the JSON writer, and a document built by copying
 * from an earlier one must equal both that text and one encoded without a predecessor. Two seeded
 * random runs pass each document on as the source of the next, so a wrongly recorded place has
 * later steps to show itself in. Failure tables share one helper that turns an exception into
 * text. The segment tests cover the version 2 document and the plan that moves items between the
 * inline parts and the segments.
 */
#include "app/records/offline/offline_store_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/core/errors.h"
#include "app/core/json.h"

namespace zelvane {
namespace {

using Items = std::vector<std::string>;

// Gives the outcome of the action as one text, so that a table row states the kind of exception,
// the argument's name and the message together: a blank item gives "argument item: Offline outbox
// item must be metadata only.". An exception that is neither of the two kinds passes through and
// fails the calling test.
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
  // The comparison depends on a Json object that keeps its members in the order they were set.
  // Sorted by name, "items" would come before "version" and no text here would match.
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
  // The length 20 given for the control character item counts the closing zero of its 19-character
  // literal, so the item ends in a NUL, which JSON text can hold only as an escape. The last item
  // shows that blanks around a text are stored untouched: trimming serves the blank check, not the
  // stored form.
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
  // The prefixes include the empty list, a single item without a comma, and each item of the pool
  // once in last place, directly before the closing bracket.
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
  // With a fixed seed the generator gives the same sequence in each run, so the step number in a
  // failure message leads back to the same edit.
  const Items pool = queueLikeItems();
  Items items = pool;
  OutboxDocument document = OfflineStoreCodec::encodeOutboxDocument(items);
  for (int step = 0; step < 400; ++step) {
    const std::size_t size = items.size();
    // The bound itself is a possible result, so an insertion can also land behind the last item.
    const auto at = [&](std::size_t bound) { return static_cast<long>(random() % (bound + 1)); };
    // The step number makes the text differ from those already in the list, so a replaced item is
    // a real change. It also leaves the JSON items invalid as JSON, which the encoder accepts: an
    // item only has to be non-blank UTF-8 text on one line.
    const std::string fresh = pool[random() % pool.size()] + std::to_string(step);
    switch (random() % 4) {
      // Without the size check an empty list would lead to a remainder by zero. The step then
      // changes nothing, and the document is written again from an equal one.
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
    // The next step copies from this document, so its recorded places are put to use and not only
    // compared. The move comes last because the checks above still read it.
    document = std::move(next);
  }
  // A previous document of a decoded text (no places known) is not copied from.
  OutboxDocument decoded{document.text, document.items, {}};
  // The items before the new one all equal those of the decoded document, so the empty list of
  // places is the only thing that keeps the encoder from copying here.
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
    // Copies the list but shares its texts. The edits need a list of their own because the
    // document holds the previous list itself, and changing that would put its items out of step
    // with its text and places.
    auto next = std::make_shared<std::vector<SyncItem>>(*document.items);
    const std::size_t size = next->size();
    for (SyncItem& item : *next) {
      // The copy has equal bytes at another address, so the match by identity fails and the match
      // by bytes has to find it.
      if (random() % 3 == 0) item = std::make_shared<const std::string>(*item);
    }
    // Only seven suffixes are in use, so over 400 steps the same text comes back and can equal an
    // item already in the list.
    const std::string fresh = pool[random() % pool.size()] + std::to_string(step % 7);
    switch (random() % 4) {
      case 0:
        if (size > 0) (*next)[random() % size] = std::make_shared<const std::string>(fresh);
        break;
      case 1:
        if (size > 0) next->erase(next->begin() + static_cast<long>(random() % size));
        break;
      case 2:
        // A duplicated item can match from both ends. When [a, b] becomes [a, a, b], one item
        // matches from the start and two from the end, although the previous list has only two
        // items: its a would be claimed twice. The encoder has to stop the second match where the
        // first one ended. The text to copy is read before the insertion shifts the list.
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
    // Compares the pointers: the document holds the very list it was given, not a copy of it.
    ASSERT_EQ(written.items, next);
    // What it says it keeps of the text before is kept, and is at least all
    // of the copied items with the header and the end: it reaches to the
    // first byte that differs at the start, and then at the end.
    ASSERT_TRUE(written.keptOfPrevious.has_value());
    const auto [prefix, suffix] = *written.keptOfPrevious;
    // Both parts must fit into the shorter text without overlapping. A caller that puts the new
    // text together from the kept ends and the bytes between them would otherwise count some bytes
    // twice.
    ASSERT_LE(prefix + suffix, std::min(written.text.size(), document.text.size())) << "step " << step;
    ASSERT_EQ(written.text.substr(0, prefix), document.text.substr(0, prefix)) << "step " << step;
    // With a suffix of 0 both substr calls start at the end of their text, which is allowed and
    // gives an empty string.
    ASSERT_EQ(written.text.substr(written.text.size() - suffix), document.text.substr(document.text.size() - suffix))
        << "step " << step;
    std::size_t copiedPrefix = 0;
    while (copiedPrefix < std::min(next->size(), document.items->size()) &&
           sameSyncItem((*next)[copiedPrefix], (*document.items)[copiedPrefix])) {
      ++copiedPrefix;
    }
    // The end of a span is one past the closing quote, so it is also the number of bytes up to
    // there. When no leading item is kept, the 22 bytes of {"version":1,"items":[ are still common
    // to both texts.
    ASSERT_GE(prefix, copiedPrefix > 0 ? written.spans[copiedPrefix - 1].second
                                       : std::string("{\"version\":1,\"items\":[").size())
        << "step " << step;
    // When the two parts use up the shorter text there is no differing byte left to look at. For
    // two identical texts the parts add up to the full length, and the index taken from the end
    // could fall below zero. In all other cases the bytes next to both parts must differ, which
    // shows that neither part stopped early.
    if (prefix + suffix < std::min(written.text.size(), document.text.size())) {
      ASSERT_NE(written.text[prefix], document.text[prefix]) << "step " << step;
      ASSERT_NE(written.text[written.text.size() - suffix - 1], document.text[document.text.size() - suffix - 1])
          << "step " << step;
    }
    document = std::move(written);
  }
  EXPECT_FALSE(OfflineStoreCodec::encodeSharedOutboxDocument(document.items).keptOfPrevious.has_value());
}

// One item replaced in its place by a version of itself keeps the escaped
// bytes it shares with the one before at its start and at its end; the
// parts meet at character boundaries, also where the two versions differ
// inside a multi-byte character, beside an escape, or at either end.
TEST(OfflineStoreCodec, AnItemReplacedByAVersionOfItselfIsTheJsonWritersText) {
  // Mixes a two-byte character, quotes, a backslash, control characters and a four-byte character,
  // so that raw and escaped lengths differ and a position in the item is not the same position in
  // the document.
  const std::string body = "caf\xc3\xa9 \"q\" \\ \t\x01 \xf0\x9d\x84\x9e" + std::string(300, 'x');
  struct Case {
    std::string name;
    std::string before;
    std::string after;
  };
  // Several rows share bytes that do not end at a character: é and è have the same first byte, and
  // the escapes of a quote and of a backslash both begin with a backslash. Cutting there would
  // join halves of two characters. In "grown at the end" the old body matches both the start and
  // the end of the new item, so the two matches together may take no more than one body from the
  // old text.
  const Case cases[] = {
      {"a member inserted near the start", R"({"a":1,)" + body + "}", R"({"a":1,"sent":true,)" + body + "}"},
      {"inside a two-byte character", "\xc3\xa9" + body, "\xc3\xa8" + body},
      {"inside a four-byte character", body + "\xf0\x9d\x84\x9e", body + "\xf0\x9d\x84\x9f"},
      {"beside an escaped quote", body + "\"" + body, body + "\\" + body},
      {"a control character replaced", body + "\x02" + body, body + "\x1f" + body},
      {"at the very start", "A" + body, "B" + body},
      {"at the very end", body + "A", body + "BC"},
      {"grown at the end", body, body + body},
      {"shrunk to its start", body + body, body},
      {"the same bytes", body, body},
      {"nothing in common", "first", "second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Items before = {"head", c.before, "tail"};
    const Items after = {"head", c.after, "tail"};
    auto beforeItems = std::make_shared<std::vector<SyncItem>>(shareSyncItems(before));
    const SharedOutboxDocument previous = OfflineStoreCodec::encodeSharedOutboxDocument(beforeItems);
    // The first and last items are the same texts as before and match by identity. That leaves the
    // replaced item in the middle as the one to be compared inside.
    auto afterItems = std::make_shared<std::vector<SyncItem>>(
        std::vector<SyncItem>{(*beforeItems)[0], std::make_shared<const std::string>(c.after), (*beforeItems)[2]});
    const SharedOutboxDocument written = OfflineStoreCodec::encodeSharedOutboxDocument(afterItems, &previous);
    EXPECT_EQ(written.text, documentFromTree(after));
    EXPECT_EQ(written.spans, OfflineStoreCodec::encodeOutboxDocument(after).spans);
    // No length check is needed before this comparison: even the shortest text, with "second" in
    // the middle, has 22 + 6 + 1 + 8 + 1 + 6 + 2 = 46 bytes and so is above the 32 where
    // reservations may be rounded up.
    EXPECT_EQ(written.text.capacity(), written.text.size());
  }
  // The replaced item is still checked as a whole.
  auto items = std::make_shared<std::vector<SyncItem>>(shareSyncItems({"head", body}));
  const SharedOutboxDocument previous = OfflineStoreCodec::encodeSharedOutboxDocument(items);
  // Both texts repeat the checked item in full and add one bad byte, so a check that trusted the
  // shared part and skipped the rest would miss it. The first fails as a format error and the
  // second as an argument error, hence the wider type below.
  for (const std::string& bad : {body + "\xff", body + "\n"}) {
    auto next = std::make_shared<std::vector<SyncItem>>(
        std::vector<SyncItem>{(*items)[0], std::make_shared<const std::string>(bad)});
    EXPECT_THROW(OfflineStoreCodec::encodeSharedOutboxDocument(next, &previous), ZelvaneException);
  }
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
  // One list is the start of the other, so comparing the shared positions alone would call them
  // the same: the lengths count too.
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
  // Blank is meant in the Unicode sense: a no-break space (C2 A0), an ideographic space (E3 80 80)
  // and a line separator (E2 80 A8) are trimmed like a tab, so items made of these alone are
  // refused.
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
  // Only a leading "{" or "[" makes a text a document, so "abc" with its quotes and 42 are legacy
  // lines and are kept as written, not parsed. A version 1 document may have its members in
  // another order and carry extra ones, unlike the version 2 document, which is held to an exact
  // set of members.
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
  // The legacy rows follow from splitting at line feeds alone: "first\r\nsecond" leaves "first\r",
  // whose carriage return is refused, and a line of spaces is not empty, so it is checked and not
  // dropped. A list whose first line is a JSON object begins with "{" and is therefore read as one
  // document, where the second line is an error. A repeated member is refused too, so neither of
  // its values silently wins.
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
  // The user id is trimmed, so "  u1 " gives "u1". Text that is not JSON, or is cut off before its
  // closing brace, gives none and no exception, because an outbox item may be any line of text.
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

// ---- segmented outboxes ------------------------------------------------------

std::vector<SyncItem> numberedItems(int count) {
  // All texts are different, so an item matches only itself and the expected plans do not hang on
  // chance duplicates.
  Items texts;
  for (int i = 0; i < count; ++i) texts.push_back("op-" + std::to_string(i));
  return shareSyncItems(std::move(texts));
}

TEST(OfflineStoreCodecSegments, WritesAndReadsTheSegmentedDocumentInItsExactForm) {
  // The numbers obey the rules the reader enforces: 3, 5 and the dropped 4 are all below the next
  // number 6, and none occurs twice. The order of the segments is that of their items in the
  // outbox.
  const std::string text = OfflineStoreCodec::encodeSegmentedOutbox(shareSyncItems({"a"}), {{3, 16}, {5, 2}},
                                                                    shareSyncItems({"b", "c\"d"}), 6, {4});
  EXPECT_EQ(text, R"({"version":2,"head":["a"],"segments":[{"number":3,"count":16},{"number":5,"count":2}],)"
                  R"("tail":["b","c\"d"],"next":6,"dropped":[4]})");
  std::optional<SegmentedOutboxText> read = OfflineStoreCodec::decodeSegmentedOutbox(text);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->head, Items{"a"});
  EXPECT_EQ(read->segments, (std::vector<OutboxSegment>{{3, 16}, {5, 2}}));
  EXPECT_EQ(read->tail, (Items{"b", "c\"d"}));
  EXPECT_EQ(read->next, 6u);
  EXPECT_EQ(read->dropped, std::vector<std::uint64_t>{4});
  EXPECT_EQ(OfflineStoreCodec::outboxSegmentKey("zelvane.user.u.syncOutbox", 12),
            "zelvane.user.u.syncOutbox.segment.12");
  // A segment is the version 1 document of its items.
  EXPECT_EQ(OfflineStoreCodec::encodeSharedItems(shareSyncItems({"x", "y"})), R"({"version":1,"items":["x","y"]})");
}

TEST(OfflineStoreCodecSegments, OtherTextsAreNotSegmented) {
  // Version 3 gives none here and not a failure. Passed on to decodeOutboxItems, it is refused
  // there as an unsupported version.
  for (const std::string& text : {std::string(R"({"version":1,"items":["a"]})"), std::string("a\nb"), std::string(""),
                                  std::string(R"({"version":3,"items":[]})"), std::string("[1]")}) {
    EXPECT_FALSE(OfflineStoreCodec::decodeSegmentedOutbox(text).has_value()) << text;
  }
}

TEST(OfflineStoreCodecSegments, RefusesAMalformedSegmentedDocument) {
  const std::string bad = "format: Invalid segmented offline outbox.";
  struct Case {
    std::string name;
    std::string text;
    std::string failure;
  };
  // The number rules protect stored segments. If "next" were 1 while segment 1 is named, the next
  // new segment would be written over a text still in use; if a number were both named and
  // dropped, the cleanup would remove items the document still needs. Bad items keep the messages
  // of the version 1 document, so the two forms fail alike on them.
  const std::vector<Case> cases = {
      {"missing member", R"({"version":2,"head":[],"segments":[],"tail":[],"next":0})", bad},
      {"extra member", R"({"version":2,"head":[],"segments":[],"tail":[],"next":0,"dropped":[],"x":1})", bad},
      {"empty segment",
       R"({"version":2,"head":[],"segments":[{"number":0,"count":0}],"tail":[],"next":1,"dropped":[]})", bad},
      {"number not below next",
       R"({"version":2,"head":[],"segments":[{"number":1,"count":2}],"tail":[],"next":1,"dropped":[]})", bad},
      {"number named twice",
       R"({"version":2,"head":[],"segments":[{"number":0,"count":2},{"number":0,"count":1}],"tail":[],"next":1,"dropped":[]})",
       bad},
      {"named and dropped",
       R"({"version":2,"head":[],"segments":[{"number":0,"count":2}],"tail":[],"next":1,"dropped":[0]})", bad},
      {"negative next", R"({"version":2,"head":[],"segments":[],"tail":[],"next":-1,"dropped":[]})", bad},
      {"segment with more members",
       R"({"version":2,"head":[],"segments":[{"number":0,"count":2,"x":1}],"tail":[],"next":1,"dropped":[]})", bad},
      {"head not a list", R"({"version":2,"head":"a","segments":[],"tail":[],"next":0,"dropped":[]})", bad},
      {"item not a string", R"({"version":2,"head":[1],"segments":[],"tail":[],"next":0,"dropped":[]})",
       "format: Offline outbox item must be a string."},
      {"item not metadata", R"({"version":2,"head":[],"segments":[],"tail":[" "],"next":0,"dropped":[]})",
       "argument item: Offline outbox item must be metadata only."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failureOf([&c] { OfflineStoreCodec::decodeSegmentedOutbox(c.text); }), c.failure) << c.name;
  }
}

TEST(OfflineStoreCodecSegments, PlansEachChangeToTouchOnlyWhatChanged) {
  struct Case {
    std::string name;
    int before;                          // items op-0… before
    std::optional<OutboxLayout> layout;  // their layout (none: one document)
    // Takes the list by value but shares its texts, so the items a change leaves alone are still
    // the same texts as before.
    std::function<std::vector<SyncItem>(std::vector<SyncItem>)> change;
    std::size_t head;
    std::vector<OutboxSegment> segments;
    std::vector<std::pair<OutboxSegment, std::size_t>> written;  // new segments and their first item
    std::size_t tailBegin;
    std::uint64_t next;
    std::vector<std::uint64_t> dropped;
  };
  // The list must not be empty. At 30 items the result is 31, still below 2 × 16, and stays one
  // document; at 31 it is 32, so items 0 to 15 become segment 0 and 16 stay inline. With 47 items
  // and one segment the tail grows from 31 to 32, and its first 16, from index 16, become segment
  // 1.
  auto insertBeforeLast = [](std::vector<SyncItem> items) {
    items.insert(items.end() - 1, std::make_shared<const std::string>("new"));
    return items;
  };
  // With 48 items in two segments and a tail, the first segment loses an item and its other 15
  // become the inline head. Segment 1 is kept and now covers items 15 to 30, so the tail begins at
  // 31. No segment is written; number 0 is only dropped.
  auto removeFirst = [](std::vector<SyncItem> items) {
    items.erase(items.begin());
    return items;
  };
  // Index 20 lies in the second segment, items 16 to 31. The changed run stands between two kept
  // segments, where the document has no inline place, so all 16 items go to a new segment. It
  // takes number 3 but the place of number 1, which gives the order 0, 3, 2.
  auto replaceItem20 = [](std::vector<SyncItem> items) {
    items[20] = std::make_shared<const std::string>("changed");
    return items;
  };
  auto keep = [](std::vector<SyncItem> items) { return items; };
  // No segment is left, but number 0 must still be named as dropped. The plan is therefore not
  // whole, and a version 2 document records the number until the segment is removed. "next" stays
  // 1, so the number is not used again.
  auto removeAll = [](std::vector<SyncItem>) { return std::vector<SyncItem>{}; };
  // The last flag decides what becomes of an earlier dropped list. If this process removed those
  // segments, the next plan leaves them out; if not, they are carried over, because that list is
  // the record of which keys are still to be deleted.
  auto layout = [](std::size_t head, std::vector<OutboxSegment> segments, std::uint64_t next,
                   std::vector<std::uint64_t> dropped = {}, bool removed = true) {
    return OutboxLayout{head, std::move(segments), next, std::move(dropped), removed};
  };
  // After the change, each row gives the expected head, segments, new segments, start of the tail,
  // next number and dropped numbers. In the new segments {{1, 16}, 16} reads as number 1 holding
  // 16 items, the first at index 16. "next" rises by one for each new segment and otherwise stays,
  // even at 9 with a single segment left.
  const std::vector<Case> cases = {
      {"a short list stays one document", 30, std::nullopt, insertBeforeLast, 0, {}, {}, 0, 0, {}},
      {"a document of twice a segment is cut",
       31,
       std::nullopt,
       insertBeforeLast,
       0,
       {{0, 16}},
       {{{0, 16}, 0}},
       16,
       1,
       {}},
      {"an enqueue writes no segment", 32, layout(0, {{0, 16}}, 1), insertBeforeLast, 0, {{0, 16}}, {}, 16, 1, {}},
      {"an enqueue that fills the tail cuts one",
       47,
       layout(0, {{0, 16}}, 1),
       insertBeforeLast,
       0,
       {{0, 16}, {1, 16}},
       {{{1, 16}, 16}},
       32,
       2,
       {}},
      {"a flush step takes the first segment inline",
       48,
       layout(0, {{0, 16}, {1, 16}}, 2),
       removeFirst,
       15,
       {{1, 16}},
       {},
       31,
       2,
       {0}},
      {"a flush step in the head keeps every segment",
       40,
       layout(8, {{4, 16}}, 5),
       removeFirst,
       7,
       {{4, 16}},
       {},
       23,
       5,
       {}},
      {"a change inside a segment rewrites that one",
       64,
       layout(0, {{0, 16}, {1, 16}, {2, 16}}, 3),
       replaceItem20,
       0,
       {{0, 16}, {3, 16}, {2, 16}},
       {{{3, 16}, 16}},
       48,
       4,
       {1}},
      {"segments left undeleted by a dead writer are dropped again",
       32,
       layout(0, {{0, 16}}, 9, {7, 8}, false),
       keep,
       0,
       {{0, 16}},
       {},
       16,
       9,
       {7, 8}},
      {"segments this process removed are not",
       32,
       layout(0, {{0, 16}}, 9, {7, 8}, true),
       keep,
       0,
       {{0, 16}},
       {},
       16,
       9,
       {}},
      {"an emptied outbox drops its segments", 40, layout(0, {{0, 16}}, 1), removeAll, 0, {}, {}, 0, 1, {0}},
  };
  for (const Case& c : cases) {
    const std::vector<SyncItem> before = numberedItems(c.before);
    const std::vector<SyncItem> after = c.change(before);
    const OutboxPlan plan = OfflineStoreCodec::planOutbox(before, c.layout, after);
    EXPECT_EQ(plan.layout.head, c.head) << c.name;
    EXPECT_EQ(plan.layout.segments, c.segments) << c.name;
    std::vector<std::pair<OutboxSegment, std::size_t>> written;
    // NewSegment has no equality operator, so each one is turned into a pair that can be compared
    // with the table.
    for (const OutboxPlan::NewSegment& segment : plan.written) written.emplace_back(segment.segment, segment.first);
    EXPECT_EQ(written, c.written) << c.name;
    EXPECT_EQ(plan.tailBegin, c.tailBegin) << c.name;
    EXPECT_EQ(plan.layout.next, c.next) << c.name;
    EXPECT_EQ(plan.layout.dropped, c.dropped) << c.name;
    EXPECT_EQ(plan.whole(), c.segments.empty() && c.dropped.empty()) << c.name;
    // The parts cover the new list exactly.
    std::size_t covered = plan.layout.head;
    for (const OutboxSegment& segment : plan.layout.segments) covered += segment.count;
    // For the first flush step 15 inline items and a segment of 16 give 31, where the tail begins;
    // the rest of the list belongs to it. For a list kept as one document both sides are 0 and all
    // of it is tail.
    EXPECT_EQ(covered, plan.tailBegin) << c.name;
  }
}

}  // namespace
}  // namespace zelvane
