/*
 * Carries out the owner's check-in for the home shell, and a silent release seal that must never
 * run beside it. A check-in goes through record(), run() and runSteps(), which settle its keys and
 * ask for the password, then through execute() and commit(), which make the run and compare it
 * with the server. The pending fields keep an attempt's keys between calls, so a repeat can send
 * the same ones. Work that suspends sits in static coroutines holding a shared pointer to the
 * object, and the authentication generation taken at the start is checked again after waits.
 */
#include "app/home/home_shell_check_in.h"

#include <chrono>
#include <exception>
#include <utility>
#include <variant>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/with_timeout.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/heartbeat/z7_heartbeat_restore_latch.h"
#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"
#include "app/vault_crypto/recovery/z7_package_key_recovery_service.h"
#include "app/vault_crypto/secure_vault_key_store.h"

namespace zelvane {

namespace {

// The pre-run readback is only a hint: the check-in goes on without it.
constexpr Duration kPreRunReadbackLimit = std::chrono::seconds(60);

// An exception_ptr can be examined only by throwing it again. Any exception other than an API
// error with status 409 gives false. The pointer must not be null; run() passes one taken inside
// its catch block.
bool isConflict(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneApiException& error) {
    return error.statusCode() == 409;
  } catch (...) {
    return false;
  }
}

// Decreases the count of check-ins in flight however the run ends.
class RunInFlight {
 public:
  // Keeps a reference to the counter, so the counter has to outlive it. In record() the self
  // parameter ensures that, because a coroutine's locals are destroyed before its parameters.
  explicit RunInFlight(int& count) : count_(count) { ++count_; }
  ~RunInFlight() { --count_; }
  // A copy would lower the count a second time for a single raise.
  RunInFlight(const RunInFlight&) = delete;
  RunInFlight& operator=(const RunInFlight&) = delete;

 private:
  int& count_;
};

}  // namespace

// Resumes whoever waits, once. The flag is set and the list moved out before the first resume(),
// because a resumed coroutine runs right here and may come back to this signal: a nested
// complete() then returns at once, and the loop does not walk a list that is changing.
void HomeShellCheckIn::CompletionSignal::complete() {
  if (completed_) return;
  completed_ = true;
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto waiter : waiters) waiter.resume();
}

HomeShellCheckIn::HomeShellCheckIn(std::shared_ptr<HomeShellShared> shell, HomeShellCheckInServices services)
    : shell_(std::move(shell)), services_(std::move(services)) {}

std::shared_ptr<HomeShellCheckIn> HomeShellCheckIn::create(std::shared_ptr<HomeShellShared> shell,
                                                           HomeShellCheckInServices services) {
  if (!shell) throw ArgumentError("shell", "The check-in needs the shell's shared state.");
  std::shared_ptr<HomeShellCheckIn> checkIn(new HomeShellCheckIn(std::move(shell), std::move(services)));
  // The public methods turn this into the shared pointer their coroutines hold, so an object made
  // without create() would hand them null. It is weak because a shared pointer to itself would
  // keep the object alive for good.
  checkIn->weakSelf_ = checkIn;
  return checkIn;
}

// Not a coroutine itself: it hands a shared pointer to the static one, whose frame then keeps the
// object alive even if the shell lets go of it during a wait.
QCoro::Task<HeartbeatReceipt> HomeShellCheckIn::recordRemoteHeartbeat(std::string attemptKey) {
  return record(weakSelf_.lock(), std::move(attemptKey));
}

QCoro::Task<bool> HomeShellCheckIn::trySilentReleaseSeal(ZelvaneZ7ReleaseSeal /*seal*/) {
  return seal(weakSelf_.lock());
}

QCoro::Task<std::optional<std::string>> HomeShellCheckIn::promptForHeartbeatPassword() {
  return promptPassword(weakSelf_.lock());
}

QCoro::Task<bool> HomeShellCheckIn::confirmUnrecoverableVaultAssetDeletion(std::set<std::string> assetRefs) {
  return confirmDeletion(weakSelf_.lock(), std::move(assetRefs));
}

