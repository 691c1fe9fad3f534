/*
 * Plays identity verification with two routes that share state kept in one object. A start request
 * is answered at once with a session; a user's first one also puts a processing profile into the
 * shared profile routes and sets a one-shot timer that replaces it with a verified one. Claim
 * verification takes another path: a hook on the claim routes' answers hands out a URL and
 * remembers the claim id, and opening that URL marks the id verified. A claim id is therefore
 * unknown until a claim start has been answered through the hook.
 */
#include "tools/local_services/local_services_identity_routes.h"

#include <QTimer>

#include "tools/local_services/profile_update/local_services_profile_update_routes.h"

namespace zelvane {

namespace {

constexpr char kStartPattern[] = "/v1/users/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})/kyc/start";
constexpr char kClaimVerifyPattern[] = "/identity/claims/([0-9A-Za-z_-]{1,128})/verify";

}  // namespace

LocalServicesIdentityRoutes::LocalServicesIdentityRoutes(FakeAppServer& server, test::FakeRootHydrationRoutes& profiles,
                                                         Report report, std::chrono::milliseconds verificationDelay)
    : profiles_(profiles), report_(std::move(report)), verificationDelay_(verificationDelay) {
  server.route("POST", kStartPattern, FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return start(request); });
  // Opened by a browser: nothing but the path is checked.
  server.route("GET", kClaimVerifyPattern, FakeAppServer::Access::open,
               [this](const FakeAppServerRequest& request) { return verifyClaim(request); });
}

void LocalServicesIdentityRoutes::serveClaimVerifications(FakeCurrentRecoveryRoutes& claims, std::string origin) {
  // The capture copies the earlier hook before the assignment replaces it; reading
  // claims.editAnswer inside the lambda instead would make it call itself.
  claims.editAnswer = [this, origin = std::move(origin), earlier = claims.editAnswer](
                          FakeCurrentRecoveryRoutes::Route route, Json& answer) {
    if (earlier) earlier(route, answer);
    using Route = FakeCurrentRecoveryRoutes::Route;
    if (route != Route::claimStart && route != Route::pinnedClaimStart) return;
    // Leaves answers without a claim id, such as an error, as they are.
    if (!answer.is_object() || !answer.contains("claim_id") || !answer.at("claim_id").is_string()) return;
    const std::string claimId = answer.at("claim_id").get<std::string>();
    claims_.insert(claimId);
    answer["verification_url"] = origin + "/identity/claims/" + claimId + "/verify";
  };
}

LoopbackHttpResponse LocalServicesIdentityRoutes::verifyClaim(const FakeAppServerRequest& request) {
  const std::string& claimId = request.captures[0];
  LoopbackHttpResponse response;
  response.headers.emplace_back("content-type", "text/html; charset=utf-8");
  if (!claims_.contains(claimId)) {
    response.statusCode = 404;
    response.body = bytesOf("<!doctype html><title>Unknown claim</title><p>No recovery claim has this address.</p>\n");
    return response;
  }
  // insert reports true only for a new id, so opening the address again gives the same page
  // without a second report.
  if (verifiedClaims_.insert(claimId).second)
    report_("identity verification of recovery claim " + claimId + " verified");
  response.body = bytesOf(
      "<!doctype html><title>Identity verified</title><p>Identity verified. Go back to Zelvane to continue the "
      "recovery.</p>\n");
  return response;
}

Json LocalServicesIdentityRoutes::sessionAnswer(const std::string& sessionId) {
  Json answer = Json::object();
  answer["session_id"] = sessionId;
  answer["provider"] = "stripe_identity";
  answer["status"] = "processing";
  return answer;
}

std::string LocalServicesIdentityRoutes::processingProfileText(const std::string& userId) {
  Json profile = Json::object();
  profile["user_id"] = userId;
  profile["status"] = "processing";
  profile["provider"] = "stripe_identity";
  profile["provider_subject"] = nullptr;
  profile["source"] = "session";
  profile["assurance_level"] = nullptr;
  profile["verification_country"] = nullptr;
  profile["document_type"] = nullptr;
  profile["verification_check_document"] = nullptr;
  profile["verification_check_id_number"] = nullptr;
  profile["verification_check_selfie"] = nullptr;
  profile["verified_at"] = nullptr;
  profile["expires_at"] = nullptr;
  profile["updated_at"] = "2026-01-10T08:00:00Z";
  profile["routing_country"] = nullptr;
  profile["current_identity"] = nullptr;
  profile["pending_identity"] = nullptr;
  return profile.dump();
}

LoopbackHttpResponse LocalServicesIdentityRoutes::start(const FakeAppServerRequest& request) {
  const std::string& userId = request.captures[0];
  // The order matters: the later tests rely on the body being there and being an object. The
  // purpose only has to be present; its value is not read.
  if (!request.body || !request.body->is_object() || !request.body->contains("idempotency_key") ||
      !(*request.body)["idempotency_key"].is_string() || !request.body->contains("purpose")) {
    return FakeAppServer::error(400, "invalid_request");
  }
  // The user id is part of the key, so two users sending the same idempotency key get separate
  // sessions.
  const std::string key = userId + "/" + (*request.body)["idempotency_key"].get<std::string>();
  auto known = sessionsByKey_.find(key);
  if (known == sessionsByKey_.end()) {
    known = sessionsByKey_.emplace(key, "vs_local_" + std::to_string(++sessions_)).first;
  }
  // Counts users, not keys: a second start with a new key gets a new session, such as vs_local_2
  // after vs_local_1, but neither resets the profile nor sets another timer.
  if (startedUsers_.insert(userId).second) {
    // From the start on the user has a profile, in processing until the
    // verification lands; without it the app's status read finds nothing.
    if (!profiles_.kycProfiles.contains(userId)) profiles_.kycProfiles[userId] = processingProfileText(userId);
    // Whole seconds by integer division: 5000 ms prints 5 s and 100 ms prints 0 s.
    report_("identity verification started for user " + userId + ": verified in " +
            std::to_string(verificationDelay_.count() / 1000) + " s");
    // With this object as the context, the call is dropped if the object goes first. The user id
    // is captured by value because the timer fires after the request has been answered.
    QTimer::singleShot(verificationDelay_, this, [this, userId] {
      // The first CURRENT version, whose id is a UUID as the server's are
      // (a profile update keeps it as its baseline); profile updates advance
      // it from here.
      profiles_.kycProfiles[userId] = LocalServicesProfileUpdateRoutes::profileText(userId, 1, false);
      report_("identity verification verified for user " + userId);
    });
  }
  return FakeAppServer::json(201, sessionAnswer(known->second));
}

}  // namespace zelvane
