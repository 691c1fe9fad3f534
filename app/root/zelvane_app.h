// The composition root: `ZelvaneApp` makes every long-lived service of the
// application once, in a fixed order, when it starts; hands each service the
// others and the root state's own operations; builds the root state over them;
// and releases them in a fixed order when the window's root goes away.
//
// What differs between the host program and a test comes in through
// `ZelvaneAppEnvironment`: the scheduler and clock, the secure store and the
// preferences, the window's frames, the host program's method channels, the
// HTTP clients and the service addresses. The program gives the real ones
// (`ZelvaneAppPlatform` makes those that do not belong to the runner), a test
// the loopback fakes; both go through the same start.
//
// Every service field is set exactly once during start. Reading one before
// start has set it, or setting one a second time, is a programming error: it
// throws `ZelvaneAppFieldError` naming the field.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/assistant/account_voice_transport.h"
#include "app/core/async/shared_task.h"
#include "app/core/errors.h"
#include "app/l10n/zelvane_locale.h"
#include "app/root/owner_key/root_check_in.h"

namespace zelvane {

class AccountClosureMarkers;
class Clock;
class DeviceSecurity;
class FileOpenDialog;
class FileSaveDialog;
class FrameScheduler;
class HostNameResolver;
class HttpClient;
class KeyAuthorityBridge;
class MethodChannel;
class MethodChannelLocalePreferenceStore;
class OfflineStore;
class PreferencesStore;
class PwaUpdateRouteObserver;
class QtAppLifecycleSource;
class ReferralPendingCodeStore;
class Scheduler;
class SecureRandom;
class SecureStore;
class SecureStoreKeySource;
class SecureVaultKeyStore;
class SecureZ7AuthorizedOwnerKeyStore;
class SecureZ7ExpiredOnboardingJournal;
class SecureZ7OwnerKeyOperationJournal;
class SharedPreferencesOfflineStore;
class SharedPreferencesZelvanePreAuthPreferenceStore;
class UrlLauncher;
class DeviceSigningKeyStore;
class VaultReleaseInitializationService;
class VaultReleasePasswordRekeyService;
class VaultReleaseProtocolRouter;
class VaultReleaseRefreshService;
class VaultReleaseRehydrationService;
class VaultTimeLockProvider;
class CurrentRecoveryCoordinator;
class CurrentRecoveryJournal;
class Z7AssetDurabilityStore;
class Z7HeartbeatOperationJournal;
class Z7Level2RecoveryCoordinator;
class Z7Level2RecoveryJournal;
class Z7LocalAccountClosurePurger;
class Z7OnboardingRestartIntent;
class Z7OwnerKeyOperationJournal;
class Z7PackageKeyRecoveryService;
class Z7ServerPackageKeySnapshot;
class ZelvaneApiClient;
class ZelvaneAppLockController;
class ZelvaneAppRootState;
class ZelvaneAppState;
class ZelvaneClientUpdateGate;
class ZelvaneCurrentAppLogoutOrchestrator;
class ZelvaneCurrentAppSessionLifecycleController;
class ZelvaneDeviceBoundSessionRuntime;
class ZelvaneKycNativeReturn;
class ZelvaneNativeAuthenticationLifecycle;
class ZelvaneNativeSessionSecurity;
class ZelvaneNetworkConnectivityMonitor;
class ZelvaneSecureStorage;
class ZelvaneSupabaseAuthClient;
class ZelvaneVaultReleaseInitializationMarkerStore;
struct LocalePreferenceChain;
struct VaultPackageRehydrationResult;

// Reading a service field before it was set, or setting it twice.
class ZelvaneAppFieldError : public StateError {
 public:
  enum class Kind { notInitialized, alreadyInitialized };
  ZelvaneAppFieldError(std::string field, Kind kind)
      : StateError("Field '" + field + "' " +
                   (kind == Kind::notInitialized ? "has not been initialized." : "has already been initialized.")),
        field_(std::move(field)),
        kind_(kind) {}
  const std::string& field() const { return field_; }
  Kind kind() const { return kind_; }

 private:
  std::string field_;
  Kind kind_;
};

// One service field of the root: unset until start sets it, then fixed.
template <typename T>
class ZelvaneAppField {
 public:
  explicit ZelvaneAppField(const char* name) : name_(name) {}
  ZelvaneAppField(const ZelvaneAppField&) = delete;
  // Shared pointers as values keep the header free of the services' types.
  ZelvaneAppField& operator=(const ZelvaneAppField&) = delete;