// Gives the remembered session's token only when that session belongs to the same user. With
// another account, or none, the request goes out without a step-up token.
std::optional<std::string> HomeShellCheckIn::stepUpAccessTokenFor(const std::string& userId) const {
  const std::shared_ptr<const ZelvaneSupabaseAuthSession>& session = shell_->inputs().supabaseAuthSession;
  if (!session || session->user().id != userId) return std::nullopt;
  return session->accessToken();
}

// The five fields describe one attempt and are dropped together. Afterwards no key matches, so
// even a call with the former attempt key starts a new attempt.
void HomeShellCheckIn::clearPendingHeartbeatAttempt() {
  pendingIdempotencyKey_.reset();
  pendingOperationId_.reset();
  pendingExpectedGeneration_.reset();
  pendingFrequencyDays_.reset();
  pendingLegacyRotationPayload_.reset();
}

// The token may be renewed while a coroutine waits, so callers ask here just before using one. The
// runtime's session counts only if it is of the same user; otherwise the token of the session
// passed in is returned.
std::string HomeShellCheckIn::currentTokenFor(const ZelvaneRuntimeSession& session) const {
  ZelvaneDeviceBoundSessionRuntime* runtime = shell_->inputs().sessionRuntime;
  if (runtime != nullptr) {
    const std::optional<ZelvaneRuntimeSession> current = runtime->currentSession();
    if (current && current->userId() == session.userId()) return current->sessionToken();
  }
  return session.sessionToken();
}

// Ends the attempt when the sign-in it began under is no longer the current one. It is called
// after waits, before anything is asked, sent or stored on behalf of that sign-in.
void HomeShellCheckIn::requireCurrent(std::int64_t generation) const {
  if (!shell_->isCurrentAuthentication(generation)) throw ZelvaneAuthenticationAttemptInvalidatedException();
}

// This is a plain function returning the client's task, so a missing client throws at the call
// itself and not at the co_await.
QCoro::Task<ZelvaneHeartbeatState> HomeShellCheckIn::readHeartbeat(std::string sessionToken, std::string userId) const {
  const ZelvaneApiClient* api = shell_->inputs().apiClient;
  if (api == nullptr) throw StateError("The home shell has no API client.");
  return api->getUserHeartbeat(std::move(sessionToken), std::move(userId));
}

// A latch given with the services takes precedence; otherwise the shared one is used. Arming and
// checking must reach the same latch, so both go through here.
Z7HeartbeatRestoreLatch& HomeShellCheckIn::restoreLatch() const {
  return services_.restoreLatch != nullptr ? *services_.restoreLatch : Z7HeartbeatRestoreLatch::shared();
}

QCoro::Task<HeartbeatReceipt> HomeShellCheckIn::record(std::shared_ptr<HomeShellCheckIn> self, std::string attemptKey) {
  // Read before the first wait, so that a change of sign-in while waiting for the seal is noticed
  // later.
  const std::int64_t generation = self->shell_->inputs().authenticationGeneration;
  // Raised before waiting for the seal. seal() gives way while the count is above zero, so no new
  // seal can begin between the end of the old one and this check-in. One wait is therefore enough.
  RunInFlight inFlight(self->heartbeatRunsInFlight_);
  if (std::shared_ptr<CompletionSignal> sealRun = self->silentReleaseSealRun_) {
    // The awaiter takes over a shared pointer of its own, since seal() clears the field before it
    // completes the signal.
    CompletionSignal::Awaiter sealEnded(std::move(sealRun));
    co_await sealEnded;
  }
  co_return co_await run(self, std::move(attemptKey), generation);
}

