// Identity verification on the local app server, which the tests' fakes do
// not serve: POST /v1/users/{user}/kyc/start (a device-bound session of that
// user) answers 201 with a "processing" session of the provider, without a
// hosted flow; from the first start the user's profile (GET .../kyc-profile)
// is processing, and 5 s later it is verified, with the first CURRENT
// identity version (the one profile updates advance from). A start with an idempotency key seen
// before gets the same session again.
//
// The identity verification of a recovery claim (serveClaimVerifications):
// every claim start answers the verification URL
// "<origin>/identity/claims/<claim id>/verify" on this server, which a browser
// (or a test) opens: GET on it completes the claim's verification, prints
// "identity verification of recovery claim <claim id> verified" and answers
// a short HTML page that sends the person back to the app. An unknown claim
// id answers 404.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <QObject>

#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_current_recovery_routes.h"
#include "tests/support/app_server/fake_root_hydration_routes.h"

namespace zelvane {

class LocalServicesIdentityRoutes final : public QObject {
 public:
  using Report = std::function<void(const std::string& line)>;

  // Installs the route on `server`; the server and the profiles must outlive
  // this object, which must outlive every request.
  LocalServicesIdentityRoutes(FakeAppServer& server, test::FakeRootHydrationRoutes& profiles, Report report,
                              std::chrono::milliseconds verificationDelay = std::chrono::seconds(5));

  // Gives every claim start of `claims` its verification URL on this server,
  // whose address from outside is `origin` ("http://127.0.0.1:<port>"). It
  // chains any `editAnswer` the claim routes already had; `claims` must
  // outlive this object.
  void serveClaimVerifications(FakeCurrentRecoveryRoutes& claims, std::string origin);
  // Whether the verification URL of the claim was opened.
  bool claimVerified(const std::string& claimId) const { return verifiedClaims_.contains(claimId); }

  // The session answer of a start (exposed for the tests).
  static Json sessionAnswer(const std::string& sessionId);
  // The user's profile between the start and the verification.
  static std::string processingProfileText(const std::string& userId);

 private:
  LoopbackHttpResponse start(const FakeAppServerRequest& request);
  LoopbackHttpResponse verifyClaim(const FakeAppServerRequest& request);

  test::FakeRootHydrationRoutes& profiles_;
  Report report_;
  std::chrono::milliseconds verificationDelay_;
  std::map<std::string, std::string> sessionsByKey_;  // user id + idempotency key -> session id
  std::set<std::string> startedUsers_;
  std::set<std::string> claims_;  // claim ids whose verification URL was answered
  std::set<std::string> verifiedClaims_;
  int sessions_ = 0;
};

}  // namespace zelvane
