// The outbox of one account (an ordered list of item texts) as the single
// text the offline store keeps, and back. Reads the current versioned JSON
// document and the older newline-separated list; writes only the document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/offline/opaque_vault_payload.h"

namespace zelvane {

class OfflineStoreCodec {
 public:
  OfflineStoreCodec() = delete;

  // {"version":1,"items":[…]} in compact form. Every item is checked first, in
  // order; the first bad one fails the call with the item ArgumentError.
  static std::string encodeOutboxItems(const std::vector<std::string>& items);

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
  // The versioned document form. Its format errors are the caller's to judge;
  // the item check's ArgumentError always reaches the caller.
  static std::vector<std::string> decodeDocument(std::string_view trimmed);
};

}  // namespace zelvane
