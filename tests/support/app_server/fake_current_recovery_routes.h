// The server side of a current recovery and of its claim, on the fake app
// server: an owner who lost access starts an intake for the account e-mail,
// proves the mailbox with the e-mailed proof, prepares this installation as
// the level-2 target, submits the device-signed request and then follows,
// withdraws or restarts it with signed actions; once the recovery is in its
// grace period the e-mailed claim link starts the identity-verified claim.
//
//   FakeAppServer server(clock);
//   FakeCurrentRecoveryRoutes recovery(server, clock);
//   recovery.addAccount("owner@example.com", userId, 1);
//   ... the client starts an intake ...
//   std::string proof = recovery.emailProof(*recovery.lastIntakeId());
//   ... the client verifies, prepares and submits ...
//   recovery.enterGrace(intakeId);                 // the claim link is issued
//   recovery.script(Route::request, 1, Fault::lostAfterActing());
//
// Routes (all public: no bearer, no request proof):
//   POST /v1/recovery-intakes/start                 202 {"accepted": true, "intake_id"}
//   POST /v1/recovery-intakes/email/reissue         202 {"accepted": true, "intake_id"}
//   POST /v1/recovery-intakes/{intake}/email/verify 200 the context
//   POST /v1/recovery-intakes/{intake}/target/prepare 200 the request challenge
//   POST /v1/recovery-intakes/{intake}/request      201 the receipt (200 for a replay)
//   POST /v1/recovery-intakes/{intake}/action/challenge 200 an action challenge
//   POST /v1/recovery-intakes/{intake}/progress[?view=level2_restart] 200
//   POST /v1/recovery-intakes/{intake}/withdraw     200 (unsigned before the
//        target with the resume handle; signed after it)
//   POST /v1/recovery-requests/{trigger}/claim/preflight 200
//   POST /v1/recovery-requests/{trigger}/claim/start 201 the claim session
//        (public with the link credential, or signed by the pinned target)
//
// What the server checks, as the real one does:
// - start: "email" a text, "start_idempotency_key" a canonical UUID,
//   "resume_handle" canonical base64url of 32 bytes (400 "invalid_request").
//   The intake keeps the SHA-256 of the resume handle, never the handle. The
//   same start key again with the same e-mail and handle answers the same
//   intake; with another e-mail or handle 409 "idempotency_key_reused". An
//   e-mail without an account still gets 202 (the server does not tell which
//   addresses exist) but no proof is ever mailed for it. Each start of a
//   known account mails a fresh proof (32 random bytes).
// - reissue: the intake of "intake_id" (when sent) or of the start key, whose
//   e-mail must be the body's (404 "intake_not_found"); terminal intakes 409
//   "intake_terminal". A new reissue key mails a fresh proof that replaces
//   the earlier one; the same key again answers the same without mailing;
//   the same key with another start key or e-mail 409 "idempotency_key_reused".
// - verify: the start key of the intake (404 "intake_not_found"), the
//   current mailed proof (403 "email_proof_invalid"), a canonical
//   verification key. A proof is spent by its first verification key: the
//   same key and proof again answer the same context; the spent proof with
//   another key, or the key with another proof, 409 "idempotency_key_reused".
//   A successful verification binds the intake to the resume handle it
//   carries (the mailbox proof lets a client that lost its handle take a new
//   one). The first verification reserves the trigger id and fixes both
//   generations from the account (current, current + 1; 409
//   "recovery_unavailable" for an account without owner key); the context's
//   preparation expiry is `preparationSeconds` after it.
// - prepare: a verified intake (409 "intake_not_verified"), its resume
//   handle (403 "resume_handle_invalid"), a canonical request key, "level2"
//   with exactly the five target keys, canonical ids, the intake's candidate
//   generation (409 "target_generation_mismatch"), a 32-byte signing key and
//   a P-256 JWK (400 "invalid_target"). The first preparation pins the
//   request key and the target; the same key with another target, or another
//   key, 409 "idempotency_key_reused". Each preparation issues a fresh nonce
//   and writes the request bytes and the signing input from this server's
//   own lines. The target's signing key is the one every later signature of
//   the intake is verified with.
// - request: the request headers ("x-zelvane-recovery-signature" of 64 bytes,
//   "x-zelvane-recovery-capability" the intake's resume handle); the body
//   exactly the bytes of an issued, unspent, unexpired request nonce of this
//   intake; the Ed25519 signature over the request signing input. The nonce
//   is spent. The first request makes the receipt (state
//   "RECOVERY_REQUESTED"); a later valid request of the same request key
//   answers the same receipt.
// - action challenge: {"action": "progress" | "withdraw" | "claim_start",
//   "body_sha256": 32-byte base64url}, an intake with a prepared target (409
//   "target_not_prepared"). The nonce is bound to the intake, the action and
//   the body digest.
// - every signed call: "content-type" "application/json; charset=utf-8"
//   (415 "unsupported_media_type") and the "accept" its client sends (406
//   "not_acceptable"); only the progress takes a query, and only
//   "view=level2_restart" (400 "invalid_query", on every route).
// - progress, signed withdraw, pinned claim start: "x-zelvane-recovery-signature"
//   and "x-zelvane-recovery-nonce-id"; the nonce issued for this intake and
//   this action, unspent and unexpired (401 "recovery_nonce_invalid",
//   "recovery_nonce_used", "recovery_nonce_expired"); the body's SHA-256 the
//   challenge's (401 "recovery_body_mismatch"); the signature over the action
//   signing input (401 "recovery_signature_invalid"). The nonce is spent. An
//   identical resend of a spent withdrawal (same nonce, body and signature)
//   answers what the first one answered: the client resends the restart
//   withdrawal once after a lost answer.
// - progress answers: with a receipt, the receipt (seven keys) plus
//   "level2_kyc_outcome" when one is set, else, for a request with the query
//   "view=level2_restart" in "RECOVERY_GRACE", "level2_restart" {"matures_at",
//   "check_in_due_at", "challenge"} with a fresh challenge of the restart
//   withdrawal. Without a receipt: {"intake_id", "state", "context",
//   "target"} with the target in its five-key level-2 form.
// - withdraw: unsigned {"intake_id", "resume_handle"} only before a target
//   (409 "signed_withdrawal_required" after it); signed {"intake_id"} only
//   without a receipt (409 "withdrawal_requires_cancellation_link"); signed
//   {"intake_id", "intent": "restart"} only in "RECOVERY_GRACE" with a
//   restart view and no outcome (409 "restart_not_available"), answering
//   the receipt (seven keys) in "RECOVERY_CANCELLED". The others answer
//   {"intake_id", "state": "WITHDRAWN"}.
// - claim preflight: the trigger's link credential, exactly one of "token" and
//   "handle" (403 "recovery_link_invalid"); a terminal recovery 410
//   "recovery_request_closed". For a trigger of an intake: {"intake_id",
//   "user_id", "trigger_id", "current_authority_generation",
//   "candidate_generation", "target" (receipt form)}; for a level-2 trigger
//   (addLevel2Trigger): {"user_id", "trigger_id",
//   "current_authority_generation", "candidate_generation"}.
// - claim start: the credential and "level2" (a valid target of the trigger's
//   candidate generation). A trigger of an intake takes only the signed start
//   (409 "pinned_claim_required" for the public one), whose "level2" must be
//   the pinned target (409 "claim_target_mismatch"), in "RECOVERY_GRACE"
//   without a restart view (409 "recovery_not_claimable"). The first start
//   reserves the claim; a later start with the same target answers the same
//   session; another target 409 "claim_target_mismatch".
// Every refusal answers {"error": <text>} and is listed in `refusals()`.
//
// Every expected byte (request bodies, signing inputs, digests of keys and
// receipts) is written here from this server's own lines, never with the
// client's builders.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/bytes.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

