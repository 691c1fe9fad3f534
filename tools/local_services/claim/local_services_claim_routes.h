// The public claim routes of the local app server: a beneficiary's claim
// page asks for a replacement link (POST
// /v1/beneficiary-claim-sessions/{id}/resend, answered {"accepted": true}
// for every well-formed id). No claim session exists here, so no e-mail
// goes out; each request is printed as a line instead.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/app_server/claim/fake_claim_resend_routes.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

inline constexpr char kLocalServicesClaimResendLine[] =
    "claim link resend requested (no claim session, nothing sent): ";

class LocalServicesClaimRoutes {
 public:
  // `line` prints one output line; the server must outlive this object.
  LocalServicesClaimRoutes(FakeAppServer& server, std::function<void(const std::string&)> line);

  const std::vector<std::string>& resends() const { return resends_.resends(); }

 private:
  FakeClaimResendRoutes resends_;
};

}  // namespace zelvane
