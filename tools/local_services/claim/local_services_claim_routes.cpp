/*
 * Mounts the claim resend fake and, if a printer was given, prints the fixed prefix and id for
 * each request.
 */
#include "tools/local_services/claim/local_services_claim_routes.h"

namespace zelvane {

LocalServicesClaimRoutes::LocalServicesClaimRoutes(FakeAppServer& server, std::function<void(const std::string&)> line)
    : resends_(server) {
  resends_.onResend = [line = std::move(line)](const std::string& sessionId) {
    if (line) line(kLocalServicesClaimResendLine + sessionId);
  };
}

}  // namespace zelvane
