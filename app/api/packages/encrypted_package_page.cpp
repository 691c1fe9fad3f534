/*
 * Reads one listing page in a fixed order: the page's shape, then its item, then the cursor, which
 * is judged against that item. Both fromJson overloads share read and differ only in whether the
 * item's texts may be moved out of the input. A page that breaks a rule ends in a FormatException,
 * never in a partly filled result.
 */
#include "app/api/packages/encrypted_package_page.h"

#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

constexpr char kInvalidPage[] = "Invalid package page.";
constexpr char kInvalidContinuation[] = "Invalid package continuation.";
constexpr char kInvalidTerminalPage[] = "Invalid terminal package page.";

// Gives null for a missing key, which lets the caller tell it apart from a member whose value is
// JSON null.
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

EncryptedPackagePage EncryptedPackagePage::fromJson(const Json& json) { return read(json, nullptr); }

EncryptedPackagePage EncryptedPackagePage::fromJson(Json&& json) { return read(json, &json); }

EncryptedPackagePage EncryptedPackagePage::read(const Json& json, Json* owned) {
  if (!json.is_object()) throw FormatException(kInvalidPage);
  const Json* version = member(json, "version");
  const Json* revision = member(json, "revision");
  const Json* items = member(json, "items");
  // The order matters: each value's presence and type are tested before get reads it, and || stops
  // at the first failure.
  if (version == nullptr || !isJsonInteger(*version) || version->get<std::int64_t>() != 1 || revision == nullptr ||
      !isJsonInteger(*revision) || revision->get<std::int64_t>() < 0 || items == nullptr || !items->is_array() ||
      items->size() > 1) {
    throw FormatException(kInvalidPage);
  }
  EncryptedPackagePage page;
  page.revision = revision->get<std::int64_t>();
  if (owned != nullptr) {
    for (Json& item : owned->at("items")) {
      if (!item.is_object()) throw FormatException(kInvalidPage);
      // Only the item is given away; the cursor sits elsewhere in the object and can still be read
      // below. If a later check throws, the caller's item may already have lost its texts.
      page.items.push_back(EncryptedPackageReceipt::fromJson(std::move(item)));
    }
  } else {
    for (const Json& item : *items) {
      if (!item.is_object()) throw FormatException(kInvalidPage);
      page.items.push_back(EncryptedPackageReceipt::fromJson(item));
    }
  }

  const Json* cursor = member(json, "next_cursor");
  if (page.items.empty()) {
    if (cursor != nullptr && !cursor->is_null()) throw FormatException(kInvalidTerminalPage);
    return page;
  }
  const EncryptedPackageReceipt& item = page.items.front();
  if (cursor == nullptr || !cursor->is_object()) throw FormatException(kInvalidContinuation);
  const Json* id = member(*cursor, "id");
  const Json* createdAt = member(*cursor, "created_at");
  if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>() != item.packageId ||
      createdAt == nullptr || !createdAt->is_string()) {
    throw FormatException(kInvalidContinuation);
  }
  // A text without zone designator would be local time: it cannot name the
  // item's instant reliably, so it is refused.
  std::optional<UtcInstant> time = parseIso8601(createdAt->get_ref<const std::string&>());
  // Instants are compared, not texts: 10:00:00+02:00 matches an item created at 08:00:00Z.
  if (!time || *time != item.createdAt) throw FormatException(kInvalidContinuation);
  page.nextCursor = EncryptedPackageCursor{createdAt->get<std::string>(), id->get<std::string>()};
  return page;
}

}  // namespace zelvane
