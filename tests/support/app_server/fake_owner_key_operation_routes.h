// The owner-key operation endpoints of the fake app server, and builders of
// the server's answers for record tests.
//
//   FakeAppServer server;
//   FakeOwnerKeyOperationRoutes operations(server);   // installs the routes
//   ... reserve, finalize, resume through the client ...
//
// Server rules (refusals name themselves in "error"):
//   POST /v1/users/{user}/key-authority/operations               201 operation (200 and
//        "replayed": true for the same body again; 409 "operation_mismatch" for
//        another body under a known operation id)
//   GET  /v1/users/{user}/key-authority/operations/{op}          200 operation; 404 unknown
//   POST /v1/users/{user}/key-authority/operations/{op}/transitions
//        CANDIDATE_PREPARED: 200 transition; the operation moves RESERVED ->
//        KA_CANDIDATE_PREPARED (revision + 1) and keeps the candidate the
//        receipt names; 409 "invalid_transition" from another state or for a
//        receipt of another operation
//   GET  /v1/users/{user}/key-authority/operations/{op}/resume   200 resume
//        ("final_advance_registered" only with include_final_advance=true)
//        Any other receipt (a lifecycle step): 200 transition when its from-state is
//        the operation's state, the pair is a step of the chain below, an intent
//        of the receipt's action is registered for the operation and, with a
//        fake Key Authority, the Key Authority holds the candidate in the
//        receipt's to-state; the operation moves to the to-state (revision + 1)
//        and the intent is used. 409 "invalid_transition" for a step outside the
//        chain or from another state, "intent_required" without the intent,
//        "key_authority_state" when the Key Authority holds another state. The
//        same receipt again: 200 and "replayed": true.
//   POST /v1/users/{user}/key-authority/intents/context
//        200 the lifecycle context of the operation's next step: the step's
//        idempotency key (the operation's own for the last step), the session's
//        device and generation, the operation's installation and current
//        generation; 404 "operation_not_found"; 409 "invalid_lifecycle_action"
//        for an action that does not fit the operation's state
//   POST /v1/users/{user}/key-authority/intents
//        201 ACTIVE intent (200 and "replayed": true for the same body again);
//        409 "context_required" before a context of that action and state,
//        "intent_mismatch" for another body of the same step (its challenge,
//        signature and e-mail code aside: a new authorization of the same
//        request is a replay)
//   POST /v1/users/{user}/key-authority/operations/{op}/session-rebind
//        200 the rebind (the operation's state and revision; the operation moves to the
//        caller's session) for a candidate in flight at "expected_revision"; 404
//        unknown; 409 "Z7 onboarding session rebind is not available" otherwise
//   POST /v1/users/{user}/key-authority/expired-onboarding/authorizations
//        200 the authorization of a SAFETY_HOLD from RESERVED at "expected_revision":
//        the 12-member binding and the Key Authority body complete_expired_onboarding
//        written here; 409 "expired_onboarding_unavailable" otherwise
//   POST /v1/users/{user}/key-authority/expired-onboarding/finalize
//        200 the completion for a known challenge and a receipt whose payload binds
//        the binding (each member equal); 409 "receipt_mismatch" otherwise
//   GET  /v1/users/{user}/key-authority/expired-onboarding/operations/{op}
//        200 the completion; 404 before the finalize
//   POST /v1/users/{user}/key-authority/onboarding-abandonments/authorizations
//        200 the authorization of an onboarding operation that is not COMMITTED, at
//        "expected_revision": the 12-member binding and the Key Authority body
//        abandon_onboarding_candidate written here; 409 "Z7 onboarding abandonment is
//        not available" otherwise
//   POST /v1/users/{user}/key-authority/onboarding-abandonments/finalize
//        200 the abandonment (the receipt's outcome) for a known challenge and a
//        receipt whose payload binds the binding; the operation is gone afterwards;
//        409 "receipt_mismatch" otherwise
// Chain: KA_CANDIDATE_PREPARED -> HETZNER_CANDIDATE_VERIFIED -> AUTH_COMMIT_REQUIRED
// -> AUTH_COMMITTED (advance_candidate), AUTH_COMMITTED -> KA_ACTIVATED
// (activate_candidate), KA_ACTIVATED -> HETZNER_ACTIVATED -> COMMITTED
// (advance_candidate).
// A reservation with an e-mail code gets step-up "DEVICE_EMAIL_RECENT" with the
// confirmation time; one without gets "MFA_AAL2". The device, generation and
// session come from the caller's session. `tamper` may rewrite any answer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

namespace test {
class FakeKeyAuthority;
}  // namespace test

// Consistent answers of the owner-key operation endpoints.
struct Z7OperationFixtures {
  static constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
  static constexpr char kOperation[] = "3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d";
  static constexpr char kIdempotencyKey[] = "4b5c6d7e-8f9a-4b1c-8d2e-3f4a5b6c7d8e";
  static constexpr char kDevice[] = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
  static constexpr char kClientInstall[] = "00000000-0000-4000-8000-000000000001";
  static constexpr char kSession[] = "1b6d3c2e-5f4a-4b39-8e7d-2c1b0a9f8e7d";
  static constexpr char kCandidateGeneration[] = "5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f";
  static constexpr char kFactorReference[] = "6d7e8f9a-0b1c-4d3e-8f4a-5b6c7d8e9f0a";
  static constexpr char kReceipt[] = "7e8f9a0b-1c2d-4e4f-9a5b-6c7d8e9f0a1b";
  static constexpr char kTransitionRequest[] = "8f9a0b1c-2d3e-4f5a-8b6c-7d8e9f0a1b2c";
  static constexpr char kCandidateKeyId[] = "2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f6a";
  static constexpr char kChallenge[] = "2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d";
  static constexpr char kChallengeNonce[] = "UFFSU1RVVldYWVpbXF1eXw";

