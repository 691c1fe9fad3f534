#include "app/records/offline/offline_store_codec.h"

#include <algorithm>
#include <set>

#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/platform/json_string_writer.h"
#include "app/platform/secure_store.h"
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

constexpr char kBadSegmentedOutbox[] = "Invalid segmented offline outbox.";

constexpr std::int64_t kOutboxDocumentVersion = 1;
constexpr std::int64_t kSegmentedOutboxVersion = 2;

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
    // Inside the items that changed, the bytes the two texts still share at
    // their start and at their end are kept too: an item replaced by a
    // version of itself (an operation frozen for its upload) keeps most of
    // its start and its end, and only what is new in it is stored again.
    const std::string& before = previous->text;
    const std::string& after = document.text;
    const std::size_t common = std::min(before.size(), after.size());
    if (kept.first <= common && kept.second <= common - kept.first) {
      kept.first +=
          commonPrefixLength(before.data() + kept.first, after.data() + kept.first, common - kept.first - kept.second);
      kept.second += commonSuffixLength(before.data() + before.size() - kept.second,
                                        after.data() + after.size() - kept.second, common - kept.first - kept.second);
    }
    document.keptOfPrevious = kept;
  }
  document.items = std::move(items);
  return document;
}

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// An item replaced by a version of itself (an operation frozen for its
// upload keeps its start and its end): the escaped form of the bytes both
// versions share at their start and at their end is the previous escaped
// item's own, so only the bytes between them are escaped again. The parts
// end and start at character boundaries, where the escaped form of a text
// is the escaped forms of its parts one after the other.
struct ReplacedItem {
  std::size_t keptStart = 0;  // escaped bytes kept from the start of the previous item (after its quote)
  std::size_t keptEnd = 0;    // escaped bytes kept from its end (before its quote)
  std::string middle;         // the new bytes between them, escaped (without quotes)
  std::size_t length() const { return 2 + keptStart + middle.size() + keptEnd; }
};