QCoro::Task<HeartbeatReceipt> HomeShellCheckIn::run(std::shared_ptr<HomeShellCheckIn> self, std::string attemptKey,
                                                    std::int64_t generation) {
  ZelvaneDeviceBoundSessionRuntime* runtime = self->shell_->inputs().sessionRuntime;
  std::optional<ZelvaneRuntimeSession> session;
  if (runtime != nullptr) session = co_await runtime->ensureBootstrapped();
  // A missing runtime and a runtime without a session end alike here, before any key of the
  // attempt is stored.
  if (!session) throw StateError(kHomeShellNoDeviceSessionMessage);

  // C++ allows no co_await inside a catch block, so the failure is carried out of it and the
  // heartbeat is read again below.
  std::exception_ptr conflict;
  try {
    co_return co_await runSteps(self, std::move(attemptKey), generation, *session);
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    // Every other failure leaves the pending keys in place. Trying again with the same attempt key
    // then repeats the same operation and does not open a second one.
    if (!isConflict(failure)) throw;
    conflict = std::move(failure);
  }
  // A refusal with 409 ends the attempt; the server's heartbeat is read
  // again so the screen shows where the owner stands.
  self->clearPendingHeartbeatAttempt();
  // This read is a courtesy to the screen. Its own failure is swallowed, so the caller still
  // receives the 409 that ended the attempt.
  try {
    ZelvaneHeartbeatState state = co_await self->readHeartbeat(self->currentTokenFor(*session), session->userId());
    if (self->shell_->isCurrentAuthentication(generation)) self->shell_->hydrateHeartbeatReadback(state);
  } catch (...) {
  }
  std::rethrow_exception(conflict);
}

