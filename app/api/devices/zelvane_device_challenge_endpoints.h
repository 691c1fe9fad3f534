// Signatures an authorizing device gives over device authorization
// challenges with its active key: Key Authority and password re-key
// challenges (the device authorizes itself) and the authorization signature
// of a "pair_device" challenge for a new installation. Every check runs before
// the key store is asked to sign.
#pragma once

#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/api/client/zelvane_device_authorization_challenge.h"

namespace zelvane {

class ZelvaneDeviceChallengeEndpoints {
 public:
  // The unpadded base64url Ed25519 signature of the challenge's signing input
  // by the user's active key. The challenge must name the user and its
  // authorizing device id and generation must be the active key's device and
  // generation; else ZelvaneApiConfigurationException "Challenge authorizer
  // does not match the active device key.", before anything is signed.
  QCoro::Task<std::string> signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge challenge,
                                                            std::string userId) const;
  // The same for a "pair_device" challenge only; any other purpose fails with
  // ZelvaneApiConfigurationException "Pair-device signing requires a
  // pair_device challenge." without reading the key store.
  QCoro::Task<std::string> signPairDeviceAuthorization(ZelvaneDeviceAuthorizationChallenge challenge,
                                                       std::string userId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneDeviceChallengeEndpoints() = default;
};

// The signature by the active key of an authorizing device (used by the
// endpoint groups that sign on the device's own behalf).
QCoro::Task<std::string> signZelvaneChallengeAsAuthorizer(std::shared_ptr<DeviceSigningKeyStore> keyStore,
                                                          ZelvaneDeviceAuthorizationChallenge challenge,
                                                          std::string userId);

}  // namespace zelvane
