// The runtime's bootstrap from a hosted-auth access token, the step-up
// refresh, the local unlock that continues a persisted family, and the
// client device identity it owns.
#include <cstdint>
#include <exception>
#include <utility>

#include "app/api/client/zelvane_api_text.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/zelvane_device_session_configuration_exception.h"
#include "app/core/bytes.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/hex.h"
#include "app/core/json.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {
namespace {

constexpr std::string_view kIdentityAndTokenRequired = "Supabase identity and access token are required";
constexpr std::string_view kRegisteredSessionMismatch = "Registered Z2 session does not match the bound signing key";
constexpr std::string_view kIssuedSessionOfAnotherUser = "Issued Z2 session belongs to another user";
constexpr std::string_view kRegistrationDidNotBind = "Initial Z2 device registration did not bind the signing key";
constexpr std::string_view kStepUpRequired = "An active matching session and Supabase step-up are required";
constexpr std::string_view kStepUpKeyMismatch = "The active session does not match the bound device signing key";
constexpr std::string_view kRefreshedSessionMismatch = "Refreshed Z2 session does not match the active device";

bool sameEmail(const std::optional<std::string>& remembered, const std::string& given) {
  if (!remembered) return false;
  const std::string trimmed = trimZelvaneText(*remembered);
  if (trimmed.empty()) return false;
  return zelvaneLowerAscii(trimmed) == zelvaneLowerAscii(trimZelvaneText(given));
}

// The single-flight identity of a bootstrap: account, e-mail, the digest of
// the access token, the gate flag and the resolver object, NUL-separated.
std::string bootstrapKeyFor(const std::string& account, const std::string& email, const std::string& accessToken,
                            bool requireVaultUnlock, const ZelvaneZ2EmailOtpResolverPtr& resolver) {
  // The separators keep neighbouring fields apart: without them account "ab" with e-mail "c" would
  // give the same text as account "a" with e-mail "bc".
  std::string key = account;
  key.push_back('\0');
  key += zelvaneLowerAscii(email);
  key.push_back('\0');
  // Only the digest enters the key, so bootstrapKey_ does not hold the token text while a flight
  // runs.
  key += hexEncode(sha256(bytesOf(accessToken)));
  key.push_back('\0');
  key += requireVaultUnlock ? "true" : "false";
  key.push_back('\0');
  // The resolver counts by object address, not by behaviour: two callers join one flight only when
  // they pass the same resolver object, or both pass none.
  key += std::to_string(reinterpret_cast<std::uintptr_t>(resolver.get()));
  return key;
}

// The key metadata names the record's device, generation and family.
bool metadataMatchesRecord(const std::optional<DeviceSigningKeyMetadata>& metadata, const ZelvaneRuntimeSession& record,
                           const std::string& account) {
  // Missing metadata gives false before anything is dereferenced. The record must also belong to
  // the requested account, since the metadata is looked up by account and does not prove whose
  // record was read.
  return metadata && record.userId() == account && metadata->deviceId == record.deviceId() &&
         metadata->generation == record.deviceGeneration() && metadata->sessionId == record.sessionId();
}

}  // namespace

// --- Bootstrap ----------------------------------------------------------------

QCoro::Task<ZelvaneRuntimeSession> ZelvaneDeviceBoundSessionRuntime::bootstrapWithSupabaseAccessToken(
    std::string email, std::string accessToken, std::string userId) {
  // With no expected lifecycle generation, the bootstrap adopts whichever one is current when its
  // checks run.
  co_return co_await startSupabaseBootstrap(std::move(email), nullptr, false, std::move(accessToken), std::move(userId),
                                            std::nullopt);
}

QCoro::Task<ZelvaneRuntimeSession>
ZelvaneDeviceBoundSessionRuntime::bootstrapWithSupabaseAccessTokenRequiringVaultUnlock(
    std::string email, ZelvaneZ2EmailOtpResolverPtr emailOtpResolver, std::string accessToken, std::string userId) {
  // Same path as above, but with the gate flag true, so even a reused session ends up behind the
  // vault gate. The flag is part of the flight key, so this call does not join an ungated
  // bootstrap.
  co_return co_await startSupabaseBootstrap(std::move(email), std::move(emailOtpResolver), true, std::move(accessToken),
                                            std::move(userId), std::nullopt);
}

