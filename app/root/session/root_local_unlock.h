// The root's side of the app lock: the handlers behind the lock screen's
// buttons, the restore that brings the hosted-auth session, the device-bound
// session and the vault back after the owner confirmed on this device or with
// the vault password, and the two listeners that follow the lock (sync
// resumes when it opens) and the unprotected-inactive events.
//
// A restore is tied to the authentication generation and the app lock's
// counter at its start: a new lock, a sign-out or a new sign-in makes it
// stale, and a stale restore never unlocks. Whatever way a restore ends, while
// it is still current and the app still locked the runtime secrets are purged
// again, so nothing unlocked stays in memory.
//
// The password is handed over as a text that is wiped after use; it never
// reaches a log or an error text. The temporary session of the password proof
// is signed out on every path once it exists and is never remembered.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/hosted/zelvane_supabase_mfa_records.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/utc_instant.h"
#include "app/root/session/local_unlock_failure.h"
#include "app/root/session/root_context.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/sign_out/root_account_closures.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {

class ZelvaneDeviceBoundSessionRuntime;
class ZelvaneSupabaseAuthClient;
class ZelvaneApiClient;
class Z7AuthorizedOwnerKeyLeaseStore;
class ZelvaneNativeAuthenticationLifecycle;

inline constexpr std::string_view kCurrentRestoreKey = "zelvane.d5.current-restore";
inline constexpr std::string_view kCurrentRestoreExpired = "d5_current_restore_expired";
inline constexpr std::string_view kCurrentRestorePendingOperation = "d5_current_restore_pending_operation";
inline constexpr std::string_view kPasswordProofNeedsDistinctSession =
    "Password proof requires a distinct temporary session";

// The kind of a restore's failure: a password sign-in refused as invalid
// credentials, a server not reached, or anything else.
LocalUnlockFailure localUnlockFailureOf(const std::exception_ptr& failure);

// How a restore after a local unlock ended.
struct LocalUnlockOutcome {
  bool unlocked = false;
  // Why the app stayed locked; `other` when unlocked.
  LocalUnlockFailure failure = LocalUnlockFailure::other;
};

// The pairing candidate this new device holds, as the lock screen needs it.
class LocalUnlockPairingCandidate {
 public:
  virtual ~LocalUnlockPairingCandidate() = default;
  // The held candidate request's expiry; none while no candidate is held.
  virtual std::optional<UtcInstant> heldCandidateExpiry() const = 0;
  // The candidate's discard counter.
  virtual std::int64_t candidateEpoch() const = 0;
  virtual void setCredentialReopen(std::int64_t epoch, std::string token) = 0;
  // Clears the credential-reopen marker when it still holds `token`.
  virtual void clearCredentialReopenIfHeld(const std::string& token) = 0;
};

// What the restore reads and writes outside the root, one function each.
// `localUnlockServicesOver` binds them to the runtime, the clients and the
// stores; tests script them.
struct LocalUnlockServices {
  // The held live session or the persisted one, even while the vault is gated.
  std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()> restorePersistedSession;
  std::function<QCoro::Task<ZelvaneSupabaseMfaHandoff>(ZelvaneSupabaseAuthSession)> createMfaHandoff;
  std::function<QCoro::Task<ZelvaneSupabaseAuthSession>(std::string email, std::string password)> signInWithPassword;
  // Ends a hosted-auth session on the service (by its access token).
  std::function<QCoro::Task<void>(std::string accessToken)> signOutHostedSession;
  std::function<QCoro::Task<ZelvaneRuntimeSession>(bool continueExpired, std::optional<std::string> email,
                                                   std::string accessToken, std::string userId)>
      restoreForLocalUnlock;
  std::function<QCoro::Task<std::optional<DeviceSigningKeyMetadata>>(std::string userId)> readSigningKeyMetadata;
  // Whether the session is the runtime's current one, a gated one included.
  std::function<bool(const ZelvaneRuntimeSession&)> isRuntimeSession;
  // The id of the user the server answers for the session token and user.
  std::function<QCoro::Task<std::string>(std::string sessionToken, std::string userId)> readUserId;
  // Whether the stored current owner key is the one the authority names now.
  std::function<QCoro::Task<bool>(std::string sessionToken, std::string userId)> verifyStoredOwnerKey;
  std::function<QCoro::Task<bool>(ZelvaneRuntimeSession)> markVaultUnlockedIfCurrent;
  std::function<QCoro::Task<bool>(ZelvaneRuntimeSession, std::function<bool()>)> matchesPersistedCurrentSession;
  // Whether the runtime holds a session now.
  std::function<bool()> holdsSession;
};

// The services over the real runtime, clients and stores (all outlive them).
LocalUnlockServices localUnlockServicesOver(ZelvaneDeviceBoundSessionRuntime& runtime,
                                            ZelvaneSupabaseAuthClient& supabaseAuth, const ZelvaneApiClient& apiClient,
                                            std::shared_ptr<DeviceSigningKeyStore> signingKeys,
                                            Z7AuthorizedOwnerKeyLeaseStore& ownerKeyLeases);

