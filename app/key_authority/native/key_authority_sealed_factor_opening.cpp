/*
 * Opens a sealed factor in one coroutine, openSealed, which both public entry points call with a
 * different replay flag. Control runs through fixed stages: read the recipient key, check binding,
 * expiry and additional data, decode the envelope, derive the secret, then decrypt and check the
 * result. The reporter carries the current stage, and the error handling at the end depends on it,
 * so each stage must be set before its work starts. Success and failure both pass through the same
 * wiping of the working buffers before anything is returned or thrown.
 */
#include "app/key_authority/native/key_authority_sealed_factor_opening.h"

#include <exception>
#include <optional>
#include <span>

#include "app/core/crypto/aes256_gcm.h"
#include "app/core/crypto/hkdf_sha256.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/client/key_authority_enums.h"
#include "app/key_authority/client/key_authority_validators.h"
#include "app/key_authority/native/key_authority_sealed_factor_label.h"
#include "app/key_authority/native/z7_native_key_authority_recipient.h"

namespace zelvane {

namespace {

// The bytes become zeros; the buffer keeps its length, so what was there can
// be read back as zeros until it is released.
void zeroInPlace(Bytes& bytes) { wipeBytes(std::span<std::uint8_t>(bytes)); }

// Times are whole seconds and the bound is exclusive: with expiresAt 1000, a normal opening passes
// at now 999 and fails at 1000. A replay ignores now and compares the floor instead, and any
// purpose other than level2OwnerKey is refused however fresh the factor is.
bool expiryHolds(const KeyAuthoritySealedFactor& factor, std::int64_t expiresAt, bool replay, std::int64_t now,
                 std::int64_t floor) {
  if (!replay) return now < expiresAt;
  return factor.purpose == KeyAuthorityPurpose::level2OwnerKey && floor < expiresAt;
}

// A failure of these stages that is not the recipient's own is reported as
// the factor that could not be opened.
bool isOpeningStage(ZelvaneAuthFlowStage stage) {
  return stage == ZelvaneAuthFlowStage::z7RecipientEcdh || stage == ZelvaneAuthFlowStage::z7RecipientHkdf ||
         stage == ZelvaneAuthFlowStage::z7RecipientGcm || stage == ZelvaneAuthFlowStage::z7RecipientPlaintextValidation;
}

// GCM refused the envelope: a wrong key, nonce, additional data or tag.
class SealedFactorAuthenticationFailure : public ZelvaneException {
 public:
  SealedFactorAuthenticationFailure() : ZelvaneException("AES-256-GCM authentication failed.") {}
};

}  // namespace

// 1'999'999 microseconds gives 1. The expiry check and the additional data both use this value, so
// they agree on the same second.
std::int64_t z7SealedFactorSeconds(UtcInstant instant) { return instant.microsecondsSinceEpoch() / 1'000'000; }

// The text must match the sealer's byte for byte, including field order and the final line feed,
// because it is hashed, fed to HKDF and authenticated by GCM.
std::string buildZ7SealedFactorAad(const KeyAuthoritySealedFactor& factor) {
  std::string out = kZ7SealedFactorAadLabel;
  out += "\npurpose:";
  out += wireValue(factor.purpose);
  out += "\nowner:" + factor.ownerId;
  out += "\nrecipient:" + factor.recipientId;
  out += "\ngeneration:" + std::to_string(factor.generation);
  out += "\nkey-reference:" + factor.keyReference;
  out += "\nchallenge:" + factor.challengeId;
  out += "\nexpires-at:" + std::to_string(z7SealedFactorSeconds(factor.expiresAt));
  out += "\nrecipient-key-sha256:" + factor.recipientKeySha256;
  out += "\n";
  return out;
}

Bytes z7SealedFactorSalt() { return sha256(bytesOf(kZ7SealedFactorSaltLabel)); }

QCoro::Task<std::unique_ptr<SensitiveBytes>> Z7NativeKeyAuthorityRecipient::openSealedFactor(
    ZelvaneAuthFlowFailureObserver& observer, Z7KeyAuthorityRecipientIdentity identity,
    KeyAuthoritySealedFactor factor) {
  auto opening = openSealed(observer, std::move(identity), std::move(factor), /*replay=*/false);
  co_return co_await std::move(opening);
}

QCoro::Task<std::unique_ptr<SensitiveBytes>> Z7NativeKeyAuthorityRecipient::openLevel2ReplayedShareB(
    ZelvaneAuthFlowFailureObserver& observer, Z7KeyAuthorityRecipientIdentity identity,
    KeyAuthoritySealedFactor factor) {
  // The flag changes only the expiry rule; binding, context and decryption checks are the same as
  // for a normal opening.
  auto opening = openSealed(observer, std::move(identity), std::move(factor), /*replay=*/true);
  co_return co_await std::move(opening);
}

QCoro::Task<std::unique_ptr<SensitiveBytes>> Z7NativeKeyAuthorityRecipient::openSealed(
    ZelvaneAuthFlowFailureObserver& observer, Z7KeyAuthorityRecipientIdentity identity, KeyAuthoritySealedFactor factor,
    bool replay) {
  ZelvaneAuthFlowFailureObserver reporter = observer.forStage(ZelvaneAuthFlowStage::z7RecipientReadKey);
  // The buffers are declared outside the try block so that the wipe after it can reach them
  // whichever stage fails.
  Bytes sharedSecret;
  Bytes salt;
  Bytes aad;
  Bytes nonce;
  Bytes ciphertext;
  Bytes key;
  Bytes plaintext;
  std::unique_ptr<SensitiveBytes> opened;
  std::exception_ptr failure;
  try {
    auto reading = readKey(identity);
    const Z7KeyAuthorityRecipientKey recipientKey = co_await std::move(reading);

    reporter.setStage(ZelvaneAuthFlowStage::z7RecipientBinding);
    if (factor.ownerId != identity.ownerId() || factor.recipientId != identity.deviceId() ||
        factor.recipientKeySha256 != recipientKey.thumbprint) {
      throw Z7NativeKeyAuthorityRecipientException(kZ7SealedFactorRecipientInvalidMessage);
    }

    reporter.setStage(ZelvaneAuthFlowStage::z7RecipientExpiry);
    const std::int64_t expiresAt = z7SealedFactorSeconds(factor.expiresAt);
    if (!expiryHolds(factor, expiresAt, replay, nowSeconds(), replayExpiryFloorSeconds())) {
      throw Z7NativeKeyAuthorityRecipientException(kZ7SealedFactorExpiredMessage);
    }

    reporter.setStage(ZelvaneAuthFlowStage::z7RecipientAad);
    {
      // The string is a second copy of the additional data, so it is wiped here before its scope
      // ends.
      std::string text = buildZ7SealedFactorAad(factor);
      aad.assign(text.begin(), text.end());
      wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    }
    // The data is rebuilt from the factor's own fields, so a field that differs from what the
    // digest covers stops here, before the platform is asked for ECDH.
    if (ka::sha256Base64Url(aad) != factor.aadSha256) {
      throw Z7NativeKeyAuthorityRecipientException(kZ7SealedFactorContextInvalidMessage);
    }

    reporter.setStage(ZelvaneAuthFlowStage::z7RecipientEnvelopeDecode);
    nonce = decodeZ7RecipientBase64Url(factor.nonce, aes256GcmNonceLength);
    ciphertext = decodeZ7RecipientBase64Url(factor.ciphertext, 32 + aes256GcmTagLength);

    reporter.setStage(ZelvaneAuthFlowStage::z7RecipientEcdh);
    auto deriving = deriveSecret(identity, recipientKey, factor.ephemeralPublicKey);
    sharedSecret = co_await std::move(deriving);

    reporter.setStage(ZelvaneAuthFlowStage::z7RecipientHkdf);
    salt = z7SealedFactorSalt();
    // The additional data enters the key derivation as well as GCM, so changing one field, such as
    // the generation, also yields a different key.
    key = hkdfSha256(sharedSecret, salt, aad, aes256GcmKeyLength);

    reporter.setStage(ZelvaneAuthFlowStage::z7RecipientGcm);
    std::optional<Bytes> decrypted = aes256GcmDecrypt(key, nonce, ciphertext, aad);
    if (!decrypted) throw SealedFactorAuthenticationFailure();
    plaintext = std::move(*decrypted);

    reporter.setStage(ZelvaneAuthFlowStage::z7RecipientPlaintextValidation);
    // The factor may have expired while the platform was asked.
    if (plaintext.size() != 32 || !expiryHolds(factor, expiresAt, replay, nowSeconds(), replayExpiryFloorSeconds())) {
      throw Z7NativeKeyAuthorityRecipientException(kZ7SealedFactorUnavailableMessage);
    }
    // The plaintext buffer is zeroed below, so the returned object must not refer to it.
    opened = std::make_unique<SensitiveBytes>(plaintext);
  } catch (...) {
    // The exception is kept, not handled here, so that wiping comes first.
    failure = std::current_exception();
  }
  // Buffers that a failed stage never filled are empty, and wiping them does nothing. The
  // inspector runs after this loop and therefore sees only zeros.
  for (Bytes* buffer : {&sharedSecret, &salt, &aad, &nonce, &ciphertext, &key, &plaintext}) zeroInPlace(*buffer);
  if (inspector_) {
    inspector_(Z7SealedFactorOpeningBuffers{sharedSecret, salt, aad, nonce, ciphertext, key, plaintext});
  }
  if (failure) {
    // The observer receives the original exception, before it is replaced by a more general one
    // for the caller.
    reporter.report(failure);
    try {
      std::rethrow_exception(failure);
    } catch (const Z7NativeKeyAuthorityRecipientException&) {
      throw;
    } catch (...) {
      // A refused GCM tag, for example, reaches the caller as the "could not be opened" message,
      // while a foreign exception from reading the key passes through unchanged.
      if (isOpeningStage(reporter.stage())) {
        throw Z7NativeKeyAuthorityRecipientException(kZ7SealedFactorNotOpenedMessage);
      }
      throw;
    }
  }
  co_return opened;
}

}  // namespace zelvane
