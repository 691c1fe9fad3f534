/*
 * Runs the application root through its life under GoogleTest: construction, one start, work on
 * the event loop, sign-out, dispose and destruction. Most cases arrange a ZelvaneAppRig first,
 * since settings, stored values and delays have to be in place before the root is built and
 * started. They then drain or advance the rig so that queued work runs, and read the outcome from
 * the root, its root state and the rig's stores and request records. One case swaps in the
 * program's own platform services, and another destroys the root while its work is still queued.
 */
#include "app/root/zelvane_app.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "app/platform/method_channel_fake.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_key_source.h"
#include "app/recovery/current/current_recovery_journal.h"
#include "app/recovery/level2/z7_level2_recovery_coordinator.h"
#include "app/recovery/level2/z7_level2_recovery_journal.h"
#include "app/root/session/root_services.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"
#include "tests/support/rigs/zelvane_app_rig.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::ZelvaneAppRig;

// Cases seed this key before a start and read it back afterwards, so the app has to load and save
// its language under exactly this name for them to pass.
constexpr char kLocaleTag[] = "zelvane.locale.tag";

// Turns an action's outcome into text, so one comparison covers both whether it threw and what it
// said. Only ZelvaneAppFieldError is caught; an exception of another type leaves the helper and
// fails the test.
std::string fieldErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ZelvaneAppFieldError& error) {
    return error.what();
  }
  // An action that returns normally gives this text, which matches none of the expected messages,
  // so a missing error fails the comparison and is readable in the output.
  return "no error";
}

// The in-memory preferences, with the keys read from them in order.
class ReadRecordingPreferences final : public PreferencesStore {
 public:
  // The key is noted before the lookup, so a read of an absent key counts as well. Reads through
  // keysWithPrefix are passed on without being noted.
  std::optional<PreferenceValue> get(const std::string& key) const override {
    reads.push_back(key);
    return inner.get(key);
  }
  bool set(const std::string& key, PreferenceValue value) override { return inner.set(key, std::move(value)); }
  bool remove(const std::string& key) override { return inner.remove(key); }
  std::vector<std::string> keysWithPrefix(const std::string& prefix) const override {
    return inner.keysWithPrefix(prefix);
  }
  bool reload() override { return inner.reload(); }

  // Mutable because get is const. It is public so that a test can clear it and then see just the
  // reads made from that point on.
  mutable std::vector<std::string> reads;

 private:
  InMemoryPreferencesStore inner;
};

// Looks in the rig's backing map instead of asking the app, so it shows what was really stored. An
// absent key and a value that is not a string both give nullopt.
std::optional<std::string> storedLocaleTag(ZelvaneAppRig& rig) {
  const auto it = rig.preferenceBacking->values.find(kLocaleTag);
  if (it == rig.preferenceBacking->values.end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
  return std::nullopt;
}

TEST(ZelvaneAppField, ReadingBeforeItIsSetOrSettingItTwiceNamesTheField) {
  ZelvaneAppField<int> field("sessionRuntime");
  EXPECT_FALSE(field.isSet());
  EXPECT_EQ(fieldErrorOf([&] { field.get(); }), "Bad state: Field 'sessionRuntime' has not been initialized.");
  field.set(7);
  EXPECT_EQ(field.get(), 7);
  EXPECT_EQ(fieldErrorOf([&] { field.set(8); }), "Bad state: Field 'sessionRuntime' has already been initialized.");
  // The refused second set must leave the first value alone: still 7, not 8.
  EXPECT_EQ(field.get(), 7);
}

TEST(ZelvaneApp, EachServiceFieldReadBeforeStartStopsWithItsName) {
  ZelvaneAppRig rig;
  ZelvaneApp& app = rig.build();
  // Pairs the field name expected in the message with a read through the app. It is a list and not
  // a map because rootState appears twice: activeLocale has no field of its own and fails on the
  // root state it goes through.
  const std::vector<std::pair<std::string, std::function<void()>>> reads = {
      {"rootState", [&] { app.rootState(); }},
      {"appState", [&] { app.appState(); }},
      {"sessionRuntime", [&] { app.sessionRuntime(); }},
      {"supabaseAuthClient", [&] { app.supabaseAuthClient(); }},
      {"apiClient", [&] { app.apiClient(); }},
      {"appLockController", [&] { app.appLockController(); }},
      {"localePreferenceStore", [&] { app.localePreferenceStore(); }},
      {"vaultKeyStore", [&] { app.vaultKeyStore(); }},
      {"z7VaultPackageKeyStore", [&] { app.z7VaultPackageKeyStore(); }},
      {"z7OwnerRecoveryTimeLockProvider", [&] { app.z7OwnerRecoveryTimeLockProvider(); }},
      {"runMountedZ7Heartbeat", [&] { app.runMountedZ7Heartbeat(); }},
      {"vaultReleaseHeartbeatForGeneration", [&] { app.vaultReleaseHeartbeatForGeneration(); }},
      {"sessionLifecycleController", [&] { app.sessionLifecycleController(); }},
      {"now", [&] { app.now(); }},
      {"rootState", [&] { app.activeLocale(); }},
  };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fieldErrorOf(read), "Bad state: Field '" + name + "' has not been initialized.");
  }
}