// The e-mail as the recovery routes compare it: trimmed, lower case.
std::string recoveryRouteEmail(const std::string& email);

class FakeCurrentRecoveryRoutes {
 public:
  enum class Route {
    start,
    reissue,
    verify,
    prepare,
    request,
    challenge,  // the action challenge
    progress,
    withdraw,  // both forms
    preflight,
    claimStart,        // the public claim start
    pinnedClaimStart,  // the signed claim start of an intake's target
  };
  // "start", "reissue", "verify", "prepare", "request", "challenge",
  // "progress", "withdraw", "preflight", "claimStart", "pinnedClaimStart".
  static std::string_view nameOf(Route route);

  // What the server does with one chosen call of a route instead of its
  // ordinary answer.
  struct Fault {
    enum class Kind {
      refused,           // answers `status` with `body`; nothing is done or checked
      lostAfterActing,   // acts as usual, then the connection drops mid-answer
      heldBeforeActing,  // does nothing and never answers (the client times out)
      heldAfterActing,   // acts as usual and never answers
    };
    Kind kind = Kind::refused;
    int status = 503;
    Json body = Json{{"error", "service_unavailable"}};

    static Fault refused(int status, Json body) { return Fault{Kind::refused, status, std::move(body)}; }
    static Fault lostAfterActing() { return Fault{Kind::lostAfterActing, 0, Json()}; }
    static Fault heldBeforeActing() { return Fault{Kind::heldBeforeActing, 0, Json()}; }
    static Fault heldAfterActing() { return Fault{Kind::heldAfterActing, 0, Json()}; }
  };