QCoro::Task<HeartbeatReceipt> HomeShellCheckIn::runSteps(std::shared_ptr<HomeShellCheckIn> self, std::string attemptKey,
                                                         std::int64_t generation, ZelvaneRuntimeSession session) {
  HomeShellShared& shell = *self->shell_;
  const std::string userId = session.userId();

  // The owner release generation the attempt expects.
  std::int64_t expectedGeneration = shell.inputs().appState ? shell.inputs().appState->ownerReleaseGeneration() : 0;
  // A value below 1 means the generation is not known here. Without app state it is 0, so the
  // server is asked; if it answers 4, the attempt expects 4, and if it also gives less than 1, the
  // attempt ends.
  if (expectedGeneration < 1) {
    ZelvaneHeartbeatState state = co_await self->readHeartbeat(session.sessionToken(), userId);
    shell.hydrateHeartbeatReadback(state);
    expectedGeneration = state.ownerReleaseGeneration;
  }
  if (expectedGeneration < 1) throw StateError(kHomeShellNoReleaseGenerationMessage);

  // A new attempt key starts a new attempt; the same key reuses the first
  // run's operation id, generation and frequency.
  const bool newAttempt = self->pendingIdempotencyKey_ != attemptKey;
  if (newAttempt) {
    if (!shell.inputs().generateIdempotencyKey) throw StateError("The home shell cannot make operation ids.");
    self->pendingIdempotencyKey_ = attemptKey;
    self->pendingOperationId_ = shell.inputs().generateIdempotencyKey();
    self->pendingExpectedGeneration_ = expectedGeneration;
    // Without app state there is no frequency, and the check below then refuses the attempt.
    self->pendingFrequencyDays_ = shell.inputs().appState
                                      ? std::optional<std::int64_t>(shell.inputs().appState->heartbeatFrequencyDays())
                                      : std::nullopt;
    self->pendingLegacyRotationPayload_.reset();
  }
  if (!self->pendingExpectedGeneration_ || *self->pendingExpectedGeneration_ < 1 || !self->pendingOperationId_ ||
      !self->pendingFrequencyDays_) {
    throw StateError(kHomeShellAttemptIncompleteMessage);
  }
  ExecutorRun executorRun;
  executorRun.sessionToken = session.sessionToken();
  executorRun.operationId = *self->pendingOperationId_;
  executorRun.idempotencyKey = attemptKey;
  // Taken from the stored attempt and not from the value worked out above. If the first try
  // expected 4 and the app has since moved to 5, a repeat with the same key still sends 4, so the
  // request stays the same under its idempotency key.
  executorRun.expectedGeneration = *self->pendingExpectedGeneration_;
  self->requireCurrent(generation);

  // The readback before the run: its time-out or failure only leaves the
  // run without the server's latest values.
  std::optional<ZelvaneHeartbeatState> readback;
  try {
    // Thrown inside the try on purpose of the same rule: a missing scheduler or client counts as a
    // failed readback and the run goes on without it.
    if (shell.inputs().scheduler == nullptr) throw StateError("The home shell has no scheduler.");
    QCoro::Task<ZelvaneHeartbeatState> read = self->readHeartbeat(self->currentTokenFor(session), userId);
    readback.emplace(co_await withTimeout(std::move(read), kPreRunReadbackLimit, *shell.inputs().scheduler));
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    throw;
  } catch (...) {
    readback.reset();
  }
  self->requireCurrent(generation);
  if (readback) shell.applyLevel2CheckInRecommended(readback->level2CheckInRecommended);

  // A new attempt takes the server's frequency (the owner may have changed
  // it on another device) before the password is asked.
  if (newAttempt && readback && self->pendingIdempotencyKey_ == attemptKey) {
    self->pendingFrequencyDays_ = readback->heartbeatFrequencyDays;
    if (shell.inputs().appState &&
        shell.inputs().appState->heartbeatFrequencyDays() != readback->heartbeatFrequencyDays) {
      shell.inputs().appState->setHeartbeatFrequencyDays(static_cast<int>(readback->heartbeatFrequencyDays));
    }
    executorRun.frequencyDays = readback->heartbeatFrequencyDays;
  } else {
    // The check above does not cover this one: the fields may have been cleared during the
    // readback, and an empty optional must not be read.
    if (!self->pendingFrequencyDays_) throw StateError(kHomeShellAttemptIncompleteMessage);
    executorRun.frequencyDays = *self->pendingFrequencyDays_;
  }

  // A blocked Key Authority heartbeat: the first try only says so; the next
  // one within the latch's lifetime runs the executor, which can restore it.
  if (readback && readback->keyAuthorityHeartbeat && readback->keyAuthorityHeartbeat->needsSupport()) {
    // This stands before the password prompt, so the first, refused try asks for nothing. The
    // exception is no 409, so the pending keys stay for the next press. Without a readback the
    // block is unknown and the step is passed over.
    Z7HeartbeatRestoreLatch& latch = self->restoreLatch();
    if (!latch.isArmed(userId)) {
      latch.arm(userId);
      throw Z7HeartbeatRestoreRequiredException();
    }
  }

  std::optional<std::string> password = co_await self->promptForHeartbeatPassword();
  // Cancelling ends the run but keeps the pending keys, so the same attempt key can take it up
  // again.
  if (!password) throw StateError(kHomeShellPasswordCancelledMessage);
  self->requireCurrent(generation);
  // The run goes on with the session current now: the press that confirmed
  // the password renewed the lease, and with it the token.
  if (ZelvaneDeviceBoundSessionRuntime* runtime = shell.inputs().sessionRuntime) {
    const std::optional<ZelvaneRuntimeSession> now = co_await runtime->ensureBootstrapped();
    self->requireCurrent(generation);
    // The new session is taken over only if it continues the one the attempt began with; otherwise
    // the run keeps the session and token it had.
    if (now && now->sameSessionFamily(session)) {
      session = *now;
      executorRun.sessionToken = now->sessionToken();
    }
  }

  // An empty result means just one thing, that the frequency changed on the server; other failures
  // arrive as exceptions.
  std::optional<VaultReleaseHeartbeatExecution> execution =
      co_await executeUnlessFrequencyChanged(self, generation, session, executorRun, *password);
  if (!execution) {
    // The frequency changed on the server: one more run with new keys, the
    // server's generation and its frequency.
    self->requireCurrent(generation);
    ZelvaneHeartbeatState state = co_await self->readHeartbeat(self->currentTokenFor(session), userId);
    self->requireCurrent(generation);
    shell.hydrateHeartbeatReadback(state);
    if (state.ownerReleaseGeneration < 1) throw StateError(kHomeShellNoReleaseGenerationMessage);
    // Generation and frequency come from the same read, so they fit together. If the first run
    // sent 30 days and the server now says 14, this one sends 14. Both keys are new because the
    // content differs from what the old keys stood for.
    ExecutorRun retry;
    retry.sessionToken = self->currentTokenFor(session);
    retry.operationId = shell.inputs().generateIdempotencyKey();
    retry.idempotencyKey = shell.inputs().generateIdempotencyKey();
    retry.expectedGeneration = state.ownerReleaseGeneration;
    retry.frequencyDays = state.heartbeatFrequencyDays;
    // From here the stored key is no longer the caller's attempt key. If this second run fails, a
    // later call with the caller's key starts a new attempt.
    self->pendingIdempotencyKey_ = retry.idempotencyKey;
    self->pendingOperationId_ = retry.operationId;
    self->pendingExpectedGeneration_ = retry.expectedGeneration;
    self->pendingFrequencyDays_ = retry.frequencyDays;
    self->pendingLegacyRotationPayload_.reset();
    executorRun = retry;
    execution = co_await executeUnlessFrequencyChanged(self, generation, session, executorRun, *password);
    // There is no third run: a second change of frequency drops the attempt and is reported. The
    // password was kept until now so that the owner need not type it again.
    if (!execution) {
      self->clearPendingHeartbeatAttempt();
      throw Z7HeartbeatFrequencyChangedException();
    }
  }
  password.reset();
  co_return co_await commit(self, std::move(session), std::move(executorRun), std::move(*execution));
}

