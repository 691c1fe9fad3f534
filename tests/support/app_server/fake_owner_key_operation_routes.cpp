/*
 * Plays the server side of an owner-key operation in memory: a device reserves an operation,
 * uploads the wrapped candidate, then walks it state by state to COMMITTED. For a lifecycle step
 * the client asks for a context, registers an intent under it and posts the receipt; the routes
 * refuse a step that skips one of these. The fixture builders supply the JSON the routes start
 * from, and tests can use them to build matching answers. State is shared between routes in maps
 * keyed by operation id or challenge id, and success answers leave through one function that a
 * test can hook.
 */
#include "tests/support/app_server/fake_owner_key_operation_routes.h"

#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "tests/support/key_authority/fake_key_authority.h"

namespace zelvane {
namespace {

constexpr char kCreatedAt[] = "2024-05-01T10:00:00.000000Z";
// The same instant as kEmailConfirmedAtSeconds, in the text form that the operation carries; the
// seconds form drops the fraction. Change the two together, because an operation and the context
// built from it state this one time in different forms.
constexpr char kEmailConfirmedAt[] = "2024-05-01T09:59:30.123456Z";

Bytes bytesOfText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Returns the text after the first question mark, without the mark itself, or an empty string when
// the target has no query.
std::string queryOf(const LoopbackHttpRequest& request) {
  const std::size_t mark = request.target.find('?');
  return mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
}

constexpr char kIntentExpiresAt[] = "2024-05-01T10:15:00.000000Z";
// 2024-05-01T00:00:00Z is 1714521600, and 9:59:30 adds 35970 seconds, which gives 1714557570.
constexpr std::int64_t kEmailConfirmedAtSeconds = 1714557570;

// The candidate's lifecycle: each step's from-state, action and to-state.
struct Step {
  const char* from;
  const char* action;
  const char* to;
};
// The order of the rows matters: stepIdempotencyKey pairs the first five rows with its key table
// by index. The action alone does not identify a step, since five of the six rows share
// advance_candidate, so intents and contexts are keyed by action and from-state together.
constexpr Step kChain[] = {
    {"KA_CANDIDATE_PREPARED", "advance_candidate", "HETZNER_CANDIDATE_VERIFIED"},
    {"HETZNER_CANDIDATE_VERIFIED", "advance_candidate", "AUTH_COMMIT_REQUIRED"},
    {"AUTH_COMMIT_REQUIRED", "advance_candidate", "AUTH_COMMITTED"},
    {"AUTH_COMMITTED", "activate_candidate", "KA_ACTIVATED"},
    {"KA_ACTIVATED", "advance_candidate", "HETZNER_ACTIVATED"},
    {"HETZNER_ACTIVATED", "advance_candidate", "COMMITTED"},
};

// Returns null for a state that no step leaves, such as RESERVED, COMMITTED or SAFETY_HOLD;
// callers must test for that before they read the action. The pointer refers to the static table
// and stays valid.
const Step* stepFrom(const std::string& state) {
  for (const Step& step : kChain) {
    if (state == step.from) return &step;
  }
  return nullptr;
}

// A candidate in flight: prepared at the Key Authority, not yet committed.
bool inFlight(const std::string& state) {
  for (const char* known : {"KA_CANDIDATE_PREPARED", "HETZNER_CANDIDATE_VERIFIED", "AUTH_COMMIT_REQUIRED",
                            "AUTH_COMMITTED", "KA_ACTIVATED", "HETZNER_ACTIVATED"}) {
    if (state == known) return true;
  }
  return false;
}

// The receipt payload carries each binding member unchanged.
bool bindsBinding(const Json& receipt, const Json& binding) {
  if (!receipt.is_object() || !receipt.contains("payload") || !receipt.at("payload").is_object()) return false;
  const Json& payload = receipt.at("payload");
  for (auto it = binding.begin(); it != binding.end(); ++it) {
    if (!payload.contains(it.key()) || payload.at(it.key()) != it.value()) return false;
  }
  return true;
}

// A missing member, a member of another type and a body that is not an object all give an empty
// string, so route handlers can compare or look up the result without checking the shape first.
std::string textAt(const Json& body, const char* member) {
  return body.is_object() && body.contains(member) && body.at(member).is_string() ? body.at(member).get<std::string>()
                                                                                  : std::string();
}

}  // namespace

// The result depends on the label alone, so fixtures that must agree just use the same label:
// "z7-intent" gives one value in the receipt payload, the journal and the intent context. The 32
// hash bytes become 43 characters without padding.
std::string Z7OperationFixtures::digest(const std::string& label) {
  return base64UrlEncodeUnpadded(sha256(bytesOfText(label)));
}

// The count is in bytes before encoding: 64 bytes, the length used for signatures here, become 86
// characters.
std::string Z7OperationFixtures::bytesOf(std::size_t count, std::uint8_t fill) {
  return base64UrlEncodeUnpadded(Bytes(count, fill));
}

// The digest covers the JSON text itself, not its base64url form. This default body has no
// expires_at, which the expired-onboarding authorization reads from the reserved body, so an
// operation meant for that route needs a request that carries one.
Json Z7OperationFixtures::keyAuthorityRequest() {
  const std::string body = R"({"action":"prepare_candidate","version":"z7-key-authority-v1"})";
  Json request = Json::object();
  request["body_base64url"] = base64UrlEncodeUnpadded(bytesOfText(body));
  request["body_sha256"] = digest(body);
  return request;
}

// Serializes the body once and takes both members from those same bytes, so the digest matches
// what a receiver decodes even if the writer's member order or spacing changes.
Json Z7OperationFixtures::keyAuthorityRequestOf(const Json& body) {
  const Bytes bytes = bytesOfText(writeJson(body));
  return Json{{"body_base64url", base64UrlEncodeUnpadded(bytes)},
              {"body_sha256", base64UrlEncodeUnpadded(sha256(bytes))}};
}

// A fresh reservation for a first key: revision 0, generation 0 moving to 1. The reservation route
// starts from this object and overwrites the ids, purpose, generations and session members;
// members it does not set, such as client_install_id and the issuer digest, keep these fixture
// values unless completeReservation sets them.
Json Z7OperationFixtures::operation() {
  Json op = Json::object();
  op["operation_id"] = kOperation;
  op["idempotency_key"] = kIdempotencyKey;
  op["purpose"] = "onboarding";
  op["state"] = "RESERVED";
  op["revision"] = 0;
  op["current_generation"] = 0;
  op["candidate_generation"] = 1;
  op["expected_head_revision"] = 0;
  op["device_id"] = kDevice;
  op["device_generation"] = 2;
  op["client_install_id"] = kClientInstall;
  op["auth_session_id"] = kSession;
  op["auth_issuer_sha256"] = digest("auth-issuer");
  op["z2_authorization_proof_sha256"] = digest("z2-proof");
  // The policy and email_confirmed_at belong together: MFA_AAL2 goes with null,
  // DEVICE_EMAIL_RECENT with a time. The reservation route changes both at once.
  op["step_up_policy"] = "MFA_AAL2";
  op["email_confirmed_at"] = nullptr;
  op["safety_hold_from_state"] = nullptr;
  op["key_authority_request"] = keyAuthorityRequest();
  op["created_at"] = kCreatedAt;
  op["updated_at"] = kCreatedAt;
  op["replayed"] = false;
  return op;
}

// Builds an envelope with the member names and byte lengths of a wrapper, but nothing is
// encrypted: nonce, ciphertext and MAC are repeated filler bytes. The factor and password digests
// come from the candidate, so they agree with a receipt built from the same candidate.
std::string Z7OperationFixtures::wrapperText(const std::string& ownerId, std::int64_t generation,
                                             const Candidate& candidate) {
  Json envelope = Json::object();
  envelope["version"] = 1;
  envelope["kind"] = "owner-key-wrap";
  envelope["algorithm"] = "XCHACHA20-POLY1305";
  envelope["kdf"] = "ARGON2ID-HKDF-SHA256";
  envelope["ownerId"] = ownerId;
  envelope["generation"] = generation;
  envelope["keyId"] = "z7.kowner.v1." + digest("owner-key-id");
  envelope["factorReference"] = candidate.factorReference;
  envelope["factorCommitmentSha256"] = candidate.factorCommitmentSha256;
  envelope["passwordKdfSha256"] = candidate.passwordKdfSha256;
  envelope["passwordKdfMetadata"] = Json::object();
  envelope["purpose"] = "live-unlock";
  envelope["nonceBase64Url"] = bytesOf(24, 0x11);
  envelope["ciphertextBase64Url"] = bytesOf(48, 0x22);
  envelope["macBase64Url"] = bytesOf(16, 0x33);
  envelope["aadSha256"] = digest("aad");
  // The format prefix stands outside the encoded envelope, and the wrapper's digest is later taken
  // over the whole text, prefix included.
  return "z7.kowner.v1." + base64UrlEncodeUnpadded(bytesOfText(writeJson(envelope)));
}

// Derives the receipt from the operation and candidate instead of repeating constants, so a test
// that changes either one gets a receipt that still matches. The operation must hold every member
// read here, because at() throws on a missing one.
Json Z7OperationFixtures::receiptPayload(const Json& operation, const std::string& ownerId, const Candidate& candidate,
                                         const std::string& wrapperText) {
  std::string policy = operation.at("step_up_policy").get<std::string>();
  // Turns the operation's spelling into the receipt's: MFA_AAL2 becomes mfa-aal2 and
  // DEVICE_EMAIL_RECENT becomes device-email-recent. The cast to unsigned char is needed because
  // tolower is undefined for negative char values.
  for (char& c : policy) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string purpose = operation.at("purpose").get<std::string>();
  // Any purpose other than the two named ones, a password re-key for example, falls through to the
  // current-key class.
  const std::string authorizationClass = purpose == "onboarding"        ? "ONBOARDING_Z2"
                                         : purpose == "level2-recovery" ? "LEVEL2_Z5_TIMELOCK"
                                                                        : "C033_CURRENT_KEY";
  Json p = Json::object();
  p["version"] = "z7-key-authority-receipt-v1";
  p["receipt_id"] = kReceipt;
  p["kind"] = "CANDIDATE_PREPARED";
  p["operation_id"] = operation.at("operation_id");
  p["idempotency_key"] = operation.at("idempotency_key");
  p["owner_id"] = ownerId;
  p["device_id"] = operation.at("device_id");
  p["device_generation"] = operation.at("device_generation");
  p["client_install_id"] = operation.at("client_install_id");
  p["purpose"] = purpose;
  p["authorization_class"] = authorizationClass;
  p["step_up_policy"] = policy;
  // Copied in the operation's text form or as null, unlike the intent context, which gives the
  // same time in seconds.
  p["email_confirmed_at"] = operation.at("email_confirmed_at");
  p["current_owner_key_sha256"] = nullptr;
  p["legacy_key_id"] = nullptr;
  p["legacy_rekey_verifier_sha256"] = nullptr;
  // For a first set-up with current generation 0 and candidate generation 1, the receipt expects 0
  // and names 1 both as the proposed generation and as its own.
  p["expected_generation"] = operation.at("current_generation");
  p["proposed_generation"] = operation.at("candidate_generation");
  p["generation"] = operation.at("candidate_generation");
  p["candidate_generation_id"] = candidate.candidateGenerationId;
  p["factor_reference"] = candidate.factorReference;
  p["factor_commitment_sha256"] = candidate.factorCommitmentSha256;
  // Must be computed from the exact text that is later handed to candidateResume, since that
  // function copies this digest and does not hash the wrapper again.
  p["wrapper_sha256"] = digest(wrapperText);
  p["password_kdf_sha256"] = candidate.passwordKdfSha256;
  p["candidate_verifier_sha256"] = candidate.rekeyVerifierSha256;
  p["package_root_sha256"] = candidate.packageRootSha256;
  p["death_material_root_sha256"] = candidate.deathMaterialRootSha256;
  p["auth_intent_sha256"] = candidate.authIntentSha256;
  p["z7_intent_sha256"] = digest("z7-intent");
  p["authority_binding_sha256"] = digest("authority-binding");
  p["complete_body_sha256"] = digest("complete-body");
  p["transcript_sha256"] = digest("transcript");
  p["committed_at"] = "2024-05-01T10:00:05.000000Z";
  p["key_version"] = 2;
  return p;
}

// Takes the candidate's digests from the receipt payload, so the two halves of the answer cannot
// disagree. One member changes its name on the way: candidate_verifier_sha256 in the payload is
// rekey_verifier_sha256 here. The signature is 64 filler bytes, so a test that verifies it has to
// replace it.
Json Z7OperationFixtures::candidateResume(const std::string& wrapperText, const Json& payload) {
  Json c = Json::object();
  c["candidate_generation_id"] = payload.at("candidate_generation_id");
  c["factor_reference"] = payload.at("factor_reference");
  c["wrapper_format"] = "z7.kowner.v1";
  c["wrapper_ciphertext_base64url"] = base64UrlEncodeUnpadded(bytesOfText(wrapperText));
  c["wrapper_sha256"] = payload.at("wrapper_sha256");
  c["factor_commitment_sha256"] = payload.at("factor_commitment_sha256");
  c["password_kdf_sha256"] = payload.at("password_kdf_sha256");
  c["rekey_verifier_sha256"] = payload.at("candidate_verifier_sha256");
  c["package_root_sha256"] = payload.at("package_root_sha256");
  c["death_material_root_sha256"] = payload.at("death_material_root_sha256");
  c["auth_intent_sha256"] = payload.at("auth_intent_sha256");
  c["receipt_payload"] = payload;
  c["receipt_payload_sha256"] = digest(writeJson(payload));
  c["receipt_signature"] = bytesOf(64, 0x5a);
  c["receipt_signing_key_version"] = payload.at("key_version");
  return c;
}

Json Z7OperationFixtures::candidateResumeFor(const Json& operation, const std::string& ownerId,
                                             const Candidate& candidate) {
  // The wrapper is built first because the payload contains its digest; the same text then goes to
  // both calls.
  const std::string wrapper = wrapperText(ownerId, operation.at("candidate_generation").get<std::int64_t>(), candidate);
  return candidateResume(wrapper, receiptPayload(operation, ownerId, candidate, wrapper));
}

// Suits an operation of the fixture user with the default candidate. For another owner or changed
// candidate values use the longer overload, or the wrapper will name the wrong owner.
Json Z7OperationFixtures::candidateResumeFor(const Json& operation) {
  return candidateResumeFor(operation, kUser, Candidate{});
}

// Describes a safety hold whose request was sent but has no receipt yet. The digest and the
// encoded body come from the same text, so they match. The server's clock stands at 10:01, inside
// the intent's window of 10:00 to 10:15, so the request still counts as open.
Json Z7OperationFixtures::pendingReadback(const std::string& fromState, std::int64_t sequence) {
  const std::string body = R"({"action":"put_candidate_on_safety_hold"})";
  Json r = Json::object();
  r["status"] = "pending_authority_receipt";
  r["transition_request_id"] = kTransitionRequest;
  r["transition_sequence"] = sequence;
  r["from_state"] = fromState;
  r["request_body_sha256"] = digest(body);
  r["evidence_sha256"] = digest("evidence");
  r["request_body_base64url"] = base64UrlEncodeUnpadded(bytesOfText(body));
  r["intent_created_at"] = "2024-05-01T10:00:00.000000Z";
  r["intent_expires_at"] = "2024-05-01T10:15:00.000000Z";
  r["server_now"] = "2024-05-01T10:01:00.000000Z";
  r["retry_mode"] = "pending_authority_receipt_v1";
  return r;
}

// The later stage of the same hold: the receipt was committed at 10:02:00 and attached one second
// afterwards. The body digest here comes from a label, so it differs from the one in
// pendingReadback; a test that follows one hold through both answers has to set it to match.
Json Z7OperationFixtures::attachedReadback(const std::string& fromState, std::int64_t sequence) {
  Json r = Json::object();
  r["status"] = "receipt_attached";
  r["transition_request_id"] = kTransitionRequest;
  r["transition_sequence"] = sequence;
  r["from_state"] = fromState;
  r["request_body_sha256"] = digest("hold-body");
  r["evidence_sha256"] = digest("evidence");
  r["receipt_id"] = kReceipt;
  r["receipt_kind"] = "put_candidate_on_safety_hold";
  r["receipt_payload_sha256"] = digest("hold-receipt");
  r["receipt_signature"] = bytesOf(64, 0x6b);
  r["receipt_signing_key_version"] = 2;
  r["verification_key_thumbprint"] = digest("thumbprint");
  r["receipt_committed_at"] = "2024-05-01T10:02:00.000000Z";
  r["attached_at"] = "2024-05-01T10:02:01.000000Z";
  return r;
}

// The record a device keeps of a prepared first set-up. Both arguments fall back separately, and
// the fallback digest does not belong to the text that was passed: a caller giving a real wrapper
// should give its digest too, for example digest(text), or the journal will name a wrapper it does
// not hold.
Json Z7OperationFixtures::onboardingJournal(const std::optional<std::string>& wrapperText,
                                            const std::optional<std::string>& wrapperSha256) {
  const Candidate candidate;
  Json r = Json::object();
  r["version"] = 2;
  r["owner_id"] = kUser;
  r["operation_id"] = kOperation;
  r["idempotency_key"] = kIdempotencyKey;
  r["purpose"] = "onboarding";
  r["current_generation"] = 0;
  r["candidate_generation"] = 1;
  r["candidate_authority_owner_key_id"] = kCandidateKeyId;
  r["derived_owner_key_id"] = "z7.kowner.v1.riFsLvUkejeCwTXvonmj5M3GEJQnD10r5YxiBLemEsk";
  r["factor_reference"] = kFactorReference;
  r["factor_commitment_sha256"] = candidate.factorCommitmentSha256;
  r["factor_expires_at"] = "2024-05-01T10:10:00.000Z";
  r["challenge_id"] = kChallenge;
  r["challenge_nonce"] = kChallengeNonce;
  r["challenge_issued_at"] = "2024-05-01T09:53:00.000Z";
  r["encoded_owner_key_wrapper"] = wrapperText.value_or("z7.kowner.v1.eyJ9");
  r["wrapper_sha256"] = wrapperSha256.value_or(digest("wrapper"));
  r["password_kdf_sha256"] = candidate.passwordKdfSha256;
  r["package_root_sha256"] = candidate.packageRootSha256;
  r["death_material_root_sha256"] = candidate.deathMaterialRootSha256;
  r["auth_intent_sha256"] = candidate.authIntentSha256;
  r["z7_intent_sha256"] = digest("z7-intent");
  r["authority_binding_sha256"] = digest("authority-binding");
  r["candidate_verifier_sha256"] = candidate.rekeyVerifierSha256;
  // Null together with its transcript, in keeping with current_generation 0: a first set-up has no
  // earlier key to sign with.
  r["current_key_proof_signature"] = nullptr;
  r["current_key_proof_transcript_sha256"] = nullptr;
  r["owner_recovery_share_a_registration"] = Json{{"zeta", 1}};
  r["checkpoint"] = "PREPARED";
  return r;
}

// Wraps an operation in the resume answer. Candidate and terminal are given as JSON null when
// there is none, so those members are present in either case.
Json Z7OperationFixtures::resume(const Json& operation, const Json& candidate, const Json& terminal,
                                 std::optional<bool> finalAdvanceRegistered) {
  Json r = Json::object();
  r["operation"] = operation;
  r["candidate"] = candidate;
  r["resume_session_replaced"] = false;
  r["safety_hold_terminal"] = terminal;
  r["server_now"] = "2024-05-01T10:03:00.250000Z";
  // Left out entirely when the caller gives no value, so a client can tell a server that was not
  // asked from one that answered false.
  if (finalAdvanceRegistered) r["final_advance_registered"] = *finalAdvanceRegistered;
  return r;
}

// ---------------------------------------------------------------------------

FakeOwnerKeyOperationRoutes::FakeOwnerKeyOperationRoutes(FakeAppServer& server) { install(server); }

// Keeps a pointer to the Key Authority, which must therefore outlive this object. With it
// attached, generations are read from its owner record at request time, and a lifecycle step is
// accepted only once the Key Authority itself has reached the new state.
FakeOwnerKeyOperationRoutes::FakeOwnerKeyOperationRoutes(FakeAppServer& server, test::FakeKeyAuthority& keyAuthority)
    : keyAuthority_(&keyAuthority) {
  install(server);
}

// Gives the same key whenever it is asked about the same operation in the same state, so a
// repeated context request leads to the same Key Authority call. An operation in
// AUTH_COMMIT_REQUIRED, the third row of the chain, gets the key ending in b3.
std::string FakeOwnerKeyOperationRoutes::stepIdempotencyKey(const Json& operation) {
  const std::string state = operation.at("state").get<std::string>();
  // The last step, into COMMITTED, runs under the operation's own idempotency key and not under a
  // step key.
  if (state == "HETZNER_ACTIVATED") return operation.at("idempotency_key").get<std::string>();
  static const char* const kKeys[] = {"7a000000-0000-4000-8000-0000000000b1", "7a000000-0000-4000-8000-0000000000b2",
                                      "7a000000-0000-4000-8000-0000000000b3", "7a000000-0000-4000-8000-0000000000b4",
                                      "7a000000-0000-4000-8000-0000000000b5"};
  // Used for a state outside the first five rows, such as RESERVED.
  std::string key = "7a000000-0000-4000-8000-0000000000bf";
  for (int i = 0; i < 5; ++i) {
    if (state == kChain[i].from) key = kKeys[i];
  }
  // The Key Authority keeps every key it saw: an operation after the first
  // set-up (a password re-key) takes its steps' keys from its own id.
  if (operation.value("purpose", "") == "onboarding") return key;
  // Keeps the first 34 of the id's 36 characters and appends the step's last two, such as b3. Two
  // operations whose ids differ just in those last two characters would therefore share step keys,
  // so test ids should differ earlier.
  return operation.at("operation_id").get<std::string>().substr(0, 34) + key.substr(34);
}

// Registers what a device needs to pick up or end an unfinished first set-up: moving it to a new
// session, closing one that expired while reserved, and abandoning one. The two ways of ending
// share a pattern: an authorization stores a binding under the challenge id, and finalize accepts
// a receipt that repeats that binding.
void FakeOwnerKeyOperationRoutes::installOnboardingResume(FakeAppServer& server) {
  const std::string keyAuthority = "/v1/users/([^/]+)/key-authority/";
  // Gives no value, instead of 0, for a missing or non-integer member, because 0 is a real
  // revision and must not be matched by a request that left it out.
  const auto integerAt = [](const std::optional<Json>& body, const char* member) -> std::optional<std::int64_t> {
    if (!body || !body->is_object() || !body->contains(member) || !body->at(member).is_number_integer()) {
      return std::nullopt;
    }
    return body->at(member).get<std::int64_t>();
  };
  server.route("POST", keyAuthority + "operations/([^/]+)/session-rebind", FakeAppServer::Access::session,
               [this, integerAt](const FakeAppServerRequest& request) {
                 auto it = operations_.find(request.captures.at(1));
                 if (it == operations_.end()) return FakeAppServer::error(404, "operation_not_found");
                 Json& op = it->second;
                 const std::optional<std::int64_t> expected = integerAt(request.body, "expected_revision");
                 // The caller must name the revision it last saw, so a device working from an old
                 // readback is refused. RESERVED and COMMITTED are refused too, since no candidate
                 // is in flight there.
                 if (op.at("purpose") != "onboarding" || !inFlight(op.at("state").get<std::string>()) || !expected ||
                     *expected != op.at("revision").get<std::int64_t>()) {
                   return FakeAppServer::error(409, "Z7 onboarding session rebind is not available");
                 }
                 // Changes the session and leaves state and revision alone, so revisions the
                 // device already knows stay usable and the same request can be sent again.
                 op["auth_session_id"] = request.session->sessionId;
                 Json rebind = Json::object();
                 rebind["version"] = "z7-onboarding-session-rebind-v1";
                 rebind["operation_id"] = op.at("operation_id");
                 rebind["state"] = op.at("state");
                 rebind["revision"] = op.at("revision");
                 rebind["replayed"] = false;
                 return answer(200, rebind);
               });
  // The members both terminal bindings start with.
  const auto bindingOf = [](const Json& op, const std::string& userId) {
    Json b = Json::object();
    b["owner_id"] = userId;
    b["operation_id"] = op.at("operation_id");
    return b;
  };
  server.route("POST", keyAuthority + "expired-onboarding/authorizations", FakeAppServer::Access::session,
               [this, integerAt, bindingOf](const FakeAppServerRequest& request) {
                 auto it = operations_.find(request.body ? textAt(*request.body, "operation_id") : std::string());
                 const std::optional<std::int64_t> expected = integerAt(request.body, "expected_revision");
                 // Applies to a reservation put on hold before a candidate existed. No step of
                 // kChain leads to SAFETY_HOLD, so that state has to be set from outside the
                 // chain. The order of the tests matters: the lookup and the optional are checked
                 // before they are dereferenced.
                 if (it == operations_.end() || it->second.at("state") != "SAFETY_HOLD" ||
                     it->second.at("safety_hold_from_state") != "RESERVED" || !expected ||
                     *expected != it->second.at("revision").get<std::int64_t>()) {
                   return FakeAppServer::error(409, "expired_onboarding_unavailable");
                 }
                 const Json& op = it->second;
                 // The original expiry is kept nowhere but in the reserved Key Authority body, so
                 // that body is decoded to get it. It must be canonical base64url of JSON with an
                 // expires_at member.
                 const Bytes original =
                     *base64UrlDecodeCanonical(op.at("key_authority_request").at("body_base64url").get<std::string>());
                 const Json reserved = parseJson(textOf(original), "reserved body");
                 Json b = bindingOf(op, request.captures.at(0));
                 b["terminal_request_id"] = op.at("operation_id");
                 b["idempotency_key"] = op.at("idempotency_key");
                 b["device_id"] = op.at("device_id");
                 b["device_generation"] = op.at("device_generation");
                 b["client_install_id"] = op.at("client_install_id");
                 b["original_body_sha256"] = op.at("key_authority_request").at("body_sha256");
                 b["original_expires_at"] = reserved.at("expires_at");
                 b["expected_revision"] = *expected;
                 const std::string challenge = textAt(*request.body, "challenge_id");
                 b["authorization_challenge_id"] = challenge;
                 Json body = Json::object();
                 body["version"] = "z7-key-authority-v1";
                 body["action"] = "complete_expired_onboarding";
                 body["binding"] = b;
                 const Json requestOfKeyAuthority = Z7OperationFixtures::keyAuthorityRequestOf(body);
                 // Added after the body is built, because a digest cannot be part of the text it
                 // covers. The stored binding thus has one member more than the binding inside the
                 // body, and the receipt must carry that member as well.
                 b["terminal_body_sha256"] = requestOfKeyAuthority.at("body_sha256");
                 // The kind keeps an authorization from being finalized on the other route. A
                 // second authorization under the same challenge id replaces the first.
                 terminalAuthorizations_[challenge] = {"expired", b};
                 Json authorization = Json::object();
                 authorization["version"] = "z7-expired-onboarding-authorization-v1";
                 authorization["binding"] = b;
                 authorization["key_authority_request"] = requestOfKeyAuthority;
                 return answer(200, authorization);
               });
  server.route("POST", keyAuthority + "expired-onboarding/finalize", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) {
                 auto known = terminalAuthorizations_.find(
                     request.body ? textAt(*request.body, "authorization_challenge_id") : std::string());
                 // An unknown challenge, one authorized for abandonment and a receipt that differs
                 // from the binding give the same refusal.
                 if (known == terminalAuthorizations_.end() || known->second.first != "expired" ||
                     !bindsBinding(request.body->value("receipt", Json()), known->second.second)) {
                   return FakeAppServer::error(409, "receipt_mismatch");
                 }
                 const Json& b = known->second.second;
                 const std::string id = b.at("operation_id").get<std::string>();
                 Json completion = Json::object();
                 completion["version"] = "z7-expired-onboarding-completion-v1";
                 completion["state"] = "COMPLETED";
                 completion["binding"] = b;
                 completion["receipt"] = request.body->at("receipt");
                 // One past the revision the device authorized against: an operation closed at
                 // revision 1 reports 2. The operation itself stays in the map unchanged, unlike
                 // after an abandonment.
                 completion["head_revision"] = b.at("expected_revision").get<std::int64_t>() + 1;
                 completion["candidate_owner_key_id"] = Z7OperationFixtures::kCandidateKeyId;
                 // Kept so that a device that lost this answer can read it back through the GET
                 // route, which answers 404 until this point.
                 expiredCompletions_[id] = completion;
                 return answer(200, completion);
               });
  server.route("GET", keyAuthority + "expired-onboarding/operations/([^/]+)", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) {
                 auto it = expiredCompletions_.find(request.captures.at(1));
                 if (it == expiredCompletions_.end()) return FakeAppServer::error(404, "completion_not_found");
                 return answer(200, it->second);
               });
  server.route("POST", keyAuthority + "onboarding-abandonments/authorizations", FakeAppServer::Access::session,
               [this, integerAt, bindingOf](const FakeAppServerRequest& request) {
                 auto it = operations_.find(request.body ? textAt(*request.body, "operation_id") : std::string());
                 const std::optional<std::int64_t> expected = integerAt(request.body, "expected_revision");
                 // Wider than the expired route: an onboarding operation may be abandoned in any
                 // state but COMMITTED, so a bare reservation or one on safety hold qualifies as
                 // well.
                 if (it == operations_.end() || it->second.at("purpose") != "onboarding" ||
                     it->second.at("state") == "COMMITTED" || !expected ||
                     *expected != it->second.at("revision").get<std::int64_t>()) {
                   return FakeAppServer::error(409, "Z7 onboarding abandonment is not available");
                 }
                 const Json& op = it->second;
                 Json b = bindingOf(op, request.captures.at(0));
                 b["idempotency_key"] = op.at("idempotency_key");
                 // The binding names two devices: the abandoned members are those of the device
                 // that reserved the operation, while device_id and device_generation are those of
                 // the session asking now. They differ when a new device gives up the old one's
                 // set-up. The install id is the operation's in both places.
                 b["abandoned_device_id"] = op.at("device_id");
                 b["abandoned_device_generation"] = op.at("device_generation");
                 b["abandoned_client_install_id"] = op.at("client_install_id");
                 b["original_body_sha256"] = op.at("key_authority_request").at("body_sha256");
                 b["device_id"] = request.session->deviceId;
                 b["device_generation"] = request.session->deviceGeneration;
                 b["client_install_id"] = op.at("client_install_id");
                 const std::string challenge = textAt(*request.body, "challenge_id");
                 b["authorization_challenge_id"] = challenge;
                 Json body = Json::object();
                 body["version"] = "z7-key-authority-v1";
                 body["action"] = "abandon_onboarding_candidate";
                 body["binding"] = b;
                 // The Key Authority body uses the lower-case policy names and the time in
                 // seconds, where the operation has upper-case names and a text time.
                 body["step_up_policy"] =
                     op.at("step_up_policy") == "DEVICE_EMAIL_RECENT" ? "device-email-recent" : "mfa-aal2";
                 body["email_confirmed_at"] =
                     op.at("step_up_policy") == "DEVICE_EMAIL_RECENT" ? Json(kEmailConfirmedAtSeconds) : Json(nullptr);
                 const Json requestOfKeyAuthority = Z7OperationFixtures::keyAuthorityRequestOf(body);
                 // Set after the body was serialized, as in the expired route, so the digest
                 // covers a binding without this member while the receipt has to include it.
                 b["abandonment_body_sha256"] = requestOfKeyAuthority.at("body_sha256");
                 terminalAuthorizations_[challenge] = {"abandonment", b};
                 Json authorization = Json::object();
                 authorization["version"] = "z7-onboarding-abandonment-authorization-v1";
                 authorization["binding"] = b;
                 authorization["key_authority_request"] = requestOfKeyAuthority;
                 return answer(200, authorization);
               });
  server.route("POST", keyAuthority + "onboarding-abandonments/finalize", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) {
                 auto known = terminalAuthorizations_.find(
                     request.body ? textAt(*request.body, "authorization_challenge_id") : std::string());
                 const Json receipt = request.body ? request.body->value("receipt", Json()) : Json();
                 if (known == terminalAuthorizations_.end() || known->second.first != "abandonment" ||
                     !bindsBinding(receipt, known->second.second)) {
                   return FakeAppServer::error(409, "receipt_mismatch");
                 }
                 const Json& b = known->second.second;
                 const std::string id = b.at("operation_id").get<std::string>();
                 auto op = operations_.find(id);
                 // Read before the erase below, which would invalidate the iterator. An operation
                 // at revision 2 gives a head revision of 3; with the operation already gone, the
                 // count starts from 0 and gives 1.
                 const std::int64_t revision =
                     op == operations_.end() ? 0 : op->second.at("revision").get<std::int64_t>();
                 if (op != operations_.end()) operations_.erase(op);
                 // Drops the uploaded candidate along with its operation, so neither can be
                 // resumed. The binding referred to by b lives in another map and remains valid
                 // for the answer.
                 candidates_.erase(id);
                 Json abandonment = Json::object();
                 abandonment["version"] = "z7-onboarding-abandonment-v1";
                 abandonment["state"] = "ABANDONED";
                 abandonment["operation_id"] = id;
                 // The payload is known to be an object here, because bindsBinding has checked it;
                 // an absent outcome is passed on as null.
                 abandonment["outcome"] = receipt.at("payload").value("outcome", Json());
                 abandonment["binding"] = b;
                 abandonment["receipt"] = receipt;
                 abandonment["head_revision"] = revision + 1;
                 abandonment["candidate_owner_key_id"] = Z7OperationFixtures::kCandidateKeyId;
                 abandonment["replayed"] = false;
                 return answer(200, abandonment);
               });
}

