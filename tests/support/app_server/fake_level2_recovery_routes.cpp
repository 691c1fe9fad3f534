/*
 * Plays the server side of a multi-step recovery, where each successful step spends one single-use
 * capability and hands out the one for the next phase. A request passes through serve, which
 * counts it and applies scripted faults, then handle, which checks its form, and then either spend
 * with a step or the status pair. The status pair covers a lost answer: a client that signs a
 * challenge gets the successor of a capability it has already spent. All of them share the
 * recovery records, the clock and a capability table keyed by digest. addAuthorization must
 * register a recovery before its requests can succeed.
 */
#include "tests/support/app_server/fake_level2_recovery_routes.h"

#include <array>

#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/sha256.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/core/uuid.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"

namespace zelvane {
namespace {

using Route = FakeLevel2RecoveryRoutes::Route;
using Access = FakeAppServer::Access;

constexpr char kBase[] = "/v1/level2-recovery/";
constexpr char kJsonContentType[] = "application/json; charset=utf-8";
// Compared with the whole Accept value, so a list or different spacing is answered with 406.
constexpr char kCompletionAccept[] = "application/json; zelvane-level2-completion=v2";
// Optional on the status pair: without it no password proof is checked, but once present it must
// name a known, recent session of the same user.
constexpr char kStepUpHeader[] = "x-zelvane-supabase-step-up-authorization";
constexpr char kRecoveryAuthHeader[] = "x-supabase-authorization";
constexpr char kDeviceLabel[] = "Recovery device";
// First line of the text signed for a status challenge, so a signature made over text without it
// does not verify there.
constexpr char kProofLabel[] = "zelvane:z7:level2-response-resume-pop:v1";
// A challenge issued at second 1000 gets expiry 1120 and is already refused at 1120, because the
// check is "expiresAt <= now".
constexpr std::int64_t kStatusChallengeSeconds = 120;
// Applies to the RESUME capability made in addAuthorization; the later phases take their lifetime
// from capabilityLifetimeSeconds.
constexpr std::int64_t kResumeTokenSeconds = 24 * 3600;

// These texts travel as "source_phase" and "successor_phase" and also key the current capability
// of each phase, so changing one changes the signed text too.
constexpr char kResume[] = "RESUME";
constexpr char kDeviceRegistration[] = "DEVICE_REGISTRATION";
constexpr char kAuthBegin[] = "AUTH_BEGIN";
constexpr char kAuthComplete[] = "AUTH_COMPLETE";
// Ends the chain: no capability is issued for this phase, so resuming from AUTH_COMPLETE only
// reads back stored results.
constexpr char kReadback[] = "STATUS_READBACK";

// Source phase, successor phase, status of its resume.
struct PhaseRow {
  std::string_view source;
  std::string_view successor;
  std::string_view status;
};
// Each row's successor is the source of the next row. If the answer to bootstrap is lost, the
// client resumes with source RESUME and gets a DEVICE_REGISTRATION capability with status
// DEVICE_CAPABILITY_REISSUED.
constexpr std::array<PhaseRow, 4> kPhases = {{
    {kResume, kDeviceRegistration, "DEVICE_CAPABILITY_REISSUED"},
    {kDeviceRegistration, kAuthBegin, "AUTH_BEGIN_REISSUED"},
    {kAuthBegin, kAuthComplete, "AUTH_COMPLETE_REISSUED"},
    {kAuthComplete, kReadback, "AUTH_COMPLETE_READBACK"},
}};

// Gives null for a text that is no source phase, STATUS_READBACK included. statusChallenge turns
// that into a 400, which lets status dereference the result later.
const PhaseRow* phaseRow(std::string_view source) {
  for (const PhaseRow& row : kPhases) {
    if (row.source == source) return &row;
  }
  return nullptr;
}

// The 32 hash bytes become 43 characters, the form in which capabilities are stored and compared.
std::string digestOf(ByteView bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }
std::string digestOfText(const std::string& text) { return digestOf(bytesOf(text)); }

std::string newId() {
  SystemSecureRandom random;
  return generateUuidV4(random);
}

std::string randomText(std::size_t count) {
  Bytes bytes(count);
  SystemSecureRandom().fill(bytes);
  return base64UrlEncodeUnpadded(bytes);
}

// A missing member, one that is not a string and a value that is not an object all read as the
// empty string, so callers cannot tell these cases from an empty text.
std::string textMember(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// RFC 7638: the JWK's required members in lexical order, no spaces.
std::string thumbprintOf(const Json& jwk) {
  // The values go in without JSON escaping and a missing member becomes an empty string, so even
  // an empty JWK yields a digest. The text must stay byte for byte in this form, or it no longer
  // matches a thumbprint computed by the client.
  return digestOfText("{\"crv\":\"" + textMember(jwk, "crv") + "\",\"kty\":\"" + textMember(jwk, "kty") +
                      "\",\"x\":\"" + textMember(jwk, "x") + "\",\"y\":\"" + textMember(jwk, "y") + "\"}");
}

std::string signingKeyDigest(const std::string& publicKey) {
  // A key that is not canonical base64url is hashed as zero bytes instead of raising an error.
  return digestOf(base64UrlDecodeCanonical(publicKey).value_or(Bytes{}));
}

bool verifiesUnder(const std::string& publicKey, const std::string& message, const std::string& signature) {
  const std::optional<Bytes> key = base64UrlDecodeCanonical(publicKey);
  const std::optional<Bytes> bytes = base64UrlDecodeCanonical(signature);
  // Undecodable input counts as a failed verification, and the key length is settled before the
  // Ed25519 call.
  if (!key || key->size() != 32 || !bytes) return false;
  return ed25519Verify(*key, bytesOf(message), *bytes);
}

// The bearer of a "Bearer <token>" header value.
std::optional<std::string> bearerOf(const std::optional<std::string>& header) {
  constexpr std::string_view prefix = "Bearer ";
  // The prefix is case-sensitive, and "Bearer " with nothing after it counts as no token.
  if (!header || !header->starts_with(prefix) || header->size() == prefix.size()) return std::nullopt;
  return header->substr(prefix.size());
}

std::optional<Json> objectBody(const LoopbackHttpRequest& http) {
  std::optional<Json> body = tryParseJson(textOf(http.body));
  // Valid JSON that is an array or a scalar is turned down like unparsable text, so the steps can
  // rely on an object.
  if (!body || !body->is_object()) return std::nullopt;
  return body;
}

bool hasExactly(const Json& object, std::initializer_list<const char*> keys) {
  // With equal sizes and every listed key present there is no room for an unknown key. This holds
  // only while the caller lists distinct keys.
  if (object.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

// The answer cut in half, with the connection closed: the client sees the
// connection drop after the server acted.
LoopbackHttpResponse dropped(LoopbackHttpResponse response) {
  // The full length has to be taken before the body shrinks: a 200-byte answer announces 200
  // bytes, sends 100 and closes, which the client cannot mistake for a complete answer.
  const std::size_t full = response.body.size();
  response.headers.emplace_back("Content-Length", std::to_string(full));
  response.body.resize(full / 2);
  response.closeAfterAnswer = true;
  return response;
}

Json errorBody(const std::string& error) { return Json{{"error", error}}; }

}  // namespace

std::string_view FakeLevel2RecoveryRoutes::nameOf(Route route) {
  switch (route) {
    case Route::bootstrap:
      return "bootstrap";
    case Route::device:
      return "device";
    case Route::authBegin:
      return "authBegin";
    case Route::authComplete:
      return "authComplete";
    case Route::statusChallenge:
      return "statusChallenge";
    case Route::status:
      return "status";
  }
  return "unknown";
}

// ---- Faults

namespace {

std::string isoOf(std::int64_t seconds) { return formatIso8601Utc(UtcInstant::fromSeconds(seconds)); }

FakeLevel2RecoveryRoutes::Fault conflict(const std::string& error) {
  return FakeLevel2RecoveryRoutes::Fault::refused(409, errorBody(error));
}

}  // namespace

FakeLevel2RecoveryRoutes::Fault FakeLevel2RecoveryRoutes::Fault::notMature(
    std::optional<std::int64_t> maturesAt, std::optional<std::int64_t> checkInDueAt,
    std::optional<std::int64_t> resumeExpiresAt) {
  // Each deadline that is given adds its own ";name=time" part, in this fixed order, and an absent
  // one adds nothing. With only the check-in time the text is
  // "level2_share_a_not_mature;check_in_due_at=" followed by that time.
  std::string error = "level2_share_a_not_mature";
  if (maturesAt) error += ";matures_at=" + isoOf(*maturesAt);
  if (checkInDueAt) error += ";check_in_due_at=" + isoOf(*checkInDueAt);
  if (resumeExpiresAt) error += ";resume_expires_at=" + isoOf(*resumeExpiresAt);
  return conflict(error);
}

FakeLevel2RecoveryRoutes::Fault FakeLevel2RecoveryRoutes::Fault::deadlineConflict(std::int64_t checkInDueAt) {
  return conflict("level2_recovery_deadline_conflict;check_in_due_at=" + isoOf(checkInDueAt));
}

FakeLevel2RecoveryRoutes::Fault FakeLevel2RecoveryRoutes::Fault::inProgress() {
  return conflict("level2_recovery_in_progress");
}

FakeLevel2RecoveryRoutes::Fault FakeLevel2RecoveryRoutes::Fault::clientUpdateRequired() {
  return conflict("level2_client_update_required");
}

FakeLevel2RecoveryRoutes::Fault FakeLevel2RecoveryRoutes::Fault::terminal(const std::string& state) {
  // The same text as spend and the status pair send after setTerminal, but for a single scripted
  // call and without changing the recovery.
  return conflict("level2_recovery_terminal;state=" + state);
}

FakeLevel2RecoveryRoutes::Fault FakeLevel2RecoveryRoutes::Fault::freshKycRequired(
    std::optional<std::int64_t> maturesAt, std::optional<std::int64_t> checkInDueAt) {
  // The deadlines are separate body members here, unlike notMature, which packs them into the
  // error text.
  Json body = errorBody("level2_fresh_kyc_required");
  if (maturesAt) body["matures_at"] = isoOf(*maturesAt);
  if (checkInDueAt) body["check_in_due_at"] = isoOf(*checkInDueAt);
  return refused(409, body);
}

FakeLevel2RecoveryRoutes::Fault FakeLevel2RecoveryRoutes::Fault::kycTimingPending() {
  return conflict("level2_kyc_timing_pending");
}

// ---- Set-up

FakeLevel2RecoveryRoutes::FakeLevel2RecoveryRoutes(FakeAppServer& server, const Clock& clock)
    : server_(server), clock_(clock) {
  install();
}

void FakeLevel2RecoveryRoutes::install() {
  // The paths hold letters, "/" and "-" only: each is its own pattern.
  const auto add = [this](const std::string& path, Route route) {
    // The handlers capture this object, so it must outlive every request the server answers. The
    // routes are registered as open and check the capability or the device signature themselves.
    server_.route("POST", std::string(kBase) + path, Access::open,
                  [this, route](const FakeAppServerRequest& request) { return serve(route, request); });
  };
  add("bootstrap", Route::bootstrap);
  add("device", Route::device);
  add("auth/begin", Route::authBegin);
  add("auth/complete", Route::authComplete);
  add("status/challenge", Route::statusChallenge);
  add("status", Route::status);
}

void FakeLevel2RecoveryRoutes::addAuthorization(Authorization authorization) {
  // Adding a known id again changes nothing, so spent capabilities and the state reached so far
  // survive a repeated claim.
  if (recoveries_.contains(authorization.authorizationId)) return;
  Recovery recovery;
  recovery.authorization = std::move(authorization);
  // The id and token are copied out first because the record is moved into the map before they are
  // used.
  const std::string id = recovery.authorization.authorizationId;
  const std::string token = recovery.authorization.resumeToken;
  auto& stored = recoveries_[id] = std::move(recovery);
  const std::string digest = digestOfText(token);
  capabilities_[digest] = Capability{id, kResume, now() + kResumeTokenSeconds, false};
  // Without this entry spend would refuse the fresh token as superseded, since it compares each
  // capability with the current one of its phase.
  stored.current[kResume] = digest;
}

void FakeLevel2RecoveryRoutes::addClaim(const Json& claimSession, const Json& level2Target) {
  // A claim session without "level2_recovery" throws here, while missing text members further down
  // become empty strings.
  const Json& reserved = claimSession.at("level2_recovery");
  Authorization a;
  a.authorizationId = textMember(reserved, "authorization_id");
  a.userId = textMember(claimSession, "user_id");
  a.triggerId = textMember(claimSession, "trigger_id");
  a.targetDeviceId = textMember(level2Target, "target_device_id");
  a.targetClientInstallId = textMember(level2Target, "target_client_install_id");
  a.candidateGeneration = level2Target.value("candidate_generation", std::int64_t{0});
  // The authority in force is taken as one generation behind the candidate: candidate 5 gives 4,
  // and a missing candidate generation gives 0 and -1.
  a.currentAuthorityGeneration = a.candidateGeneration - 1;
  a.operationId = textMember(reserved, "operation_id");
  a.idempotencyKey = textMember(reserved, "idempotency_key");
  a.signingPublicKey = textMember(level2Target, "target_signing_public_key");
  a.sealingPublicJwk = level2Target.value("target_sealing_public_jwk", Json::object());
  a.resumeToken = textMember(claimSession, "level2_resume_token");
  addAuthorization(std::move(a));
}

void FakeLevel2RecoveryRoutes::setTerminal(const std::string& authorizationId, std::optional<std::string> state) {
  // Throws for an unknown id. While a state is set, capability steps and the status pair answer
  // 409 for this recovery; passing none lifts that again.
  recoveries_.at(authorizationId).terminal = std::move(state);
}

std::optional<FakeLevel2RecoveryRoutes::View> FakeLevel2RecoveryRoutes::view(const std::string& authorizationId) const {
  const auto found = recoveries_.find(authorizationId);
  if (found == recoveries_.end()) return std::nullopt;
  const Recovery& r = found->second;
  return View{r.state, r.childAuthorizationId, r.authSessionId, r.tokenHashes, r.sessionSealKey};
}

void FakeLevel2RecoveryRoutes::addHostedAuthToken(const std::string& token, const std::string& userId,
                                                  const std::string& sessionId) {
  // The session counts as issued now, so its age for the fresh-proof check starts here, and adding
  // the same token again restarts it.
  hostedAuthTokens_[token] = HostedAuthSession{userId, sessionId, now()};
}

// Calls are numbered from 1 for each route. Scripting the same call twice keeps the later fault.
void FakeLevel2RecoveryRoutes::script(Route route, int call, Fault fault) { faults_[{route, call}] = std::move(fault); }

void FakeLevel2RecoveryRoutes::scriptNext(Route route, Fault fault) {
  // After two requests this scripts call 3. Using it twice with no request in between replaces the
  // first fault instead of queueing a second.
  script(route, count(route) + 1, std::move(fault));
}

int FakeLevel2RecoveryRoutes::count(Route route) const {
  const auto found = requests_.find(route);
  return found == requests_.end() ? 0 : static_cast<int>(found->second.size());
}

const std::vector<LoopbackHttpRequest>& FakeLevel2RecoveryRoutes::requests(Route route) const {
  // A static empty list gives the returned reference something lasting to refer to when the route
  // has had no request.
  static const std::vector<LoopbackHttpRequest> none;
  const auto found = requests_.find(route);
  return found == requests_.end() ? none : found->second;
}

// ---- Dispatch

LoopbackHttpResponse FakeLevel2RecoveryRoutes::serve(Route route, const FakeAppServerRequest& request) {
  // Must come before the fault lookup: count then includes this request, so the first request of a
  // route matches a fault scripted for call 1.
  requests_[route].push_back(request.http);
  calls_.emplace_back(nameOf(route));
  const auto scripted = faults_.find({route, count(route)});
  if (scripted == faults_.end()) return handle(route, request);
  const Fault fault = scripted->second;
  // The request is really carried out, so its capability is spent and a plain retry gets
  // "capability_consumed". The client has to go through the status pair to continue.
  if (fault.kind == Fault::Kind::lostAfterActing) return dropped(handle(route, request));
  // The request never reaches handle, so its capability stays unspent and the same request can
  // succeed on a later call.
  refusals_.push_back(std::string(nameOf(route)) + " " + std::to_string(fault.status) + " " +
                      textMember(fault.body, "error"));
  return FakeAppServer::json(fault.status, fault.body);
}

LoopbackHttpResponse FakeLevel2RecoveryRoutes::handle(Route route, const FakeAppServerRequest& request) {
  const LoopbackHttpRequest& http = request.http;
  // The whole value must match, charset included; a missing header is refused as well.
  if (http.header("content-type") != kJsonContentType) return refuse(route, 415, "unsupported_media_type");
  // The two differ as soon as the target carries a query string.
  if (http.target != http.path()) return refuse(route, 400, "invalid_query");
  const std::optional<Json> body = objectBody(http);
  if (!body) return refuse(route, 400, "invalid_request");
  const bool empty = body->empty();
  switch (route) {
    case Route::bootstrap:
      // The form checks come before spend, so a request refused for its headers or body shape does
      // not use up the capability.
      if (http.header("accept") != kCompletionAccept) return refuse(route, 406, "not_acceptable");
      if (!empty) return refuse(route, 400, "invalid_request");
      return spend(route, request, kResume,
                   [this](Recovery& r, const std::string& digest) { return bootstrap(r, digest); });
    case Route::device:
      return spend(route, request, kDeviceRegistration,
                   [this, &body](Recovery& r, const std::string& digest) { return device(r, digest, *body); });
    case Route::authBegin:
    case Route::authComplete: {
      if (!empty) return refuse(route, 400, "invalid_request");
      const bool begin = route == Route::authBegin;
      return spend(route, request, begin ? kAuthBegin : kAuthComplete,
                   [this, route, begin, &http](Recovery& r, const std::string& digest) {
                     // Runs after spend has accepted the capability but before the step marks it
                     // consumed, so a client with a wrong or missing session can retry with the
                     // same capability.
                     const std::optional<HostedAuthSession> session = sessionOf(http, kRecoveryAuthHeader);
                     if (!session || session->userId != r.authorization.userId) {
                       return refuse(route, 401, "invalid_supabase_authorization");
                     }
                     return begin ? authBegin(r, digest, *session) : authComplete(r, digest, *session);
                   });
    }
    case Route::statusChallenge:
      if (http.header("accept") != kCompletionAccept) return refuse(route, 406, "not_acceptable");
      // The status pair takes no capability header: the client names the digest of a spent
      // capability and then proves possession of the device's signing key.
      return statusChallenge(request, *body);
    case Route::status:
      if (http.header("accept") != kCompletionAccept) return refuse(route, 406, "not_acceptable");
      return status(request, *body);
  }
  return refuse(route, 404, "not_found");
}

LoopbackHttpResponse FakeLevel2RecoveryRoutes::spend(Route route, const FakeAppServerRequest& request,
                                                     const std::string& phase, const Step& step) {
  constexpr std::string_view prefix = "Z7Level2 ";
  const std::optional<std::string> header = request.http.header("authorization");
  // Checks a capability for one phase and then runs the step. The step itself marks it consumed,
  // so a step that refuses, such as device on a bad signature, leaves it usable.
  if (!header || !header->starts_with(prefix)) return refuse(route, 401, "invalid_capability");
  const std::string digest = digestOfText(header->substr(prefix.size()));
  const auto found = capabilities_.find(digest);
  // A capability of another phase gets the same answer as an unknown one.
  if (found == capabilities_.end() || found->second.phase != phase) return refuse(route, 401, "invalid_capability");
  Recovery& recovery = recoveries_.at(found->second.authorizationId);
  // Comes before the consumed check, so a client retrying a spent capability learns that the
  // recovery has ended instead of starting a resume.
  if (recovery.terminal) return refuse(route, 409, "level2_recovery_terminal;state=" + *recovery.terminal);
  if (found->second.consumed) return refuse(route, 403, "capability_consumed");
  // Happens after a resume: if bootstrap issued D1, its answer was lost and status then issued D2,
  // D1 is refused here although it was never spent.
  if (recovery.current[phase] != digest) return refuse(route, 403, "capability_superseded");
  if (found->second.expiresAt <= now()) return refuse(route, 403, "capability_expired");
  return step(recovery, digest);
}

// ---- Capability steps

LoopbackHttpResponse FakeLevel2RecoveryRoutes::bootstrap(Recovery& r, const std::string& digest) {
  capabilities_[digest].consumed = true;
  // Has to be set before issueDeviceChallenge below, which writes this id into the challenge as
  // "recovery_authorization_id". Once set it stays the same for the recovery.
  if (!r.childAuthorizationId) r.childAuthorizationId = newId();
  const Authorization& a = r.authorization;
  const std::string capability = issueCapability(r, kDeviceRegistration, randomText(32));
  Json out = Json::object();
  out["authorization_id"] = a.authorizationId;
  out["user_id"] = a.userId;
  out["trigger_id"] = a.triggerId;
  out["target_device_id"] = a.targetDeviceId;
  out["current_authority_generation"] = a.currentAuthorityGeneration;
  out["candidate_generation"] = a.candidateGeneration;
  out["child_authorization_id"] = *r.childAuthorizationId;
  out["capability"] = capability;
  // Read back from the table instead of computed again, so the client sees exactly the expiry that
  // spend enforces, even if the clock moves in between.
  out["capability_expires_at"] = iso(capabilities_.at(digestOfText(capability)).expiresAt);
  out["challenge"] = issueDeviceChallenge(r);
  if (completionContract) out["completion_contract"] = *completionContract;
  return FakeAppServer::json(200, out);
}

LoopbackHttpResponse FakeLevel2RecoveryRoutes::device(Recovery& r, const std::string& digest, const Json& body) {
  // The label must be the fixed one, while the client type may be any non-empty string.
  if (!hasExactly(body, {"challenge_id", "candidate_signature", "label", "client_type"}) ||
      textMember(body, "label") != kDeviceLabel || textMember(body, "client_type").empty()) {
    return refuse(Route::device, 400, "invalid_request");
  }
  DeviceChallenge* challenge = r.deviceChallenge ? &*r.deviceChallenge : nullptr;
  // Only the latest challenge of the recovery is kept, so an id from an earlier one fails like an
  // expired or used one.
  if (challenge == nullptr || challenge->challengeId != textMember(body, "challenge_id") || challenge->used ||
      challenge->expiresAt <= now()) {
    return refuse(Route::device, 403, "device_challenge_invalid");
  }
  // The signature is checked against the transcript stored when the challenge was issued, not
  // against anything taken from the request.
  if (!verifiesUnder(r.authorization.signingPublicKey, challenge->transcript,
                     textMember(body, "candidate_signature"))) {
    return refuse(Route::device, 403, "device_signature_invalid");
  }
  // Both are spent only once every check has passed, so a failed attempt can be repeated with the
  // same challenge and capability.
  challenge->used = true;
  capabilities_[digest].consumed = true;
  const Authorization& a = r.authorization;
  const std::string capability = issueCapability(r, kAuthBegin, randomText(32));
  // Must be read before the state is overwritten on the next line; it limits onDeviceAuthorized to
  // the move out of CLAIM_RESERVED.
  const bool first = r.state == "CLAIM_RESERVED";
  r.state = "DEVICE_AUTHORIZED";
  Json out = Json::object();
  out["authorization_id"] = a.authorizationId;
  out["user_id"] = a.userId;
  out["target_device_id"] = a.targetDeviceId;
  out["candidate_generation"] = a.candidateGeneration;
  // Also runs onRecoveryTokenHash, so that callback fires before onDeviceAuthorized.
  out["supabase_recovery_token_hash"] = issueTokenHash(r);
  out["auth_capability"] = capability;
  out["auth_capability_expires_at"] = iso(capabilities_.at(digestOfText(capability)).expiresAt);
  if (first && onDeviceAuthorized) onDeviceAuthorized(a);
  return FakeAppServer::json(200, out);
}

LoopbackHttpResponse FakeLevel2RecoveryRoutes::authBegin(Recovery& r, const std::string& digest,
                                                         const HostedAuthSession& session) {
  capabilities_[digest].consumed = true;
  // Kept for status, which reports this session when the client resumes from AUTH_BEGIN without a
  // password proof.
  r.recoverySessionId = session.sessionId;
  r.state = "AUTH_PREPARED";
  const std::string capability = issueCapability(r, kAuthComplete, randomText(32));
  Json out = Json::object();
  out["auth_capability"] = capability;
  out["auth_capability_expires_at"] = iso(capabilities_.at(digestOfText(capability)).expiresAt);
  return FakeAppServer::json(200, out);
}

LoopbackHttpResponse FakeLevel2RecoveryRoutes::authComplete(Recovery& r, const std::string& digest,
                                                            const HostedAuthSession& session) {
  capabilities_[digest].consumed = true;
  // The first completion names the session the reset was verified in.
  if (!r.authSessionId) r.authSessionId = session.sessionId;
  r.state = "AUTH_RESET_VERIFIED";
  const Authorization& a = r.authorization;
  Json out = Json::object();
  out["authorization_id"] = a.authorizationId;
  out["user_id"] = a.userId;
  out["child_authorization_id"] = r.childAuthorizationId.value_or("");
  out["auth_session_id"] = *r.authSessionId;
  out["state"] = "AUTH_RESET_VERIFIED";
  return FakeAppServer::json(200, out);
}

// ---- Response resume

bool FakeLevel2RecoveryRoutes::successorConsumed(const Recovery& r, const std::string& sourcePhase) const {
  const PhaseRow* row = phaseRow(sourcePhase);
  // A readback has no capability to spend, so the last phase can be read back repeatedly.
  if (row == nullptr || row->successor == kReadback) return false;
  // Looking at the current capability is enough, because spend refuses superseded ones.
  const auto current = r.current.find(std::string(row->successor));
  if (current == r.current.end()) return false;
  const auto capability = capabilities_.find(current->second);
  return capability != capabilities_.end() && capability->second.consumed;
}

LoopbackHttpResponse FakeLevel2RecoveryRoutes::statusChallenge(const FakeAppServerRequest& request, const Json& body) {
  constexpr Route route = Route::statusChallenge;
  if (!hasExactly(body, {"authorization_id", "user_id", "source_phase", "source_capability_sha256"})) {
    return refuse(route, 400, "invalid_request");
  }
  const auto found = recoveries_.find(textMember(body, "authorization_id"));
  if (found == recoveries_.end()) return refuse(route, 404, "authorization_not_found");
  Recovery& r = found->second;
  const Authorization& a = r.authorization;
  if (textMember(body, "user_id") != a.userId) return refuse(route, 403, "authorization_mismatch");
  if (r.terminal) return refuse(route, 409, "level2_recovery_terminal;state=" + *r.terminal);
  const std::string sourcePhase = textMember(body, "source_phase");
  const PhaseRow* row = phaseRow(sourcePhase);
  if (row == nullptr) return refuse(route, 400, "invalid_request");
  if (request.http.header(kStepUpHeader)) {
    const std::optional<HostedAuthSession> proof = sessionOf(request.http, kStepUpHeader);
    // An age equal to freshProofSeconds still passes. With a limit of 300 and a session issued at
    // 1000, 1300 is accepted and 1301 refused.
    if (!proof || proof->userId != a.userId || now() - proof->issuedAt > freshProofSeconds) {
      return refuse(route, 403, "fresh_password_proof_required");
    }
  }
  const std::string sourceDigest = textMember(body, "source_capability_sha256");
  const auto source = capabilities_.find(sourceDigest);
  // The source must belong to this recovery, be of the named phase and already be spent. A client
  // whose capability is unspent can still use it directly and has nothing to resume.
  if (source == capabilities_.end() || source->second.authorizationId != a.authorizationId ||
      source->second.phase != sourcePhase || !source->second.consumed) {
    return refuse(route, 409, "capability_not_consumed");
  }
  // Resuming works only from the last spent phase. Once DEVICE_REGISTRATION is spent, source
  // RESUME is refused and the client has to name DEVICE_REGISTRATION as its source.
  if (successorConsumed(r, sourcePhase)) return refuse(route, 409, "successor_consumed");

  StatusChallenge challenge;
  challenge.authorizationId = a.authorizationId;
  challenge.sourcePhase = sourcePhase;
  // The successor is drawn now so that its digest can be signed, but it stays in the challenge
  // until status registers it. An abandoned challenge therefore leaves the current capability in
  // force.
  if (row->successor != kReadback) challenge.successor = randomText(32);
  const std::string challengeId = newId();
  const std::string nonce = newId();
  const std::int64_t issuedAt = now();
  challenge.expiresAt = issuedAt + kStatusChallengeSeconds;
  const std::string successorDigest = challenge.successor ? digestOfText(*challenge.successor) : std::string();
  const std::string signingKeySha256 = signingKeyDigest(a.signingPublicKey);
  const std::string sealingKeySha256 = thumbprintOf(a.sealingPublicJwk);

  // The exact bytes the device signs: one label and value per line, each ended by a newline, the
  // last included. Changing a label, the order or a newline breaks clients that build or compare
  // this text themselves.
  std::string text;
  const auto line = [&text](std::string_view label, const std::string& value) {
    text.append(label);
    text.append(value);
    text.push_back('\n');
  };
  line(kProofLabel, "");
  line("challenge:", challengeId);
  line("parent:", a.authorizationId);
  line("user:", a.userId);
  line("trigger:", a.triggerId);
  line("source-phase:", sourcePhase);
  line("source-capability-sha256:", sourceDigest);
  line("successor-phase:", std::string(row->successor));
  // The signed text writes "-" where the JSON below has null, which is the case for source
  // AUTH_COMPLETE.
  line("successor-capability-sha256:", challenge.successor ? successorDigest : "-");
  line("target-device:", a.targetDeviceId);
  line("target-client-install:", a.targetClientInstallId);
  line("target-device-generation:", "1");
  line("target-signing-key-sha256:", signingKeySha256);
  line("target-sealing-key-sha256:", sealingKeySha256);
  line("operation:", a.operationId);
  line("operation-idempotency:", a.idempotencyKey);
  line("nonce:", nonce);
  // The signed lines hold epoch seconds, while the JSON gives the same two instants as ISO 8601
  // text.
  line("issued-at:", std::to_string(issuedAt));
  line("expires-at:", std::to_string(challenge.expiresAt));
  // status verifies against this stored copy, so nothing has to be rebuilt from values that may
  // have changed since.
  challenge.signingInput = text;

  Json out = Json::object();
  out["challenge_id"] = challengeId;
  out["authorization_id"] = a.authorizationId;
  out["user_id"] = a.userId;
  out["trigger_id"] = a.triggerId;
  out["source_phase"] = sourcePhase;
  out["source_capability_sha256"] = sourceDigest;
  out["successor_phase"] = std::string(row->successor);
  out["successor_capability_sha256"] = challenge.successor ? Json(successorDigest) : Json(nullptr);
  out["target_device_id"] = a.targetDeviceId;
  out["target_client_install_id"] = a.targetClientInstallId;
  out["target_device_generation"] = 1;
  out["target_signing_key_sha256"] = signingKeySha256;
  out["target_sealing_key_sha256"] = sealingKeySha256;
  out["operation_id"] = a.operationId;
  out["operation_idempotency_key"] = a.idempotencyKey;
  out["nonce"] = nonce;
  out["signing_input_base64url"] = base64UrlEncodeUnpadded(bytesOf(text));
  out["issued_at"] = iso(issuedAt);
  out["expires_at"] = iso(challenge.expiresAt);
  statusChallenges_[challengeId] = std::move(challenge);
  return FakeAppServer::json(200, out);
}

LoopbackHttpResponse FakeLevel2RecoveryRoutes::status(const FakeAppServerRequest& request, const Json& body) {
  constexpr Route route = Route::status;
  if (!hasExactly(body, {"challenge_id", "signature"})) return refuse(route, 400, "invalid_request");
  const auto found = statusChallenges_.find(textMember(body, "challenge_id"));
  if (found == statusChallenges_.end()) return refuse(route, 404, "challenge_not_found");
  StatusChallenge& challenge = found->second;
  Recovery& r = recoveries_.at(challenge.authorizationId);
  const Authorization& a = r.authorization;
  if (r.terminal) return refuse(route, 409, "level2_recovery_terminal;state=" + *r.terminal);
  // Answered before the expiry check, so a used challenge reports "challenge_used" even after it
  // has expired.
  if (challenge.used) return refuse(route, 409, "challenge_used");
  if (challenge.expiresAt <= now()) return refuse(route, 403, "challenge_expired");
  if (!verifiesUnder(a.signingPublicKey, challenge.signingInput, textMember(body, "signature"))) {
    return refuse(route, 403, "device_signature_invalid");
  }
  std::optional<HostedAuthSession> proof;
  if (request.http.header(kStepUpHeader)) {
    // Checked anew rather than carried over from the challenge request: the proof sent with this
    // request decides whether a seal key is included.
    proof = sessionOf(request.http, kStepUpHeader);
    if (!proof || proof->userId != a.userId || now() - proof->issuedAt > freshProofSeconds) {
      return refuse(route, 403, "fresh_password_proof_required");
    }
  }
  // The successor may have been spent since the challenge was issued.
  if (successorConsumed(r, challenge.sourcePhase)) return refuse(route, 409, "successor_consumed");
  // Set only after all refusals, so a bad signature or a stale proof does not use up the
  // challenge.
  challenge.used = true;

  // The pointer cannot be null, because statusChallenge issues no challenge for an unknown phase.
  const PhaseRow& row = *phaseRow(challenge.sourcePhase);
  Json out = Json::object();
  out["authorization_id"] = a.authorizationId;
  out["user_id"] = a.userId;
  out["trigger_id"] = a.triggerId;
  out["source_phase"] = challenge.sourcePhase;
  out["status"] = std::string(row.status);
  // The members that depend on the phase start as null, so their keys are present in each
  // successful answer. By contrast, "completion_contract" and "session_seal_key" appear only when
  // they apply.
  out["capability"] = nullptr;
  out["capability_expires_at"] = nullptr;
  out["challenge"] = nullptr;
  out["supabase_recovery_token_hash"] = nullptr;
  out["child_authorization_id"] = r.childAuthorizationId ? Json(*r.childAuthorizationId) : Json(nullptr);
  out["auth_session_id"] = nullptr;
  out["recovery_state"] = r.state;
  if (challenge.successor) {
    // Only now does the successor announced by its digest become spendable, replacing the
    // capability whose answer was lost. If two challenges were open for one source, the one
    // answered last wins.
    const std::string capability = issueCapability(r, std::string(row.successor), *challenge.successor);
    out["capability"] = capability;
    out["capability_expires_at"] = iso(capabilities_.at(digestOfText(capability)).expiresAt);
  }
  // For the two earlier phases a proof is still checked above but changes nothing in the answer.
  const bool sealed =
      proof.has_value() && (challenge.sourcePhase == kAuthBegin || challenge.sourcePhase == kAuthComplete);
  if (challenge.sourcePhase == kResume) {
    out["challenge"] = issueDeviceChallenge(r);
    if (completionContract) out["completion_contract"] = *completionContract;
  } else if (challenge.sourcePhase == kDeviceRegistration) {
    out["supabase_recovery_token_hash"] = issueTokenHash(r);
  } else if (challenge.sourcePhase == kAuthBegin) {
    // The session of the proof comes first, then the one authBegin recorded. Without a proof the
    // client also gets a new token hash, as it has shown no signed-in session.
    out["auth_session_id"] = proof ? proof->sessionId : r.recoverySessionId.value_or(newId());
    if (!sealed) out["supabase_recovery_token_hash"] = issueTokenHash(r);
  } else {
    // Reads back the session the first completion recorded; no token hash is issued at this point.
    out["auth_session_id"] = r.authSessionId ? Json(*r.authSessionId) : Json(nullptr);
  }
  if (sealed) {
    // Made once per recovery and then repeated, so a client that resumes again receives the same
    // key.
    if (!r.sessionSealKey) r.sessionSealKey = randomText(32);
    out["session_seal_key"] = *r.sessionSealKey;
  }
  return FakeAppServer::json(200, out);
}

// ---- Helpers

LoopbackHttpResponse FakeLevel2RecoveryRoutes::refuse(Route route, int status, const std::string& error) {
  // Recorded as route, status and error, for example "device 403 device_challenge_invalid", the
  // same form serve uses for scripted refusals.
  refusals_.push_back(std::string(nameOf(route)) + " " + std::to_string(status) + " " + error);
  return FakeAppServer::json(status, errorBody(error));
}

// Registers a capability under the digest of its text and returns the text for the answer. The
// caller supplies the text because status must use the successor its challenge already committed
// to.
std::string FakeLevel2RecoveryRoutes::issueCapability(Recovery& r, const std::string& phase, const std::string& text) {
  const std::string digest = digestOfText(text);
  // The previous entry of the phase stays in the table, which is why spend can answer
  // "capability_superseded" for it instead of "invalid_capability".
  capabilities_[digest] = Capability{r.authorization.authorizationId, phase, now() + capabilityLifetimeSeconds, false};
  // The newest capability of a phase is the only one that can be spent.
  r.current[phase] = digest;
  return text;
}

std::string FakeLevel2RecoveryRoutes::issueTokenHash(Recovery& r) {
  std::string hash = randomText(32);
  // Hashes accumulate in order of issue; a new one does not remove the earlier ones. The callback
  // below runs before the answer is sent, so its receiver knows the hash before the client does.
  r.tokenHashes.push_back(hash);
  if (onRecoveryTokenHash) onRecoveryTokenHash(hash, r.authorization.userId);
  return hash;
}

Json FakeLevel2RecoveryRoutes::issueDeviceChallenge(Recovery& r) {
  const Authorization& a = r.authorization;
  DeviceChallenge challenge;
  challenge.challengeId = newId();
  challenge.expiresAt = now() + deviceChallengeLifetimeSeconds;
  Json c = Json::object();
  c["audience"] = "zelvane-api";
  c["challenge_id"] = challenge.challengeId;
  c["purpose"] = "register_recovery";
  c["user_id"] = a.userId;
  c["device_id"] = a.targetDeviceId;
  c["device_generation"] = 1;
  c["client_install_id"] = a.targetClientInstallId;
  c["authorizing_device_id"] = nullptr;
  c["authorizing_device_generation"] = nullptr;
  // Null unless the child id was set beforehand, which is why bootstrap assigns it first.
  c["recovery_authorization_id"] = r.childAuthorizationId ? Json(*r.childAuthorizationId) : Json(nullptr);
  c["nonce"] = newId();
  c["issued_at"] = nullptr;
  c["challenge_nonce_base64url"] = nullptr;
  c["expires_at"] = iso(challenge.expiresAt);
  c["candidate_public_key_sha256"] = signingKeyDigest(a.signingPublicKey);
  c["email_confirmation_required"] = false;
  // Has to follow the last member set above: the transcript is made from this result, and device
  // later verifies the signature against that transcript.
  challenge.json = test::withDeviceChallengeSigningInput(c);
  challenge.transcript = test::deviceChallengeTranscript(challenge.json);
  // Replaces an earlier challenge. After a resume from RESUME, the challenge in the lost bootstrap
  // answer can no longer be used.
  r.deviceChallenge = challenge;
  return challenge.json;
}

std::optional<FakeLevel2RecoveryRoutes::HostedAuthSession> FakeLevel2RecoveryRoutes::sessionOf(
    const LoopbackHttpRequest& request, std::string_view header) const {
  const std::optional<std::string> token = bearerOf(request.header(header));
  if (!token) return std::nullopt;
  // Tokens registered through addHostedAuthToken take precedence; the lookup is asked only about
  // unknown ones and only if it is set.
  if (const auto known = hostedAuthTokens_.find(*token); known != hostedAuthTokens_.end()) return known->second;
  if (hostedAuthLookup) return hostedAuthLookup(*token);
  return std::nullopt;
}

std::string FakeLevel2RecoveryRoutes::iso(std::int64_t seconds) const { return isoOf(seconds); }

std::int64_t FakeLevel2RecoveryRoutes::now() const { return clock_.now().secondsSinceEpoch(); }

std::optional<FakeLevel2RecoveryRoutes::HostedAuthSession> FakeLevel2RecoveryRoutes::hostedAuthSessionOf(
    const std::string& token) {
  const std::size_t first = token.find('.');
  // Without a first dot the search is skipped and the missing position carries over, so a single
  // check covers tokens with no dot or only one.
  const std::size_t second = first == std::string::npos ? first : token.find('.', first + 1);
  if (second == std::string::npos) return std::nullopt;
  // Takes the part between the first two dots. For "ab.cd.ef" the dots are at 2 and 5, so two
  // characters from position 3 give "cd".
  const std::optional<Bytes> payload = base64UrlDecodeCanonical(token.substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  const std::optional<Json> claims = tryParseJson(textOf(*payload));
  if (!claims || !claims->is_object()) return std::nullopt;
  const Json sub = claims->value("sub", Json());
  const Json session = claims->value("session_id", Json());
  const Json issuedAt = claims->value("iat", Json());
  // A missing claim reads as null and fails here like one of the wrong type; "iat" must be a whole
  // number, so 1.5 is turned down.
  if (!sub.is_string() || !session.is_string() || !issuedAt.is_number_integer()) return std::nullopt;
  return FakeLevel2RecoveryRoutes::HostedAuthSession{sub.get<std::string>(), session.get<std::string>(),
                                                     issuedAt.get<std::int64_t>()};
}

}  // namespace zelvane
