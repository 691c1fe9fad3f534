/*
 * Reads, writes and re-keys one user's vault-release materials, turning each server answer into a
 * VaultReleaseMaterials. Read and write are one request each. A re-key is a chain: fetch a
 * challenge, compare it with this device's key metadata, sign it, then post the new materials with
 * the signature. Signing happens once, before the e-mail code loop, so repeated attempts carry the
 * same challenge id and signature and differ only in the code.
 */
#include "app/api/packages/zelvane_release_materials_endpoints.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/api/devices/zelvane_device_challenge_endpoints.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// The re-key routes append to this path, so for user U the completion goes to
// /v1/users/U/vault-release-materials/password-rekey and the challenge request to the same path
// plus /challenges.
std::string materialsPath(const std::string& userId) {
  return "/v1/users/" + encodeZelvanePathSegment(userId, "userId") + "/vault-release-materials";
}

// The device is both the subject and the authorizer of its own re-key, so its id and generation
// are each compared twice. With local generation 2, a challenge naming generation 3 in either
// place is refused. The digest must be the one for an empty candidate key, since a re-key brings
// in no new device key. Expiry and the e-mail flag are not looked at here.
bool isOwnPasswordRekeyChallenge(const ZelvaneDeviceAuthorizationChallenge& challenge, const std::string& userId,
                                 const DeviceSigningKeyMetadata& metadata) {
  return challenge.userId() == userId && challenge.purpose() == ZelvaneDeviceAuthorizationPurpose::passwordRekey &&
         challenge.deviceId() == metadata.deviceId && challenge.clientInstallId() == metadata.clientInstallId &&
         challenge.generation() == metadata.generation && challenge.authorizingDeviceId() == metadata.deviceId &&
         challenge.authorizingDeviceGeneration() == metadata.generation &&
         challenge.candidatePublicKeySha256() == zelvaneEmptyCandidateKeySha256();
}

}  // namespace

QCoro::Task<VaultReleaseMaterials> ZelvaneReleaseMaterialsEndpoints::getVaultReleaseMaterials(
    std::string sessionToken, std::string userId) const {
  // A copy in the coroutine frame, so the reference returned by apiRequests() is not held across a
  // suspension.
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = materialsPath(userId);
  Json answer = co_await requests.getJson(path, sessionToken);
  co_return VaultReleaseMaterials::fromJson(answer);
}

// Four string parameters stand side by side, so swapped arguments still compile; check the order
// at each call.
QCoro::Task<VaultReleaseMaterials> ZelvaneReleaseMaterialsEndpoints::upsertVaultReleaseMaterials(
    std::string drandNetwork, Json passwordKdfParams, std::string passwordKdfSaltB64,
    std::string passwordWrappedVaultKey, std::string sessionToken, std::string timeLockCiphertext,
    std::int64_t timeLockRound, std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  VaultReleaseMaterialsPayload payload;
  // The payload takes over these values. sessionToken and userId stay unmoved because the path and
  // the request below still need them.
  payload.passwordWrappedVaultKey = std::move(passwordWrappedVaultKey);
  payload.passwordKdfSaltB64 = std::move(passwordKdfSaltB64);
  payload.passwordKdfParams = std::move(passwordKdfParams);
  payload.timeLockCiphertext = std::move(timeLockCiphertext);
  payload.timeLockRound = timeLockRound;
  payload.drandNetwork = std::move(drandNetwork);
  const std::string path = materialsPath(userId);
  Json answer = co_await requests.putJson(path, payload.toJson(), sessionToken);
  co_return VaultReleaseMaterials::fromJson(answer);
}