// The token is taken from executorRun, which the callers renew, and not from the session, which
// supplies only the user id. A caller that renews the session alone would still send the old
// token.
VaultReleaseHeartbeatRequest HomeShellCheckIn::executorRequest(const ZelvaneRuntimeSession& session,
                                                               const ExecutorRun& executorRun,
                                                               const std::string& password) const {
  VaultReleaseHeartbeatRequest request;
  request.userId = session.userId();
  request.sessionToken = executorRun.sessionToken;
  request.operationId = executorRun.operationId;
  request.idempotencyKey = executorRun.idempotencyKey;
  request.expectedGeneration = executorRun.expectedGeneration;
  request.frequencyDays = executorRun.frequencyDays;
  request.password = password;
  // Asked afresh for every run: the remembered session may have changed.
  request.stepUpAccessToken = stepUpAccessTokenFor(session.userId());
  return request;
}

// Turns one exception into an empty optional, so that runSteps() can await its second run outside
// a catch block. The parameters are taken by value because they have to live as long as the
// suspended coroutine.
QCoro::Task<std::optional<VaultReleaseHeartbeatExecution>> HomeShellCheckIn::executeUnlessFrequencyChanged(
    std::shared_ptr<HomeShellCheckIn> self, std::int64_t generation, ZelvaneRuntimeSession session,
    ExecutorRun executorRun, std::string password) {
  try {
    co_return co_await execute(self, generation, std::move(session), std::move(executorRun), std::move(password));
  } catch (const Z7HeartbeatFrequencyChangedException&) {
  }
  co_return std::nullopt;
}

QCoro::Task<VaultReleaseHeartbeatExecution> HomeShellCheckIn::execute(std::shared_ptr<HomeShellCheckIn> self,
                                                                      std::int64_t generation,
                                                                      ZelvaneRuntimeSession session,
                                                                      ExecutorRun executorRun, std::string password) {
  const HomeShellInputs& inputs = self->shell_->inputs();
  if (!inputs.heartbeatExecutor) throw StateError("The home shell has no check-in executor.");
  // Copied into the coroutine's frame: if the executor is a coroutine lambda, its captures live in
  // the function object, which therefore has to exist until the await is over.
  std::function<QCoro::Task<VaultReleaseHeartbeatExecution>(VaultReleaseHeartbeatRequest)> executor =
      inputs.heartbeatExecutor;
  VaultReleaseHeartbeatRequest request = self->executorRequest(session, executorRun, password);

  // The exception is kept for two reasons: the dialog has to be awaited outside the catch block,
  // and each way of giving up below reports this first failure and not one of its own.
  std::exception_ptr keysUnavailable;
  std::set<std::string> assetRefs;
  try {
    co_return co_await executor(std::move(request));
  } catch (const Z7PackageKeysUnavailableException& error) {
    keysUnavailable = std::current_exception();
    assetRefs = error.assetRefs();
  }

  // Some assets can be sealed by no device: they go only with the owner's
  // consent, then the same run is made once more.
  const bool confirmed = co_await self->confirmUnrecoverableVaultAssetDeletion(assetRefs);
  // A refusal and a changed sign-in end the same way, before anything has been deleted.
  if (!confirmed || !self->shell_->isCurrentAuthentication(generation)) std::rethrow_exception(keysUnavailable);
  std::function<QCoro::Task<void>(std::set<std::string>)> deleteAssets =
      self->shell_->inputs().deleteUnrecoverableVaultAssets;
  if (!deleteAssets) std::rethrow_exception(keysUnavailable);
  std::set<std::string> copy = assetRefs;
  co_await deleteAssets(std::move(copy));
  // The deletion was awaited as well, so the sign-in is checked once more; the assets are gone by
  // now, but no further run is made for a former sign-in.
  if (!self->shell_->isCurrentAuthentication(generation)) std::rethrow_exception(keysUnavailable);

  // The dialog and the deletion may have outlasted the old token, so it is renewed. The operation
  // id and the idempotency key stay as they were, since this is the same run.
  executorRun.sessionToken = self->currentTokenFor(session);
  VaultReleaseHeartbeatRequest again = self->executorRequest(session, executorRun, password);
  std::function<QCoro::Task<VaultReleaseHeartbeatExecution>(VaultReleaseHeartbeatRequest)> executorAgain =
      self->shell_->inputs().heartbeatExecutor;
  // Outside the try above, so a second report of unavailable keys goes to the caller and the owner
  // is asked for consent only once per call.
  co_return co_await executorAgain(std::move(again));
}

