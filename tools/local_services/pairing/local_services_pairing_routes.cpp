#include "tools/local_services/pairing/local_services_pairing_routes.h"

namespace zelvane {

LocalServicesPairingRoutes::LocalServicesPairingRoutes(FakeAppServer& server, FakeZ2SessionRoutes& sessions,
                                                       const Clock& clock)
    : routes_(server, sessions, clock) {}

}  // namespace zelvane
