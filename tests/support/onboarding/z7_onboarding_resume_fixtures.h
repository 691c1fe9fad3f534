// The answers of a held first onboarding, shared by the tests of its
// terminal clean-up: the held operation and its reservation body, the resumes
// of a hold from RESERVED and of one from KA_CANDIDATE_PREPARED with a pending
// or an attached receipt (built from the registered hold body), the journal
// record the preparation wrote, and the server's expired-onboarding binding
// and completion. All of one account, operation and candidate
// (`Z7OperationFixtures`).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/api/owner_key/zelvane_z7_owner_key_operation_resume.h"
#include "app/core/base64.h"
#include "app/core/json.h"
#include "app/key_authority/onboarding/z7_terminal_onboarding.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"

namespace zelvane::test::z7_resume_fixtures {

using F = Z7OperationFixtures;

inline constexpr char kCandidateKeyId[] = "2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f6a";
inline constexpr char kChallenge[] = "2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d";
inline constexpr char kChallengeNonce[] = "UFFSU1RVVldYWVpbXF1eXw";
inline constexpr char kTerminalChallenge[] = "7e8f9a0b-1c2d-4e4f-9a5b-6c7d8e9f0a1b";
inline constexpr std::int64_t kExpiresAt = 1714557780;    // 2024-05-01T10:03:00Z
inline constexpr std::int64_t kCommittedAt = 1714557720;  // 2024-05-01T10:02:00Z

inline std::string digestOf(const std::string& text) { return F::digest(text); }
inline std::string b64(const std::string& text) { return base64UrlEncodeUnpadded(Bytes(text.begin(), text.end())); }

// ----- the held operation -----

// The reservation body of the held operation, as the server registered it.
inline std::string reservationBody() {
  Json b = Json::object();
  b["version"] = "z7-key-authority-v1";
  b["action"] = "reserve_candidate";
  b["operation_id"] = F::kOperation;
  b["idempotency_key"] = F::kIdempotencyKey;
  b["challenge_id"] = kChallenge;
  b["challenge_nonce"] = kChallengeNonce;
  b["issued_at"] = kExpiresAt - 600;
  b["expires_at"] = kExpiresAt;
  b["z7_intent_sha256"] = digestOf("z7-intent");
  b["authority_binding_sha256"] = digestOf("authority-binding");
  b["z2_authorization_proof_sha256"] = digestOf("z2-proof");
  b["rekey_verifier_public_key"] = F::bytesOf(32, 0x21);
  return writeJson(b);
}

inline Json heldOperation(const std::string& origin, std::int64_t revision) {
  Json op = F::operation();
  op["state"] = "SAFETY_HOLD";
  op["safety_hold_from_state"] = origin;
  op["revision"] = revision;
  const std::string body = reservationBody();
  op["key_authority_request"] = Json{{"body_base64url", b64(body)}, {"body_sha256", digestOf(body)}};
  return op;
}

inline Json reservedResume(const std::string& serverNow) {
  Json r = F::resume(heldOperation("RESERVED", 1), nullptr, Json{{"status", "reserved_no_authority_receipt"}});
  r["server_now"] = serverNow;
  return r;
}

inline ZelvaneZ7OwnerKeyOperationResume parsed(const Json& json) {
  return ZelvaneZ7OwnerKeyOperationResume::fromJson(json, F::kUser, false);
}

// The journal record the preparation wrote for the candidate of `resume`
// (or, for a hold from RESERVED, for the reservation alone).
inline Json journalJson(const ZelvaneZ7OwnerKeyOperationResume& resume) {
  const auto& c = resume.candidate;
  if (!c) return F::onboardingJournal(std::nullopt, std::nullopt);
  return F::onboardingJournal(c->wrapper(), c->wrapperSha256());
}

// ----- a hold from KA_CANDIDATE_PREPARED with a pending receipt -----

inline constexpr char kFrom[] = "KA_CANDIDATE_PREPARED";

inline Json preparedHeld(std::int64_t revision) {
  Json op = F::operation();
  op["state"] = "SAFETY_HOLD";
  op["safety_hold_from_state"] = kFrom;
  op["revision"] = revision;
  return op;
}

struct HoldBody {
  std::string operationId = F::kOperation;
  std::string idempotencyKey = F::kIdempotencyKey;
  std::string ownerId = F::kUser;
  std::string deviceId = F::kDevice;
  std::int64_t deviceGeneration = 2;
  std::string clientInstallId = F::kClientInstall;
  std::int64_t authorityGeneration = 0;
  std::int64_t releaseGeneration = 1;
  std::string z7Intent = digestOf("z7-intent");
  std::string authorityBinding = digestOf("authority-binding");
  std::string policy = "mfa-aal2";
  Json emailConfirmedAt = nullptr;
  std::string factorReference = F::kFactorReference;
  std::string expectedState = kFrom;
  std::string evidence;  // empty: the evidence of the pending readback's step

