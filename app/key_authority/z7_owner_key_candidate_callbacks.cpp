// The callbacks' owner-key candidate operations: the installation key, the
// server operation readback, the device authorization and reservation of an
// owner-key operation, and the report of the CANDIDATE_PREPARED receipt.
#include <exception>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/base64.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/key_authority/z7_key_authority_challenge_signature.h"

namespace zelvane {

QCoro::Task<KeyAuthorityInstallationKey> Z7KeyAuthorityCallbacks::resolveInstallationKey() const {
  auto self = shared_from_this();
  if (!options_.installationKeyResolver) throw ZelvaneApiConfigurationException("Z7 installation key is unavailable.");
  co_return co_await options_.installationKeyResolver();
}

QCoro::Task<ZelvaneZ7OwnerKeyOperation> Z7KeyAuthorityCallbacks::readOperation(std::string operationId,
                                                                               std::string sessionToken,
                                                                               std::string userId) const {
  auto server = appServer_;
  co_return co_await server->getZ7OwnerKeyOperation(std::move(operationId), std::move(sessionToken), std::move(userId));
}

QCoro::Task<Z7OwnerKeyOperationAuthorization> Z7KeyAuthorityCallbacks::authorizeOwnerKeyOperation(
    std::optional<std::string> recoveryAuthorizationId, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId,
    std::optional<ZelvaneAccessChainMode> accessChainMode, ZelvaneEmailOtpResolver emailOtpResolver) const {
  auto self = shared_from_this();
  auto server = appServer_;
  const ZelvaneAuthFlowObservationPtr observation = currentZelvaneAuthFlowObservation();
  // A recovery authorization replaces the access chain.
  std::optional<ZelvaneDeviceAuthorizationChallenge> started;
  if (recoveryAuthorizationId) {
    started.emplace(co_await server->startRecoveryAuthorizedKeyAuthorityChallenge(sessionToken, stepUpAccessToken,
                                                                                  userId, *recoveryAuthorizationId));
  } else {
    const std::optional<ZelvaneKeyAuthorityAccessChain> chain =
        z7AccessChain(accessChainMode, ZelvaneKeyAuthorityChainScope::onboardingReserve);
    started.emplace(co_await server->startKeyAuthorityChallenge(chain, sessionToken, stepUpAccessToken, userId));
  }
  const ZelvaneDeviceAuthorizationChallenge challenge = *started;

  const std::string signature = co_await signZ7KeyAuthorityChallenge(server, observation, challenge, userId);

  std::optional<std::string> code;
  if (challenge.emailConfirmationRequired()) {
    emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::start, ZelvaneAuthFlowStage::emailResolver);
    if (emailOtpResolver) {
      std::optional<std::string> answered = co_await emailOtpResolver(challenge);
      if (answered) code = trimZelvaneText(*answered);
    }
    const bool supplied = code && !code->empty();
    emitZelvaneAuthFlowDiagnostic(observation,
                                  supplied ? ZelvaneAuthFlowOutcome::supplied : ZelvaneAuthFlowOutcome::cancelled,
                                  ZelvaneAuthFlowStage::emailResolver);
    if (!supplied) throw ZelvaneApiConfigurationException(kZ7OwnerKeyEmailCodeRequired);
  }
  Z7OwnerKeyOperationAuthorization authorization{challenge, signature, code};
  co_return authorization;
}

QCoro::Task<ZelvaneZ7OwnerKeyOperation> Z7KeyAuthorityCallbacks::reserveOperation(
    ZelvaneDeviceAuthorizationChallenge challenge, ZelvaneEmailOtpResolver emailOtpResolver,
    ZelvaneZ7OwnerKeyOperationRequest request, Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) const {
  auto self = shared_from_this();
  auto server = appServer_;
  if (challenge.challengeId() != request.challengeId()) {
    throw ArgumentError("challenge", "Z7 owner-key email challenge does not match the reservation request.");
  }
  if (!challenge.emailConfirmationRequired() || !emailOtpResolver) {
    co_return co_await server->reserveZ7OwnerKeyOperation(std::move(request), std::move(sessionToken),
                                                          std::move(stepUpAccessToken), std::move(userId));
  }
  std::function<QCoro::Task<ZelvaneZ7OwnerKeyOperation>(std::optional<std::string>)> post =
      [server, request, sessionToken, stepUpAccessToken, userId](std::optional<std::string> code) {
        return server->reserveZ7OwnerKeyOperation(request.withEmailOtp(std::move(code)), sessionToken,
                                                  stepUpAccessToken, userId);
      };
  Z7EmailStepUpResult<ZelvaneZ7OwnerKeyOperation> stepUp =
      co_await postWithZ7KeyAuthorityEmailOtp<ZelvaneZ7OwnerKeyOperation>(
          challenge, emailOtpResolver, request.emailOtp(), kZ7OwnerKeyEmailCodeRequired, post, requireCurrentSession,
          clock_);
  ZelvaneZ7OwnerKeyOperation operation = std::move(stepUp.result);
  co_return operation;
}

QCoro::Task<ZelvaneZ7SagaTransition> Z7KeyAuthorityCallbacks::finalizeCandidatePrepared(
    std::string encodedOwnerKeyWrapper, KeyAuthorityOperationReceipt receipt, std::string sessionToken,
    std::string userId) const {
  auto server = appServer_;
  const auto* data = reinterpret_cast<const std::uint8_t*>(encodedOwnerKeyWrapper.data());
  ZelvaneZ7CandidatePreparedEnvelope envelope(base64UrlEncodeUnpadded(ByteView(data, encodedOwnerKeyWrapper.size())),
                                              receipt.payload.toJson(), receipt.payloadSha256, receipt.signature,
                                              receipt.signingKeyVersion);
  co_return co_await server->finalizeZ7CandidatePrepared(std::move(envelope), receipt.operationId,
                                                         std::move(sessionToken), std::move(userId));
}

}  // namespace zelvane
