/*
 * Empties the root message host, but leaves it alone while no session is bound.
 */
#include "app/root/session/root_context.h"

#include "app/design/components/zds_snack_bar.h"

namespace zelvane {

void RootContext::clearAuthenticatedNotices() const {
  if (!boundRuntimeSession || messenger == nullptr) return;
  messenger->clear();
}

}  // namespace zelvane
