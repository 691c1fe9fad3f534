// The package key ids the last complete package listing of this process saw
// on the server, per user. In memory only; a user has no entry until that
// user's first complete listing, and then "not listed" can be told apart
// from "not known".
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelvane {

class Z7ServerPackageKeySnapshot {
 public:
  // Replaces the user's entry with the trimmed, non-empty key ids. Does
  // nothing for a user id that does not normalise.
  void record(const std::vector<std::string>& keyIds, const std::string& userId);
  // Whether the user's entry lists the trimmed key id; none when the user has
  // no entry (or the user id does not normalise).
  std::optional<bool> references(const std::string& keyId, const std::string& userId) const;

 private:
  std::map<std::string, std::set<std::string>> keyIdsByUser_;
};

}  // namespace zelvane