  const char* name() const { return name_; }
  bool isSet() const { return value_.has_value(); }
  const T& get() const {
    if (!value_) throw ZelvaneAppFieldError(name_, ZelvaneAppFieldError::Kind::notInitialized);
    return *value_;
  }
  T& get() {
    if (!value_) throw ZelvaneAppFieldError(name_, ZelvaneAppFieldError::Kind::notInitialized);
    return *value_;
  }
  const T& set(T value) {
    if (value_) throw ZelvaneAppFieldError(name_, ZelvaneAppFieldError::Kind::alreadyInitialized);
    value_.emplace(std::move(value));
    return *value_;
  }
  // For the release: the value when set, without the check.
  T* peek() { return value_ ? &*value_ : nullptr; }

 private:
  const char* name_;
  std::optional<T> value_;
};

// The addresses the services talk to. Each unset one is the build's setting.
struct ZelvaneAppEndpoints {
  std::optional<std::string> apiBaseUrl;
  std::optional<std::string> hostedAuthUrl;
  std::optional<std::string> hostedAuthPublishableKey;
  std::optional<std::string> drandRelayUrl;
  // The time-lock library by absolute path; unset: the program's folder.
  std::optional<std::string> timeLockLibraryPath;
  std::optional<std::string> keyAuthorityOrigin;
  // "version:thumbprint" entries separated by commas.
  std::optional<std::string> keyAuthorityReceiptPins;
};

// What the root is built over; every pointer outlives the root.
struct ZelvaneAppEnvironment {
  Scheduler* scheduler = nullptr;
  const Clock* clock = nullptr;
  SecureRandom* random = nullptr;
  // The platform secure store and preferences of this installation.
  std::shared_ptr<SecureStore> secureStore;
  PreferencesStore* preferences = nullptr;
  // The window's frames.
  FrameScheduler* frames = nullptr;
  UrlLauncher* urlLauncher = nullptr;
  // The app's side of the host program's channel `name` (the messenger's
  // `appChannel`); each channel is asked for once and kept by the root.
  std::function<std::unique_ptr<MethodChannel>(QString name)> channels;
  // A new HTTP client over the scheduler; unset: the platform's.
  std::function<std::shared_ptr<HttpClient>()> httpClients;
  ZelvaneAppEndpoints endpoints;
  // The device's owner check of the app lock; unset: the platform's.
  std::function<std::unique_ptr<DeviceSecurity>()> deviceSecurity;
  // The name lookups of the connectivity monitor; null: the system's.
  HostNameResolver* hostNameResolver = nullptr;
  // The client identity header; unset: the build's.
  std::optional<std::string> clientHeaderValue;
  // The client-update gate the API client reports to; null: the process's.
  ZelvaneClientUpdateGate* updateGate = nullptr;
  // Follow the Qt application's state changes (when there is one).
  bool followApplicationLifecycle = true;
  // Makes the assistant's voice connections; unset: WebRTC over the desktop's
  // audio (a test gives a test tone and a sink of its own).
  AccountVoiceTransportFactory voiceTransports;
  // The window's file-open dialog; null: none (documents cannot be picked).
  FileOpenDialog* fileOpenDialog = nullptr;
  // The window's file-save dialog; null: none (the vault cannot be exported).
  FileSaveDialog* fileSaveDialog = nullptr;
};

// The real platform services of the host program that the runner does not
// make: the event-loop scheduler, the system clock and random source, the
// encrypted secure-store file (its master key from the keychain, or the key
// file named by ZELVANE_SECURE_STORE_KEY_FILE), the preferences file and the
// desktop URL launcher, all under `dataFolder`.
class ZelvaneAppPlatform {
 public:
  explicit ZelvaneAppPlatform(const std::filesystem::path& dataFolder);
  ~ZelvaneAppPlatform();
  ZelvaneAppPlatform(const ZelvaneAppPlatform&) = delete;
  ZelvaneAppPlatform& operator=(const ZelvaneAppPlatform&) = delete;

  // The environment over these services; the caller adds the frames and the channels.
  ZelvaneAppEnvironment environment();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// The root view's settings: the initial language, the vault-release
// initialisation markers (null: the preferences-backed store) and the
// initial route (none: "/").
struct ZelvaneAppSettings {
  ZelvaneLocale initialLocale;
  std::shared_ptr<ZelvaneVaultReleaseInitializationMarkerStore> initializationMarkers;
  std::optional<std::string> initialRoute;
};

class ZelvaneApp : public QObject {
 public:
  // Makes what exists before start: the secure storage facade, the route
  // observer, the expired-onboarding journal, the referral code store.
  ZelvaneApp(ZelvaneAppSettings settings, ZelvaneAppEnvironment environment, QObject* parent = nullptr);
  // Disposes when that did not happen yet, then lets go of the services.
  ~ZelvaneApp() override;
  ZelvaneApp(const ZelvaneApp&) = delete;
  ZelvaneApp& operator=(const ZelvaneApp&) = delete;