// Joins a running bootstrap with the same key, waits out one with a different key, or starts its
// own. Each wait is followed by a new pass of the loop, because sign-out, cleanup or another
// flight may have changed the shared state meanwhile.
QCoro::Task<ZelvaneRuntimeSession> ZelvaneDeviceBoundSessionRuntime::startSupabaseBootstrap(
    std::string email, ZelvaneZ2EmailOtpResolverPtr emailOtpResolver, bool requireVaultUnlock, std::string accessToken,
    std::string userId, std::optional<std::int64_t> expectedLifecycleGeneration) {
  for (;;) {
    const bool waited = co_await waitOutCleanup();
    if (waited) continue;  // start over with the arguments as first given
    // The first pass adopts the current generation. Once the call has queued behind another
    // bootstrap its generation is pinned: if it waited at 4 and a sign-out moved the counter to 5,
    // the next pass throws instead of signing the user back in.
    const std::int64_t generation = expectedLifecycleGeneration.value_or(lifecycleGeneration_);
    if (generation != lifecycleGeneration_) throw StateError(std::string(kZelvaneBootstrapSupersededMessage));
    const std::string account = requiredUserId(userId);
    const std::string trimmedEmail = trimZelvaneText(email);
    const std::string trimmedToken = trimZelvaneText(accessToken);
    if (trimmedEmail.empty() || trimmedToken.empty()) {
      throw ZelvaneDeviceSessionConfigurationException(std::string(kIdentityAndTokenRequired));
    }
    if (signOutInProgress()) throw StateError(std::string(kZelvaneSignOutInProgressMessage));
    const std::string key = bootstrapKeyFor(account, trimmedEmail, trimmedToken, requireVaultUnlock, emailOtpResolver);

    if (bootstrapFuture_.isValid()) {
      // The copy keeps the shared task alive, since the flight clears bootstrapFuture_ when it
      // ends.
      const SharedTask<ZelvaneRuntimeSession> running = bootstrapFuture_;
      // A caller with the same key shares the outcome, be it the session or the exception.
      if (bootstrapKey_ == key) co_return co_await running.get();
      // Another bootstrap runs: wait until it has finished, either way.
      try {
        // The result or error belongs to the callers of that other flight, so it is dropped here
        // and only its end matters.
        co_await running.get();
      } catch (...) {
      }
      email = trimmedEmail;
      accessToken = trimmedToken;
      userId = account;
      // Pins the generation seen before the wait, so the next pass notices a sign-out or cleanup
      // that happened during it.
      expectedLifecycleGeneration = generation;
      continue;
    }

    const std::int64_t attempt = ++bootstrapAttempt_;
    // Set before the flight starts, because beginCleanupLocked refuses to run while a bootstrap
    // user is set.
    bootstrapUserId_ = account;
    const std::uint64_t flight = ++bootstrapFlight_;
    // A QCoro task starts running at once, so the flight may already have finished, and cleared
    // the shared fields, by the time this constructor returns.
    SharedTask<ZelvaneRuntimeSession> shared(runBootstrapFlight(trimmedEmail, emailOtpResolver, requireVaultUnlock,
                                                                trimmedToken, account, attempt, generation, flight));
    // Storing a finished task would leave it in bootstrapFuture_ with nobody to clear it, and
    // later callers with the same key would receive its old result. The flight number also keeps
    // this call from overwriting the fields of a newer flight.
    if (!shared.isDone() && bootstrapFlight_ == flight) {
      bootstrapFuture_ = shared;
      bootstrapKey_ = key;
    }
    co_return co_await shared.get();
  }
}