  // An intake as the server holds it.
  struct Intake {
    std::string intakeId;
    std::string email;                  // lower case, trimmed
    std::optional<std::string> userId;  // none for an e-mail without account
    std::string startKey;
    std::string capabilitySha256;       // of the resume handle's text (the verified one once verified)
    std::string startCapabilitySha256;  // of the handle the start carried
    std::string state = "PENDING_EMAIL";
    std::optional<std::string> emailProof;  // the proof of the last mail
    std::set<std::string> reissueKeys;
    std::optional<std::string> verificationKey;    // of the last verification
    std::optional<std::string> verifiedProof;      // the proof it spent
    std::optional<std::string> reservedTriggerId;  // from the first verification
    std::int64_t currentAuthorityGeneration = 0;
    std::int64_t candidateGeneration = 0;
    std::int64_t preparationExpiresAt = 0;  // seconds
    std::optional<std::string> requestKey;  // pinned by the first preparation
    std::optional<Json> target;             // its five-key level-2 form
    std::optional<Json> receipt;            // the seven keys
    std::optional<std::string> kycOutcome;  // wire text of "level2_kyc_outcome"
    struct Restart {
      std::int64_t maturesAt = 0;
      std::optional<std::int64_t> checkInDueAt;
    };
    std::optional<Restart> restart;
  };

  // The link credential of a claim e-mail; exactly one is sent per call.
  struct ClaimLink {
    std::optional<std::string> token;
    std::optional<std::string> handle;
  };

  // What a claim start answers, beyond what it takes from the target and the
  // trigger. Ids left empty are drawn at the first start of a trigger.
  struct ClaimSessionAnswer {
    std::string claimId;
    std::string authorizationId;
    std::string operationId;
    std::string idempotencyKey;
    std::string authorityBindingSha256;  // 32-byte base64url
    std::string resumeToken;
    std::string verificationUrl = "https://verify.example.test/session";
    std::string provider = "stripe_identity";
    std::string providerSessionId = "vs_fake_session";
    std::string status = "requires_input";
    std::string authorizationState = "CLAIM_RESERVED";
  };

  // Installs the routes on `server`; both must outlive this object, which
  // must outlive every request.
  FakeCurrentRecoveryRoutes(FakeAppServer& server, const Clock& clock);

  // ---- Accounts

  // An account the recovery can reach: its e-mail (compared trimmed and in
  // lower case), user id and current owner-key authority generation. Adding
  // the e-mail again replaces the account.
  void addAccount(const std::string& email, const std::string& userId, std::int64_t currentAuthorityGeneration = 1);
  // Consulted, at a start and at the first verification of an intake, for an
  // e-mail (trimmed, lower case) that addAccount did not name: its account,
  // or none. An account whose current generation is below 1 has no owner key
  // to recover: its verification is refused with 409 "recovery_unavailable".
  struct Account {
    std::string userId;
    std::int64_t currentAuthorityGeneration = 0;
  };
  std::function<std::optional<Account>(const std::string& email)> accountLookup;

