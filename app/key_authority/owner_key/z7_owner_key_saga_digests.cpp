/*
 * Builds the line-based texts that bind the saga's steps, hashes them, and makes the owner
 * recovery registration whose receipt is one of those texts. Each text function hands its lines to
 * one joiner, and its digest partner hashes that same result, so a text and its digest cannot
 * drift apart. For the registration, the shared run carries the request, the services and the
 * result between the caller and two callbacks given to the owner-key split: one time-locks Share A
 * and leaves the registration in the run, the other checks the rest of the material. Secret copies
 * are wiped before a caught failure is thrown on.
 */
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"

#include <optional>
#include <span>
#include <utility>

#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/core/base64.h"
#include "app/core/clock.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/vault_crypto/owner_key/owner_key_fields.h"
#include "app/vault_crypto/owner_key/packs/z7_level2_owner_recovery_material.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"

namespace zelvane {

namespace {

// The protocol text of `lines`: each line followed by a line feed.
std::string protocolText(std::initializer_list<std::string_view> lines) {
  // The last line gets its line feed too: {"a:1", "b:2"} gives the 8 bytes "a:1\nb:2\n". Dropping
  // the final one would change every digest built on this text.
  std::string text;
  for (const std::string_view line : lines) {
    text.append(line);
    text.push_back('\n');
  }
  return text;
}

// Digits without grouping, whatever the locale: 1000000 gives "1000000", and a negative value
// keeps its minus sign.
std::string decimal(std::int64_t value) { return std::to_string(value); }

}  // namespace

std::string z7DigestText(std::string_view text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  return base64UrlEncodeUnpadded(sha256(ByteView(data, text.size())));
}

std::string z7DigestDecoded(std::string_view base64Url) {
  // Padding fills the text up to a multiple of four: 43 characters get one "=", 86 get two, and a
  // length already divisible by four gets none.
  std::string padded(base64Url);
  while (padded.size() % 4 != 0) padded.push_back('=');
  std::optional<Bytes> decoded;
  // "+" and "/" belong to the standard base64 alphabet, not to base64url. They are refused before
  // decoding, so a text in the wrong alphabet ends in an exception, not in a digest.
  for (const char c : base64Url) {
    if (c == '+' || c == '/') throw FormatException("Invalid base64url text.");
  }
  decoded = base64DecodeLenient(padded);
  if (!decoded) throw FormatException("Invalid base64url text.");
  std::string digest;
  // A failure while hashing is held back here, so that the one wipe below runs on success and on
  // failure alike.
  std::exception_ptr failure;
  try {
    digest = base64UrlEncodeUnpadded(sha256(*decoded));
  } catch (...) {
    failure = std::current_exception();
  }
  wipeBytes(*decoded);
  if (failure) std::rethrow_exception(failure);
  return digest;
}

std::string z7OwnerKeyId(ByteView ownerKey) { return ownerKeyIdOf(ownerKey); }

std::string z7OwnerKeyIntentText(std::string_view ownerId, std::string_view operationId,
                                 std::string_view idempotencyKey, ZelvaneZ7OwnerKeyOperationPurpose purpose,
                                 std::string_view candidateAuthorityOwnerKeyId) {
  // The concatenated strings are temporaries and the joiner sees them as views. They live until
  // the end of this full expression, so the list has to be written inside the call, not stored in
  // a variable first. The order of the lines is part of the digest.
  return protocolText({"zelvane.z7.owner-key-intent.v1", "owner:" + std::string(ownerId),
                       "operation:" + std::string(operationId), "idempotency:" + std::string(idempotencyKey),
                       "purpose:" + std::string(wireValue(purpose)),
                       "candidate-owner-key:" + std::string(candidateAuthorityOwnerKeyId)});
}

std::string z7OwnerKeyIntentSha256(std::string_view ownerId, std::string_view operationId,
                                   std::string_view idempotencyKey, ZelvaneZ7OwnerKeyOperationPurpose purpose,
                                   std::string_view candidateAuthorityOwnerKeyId) {
  return z7DigestText(
      z7OwnerKeyIntentText(ownerId, operationId, idempotencyKey, purpose, candidateAuthorityOwnerKeyId));
}

std::string z7AuthorityBindingText(std::string_view ownerId, std::string_view operationId, std::string_view challengeId,
                                   std::string_view authorizationSignature) {
  // The signature enters as the digest of its decoded bytes, not as text. One that is not valid
  // base64url throws FormatException here, so no binding text comes out.
  return protocolText({"zelvane.z7.owner-key-authority-binding.v1", "owner:" + std::string(ownerId),
                       "operation:" + std::string(operationId), "challenge:" + std::string(challengeId),
                       "authorization-signature-sha256:" + z7DigestDecoded(authorizationSignature)});
}

std::string z7AuthorityBindingSha256(std::string_view ownerId, std::string_view operationId,
                                     std::string_view challengeId, std::string_view authorizationSignature) {
  return z7DigestText(z7AuthorityBindingText(ownerId, operationId, challengeId, authorizationSignature));
}

std::string z7AuthIntentText(std::string_view operationId, ZelvaneZ7OwnerKeyOperationPurpose purpose,
                             std::string_view ownerId) {
  // The parameters run operation, purpose, owner, while the text puts the owner first. Both ids
  // are string views, so swapping them at a call compiles and yields a different digest.
  return protocolText({"zelvane.z7.auth-intent.v1", "owner:" + std::string(ownerId),
                       "operation:" + std::string(operationId), "purpose:" + std::string(wireValue(purpose)),
                       "provider:supabase-auth"});
}

std::string z7AuthIntentSha256(std::string_view operationId, ZelvaneZ7OwnerKeyOperationPurpose purpose,
                               std::string_view ownerId) {
  return z7DigestText(z7AuthIntentText(operationId, purpose, ownerId));
}

std::string z7TransitionEvidenceText(const ZelvaneZ7OwnerKeyOperation& readback, std::string_view seed) {
  // Revision and state come from the same readback, so the same seed gives other evidence once
  // either has moved on: "revision:3" becomes "revision:4".
  return protocolText({"zelvane.z7.transition-evidence.v1", "operation:" + readback.operationId,
                       "revision:" + decimal(readback.revision), "state:" + std::string(wireValue(readback.state)),
                       "seed:" + std::string(seed)});
}

std::string z7TransitionEvidenceSha256(const ZelvaneZ7OwnerKeyOperation& readback, std::string_view seed) {
  return z7DigestText(z7TransitionEvidenceText(readback, seed));
}

std::string z7EmptyRootText(std::string_view label, std::string_view userId) {
  // The label is a whole line of its own, without a prefix. It alone separates the package root
  // from the death-material root of the same owner, as the other three lines are equal.
  return protocolText({label, "owner:" + std::string(userId), "generation:1", "entries:0"});
}

std::string z7EmptyRootSha256(std::string_view label, std::string_view userId) {
  return z7DigestText(z7EmptyRootText(label, userId));
}

std::string z7OwnerRecoveryShareAReceiptText(const Z7OwnerRecoveryShareAReceiptBinding& b) {
  // The share and root digests go in as given, but the ciphertext is decoded and hashed here, so a
  // malformed one throws FormatException. The time goes in as formatted text, so the receipt
  // depends on that format too.
  return protocolText({"zelvane.z7.owner-recovery-share-a-registration.v1", "owner:" + b.ownerId,
                       "authority-generation:" + decimal(b.authorityGeneration), "registration:" + b.registrationId,
                       "verifier:" + b.currentVerifierSha256, "factor:" + b.factorCommitmentSha256,
                       "package-root:" + b.packageRootSha256, "death-root:" + b.deathMaterialRootSha256,
                       "round:" + decimal(b.round), "share-a:" + b.shareASha256, "share-b:" + b.shareBSha256,
                       "ciphertext:" + z7DigestDecoded(b.timeLockCiphertextBase64Url),
                       "registered-at:" + formatIso8601Utc(b.registeredAt)});
}

std::string z7OwnerRecoveryShareAReceiptSha256(const Z7OwnerRecoveryShareAReceiptBinding& binding) {
  return z7DigestText(z7OwnerRecoveryShareAReceiptText(binding));
}

namespace {

// What the split's two steps share: the request, the services and the one
// registration the builder may set.
struct ShareARun {
  Z7OwnerRecoveryShareARequest request;
  std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver;
  // The three raw pointers are borrowed from the caller's references. Those objects must stay
  // alive until the registration task has finished, not just until it first suspends.
  VaultTimeLockProvider* timeLockProvider = nullptr;
  const Clock* clock = nullptr;
  SecureRandom* random = nullptr;
  // Empty until the builder has succeeded; a second build is refused, not allowed to overwrite the
  // first.
  std::optional<ZelvaneZ7OwnerRecoveryShareARegistration> registration;
};

// Time-locks Share A and then derives both the receipt and the registration from one binding. It
// returns true or throws; there is no false result. Taking the run by value keeps it alive across
// the await.
QCoro::Task<bool> buildRegistration(std::shared_ptr<ShareARun> run, std::span<std::uint8_t> shareA,
                                    std::string shareASha256, std::string shareBSha256) {
  if (run->registration) throw StateError("Z7 owner recovery Share-A registration was already built.");
  // The span belongs to the split, so the time lock works on a copy that this coroutine owns and
  // disposes itself.
  SensitiveBytes shareACopy(ByteView(shareA.data(), shareA.size()));
  std::optional<Z7TimeLockedShareA> locked;
  std::exception_ptr failure;
  try {
    locked.emplace(
        co_await run->timeLockProvider->timeLockShareA(*run->failureObserver, run->request.frequencyDays, shareACopy));
  } catch (...) {
    failure = std::current_exception();
  }
  // Disposed before the rethrow, so the copy is gone whether the time lock succeeded or failed.
  // The id and the time further down are taken only after success.
  shareACopy.dispose();
  if (failure) std::rethrow_exception(failure);

  Z7OwnerRecoveryShareAReceiptBinding binding;
  binding.ownerId = run->request.ownerId;
  binding.authorityGeneration = run->request.authorityGeneration;
  binding.registrationId = newZ7UuidV4(*run->random);
  binding.currentVerifierSha256 = run->request.currentVerifierSha256;
  binding.factorCommitmentSha256 = run->request.factorCommitmentSha256;
  binding.packageRootSha256 = run->request.packageRootSha256;
  binding.deathMaterialRootSha256 = run->request.deathMaterialRootSha256;
  binding.round = locked->round();
  binding.shareASha256 = shareASha256;
  binding.shareBSha256 = shareBSha256;
  binding.timeLockCiphertextBase64Url = locked->ciphertext();
  // The clock is read once. The receipt text and the registration carry this same instant; a
  // second reading could make the receipt digest disagree with the registered time.
  binding.registeredAt = run->clock->now();

  // Values that appear in both are copied from the binding, which keeps the registration in step
  // with its receipt. The owner id and the digest of Share B have no field of their own here and
  // enter through the receipt digest.
  ZelvaneZ7OwnerRecoveryShareARegistration::Fields fields;
  fields.registrationId = binding.registrationId;
  fields.authorityGeneration = binding.authorityGeneration;
  fields.currentVerifierSha256 = binding.currentVerifierSha256;
  fields.factorCommitmentSha256 = binding.factorCommitmentSha256;
  fields.packageRootSha256 = binding.packageRootSha256;
  fields.deathMaterialRootSha256 = binding.deathMaterialRootSha256;
  fields.timeLockCiphertextBase64Url = binding.timeLockCiphertextBase64Url;
  fields.timeLockRound = binding.round;
  fields.drandNetwork = std::string(kDrandQuicknetNetwork);
  fields.shareACommitmentSha256 = shareASha256;
  fields.registrationReceiptSha256 = z7OwnerRecoveryShareAReceiptSha256(binding);
  fields.registeredAt = binding.registeredAt;
  // Set last, so a registration found in the run is complete; any earlier throw leaves it empty.
  run->registration.emplace(std::move(fields));
  co_return true;
}

}  // namespace

QCoro::Task<ZelvaneZ7OwnerRecoveryShareARegistration> prepareZ7OwnerRecoveryShareARegistration(
    Z7OwnerRecoveryShareARequest request, ByteView liveFactor, SensitiveBytes& ownerKey,
    std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver, VaultTimeLockProvider& timeLockProvider,
    const Clock& clock, SecureRandom& random) {
  // Held in this coroutine's frame, since the call below takes it by reference and may suspend.
  // The caller's live factor itself is left untouched.
  SensitiveBytes factorCopy(liveFactor);
  ZelvaneZ7OwnerRecoveryShareARegistration registration =
      co_await detail::prepareZ7OwnerRecoveryShareARegistrationWithFactorCopy(
          std::move(request), factorCopy, ownerKey, std::move(failureObserver), timeLockProvider, clock, random);
  co_return registration;
}

QCoro::Task<ZelvaneZ7OwnerRecoveryShareARegistration> detail::prepareZ7OwnerRecoveryShareARegistrationWithFactorCopy(
    Z7OwnerRecoveryShareARequest request, SensitiveBytes& factorCopy, SensitiveBytes& ownerKey,
    std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver, VaultTimeLockProvider& timeLockProvider,
    const Clock& clock, SecureRandom& random) {
  auto run = std::make_shared<ShareARun>();
  run->request = std::move(request);
  run->failureObserver = std::move(failureObserver);
  // The builder dereferences the observer, so a null one is replaced before the split starts.
  if (!run->failureObserver) {
    run->failureObserver =
        std::make_shared<ZelvaneAuthFlowFailureObserver>(nullptr, ZelvaneAuthFlowStage::z7ShareAPrepare);
  }
  run->timeLockProvider = &timeLockProvider;
  run->clock = &clock;
  run->random = &random;

  // Not a coroutine itself: it passes its captured run on as a by-value argument and returns the
  // builder's task. The task therefore does not depend on this lambda's captures staying alive.
  auto shareAStep = [run](std::span<std::uint8_t> shareA, std::string shareASha256,
                          std::string shareBSha256) -> QCoro::Task<bool> {
    return buildRegistration(run, shareA, std::move(shareASha256), std::move(shareBSha256));
  };
  // Captures nothing, so its coroutine needs nothing from the lambda object. A Share B of 31
  // bytes, for instance, is refused even when both digests are present and the registration was
  // built.
  auto materialCheck = [](std::span<std::uint8_t> shareB, std::string ownerKeySha256, std::string shareBSha256,
                          bool built) -> QCoro::Task<bool> {
    if (shareB.size() != 32 || ownerKeySha256.empty() || shareBSha256.empty() || !built) {
      throw Z7OwnerKeyOrchestrationException(kZ7OwnerRecoveryMaterialInvalid);
    }
    co_return true;
  };
  std::exception_ptr failure;
  try {
    co_await prepareZ7Level2OwnerRecoveryForHeartbeat(run->request.authorityGeneration, factorCopy,
                                                      run->request.ownerId, ownerKey, shareAStep, materialCheck);
  } catch (...) {
    failure = std::current_exception();
  }
  // The factor copy goes on both paths, before any rethrow, so the caller must not use it after
  // this call. The owner key is not disposed here.
  factorCopy.dispose();
  if (failure) std::rethrow_exception(failure);
  ZelvaneZ7OwnerRecoveryShareARegistration registration = *run->registration;
  co_return registration;
}

}  // namespace zelvane