// None when the item is not UTF-8 (as the whole item would be refused).
std::optional<ReplacedItem> replacedItem(const std::string& before, std::size_t escapedBefore,
                                         const std::string& after) {
  const std::size_t common = std::min(before.size(), after.size());
  std::size_t prefix = commonPrefixLength(before.data(), after.data(), common);
  std::size_t suffix = commonSuffixLength(before.data() + before.size(), after.data() + after.size(), common - prefix);
  const auto startsCharacter = [](const std::string& text, std::size_t at) {
    return at >= text.size() || !isContinuationByte(text[at]);
  };
  while (prefix > 0 && !(startsCharacter(before, prefix) && startsCharacter(after, prefix))) --prefix;
  while (suffix > 0 &&
         !(startsCharacter(before, before.size() - suffix) && startsCharacter(after, after.size() - suffix))) {
    --suffix;
  }
  const std::string_view beforeView(before);
  const std::string_view afterView(after);
  const std::optional<std::size_t> beforeMiddle =
      jsonStringLength(beforeView.substr(prefix, before.size() - prefix - suffix));
  std::string middle;
  if (!beforeMiddle || !appendJsonString(middle, afterView.substr(prefix, after.size() - prefix - suffix))) {
    return std::nullopt;
  }
  ReplacedItem replaced;
  replaced.middle = middle.substr(1, middle.size() - 2);
  // The shorter of the kept parts is measured; the other is what is left of
  // the previous escaped item.
  const std::size_t keptBoth = escapedBefore - 2 - (*beforeMiddle - 2);
  if (prefix <= suffix) {
    const std::optional<std::size_t> start = jsonStringLength(beforeView.substr(0, prefix));
    if (!start) return std::nullopt;
    replaced.keptStart = *start - 2;
    replaced.keptEnd = keptBoth - replaced.keptStart;
  } else {
    const std::optional<std::size_t> end = jsonStringLength(beforeView.substr(before.size() - suffix));
    if (!end) return std::nullopt;
    replaced.keptEnd = *end - 2;
    replaced.keptStart = keptBoth - replaced.keptEnd;
  }
  return replaced;
}

}  // namespace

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
  // One item replaced in its place by another version of it.
  std::optional<ReplacedItem> replaced;
  if (previousText != nullptr && middleEnd - prefix == 1 && previousItems->size() - suffix - prefix == 1) {
    const std::pair<std::size_t, std::size_t>& span = (*previousSpans)[prefix];
    replaced = replacedItem(textOf((*previousItems)[prefix]), span.second - span.first, textOf(items[prefix]));
    if (!replaced) throw FormatException(kItemNotUtf8);
    length += replaced->length();
  } else {
    for (std::size_t i = prefix; i < middleEnd; ++i) {
      std::optional<std::size_t> escaped = jsonStringLength(textOf(items[i]));
      if (!escaped) throw FormatException(kItemNotUtf8);
      length += *escaped;
    }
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
  if (replaced) {
    if (!spans.empty()) text.push_back(',');
    const std::size_t begin = text.size();
    const std::pair<std::size_t, std::size_t>& span = (*previousSpans)[prefix];
    text.push_back('"');
    text.append(*previousText, span.first + 1, replaced->keptStart);
    text.append(replaced->middle);
    text.append(*previousText, span.second - 1 - replaced->keptEnd, replaced->keptEnd);
    text.push_back('"');
    spans.emplace_back(begin, text.size());
  } else {
    for (std::size_t i = prefix; i < middleEnd; ++i) {
      if (!spans.empty()) text.push_back(',');
      const std::size_t begin = text.size();
      if (!appendJsonString(text, textOf(items[i]))) throw FormatException(kItemNotUtf8);
      spans.emplace_back(begin, text.size());
    }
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

std::optional<SegmentedOutboxText> OfflineStoreCodec::decodeSegmentedOutbox(std::string_view text) {
  std::string trimmed = trimText(text);
  if (!trimmed.starts_with('{')) return std::nullopt;
  std::optional<Json> parsed = tryParseJson(trimmed);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto version = parsed->find("version");
  if (version == parsed->end() || !isJsonInteger(*version) || *version != kSegmentedOutboxVersion) return std::nullopt;
  const Json& document = *parsed;
  requireExactKeys(document, {"version", "head", "segments", "tail", "next", "dropped"}, kBadSegmentedOutbox);
  auto number = [](const Json& value) {
    if (!isJsonInteger(value) || value.get<std::int64_t>() < 0) throw FormatException(kBadSegmentedOutbox);
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  };
  auto items = [](const Json& list) {
    if (!list.is_array()) throw FormatException(kBadSegmentedOutbox);
    std::vector<std::string> result;
    result.reserve(list.size());
    for (const Json& item : list) {
      if (!item.is_string()) throw FormatException(kItemNotString);
      result.push_back(validateOutboxItem(item.get<std::string>()));
    }
    return result;
  };
  SegmentedOutboxText result;
  result.head = items(document.at("head"));
  result.tail = items(document.at("tail"));
  result.next = number(document.at("next"));
  std::set<std::uint64_t> seen;
  const Json& segments = document.at("segments");
  if (!segments.is_array()) throw FormatException(kBadSegmentedOutbox);
  for (const Json& segment : segments) {
    if (!segment.is_object() || !hasExactKeys(segment, {"number", "count"})) throw FormatException(kBadSegmentedOutbox);
    OutboxSegment read{number(segment.at("number")), static_cast<std::size_t>(number(segment.at("count")))};
    if (read.count == 0 || read.number >= result.next || !seen.insert(read.number).second) {
      throw FormatException(kBadSegmentedOutbox);
    }
    result.segments.push_back(read);
  }
  const Json& dropped = document.at("dropped");
  if (!dropped.is_array()) throw FormatException(kBadSegmentedOutbox);
  for (const Json& value : dropped) {
    const std::uint64_t read = number(value);
    if (read >= result.next || !seen.insert(read).second) throw FormatException(kBadSegmentedOutbox);
    result.dropped.push_back(read);
  }
  return result;
}

std::string OfflineStoreCodec::encodeSegmentedOutbox(const std::vector<SyncItem>& head,
                                                     const std::vector<OutboxSegment>& segments,
                                                     const std::vector<SyncItem>& tail, std::uint64_t next,
                                                     const std::vector<std::uint64_t>& dropped) {
  for (const SyncItem& item : head) validateOutboxItem(*item);
  for (const SyncItem& item : tail) validateOutboxItem(*item);
  auto appendItems = [](std::string& text, const std::vector<SyncItem>& items) {
    text.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) text.push_back(',');
      if (!appendJsonString(text, *items[i])) throw FormatException(kItemNotUtf8);
    }
    text.push_back(']');
  };
  std::string text = R"({"version":)" + std::to_string(kSegmentedOutboxVersion) + R"(,"head":)";
  appendItems(text, head);
  text += R"(,"segments":[)";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) text.push_back(',');
    text +=
        R"({"number":)" + std::to_string(segments[i].number) + R"(,"count":)" + std::to_string(segments[i].count) + "}";
  }
  text += R"(],"tail":)";
  appendItems(text, tail);
  text += R"(,"next":)" + std::to_string(next) + R"(,"dropped":[)";
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    if (i > 0) text.push_back(',');
    text += std::to_string(dropped[i]);
  }
  text += "]}";
  return text;
}

