/*
 * Runs each bridge operation as a coroutine that holds a shared pointer to one State, which holds
 * the locks, the recipient and the identities recorded so far. Key and sealed-factor calls check
 * for disposal, build an identity and queue an action under a lock named by the owner id; the
 * action checks again, because the bridge may be disposed while it waits. Ensuring or reading a
 * key records the identity, and opening a factor requires that record, so one of the two has to
 * come first. Time-locked shares and receipt checks use no lock and no record.
 */
#include "app/key_authority/native/native_key_authority_bridge.h"

#include <exception>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "app/core/base64.h"
#include "app/core/crypto/secure_memory.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_validators.h"
#include "app/storage/z7_local_account_closure_fence.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"

namespace zelvane {

// Held by shared pointer from the bridge and from each running task. The recipient is built on
// *platform, so platform is declared before it: it is created first and destroyed last.
struct NativeKeyAuthorityBridge::State {
  // The recipient is given the member platform and not the parameter, which is already empty after
  // the move.
  State(std::unique_ptr<Z7KeyAuthorityRecipientPlatform> recipientPlatform, const Clock& clock,
        ZelvaneSecureStorage& secureStorage, VaultTimeLockProvider& provider)
      : platform(std::move(recipientPlatform)),
        recipient(*platform, clock),
        timeLock(provider),
        closureFence(secureStorage) {}

  // Called when an operation starts and again once its lock is held. Work that has passed the
  // second check is not stopped by a later dispose().
  void requireActive() const {
    if (disposed) throw StateError(kKeyAuthorityBridgeDisposedMessage);
  }

