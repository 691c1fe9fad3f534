// The outbox of one account (an ordered list of item texts) as the texts the
// offline store keeps, and back. A short outbox is one versioned JSON document
// ({"version":1,"items":[…]}, the form older builds wrote, which is read as
// well as their newline-separated list). A long one is segmented: its items
// sit in sealed segments of a few items each, under keys of their own, and
// the outbox key holds the version 2 document that names them, with the
// items before and after them inline. A change then writes only the inline
// items, the list of segment numbers and the segments it touched, not the
// whole queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/records/offline/opaque_vault_payload.h"

namespace zelvane {

// An encoded outbox document with the place of each item's string in it, so
// that the next document, which shares most items with it, copies their
// escaped form instead of writing it again.
struct OutboxDocument {
  std::string text;
  std::vector<std::string> items;
  // [begin, end) of each item's quoted string in `text`; empty when the text
  // was not written here (then nothing is copied from it).
  std::vector<std::pair<std::size_t, std::size_t>> spans;
};

// One outbox item as a shared, immutable text: a list built from another
// one shares the texts of the items it keeps (an operation hands out its own
// storage item), so two items are known equal when they are the very same
// text, and only items that are not are compared byte for byte.
using SyncItem = std::shared_ptr<const std::string>;

// Whether both hold the same text: the same pointer, or equal bytes.
inline bool sameSyncItem(const SyncItem& first, const SyncItem& second) { return first == second || *first == *second; }
// The same texts at the same positions.
bool sameSyncItems(const std::vector<SyncItem>& first, const std::vector<SyncItem>& second);
// Each text as an item of its own.
std::vector<SyncItem> shareSyncItems(std::vector<std::string> texts);
// The texts of the items, copied.
std::vector<std::string> syncItemTexts(const std::vector<SyncItem>& items);

// One sealed segment of a segmented outbox: the number in its key and how
// many items it holds. A segment's text is never rewritten while a document
// names it; a change of its items goes to a new segment.
struct OutboxSegment {
  std::uint64_t number = 0;
  std::size_t count = 0;
  bool operator==(const OutboxSegment&) const = default;
};

// Where the items of a segmented outbox are: `head` items inline, then the
// segments in order, then the rest inline. `next` is the number of the next
// new segment; `dropped` the segments the last write stopped naming, which
// it removes once the new document stands (a number there may be gone).
struct OutboxLayout {
  std::size_t head = 0;
  std::vector<OutboxSegment> segments;
  std::uint64_t next = 0;
  std::vector<std::uint64_t> dropped;
  // This process removed the dropped segments after writing the document.
  bool droppedRemoved = false;
};

// The version 2 document as read: the inline items and the layout.
struct SegmentedOutboxText {
  std::vector<std::string> head;
  std::vector<OutboxSegment> segments;
  std::vector<std::string> tail;
  std::uint64_t next = 0;
  std::vector<std::uint64_t> dropped;
};

// How a new list of items is laid out against the layout of the list before:
// the segments whose items stand unchanged at the start or the end are kept,
// the others dropped, and the new segments to write are given by their
// number and the index of their first item in the new list.
struct OutboxPlan {
  OutboxLayout layout;
  struct NewSegment {
    OutboxSegment segment;
    std::size_t first = 0;
  };
  std::vector<NewSegment> written;
  // The first item after the last segment (the start of the inline tail).
  std::size_t tailBegin = 0;
  // Nothing is segmented: the list is written as one version 1 document.
  bool whole() const { return layout.segments.empty() && layout.dropped.empty(); }
};

// The same document over a shared, immutable list of shared items: what the
// offline store keeps of the outbox it last read or wrote, and hands out as
// it is.
struct SharedOutboxDocument {
  std::string text;
  std::shared_ptr<const std::vector<SyncItem>> items;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // When written from a previous document: how many bytes the text keeps of
  // the previous text at its start and at its end (they do not overlap).
  std::optional<std::pair<std::size_t, std::size_t>> keptOfPrevious;
  // For a segmented outbox (`text` is then its version 2 document): where
  // the items are; spans and keptOfPrevious are then empty.
  std::optional<OutboxLayout> layout;
};

// Items a segment holds: a change rewrites at most this many items of a
// segment, and an outbox of fewer than twice as many is one document.
inline constexpr std::size_t kOutboxSegmentItems = 16;

class OfflineStoreCodec {
 public:
  OfflineStoreCodec() = delete;