// Wraps the real work so that the shared fields are cleared on success and on failure before any
// waiter sees the outcome. The exception is held back and rethrown only after that.
QCoro::Task<ZelvaneRuntimeSession> ZelvaneDeviceBoundSessionRuntime::runBootstrapFlight(
    std::string email, ZelvaneZ2EmailOtpResolverPtr resolver, bool requireVaultUnlock, std::string accessToken,
    std::string userId, std::int64_t attempt, std::int64_t lifecycleGeneration, std::uint64_t flight) {
  std::optional<ZelvaneRuntimeSession> session;
  std::exception_ptr error;
  try {
    session.emplace(co_await bootstrapWithSupabaseAccessTokenWork(email, resolver, requireVaultUnlock, accessToken,
                                                                  userId, attempt, lifecycleGeneration));
  } catch (...) {
    error = std::current_exception();
  }
  bootstrapAccessToken_.reset();
  // Clears the fields only while they still belong to this flight. If flight 7 ends after flight 8
  // has begun, the future, key and user of 8 stay in place.
  if (bootstrapFlight_ == flight) {
    bootstrapFuture_ = {};
    bootstrapKey_.reset();
    bootstrapUserId_.reset();
  }
  if (error) std::rethrow_exception(error);
  ZelvaneRuntimeSession result = std::move(*session);
  co_return result;
}

QCoro::Task<ZelvaneRuntimeSession> ZelvaneDeviceBoundSessionRuntime::reuseForBootstrap(
    ZelvaneRuntimeSession session, bool requireVaultUnlock, std::int64_t attempt, std::int64_t lifecycleGeneration) {
  // The gate is written only when it was asked for and is not already up. An already gated session
  // is returned as it is, with the gate untouched.
  if (requireVaultUnlock && !vaultLocked_) {
    const std::string account = session.userId();
    // The lambda is a coroutine that reads its captures from the closure object, so it is kept in
    // a named local that outlives the co_await below.
    auto action = [this, account, attempt, lifecycleGeneration]() -> QCoro::Task<void> {
      // Waiting for the lock may have let a sign-out or a newer attempt through, so the attempt is
      // checked again before the gate is stored.
      ensureBootstrapActive(lifecycleGeneration, attempt);
      persistVaultUnlockGate(account);
      ensureBootstrapActive(lifecycleGeneration, attempt);
      co_return;
    };
    co_await withSessionPersistenceLock(action);
  }
  co_return session;
}