std::string OfflineStoreCodec::encodeSharedItems(const std::vector<SyncItem>& items) {
  Spans spans;
  return encodeDocumentText<SyncItem>(items, nullptr, nullptr, nullptr, spans);
}

std::string OfflineStoreCodec::outboxSegmentKeyPrefix(std::string_view outboxKey) {
  return std::string(outboxKey) + ".segment.";
}

std::string OfflineStoreCodec::outboxSegmentKey(std::string_view outboxKey, std::uint64_t number) {
  return outboxSegmentKeyPrefix(outboxKey) + std::to_string(number);
}

OutboxPlan OfflineStoreCodec::planOutbox(const std::vector<SyncItem>& previous,
                                         const std::optional<OutboxLayout>& layout,
                                         const std::vector<SyncItem>& items) {
  constexpr std::size_t size = kOutboxSegmentItems;
  const std::size_t n = items.size();
  const std::size_t f = previous.size();
  // What the two lists share at their start and their end (the same text
  // objects, as a list built from the one before holds them, or equal bytes).
  std::size_t prefix = 0;
  while (prefix < n && prefix < f && sameSyncItem(items[prefix], previous[prefix])) ++prefix;
  std::size_t suffix = 0;
  while (suffix < n - prefix && suffix < f - prefix && sameSyncItem(items[n - 1 - suffix], previous[f - 1 - suffix])) {
    ++suffix;
  }

  OutboxPlan plan;
  plan.layout.next = layout ? layout->next : 0;
  if (layout && !layout->droppedRemoved) plan.layout.dropped = layout->dropped;
  // The segments kept at the start and at the end, with the index of their
  // first item in the new list; every other one is dropped.
  std::vector<OutboxPlan::NewSegment> front;
  std::vector<OutboxPlan::NewSegment> back;
  if (layout) {
    std::size_t begin = layout->head;
    for (const OutboxSegment& segment : layout->segments) {
      const std::size_t end = begin + segment.count;
      if (end <= prefix) {
        front.push_back({segment, begin});
      } else if (begin >= f - suffix) {
        back.push_back({segment, begin + n - f});
      } else {
        plan.layout.dropped.push_back(segment.number);
      }
      begin = end;
    }
  }
  // The runs between the kept segments: the head, a changed middle, the tail.
  std::size_t headEnd = n;
  std::size_t middleBegin = 0;
  std::size_t middleEnd = 0;
  std::size_t tailBegin = n;
  if (!front.empty() || !back.empty()) {
    headEnd = !front.empty() ? front.front().first : back.front().first;
    const OutboxPlan::NewSegment& last = !back.empty() ? back.back() : front.back();
    tailBegin = last.first + last.segment.count;
    if (!front.empty() && !back.empty()) {
      middleBegin = front.back().first + front.back().segment.count;
      middleEnd = back.front().first;
    }
  } else {
    headEnd = 0;
    tailBegin = 0;
  }

  std::vector<OutboxPlan::NewSegment> segments;
  auto cut = [&plan, &segments](std::size_t begin, std::size_t end) {
    for (std::size_t first = begin; first < end; first += kOutboxSegmentItems) {
      const OutboxPlan::NewSegment created{{plan.layout.next++, std::min(kOutboxSegmentItems, end - first)}, first};
      plan.written.push_back(created);
      segments.push_back(created);
    }
  };
  // A long head keeps its first items (fewer than two segments' worth) and
  // is cut after them; so is a long tail before its last items.
  std::size_t head = headEnd;
  if (head >= 2 * size) {
    head = size + head % size;
    cut(head, headEnd);
  }
  segments.insert(segments.end(), front.begin(), front.end());
  cut(middleBegin, middleEnd);
  segments.insert(segments.end(), back.begin(), back.end());
  const std::size_t tailLength = n - tailBegin;
  if (tailLength >= 2 * size) {
    const std::size_t cutLength = (tailLength - size) / size * size;
    cut(tailBegin, tailBegin + cutLength);
    tailBegin += cutLength;
  }
  plan.layout.head = head;
  for (const OutboxPlan::NewSegment& segment : segments) plan.layout.segments.push_back(segment.segment);
  plan.tailBegin = tailBegin;
  return plan;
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
