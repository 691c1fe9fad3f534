#include "app/records/offline/offline_store_codec.h"

#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/records/record_text.h"

namespace zelvane {
namespace {

constexpr char kNotJson[] = "Offline outbox is not valid JSON.";
constexpr char kNotObject[] = "Offline outbox must be a JSON object.";
constexpr char kUnsupportedVersion[] = "Unsupported offline outbox version.";
constexpr char kItemsNotList[] = "Offline outbox items must be a list.";
constexpr char kItemNotString[] = "Offline outbox item must be a string.";
constexpr char kItemNotMetadata[] = "Offline outbox item must be metadata only.";

constexpr std::int64_t kOutboxDocumentVersion = 1;

}  // namespace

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
  bool metadataOnly = !trimText(item).empty() && item.find_first_of("\n\r") == std::string::npos;
  if (!metadataOnly) throw ArgumentError("item", kItemNotMetadata, item);
  return item;
}

bool OfflineStoreCodec::looksLikeJson(std::string_view text) { return text.starts_with('{') || text.starts_with('['); }

std::string OfflineStoreCodec::encodeOutboxItems(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const std::string& item : items) list.push_back(validateOutboxItem(item));
  Json document = Json::object();
  document["version"] = kOutboxDocumentVersion;
  document["items"] = std::move(list);
  return writeJson(document);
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
