#include "tools/local_services/local_services_recovery_routes.h"

namespace zelvane {

LocalServicesRecoveryRoutes::LocalServicesRecoveryRoutes(
    FakeAppServer& server, const Clock& clock,
    std::function<std::int64_t(const std::string& userId)> authorityGeneration,
    std::function<void(const std::string&)> line)
    : authorityGeneration_(std::move(authorityGeneration)), line_(std::move(line)), routes_(server, clock) {
  // The generation is read when it is needed, so that a recovery sees the
  // owner key as the Key Authority holds it at that moment.
  routes_.accountLookup = [this](const std::string& email) -> std::optional<FakeCurrentRecoveryRoutes::Account> {
    auto found = accounts_.find(email);
    if (found == accounts_.end()) return std::nullopt;
    return FakeCurrentRecoveryRoutes::Account{found->second, authorityGeneration_(found->second)};
  };
  routes_.onEmailProof = [this](const std::string& email, const std::string&, const std::string& proof) {
    line_("recovery e-mail proof for " + email + ": " + proof);
  };
  routes_.onClaimLink = [this](const std::string& email, const std::string& triggerId,
                               const FakeCurrentRecoveryRoutes::ClaimLink& link) {
    line_("recovery claim link for " + email + ": " + claimLinkUrl(triggerId, link));
  };
}

void LocalServicesRecoveryRoutes::addAccount(const std::string& email, const std::string& userId) {
  accounts_[recoveryRouteEmail(email)] = userId;
}

std::optional<std::string> LocalServicesRecoveryRoutes::enterGrace(const std::string& email) {
  const std::vector<std::string> intakes = routes_.intakesOf(email);
  for (auto id = intakes.rbegin(); id != intakes.rend(); ++id) {
    const FakeCurrentRecoveryRoutes::Intake* intake = routes_.intake(*id);
    if (intake == nullptr || !intake->receipt) continue;
    if (intake->state != "RECOVERY_REQUESTED" && intake->state != "RECOVERY_GRACE") continue;
    const std::string triggerId = *intake->reservedTriggerId;
    const std::optional<FakeCurrentRecoveryRoutes::ClaimLink> earlier = routes_.claimLink(triggerId);
    routes_.enterGrace(*id);
    // A link issued before is not mailed again by the routes: print it anew.
    if (earlier) line_("recovery claim link for " + intake->email + ": " + claimLinkUrl(triggerId, *earlier));
    return *id;
  }
  return std::nullopt;
}

std::string LocalServicesRecoveryRoutes::claimLinkUrl(const std::string& triggerId,
                                                      const FakeCurrentRecoveryRoutes::ClaimLink& link) {
  // Both credentials are unpadded base64url or plain text without reserved
  // characters, so they go into the query as they are.
  const std::string query = link.token ? "token=" + *link.token : "handle=" + link.handle.value_or("");
  return "http://localhost/recovery-requests/" + triggerId + "/claim/start?" + query;
}

}  // namespace zelvane