QCoro::Task<VaultReleaseMaterials> ZelvaneReleaseMaterialsEndpoints::rekeyVaultReleaseMaterialsWithPasswordStepUp(
    std::string currentSessionToken, std::string stepUpAccessToken, std::string userId,
    VaultReleaseMaterialsPayload vaultReleaseMaterials, ZelvaneEmailOtpResolver emailOtpResolver) const {
  const ZelvaneApiRequests requests = apiRequests();
  // A mismatched challenge throws here, before the signing step, so the device key does not sign
  // it.
  ZelvaneDeviceAuthorizationChallenge challenge =
      co_await startPasswordRekeyChallenge(currentSessionToken, stepUpAccessToken, userId);
  std::shared_ptr<DeviceSigningKeyStore> keyStore = requests.services().deviceSigningKeyStore;
  // The signature covers the challenge and not the e-mail code, which is why one signature serves
  // each attempt.
  const std::string signature = co_await signZelvaneChallengeAsAuthorizer(keyStore, challenge, userId);
  // A plain function that starts a coroutine with copies of every value, so
  // that nothing the completion uses lives in the lambda.
  auto complete = [requests, challenge, currentSessionToken, signature, stepUpAccessToken, userId,
                   vaultReleaseMaterials](std::optional<std::string> emailOtp) {
    // The captures are const in this lambda, so each call copies them and leaves them whole for
    // the next attempt. Only emailOtp, which is new on each call, is moved.
    return completePasswordRekeyChallenge(requests, challenge, std::move(emailOtp), currentSessionToken, signature,
                                          stepUpAccessToken, userId, vaultReleaseMaterials);
  };
  std::function<QCoro::Task<VaultReleaseMaterials>(std::optional<std::string>)> completion = complete;
  const std::string missingCode = "Password re-key requires the current email confirmation code.";
  co_return co_await completeChallengeWithEmailOtpRetry<VaultReleaseMaterials>(requests, challenge, completion,
                                                                               emailOtpResolver, missingCode);
}

QCoro::Task<ZelvaneDeviceAuthorizationChallenge> ZelvaneReleaseMaterialsEndpoints::startPasswordRekeyChallenge(
    std::string currentSessionToken, std::string stepUpAccessToken, std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  // Comes before the key lookup and the request, so a malformed id fails with nothing sent.
  requireCanonicalZelvaneUuid(userId, "userId");
  // One snapshot serves both the request body and the check of the answer, so the two cannot
  // disagree if the stored key changes while the request is under way.
  const DeviceSigningKeyMetadata metadata = co_await requests.requiredBoundSessionMetadata(userId);
  Json body = Json::object();
  body["client_install_id"] = metadata.clientInstallId;
  ZelvaneApiPostOptions options;
  options.expectedStatusCodes = std::vector<int>{200, 201};
  options.supabaseStepUpAccessToken = stepUpAccessToken;
  const std::string path = materialsPath(userId) + "/password-rekey/challenges";
  Json answer = co_await requests.postJson(path, body, currentSessionToken, options);
  // Decoding has checks of its own and can throw first, for example when the authorizing
  // generation differs from the device's; the caller then sees that error instead of the one
  // below.
  ZelvaneDeviceAuthorizationChallenge challenge = ZelvaneDeviceAuthorizationChallenge::fromJson(answer);
  if (!isOwnPasswordRekeyChallenge(challenge, userId, metadata)) {
    throw FormatException("Password re-key challenge does not match the active device key.");
  }
  co_return challenge;
}

QCoro::Task<VaultReleaseMaterials> ZelvaneReleaseMaterialsEndpoints::completePasswordRekeyChallenge(
    ZelvaneApiRequests requests, ZelvaneDeviceAuthorizationChallenge challenge, std::optional<std::string> emailOtp,
    std::string currentSessionToken, std::string authorizationSignature, std::string stepUpAccessToken,
    std::string userId, VaultReleaseMaterialsPayload materials) {
  // Runs before the body is built, so a malformed code throws without using up a request: " 123456
  // " becomes "123456", while "12345" throws. Without a code, email_otp is left out of the body
  // altogether.
  const std::optional<std::string> code = normalizeZelvaneEmailCode(emailOtp);
  Json body = materials.toJson();
  body["challenge_id"] = challenge.challengeId();
  body["authorization_signature"] = authorizationSignature;
  if (code) body["email_otp"] = *code;
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 200;
  options.supabaseStepUpAccessToken = stepUpAccessToken;
  const std::string path = materialsPath(userId) + "/password-rekey";
  Json answer = co_await requests.postJson(path, body, currentSessionToken, options);
  co_return VaultReleaseMaterials::fromJson(answer);
}

}  // namespace zelvane
