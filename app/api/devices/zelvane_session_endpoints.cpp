/*
 * Obtains, renews and revokes device-bound user sessions over the API, and finishes a device
 * registration that was left without a session. A session is issued in three steps: the server
 * gives a challenge, the device key signs it, and the signature is exchanged for a token. Each
 * answer is checked against the request or the stored key metadata before the key store records
 * the session. The coroutines in the unnamed namespaces do the work and the endpoint methods at
 * the end forward to them. Renewal also passes through the shared session order, so that a rotated
 * token replaces the one it came from.
 */
#include "app/api/devices/zelvane_session_endpoints.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/client/zelvane_bearer_token.h"
#include "app/api/client/zelvane_endpoint_support.h"
#include "app/core/canonical_encoding.h"
#include "app/core/iso8601.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {
namespace {

// Used for values that break a rule checked here, chiefly in server answers. A challenge that does
// not fit the local signing key raises ZelvaneApiConfigurationException instead, so callers can
// tell the two apart.
[[noreturn]] void fail(std::string_view message) { throw FormatException(std::string(message)); }

// Treats a missing member and an explicit null alike, so an optional field sent as null skips its
// type check.
bool isPresent(const Json& object, std::string_view key) {
  auto member = object.find(key);
  return member != object.end() && !member->is_null();
}

// Reconciliation compares this same string with the path of a failed request, so both must be
// built here to stay equal.
std::string sessionChallengesPath(const std::string& userId, const std::string& deviceId) {
  return zelvaneUserEndpointPath(userId) + "/devices/" + encodeZelvanePathSegment(deviceId, "deviceId") +
         "/session-challenges";
}

// Unset options are left out rather than sent as null; with neither set the body is an empty
// object.
Json sessionChallengeBody(const std::optional<std::string>& recoveryAuthorizationId,
                          const std::optional<ZelvaneAccessChainMode>& mode) {
  Json body = Json::object();
  if (recoveryAuthorizationId) body["recovery_authorization_id"] = *recoveryAuthorizationId;
  if (mode) body["access_chain"] = wireValue(*mode);
  return body;
}

// Starts a session challenge and returns it only if it answers this very request. Parameters are
// taken by value because a coroutine keeps them in its frame, where they survive each suspension;
// references to the caller's strings might not.
QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startSessionChallenge(
    ZelvaneApiRequests requests, std::string bearerToken, std::string deviceId, std::string userId,
    std::optional<ZelvaneAccessChainMode> accessChain, std::optional<std::string> recoveryAuthorizationId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(deviceId, "deviceId");
  if (recoveryAuthorizationId) requireCanonicalZelvaneUuid(*recoveryAuthorizationId, "recoveryAuthorizationId");
  const std::string path = sessionChallengesPath(userId, deviceId);

  // Holds the mode of the request that finally succeeded, not the one the caller asked for. The
  // checks on the challenge below depend on that difference.
  std::optional<ZelvaneAccessChainMode> modeInUse = accessChain;
  Json answer;
  // C++ does not allow co_await inside a catch handler, so the handler only sets this flag and the
  // second request is sent after it.
  bool fallBack = false;
  try {
    ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({200, 201});
    Json body = sessionChallengeBody(recoveryAuthorizationId, modeInUse);
    answer = co_await requests.postJson(path, body, bearerToken, options);
  } catch (const ZelvaneApiException& error) {
    // Only a 422 to a "prefer" request leads to a second attempt. An empty optional never equals
    // prefer, so a call without a mode rethrows, and so does "require", which must not be weakened
    // silently.
    if (error.statusCode() != 422 || modeInUse != ZelvaneAccessChainMode::prefer) throw;
    fallBack = true;
  }
  if (fallBack) {
    // Once without the chain; the call then counts as made without one.
    modeInUse.reset();
    ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({200, 201});
    Json body = sessionChallengeBody(recoveryAuthorizationId, modeInUse);
    answer = co_await requests.postJson(path, body, bearerToken, options);
  }

  ZelvaneDeviceAuthorizationChallenge challenge = ZelvaneDeviceAuthorizationChallenge::fromJson(answer);
  // The recovery ids are compared as optionals: both must be empty, or both set and equal. A
  // challenge that carries a recovery id nobody sent is therefore refused too.
  if (challenge.purpose() != ZelvaneDeviceAuthorizationPurpose::issueSession || challenge.userId() != userId ||
      challenge.deviceId() != deviceId || challenge.recoveryAuthorizationId() != recoveryAuthorizationId) {
    fail("Session challenge identity does not match the request.");
  }
  // Also covers the fallback. For example, prefer gets a 422, the mode is reset and the second
  // body has no access_chain; if that answer still selects accessChain, it is refused here.
  if (!modeInUse && challenge.stepUpMode() == ZelvaneStepUpMode::accessChain) {
    fail("Session challenge selected an access chain that was not requested.");
  }
  // With require, either accessChain or mfaAal2 will do and any other step-up mode fails. With
  // prefer, neither of these two mode checks applies.
  if (modeInUse == ZelvaneAccessChainMode::require && challenge.stepUpMode() != ZelvaneStepUpMode::accessChain &&
      challenge.stepUpMode() != ZelvaneStepUpMode::mfaAal2) {
    fail("Session challenge did not satisfy the required access chain.");
  }
  co_return challenge;
}

// Signs a session challenge with the user's active key, after comparing it with the stored key
// metadata. Nothing is signed when a check fails, because signActive is the last step.
QCoro::Task<std::string> signSessionChallenge(std::shared_ptr<DeviceSigningKeyStore> keyStore,
                                              ZelvaneDeviceAuthorizationChallenge challenge, std::string userId) {
  if (challenge.userId() != userId) {
    throw ZelvaneApiConfigurationException("Session challenge user does not match the signing key owner.");
  }
  std::optional<DeviceSigningKeyMetadata> metadata = co_await keyStore->readMetadata(userId);
  // The key must already be bound: without metadata or a stored device id this is false. The
  // authorizing device and generation must equal the challenge's own, so one device cannot sign
  // here for another. Reconciliation works with a key that is still unbound, so it makes its own
  // comparison and calls signActive directly.
  const bool matches = metadata && metadata->deviceId && challenge.deviceId() == *metadata->deviceId &&
                       challenge.generation() == metadata->generation &&
                       challenge.clientInstallId() == metadata->clientInstallId &&
                       challenge.authorizingDeviceId() == challenge.deviceId() &&
                       challenge.authorizingDeviceGeneration() == challenge.generation();
  if (!matches) {
    throw ZelvaneApiConfigurationException("Session challenge does not match the active device signing key.");
  }
  // A session challenge introduces no new key, so its candidate hash must be the one that stands
  // for an empty candidate.
  if (challenge.candidatePublicKeySha256() != zelvaneEmptyCandidateKeySha256()) {
    throw ZelvaneApiConfigurationException("Session challenge must not contain a candidate public key.");
  }
  co_return co_await keyStore->signActive(challenge.signingInput(), userId);
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

ZelvaneUserSessionToken ZelvaneUserSessionToken::fromV2Json(const Json& object, UtcInstant now) {
  if (!object.is_object()) throw FormatException("API response must be a JSON object");
  ZelvaneUserSessionToken token;
  token.userId = api::requiredString(object, "user_id");
  token.sessionId = api::requiredString(object, "session_id");
  token.deviceId = api::requiredString(object, "device_id");
  token.deviceGeneration = api::requiredInt(object, "device_generation");
  token.audience = api::requiredString(object, "audience");
  token.expiresAt = requiredZelvaneZ2SessionExpiry(object);
  token.leaseExpiresAt = api::requiredDateTime(object, "lease_expires_at");

  requireCanonicalZelvaneUuid(token.userId, "userId");
  requireCanonicalZelvaneUuid(token.sessionId, "sessionId");
  requireCanonicalZelvaneUuid(token.deviceId, "deviceId");
  if (token.deviceGeneration < 1) fail("Issued session device generation must be positive.");
  if (token.audience != kZelvaneApiAudience) fail("Issued session audience must be zelvane-api.");
  // The comparison is strict: a lease that ends exactly at now counts as expired.
  if (!(now < token.leaseExpiresAt)) fail("Issued session lease must still be active.");
  // The expiry is read separately from the lease, and both must give the same number of seconds
  // since the epoch. A lease of 1000 with an expiry of 1001 is refused.
  if (token.leaseExpiresAt.secondsSinceEpoch() != token.expiresAt.secondsSinceEpoch()) {
    fail("Issued session lease must match the signed expiration.");
  }
  // The session token is read last, because it is checked against the fields above and these must
  // have passed their own checks first. Until then token.sessionToken stays unset.
  ZelvaneZ1SessionExpectation expected;
  expected.deviceGeneration = token.deviceGeneration;
  expected.deviceId = token.deviceId;
  expected.expiresAt = token.expiresAt;
  expected.now = now;
  expected.sessionId = token.sessionId;
  expected.userId = token.userId;
  token.sessionToken = requiredZelvaneZ1SessionToken(object, expected);
  return token;
}

// Keeps the session token out of the text. The stream operator uses this method as well, so
// printing a token object does not reveal the secret; a field added here will show up in both.
std::string ZelvaneUserSessionToken::text() const {
  return "ZelvaneUserSessionToken(userId: " + userId + ", sessionId: " + sessionId + ", deviceId: " + deviceId +
         ", deviceGeneration: " + std::to_string(deviceGeneration) + ", sessionToken: <redacted>)";
}

std::ostream& operator<<(std::ostream& out, const ZelvaneUserSessionToken& token) { return out << token.text(); }

// Reads an activity answer, which may or may not bring a renewed session. Callers must test
// receipt.session before using it.
ZelvaneSessionFamilyActionReceipt ZelvaneSessionFamilyActionReceipt::fromJson(const Json& object, UtcInstant now) {
  if (!object.is_object()) throw FormatException("API response must be a JSON object");
  ZelvaneSessionFamilyActionReceipt receipt;
  auto session = object.find("session");
  // A nested session object wins over top-level fields. If "session" is missing, null or not an
  // object, a top-level session_token makes the whole answer the session; without that the receipt
  // has none.
  if (session != object.end() && session->is_object()) {
    receipt.session = ZelvaneUserSessionToken::fromV2Json(*session, now);
  } else if (object.contains("session_token")) {
    receipt.session = ZelvaneUserSessionToken::fromV2Json(object, now);
  }
  // Status, count and revocation time are examined but not stored in the receipt.
  if (isPresent(object, "status") && !object["status"].is_string()) {
    fail("Session family action status must be a string.");
  }
  if (isPresent(object, "revoked_family_count")) {
    const Json& count = object["revoked_family_count"];
    // The integer test comes first, so that get is not called on a string or a fraction. A count
    // of 0 passes and -1 fails.
    if (!isJsonInteger(count) || count.get<std::int64_t>() < 0)
      fail("Revoked session family count must be non-negative.");
  }
  api::optionalDateTime(object, "revoked_at");
  return receipt;
}

// Unlike the activity answer, a revocation answer must contain every field read here. The receipt
// comes back empty: returning without an exception is itself the confirmation that the expected
// session's family was revoked.
ZelvaneSessionFamilyActionReceipt ZelvaneSessionFamilyActionReceipt::fromRevocationJson(
    const Json& object, std::string_view expectedSessionId) {
  requireCanonicalZelvaneUuid(expectedSessionId, "expectedSessionId");
  if (!object.is_object()) throw FormatException("API response must be a JSON object");
  std::string sessionId = api::requiredString(object, "session_id");
  requireCanonicalZelvaneUuid(sessionId, "sessionId");
  std::string status = api::requiredString(object, "status");
  std::int64_t count = api::requiredInt(object, "revoked_family_count");
  api::requiredDateTime(object, "revoked_at");
  if (sessionId != expectedSessionId) fail("Revoked session family does not match the current session.");
  if (status != "revoked") fail("Session family action did not confirm revocation.");
  if (count < 0) fail("Revoked session family count must be non-negative.");
  return ZelvaneSessionFamilyActionReceipt{};
}

// ---------------------------------------------------------------------------
// Endpoints

QCoro::Task<ZelvaneUserSessionToken> completeZelvaneUserSessionChallengeRequest(
    ZelvaneApiRequests requests, std::string bearerToken, std::string challengeId, std::string signature,
    std::string userId, std::optional<std::string> emailOtp, std::optional<std::string> recoveryAuthorizationId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(challengeId, "challengeId");
  requireCanonicalZelvaneBase64Url(signature, 64, "signature");
  if (recoveryAuthorizationId) requireCanonicalZelvaneUuid(*recoveryAuthorizationId, "recoveryAuthorizationId");
  // Normalized before the body is built, and the member is omitted when no code results.
  const std::optional<std::string> code = normalizeZelvaneEmailCode(emailOtp);

  Json body = Json::object();
  body["challenge_id"] = challengeId;
  body["signature"] = signature;
  if (code) body["email_otp"] = *code;
  if (recoveryAuthorizationId) body["recovery_authorization_id"] = *recoveryAuthorizationId;
  const std::string path = zelvaneUserEndpointPath(userId) + "/session-token";
  ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({200});
  Json answer = co_await requests.postJson(path, body, bearerToken, options);
  ZelvaneUserSessionToken token = ZelvaneUserSessionToken::fromV2Json(answer, requests.utcNow());
  // The request names a user but no device, so the user is all that can be compared at this point.
  // Callers that know the device check it themselves.
  if (token.userId != userId) fail("Issued session user does not match the request.");
  co_return token;
}

namespace {

QCoro::Task<ZelvaneUserSessionToken> completeAndBind(ZelvaneApiRequests requests, std::string bearerToken,
                                                     std::string challengeId, std::string signature, std::string userId,
                                                     std::optional<std::string> emailOtp,
                                                     std::optional<std::string> recoveryAuthorizationId) {
  // Binding follows a fully checked token and uses the ids from that token. If bindSession throws,
  // the exception reaches the caller instead of the token, even though the server has already
  // issued it.
  ZelvaneUserSessionToken token = co_await completeZelvaneUserSessionChallengeRequest(
      requests, bearerToken, challengeId, signature, userId, emailOtp, recoveryAuthorizationId);
  co_await requests.services().deviceSigningKeyStore->bindSession(token.deviceId, token.deviceGeneration,
                                                                  token.sessionId, userId);
  co_return token;
}

// Gets a fresh token for an existing session family without involving the user. The family id goes
// out as continuation_family_id and must come back as the token's session id.
QCoro::Task<ZelvaneUserSessionToken> continueForLocalUnlock(ZelvaneApiRequests requests, std::string bearerToken,
                                                            std::string deviceId, std::string familyId,
                                                            std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(deviceId, "deviceId");
  requireCanonicalZelvaneUuid(familyId, "familyId");
  Json body = Json::object();
  body["continuation_family_id"] = familyId;
  const std::string path = sessionChallengesPath(userId, deviceId);
  ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({200, 201});
  Json answer = co_await requests.postJson(path, body, bearerToken, options);

  ZelvaneDeviceAuthorizationChallenge challenge = ZelvaneDeviceAuthorizationChallenge::fromJson(answer);
  // Challenges that need an e-mail confirmation, a recovery authorization or an access chain are
  // refused, because this path has no way to supply them. That is also why completion below passes
  // nullopt for both the code and the recovery id.
  if (challenge.userId() != userId || challenge.deviceId() != deviceId ||
      challenge.purpose() != ZelvaneDeviceAuthorizationPurpose::issueSession || challenge.recoveryAuthorizationId() ||
      challenge.emailConfirmationRequired() || challenge.stepUpMode() == ZelvaneStepUpMode::accessChain) {
    fail("Local continuation challenge does not match its scope.");
  }
  std::shared_ptr<DeviceSigningKeyStore> keyStore = requests.services().deviceSigningKeyStore;
  std::string signature = co_await signSessionChallenge(keyStore, challenge, userId);
  ZelvaneUserSessionToken token = co_await completeZelvaneUserSessionChallengeRequest(
      requests, bearerToken, challenge.challengeId(), signature, userId, std::nullopt, std::nullopt);
  // Checked before binding, so that a different session cannot take the family's place in the key
  // store. If family F was requested and the token names session G, the call fails and the stored
  // binding is not changed here.
  if (token.userId != userId || token.deviceId != deviceId || token.deviceGeneration != challenge.generation() ||
      token.sessionId != familyId) {
    fail("Local continuation replaced the original lineage.");
  }
  co_await keyStore->bindSession(deviceId, challenge.generation(), familyId, userId);
  co_return token;
}

// Reports user activity and takes over the renewed session if the answer contains one. A caller
// that already holds a rotation turn passes it in; otherwise one is taken here when a session
// order exists.
QCoro::Task<ZelvaneSessionFamilyActionReceipt> recordActivity(
    ZelvaneApiRequests requests, UtcInstant occurredAt, std::string bearerToken, std::string userId,
    std::shared_ptr<ZelvaneSessionRequestOrder::Turn> rotationTurn) {
  const std::shared_ptr<ZelvaneSessionRequestOrder> order = requests.services().sessionOrder;
  // The turn comes before the token lookup because waiting for it can suspend while another
  // rotation finishes. If A became B in the meantime, the lookup below then yields B; a token
  // chosen earlier would still be A.
  if (!rotationTurn && order) rotationTurn = co_await order->enterRotation();
  // The token the request sends (the newest of an earlier rotation of it).
  if (order) bearerToken = order->currentTokenOf(bearerToken);
  // Read before the request, so a renewed session is compared with the binding that was in force
  // when the request was sent.
  DeviceSigningKeyMetadata metadata = co_await requests.requiredBoundSessionMetadata(userId);
  Json body = Json::object();
  body["occurred_at"] = formatIso8601Utc(occurredAt);
  const std::string path = zelvaneUserEndpointPath(userId) + "/session-families/current/activity";
  ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({200, 202});
  // The request is given the turn this coroutine already holds.
  options.rotationTurn = rotationTurn;
  Json answer = co_await requests.postJson(path, body, bearerToken, options);
  ZelvaneSessionFamilyActionReceipt receipt = ZelvaneSessionFamilyActionReceipt::fromJson(answer, requests.utcNow());
  // No session in the answer means no rotation: the current token and binding stay as they are.
  if (!receipt.session) co_return receipt;
  const ZelvaneUserSessionToken& session = *receipt.session;
  // A renewal must keep user, session, device and generation; only the token and its expiry may
  // change. An id missing from the metadata is an empty optional, which equals no string, so it
  // fails as well.
  if (session.userId != userId || session.sessionId != metadata.sessionId || session.deviceId != metadata.deviceId ||
      session.deviceGeneration != metadata.generation) {
    fail("Renewed session does not match the current device-bound family.");
  }
  // From now on the server takes only the rotated token.
  if (order) order->recordRotation(bearerToken, session.sessionToken);
  // Runs after the rotation is recorded. If binding throws, the session order already knows the
  // new token, so later lookups do not go back to the replaced one.
  co_await requests.services().deviceSigningKeyStore->bindSession(session.deviceId, session.deviceGeneration,
                                                                  session.sessionId, userId);
  co_return receipt;
}

QCoro::Task<ZelvaneSessionFamilyActionReceipt> revokeFamily(ZelvaneApiRequests requests, std::string bearerToken,
                                                            std::string userId) {
  // The expected session id comes from local metadata and not from the answer, which gives the
  // check at the end something independent to compare with.
  std::string sessionId = co_await requests.requiredBoundSessionId(userId);
  const std::string path = zelvaneUserEndpointPath(userId) + "/session-families/current/revoke";
  Json body = Json::object();
  ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({200, 202});
  Json answer = co_await requests.postJson(path, body, bearerToken, options);
  co_return ZelvaneSessionFamilyActionReceipt::fromRevocationJson(answer, sessionId);
}

QCoro::Task<std::optional<ZelvaneUserSessionToken>> reconcile(ZelvaneApiRequests requests,
                                                              std::shared_ptr<ZelvaneDeviceRegistrationState> state,
                                                              std::string bearerToken,
                                                              ZelvaneEmailCodeResolver resolver, std::string userId) {
  // 1. The client-held registration state of this user is stale from here on.
  state->forgetUser(userId);

  // 2-3. Only an unbound key with a stored intent has something to finish.
  std::shared_ptr<DeviceSigningKeyStore> keyStore = requests.services().deviceSigningKeyStore;
  std::optional<DeviceSigningKeyMetadata> metadata = co_await keyStore->readMetadata(userId);
  // An empty result means that no session was produced. It covers a user without a key, a key that
  // is already bound, a key without an intent, and an unpaired device the server no longer knows.
  if (!metadata) co_return std::nullopt;
  if (metadata->deviceId && metadata->generation > 0) co_return std::nullopt;
  if (!metadata->registrationIntent) co_return std::nullopt;
  // Copied out of the metadata and matched against it before any request is made.
  const DeviceRegistrationIntent intent = *metadata->registrationIntent;
  intent.requireMatches(*metadata, userId);

  // 4. Ask for a session of the intent's device; the server may no longer know it.
  const std::string missingDevicePath = sessionChallengesPath(userId, intent.deviceId);
  std::optional<ZelvaneDeviceAuthorizationChallenge> started;
  std::optional<ZelvaneApiException> deviceMissing;
  try {
    started.emplace(co_await startSessionChallenge(requests, bearerToken, intent.deviceId, userId,
                                                   ZelvaneAccessChainMode::prefer, std::nullopt));
  } catch (const ZelvaneApiException& error) {
    // Only this exact combination of status, message and path means that the device is gone. Any
    // other failure, including a 404 with different text, is passed on, so that a passing error
    // does not discard a registration. The message is compared literally and must stay in step
    // with the server.
    if (error.statusCode() != 404 || error.message() != "active device not found" ||
        error.path() != missingDevicePath) {
      throw;
    }
    deviceMissing.emplace(error);
  }
  if (deviceMissing) {
    if (!intent.isPaired()) {
      // The next "register_initial" start supersedes this intent.
      state->pendingInitialRegistrationIntents.insert_or_assign(userId, intent);
      co_return std::nullopt;
    }
    // A paired intent is not stored for replacement. The new exception keeps the status, message
    // and path of the original error but has its own type, by which callers recognise the case.
    throw ZelvanePairedRegistrationContinuationRequired(deviceMissing->statusCode(), deviceMissing->message(),
                                                        deviceMissing->path());
  }
  const ZelvaneDeviceAuthorizationChallenge challenge = std::move(*started);

  // 5. The challenge must be the session of exactly the registered intent.
  const bool matches = challenge.purpose() == ZelvaneDeviceAuthorizationPurpose::issueSession &&
                       challenge.userId() == userId && challenge.deviceId() == intent.deviceId &&
                       challenge.generation() == 1 && challenge.clientInstallId() == intent.clientInstallId &&
                       challenge.authorizingDeviceId() == intent.deviceId &&
                       challenge.authorizingDeviceGeneration() == 1 && !challenge.recoveryAuthorizationId() &&
                       challenge.candidatePublicKeySha256() == zelvaneEmptyCandidateKeySha256() &&
                       requests.utcNow() < challenge.expiresAt();
  if (!matches) {
    throw ZelvaneApiConfigurationException("Session challenge does not match the original registration intent.");
  }

  // 6. Signed by the (still unbound) installation key.
  const std::string signature = co_await keyStore->signActive(challenge.signingInput(), userId);

  // 7. Completed, with the owner's e-mail code when the challenge asks for one.
  std::function<QCoro::Task<ZelvaneUserSessionToken>(std::optional<std::string>)> completion =
      [requests, bearerToken, challengeId = challenge.challengeId(), signature,
       userId](std::optional<std::string> code) -> QCoro::Task<ZelvaneUserSessionToken> {
    // The bare request is used instead of completeAndBind, because the session is recorded further
    // down by confirmRegistrationSession, together with the intent.
    ZelvaneUserSessionToken issued = co_await completeZelvaneUserSessionChallengeRequest(
        requests, bearerToken, challengeId, signature, userId, code, std::nullopt);
    co_return issued;
  };
  auto completed = completeChallengeWithEmailOtpRetry<ZelvaneUserSessionToken>(
      requests, challenge, completion, resolver,
      "Registration reconciliation requires current session email confirmation.");
  std::optional<ZelvaneUserSessionToken> token;
  token.emplace(co_await std::move(completed));

  // 8-9. The session confirms the original registration.
  if (token->deviceId != intent.deviceId || token->deviceGeneration != 1) {
    fail("Issued session does not match original registration.");
  }
  // Reached only when the token names the intent's device at generation 1, so a mismatched session
  // is never recorded as the confirmation of this registration.
  co_await keyStore->confirmRegistrationSession(intent.deviceId, 1, intent, token->sessionId, userId);
  co_return token;
}

}  // namespace

// The endpoint methods are plain functions that return the task of a coroutine above. Their
// arguments are moved into that coroutine's own parameters, so they remain valid after the method
// itself has returned.
QCoro::Task<ZelvaneDeviceAuthorizationChallenge> ZelvaneSessionEndpoints::startUserSessionChallenge(
    std::string bearerToken, std::string deviceId, std::string userId,
    std::optional<ZelvaneAccessChainMode> accessChain, std::optional<std::string> recoveryAuthorizationId) const {
  return startSessionChallenge(apiRequests(), std::move(bearerToken), std::move(deviceId), std::move(userId),
                               accessChain, std::move(recoveryAuthorizationId));
}

// Signing sends no request and needs only the key store; the coroutine holds its own shared
// pointer to it.
QCoro::Task<std::string> ZelvaneSessionEndpoints::signUserSessionChallenge(
    ZelvaneDeviceAuthorizationChallenge challenge, std::string userId) const {
  return signSessionChallenge(apiRequests().services().deviceSigningKeyStore, std::move(challenge), std::move(userId));
}

// Goes through the binding variant, so a token returned from here has already been recorded in the
// key store.
QCoro::Task<ZelvaneUserSessionToken> ZelvaneSessionEndpoints::completeUserSessionChallenge(
    std::string bearerToken, std::string challengeId, std::string signature, std::string userId,
    std::optional<std::string> emailOtp, std::optional<std::string> recoveryAuthorizationId) const {
  return completeAndBind(apiRequests(), std::move(bearerToken), std::move(challengeId), std::move(signature),
                         std::move(userId), std::move(emailOtp), std::move(recoveryAuthorizationId));
}

QCoro::Task<ZelvaneUserSessionToken> ZelvaneSessionEndpoints::continueUserSessionForLocalUnlock(
    std::string bearerToken, std::string deviceId, std::string familyId, std::string userId) const {
  return continueForLocalUnlock(apiRequests(), std::move(bearerToken), std::move(deviceId), std::move(familyId),
                                std::move(userId));
}

QCoro::Task<ZelvaneSessionFamilyActionReceipt> ZelvaneSessionEndpoints::recordCurrentSessionHumanActivity(
    UtcInstant occurredAt, std::string bearerToken, std::string userId,
    std::shared_ptr<ZelvaneSessionRequestOrder::Turn> rotationTurn) const {
  return recordActivity(apiRequests(), occurredAt, std::move(bearerToken), std::move(userId), std::move(rotationTurn));
}

QCoro::Task<ZelvaneSessionFamilyActionReceipt> ZelvaneSessionEndpoints::revokeCurrentSessionFamily(
    std::string bearerToken, std::string userId) const {
  return revokeFamily(apiRequests(), std::move(bearerToken), std::move(userId));
}

// The registration state is passed as a shared pointer, which keeps it alive while the task is
// suspended and lets the stored intent be seen by later calls that share the state.
QCoro::Task<std::optional<ZelvaneUserSessionToken>> ZelvaneSessionEndpoints::reconcileDeviceRegistration(
    std::string bearerToken, ZelvaneEmailCodeResolver emailCodeResolver, std::string userId) const {
  return reconcile(apiRequests(), deviceRegistrationState(), std::move(bearerToken), std::move(emailCodeResolver),
                   std::move(userId));
}

}  // namespace zelvane