// The handlers capture this object and work on its maps, so it must stay at one address and
// outlive the server's use of the routes.
void FakeOwnerKeyOperationRoutes::install(FakeAppServer& server) {
  installOnboardingResume(server);
  const std::string user = "/v1/users/([^/]+)/key-authority/operations";
  server.route("POST", user, FakeAppServer::Access::session, [this](const FakeAppServerRequest& request) {
    if (!request.body || !request.body->is_object() || !request.body->contains("operation_id")) {
      return FakeAppServer::error(400, "invalid_request");
    }
    const Json& body = *request.body;
    const std::string id = body.at("operation_id").get<std::string>();
    const std::string text = textOf(request.http.body);
    if (auto known = reservationBodies_.find(id); known != reservationBodies_.end()) {
      // Compares the raw request text, so the same members in another order or spacing count as a
      // different request. A retry has to resend the bytes it first sent.
      if (known->second != text) return FakeAppServer::error(409, "operation_mismatch");
      // Answers with the operation as it stands now, which may be further along than at
      // reservation. The flag is set on a copy, so later reads of the stored operation do not show
      // it.
      Json replay = operations_.at(id);
      replay["replayed"] = true;
      return answer(200, replay);
    }
    Json op = Z7OperationFixtures::operation();
    op["operation_id"] = id;
    op["idempotency_key"] = body.at("idempotency_key");
    op["purpose"] = body.at("purpose");
    // With a Key Authority attached its record decides the generation, so a re-key after a
    // finished set-up goes from 1 to 2 without the test setting anything; otherwise the test's
    // currentGeneration is used.
    const std::int64_t current =
        keyAuthority_ ? keyAuthority_->owner(request.captures.at(0)).authorityGeneration : currentGeneration;
    op["current_generation"] = current;
    op["candidate_generation"] = current + 1;
    op["device_id"] = request.session->deviceId;
    op["device_generation"] = request.session->deviceGeneration;
    op["auth_session_id"] = request.session->sessionId;
    // The member must be present: null means the step-up was by MFA, and any other value selects
    // the recent-email policy. The code itself is not compared with anything.
    if (!body.at("email_otp").is_null()) {
      op["step_up_policy"] = "DEVICE_EMAIL_RECENT";
      op["email_confirmed_at"] = kEmailConfirmedAt;
    }
    // Runs after the defaults are filled in and before the operation is stored, so a test can
    // complete or inspect the reservation at the one point where it is finished but not yet
    // visible to other routes.
    if (completeReservation) completeReservation(request, op);
    operations_[id] = op;
    reservationBodies_[id] = text;
    return answer(201, op);
  });
  server.route("GET", user + "/([^/]+)", FakeAppServer::Access::session, [this](const FakeAppServerRequest& request) {
    auto it = operations_.find(request.captures.at(1));
    if (it == operations_.end()) return FakeAppServer::error(404, "operation_not_found");
    return answer(200, it->second);
  });
  server.route("POST", user + "/([^/]+)/transitions", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) {
                 auto it = operations_.find(request.captures.at(1));
                 if (it == operations_.end()) return FakeAppServer::error(404, "operation_not_found");
                 Json& op = it->second;
                 if (!request.body || !request.body->is_object() || !request.body->contains("receipt_payload") ||
                     !request.body->at("receipt_payload").is_object()) {
                   return FakeAppServer::error(400, "invalid_request");
                 }
                 const Json& body = *request.body;
                 // One path serves two kinds of transition: a body with a wrapper format uploads
                 // the prepared candidate, and one without it reports a later lifecycle step.
                 if (!body.contains("wrapper_format")) return lifecycleTransition(request, op);
                 // The upload works once per operation. When it has succeeded the state is no
                 // longer RESERVED, so a repeat is refused here, whereas a repeated lifecycle
                 // receipt is replayed.
                 if (op.at("state") != "RESERVED" || body.at("wrapper_format") != "z7.kowner.v1" ||
                     body.at("receipt_payload").at("operation_id") != op.at("operation_id")) {
                   return FakeAppServer::error(409, "invalid_transition");
                 }
                 const Bytes wrapper =
                     *base64UrlDecodeCanonical(body.at("wrapper_ciphertext_base64url").get<std::string>());
                 Json candidate = Z7OperationFixtures::candidateResume(textOf(wrapper), body.at("receipt_payload"));
                 // The builder filled these three members with fixture values; the submitted ones
                 // replace them, so a resume returns the receipt exactly as the device sent it and
                 // its signature can still be checked.
                 candidate["receipt_payload_sha256"] = body.at("receipt_payload_sha256");
                 candidate["receipt_signature"] = body.at("receipt_signature");
                 candidate["receipt_signing_key_version"] = body.at("receipt_signing_key_version");
                 candidates_[op.at("operation_id").get<std::string>()] = candidate;
                 op["state"] = "KA_CANDIDATE_PREPARED";
                 // This first transition takes the revision from 0 to 1, and the six steps of the
                 // chain raise it by one apiece, so an operation that runs straight through ends
                 // COMMITTED at revision 7.
                 op["revision"] = op.at("revision").get<std::int64_t>() + 1;
                 Json transition = Json::object();
                 transition["operation_id"] = op.at("operation_id");
                 transition["state"] = op.at("state");
                 transition["revision"] = op.at("revision");
                 transition["replayed"] = false;
                 return answer(200, transition);
               });
  server.route(
      "GET", user + "/([^/]+)/resume", FakeAppServer::Access::session, [this](const FakeAppServerRequest& request) {
        const std::string id = request.captures.at(1);
        auto it = operations_.find(id);
        if (it == operations_.end()) return FakeAppServer::error(404, "operation_not_found");
        // The member appears in the answer just when the query asks for it, and then with the
        // value the test has set.
        const bool finalAdvance = queryOf(request.http).find("include_final_advance=true") != std::string::npos;
        auto candidate = candidates_.find(id);
        // The candidate is null until the wrapper has been uploaded. The safety-hold terminal is
        // null on this route in any case, so a test that needs one has to alter the answer.
        Json resume = Z7OperationFixtures::resume(
            it->second, candidate == candidates_.end() ? Json(nullptr) : candidate->second, Json(nullptr),
            finalAdvance ? std::optional<bool>(finalAdvanceRegistered) : std::nullopt);
        return answer(200, resume);
      });
  const std::string intents = "/v1/users/([^/]+)/key-authority/intents";
  server.route(
      "POST", intents + "/context", FakeAppServer::Access::session, [this](const FakeAppServerRequest& request) {
        const std::string id = request.body ? textAt(*request.body, "operation_id") : std::string();
        auto it = operations_.find(id);
        if (it == operations_.end()) return FakeAppServer::error(404, "operation_not_found");
        const Json& op = it->second;
        const std::string state = op.at("state").get<std::string>();
        const std::string action = textAt(*request.body, "action");
        const Step* step = stepFrom(state);
        // A client may prepare only the step that leaves the current state: at AUTH_COMMITTED it
        // must ask for activate_candidate, and advance_candidate is refused. RESERVED and
        // COMMITTED have no step at all.
        if (!step || action != step->action) return FakeAppServer::error(409, "invalid_lifecycle_action");
        const bool email = op.at("step_up_policy") == "DEVICE_EMAIL_RECENT";
        Json context = Json::object();
        context["operation_id"] = id;
        context["idempotency_key"] = stepIdempotencyKey(op);
        context["owner_id"] = request.captures.at(0);
        context["device_id"] = request.session->deviceId;
        context["device_generation"] = request.session->deviceGeneration;
        context["client_install_id"] = op.at("client_install_id");
        // The generation in force before the change, not the candidate's; for a first set-up it is
        // 0.
        context["authority_generation"] = op.at("current_generation");
        context["release_generation"] =
            keyAuthority_ ? keyAuthority_->owner(request.captures.at(0)).releaseGeneration : 0;
        context["z7_intent_sha256"] = Z7OperationFixtures::digest("z7-intent");
        context["authority_binding_sha256"] = Z7OperationFixtures::digest("authority-binding");
        context["step_up_policy"] = email ? "device-email-recent" : "mfa-aal2";
        context["email_confirmed_at"] = email ? Json(kEmailConfirmedAtSeconds) : Json(nullptr);
        // Opens the intents route for this action in this state. A key such as
        // advance_candidate:KA_CANDIDATE_PREPARED no longer fits once the operation moves on, so a
        // context cannot be used for a later step.
        contexts_[id][action + ":" + state] = true;
        Json prepared = Json::object();
        prepared["action"] = action;
        prepared["context"] = context;
        prepared["challenge_id"] = request.body->contains("challenge_id") ? request.body->at("challenge_id") : Json();
        prepared["authorized_at"] = kCreatedAt;
        return answer(200, prepared);
      });
  server.route("POST", intents, FakeAppServer::Access::session, [this](const FakeAppServerRequest& request) {
    const std::string id = request.body ? textAt(*request.body, "operation_id") : std::string();
    auto it = operations_.find(id);
    if (it == operations_.end()) return FakeAppServer::error(404, "operation_not_found");
    const std::string action = textAt(*request.body, "action");
    const std::string key = action + ":" + it->second.at("state").get<std::string>();
    // An intent needs the context request for the same step first, because that is where the
    // client learns the idempotency key and binding values it has to use.
    if (!contexts_[id].count(key)) return FakeAppServer::error(409, "context_required");
    // The step's request without its authorization: a fresh challenge and
    // signature for the same public request (a device that lost the answer
    // and authorized again) is the same intent.
    Json step = *request.body;
    // The loop's key hides the outer one within this line; the lookups below use the outer action
    // and state key again. Erasing a member that is absent does nothing.
    for (const char* key : {"challenge_id", "authorization_signature", "email_otp"}) step.erase(key);
    const std::string text = writeJson(step);
    Json registration = Json::object();
    registration["operation_id"] = id;
    registration["action"] = action;
    registration["state"] = "ACTIVE";
    registration["expires_at"] = kIntentExpiresAt;
    auto& bodies = intentBodies_[id];
    if (auto known = bodies.find(key); known != bodies.end()) {
      // A step can have one open request: different content for the same action and state is
      // refused, and the first request stays registered.
      if (known->second != text) return FakeAppServer::error(409, "intent_mismatch");
      registration["replayed"] = true;
      return answer(200, registration);
    }
    bodies[key] = text;
    // Logged for new intents and not for replays, so the log shows the order of steps however
    // often a device retried.
    intentLog_.push_back(key);
    registration["replayed"] = false;
    return answer(201, registration);
  });
}

