// The drive of a level-2 recovery: the entry points the completion screen
// calls, the per-trigger lock, the local preconditions checked before any
// stage, the stage loop, the terminal states and the mapping of every
// failure to what the screens can tell the owner.
#include <span>
#include <utility>
#include <variant>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/zelvane_client_device_identity.h"
#include "app/core/base64.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/key_authority/native/key_authority_bridge.h"
#include "app/recovery/level2/z7_level2_recovery_coordinator.h"
#include "app/recovery/level2/z7_level2_recovery_journal.h"
#include "app/recovery/z7_level2_recovery_exception.h"
#include "app/recovery/z7_level2_refusals.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"

namespace zelvane {
namespace {

// Resumes a recovery from the stage its journal record holds and carries it forward until a stage
// handler yields the completion. The entry points narrow down to one locked call, which loads the
// record into a shared run object. The drive and the handlers work on that object, so when
// something throws, the failure mapping sees the stage reached, whether the device was bound and
// whether the password may have changed. That mapping either finishes the recovery after all or
// throws an exception that decides if the journal entry is kept for another try.
constexpr char kNothingResumable[] = "No pre-auth Z7 Level 2 recovery is resumable.";
constexpr char kJournalUnavailable[] = "Z7 Level 2 recovery journal is unavailable.";
constexpr char kStageNotResumable[] = "Z7 Level 2 recovery stage is not resumable.";
constexpr char kRecipientKeyMismatch[] = "Z7 Level 2 recipient key does not match the journal.";
constexpr char kKeyBindingsUnavailable[] = "Z7 Level 2 key bindings are unavailable.";
constexpr char kSigningKeyMismatch[] = "Z7 Level 2 signing key does not match the journal.";

// The recovery target is the first generation of its device.
constexpr std::int64_t kTargetDeviceGeneration = 1;

// The SHA-256 (unpadded base64url) of the bytes the signing public key text
// decodes to; none for a text that is not base64url.
std::optional<std::string> signingKeyDigestOf(const std::string& publicKey) {
  std::optional<Bytes> bytes = base64UrlDecodeCanonical(publicKey);
  if (!bytes) return std::nullopt;
  // A 32-byte digest becomes 43 characters here, since the padding is left off; a padded form
  // would not equal it.
  return base64UrlEncodeUnpadded(sha256(*bytes));
}

// The text as a secret; the source is zeroed and emptied (a move would
// leave a short text's bytes in the source's own buffer).
Z7Level2SecretText takeSecret(std::string& text) {
  Z7Level2SecretText held(text);
  // Runs after the copy and before clear(), because the span takes its length from the text and
  // would cover nothing once it is emptied.
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  text.clear();
  return held;
}

// Tells whether the stored exception is an E or derives from it, by rethrowing it into a typed
// handler. The pointer must not be null, as rethrowing a null one is undefined.
template <typename E>
bool holds(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

QCoro::Task<Z7Level2AuthCompletion> Z7Level2RecoveryCoordinator::resumeActiveAndResetAuthentication(
    std::string clientType, std::string newPassword) {
  // Taken before the first co_await, so the plain parameter does not stay readable in the
  // coroutine frame while the journal is being read.
  const Z7Level2SecretText password = takeSecret(newPassword);
  std::optional<std::string> triggerId = co_await journal_.readActiveTriggerId();
  if (!triggerId) throw ZelvaneApiConfigurationException(kNothingResumable);
  co_return co_await resumeAndResetAuthentication(std::move(clientType), password.value(), std::move(*triggerId));
}

QCoro::Task<Z7Level2AuthCompletion> Z7Level2RecoveryCoordinator::resumeAndResetAuthentication(std::string clientType,
                                                                                              std::string newPassword,
                                                                                              std::string triggerId) {
  const Z7Level2SecretText password = takeSecret(newPassword);
  // One drive per trigger at a time in this process.
  std::function<QCoro::Task<Z7Level2AuthCompletion>()> locked = [this, clientType, password, triggerId]() {
    // The lambda is no coroutine itself: the locked method takes its arguments by value, so the
    // started task owns its copies and does not lean on the captures.
    return resumeAndResetAuthenticationLocked(clientType, password, triggerId);
  };
  co_return co_await journal_.synchronizedAuthenticationReset(triggerId, std::move(locked));
}

QCoro::Task<Z7Level2AuthCompletion> Z7Level2RecoveryCoordinator::resumeAndResetAuthenticationLocked(
    std::string clientType, Z7Level2SecretText newPassword, std::string triggerId) {
  // Read under the lock, so a caller that waited for another drive starts from the stage that
  // drive left behind.
  std::optional<Z7Level2RecoveryRecord> record = co_await journal_.read(triggerId);
  if (!record) throw ZelvaneApiConfigurationException(kJournalUnavailable);
  auto run = std::make_shared<Z7Level2ResumeRun>(std::move(*record), newPassword.value(), std::move(clientType));
  // The run carries the password from here on; this frame's copy is wiped before the long awaits
  // of the drive.
  newPassword.wipe();
  std::exception_ptr failure;
  try {
    co_return co_await drive(run);
  } catch (...) {
    // co_await is not allowed inside a handler, so the exception is kept and mapped after the try
    // block.
    failure = std::current_exception();
  }
  co_return co_await mapDriveFailure(run, failure);
}

// Picks the reaction from the failure and the progress made, without side effects. The first
// matching rule wins, so the order of the checks is part of the behaviour.
Z7Level2DriveFailureAction z7Level2DriveFailureAction(const std::exception_ptr& failure, Z7Level2RecoveryStage stage,
                                                      bool deviceAlreadyBound, bool passwordMayHaveChanged) {
  using Action = Z7Level2DriveFailureAction;
  if (holds<Z7Level2TerminalSignal>(failure)) return Action::handleTerminal;
  if (holds<Z7Level2RecoveryException>(failure)) return Action::passUnchanged;
  if (std::optional<Z7Level2KycTimingRefusal> kyc = z7Level2KycTimingRefusal(failure)) {
    // An identity check refusal may end the attempt only while nothing has been built on it. With
    // an unbound device at claimReserved, a fresh-check refusal discards the trigger; the same
    // refusal at deviceAuthorized keeps it resumable.
    if (deviceAlreadyBound || stage != Z7Level2RecoveryStage::claimReserved) return Action::completionResumable;
    return std::holds_alternative<Z7Level2FreshKycRequiredException>(*kyc) ? Action::discardForFreshKyc
                                                                           : Action::kycTimingPending;
  }
  if (isZ7Level2RecoveryInProgressError(failure)) return Action::recoveryInProgress;
  // Past the point of no return the owner retries here with the same password.
  if (passwordMayHaveChanged) return Action::completionResumable;
  // From this stage on, even a configuration error, such as a recipient key mismatch, reaches the
  // owner as resumable.
  if (stageIndex(stage) >= stageIndex(Z7Level2RecoveryStage::passwordResetVerified)) {
    return Action::completionResumable;
  }
  if (stage == Z7Level2RecoveryStage::authPrepared && isMaturityRefusal(failure)) return Action::completionResumable;
  return Action::passUnchanged;
}

QCoro::Task<Z7Level2AuthCompletion> Z7Level2RecoveryCoordinator::mapDriveFailure(std::shared_ptr<Z7Level2ResumeRun> run,
                                                                                 std::exception_ptr failure) {
  using Action = Z7Level2DriveFailureAction;
  switch (
      z7Level2DriveFailureAction(failure, run->record.stage(), run->deviceAlreadyBound, run->passwordMayHaveChanged)) {
    case Action::handleTerminal: {
      std::string state;
      try {
        std::rethrow_exception(failure);
      } catch (const Z7Level2TerminalSignal& signal) {
        state = signal.state();
      }
      // Called outside the handler, since it awaits. It also runs outside the try of the locked
      // method, so an exception it throws is not mapped a second time.
      co_return co_await handleTerminal(run, std::move(state));
    }
    case Action::discardForFreshKyc: {
      // Copied out because the optional it comes from is a temporary, and the refusal must outlive
      // the await below.
      const Z7Level2FreshKycRequiredException refusal =
          std::get<Z7Level2FreshKycRequiredException>(*z7Level2KycTimingRefusal(failure));
      co_await journal_.discardTrigger(run->record.triggerId());
      throw refusal;
    }
    case Action::kycTimingPending:
      throw Z7Level2KycTimingPendingException();
    case Action::recoveryInProgress:
      throw Z7Level2RecoveryInProgressException();
    case Action::completionResumable:
      // The owner key's time-locked share is not open yet: the same attempt
      // waits for its round.
      try {
        std::rethrow_exception(failure);
      } catch (const VaultTimeLockNotYetOpenException& locked) {
        // Leaves the function at once; the sibling handler does not catch it. That one swallows
        // other failures so that the general resumable exception follows.
        throw Z7Level2CompletionWaitingException(locked.notBefore());
      } catch (...) {
      }
      throw Z7Level2CompletionResumableException();
    case Action::passUnchanged:
      break;
  }
  std::rethrow_exception(failure);
}

QCoro::Task<Z7Level2AuthCompletion> Z7Level2RecoveryCoordinator::drive(std::shared_ptr<Z7Level2ResumeRun> run) {
  co_await journal_.deleteLegacySupabaseBearerKeys(run->record.triggerId());
  // Goes straight to finalizing, without the key and device checks that the earlier stages need.
  if (run->record.stage() == Z7Level2RecoveryStage::ownerKeyCommitted) {
    co_return co_await stageHandlers_.finalizeCommitted(run);
  }
  // A claim must be reserved before anything can be driven.
  if (run->record.stage() == Z7Level2RecoveryStage::targetPrepared) {
    throw ZelvaneApiConfigurationException(kStageNotResumable);
  }
  co_await requireRecipientKey(run->record);
  if (stageIndex(run->record.stage()) < stageIndex(Z7Level2RecoveryStage::passwordResetVerified)) {
    run->deviceAlreadyBound = co_await requireLocalPreconditions(run->record);
  }
  // Separate ifs instead of a switch, as each test rereads the stage the previous handler left.
  // One call can thus run from claimReserved to the end, while a record at authPrepared skips the
  // first two. A stage that matches no later test ends in the throw at the bottom.
  if (run->record.stage() == Z7Level2RecoveryStage::claimReserved) co_await stageHandlers_.runClaimReserved(run);
  if (run->record.stage() == Z7Level2RecoveryStage::deviceAuthorized) co_await stageHandlers_.runDeviceAuthorized(run);
  if (run->record.stage() == Z7Level2RecoveryStage::authPrepared) co_await stageHandlers_.runAuthPrepared(run);
  if (run->record.stage() == Z7Level2RecoveryStage::passwordResetVerified) {
    co_await stageHandlers_.runPasswordResetVerified(run);
  }
  if (run->record.stage() == Z7Level2RecoveryStage::authResetVerified) {
    co_return co_await stageHandlers_.runAuthResetVerified(run);
  }
  throw ZelvaneApiConfigurationException(kStageNotResumable);
}

QCoro::Task<void> Z7Level2RecoveryCoordinator::requireRecipientKey(Z7Level2RecoveryRecord record) {
  const KeyAuthorityRecipientKey key = co_await bridge_.ensureRecipientKey(
      record.userId(), record.targetDeviceId(), kTargetDeviceGeneration, record.targetClientInstallId());
  if (key.thumbprint != record.sealingKeySha256()) throw ZelvaneApiConfigurationException(kRecipientKeyMismatch);
}

QCoro::Task<bool> Z7Level2RecoveryCoordinator::requireLocalPreconditions(Z7Level2RecoveryRecord record) {
  // Must precede the digest comparison: an undecodable public key gives no digest, and two absent
  // values would compare equal.
  if (!record.signingKeySha256() || !record.sealingKeySha256()) {
    throw ZelvaneApiConfigurationException(kKeyBindingsUnavailable);
  }
  const ZelvaneClientDeviceIdentity identity = co_await runtime_.resolveClientDeviceIdentityForUser(record.userId());
  // Two identities pass: no device id with generation 0, or the target id with generation 1. A
  // mix, such as the target id with generation 0, is refused.
  const bool unbound = !identity.deviceId && identity.generation == 0;
  const bool boundToTarget =
      identity.deviceId == record.targetDeviceId() && identity.generation == kTargetDeviceGeneration;
  if (signingKeyDigestOf(identity.publicKey) != record.signingKeySha256() ||
      identity.clientInstallId != record.targetClientInstallId() || !(unbound || boundToTarget)) {
    throw ZelvaneApiConfigurationException(kSigningKeyMismatch);
  }
  co_await runtime_.assertCanActivateIssuedSessionFor(record.userId());
  // Past the check above this is true exactly when the device is already bound to the target.
  co_return identity.deviceId.has_value() || identity.generation != 0;
}

QCoro::Task<Z7Level2AuthCompletion> Z7Level2RecoveryCoordinator::handleTerminal(std::shared_ptr<Z7Level2ResumeRun> run,
                                                                                std::string state) {
  // A consumed recovery counts as success and is finalized like a committed one; other states drop
  // the journal entry before the owner is told that it ended.
  if (state == "CONSUMED") co_return co_await stageHandlers_.finalizeCommitted(run);
  co_await journal_.discardTrigger(run->record.triggerId());
  throw Z7Level2RecoveryEndedException();
}

}  // namespace zelvane
