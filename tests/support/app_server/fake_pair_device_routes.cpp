/*
 * Serves three POST routes of the fake app server from an in-memory table of challenges and
 * records what reached them for tests to read. A start picks the authorizer's key by bearer kind,
 * builds the challenge, lets the test edit it and stores its transcript under the challenge id. A
 * registration finds that entry, verifies both signatures against the stored transcript, marks it
 * used and hands the device to the shared session routes. Key-authority starts build a similar
 * challenge but store nothing in the table. The public settings are read while a request is
 * handled, so a test sets them before sending.
 */
#include "tests/support/app_server/fake_pair_device_routes.h"

#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/sha256.h"
#include "app/core/hex.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/core/uuid.h"
#include "app/records/devices/device_enrollment_ticket.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"

namespace zelvane {
namespace {

// The one capture group is what the handlers read as captures[0]; only lower-case hex matches.
constexpr char kUser[] = "([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";

// Folds a missing body, a non-object, a missing key and a non-string value into "", so callers
// need a single comparison. A numeric "label": 5 therefore reads as empty.
std::string member(const std::optional<Json>& body, const char* key) {
  if (!body || !body->is_object()) return "";
  auto found = body->find(key);
  return found != body->end() && found->is_string() ? found->get<std::string>() : "";
}

// A SHA-256 digest encodes to 43 characters, so an empty result can only mean that the key text
// did not decode. start() relies on this to reject a malformed candidate key.
std::string keyDigestText(const std::string& publicKey) {
  std::optional<Bytes> bytes = base64UrlDecodeCanonical(publicKey);
  return bytes ? base64UrlEncodeUnpadded(sha256(*bytes)) : std::string();
}

// The size checks short-circuit, so ed25519Verify only sees a 32-byte key and a 64-byte signature.
// An absent signature arrives as "" and simply fails.
bool verifies(const std::string& publicKey, const std::string& transcript, const std::string& signature) {
  std::optional<Bytes> key = base64UrlDecodeCanonical(publicKey);
  std::optional<Bytes> bytes = base64UrlDecodeCanonical(signature);
  return key && key->size() == 32 && bytes && bytes->size() == 64 && ed25519Verify(*key, bytesOf(transcript), *bytes);
}

// The 16 bytes of a canonical UUID, unpadded base64url.
std::string uuidBytesText(const std::string& uuid) {
  // Dropping the 4 hyphens from 36 characters leaves 32 hex digits: 16 bytes, or 22 base64url
  // characters.
  std::string hex;
  for (char c : uuid) {
    if (c != '-') hex.push_back(c);
  }
  std::optional<Bytes> bytes = hexDecodeLowerCase(hex);
  return bytes ? base64UrlEncodeUnpadded(*bytes) : std::string();
}

// Ids are random on every call, so a test takes them from the answer or lastChallenge() instead of
// expecting fixed values.
std::string newId() {
  SystemSecureRandom random;
  return generateUuidV4(random);
}

}  // namespace

FakePairDeviceRoutes::FakePairDeviceRoutes(FakeAppServer& server, FakeZ2SessionRoutes& sessions, const Clock& clock)
    : server_(server), sessions_(sessions), clock_(clock) {
  install();
}

// Logs the refusal as, for example, "403 forbidden" before building the answer, so refusals()
// keeps the order in which requests were turned down.
LoopbackHttpResponse FakePairDeviceRoutes::refuse(int status, const std::string& error) {
  refusals_.push_back(std::to_string(status) + " " + error);
  return FakeAppServer::error(status, error);
}

LoopbackHttpResponse FakePairDeviceRoutes::start(const FakeAppServerRequest& request) {
  const std::string& userId = request.captures[0];
  Start started;
  started.bearerKind = request.session != nullptr ? "session" : "access-token";
  started.bearer = request.http.header("authorization").value_or("");
  started.stepUpToken = request.http.header("x-zelvane-supabase-step-up-authorization");
  started.body = request.body.value_or(Json());
  // Recorded ahead of the checks, so a start that ends in a 400 or 403 is listed too; a missing
  // body is kept as a null Json.
  starts_.push_back(started);

  if (request.session == nullptr && request.accessTokenUserId != userId) return refuse(403, "forbidden");
  if (member(request.body, "purpose") != "pair_device") return refuse(400, "invalid_purpose");
  const std::string authorizer = member(request.body, "authorizing_device_id");
  std::string authorizerKey;
  std::string authorizerInstallId;
  std::int64_t authorizerGeneration = 0;
  if (request.session != nullptr) {
    // A CURRENT account: the session's own device, a fresh step-up token and
    // the exact candidate request.
    if (authorizer != request.session->deviceId) return refuse(403, "authorizing_device_mismatch");
    if (!started.stepUpToken || !started.stepUpToken->starts_with("Bearer ")) return refuse(403, "step_up_required");
    if (member(request.body, "candidate_request_id").empty()) return refuse(400, "candidate_request_required");
    authorizerKey = request.session->devicePublicKey;
    authorizerGeneration = request.session->deviceGeneration;
    // Key and generation come from the session itself; the registered device only supplies the
    // install id, which stays empty when the lookup finds none.
    const FakeZ2SessionRoutes::Device* device = sessions_.deviceOf(userId, authorizer);
    if (device != nullptr) authorizerInstallId = device->clientInstallId;
  } else {
    // No session vouches for the device here, so it must be registered for this user and active,
    // and its whole identity comes from that entry.
    const FakeZ2SessionRoutes::Device* device = sessions_.deviceOf(userId, authorizer);
    if (device == nullptr || !device->active) {
      return refuse(403, "authorizing_device_mismatch");
    }
    authorizerKey = device->publicKey;
    authorizerInstallId = device->clientInstallId;
    authorizerGeneration = device->generation;
  }
  const std::string candidateKey = member(request.body, "public_key");
  const std::string installId = member(request.body, "client_install_id");
  if (keyDigestText(candidateKey).empty() || installId.empty()) return refuse(400, "invalid_candidate");

  Challenge challenge;
  challenge.userId = userId;
  challenge.deviceId = newId();
  challenge.candidateKey = candidateKey;
  // The key is copied at the start, so registration verifies against this one even if the device's
  // entry changes in between.
  challenge.authorizerKey = authorizerKey;
  challenge.clientInstallId = installId;
  // Also fixed at the start: switching the setting later leaves open challenges alone, while the
  // code itself is compared with emailCode at registration.
  challenge.emailCodeRequired = emailCodeRequired;
  challenge.expiresAt = clock_.now().secondsSinceEpoch() + challengeLifetimeSeconds;

  const std::string challengeId = newId();
  Json c = Json::object();
  c["audience"] = "zelvane-api";
  c["challenge_id"] = challengeId;
  c["purpose"] = "pair_device";
  c["user_id"] = userId;
  c["device_id"] = challenge.deviceId;
  c["device_generation"] = 1;
  c["client_install_id"] = installId;
  c["authorizing_device_id"] = authorizer;
  c["authorizing_device_generation"] = authorizerGeneration;
  c["recovery_authorization_id"] = nullptr;
  c["nonce"] = "3d1f7a52-8c4e-4b69-a0d3-5e7f9b1c2a48";
  // Null for a pairing; keyAuthorityStart() fills both this and the challenge nonce.
  c["issued_at"] = nullptr;
  c["challenge_nonce_base64url"] = nullptr;
  c["expires_at"] = formatIso8601Utc(UtcInstant::fromSeconds(challenge.expiresAt));
  c["candidate_public_key_sha256"] = keyDigestText(candidateKey);
  c["email_confirmation_required"] = challenge.emailCodeRequired;
  if (challenge.emailCodeRequired) {
    c["step_up_mode"] = "email-code";
    c["email_delivery"] = "sent";
  }
  // The edit comes before the signing input and transcript, so both cover the edited members. The
  // stored entry was filled earlier: changing "expires_at" alters what is signed but not when
  // registration expires, and a changed "challenge_id" is not found later.
  if (editChallenge) editChallenge(c);
  c = test::withDeviceChallengeSigningInput(c);
  if (request.session != nullptr || enrollmentContextForAccessTokenStarts) {
    std::string requestId = member(request.body, "candidate_request_id");
    // Only an access-token start can get here without a request id, since the session branch has
    // already refused an empty one.
    if (requestId.empty()) requestId = newId();
    c["ka_enrollment_context"] = enrollmentContext(c, requestId, candidateKey, authorizerInstallId, authorizerKey);
  }
  challenge.transcript = test::deviceChallengeTranscript(c);
  // The entry is moved into the table, so nothing may read `challenge` after this. A refused start
  // never gets this far and leaves lastChallenge() as it was.
  challenges_[challengeId] = std::move(challenge);
  lastChallenge_ = c;
  return FakeAppServer::json(201, c);
}

Json FakePairDeviceRoutes::enrollmentContext(const Json& challenge, const std::string& candidateRequestId,
                                             const std::string& candidateKey, const std::string& authorizerInstallId,
                                             const std::string& authorizerKey) const {
  const std::int64_t now = clock_.now().secondsSinceEpoch();
  const std::string transcript = test::deviceChallengeTranscript(challenge);
  // Starts from the fixture ticket; members not assigned below keep the fixture's values.
  Json t = test::deviceEnrollmentTicketJson();
  t["operation_id"] = newId();
  t["idempotency_key"] = newId();
  t["candidate_request_id"] = candidateRequestId;
  t["owner_id"] = challenge["user_id"];
  t["expected_current_generation"] = keyAuthorityGeneration;
  t["authorizing_device_id"] = challenge["authorizing_device_id"];
  t["authorizing_device_generation"] = challenge["authorizing_device_generation"];
  t["authorizing_client_install_id"] = authorizerInstallId;
  t["authorizing_signing_key_sha256"] = keyDigestText(authorizerKey);
  t["target_device_id"] = challenge["device_id"];
  t["target_device_generation"] = challenge["device_generation"];
  t["target_client_install_id"] = challenge["client_install_id"];
  t["target_signing_public_key"] = candidateKey;
  // Taken from the challenge, so an edit by editChallenge carries over, whereas the public key
  // above is the one from the request.
  t["target_signing_key_sha256"] = challenge["candidate_public_key_sha256"];
  t["source_z2_challenge_id"] = challenge["challenge_id"];
  t["z2_transcript_sha256"] = base64UrlEncodeUnpadded(sha256(bytesOf(transcript)));
  t["nonce"] = newId();
  t["issued_at"] = now;
  // Whole seconds rather than ISO text, and a fixed 300 that does not follow
  // challengeLifetimeSeconds.
  t["expires_at"] = now + 300;
  // Must follow the last assignment to the ticket, because the digest and the signing input below
  // are both taken from this one text.
  const std::string ticketTranscript = test::deviceEnrollmentTicketTranscript(t);
  Json context = Json::object();
  context["version"] = kDeviceEnrollmentContextVersion;
  context["ticket"] = t;
  context["ticket_sha256"] = base64UrlEncodeUnpadded(sha256(bytesOf(ticketTranscript)));
  context["signing_input_base64url"] = base64UrlEncodeUnpadded(bytesOf(ticketTranscript));
  return context;
}

LoopbackHttpResponse FakePairDeviceRoutes::registration(const FakeAppServerRequest& request) {
  const std::string& userId = request.captures[0];
  if (request.accessTokenUserId != userId) return refuse(403, "forbidden");
  // Only pairings are served here; an initial registration is not part of these runs.
  if (member(request.body, "purpose") != "pair_device") return refuse(400, "invalid_purpose");
  auto found = challenges_.find(member(request.body, "challenge_id"));
  // Another user's challenge gets the same 404 as an unknown one.
  if (found == challenges_.end() || found->second.userId != userId) return refuse(404, "challenge_not_found");
  Challenge& challenge = found->second;
  // Checked before expiry, so a challenge that is both used and expired answers 409, not 410.
  if (challenge.used) return refuse(409, "challenge_already_used");
  // The expiry second itself is too late: started at 1000 with a lifetime of 300, a challenge is
  // accepted at 1299 and refused at 1300.
  if (clock_.now().secondsSinceEpoch() >= challenge.expiresAt) return refuse(410, "challenge_expired");
  if (!verifies(challenge.candidateKey, challenge.transcript, member(request.body, "candidate_signature"))) {
    return refuse(401, "invalid_candidate_signature");
  }
  if (!verifies(challenge.authorizerKey, challenge.transcript, member(request.body, "authorization_signature"))) {
    return refuse(401, "invalid_authorization_signature");
  }
  // A wrong code does not consume the challenge, nor does any other refusal here, so the client
  // can retry with it until it expires.
  if (challenge.emailCodeRequired && member(request.body, "email_otp") != emailCode) {
    return refuse(403, "email_confirmation_rejected");
  }
  if (member(request.body, "label").empty() || member(request.body, "client_type").empty()) {
    return refuse(400, "invalid_device");
  }
  // From here on the registration stands, whatever happens to the answer. With a dropped or
  // refused answer the device is still added and counted, and repeating the request gets a 409.
  challenge.used = true;
  ++registrations_;
  FakeZ2SessionRoutes::Device device{challenge.deviceId, challenge.candidateKey, challenge.clientInstallId, 1, true};
  sessions_.addPairedDevice(userId, device, member(request.body, "label"));

  Json answer =
      FakeAppServer::deviceRecord(device.deviceId, userId, member(request.body, "label"), device.publicKey, 1, true);
  answer["client_install_id"] = device.clientInstallId;
  if (issueSession) {
    // The session is issued even when the answer carrying it is then lost.
    answer["session"] = sessions_.issueSession(userId, newId(), device);
  }
  if (editRegistration) editRegistration(answer);
  const Answer how = nextAnswer;
  // One-shot: the next registration is delivered normally again. Requests refused above return
  // earlier and leave the setting in place.
  nextAnswer = Answer::delivered;
  // Bypasses refuse(), so this 503 does not show up in refusals().
  if (how == Answer::refused) return FakeAppServer::error(503, "registration_answer_lost");
  LoopbackHttpResponse response = FakeAppServer::json(201, answer);
  if (how == Answer::dropped) {
    // The head and a part of the body go out, then the connection closes:
    // the client never holds a complete answer.
    const std::size_t full = response.body.size();
    // The length is announced before the body is cut: for 401 bytes the header says 401 and 200
    // are sent, which lets the client notice the truncation.
    response.headers.emplace_back("Content-Length", std::to_string(full));
    response.body.resize(full / 2);
    response.closeAfterAnswer = true;
  }
  return response;
}

LoopbackHttpResponse FakePairDeviceRoutes::keyAuthorityStart(const FakeAppServerRequest& request) {
  // The route is installed with Access::session, which this dereference depends on; a wider access
  // mode would need a null check as in start().
  const FakeAppSession& session = *request.session;
  const std::optional<std::string> stepUp = request.http.header("x-zelvane-supabase-step-up-authorization");
  // Noted before the checks, so refused requests count too; a body without the member adds a null
  // Json.
  keyAuthorityStarts_.push_back(request.body && request.body->contains("access_chain") ? (*request.body)["access_chain"]
                                                                                       : Json());
  if (!stepUp || !stepUp->starts_with("Bearer ")) return refuse(403, "step_up_required");
  const FakeZ2SessionRoutes::Device* device = sessions_.deviceOf(session.userId, session.deviceId);
  const std::string installId = member(request.body, "client_install_id");
  if (device == nullptr || !device->active || device->clientInstallId != installId) {
    return refuse(409, "device_changed");
  }
  const std::int64_t now = clock_.now().secondsSinceEpoch();
  const std::string nonce = newId();
  Json c = Json::object();
  c["audience"] = "zelvane-api";
  c["challenge_id"] = newId();
  c["purpose"] = "key_authority";
  c["user_id"] = session.userId;
  c["device_id"] = session.deviceId;
  c["device_generation"] = session.deviceGeneration;
  c["client_install_id"] = installId;
  // The device authorizes itself, so both id and generation pairs repeat the session's.
  c["authorizing_device_id"] = session.deviceId;
  c["authorizing_device_generation"] = session.deviceGeneration;
  c["recovery_authorization_id"] = nullptr;
  c["nonce"] = nonce;
  c["issued_at"] = formatIso8601Utc(UtcInstant::fromSeconds(now));
  // The same nonce as above, as its 16 raw bytes instead of UUID text.
  c["challenge_nonce_base64url"] = uuidBytesText(nonce);
  c["expires_at"] = formatIso8601Utc(UtcInstant::fromSeconds(now + challengeLifetimeSeconds));
  // There is no candidate key in this challenge, so the digest is taken over zero bytes.
  c["candidate_public_key_sha256"] = base64UrlEncodeUnpadded(sha256(ByteView{}));
  c["email_confirmation_required"] = false;
  return FakeAppServer::json(201, test::withDeviceChallengeSigningInput(c));
}

void FakePairDeviceRoutes::install() {
  using Access = FakeAppServer::Access;
  const std::string users = std::string("/v1/users/") + kUser;
  // The handlers capture `this`, so the object must stay at its address for as long as the server
  // can dispatch to them.
  server_.route("POST", users + "/devices/challenges", Access::sessionOrAccessToken,
                [this](const FakeAppServerRequest& request) { return start(request); });
  server_.route("POST", users + "/devices", Access::accessToken,
                [this](const FakeAppServerRequest& request) { return registration(request); });
  server_.route("POST", users + "/key-authority/challenges", Access::session,
                [this](const FakeAppServerRequest& request) { return keyAuthorityStart(request); });
}

}  // namespace zelvane