TEST(ZelvaneApp, TheCheckInCallbacksAreSetOnceByStart) {
  ZelvaneAppRig rig;
  ZelvaneApp& app = rig.build();
  app.start();
  EXPECT_TRUE(static_cast<bool>(app.runMountedZ7Heartbeat()));
  EXPECT_TRUE(static_cast<bool>(app.vaultReleaseHeartbeatForGeneration()));
  // The callback offered here is empty, so if it did replace the start's callback, the root's
  // check-in would convert to false in the last expectation.
  EXPECT_EQ(fieldErrorOf([&] { app.setRunMountedZ7Heartbeat({}); }),
            "Bad state: Field 'runMountedZ7Heartbeat' has already been initialized.");
  EXPECT_EQ(fieldErrorOf([&] { app.setVaultReleaseHeartbeatForGeneration({}); }),
            "Bad state: Field 'vaultReleaseHeartbeatForGeneration' has already been initialized.");
  // The second setting changed nothing: the root's check-in still runs the start's callback.
  EXPECT_TRUE(static_cast<bool>(app.rootState().checkIn().runMountedZ7Heartbeat()));
}

TEST(ZelvaneApp, StartRunsOnceAndNotAfterDispose) {
  ZelvaneAppRig rig;
  ZelvaneApp& app = rig.build();
  app.start();
  EXPECT_TRUE(app.started());
  // A plain try block is used because the message is compared too. ADD_FAILURE covers the path on
  // which nothing is thrown, which would otherwise pass unnoticed.
  try {
    app.start();
    ADD_FAILURE() << "a second start ran";
  } catch (const StateError& error) {
    EXPECT_STREQ(error.what(), "Bad state: ZelvaneApp was already started.");
  }
  app.dispose();
  // The second dispose must return without throwing, so owners may call it without asking whether
  // it already happened.
  app.dispose();
  EXPECT_TRUE(app.disposed());

  // A root disposed before it ever ran refuses to start with the dispose message, not the
  // already-started one, and the refused start leaves started() false.
  ZelvaneApp& fresh = rig.build();
  fresh.dispose();
  try {
    fresh.start();
    ADD_FAILURE() << "a disposed root started";
  } catch (const StateError& error) {
    EXPECT_STREQ(error.what(), "Bad state: ZelvaneApp was disposed.");
  }
  EXPECT_FALSE(fresh.started());
}

TEST(ZelvaneApp, OnlyABeneficiaryClaimStartRouteCountsAsStartedOnAClaim) {
  // The claim path counts both as a full URL and as a bare path. A registration route, an auth
  // callback and no route at all do not.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"https://app.zelvane.example/claim/abc", true}, {"/claim/abc", true},  {"/register?lang=de", false},
      {"zelvane://auth/callback?code=1", false},       {std::nullopt, false},
  };
  for (const auto& [route, claim] : cases) {
    SCOPED_TRACE(route.value_or("(none)"));
    ZelvaneAppRig rig;
    rig.settings.initialRoute = route;
    // The root is not started here: the answer has to be available from the settings alone. Each
    // case gets its own rig because the route must be set before the build.
    ZelvaneApp& app = rig.build();
    EXPECT_EQ(app.startedOnBeneficiaryClaim(), claim);
  }
}

