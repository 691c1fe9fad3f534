/*
 * Serves the bridge's calls from a state object shared with the test. The key calls, the receipt
 * checks and openSealedFactor count themselves on arrival, pass through the common wait(), and
 * only then read the scripted key, verdict or factor, so what a test changes during the delay
 * shows in the answer. The receipt checks all end in verdict(). Disposal marks this bridge and not
 * the shared state.
 */
#include "tests/support/key_authority/fake_key_authority_bridge.h"

#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/core/secure_random.h"

namespace zelvane::test {

KeyAuthorityRecipientKey FakeKeyAuthorityBridge::recordOf(const P256PublicKey& key) {
  KeyAuthorityRecipientKey record;
  record.targetSealingPublicJwk = Json::object();
  record.targetSealingPublicJwk["kty"] = "EC";
  record.targetSealingPublicJwk["crv"] = "P-256";
  record.targetSealingPublicJwk["x"] = base64UrlEncodeUnpadded(key.x());
  record.targetSealingPublicJwk["y"] = base64UrlEncodeUnpadded(key.y());
  record.thumbprint = base64UrlEncodeUnpadded(p256JwkThumbprint(key));
  return record;
}

// Disposal is checked once, before the sleep: a call made after dispose() fails here, while one
// already asleep at that moment still resumes and answers. With a zero delay no sleep is
// requested.
QCoro::Task<void> FakeKeyAuthorityBridge::wait() {
  if (disposed_) throw StateError(kKeyAuthorityBridgeDisposedMessage);
  if (state_->delay > Duration::zero()) co_await scheduler_.sleepFor(state_->delay);
}

void FakeKeyAuthorityBridge::recordIdentity(const std::string& userId, const std::string& deviceId,
                                            std::int64_t generation, const std::string& installId) {
  state_->identities.push_back(userId + "/" + deviceId + "/" + std::to_string(generation) + "/" + installId);
}

QCoro::Task<KeyAuthorityRecipientKey> FakeKeyAuthorityBridge::readRecipientKey(std::string userId, std::string deviceId,
                                                                               std::int64_t deviceGeneration,
                                                                               std::string targetClientInstallId) {
  // The coroutine keeps its own shared pointer, because the bridge may be destroyed while the call
  // sleeps. After the wait it uses only this local and the static recordOf(), never a member.
  auto state = state_;
  ++state->readCalls;
  recordIdentity(userId, deviceId, deviceGeneration, targetClientInstallId);
  co_await wait();
  // The hook runs after the delay and before the key is looked at, so a key it sets or clears is
  // the one this call answers with or misses.
  if (state->onRecipientCall) state->onRecipientCall();
  if (!state->recipientKey) throw KeyAuthorityRecipientKeyMissingException();
  co_return recordOf(*state->recipientKey);
}

QCoro::Task<KeyAuthorityRecipientKey> FakeKeyAuthorityBridge::ensureRecipientKey(std::string userId,
                                                                                 std::string deviceId,
                                                                                 std::int64_t deviceGeneration,
                                                                                 std::string targetClientInstallId) {
  auto state = state_;
  ++state->ensureCalls;
  recordIdentity(userId, deviceId, deviceGeneration, targetClientInstallId);
  co_await wait();
  if (state->onRecipientCall) state->onRecipientCall();
  // Unlike a read, this fills an empty slot. Only the public half is kept, which suffices because
  // openSealedFactor() answers scripted bytes and decrypts nothing. Later reads and ensures get
  // the same key, whichever identity they name.
  if (!state->recipientKey) {
    SystemSecureRandom random;
    state->recipientKey = P256PrivateKey::generate(random).publicKey();
  }
  co_return recordOf(*state->recipientKey);
}

// The callers drop the receipt itself, so the result depends on the script alone. The JWK is
// stored before the wait, so a call that fails on a disposed bridge is still counted.
QCoro::Task<bool> FakeKeyAuthorityBridge::verdict(Json receiptPublicJwk) {
  auto state = state_;
  ++state->verifyCalls;
  state->verifiedWithJwk.push_back(std::move(receiptPublicJwk));
  co_await wait();
  co_return state->receiptVerdict;
}

QCoro::Task<bool> FakeKeyAuthorityBridge::verifyDeviceEnrollmentReceipt(Json receiptPublicJwk,
                                                                        DeviceEnrollmentReceipt) {
  return verdict(std::move(receiptPublicJwk));
}

QCoro::Task<bool> FakeKeyAuthorityBridge::verifyLifecycleReceipt(Json receiptPublicJwk, KeyAuthorityLifecycleReceipt) {
  return verdict(std::move(receiptPublicJwk));
}

QCoro::Task<bool> FakeKeyAuthorityBridge::verifyCandidateReceipt(Json receiptPublicJwk, KeyAuthorityOperationReceipt) {
  return verdict(std::move(receiptPublicJwk));
}

QCoro::Task<std::unique_ptr<SensitiveBytes>> FakeKeyAuthorityBridge::openLevel2ReplayedShareB(
    ZelvaneAuthFlowFailureObserver&, std::string, KeyAuthoritySealedFactorResponse) {
  throw StateError("The fake bridge opens no replayed share.");
  // Never reached, but the co_return makes this function a coroutine: the error is stored in the
  // task and comes out when it is awaited, not at the call.
  co_return std::unique_ptr<SensitiveBytes>();
}

QCoro::Task<void> FakeKeyAuthorityBridge::deleteInstallationKey(std::string userId, std::string deviceId,
                                                                std::int64_t deviceGeneration,
                                                                std::string clientInstallId) {
  auto state = state_;
  ++state->deleteCalls;
  recordIdentity(userId, deviceId, deviceGeneration, clientInstallId);
  co_await wait();
  // Clears the single slot without comparing identities, and does nothing if it is empty. On a
  // disposed bridge wait() throws first, so the key stays although the call was counted.
  state->recipientKey.reset();
}

QCoro::Task<std::unique_ptr<SensitiveBytes>> FakeKeyAuthorityBridge::openSealedFactor(
    ZelvaneAuthFlowFailureObserver&, std::string, KeyAuthoritySealedFactorResponse) {
  auto state = state_;
  ++state->openCalls;
  co_await wait();
  // The hook has to throw to make the opening fail; if it returns, the scripted factor is answered
  // as usual.
  if (state->openFailure) state->openFailure();
  co_return std::make_unique<SensitiveBytes>(state->factor);
}

QCoro::Task<std::unique_ptr<SensitiveBytes>> FakeKeyAuthorityBridge::openTimeLockedShare(std::string, std::string,
                                                                                         UtcInstant, std::int64_t) {
  throw StateError("The fake bridge opens no time-locked share.");
  co_return std::unique_ptr<SensitiveBytes>();
}

void FakeKeyAuthorityBridge::dispose() {
  ++state_->disposeCalls;
  disposed_ = true;
}

}  // namespace zelvane::test
