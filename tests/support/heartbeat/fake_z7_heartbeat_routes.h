// The check-in endpoints of the fake app server, kept in step with the fake
// Key Authority: a check-in is prepared for the owner's release generation as
// the Key Authority holds it, a commit or Share B receipt is taken only when
// the Key Authority holds what the receipt says, and the final readback
// exists only once the commit and every child were finalized.
//
//   FakeAppServer server;
//   FakeZ7HeartbeatRoutes checkIns(server, keyAuthority, clock);   // installs the routes
//
// Server rules, {user} being the session's user (refusals name themselves in
// "error"):
//   POST /v1/users/{user}/key-authority/challenges          201 a "key_authority" challenge
//        of the session's device, for the body's installation, valid 300 s
//   POST /v1/users/{user}/key-authority/heartbeats          201 the prepared check-in;
//        the same body again: 200, "replayed" true; another body under a known
//        operation: 409 "operation_mismatch"; an unknown, expired or used
//        challenge: 403 "challenge_invalid"; a signature that does not verify
//        over the challenge with the session's device key: 403
//        "authorization_signature_invalid"; an expected generation other than
//        the Key Authority's release generation: 409 "release_generation_changed";
//        a child operation or material named twice: 400 "invalid_request"
//   POST /v1/users/{user}/key-authority/intents              201 ACTIVE intent of
//        commit_heartbeat_generation (a prepared check-in) or
//        prepare_death_share_b (one of its children); unknown operation: 404
//        "lifecycle_operation_not_found"; the same intent again: 200 "replayed"
//        true; another body for it: 409 "lifecycle_intent_exists"; a commit
//        intent for another generation: 409 "release_generation_changed"; a
//        check-in on safety hold or superseded by an adoption: 409 "heartbeat_not_active"
//   POST .../heartbeats/{op}/commit                          200 GENERATION_COMMITTED; unknown
//        operation 404 "heartbeat_not_found"; no registered intent 409
//        "lifecycle_intent_missing"; a receipt of another operation, generation
//        or manifest 409 "receipt_mismatch"; the Key Authority not at the
//        receipt's generation 409 "key_authority_not_committed"; the same
//        receipt again 200 "replayed" true, another one 409
//        "heartbeat_already_committed"; on safety hold or superseded 409 "heartbeat_not_active"
//   POST .../operations/{child}/death-materials/{material}/share-b   200; unknown
//        404 "death_share_not_found"; before the commit 409
//        "heartbeat_not_committed"; rules of intent, receipt and replay as the
//        commit; the Key Authority without that Share B 409
//        "key_authority_share_missing"
//   POST .../heartbeats/{op}/safety-hold                     200 SAFETY_HOLD; unknown 404;
//        another idempotency key 409 "idempotency_mismatch"; a finalized
//        check-in 409 "heartbeat_already_committed"
//   GET  .../heartbeats/{op}                                 200 the final readback; unknown
//        404; 409 "Z7 heartbeat final readback is not committed" / "Z7
//        heartbeat final child set is incomplete"
//   POST .../release-head-adoptions/authorizations           200 binding and Key
//        Authority body for the owner's current generations (challenge rules
//        as the prepare)
//   POST .../release-head-adoptions/finalize                 200 ADOPTED; unknown challenge
//        404 "adoption_not_found"; a receipt of another action or operation
//        409 "receipt_mismatch"; the Key Authority not moved 409
//        "key_authority_not_adopted"; the owner's open check-ins are superseded
//   GET  .../release-seal                                    200 the seal below at the Key
//        Authority's release generation
// `failNext` answers a route's next request with a scripted refusal instead;
// `tamper` rewrites the answers that are sent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/clock.h"
#include "app/core/json.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/key_authority/fake_key_authority.h"

namespace zelvane::test {

class FakeZ7HeartbeatRoutes {
 public:
  // The server, the Key Authority and the clock must outlive the routes.
  FakeZ7HeartbeatRoutes(FakeAppServer& server, FakeKeyAuthority& keyAuthority, const Clock& clock);
  FakeZ7HeartbeatRoutes(const FakeZ7HeartbeatRoutes&) = delete;
  FakeZ7HeartbeatRoutes& operator=(const FakeZ7HeartbeatRoutes&) = delete;

  enum class Route {
    challenge,
    prepare,
    intent,
    commit,
    shareB,
    safetyHold,
    readback,
    adoptionAuthorization,
    adoptionFinalize,
    releaseSeal
  };

  struct Child {
    Json item;  // the request's item without its registrations
    std::optional<std::string> receiptPayloadSha256;
    std::string committedAt;
  };
  struct CheckIn {
    std::string ownerId;
    std::string idempotencyKey;
    std::string requestText;  // the prepare body as received
    std::int64_t expectedGeneration = 0;
    std::int64_t frequencyDays = 0;
    Json context;
    std::string manifestSha256;
    std::vector<Child> children;
    std::string state = "PREPARED";  // GENERATION_COMMITTED, COMMITTED, SAFETY_HOLD, SUPERSEDED
    std::optional<std::string> commitReceiptSha256;
    std::optional<std::string> holdEvidence;
    std::string confirmedAt;
  };
  // By operation id.
  const std::map<std::string, CheckIn>& checkIns() const { return checkIns_; }
  // "<action>:<operation>" of every registered intent, in arrival order.
  const std::vector<std::string>& intents() const { return intentOrder_; }
  // Requests that reached the route's handler.
  int hits(Route route) const;
  // The next request of the route gets this answer after the session checks.
  void failNext(Route route, int status, std::string error);

  // Called with every 200/201 answer body of a route before it is sent.
  std::function<void(Route, Json&)> tamper;

  // The release seal answered.
  std::string sealState = "SEALED";
  std::string sealDelivery = "CURRENT";
  std::int64_t unassignedAssetCount = 0;

 private:
  struct Challenge {
    std::string userId;
    std::string signingText;
    std::int64_t expiresAt = 0;
    bool used = false;
  };
  struct Intent {
    std::string bodySha256;
  };
  struct Adoption {
    Json binding;
    std::int64_t fromGeneration = 0;
    bool finalized = false;
  };

  void install(FakeAppServer& server);
  std::optional<LoopbackHttpResponse> enter(Route route);
  LoopbackHttpResponse send(Route route, int status, Json body) const;
  // The refusal of a challenge and signature, or none when both hold.
  std::optional<LoopbackHttpResponse> checkAuthorization(const FakeAppServerRequest& request, const Json& body);
  Json contextJson(const FakeAppServerRequest& request, const std::string& operationId,
                   const std::string& idempotencyKey, std::int64_t authorityGeneration,
                   std::int64_t releaseGeneration) const;
  Json preparedJson(const std::string& operationId, const CheckIn& checkIn, bool replayed) const;
  std::string now() const;
  std::string later(std::int64_t days) const;

  FakeKeyAuthority& keyAuthority_;
  const Clock& clock_;
  std::map<std::string, CheckIn> checkIns_;
  std::map<std::string, std::string> childParents_;  // child operation -> check-in
  std::map<std::string, Intent> intents_;            // "<action>:<operation>"
  std::vector<std::string> intentOrder_;
  std::map<std::string, Challenge> challenges_;
  std::map<std::string, std::string> installIds_;  // user -> installation named by its last challenge
  std::map<std::string, Adoption> adoptions_;      // by challenge id
  std::map<Route, int> hits_;
  std::map<Route, std::vector<std::pair<int, std::string>>> failures_;
};

}  // namespace zelvane::test