TEST(ZelvaneApp, OneVaultKeyStoreAndOneTimeLockProviderUnderEveryName) {
  ZelvaneAppRig rig;
  ZelvaneApp& app = rig.build();
  app.start();
  // The services can be reached only after start, because rootState() throws until then.
  const RootServices& services = app.rootState().context().services;

  // Addresses are compared, not contents. Two separate stores could look equal and still drift
  // apart after a write through one of them.
  EXPECT_EQ(&app.vaultKeyStore(), &app.z7VaultPackageKeyStore());
  EXPECT_EQ(services.vaultKeys, &app.vaultKeyStore());
  EXPECT_EQ(&app.releaseServicesTimeLockProvider(), &app.z7OwnerRecoveryTimeLockProvider());
  EXPECT_EQ(services.z7OwnerRecoveryTimeLockProvider, &app.z7OwnerRecoveryTimeLockProvider());

  // The root state works with the root's own services, not copies.
  EXPECT_EQ(services.apiClient, &app.apiClient());
  EXPECT_EQ(services.supabaseAuth.get(), &app.supabaseAuthClient());
  EXPECT_EQ(services.sessionRuntime, &app.sessionRuntime());
  EXPECT_EQ(services.appLock, &app.appLockController());
  EXPECT_EQ(services.appState, &app.appState());
  EXPECT_EQ(services.sessionLifecycle, &app.sessionLifecycleController());
  EXPECT_EQ(services.localePreferences, &app.localePreferenceStore());
  EXPECT_EQ(services.offlineStore, &app.offlineStore());
  EXPECT_EQ(services.z7PackageKeyRecoveryService, &app.z7PackageKeyRecoveryService());
  EXPECT_EQ(services.z7ServerPackageKeySnapshot, &app.z7ServerPackageKeySnapshot());
  EXPECT_EQ(services.z7Level2KeyAuthorityBridge, &app.z7Level2KeyAuthorityBridge());
  // The level-2 recovery's probes are its coordinator and its journal.
  EXPECT_EQ(services.z7Level2RecoveryCoordinator.get(), &app.z7Level2RecoveryCoordinator());
  EXPECT_EQ(services.z7Level2RecoveryJournal.get(), &app.z7Level2RecoveryJournal());
  EXPECT_EQ(services.deviceSigningKeyStore, app.deviceSigningKeyStore());
  EXPECT_EQ(services.z7AuthorizedOwnerKeyStore.get(), &app.z7AuthorizedOwnerKeyStore());
  EXPECT_EQ(services.z7HeartbeatOperationJournal.get(), &app.z7HeartbeatOperationJournal());
  EXPECT_EQ(services.z7AssetDurabilityStore.get(), &app.z7AssetDurabilityStore());
  EXPECT_EQ(services.vaultReleaseRehydrationService, &app.vaultReleaseRehydrationService());
  EXPECT_EQ(services.vaultReleaseProtocolRouter, &app.vaultReleaseProtocolRouter());
  EXPECT_EQ(services.connectivity, &app.networkConnectivityMonitor());
  EXPECT_EQ(services.preferences, &app.preferences());
  // The app reads time from the scheduler's own clock object, so frames and app code in a test
  // share one time.
  EXPECT_EQ(&app.now(), &rig.scheduler.clock());
  // The API client goes to the rig's server, the hosted-auth client to its service.
  EXPECT_TRUE(app.apiClient().isConfigured());
  EXPECT_TRUE(app.supabaseAuthClient().isConfigured());
}

TEST(ZelvaneApp, TheStartRoutesLanguageComesBeforeAnyWaitAndIsSavedElseTheStoredOneIsLoaded) {
  // Each case looks at the language twice: atOnce straight after start, before the event loop has
  // run, and afterLoad once the stored value could be read. storedAfter is what the preferences
  // hold at the end.
  struct Case {
    std::optional<std::string> route;
    std::optional<std::string> storedTag;
    QString atOnce;
    QString afterLoad;
    std::optional<std::string> storedAfter;
  };
  // With "es" stored, "/login?lang=fr" shows fr at once and overwrites the stored tag with fr. The
  // unknown tag "xx" falls to en, which is saved too. Without a route language the app shows it
  // until the stored "es" arrives. "/other?lang=de" has no effect, and the default it is not
  // written back, so storedAfter stays empty.
  const std::vector<Case> cases = {
      {"/register?lang=de", std::nullopt, "de", "de", "de"},
      {"/login?lang=fr", std::string("es"), "fr", "fr", "fr"},
      {"/register?lang=xx", std::string("es"), "en", "en", "en"},
      {std::nullopt, std::string("es"), "it", "es", "es"},
      {"/register", std::string("fr"), "it", "fr", "fr"},
      {"/other?lang=de", std::nullopt, "it", "it", std::nullopt},
      {std::nullopt, std::nullopt, "it", "it", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route.value_or("(none)") + " stored " + c.storedTag.value_or("(none)"));
    ZelvaneAppRig rig;
    // Seeded only when the case has a tag, so a tag found later in the other cases can only have
    // been written by the app.
    if (c.storedTag) rig.preferences.setString(kLocaleTag, *c.storedTag);
    rig.settings.initialRoute = c.route;
    ZelvaneApp& app = rig.build();
    app.start();
    // Before anything ran: no frame, no answer of any channel.
    EXPECT_EQ(app.activeLocale().languageCode(), c.atOnce);
    rig.drain(50ms);
    EXPECT_EQ(app.activeLocale().languageCode(), c.afterLoad);
    EXPECT_EQ(storedLocaleTag(rig), c.storedAfter);
  }
}

