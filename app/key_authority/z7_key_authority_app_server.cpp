#include "app/key_authority/z7_key_authority_app_server.h"

#include "app/api/zelvane_api_client.h"

namespace zelvane {

namespace {

class ApiClientAppServer final : public Z7KeyAuthorityAppServer {
 public:
  explicit ApiClientAppServer(std::shared_ptr<const ZelvaneApiClient> client) : client_(std::move(client)) {}

  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain> accessChain, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override {
    auto client = client_;
    co_return co_await client->startKeyAuthorityChallenge(std::move(accessChain), std::move(sessionToken),
                                                          std::move(stepUpAccessToken), std::move(userId));
  }
  QCoro::Task<std::string> signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge challenge,
                                                            std::string userId) override {
    auto client = client_;
    co_return co_await client->signDeviceAuthorizationChallenge(std::move(challenge), std::move(userId));
  }
  QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> authorizeZ7FactorLease(
      std::string authorizationSignature, std::string challengeId, std::string deviceEnrollmentMode,
      std::optional<DeviceEnrollmentTicket> deviceEnrollmentTicket, std::optional<std::string> emailOtp,
      std::string idempotencyKey, std::string operationId, std::optional<std::string> sealingKeySha256,
      std::optional<Json> sealingPublicJwk, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId) override {
    auto client = client_;
    co_return co_await client->authorizeZ7FactorLease(
        std::move(authorizationSignature), std::move(challengeId), std::move(deviceEnrollmentMode),
        std::move(deviceEnrollmentTicket), std::move(emailOtp), std::move(idempotencyKey), std::move(operationId),
        std::move(sealingKeySha256), std::move(sealingPublicJwk), std::move(sessionToken), std::move(stepUpAccessToken),
        std::move(userId));
  }
  QCoro::Task<ZelvaneZ7DeviceEnrollmentReadback> readZ7DeviceEnrollment(std::string idempotencyKey,
                                                                        std::string operationId,
                                                                        std::string sessionToken,
                                                                        std::string userId) override {
    auto client = client_;
    co_return co_await client->readZ7DeviceEnrollment(std::move(idempotencyKey), std::move(operationId),
                                                      std::move(sessionToken), std::move(userId));
  }
  QCoro::Task<void> acknowledgeZ7DeviceEnrollment(DeviceEnrollmentReceipt receipt, std::string sessionToken,
                                                  std::optional<std::string> stepUpAccessToken,
                                                  DeviceEnrollmentTicket ticket, std::string userId) override {
    auto client = client_;
    co_await client->acknowledgeZ7DeviceEnrollment(std::move(receipt), std::move(sessionToken),
                                                   std::move(stepUpAccessToken), std::move(ticket), std::move(userId));
  }
  QCoro::Task<ZelvaneZ7PreparedLifecycleContext> prepareZ7LifecycleContext(ZelvaneZ7LifecycleContextRequest request,
                                                                           std::string sessionToken,
                                                                           std::optional<std::string> stepUpAccessToken,
                                                                           std::string userId) override {
    auto client = client_;
    co_return co_await client->prepareZ7LifecycleContext(std::move(request), std::move(sessionToken),
                                                         std::move(stepUpAccessToken), std::move(userId));
  }
  QCoro::Task<ZelvaneZ7LifecycleIntentRegistration> registerZ7LifecycleIntent(
      ZelvaneZ7LifecycleIntentRequest request, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId) override {
    auto client = client_;
    co_return co_await client->registerZ7LifecycleIntent(std::move(request), std::move(sessionToken),
                                                         std::move(stepUpAccessToken), std::move(userId));
  }
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidateLifecycle(
      std::string operationId, ZelvaneZ7LifecycleReceiptEnvelope envelope, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::optional<std::string> terminalRetryContextChallengeId,
      std::string userId) override {
    auto client = client_;
    co_return co_await client->finalizeZ7CandidateLifecycle(
        std::move(operationId), std::move(envelope), std::move(sessionToken), std::move(stepUpAccessToken),
        std::move(terminalRetryContextChallengeId), std::move(userId));
  }

 private:
  std::shared_ptr<const ZelvaneApiClient> client_;
};

}  // namespace

std::shared_ptr<Z7KeyAuthorityAppServer> createZ7KeyAuthorityAppServer(std::shared_ptr<const ZelvaneApiClient> client) {
  return std::make_shared<ApiClientAppServer>(std::move(client));
}

}  // namespace zelvane
