/*
 * Takes a device through registration, pairing or rebinding: it starts a challenge at the app
 * server, signs it with a key of this installation and completes it into a registered device. The
 * caller carries the challenge from one step to the next. Starting may also leave a supersession
 * in the shared registration state under the new challenge's id, and signing takes it out again,
 * so both steps must see the same state object. Starting and completing compare the server's
 * answer with the request and throw on a difference. Completing also binds the local key to the
 * device, and to a session if the answer brings a usable one.
 */
#include "app/api/devices/zelvane_device_registration_endpoints.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_endpoint_support.h"
#include "app/api/devices/device_enrollment_ticket_pin.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"

namespace zelvane {
namespace {

using Purpose = ZelvaneDeviceAuthorizationPurpose;

[[noreturn]] void fail(std::string_view message) { throw FormatException(std::string(message)); }

// SHA-256 digest text of a canonical base64url key, or none when it is not one.
std::optional<std::string> keyDigest(std::string_view publicKey) {
  // A malformed or empty key gives no value, and an optional without a value is unequal to any
  // digest text. The comparisons below therefore treat a bad key as a mismatch and need no check
  // of their own.
  std::optional<Bytes> bytes = base64UrlDecodeCanonical(publicKey);
  if (!bytes || bytes->empty()) return std::nullopt;
  return zelvaneBodySha256Base64Url(*bytes);
}

// Parameters are taken by value because the coroutine keeps them in its frame while it is
// suspended; a reference to a caller's temporary could dangle after the first co_await. The shared
// pointer keeps the registration state alive in the same way.
QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startChallenge(ZelvaneApiRequests requests,
                                                                std::shared_ptr<ZelvaneDeviceRegistrationState> state,
                                                                std::string bearerToken, std::string clientInstallId,
                                                                std::string deviceLabel, std::string publicKey,
                                                                Purpose purpose, std::string userId,
                                                                ZelvaneDeviceAuthorizationStartOptions options) {
  const bool capable = options.keyAuthorityEnrollmentCapable;
  // 1. A paired continuation must be this very request.
  std::optional<DeviceRegistrationIntent> paired;
  if (options.pairedRegistrationIntent) {
    paired = DeviceRegistrationIntent::fromJson(*options.pairedRegistrationIntent);
    // An intent that names an authorizing device also fails when the options leave that device
    // out. The digest comparison runs before the public key's form is checked, which works because
    // keyDigest returns no value for a malformed key.
    if (!paired->isPaired() || !capable || paired->userId != userId || paired->clientInstallId != clientInstallId ||
        keyDigest(publicKey) != paired->publicKeySha256Base64Url ||
        paired->authorizingDeviceId != options.authorizingDeviceId) {
      fail("Pairing continuation does not match the request.");
    }
  }
  // 2-3. Flags that only make sense together.
  if (options.onboardingRestart && purpose != Purpose::registerInitial) {
    fail("Onboarding restart requires register_initial.");
  }
  if (capable) {
    // Since a paired continuation needs the capability and the capability needs pair_device, a
    // continuation can never be an initial registration. Steps 8 and 9 thus never apply to the
    // same call.
    if (purpose != Purpose::pairDevice || !options.candidateRequestId) {
      fail("KA enrollment capability requires an exact pair candidate.");
    }
    requireCanonicalZelvaneUuid(*options.candidateRequestId, "candidateRequestId");
    // Step-up is demanded only when the bearer is a Z1 session token, and an empty step-up token
    // counts as none. With another bearer it stays optional and is passed on if given.
    if (isZelvaneZ1SessionToken(bearerToken) && (!options.stepUpAccessToken || options.stepUpAccessToken->empty())) {
      throw ZelvaneApiConfigurationException("CURRENT pairing requires fresh Auth step-up.");
    }
  } else if (options.candidateRequestId || options.stepUpAccessToken) {
    // Without the capability these fields are refused, not ignored. A caller who forgets the flag
    // gets an error instead of an ordinary pairing that has silently lost its enrolment.
    fail("KA pair context fields must be provided together.");
  }
  // 4. Canonical forms.
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(clientInstallId, "clientInstallId");
  requireCanonicalZelvaneBase64Url(publicKey, 32, "publicKey");
  if (options.authorizingDeviceId) requireCanonicalZelvaneUuid(*options.authorizingDeviceId, "authorizingDeviceId");
  // The dereference relies on the check of the public key just above, which has established that
  // it is canonical base64url of 32 bytes. It must stay below that check.
  const std::string publicKeySha256 = *keyDigest(publicKey);

  // 5. A restarted initial registration takes the user's pending intent out.
  std::optional<DeviceRegistrationIntent> pending;
  // Done after the local checks, so a call refused above leaves the intent where it was. Once
  // taken it lives only in this coroutine and is not put back if the request fails.
  if (purpose == Purpose::registerInitial) pending = state->takePendingInitialRegistrationIntent(userId);

  // 6. The request.
  Json body = Json::object();
  body["purpose"] = wireValue(purpose);
  if (paired) body["paired_registration_intent"] = paired->toJson();
  if (capable) {
    body["candidate_request_id"] = *options.candidateRequestId;
    body["ka_enrollment_context"] = kDeviceEnrollmentContextVersion;
  }
  body["label"] = deviceLabel;
  body["public_key"] = publicKey;
  body["client_install_id"] = clientInstallId;
  body["client_type"] = options.clientType.value_or(std::string(kZelvaneDefaultDeviceClientType));
  if (options.authorizingDeviceId) body["authorizing_device_id"] = *options.authorizingDeviceId;
  // Sent only when true. Like the other optional fields of this body, it is left out otherwise,
  // never sent as false or null.
  if (options.onboardingRestart) body["onboarding_restart"] = true;
  const std::string path = zelvaneUserEndpointPath(userId) + "/devices/challenges";
  ZelvaneApiPostOptions postOptions = zelvaneEndpointPostOptions({200, 201}, options.stepUpAccessToken);
  Json answer = co_await requests.postJson(path, body, bearerToken, postOptions);

  // 7. The challenge answers this request.
  ZelvaneDeviceAuthorizationChallenge challenge = ZelvaneDeviceAuthorizationChallenge::fromJson(answer);
  // The server may name an authorizing device that the request did not ask for; the ids are
  // compared only if the request gave one. A recovery authorization is refused in every case, as
  // this route never asks for it.
  if (challenge.userId() != userId || challenge.purpose() != purpose ||
      challenge.clientInstallId() != clientInstallId || challenge.candidatePublicKeySha256() != publicKeySha256 ||
      (options.authorizingDeviceId && challenge.authorizingDeviceId() != options.authorizingDeviceId) ||
      challenge.recoveryAuthorizationId()) {
    fail("Device authorization challenge does not match the request.");
  }

  // 8. A fresh initial challenge for the same key supersedes the pending intent.
  if (pending && !pending->isPaired() && pending->userId == userId && pending->clientInstallId == clientInstallId &&
      pending->publicKeySha256Base64Url == publicKeySha256 && challenge.generation() == 1 &&
      !challenge.authorizingDeviceId() && !challenge.authorizingDeviceGeneration() &&
      !challenge.recoveryAuthorizationId() && requests.utcNow() < challenge.expiresAt() &&
      challenge.challengeId() != pending->challengeId) {
    // Signing later looks this up by the new challenge's id. If the pending intent belongs to
    // challenge A and the restart is answered with B, the entry is B with A's intent and challenge
    // B. If the server returns A again, nothing is superseded and nothing is stored.
    ZelvaneInitialRegistrationSupersession supersession{*pending, challenge};
    state->initialRegistrationSupersessions.insert_or_assign(challenge.challengeId(), std::move(supersession));
  }

  // 9. A continued pairing keeps its original target.
  if (paired && (challenge.deviceId() != paired->deviceId || challenge.generation() != 1 ||
                 challenge.authorizingDeviceGeneration() != paired->authorizingDeviceGeneration)) {
    // This can only be checked now, because the device id and the generations come from the
    // answer. The challenge id may be new, but the device, its generation 1 and the authorizing
    // device's generation must be those of the original intent.
    fail("Pairing continuation changed the original target.");
  }

  // 10-11. The enrolment context binds exactly this challenge.
  const std::optional<DeviceEnrollmentContext>& context = challenge.deviceEnrollmentContext();
  // A context is compulsory only for a capable pairing under a Z1 session token. With another
  // bearer its absence is accepted, but one that does arrive is still checked in full.
  if (capable && isZelvaneZ1SessionToken(bearerToken) && !context) {
    fail("CURRENT pairing enrollment context is missing.");
  }
  if (context) {
    const DeviceEnrollmentTicket& ticket = context->ticket();
    // The capability stands first for two reasons: a context in the answer to a call that did not
    // ask for one is refused, and the candidate id is dereferenced only after step 3 has made sure
    // that it is set.
    const bool binds =
        capable && ticket.candidateRequestId() == *options.candidateRequestId &&
        ticket.sourceZ2ChallengeId() == challenge.challengeId() &&
        ticket.z2TranscriptSha256() == challenge.signingInputSha256() && ticket.ownerId() == userId &&
        ticket.deviceId() == challenge.deviceId() && ticket.deviceGeneration() == challenge.generation() &&
        ticket.clientInstallId() == challenge.clientInstallId() && ticket.signingPublicKey() == publicKey &&
        challenge.authorizingDeviceId() == ticket.authorizingDeviceId() &&
        challenge.authorizingDeviceGeneration() == ticket.authorizingDeviceGeneration();
    if (!binds) fail("KA pair context does not match the exact Z2 challenge.");
  }
  co_return challenge;
}

QCoro::Task<ZelvaneDevice> completeChallenge(
    ZelvaneApiRequests requests, std::shared_ptr<const DeviceEnrollmentTicketPin> journal, std::string bearerToken,
    std::string candidateSignature, ZelvaneDeviceAuthorizationChallenge challenge, std::optional<std::string> emailCode,
    std::string deviceLabel, ZelvaneSessionIssuedCallback onSessionIssued, std::string userId,
    std::optional<std::string> authorizationSignature, std::optional<std::string> clientType) {
  // 1. The candidate side of a Key Authority pairing pins its ticket first.
  std::optional<DeviceEnrollmentTicket> ticket = challenge.deviceEnrollmentTicket();
  if (ticket) {
    // The challenge id and the transcript digest tie the ticket to one exact challenge, so a
    // ticket from an earlier challenge for the same device and key does not pass. Both optional
    // authorizing fields must be present in the challenge and equal.
    const bool binds = ticket->isSigned() && ticket->z2Mode() == kDeviceEnrollmentZ2ModePairDevice &&
                       ticket->ownerId() == userId && ticket->deviceId() == challenge.deviceId() &&
                       ticket->deviceGeneration() == challenge.generation() &&
                       ticket->clientInstallId() == challenge.clientInstallId() &&
                       ticket->sourceZ2ChallengeId() == challenge.challengeId() &&
                       ticket->z2TranscriptSha256() == challenge.signingInputSha256() &&
                       ticket->signingKeySha256() == challenge.candidatePublicKeySha256() &&
                       challenge.authorizingDeviceId() == ticket->authorizingDeviceId() &&
                       challenge.authorizingDeviceGeneration() == ticket->authorizingDeviceGeneration();
    if (!binds) fail("Completed Z2 enrollment ticket binding is invalid.");
    // The pin must be finished before the request goes out, and from here on the journal's ticket
    // replaces the caller's. The local checks come after it, so a call that they refuse may
    // already have left an entry in the journal.
    DeviceEnrollmentTicket pinned = co_await journal->pin(*ticket);
    ticket = std::move(pinned);
  }
  // 2-3. Local preconditions.
  if (challenge.userId() != userId || challenge.purpose() == Purpose::issueSession) {
    // A challenge for issuing a session registers no device, so it is turned away before a request
    // is built.
    throw ZelvaneApiConfigurationException("Device challenge cannot be completed on this route.");
  }
  requireCanonicalZelvaneBase64Url(candidateSignature, 64, "candidateSignature");
  if (authorizationSignature) requireCanonicalZelvaneBase64Url(*authorizationSignature, 64, "authorizationSignature");
  // Normalized once here, so the body gets the cleaned code, or no email_otp at all when there is
  // none.
  const std::optional<std::string> code = normalizeZelvaneEmailCode(emailCode);

  // 4. The request.
  Json body = Json::object();
  body["challenge_id"] = challenge.challengeId();
  body["purpose"] = challenge.purposeWireValue();
  if (authorizationSignature) body["authorization_signature"] = *authorizationSignature;
  body["candidate_signature"] = candidateSignature;
  // This is the pinned ticket from step 1, not necessarily the one the challenge carried.
  if (ticket) body["device_enrollment_ticket"] = ticket->toJson();
  if (code) body["email_otp"] = *code;
  body["label"] = deviceLabel;
  body["client_type"] = clientType.value_or(std::string(kZelvaneDefaultDeviceClientType));
  const std::string path = zelvaneUserEndpointPath(userId) + "/devices";
  // Only 201 is accepted here, whereas starting a challenge also accepts 200.
  ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({201});
  Json answer = co_await requests.postJson(path, body, bearerToken, options);

  // 5. The registered device is the challenged one.
  ZelvaneDevice device = ZelvaneDevice::fromJson(answer);
  // The challenge knows the key only by its digest, so the returned key is digested before it is
  // compared. The server has already answered 201 at this point; a throw here means that the local
  // key is not bound.
  if (device.userId != userId || !device.active || device.deviceId != challenge.deviceId() ||
      device.clientInstallId != challenge.clientInstallId() || device.keyGeneration != challenge.generation() ||
      keyDigest(device.publicKey) != challenge.candidatePublicKeySha256()) {
    fail("Authorized device does not match the completed challenge.");
  }

  // 6. This installation's key, when it is the registered one, is bound to the device.
  std::shared_ptr<DeviceSigningKeyStore> keyStore = requests.services().deviceSigningKeyStore;
  std::optional<DeviceSigningKeyMetadata> metadata = co_await keyStore->readMetadata(userId);
  bool bound = false;
  // The completed challenge may concern a key that this installation does not hold. Then nothing
  // is bound and the device is still returned.
  if (metadata && metadata->clientInstallId == challenge.clientInstallId() &&
      keyDigest(metadata->publicKeyBase64Url) == challenge.candidatePublicKeySha256()) {
    co_await keyStore->bindDevice(challenge.deviceId(), challenge.generation(), userId);
    bound = true;
  }

  // 7. An inline session is a convenience: an unusable one never fails the registration.
  const bool inlineSessionPurpose =
      challenge.purpose() == Purpose::pairDevice ||
      (challenge.purpose() == Purpose::registerInitial && challenge.emailConfirmationRequired());
  auto session = answer.find("session");
  // All four conditions are needed. In particular, a session is looked at only if the key was
  // bound just above, as otherwise it would belong to a device whose key is not held here. An
  // absent session, or one that is not an object, is passed over.
  if (inlineSessionPurpose && bound && session != answer.end() && session->is_object()) {
    std::optional<ZelvaneUserSessionToken> token;
    try {
      // Parsed against the current time. Only a FormatException is swallowed; other exceptions
      // still leave the function.
      token = ZelvaneUserSessionToken::fromV2Json(*session, requests.utcNow());
    } catch (const FormatException&) {
      token.reset();
    }
    // A well-formed token for another user, device or generation is dropped without an error, and
    // the callback is not called.
    if (token && token->userId == userId && token->deviceId == challenge.deviceId() &&
        token->deviceGeneration == challenge.generation()) {
      // The session is stored before the callback runs, so whoever receives the token finds it
      // already bound to the key.
      co_await keyStore->bindSession(token->deviceId, token->deviceGeneration, token->sessionId, userId);
      if (onSessionIssued) onSessionIssued(*token);
    }
  }
  co_return device;
}

// Nothing is sent here: the requests object only supplies the key store and the clock. In every
// branch the challenge is compared with the stored key before a signature is made.
QCoro::Task<std::string> signCandidate(ZelvaneApiRequests requests,
                                       std::shared_ptr<ZelvaneDeviceRegistrationState> state,
                                       ZelvaneDeviceAuthorizationChallenge challenge, std::string userId) {
  std::shared_ptr<DeviceSigningKeyStore> keyStore = requests.services().deviceSigningKeyStore;
  // 1. A rebind is signed by the pending rotation key.
  if (challenge.purpose() == Purpose::rebind) {
    std::optional<PendingDeviceSigningKeyMetadata> pending = co_await keyStore->readPendingSigningKey(userId);
    // The challenge must ask for exactly the generation that the pending key is meant for: if
    // nextGeneration is 3, a challenge for 2 or 4 is refused. The null check stands before the
    // pending fields are read, and that order must be kept.
    if (challenge.userId() != userId || !pending || pending->clientInstallId != challenge.clientInstallId() ||
        pending->deviceId != challenge.deviceId() || pending->nextGeneration != challenge.generation() ||
        keyDigest(pending->publicKeyBase64Url) != challenge.candidatePublicKeySha256()) {
      throw ZelvaneApiConfigurationException("Rebind challenge does not match the pending device key.");
    }
    co_return co_await keyStore->signPending(challenge.signingInput(), userId);
  }

  // 2. Every other purpose by this installation's own key.
  std::optional<DeviceSigningKeyMetadata> metadata = co_await keyStore->readMetadata(userId);
  // The device id is not compared here, because a key that is not yet registered has none.
  if (challenge.userId() != userId || !metadata || metadata->clientInstallId != challenge.clientInstallId() ||
      keyDigest(metadata->publicKeyBase64Url) != challenge.candidatePublicKeySha256()) {
    throw ZelvaneApiConfigurationException("Challenge candidate does not match this installation key.");
  }

  // 3. An unbound key stores its registration intent before it signs.
  const bool unbound = !metadata->deviceId || metadata->generation < 1;
  // Only these two purposes create a registration. For a key that is already bound, or for any
  // other purpose, control goes straight on to signing.
  const bool registers = challenge.purpose() == Purpose::registerInitial || challenge.purpose() == Purpose::pairDevice;
  if (unbound && registers) {
    const bool initial = challenge.purpose() == Purpose::registerInitial;
    // A recovery authorization is refused for both purposes, an authorizing device only for an
    // initial registration, since a pairing is expected to have one.
    if (challenge.recoveryAuthorizationId() ||
        (initial && (challenge.authorizingDeviceId() || challenge.authorizingDeviceGeneration()))) {
      throw ZelvaneApiConfigurationException("Initial registration intent contains unrelated authorization.");
    }
    std::optional<DeviceRegistrationIntent> superseded;
    if (initial) {
      // Taken out even when the check below fails.
      std::optional<ZelvaneInitialRegistrationSupersession> supersession =
          state->takeSupersession(challenge.challengeId());
      if (supersession) {
        // The entry was found by id alone, so the signing inputs are compared to make sure it is
        // the same challenge. Expiry is tested again because time has passed since the challenge
        // was started; an expiry equal to the current time counts as expired.
        if (supersession->challenge.signingInputBase64Url() != challenge.signingInputBase64Url() ||
            !(requests.utcNow() < challenge.expiresAt())) {
          throw ZelvaneApiConfigurationException(
              "Superseding initial challenge differs from validated server authority.");
        }
        superseded = supersession->intent;
      }
    }
    Json intentJson = Json::object();
    intentJson["version"] = initial ? kZ2InitialRegistrationIntentVersion : kZ2PairedRegistrationIntentVersion;
    intentJson["user_id"] = userId;
    intentJson["challenge_id"] = challenge.challengeId();
    intentJson["device_id"] = challenge.deviceId();
    intentJson["generation"] = challenge.generation();
    intentJson["client_install_id"] = challenge.clientInstallId();
    intentJson["public_key_sha256"] = challenge.candidatePublicKeySha256();
    if (!initial) {
      // A paired intent writes both authorizing keys even without a value, as null. An initial
      // intent does not have these keys at all.
      intentJson["authorizing_device_id"] = zelvaneOptionalJsonText(challenge.authorizingDeviceId());
      intentJson["authorizing_device_generation"] =
          challenge.authorizingDeviceGeneration() ? Json(*challenge.authorizingDeviceGeneration()) : Json(nullptr);
    }
    // Building the intent through fromJson puts it through the same parsing as an intent handed in
    // for a continued pairing.
    DeviceRegistrationIntent intent = DeviceRegistrationIntent::fromJson(intentJson);

    const std::optional<DeviceRegistrationIntent>& stored = metadata->registrationIntent;
    if (!initial && stored && stored->isPaired()) {
      // A renewed pairing keeps the intent (and challenge id) of the first one.
      bool same = false;
      try {
        // A stored intent that does not fit the key or the user throws here. The catch below turns
        // that into a plain mismatch, so both kinds of difference end in the same configuration
        // exception.
        stored->requireMatches(*metadata, userId);
        same = stored->deviceId == challenge.deviceId() &&
               stored->authorizingDeviceId == challenge.authorizingDeviceId() &&
               stored->authorizingDeviceGeneration == challenge.authorizingDeviceGeneration();
      } catch (const FormatException&) {
        same = false;
      }
      if (!same) {
        throw ZelvaneApiConfigurationException("Renewed pairing does not match the original registration target.");
      }
      // If the first pairing had challenge A and the renewed one has B for the same target, the
      // intent stored again still names A, while the signature below covers B.
      intent = *stored;
    }
    // The intent must be stored before the signature exists. If storing throws, no signature is
    // returned, so no registration can be completed without its intent on record. The superseded
    // intent is empty unless step 8 of the start had prepared a replacement.
    co_await keyStore->persistRegistrationIntent(intent, superseded, userId);
  }

  // 4.
  co_return co_await keyStore->signActive(challenge.signingInput(), userId);
}

}  // namespace

// Not a coroutine itself: it reads the requests object and the state at the call and hands them
// over by value, so the running task does not go back to this endpoint object.
QCoro::Task<ZelvaneDeviceAuthorizationChallenge> ZelvaneDeviceRegistrationEndpoints::startDeviceAuthorizationChallenge(
    std::string bearerToken, std::string clientInstallId, std::string deviceLabel, std::string publicKey,
    ZelvaneDeviceAuthorizationPurpose purpose, std::string userId,
    ZelvaneDeviceAuthorizationStartOptions options) const {
  return startChallenge(apiRequests(), deviceRegistrationState(), std::move(bearerToken), std::move(clientInstallId),
                        std::move(deviceLabel), std::move(publicKey), purpose, std::move(userId), std::move(options));
}

QCoro::Task<ZelvaneDevice> ZelvaneDeviceRegistrationEndpoints::completeDeviceAuthorizationChallenge(
    std::string bearerToken, std::string candidateSignature, ZelvaneDeviceAuthorizationChallenge challenge,
    std::optional<std::string> emailCode, std::string deviceLabel, ZelvaneSessionIssuedCallback onSessionIssued,
    std::string userId, std::optional<std::string> authorizationSignature,
    std::optional<std::string> clientType) const {
  return completeChallenge(apiRequests(), deviceEnrollmentJournal(), std::move(bearerToken),
                           std::move(candidateSignature), std::move(challenge), std::move(emailCode),
                           std::move(deviceLabel), std::move(onSessionIssued), std::move(userId),
                           std::move(authorizationSignature), std::move(clientType));
}

QCoro::Task<std::string> ZelvaneDeviceRegistrationEndpoints::signCandidateDeviceAuthorizationChallenge(
    ZelvaneDeviceAuthorizationChallenge challenge, std::string userId) const {
  return signCandidate(apiRequests(), deviceRegistrationState(), std::move(challenge), std::move(userId));
}

}  // namespace zelvane