TEST(ZelvaneApp, AfterDisposeALateAnswerOfAStartStepChangesNothing) {
  struct Case {
    std::string name;
    std::function<void(ZelvaneAppRig&)> arrange;
    // Whether the window was admitted (and the bootstrap started) before the dispose.
    bool admittedBeforeDispose;
  };
  const std::vector<Case> cases = {
      {"window admission connects late",
       [](ZelvaneAppRig& rig) {
         // The delay of 5s is far beyond the 20ms drained before the dispose, so the admission is
         // still pending then. The bound device and stored session give a late answer something to
         // bootstrap, so the expectation of no session is not met merely for lack of one.
         rig.admissionConnectDelay = 5s;
         rig.bindDevice();
         rig.storeHostedSession("aal2");
       },
       false},
      {"stored language read late",
       [](ZelvaneAppRig& rig) {
         // Here the admission goes through within the first 20ms and only the preferences are
         // slow. The stored "es" differs from the default it, so a late load that took effect
         // would be visible.
         rig.preferencesDelay = 5s;
         rig.preferences.setString(kLocaleTag, "es");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZelvaneAppRig rig;
    c.arrange(rig);
    ZelvaneApp& app = rig.build();
    app.start();
    rig.drain(20ms);
    // The reference is used after the dispose as well: dispose ends the root state's work but
    // leaves the object readable for as long as the app exists.
    ZelvaneAppRootState& root = app.rootState();
    EXPECT_EQ(root.pairingAdmission().sessionBootstrapStarted(), c.admittedBeforeDispose);
    int changes = 0;
    QObject::connect(&root, &ZelvaneAppRootState::rootChanged, [&changes] { ++changes; });
    // Drops the requests made by the start, so whatever is recorded at the end came after the
    // dispose.
    rig.server.clearRecords();

    app.dispose();
    // Moving 10s on passes the 5s delays, so the late answers do fall due. Without this step the
    // test would pass simply because they never arrived.
    rig.advanceBy(10s);
    rig.drain(100ms);

    EXPECT_EQ(app.activeLocale().languageCode(), QStringLiteral("it"));
    EXPECT_EQ(root.pairingAdmission().sessionBootstrapStarted(), c.admittedBeforeDispose);
    EXPECT_FALSE(root.context().boundRuntimeSession.has_value());
    EXPECT_FALSE(app.sessionRuntime().heldSession().has_value());
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(rig.serverRequests().empty());
  }
}

TEST(ZelvaneApp, DisposeReleasesTheChannelsAndTheControllers) {
  ZelvaneAppRig rig;
  ZelvaneApp& app = rig.build();
  app.start();
  rig.drain(20ms);
  // Guards the lookups below: operator[] on a missing name would insert an empty entry, and using
  // that would crash instead of failing the test.
  ASSERT_TRUE(rig.channels.count("zelvane/kyc_return"));
  EXPECT_TRUE(rig.channels["zelvane/kyc_return"]->hasAppHandler());

  app.dispose();
  EXPECT_TRUE(app.rootState().context().disposed);
  EXPECT_FALSE(rig.channels["zelvane/kyc_return"]->hasAppHandler());
  // The lifecycle controller is disposed: a resume is refused.
  EXPECT_FALSE(app.sessionLifecycleController().handleResumed());
  // The clients are closed: a request fails before it reaches the server.
  rig.server.clearRecords();
  EXPECT_ANY_THROW(runToCompletion(app.apiClient().closureReceiptRecorded("fingerprint"), 2000ms));
  EXPECT_TRUE(rig.serverRequests().empty());
}

TEST(ZelvaneApp, AFreshStartWithAStoredHostedSessionBootstrapsADeviceBoundSession) {
  ZelvaneAppRig rig;
  rig.bindDevice();
  rig.storeHostedSession("aal2");
  rig.server.clearRecords();
  ZelvaneApp& app = rig.build();
  app.start();
  ZelvaneAppRootState& root = app.rootState();
  // The window is covered until the admission connected.
  EXPECT_FALSE(root.pairingAdmission().sessionBootstrapStarted());

  // An ASSERT, because the bound session is dereferenced below and an empty optional must end the
  // test here.
  ASSERT_TRUE(rig.runUntil([&] { return root.context().boundRuntimeSession.has_value(); }));
  EXPECT_TRUE(root.pairingAdmission().sessionBootstrapStarted());
  const auto session = app.sessionRuntime().currentSession();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->userId(), test::kAppRigUser);
  EXPECT_EQ(session->deviceId(), test::kAppRigDevice);
  EXPECT_EQ(*root.context().boundRuntimeSession, *session);
  EXPECT_TRUE(root.context().authenticatedRefreshRequested);
  // Exactly one token request: the bootstrap must neither repeat the exchange nor run twice.
  EXPECT_EQ(rig.sessions.count(FakeZ2SessionRoutes::Step::sessionToken), 1);
  EXPECT_TRUE(app.sessionLifecycleController().hasActiveSession());
  EXPECT_TRUE(app.appLockController().isInitialized());
  ASSERT_TRUE(root.hostedAuthSession().supabaseAuthSession() != nullptr);
  EXPECT_EQ(root.hostedAuthSession().supabaseAuthSession()->user().id, test::kAppRigUser);
}

// The installation's own device is on the server's list from its
// registration on, so the home's count of active devices holds it.
TEST(ZelvaneApp, TheEnrolledInstallationIsCountedAmongTheActiveDevices) {
  ZelvaneAppRig rig;
  rig.bindDevice();
  rig.storeHostedSession("aal2");
  ZelvaneApp& app = rig.build();
  app.start();
  ZelvaneAppState& state = app.appState();
  ASSERT_TRUE(rig.runUntil([&] {
    // The list is kept in a local so that begin and end come from the same vector, which two
    // separate calls would not ensure.
    const std::vector<AuthorizedDevice> devices = state.authorizedDevices();
    return std::any_of(devices.begin(), devices.end(),
                       [](const AuthorizedDevice& d) { return d.id == test::kAppRigDevice; });
  }));
  // Exactly one entry also shows that the installation is not listed twice. It must be asserted
  // before the index below.
  ASSERT_EQ(state.authorizedDevices().size(), 1U);
  const AuthorizedDevice device = state.authorizedDevices()[0];
  EXPECT_TRUE(device.isCurrent);
  EXPECT_EQ(device.status, AuthorizedDeviceStatus::active);
  EXPECT_EQ(state.activeAuthorizedDeviceCount(), 1);
}

TEST(ZelvaneApp, TheOwnersSignOutRunsTheRootsLogoutStepsOverTheRealClients) {
  ZelvaneAppRig rig;
  rig.bindDevice();
  rig.storeHostedSession("aal2");
  ZelvaneApp& app = rig.build();
  app.start();
  ZelvaneAppRootState& root = app.rootState();
  ASSERT_TRUE(rig.runUntil([&] { return root.context().boundRuntimeSession.has_value(); }));
  // Lets follow-up work of the bootstrap settle, so that the generation and the cleared request
  // list taken next are a steady baseline for the sign-out.
  rig.drain(50ms);
  const std::int64_t generation = root.authenticationGeneration();
  rig.hostedAuth.clearRequests();

  auto signedOut = observe(root.signOut().handleSignOut());
  ASSERT_TRUE(rig.runUntil([&] { return signedOut->done; }));
  EXPECT_FALSE(signedOut->error);
  // The lifecycle controller told the root (the generation rose), the
  // orchestrator's three steps ran: the family revoked at the app server,
  // the hosted-auth session signed out at its service, the local session
  // cleared.
  EXPECT_GT(root.authenticationGeneration(), generation);
  EXPECT_EQ(rig.sessions.count(FakeZ2SessionRoutes::Step::revocation), 1);
  bool hostedSignOut = false;
  for (const auto& request : rig.hostedAuth.requests())
    hostedSignOut |= request.target.rfind("/auth/v1/logout", 0) == 0;
  EXPECT_TRUE(hostedSignOut);
  EXPECT_FALSE(app.sessionRuntime().heldSession().has_value());
  EXPECT_FALSE(root.context().boundRuntimeSession.has_value());
  EXPECT_EQ(root.hostedAuthSession().supabaseAuthSession(), nullptr);
  EXPECT_FALSE(rig.secureBacking->entries.count("zelvane.supabase.session"));
}

TEST(ZelvaneApp, TheProgramsPlatformServicesCarryAStartAndADispose) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::filesystem::path base = folder.path().toStdString();
  const std::filesystem::path keyFile = base / "secure-store.key";
  {
    std::ofstream out(keyFile, std::ios::binary);
    const std::string key(secureStoreMasterKeyLength, '\x5a');
    out.write(key.data(), static_cast<std::streamsize>(key.size()));
  }
  // Replace sets exactly owner read and write, dropping whatever group or other bits the file was
  // created with.
  std::filesystem::permissions(keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  // Kept so that the variable can be put back at the end, since it belongs to the whole process
  // and later tests would see the change.
  const QByteArray before = qgetenv("ZELVANE_SECURE_STORE_KEY_FILE");
  qputenv("ZELVANE_SECURE_STORE_KEY_FILE", QByteArray::fromStdString(keyFile.string()));
  {
    ZelvaneAppPlatform platform(base / "data");
    ZelvaneAppEnvironment environment = platform.environment();
    // Declared before the app, as is the list of names: the environment points to the scheduler
    // and the channel factory writes to the list, so both must outlive the app. Locals are
    // destroyed in reverse order.
    SteppedFrameScheduler frames;
    environment.frames = &frames;
    std::vector<std::string> asked;
    environment.channels = [&asked](QString name) -> std::unique_ptr<MethodChannel> {
      asked.push_back(name.toStdString());
      return std::make_unique<FakeMethodChannel>(name);
    };
    environment.followApplicationLifecycle = false;
    ZelvaneApp app(ZelvaneAppSettings{}, environment);
    app.start();
    // The build's settings: the time lock from the program's folder, the
    // clients as the build configures them.
    EXPECT_EQ(&app.preferences(), environment.preferences);
    EXPECT_EQ(app.activeLocale().languageCode(), QStringLiteral("it"));
    // Sorted because the order in which channels are asked for does not matter. The whole list is
    // compared, so an extra channel or one asked for twice fails too.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked,
              (std::vector<std::string>{"zelvane/kyc_return", "zelvane/preferences",
                                        "zelvane/windows_pairing_admission", "zelvane/z7_key_authority_recipient"}));
    app.dispose();
  }
  // A null value means the variable was unset before, so it is removed again instead of being left
  // behind as an empty one.
  if (before.isNull()) {
    qunsetenv("ZELVANE_SECURE_STORE_KEY_FILE");
  } else {
    qputenv("ZELVANE_SECURE_STORE_KEY_FILE", before);
  }
  EXPECT_TRUE(std::filesystem::is_directory(base / "data"));
}

