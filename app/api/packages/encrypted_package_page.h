// One page of the encrypted-package listing: the server's revision of the
// user's package set, at most one package, and where the next page begins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/api/packages/encrypted_package_receipt.h"
#include "app/core/json.h"

namespace zelvane {

// Where the next page begins: the "created_at" text exactly as the server
// sent it, and the "id" text (the package id of the page's item).
struct EncryptedPackageCursor {
  std::string createdAt;
  std::string id;

  bool operator==(const EncryptedPackageCursor&) const = default;
};

struct EncryptedPackagePage {
  std::int64_t revision = 0;
  std::vector<EncryptedPackageReceipt> items;  // at most one
  std::optional<EncryptedPackageCursor> nextCursor;

  // {"version":1,"revision":…,"items":[…],"next_cursor":{"id":…,"created_at":…}}.
  // FormatException:
  //   "Invalid package page."          version not 1, revision not an integer >= 0,
  //                                    items not a list of at most one object;
  //   "Invalid package continuation."  one item and a cursor that is not an object
  //                                    whose "id" is the item's package id and whose
  //                                    "created_at" names the item's creation time
  //                                    with a zone designator;
  //   "Invalid terminal package page." no item and a cursor that is not null;
  // and the receipt reader's failures for the item.
  static EncryptedPackagePage fromJson(const Json& json);
  // The same page, its item read with EncryptedPackageReceipt::fromJson(Json&&):
  // the ciphertext's text moved out of `json`, not copied.
  static EncryptedPackagePage fromJson(Json&& json);

  // No item and no cursor: the listing is complete.
  bool isTerminal() const { return items.empty() && !nextCursor; }

  bool operator==(const EncryptedPackagePage&) const = default;

 private:
  // `owned`, when given, is `json` itself, whose item texts may be taken.
  static EncryptedPackagePage read(const Json& json, Json* owned);
};

}  // namespace zelvane
