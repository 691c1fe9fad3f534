/*
 * Reads the account's runtime state before an operation, turns it into a key protocol or an
 * exception, and forwards the request to the matching callable in parts_. Rekey and heartbeat are
 * just that sequence. Initialization starts with initializeOnce, which can also abandon an
 * interrupted onboarding, clean up a held one or resume a pending one. initializeFresh is the
 * second stage after an abandonment or an expired-onboarding completion, and reads the state again
 * before it forwards anything. Between calls the router itself keeps only parts_, whose shared
 * restart intent is consumed or cleared along the way.
 */
#include "app/vault_crypto/release/vault_release_protocol_router.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/api/onboarding/zelvane_z7_expired_onboarding_completion.h"
#include "app/api/zelvane_api_client.h"

namespace zelvane {

namespace {

// An empty callback is skipped, so the session check is optional. Whatever the callback throws
// ends the attempt before its next step.
void guard(const VaultReleaseRequireCurrentSession& requireCurrentSession) {
  if (requireCurrentSession) requireCurrentSession();
}

// Asks for more than the account state: onboardingRequired with generation 1, a leftover operation
// or legacy material is not fresh.
bool isFreshAccount(const ZelvaneZ7RuntimeReadback& readback) {
  return readback.runtimeState == ZelvaneZ7RuntimeState::ready && readback.protocolReady &&
         readback.accountState == ZelvaneZ7AccountState::onboardingRequired && !readback.activeOperation.has_value() &&
         readback.currentGeneration == 0 && !readback.currentOwnerKeyId.has_value() &&
         !readback.legacyCryptoMaterialPresent && !readback.legacyReleaseMaterialPresent;
}

}  // namespace

std::string text(VaultReleaseOperation operation) {
  switch (operation) {
    case VaultReleaseOperation::initialization:
      return "VaultReleaseOperation.initialization";
    case VaultReleaseOperation::passwordRekey:
      return "VaultReleaseOperation.passwordRekey";
    case VaultReleaseOperation::heartbeatRefresh:
      return "VaultReleaseOperation.heartbeatRefresh";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "";
}

// The operation matters only in onboardingRequired, and the legacy flag only in preCutover. For
// example, onboardingRequired gives z7 to an initialization and throws for a heartbeat.
// operationPending is refused even for an initialization, so initializeOnce has to pick out a
// resumable onboarding before it calls this.
VaultReleaseKeyProtocol resolveVaultReleaseProtocol(const ZelvaneZ7RuntimeReadback& readback,
                                                    VaultReleaseOperation operation) {
  switch (readback.accountState) {
    case ZelvaneZ7AccountState::preCutover:
      if (readback.legacyReleaseMaterialPresent) return VaultReleaseKeyProtocol::legacyPreCutover;
      throw VaultReleaseProtocolException("Vault release materials are unavailable before Z7 onboarding.");
    case ZelvaneZ7AccountState::onboardingRequired:
      if (operation == VaultReleaseOperation::initialization) return VaultReleaseKeyProtocol::z7;
      throw VaultReleaseProtocolException("Z7 owner-key onboarding must complete before this operation.");
    case ZelvaneZ7AccountState::legacyCutoverRequired:
      throw VaultReleaseProtocolException("Legacy owner-key cutover requires current owner-key proof.");
    case ZelvaneZ7AccountState::operationPending:
      throw VaultReleaseProtocolException("An Z7 owner-key operation is pending reconciliation.");
    case ZelvaneZ7AccountState::current:
      return VaultReleaseKeyProtocol::z7;
    case ZelvaneZ7AccountState::safetyHold:
      throw VaultReleaseProtocolException("Z7 owner-key operations are unavailable while safety hold is active.");
  }
  throw VaultReleaseProtocolException("Vault release materials are unavailable before Z7 onboarding.");
}

VaultReleaseProtocolRouter VaultReleaseProtocolRouter::fromServices(
    const ZelvaneApiClient& client, VaultReleaseInitializationService& initialization,
    std::function<QCoro::Task<void>(Z7OnboardingAbandonmentRequest)> abandonOnboarding,
    VaultReleasePasswordRekeyService& rekey, VaultReleaseRefreshService& refresh,
    std::shared_ptr<Z7OnboardingRestartIntent> restartIntent,
    std::function<QCoro::Task<void>(Z7TerminalOnboardingCleanupRequest)> terminalOnboardingCleanup) {
  const ZelvaneApiClient* api = &client;
  VaultReleaseProtocolRouterParts parts;
  parts.readRuntime = [api](std::string token, std::string user) { return api->getZ7RuntimeReadback(token, user); };
  parts.initialize = [&initialization](VaultReleaseInitializationRequest request) {
    return initialization.initializeFromPassword(std::move(request));
  };
  parts.rekey = [&rekey](VaultReleasePasswordRekeyRequest request) {
    return rekey.rekeyFromPasswords(std::move(request));
  };
  parts.heartbeat = [&refresh](VaultReleaseHeartbeatRequest request) {
    return refresh.executeHeartbeat(std::move(request));
  };
  // These three may be empty. initializeOnce and isRestartable test them before use and then
  // refuse or pass over the branch that needs them.
  parts.terminalOnboardingCleanup = std::move(terminalOnboardingCleanup);
  parts.abandonOnboarding = std::move(abandonOnboarding);
  parts.restartIntent = std::move(restartIntent);
  return VaultReleaseProtocolRouter(std::move(parts));
}

QCoro::Task<VaultReleasePasswordRekeyResult> VaultReleaseProtocolRouter::rekeyFromPasswords(
    VaultReleasePasswordRekeyRequest request) {
  const ZelvaneZ7RuntimeReadback readback = co_await parts_.readRuntime(request.currentSessionToken, request.userId);
  // Overwrites any protocol the caller has set. A refused state throws here, so the rekey callable
  // is not reached.
  request.keyProtocol = resolveVaultReleaseProtocol(readback, VaultReleaseOperation::passwordRekey);
  co_return co_await parts_.rekey(std::move(request));
}

QCoro::Task<VaultReleaseHeartbeatExecution> VaultReleaseProtocolRouter::executeHeartbeat(
    VaultReleaseHeartbeatRequest request) {
  const ZelvaneZ7RuntimeReadback readback = co_await parts_.readRuntime(request.sessionToken, request.userId);
  // Two states lead on from here: current, and preCutover with legacy release material. The others
  // throw before the heartbeat callable runs.
  request.keyProtocol = resolveVaultReleaseProtocol(readback, VaultReleaseOperation::heartbeatRefresh);
  co_return co_await parts_.heartbeat(std::move(request));
}

// Decides whether an interrupted onboarding may be abandoned, and has a side effect: the last step
// consumes the restart intent. It stays last so that the intent is spent only when the other
// conditions hold; an earlier return leaves it as it was.
bool VaultReleaseProtocolRouter::isRestartable(const ZelvaneZ7RuntimeReadback& readback, const std::string& stepUp,
                                               const std::string& userId) {
  if (!parts_.restartIntent || !parts_.abandonOnboarding || !readback.activeOperation.has_value() || stepUp.empty()) {
    return false;
  }
  const ZelvaneZ7ActiveOperation& operation = *readback.activeOperation;
  if (operation.purpose != ZelvaneZ7OwnerKeyOperationPurpose::onboarding ||
      operation.state == ZelvaneZ7OwnerKeyOperationState::committed) {
    return false;
  }
  if (readback.accountState != ZelvaneZ7AccountState::operationPending &&
      readback.accountState != ZelvaneZ7AccountState::safetyHold) {
    return false;
  }
  // Accepts generation 0 without a key, or generation 1 whose key is this operation's own
  // candidate. Generation 1 under another key, or without one, fails both halves, as does
  // generation 2.
  const bool onlyOnboardingGeneration =
      (readback.currentGeneration == 0 && !readback.currentOwnerKeyId.has_value()) ||
      (readback.currentGeneration == 1 && readback.currentOwnerKeyId == operation.candidateOwnerKeyId);
  if (!onlyOnboardingGeneration) return false;
  return parts_.restartIntent->consume(userId);
}

// Requires a readback of an untouched account and otherwise throws with changedMessage, which
// tells the failures of its two callers apart.
QCoro::Task<VaultReleaseInitializationResult> VaultReleaseProtocolRouter::initializeFresh(
    VaultReleaseInitializationRequest request, std::string stepUpAccessToken, std::string changedMessage) {
  guard(request.requireCurrentSession);
  const ZelvaneZ7RuntimeReadback readback = co_await parts_.readRuntime(request.sessionToken, request.userId);
  // Checked again because the session may have changed while the readback was awaited.
  guard(request.requireCurrentSession);
  if (!isFreshAccount(readback)) throw VaultReleaseProtocolException(changedMessage);
  request.keyProtocol = VaultReleaseKeyProtocol::z7;
  request.stepUpAccessToken = std::move(stepUpAccessToken);
  // Clears what the caller's request may still carry, so that the service is asked neither to
  // reconcile a current key nor to resume the former operation.
  request.reconcileCurrentZ7 = false;
  request.pendingOnboardingOperationId.reset();
  request.pendingOnboardingCandidateOwnerKeyId.reset();
  co_return co_await parts_.initialize(std::move(request));
}

QCoro::Task<VaultReleaseInitializationResult> VaultReleaseProtocolRouter::initializeOnce(
    VaultReleaseInitializationRequest request) {
  guard(request.requireCurrentSession);
  const ZelvaneZ7RuntimeReadback readback = co_await parts_.readRuntime(request.sessionToken, request.userId);
  // No onboarding is under way in this state, so an armed intent is dropped. Left armed, it could
  // make a later attempt abandon the onboarding that this one is about to start.
  if (readback.accountState == ZelvaneZ7AccountState::onboardingRequired && parts_.restartIntent) {
    parts_.restartIntent->clear();
  }
  // The trimmed copy decides whether there is a step-up token and goes to the abandonment, the
  // cleanup and the fresh start. The request keeps its own text, so the ordinary path passes "
  // step-up " on with its spaces.
  const std::string stepUp = trimZelvaneText(request.stepUpAccessToken.value_or(""));
  if (isRestartable(readback, stepUp, request.userId)) {
    // Filled with copies, since initializeFresh still needs the whole request afterwards.
    Z7OnboardingAbandonmentRequest abandonment{.userId = request.userId,
                                               .sessionToken = request.sessionToken,
                                               .stepUpAccessToken = stepUp,
                                               .operation = *readback.activeOperation,
                                               .requireCurrentSession = request.requireCurrentSession,
                                               .emailOtpResolver = request.emailOtpResolver};
    co_await parts_.abandonOnboarding(std::move(abandonment));
    co_return co_await initializeFresh(std::move(request), stepUp, "Abandoned Z7 onboarding runtime readback changed.");
  }
  const std::optional<ZelvaneZ7ActiveOperation>& active = readback.activeOperation;
  const bool onboarding = active.has_value() && active->purpose == ZelvaneZ7OwnerKeyOperationPurpose::onboarding;
  // Both the account and its onboarding must be held. A held account whose operation is in another
  // state goes on to the resolver, which refuses it.
  if (readback.accountState == ZelvaneZ7AccountState::safetyHold && onboarding &&
      active->state == ZelvaneZ7OwnerKeyOperationState::safetyHold) {
    if (!parts_.terminalOnboardingCleanup || stepUp.empty()) {
      throw VaultReleaseProtocolException("Terminal Z7 onboarding cleanup requires the exact AAL2 and Z2 sessions.");
    }
    Z7TerminalOnboardingCleanupRequest cleanup{.userId = request.userId,
                                               .sessionToken = request.sessionToken,
                                               .stepUpAccessToken = stepUp,
                                               .operationId = active->operationId,
                                               .candidateOwnerKeyId = active->candidateOwnerKeyId,
                                               .requireCurrentSession = request.requireCurrentSession,
                                               .emailOtpResolver = request.emailOtpResolver};
    co_await parts_.terminalOnboardingCleanup(std::move(cleanup));
    guard(request.requireCurrentSession);
    // A successful cleanup still ends in an exception: nothing is initialized here, and the caller
    // has to begin again. initializeFromPassword does not catch this type.
    throw Z7InterruptedOnboardingRestartRequiredException(false);
  }
  // Resumes a pending onboarding by passing on its two ids. The resolver is bypassed because it
  // refuses operationPending; a pending password rekey takes the other branch and is refused
  // there.
  if (readback.accountState == ZelvaneZ7AccountState::operationPending && onboarding &&
      active->state != ZelvaneZ7OwnerKeyOperationState::safetyHold) {
    request.pendingOnboardingOperationId = active->operationId;
    request.pendingOnboardingCandidateOwnerKeyId = active->candidateOwnerKeyId;
    request.keyProtocol = VaultReleaseKeyProtocol::z7;
  } else {
    // Drops ids the caller may have supplied, so that only the readback can name an operation to
    // resume.
    request.pendingOnboardingOperationId.reset();
    request.pendingOnboardingCandidateOwnerKeyId.reset();
    request.keyProtocol = resolveVaultReleaseProtocol(readback, VaultReleaseOperation::initialization);
  }
  guard(request.requireCurrentSession);
  request.reconcileCurrentZ7 = readback.accountState == ZelvaneZ7AccountState::current;
  co_return co_await parts_.initialize(std::move(request));
}

QCoro::Task<VaultReleaseInitializationResult> VaultReleaseProtocolRouter::initializeFromPassword(
    VaultReleaseInitializationRequest request) {
  std::optional<VaultReleaseInitializationResult> result;
  std::optional<ZelvaneZ7ExpiredOnboardingCompletion> completed;
  try {
    // Passes a copy, because the fresh start below needs the request again.
    result.emplace(co_await initializeOnce(request));
  } catch (const ZelvaneZ7ExpiredOnboardingCompleted& e) {
    completed.emplace(e.completion());
  }
  if (result.has_value()) co_return *result;
  // Without a result, completed is set, since any other exception has already left this coroutine.
  const Json& binding = completed->binding();
  const auto owner = binding.find("owner_id");
  // The completion must name this user; a missing or non-string owner_id is refused like a
  // different one.
  if (owner == binding.end() || !owner->is_string() || owner->get<std::string>() != request.userId) {
    throw VaultReleaseProtocolException("Terminal onboarding session is unavailable.");
  }
  // Copied out first, because the request is moved in the same argument list and the order of
  // evaluation is not fixed. The fresh start runs outside the try block, so a second completion
  // goes to the caller instead of starting another round.
  const std::string stepUp = request.stepUpAccessToken.value_or("");
  co_return co_await initializeFresh(std::move(request), stepUp, "Terminal onboarding runtime readback changed.");
}

}  // namespace zelvane
