/*
 * Keeps no state: the coroutine ends with nullopt without awaiting anything, and clearing reports
 * false.
 */
#include "app/recovery/public_claim/public_claim_session_store.h"

namespace zelvane {

QCoro::Task<std::optional<PublicClaimBrowserSession>> receivePublicClaimHandoff() { co_return std::nullopt; }

bool clearPublicClaimSession() { return false; }

}  // namespace zelvane