  // ---- Intakes

  const Intake* intake(const std::string& intakeId) const;
  // The intake of the newest start, or none before any.
  std::optional<std::string> lastIntakeId() const;
  // The intakes started for the e-mail (trimmed, lower case), oldest first.
  std::vector<std::string> intakesOf(const std::string& email) const;
  // The proof the last mail of the intake carried (unpadded base64url of 32
  // bytes); StateError when none was mailed.
  std::string emailProof(const std::string& intakeId) const;
  // Called for every proof mailed, with the account's e-mail.
  std::function<void(const std::string& email, const std::string& intakeId, const std::string& proof)> onEmailProof;

  // ---- Server-side moves (StateError for an unknown intake)

  // Any of the 14 intake states, kept in the receipt when there is one.
  void setState(const std::string& intakeId, const std::string& state);
  // The recovery reaches its grace period: "RECOVERY_GRACE" and, unless the
  // trigger already has one, a claim link with a fresh token (handed to
  // `onClaimLink`). StateError without a receipt.
  void enterGrace(const std::string& intakeId);
  // In grace with the identity verification come too early: the progress
  // answer asked with the restart view carries "level2_restart".
  void setRestartView(const std::string& intakeId, std::int64_t maturesAt, std::optional<std::int64_t> checkInDueAt);
  void clearRestartView(const std::string& intakeId);
  // "level2_kyc_outcome" of later progress answers ("verified_after_deadline",
  // "received_after_deadline", "not_admitted" or any text); none drops it.
  void setKycOutcome(const std::string& intakeId, std::optional<std::string> wire);

  // ---- Claims

  // The credential a claim link of `triggerId` carries (replaces any earlier).
  void setClaimLink(const std::string& triggerId, ClaimLink link);
  std::optional<ClaimLink> claimLink(const std::string& triggerId) const;
  // Called when a claim link is issued by enterGrace, with the account's e-mail.
  std::function<void(const std::string& email, const std::string& triggerId, const ClaimLink& link)> onClaimLink;
  // A trigger that no current intake names (a level-2 claim), of this user
  // at this current generation; give it a link with setClaimLink.
  void addLevel2Trigger(const std::string& triggerId, const std::string& userId, std::int64_t currentGeneration);
  // What the next first claim start of any trigger answers (see above).
  ClaimSessionAnswer claimAnswer;
  // The session answer of a started claim, or none.
  std::optional<Json> claimSession(const std::string& triggerId) const;

  // ---- Timing

  std::int64_t challengeLifetimeSeconds = 300;
  std::int64_t preparationSeconds = 1800;
  std::int64_t graceSeconds = 14 * 24 * 3600;  // from the request to its grace deadline

  // ---- Faults and observation

  // The `call`-th call (from 1, counting every call that reached the route)
  // of `route` gets `fault`.
  void script(Route route, int call, Fault fault);
  // The next call of `route`.
  void scriptNext(Route route, Fault fault);
  // Called at the start of every call of a route, before anything is checked.
  std::function<void(Route, const LoopbackHttpRequest&)> onRequest;
  // Called with every successful (2xx) JSON answer of a route before it goes
  // out, after the server has acted; a test changes it (an answer for another
  // intake, a changed target). The server's own state is not changed.
  std::function<void(Route, Json& answer)> editAnswer;

  int count(Route route) const;
  // The requests of a route as received, in order.
  const std::vector<LoopbackHttpRequest>& requests(Route route) const;
  // The bodies of a route's requests parsed as JSON (null for none or no JSON).
  std::vector<Json> bodies(Route route) const;
  // "<route> <status> <error>" of every refusal, scripted ones included.
  const std::vector<std::string>& refusals() const { return refusals_; }