class RootLocalUnlock {
 public:
  // The sign-out of the held account, optionally with a credential-reopen marker.
  using SignOut = std::function<QCoro::Task<void>(std::optional<std::string> credentialReopenMarker)>;
  using Step = std::function<QCoro::Task<void>()>;
  // The authenticated refresh for a generation.
  using HandleAuthenticated = std::function<QCoro::Task<void>(std::int64_t generation)>;
  // A fresh step-up access token of the session; aal2 required when asked.
  using RequireFreshStepUpToken =
      std::function<QCoro::Task<std::string>(ZelvaneSupabaseAuthSession session, bool requireAal2)>;
  // Whether the native security snapshot, refreshed, allows the session.
  using RefreshNativeSecurity = std::function<QCoro::Task<bool>()>;
  using RefreshConnectivity = std::function<void()>;

  RootLocalUnlock(RootContext& context, RootHostedAuthSession& hostedAuth, RootAccountClosures& closures);
  ~RootLocalUnlock();
  RootLocalUnlock(const RootLocalUnlock&) = delete;
  RootLocalUnlock& operator=(const RootLocalUnlock&) = delete;

  void setServices(LocalUnlockServices services) { services_ = std::move(services); }
  void setSignOut(SignOut signOut) { signOut_ = std::move(signOut); }
  void setPurgeRuntimeSecretsForBackground(Step purge) { purgeRuntimeSecretsForBackground_ = std::move(purge); }
  void setHandleAuthenticated(HandleAuthenticated handle) { handleAuthenticated_ = std::move(handle); }
  void setRequireFreshStepUpToken(RequireFreshStepUpToken require) { requireFreshStepUpToken_ = std::move(require); }
  void setRefreshNativeSecuritySnapshot(RefreshNativeSecurity refresh) { refreshNativeSecurity_ = std::move(refresh); }
  void setRefreshNetworkConnectivity(RefreshConnectivity refresh) { refreshConnectivity_ = std::move(refresh); }
  // May be null: no candidate is then ever held.
  void setPairingCandidate(LocalUnlockPairingCandidate* candidate) { pairingCandidate_ = candidate; }
  // The credential-reopen marker's fresh token; a random UUID unless set.
  void setFreshToken(std::function<std::string()> fresh) { freshToken_ = std::move(fresh); }

  // Starts following the app lock and the unprotected-inactive events (either may be null).
  void start(ZelvaneNativeAuthenticationLifecycle* nativeAuthentication);
  // Stops following them.
  void stop();

  bool restoringAfterLocalUnlock() const { return restoringAfterLocalUnlock_; }
  bool appLockBlocksSync() const { return appLockBlocksSync_; }

  // True shows the password field.
  QCoro::Task<bool> beginAppLockPasswordFallback();
  // The password is wiped once the call is done with it. Answers why the
  // restore left the app locked (`other` when no restore ran).
  QCoro::Task<LocalUnlockFailure> handleAppLockUsePassword(std::optional<std::string> password = std::nullopt);
  // True when the app was unlocked.
  QCoro::Task<bool> restoreSessionAfterLocalUnlock(bool quickUnlock,
                                                   std::optional<std::string> password = std::nullopt);
  // The same restore, telling also why it left the app locked.
  QCoro::Task<LocalUnlockOutcome> restoreAfterLocalUnlock(bool quickUnlock,
                                                          std::optional<std::string> password = std::nullopt);
  QCoro::Task<void> clearCurrentRestoreOperation();
  void handleAppLockChangedForSync();
  void handleUnprotectedInactive();

 private:
  struct Restore;
  QCoro::Task<bool> runRestore(std::shared_ptr<Restore> restore, bool quickUnlock, std::optional<std::string> password);
  QCoro::Task<bool> verifyRestored(std::shared_ptr<Restore> restore);
  QCoro::Task<void> applyFailure(std::shared_ptr<Restore> restore, std::exception_ptr failure);
  QCoro::Task<void> signOut(std::optional<std::string> marker = std::nullopt);
  bool computeAppLockBlocksSync() const;
  bool lockedNow() const;
  std::int64_t lockCounter() const;
  bool pairingCandidateHeld() const;

  RootContext& context_;
  RootHostedAuthSession& hostedAuth_;
  RootAccountClosures& closures_;
  LocalUnlockServices services_;
  SignOut signOut_;
  Step purgeRuntimeSecretsForBackground_;
  HandleAuthenticated handleAuthenticated_;
  RequireFreshStepUpToken requireFreshStepUpToken_;
  RefreshNativeSecurity refreshNativeSecurity_;
  RefreshConnectivity refreshConnectivity_;
  LocalUnlockPairingCandidate* pairingCandidate_ = nullptr;
  std::function<std::string()> freshToken_;
  ZelvaneNativeAuthenticationLifecycle* nativeAuthentication_ = nullptr;
  int appLockListener_ = 0;
  int inactiveListener_ = 0;
  bool restoringAfterLocalUnlock_ = false;
  bool appLockBlocksSync_ = true;
};

}  // namespace zelvane