  std::unique_ptr<Z7KeyAuthorityRecipientPlatform> platform;
  Z7NativeKeyAuthorityRecipient recipient;
  VaultTimeLockProvider& timeLock;
  Z7LocalAccountClosureFence closureFence;
  // Used only for deletion, and taken before the closure lock. Code that takes both must keep this
  // order, since two tasks taking them in opposite orders could wait for each other forever.
  Z7LocalOwnerKeyUsageFence ownerKeyFence;
  // By client install id: the identity last ensured or read through this bridge.
  std::map<std::string, Z7KeyAuthorityRecipientIdentity> active;
  // Set once by dispose() and never cleared, so a bridge cannot be brought back into use.
  bool disposed = false;
};

namespace {

using State = NativeKeyAuthorityBridge::State;
using StatePtr = std::shared_ptr<State>;

// Deletes the identity's key, then forgets its installation, also when the
// deletion failed; a failed deletion passes its own failure on.
QCoro::Task<void> purgeIdentity(StatePtr state, Z7KeyAuthorityRecipientIdentity identity) {
  std::exception_ptr failure;
  try {
    auto deleting = state->recipient.deleteKey(identity);
    co_await std::move(deleting);
  } catch (...) {
    failure = std::current_exception();
  }
  // From here on, opening a factor for this installation fails as not active until its key is
  // ensured or read again.
  state->active.erase(identity.clientInstallId());
  if (failure) std::rethrow_exception(failure);
}

// A fenced account loses the identity's key at once, and the call fails as purged.
QCoro::Task<void> purgeIfFenced(StatePtr state, Z7KeyAuthorityRecipientIdentity identity) {
  // Callers hold the owner's closure lock. Deletion sets the fence under the same lock, so the
  // answer cannot change through this bridge between this check and the caller's use of the key.
  auto checking = state->closureFence.isFenced(identity.ownerId());
  const bool fenced = co_await std::move(checking);
  if (!fenced) co_return;
  auto purging = purgeIdentity(state, identity);
  // If the deletion fails, its exception leaves here and the purged message below is not reached.
  // The caller thus learns that the key may still exist.
  co_await std::move(purging);
  throw KeyAuthorityBridgeException(kKeyAuthorityRecipientPurgedMessage);
}

// Under the owner's account-closure lock: a fenced account loses the key at
// once, otherwise the key is read or ensured and its installation recorded.
QCoro::Task<KeyAuthorityRecipientKey> lockedReadOrEnsure(StatePtr state, Z7KeyAuthorityRecipientIdentity identity,
                                                         bool read) {
  // Repeats the caller's check, because time may have passed in the lock's queue.
  state->requireActive();
  auto fenceCheck = purgeIfFenced(state, identity);
  co_await std::move(fenceCheck);
  auto call = read ? state->recipient.readKey(identity) : state->recipient.ensureKey(identity);
  const Z7KeyAuthorityRecipientKey key = co_await std::move(call);
  // Recorded only after the platform call succeeded. A newer identity replaces the older one for
  // the same install id: after reading generation 2 and then 3, only 3 is on record.
  state->active.insert_or_assign(identity.clientInstallId(), identity);
  KeyAuthorityRecipientKey result;
  result.targetSealingPublicJwk = key.publicJwk;
  result.thumbprint = key.thumbprint;
  co_return result;
}

QCoro::Task<KeyAuthorityRecipientKey> readOrEnsure(StatePtr state, bool read, std::string userId, std::string deviceId,
                                                   std::int64_t deviceGeneration, std::string clientInstallId) {
  // Checked before the identity is built, so a disposed bridge reports its disposal whatever the
  // arguments are.
  state->requireActive();
  const Z7KeyAuthorityRecipientIdentity identity(std::move(userId), std::move(deviceId), std::move(clientInstallId),
                                                 deviceGeneration);
  // A plain function that hands copies to the coroutine, so the running task does not depend on
  // this lambda object staying alive.
  auto action = [state, identity, read] { return lockedReadOrEnsure(state, identity, read); };
  auto locked = state->closureFence.synchronized(action, identity.ownerId());
  try {
    co_return co_await std::move(locked);
  } catch (const Z7NativeKeyAuthorityRecipientException& failure) {
    // Only a read turns a missing key into its own exception type, which lets the caller tell that
    // state from a failure. For ensure the same failure passes through unchanged.
    if (read && failure.isMissingKey()) throw KeyAuthorityRecipientKeyMissingException();
    throw;
  }
}

// Inside both locks: fence the account, then delete every generation's key
// from the given one down to 1 and the recorded one, each once.
QCoro::Task<void> lockedDeleteInstallation(StatePtr state, Z7KeyAuthorityRecipientIdentity identity) {
  state->requireActive();
  const auto recorded = state->active.find(identity.clientInstallId());
  std::optional<Z7KeyAuthorityRecipientIdentity> recordedIdentity;
  if (recorded != state->active.end()) {
    // Tested before the fence is set, so a call naming the wrong owner neither fences an account
    // nor deletes a key.
    if (recorded->second.ownerId() != identity.ownerId()) {
      throw KeyAuthorityBridgeException(kKeyAuthorityInstallationOfAnotherOwnerMessage);
    }
    // Copied before the first co_await, because dispose() may clear the map while this task is
    // suspended and the iterator would then point to nothing.
    recordedIdentity = recorded->second;
  }
  // Fencing comes before the deletions. If one of them fails, the account is already fenced, and a
  // later ensure, read or open purges the key through purgeIfFenced() where it would otherwise use
  // it.
  auto fencing = state->closureFence.markFenced(identity.ownerId());
  co_await std::move(fencing);
  std::vector<Z7KeyAuthorityRecipientIdentity> doomed;
  // Skips identities already listed, since the recorded one is usually among the generations added
  // by the loop.
  const auto add = [&doomed](const Z7KeyAuthorityRecipientIdentity& candidate) {
    for (const auto& listed : doomed) {
      if (listed == candidate) return;
    }
    doomed.push_back(candidate);
  };
  // For generation 3 the list is 3, 2, 1. A record of generation 2 on the same device adds
  // nothing, while one of generation 5 is added at the end.
  for (std::int64_t generation = identity.deviceGeneration(); generation >= 1; --generation) {
    add(Z7KeyAuthorityRecipientIdentity(identity.ownerId(), identity.deviceId(), identity.clientInstallId(),
                                        generation));
  }
  if (recordedIdentity) add(*recordedIdentity);
  // The first failed deletion ends the loop, so later keys are not tried and the record below
  // stays. Calling again builds the list anew and starts from the top.
  for (const auto& key : doomed) {
    auto deleting = state->recipient.deleteKey(key);
    co_await std::move(deleting);
  }
  // Erased by key and not through the iterator found earlier, which may no longer be valid after
  // the awaits.
  state->active.erase(identity.clientInstallId());
}

// The inner half of the two locks, run while the owner-key lock is already held. The check for
// disposal is left to the action, which runs once both are taken.
QCoro::Task<void> deleteUnderClosureLock(StatePtr state, Z7KeyAuthorityRecipientIdentity identity) {
  auto action = [state, identity] { return lockedDeleteInstallation(state, identity); };
  auto locked = state->closureFence.synchronized(action, identity.ownerId());
  co_await std::move(locked);
}

// Under the owner's account-closure lock: the response's identity must be
// the one this bridge recorded for the expected installation.
QCoro::Task<std::unique_ptr<SensitiveBytes>> lockedOpen(StatePtr state, ZelvaneAuthFlowFailureObserver* observer,
                                                        std::string expectedClientInstallId,
                                                        KeyAuthoritySealedFactorResponse response,
                                                        Z7KeyAuthorityRecipientIdentity identity, bool replay) {
  state->requireActive();
  auto fenceCheck = purgeIfFenced(state, identity);
  co_await std::move(fenceCheck);
  // Looked up after the await, so no iterator is held across a suspension. If the bridge was
  // disposed during the fence check, the map is empty and the opening fails as not active.
  const auto recorded = state->active.find(expectedClientInstallId);
  // The test for a missing record comes first, since the following comparison dereferences the
  // iterator. The response cannot choose the key by itself: its identity has to equal the recorded
  // one, and its install id the one the caller expected.
  if (recorded == state->active.end() || !(recorded->second == identity) ||
      expectedClientInstallId != response.clientInstallId) {
    throw KeyAuthorityBridgeException(kKeyAuthorityRecipientNotActiveMessage);
  }
  auto opening = replay ? state->recipient.openLevel2ReplayedShareB(*observer, identity, response.sealedFactor)
                        : state->recipient.openSealedFactor(*observer, identity, response.sealedFactor);
  co_return co_await std::move(opening);
}

// The observer is kept by address only, so the caller must keep it alive until the returned task
// has finished. The response is held by value and has no such condition.
QCoro::Task<std::unique_ptr<SensitiveBytes>> openForInstallation(StatePtr state,
                                                                 ZelvaneAuthFlowFailureObserver* observer,
                                                                 std::string expectedClientInstallId,
                                                                 KeyAuthoritySealedFactorResponse response,
                                                                 bool replay) {
  state->requireActive();
  // The response and the factor inside it each state a purpose, and both must be level 2. The
  // refusal comes before the lock, so neither the fence nor the key is touched.
  if (replay && (response.purpose != KeyAuthorityPurpose::level2OwnerKey ||
                 response.sealedFactor.purpose != KeyAuthorityPurpose::level2OwnerKey)) {
    throw KeyAuthorityBridgeException(kKeyAuthorityReplayNotLevel2Message);
  }
  const Z7KeyAuthorityRecipientIdentity identity(response.ownerId, response.deviceId, response.clientInstallId,
                                                 response.deviceGeneration);
  auto action = [state, observer, expectedClientInstallId, response, identity, replay] {
    return lockedOpen(state, observer, expectedClientInstallId, response, identity, replay);
  };
  auto locked = state->closureFence.synchronized(action, identity.ownerId());
  co_return co_await std::move(locked);
}

// The ES256 check of one receipt: its transcript (a transcript that cannot
// be written is false), the digest (no platform call when it differs), then
// the platform's verdict. Only a disposed bridge raises.
QCoro::Task<bool> verifyReceipt(StatePtr state, std::function<std::string()> transcriptOf, std::string expectedDigest,
                                std::string signature, Json publicJwk) {
  // Stands outside the try block on purpose: inside it, the disposed error would be caught and
  // reported as an invalid receipt.
  state->requireActive();
  Bytes bytes;
  bool valid = false;
  try {
    const std::string transcript = transcriptOf();
    bytes.assign(transcript.begin(), transcript.end());
    // Compares the digest stated in the receipt with one computed from the rebuilt transcript. On
    // a mismatch valid stays false without asking the platform.
    if (ka::sha256Base64Url(bytes) == expectedDigest) {
      // The platform receives the transcript itself in base64url, not its digest.
      auto verifying =
          state->recipient.verifyEs256(base64UrlEncodeUnpadded(bytes), std::move(publicJwk), std::move(signature));
      valid = co_await std::move(verifying);
    }
  } catch (...) {
    valid = false;
  }
  // Reached on every path, because the catch above swallows what the check throws. If the
  // transcript could not be built, bytes is empty and there is nothing to wipe.
  wipeBytes(std::span<std::uint8_t>(bytes));
  co_return valid;
}

}  // namespace

NativeKeyAuthorityBridge::NativeKeyAuthorityBridge(std::unique_ptr<Z7KeyAuthorityRecipientPlatform> platform,
                                                   const Clock& clock, ZelvaneSecureStorage& secureStorage,
                                                   VaultTimeLockProvider& timeLockProvider)
    : state_(std::make_shared<State>(std::move(platform), clock, secureStorage, timeLockProvider)) {}

// Tasks still running own the state too, so this marks it disposed for them and does not free it
// under them.
NativeKeyAuthorityBridge::~NativeKeyAuthorityBridge() { dispose(); }

Z7NativeKeyAuthorityRecipient& NativeKeyAuthorityBridge::recipient() { return state_->recipient; }

QCoro::Task<KeyAuthorityRecipientKey> NativeKeyAuthorityBridge::ensureRecipientKey(std::string userId,
                                                                                   std::string deviceId,
                                                                                   std::int64_t deviceGeneration,
                                                                                   std::string targetClientInstallId) {
  // Passing state_ by value gives the coroutine its own share of the state. This method is no
  // coroutine itself, so nothing uses the bridge object after it returns.
  return readOrEnsure(state_, /*read=*/false, std::move(userId), std::move(deviceId), deviceGeneration,
                      std::move(targetClientInstallId));
}

QCoro::Task<KeyAuthorityRecipientKey> NativeKeyAuthorityBridge::readRecipientKey(std::string userId,
                                                                                 std::string deviceId,
                                                                                 std::int64_t deviceGeneration,
                                                                                 std::string targetClientInstallId) {
  return readOrEnsure(state_, /*read=*/true, std::move(userId), std::move(deviceId), deviceGeneration,
                      std::move(targetClientInstallId));
}

QCoro::Task<void> NativeKeyAuthorityBridge::deleteInstallationKey(std::string userId, std::string deviceId,
                                                                  std::int64_t deviceGeneration,
                                                                  std::string clientInstallId) {
  // This method is a coroutine and may resume after the bridge is destroyed, so it works on a
  // local copy of the pointer and does not touch state_ again.
  StatePtr state = state_;
  state->requireActive();
  const Z7KeyAuthorityRecipientIdentity identity(std::move(userId), std::move(deviceId), std::move(clientInstallId),
                                                 deviceGeneration);
  // Runs under the owner-key lock and takes the closure lock inside it; both are keyed by the same
  // owner id.
  auto action = [state, identity] { return deleteUnderClosureLock(state, identity); };
  auto locked = state->ownerKeyFence.synchronized(action, identity.ownerId());
  co_await std::move(locked);
}

QCoro::Task<std::unique_ptr<SensitiveBytes>> NativeKeyAuthorityBridge::openSealedFactor(
    ZelvaneAuthFlowFailureObserver& observer, std::string expectedClientInstallId,
    KeyAuthoritySealedFactorResponse response) {
  return openForInstallation(state_, &observer, std::move(expectedClientInstallId), std::move(response),
                             /*replay=*/false);
}

QCoro::Task<std::unique_ptr<SensitiveBytes>> NativeKeyAuthorityBridge::openLevel2ReplayedShareB(
    ZelvaneAuthFlowFailureObserver& observer, std::string expectedClientInstallId,
    KeyAuthoritySealedFactorResponse response) {
  return openForInstallation(state_, &observer, std::move(expectedClientInstallId), std::move(response),
                             /*replay=*/true);
}

QCoro::Task<std::unique_ptr<SensitiveBytes>> NativeKeyAuthorityBridge::openTimeLockedShare(std::string ciphertext,
                                                                                           std::string scheme,
                                                                                           UtcInstant notBefore,
                                                                                           std::int64_t round) {
  StatePtr state = state_;
  state->requireActive();
  auto opening = state->timeLock.openTimeLockedShare(std::move(ciphertext), std::move(scheme), notBefore, round);
  std::unique_ptr<SensitiveBytes> provided = co_await std::move(opening);
  std::unique_ptr<SensitiveBytes> copy;
  std::exception_ptr failure;
  try {
    // Creates the caller's buffer from the provider's bytes while use() lends them out. The lambda
    // captures nothing, so its coroutine does not depend on the lambda object's lifetime.
    auto copier = [](std::span<std::uint8_t> bytes) -> QCoro::Task<std::unique_ptr<SensitiveBytes>> {
      co_return std::make_unique<SensitiveBytes>(ByteView(bytes));
    };
    auto copying = provided->use(copier);
    copy = co_await std::move(copying);
  } catch (...) {
    // Kept until the provider's buffer is disposed; letting it escape here would skip that step.
    failure = std::current_exception();
  }
  // The provider's buffer goes in every case.
  provided->dispose();
  if (failure) std::rethrow_exception(failure);
  co_return copy;
}

QCoro::Task<bool> NativeKeyAuthorityBridge::verifyLifecycleReceipt(Json receiptPublicJwk,
                                                                   KeyAuthorityLifecycleReceipt receipt) {
  // The transcript is built only when verifyReceipt() calls this, inside its try block, so a
  // payload that cannot be written gives false and not an exception.
  auto transcript = [payload = receipt.receiptPayload] { return buildKeyAuthorityLifecycleReceiptTranscript(payload); };
  return verifyReceipt(state_, transcript, receipt.receiptPayloadSha256, receipt.receiptSignature,
                       std::move(receiptPublicJwk));
}

QCoro::Task<bool> NativeKeyAuthorityBridge::verifyCandidateReceipt(Json receiptPublicJwk,
                                                                   KeyAuthorityOperationReceipt receipt) {
  auto transcript = [payload = receipt.payload] { return buildKeyAuthorityCandidateReceiptTranscript(payload); };
  return verifyReceipt(state_, transcript, receipt.payloadSha256, receipt.signature, std::move(receiptPublicJwk));
}

QCoro::Task<bool> NativeKeyAuthorityBridge::verifyDeviceEnrollmentReceipt(Json receiptPublicJwk,
                                                                          DeviceEnrollmentReceipt receipt) {
  // Captures the whole receipt, since the receipt writes its own transcript; the other two kinds
  // need only their payload.
  auto transcript = [receipt] { return receipt.transcript(); };
  return verifyReceipt(state_, transcript, receipt.payloadSha256(), receipt.signature(), std::move(receiptPublicJwk));
}

// May run more than once, as the destructor calls it again: clearing an empty map and setting the
// flag a second time change nothing. It takes no lock, so it does not wait for queued work.
void NativeKeyAuthorityBridge::dispose() {
  state_->active.clear();
  state_->disposed = true;
}

std::unique_ptr<KeyAuthorityBridge> createKeyAuthorityBridge(MethodChannel& recipientChannel, const Clock& clock,
                                                             ZelvaneSecureStorage& secureStorage,
                                                             VaultTimeLockProvider& timeLockProvider) {
  return std::make_unique<NativeKeyAuthorityBridge>(
      std::make_unique<MethodChannelZ7KeyAuthorityRecipientPlatform>(recipientChannel), clock, secureStorage,
      timeLockProvider);
}

}  // namespace zelvane
