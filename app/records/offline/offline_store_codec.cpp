#include "app/records/offline/offline_store_codec.h"

#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/platform/json_string_writer.h"
#include "app/records/record_text.h"

namespace zelvane {
namespace {

constexpr char kNotJson[] = "Offline outbox is not valid JSON.";
constexpr char kNotObject[] = "Offline outbox must be a JSON object.";
constexpr char kUnsupportedVersion[] = "Unsupported offline outbox version.";
constexpr char kItemsNotList[] = "Offline outbox items must be a list.";
constexpr char kItemNotString[] = "Offline outbox item must be a string.";
constexpr char kItemNotMetadata[] = "Offline outbox item must be metadata only.";
constexpr char kItemNotUtf8[] = "Offline outbox item must be UTF-8 text.";

constexpr std::int64_t kOutboxDocumentVersion = 1;

// An item's text, and whether two items hold the same one, for both kinds of list.
const std::string& textOf(const std::string& item) { return item; }
const std::string& textOf(const SyncItem& item) { return *item; }
bool sameItem(const std::string& first, const std::string& second) { return first == second; }
bool sameItem(const SyncItem& first, const SyncItem& second) { return sameSyncItem(first, second); }

}  // namespace

bool sameSyncItems(const std::vector<SyncItem>& first, const std::vector<SyncItem>& second) {
  if (first.size() != second.size()) return false;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (!sameSyncItem(first[i], second[i])) return false;
  }
  return true;
}

std::vector<SyncItem> shareSyncItems(std::vector<std::string> texts) {
  std::vector<SyncItem> items;
  items.reserve(texts.size());
  for (std::string& text : texts) items.push_back(std::make_shared<const std::string>(std::move(text)));
  return items;
}

std::vector<std::string> syncItemTexts(const std::vector<SyncItem>& items) {
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const SyncItem& item : items) texts.push_back(*item);
  return texts;
}

std::vector<std::string> OfflineStoreCodec::decodeDocument(std::string_view trimmed) {
  Json document = parseJson(trimmed, kNotJson);
  requireObject(document, kNotObject);
  auto version = document.find("version");
  if (version == document.end() || !version->is_number() || *version != kOutboxDocumentVersion) {
    throw FormatException(kUnsupportedVersion);
  }
  auto items = document.find("items");
  if (items == document.end() || !items->is_array()) throw FormatException(kItemsNotList);
  std::vector<std::string> result;
  result.reserve(items->size());
  for (const Json& item : *items) {
    if (!item.is_string()) throw FormatException(kItemNotString);
    result.push_back(validateOutboxItem(item.get<std::string>()));
  }
  return result;
}

const std::string& OfflineStoreCodec::validateOutboxItem(const std::string& item) {
  // Two scans for one character each (memchr) rather than one find_first_of,
  // which tests every character against the set one by one.
  bool metadataOnly =
      !isBlankText(item) && item.find('\n') == std::string::npos && item.find('\r') == std::string::npos;
  if (!metadataOnly) throw ArgumentError("item", kItemNotMetadata, item);
  return item;
}

bool OfflineStoreCodec::looksLikeJson(std::string_view text) { return text.starts_with('{') || text.starts_with('['); }

std::string OfflineStoreCodec::encodeOutboxItems(const std::vector<std::string>& items) {
  return encodeOutboxDocument(items).text;
}

OutboxDocument OfflineStoreCodec::encodeOutboxDocument(std::vector<std::string> items, const OutboxDocument* previous) {
  OutboxDocument document;
  const bool usable = previous != nullptr && previous->spans.size() == previous->items.size();
  document.text = encodeDocumentText(items, usable ? &previous->text : nullptr, usable ? &previous->items : nullptr,
                                     usable ? &previous->spans : nullptr, document.spans);
  document.items = std::move(items);
  return document;
}

SharedOutboxDocument OfflineStoreCodec::encodeSharedOutboxDocument(std::shared_ptr<const std::vector<SyncItem>> items,
                                                                   const SharedOutboxDocument* previous) {
  SharedOutboxDocument document;
  const bool usable = previous != nullptr && previous->items && previous->spans.size() == previous->items->size();
  std::pair<std::size_t, std::size_t> kept;
  document.text =
      encodeDocumentText(*items, usable ? &previous->text : nullptr, usable ? previous->items.get() : nullptr,
                         usable ? &previous->spans : nullptr, document.spans, &kept);
  // (A previous text decoded from the store with no items has no places to
  // check: it counts only when it is the exact form written here.)
  if (usable && (!previous->spans.empty() || previous->text == encodeOutboxItems({}))) {
    document.keptOfPrevious = kept;
  }
  document.items = std::move(items);
  return document;
}

