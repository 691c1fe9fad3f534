/*
 * Keeps one set of key ids for each normalised user id and answers membership from it; both calls
 * normalise the user and trim the ids alike, so that their lookups meet.
 */
#include "app/vault_crypto/recovery/z7_server_package_key_snapshot.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/core/errors.h"
#include "app/storage/user_scoped_storage.h"

namespace zelvane {

namespace {

std::optional<std::string> normalizedUser(const std::string& userId) {
  try {
    return zelvaneNormalizeUserId(userId);
  } catch (const ArgumentError&) {
    // Only ArgumentError turns into none; another exception passes through to the caller.
    return std::nullopt;
  }
}

}  // namespace

void Z7ServerPackageKeySnapshot::record(const std::vector<std::string>& keyIds, const std::string& userId) {
  const std::optional<std::string> user = normalizedUser(userId);
  if (!user.has_value()) return;
  std::set<std::string> ids;
  for (const std::string& keyId : keyIds) {
    std::string id = trimZelvaneText(keyId);
    if (!id.empty()) ids.insert(std::move(id));
  }
  // Swaps the whole set. An empty listing still leaves an entry, so later lookups answer false
  // instead of none.
  keyIdsByUser_[*user] = std::move(ids);
}

std::optional<bool> Z7ServerPackageKeySnapshot::references(const std::string& keyId, const std::string& userId) const {
  const std::optional<std::string> user = normalizedUser(userId);
  if (!user.has_value()) return std::nullopt;
  const auto entry = keyIdsByUser_.find(*user);
  if (entry == keyIdsByUser_.end()) return std::nullopt;
  return entry->second.count(trimZelvaneText(keyId)) > 0;
}

}  // namespace zelvane