  // The start sequence; once only (StateError "ZelvaneApp was already
  // started." on a second call, "ZelvaneApp was disposed." after dispose).
  // It waits for nothing: the work it starts runs on.
  void start();
  // The release sequence; a second call does nothing.
  void dispose();
  bool started() const { return started_; }
  bool disposed() const { return disposed_; }

  const ZelvaneAppSettings& settings() const { return settings_; }

  // ---- For the route builder and the root view (each throws
  // ZelvaneAppFieldError before start).
  ZelvaneAppRootState& rootState();
  ZelvaneAppState& appState();
  ZelvaneDeviceBoundSessionRuntime& sessionRuntime();
  ZelvaneSupabaseAuthClient& supabaseAuthClient();
  const std::shared_ptr<ZelvaneSupabaseAuthClient>& sharedSupabaseAuthClient();
  ZelvaneApiClient& apiClient();
  ZelvaneAppLockController& appLockController();
  ZelvaneCurrentAppSessionLifecycleController& sessionLifecycleController();
  MethodChannelLocalePreferenceStore& localePreferenceStore();
  SharedPreferencesZelvanePreAuthPreferenceStore& preAuthPreferenceStore();
  // The active language (the root state's).
  const ZelvaneLocale& activeLocale();
  PreferencesStore& preferences() { return *environment_.preferences; }
  UrlLauncher* urlLauncher() const { return environment_.urlLauncher; }
  FrameScheduler* frames() const { return environment_.frames; }
  PwaUpdateRouteObserver& routeObserver() { return *routeObserver_; }
  ReferralPendingCodeStore& referralPendingCodeStore() { return *referralPendingCodeStore_; }
  SecureZ7ExpiredOnboardingJournal& expiredOnboardingJournal() { return *expiredOnboardingJournal_; }
  // Whether the app started on a beneficiary-claim link (the client-update
  // notices stay away then): the initial route, as this desktop platform's
  // default route name is always "/"; computed at the first call.
  bool startedOnBeneficiaryClaim();
  ZelvaneNativeAuthenticationLifecycle& nativeAuthentication() { return *nativeAuthentication_; }

  // ---- The other services, in the order start makes them.
  const std::shared_ptr<DeviceSigningKeyStore>& deviceSigningKeyStore();
  SecureVaultKeyStore& vaultKeyStore();
  SecureVaultKeyStore& z7VaultPackageKeyStore();
  SecureZ7AuthorizedOwnerKeyStore& z7AuthorizedOwnerKeyStore();
  Z7OwnerKeyOperationJournal& z7OwnerKeyOperationJournal();
  Z7HeartbeatOperationJournal& z7HeartbeatOperationJournal();
  Z7AssetDurabilityStore& z7AssetDurabilityStore();
  Z7ServerPackageKeySnapshot& z7ServerPackageKeySnapshot();
  Z7PackageKeyRecoveryService& z7PackageKeyRecoveryService();
  VaultTimeLockProvider& z7OwnerRecoveryTimeLockProvider();
  VaultReleaseInitializationService& vaultReleaseInitializationService();
  VaultReleaseRehydrationService& vaultReleaseRehydrationService();
  VaultReleasePasswordRekeyService& vaultReleasePasswordRekeyService();
  VaultReleaseRefreshService& vaultReleaseRefreshService();
  // The time-lock provider the release services were given.
  VaultTimeLockProvider& releaseServicesTimeLockProvider();
  const RootMountedHeartbeatRun& runMountedZ7Heartbeat() const { return runMountedZ7Heartbeat_.get(); }
  const std::function<Z7HeartbeatEntry(std::int64_t)>& vaultReleaseHeartbeatForGeneration() const {
    return vaultReleaseHeartbeatForGeneration_.get();
  }
  // The check-in callbacks are set once by start; a second setting stops
  // with the field's name.
  void setRunMountedZ7Heartbeat(RootMountedHeartbeatRun run) { runMountedZ7Heartbeat_.set(std::move(run)); }
  void setVaultReleaseHeartbeatForGeneration(std::function<Z7HeartbeatEntry(std::int64_t)> factory) {
    vaultReleaseHeartbeatForGeneration_.set(std::move(factory));
  }
  VaultReleaseProtocolRouter& vaultReleaseProtocolRouter();
  OfflineStore& offlineStore();
  Z7LocalAccountClosurePurger& z7LocalAccountClosurePurger();
  ZelvaneNetworkConnectivityMonitor& networkConnectivityMonitor();
  KeyAuthorityBridge& z7Level2KeyAuthorityBridge();
  Z7Level2RecoveryJournal& z7Level2RecoveryJournal();
  CurrentRecoveryJournal& currentRecoveryJournal();
  Z7Level2RecoveryCoordinator& z7Level2RecoveryCoordinator();
  CurrentRecoveryCoordinator& currentRecoveryCoordinator();
  const Clock& now() const { return *now_.get(); }
  ZelvaneNativeSessionSecurity& nativeSessionSecurity();
  // The pending result of the app lock's initialisation.
  const SharedTask<void>& appLockInitialization() const { return appLockInitialization_.get(); }
  // The channel `name` the root asked the host program for (null before).
  MethodChannel* channel(const QString& name) const;
  // The host program's channel `name`, asked for at the first call and kept
  // (the root view's store-update channel comes from here too).
  MethodChannel& hostChannel(const char* name);

