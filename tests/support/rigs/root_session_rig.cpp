/*
 * Wires a session stack to the fake app server and hands it to the root's services, with the
 * stores, locks and clock shared by every simulated start of the app. The constructor signs the
 * owner in through an earlier start before it builds its own runtime, so that runtime meets the
 * session only as stored data. Afterwards the helpers act as the other side: they bind devices,
 * store sessions and rotate tokens on the server. Waiting is done by settling the virtual
 * scheduler and processing Qt events in turn, since HTTP answers arrive in real time.
 */
#include "tests/support/rigs/root_session_rig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <utility>

#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "app/platform/http_client.h"
#include "tests/support/earlier_process_start.h"

namespace zelvane::test {

namespace {

// Ends at once; stands in for the logout steps and the secret purge, which therefore change
// nothing in this rig.
QCoro::Task<void> nothing() { co_return; }

constexpr char kClientHeader[] = "windows/0.1.0+920";

ZelvaneApiClient::Dependencies clientDependencies(RootSessionRig& rig,
                                                  std::shared_ptr<SecureDeviceSigningKeyStore> keyStore,
                                                  PreferencesStore& preferences, ZelvaneClientUpdateGate& gate) {
  ZelvaneApiClient::Dependencies dependencies;
  dependencies.deviceSigningKeyStore = std::move(keyStore);
  dependencies.httpClient = std::make_shared<QtHttpClient>(rig.base.scheduler);
  dependencies.config = ZelvaneApiConfig::fromSetting(rig.server.baseUrl() + "/");
  dependencies.clientHeaderValue = std::string(kClientHeader);
  dependencies.updateGate = &gate;
  // A shared pointer with an empty owner: it refers to the scheduler's clock without owning or
  // deleting it. The clock and the gate passed above must therefore outlive the client.
  dependencies.clock = std::shared_ptr<const Clock>(std::shared_ptr<void>(), &rig.base.scheduler.clock());
  dependencies.deviceEnrollmentJournal = std::make_shared<DeviceEnrollmentJournal>(preferences);
  return dependencies;
}

}  // namespace

RootSessionRig::RootSessionRig() : RootSessionRig(Options{}) {}

RootSessionRig::RootSessionRig(Options options) {
  // Registered first, because the earlier start signs in with this token on the next line.
  server.addAccessToken(kSessionRigAccessToken, kSessionRigUser, kSessionRigEmail);
  if (options.storedSession) storedSession = storeSessionFromEarlierStart();

  // One key store serves the API client, the runtime and the root, so they work with the same
  // device key.
  keyStore = std::make_shared<SecureDeviceSigningKeyStore>(storage, preferences, native, random);
  apiClient = std::make_unique<ZelvaneApiClient>(clientDependencies(*this, keyStore, preferences, gate));
  ZelvaneDeviceBoundSessionEnvironment environment{storage, preferences, base.scheduler.clock(), random, locks};
  runtime = ZelvaneDeviceBoundSessionRuntime::fromEnvironment(*apiClient, keyStore, environment);

  auto scripted = std::make_unique<ScriptedDeviceSecurity>();
  // Taken before the controller receives ownership below; the pointer stays valid only as long as
  // the controller keeps the object.
  deviceSecurity = scripted.get();
  SecureVaultKeyStore* keys = &vaultKeys;
  appLock = std::make_unique<ZelvaneAppLockController>(
      [keys](std::string user) { return keys->clearPackageKey(std::move(user)); }, storage, preferences, native,
      base.scheduler.clock(), std::move(scripted),
      std::make_unique<NativeRetiredDeviceSecretCleanup>(storage, preferences));
  appState = std::make_unique<ZelvaneAppState>(base.scheduler.clock());

  orchestrator = std::make_shared<ZelvaneCurrentAppLogoutOrchestrator>(
      [] { return nothing(); }, [] { return nothing(); }, [] { return nothing(); }, std::chrono::seconds(60),
      base.scheduler);
  ZelvaneSessionLifecycleCallbacks callbacks;
  ZelvaneDeviceBoundSessionRuntime* sessionRuntime = runtime.get();
  // Asks the runtime on every call instead of keeping a value, so a lease moved by a rotation is
  // seen without notifying the controller. Without a session there is no expiry.
  callbacks.readLeaseExpiry = [sessionRuntime]() -> std::optional<UtcInstant> {
    const auto session = sessionRuntime->currentSession();
    return session ? std::optional<UtcInstant>(session->leaseExpiresAt()) : std::nullopt;
  };
  ZelvaneAppRootState* rootState = base.root.get();
  callbacks.renewLease = [rootState](ZelvaneHumanActivityEvent event) {
    return rootState->leaseRenewal().renewCurrentSessionLease(event);
  };
  callbacks.synchronizeFromPeer = [rootState](std::function<bool()> stillCurrent) {
    return rootState->sessionBootstrap().synchronizeRuntimeSessionFromPeer(std::move(stillCurrent));
  };
  callbacks.purgeRuntimeSecrets = [] { return nothing(); };
  // Reports that no cleanup took place, so a refused renewal leaves the account's data as it is
  // here.
  callbacks.cleanUpAccountRefusedAtLeaseRenewal = [] { return false; };
  callbacks.onLogoutStarted = [this](ZelvaneCurrentAppLogoutReason reason) { logoutReasons.push_back(reason); };
  callbacks.onLogoutCompleted = [](const ZelvaneCurrentAppLogoutOutcome&) {};
  callbacks.onPreAuthExpired = [] {};
  lifecycleRandom.pushRepeated(0xab, 64);
  lifecycle = std::make_unique<ZelvaneCurrentAppSessionLifecycleController>(
      orchestrator, std::move(callbacks), native, base.scheduler.clock(), base.scheduler, lifecycleRandom);

  RootServices& services = context().services;
  services.sessionRuntime = runtime.get();
  services.sessionLifecycle = lifecycle.get();
  services.apiClient = apiClient.get();
  services.appLock = appLock.get();
  services.appState = appState.get();
  services.preferences = &preferences;
  services.deviceSigningKeyStore = keyStore;
  base.root->setMessenger(&base.messenger);
  // The log shows this start's requests only.
  server.clearRecords();
}

// The root goes first because its services point at the members below it. The 50 ms drain lets
// HTTP answers under way arrive, and the first idle run finishes what they posted. The controller
// is then destroyed while its orchestrator and scheduler still exist, and the second idle run
// handles work left by that.
RootSessionRig::~RootSessionRig() {
  base.root.reset();
  drain(std::chrono::milliseconds(50));
  base.scheduler.runUntilIdle();
  lifecycle.reset();
  base.scheduler.runUntilIdle();
}

void RootSessionRig::bindDevice(const std::string& userId, const std::string& deviceId) {
  EarlierProcessStart start(secureBacking, preferenceBacking, base.scheduler, server.baseUrl(), locks);
  // Comes first because the server registration needs this identity's public key and install id.
  // Server and key store must then get the same device id and generation 1, or the two sides
  // disagree about the binding. The result stays in the shared stores after `start` is gone.
  const ZelvaneClientDeviceIdentity identity = run(start.runtime->resolveClientDeviceIdentityForUser(userId));
  routes.registerDevice(userId, {deviceId, identity.publicKey, identity.clientInstallId, 1, true});
  run(start.keyStore->bindDevice(deviceId, 1, userId));
}

ZelvaneRuntimeSession RootSessionRig::storeSessionFromEarlierStart(const std::string& userId,
                                                                   const std::string& email) {
  // Binds the default device only if the server knows none for the user, so a device a test bound
  // earlier under another id is kept.
  if (routes.deviceOf(userId) == nullptr) bindDevice(userId);
  // A start of its own, separate from the one inside bindDevice, so the sign-in finds the binding
  // through the stores.
  EarlierProcessStart start(secureBacking, preferenceBacking, base.scheduler, server.baseUrl(), locks);
  return run(start.runtime->bootstrapWithSupabaseAccessToken(email, kSessionRigAccessToken, userId));
}

// Needs a current session in the runtime that the server also knows by its id, as both are used
// directly.
ZelvaneRuntimeSession RootSessionRig::rotateCurrentSession(Duration extended) {
  const ZelvaneRuntimeSession current = *runtime->currentSession();
  base.scheduler.clock().set(base.now() + Duration(std::chrono::seconds(1)));
  const FakeAppSession* held = server.sessionById(current.sessionId());
  ZelvaneUserSessionToken token;
  token.userId = current.userId();
  // Issued for the same session id, device, generation and key, so only the bearer changes and
  // this counts as a rotation, not a new sign-in.
  token.sessionToken = server.issueSession(current.userId(), held->sessionId, held->deviceId, held->deviceGeneration,
                                           held->devicePublicKey);
  token.sessionId = current.sessionId();
  token.deviceId = current.deviceId();
  token.deviceGeneration = current.deviceGeneration();
  token.audience = current.audience();
  // Counted from the old values, not from now: a lease ending at 12:15 extended by 5 minutes ends
  // at 12:20, and zero leaves both times unchanged.
  token.expiresAt = current.expiresAt() + extended;
  token.leaseExpiresAt = current.leaseExpiresAt() + extended;
  run(runtime->replaceCurrentSessionAfterHumanActivityWithReceipt(current, token));
  return *runtime->currentSession();
}

bool RootSessionRig::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (true) {
    base.scheduler.settle();
    // Tested after settling and before the limit, so a condition that holds just as time runs out
    // still succeeds, and even a zero limit gets one check.
    if (done()) return true;
    if (elapsed.elapsed() > limit.count()) return false;
    // Kept to 5 ms so that the condition and the limit are looked at again soon.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
}

// Uses up the whole period, since it has no condition to stop on; the last settle runs what the
// final round of events posted.
void RootSessionRig::drain(std::chrono::milliseconds period) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < period.count()) {
    base.scheduler.settle();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  base.scheduler.settle();
}

// Counts from the constructor's clearRecords, so a sign-in made later through
// storeSessionFromEarlierStart does show up here.
std::vector<std::string> RootSessionRig::serverRequests() const {
  std::vector<std::string> requests;
  for (const FakeAppServerRecord& record : server.records()) {
    requests.push_back(record.request.method + " " + record.request.path());
  }
  return requests;
}

}  // namespace zelvane::test
