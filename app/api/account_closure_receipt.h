// The server's answer to closing the account.
#pragma once

#include "app/core/json.h"

namespace zelvane {

struct AccountClosureReceipt {
  bool purgePending = false;  // the server still has to purge the account's data

  // "closed_at" (date-time, not kept) and "purge_pending" (boolean).
  static AccountClosureReceipt fromJson(const Json& json);

  bool operator==(const AccountClosureReceipt&) const = default;
};

}  // namespace zelvane
