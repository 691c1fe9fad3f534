// The app server's level-2 release routes for the owner-key saga's tests.
//
//   FakeZ7Level2Routes routes;                  // the binding below, Share A unset
//   routes.shareA = ...;                        // what the server registered
//   FakeZ7Level2ReleaseServer server(routes);   // a port answering the two calls
//
// Server rules:
//   prepare   the recover_owner_key_share body the Key Authority gets, written
//             member by member from this server's binding and the target
//             installation's two public keys (their digests computed here),
//             with a challenge it issues at `issuedAt` for ten minutes; the
//             preparation names the binding's operation and idempotency key
//             ("replayed" as set)
//   finalize  the release of the Key Authority answer the device hands in:
//             its sealed Share B, share reference and commitment as received,
//             the Share A this server holds, state OWNER_KEY_RELEASED; an
//             answer of another operation or parent is refused with
//             StateError "level-2 release refused: <reason>"
// Every call is recorded by name with what it was given; `tamper` may rewrite
// either answer before the client reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/json.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane::test {

struct FakeZ7Level2Routes {
  struct Binding {
    std::string ownerId = kKaOwnerId;
    std::string deviceId = kKaDeviceId;
    std::string clientInstallId = kKaInstallId;
    std::int64_t deviceGeneration = kKaDeviceGeneration;
    std::string operationId = kKaOperationId;
    std::string idempotencyKey = kKaIdempotencyKey;
    std::string recoveryAuthorizationId = "7a000000-0000-4000-8000-0000000000d1";
    std::string challengeId = "7a000000-0000-4000-8000-0000000000d2";
    std::int64_t authorityGeneration = 1;
    std::int64_t issuedAt = kKaStart;
  };
  // Share A as the server keeps it since its registration.
  struct ShareA {
    std::string materialFormat = "tlock-age-v1";
    std::string drandNetwork = "drand-quicknet";
    std::int64_t round = 0;
    std::string notBefore;  // RFC 3339 as the server writes it
    Bytes ciphertext;
    std::string commitmentSha256;
  };
  struct Call {
    std::string route;
    Json given;
  };

  Binding binding;
  ShareA shareA;
  bool preparationReplayed = false;
  bool releaseReplayed = false;
  std::vector<Call> calls;
  std::function<void(const std::string& route, Json&)> tamper;

  // The preparation's answer body.
  Json prepare(const std::string& authorizationId, const std::string& authorizationSignature,
               const std::string& challengeId, const Json& targetSealingPublicJwk,
               const std::string& targetSigningPublicKey);
  // The finalize's answer body.
  Json finalize(const std::string& authorizationId, const Json& keyAuthorityResponse);
  // The body the last preparation wrote for the Key Authority.
  Json lastKeyAuthorityBody;
};

// A port that answers the level-2 release calls from `routes` and refuses
// every other call as unused.
class FakeZ7Level2ReleaseServer : public UnusedZ7AppServer {
 public:
  explicit FakeZ7Level2ReleaseServer(FakeZ7Level2Routes& routes) : routes_(routes) {}

  QCoro::Task<ZelvaneZ7Level2ReleasePreparation> prepareZ7Level2OwnerKeyRelease(
      std::string authorizationId, std::string authorizationSignature, std::string challengeId,
      std::string sessionToken, std::optional<std::string> stepUpToken, Json targetSealingPublicJwk,
      std::string targetSigningPublicKey, std::string userId) override;
  QCoro::Task<ZelvaneZ7Level2OwnerKeyRelease> finalizeZ7Level2OwnerKeyRelease(std::string authorizationId,
                                                                              Json keyAuthorityResponse,
                                                                              std::string sessionToken,
                                                                              std::optional<std::string> stepUpToken,
                                                                              std::string userId) override;

 private:
  FakeZ7Level2Routes& routes_;
};