// An app destroyed right after its start leaves work queued on the event
// loop: its locale read and a background purge of the session's secrets, on
// the lock registries the app made. When the loop runs on (a later app of the
// process, the next test), none of that work may run: it would use the
// services that went with the app. The preferences outlive the app here, so
// a read of them shows it.
TEST(ZelvaneApp, WorkADestroyedAppLeftQueuedNeverRunsWhenTheEventLoopGoesOn) {
  ZelvaneAppRig rig;
  ReadRecordingPreferences preferences;
  std::shared_ptr<const TaskOutcome<void>> purge;
  {
    ZelvaneAppEnvironment environment = rig.environment();
    environment.preferences = &preferences;
    // A local and not built by the rig, so the end of this block destroys it while its work is
    // still queued.
    ZelvaneApp app(ZelvaneAppSettings{}, environment);
    app.start();
    purge = observe(app.sessionRuntime().purgeEphemeralSecretsForBackground());
    app.dispose();
  }
  // Forgets the reads made during the start itself, leaving only those the drain below might
  // cause.
  preferences.reads.clear();

  rig.drain();

  EXPECT_EQ(preferences.reads, std::vector<std::string>{});
  // The outcome object outlives the app through its shared pointer. Still not done after the
  // drain, it shows that the purge was dropped and did not run late.
  EXPECT_FALSE(purge->done);
}

