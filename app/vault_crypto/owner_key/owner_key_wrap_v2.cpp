/*
 * Seals the 32-byte owner key into a text envelope and opens such an envelope again. Both
 * directions nest their borrows: the lease lends the factor, inside that the contribution holder
 * lends its bytes, and only there does the encryption key exist. The AAD built from the context
 * and the key id feeds both the key derivation and the cipher, so it must be identical on both
 * sides. Exceptions are parked in exception_ptr variables so that wiping and disposal run before
 * the rethrow.
 */
#include "app/vault_crypto/owner_key/owner_key_wrap_v2.h"

#include "app/core/base64.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/xchacha20_poly1305.h"
#include "app/core/secure_random.h"
#include "app/vault_crypto/owner_key/owner_key_envelope.h"
#include "app/vault_crypto/owner_key/owner_key_fields.h"
#include "app/vault_crypto/owner_key/owner_key_password_contribution.h"
#include "app/vault_crypto/owner_key/owner_key_protocol_exception.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {
namespace {

constexpr const char* kIntegrity = kOwnerKeyEnvelopeIntegrityFailure;

// An empty function means no check, which is what the default argument of withOpenedOwnerKeyV2
// passes.
QCoro::Task<void> runSessionCheck(const OwnerKeySessionCheck& check) {
  if (check) co_await check();
}

}  // namespace

QCoro::Task<OwnerKeyWrapResult> wrapOwnerKeyV2(OwnerKeyContext context, OwnerKeyFactorAction factorAction,
                                               KeyAuthorityFactorLease& lease, UtcInstant now, SensitiveBytes& ownerKey,
                                               SensitiveBytes& passwordContribution, Json passwordKdfMetadata,
                                               SecureRandom& random) {
  context.validate();
  const Json metadata = validatedOwnerKeyPasswordKdfMetadata(passwordKdfMetadata);
  // The digest is taken over the rebuilt metadata, so the member order of the caller's JSON does
  // not affect it.
  if (ownerKeyPasswordKdfMetadataSha256(metadata) != context.passwordKdfSha256) {
    passwordContribution.dispose();
    throw OwnerKeyProtocolException("Owner key password KDF metadata does not match its digest.");
  }
  Bytes nonce = z7RandomBytes(random, xchacha20Poly1305NonceLength);
  // A random source that yields another count is refused before the owner key is borrowed.
  if (nonce.size() != xchacha20Poly1305NonceLength) {
    wipeBytes(nonce);
    throw ArgumentError("nonceBytes", "XChaCha20 nonce must contain 24 bytes.");
  }
  std::optional<OwnerKeyWrapResult> result;
  std::exception_ptr failure;
  Bytes aad;
  // Records how far the wrap got, because the one catch below cannot tell a refusal before the
  // lease was touched from a failure during its consumption.
  bool consumptionBegun = false;
  auto withOwnerKey = [&](std::span<std::uint8_t> key) -> QCoro::Task<void> {
    if (key.size() != 32) throw OwnerKeyProtocolException("Owner key must contain exactly 32 bytes.");
    const std::string keyId = ownerKeyIdOf(key);
    aad = bytesOf(ownerKeyWrapAad(context, keyId));
    auto withFactor = [&](std::span<std::uint8_t> factor) -> QCoro::Task<void> {
      {
        // The action gets its own copy, so whatever it does to the holder cannot alter the key
        // that is sealed afterwards.
        auto copy = std::make_unique<SensitiveBytes>(key);
        std::exception_ptr actionFailure;
        try {
          co_await factorAction(factor, *copy);
        } catch (...) {
          actionFailure = std::current_exception();
        }
        copy->dispose();
        // The action runs before the seal, so when it fails no envelope comes into being, although
        // the lease is already spent.
        if (actionFailure) std::rethrow_exception(actionFailure);
      }
      auto withContribution = [&](std::span<std::uint8_t> contribution) -> QCoro::Task<void> {
        if (contribution.size() != 32) {
          throw OwnerKeyProtocolException("Password contribution must contain exactly 32 bytes.");
        }
        Bytes encryptionKey = deriveOwnerKeyEncryptionKey(
            contribution, factor, std::string_view(reinterpret_cast<const char*>(aad.data()), aad.size()));
        std::exception_ptr sealFailure;
        try {
          const AeadDetached sealed = xchacha20Poly1305EncryptDetached(encryptionKey, nonce, key, aad);
          // Json keeps insertion order, so moving one of these assignments changes the envelope
          // text.
          Json envelope = Json::object();
          envelope["version"] = 1;
          envelope["kind"] = "owner-key-wrap";
          envelope["algorithm"] = "XCHACHA20-POLY1305";
          envelope["kdf"] = "ARGON2ID-HKDF-SHA256";
          envelope["ownerId"] = context.ownerId;
          envelope["generation"] = context.generation;
          envelope["keyId"] = keyId;
          envelope["factorReference"] = context.factorReference;
          envelope["factorCommitmentSha256"] = context.factorCommitmentSha256;
          envelope["passwordKdfSha256"] = context.passwordKdfSha256;
          envelope["passwordKdfMetadata"] = metadata;
          envelope["purpose"] = "live-unlock";
          envelope["nonceBase64Url"] = base64UrlEncodeUnpadded(nonce);
          envelope["ciphertextBase64Url"] = base64UrlEncodeUnpadded(sealed.ciphertext);
          envelope["macBase64Url"] = base64UrlEncodeUnpadded(sealed.tag);
          // Lets the opener report a differing context as such, apart from a failed decryption.
          envelope["aadSha256"] = z7Digest(aad);
          const std::string json = writeJson(envelope);
          result.emplace(
              OwnerKeyWrapResult{std::string(kOwnerKeyIdPrefix) + base64UrlEncodeUnpadded(bytesOf(json)), keyId});
        } catch (...) {
          sealFailure = std::current_exception();
        }
        wipeBytes(encryptionKey);
        if (sealFailure) std::rethrow_exception(sealFailure);
        co_return;
      };
      co_await passwordContribution.use(withContribution);
    };
    consumptionBegun = true;
    co_await lease.consume(withFactor, context, now);
  };
  try {
    co_await ownerKey.use(withOwnerKey);
  } catch (...) {
    failure = std::current_exception();
  }
  wipeBytes(aad);
  wipeBytes(nonce);
  if (consumptionBegun) passwordContribution.dispose();
  if (failure) std::rethrow_exception(failure);
  // Without a parked failure the innermost lambda has filled the result, so the dereference holds.
  co_return std::move(*result);
}