template <typename Item>
std::string OfflineStoreCodec::encodeDocumentText(const std::vector<Item>& items, const std::string* previousText,
                                                  const std::vector<Item>* previousItems, const Spans* previousSpans,
                                                  Spans& spans, std::pair<std::size_t, std::size_t>* kept) {
  // Written directly, without a JSON tree: the same bytes as writeJson of
  // {"version":1,"items":[...]}. Items shared with the start (prefix) and the
  // end (suffix) of the previous document keep their escaped form.
  std::size_t prefix = 0;
  std::size_t suffix = 0;
  if (previousText != nullptr) {
    const std::vector<Item>& before = *previousItems;
    while (prefix < items.size() && prefix < before.size() && sameItem(items[prefix], before[prefix])) ++prefix;
    while (suffix < items.size() - prefix && suffix < before.size() - prefix &&
           sameItem(items[items.size() - 1 - suffix], before[before.size() - 1 - suffix])) {
      ++suffix;
    }
  }
  const std::size_t middleEnd = items.size() - suffix;
  // The exact length first, so the text is written once into one buffer
  // (a growing buffer would copy the whole document again on each
  // reallocation): copied items are as long as their previous span, the
  // others are checked and measured.
  const std::string header = R"({"version":)" + std::to_string(kOutboxDocumentVersion) + R"(,"items":[)";
  std::size_t length = header.size() + 2 + (items.empty() ? 0 : items.size() - 1);
  if (prefix > 0) {
    length += (*previousSpans)[prefix - 1].second - (*previousSpans)[0].first;
    length -= prefix - 1;  // the commas between them are counted above
  }
  for (std::size_t i = prefix; i < middleEnd; ++i) validateOutboxItem(textOf(items[i]));
  for (std::size_t i = prefix; i < middleEnd; ++i) {
    std::optional<std::size_t> escaped = jsonStringLength(textOf(items[i]));
    if (!escaped) throw FormatException(kItemNotUtf8);
    length += *escaped;
  }
  if (suffix > 0) {
    const std::size_t before = previousItems->size();
    length += (*previousSpans)[before - 1].second - (*previousSpans)[before - suffix].first;
    length -= suffix - 1;  // the commas between them are counted above
  }

  std::string text;
  text.reserve(length);
  spans.clear();
  spans.reserve(items.size());
  text += header;
  // Copies the escaped items [first, last) of the previous document.
  auto copyPrevious = [&text, &spans, previousText, previousSpans](std::size_t first, std::size_t last) {
    if (first == last) return;
    if (!spans.empty()) text.push_back(',');
    const std::size_t begin = (*previousSpans)[first].first;
    const std::size_t shift = text.size() - begin;
    text.append(*previousText, begin, (*previousSpans)[last - 1].second - begin);
    for (std::size_t i = first; i < last; ++i) {
      spans.emplace_back((*previousSpans)[i].first + shift, (*previousSpans)[i].second + shift);
    }
  };
  copyPrevious(0, prefix);
  for (std::size_t i = prefix; i < middleEnd; ++i) {
    if (!spans.empty()) text.push_back(',');
    const std::size_t begin = text.size();
    if (!appendJsonString(text, textOf(items[i]))) throw FormatException(kItemNotUtf8);
    spans.emplace_back(begin, text.size());
  }
  if (previousText != nullptr) copyPrevious(previousItems->size() - suffix, previousItems->size());
  text += "]}";
  if (kept != nullptr && previousText != nullptr) {
    // The header and the copied items up to the end of the last one at the
    // start; the copied items from the first one at the end, and "]}".
    kept->first = prefix > 0 ? (*previousSpans)[prefix - 1].second : header.size();
    kept->second = previousText->size() -
                   (suffix > 0 ? (*previousSpans)[previousItems->size() - suffix].first : previousText->size() - 2);
  }
  return text;
}

std::vector<std::string> OfflineStoreCodec::decodeOutboxItems(const std::optional<std::string>& text) {
  if (!text) return {};
  std::string trimmed = trimText(*text);
  if (trimmed.empty()) return {};
  try {
    return decodeDocument(trimmed);
  } catch (const FormatException&) {
    if (looksLikeJson(trimmed)) throw;
  }
  // A legacy list, taken as it stands: one item per line, empty lines dropped
  // (a line of blanks is not empty and fails the item check).
  std::vector<std::string> result;
  std::string_view rest = *text;
  while (true) {
    std::size_t end = rest.find('\n');
    std::string line(rest.substr(0, end));
    if (!line.empty()) result.push_back(validateOutboxItem(line));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return result;
}

std::optional<std::string> OfflineStoreCodec::outboxItemUserId(std::string_view item) {
  std::optional<Json> parsed = tryParseJson(item);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto userId = parsed->find("userId");
  if (userId == parsed->end() || !userId->is_string()) return std::nullopt;
  std::string trimmed = trimText(userId->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

OpaqueVaultPayload OfflineStoreCodec::decodeDraft(std::string_view text) {
  return OpaqueVaultPayload::fromStorageJson(text);
}

}  // namespace zelvane
