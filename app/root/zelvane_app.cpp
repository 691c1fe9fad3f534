/*
 * Builds the whole application's object graph in one pass and later takes it down. The constructor
 * checks what the host program supplies and makes the objects that exist even before a start;
 * start() then makes the services, each from the ones before it, and hands the root state a bundle
 * of mostly borrowed pointers to them. Services made before the root state reach it through
 * callbacks that look it up when they run. Listeners and detached jobs begin after the root state
 * is wired. start() runs at most once, dispose() shuts things down in a fixed order and ignores
 * repeated calls, and the destructor disposes before it frees anything.
 */
#include "app/root/zelvane_app.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include <chrono>
#include <utility>

#include "app/api/client/zelvane_build_kind.h"
#include "app/api/client/zelvane_build_settings.h"
#include "app/api/client/zelvane_client_http_client.h"
#include "app/api/zelvane_api_client.h"
#include "app/assistant/account_assistant_services.h"
#include "app/assistant/voice/webrtc_account_voice_transport.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_config.h"
#include "app/auth/intents/referral_pending_code_store.h"
#include "app/auth/intents/z7_onboarding_restart_intent.h"
#include "app/auth/lifecycle/account_closure_markers.h"
#include "app/auth/lifecycle/retired_device_secret_cleanup.h"
#include "app/auth/lifecycle/windows_pairing_admission_controller.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/lifecycle/zelvane_current_app_logout_orchestrator.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/beneficiaries/message/encrypted_beneficiary_message_service.h"
#include "app/core/async/launch_detached.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/core/secure_random.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/home/client_update/zelvane_client_update_route_observer.h"
#include "app/home/services/method_channel_locale_preference_store.h"
#include "app/home/services/zelvane_kyc_native_return.h"
#include "app/home/services/zelvane_network_connectivity_monitor.h"
#include "app/key_authority/client/key_authority_transport.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "app/key_authority/native/key_authority_bridge.h"
#include "app/key_authority/native/native_key_authority_bridge.h"
#include "app/key_authority/onboarding/z7_expired_onboarding_journal.h"
#include "app/key_authority/onboarding/z7_onboarding_abandonment.h"
#include "app/key_authority/onboarding/z7_terminal_onboarding_completion.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/key_authority/z7_local_account_purge.h"
#include "app/platform/device_security.h"
#include "app/platform/file_secure_store.h"
#include "app/platform/http_client.h"
#include "app/platform/method_channel.h"
#include "app/platform/preferences_store.h"
#include "app/platform/secure_store_key_source.h"
#include "app/platform/url_launcher.h"
#include "app/records/offline/offline_store.h"
#include "app/recovery/current/current_recovery_coordinator.h"
#include "app/recovery/current/current_recovery_journal.h"
#include "app/recovery/level2/z7_level2_recovery_coordinator.h"
#include "app/recovery/level2/z7_level2_recovery_journal.h"
#include "app/root/app_lifecycle.h"
#include "app/root/pre_auth_dwell.h"
#include "app/root/routes/launch_routes.h"
#include "app/root/routes/vault_export_folders.h"
#include "app/root/session/hydration/root_package_rehydration.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/signin/pre_auth/zelvane_pre_auth_preference_store.h"
#include "app/signin/vault_release/zelvane_vault_release_initialization_marker_store.h"
#include "app/storage/device_signing_key_store.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/durability/secure_z7_asset_durability_store.h"
#include "app/vault_crypto/durability/z7_heartbeat_operation_journal.h"
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"
#include "app/vault_crypto/owner_key/store/secure_z7_owner_key_operation_journal.h"
#include "app/vault_crypto/recovery/vault_package_rehydration_service.h"
#include "app/vault_crypto/recovery/z7_package_key_recovery_service.h"
#include "app/vault_crypto/recovery/z7_server_package_key_snapshot.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "app/vault_crypto/release/vault_release_services.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"

namespace zelvane {

namespace {

using namespace std::chrono_literals;

// A Key Authority transport that keeps the HTTP client it posts over.
class OwningKeyAuthorityTransport final : public KeyAuthorityTransport {
 public:
  // The client must not be null, because it is dereferenced here to build the inner transport.
  explicit OwningKeyAuthorityTransport(std::shared_ptr<HttpClient> http) : http_(std::move(http)), transport_(*http_) {}
  QCoro::Task<KeyAuthorityTransportResponse> post(KeyAuthorityTransportRequest request) override {
    return transport_.post(std::move(request));
  }