  // Unpadded base64url of SHA-256(label): a well-formed digest per label.
  static std::string digest(const std::string& label);
  // Unpadded base64url of `count` bytes of `fill`.
  static std::string bytesOf(std::size_t count, std::uint8_t fill);

  // {"body_base64url", "body_sha256"} of a small canonical Key Authority body.
  static Json keyAuthorityRequest();
  // {"body_base64url", "body_sha256"} of `body` as written: the request a
  // fake server hands the client for the Key Authority.
  static Json keyAuthorityRequestOf(const Json& body);
  // An operation as the server sends it: purpose onboarding, RESERVED,
  // revision 0, generation 0 -> 1, step-up MFA_AAL2, not replayed.
  static Json operation();

  // The candidate material a CANDIDATE_PREPARED receipt names.
  struct Candidate {
    std::string candidateGenerationId = kCandidateGeneration;
    std::string factorReference = kFactorReference;
    std::string factorCommitmentSha256 = digest("factor-commitment");
    std::string passwordKdfSha256 = digest("password-kdf");
    std::string rekeyVerifierSha256 = digest("rekey-verifier");
    std::string packageRootSha256 = digest("package-root");
    std::string deathMaterialRootSha256 = digest("death-material-root");
    std::string authIntentSha256 = digest("auth-intent");
  };
  // The version-2 onboarding journal record (checkpoint PREPARED) the
  // preparation wrote for the candidate of a resume with these wrapper
  // members; without a candidate (a hold from RESERVED) a placeholder wrapper.
  static Json onboardingJournal(const std::optional<std::string>& wrapperText,
                                const std::optional<std::string>& wrapperSha256);
  // The owner-key wrap envelope text ("z7.kowner.v1." + base64url JSON) for
  // the owner at this generation and factor.
  static std::string wrapperText(const std::string& ownerId, std::int64_t generation, const Candidate& candidate);
  // The 34-member receipt payload for `operation` (server JSON), `ownerId`
  // and the candidate with this wrapper text; key version 2.
  static Json receiptPayload(const Json& operation, const std::string& ownerId, const Candidate& candidate,
                             const std::string& wrapperText);
  // The 15-member resume candidate the server derives from the receipt.
  static Json candidateResume(const std::string& wrapperText, const Json& receiptPayload);
  // candidateResume of a matching wrapper and receipt for `operation`.
  static Json candidateResumeFor(const Json& operation, const std::string& ownerId, const Candidate& candidate);
  static Json candidateResumeFor(const Json& operation);

  static Json pendingReadback(const std::string& fromState, std::int64_t sequence);
  static Json attachedReadback(const std::string& fromState, std::int64_t sequence);
  // {"operation", "candidate", "resume_session_replaced": false,
  //  "safety_hold_terminal", "server_now"} (+ "final_advance_registered").
  static Json resume(const Json& operation, const Json& candidate, const Json& terminal,
                     std::optional<bool> finalAdvanceRegistered = std::nullopt);
};

class FakeOwnerKeyOperationRoutes {
 public:
  explicit FakeOwnerKeyOperationRoutes(FakeAppServer& server);
  // Lifecycle steps are taken only as far as this Key Authority moved the
  // candidate, and reservations start from its authority generation.
  FakeOwnerKeyOperationRoutes(FakeAppServer& server, test::FakeKeyAuthority& keyAuthority);

  // The idempotency key the context of a step from `state` carries (the
  // operation's own for the step from HETZNER_ACTIVATED).
  static std::string stepIdempotencyKey(const Json& operation);
  // "<action>:<from-state>" of every intent registered, in arrival order.
  const std::vector<std::string>& intents() const { return intentLog_; }

  // Operation records by id, as the server would send them with "replayed" false.
  std::map<std::string, Json>& operations() { return operations_; }
  // The candidate resume kept for an operation once its receipt was reported.
  std::map<std::string, Json>& candidates() { return candidates_; }
  // Called on every answer body before it is sent.
  std::function<void(Json&)> tamper;
  // What the resume answers for "final_advance_registered".
  bool finalAdvanceRegistered = true;
  // The generation the server holds before the operation.
  std::int64_t currentGeneration = 0;
  // When set, completes the operation record of a new reservation from the
  // reservation request (its installation, its Key Authority request: else
  // the fixtures' stand-ins) before it is kept and answered.
  std::function<void(const FakeAppServerRequest& request, Json& operation)> completeReservation;

 private:
  void install(FakeAppServer& server);
  void installOnboardingResume(FakeAppServer& server);
  LoopbackHttpResponse lifecycleTransition(const FakeAppServerRequest& request, Json& operation);
  LoopbackHttpResponse answer(int status, Json body) const;

  std::map<std::string, Json> operations_;
  std::map<std::string, std::string> reservationBodies_;
  std::map<std::string, Json> candidates_;
  test::FakeKeyAuthority* keyAuthority_ = nullptr;
  // Per operation: the contexts prepared ("<action>:<state>"), the intents
  // registered (same key, the body text) and the lifecycle receipts taken
  // (payload digest -> the transition answered).
  std::map<std::string, std::map<std::string, bool>> contexts_;
  std::map<std::string, std::map<std::string, std::string>> intentBodies_;
  std::map<std::string, std::map<std::string, Json>> takenReceipts_;
  std::vector<std::string> intentLog_;
  // Terminal authorizations by challenge id: the binding and the kind
  // ("expired" or "abandonment"); the completions by operation id.
  std::map<std::string, std::pair<std::string, Json>> terminalAuthorizations_;
  std::map<std::string, Json> expiredCompletions_;
};

}  // namespace zelvane
