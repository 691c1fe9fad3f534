// The server side of a beneficiary's request for a replacement claim link,
// on the fake app server:
//
//   POST /v1/beneficiary-claim-sessions/{session}/resend   202 {"accepted": true}
//
// Public (no bearer, no request proof). What it checks, as the real server
// does: the session id is a UUID in either hex case (404
// "claim_session_not_found" otherwise), the content type is JSON and the body
// the empty object (400 "invalid_request" otherwise). It answers the same for
// every well-formed id, known or not, so that the answer tells nobody whether
// the claim exists; each accepted resend is kept in `resends()`.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

class FakeClaimResendRoutes {
 public:
  // Installs the route on `server`, which must outlive this object.
  explicit FakeClaimResendRoutes(FakeAppServer& server);
  FakeClaimResendRoutes(const FakeClaimResendRoutes&) = delete;
  FakeClaimResendRoutes& operator=(const FakeClaimResendRoutes&) = delete;

  // The session ids of the accepted resends, as sent, in order.
  const std::vector<std::string>& resends() const { return resends_; }
  // Told the session id of each accepted resend.
  std::function<void(const std::string& sessionId)> onResend;

  // "^/v1/beneficiary-claim-sessions/([^/]+)/resend$"
  static const std::string& pathPattern();

 private:
  LoopbackHttpResponse serve(const FakeAppServerRequest& request);

  std::vector<std::string> resends_;
};

}  // namespace zelvane
