// Picks the release-protocol generation for every vault-release operation
// from the account's Key Authority runtime readback, refuses what the state
// does not allow, and settles the corner cases of an interrupted Z7
// onboarding before an initialization.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/auth/intents/z7_onboarding_restart_intent.h"
#include "app/core/errors.h"
#include "app/vault_crypto/release/vault_release_services.h"

namespace zelvane {

class ZelvaneApiClient;

// Tells the resolver which request is being routed; it treats passwordRekey and heartbeatRefresh
// alike.
enum class VaultReleaseOperation { initialization, passwordRekey, heartbeatRefresh };
// Gives "VaultReleaseOperation.<enumerator>", or an empty string for a value outside the
// enumerators.
std::string text(VaultReleaseOperation operation);

// Raised when the account state refuses an operation or changes between two stages of an
// initialization. message() returns the reason without the class prefix.
class VaultReleaseProtocolException : public ZelvaneException {
 public:
  // The base is initialized before the member, so the prefixed text is built before message is
  // moved from.
  explicit VaultReleaseProtocolException(std::string message)
      : ZelvaneException("VaultReleaseProtocolException: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The interrupted onboarding must be restarted from the beginning.
class Z7InterruptedOnboardingRestartRequiredException : public ZelvaneException {
 public:
  explicit Z7InterruptedOnboardingRestartRequiredException(bool startedOnAnotherDevice)
      : ZelvaneException(
            "Z7InterruptedOnboardingRestartRequiredException: the interrupted onboarding must be restarted."),
        startedOnAnotherDevice_(startedOnAnotherDevice) {}
  // False when the router raises this after a terminal cleanup.
  bool startedOnAnotherDevice() const { return startedOnAnotherDevice_; }

 private:
  bool startedOnAnotherDevice_;
};

// The protocol of an operation in the account state (the resolution table);
// VaultReleaseProtocolException for the refused states.
VaultReleaseKeyProtocol resolveVaultReleaseProtocol(const ZelvaneZ7RuntimeReadback& readback,
                                                    VaultReleaseOperation operation);

// Built only when the account and its onboarding are both in safety hold. The step-up token is
// trimmed and not empty.
struct Z7TerminalOnboardingCleanupRequest {
  std::string userId{};
  std::string sessionToken{};
  std::string stepUpAccessToken{};
  std::string operationId{};
  std::string candidateOwnerKeyId{};
  // Handed on so that the cleanup can check the session between its own steps; it may be empty.
  VaultReleaseRequireCurrentSession requireCurrentSession{};
  ZelvaneZ2EmailOtpResolverPtr emailOtpResolver{};
};
struct Z7OnboardingAbandonmentRequest {
  std::string userId{};
  std::string sessionToken{};
  std::string stepUpAccessToken{};
  // The whole active operation as the readback gave it, whereas the cleanup request carries only
  // its two ids.
  ZelvaneZ7ActiveOperation operation;
  VaultReleaseRequireCurrentSession requireCurrentSession{};
  ZelvaneZ2EmailOtpResolverPtr emailOtpResolver{};
};

// What the router calls. fromServices binds these to the services, and a test can supply its own.
// The first four must be set, since they are called without a test and an empty std::function
// throws std::bad_function_call.
struct VaultReleaseProtocolRouterParts {
  std::function<QCoro::Task<ZelvaneZ7RuntimeReadback>(std::string sessionToken, std::string userId)> readRuntime;
  std::function<QCoro::Task<VaultReleaseInitializationResult>(VaultReleaseInitializationRequest)> initialize;
  std::function<QCoro::Task<VaultReleasePasswordRekeyResult>(VaultReleasePasswordRekeyRequest)> rekey;
  std::function<QCoro::Task<VaultReleaseHeartbeatExecution>(VaultReleaseHeartbeatRequest)> heartbeat;
  std::function<QCoro::Task<void>(Z7TerminalOnboardingCleanupRequest)> terminalOnboardingCleanup;  // optional
  std::function<QCoro::Task<void>(Z7OnboardingAbandonmentRequest)> abandonOnboarding;              // optional
  // Shared, so that it can be armed outside the router; the router only consumes or clears it.
  std::shared_ptr<Z7OnboardingRestartIntent> restartIntent;                                        // optional
};

// Reads the runtime state anew for each operation and caches none of it. The coroutines use parts_
// after they resume, so the router has to stay alive until their tasks have finished.
class VaultReleaseProtocolRouter {
 public:
  explicit VaultReleaseProtocolRouter(VaultReleaseProtocolRouterParts parts) : parts_(std::move(parts)) {}

  // Over the API client and the services, which must outlive the router.
  static VaultReleaseProtocolRouter fromServices(
      const ZelvaneApiClient& client, VaultReleaseInitializationService& initialization,
      std::function<QCoro::Task<void>(Z7OnboardingAbandonmentRequest)> abandonOnboarding,
      VaultReleasePasswordRekeyService& rekey, VaultReleaseRefreshService& refresh,
      std::shared_ptr<Z7OnboardingRestartIntent> restartIntent,
      std::function<QCoro::Task<void>(Z7TerminalOnboardingCleanupRequest)> terminalOnboardingCleanup);

  // `request.keyProtocol` and the pending values are chosen here.
  QCoro::Task<VaultReleaseInitializationResult> initializeFromPassword(VaultReleaseInitializationRequest request);
  QCoro::Task<VaultReleasePasswordRekeyResult> rekeyFromPasswords(VaultReleasePasswordRekeyRequest request);
  QCoro::Task<VaultReleaseHeartbeatExecution> executeHeartbeat(VaultReleaseHeartbeatRequest request);

 private:
  // One attempt. A ZelvaneZ7ExpiredOnboardingCompleted that escapes it makes
  // initializeFromPassword check the owner and go on to initializeFresh.
  QCoro::Task<VaultReleaseInitializationResult> initializeOnce(VaultReleaseInitializationRequest request);
  // changedMessage becomes the error text when the second readback is not that of a fresh account.
  QCoro::Task<VaultReleaseInitializationResult> initializeFresh(VaultReleaseInitializationRequest request,
                                                                std::string stepUpAccessToken,
                                                                std::string changedMessage);
  // May spend the restart intent, so it is to be called once in an attempt and not used as a plain
  // query.
  bool isRestartable(const ZelvaneZ7RuntimeReadback& readback, const std::string& stepUp, const std::string& userId);

  VaultReleaseProtocolRouterParts parts_;
};

}  // namespace zelvane
