// The app server of a check-in, as the Key Authority callbacks see it through
// their port, kept in step with the fake Key Authority: the prepare opens the
// operation for the Key Authority owner's current generations, a finalize
// is accepted only when the fake Key Authority holds what the receipt says,
// and the final readback exists only once the commit and every child were
// finalized (before that, as the server answers: 404 "heartbeat_not_found"
// for an operation it never prepared, 409 "Z7 heartbeat final readback is not
// committed" before the commit, 409 "Z7 heartbeat final child set is
// incomplete" after it). Each route can be made to fail for its next calls.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/async/scheduler.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "tests/support/key_authority/fake_key_authority.h"

namespace zelvane::test {

class FakeZ7HeartbeatAppServer final : public Z7KeyAuthorityAppServer {
 public:
  FakeZ7HeartbeatAppServer(FakeKeyAuthority& keyAuthority, std::string ownerId, const Clock& clock,
                           Scheduler& scheduler);

  enum class Route {
    challenge,
    prepare,
    intent,
    finalize,
    shareBFinalize,
    safetyHold,
    readback,
    adoption,
    adoptionFinalize,
    heartbeat
  };
  // The next call of the route waits `delay` (virtual time), then fails with
  // `failure` (or answers normally when none).
  void script(Route route, std::exception_ptr failure, Duration delay = Duration(0));
  // The next call of the route (prepare, finalize or Share B finalize) takes
  // effect on the server, then fails with `failure` (none: answers): the
  // answer was lost.
  void scriptAfterActing(Route route, std::exception_ptr failure);
  int calls(Route route) const;
  // Called as every call of a route arrives (`acted` false; a throw stops it
  // before the server does anything) and once the server acted on it
  // (`acted` true; a throw loses the answer).
  std::function<void(Route route, bool acted)> onCall;

  // Called on every prepare with the server's answer before it is returned.
  std::function<void(ZelvaneZ7PreparedHeartbeat&)> tamperPrepared;
  std::function<void(ZelvaneZ7HeartbeatFinalReadback&)> tamperReadback;
  std::function<void(ZelvaneZ7HeartbeatCommit&)> tamperCommit;
  std::function<void(ZelvaneZ7ReleaseHeadAdoption&)> tamperAdoption;
  std::string stepUpPolicy = "mfa-aal2";
  std::int64_t challengeSeconds = 300;

  // What the server holds.
  struct Operation {
    std::string idempotencyKey;
    std::int64_t expectedReleaseGeneration = 0;
    std::vector<ZelvaneZ7PreparedHeartbeatDeathShare> shares;
    std::string manifestSha256;
    bool committed = false;
    std::set<std::string> finalizedMaterials;
    bool held = false;
    std::optional<std::string> heldEvidence;
  };
  std::map<std::string, Operation> operations;
  std::vector<std::string> intents;        // "<action>:<operation>" in arrival order
  std::vector<std::string> sessionTokens;  // of every prepare, finalize and readback
  // The adoption the next authorization hands out: the body the server
  // authored and the binding's changes.
  std::function<void(Json& binding, Bytes& body)> tamperAdoptionAuthorization;

  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain> accessChain, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override;
  QCoro::Task<std::string> signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge challenge,
                                                            std::string userId) override;
  QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> authorizeZ7FactorLease(
      std::string, std::string, std::string, std::optional<DeviceEnrollmentTicket>, std::optional<std::string>,
      std::string, std::string, std::optional<std::string>, std::optional<Json>, std::string,
      std::optional<std::string>, std::string) override;
  QCoro::Task<ZelvaneZ7DeviceEnrollmentReadback> readZ7DeviceEnrollment(std::string, std::string, std::string,
                                                                        std::string) override;
  QCoro::Task<void> acknowledgeZ7DeviceEnrollment(DeviceEnrollmentReceipt, std::string, std::optional<std::string>,
                                                  DeviceEnrollmentTicket, std::string) override;
  QCoro::Task<ZelvaneZ7PreparedLifecycleContext> prepareZ7LifecycleContext(ZelvaneZ7LifecycleContextRequest,
                                                                           std::string, std::optional<std::string>,
                                                                           std::string) override;
  QCoro::Task<ZelvaneZ7LifecycleIntentRegistration> registerZ7LifecycleIntent(
      ZelvaneZ7LifecycleIntentRequest request, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId) override;
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidateLifecycle(std::string, ZelvaneZ7LifecycleReceiptEnvelope,
                                                                    std::string, std::optional<std::string>,
                                                                    std::optional<std::string>, std::string) override;

  QCoro::Task<ZelvaneZ7PreparedHeartbeat> prepareZ7Heartbeat(ZelvaneZ7PrepareHeartbeatRequest request,
                                                             std::string sessionToken,
                                                             std::optional<std::string> stepUpAccessToken,
                                                             std::string userId) override;
  QCoro::Task<ZelvaneZ7HeartbeatCommit> finalizeZ7Heartbeat(std::string operationId,
                                                            ZelvaneZ7LifecycleReceiptEnvelope receipt,
                                                            std::string sessionToken, std::string userId) override;
  QCoro::Task<ZelvaneZ7DeathShareCommit> finalizeZ7DeathShareB(std::string childOperationId, std::string materialId,
                                                               ZelvaneZ7LifecycleReceiptEnvelope receipt,
                                                               std::string sessionToken, std::string userId) override;
  QCoro::Task<ZelvaneZ7HeartbeatSafetyHold> putZ7HeartbeatOnSafetyHold(
      std::string evidenceSha256, std::string idempotencyKey, std::string operationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override;
  // The heartbeat state: the owner's release generation at the Key Authority.
  QCoro::Task<ZelvaneHeartbeatState> getUserHeartbeat(std::string sessionToken, std::string userId) override;
  QCoro::Task<ZelvaneZ7HeartbeatFinalReadback> getZ7HeartbeatFinalReadback(std::string operationId,
                                                                           std::string sessionToken,
                                                                           std::string userId) override;
  QCoro::Task<ZelvaneZ7ReleaseHeadAdoptionAuthorization> authorizeZ7ReleaseHeadAdoption(
      std::string authorizationSignature, std::string challengeId, std::optional<std::string> emailOtp,
      std::string idempotencyKey, std::string operationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override;
  QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> finalizeZ7ReleaseHeadAdoption(std::string authorizationChallengeId,
                                                                          Json keyAuthorityReceipt,
                                                                          std::string sessionToken,
                                                                          std::optional<std::string> stepUpAccessToken,
                                                                          std::string userId) override;

 private:
  QCoro::Task<void> enter(Route route);
  void leave(Route route);
  ZelvaneZ7LifecycleContext contextFor(const std::string& operationId, const std::string& idempotencyKey,
                                       std::int64_t releaseGeneration) const;

  FakeKeyAuthority& keyAuthority_;
  std::string ownerId_;
  const Clock& clock_;
  Scheduler& scheduler_;
  std::map<Route, std::deque<std::pair<std::exception_ptr, Duration>>> scripts_;
  std::map<Route, std::deque<std::exception_ptr>> afterActing_;
  std::map<Route, int> calls_;
  std::map<std::string, Json> adoptions_;  // by challenge id: the binding
};

}  // namespace zelvane::test