// The app server of one owner from the onboarding (generation 0 to 1) to a
// level-2 recovery (1 to 2), over the fake Key Authority of `h`:
//   reserve           the reserve_candidate body written from the request
//                     (purpose onboarding or level2-recovery, generations
//                     from the committed authority), challenge issued now
//   heartbeat         `heartbeatFrequencyDays`
//   recovery challenge the device challenge of a recovery authorization
//   candidatePrepared keeps the wrapper and the receipt payload
//   resume            404 for an operation it does not hold; the candidate
//                     part once the candidate was prepared
//   material          CURRENT as last committed (StateError before any)
//   release prepare/finalize  the level-2 routes above, "replayed" once the
//                     release of that recovery authorization was finalized
// When an operation reaches COMMITTED the server takes its candidate as
// CURRENT and its registered Share A (format DRAND_QUICKNET_V1) as the one a
// later release hands out, with the not-before instant of the round (quicknet genesis 1692803367,
// 3 s a round). Lifecycle steps of the level-2 operation get idempotency keys
// of their own (the base keys each step by state alone).
class FakeZ7Level2AppServer final : public ScriptedZ7CandidateServer {
 public:
  FakeZ7Level2AppServer(const KeyAuthorityHarness& h, FakeZ7Level2Routes& routes)
      : ScriptedZ7CandidateServer(h.fake), h_(h), routes_(routes) {}

  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startRecoveryAuthorizedKeyAuthorityChallenge(
      std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId,
      std::string recoveryAuthorizationId) override;
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> reserveZ7OwnerKeyOperation(ZelvaneZ7OwnerKeyOperationRequest request,
                                                                     std::string sessionToken,
                                                                     std::optional<std::string> stepUpAccessToken,
                                                                     std::string userId) override;
  QCoro::Task<ZelvaneHeartbeatState> getUserHeartbeat(std::string sessionToken, std::string userId) override;
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidatePrepared(ZelvaneZ7CandidatePreparedEnvelope envelope,
                                                                   std::string operationId, std::string sessionToken,
                                                                   std::string userId) override;
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getZ7OwnerKeyOperationResume(
      std::string operationId, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId, bool includeFinalAdvance) override;
  QCoro::Task<ZelvaneZ7PreparedLifecycleContext> prepareZ7LifecycleContext(ZelvaneZ7LifecycleContextRequest request,
                                                                           std::string sessionToken,
                                                                           std::optional<std::string> stepUpAccessToken,
                                                                           std::string userId) override;
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidateLifecycle(
      std::string operationId, ZelvaneZ7LifecycleReceiptEnvelope envelope, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::optional<std::string> emailOtp, std::string userId) override;
  QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgement> finalizeZ7OnboardingCommitAcknowledgement(
      std::string authorizationChallengeId, Json committedReceipt, Json receipt, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override;
  QCoro::Task<ZelvaneZ7Level2ReleasePreparation> prepareZ7Level2OwnerKeyRelease(
      std::string authorizationId, std::string authorizationSignature, std::string challengeId,
      std::string sessionToken, std::optional<std::string> stepUpToken, Json targetSealingPublicJwk,
      std::string targetSigningPublicKey, std::string userId) override;
  QCoro::Task<ZelvaneZ7Level2OwnerKeyRelease> finalizeZ7Level2OwnerKeyRelease(std::string authorizationId,
                                                                              Json keyAuthorityResponse,
                                                                              std::string sessionToken,
                                                                              std::optional<std::string> stepUpToken,
                                                                              std::string userId) override;

  std::int64_t heartbeatFrequencyDays = 15;
  // The reservation request, wrapper text and receipt payload of the
  // operation the server holds.
  Json reservation;
  std::string wrapperText;
  Json payload;
  // CURRENT of each committed generation, as the server answered it.
  std::map<std::int64_t, ZelvaneZ7CurrentOwnerKeyMaterial> committed;

 private:
  void takeCommitted();
  const KeyAuthorityHarness& h_;
  FakeZ7Level2Routes& routes_;
  // Recovery authorizations whose release was finalized.
  std::set<std::string> released_;
};

}  // namespace zelvane::test