// Tries the cheapest source first: the held session, then the persisted one, then the registration
// and issue steps. The attempt is checked again after the awaits, so a superseded bootstrap stops
// before it goes on to the next step.
QCoro::Task<ZelvaneRuntimeSession> ZelvaneDeviceBoundSessionRuntime::bootstrapWithSupabaseAccessTokenWork(
    std::string email, ZelvaneZ2EmailOtpResolverPtr resolver, bool requireVaultUnlock, std::string accessToken,
    std::string account, std::int64_t attempt, std::int64_t lifecycleGeneration) {
  auto reconcileGate = [this, attempt, lifecycleGeneration, account]() -> QCoro::Task<void> {
    reconcileDurableVaultUnlockGateForBootstrap(attempt, lifecycleGeneration, account);
    co_return;
  };
  // Comes before any reuse, because reuseForBootstrap decides from vaultLocked_ whether the gate
  // still has to be written.
  co_await withSessionPersistenceLock(reconcileGate);
  bootstrapAccessToken_ = accessToken;

  // The held session of the account and e-mail, even while gated.
  if (session_ && session_->userId() == account && sameEmail(email_, email) && !session_->isExpired(clock_.now())) {
    // Taken by value, because a sign-out during the await below may reset session_.
    const ZelvaneRuntimeSession held = *session_;
    co_return co_await reuseForBootstrap(held, requireVaultUnlock, attempt, lifecycleGeneration);
  }
  // The persisted one.
  auto restore = [this, lifecycleGeneration, account]() {
    return restorePersistedRuntimeSession(lifecycleGeneration, account);
  };
  const std::optional<ZelvaneRuntimeSession> restored = co_await withSessionPersistenceLock(restore);
  ensureBootstrapActive(lifecycleGeneration, attempt);
  // The e-mail is compared with email_ as it stands after the restore. A restored session that has
  // expired or belongs to another address is passed over, and the bootstrap goes on to the server
  // steps.
  if (restored && sameEmail(email_, email) && !restored->isExpired(clock_.now())) {
    co_return co_await reuseForBootstrap(*restored, requireVaultUnlock, attempt, lifecycleGeneration);
  }

  ZelvaneClientDeviceIdentity identity = co_await resolveClientDeviceIdentityForUser(account);
  ensureBootstrapActive(lifecycleGeneration, attempt);
  std::optional<ZelvaneUserSessionToken> reconciled;
  std::optional<ZelvaneUserSessionToken> registered;
  bool registeredNow = false;
  // An unbound identity first looks for a registration that can be reconciled, and registers the
  // device only when none comes back. This order avoids registering again where an earlier
  // registration can still be picked up.
  if (!identity.isBound()) {
    ZelvaneRegistrationReconcileStepRequest reconcileRequest{account, accessToken, resolver};
    reconciled = co_await steps_.reconcileRegistration(reconcileRequest);
    ensureBootstrapActive(lifecycleGeneration, attempt);
    if (!reconciled) {
      ZelvaneDeviceRegistrationStepRequest registerRequest{account, identity, accessToken, resolver};
      registered = co_await steps_.registerDevice(registerRequest);
      ensureBootstrapActive(lifecycleGeneration, attempt);
      registeredNow = true;
    }
    // The copy taken earlier still says unbound, so the identity is read again to see what the
    // step above has bound.
    identity = co_await resolveClientDeviceIdentityForUser(account);
  }
  // Also guards the code below, which dereferences identity.deviceId without a further check.
  if (!identity.isBound()) {
    throw ZelvaneDeviceSessionConfigurationException(std::string(kRegistrationDidNotBind));
  }
  // A token from a fresh registration must name the account, device and generation that the
  // identity now shows. For example, generation 2 in the token against 1 in the identity is
  // refused.
  if (registered && (registered->userId != account || registered->deviceId != *identity.deviceId ||
                     registered->deviceGeneration != identity.generation)) {
    throw ZelvaneDeviceSessionConfigurationException(std::string(kRegisteredSessionMismatch));
  }
  // At most one of the two is set, since registration runs only when reconciling gave nothing.
  // Both are empty when the device was already bound, or when registration returned no token.
  std::optional<ZelvaneUserSessionToken> token = reconciled ? reconciled : registered;
  if (!token) {
    ZelvaneSessionIssueStepRequest issueRequest{account, *identity.deviceId, accessToken, resolver};
    // Registration can succeed without returning a token; the session then comes from the step
    // meant for a device registered just now. A device that was bound from the start takes the
    // ordinary issue step.
    if (registeredNow) {
      token.emplace(co_await steps_.issueSessionAfterRegistration(issueRequest));
    } else {
      token.emplace(co_await steps_.issueSession(issueRequest));
    }
  }
  ensureBootstrapActive(lifecycleGeneration, attempt);
  const ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(*token, clock_.now());
  // Checked on the converted session, so it covers reconciled, registered and issued tokens alike
  // before anything is activated.
  if (session.userId() != account) {
    throw ZelvaneDeviceSessionConfigurationException(std::string(kIssuedSessionOfAnotherUser));
  }
  co_return co_await activateLocked(attempt, email, lifecycleGeneration, requireVaultUnlock, session, std::nullopt);
}

