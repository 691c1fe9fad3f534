// The server side of pairing a new installation through a device the owner
// already uses, on the fake app server beside the Z2 session routes: the
// "pair_device" challenge the authorizing device starts for a candidate key
// (with its device-bound session and a fresh step-up token while the
// account's Key Authority is current, with the step-up access token alone
// while the account still onboards) and the new device's registration with
// the candidate's and the authorizer's signatures and the e-mailed code.
//
// What it checks, as the real server does: the bearer (a live session with
// its proof, or an accepted hosted-auth access token) of the path's user, the
// purpose, the authorizing device being the session's device (or the user's
// registered one), the step-up header of a session start, the challenge
// known, of the user, unused and unexpired, both Ed25519 signatures over the
// challenge's transcript (the candidate key of the start and the authorizing
// device's key) and the code when the challenge asks for one. A registered
// device joins the user's devices of the Z2 session routes beside the
// authorizing one, so its session challenges, the reconciliation of a lost
// answer and its revocation are theirs.
//
// It also serves the Key Authority challenge a signed-in device takes for
// its Key Authority completion (POST .../key-authority/challenges with the
// session, its proof and the step-up header): a self-authorized
// "key_authority" challenge of the session's device.
//
// Every challenge and answer is written member by member from its own lines;
// transcripts through deviceChallengeTranscript.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/clock.h"
#include "app/core/json.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_z2_session_routes.h"

namespace zelvane {

class FakePairDeviceRoutes {
 public:
  // How the next registration ends once the server has made it.
  enum class Answer {
    delivered,  // 201 with the device (and its session when `issueSession`)
    dropped,    // the connection closes before the answer is complete
    refused,    // an HTTP error (503) after the device was registered
  };

  struct Start {
    std::string bearerKind;  // "session" or "access-token"
    std::string bearer;      // the "authorization" header
    std::optional<std::string> stepUpToken;
    Json body;
  };

  // Installs the routes on `server` (after the Z2 routes, which they take
  // over for these two paths); everything must outlive the routes.
  FakePairDeviceRoutes(FakeAppServer& server, FakeZ2SessionRoutes& sessions, const Clock& clock);

  // The code the server e-mails for a pairing that asks for one.
  std::string emailCode = "615204";
  bool emailCodeRequired = true;
  std::int64_t challengeLifetimeSeconds = 300;
  // Whether a registration answer carries the new device's first session.
  bool issueSession = true;
  Answer nextAnswer = Answer::delivered;
  // The account's Key Authority generation a session start's enrolment
  // ticket expects. A start with the device-bound session (a CURRENT
  // account) carries "ka_enrollment_context": the unsigned enrolment ticket
  // of the candidate request for the new device, bound to the challenge's
  // transcript, with its digest and signing input.
  std::int64_t keyAuthorityGeneration = 1;
  // Adds that context to a start with the access token too (which a real
  // server never does).
  bool enrollmentContextForAccessTokenStarts = false;
  // Called with each challenge object before it is answered (a test changes it).
  std::function<void(Json&)> editChallenge;
  // Called with each registration answer before it is sent (a test changes it).
  std::function<void(Json&)> editRegistration;

  // Every challenge start that reached the handler, in order.
  const std::vector<Start>& starts() const { return starts_; }
  // Registrations the server made, and refusals it answered ("<status> <error>").
  int registrations() const { return registrations_; }
  const std::vector<std::string>& refusals() const { return refusals_; }
  // The Key Authority challenges started: the "access_chain" member of each body.
  const std::vector<Json>& keyAuthorityStarts() const { return keyAuthorityStarts_; }
  // The last challenge answered.
  const Json& lastChallenge() const { return lastChallenge_; }

 private:
  struct Challenge {
    std::string userId;
    std::string deviceId;
    std::string candidateKey;
    std::string authorizerKey;
    std::string clientInstallId;
    bool emailCodeRequired = false;
    std::int64_t expiresAt = 0;
    std::string transcript;
    bool used = false;
  };

  void install();
  LoopbackHttpResponse start(const FakeAppServerRequest& request);
  LoopbackHttpResponse registration(const FakeAppServerRequest& request);
  LoopbackHttpResponse keyAuthorityStart(const FakeAppServerRequest& request);
  LoopbackHttpResponse refuse(int status, const std::string& error);
  Json enrollmentContext(const Json& challenge, const std::string& candidateRequestId, const std::string& candidateKey,
                         const std::string& authorizerInstallId, const std::string& authorizerKey) const;

  FakeAppServer& server_;
  FakeZ2SessionRoutes& sessions_;
  const Clock& clock_;
  std::map<std::string, Challenge> challenges_;
  std::vector<Start> starts_;
  std::vector<Json> keyAuthorityStarts_;
  std::vector<std::string> refusals_;
  Json lastChallenge_;
  int registrations_ = 0;
};

}  // namespace zelvane