 private:
  struct Services;

  std::shared_ptr<HttpClient> newHttpClient();
  // The root state; throws a field error before start built it.
  ZelvaneAppRootState& root();
  void startNetworkConnectivitySync();

  ZelvaneAppSettings settings_;
  ZelvaneAppEnvironment environment_;
  bool started_ = false;
  bool disposed_ = false;
  // Everything else start makes that no field names (the journals' stand-ins,
  // the HTTP clients the services keep, the lifecycle source); it outlives
  // the fields, which use it.
  std::unique_ptr<Services> services_;

  // Made at construction.
  std::unique_ptr<ZelvaneNativeAuthenticationLifecycle> nativeAuthentication_;
  std::unique_ptr<ZelvaneSecureStorage> secureStorage_;
  std::unique_ptr<PwaUpdateRouteObserver> routeObserver_;
  std::unique_ptr<SecureZ7ExpiredOnboardingJournal> expiredOnboardingJournal_;
  std::unique_ptr<ReferralPendingCodeStore> referralPendingCodeStore_;
  std::shared_ptr<Z7OnboardingRestartIntent> onboardingRestartIntent_;
  std::shared_ptr<LocalePreferenceChain> localeChain_;
  std::map<std::string, std::unique_ptr<MethodChannel>> channels_;