// Replaces the held session with a newly issued one for the same device. It does not join the
// bootstrap single flight, but takes a number from the same attempt counter, which marks earlier
// attempts as superseded.
QCoro::Task<ZelvaneRuntimeSession> ZelvaneDeviceBoundSessionRuntime::refreshWithSupabaseStepUp(
    std::string email, ZelvaneZ2EmailOtpResolverPtr emailOtpResolver, std::string accessToken, std::string userId) {
  for (;;) {
    const bool waited = co_await waitOutCleanup();
    if (!waited) break;
  }
  const std::string account = requiredUserId(userId);
  const std::string trimmedEmail = trimZelvaneText(email);
  const std::string trimmedToken = trimZelvaneText(accessToken);
  // Checked only after the cleanup wait, because a cleanup resets session_. From here to the copy
  // of the held session nothing suspends, so the checks, both counters and the copy describe one
  // state.
  if (!session_ || session_->userId() != account || trimmedEmail.empty() || trimmedToken.empty()) {
    throw ZelvaneDeviceSessionConfigurationException(std::string(kStepUpRequired));
  }
  if (signOutInProgress()) throw StateError(std::string(kZelvaneSignOutInProgressMessage));
  const std::int64_t lifecycleGeneration = lifecycleGeneration_;
  const std::int64_t attempt = ++bootstrapAttempt_;
  const ZelvaneRuntimeSession held = *session_;

  const ZelvaneClientDeviceIdentity identity = co_await resolveClientDeviceIdentityForUser(account);
  ensureBootstrapActive(lifecycleGeneration, attempt);
  // An identity without a device id differs from the held one as well, so an unbound key is
  // refused here before a token is requested.
  if (identity.deviceId != held.deviceId() || identity.generation != held.deviceGeneration()) {
    throw ZelvaneDeviceSessionConfigurationException(std::string(kStepUpKeyMismatch));
  }
  ZelvaneSessionIssueStepRequest issueRequest{account, held.deviceId(), trimmedToken, emailOtpResolver};
  const ZelvaneUserSessionToken token = co_await steps_.issueSession(issueRequest);
  ensureBootstrapActive(lifecycleGeneration, attempt);
  const ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(token, clock_.now());
  // User, device and generation must stay the same. The session id is not compared, so the issued
  // session may carry a new one, unlike in continueHeldSessionFamily.
  if (session.userId() != account || session.deviceId() != held.deviceId() ||
      session.deviceGeneration() != held.deviceGeneration()) {
    throw ZelvaneDeviceSessionConfigurationException(std::string(kRefreshedSessionMismatch));
  }
  // The gate flag is read after the awaits, so a gate raised while the token was being issued is
  // carried into the activation.
  co_return co_await activateLocked(attempt, trimmedEmail, lifecycleGeneration, vaultLocked_, session, std::nullopt);
}

// Continues the held session within its own family, using the local continuation step in place of
// a new issue. It needs no e-mail or resolver from the caller and does not read the client device
// identity.
QCoro::Task<ZelvaneRuntimeSession> ZelvaneDeviceBoundSessionRuntime::continueHeldSessionFamily(std::string accessToken,
                                                                                               std::string userId) {
  for (;;) {
    const bool waited = co_await waitOutCleanup();
    if (!waited) break;
  }
  const std::string account = requiredUserId(userId);
  const std::string trimmedToken = trimZelvaneText(accessToken);
  if (!session_ || session_->userId() != account || trimmedToken.empty()) {
    throw ZelvaneDeviceSessionConfigurationException(std::string(kStepUpRequired));
  }
  if (signOutInProgress()) throw StateError(std::string(kZelvaneSignOutInProgressMessage));
  const std::int64_t lifecycleGeneration = lifecycleGeneration_;
  const std::int64_t attempt = ++bootstrapAttempt_;
  const ZelvaneRuntimeSession held = *session_;
  // Copied before the await, since sign-out and cleanup reset email_. It may be empty and is
  // passed on that way.
  const std::optional<std::string> email = email_;

  ZelvaneLocalContinuationStepRequest continuation{account, held.deviceId(), held.sessionId(), trimmedToken};
  const ZelvaneUserSessionToken token = co_await steps_.continueLocalUnlock(continuation);
  ensureBootstrapActive(lifecycleGeneration, attempt);
  const ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(token, clock_.now());
  // Stricter than the step-up refresh: the new session must belong to the same family and keep the
  // device generation.
  if (!session.sameSessionFamily(held) || session.deviceGeneration() != held.deviceGeneration()) {
    throw ZelvaneDeviceSessionConfigurationException(std::string(kRefreshedSessionMismatch));
  }
  co_return co_await activateLocked(attempt, email, lifecycleGeneration, vaultLocked_, session, std::nullopt);
}

// --- Local unlock ---------------------------------------------------------------