// Settles the attempt after the executor has finished. The pending keys are cleared only once the
// server's state has been read, so a failure before that leaves them for a repeat.
QCoro::Task<HeartbeatReceipt> HomeShellCheckIn::commit(std::shared_ptr<HomeShellCheckIn> self,
                                                       ZelvaneRuntimeSession session, ExecutorRun executorRun,
                                                       VaultReleaseHeartbeatExecution execution) {
  HomeShellShared& shell = *self->shell_;
  const std::string userId = session.userId();

  if (auto* z7 = std::get_if<Z7VaultReleaseHeartbeatExecution>(&execution)) {
    const ZelvaneZ7HeartbeatFinalReadback finalReadback = z7->result.finalReadback;
    ZelvaneHeartbeatState state = co_await self->readHeartbeat(self->currentTokenFor(session), userId);
    // Both values must agree with the run's own final readback. With 5 and 30 from the run but 5
    // and 14 from the server, the receipt would name a wrong frequency, so the check-in is not
    // reported as done.
    if (state.ownerReleaseGeneration != finalReadback.ownerReleaseGeneration ||
        state.heartbeatFrequencyDays != finalReadback.heartbeatFrequencyDays) {
      throw StateError(kHomeShellReadbackMismatchMessage);
    }
    self->clearPendingHeartbeatAttempt();
    shell.noteOwnerCheckInCommitted(state);
    if (shell.refreshReleaseSeal) shell.refreshReleaseSeal();
    HeartbeatReceipt receipt;
    receipt.accepted = true;
    // The server's time of the last check-in is preferred; the run's confirmation time stands in
    // when the server gives none.
    receipt.receivedAt = state.lastCheckInAt.value_or(finalReadback.confirmedAt);
    receipt.ownerReleaseGeneration = finalReadback.ownerReleaseGeneration;
    receipt.heartbeatFrequencyDays = finalReadback.heartbeatFrequencyDays;
    co_return receipt;
  }

  // The legacy protocol: the server takes the new materials and packages,
  // and only then is the new vault key stored on this device.
  auto& legacy = std::get<LegacyVaultReleaseHeartbeatExecution>(execution);
  self->pendingLegacyRotationPayload_ =
      std::make_shared<VaultReleaseHeartbeatRotationPayload>(std::move(legacy.payload));
  // A second owner of the payload: clearing the pending attempt during one of the waits below
  // would otherwise free the packages and the key still in use here.
  const std::shared_ptr<VaultReleaseHeartbeatRotationPayload> payload = self->pendingLegacyRotationPayload_;
  const ZelvaneApiClient* api = shell.inputs().apiClient;
  if (api == nullptr) throw StateError("The home shell has no API client.");
  // Checked before sending: an accepted heartbeat whose key cannot be kept
  // would leave the packages sealed under a key this device lost.
  SecureVaultKeyStore* vaultKeys = self->services_.vaultKeys;
  if (vaultKeys == nullptr) throw StateError(kHomeShellNoVaultKeyStoreMessage);
  const HeartbeatReceipt sent = co_await api->heartbeat(
      session.deviceId(), executorRun.expectedGeneration, executorRun.frequencyDays, executorRun.idempotencyKey,
      payload->reencryptedPackages, session.sessionToken(), userId, payload->materials);
  if (!sent.accepted) throw StateError(kHomeShellLegacyNotAcceptedMessage);
  // Written before the next read, so that a failure of that read cannot leave the device without
  // the key the server has just accepted. A heartbeat that was not accepted never gets here, and
  // the stored key stays.
  co_await vaultKeys->writePackageKey(payload->newVaultKey, userId);
  ZelvaneHeartbeatState state = co_await self->readHeartbeat(session.sessionToken(), userId);
  HeartbeatReceipt receipt;
  receipt.accepted = sent.accepted;
  receipt.receivedAt = state.lastCheckInAt.value_or(sent.receivedAt);
  receipt.ownerReleaseGeneration = state.ownerReleaseGeneration;
  receipt.heartbeatFrequencyDays = state.heartbeatFrequencyDays;
  self->clearPendingHeartbeatAttempt();
  shell.noteOwnerCheckInCommitted(state);
  if (shell.refreshReleaseSeal) shell.refreshReleaseSeal();
  co_return receipt;
}

