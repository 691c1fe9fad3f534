// The server side of a level-2 recovery on the fake app server: after the
// identity-verified claim reserved a level-2 authorization (the claim start
// answers its resume token), the new installation spends a chain of
// single-use capabilities, one per step, and each answer hands out the next.
//
//   FakeAppServer server(clock);
//   FakeLevel2RecoveryRoutes level2(server, clock);
//   level2.addAuthorization(authorization);       // what the claim reserved
//   level2.addHostedAuthToken(token, userId, sessionId);
//   level2.onRecoveryTokenHash = [&](hash, userId) { hostedAuth.addRecoveryTokenHash(hash, email); };
//   level2.scriptNext(Route::device, Fault::lostAfterActing());
//
// Routes (all public: the capability, not a session, authorizes):
//   POST /v1/level2-recovery/bootstrap       spends the resume token (RESUME)
//   POST /v1/level2-recovery/device          spends DEVICE_REGISTRATION
//   POST /v1/level2-recovery/auth/begin      spends AUTH_BEGIN
//   POST /v1/level2-recovery/auth/complete   spends AUTH_COMPLETE
//   POST /v1/level2-recovery/status/challenge  the response-resume challenge
//   POST /v1/level2-recovery/status            the response resume
//
// What the server checks, as the real one does:
// - the capability routes: "authorization" "Z7Level2 <capability>" of a
//   capability this server issued for the route's phase (401
//   "invalid_capability"), neither spent (403 "capability_consumed") nor
//   replaced by a reissue (403 "capability_superseded") nor expired (403
//   "capability_expired"); "content-type" "application/json; charset=utf-8"
//   (415 "unsupported_media_type"); the bootstrap's "accept" the
//   completion-contract one (406 "not_acceptable"). A capability is spent only
//   by a request that passed every check.
// - bootstrap {}: draws the child authorization (once), answers the
//   authorization's ids and generations, a DEVICE_REGISTRATION capability and
//   a "register_recovery" device challenge for the target device at
//   generation 1, the child authorization and the digest of the target's
//   signing key, and `completionContract` when set.
// - device {"challenge_id", "candidate_signature", "label", "client_type"}:
//   exactly these keys, label "Recovery device", a client type (400
//   "invalid_request"); the challenge the last bootstrap or device resume
//   issued, unused and unexpired (403 "device_challenge_invalid"); the
//   Ed25519 signature of its transcript under the target's signing key (403
//   "device_signature_invalid"). Answers an AUTH_BEGIN capability and a fresh
//   hosted-auth recovery token hash, handed to `onRecoveryTokenHash`.
// - auth/begin {} and auth/complete {}: "x-supabase-authorization" "Bearer
//   <token>" of a hosted-auth session of the authorization's user (401
//   "invalid_supabase_authorization"). The begin answers an AUTH_COMPLETE
//   capability; the complete answers the completion with the session of its
//   token, and the first completion stays the answer of every later one.
// - status/challenge {"authorization_id", "user_id", "source_phase",
//   "source_capability_sha256"}: a known authorization (404
//   "authorization_not_found") of that user (403 "authorization_mismatch"),
//   a phase (400 "invalid_request"), the digest of a capability of that phase
//   this server issued and that was spent (409 "capability_not_consumed")
//   whose successor has not been spent yet (409 "successor_consumed"; the
//   readback of AUTH_COMPLETE has no successor). The successor capability is
//   drawn now and its digest announced; the challenge lives 120 seconds.
// - status {"challenge_id", "signature"}: an issued challenge (404
//   "challenge_not_found"), unused (409 "challenge_used"), unexpired (403
//   "challenge_expired"), the Ed25519 signature of its proof text under the
//   target's signing key (403 "device_signature_invalid"). It reissues what
//   the lost answer carried (the phase table below) and replaces the earlier
//   successor capability, which can no longer be spent.
//     RESUME              -> DEVICE_CAPABILITY_REISSUED: capability, device
//                            challenge, child authorization, contract
//     DEVICE_REGISTRATION -> AUTH_BEGIN_REISSUED: capability, a fresh
//                            recovery token hash, child authorization
//     AUTH_BEGIN          -> AUTH_COMPLETE_REISSUED: capability, child
//                            authorization, auth session, and the session
//                            seal key with a fresh proof, else a fresh
//                            recovery token hash
//     AUTH_COMPLETE       -> AUTH_COMPLETE_READBACK: the completion's child
//                            authorization and auth session, and the seal key
//                            with a fresh proof
// - a fresh password proof ("x-zelvane-supabase-step-up-authorization"
//   "Bearer <token>" on either status call) is a hosted-auth session of the
//   user issued at most `freshProofSeconds` ago (403
//   "fresh_password_proof_required"). The seal key is one per authorization.
// - an authorization set terminal (setTerminal) answers every call 409
//   "level2_recovery_terminal;state=<state>".
// Every refusal answers {"error": <text>} and is listed in `refusals()`.
//
// Every answer, challenge and transcript is written here from this server's
// own lines, never with the client's builders.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/clock.h"
#include "app/core/json.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