  // {"version":1,"items":[…]} in compact form, byte for byte what the JSON
  // writer gives. Every item is checked first, in order; the first bad one
  // fails the call with the item ArgumentError. An item that is not UTF-8
  // then fails it with FormatException "Offline outbox item must be UTF-8
  // text.".
  static std::string encodeOutboxItems(const std::vector<std::string>& items);
  // The same text, with the places of the items; the items equal to those at
  // the start or the end of `previous` are copied from its text (they were
  // checked when it was written).
  static OutboxDocument encodeOutboxDocument(std::vector<std::string> items, const OutboxDocument* previous = nullptr);
  // The same over shared lists; `items` and each of them must not be null.
  // An item is matched with the previous one at its place by identity
  // first, by its bytes only when the two are different texts.
  static SharedOutboxDocument encodeSharedOutboxDocument(std::shared_ptr<const std::vector<SyncItem>> items,
                                                         const SharedOutboxDocument* previous = nullptr);

  // The items in stored order; empty for none or a blank text. A text that
  // begins with "{" or "[" (after trimming) must be a valid document, else a
  // FormatException: not JSON, "Offline outbox must be a JSON object.",
  // "Unsupported offline outbox version.", "Offline outbox items must be a
  // list.", "Offline outbox item must be a string.". Any other text is a legacy
  // list, one item per line feed, empty lines dropped. Every item is checked
  // (ArgumentError "Offline outbox item must be metadata only.").
  static std::vector<std::string> decodeOutboxItems(const std::optional<std::string>& text);

  // The version 2 document of a segmented outbox; none for any other text
  // (a version 1 document or a legacy list, read by decodeOutboxItems). A
  // version 2 document that is not exactly {"version":2,"head":[…],
  // "segments":[{"number":n,"count":c},…],"tail":[…],"next":n,"dropped":[n,…]}
  // (counts ≥ 1, numbers below "next", no number twice) fails with
  // FormatException "Invalid segmented offline outbox."; items are checked
  // as in a version 1 document.
  static std::optional<SegmentedOutboxText> decodeSegmentedOutbox(std::string_view text);
  // That document, compact, in this member order; items are checked as by
  // encodeOutboxItems.
  static std::string encodeSegmentedOutbox(const std::vector<SyncItem>& head,
                                           const std::vector<OutboxSegment>& segments,
                                           const std::vector<SyncItem>& tail, std::uint64_t next,
                                           const std::vector<std::uint64_t>& dropped);
  // A segment's text: the version 1 document of its items.
  static std::string encodeSharedItems(const std::vector<SyncItem>& items);
  // The key of a segment of the outbox stored under `outboxKey`.
  static std::string outboxSegmentKey(std::string_view outboxKey, std::uint64_t number);
  // What every segment key of that outbox begins with.
  static std::string outboxSegmentKeyPrefix(std::string_view outboxKey);
  // The layout of `items`, which replace `previous` (laid out by `layout`,
  // or one document when none is given): see OutboxPlan. The inline parts
  // stay below 2 × kOutboxSegmentItems items; longer ones are cut into new
  // segments, and so is any changed run between kept segments.
  static OutboxPlan planOutbox(const std::vector<SyncItem>& previous, const std::optional<OutboxLayout>& layout,
                               const std::vector<SyncItem>& items);

  // The trimmed "userId" of an item that is a JSON object with a non-blank
  // string there; none for any other item, also one that is not JSON.
  static std::optional<std::string> outboxItemUserId(std::string_view item);

  // The draft's storage text, read by OpaqueVaultPayload::fromStorageJson.
  static OpaqueVaultPayload decodeDraft(std::string_view text);

 private:
  // The item when it is not blank after trimming and holds no line feed or
  // carriage return; else ArgumentError("item", "Offline outbox item must be
  // metadata only.", item).
  static const std::string& validateOutboxItem(const std::string& item);
  static bool looksLikeJson(std::string_view text);
  using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
  // The document text of `items` and the places of their strings; items
  // shared with the start and the end of the previous document (its text,
  // items and spans; none when `previousText` is null) are copied from it.
  template <typename Item>
  static std::string encodeDocumentText(const std::vector<Item>& items, const std::string* previousText,
                                        const std::vector<Item>* previousItems, const Spans* previousSpans,
                                        Spans& spans, std::pair<std::size_t, std::size_t>* kept = nullptr);
  // The versioned document form. Its format errors are the caller's to judge;
  // the item check's ArgumentError always reaches the caller.
  static std::vector<std::string> decodeDocument(std::string_view trimmed);
};

}  // namespace zelvane