// Moves the stored operation one step along the chain. Checks come before changes, so a refused
// request leaves the state, revision and registered intent as they were and the device can try
// again.
LoopbackHttpResponse FakeOwnerKeyOperationRoutes::lifecycleTransition(const FakeAppServerRequest& request, Json& op) {
  const std::string id = op.at("operation_id").get<std::string>();
  const Json& body = *request.body;
  const Json& payload = body.at("receipt_payload");
  const std::string digestText = textAt(body, "receipt_payload_sha256");
  auto& taken = takenReceipts_[id];
  // Looked up before the state check on purpose: after the first delivery the operation has left
  // from_state, so a resent receipt would otherwise be refused as an invalid transition. The
  // replay gives the state and revision of that first answer, even if the operation has moved on
  // since.
  if (auto seen = taken.find(digestText); seen != taken.end()) {
    Json replay = seen->second;
    replay["replayed"] = true;
    return answer(200, replay);
  }
  const std::string action = textAt(payload, "action");
  const std::string from = textAt(payload, "from_state");
  const std::string to = textAt(payload, "to_state");
  const Step* step = stepFrom(from);
  // The receipt has to name this operation, start from its current state and match the chain's row
  // in both action and target, so steps cannot be skipped or reordered. The null test on step
  // comes before its members are read.
  if (textAt(payload, "operation_id") != id || from != op.at("state").get<std::string>() || !step ||
      action != step->action || to != step->to) {
    return FakeAppServer::error(409, "invalid_transition");
  }
  auto& bodies = intentBodies_[id];
  auto intent = bodies.find(action + ":" + from);
  if (intent == bodies.end()) return FakeAppServer::error(409, "intent_required");
  if (keyAuthority_) {
    const auto& candidates = keyAuthority_->owner(request.captures.at(0)).candidates;
    auto candidate = candidates.find(id);
    // The Key Authority has to move first: a receipt for a state its own candidate has not reached
    // is refused, and so is one for an operation it does not know.
    if (candidate == candidates.end() || candidate->second.state != to) {
      return FakeAppServer::error(409, "key_authority_state");
    }
  }
  // The intent is used up by the step it announced; the next step needs a context and an intent of
  // its own.
  bodies.erase(intent);
  op["state"] = to;
  op["revision"] = op.at("revision").get<std::int64_t>() + 1;
  Json transition = Json::object();
  transition["operation_id"] = id;
  transition["state"] = to;
  transition["revision"] = op.at("revision");
  transition["replayed"] = false;
  // Stored before the answer passes through tamper, so a replay starts from the true values and
  // not from an altered copy.
  taken[digestText] = transition;
  return answer(200, transition);
}

// Takes the body by value, so tamper can change what the client receives without touching the
// operation or the stored completions. Refusals are built by FakeAppServer::error and do not pass
// through here, so tamper does not see them.
LoopbackHttpResponse FakeOwnerKeyOperationRoutes::answer(int status, Json body) const {
  if (tamper) tamper(body);
  return FakeAppServer::json(status, body);
}

}  // namespace zelvane
