// The services the root state works with, handed over as one bundle: the
// composition root builds it over the real clients, tests over the fakes on
// virtual time. Every pointer outlives the root state.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QCoroTask>
#include <QString>

#include "app/api/devices/zelvane_session_endpoints.h"
#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/core/utc_instant.h"

#include "app/root/session/sign_out/closed_account_purge_boundaries.h"

class QObject;

namespace zelvane {

class Clock;
class FrameScheduler;
class Scheduler;
class SecureStore;
class ZelvaneSupabaseAuthClient;
class ZelvaneCurrentAppSessionLifecycleController;
class AccountClosureMarkers;
class ZelvaneDeviceBoundSessionRuntime;
class ZelvaneApiClient;
class ZelvaneAppLockController;
class ZelvaneAppState;
class PreferencesStore;
class MethodChannelLocalePreferenceStore;
class ReferralPendingCodeStore;
class ZelvaneNetworkConnectivityMonitor;
class ZelvaneNativeSessionSecurity;
struct Z7KeyAuthorityMountServices;
class Z7ExpiredOnboardingServer;
class SecureZ7AuthorizedOwnerKeyStore;
class Z7OwnerKeyOperationJournal;
class Z7ExpiredOnboardingJournal;
class Z7HeartbeatRestoreLatch;
class Z7OnboardingRestartIntent;
class DeviceSigningKeyStore;
class SecureVaultKeyStore;
class Z7OnboardingAbandonmentApi;
class Z7PackageKeyRecoveryService;
class VaultTimeLockProvider;
class Z7HeartbeatOperationJournal;
class Z7AssetDurabilityStore;
class SecureRandom;
struct VaultPackageRehydrationResult;
class OfflineStore;
class FileOpenDialog;
class FileSaveDialog;
class Z7ServerPackageKeySnapshot;
class BeneficiaryMessageService;
struct BeneficiaryMessageServiceInputs;
class KeyAuthorityBridge;
class Z7Level2CompletionProbe;
class Z7Level2ContinuationJournal;
class VaultReleaseRehydrationService;
class VaultReleaseProtocolRouter;
class ZelvaneVaultReleaseInitializationMarkerStore;
class AccountAssistantGateway;
class AccountAssistantController;

// Brings the user's vault back from the server's packages, its requests made
// through the given client handle: (client, device id, guard, token, user id).
using RootPackageRehydration = std::function<QCoro::Task<VaultPackageRehydrationResult>(
    const ZelvaneApiClient&, std::string, std::function<void()>, std::string, std::string)>;

struct RootServices {
  Scheduler* scheduler = nullptr;
  const Clock* clock = nullptr;
  // The platform secure store itself, outside the per-user scoping: the
  // remembered hosted-auth session is one entry per installation.
  std::shared_ptr<SecureStore> secureStore;
  std::shared_ptr<ZelvaneSupabaseAuthClient> supabaseAuth;
  // Told when a hosted-auth session starts its pre-authentication window;
  // may be null (no lifecycle controller yet).
  ZelvaneCurrentAppSessionLifecycleController* sessionLifecycle = nullptr;
  // The window's frames: "after the next frame" waits for one.
  FrameScheduler* frames = nullptr;
  // The stores the local purge of a closed account reaches.
  ClosedAccountPurgeBoundaries closedAccountPurge;
  // The closure receipt markers this device keeps; may be null (no marker is
  // then reconciled).
  AccountClosureMarkers* accountClosureMarkers = nullptr;
  // The device-bound session runtime; may be null (no session to renew).
  ZelvaneDeviceBoundSessionRuntime* sessionRuntime = nullptr;
  // The API client over the app server; may be null in tests that make no
  // server call.
  const ZelvaneApiClient* apiClient = nullptr;
  // The app lock; may be null (never locked).
  ZelvaneAppLockController* appLock = nullptr;
  // The view model the screens show; may be null in tests that show nothing.
  ZelvaneAppState* appState = nullptr;
  // The installation's preferences; may be null.
  PreferencesStore* preferences = nullptr;
  // Records one human activity of the session (its time, token, account) at
  // the server, in the rotation turn given (may be null):
  // `ZelvaneApiClient::recordCurrentSessionHumanActivity`.
  std::function<QCoro::Task<ZelvaneSessionFamilyActionReceipt>(UtcInstant, std::string, std::string,
                                                               std::shared_ptr<ZelvaneSessionRequestOrder::Turn>)>
      recordSessionActivity;
  // The invite code kept pending on this device; may be null (none kept).
  ReferralPendingCodeStore* referralCodes = nullptr;
  // The network's reachability; may be null (nothing is probed).
  ZelvaneNetworkConnectivityMonitor* connectivity = nullptr;
  // The platform's session security; may be null (sessions are allowed).
  ZelvaneNativeSessionSecurity* nativeSessionSecurity = nullptr;