namespace detail {

QCoro::Task<std::unique_ptr<SensitiveBytes>> openOwnerKeyV2(std::string envelope, OwnerKeyContext context,
                                                            KeyAuthorityFactorLease& lease, UtcInstant now,
                                                            SensitiveBytes& passwordContribution,
                                                            OwnerKeySessionCheck sessionCheck) {
  // This check stands outside the try below, so its exception reaches the caller unchanged and the
  // lease is still unused.
  co_await runSessionCheck(sessionCheck);
  context.validate();
  const Json decoded = decodeOwnerKeyEnvelope(envelope);
  requireOwnerKeyEnvelopeContext(decoded, context);
  // So far the key id is only what the envelope claims; it enters the AAD here and is compared
  // with the id of the opened key at the end.
  const std::string keyId = requireOwnerKeyEnvelopeString(decoded, "keyId");
  Bytes aad = bytesOf(ownerKeyWrapAad(context, keyId));

  Bytes opened;
  std::exception_ptr failure;
  auto withFactor = [&](std::span<std::uint8_t> factor) -> QCoro::Task<void> {
    // Each await may suspend, so the session is checked again once the factor is lent, once the
    // contribution is lent, and on both sides of the decryption.
    co_await runSessionCheck(sessionCheck);
    auto withContribution = [&](std::span<std::uint8_t> contribution) -> QCoro::Task<void> {
      co_await runSessionCheck(sessionCheck);
      if (contribution.size() != 32) throw OwnerKeyProtocolException(kIntegrity);
      Bytes encryptionKey = deriveOwnerKeyEncryptionKey(
          contribution, factor, std::string_view(reinterpret_cast<const char*>(aad.data()), aad.size()));
      std::optional<Bytes> plain;
      std::exception_ptr openFailure;
      try {
        co_await runSessionCheck(sessionCheck);
        const Bytes ciphertext =
            decodeOwnerKeyBase64Url(requireOwnerKeyEnvelopeString(decoded, "ciphertextBase64Url"), 32);
        const Bytes nonce = decodeOwnerKeyBase64Url(requireOwnerKeyEnvelopeString(decoded, "nonceBase64Url"), 24);
        const Bytes mac = decodeOwnerKeyBase64Url(requireOwnerKeyEnvelopeString(decoded, "macBase64Url"), 16);
        plain = xchacha20Poly1305DecryptDetached(encryptionKey, nonce, ciphertext, mac, aad);
        // An empty optional means that the tag did not verify; the StateError becomes the
        // integrity failure in the outer catch.
        if (!plain) throw StateError("authentication failed");
        co_await runSessionCheck(sessionCheck);
        // Copied out only after the check, so a session that has ended leaves `opened` empty.
        opened = *plain;
      } catch (...) {
        openFailure = std::current_exception();
      }
      if (plain) wipeBytes(*plain);
      wipeBytes(encryptionKey);
      if (openFailure) std::rethrow_exception(openFailure);
    };
    co_await passwordContribution.use(withContribution);
  };
  try {
    co_await runSessionCheck(sessionCheck);
    co_await lease.consume(withFactor, context, now);
  } catch (const OwnerKeyProtocolException&) {
    failure = std::current_exception();
  } catch (...) {
    // Protocol exceptions keep their own text; other exceptions raised during the consumption take
    // the integrity message.
    failure = std::make_exception_ptr(OwnerKeyProtocolException(kIntegrity));
  }
  wipeBytes(aad);
  passwordContribution.dispose();
  if (failure) {
    // A failure can still arrive after the plaintext was copied out, while the borrows unwind, so
    // the bytes are wiped here too.
    wipeBytes(opened);
    std::rethrow_exception(failure);
  }
  // A valid tag is not enough: the id recomputed from the opened bytes must equal the one that the
  // envelope names.
  if (opened.size() != 32 || ownerKeyIdOf(opened) != keyId) {
    wipeBytes(opened);
    throw OwnerKeyProtocolException(kIntegrity);
  }
  std::exception_ptr lastFailure;
  std::unique_ptr<SensitiveBytes> holder;
  try {
    co_await runSessionCheck(sessionCheck);
    // The holder is filled before `opened` is wiped; if the check or the allocation throws, the
    // wipe still runs first.
    holder = std::make_unique<SensitiveBytes>(opened);
  } catch (...) {
    lastFailure = std::current_exception();
  }
  wipeBytes(opened);
  if (lastFailure) std::rethrow_exception(lastFailure);
  co_return holder;
}

}  // namespace detail
}  // namespace zelvane
