// The server side of the Z2 device-bound session, with state, on the fake app
// server: the initial registration of an installation key ("register_initial"
// challenge, then the device with its first session in the answer once the
// e-mailed code is given), signed session challenges and the session token,
// the continuation of a family for a local unlock, the activity rotation
// (same family, new token and lease) and the family's revocation. Once the
// user has an active device, a registration challenge from another
// installation is refused (403 "device_pairing_required"): a new
// installation joins by pairing, which adds a device beside the user's
// others (`addPairedDevice`). A registration or `registerDevice` replaces the
// user's devices (the level-2 recovery binds its new installation so). Every
// lookup of a session's device goes by the session's or the path's device
// id; revoking a device (DELETE .../devices/{device}) revokes its sessions.
//
// Everything it checks and answers it builds from its own lines: challenge
// transcripts through deviceChallengeTranscript, signatures verified with
// the keys the requests named, session objects written member by member.
// Times come from the server's clock, so a test on virtual time moves every
// expiry. A hold runs a test's action while the server has a request of one
// step in hand, before it answers: a sign-out during the issue, a peer
// rewriting the record during a continuation.
//
// A session challenge may name a recovery authorization (the level-2
// recovery asks for the new installation's first session so): the challenge
// then carries it, the completion must name the same one, and a completion
// that names one its challenge did not carry is refused (403
// "recovery_authorization_mismatch"). Whether the server knows the
// authorization is `acceptsRecoveryAuthorization`'s to say.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/clock.h"
#include "app/core/json.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

class FakeZ2SessionRoutes {
 public:
  enum class Step {
    registrationChallenge,  // POST /v1/users/{user}/devices/challenges
    registration,           // POST /v1/users/{user}/devices
    sessionChallenge,       // POST /v1/users/{user}/devices/{device}/session-challenges
    sessionToken,           // POST /v1/users/{user}/session-token
    activity,               // POST /v1/users/{user}/session-families/current/activity
    revocation,             // POST /v1/users/{user}/session-families/current/revoke
  };

  struct Device {
    std::string deviceId;
    std::string publicKey;  // unpadded base64url
    std::string clientInstallId;
    std::int64_t generation = 1;
    bool active = true;
  };

  // Installs the routes on `server`; both must outlive the routes.
  FakeZ2SessionRoutes(FakeAppServer& server, const Clock& clock);

  // The code the server e-mails for every challenge that asks for one.
  std::string emailCode = "482913";
  // Whether a session challenge (not a continuation) asks for the e-mailed code.
  bool sessionChallengeNeedsEmailCode = false;
  // The next registration is made but its answer is lost (503), as when the
  // connection drops after the server committed it.
  bool loseNextRegistrationAnswer = false;
  // Lifetime of every challenge, in seconds.
  std::int64_t challengeLifetimeSeconds = 300;
  // Whether a session challenge may name this recovery authorization for the
  // user's device (403 "recovery_authorization_invalid" when not); unset, any
  // canonical id is taken.
  std::function<bool(const std::string& userId, const std::string& deviceId, const std::string& authorizationId)>
      acceptsRecoveryAuthorization;

  // `action` runs once, the next time the server has a request of `step` in
  // hand and before it answers it.
  void holdOnce(Step step, std::function<void()> action);
  // Requests of the step that reached their handler.
  int count(Step step) const;

  // The user's latest registered or paired device, if any.
  const Device* deviceOf(const std::string& userId) const;
  // The user's device of that id, if any.
  const Device* deviceOf(const std::string& userId, const std::string& deviceId) const;
  // Every device of the user, oldest first.
  std::vector<Device> devicesOf(const std::string& userId) const;
  // Registers a device for `userId` without the flow (a device bound earlier);
  // like a registration, it replaces the user's devices and lists it on the
  // server (the ones before it listed inactive).
  void registerDevice(const std::string& userId, Device device);
  // Adds a device paired with the user's others, listed beside them.
  void addPairedDevice(const std::string& userId, Device device, const std::string& label);
  // Whether the device joined through pairing (it enrols with the Key
  // Authority through its ticket rather than being known from the start).
  bool isPaired(const std::string& deviceId) const { return paired_.contains(deviceId); }
  // A first session of the device (a pairing's registration answers with
  // one): the session object, its token counted among the issued ones.
  Json issueSession(const std::string& userId, const std::string& sessionId, const Device& device);
  // The bearer token the server holds now for a family (empty when none).
  std::string currentToken(const std::string& sessionId) const;
  // Every bearer token the routes handed out, in order.
  const std::vector<std::string>& issuedTokens() const { return issuedTokens_; }
  // The recovery authorization of every session the session-token step
  // issued, in order ("" for one issued without).
  const std::vector<std::string>& issuedRecoveryAuthorizations() const { return issuedRecoveryAuthorizations_; }

 private:
  struct Challenge {
    std::string userId;
    std::string purpose;
    std::string deviceId;
    std::string publicKey;  // the key that must sign it
    std::string clientInstallId;
    std::int64_t generation = 1;
    std::optional<std::string> continuedFamilyId;
    std::optional<std::string> recoveryAuthorizationId;
    bool emailCodeRequired = false;
    std::int64_t expiresAt = 0;  // seconds
    std::string transcript;
    bool used = false;
  };

  void install();
  void hold(Step step);
  // Adds the device to the user's list that GET .../devices answers; with
  // `replacing`, the ones listed before it become inactive.
  void listDevice(const std::string& userId, const Device& device, const std::string& label, bool replacing);
  Device* findDevice(const std::string& userId, const std::string& deviceId);
  Json challengeJson(const std::string& challengeId, const Challenge& challenge) const;
  // Keeps the challenge (expiring after the lifetime) and answers it with its transcript.
  LoopbackHttpResponse openChallenge(Challenge challenge);
  Json sessionJson(const std::string& userId, const std::string& sessionId, const Device& device);
  std::string newId();
  // The refusal of a completion, or none when the challenge and signature hold.
  std::optional<LoopbackHttpResponse> checkCompletion(const FakeAppServerRequest& request, const std::string& userId,
                                                      const std::string& signatureKey, Challenge*& challenge);

  FakeAppServer& server_;
  const Clock& clock_;
  std::map<Step, int> counts_;
  std::map<Step, std::function<void()>> holds_;
  std::map<std::string, std::vector<Device>> devices_;                // by user id, oldest first
  std::map<std::string, std::vector<std::string>> sessionsOfDevice_;  // session ids by device id
  std::set<std::string> paired_;                                      // device ids
  std::map<std::string, Challenge> challenges_;                       // by challenge id
  std::vector<std::string> issuedTokens_;
  std::vector<std::string> issuedRecoveryAuthorizations_;
};

}  // namespace zelvane