  // ---- The owner-key work of a held first onboarding (its terminal
  // clean-up). Each may be null where no such work runs.
  // What every Key Authority mount is built from: the app-server port (also
  // the clean-up's), the device signing key store, the native bridge and
  // transport factories, the receipt pins and the endpoint.
  std::shared_ptr<const Z7KeyAuthorityMountServices> keyAuthorityMount;
  // The app server's three calls of an expired-onboarding completion.
  std::shared_ptr<Z7ExpiredOnboardingServer> expiredOnboardingServer;
  // Reads the account's key-protocol runtime readback (session token, user
  // id): `ZelvaneApiClient::getZ7RuntimeReadback`.
  std::function<QCoro::Task<ZelvaneZ7RuntimeReadback>(std::string, std::string)> readZ7RuntimeReadback;
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> z7AuthorizedOwnerKeyStore;
  std::shared_ptr<Z7OwnerKeyOperationJournal> z7OwnerKeyOperationJournal;
  std::shared_ptr<Z7ExpiredOnboardingJournal> expiredOnboardingJournal;
  // The sign-out and the background purge.
  // Revokes the current session family (its token, account) at the server:
  // `ZelvaneApiClient::revokeCurrentSessionFamily`; unset = the step fails.
  std::function<QCoro::Task<ZelvaneSessionFamilyActionReceipt>(std::string, std::string)> revokeSessionFamily;
  // The check-in restore latch; null = the process-wide one.
  Z7HeartbeatRestoreLatch* heartbeatRestoreLatch = nullptr;
  // The root's one onboarding restart intent; may be null (none kept).
  Z7OnboardingRestartIntent* onboardingRestartIntent = nullptr;
  // Added for the authenticated refresh: the installation's device signing
  // keys, whose metadata tells whether the app lock may be bound to the
  // session's installation; may be null (never bound).
  std::shared_ptr<DeviceSigningKeyStore> deviceSigningKeyStore;
  // The server no longer knows this installation's device of the user (it
  // was revoked): forgets the device signing key with its binding and the
  // device's Key Authority enrolment journal, so that a new pairing starts
  // afresh. Unset: nothing is forgotten.
  std::function<QCoro::Task<void>(std::string userId)> forgetRemovedDevice;
  // Hydration: the user's vault keys (the legacy package key is read from
  // them; may be null: the confirmation then fails closed) and the package rehydration (unset: it
  // fails, and hydration goes on without packages).
  SecureVaultKeyStore* vaultKeys = nullptr;
  RootPackageRehydration rehydrateEncryptedPackages;
  // The platform's file-open dialog the asset form picks its document with;
  // may be null (the document cannot be picked).
  FileOpenDialog* fileOpenDialog = nullptr;
  // The platform's file-save dialog the vault export saves with; may be null
  // (the vault cannot be exported).
  FileSaveDialog* fileSaveDialog = nullptr;
  // The stored app language and the pending profile-language entry; may be
  // null (nothing stored).
  MethodChannelLocalePreferenceStore* localePreferences = nullptr;
  // Added for the outbox and package staging: the offline store whose outbox
  // the flush replays (null: nothing queued, the counters read zero), the
  // server's package-key snapshot the staging clean-up reads, and the
  // package-key recovery service that seals upload escrows and restores
  // package keys. Each may be null where that work never runs (it then
  // fails, or counts nothing).
  OfflineStore* offlineStore = nullptr;
  const Z7ServerPackageKeySnapshot* z7ServerPackageKeySnapshot = nullptr;
  Z7PackageKeyRecoveryService* z7PackageKeyRecoveryService = nullptr;
  // Builds the beneficiary message service of one load or save; unset: the
  // message actions fail.
  std::function<std::unique_ptr<BeneficiaryMessageService>(BeneficiaryMessageServiceInputs)> beneficiaryMessageServices;
  // Added for the Key Authority mounts: the app server's two calls of an
  // interrupted onboarding's abandonment; may be null (no abandonment is
  // then mounted).
  std::shared_ptr<Z7OnboardingAbandonmentApi> onboardingAbandonmentApi;
  // Added for the level-2 completion and the owner-key initializer: the
  // level-2 recovery coordinator's probes and its journal's candidate
  // continuations (may be null: no completion is in flight, a completion
  // fails), the recovery's Key Authority bridge and the owner-recovery
  // time-lock provider (may be null: the flows fail before any request).
  std::shared_ptr<Z7Level2CompletionProbe> z7Level2RecoveryCoordinator;
  std::shared_ptr<Z7Level2ContinuationJournal> z7Level2RecoveryJournal;
  KeyAuthorityBridge* z7Level2KeyAuthorityBridge = nullptr;
  // The owner-recovery time-lock provider (the root's one time-lock
  // provider) the owner-key services, the check-in and the password
  // operations are built with, and the random source of the release
  // services and the package preparation; may be null (those operations then
  // fail closed).
  VaultTimeLockProvider* z7OwnerRecoveryTimeLockProvider = nullptr;
  SecureRandom* random = nullptr;
  // The check-in's journal and the package durability marks the check-in,
  // the staging and the outbox share; a Z7 check-in fails before any
  // request without them.
  std::shared_ptr<Z7HeartbeatOperationJournal> z7HeartbeatOperationJournal;
  std::shared_ptr<Z7AssetDurabilityStore> z7AssetDurabilityStore;
  // The release services the vault unlock brings materials back with: the
  // legacy vault key's re-derivation, the release router (an onboarding's
  // initialization from the password) and the sign-in screen's markers of an
  // initialization that did not finish. Each may be null: the unlock then
  // fails with StateError where it would use it.
  VaultReleaseRehydrationService* vaultReleaseRehydrationService = nullptr;
  VaultReleaseProtocolRouter* vaultReleaseProtocolRouter = nullptr;
  std::shared_ptr<ZelvaneVaultReleaseInitializationMarkerStore> vaultReleaseInitializationMarkers;
  // The account assistant's gateway and the maker of a panel's controller
  // (over the window's cleanup coordinator), which the home shell's
  // assistant button works with; null or unset: the shell has no button.
  AccountAssistantGateway* assistantGateway = nullptr;
  std::function<std::unique_ptr<AccountAssistantController>(const QString& languageTag, QObject* parent)>
      assistantControllers;
};

}  // namespace zelvane
