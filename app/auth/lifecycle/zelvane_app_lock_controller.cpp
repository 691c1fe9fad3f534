/*
 * Decides whether the app is locked and keeps the lock choice for one account on one installation.
 * The choice, the last unlock time and a bounded audit list live in the preferences, while the
 * lock state is held in memory. Changes of account, choice or lock raise generation_, and
 * asynchronous methods compare it after waiting, so that a result from before such a change is
 * dropped. unlock() proves presence and then relies on the session restore, which has to lift the
 * lock through completeCredentialUnlock(). Listeners are told after the state has changed.
 */
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"

#include <exception>
#include <utility>
#include <vector>

#include "app/api/client/zelvane_api_text.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/core/json.h"
#include "app/platform/preferences_store.h"
#include "app/storage/user_scoped_storage.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"

namespace zelvane {

namespace {

constexpr char kActiveUserId[] = "zelvane.session.activeUserId";
// Read only at sign-out, to tell whether the legacy items belong to the account that signs out.
constexpr char kOlderGlobalUserId[] = "zelvane.session.userId";
constexpr char kClientInstallId[] = "zelvane.device.clientInstallId";
constexpr char kLegacyVaultKey[] = "zelvane.vault.kVault.v1";
constexpr char kLegacyVaultKeyId[] = "zelvane.vault.kVault.keyId";
constexpr char kPreferencesNotWritten[] = "App lock preferences could not be written.";

// Blank text counts as missing, so a stored id made of spaces does not act as a user.
std::optional<std::string> nonEmptyTrimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = trimZelvaneText(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

ZelvaneAppLockController::ZelvaneAppLockController(ClearVaultPackageKey clearVaultPackageKey,
                                                   ZelvaneSecureStorage& storage, PreferencesStore& preferences,
                                                   ZelvaneNativeAuthenticationLifecycle& nativeAuthentication,
                                                   const Clock& clock, std::unique_ptr<DeviceSecurity> deviceSecurity,
                                                   std::unique_ptr<RetiredDeviceSecretCleanup> retiredSecretCleanup)
    : clearVaultPackageKey_(std::move(clearVaultPackageKey)),
      storage_(storage),
      preferences_(preferences),
      nativeAuthentication_(nativeAuthentication),
      clock_(clock),
      deviceSecurity_(std::move(deviceSecurity)),
      retiredSecretCleanup_(std::move(retiredSecretCleanup)) {}

// Joining both ids gives each account on each installation its own choice. Without both there is
// no key: setEnabled() then refuses to enable, and initialize() reads the choice as off.
std::optional<std::string> ZelvaneAppLockController::boundPreferenceKey() const {
  if (!userId_ || !clientInstallId_) return std::nullopt;
  return std::string(enabledKeyPrefix) + *userId_ + "." + *clientInstallId_;
}

std::string ZelvaneAppLockController::auditEntry(const std::string& action, UtcInstant at) {
  Json entry = Json::object();
  entry["action"] = action;
  entry["recorded_at_utc"] = formatIso8601Utc(at);
  return writeJson(entry);
}

// Having no time removes the stored one, so disabling the lock leaves no old unlock time behind.
bool ZelvaneAppLockController::persistLastUnlock() {
  if (lastUnlockUtc_) return preferences_.setString(lastUnlockKey, formatIso8601Utc(*lastUnlockUtc_));
  return preferences_.remove(lastUnlockKey);
}

bool ZelvaneAppLockController::appendAudit(const std::string& action) {
  std::vector<std::string> entries = preferences_.getStringList(auditKey).value_or(std::vector<std::string>{});
  // Makes room before adding, so the list ends with at most auditLimit entries. A full list loses
  // its oldest entry; one that is two over the limit loses three, keeps auditLimit - 1 and then
  // gains the new one.
  if (entries.size() >= auditLimit) entries.erase(entries.begin(), entries.end() - (auditLimit - 1));
  entries.push_back(auditEntry(action, clock_.now()));
  return preferences_.setStringList(auditKey, std::move(entries));
}

void ZelvaneAppLockController::requireAppendAudit(const std::string& action) {
  if (!appendAudit(action)) throw StateError(kPreferencesNotWritten);
}

// A failure counts the same as a refusal. The result is awaited inside the try block so that an
// exception thrown during the prompt is caught here too.
QCoro::Task<bool> ZelvaneAppLockController::authenticate(std::string reason) {
  try {
    auto prompting = deviceSecurity_->authenticate(std::move(reason));
    co_return co_await nativeAuthentication_.run(std::move(prompting), TargetPlatform::windows);
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<void> ZelvaneAppLockController::initialize() {
  const std::int64_t started = generation_;
  DeviceBiometricCapability capability;
  try {
    capability = co_await deviceSecurity_->getBiometricCapability();
  } catch (...) {
    capability.supported = false;
    capability.biometricKinds.clear();
  }
  // If the generation moved during the capability query, a newer binding or lock is already in
  // place and must not be overwritten with stored values. Initialization still counts as done and
  // listeners are still told.
  if (generation_ == started) {
    userId_ = preferences_.getString(kActiveUserId);
    clientInstallId_.reset();
    if (userId_) {
      try {
        clientInstallId_ = preferences_.getString(zelvaneUserScopedStorageKey(*userId_, kClientInstallId));
      } catch (const ArgumentError&) {
        // A stored user id that names no key space binds no installation.
      }
    }
    const auto key = boundPreferenceKey();
    isEnabled_ = key ? preferences_.getBool(*key).value_or(false) : false;
    // An enabled lock starts locked, whatever the stored last unlock time says.
    locked_ = isEnabled_;
    biometricCapability_ = capability;
    const auto stored = preferences_.getString(lastUnlockKey);
    lastUnlockUtc_ = stored ? parseIso8601(*stored, Iso8601ReadOptions{true}) : std::nullopt;
  }
  isInitialized_ = true;
  listeners_.notify();
}

QCoro::Task<void> ZelvaneAppLockController::bindAuthenticatedInstallation(std::string userId,
                                                                          std::string clientInstallId) {
  // Both checks come before any change, so an invalid id leaves the old binding whole. Binding the
  // same pair again returns early without raising the generation, which spares an unlock in
  // progress.
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(clientInstallId, "clientInstallId");
  if (userId_ == userId && clientInstallId_ == clientInstallId) co_return;
  const bool wasLocked = isLocked();
  generation_ += 1;
  const std::int64_t started = generation_;
  userId_ = userId;
  clientInstallId_ = clientInstallId;
  if (generation_ != started) co_return;
  isEnabled_ = preferences_.getBool(*boundPreferenceKey()).value_or(false);
  // Carries over the state from before the binding rather than following the newly loaded choice,
  // as initialize() does.
  locked_ = wasLocked;
  listeners_.notify();
}

QCoro::Task<bool> ZelvaneAppLockController::setEnabled(bool enable, std::string reason) {
  const auto key = boundPreferenceKey();
  // Enabling needs a bound installation and an unlocked app; disabling is not held back by these
  // conditions.
  if (enable && (!key || sessionTransitionLock_ || (isEnabled_ && locked_))) co_return false;
  if (enable == isEnabled_) co_return true;
  generation_ += 1;
  const std::int64_t started = generation_;
  const bool wasLocked = isLocked();
  // Checked after each wait for the prompt or the storage. The key is compared as well as the
  // generation, so the choice cannot be written for an account that is no longer bound.
  const auto stillCurrent = [this, started, key] { return generation_ == started && boundPreferenceKey() == key; };
  if (enable) {
    DeviceBiometricCapability capability;
    try {
      capability = co_await deviceSecurity_->getBiometricCapability();
    } catch (...) {
      capability.supported = false;
      capability.biometricKinds.clear();
    }
    if (!stillCurrent()) co_return false;
    biometricCapability_ = capability;
    if (!capability.supported) co_return false;
    const bool authenticated = co_await authenticate(reason);
    if (!stillCurrent() || !authenticated) co_return false;
  }
  // The choice decides security, so it counts only once read back from the store.
  if (key) {
    // A missing value after the reload also differs from the wanted one, so it too ends in false,
    // with isEnabled_ unchanged.
    if (!preferences_.setBool(*key, enable) || !preferences_.reload() || preferences_.getBool(*key) != enable) {
      co_return false;
    }
  }
  if (!enable) {
    try {
      // The token has to be gone before the lock counts as disabled; if the removal fails,
      // isEnabled_ stays true.
      co_await storage_.remove(localUnlockTokenKey);
    } catch (...) {
      co_return false;
    }
    if (!stillCurrent()) co_return false;
  }
  // Enabling follows a successful prompt, so that moment counts as an unlock.
  lastUnlockUtc_ = enable ? std::optional<UtcInstant>(clock_.now()) : std::nullopt;
  if (!persistLastUnlock()) co_return false;
  if (!appendAudit(enable ? "enabled" : "disabled")) co_return false;
  isEnabled_ = enable;
  // Disabling while locked hands the lock to the session transition lock, so the app stays locked.
  if (!enable && wasLocked) sessionTransitionLock_ = true;
  locked_ = wasLocked;
  listeners_.notify();
  co_return true;
}

// Does not clear the lock itself: the answer is whether the app is unlocked once restoreSession
// has run. A restore that raises the generation, for example by binding another account, makes the
// answer false.
QCoro::Task<bool> ZelvaneAppLockController::unlock(std::string reason,
                                                   std::function<QCoro::Task<bool>()> restoreSession) {
  if (!canQuickUnlock()) co_return false;
  const std::int64_t started = generation_;
  const bool authenticated = co_await authenticate(std::move(reason));
  if (!authenticated || generation_ != started) co_return false;
  bool restored = false;
  try {
    auto restoring = restoreSession();
    restored = co_await std::move(restoring);
  } catch (...) {
    restored = false;
  }
  if (restored && generation_ == started) co_return !isLocked();
  co_return false;
}

// Calls verify twice, so the callback must bear repeating. The first answer allows the unlock time
// to be recorded, and the second, taken afterwards, decides the unlock. An exception from verify
// goes to the caller and leaves the lock as it was.
QCoro::Task<bool> ZelvaneAppLockController::completeCredentialUnlock(std::function<bool()> isCurrent,
                                                                     std::function<QCoro::Task<bool>()> verify) {
  const std::int64_t started = generation_;
  auto verifying = verify();
  const bool verified = co_await std::move(verifying);
  if (verified && generation_ == started) {
    lastUnlockUtc_ = clock_.now();
    persistLastUnlock();  // the time is informational; the unlock does not depend on it
  }
  auto verifyingAgain = verify();
  const bool stillVerified = co_await std::move(verifyingAgain);
  // Nothing suspends between these checks and the unlock, so no other lock can slip in. The
  // generation is not raised here, which lets a waiting unlock() recognise the result as its own.
  if (stillVerified && generation_ == started && isCurrent()) {
    sessionTransitionLock_ = false;
    locked_ = false;
    listeners_.notify();
    co_return true;
  }
  co_return false;
}

// Raising the generation makes unlocks and choice changes already under way end without effect on
// the lock. The transition lock also keeps setEnabled() from enabling until credentials are
// verified or the user signs out.
void ZelvaneAppLockController::lockForSessionTransition() {
  generation_ += 1;
  sessionTransitionLock_ = true;
  locked_ = true;
  listeners_.notify();
}

QCoro::Task<void> ZelvaneAppLockController::lockForBackground() {
  // Locking comes first, so a failed audit write throws only after the app is locked.
  lockForSessionTransition();
  requireAppendAudit("locked_for_background");
  co_return;
}

QCoro::Task<void> ZelvaneAppLockController::clearForSignOut(std::optional<std::string> userId) {
  generation_ += 1;
  // Each step has its own try block, so one failure does not stop the later removals. The first
  // exception is kept and rethrown once the state in memory has been cleared.
  std::exception_ptr firstFailure;
  const auto note = [&firstFailure] {
    if (!firstFailure) firstFailure = std::current_exception();
  };
  std::optional<std::string> user;
  bool legacyBelongsToUser = true;
  try {
    user = nonEmptyTrimmed(userId);
    if (!user) user = nonEmptyTrimmed(preferences_.getString(kActiveUserId));
    const auto olderUser = nonEmptyTrimmed(preferences_.getString(kOlderGlobalUserId));
    // The legacy items carry no user id. They are kept only when both ids are known and differ: if
    // A signs out while the older id names B, they stay for B. A missing id counts as a match.
    legacyBelongsToUser = !(user && olderUser && *user != *olderUser);
  } catch (...) {
    note();
  }
  try {
    auto clearing = retiredSecretCleanup_->clear(legacyBelongsToUser, user);
    co_await std::move(clearing);
  } catch (...) {
    note();
  }
  if (legacyBelongsToUser) {
    try {
      co_await storage_.remove(kLegacyVaultKey);
      preferences_.remove(kLegacyVaultKeyId);
    } catch (...) {
      note();
    }
  }
  if (user) {
    try {
      auto clearing = clearVaultPackageKey_(*user);
      co_await std::move(clearing);
    } catch (...) {
      note();
    }
  }
  try {
    // The results are kept and checked after the token removal, so a preference that cannot be
    // removed does not leave the token in place.
    const bool removedOlderChoice = preferences_.remove(olderEnabledKey);
    const bool removedLastUnlock = preferences_.remove(lastUnlockKey);
    co_await storage_.remove(localUnlockTokenKey);
    if (!removedOlderChoice || !removedLastUnlock) throw StateError(kPreferencesNotWritten);
  } catch (...) {
    note();
  }
  try {
    requireAppendAudit("cleared_for_sign_out");
  } catch (...) {
    note();
  }
  isEnabled_ = false;
  locked_ = false;
  sessionTransitionLock_ = false;
  userId_.reset();
  clientInstallId_.reset();
  lastUnlockUtc_.reset();
  listeners_.notify();
  if (firstFailure) std::rethrow_exception(firstFailure);
}

QCoro::Task<void> ZelvaneAppLockController::clearChoiceOfClosedAccount(std::string userId) {
  // Reloading first makes the key list reflect the store. The dot after the user id keeps a longer
  // id with the same beginning from matching.
  preferences_.reload();
  bool removedAll = true;
  for (const auto& key : preferences_.keysWithPrefix(std::string(enabledKeyPrefix) + userId + ".")) {
    // remove() stands first so that it runs for every key; with the operands swapped, one failure
    // would skip the rest.
    removedAll = preferences_.remove(key) && removedAll;
  }
  if (!removedAll) throw StateError(kPreferencesNotWritten);
  co_return;
}

}  // namespace zelvane