QCoro::Task<ZelvaneRuntimeSession> ZelvaneDeviceBoundSessionRuntime::restoreForLocalUnlock(
    bool continueExpired, std::optional<std::string> email, std::string accessToken, std::string userId) {
  const std::int64_t lifecycleGeneration = lifecycleGeneration_;
  const std::int64_t attempt = ++bootstrapAttempt_;
  // Unlike the other entry points, this one does not wait for a cleanup to end but fails at once.
  if (signOutInProgress() || cleanupInProgress()) {
    throw StateError(std::string(kZelvaneLocalContinuationOverlapMessage));
  }
  const std::string account = requiredUserId(userId);
  // Read outside the lock: the activation compares it again inside.
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  const std::optional<std::string> text = co_await recordStore_.read(account);
  // A stored record is not enough: the account must also be the one the preferences name as
  // active.
  if (!text || storedActiveUserId() != account) throw ZelvaneLocalUnlockUnavailableException();
  const Json record = parseJson(*text, "Session record is not valid JSON");
  if (!record.is_object()) throw FormatException("Session record must be an object");
  auto version = record.find("version");
  // The type is tested before the conversion, so a missing version or one stored as text is
  // reported as unsupported.
  if (version == record.end() || !isJsonInteger(*version) ||
      version->get<std::int64_t>() != kZelvaneSessionRecordVersion) {
    throw FormatException("Unsupported sealed session");
  }
  const ZelvaneRuntimeSession sealed = ZelvaneRuntimeSession::fromJson(record, clock_.now(), false);
  // Kept for the comparison after the remote step, where a second reading must agree with it.
  const std::optional<DeviceSigningKeyMetadata> metadata = co_await deviceSigningKeyStore_->readMetadata(account);
  if (!metadataMatchesRecord(metadata, sealed, account)) throw ZelvaneLocalUnlockUnavailableException();
  ensureBootstrapActive(lifecycleGeneration, attempt);
  // An expired record is accepted only when the caller asks for it with continueExpired; one that
  // is still valid passes either way.
  if (sealed.isExpired(clock_.now()) && !continueExpired) throw ZelvaneLocalUnlockUnavailableException();

  ZelvaneLocalContinuationStepRequest continuation{account, sealed.deviceId(), sealed.sessionId(),
                                                   trimZelvaneText(accessToken)};
  const ZelvaneUserSessionToken token = co_await steps_.continueLocalUnlock(continuation);
  const ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(token, clock_.now());
  if (!session.sameSessionFamily(sealed)) throw ZelvaneLocalUnlockUnavailableException();

  ensureBootstrapActive(lifecycleGeneration, attempt);
  // The key may have been replaced while the remote step ran. Device, generation and session id
  // are matched with the record again, and the install id and public key with the first reading,
  // so a new key under the same ids is noticed too.
  const std::optional<DeviceSigningKeyMetadata> again = co_await deviceSigningKeyStore_->readMetadata(account);
  if (!metadataMatchesRecord(again, sealed, account) || again->clientInstallId != metadata->clientInstallId ||
      again->publicKeyBase64Url != metadata->publicKeyBase64Url) {
    throw ZelvaneLocalUnlockUnavailableException();
  }
  // Always activates with the gate required. The record text goes along so that a record changed
  // since the unlocked read can be detected under the lock.
  co_return co_await activateLocked(attempt, email, lifecycleGeneration, true, session, text);
}

// --- Client device identity ------------------------------------------------------

QCoro::Task<ZelvaneClientDeviceIdentity> ZelvaneDeviceBoundSessionRuntime::resolveClientDeviceIdentityForUser(
    std::string userId) {
  // Returns the collaborator's task without awaiting it, so no coroutine frame is added here. The
  // argument is moved on because this function's own copy ends with the call.
  return deviceIdentity_.resolveClientDeviceIdentityForUser(std::move(userId));
}

bool ZelvaneDeviceBoundSessionRuntime::hasDeviceIdentity() const { return deviceIdentity_.hasDeviceIdentity(); }

QCoro::Task<DevicePairingCandidateRequest> ZelvaneDeviceBoundSessionRuntime::prepareDevicePairingCandidateRequest(
    std::string clientType, UtcInstant now, std::string userId) {
  return deviceIdentity_.prepareDevicePairingCandidateRequest(std::move(clientType), now, std::move(userId));
}

QCoro::Task<void> ZelvaneDeviceBoundSessionRuntime::clearInstallIdOfClosedAccount(std::string userId) {
  return deviceIdentity_.clearInstallIdOfClosedAccount(std::move(userId));
}

}  // namespace zelvane
