/*
 * Decodes the closure answer; a missing or malformed "closed_at" fails before "purge_pending" is
 * looked at.
 */
#include "app/api/account_closure_receipt.h"

#include "app/api/zelvane_api_fields.h"

namespace zelvane {

AccountClosureReceipt AccountClosureReceipt::fromJson(const Json& json) {
  api::requiredDateTime(json, "closed_at");
  return AccountClosureReceipt{api::requiredBool(json, "purge_pending")};
}

}  // namespace zelvane
