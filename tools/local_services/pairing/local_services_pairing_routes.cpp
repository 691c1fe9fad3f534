#include "tools/local_services/pairing/local_services_pairing_routes.h"

namespace zelvane {
namespace {

// The user part of the paths the pair-device routes are registered with.
constexpr char kUsers[] = "/v1/users/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";

std::string textMember(const FakeAppServerRequest& request, const char* key) {
  if (!request.body || !request.body->is_object() || !request.body->contains(key)) return {};
  const Json& value = (*request.body)[key];
  return value.is_string() ? value.get<std::string>() : std::string();
}

bool isPairing(const FakeAppServerRequest& request) { return textMember(request, "purpose") == "pair_device"; }

// A Key Authority completion's challenge names the device-enrolment scope in its access chain.
bool isEnrollmentChallenge(const FakeAppServerRequest& request) {
  if (!request.body || !request.body->is_object() || !request.body->contains("access_chain")) return false;
  const Json& chain = (*request.body)["access_chain"];
  return chain.is_object() && chain.contains("scope") && chain["scope"] == "device-enrollment";
}

}  // namespace

LocalServicesPairingRoutes::LocalServicesPairingRoutes(FakeAppServer& server, FakeZ2SessionRoutes& sessions,
                                                       const Clock& clock)
    : routes_(server, sessions, clock), enrollments_(server, sessions) {
  // The paths are shared: a sign-up's registration, its session challenges
  // and a check-in's Key Authority challenge stay with the routes before.
  const std::string users = kUsers;
  server.declineUnless("POST", users + "/devices/challenges", isPairing);
  server.declineUnless("POST", users + "/devices", isPairing);
  server.declineUnless("POST", users + "/key-authority/challenges", isEnrollmentChallenge);
}

}  // namespace zelvane