TEST(ZelvaneApp, AnAccountClosurePurgeReachesBothRecoveryJournals) {
  constexpr char kOwner[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
  constexpr char kOther[] = "7a2d3b45-9c8e-4f32-8d4a-1b2c3d4e5f60";
  ZelvaneAppRig rig;
  ZelvaneApp& app = rig.build();
  app.start();
  // One intake and one level-2 recovery of each of two accounts.
  const auto intakeOf = [](const std::string& user, char digit) {
    // The digit completes the first group of each id, keeping the two accounts' records apart: '1'
    // gives start id 11111111-2222-4333-8444-555555555555 and '2' gives
    // 11111112-2222-4333-8444-555555555555.
    const std::string id(1, digit);
    return CurrentRecoveryIntakeRecord::fromJson(
        Json::parse(R"({"version":1,"start_id":"1111111)" + id +
                    R"(-2222-4333-8444-555555555555",)"
                    R"("verification_id":"2222222)" +
                    id +
                    R"(-3333-4444-8555-666666666666",)"
                    R"("request_id":"3333333)" +
                    id +
                    R"(-4444-4555-8666-777777777777",)"
                    R"("intake_id":"4444444)" +
                    id +
                    R"(-5555-4666-8777-888888888888","reissue_acknowledged":false,)"
                    R"("context":{"user_id":")" +
                    user + R"(","reserved_trigger_id":"5555555)" + id +
                    R"(-6666-4777-8888-999999999999","current_authority_generation":1,"candidate_generation":2,)"
                    R"("preparation_expires_at":"2026-12-28T12:00:00.000Z"},"state":"EMAIL_VERIFIED"})"));
  };
  const auto level2Of = [](const std::string& user, char digit) {
    Z7Level2RecoveryRecord::Fields fields;
    fields.userId = user;
    fields.triggerId = std::string("6666666") + digit + "-7777-4888-8999-aaaaaaaaaaaa";
    // Device and install ids are the same for both accounts. Only the user and the trigger differ,
    // so the purge has to pick its records by user.
    fields.targetDeviceId = "77777777-8888-4999-8aaa-bbbbbbbbbbbb";
    fields.targetClientInstallId = "88888888-9999-4aaa-8bbb-cccccccccccc";
    fields.currentAuthorityGeneration = 1;
    fields.candidateGeneration = 2;
    return Z7Level2RecoveryRecord(fields);
  };
  for (const auto& [user, digit] : std::vector<std::pair<std::string, char>>{{kOwner, '1'}, {kOther, '2'}}) {
    runToCompletion(app.currentRecoveryJournal().write(intakeOf(user, digit)));
    runToCompletion(app.z7Level2RecoveryJournal().write(level2Of(user, digit)));
  }

  runToCompletion(app.z7LocalAccountClosurePurger().purge(kOwner));

  // Read in the stores themselves: only the other account's entries are left.
  std::vector<std::string> intakes = rig.preferences.keysWithPrefix("zelvane.z7.current-recovery-intake.v1.record.");
  // Comparing with a one-element list checks both halves at once: the owner's record, ending its
  // first group in 1, is gone and the other account's, ending in 2, is kept.
  EXPECT_EQ(intakes, std::vector<std::string>{
                         "zelvane.z7.current-recovery-intake.v1.record.11111112-2222-4333-8444-555555555555"});
  std::vector<std::string> level2;
  for (const auto& [key, value] : rig.secureBacking->entries) {
    // The secure store may hold other entries as well, so only keys that begin with the level-2
    // record prefix are collected.
    if (key.rfind("zelvane.z7.level2-recovery.v1.record.", 0) == 0) level2.push_back(key);
  }
  EXPECT_EQ(level2,
            std::vector<std::string>{"zelvane.z7.level2-recovery.v1.record.66666662-7777-4888-8999-aaaaaaaaaaaa"});
  // The journal must agree with the store: the purged trigger reads as absent, the other account's
  // is still found.
  EXPECT_FALSE(runToCompletion(app.z7Level2RecoveryJournal().read("66666661-7777-4888-8999-aaaaaaaaaaaa")));
  EXPECT_TRUE(runToCompletion(app.z7Level2RecoveryJournal().read("66666662-7777-4888-8999-aaaaaaaaaaaa")));
}

}  // namespace
}  // namespace zelvane
