// The app server's owner-key half of a level-2 recovery over HTTP, for the
// app's real API client: the Key Authority challenge under the recovery
// authorization, the share release, the CURRENT owner-key material and the
// operation resume a recovering installation reads, on a FakeAppServer.
//
//   FakeAppServer server;
//   FakeZ7Level2Routes routes;                        // binding, Share A
//   FakeLevel2OwnerKeyRoutes http(server, routes, clock);
//   http.currentMaterial = [&] { return inProcess->currentMaterial; };
//
// Server rules (each route needs the device-bound session of the path's
// user; refusals name themselves in "error"):
//   POST /v1/users/{user}/key-authority/challenges   without an access
//        chain: 201 a fresh signed "key_authority" challenge of the
//        session's device (extended form; like every key_authority
//        challenge it names no recovery authorization); with a
//        "recovery_authorization_id", 409 "recovery_authorization_unknown"
//        for another one than the binding's. A body with an access chain is
//        declined to the routes installed before
//   POST /v1/users/{user}/key-authority/level2/release/prepare
//        201 the preparation `FakeZ7Level2Routes::prepare` writes for the
//        body's authorization, signature, challenge and the target's two
//        public keys, its challenge issued now; "replayed" once the release
//        of that authorization was finalized. 403 "owner_mismatch" for a
//        user other than the binding's owner; 400 "invalid_request" for a
//        body without those members
//   POST /v1/users/{user}/key-authority/level2/release/finalize
//        200 the release `FakeZ7Level2Routes::finalize` writes for the Key
//        Authority answer handed in ("replayed" for a second finalize of the
//        authorization); 409 "level2_release_refused" with the reason in
//        "code" ("operation" or "parent") for an answer of another operation
//        or recovery parent
//   GET  /v1/users/{user}/key-authority/current-material
//        200 "z7-current-owner-key-material-v1" written member by member from
//        `currentMaterial` (head revision = generation); 404
//        "current_material_unavailable" while it answers none
//   GET  /v1/users/{user}/key-authority/operations/{op}/resume
//        200 {"operation": `operation`, "candidate": `candidate` or null,
//        ...} for the operation the server holds; 404
//        "operation_not_found" for any other, as for a recovery that has
//        not reserved its operation yet
// The in-process FakeZ7Level2AppServer answers the same calls from the same
// `FakeZ7Level2Routes`, so a recovery can take either path. Every request
// taken is kept by route name in `calls()` with its step-up bearer token.
//
// Mounted with `Mount::release` beside a server that serves the owner-key
// operations, the CURRENT material and the plain Key Authority challenges
// itself (the local services), only the challenge under a recovery
// authorization and the two release calls are taken, every other request of
// their paths declined. `bindRequest`, when set, sees each of those requests
// first and may point the binding and Share A at the request's account; a
// false answer declines the request to the routes installed before.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/api/owner_key/zelvane_z7_current_owner_key_material.h"
#include "app/core/clock.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_z7_level2_routes.h"

namespace zelvane::test {

class FakeLevel2OwnerKeyRoutes {
 public:
  // A route taken: "challenge" (under the recovery authorization),
  // "plainChallenge", "prepare", "finalize", "material" or "resume", with the request's
  // step-up token (the header's bearer value), when it had one.
  struct Call {
    std::string route;
    std::optional<std::string> stepUpToken;
  };

  enum class Mount {
    all,      // the five routes above
    release,  // the recovery challenge, prepare and finalize only
  };

  // Installs the routes; `routes` and `clock` must outlive the server.
  FakeLevel2OwnerKeyRoutes(FakeAppServer& server, FakeZ7Level2Routes& routes, const Clock& clock,
                           Mount mount = Mount::all);

  // Sees the recovery challenge and the release requests first (above).
  std::function<bool(const FakeAppServerRequest&)> bindRequest;

  // The owner-key operation the server holds (server JSON), if any.
  std::optional<Json> operation;
  // The candidate resume of that operation once its candidate was prepared.
  std::optional<Json> candidate;
  // The CURRENT material the server serves, or none before the first commit.
  std::function<std::optional<ZelvaneZ7CurrentOwnerKeyMaterial>()> currentMaterial;

  const std::vector<Call>& calls() const { return calls_; }
  // The material answer body for `m` as the server writes it.
  static Json materialJson(const ZelvaneZ7CurrentOwnerKeyMaterial& m);

 private:
  LoopbackHttpResponse prepare(const FakeAppServerRequest& request);
  LoopbackHttpResponse finalize(const FakeAppServerRequest& request);
  LoopbackHttpResponse material(const FakeAppServerRequest& request);
  LoopbackHttpResponse challenge(const FakeAppServerRequest& request);
  LoopbackHttpResponse resume(const FakeAppServerRequest& request);
  // 403 when the path's user is not the binding's owner.
  std::optional<LoopbackHttpResponse> refuseOtherOwner(const FakeAppServerRequest& request) const;
  void record(const std::string& route, const FakeAppServerRequest& request);

  FakeZ7Level2Routes& routes_;
  const Clock& clock_;
  Mount mount_;
  std::vector<Call> calls_;
  // Recovery authorizations whose release was finalized.
  std::set<std::string> released_;
  // When each recovery authorization's release challenge was issued.
  std::map<std::string, std::int64_t> issuedAt_;
  int challenges_ = 0;
};

}  // namespace zelvane::test
