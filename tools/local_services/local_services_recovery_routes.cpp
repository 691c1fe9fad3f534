/*
 * Connects fake recovery routes to a list of local accounts and prints, through line_, the proofs
 * and links that an owner or claimant would get by mail. The constructor installs the hooks;
 * addAccount() must name an account before its recovery can be looked up. An answered recovery
 * request leads to mailContinueLinks(), which stores one token per trigger in continueTokens_, and
 * continueRecovery() checks that token before it cancels the recovery. enterGrace() moves a
 * recovery on without a request from a client.
 */
#include "tools/local_services/local_services_recovery_routes.h"

#include "app/core/base64.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"

namespace zelvane {

// The hooks and the route capture `this`, so the object must stay at its address for as long as
// the server can call them.
LocalServicesRecoveryRoutes::LocalServicesRecoveryRoutes(
    FakeAppServer& server, const Clock& clock,
    std::function<std::int64_t(const std::string& userId)> authorityGeneration,
    std::function<void(const std::string&)> line)
    : authorityGeneration_(std::move(authorityGeneration)),
      line_(std::move(line)),
      clock_(clock),
      routes_(server, clock) {
  // The generation is read when it is needed, so that a recovery sees the
  // owner key as the Key Authority holds it at that moment.
  routes_.accountLookup = [this](const std::string& email) -> std::optional<FakeCurrentRecoveryRoutes::Account> {
    // The keys are in the form recoveryRouteEmail gives, so an address matches only in that form.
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
  // A signed request answered: the owner is mailed the link that stops it.
  routes_.editAnswer = [this](FakeCurrentRecoveryRoutes::Route route, Json&) {
    // The answer is left unchanged; the hook only marks the moment. It does not say which intake
    // was answered, so all of them are scanned.
    if (route == FakeCurrentRecoveryRoutes::Route::request) mailContinueLinks();
  };
  server.route("POST", "/v1/recovery-requests/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})/continue",
               FakeAppServer::Access::open,
               [this](const FakeAppServerRequest& request) { return continueRecovery(request); });
}

void LocalServicesRecoveryRoutes::mailContinueLinks() {
  // Runs after each answered request, so it must be repeatable: a trigger that already has a token
  // is skipped, and its link is neither replaced nor printed twice.
  for (const auto& [email, userId] : accounts_) {
    for (const std::string& id : routes_.intakesOf(email)) {
      const FakeCurrentRecoveryRoutes::Intake* intake = routes_.intake(id);
      if (intake == nullptr || !intake->receipt || !intake->reservedTriggerId) continue;
      if (continueTokens_.contains(*intake->reservedTriggerId)) continue;
      SystemSecureRandom random;
      // 32 random bytes become 43 base64url characters, none of which needs escaping in the query.
      Bytes bytes(32);
      random.fill(bytes);
      const std::string token = base64UrlEncodeUnpadded(bytes);
      continueTokens_[*intake->reservedTriggerId] = token;
      line_("recovery continue link for " + intake->email + ": http://localhost/recovery-requests/" +
            *intake->reservedTriggerId + "/continue?token=" + token);
    }
  }
}

// Empty until a continue link has been printed for the trigger.
std::optional<std::string> LocalServicesRecoveryRoutes::continueToken(const std::string& triggerId) const {
  const auto found = continueTokens_.find(triggerId);
  if (found == continueTokens_.end()) return std::nullopt;
  return found->second;
}

LoopbackHttpResponse LocalServicesRecoveryRoutes::continueRecovery(const FakeAppServerRequest& request) {
  const std::string& triggerId = request.captures[0];
  const auto token = continueTokens_.find(triggerId);
  // The body must be an object with the string member token and nothing else: {"token":"x","a":1}
  // is refused. The checks run in this order so that at() is reached only on an object that has
  // the member.
  const bool onlyToken = request.body && request.body->is_object() && request.body->size() == 1 &&
                         request.body->contains("token") && request.body->at("token").is_string();
  // An unknown trigger, a malformed body and a wrong token get the same 401, so the answer does
  // not tell them apart.
  if (token == continueTokens_.end() || !onlyToken || request.body->at("token").get<std::string>() != token->second) {
    return FakeAppServer::error(401, "invalid_recovery_link");
  }
  const FakeCurrentRecoveryRoutes::Intake* found = nullptr;
  for (const auto& [email, userId] : accounts_) {
    for (const std::string& id : routes_.intakesOf(email)) {
      const FakeCurrentRecoveryRoutes::Intake* intake = routes_.intake(id);
      if (intake != nullptr && intake->reservedTriggerId == triggerId) found = intake;
    }
  }
  // The token stays in the map after use, so the state decides whether a link still works: once
  // the recovery is RECOVERY_CANCELLED, the same link gets 409.
  if (found == nullptr || !found->userId ||
      (found->state != "RECOVERY_REQUESTED" && found->state != "RECOVERY_GRACE")) {
    return FakeAppServer::error(409, "recovery_not_active");
  }
  // Copied first, so that the answer does not depend on what setState does to the intake behind
  // the pointer.
  const std::string userId = *found->userId;
  routes_.setState(found->intakeId, "RECOVERY_CANCELLED");
  const std::int64_t now = clock_.now().secondsSinceEpoch();
  Json answer = Json::object();
  answer["trigger_id"] = triggerId;
  answer["user_id"] = userId;
  answer["accepted_at"] = formatIso8601Utc(UtcInstant::fromSeconds(now));
  // Both times come from one clock reading and lie exactly 30 days, or 2592000 seconds, apart.
  answer["next_check_in_at"] = formatIso8601Utc(UtcInstant::fromSeconds(now + 30 * 86400));
  answer["state"] = "RECOVERY_CANCELLED";
  return FakeAppServer::json(200, answer);
}

void LocalServicesRecoveryRoutes::addAccount(const std::string& email, const std::string& userId) {
  // Adding an address again replaces its user id.
  accounts_[recoveryRouteEmail(email)] = userId;
}

std::optional<std::string> LocalServicesRecoveryRoutes::enterGrace(const std::string& email) {
  const std::vector<std::string> intakes = routes_.intakesOf(email);
  // Walks from the last listed intake back and takes the first with a receipt and an active state.
  // An intake already in grace counts too, so a repeated call prints its link again. Returns the
  // intake's id, not the trigger's, or nothing when no intake fits.
  for (auto id = intakes.rbegin(); id != intakes.rend(); ++id) {
    const FakeCurrentRecoveryRoutes::Intake* intake = routes_.intake(*id);
    if (intake == nullptr || !intake->receipt) continue;
    if (intake->state != "RECOVERY_REQUESTED" && intake->state != "RECOVERY_GRACE") continue;
    const std::string triggerId = *intake->reservedTriggerId;
    // Read before the routes enter grace: a link first issued by that call is printed by the
    // onClaimLink hook, and looking it up afterwards would print it twice.
    const std::optional<FakeCurrentRecoveryRoutes::ClaimLink> earlier = routes_.claimLink(triggerId);
    routes_.enterGrace(*id);
    // A link issued before is not mailed again by the routes: print it anew.
    if (earlier) line_("recovery claim link for " + intake->email + ": " + claimLinkUrl(triggerId, *earlier));
    return *id;
  }
  return std::nullopt;
}

// The token wins when the link has one; otherwise the handle is used, so a link with only handle h
// ends in ?handle=h.
std::string LocalServicesRecoveryRoutes::claimLinkUrl(const std::string& triggerId,
                                                      const FakeCurrentRecoveryRoutes::ClaimLink& link) {
  // Both credentials are unpadded base64url or plain text without reserved
  // characters, so they go into the query as they are.
  const std::string query = link.token ? "token=" + *link.token : "handle=" + link.handle.value_or("");
  return "http://localhost/recovery-requests/" + triggerId + "/claim/start?" + query;
}

}  // namespace zelvane
