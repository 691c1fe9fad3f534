// The outbox of one account (an ordered list of item texts) as the single
// text the offline store keeps, and back. Reads the current versioned JSON
// document and the older newline-separated list; writes only the document.
#pragma once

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

// The same document over a shared, immutable list of items: what the offline
// store keeps of the outbox it last read or wrote, and hands out as it is.
struct SharedOutboxDocument {
  std::string text;
  std::shared_ptr<const std::vector<std::string>> items;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
};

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
  // The same over shared lists; `items` must not be null.
  static SharedOutboxDocument encodeSharedOutboxDocument(std::shared_ptr<const std::vector<std::string>> items,
                                                         const SharedOutboxDocument* previous = nullptr);

  // The items in stored order; empty for none or a blank text. A text that
  // begins with "{" or "[" (after trimming) must be a valid document, else a
  // FormatException: not JSON, "Offline outbox must be a JSON object.",
  // "Unsupported offline outbox version.", "Offline outbox items must be a
  // list.", "Offline outbox item must be a string.". Any other text is a legacy
  // list, one item per line feed, empty lines dropped. Every item is checked
  // (ArgumentError "Offline outbox item must be metadata only.").
  static std::vector<std::string> decodeOutboxItems(const std::optional<std::string>& text);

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
  static std::string encodeDocumentText(const std::vector<std::string>& items, const std::string* previousText,
                                        const std::vector<std::string>* previousItems, const Spans* previousSpans,
                                        Spans& spans);
  // The versioned document form. Its format errors are the caller's to judge;
  // the item check's ArgumentError always reaches the caller.
  static std::vector<std::string> decodeDocument(std::string_view trimmed);
};

}  // namespace zelvane
