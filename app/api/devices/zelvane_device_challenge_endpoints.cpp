/*
 * Signs device authorization challenges with the user's stored key, once the challenge has been
 * matched against that key's metadata. Both members end in signZelvaneChallengeAsAuthorizer, and
 * the pair-device one tests the purpose before it. Arguments travel by value, so the coroutine
 * frames own them across suspensions.
 */
#include "app/api/devices/zelvane_device_challenge_endpoints.h"

#include "app/api/client/zelvane_api_exception.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {

QCoro::Task<std::string> signZelvaneChallengeAsAuthorizer(std::shared_ptr<DeviceSigningKeyStore> keyStore,
                                                          ZelvaneDeviceAuthorizationChallenge challenge,
                                                          std::string userId) {
  // Metadata is read before signing so the two sides can be compared: a challenge for generation 3
  // is refused when the stored key is at generation 4.
  std::optional<DeviceSigningKeyMetadata> metadata = co_await keyStore->readMetadata(userId);
  // An unbound key (no device, generation 0) can never be the authorizer.
  const bool matches = challenge.userId() == userId && metadata && metadata->deviceId &&
                       challenge.authorizingDeviceId() && challenge.authorizingDeviceGeneration() &&
                       *challenge.authorizingDeviceId() == *metadata->deviceId &&
                       *challenge.authorizingDeviceGeneration() == metadata->generation;
  if (!matches) throw ZelvaneApiConfigurationException("Challenge authorizer does not match the active device key.");
  co_return co_await keyStore->signActive(challenge.signingInput(), userId);
}

QCoro::Task<std::string> ZelvaneDeviceChallengeEndpoints::signDeviceAuthorizationChallenge(
    ZelvaneDeviceAuthorizationChallenge challenge, std::string userId) const {
  return signZelvaneChallengeAsAuthorizer(apiRequests().services().deviceSigningKeyStore, std::move(challenge),
                                          std::move(userId));
}

QCoro::Task<std::string> ZelvaneDeviceChallengeEndpoints::signPairDeviceAuthorization(
    ZelvaneDeviceAuthorizationChallenge challenge, std::string userId) const {
  // The shared pointer held in the frame keeps the store alive while the signing task is awaited.
  std::shared_ptr<DeviceSigningKeyStore> keyStore = apiRequests().services().deviceSigningKeyStore;
  if (challenge.purpose() != ZelvaneDeviceAuthorizationPurpose::pairDevice) {
    throw ZelvaneApiConfigurationException("Pair-device signing requires a pair_device challenge.");
  }
  co_return co_await signZelvaneChallengeAsAuthorizer(keyStore, std::move(challenge), std::move(userId));
}

}  // namespace zelvane
