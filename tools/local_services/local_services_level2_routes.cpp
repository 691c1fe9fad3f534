/*
 * Connects the Level 2 recovery routes to the hosted sign-in, claim and session fakes through
 * callbacks set in the constructor. A claim start registers its authorization, an authorized
 * device is remembered here and registered with the session routes, and those can later ask
 * whether a child authorization was completed for that device. The account emails and the
 * authorized devices are the state these steps share.
 */
#include "tools/local_services/local_services_level2_routes.h"

#include "app/core/base64.h"

namespace zelvane {

LocalServicesLevel2Routes::LocalServicesLevel2Routes(FakeAppServer& server, const Clock& clock,
                                                     FakeHostedAuthServer& hostedAuth,
                                                     FakeCurrentRecoveryRoutes& claims, FakeZ2SessionRoutes& sessions)
    : hostedAuth_(hostedAuth), routes_(server, clock) {
  routes_.hostedAuthLookup =
      [this](const std::string& token) -> std::optional<FakeLevel2RecoveryRoutes::HostedAuthSession> {
    // Liveness is asked first, so a token that is no longer live gives no session even if its
    // content could still be read.
    if (!hostedAuth_.isAccessTokenLive(token)) return std::nullopt;
    return FakeLevel2RecoveryRoutes::hostedAuthSessionOf(token);
  };
  routes_.onRecoveryTokenHash = [this](const std::string& tokenHash, const std::string& userId) {
    // The hash is registered by email but arrives with a user id; for a user not given to
    // addAccount before, it is dropped silently.
    const auto email = emails_.find(userId);
    if (email != emails_.end()) hostedAuth_.addRecoveryTokenHash(tokenHash, email->second);
  };
  routes_.onDeviceAuthorized = [this, &sessions](const FakeLevel2RecoveryRoutes::Authorization& authorization) {
    authorizedDevices_.emplace(authorization.userId, authorization);
    sessions.registerDevice(authorization.userId,
                            FakeZ2SessionRoutes::Device{authorization.targetDeviceId, authorization.signingPublicKey,
                                                        authorization.targetClientInstallId, 1, true});
  };
  sessions.acceptsRecoveryAuthorization = [this](const std::string& userId, const std::string& deviceId,
                                                 const std::string& childId) {
    return completedChildAuthorization(userId, deviceId, childId);
  };
  // A claim start's answer names the authorization; the start's body names
  // the target it was reserved for.
  claims.editAnswer = [this, &claims, earlier = claims.editAnswer](FakeCurrentRecoveryRoutes::Route route,
                                                                   Json& answer) {
    if (earlier) earlier(route, answer);
    using Route = FakeCurrentRecoveryRoutes::Route;
    if (route != Route::claimStart && route != Route::pinnedClaimStart) return;
    // The last recorded request is taken as the one being answered, so the hook has to run before
    // another claim start on the same route is recorded.
    const std::vector<LoopbackHttpRequest>& requests = claims.requests(route);
    if (requests.empty() || !answer.is_object() || !answer.contains("level2_recovery")) return;
    const std::optional<Json> body = tryParseJson(textOf(requests.back().body));
    if (!body || !body->is_object() || !body->contains("level2")) return;
    routes_.addClaim(answer, body->at("level2"));
  };
}

bool LocalServicesLevel2Routes::completedChildAuthorization(const std::string& userId, const std::string& deviceId,
                                                            const std::string& childId) const {
  const auto [first, last] = authorizedDevices_.equal_range(userId);
  for (auto it = first; it != last; ++it) {
    if (it->second.targetDeviceId != deviceId) continue;
    // Looks the authorization up again because its state can have moved on since the device was
    // authorized; the stored copy serves only to find its id.
    const std::optional<FakeLevel2RecoveryRoutes::View> view = routes_.view(it->second.authorizationId);
    if (view && view->state == "AUTH_RESET_VERIFIED" && view->childAuthorizationId == childId) return true;
  }
  return false;
}

const FakeLevel2RecoveryRoutes::Authorization* LocalServicesLevel2Routes::authorizationOfDevice(
    const std::string& userId, const std::string& deviceId) const {
  const FakeLevel2RecoveryRoutes::Authorization* newest = nullptr;
  const auto [first, last] = authorizedDevices_.equal_range(userId);
  for (auto it = first; it != last; ++it) {
    // Goes on to the last match instead of stopping at the first: the entries of one user are
    // taken to be in the order they were added.
    if (it->second.targetDeviceId == deviceId) newest = &it->second;
  }
  return newest;
}

void LocalServicesLevel2Routes::addAccount(const std::string& email, const std::string& userId) {
  emails_[userId] = email;
}

}  // namespace zelvane