 private:
  // Has to stay declared before transport_: members are initialised in declaration order, and
  // transport_ is built from *http_. Destruction runs the other way round, so the transport goes
  // while its client still exists.
  std::shared_ptr<HttpClient> http_;
  HttpKeyAuthorityTransport transport_;
};

// Adapts the recovery's restore to the plain Task<void> callback that the package rehydration
// takes. The call is taken by value, so its parts live in the coroutine frame until they are moved
// on; the service is only borrowed and must outlive the await.
QCoro::Task<void> restoreWithStoredOwnerKey(Z7PackageKeyRecoveryService* recovery, Z7PackageKeyRestoreCall call) {
  co_await recovery->restoreWithStoredOwnerKey(std::move(call.packages), std::move(call.requireCurrentSession),
                                               std::move(call.sessionToken), std::move(call.userId));
}

// Deletes one installation key over a bridge made just for this call, so the long-lived bridge
// that the recovery coordinators share is not disposed by it. All arguments are taken by value
// because the coroutine may still need them after its caller has returned.
QCoro::Task<void> deleteInstallationKeyWithOwnBridge(std::function<std::unique_ptr<KeyAuthorityBridge>()> makeBridge,
                                                     AccountDeletionKeyTarget target, std::string clientInstallId,
                                                     std::string accountId) {
  // Made outside the try block: when the factory itself throws, there is no bridge to dispose and
  // the error goes straight to the awaiting caller.
  std::unique_ptr<KeyAuthorityBridge> bridge = makeBridge();
  std::exception_ptr failure;
  try {
    co_await bridge->deleteInstallationKey(std::move(accountId), target.deviceId, target.deviceGeneration,
                                           std::move(clientInstallId));
  } catch (...) {
    // The failure is kept rather than rethrown here, so that the single dispose() below runs on
    // both the success path and the failure path.
    failure = std::current_exception();
  }
  bridge->dispose();
  if (failure) std::rethrow_exception(failure);
}

// A free coroutine with the pointer as its parameter, because a parameter is copied into the
// coroutine frame, while the captures of a temporary coroutine lambda would die with the lambda.
// The root is not owned, so it has to outlive the reconciliation.
QCoro::Task<void> reconcileDetached(ZelvaneAppRootState* root) {
  co_await root->accountClosures().reconcileAccountClosures();
}

// A given value wins even when it is an empty string; only an absent optional falls back to the
// build's setting. The result is always a copy, so the setting's view need not outlive the call.
std::string orSetting(const std::optional<std::string>& given, std::string_view setting) {
  return given ? *given : std::string(setting);
}

// A revoked device's signing key and enrolment journal of the user, gone.
QCoro::Task<void> forgetRemovedDevice(std::shared_ptr<DeviceSigningKeyStore> signingKeys,
                                      std::shared_ptr<DeviceEnrollmentJournal> journal, std::string userId) {
  // Either store may be null and is then skipped. Both come in as shared pointers by value, which
  // keeps them alive while the coroutine is suspended.
  if (signingKeys) {
    QCoro::Task<void> clearing = signingKeys->clear(userId);
    co_await std::move(clearing);
  }
  // Reached only when clearing the signing key did not throw; after a failure there the journal
  // keeps its entry and the caller gets the exception.
  if (journal) {
    QCoro::Task<void> clearing = journal->clearOwner(userId);
    co_await std::move(clearing);
  }
}

}  // namespace

// What start makes that no service field names.
struct ZelvaneApp::Services {
  // Kept here because the time-lock provider is built over a reference to this client and does not
  // receive the shared pointer.
  std::shared_ptr<HttpClient> timeLockHttp;
  // One journal shared by the API client, the Key Authority mount, the removal of a revoked device
  // and the purge of a closed account, so that all of them work on the same object.
  std::shared_ptr<DeviceEnrollmentJournal> deviceEnrollmentJournal;
  // Created together with this struct and not in start(), so the destructor can close it even for
  // an app that was never started.
  std::shared_ptr<NamedLocks> sessionPersistenceLocks = std::make_shared<NamedLocks>();
  // Stays null when the environment brings its own resolver or the API address has no host. The
  // connectivity monitor holds a reference to it, hence the place here.
  std::unique_ptr<SystemHostNameResolver> systemResolver;
  // The named locks of the recovery journals and coordinators.
  std::shared_ptr<NamedLocks> recoveryLocks = std::make_shared<NamedLocks>();
  // Filled by the constructor, from the settings when they carry a store and otherwise with one
  // over the host's preferences.
  std::shared_ptr<ZelvaneVaultReleaseInitializationMarkerStore> initializationMarkers;
  // Borrowed from the provider slot of the app, and null until start() reaches the release
  // services. It records which provider those services were really given.
  VaultTimeLockProvider* releaseServicesTimeLock = nullptr;
  // Null unless the environment asks to follow the application's lifecycle and the process runs a
  // QGuiApplication. dispose() resets it, so no state change arrives from it after that.
  std::unique_ptr<QtAppLifecycleSource> lifecycleSource;
  // The account assistant's services (start step 39).
  std::unique_ptr<AccountAssistantServices> assistant;
};

// ---- The platform of the host program.

struct ZelvaneAppPlatform::Parts {
  // The order of these members matters: the key source is built over the scheduler, and the secure
  // store over the key source and the random source. Reverse destruction then removes each user
  // before the thing it uses.
  RealScheduler scheduler;
  SystemClock clock;
  SystemSecureRandom random;
  std::unique_ptr<SecureStoreKeySource> keySource;
  std::shared_ptr<FileSecureStore> secureStore;
  std::unique_ptr<JsonFilePreferencesStore> preferences;
  DesktopUrlLauncher urlLauncher;
};

// Prepares the data folder and opens the stores inside it. An existing folder is fine; a file
// system error leaves the constructor as an exception, so no half-built platform remains.
ZelvaneAppPlatform::ZelvaneAppPlatform(const std::filesystem::path& dataFolder) : parts_(std::make_unique<Parts>()) {
  std::filesystem::create_directories(dataFolder);
  // Replaces the mode instead of adding to it, so an existing folder loses its group and other
  // bits as well: 0755 becomes 0700. It comes before the stores are made, so the folder is already
  // closed to other users when they are.
  std::filesystem::permissions(dataFolder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  parts_->keySource = makeSecureStoreKeySourceFromEnvironment(parts_->scheduler);
  parts_->secureStore =
      std::make_shared<FileSecureStore>(dataFolder / "secure-store", *parts_->keySource, parts_->random);
  parts_->preferences = std::make_unique<JsonFilePreferencesStore>(dataFolder / "preferences.json");
}

// Defined here because Parts is complete only in this source file, and the unique_ptr needs the
// complete type to delete it.
ZelvaneAppPlatform::~ZelvaneAppPlatform() = default;

// Nearly everything handed out is a raw pointer into parts_, so the platform has to outlive each
// app built on this environment. It sets neither the frames nor the channels; the host must add
// both, since the constructor of ZelvaneApp refuses an environment without them.
ZelvaneAppEnvironment ZelvaneAppPlatform::environment() {
  ZelvaneAppEnvironment environment;
  environment.scheduler = &parts_->scheduler;
  environment.clock = &parts_->clock;
  environment.random = &parts_->random;
  environment.secureStore = parts_->secureStore;
  environment.preferences = parts_->preferences.get();
  environment.urlLauncher = &parts_->urlLauncher;
  return environment;
}

// ---- The root.

ZelvaneApp::ZelvaneApp(ZelvaneAppSettings settings, ZelvaneAppEnvironment environment, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      environment_(std::move(environment)),
      services_(std::make_unique<Services>()) {
  // Runs before any of these pointers is dereferenced below. The remaining members, such as the
  // HTTP client factory, the resolver and the voice transports, may be missing because start() has
  // a fallback for each.
  if (environment_.scheduler == nullptr || environment_.clock == nullptr || environment_.random == nullptr ||
      !environment_.secureStore || environment_.preferences == nullptr || environment_.frames == nullptr ||
      !environment_.channels) {
    // Thrown from the constructor, so the destructor and with it dispose() do not run for this
    // object; only the members already built are destroyed.
    throw ArgumentError("environment",
                        "The root needs its scheduler, clock, random source, stores, frames and "
                        "channels.");
  }
  // Comes first because the secure storage on the next line takes a reference to it, and the
  // stores that start() makes are built over that storage.
  nativeAuthentication_ = std::make_unique<ZelvaneNativeAuthenticationLifecycle>(zelvaneAuthFlowDiagnosticSink());
  secureStorage_ = std::make_unique<ZelvaneSecureStorage>(*environment_.secureStore, *nativeAuthentication_);
  routeObserver_ = std::make_unique<PwaUpdateRouteObserver>(*environment_.frames);
  // Its own closure fence sits in the journal (over the same storage); the
  // device-identity lock it is coordinated with is the uncoordinated one.
  expiredOnboardingJournal_ = std::make_unique<SecureZ7ExpiredOnboardingJournal>(*secureStorage_);
  referralPendingCodeStore_ = std::make_unique<ReferralPendingCodeStore>(*environment_.preferences);
  onboardingRestartIntent_ = std::make_shared<Z7OnboardingRestartIntent>(*environment_.clock);
  localeChain_ = std::make_shared<LocalePreferenceChain>();
  // Chosen here, before any start, and passed on to the root state in start(). A store from the
  // settings replaces the one over the preferences completely; the two are not combined.
  services_->initializationMarkers =
      settings_.initializationMarkers
          ? settings_.initializationMarkers
          : std::make_shared<SharedPreferencesVaultReleaseInitializationMarkerStore>(*environment_.preferences);
}

ZelvaneApp::~ZelvaneApp() {
  // Harmless when the owner already called dispose(), which then returns at once. It has to come
  // before the releases below, because it disconnects and closes services that must still exist
  // for that.
  dispose();
  // The actions still queued on the app's two shared lock registries use the
  // services that go with the app: none of them starts afterwards, even when
  // the event loop runs on (a later app in the same process, or a test).
  services_->sessionPersistenceLocks->close();
  services_->recoveryLocks->close();
  localeChain_->operations.close();
  // The root state first: its collaborators hold every service.
  if (auto* root = rootState_.peek()) root->reset();
  // Freed after the root state, which borrows a pointer to it, and ahead of the members that go
  // with the app, since its callbacks point at the session runtime and it was built over the
  // native authentication. peek() gives null when start() never made one.
  if (auto* lifecycle = sessionLifecycleController_.peek()) lifecycle->reset();
}

// Returns the channel of that name and asks the host for it on first use only, so repeated calls
// give the same object. The reference stays good while the app keeps the channel, because the map
// holds a pointer to it and not the channel itself.
MethodChannel& ZelvaneApp::hostChannel(const char* name) {
  auto it = channels_.find(name);
  if (it == channels_.end()) {
    std::unique_ptr<MethodChannel> made = environment_.channels(QString::fromUtf8(name));
    // Thrown before anything is stored, so a refused name leaves no null entry in channels_ and a
    // later call asks the host again.
    if (!made) throw StateError(std::string("The host program has no channel ") + name + ".");
    it = channels_.emplace(name, std::move(made)).first;
  }
  return *it->second;
}

// Looks up without creating: null means that no part of the app has opened this channel yet. The
// name is converted to UTF-8, the same form in which hostChannel() passes it to the host.
MethodChannel* ZelvaneApp::channel(const QString& name) const {
  const auto it = channels_.find(name.toStdString());
  return it == channels_.end() ? nullptr : it->second.get();
}

// Called separately for the hosted-auth client, the API client and the time-lock provider, so with
// the default implementation each has a client of its own. A factory from the environment replaces
// all three.
std::shared_ptr<HttpClient> ZelvaneApp::newHttpClient() {
  if (environment_.httpClients) return environment_.httpClients();
  return std::make_shared<QtHttpClient>(*environment_.scheduler);
}

// Usable only once start() has filled the slot. The callbacks below therefore call it when they
// run and do not take the reference when they are made.
ZelvaneAppRootState& ZelvaneApp::root() { return *rootState_.get(); }

void ZelvaneApp::start() {
  if (disposed_) throw StateError("ZelvaneApp was disposed.");
  if (started_) throw StateError("ZelvaneApp was already started.");
  // Set before the work begins, so a start that throws half way cannot be repeated on the same
  // object. dispose() then takes its full path and uses peek() to pass over whatever was not made.
  started_ = true;
  Scheduler& scheduler = *environment_.scheduler;
  const Clock& clock = *environment_.clock;
  SecureRandom& random = *environment_.random;
  PreferencesStore& preferences = *environment_.preferences;
  ZelvaneSecureStorage& storage = *secureStorage_;
  const ZelvaneAppEndpoints& endpoints = environment_.endpoints;

  // Steps 1 and 2 (the lifecycle observer and the state the native
  // authentication lifecycle is told) run once the root state exists,
  // below, before anything can report a state.

  // 4. The stored language and the pre-authentication pages' flags.
  localePreferenceStore_.set(std::make_unique<MethodChannelLocalePreferenceStore>(
      localeChain_, preferences, hostChannel(kPreferencesChannelName)));
  preAuthPreferenceStore_.set(std::make_unique<SharedPreferencesZelvanePreAuthPreferenceStore>(preferences));

  // 5. The hosted-auth client with the build's configuration.
  const ZelvaneSupabaseAuthConfig hostedConfig =
      endpoints.hostedAuthUrl || endpoints.hostedAuthPublishableKey
          ? ZelvaneSupabaseAuthConfig::fromValues(
                orSetting(endpoints.hostedAuthUrl, zelvaneSupabaseUrlSetting()),
                orSetting(endpoints.hostedAuthPublishableKey, zelvaneSupabasePublishableKeySetting()),
                zelvanePublicAppUrlSetting(), zelvanePublicAppHost())
          : ZelvaneSupabaseAuthConfig::fromValues();
  // One endpoint override is enough to leave the build's configuration: a given URL without a key
  // is paired with the build's publishable key, and a given key with the build's URL. Only when
  // both are absent does the plain fromValues() above decide.
  const auto& supabaseAuth =
      supabaseAuthClient_.set(std::make_shared<ZelvaneSupabaseAuthClient>(hostedConfig, newHttpClient(), clock));

  // 6. The device signing key store.
  const auto& signingKeys =
      deviceSigningKeyStore_.set(createPlatformDeviceSigningKeyStore(storage, preferences, *nativeAuthentication_));

  // 7. The API client over it.
  services_->deviceEnrollmentJournal = std::make_shared<DeviceEnrollmentJournal>(preferences);
  ZelvaneApiClient::Dependencies dependencies;
  dependencies.deviceSigningKeyStore = signingKeys;
  dependencies.httpClient = newHttpClient();
  dependencies.config =
      endpoints.apiBaseUrl ? ZelvaneApiConfig::fromSetting(*endpoints.apiBaseUrl) : ZelvaneApiConfig::fromValues();
  // Assigned only when given, so that otherwise the default already in the dependencies stays. The
  // update gate below is treated in the same way.
  if (environment_.clientHeaderValue) dependencies.clientHeaderValue = environment_.clientHeaderValue;
  if (environment_.updateGate != nullptr) dependencies.updateGate = environment_.updateGate;
  // A shared pointer with an empty owner: it points at the host's clock but counts and deletes
  // nothing. The clock must therefore outlive the API client, however many copies of this pointer
  // are made.
  dependencies.clock = std::shared_ptr<const Clock>(std::shared_ptr<void>(), &clock);
  dependencies.deviceEnrollmentJournal = services_->deviceEnrollmentJournal;
  const auto& api = apiClient_.set(std::make_shared<ZelvaneApiClient>(std::move(dependencies)));

  // 8. The closure markers over the server's receipt query.
  accountClosureMarkers_.set(std::make_unique<AccountClosureMarkers>(api->closureReceiptRecordedQuery(), preferences,
                                                                     clock, random, scheduler));

  // 9. The identity-verification return, attached at once.
  auto& kycReturn = kycNativeReturn_.set(std::make_unique<ZelvaneKycNativeReturn>(
      hostChannel(kKycReturnChannelName), *environment_.frames,
      [this] { return root().appLifecycle().refreshKycProfileAfterResume(); }));
  kycReturn->attach();

  // 10. One vault key store under both names.
  const auto& vaultKeys = vaultKeyStore_.set(std::make_shared<SecureVaultKeyStore>(storage, preferences, random));
  z7VaultPackageKeyStore_.set(vaultKeys);

  // 11. The owner-key store and its journal.
  const auto& ownerKeys = z7AuthorizedOwnerKeyStore_.set(
      std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore>(createZ7AuthorizedOwnerKeyStore(storage)));
  // The local keeps the concrete type, while the accessor hands out only the interface. The purger
  // and the root state both receive this same journal, and the check-in journal and the durability
  // store below follow the same pattern.
  const std::shared_ptr<SecureZ7OwnerKeyOperationJournal> ownerKeyJournal(createZ7OwnerKeyOperationJournal(storage));
  z7OwnerKeyOperationJournal_.set(ownerKeyJournal);

  // 12. The check-in journal and the package durability marks.
  const std::shared_ptr<SecureZ7HeartbeatOperationJournal> heartbeatJournal =
      createZ7HeartbeatOperationJournal(storage);
  z7HeartbeatOperationJournal_.set(heartbeatJournal);
  const std::shared_ptr<SecureZ7AssetDurabilityStore> durability = createZ7AssetDurabilityStore(storage);
  z7AssetDurabilityStore_.set(durability);

  // 13. 14. The server's package-key snapshot and the package-key recovery.
  auto& snapshot = z7ServerPackageKeySnapshot_.set(std::make_unique<Z7ServerPackageKeySnapshot>());
  auto& recovery = z7PackageKeyRecoveryService_.set(std::make_unique<Z7PackageKeyRecoveryService>(
      Z7PackageKeyRecoveryServer::of(*api), *vaultKeys, *ownerKeys, random));

  // 15. The app lock: whether it blocks sync now, then its initialisation.
  SecureVaultKeyStore* keys = vaultKeys.get();
  // The lock gets a callback to clear a user's package key instead of the whole key store. Device
  // security comes from the environment when it has a factory, otherwise from the platform. The
  // shared initialisation task stored below is later handed to the session bootstrap, so both
  // refer to one run.
  auto& appLock = appLockController_.set(std::make_unique<ZelvaneAppLockController>(
      [keys](std::string user) { return keys->clearPackageKey(std::move(user)); }, storage, preferences,
      *nativeAuthentication_, clock,
      environment_.deviceSecurity ? environment_.deviceSecurity() : createPlatformDeviceSecurity(),
      std::make_unique<NativeRetiredDeviceSecretCleanup>(storage, preferences)));
  // Whether it blocks sync is recorded when the root follows it (below).
  appLockInitialization_.set(SharedTask<void>(appLock->initialize()));

  // 16. The one time-lock provider of the root.
  services_->timeLockHttp = newHttpClient();
  std::unique_ptr<VaultTimeLockProvider> provider;
  // Either override selects the native library provider, and the missing half is then filled in.
  // With only a relay URL and the program in /opt/app, the library path becomes
  // /opt/app/libzelvane_tlock_ffi.so; with only a library path, the relay comes from the build
  // setting.
  if (endpoints.drandRelayUrl || endpoints.timeLockLibraryPath) {
    VaultTimeLockProviderSettings timeLockSettings;
    timeLockSettings.drandRelayUrl = orSetting(endpoints.drandRelayUrl, zelvaneDrandRelayUrlSetting());
    timeLockSettings.libraryPath =
        endpoints.timeLockLibraryPath
            ? *endpoints.timeLockLibraryPath
            : QCoreApplication::applicationDirPath().toStdString() + "/libzelvane_tlock_ffi.so";
    provider = std::make_unique<NativeLibraryVaultTimeLockProvider>(*services_->timeLockHttp, clock,
                                                                    std::move(timeLockSettings));
  } else {
    provider = createVaultTimeLockProvider(*services_->timeLockHttp, clock);
  }
  // The slot owns the provider, and this raw pointer is what the release services, both kinds of
  // Key Authority bridge and the root state share. Replacing the provider after this point would
  // leave them with a dangling pointer.
  VaultTimeLockProvider* timeLock = z7OwnerRecoveryTimeLockProvider_.set(std::move(provider)).get();

  // 17.-23. The release services over the one vault key store and the one
  // time-lock provider, and the router with the root's onboarding steps.
  VaultReleaseContext releaseContext;
  releaseContext.server = VaultReleaseServer::of(*api);
  releaseContext.vaultKeys = keys;
  releaseContext.timeLock = timeLock;
  releaseContext.random = &random;
  releaseContext.clock = &clock;
  // Remembered separately so that the accessor reports the provider in the context, not merely the
  // one in the slot.
  services_->releaseServicesTimeLock = releaseContext.timeLock;
  // The owner-key step needs the root state, which in turn needs the router built over this
  // service. Looking the root up inside the callback breaks that circle.
  auto& initialization = vaultReleaseInitializationService_.set(std::make_unique<VaultReleaseInitializationService>(
      releaseContext, [this](Z7OwnerKeyInitializationRequest request) {
        return root().level2Completion().initializeOwnerKey(std::move(request));
      }));
  // Not passed to the router below; the root state gets it directly as a service of its own.
  auto& rehydration =
      vaultReleaseRehydrationService_.set(std::make_unique<VaultReleaseRehydrationService>(releaseContext));
  auto& rekey =
      vaultReleasePasswordRekeyService_.set(std::make_unique<VaultReleasePasswordRekeyService>(releaseContext));
  setRunMountedZ7Heartbeat(
      [this](RootMountedHeartbeatRequest request) { return root().checkIn().runMountedCheckIn(std::move(request)); });
  auto& refresh = vaultReleaseRefreshService_.set(std::make_unique<VaultReleaseRefreshService>(releaseContext));
  setVaultReleaseHeartbeatForGeneration(
      [this](std::int64_t generation) { return root().checkIn().vaultReleaseHeartbeatForGeneration(generation); });
  // Built after the initialisation, rekey and refresh services because it is given references to
  // them. It shares the restart intent object with the session runtime and the root state, so a
  // restart noted by one is visible to the others.
  auto& router = vaultReleaseProtocolRouter_.set(
      std::make_unique<VaultReleaseProtocolRouter>(VaultReleaseProtocolRouter::fromServices(
          *api, *initialization,
          [this](Z7OnboardingAbandonmentRequest request) {
            return root().level2Completion().abandonInterruptedOnboarding(std::move(request));
          },
          *rekey, *refresh, onboardingRestartIntent_,
          [this](Z7TerminalOnboardingCleanupRequest request) {
            return root().terminalOnboarding().cleanUpTerminalOnboarding(std::move(request));
          })));

  // 24. The offline store.
  auto& offline = offlineStore_.set(createPlatformOfflineStore(storage, preferences));

  // 25. The level-2 and current-recovery journals.
  auto& level2Journal =
      z7Level2RecoveryJournal_.set(std::make_shared<Z7Level2RecoveryJournal>(storage, services_->recoveryLocks));
  // Uses the same lock registry as the level-2 journal above and the current-recovery coordinator
  // below. With a registry each, work under one lock name would no longer wait for work under the
  // same name elsewhere.
  auto& currentJournal = currentRecoveryJournal_.set(
      std::make_shared<CurrentRecoveryJournal>(preferences, storage, services_->recoveryLocks));

  // 26. The local purge of a closed account, over every store it reaches.
  SecureZ7ExpiredOnboardingJournal* expiredJournal = expiredOnboardingJournal_.get();
  // Has to come after all the stores it names, since it receives them by reference. The
  // expired-onboarding journal is reached through a callback that borrows the app's own instance.
  auto& purger = z7LocalAccountClosurePurger_.set(std::make_unique<Z7LocalAccountClosurePurger>(
      Z7LocalAccountClosurePurger::fromStores(Z7LocalAccountClosurePurger::Stores{
          *ownerKeys, *vaultKeys, *offline, *ownerKeyJournal, *heartbeatJournal, *durability, *level2Journal,
          *currentJournal,
          [expiredJournal](std::string userId) { return expiredJournal->purgeForAccount(std::move(userId)); }})));

  // 27. The package rehydration, its key restore the recovery's with the stored owner key.
  Z7PackageKeyRecoveryService* recoveryService = recovery.get();
  vaultPackageRehydrationService_.set(packageRehydrationOver(
      *offline, *vaultKeys,
      [recoveryService](Z7PackageKeyRestoreCall call) {
        return restoreWithStoredOwnerKey(recoveryService, std::move(call));
      },
      *snapshot, clock));

  // 28. The connectivity monitor, probing the app server's host.
  std::unique_ptr<ZelvaneNetworkConnectivityMonitor> monitor;
  // Without an address or with an empty host there is no name to probe, so a fixed monitor that
  // reports offline takes the place of the probing one. The rest of start() then works the same
  // way in both cases.
  const auto& apiUri = api->config().baseUri();
  if (apiUri && !apiUri->host.empty()) {
    HostNameResolver* resolver = environment_.hostNameResolver;
    if (resolver == nullptr) {
      // Made only when the host gave no resolver, and stored with the app because the monitor
      // keeps using it after this block ends.
      services_->systemResolver = std::make_unique<SystemHostNameResolver>();
      resolver = services_->systemResolver.get();
    }
    monitor = std::make_unique<IoZelvaneNetworkConnectivityMonitor>(QString::fromStdString(apiUri->host), *resolver,
                                                                    scheduler);
  } else {
    // No server to reach.
    monitor = std::make_unique<FixedZelvaneNetworkConnectivityMonitor>(ZelvaneNetworkStatus::offline);
  }
  auto& connectivity = networkConnectivityMonitor_.set(std::move(monitor));

  // 29. The device-bound session runtime.
  auto& runtime = sessionRuntime_.set(ZelvaneDeviceBoundSessionRuntime::fromEnvironment(
      *api, signingKeys,
      ZelvaneDeviceBoundSessionEnvironment{storage, preferences, clock, random, services_->sessionPersistenceLocks,
                                           onboardingRestartIntent_.get()}));

  // 30. The Key Authority bridge over the runner's recipient channel.
  MethodChannel& recipientChannel = hostChannel(kZ7KeyAuthorityRecipientChannelName);
  // This long-lived bridge serves both recovery coordinators and the root state, and dispose()
  // ends it. Other uses make bridges of their own through the factory further down.
  auto& bridge = z7Level2KeyAuthorityBridge_.set(createKeyAuthorityBridge(recipientChannel, clock, storage, *timeLock));

  // 31. The level-2 recovery coordinator; it completes the owner key through
  // the root state, built below.
  auto& level2Coordinator = z7Level2RecoveryCoordinator_.set(std::make_shared<Z7Level2RecoveryCoordinator>(
      *api, *supabaseAuth, *runtime, *signingKeys, *bridge,
      [this](Z7Level2RecoveryRecord record, ZelvaneRuntimeSession session, std::string freshAccessToken,
             std::string newPassword) {
        // The coordinator and the root state need each other: the root state takes the coordinator
        // as a service, and the coordinator ends its work in the root state. The lookup at call
        // time lets the coordinator be built first.
        return root().level2Completion().completeLevel2OwnerKey(std::move(record), std::move(session),
                                                                std::move(freshAccessToken), std::move(newPassword));
      },
      *level2Journal, clock, [&scheduler](Duration delay) { return scheduler.sleepFor(delay); }));

  // 32. The current-recovery coordinator.
  currentRecoveryCoordinator_.set(
      std::make_shared<CurrentRecoveryCoordinator>(*api, *signingKeys, *bridge, *level2Coordinator, *level2Journal,
                                                   *currentJournal, clock, random, services_->recoveryLocks));

  // 33. The wall clock.
  now_.set(&clock);

  // 34. The view model.
  auto& model = appState_.set(ZelvaneAppState::seeded(clock));

  // 35. The logout: revoke the session family, sign the hosted-auth session
  // out (both within 60 s), clear the local session.
  const auto& orchestrator = logoutOrchestrator_.set(std::make_shared<ZelvaneCurrentAppLogoutOrchestrator>(
      [this] { return root().signOut().revokeCurrentZelvaneFamilyAtServer(); },
      [this] { return root().signOut().signOutCurrentSupabaseSessionAtService(); },
      [this] { return root().signOut().clearLocalCurrentAppSession(); }, 60s, scheduler));

  // 36. The session lifecycle controller with the root's callbacks.
  ZelvaneSessionLifecycleCallbacks callbacks;
  ZelvaneDeviceBoundSessionRuntime* sessionRuntime = runtime.get();
  // No current session gives an empty result, not a zero time, so the controller can tell a
  // missing lease from one that has run out.
  callbacks.readLeaseExpiry = [sessionRuntime]() -> std::optional<UtcInstant> {
    const auto session = sessionRuntime->currentSession();
    return session ? std::optional<UtcInstant>(session->leaseExpiresAt()) : std::nullopt;
  };
  callbacks.renewLease = [this](ZelvaneHumanActivityEvent event) {
    return root().leaseRenewal().renewCurrentSessionLease(event);
  };
  callbacks.synchronizeFromPeer = [this](std::function<bool()> stillCurrent) {
    return root().sessionBootstrap().synchronizeRuntimeSessionFromPeer(std::move(stillCurrent));
  };
  callbacks.purgeRuntimeSecrets = [this] { return root().signOut().purgeRuntimeSecretsForBackground(); };
  callbacks.cleanUpAccountRefusedAtLeaseRenewal = [this] {
    return root().accountClosures().cleanUpAccountRefusedAtLeaseRenewal();
  };
  callbacks.settleRefusedSession = [this] { return root().refusedSession().settle(); };
  callbacks.onLogoutStarted = [this](ZelvaneCurrentAppLogoutReason reason) {
    root().signOut().handleLogoutStarted(reason);
  };
  // The outcome is not looked at, so the reconciliation starts after every completed logout,
  // whatever its parts returned. The callback returns nothing that could be awaited, which is why
  // the work is launched detached.
  callbacks.onLogoutCompleted = [this](const ZelvaneCurrentAppLogoutOutcome&) {
    launchDetached(reconcileDetached(&root()), "account closure reconciliation after logout");
  };
  callbacks.onPreAuthExpired = [this] { root().preAuthDwell().handlePreAuthInactivityExpired(); };
  // The callbacks are moved in, so each has to be set before this line; one assigned to the local
  // struct afterwards would have no effect.
  auto& lifecycle = sessionLifecycleController_.set(std::make_unique<ZelvaneCurrentAppSessionLifecycleController>(
      orchestrator, std::move(callbacks), *nativeAuthentication_, clock, scheduler, random));

  // 37. Native session security: this desktop build has none, so sessions
  // are allowed by it and the window admission decides instead.
  ZelvaneCurrentAppSessionLifecycleController* lifecycleController = lifecycle.get();
  // The lambda is not a coroutine: it records the diagnostic and returns the controller's own
  // task. Its captured pointer is thus read before anything suspends, and the lambda need not
  // outlive the task.
  auto& nativeSecurity = nativeSessionSecurity_.set(std::make_unique<ZelvaneNativeSessionSecurity>(
      [lifecycleController]() -> QCoro::Task<void> {
        zelvaneAuthFlowDiagnosticSink()("nativeSecurityInvalidation", "changed");
        return lifecycleController->lockAndPurgeForSecurityInvalidation();
      },
      nullptr, false));
  nativeSecurity->attach();

  // 39. The account assistant: its gateway over the API client and the
  // session lifecycle (sessions through the root's user-action step), the
  // one cleanup coordinator that stops abandoned conversations on the
  // server, and the controllers of the panel (text only: no voice transport
  // is given yet).
  // Voice runs over the desktop's audio; the development build gathers ICE
  // on 127.0.0.1 only, where the local stand-in's answering peer listens.
  WebRtcAccountVoiceOptions voice;
  if (zelvaneBuildKind() == ZelvaneBuildKind::development) voice.iceAddress = "127.0.0.1";
  AccountVoiceTransportFactory voiceTransports = environment_.voiceTransports;
  // A factory from the environment wins outright, and the voice options prepared above are then
  // not used.
  if (!voiceTransports) {
    // Captures the options by value because the factory is called long after start() has returned
    // and its locals are gone. Each call makes a new transport.
    voiceTransports = [voice]() -> std::unique_ptr<AccountVoiceTransport> {
      return std::make_unique<WebRtcAccountVoiceTransport>(voice);
    };
  }
  // Follows the lifecycle controller because it takes a reference to it. The callback that ensures
  // a session looks up the root state, which does not exist yet at this point.
  services_->assistant = std::make_unique<AccountAssistantServices>(
      *api, *lifecycle, [this] { return root().keyAuthorityMount().ensureDeviceBoundSessionForUserAction(); }, clock,
      scheduler, random, std::move(voiceTransports));

  // The root state over the services.
  RootServices services;
  // Most pointers in this bundle are borrowed from the app's slots and members. That is why the
  // destructor frees the root state before the services, and why a service must not be replaced
  // while the root state lives.
  services.scheduler = &scheduler;
  services.clock = &clock;
  services.secureStore = environment_.secureStore;
  services.supabaseAuth = supabaseAuth;
  services.sessionLifecycle = lifecycle.get();
  services.frames = environment_.frames;
  // The first get() reads the app's slot and the second takes the raw pointer out of the
  // unique_ptr in it; the app remains the owner.
  services.accountClosureMarkers = accountClosureMarkers_.get().get();
  services.sessionRuntime = runtime.get();
  services.apiClient = api.get();
  services.appLock = appLock.get();
  services.appState = model.get();
  services.preferences = &preferences;
  const ZelvaneApiClient* client = api.get();
  services.recordSessionActivity = [client](UtcInstant at, std::string token, std::string user,
                                            std::shared_ptr<ZelvaneSessionRequestOrder::Turn> rotation) {
    return client->recordCurrentSessionHumanActivity(at, std::move(token), std::move(user), std::move(rotation));
  };
  services.referralCodes = referralPendingCodeStore_.get();
  services.connectivity = connectivity.get();
  // Null: without native session security every snapshot allows the session.
  services.nativeSessionSecurity = nullptr;
  auto mount = std::make_shared<Z7KeyAuthorityMountServices>();
  // Handed to the server adapters as a shared pointer, so they can hold the API client themselves,
  // while the small callbacks in this bundle use the borrowed pointer above.
  const std::shared_ptr<const ZelvaneApiClient> sharedClient = api;
  mount->appServer = createZ7KeyAuthorityAppServer(sharedClient);
  mount->signingKeyStore = signingKeys;
  mount->deviceEnrollmentJournal = services_->deviceEnrollmentJournal;
  ZelvaneSecureStorage* storagePointer = &storage;
  const Clock* clockPointer = &clock;
  // Copied into the mount and into the purge, and run after start() has returned. That works
  // because the captured reference means the channel kept in channels_, not the local name, and
  // the pointers mean objects that the app or the host holds.
  auto makeBridge = [&recipientChannel, clockPointer, storagePointer, timeLock] {
    return createKeyAuthorityBridge(recipientChannel, *clockPointer, *storagePointer, *timeLock);
  };
  mount->bridgeFactory = makeBridge;
  if (environment_.httpClients) {
    auto factory = environment_.httpClients;
    // Each transport gets a fresh client from the host's factory. The wrapper is needed because
    // the inner transport only refers to its client, and nothing else here would keep that client
    // alive.
    mount->transportFactory = [factory]() -> std::shared_ptr<KeyAuthorityTransport> {
      return std::make_shared<OwningKeyAuthorityTransport>(factory());
    };
  } else {
    Scheduler* schedulerPointer = &scheduler;
    mount->transportFactory = [schedulerPointer] { return createHttpKeyAuthorityTransport(*schedulerPointer); };
  }
  // A given set of pins replaces the build's set and is not merged with it. The endpoint below is
  // chosen by the same rule but independently, so overriding one of the two leaves the other at
  // the build's value.
  mount->receiptPins = endpoints.keyAuthorityReceiptPins
                           ? Z7ReceiptVerificationPins::parse(*endpoints.keyAuthorityReceiptPins)
                           : Z7ReceiptVerificationPins::fromBuildSetting();
  mount->keyAuthorityEndpoint = endpoints.keyAuthorityOrigin
                                    ? z7KeyAuthorityEndpointForOrigin(*endpoints.keyAuthorityOrigin)
                                    : z7KeyAuthorityEndpointFromBuildSetting();
  mount->clock = &clock;
  mount->scheduler = &scheduler;
  mount->random = &random;
  services.keyAuthorityMount = mount;
  services.expiredOnboardingServer = createZ7ExpiredOnboardingServer(sharedClient);
  services.readZ7RuntimeReadback = [client](std::string token, std::string user) {
    return client->getZ7RuntimeReadback(std::move(token), std::move(user));
  };
  services.z7AuthorizedOwnerKeyStore = ownerKeys;
  services.z7OwnerKeyOperationJournal = ownerKeyJournal;
  // Again a shared pointer without an owner: the journal belongs to the app's unique_ptr member,
  // so copies of this pointer do not prolong its life.
  services.expiredOnboardingJournal =
      std::shared_ptr<Z7ExpiredOnboardingJournal>(std::shared_ptr<void>(), expiredJournal);
  services.revokeSessionFamily = [client](std::string token, std::string user) {
    return client->revokeCurrentSessionFamily(std::move(token), std::move(user));
  };
  services.onboardingRestartIntent = onboardingRestartIntent_.get();
  services.deviceSigningKeyStore = signingKeys;
  // Captures both stores as shared pointers and passes copies on, so the clearing can finish even
  // if other holders let go of them meanwhile.
  services.forgetRemovedDevice = [signingKeys, journal = services_->deviceEnrollmentJournal](std::string userId) {
    return forgetRemovedDevice(signingKeys, journal, std::move(userId));
  };
  services.vaultKeys = keys;
  services.rehydrateEncryptedPackages = vaultPackageRehydrationService_.get();
  services.localePreferences = localePreferenceStore_.get().get();
  services.offlineStore = offline.get();
  services.fileOpenDialog = environment_.fileOpenDialog;
  services.fileSaveDialog = environment_.fileSaveDialog;
  services.z7ServerPackageKeySnapshot = snapshot.get();
  services.z7PackageKeyRecoveryService = recovery.get();
  services.onboardingAbandonmentApi = createZ7OnboardingAbandonmentApi(sharedClient);
  services.z7Level2KeyAuthorityBridge = bridge.get();
  services.z7Level2RecoveryCoordinator = level2Coordinator;
  services.z7Level2RecoveryJournal = level2Journal;
  services.z7OwnerRecoveryTimeLockProvider = timeLock;
  services.random = &random;
  services.beneficiaryMessageServices = encryptedBeneficiaryMessageServices(random, clock);
  services.z7HeartbeatOperationJournal = heartbeatJournal;
  services.z7AssetDurabilityStore = durability;
  services.vaultReleaseRehydrationService = rehydration.get();
  services.vaultReleaseProtocolRouter = router.get();
  services.vaultReleaseInitializationMarkers = services_->initializationMarkers;
  AccountAssistantServices* assistant = services_->assistant.get();
  services.assistantGateway = &assistant->gateway();
  // The assistant services stay owned by the app, while each controller is made on request with
  // the parent that the caller names.
  services.assistantControllers = [assistant](const QString& languageTag, QObject* parent) {
    return assistant->makeController(languageTag, parent);
  };

  // What a closed account's purge reaches on this device.
  ClosedAccountPurgeBoundaries& purge = services.closedAccountPurge;
  // True in two cases: a held session belongs to the account, or the vault is locked and its
  // unlock gate names the account. With no held session and a vault locked for user A, the answer
  // is true for A and false for B. A gate owner left over while the vault is not locked does not
  // count.
  purge.runtimeHoldsAccount = [sessionRuntime](const std::string& account) {
    const auto& held = sessionRuntime->heldSession();
    const auto& gate = sessionRuntime->vaultUnlockOwnerUserId();
    return (held && held->userId() == account) || (sessionRuntime->vaultLocked() && gate && *gate == account);
  };
  // Wider than the check above: a locked vault counts even when no gate owner is known, in which
  // case no single account would be reported as held.
  purge.runtimeHoldsAnyAccount = [sessionRuntime] {
    return sessionRuntime->heldSession().has_value() || sessionRuntime->vaultLocked();
  };
  purge.runtimeCurrentSession = [sessionRuntime] { return sessionRuntime->currentSession(); };
  DeviceSigningKeyStore* signingKeyStore = signingKeys.get();
  purge.readSigningKeyMetadata = [signingKeyStore](std::string account) {
    return signingKeyStore->readMetadata(std::move(account));
  };
  // Gives the helper a copy of the bridge factory, so each deletion opens and disposes its own
  // bridge and leaves the shared one usable.
  purge.deleteInstallationKey = [makeBridge](AccountDeletionKeyTarget target, std::string clientInstallId,
                                             std::string account) {
    return deleteInstallationKeyWithOwnBridge(makeBridge, std::move(target), std::move(clientInstallId),
                                              std::move(account));
  };
  Z7LocalAccountClosurePurger* closurePurger = purger.get();
  purge.purgeKeyStoresAndJournals = [closurePurger](std::string account) {
    return closurePurger->purge(std::move(account));
  };
  const DeviceEnrollmentJournal* enrollmentJournal = services_->deviceEnrollmentJournal.get();
  purge.clearDeviceEnrollmentJournal = [enrollmentJournal](std::string account) {
    return enrollmentJournal->clearOwner(std::move(account));
  };
  purge.clearDeviceSigningKey = [signingKeyStore](std::string account) {
    return signingKeyStore->clear(std::move(account));
  };
  purge.clearInstallIdOfClosedAccount = [sessionRuntime](std::string account) {
    return sessionRuntime->clearInstallIdOfClosedAccount(std::move(account));
  };
  // Goes to the same key store that the purger also reaches, under the package-key clearing that
  // the app lock uses too.
  purge.clearLegacyVaultKey = [keys](std::string account) { return keys->clearPackageKey(std::move(account)); };
  ZelvaneAppLockController* lock = appLock.get();
  purge.clearAppLockForSignOut = [lock](std::optional<std::string> account) {
    return lock->clearForSignOut(std::move(account));
  };
  purge.clearStoredSessionMaterialNotHeld = [sessionRuntime](std::string account) {
    return sessionRuntime->clearStoredMaterialOfAccountNotHeld(std::move(account));
  };
  MethodChannelLocalePreferenceStore* localeStore = localePreferenceStore_.get().get();
  purge.readPendingProfileLocale = [localeStore] { return localeStore->readPendingProfileLocale(); };
  purge.replacePendingProfileLocale = [localeStore](PendingProfileLocale expected,
                                                    std::optional<PendingProfileLocale> replacement) {
    return localeStore->replacePendingProfileLocale(std::move(expected), std::move(replacement));
  };
  purge.clearAppLockChoiceOfClosedAccount = [lock](std::string account) {
    return lock->clearChoiceOfClosedAccount(std::move(account));
  };

  // From here on root() returns a root state. The bundle is moved in, so it must not be read or
  // extended below this line; later wiring goes through the setters that follow.
  auto& rootState = rootState_.set(std::make_unique<ZelvaneAppRootState>(std::move(services)));

  // The root's operations that its collaborators do not wire themselves.
  rootState->sessionBootstrap().setAppLockInitialization(appLockInitialization_.get());
  // Captures the address of the context and reads the bound session at each call, so a renewal
  // sees the session bound at that moment and not the one present at start.
  rootState->leaseRenewal().setBoundRuntimeSession(
      [context = &rootState->context()] { return context->boundRuntimeSession; });
  rootState->leaseRenewal().setBindVaultStateToSession(
      [runtimeSessions = &rootState->runtimeSession()](const ZelvaneRuntimeSession& session) {
        runtimeSessions->bindVaultStateToSession(session);
      });
  rootState->localUnlock().setServices(localUnlockServicesOver(*runtime, *supabaseAuth, *api, signingKeys, *ownerKeys));
  rootState->preAuthDwell().setStore(preAuthPreferenceStore_.get().get());
  rootState->appLifecycle().setNativeAuthentication(nativeAuthentication_.get());
  // Must agree with the two places above that leave native session security out: the null service
  // in the bundle and the false flag at its construction. Supporting it means changing all three
  // together.
  rootState->appLifecycle().setNativeSessionSecuritySupported(false);
  rootState->checkIn().setRunMountedZ7Heartbeat(runMountedZ7Heartbeat_.get());

  // 1. The lifecycle observer; 2. the state the native authentication
  // lifecycle starts from (resumed while none is known).
  if (environment_.followApplicationLifecycle) {
    // The cast gives null when there is no application object or only a QCoreApplication, as in a
    // program without windows. The app then runs without a lifecycle source.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      // Made only now because its callback goes straight to the root state. dispose() resets it
      // after the root state has been disposed.
      services_->lifecycleSource = std::make_unique<QtAppLifecycleSource>(
          *application,
          [this](AppLifecycleState state) { root().appLifecycle().handleAppLifecycleStateChanged(state); });
    }
  }
  // The window is not shown yet, so Qt's state says nothing about it: the
  // state is the one last known, resumed until the platform reports one.
  nativeAuthentication_->handleLifecycleState(nativeAuthentication_->lastLifecycleState());

  // 15. (listener) and 38.: the app lock's changes and the unprotected
  // inactive events reach the root.
  rootState->localUnlock().start(nativeAuthentication_.get());

  // 40. The start route's language hint, and its invite code.
  const std::string startRoute = settings_.initialRoute.value_or("/");
  // Without an initial route this is "/", and the same text feeds both the language hint and the
  // invite code below. A hint, when there is one, is passed to the locale start further down.
  const std::optional<ZelvaneLocale> hint = zelvaneInitialAuthRouteLocaleHint(startRoute);
  rootState->referralAttribution().captureReferralRoute(startRoute);

  // 41. 46. 47. The language: the hint (saved) or the stored one, then the
  // profile-language sync's start.
  rootState->locale().start(hint);

  // 42. 44. The window admission over the runner's channel: its connection
  // starts now, and the session bootstrap once the window is presentable.
  rootState->pairingAdmission().startWindowsPairingAdmission(hostChannel(kWindowsPairingAdmissionChannel),
                                                             windowsPairingProgressOfThisProcess());

  // 43. Connectivity.
  startNetworkConnectivitySync();

  // 45. The pre-authentication pages' seen flag.
  launchDetached(rootState->preAuthDwell().loadSeenPreAuthPrequel(), "seen pre-auth prequel load");

  // What exports killed on a file system without unnamed files left in
  // their folders, removed off the UI thread.
  QPointer<ZelvaneApp> app(this);
  // The cleanup may still be running when the app is destroyed. The QPointer turns null at that
  // moment, so the job is then given no preferences instead of a pointer to a dead object.
  launchDetached(removeAbandonedVaultExportFilesOfRecordedFolders(
                     [app]() -> PreferencesStore* { return app ? &app->preferences() : nullptr; }),
                 "vault export temporary file cleanup at start");
}

// Brings the root state up to date with the monitor and keeps it so. It needs both the monitor and
// the root state, which is why start() calls it near its end.
void ZelvaneApp::startNetworkConnectivitySync() {
  ZelvaneNetworkConnectivityMonitor* monitor = networkConnectivityMonitor_.get().get();
  RootPlatformStatus& platform = root().platformStatus();
  // Applied before connecting, because the signal reports changes only: if the status never
  // changed, the root state would otherwise not learn the current one.
  platform.applyNetworkStatus(monitor->currentStatus());
  // The lambda refers to an object inside the root state, so the connection must be gone before
  // that is freed. Having the app as context is not enough, as the destructor frees the root state
  // while the app still exists; dispose() therefore disconnects it by this handle.
  networkStatusSubscription_ =
      QObject::connect(monitor, &ZelvaneNetworkConnectivityMonitor::statusChanged, this,
                       [&platform](ZelvaneNetworkStatus status) { platform.applyNetworkStatus(status); });
  // Both jobs run detached, so start() does not wait for the network or the store, and a slow
  // check cannot delay the first window.
  launchDetached(platform.refreshNetworkConnectivity(), "connectivity check at start");
  launchDetached(root().offlineQueue().refreshPendingOfflineSyncCount(), "offline outbox count at start");
}

// Stops everything but frees almost nothing: the slots stay filled, so the services remain in
// memory until the destructor runs.
void ZelvaneApp::dispose() {
  if (disposed_) return;
  // Set before any work, so a call that comes back in from one of the steps below returns at once.
  // It also makes a later start() throw.
  disposed_ = true;
  // An app that was never started has only the objects from its constructor, and of these the
  // route observer is the one to dispose.
  if (!started_) {
    routeObserver_->dispose();
    return;
  }
  // Null when start() threw before it reached the root state; the steps below then still release
  // the services that were made.
  ZelvaneAppRootState* root = rootState_.peek() ? rootState_.peek()->get() : nullptr;
  // 1. Disposed: no step of the root writes state any more. The root state's
  // own release also ends its pairing observations (3), clears the shared
  // pairing and the admission (5), drops the held activity (6) and stops
  // following the app lock and the unprotected-inactive events (7, 8).
  if (root != nullptr) root->dispose();
  // 2. The identity-verification return channel.
  if (auto* kyc = kycNativeReturn_.peek()) (*kyc)->dispose();
  // 4. Native session security.
  if (auto* security = nativeSessionSecurity_.peek()) (*security)->dispose();
  // 7. The lifecycle observer and the native authentication channel.
  services_->lifecycleSource.reset();
  nativeAuthentication_->detachNativeChannel();
  // 9. The session lifecycle controller.
  if (auto* lifecycle = sessionLifecycleController_.peek()) (*lifecycle)->dispose();
  // 10. The hosted-auth client and the API client.
  if (auto* hosted = supabaseAuthClient_.peek()) (*hosted)->close();
  // Both clients are closed only after the root state and the session lifecycle controller, which
  // send requests through them, have been disposed.
  if (auto* api = apiClient_.peek()) (*api)->close();
  // 11. The Key Authority bridge.
  if (auto* bridge = z7Level2KeyAuthorityBridge_.peek()) (*bridge)->dispose();
  // 12. Connectivity.
  QObject::disconnect(networkStatusSubscription_);
  // Disposed after the signal is disconnected, so nothing the monitor emits while ending reaches
  // the root state, which is already disposed.
  if (auto* monitor = networkConnectivityMonitor_.peek()) (*monitor)->dispose();
  // 13. The route observer (the view model goes with the root).
  routeObserver_->dispose();
}

// ---- Accessors.

bool ZelvaneApp::startedOnBeneficiaryClaim() {
  // Worked out on the first call and kept, so later calls cost nothing and give the same answer.
  // It reads only the settings and can thus be asked before start().
  if (!startedOnBeneficiaryClaim_) {
    // The platform's default route name is "/" here, so the initial route decides.
    startedOnBeneficiaryClaim_ =
        zelvanePublicRouteFromName(settings_.initialRoute) == ZelvanePublicRoute::beneficiaryClaim;
  }
  return *startedOnBeneficiaryClaim_;
}

// This and the accessors that follow mostly dereference slots that start() fills, so they belong
// after a successful start. The references remain owned by the app and end with it.
ZelvaneAppRootState& ZelvaneApp::rootState() { return *rootState_.get(); }
ZelvaneAppState& ZelvaneApp::appState() { return *appState_.get(); }
ZelvaneDeviceBoundSessionRuntime& ZelvaneApp::sessionRuntime() { return *sessionRuntime_.get(); }
ZelvaneSupabaseAuthClient& ZelvaneApp::supabaseAuthClient() { return *supabaseAuthClient_.get(); }
// Gives the shared pointer itself, for callers that have to keep the client alive; the accessor
// above only lends a reference.
const std::shared_ptr<ZelvaneSupabaseAuthClient>& ZelvaneApp::sharedSupabaseAuthClient() {
  return supabaseAuthClient_.get();
}
ZelvaneApiClient& ZelvaneApp::apiClient() { return *apiClient_.get(); }
ZelvaneAppLockController& ZelvaneApp::appLockController() { return *appLockController_.get(); }
ZelvaneCurrentAppSessionLifecycleController& ZelvaneApp::sessionLifecycleController() {
  return *sessionLifecycleController_.get();
}
MethodChannelLocalePreferenceStore& ZelvaneApp::localePreferenceStore() { return *localePreferenceStore_.get(); }
SharedPreferencesZelvanePreAuthPreferenceStore& ZelvaneApp::preAuthPreferenceStore() {
  return *preAuthPreferenceStore_.get();
}
// Goes through the root state, so it too is available only after start() has built it.
const ZelvaneLocale& ZelvaneApp::activeLocale() { return root().locale().activeLocale(); }
const std::shared_ptr<DeviceSigningKeyStore>& ZelvaneApp::deviceSigningKeyStore() {
  return deviceSigningKeyStore_.get();
}
SecureVaultKeyStore& ZelvaneApp::vaultKeyStore() { return *vaultKeyStore_.get(); }
// Returns the very same object as vaultKeyStore(), since start() stored one shared pointer in both
// slots: a key saved through one accessor is found through the other.
SecureVaultKeyStore& ZelvaneApp::z7VaultPackageKeyStore() { return *z7VaultPackageKeyStore_.get(); }
SecureZ7AuthorizedOwnerKeyStore& ZelvaneApp::z7AuthorizedOwnerKeyStore() { return *z7AuthorizedOwnerKeyStore_.get(); }
Z7OwnerKeyOperationJournal& ZelvaneApp::z7OwnerKeyOperationJournal() { return *z7OwnerKeyOperationJournal_.get(); }
Z7HeartbeatOperationJournal& ZelvaneApp::z7HeartbeatOperationJournal() { return *z7HeartbeatOperationJournal_.get(); }
Z7AssetDurabilityStore& ZelvaneApp::z7AssetDurabilityStore() { return *z7AssetDurabilityStore_.get(); }
Z7ServerPackageKeySnapshot& ZelvaneApp::z7ServerPackageKeySnapshot() { return *z7ServerPackageKeySnapshot_.get(); }
Z7PackageKeyRecoveryService& ZelvaneApp::z7PackageKeyRecoveryService() { return *z7PackageKeyRecoveryService_.get(); }
VaultTimeLockProvider& ZelvaneApp::z7OwnerRecoveryTimeLockProvider() { return *z7OwnerRecoveryTimeLockProvider_.get(); }
VaultReleaseInitializationService& ZelvaneApp::vaultReleaseInitializationService() {
  return *vaultReleaseInitializationService_.get();
}
VaultReleaseRehydrationService& ZelvaneApp::vaultReleaseRehydrationService() {
  return *vaultReleaseRehydrationService_.get();
}
VaultReleasePasswordRekeyService& ZelvaneApp::vaultReleasePasswordRekeyService() {
  return *vaultReleasePasswordRekeyService_.get();
}
VaultReleaseRefreshService& ZelvaneApp::vaultReleaseRefreshService() { return *vaultReleaseRefreshService_.get(); }
VaultTimeLockProvider& ZelvaneApp::releaseServicesTimeLockProvider() {
  // The result is dropped on purpose: the call applies the same slot access as the other accessors
  // before the raw pointer is used. start() records the pointer just before it fills this slot, so
  // a filled slot means the pointer is set.
  vaultReleaseInitializationService_.get();
  return *services_->releaseServicesTimeLock;
}
VaultReleaseProtocolRouter& ZelvaneApp::vaultReleaseProtocolRouter() { return *vaultReleaseProtocolRouter_.get(); }
OfflineStore& ZelvaneApp::offlineStore() { return *offlineStore_.get(); }
Z7LocalAccountClosurePurger& ZelvaneApp::z7LocalAccountClosurePurger() { return *z7LocalAccountClosurePurger_.get(); }
ZelvaneNetworkConnectivityMonitor& ZelvaneApp::networkConnectivityMonitor() {
  return *networkConnectivityMonitor_.get();
}
KeyAuthorityBridge& ZelvaneApp::z7Level2KeyAuthorityBridge() { return *z7Level2KeyAuthorityBridge_.get(); }
Z7Level2RecoveryJournal& ZelvaneApp::z7Level2RecoveryJournal() { return *z7Level2RecoveryJournal_.get(); }
CurrentRecoveryJournal& ZelvaneApp::currentRecoveryJournal() { return *currentRecoveryJournal_.get(); }
Z7Level2RecoveryCoordinator& ZelvaneApp::z7Level2RecoveryCoordinator() { return *z7Level2RecoveryCoordinator_.get(); }
CurrentRecoveryCoordinator& ZelvaneApp::currentRecoveryCoordinator() { return *currentRecoveryCoordinator_.get(); }
ZelvaneNativeSessionSecurity& ZelvaneApp::nativeSessionSecurity() { return *nativeSessionSecurity_.get(); }

}  // namespace zelvane
