#include "app/auth/session/zelvane_device_bound_session_runtime.h"

#include <exception>
#include <regex>
#include <utility>

#include "app/api/client/zelvane_api_text.h"
#include "app/auth/session/zelvane_vault_unlock_owner_mismatch_exception.h"
#include "app/core/errors.h"
#include "app/core/json.h"

namespace zelvane {
namespace {

std::optional<std::string> trimmedNonBlank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = trimZelvaneText(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string gateKey(const std::string& userId) {
  return ZelvaneSessionPersistence::scopedPreferenceKey(userId, kZelvaneVaultUnlockRequiredKey);
}

std::string closureKey(const std::string& userId) {
  return ZelvaneSessionPersistence::scopedPreferenceKey(userId, kZelvaneLocalClosureKey);
}

}  // namespace

ZelvaneDeviceBoundSessionRuntime::ZelvaneDeviceBoundSessionRuntime(ZelvaneSecureStorage& secureStorage,
                                                                   PreferencesStore& preferences, const Clock& clock,
                                                                   std::shared_ptr<NamedLocks> persistenceLocks)
    : secureStorage_(secureStorage),
      preferences_(preferences),
      clock_(clock),
      persistenceLocks_(std::move(persistenceLocks)),
      recordStore_(secureStorage_),
      persistence_(recordStore_, preferences_) {}

std::optional<ZelvaneRuntimeSession> ZelvaneDeviceBoundSessionRuntime::currentSession() const {
  if (vaultLocked_ || !session_ || session_->isExpired(clock_.now())) return std::nullopt;
  return session_;
}

bool ZelvaneDeviceBoundSessionRuntime::matchesRuntimeSession(const ZelvaneRuntimeSession& session,
                                                             bool includeVaultLocked) const {
  const std::optional<ZelvaneRuntimeSession> held = includeVaultLocked && vaultLocked_ ? session_ : currentSession();
  return held && held->sameTokenInstance(session);
}

void ZelvaneDeviceBoundSessionRuntime::ensureBootstrapActive(std::int64_t lifecycleGeneration,
                                                             std::int64_t attempt) const {
  if (lifecycleGeneration != lifecycleGeneration_ || attempt != bootstrapAttempt_) {
    throw StateError(std::string(kZelvaneBootstrapSupersededMessage));
  }
}

std::optional<std::string> ZelvaneDeviceBoundSessionRuntime::storedActiveUserId() const {
  return trimmedNonBlank(preferences_.getString(std::string(kZelvaneActiveUserIdKey)));
}

void ZelvaneDeviceBoundSessionRuntime::clearVaultGateInMemory() {
  vaultLocked_ = false;
  retainedLocalClosure_ = false;
  vaultUnlockOwnerUserId_.reset();
}

void ZelvaneDeviceBoundSessionRuntime::dropHeldSession() {
  ++sessionEpoch_;
  session_.reset();
}

void ZelvaneDeviceBoundSessionRuntime::persistVaultUnlockGate(const std::string& userId, bool retainedLocalClosure) {
  if (vaultLocked_ && vaultUnlockOwnerUserId_ != userId) throw ZelvaneVaultUnlockOwnerMismatchException();
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  const std::optional<std::string> active = storedActiveUserId();
  if ((session_ && session_->userId() != userId) || (active && *active != userId)) {
    throw ZelvaneVaultUnlockOwnerMismatchException();
  }
  ZelvaneSessionPersistence::setPreference(preferences_, gateKey(userId), PreferenceValue(true));
  if (retainedLocalClosure) {
    ZelvaneSessionPersistence::setPreference(preferences_, closureKey(userId), PreferenceValue(true));
    retainedLocalClosure_ = true;
  }
  vaultUnlockOwnerUserId_ = userId;
  vaultLocked_ = true;
}

void ZelvaneDeviceBoundSessionRuntime::reconcileDurableVaultUnlockGateForBootstrap(std::int64_t attempt,
                                                                                   std::int64_t lifecycleGeneration,
                                                                                   const std::string& userId) {
  ensureBootstrapActive(lifecycleGeneration, attempt);
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  ensureBootstrapActive(lifecycleGeneration, attempt);
  const std::optional<std::string> active = storedActiveUserId();
  if (active && preferences_.getBool(gateKey(*active)) == true) {
    vaultLocked_ = true;
    vaultUnlockOwnerUserId_ = *active;
  } else if (active && vaultLocked_ && vaultUnlockOwnerUserId_ == *active) {
    // The durable flag was removed by another runtime over the same stores.
    clearVaultGateInMemory();
  }
  if (vaultLocked_ && !vaultUnlockGateBelongsToUser(userId)) throw ZelvaneVaultUnlockOwnerMismatchException();
  ensureBootstrapActive(lifecycleGeneration, attempt);
}

bool ZelvaneDeviceBoundSessionRuntime::vaultUnlockGateBelongsToUser(const std::string& userId) {
  if (vaultUnlockOwnerUserId_ != userId) return false;
  if (session_ && session_->userId() != userId) return false;
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  if (preferences_.getBool(gateKey(userId)) != true) return false;
  const std::optional<std::string> active = storedActiveUserId();
  return !active || *active == userId;
}

QCoro::Task<std::optional<ZelvaneRuntimeSession>> ZelvaneDeviceBoundSessionRuntime::restorePersistedRuntimeSession(
    std::int64_t expectedLifecycleGeneration, std::optional<std::string> userId) {
  if (expectedLifecycleGeneration != lifecycleGeneration_) co_return std::nullopt;
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  ZelvaneSessionPersistence::removeRawBearerPreferences(preferences_, userId);
  const std::optional<std::string> given = trimmedNonBlank(userId);
  const std::optional<std::string> account = given ? given : storedActiveUserId();
  if (!account) co_return std::nullopt;
  ZelvaneSessionPersistence::removeRawBearerPreferences(preferences_, *account);
  if (expectedLifecycleGeneration != lifecycleGeneration_) co_return std::nullopt;

  const bool gated = preferences_.getBool(gateKey(*account)).value_or(false);
  vaultLocked_ = gated;
  retainedLocalClosure_ = gated && preferences_.getBool(closureKey(*account)).value_or(false);
  vaultUnlockOwnerUserId_ = gated ? account : std::nullopt;

  const std::optional<std::string> text = co_await recordStore_.read(*account);
  if (expectedLifecycleGeneration != lifecycleGeneration_ || !trimmedNonBlank(text)) co_return std::nullopt;

  try {
    const std::optional<Json> record = tryParseJson(*text);
    if (!record || !record->is_object()) throw FormatException("Session record must be an object");
    auto version = record->find("version");
    if (version == record->end() || !isJsonInteger(*version) || version->get<std::int64_t>() != 2) {
      throw FormatException("Unsupported session record version");
    }
    const UtcInstant now = clock_.now();
    ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromJson(*record, now, false);
    if (session.userId() != *account) throw FormatException("Session record is stale or mis-scoped");
    if (session.isExpired(now)) {
      // The record stays: a local unlock can continue its family.
      persistVaultUnlockGate(*account, true);
      co_return std::nullopt;
    }
    if (expectedLifecycleGeneration != lifecycleGeneration_) co_return std::nullopt;
    auto email = record->find("email");
    email_ = email != record->end() && email->is_string() ? trimmedNonBlank(email->get<std::string>()) : std::nullopt;
    ++sessionEpoch_;
    session_ = session;
    ++sessionRevision_;
    co_return session;
  } catch (const std::exception&) {
    // A record that cannot be read counts as no session; it is deleted below.
  }
  co_await recordStore_.remove(*account);
  if (!gated && storedActiveUserId() == account) {
    ZelvaneSessionPersistence::removePreference(preferences_, std::string(kZelvaneActiveUserIdKey));
  }
  if (expectedLifecycleGeneration == lifecycleGeneration_) {
    dropHeldSession();
    email_.reset();
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<ZelvaneRuntimeSession>> ZelvaneDeviceBoundSessionRuntime::restoreLocked(
    std::int64_t expectedLifecycleGeneration) {
  auto action = [this, expectedLifecycleGeneration]() {
    return restorePersistedRuntimeSession(expectedLifecycleGeneration, std::nullopt);
  };
  co_return co_await withSessionPersistenceLock(action);
}

QCoro::Task<std::optional<ZelvaneRuntimeSession>> ZelvaneDeviceBoundSessionRuntime::ensureBootstrappedWork(
    std::int64_t lifecycleGeneration, std::uint64_t flight) {
  std::optional<ZelvaneRuntimeSession> restored;
  std::exception_ptr error;
  try {
    restored = co_await restoreLocked(lifecycleGeneration);
  } catch (...) {
    error = std::current_exception();
  }
  if (ensureBootstrappedFlight_ == flight) ensureBootstrappedFuture_ = {};
  if (error) std::rethrow_exception(error);
  if (vaultLocked_) co_return std::nullopt;
  co_return restored;
}

QCoro::Task<std::optional<ZelvaneRuntimeSession>> ZelvaneDeviceBoundSessionRuntime::ensureBootstrapped() {
  const std::int64_t lifecycleGeneration = lifecycleGeneration_;
  if (session_) {
    if (!session_->isExpired(clock_.now())) {
      if (vaultLocked_) co_return std::nullopt;
      co_return std::optional<ZelvaneRuntimeSession>(session_);
    }
    dropHeldSession();
  }
  if (!ensureBootstrappedFuture_.isValid()) {
    const std::uint64_t flight = ++ensureBootstrappedFlight_;
    ensureBootstrappedFuture_ =
        SharedTask<std::optional<ZelvaneRuntimeSession>>(ensureBootstrappedWork(lifecycleGeneration, flight));
  }
  const SharedTask<std::optional<ZelvaneRuntimeSession>> inFlight = ensureBootstrappedFuture_;
  co_return co_await inFlight.get();
}

QCoro::Task<std::optional<ZelvaneRuntimeSession>>
ZelvaneDeviceBoundSessionRuntime::restorePersistedSessionForLifecycleAction() {
  if (session_ && !session_->isExpired(clock_.now())) co_return std::optional<ZelvaneRuntimeSession>(session_);
  co_return co_await restoreLocked(lifecycleGeneration_);
}

QCoro::Task<std::optional<ZelvaneRuntimeSession>>
ZelvaneDeviceBoundSessionRuntime::reloadPersistedSessionForFreshAdmission() {
  const std::int64_t lifecycleGeneration = ++lifecycleGeneration_;
  dropHeldSession();
  email_.reset();
  co_return co_await restoreLocked(lifecycleGeneration);
}

std::optional<std::string> ZelvaneDeviceBoundSessionRuntime::readPersistedActiveUserId() {
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  const std::optional<std::string> stored = preferences_.getString(std::string(kZelvaneActiveUserIdKey));
  static const std::regex uuidPattern("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
  if (!stored || !std::regex_match(*stored, uuidPattern)) return std::nullopt;
  std::string lowered = *stored;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

QCoro::Task<ZelvaneRuntimeSession> ZelvaneDeviceBoundSessionRuntime::activateIssuedSessionTransaction(
    std::int64_t attempt, std::optional<std::string> email, std::int64_t lifecycleGeneration, bool requireVaultUnlock,
    ZelvaneRuntimeSession session, std::optional<std::string> expectedPriorRecord) {
  const std::string userId = session.userId();
  if (expectedPriorRecord) {
    ZelvaneSessionPersistence::reloadPreferences(preferences_);
    const std::optional<std::string> active = storedActiveUserId();
    const std::optional<std::string> stored = co_await recordStore_.read(userId);
    if (active != userId || stored != expectedPriorRecord) {
      throw StateError(std::string(kZelvaneSealedContinuationChangedMessage));
    }
  }
  reconcileDurableVaultUnlockGateForBootstrap(attempt, lifecycleGeneration, userId);

  const std::optional<ZelvaneRuntimeSession> priorSession = session_;
  const std::optional<std::string> priorRecord = co_await recordStore_.read(userId);
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  const std::optional<std::string> priorActive = preferences_.getString(std::string(kZelvaneActiveUserIdKey));
  const std::optional<std::string> priorOwner = vaultUnlockOwnerUserId_;
  const bool priorLocked = vaultLocked_;
  const bool gatedBefore = priorLocked && priorOwner == userId;

  if (requireVaultUnlock) {
    persistVaultUnlockGate(userId);
  } else {
    ZelvaneSessionPersistence::removePreference(preferences_, gateKey(userId));
    clearVaultGateInMemory();
  }
  ensureBootstrapActive(lifecycleGeneration, attempt);

  const std::optional<std::string> trimmedEmail = trimmedNonBlank(email);
  std::exception_ptr error;
  bool finalGuardFailed = false;
  try {
    reconcileDurableVaultUnlockGateForBootstrap(attempt, lifecycleGeneration, userId);
    co_await persistence_.persistRuntimeSession(session, trimmedEmail, email_);
    try {
      ensureBootstrapActive(lifecycleGeneration, attempt);
    } catch (...) {
      finalGuardFailed = true;
      throw;
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    if (finalGuardFailed) {
      // The record and the active-user key are put back exactly as they were.
      if (priorRecord) {
        co_await recordStore_.write(userId, *priorRecord);
      } else {
        co_await recordStore_.remove(userId);
      }
      if (priorActive) {
        ZelvaneSessionPersistence::setPreference(preferences_, std::string(kZelvaneActiveUserIdKey),
                                                 PreferenceValue(*priorActive));
      } else {
        ZelvaneSessionPersistence::removePreference(preferences_, std::string(kZelvaneActiveUserIdKey));
      }
    }
    if (gatedBefore) {
      ZelvaneSessionPersistence::setPreference(preferences_, gateKey(userId), PreferenceValue(true));
    } else {
      ZelvaneSessionPersistence::removePreference(preferences_, gateKey(userId));
    }
    vaultUnlockOwnerUserId_ = priorOwner;
    vaultLocked_ = priorLocked;
    std::rethrow_exception(error);
  }

  ++sessionEpoch_;
  session_ = session;
  ++sessionRevision_;
  email_ = trimmedEmail;
  if (priorSession && priorSession->userId() != userId) {
    co_await recordStore_.remove(priorSession->userId());
    ZelvaneSessionPersistence::removePreference(preferences_, gateKey(priorSession->userId()));
  }
  co_return session;
}

QCoro::Task<ZelvaneRuntimeSession> ZelvaneDeviceBoundSessionRuntime::activateIssuedSession(
    std::optional<std::string> email, ZelvaneUserSessionToken token) {
  const std::int64_t lifecycleGeneration = lifecycleGeneration_;
  const std::int64_t attempt = ++bootstrapAttempt_;
  ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(token, clock_.now());
  auto action = [this, attempt, email, lifecycleGeneration, session]() {
    return activateIssuedSessionTransaction(attempt, email, lifecycleGeneration, true, session, std::nullopt);
  };
  co_return co_await withSessionPersistenceLock(action);
}

}  // namespace zelvane
