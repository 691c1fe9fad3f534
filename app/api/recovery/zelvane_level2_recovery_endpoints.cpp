#include "app/api/recovery/zelvane_level2_recovery_endpoints.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_bearer_token.h"
#include "app/api/client/zelvane_client_http_client.h"
#include "app/api/client/zelvane_endpoint_support.h"
#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// The POST of one capability stage: "authorization: Z7Level2 <capability>"
// and, for the auth stages, the recovery session's hosted-auth token. No
// session bearer and no proof. Only 200 is accepted.
QCoro::Task<Json> postJsonWithLevel2Authorization(ZelvaneApiRequests requests, std::string path, Json body,
                                                  std::string capability, std::string accept,
                                                  std::optional<std::string> hostedAuthToken) {
  const ZelvaneApiRequests::Services& services = requests.services();
  services.config.ensureConfigured();
  const std::string validCapability = validZelvaneBearerToken(capability, "Z7 Level 2 capability");
  HttpRequest request;
  request.method = "POST";
  const ZelvaneApiRequestTarget target = services.config.buildUri(path);
  request.url = target.origin;
  request.pathAndQuery = target.path;
  request.headers.emplace_back("accept", accept);
  request.headers.emplace_back("content-type", "application/json; charset=utf-8");
  request.headers.emplace_back("authorization", "Z7Level2 " + validCapability);
  if (hostedAuthToken) {
    request.headers.emplace_back(
        "x-supabase-authorization",
        "Bearer " + validZelvaneBearerToken(*hostedAuthToken, "Supabase recovery authorization"));
  }
  request.body = bytesOf(writeJson(body));
  std::shared_ptr<ZelvaneClientHttpClient> transport = services.transport;
  HttpResponse response = co_await transport->send(std::move(request));
  if (response.statusCode != 200) {
    if (auto freshKyc = zelvaneLevel2FreshKycRequiredApiError(response, path)) throw *freshKyc;
    throw ZelvaneApiException(response.statusCode, zelvaneApiErrorMessage(response), path);
  }
  co_return zelvaneApiJsonObject(zelvaneApiResponseText(response));
}

ZelvaneApiPublicPostOptions statusOptions(const std::optional<std::string>& stepUpBearer) {
  ZelvaneApiPublicPostOptions options;
  options.accept = std::string(kZelvaneLevel2CompletionAccept);
  options.expectedStatusCode = 200;
  options.supabaseStepUpBearer = stepUpBearer;
  return options;
}

}  // namespace

QCoro::Task<Z7Level2RecoveryBootstrap> ZelvaneLevel2RecoveryEndpoints::bootstrapLevel2Recovery(
    std::string resumeCapability) const {
  const ZelvaneApiRequests requests = apiRequests();
  Json answer = co_await postJsonWithLevel2Authorization(requests, "/v1/level2-recovery/bootstrap", Json::object(),
                                                         resumeCapability, std::string(kZelvaneLevel2CompletionAccept),
                                                         std::nullopt);
  co_return Z7Level2RecoveryBootstrap::fromJson(answer);
}

QCoro::Task<Z7Level2DeviceAuthorization> ZelvaneLevel2RecoveryEndpoints::authorizeLevel2RecoveryDevice(
    std::string deviceCapability, std::string challengeId, std::string clientType, std::string signature) const {
  const ZelvaneApiRequests requests = apiRequests();
  requireCanonicalZelvaneUuid(challengeId, "challengeId");
  requireCanonicalZelvaneBase64Url(signature, 64, "signature");
  const std::string type = api::requiredNonEmptyClientString(clientType, "clientType");
  Json body = Json::object();
  body["challenge_id"] = challengeId;
  body["candidate_signature"] = signature;
  body["label"] = kZelvaneLevel2RecoveryDeviceLabel;
  body["client_type"] = type;
  Json answer = co_await postJsonWithLevel2Authorization(requests, "/v1/level2-recovery/device", body, deviceCapability,
                                                         "application/json", std::nullopt);
  co_return Z7Level2DeviceAuthorization::fromJson(answer);
}

QCoro::Task<Z7Level2AuthCapability> ZelvaneLevel2RecoveryEndpoints::beginLevel2RecoveryAuth(
    std::string authCapability, std::string hostedAuthAccessToken) const {
  const ZelvaneApiRequests requests = apiRequests();
  Json answer = co_await postJsonWithLevel2Authorization(requests, "/v1/level2-recovery/auth/begin", Json::object(),
                                                         authCapability, "application/json", hostedAuthAccessToken);
  co_return Z7Level2AuthCapability::fromJson(answer);
}

