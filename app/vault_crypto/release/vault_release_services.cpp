/*
 * Creates, re-keys, refreshes and restores the release materials that hold the vault key under a
 * password and a time lock. The legacy paths do the work here: get the key from the local store or
 * open it from the server's materials with the password, time-lock it, build a payload, and send
 * it or hand it to the caller. The Z7 paths check their preconditions and pass a request to a
 * callback, or refuse. The services reach the server through the std::function table built from
 * the API client, and share the key store, time lock, random source and clock by pointer. Key
 * copies are disposed by hand, so failures are held as an exception_ptr until cleanup has run.
 */
#include "app/vault_crypto/release/vault_release_services.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/core/crypto/secure_memory.h"
#include "app/vault_crypto/opened_vault_opaque_package.h"
#include "app/vault_crypto/recovery/encrypted_package_receipt_opaque_payload.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "app/vault_crypto/vault_opaque_package.h"
#include "app/vault_crypto/vault_package_envelope.h"
#include "app/vault_crypto/vault_password_wrap.h"

namespace zelvane {

namespace {

// Two keys with the same id but different secret bytes count as different. The ids are compared
// with an ordinary early return, the secrets in constant time.
bool sameVaultKey(const VaultLocalPackageKey& a, const VaultLocalPackageKey& b) {
  if (a.keyId() != b.keyId()) return false;
  return constantTimeEquals(a.secretKeyView(), b.secretKeyView());
}

// The e-mail codes of a password step-up, numbered from 1 per challenge.
ZelvaneEmailOtpResolver numberedResolver(ZelvaneZ2EmailOtpResolverPtr resolver) {
  // A missing resolver becomes an empty function, so the callee can still test whether codes can
  // be asked for.
  if (!resolver) return {};
  // The counter sits behind a shared_ptr because std::function may be copied: all copies go on
  // with one numbering. Pre-increment makes the first challenge attempt 1 and the second attempt
  // 2. A new call to numberedResolver starts again at 1.
  auto attempt = std::make_shared<int>(0);
  // The lambda is a coroutine, and its captures live in the function object, not in the coroutine
  // frame. The function object must therefore stay alive until the task it returned has finished.
  return [resolver, attempt](ZelvaneDeviceAuthorizationChallenge challenge) -> QCoro::Task<std::optional<std::string>> {
    const ZelvaneZ2EmailOtpRequest request = zelvaneZ2EmailOtpRequestForChallenge(challenge, ++*attempt);
    co_return co_await (*resolver)(request);
  };
}

}  // namespace

std::string text(VaultReleaseKeyProtocol protocol) {
  return protocol == VaultReleaseKeyProtocol::z7 ? "VaultReleaseKeyProtocol.z7"
                                                 : "VaultReleaseKeyProtocol.legacyPreCutover";
}

// Each function captures only the client's address, so copies of the returned table all refer to
// the same client.
VaultReleaseServer VaultReleaseServer::of(const ZelvaneApiClient& client) {
  const ZelvaneApiClient* api = &client;
  VaultReleaseServer server;
  server.getMaterials = [api](std::string token, std::string user) {
    return api->getVaultReleaseMaterials(token, user);
  };
  server.upsertMaterials = [api](VaultReleaseMaterialsPayload payload, std::string token, std::string user) {
    // The client takes the payload field by field, with the token fifth, between the wrapped key
    // and the time-lock ciphertext, and the user last. Check the order against the client when
    // changing either side.
    return api->upsertVaultReleaseMaterials(payload.drandNetwork, payload.passwordKdfParams, payload.passwordKdfSaltB64,
                                            payload.passwordWrappedVaultKey, token, payload.timeLockCiphertext,
                                            payload.timeLockRound, user);
  };
  server.rekeyMaterials = [api](std::string current, std::string stepUp, std::string user,
                                VaultReleaseMaterialsPayload payload, ZelvaneEmailOtpResolver resolver) {
    return api->rekeyVaultReleaseMaterialsWithPasswordStepUp(current, stepUp, user, payload, resolver);
  };
  server.listPackages = [api](std::string token, std::string user) { return api->listEncryptedPackages(token, user); };
  return server;
}

QCoro::Task<VaultReleaseInitializationResult> VaultReleaseInitializationService::initializeFromPassword(
    VaultReleaseInitializationRequest request) {
  // Runs before the protocol split, so under either protocol a refused password stops the job
  // before a key is read or created.
  requireZelvanePasswordPolicy(request.password);
  if (request.keyProtocol == VaultReleaseKeyProtocol::legacyPreCutover) {
    VaultLocalPackageKey key = co_await context_.vaultKeys->readOrCreatePackageKey(request.userId);
    const VaultTimeLockMaterials timeLock = co_await context_.timeLock->timeLockVaultKey(request.frequencyDays, key);
    VaultReleaseMaterialsPayload payload =
        co_await buildVaultReleaseMaterialsPayload(request.password, timeLock, key, *context_.random, *context_.clock);
    // The payload is complete by now, so the plain key need not stay in memory during the network
    // call.
    key.dispose();
    co_await context_.server.upsertMaterials(std::move(payload), request.sessionToken, request.userId);
    co_return VaultReleaseInitializationResult{};
  }
  // A missing token and one of only spaces both end up empty and are refused below. The trimmed
  // form is also what the initializer receives.
  const std::string stepUp = trimZelvaneText(request.stepUpAccessToken.value_or(""));
  if (stepUp.empty())
    throw KeyAuthorityBridgeException("Z7 owner-key initialization requires a fresh step-up session.");
  if (!request.requireCurrentSession) {
    throw KeyAuthorityBridgeException("Z7 owner-key initialization requires an active session fence.");
  }
  // Checked once here before the request is built, and also passed on, so that the initializer can
  // repeat the check between its own steps.
  request.requireCurrentSession();
  const bool pendingId = request.pendingOnboardingOperationId.has_value();
  const bool pendingCandidate = request.pendingOnboardingCandidateOwnerKeyId.has_value();
  // The two pending values must come together, and not with reconciliation. An operation id
  // without a candidate key id is refused, as is the full pair with reconcileCurrentZ7 set; the
  // full pair without it passes, and so does neither value, with or without reconciliation.
  if (pendingId != pendingCandidate || (request.reconcileCurrentZ7 && pendingId)) {
    throw KeyAuthorityBridgeException("Z7 initialization reconciliation state is ambiguous.");
  }
  Z7OwnerKeyInitializationRequest initialization{
      .userId = request.userId,
      .sessionToken = request.sessionToken,
      .stepUpAccessToken = stepUp,
      .password = request.password,
      .frequencyDays = request.frequencyDays,
      .requireCurrentSession = request.requireCurrentSession,
      .reconcileCurrent = request.reconcileCurrentZ7,
      .pendingOnboardingOperationId = request.pendingOnboardingOperationId,
      .pendingOnboardingCandidateOwnerKeyId = request.pendingOnboardingCandidateOwnerKeyId,
      .emailOtpResolver = request.emailOtpResolver};
  co_return co_await initializer_(std::move(initialization));
}

// Keeps the same vault key and changes only the password around it, so the packages need no new
// sealing and the local key store is not touched.
QCoro::Task<VaultReleasePasswordRekeyResult> VaultReleasePasswordRekeyService::rekeyFromPasswords(
    VaultReleasePasswordRekeyRequest request) {
  if (request.currentPassword.empty() || request.newPassword.empty()) {
    throw VaultReleasePasswordRekeyException("Current and new passwords are required.");
  }
  if (request.keyProtocol == VaultReleaseKeyProtocol::z7) {
    throw KeyAuthorityBridgeException("Z7 owner-key password re-key is not configured.");
  }
  const VaultReleaseMaterials current =
      co_await context_.server.getMaterials(request.currentSessionToken, request.userId);
  // Opening the stored materials takes the current password, and yields the key that is wrapped
  // again below.
  VaultLocalPackageKey key = co_await unwrapVaultKeyFromReleaseMaterials(current, request.currentPassword);
  // Copied now because the key is disposed before the identity check needs its id.
  const std::string keyId = key.keyId();
  std::exception_ptr failure;
  try {
    const VaultTimeLockMaterials timeLock = co_await context_.timeLock->timeLockVaultKey(request.frequencyDays, key);
    VaultReleaseMaterialsPayload payload = co_await buildVaultReleaseMaterialsPayload(
        request.newPassword, timeLock, key, *context_.random, *context_.clock);
    key.dispose();
    const VaultReleaseMaterials stored =
        co_await context_.server.rekeyMaterials(request.currentSessionToken, request.stepUpAccessToken, request.userId,
                                                std::move(payload), numberedResolver(request.emailOtpResolver));
    // Opens what the server returned, not what was sent, with the new password. The server call is
    // already complete at this point, so an exception from here on does not mean that the old
    // password still applies.
    VaultLocalPackageKey reopened = co_await unwrapVaultKeyFromReleaseMaterials(stored, request.newPassword);
    const bool sameIdentity = reopened.keyId() == keyId;
    reopened.dispose();
    if (!sameIdentity) throw VaultReleasePasswordRekeyException("Password re-key changed the vault key identity.");
  } catch (...) {
    failure = std::current_exception();
  }
  // On the success path the key was already disposed before the server call, so dispose must
  // tolerate a second call. This one covers a failure in the time lock or the payload build.
  key.dispose();
  if (failure) std::rethrow_exception(failure);
  co_return VaultReleasePasswordRekeyResult{};
}

QCoro::Task<VaultReleaseHeartbeatExecution> VaultReleaseRefreshService::executeHeartbeat(
    VaultReleaseHeartbeatRequest request) {
  if (request.keyProtocol == VaultReleaseKeyProtocol::legacyPreCutover) {
    // The legacy branch only builds the rotation and returns it; sending it and storing the new
    // key are left to the caller. The operation id, idempotency key and expected generation are
    // not used here.
    VaultReleaseHeartbeatRotationPayload payload = co_await buildHeartbeatRefreshPayload(
        request.userId, request.sessionToken, request.frequencyDays, request.password, request.keyProtocol);
    co_return VaultReleaseHeartbeatExecution(LegacyVaultReleaseHeartbeatExecution{std::move(payload)});
  }
  if (!executor_) throw KeyAuthorityBridgeException("Z7 owner-key heartbeat is not configured.");
  const std::string stepUp = trimZelvaneText(request.stepUpAccessToken.value_or(""));
  if (stepUp.empty()) throw KeyAuthorityBridgeException("Z7 owner-key heartbeat requires a fresh step-up session.");
  // Generations count from 1, so the request's default of 0 is refused as not filled in.
  if (request.expectedGeneration < 1) {
    throw VaultReleaseRefreshException("Z7 owner-key heartbeat requires the current release generation.");
  }
  // The trimmed step-up token is given twice, as the step-up token and as the bearer token; the
  // session token travels beside them.
  Z7HeartbeatExecutorRequest execution{.userId = request.userId,
                                       .sessionToken = request.sessionToken,
                                       .stepUpAccessToken = stepUp,
                                       .bearerToken = stepUp,
                                       .operationId = request.operationId,
                                       .idempotencyKey = request.idempotencyKey,
                                       .expectedGeneration = request.expectedGeneration,
                                       .frequencyDays = request.frequencyDays,
                                       .password = request.password,
                                       .emailOtpResolver = request.emailOtpResolver};
  Z7HeartbeatExecutionResult result = co_await executor_(std::move(execution));
  co_return VaultReleaseHeartbeatExecution(Z7VaultReleaseHeartbeatExecution{std::move(result)});
}

QCoro::Task<VaultReleaseHeartbeatRotationPayload> VaultReleaseRefreshService::buildHeartbeatRefreshPayload(
    std::string userId, std::string sessionToken, std::int64_t frequencyDays, std::string password,
    VaultReleaseKeyProtocol keyProtocol) {
  if (keyProtocol == VaultReleaseKeyProtocol::z7) {
    throw KeyAuthorityBridgeException("Z7 heartbeat cannot be represented as legacy release materials.");
  }
  std::optional<VaultLocalPackageKey> local = co_await context_.vaultKeys->readPackageKey(userId);
  if (!local.has_value()) throw VaultReleaseRefreshException("K_vault is not available on this device.");
  const VaultReleaseMaterials materials = co_await context_.server.getMaterials(sessionToken, userId);
  VaultReleasePasswordVerification verification = co_await verifyVaultReleasePasswordForRefresh(materials, password);
  // The server's copy is only selected here; it is written once it has opened
  // every live package, so a stale server key cannot replace the local one.
  const bool serverKeyDiffers = !sameVaultKey(verification.key(), *local);
  // A reference, not a copy: it points into verification or into local, so neither may be disposed
  // or moved before the package loop ends.
  const VaultLocalPackageKey& current = serverKeyDiffers ? verification.key() : *local;
  VaultLocalPackageKey fresh = context_.vaultKeys->generateVaultLocalPackageKey();
  // The sealing format follows the id of the generated key, not the keyProtocol argument.
  const VaultOpaquePackageProtocol freshProtocol =
      isZ7PackageKeyId(fresh.keyId()) ? VaultOpaquePackageProtocol::z7 : VaultOpaquePackageProtocol::legacyPreCutover;
  std::vector<HeartbeatReencryptedPackage> reencrypted;
  std::exception_ptr failure;
  try {
    QCoro::AsyncGenerator<EncryptedPackagePage> pages = context_.server.listPackages(sessionToken, userId);
    for (auto page = co_await pages.begin(); page != pages.end(); co_await ++page) {
      for (const EncryptedPackageReceipt& receipt : (*page).items) {
        if (receipt.isDeleted) continue;
        const std::optional<OpaqueVaultPayload> payload = toOpaqueVaultPayloadOrNull(receipt);
        // One incomplete live package stops the whole rotation. Skipping it would leave it sealed
        // under the old key while the materials carry the new one.
        if (!payload.has_value())
          throw VaultReleaseRefreshException("Encrypted package is missing a complete envelope.");
        OpenedVaultOpaquePackage opened = co_await openVaultOpaquePackage(*payload, current);
        // Held back so that the opened plaintext is disposed whether or not sealing succeeds,
        // before the outer handler sees the error.
        std::exception_ptr sealFailure;
        try {
          const std::string secret = opened.secretValue();
          const std::string notes = opened.notesValue();
          VaultOpaquePackageContent content{.assetManifest = opened.assetManifest(),
                                            .attachmentBytes = opened.attachmentBytes(),
                                            .attachmentName = opened.attachmentName(),
                                            .notesValue = notes,
                                            .secretValue = secret};
          const VaultOpaquePackage sealed =
              co_await createVaultOpaquePackage(fresh, content, *context_.random, *context_.clock, freshProtocol);
          // The package id stays the same; only the envelope is replaced.
          reencrypted.push_back(
              HeartbeatReencryptedPackage{receipt.packageId, serverEnvelopeFromOpaquePayload(sealed.payload)});
        } catch (...) {
          sealFailure = std::current_exception();
        }
        opened.dispose();
        if (sealFailure) std::rethrow_exception(sealFailure);
      }
    }
    // Every live package opened under the selected key: a differing server
    // key (a rotation the server took before this device stored it) is now
    // known to be the right one.
    if (serverKeyDiffers) co_await context_.vaultKeys->writePackageKey(verification.key(), userId);
  } catch (...) {
    failure = std::current_exception();
  }
  // Possible only now, as current may have referred to this key. The steps below use just
  // verification and fresh.
  local->dispose();
  if (failure) {
    fresh.dispose();
    std::rethrow_exception(failure);
  }
  const VaultTimeLockMaterials timeLock = co_await context_.timeLock->timeLockVaultKey(frequencyDays, fresh);
  // Builds on the password check already made above, so the password itself is not passed again.
  VaultReleaseMaterialsPayload newMaterials = co_await buildVaultReleaseMaterialsPayloadAfterPasswordVerification(
      verification, timeLock, fresh, *context_.random, *context_.clock);
  // The new key moves to the caller, who must dispose it. The local store still holds the previous
  // key at this point.
  co_return VaultReleaseHeartbeatRotationPayload{std::move(newMaterials), std::move(reencrypted), std::move(fresh)};
}

QCoro::Task<VaultReleaseRehydrationResult> VaultReleaseRehydrationService::rehydrateFromPassword(
    std::string password, std::string sessionToken, std::string userId) {
  const VaultReleaseMaterials materials = co_await context_.server.getMaterials(sessionToken, userId);
  VaultLocalPackageKey server = co_await unwrapVaultKeyFromReleaseMaterials(materials, password);
  std::exception_ptr failure;
  try {
    std::optional<VaultLocalPackageKey> local = co_await context_.vaultKeys->readPackageKey(userId);
    // False when the device has no key: there is nothing to lose, so the package scan is skipped.
    const bool differs = local.has_value() && !sameVaultKey(*local, server);
    if (differs) {
      // Replacing the local key is safe only when no live legacy package is
      // sealed under it.
      const std::string localId = local->keyId();
      // The scan needs only the id, so the secret is dropped before the listing starts.
      local->dispose();
      bool inUse = false;
      QCoro::AsyncGenerator<EncryptedPackagePage> pages = context_.server.listPackages(sessionToken, userId);
      for (auto page = co_await pages.begin(); page != pages.end() && !inUse; co_await ++page) {
        for (const EncryptedPackageReceipt& receipt : (*page).items) {
          // Compares ids only and opens nothing. A receipt id with spaces around it still matches,
          // while a deleted receipt or one without a key id does not block. If local and server
          // keys share an id but differ in bytes, a live package with that id blocks the
          // replacement.
          if (!receipt.isDeleted && receipt.keyId.has_value() && trimZelvaneText(*receipt.keyId) == localId)
            inUse = true;
        }
      }
      // Thrown inside the try, so the server key is still disposed and the write below is not
      // reached.
      if (inUse) throw StateError("Local vault key does not match the release materials.");
    } else if (local.has_value()) {
      local->dispose();
    }
    // Reached with no local key, with an equal one, or with a different one that no live receipt
    // names.
    co_await context_.vaultKeys->writePackageKey(server, userId);
  } catch (...) {
    failure = std::current_exception();
  }
  server.dispose();
  if (failure) std::rethrow_exception(failure);
  co_return VaultReleaseRehydrationResult{};
}

}  // namespace zelvane
