/*
 * Asks the app server for a Key Authority challenge and accepts the answer only when it fits both
 * the session-bound device key and the access chain that was sent. The public method hands its
 * arguments to a coroutine that checks them, reads the bound key's metadata, posts once or twice
 * and then judges the parsed challenge. The chain last sent is kept beside the answer, because the
 * step-up rules at the end depend on it. Separately, a request record from the server is decoded
 * and tied to its digest before it becomes an object.
 */
#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"

#include <array>
#include <utility>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/client/zelvane_endpoint_support.h"
#include "app/core/canonical_encoding.h"

namespace zelvane {
namespace {

// A new scope needs a row here and a larger array size; without a row, wireValue returns an empty
// text for it.
constexpr std::array<std::pair<ZelvaneKeyAuthorityChainScope, std::string_view>, 8> kScopes = {{
    {ZelvaneKeyAuthorityChainScope::factorLease, "factor-lease"},
    {ZelvaneKeyAuthorityChainScope::deviceEnrollment, "device-enrollment"},
    {ZelvaneKeyAuthorityChainScope::onboardingReserve, "onboarding-reserve"},
    {ZelvaneKeyAuthorityChainScope::heartbeat, "heartbeat"},
    {ZelvaneKeyAuthorityChainScope::lifecycle, "lifecycle"},
    {ZelvaneKeyAuthorityChainScope::releaseHeadAdoption, "release-head-adoption"},
    {ZelvaneKeyAuthorityChainScope::onboardingAbandonment, "onboarding-abandonment"},
    {ZelvaneKeyAuthorityChainScope::onboardingAcknowledgement, "onboarding-acknowledgement"},
}};

constexpr std::string_view kDigestMismatch = "Canonical Key Authority request digest does not match its body.";

[[noreturn]] void fail(std::string_view message) { throw FormatException(std::string(message)); }

// Optional members are left out rather than sent as null. The members are added in the order in
// which they appear in the sent text.
Json challengeBody(const std::string& clientInstallId, const std::optional<std::string>& recoveryAuthorizationId,
                   const std::optional<ZelvaneKeyAuthorityAccessChain>& chain) {
  Json body = Json::object();
  body["client_install_id"] = clientInstallId;
  if (recoveryAuthorizationId) body["recovery_authorization_id"] = *recoveryAuthorizationId;
  if (chain) body["access_chain"] = chain->toJson();
  return body;
}

// The parameters are taken by value so that the coroutine frame owns them across each co_await,
// whatever happens to the caller's copies.
QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallengeRequest(
    ZelvaneApiRequests requests, std::optional<ZelvaneKeyAuthorityAccessChain> accessChain, std::string bearerToken,
    std::optional<std::string> stepUpAccessToken, std::string userId,
    std::optional<std::string> recoveryAuthorizationId) {
  // 1. Local preconditions.
  requireCanonicalZelvaneUuid(userId, "userId");
  if (recoveryAuthorizationId) requireCanonicalZelvaneUuid(*recoveryAuthorizationId, "recoveryAuthorizationId");
  if (recoveryAuthorizationId && accessChain) {
    throw ZelvaneApiConfigurationException("An access chain is never valid for a recovery challenge.");
  }
  // 2. The session-bound key names the device that must be challenged.
  DeviceSigningKeyMetadata metadata = co_await requests.requiredBoundSessionMetadata(userId);

  // 3-4. One request, and once more without the chain after a 422 under "prefer".
  const std::string path = zelvaneUserEndpointPath(userId) + "/key-authority/challenges";
  // Holds the chain of the latest request, not the one first asked for; the step-up rules below
  // read it after the fallback may have cleared it.
  std::optional<ZelvaneKeyAuthorityAccessChain> chainInUse = accessChain;
  Json answer;
  // C++ allows no co_await inside a catch handler, so the handler only notes here that a second
  // request is due.
  std::optional<int> fallbackStatus;
  try {
    ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({200, 201}, stepUpAccessToken);
    Json body = challengeBody(metadata.clientInstallId, recoveryAuthorizationId, chainInUse);
    answer = co_await requests.postJson(path, body, bearerToken, options);
  } catch (const ZelvaneApiException& error) {
    // Without a chain no error is translated, so even a 409 "access_chain_unavailable" reaches the
    // caller as the API error.
    if (!chainInUse) throw;
    // This 409 ends the call under "prefer" as well as "require"; only a 422 leads to the retry.
    if (error.statusCode() == 409 && trimZelvaneText(error.message()) == "access_chain_unavailable") {
      throw ZelvaneAccessChainUnavailableException();
    }
    if (error.statusCode() != 422) throw;
    if (chainInUse->mode == ZelvaneAccessChainMode::require) throw ZelvaneAccessChainUnavailableException();
    fallbackStatus = error.statusCode();
  }
  // Runs outside the try block, so a failure of the second request is passed on unchanged and
  // there is never a third.
  if (fallbackStatus) {
    // Clearing the chain drops "access_chain" from the new body and also makes an access-chain
    // answer to it count as unrequested.
    chainInUse.reset();
    ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({200, 201}, stepUpAccessToken);
    Json body = challengeBody(metadata.clientInstallId, recoveryAuthorizationId, chainInUse);
    answer = co_await requests.postJson(path, body, bearerToken, options);
  }

  // 5. A self-authorized challenge of exactly this key, with its extended fields.
  ZelvaneDeviceAuthorizationChallenge challenge = ZelvaneDeviceAuthorizationChallenge::fromJson(answer);
  // Self-authorized means that the device and the authorizing device are both the bound key, at
  // the same generation. The two optional extended fields are mandatory here, and the candidate
  // key digest must be the one that stands for no candidate.
  const bool matches =
      challenge.userId() == userId && challenge.purpose() == ZelvaneDeviceAuthorizationPurpose::keyAuthority &&
      challenge.deviceId() == metadata.deviceId && challenge.clientInstallId() == metadata.clientInstallId &&
      challenge.generation() == metadata.generation && challenge.authorizingDeviceId() == metadata.deviceId &&
      challenge.authorizingDeviceGeneration() == metadata.generation &&
      challenge.candidatePublicKeySha256() == zelvaneEmptyCandidateKeySha256() && challenge.issuedAt().has_value() &&
      challenge.challengeNonceBase64Url().has_value();
  if (!matches) fail("Key Authority challenge does not match the active device key.");

  // 6. Step-up rules.
  const ZelvaneStepUpMode mode = challenge.stepUpMode();
  if (mode == ZelvaneStepUpMode::d5CurrentRestore) {
    fail("CURRENT restoration challenge did not preserve its selected authority.");
  }
  if (mode == ZelvaneStepUpMode::accessChain && !chainInUse) {
    fail("Key Authority challenge selected an access chain that was not requested.");
  }
  // Under "require" two modes are enough: the access chain itself or mfa-aal2. For example, an
  // e-mail code answer is refused here, while under "prefer" it would pass.
  if (chainInUse && chainInUse->mode == ZelvaneAccessChainMode::require && mode != ZelvaneStepUpMode::accessChain &&
      mode != ZelvaneStepUpMode::mfaAal2) {
    fail("Key Authority challenge did not satisfy the required access chain.");
  }
  if (mode == ZelvaneStepUpMode::accessChain && challenge.accessChainContract() != kZelvaneAccessChainContract) {
    fail("Key Authority access chain does not advertise the supported contract.");
  }
  co_return challenge;
}

}  // namespace

std::string_view wireValue(ZelvaneAccessChainMode mode) {
  return mode == ZelvaneAccessChainMode::prefer ? "prefer" : "require";
}

std::string_view wireValue(ZelvaneKeyAuthorityChainScope scope) {
  for (const auto& [member, wire] : kScopes) {
    if (member == scope) return wire;
  }
  return {};
}

Json ZelvaneKeyAuthorityAccessChain::toJson() const {
  Json out = Json::object();
  out["mode"] = wireValue(mode);
  out["scope"] = wireValue(scope);
  out["contract"] = kZelvaneAccessChainContract;
  return out;
}

// The checks run from the outside in: member names, digest shape, decoding, digest match, then
// JSON. The body is therefore parsed only after it is known to be the one the digest names.
ZelvaneZ7KeyAuthorityCanonicalRequest ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(const Json& object) {
  api::requireExactJsonKeys(object, {"body_base64url", "body_sha256"});
  // The body text may be empty here: an empty body is refused by the digest rule.
  const Json& bodyMember = object["body_base64url"];
  if (!bodyMember.is_string()) api::requiredString(object, "body_base64url");
  std::string bodyText = bodyMember.get<std::string>();
  std::string digest = api::requiredString(object, "body_sha256");
  // 32 bytes are 43 characters of unpadded base64url.
  requireCanonicalZelvaneBase64Url(digest, 32, "bodySha256");
  Bytes body = bodyText.empty() ? Bytes{} : api::decodeCanonicalBase64Url(bodyText, "body_base64url");
  // Emptiness is tested on its own because zero bytes also have a valid SHA-256, which the record
  // could carry correctly.
  if (body.empty() || zelvaneBodySha256Base64Url(body) != digest) fail(kDigestMismatch);
  // The parsed value is only a check and is dropped. The record keeps the received text and bytes,
  // so forwarding never depends on writing the JSON again.
  std::optional<Json> parsed = tryParseJson(textOf(body));
  if (!parsed || !parsed->is_object()) fail("Canonical Key Authority request body must be a JSON object.");
  return ZelvaneZ7KeyAuthorityCanonicalRequest(std::move(bodyText), std::move(digest), std::move(body));
}

// A plain function, not a coroutine: it fetches the request helper at once and passes it by value
// into the coroutine's frame.
QCoro::Task<ZelvaneDeviceAuthorizationChallenge> ZelvaneKeyAuthorityChallengeEndpoints::startKeyAuthorityChallenge(
    std::optional<ZelvaneKeyAuthorityAccessChain> accessChain, std::string bearerToken,
    std::optional<std::string> stepUpAccessToken, std::string userId,
    std::optional<std::string> recoveryAuthorizationId) const {
  return startKeyAuthorityChallengeRequest(apiRequests(), std::move(accessChain), std::move(bearerToken),
                                           std::move(stepUpAccessToken), std::move(userId),
                                           std::move(recoveryAuthorizationId));
}

}  // namespace zelvane