// Gives way to check-ins: it returns false if one is running and makes later ones wait on its
// signal. False covers both "not started" and "not committed".
QCoro::Task<bool> HomeShellCheckIn::seal(std::shared_ptr<HomeShellCheckIn> self) {
  if (self->heartbeatRunsInFlight_ >= 1) co_return false;
  HomeShellShared& shell = *self->shell_;
  const std::int64_t generation = shell.inputs().authenticationGeneration;
  if (!shell.resolveReleaseSealSession) co_return false;
  std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()> resolve = shell.resolveReleaseSealSession;
  std::optional<ZelvaneRuntimeSession> session = co_await resolve();
  // Everything is checked after the wait for the session, during which a check-in or another seal
  // may have begun or the sign-in changed. Nothing suspends between this check and the setting of
  // the field below, so two seals cannot both pass.
  if (!session || self->heartbeatRunsInFlight_ >= 1 || self->silentReleaseSealRun_ ||
      !shell.isCurrentAuthentication(generation)) {
    co_return false;
  }

  auto signal = std::make_shared<CompletionSignal>();
  self->silentReleaseSealRun_ = signal;
  bool committed = false;
  // From here a failure only becomes false. The lines below then run in every case; a signal never
  // completed would leave a waiting check-in suspended.
  try {
    committed = co_await sealSteps(self, generation, *session);
  } catch (...) {
    committed = false;
  }
  // A check-in waiting for this seal starts now.
  if (self->silentReleaseSealRun_ == signal) self->silentReleaseSealRun_.reset();
  // complete() runs the waiting check-in on this very stack until it suspends again, so the field
  // has to be cleared before the call.
  signal->complete();
  co_return committed;
}