class FakeLevel2RecoveryRoutes {
 public:
  enum class Route { bootstrap, device, authBegin, authComplete, statusChallenge, status };
  // "bootstrap", "device", "authBegin", "authComplete", "statusChallenge", "status".
  static std::string_view nameOf(Route route);

  // What the server does with one chosen call of a route instead of its
  // ordinary answer.
  struct Fault {
    enum class Kind {
      refused,          // answers `status` with `body`; nothing is checked or done
      lostAfterActing,  // acts as usual, then the connection drops mid-answer
    };
    Kind kind = Kind::refused;
    int status = 503;
    Json body = Json{{"error", "service_unavailable"}};

    static Fault refused(int status, Json body) { return Fault{Kind::refused, status, std::move(body)}; }
    static Fault lostAfterActing() { return Fault{Kind::lostAfterActing, 0, Json()}; }
    // The level-2 refusals (status 409), their parameters written as the
    // server writes them (ISO 8601 UTC times; an absent one is left out).
    static Fault notMature(std::optional<std::int64_t> maturesAt, std::optional<std::int64_t> checkInDueAt,
                           std::optional<std::int64_t> resumeExpiresAt);
    static Fault deadlineConflict(std::int64_t checkInDueAt);
    static Fault inProgress();
    static Fault clientUpdateRequired();
    static Fault terminal(const std::string& state);
    // {"error": "level2_fresh_kyc_required", "matures_at", "check_in_due_at"}.
    static Fault freshKycRequired(std::optional<std::int64_t> maturesAt, std::optional<std::int64_t> checkInDueAt);
    static Fault kycTimingPending();
  };

  // The level-2 authorization a claim reserved, with the target it names.
  struct Authorization {
    std::string authorizationId;
    std::string userId;
    std::string triggerId;
    std::string targetDeviceId;
    std::string targetClientInstallId;
    std::int64_t currentAuthorityGeneration = 1;
    std::int64_t candidateGeneration = 2;
    std::string operationId;
    std::string idempotencyKey;
    std::string signingPublicKey;  // the target's Ed25519 key, unpadded base64url
    Json sealingPublicJwk;         // the target's P-256 JWK
    std::string resumeToken;       // the RESUME capability
  };

  // A hosted-auth session as the server sees a bearer of it.
  struct HostedAuthSession {
    std::string userId;
    std::string sessionId;
    std::int64_t issuedAt = 0;  // seconds
  };
  // The hosted-auth session of an access token's claims ("sub",
  // "session_id", "iat"), read without checking the signature; none for a
  // text that is no such token.
  static std::optional<HostedAuthSession> hostedAuthSessionOf(const std::string& accessToken);

  // Installs the routes on `server`; both must outlive this object, which
  // must outlive every request.
  FakeLevel2RecoveryRoutes(FakeAppServer& server, const Clock& clock);

  // ---- Authorizations

  // A reserved authorization; its resume token becomes a RESUME capability.
  // Adding its id again replaces nothing and is ignored.
  void addAuthorization(Authorization authorization);
  // The authorization of a claim-start answer ("user_id", "trigger_id",
  // "level2_recovery", "level2_resume_token") and the "level2" target the
  // start carried.
  void addClaim(const Json& claimSession, const Json& level2Target);
  // "CONSUMED", "EXPIRED", "SAFETY_HOLD" (or any text): every later call of
  // the authorization is refused with the terminal refusal; none lifts the
  // terminal state again.
  void setTerminal(const std::string& authorizationId, std::optional<std::string> state);

  // The server's view of one authorization (none when unknown).
  struct View {
    std::string state;  // CLAIM_RESERVED, DEVICE_AUTHORIZED, AUTH_PREPARED, AUTH_RESET_VERIFIED
    std::optional<std::string> childAuthorizationId;
    std::optional<std::string> authSessionId;      // of the first completion
    std::vector<std::string> recoveryTokenHashes;  // in issue order
    std::optional<std::string> sessionSealKey;
  };
  std::optional<View> view(const std::string& authorizationId) const;

  // ---- Hosted auth

