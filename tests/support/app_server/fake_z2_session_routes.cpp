/*
 * Plays the server side of device registration and session issuing as a two-step exchange: one
 * request opens a challenge, a second completes it with an Ed25519 signature over the challenge's
 * transcript. openChallenge() stores what checkCompletion() later compares, so a completion is
 * judged by the state at opening, while the session-token route also looks at the device again.
 * Devices live here in devices_ and are mirrored into the server's own device list by
 * listDevice(). Sessions go through sessionJson(), which remembers which device they belong to, so
 * that deleting a device can end them. Most handlers call hold() first, which counts the request
 * and runs a test's pending action.
 */
#include "tests/support/app_server/fake_z2_session_routes.h"

#include <algorithm>
#include <utility>

#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/sha256.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/core/uuid.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"

namespace zelvane {
namespace {

// One capture group for any lower-case UUID. Paths use it for device ids as well, where the user
// is captures[0] and the device captures[1].
constexpr char kUser[] = "([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";

// A missing body, a body that is no object, an absent member and a member of another type all read
// as "". An "email_otp" sent as a number therefore counts as not given.
std::string stringMember(const std::optional<Json>& body, const char* key) {
  if (!body || !body->is_object()) return "";
  auto member = body->find(key);
  return member != body->end() && member->is_string() ? member->get<std::string>() : "";
}

// The digest text of the decoded key bytes ("" when the key is no base64url).
std::string keyDigestText(const std::string& publicKey) {
  std::optional<Bytes> bytes = base64UrlDecodeCanonical(publicKey);
  return bytes ? base64UrlEncodeUnpadded(sha256(*bytes)) : std::string();
}

// The lengths are checked before the verification call, so a missing or truncated key or signature
// is simply a failed check.
bool verifies(const std::string& publicKey, const std::string& transcript, const std::string& signature) {
  std::optional<Bytes> key = base64UrlDecodeCanonical(publicKey);
  std::optional<Bytes> bytes = base64UrlDecodeCanonical(signature);
  return key && key->size() == 32 && bytes && bytes->size() == 64 && ed25519Verify(*key, bytesOf(transcript), *bytes);
}

}  // namespace

// The handlers installed here capture this object, so it must outlive the requests the server
// answers.
FakeZ2SessionRoutes::FakeZ2SessionRoutes(FakeAppServer& server, const Clock& clock) : server_(server), clock_(clock) {
  install();
}

// One action per step: a second call before the step is reached replaces the first action.
void FakeZ2SessionRoutes::holdOnce(Step step, std::function<void()> action) { holds_[step] = std::move(action); }

// Counts arrivals, not successes, since hold() runs before a handler checks anything; a refused
// request is included.
int FakeZ2SessionRoutes::count(Step step) const {
  auto it = counts_.find(step);
  return it == counts_.end() ? 0 : it->second;
}

// The device added last, whether active or not. The pointer leads into the user's vector, so
// registering or pairing another device can invalidate it.
const FakeZ2SessionRoutes::Device* FakeZ2SessionRoutes::deviceOf(const std::string& userId) const {
  auto it = devices_.find(userId);
  return it == devices_.end() || it->second.empty() ? nullptr : &it->second.back();
}

// Finds inactive devices too; callers that need an admitted one test the active flag themselves.
const FakeZ2SessionRoutes::Device* FakeZ2SessionRoutes::deviceOf(const std::string& userId,
                                                                 const std::string& deviceId) const {
  auto it = devices_.find(userId);
  if (it == devices_.end()) return nullptr;
  for (const Device& device : it->second) {
    if (device.deviceId == deviceId) return &device;
  }
  return nullptr;
}

FakeZ2SessionRoutes::Device* FakeZ2SessionRoutes::findDevice(const std::string& userId, const std::string& deviceId) {
  // Casting const away is valid because this method is not const and the device belongs to this
  // object.
  return const_cast<Device*>(std::as_const(*this).deviceOf(userId, deviceId));
}

std::vector<FakeZ2SessionRoutes::Device> FakeZ2SessionRoutes::devicesOf(const std::string& userId) const {
  auto it = devices_.find(userId);
  return it == devices_.end() ? std::vector<Device>() : it->second;
}

// Replaces all devices of the user, paired ones included. The listing comes first because the
// device is moved from on the next line.
void FakeZ2SessionRoutes::registerDevice(const std::string& userId, Device device) {
  listDevice(userId, device, "Zelvane desktop", true);
  devices_[userId] = {std::move(device)};
}

void FakeZ2SessionRoutes::addPairedDevice(const std::string& userId, Device device, const std::string& label) {
  paired_.insert(device.deviceId);
  listDevice(userId, device, label, false);
  std::vector<Device>& devices = devices_[userId];
  // Pairing an id again replaces its record and puts it last, where the one-argument deviceOf()
  // finds it. The comparison reads the device by reference, so it has to happen before the move.
  std::erase_if(devices, [&device](const Device& kept) { return kept.deviceId == device.deviceId; });
  devices.push_back(std::move(device));
}

void FakeZ2SessionRoutes::listDevice(const std::string& userId, const Device& device, const std::string& label,
                                     bool replacing) {
  // The user's device list on the server: the new device is listed; a
  // registration replaces the user's devices, so the ones listed before it
  // are no longer admitted here and are listed inactive. A paired device
  // joins the others.
  std::vector<Json>& listed = server_.state().devices[userId];
  // Drops an earlier entry with the same id, so registering or pairing a device again does not
  // list it twice.
  std::erase_if(listed, [&device](const Json& entry) { return entry.value("device_id", "") == device.deviceId; });
  if (replacing) {
    // Done before the new record is appended; afterwards it would switch off the new device as
    // well.
    for (Json& entry : listed) entry["active"] = false;
  }
  Json record =
      FakeAppServer::deviceRecord(device.deviceId, userId, label, device.publicKey, device.generation, device.active);
  record["client_install_id"] = device.clientInstallId;
  listed.push_back(std::move(record));
}

// Gives "" both for an unknown session and for a revoked one.
std::string FakeZ2SessionRoutes::currentToken(const std::string& sessionId) const {
  const FakeAppSession* session = server_.sessionById(sessionId);
  return session == nullptr || session->revoked ? std::string() : session->token;
}

void FakeZ2SessionRoutes::hold(Step step) {
  ++counts_[step];
  auto held = holds_.find(step);
  if (held == holds_.end()) return;
  // The action is taken out and erased before it runs, so it may arm the same step again or send
  // another request to it without being run twice.
  std::function<void()> action = std::move(held->second);
  holds_.erase(held);
  action();
}

// Real randomness: ids differ from run to run, so tests have to read them from the answers.
std::string FakeZ2SessionRoutes::newId() {
  SystemSecureRandom random;
  return generateUuidV4(random);
}

Json FakeZ2SessionRoutes::challengeJson(const std::string& challengeId, const Challenge& challenge) const {
  // Two kinds of challenge share this form. For a session the registered device authorizes itself;
  // for a registration no authorizing device exists yet, and both members are null.
  const bool issue = challenge.purpose == "issue_session";
  Json c = Json::object();
  c["audience"] = "zelvane-api";
  c["challenge_id"] = challengeId;
  c["purpose"] = challenge.purpose;
  c["user_id"] = challenge.userId;
  c["device_id"] = challenge.deviceId;
  c["device_generation"] = challenge.generation;
  c["client_install_id"] = challenge.clientInstallId;
  c["authorizing_device_id"] = issue ? Json(challenge.deviceId) : Json(nullptr);
  c["authorizing_device_generation"] = issue ? Json(challenge.generation) : Json(nullptr);
  c["recovery_authorization_id"] =
      challenge.recoveryAuthorizationId ? Json(*challenge.recoveryAuthorizationId) : Json(nullptr);
  // The nonce is the same in all challenges; the random challenge id tells them apart.
  c["nonce"] = "7c6b5a49-3827-4615-a4b3-c2d1e0f9a8b7";
  c["issued_at"] = nullptr;
  c["challenge_nonce_base64url"] = nullptr;
  c["expires_at"] = formatIso8601Utc(UtcInstant::fromSeconds(challenge.expiresAt));
  // A session challenge introduces no new key, so it carries the digest of zero bytes; a
  // registration carries the digest of the key being registered.
  c["candidate_public_key_sha256"] =
      issue ? base64UrlEncodeUnpadded(sha256(ByteView{})) : keyDigestText(challenge.publicKey);
  c["email_confirmation_required"] = challenge.emailCodeRequired;
  // These two members are left out altogether, not set to null, when no code is needed.
  if (challenge.emailCodeRequired) {
    c["step_up_mode"] = "email-code";
    c["email_delivery"] = "sent";
  }
  // Comes last, so that the call receives the object with all members above already set.
  return test::withDeviceChallengeSigningInput(c);
}

Json FakeZ2SessionRoutes::sessionJson(const std::string& userId, const std::string& sessionId, const Device& device) {
  Json session =
      test::issuedSessionJson(server_, userId, sessionId, device.deviceId, device.generation, device.publicKey);
  // Grows with each session answer, renewals included, in the order of issue.
  issuedTokens_.push_back(session["session_token"].get<std::string>());
  std::vector<std::string>& sessions = sessionsOfDevice_[device.deviceId];
  // Renewal and continuation come through here with an id already noted, which must not be listed
  // twice.
  if (std::find(sessions.begin(), sessions.end(), sessionId) == sessions.end()) sessions.push_back(sessionId);
  return session;
}

// Issues a session without a challenge but with the same bookkeeping, so deleting the device ends
// this session too.
Json FakeZ2SessionRoutes::issueSession(const std::string& userId, const std::string& sessionId, const Device& device) {
  return sessionJson(userId, sessionId, device);
}

LoopbackHttpResponse FakeZ2SessionRoutes::openChallenge(Challenge challenge) {
  // Must be set before challengeJson(), which writes it into the answer.
  challenge.expiresAt = clock_.now().secondsSinceEpoch() + challengeLifetimeSeconds;
  const std::string challengeId = newId();
  Json answer = challengeJson(challengeId, challenge);
  // Taken from the very JSON that is sent, so a signature is checked against what the client
  // received.
  challenge.transcript = test::deviceChallengeTranscript(answer);
  challenges_[challengeId] = std::move(challenge);
  return FakeAppServer::json(201, answer);
}

// Returns the refusal, or nothing when the completion is accepted, in which case `challenge`
// points to the stored entry. A wrong signature, email code or recovery authorization does not use
// the challenge up, so the client may try again with the same one until it expires.
std::optional<LoopbackHttpResponse> FakeZ2SessionRoutes::checkCompletion(const FakeAppServerRequest& request,
                                                                         const std::string& userId,
                                                                         const std::string& signatureKey,
                                                                         Challenge*& challenge) {
  auto found = challenges_.find(stringMember(request.body, "challenge_id"));
  // Another user's challenge gets the same answer as an unknown one.
  if (found == challenges_.end() || found->second.userId != userId) {
    return FakeAppServer::error(404, "challenge_not_found");
  }
  challenge = &found->second;
  // Used challenges stay stored, so a repeat gets 409 instead of 404. This test precedes the
  // expiry test, so a used challenge still reports 409 after its time.
  if (challenge->used) return FakeAppServer::error(409, "challenge_already_used");
  // The end is exclusive: opened at second 1000 with a lifetime of 300, a challenge can be
  // completed at 1299 and is refused at 1300.
  if (clock_.now().secondsSinceEpoch() >= challenge->expiresAt) return FakeAppServer::error(410, "challenge_expired");
  // The key is the one noted at opening: the candidate's for a registration, the registered
  // device's for a session.
  if (!verifies(challenge->publicKey, challenge->transcript, stringMember(request.body, signatureKey.c_str()))) {
    return FakeAppServer::error(401, "invalid_challenge_signature");
  }
  if (challenge->emailCodeRequired && stringMember(request.body, "email_otp") != emailCode) {
    return FakeAppServer::error(403, "email_confirmation_rejected");
  }
  // The completion names exactly the recovery authorization its challenge
  // carried, or none when it carried none.
  if (stringMember(request.body, "recovery_authorization_id") != challenge->recoveryAuthorizationId.value_or("")) {
    return FakeAppServer::error(403, "recovery_authorization_mismatch");
  }
  // Set after all checks have passed. If the caller then refuses for its own reasons, the
  // challenge is spent all the same.
  challenge->used = true;
  return std::nullopt;
}

void FakeZ2SessionRoutes::install() {
  using Access = FakeAppServer::Access;
  const std::string users = std::string("/v1/users/") + kUser;

  server_.route("POST", users + "/devices/challenges", Access::accessToken,
                [this](const FakeAppServerRequest& request) {
                  // Runs before any check, so the action can still change the state that decides
                  // this request.
                  hold(Step::registrationChallenge);
                  const std::string& userId = request.captures[0];
                  if (request.accessTokenUserId != userId) return FakeAppServer::error(403, "forbidden");
                  if (stringMember(request.body, "purpose") != "register_initial")
                    return FakeAppServer::error(400, "invalid_purpose");
                  // An account with an active device takes a new installation only
                  // through pairing with that device.
                  const std::string installId = stringMember(request.body, "client_install_id");
                  for (const Device& device : devicesOf(userId)) {
                    // The same installation may register again while its device is active; it gets
                    // a new device id.
                    if (device.active && device.clientInstallId != installId) {
                      return FakeAppServer::error(403, "device_pairing_required");
                    }
                  }
                  Challenge challenge;
                  challenge.userId = userId;
                  challenge.purpose = "register_initial";
                  // The id is fixed now because the transcript to be signed names it; the
                  // completion then creates the device under it.
                  challenge.deviceId = newId();
                  // Not checked here: an unreadable key still gets a challenge, with an empty
                  // digest, and fails at completion with 401.
                  challenge.publicKey = stringMember(request.body, "public_key");
                  challenge.clientInstallId = stringMember(request.body, "client_install_id");
                  challenge.emailCodeRequired = true;
                  return openChallenge(std::move(challenge));
                });

  server_.route("POST", users + "/devices", Access::accessToken, [this](const FakeAppServerRequest& request) {
    hold(Step::registration);
    const std::string& userId = request.captures[0];
    if (request.accessTokenUserId != userId) return FakeAppServer::error(403, "forbidden");
    Challenge* challenge = nullptr;
    if (std::optional<LoopbackHttpResponse> refusal =
            checkCompletion(request, userId, "candidate_signature", challenge)) {
      return *refusal;
    }
    // A registration starts at generation 1 with the key and installation from the challenge; the
    // completing request adds only the label.
    Device device{challenge->deviceId, challenge->publicKey, challenge->clientInstallId, 1, true};
    listDevice(userId, device, stringMember(request.body, "label"), true);
    devices_[userId] = {device};
    Json answer = FakeAppServer::deviceRecord(device.deviceId, userId, stringMember(request.body, "label"),
                                              device.publicKey, device.generation, true);
    answer["client_install_id"] = device.clientInstallId;
    answer["session"] = sessionJson(userId, newId(), device);
    // By now the device is registered, its session issued and the challenge used; the client alone
    // does not learn of it. The flag clears itself, so one answer is lost.
    if (loseNextRegistrationAnswer) {
      loseNextRegistrationAnswer = false;
      return FakeAppServer::error(503, "registration_answer_lost");
    }
    return FakeAppServer::json(201, answer);
  });

  server_.route(
      "POST", users + "/devices/" + kUser + "/session-challenges", Access::accessToken,
      [this](const FakeAppServerRequest& request) {
        hold(Step::sessionChallenge);
        const std::string& userId = request.captures[0];
        if (request.accessTokenUserId != userId) return FakeAppServer::error(403, "forbidden");
        const Device* device = deviceOf(userId, request.captures[1]);
        // A revoked device is answered like an unknown one.
        if (device == nullptr || !device->active) {
          return FakeAppServer::error(404, "active device not found");
        }
        Challenge challenge;
        challenge.userId = userId;
        challenge.purpose = "issue_session";
        challenge.deviceId = device->deviceId;
        challenge.publicKey = device->publicKey;
        challenge.clientInstallId = device->clientInstallId;
        challenge.generation = device->generation;
        const std::string family = stringMember(request.body, "continuation_family_id");
        // Continuing a session family takes precedence: a recovery authorization in the same
        // request is not read, and the email-code setting does not apply.
        if (!family.empty()) {
          const FakeAppSession* session = server_.sessionById(family);
          if (session == nullptr || session->revoked || session->userId != userId ||
              session->deviceId != device->deviceId) {
            return FakeAppServer::error(409, "session_family_unavailable");
          }
          challenge.continuedFamilyId = family;
        } else {
          const std::string recovery = stringMember(request.body, "recovery_authorization_id");
          if (!recovery.empty()) {
            // Without a callback any canonical UUID is accepted; with one, the callback decides
            // for this user and device.
            if (!isCanonicalUuid(recovery) ||
                (acceptsRecoveryAuthorization && !acceptsRecoveryAuthorization(userId, device->deviceId, recovery))) {
              return FakeAppServer::error(403, "recovery_authorization_invalid");
            }
            challenge.recoveryAuthorizationId = recovery;
          }
          challenge.emailCodeRequired = sessionChallengeNeedsEmailCode;
        }
        return openChallenge(std::move(challenge));
      });

  server_.route("POST", users + "/session-token", Access::accessToken, [this](const FakeAppServerRequest& request) {
    hold(Step::sessionToken);
    const std::string& userId = request.captures[0];
    if (request.accessTokenUserId != userId) return FakeAppServer::error(403, "forbidden");
    Challenge* challenge = nullptr;
    if (std::optional<LoopbackHttpResponse> refusal = checkCompletion(request, userId, "signature", challenge)) {
      return *refusal;
    }
    // Looked up again because the device may have been revoked or replaced since the challenge was
    // opened.
    const Device* device = deviceOf(userId, challenge->deviceId);
    if (device == nullptr || !device->active || challenge->purpose != "issue_session") {
      return FakeAppServer::error(409, "device_changed");
    }
    // One entry per session issued by this route, "" where no recovery was involved, so tests can
    // match entries to sessions by position.
    issuedRecoveryAuthorizations_.push_back(challenge->recoveryAuthorizationId.value_or(""));
    // A continued family keeps its session id; otherwise the session gets a new one.
    return FakeAppServer::json(200, sessionJson(userId, challenge->continuedFamilyId.value_or(newId()), *device));
  });

  server_.route("POST", users + "/session-families/current/activity", Access::session,
                [this](const FakeAppServerRequest& request) {
                  hold(Step::activity);
                  const FakeAppSession& current = *request.session;
                  // Registering a device replaces the earlier ones without ending their sessions,
                  // so a session of a replaced device that comes here gets 409.
                  const Device* device = deviceOf(current.userId, current.deviceId);
                  if (device == nullptr || !device->active) return FakeAppServer::error(409, "device_changed");
                  Json answer = Json::object();
                  answer["status"] = "renewed";
                  // Renewal keeps the session id and issues the session anew for the same device.
                  answer["session"] = sessionJson(current.userId, current.sessionId, *device);
                  return FakeAppServer::json(200, answer);
                });

  server_.route("POST", users + "/session-families/current/revoke", Access::session,
                [this](const FakeAppServerRequest& request) {
                  hold(Step::revocation);
                  // Copied before the revocation, as the answer still has to name the session
                  // afterwards.
                  const std::string sessionId = request.session->sessionId;
                  server_.revokeSession(sessionId);
                  Json answer = Json::object();
                  answer["session_id"] = sessionId;
                  answer["status"] = "revoked";
                  answer["revoked_family_count"] = 1;
                  answer["revoked_at"] = formatIso8601Utc(clock_.now());
                  return FakeAppServer::json(200, answer);
                });

  // Revoking a device: it is no longer admitted and its sessions end; the
  // server's device list then marks it inactive and answers.
  server_.route("DELETE", users + "/devices/" + kUser, Access::session, [this](const FakeAppServerRequest& request) {
    // Nothing changes here for a session of another user or for an unknown device; the request is
    // passed on regardless.
    if (request.session->userId == request.captures[0]) {
      if (Device* device = findDevice(request.captures[0], request.captures[1])) {
        device->active = false;
        // Ends all sessions noted for the device, the requesting one included if it belongs to it.
        // A device without sessions gives an empty list.
        for (const std::string& sessionId : sessionsOfDevice_[device->deviceId]) server_.revokeSession(sessionId);
      }
    }
    return FakeAppServer::decline();
  });
}

}  // namespace zelvane
