/*
 * Reads the vault outbox, a list of JSON texts, and works out from it which package refs and which
 * uploads are still waiting; two small predicates check keys and refs by their form. Parsing is
 * lenient: an item that is broken or lacks a needed member is passed over, so one bad item does
 * not stop the rest. The walks go through the list in order, so a later item for an asset replaces
 * an earlier one. Nothing here keeps state between calls.
 */
#include "app/vault/export/vault_export_acquisition.h"

#include <optional>
#include <set>

#include "app/core/json.h"
#include "app/records/record_text.h"
#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane::vault_export {
namespace {

std::optional<Json> objectOf(const std::string& item) {
  std::optional<Json> parsed = tryParseJson(item);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

// The trimmed text of a member, or none when it is not a text or is blank.
std::optional<std::string> trimmedText(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string text = trimText(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return text;
}

// One outbox item, trimmed. userId and assetRef are not empty once mutationOf returns it;
// packageRef may be absent or an empty text, since a delete is accepted without one.
struct QueuedMutation {
  bool store = false;
  std::string userId;
  std::string assetRef;
  std::optional<std::string> packageRef;
  bool parked = false;
};

std::optional<QueuedMutation> mutationOf(const std::string& item) {
  std::optional<Json> object = objectOf(item);
  if (!object) return std::nullopt;
  QueuedMutation mutation;
  auto rawKind = object->find("kind");
  if (rawKind == object->end() || !rawKind->is_string()) return std::nullopt;
  const std::string& kindText = rawKind->get_ref<const std::string&>();
  if (kindText == "storeEncryptedPackage") {
    mutation.store = true;
  } else if (kindText != "deleteEncryptedPackage") {
    // An unknown kind gives none, so such an item neither replaces an asset's latest operation nor
    // parks the asset.
    return std::nullopt;
  }
  std::optional<std::string> userId = trimmedText(*object, "userId");
  std::optional<std::string> assetRef = trimmedText(*object, "assetRef");
  if (!userId || !assetRef) return std::nullopt;
  mutation.userId = *userId;
  mutation.assetRef = *assetRef;
  auto packageRef = object->find("packageRef");
  if (packageRef != object->end() && packageRef->is_string()) {
    mutation.packageRef = trimText(packageRef->get_ref<const std::string&>());
  }
  auto parked = object->find("parked");
  mutation.parked = parked != object->end() && parked->is_boolean() && parked->get<bool>();
  return mutation;
}

}  // namespace

// Deletes and the parked flag play no part here: a store of a with p1 and then a delete of a still
// gives a -> p1.
std::map<std::string, std::string> pendingLocalPackageRefsByAssetRef(const std::vector<std::string>& items) {
  std::map<std::string, std::string> refs;
  for (const std::string& item : items) {
    std::optional<Json> object = objectOf(item);
    if (!object) continue;
    auto kind = object->find("kind");
    if (kind == object->end() || !kind->is_string() || kind->get_ref<const std::string&>() != "storeEncryptedPackage") {
      continue;
    }
    std::optional<std::string> assetRef = trimmedText(*object, "assetRef");
    std::optional<std::string> packageRef = trimmedText(*object, "packageRef");
    if (!assetRef || !packageRef) continue;
    refs[*assetRef] = *packageRef;
  }
  return refs;
}

std::vector<std::string> pendingZ7UploadAssetRefs(const std::vector<std::string>& items,
                                                  const std::vector<EncryptedPackageReceipt>& snapshot,
                                                  std::string_view userId) {
  const std::string user = trimText(userId);
  std::set<std::string> parked;
  std::vector<std::string> order;
  std::map<std::string, QueuedMutation> latest;
  for (const std::string& item : items) {
    std::optional<QueuedMutation> mutation = mutationOf(item);
    if (!mutation || mutation->userId != user) continue;
    // Gathered over all of the user's items, because latest keeps just the newest: an asset parked
    // once and then stored unparked is still left out.
    if (mutation->parked) parked.insert(mutation->assetRef);
    // Must come before the assignment: once latest holds the asset, contains is true and its first
    // place would not be recorded.
    if (!latest.contains(mutation->assetRef)) order.push_back(mutation->assetRef);
    latest[mutation->assetRef] = *mutation;
  }
  std::map<std::string, std::set<std::string>> serverRefs;
  for (const EncryptedPackageReceipt& receipt : snapshot) {
    if (receipt.isDeleted || !receipt.assetRef) continue;
    const std::string assetRef = trimText(*receipt.assetRef);
    if (assetRef.empty()) continue;
    // An asset can have several listed packages. They are kept as a set, so a queued ref counts as
    // uploaded when it equals one of them, not merely because the asset is known.
    serverRefs[assetRef].insert(trimText(receipt.packageRef));
  }
  std::vector<std::string> pending;
  for (const std::string& assetRef : order) {
    const QueuedMutation& mutation = latest.at(assetRef);
    if (!mutation.store || parked.contains(assetRef) || !mutation.packageRef ||
        !isZ7VaultPackageReference(*mutation.packageRef)) {
      continue;
    }
    auto server = serverRefs.find(assetRef);
    if (server != serverRefs.end() && server->second.contains(*mutation.packageRef)) continue;
    pending.push_back(assetRef);
  }
  return pending;
}

bool isOfflineStorageKey(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  // Plain ranges do not depend on the locale or on whether char is signed, as std::isalnum would.
  auto alphanumeric = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alphanumeric(text.front())) return false;
  for (char c : text.substr(1)) {
    if (!alphanumeric(c) && c != '.' && c != '_' && c != ':' && c != '-') return false;
  }
  return true;
}

bool isCacheablePackageRef(std::string_view packageRef, bool z7) {
  return z7 ? isZ7VaultPackageReference(packageRef) : isLegacyVaultPackageReference(packageRef);
}

}  // namespace zelvane::vault_export