  // A bearer the server takes as a session of the user, issued now.
  void addHostedAuthToken(const std::string& token, const std::string& userId, const std::string& sessionId);
  // Consulted for a bearer that addHostedAuthToken did not name.
  std::function<std::optional<HostedAuthSession>(const std::string& token)> hostedAuthLookup;
  // Called with every recovery token hash issued, with the user it recovers.
  std::function<void(const std::string& tokenHash, const std::string& userId)> onRecoveryTokenHash;
  // Called when a device step authorizes the target device.
  std::function<void(const Authorization&)> onDeviceAuthorized;

  // ---- Settings

  // Echoed by the bootstrap and the RESUME reissue; none leaves it out.
  std::optional<std::string> completionContract = std::string("z7l2-completion-v2");
  std::int64_t capabilityLifetimeSeconds = 600;
  std::int64_t deviceChallengeLifetimeSeconds = 300;
  std::int64_t freshProofSeconds = 60;

  // ---- Faults and observation

  // The `call`-th call (from 1) of `route` gets `fault`.
  void script(Route route, int call, Fault fault);
  // The next call of `route`.
  void scriptNext(Route route, Fault fault);

  // Every call by route name, in order.
  const std::vector<std::string>& calls() const { return calls_; }
  int count(Route route) const;
  const std::vector<LoopbackHttpRequest>& requests(Route route) const;
  // "<route> <status> <error>" of every refusal, scripted ones included.
  const std::vector<std::string>& refusals() const { return refusals_; }

 private:
  struct Capability {
    std::string authorizationId;
    std::string phase;  // wire value
    std::int64_t expiresAt = 0;
    bool consumed = false;
  };
  struct DeviceChallenge {
    std::string challengeId;
    Json json;
    std::string transcript;
    std::int64_t expiresAt = 0;
    bool used = false;
  };
  struct StatusChallenge {
    std::string authorizationId;
    std::string sourcePhase;
    std::optional<std::string> successor;  // the capability it will hand out
    std::string signingInput;
    std::int64_t expiresAt = 0;
    bool used = false;
  };
  struct Recovery {
    Authorization authorization;
    std::string state = "CLAIM_RESERVED";
    std::optional<std::string> terminal;
    std::optional<std::string> childAuthorizationId;
    std::map<std::string, std::string> current;  // phase -> digest of its newest capability
    std::optional<DeviceChallenge> deviceChallenge;
    std::optional<std::string> recoverySessionId;  // the session that began the auth step
    std::optional<std::string> authSessionId;      // of the first completion
    std::optional<std::string> sessionSealKey;
    std::vector<std::string> tokenHashes;
  };
  // A capability route's answer once its capability is known.
  using Step = std::function<LoopbackHttpResponse(Recovery&, const std::string& capabilityDigest)>;

  void install();
  LoopbackHttpResponse serve(Route route, const FakeAppServerRequest& request);
  LoopbackHttpResponse handle(Route route, const FakeAppServerRequest& request);
  LoopbackHttpResponse spend(Route route, const FakeAppServerRequest& request, const std::string& phase,
                             const Step& step);
  LoopbackHttpResponse bootstrap(Recovery& recovery, const std::string& digest);
  LoopbackHttpResponse device(Recovery& recovery, const std::string& digest, const Json& body);
  LoopbackHttpResponse authBegin(Recovery& recovery, const std::string& digest, const HostedAuthSession& session);
  LoopbackHttpResponse authComplete(Recovery& recovery, const std::string& digest, const HostedAuthSession& session);
  LoopbackHttpResponse statusChallenge(const FakeAppServerRequest& request, const Json& body);
  LoopbackHttpResponse status(const FakeAppServerRequest& request, const Json& body);

  LoopbackHttpResponse refuse(Route route, int status, const std::string& error);
  // Draws a capability of `phase` for the recovery; the text.
  std::string issueCapability(Recovery& recovery, const std::string& phase, const std::string& text);
  std::string issueTokenHash(Recovery& recovery);
  Json issueDeviceChallenge(Recovery& recovery);
  std::optional<HostedAuthSession> sessionOf(const LoopbackHttpRequest& request, std::string_view header) const;
  // The successor phase's spent state for a source phase (false for the readback).
  bool successorConsumed(const Recovery& recovery, const std::string& sourcePhase) const;
  std::string iso(std::int64_t seconds) const;
  std::int64_t now() const;

  FakeAppServer& server_;
  const Clock& clock_;
  std::map<std::string, Recovery> recoveries_;      // by authorization id
  std::map<std::string, Capability> capabilities_;  // by digest of the text
  std::map<std::string, StatusChallenge> statusChallenges_;
  std::map<std::string, HostedAuthSession> hostedAuthTokens_;
  std::map<std::pair<Route, int>, Fault> faults_;
  std::map<Route, std::vector<LoopbackHttpRequest>> requests_;
  std::vector<std::string> calls_;
  std::vector<std::string> refusals_;
};

}  // namespace zelvane