QCoro::Task<Z7Level2AuthCompletion> ZelvaneLevel2RecoveryEndpoints::completeLevel2RecoveryAuth(
    std::string authCapability, std::string hostedAuthAccessToken) const {
  const ZelvaneApiRequests requests = apiRequests();
  Json answer = co_await postJsonWithLevel2Authorization(requests, "/v1/level2-recovery/auth/complete", Json::object(),
                                                         authCapability, "application/json", hostedAuthAccessToken);
  co_return Z7Level2AuthCompletion::fromJson(answer);
}

QCoro::Task<Z7Level2ResponseResumeChallenge> ZelvaneLevel2RecoveryEndpoints::startLevel2ResponseResumeChallenge(
    std::string authorizationId, std::optional<std::string> stepUpBearer, std::string consumedCapability,
    ZelvaneZ7Level2CapabilityPhase sourcePhase, std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  requireCanonicalZelvaneUuid(authorizationId, "authorizationId");
  requireCanonicalZelvaneUuid(userId, "userId");
  const std::string capability = validZelvaneBearerToken(consumedCapability, "Z7 Level 2 response-resume capability");
  const std::string capabilityDigest = zelvaneBodySha256Base64Url(bytesOf(capability));
  Json body = Json::object();
  body["authorization_id"] = authorizationId;
  body["user_id"] = userId;
  body["source_phase"] = wireValue(sourcePhase);
  body["source_capability_sha256"] = capabilityDigest;
  ZelvaneApiPublicPostOptions options = statusOptions(stepUpBearer);
  Json answer = co_await requests.postJsonPublic("/v1/level2-recovery/status/challenge", body, options);
  Z7Level2ResponseResumeChallenge challenge = Z7Level2ResponseResumeChallenge::fromJson(answer);
  if (challenge.authorizationId() != authorizationId || challenge.userId() != userId ||
      challenge.sourcePhase() != sourcePhase || challenge.sourceCapabilitySha256() != capabilityDigest) {
    throw FormatException("Z7 Level 2 response-resume challenge changed its source binding.");
  }
  co_return challenge;
}

QCoro::Task<Z7Level2ResponseResumeResult> ZelvaneLevel2RecoveryEndpoints::completeLevel2ResponseResume(
    std::string challengeId, std::optional<std::string> stepUpBearer, std::string signature) const {
  const ZelvaneApiRequests requests = apiRequests();
  requireCanonicalZelvaneUuid(challengeId, "challengeId");
  requireCanonicalZelvaneBase64Url(signature, 64, "signature");
  Json body = Json::object();
  body["challenge_id"] = challengeId;
  body["signature"] = signature;
  ZelvaneApiPublicPostOptions options = statusOptions(stepUpBearer);
  Json answer = co_await requests.postJsonPublic("/v1/level2-recovery/status", body, options);
  co_return Z7Level2ResponseResumeResult::fromJson(answer);
}

QCoro::Task<ZelvaneZ7Level2ReleasePreparation> ZelvaneLevel2RecoveryEndpoints::prepareZ7Level2OwnerKeyRelease(
    std::string authorizationId, std::string authorizationSignature, std::string challengeId, std::string sessionToken,
    std::optional<std::string> stepUpToken, Json targetSealingPublicJwk, std::string targetSigningPublicKey,
    std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(authorizationId, "authorizationId");
  requireCanonicalZelvaneUuid(challengeId, "challengeId");
  requireCanonicalZelvaneBase64Url(authorizationSignature, 64, "authorizationSignature");
  requireCanonicalZelvaneBase64Url(targetSigningPublicKey, 32, "targetSigningPublicKey");
  Json jwk = api::validatedZ7SealingPublicJwk(targetSealingPublicJwk);
  Json body = Json::object();
  body["authorization_id"] = authorizationId;
  body["challenge_id"] = challengeId;
  body["authorization_signature"] = authorizationSignature;
  body["email_otp"] = nullptr;
  body["target_signing_public_key"] = targetSigningPublicKey;
  body["target_sealing_public_jwk"] = jwk;
  const std::string path = zelvaneUserEndpointPath(userId) + "/key-authority/level2/release/prepare";
  ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({200, 201}, stepUpToken);
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  co_return ZelvaneZ7Level2ReleasePreparation::fromJson(answer, authorizationId);
}

QCoro::Task<ZelvaneZ7Level2OwnerKeyRelease> ZelvaneLevel2RecoveryEndpoints::finalizeZ7Level2OwnerKeyRelease(
    std::string authorizationId, Json keyAuthorityResponse, std::string sessionToken,
    std::optional<std::string> stepUpToken, std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(authorizationId, "authorizationId");
  Json body = Json::object();
  body["authorization_id"] = authorizationId;
  body["key_authority_response"] = keyAuthorityResponse;
  const std::string path = zelvaneUserEndpointPath(userId) + "/key-authority/level2/release/finalize";
  ZelvaneApiPostOptions options = zelvaneEndpointPostOptions({200}, stepUpToken);
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  co_return ZelvaneZ7Level2OwnerKeyRelease::fromJson(answer, authorizationId);
}

}  // namespace zelvane