  std::string text() const {
    Json b = Json::object();
    b["version"] = "z7-key-authority-v1";
    b["action"] = "put_candidate_on_safety_hold";
    b["operation_id"] = operationId;
    b["idempotency_key"] = idempotencyKey;
    b["owner_id"] = ownerId;
    b["device_id"] = deviceId;
    b["device_generation"] = deviceGeneration;
    b["client_install_id"] = clientInstallId;
    b["authority_generation"] = authorityGeneration;
    b["release_generation"] = releaseGeneration;
    b["purpose"] = "candidate-lifecycle";
    b["z7_intent_sha256"] = z7Intent;
    b["authority_binding_sha256"] = authorityBinding;
    b["step_up_policy"] = policy;
    b["email_confirmed_at"] = emailConfirmedAt;
    b["factor_reference"] = factorReference;
    b["expected_state"] = expectedState;
    b["evidence_sha256"] = evidence;
    return writeJson(b);
  }
};

// The evidence of leaving `state` at `revision` with the candidate's receipt
// digest as seed.
inline std::string evidenceAt(const Json& operation, std::int64_t revision, const std::string& state) {
  const auto resume = parsed(F::resume(operation, F::candidateResumeFor(operation),
                                       F::pendingReadback(kFrom, operation["revision"].get<std::int64_t>())));
  ZelvaneZ7OwnerKeyOperation leaving = resume.operation;
  leaving.revision = revision;
  leaving.state = zelvaneZ7OwnerKeyOperationStateFromWireValue(state);
  return z7TransitionEvidenceSha256(leaving, resume.candidate->receiptPayloadSha256());
}

struct PendingCase {
  Json operation = preparedHeld(2);
  std::int64_t sequence = 2;
  HoldBody body;
  // Changes of the pending readback after the body is set.
  std::function<void(Json&)> changeReadback = [](Json&) {};

  Json pendingReadback() const {
    HoldBody b = body;
    if (b.evidence.empty()) b.evidence = evidenceAt(operation, sequence - 1, kFrom);
    const std::string text = b.text();
    Json r = F::pendingReadback(kFrom, sequence);
    r["request_body_base64url"] = b64(text);
    r["request_body_sha256"] = digestOf(text);
    r["evidence_sha256"] = b.evidence;
    changeReadback(r);
    return r;
  }
  Json resume() const { return F::resume(operation, F::candidateResumeFor(operation), pendingReadback()); }
  Json attachedResume(const std::function<void(Json&)>& change = {}) const {
    const Json pending = pendingReadback();
    Json a = F::attachedReadback(kFrom, sequence);
    a["request_body_sha256"] = pending["request_body_sha256"];
    a["evidence_sha256"] = pending["evidence_sha256"];
    if (change) change(a);
    return F::resume(operation, F::candidateResumeFor(operation), a);
  }
  // What the replay's receipt carries, as the attached readback has it.
  Z7TerminalOnboardingSafetyHoldCompletionResult result() const {
    const Json pending = pendingReadback();
    return {F::kTransitionRequest,
            pending["request_body_sha256"].get<std::string>(),
            pending["evidence_sha256"].get<std::string>(),
            F::kReceipt,
            digestOf("hold-receipt"),
            F::bytesOf(64, 0x6b),
            2,
            UtcInstant::fromSeconds(kCommittedAt)};
  }
};

// ----- the expired completion -----

// The 12-member binding the app server authorizes the completion of the
// expired hold (from RESERVED, at `heldRevision`) with.
inline Json binding(std::int64_t heldRevision = 1) {
  return Json{{"owner_id", F::kUser},
              {"operation_id", F::kOperation},
              {"terminal_request_id", F::kOperation},
              {"idempotency_key", F::kIdempotencyKey},
              {"device_id", F::kDevice},
              {"device_generation", 2},
              {"client_install_id", F::kClientInstall},
              {"original_body_sha256", F::digest(reservationBody())},
              {"original_expires_at", kExpiresAt},
              {"expected_revision", heldRevision},
              {"authorization_challenge_id", kTerminalChallenge},
              {"terminal_body_sha256", F::digest("terminal")}};
}

// The server's completion of the expired hold at `heldRevision` (its
// binding, the Key Authority's receipt, the head revision it reached).
inline Json completionJson(std::int64_t heldRevision, std::int64_t headRevision, std::uint8_t signatureFill = 7) {
  Json payload = binding(heldRevision);
  payload["version"] = "z7-onboarding-terminal-receipt-v1";
  payload["action"] = "complete_expired_onboarding";
  payload["outcome"] = "ABSENT";
  payload["closed_at"] = kExpiresAt + 60;
  payload["key_version"] = 3;
  return Json{{"version", "z7-expired-onboarding-completion-v1"},
              {"state", "COMPLETED"},
              {"binding", binding(heldRevision)},
              {"receipt",
               {{"payload", payload},
                {"payloadSha256", F::digest(writeJson(payload))},
                {"signature", F::bytesOf(64, signatureFill)}}},
              {"head_revision", headRevision},
              {"candidate_owner_key_id", kCandidateKeyId}};
}

}  // namespace zelvane::test::z7_resume_fixtures