  // The service fields, in start order.
  ZelvaneAppField<std::shared_ptr<MethodChannelLocalePreferenceStore>> localePreferenceStore_{"localePreferenceStore"};
  ZelvaneAppField<std::shared_ptr<SharedPreferencesZelvanePreAuthPreferenceStore>> preAuthPreferenceStore_{
      "preAuthPreferenceStore"};
  ZelvaneAppField<std::shared_ptr<ZelvaneSupabaseAuthClient>> supabaseAuthClient_{"supabaseAuthClient"};
  ZelvaneAppField<std::shared_ptr<DeviceSigningKeyStore>> deviceSigningKeyStore_{"deviceSigningKeyStore"};
  ZelvaneAppField<std::shared_ptr<ZelvaneApiClient>> apiClient_{"apiClient"};
  ZelvaneAppField<std::shared_ptr<AccountClosureMarkers>> accountClosureMarkers_{"accountClosureMarkers"};
  ZelvaneAppField<std::shared_ptr<ZelvaneKycNativeReturn>> kycNativeReturn_{"kycNativeReturn"};
  ZelvaneAppField<std::shared_ptr<SecureVaultKeyStore>> vaultKeyStore_{"vaultKeyStore"};
  ZelvaneAppField<std::shared_ptr<SecureVaultKeyStore>> z7VaultPackageKeyStore_{"z7VaultPackageKeyStore"};
  ZelvaneAppField<std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore>> z7AuthorizedOwnerKeyStore_{
      "z7AuthorizedOwnerKeyStore"};
  ZelvaneAppField<std::shared_ptr<Z7OwnerKeyOperationJournal>> z7OwnerKeyOperationJournal_{
      "z7OwnerKeyOperationJournal"};
  ZelvaneAppField<std::shared_ptr<Z7HeartbeatOperationJournal>> z7HeartbeatOperationJournal_{
      "z7HeartbeatOperationJournal"};
  ZelvaneAppField<std::shared_ptr<Z7AssetDurabilityStore>> z7AssetDurabilityStore_{"z7AssetDurabilityStore"};
  ZelvaneAppField<std::shared_ptr<Z7ServerPackageKeySnapshot>> z7ServerPackageKeySnapshot_{
      "z7ServerPackageKeySnapshot"};
  ZelvaneAppField<std::shared_ptr<Z7PackageKeyRecoveryService>> z7PackageKeyRecoveryService_{
      "z7PackageKeyRecoveryService"};
  ZelvaneAppField<std::shared_ptr<ZelvaneAppLockController>> appLockController_{"appLockController"};
  ZelvaneAppField<SharedTask<void>> appLockInitialization_{"appLockInitialization"};
  ZelvaneAppField<std::shared_ptr<VaultTimeLockProvider>> z7OwnerRecoveryTimeLockProvider_{
      "z7OwnerRecoveryTimeLockProvider"};
  ZelvaneAppField<std::shared_ptr<VaultReleaseInitializationService>> vaultReleaseInitializationService_{
      "vaultReleaseInitializationService"};
  ZelvaneAppField<std::shared_ptr<VaultReleaseRehydrationService>> vaultReleaseRehydrationService_{
      "vaultReleaseRehydrationService"};
  ZelvaneAppField<std::shared_ptr<VaultReleasePasswordRekeyService>> vaultReleasePasswordRekeyService_{
      "vaultReleasePasswordRekeyService"};
  ZelvaneAppField<RootMountedHeartbeatRun> runMountedZ7Heartbeat_{"runMountedZ7Heartbeat"};
  ZelvaneAppField<std::shared_ptr<VaultReleaseRefreshService>> vaultReleaseRefreshService_{
      "vaultReleaseRefreshService"};
  ZelvaneAppField<std::function<Z7HeartbeatEntry(std::int64_t)>> vaultReleaseHeartbeatForGeneration_{
      "vaultReleaseHeartbeatForGeneration"};
  ZelvaneAppField<std::shared_ptr<VaultReleaseProtocolRouter>> vaultReleaseProtocolRouter_{
      "vaultReleaseProtocolRouter"};
  ZelvaneAppField<std::shared_ptr<SharedPreferencesOfflineStore>> offlineStore_{"offlineStore"};
  ZelvaneAppField<std::shared_ptr<Z7Level2RecoveryJournal>> z7Level2RecoveryJournal_{"z7Level2RecoveryJournal"};
  ZelvaneAppField<std::shared_ptr<CurrentRecoveryJournal>> currentRecoveryJournal_{"currentRecoveryJournal"};
  ZelvaneAppField<std::shared_ptr<Z7LocalAccountClosurePurger>> z7LocalAccountClosurePurger_{
      "z7LocalAccountClosurePurger"};
  ZelvaneAppField<std::function<QCoro::Task<VaultPackageRehydrationResult>(
      const ZelvaneApiClient&, std::string, std::function<void()>, std::string, std::string)>>
      vaultPackageRehydrationService_{"vaultPackageRehydrationService"};
  ZelvaneAppField<std::shared_ptr<ZelvaneNetworkConnectivityMonitor>> networkConnectivityMonitor_{
      "networkConnectivityMonitor"};
  ZelvaneAppField<std::shared_ptr<ZelvaneDeviceBoundSessionRuntime>> sessionRuntime_{"sessionRuntime"};
  ZelvaneAppField<std::shared_ptr<KeyAuthorityBridge>> z7Level2KeyAuthorityBridge_{"z7Level2KeyAuthorityBridge"};
  ZelvaneAppField<std::shared_ptr<Z7Level2RecoveryCoordinator>> z7Level2RecoveryCoordinator_{
      "z7Level2RecoveryCoordinator"};
  ZelvaneAppField<std::shared_ptr<CurrentRecoveryCoordinator>> currentRecoveryCoordinator_{
      "currentRecoveryCoordinator"};
  ZelvaneAppField<const Clock*> now_{"now"};
  ZelvaneAppField<std::shared_ptr<ZelvaneAppState>> appState_{"appState"};
  ZelvaneAppField<std::shared_ptr<ZelvaneCurrentAppLogoutOrchestrator>> logoutOrchestrator_{"logoutOrchestrator"};
  ZelvaneAppField<std::shared_ptr<ZelvaneCurrentAppSessionLifecycleController>> sessionLifecycleController_{
      "sessionLifecycleController"};
  ZelvaneAppField<std::shared_ptr<ZelvaneNativeSessionSecurity>> nativeSessionSecurity_{"nativeSessionSecurity"};
  ZelvaneAppField<std::shared_ptr<ZelvaneAppRootState>> rootState_{"rootState"};

  std::optional<bool> startedOnBeneficiaryClaim_;
  QMetaObject::Connection networkStatusSubscription_;
};

}  // namespace zelvane