 private:
  struct Nonce {
    std::string intakeId;
    std::string action;      // "request", "progress", "withdraw", "claim_start"
    std::string bodySha256;  // for actions
    Bytes requestBody;       // for "request"
    std::string nonce;
    std::int64_t issuedAt = 0;
    std::int64_t expiresAt = 0;
    bool spent = false;
    // What an identical resend of a spent withdrawal gets.
    std::optional<std::string> spentSignature;
    std::optional<Bytes> spentBody;
    std::optional<LoopbackHttpResponse> spentAnswer;
  };
  struct Level2Trigger {
    std::string userId;
    std::int64_t currentGeneration = 0;
  };

  void install();
  LoopbackHttpResponse serve(Route route, const FakeAppServerRequest& request);
  LoopbackHttpResponse handle(Route route, const FakeAppServerRequest& request);
  LoopbackHttpResponse answerOf(Route route, const FakeAppServerRequest& request);
  LoopbackHttpResponse handleSigned(Route route, const FakeAppServerRequest& request);
  LoopbackHttpResponse start(const Json& body);
  LoopbackHttpResponse reissue(const Json& body);
  LoopbackHttpResponse verify(const std::string& intakeId, const Json& body);
  LoopbackHttpResponse prepare(const std::string& intakeId, const Json& body);
  LoopbackHttpResponse submitRequest(const std::string& intakeId, const LoopbackHttpRequest& http,
                                     const std::string& signature);
  LoopbackHttpResponse actionChallenge(const std::string& intakeId, const Json& body);
  LoopbackHttpResponse progress(Intake& intake, const Json& body, bool restartView);
  LoopbackHttpResponse unsignedWithdraw(const std::string& intakeId, const Json& body);
  LoopbackHttpResponse signedWithdraw(Intake& intake, const Json& body);
  LoopbackHttpResponse preflight(const std::string& triggerId, const Json& body);
  LoopbackHttpResponse publicClaimStart(const std::string& triggerId, const LoopbackHttpRequest& http,
                                        const Json& body);
  LoopbackHttpResponse pinnedClaimStart(Intake& intake, const std::string& triggerId, const Json& body);
  LoopbackHttpResponse claimSessionFor(Route route, const std::string& triggerId, const std::string& userId,
                                       const Json& target);

  LoopbackHttpResponse refuse(Route route, int status, const std::string& error);
  Intake& requireIntake(const std::string& intakeId);
  Intake* findIntake(const std::string& intakeId);
  Intake* intakeOfTrigger(const std::string& triggerId);
  void mailProof(Intake& intake);
  Json context(const Intake& intake) const;
  Json receiptJson(const Intake& intake) const;
  std::string issueNonce(Nonce nonce);
  Json challengeJson(const std::string& nonceId) const;
  std::string requestSigningInput(const Intake& intake, const Nonce& nonce, const std::string& nonceId) const;
  std::string actionSigningInput(const Intake& intake, const std::string& action, const std::string& path,
                                 bool restartView, ByteView body, const std::string& nonceId, const Nonce& nonce) const;
  std::optional<std::string> credentialRefusal(const std::string& triggerId, const Json& body) const;
  std::optional<Account> accountOf(const std::string& email) const;

  FakeAppServer& server_;
  const Clock& clock_;
  std::map<std::string, Account> accounts_;  // by e-mail
  std::map<std::string, Intake> intakes_;    // by intake id
  std::vector<std::string> intakeOrder_;     // intake ids in start order
  std::optional<std::string> lastIntakeId_;
  std::map<std::string, std::string> reissueOwners_;  // reissue key -> intake id
  std::map<std::string, Nonce> nonces_;               // by nonce id
  std::map<std::string, ClaimLink> claimLinks_;       // by trigger id
  std::map<std::string, Level2Trigger> level2Triggers_;
  std::map<std::string, std::pair<Json, Json>> claims_;  // trigger id -> target, session answer
  std::map<std::pair<Route, int>, Fault> faults_;
  std::map<Route, std::vector<LoopbackHttpRequest>> requests_;
  std::vector<std::string> refusals_;
};

}  // namespace zelvane