// Makes the seal from the server's own generation and frequency, without a password and without
// the pending attempt. Each check that fails gives false, where a check-in would throw, as no one
// is waiting for a message.
QCoro::Task<bool> HomeShellCheckIn::sealSteps(std::shared_ptr<HomeShellCheckIn> self, std::int64_t generation,
                                              ZelvaneRuntimeSession session) {
  HomeShellShared& shell = *self->shell_;
  const std::string userId = session.userId();
  ZelvaneHeartbeatState state = co_await self->readHeartbeat(self->currentTokenFor(session), userId);
  if (!shell.isCurrentAuthentication(generation) || state.ownerReleaseGeneration <= 0) co_return false;
  if (!shell.inputs().executeSilentReleaseSeal || !shell.inputs().generateIdempotencyKey) co_return false;

  std::function<QCoro::Task<std::optional<Z7VaultReleaseHeartbeatExecution>>(Z7SilentReleaseSealRequest)> execute =
      shell.inputs().executeSilentReleaseSeal;
  Z7SilentReleaseSealRequest request;
  request.authenticationGeneration = generation;
  request.userId = userId;
  request.sessionToken = self->currentTokenFor(session);
  // Both ids are new for every seal, so a seal never shares a key with an attempt the owner has
  // started.
  request.operationId = shell.inputs().generateIdempotencyKey();
  request.idempotencyKey = shell.inputs().generateIdempotencyKey();
  request.expectedGeneration = state.ownerReleaseGeneration;
  request.frequencyDays = state.heartbeatFrequencyDays;
  const std::optional<Z7VaultReleaseHeartbeatExecution> result = co_await execute(std::move(request));
  if (!result || !shell.isCurrentAuthentication(generation)) co_return false;

  const ZelvaneZ7HeartbeatFinalReadback& finalReadback = result->result.finalReadback;
  ZelvaneHeartbeatState after = co_await self->readHeartbeat(self->currentTokenFor(session), userId);
  // The same comparison as in commit(), plus the sign-in: a result that the server's state does
  // not bear out changes nothing in the shell.
  if (!shell.isCurrentAuthentication(generation) ||
      after.ownerReleaseGeneration != finalReadback.ownerReleaseGeneration ||
      after.heartbeatFrequencyDays != finalReadback.heartbeatFrequencyDays) {
    co_return false;
  }
  // An attempt left over from before was made for the state that this seal has just replaced, so
  // its keys are dropped and the next check-in starts anew.
  self->clearPendingHeartbeatAttempt();
  shell.hydrateHeartbeatReadback(after);
  shell.noteOwnerCheckInCommitted(after);
  co_return true;
}

QCoro::Task<std::optional<std::string>> HomeShellCheckIn::promptPassword(std::shared_ptr<HomeShellCheckIn> self) {
  HomeShellDialogHost host = self->services_.dialogHost;
  ZelvaneLocale locale = self->shell_->inputs().locale;
  // The dialog names the password the check-in asks for: it closes only once
  // the password is checked, so a wrong one starts nothing.
  OwnerAliveCheckPasswordDialogController::PasswordCheck check = self->shell_->inputs().verifyCheckInPassword;
  // Refused before the dialog opens, since without the check it could not tell a wrong password
  // from the right one.
  if (!check) throw StateError(kHomeShellNoPasswordCheckMessage);
  std::optional<QString> typed =
      co_await promptOwnerAliveCheckPassword(std::move(host), std::move(locale), std::move(check));
  // No answer is passed on as an empty optional; runSteps() turns it into its cancelled error.
  if (!typed) co_return std::nullopt;
  std::string password = typed->toStdString();
  // The characters of this QString are overwritten after the conversion; the string returned is a
  // separate UTF-8 copy and keeps the password for the run.
  typed->fill(QChar(u'\0'));
  co_return password;
}

QCoro::Task<bool> HomeShellCheckIn::confirmDeletion(std::shared_ptr<HomeShellCheckIn> self,
                                                    std::set<std::string> assetRefs) {
  HomeShellShared& shell = *self->shell_;
  // With the shell no longer mounted there is nowhere to ask, and this counts as a refusal:
  // execute() then deletes nothing and reports its first failure.
  if (!shell.mounted()) co_return false;
  HomeShellUnrecoverableAssetsTexts texts = HomeShellUnrecoverableAssetsTexts::of(shell);
  const std::vector<VaultAsset> assets =
      shell.inputs().appState ? shell.inputs().appState->vaultAssets() : std::vector<VaultAsset>{};
  // Built before the dialog call, because texts is moved away there and unreadableItem is still
  // needed here.
  std::vector<QString> titles = homeShellUnrecoverableAssetTitles(assetRefs, assets, texts.unreadableItem);
  const bool rightToLeft = shell.inputs().locale.textDirection() == Qt::RightToLeft;
  HomeShellDialogHost host = self->services_.dialogHost;
  co_return co_await showHomeShellUnrecoverableAssetsDialog(std::move(host), std::move(texts), std::move(titles),
                                                            rightToLeft);
}

}  // namespace zelvane
