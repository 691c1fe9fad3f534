/*
 * Drives two installations of the app, each with its own scheduler, stores and root state, against
 * one shared app server, hosted sign-in server and Key Authority. The rig connects token issue to
 * both servers, builds the devices, then wraps B's restore so that its passwords and outcomes are
 * recorded. A test signs A in, may serve an owner key, and moves the world on through settle,
 * runUntil or advanceBy, which alternate the virtual schedulers with the real Qt event loop. Root
 * services hold raw pointers into their device, and devices point at the shared fakes, so
 * construction and teardown order matter.
 */
#include "tests/support/rigs/two_installation_rig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <fstream>
#include <span>
#include <utility>

#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/auth/hosted/zelvane_supabase_auth_config.h"
#include "app/auth/lifecycle/windows_pairing_admission_controller.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/errors.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/platform/http_client.h"
#include "app/root/owner_key/root_release_material_rehydration.h"
#include "app/root/owner_key/root_vault_unlock.h"
#include "app/root/pairing/root_device_pairing_authorization.h"
#include "app/root/pairing/root_new_device_pairing.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "tests/support/key_authority/fake_key_authority_bridge.h"
#include "tests/support/rigs/root_admission_rig.h"

namespace zelvane::test {

namespace {

QCoro::Task<void> nothing() { co_return; }

constexpr char kClientHeader[] = "windows/0.1.0+920";

// The native side of the window admission: "connect" sends one initial,
// covered, visible event first; every call answers the last event sent.
QCoro::Task<QVariant> answerAdmission(FakeMethodChannel* channel, std::shared_ptr<QVariant> last, QString method) {
  // The event is stored before it is sent, so a call that arrives while the app is still handling
  // it already gets it as the answer.
  if (method == "connect") {
    *last = admissionEvent(1, "initial").toMap();
    co_await channel->callApp("event", *last);
  }
  // Copied into a local so that returning it cannot move the value out of the shared event, which
  // later calls still answer with.
  QVariant reply = *last;
  co_return reply;
}

void writeKeyFile(const std::filesystem::path& file) {
  SystemSecureRandom random;
  const Bytes key = random.bytes(secureStoreMasterKeyLength);
  {
    // The inner scope closes the stream, so the whole key is written out before the permissions
    // are replaced and before a key source opens the file.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(key.data()), static_cast<std::streamsize>(key.size()));
  }
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
}

// The mount's services of one installation: its own native bridge (each
// made counted), its device key store and enrolment journal, the Key
// Authority routes of `appServer`, the one Key Authority as transport and its
// receipt key pinned, on the installation's scheduler, clock and random.
std::shared_ptr<Z7KeyAuthorityMountServices> mountServicesOf(TwoInstallationDevice& device,
                                                             FakeKeyAuthority& keyAuthority) {
  auto mount = std::make_shared<Z7KeyAuthorityMountServices>();
  mount->appServer = device.keyAuthorityServer;
  mount->signingKeyStore = device.keyStore;
  mount->deviceEnrollmentJournal = device.enrollmentJournal;
  // The factory captures pointers into the device instead of the mount, so the device must outlive
  // every use of it. The bridge state is shared: each bridge made later sees what a test set on
  // device.bridge, such as the factor from serveOwnerKey.
  int* made = &device.bridgesMade;
  std::shared_ptr<FakeKeyAuthorityBridgeState> bridge = device.bridge;
  VirtualScheduler* scheduler = &device.base.scheduler;
  mount->bridgeFactory = [made, bridge, scheduler] {
    ++*made;
    return std::make_unique<FakeKeyAuthorityBridge>(bridge, *scheduler);
  };
  FakeKeyAuthority* ka = &keyAuthority;
  // An aliasing pointer with no owner: releasing the transport never deletes the Key Authority,
  // which the rig owns and must keep alive longer than the mount.
  mount->transportFactory = [ka] { return std::shared_ptr<KeyAuthorityTransport>(std::shared_ptr<void>(), ka); };
  // The pin text is the key version, a colon and the key's thumbprint, taken from the fake's own
  // signer so that receipts it signs match the pin.
  mount->receiptPins =
      Z7ReceiptVerificationPins::parse(std::to_string(FakeKeyAuthority::kReceiptKeyVersion) + ":" +
                                       api::z7P256PublicJwkThumbprint(ka->receiptSigner().publicJwk()));
  mount->keyAuthorityEndpoint = kFakeKeyAuthorityEndpoint;
  mount->clock = &device.base.scheduler.clock();
  mount->scheduler = &device.base.scheduler;
  mount->random = &device.random;
  return mount;
}

// Records a restore without changing its result. The password is noted before the restore is moved
// away, and onRestore runs before any key is restored, so a test can alter the world at that
// point. A success adds "none" to restoreFailures and a standard exception adds its text; the
// failure is then rethrown, so the root reacts as it would without the recording.
QCoro::Task<void> recordedRestore(TwoInstallationRig* rig,
                                  std::function<QCoro::Task<void>(RootCurrentPackageKeyRestore)> restoreKeys,
                                  RootCurrentPackageKeyRestore restore) {
  rig->restorePasswords.push_back(restore.password);
  if (rig->onRestore) rig->onRestore();
  std::exception_ptr failure;
  try {
    co_await restoreKeys(std::move(restore));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    rig->restoreFailures.push_back("none");
    co_return;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    rig->restoreFailures.push_back(e.what());
  }
  std::rethrow_exception(failure);
}

}  // namespace

// Builds from the bottom up: key file, secure store, storage, device keys, API client, session
// runtime, lifecycle, and then the root's services. Later objects hold references or raw pointers
// to earlier ones, so a step cannot move ahead of what it uses. The pairing admission starts last,
// once the root has all its services.
TwoInstallationDevice::TwoInstallationDevice(const std::filesystem::path& folder, FakeAppServer& server,
                                             FakeHostedAuthServer& hostedAuth, FakeKeyAuthority& keyAuthority)
    : keyFile(folder / "secure-store.key"),
      storeFile(folder / "secure-store"),
      admissionChannel(kWindowsPairingAdmissionChannel) {
  // The folder must exist before writeKeyFile, since opening an output stream does not create
  // directories.
  std::filesystem::create_directories(folder);
  base.supabaseAuth = std::make_shared<ZelvaneSupabaseAuthClient>(
      ZelvaneSupabaseAuthConfig::fromValues(hostedAuth.baseUrl(), hostedAuth.publishableKey(), "",
                                            "app.zelvane.example"),
      std::make_shared<QtHttpClient>(base.scheduler), base.scheduler.clock());
  context().services.supabaseAuth = base.supabaseAuth;
  writeKeyFile(keyFile);
  keySource = std::make_unique<KeyFileSecureStoreKeySource>(keyFile);
  secureStore = std::make_shared<FileSecureStore>(storeFile, *keySource, random);
  storage = std::make_unique<ZelvaneSecureStorage>(*secureStore, native);
  keyStore = std::make_shared<SecureDeviceSigningKeyStore>(*storage, preferences, native, random);

  ZelvaneApiClient::Dependencies dependencies;
  dependencies.deviceSigningKeyStore = keyStore;
  dependencies.httpClient = std::make_shared<QtHttpClient>(base.scheduler);
  dependencies.config = ZelvaneApiConfig::fromSetting(server.baseUrl() + "/");
  dependencies.clientHeaderValue = std::string(kClientHeader);
  dependencies.updateGate = &gate;
  // A pointer without ownership, because the clock belongs to the device's scheduler. The client
  // therefore reads the same virtual time as the rest of the installation.
  dependencies.clock = std::shared_ptr<const Clock>(std::shared_ptr<void>(), &base.scheduler.clock());
  // The same journal goes to the API client here and to the Key Authority mount below, so both
  // work on one enrolment record.
  enrollmentJournal = std::make_shared<DeviceEnrollmentJournal>(preferences);
  dependencies.deviceEnrollmentJournal = enrollmentJournal;
  apiClient = std::make_unique<ZelvaneApiClient>(std::move(dependencies));
  ZelvaneDeviceBoundSessionEnvironment environment{*storage, preferences, base.scheduler.clock(), random, locks};
  runtime = ZelvaneDeviceBoundSessionRuntime::fromEnvironment(*apiClient, keyStore, environment);
  vaultKeys = std::make_unique<SecureVaultKeyStore>(*storage, preferences, random);

  auto scripted = std::make_unique<ScriptedDeviceSecurity>();
  // The raw pointer is taken before ownership moves into the app lock, so deviceSecurity is valid
  // only as long as appLock lives.
  deviceSecurity = scripted.get();
  SecureVaultKeyStore* keys = vaultKeys.get();
  appLock = std::make_unique<ZelvaneAppLockController>(
      [keys](std::string user) { return keys->clearPackageKey(std::move(user)); }, *storage, preferences, native,
      base.scheduler.clock(), std::move(scripted),
      std::make_unique<NativeRetiredDeviceSecretCleanup>(*storage, preferences));
  appState = std::make_unique<ZelvaneAppState>(base.scheduler.clock());

  // The three logout steps finish at once, so a logout here does no clean-up work of its own
  // through them.
  orchestrator = std::make_shared<ZelvaneCurrentAppLogoutOrchestrator>(
      [] { return nothing(); }, [] { return nothing(); }, [] { return nothing(); }, std::chrono::seconds(60),
      base.scheduler);
  ZelvaneSessionLifecycleCallbacks callbacks;
  ZelvaneDeviceBoundSessionRuntime* sessionRuntime = runtime.get();
  // The expiry is read from the runtime at each call, so a renewed lease is seen at once; without
  // a session there is no expiry.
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
  // Purging is only counted and removes nothing, so a test can check how often it was asked for
  // while the stores keep their content.
  int* purged = &purges;
  callbacks.purgeRuntimeSecrets = [purged] {
    ++*purged;
    return nothing();
  };
  callbacks.cleanUpAccountRefusedAtLeaseRenewal = [] { return false; };
  callbacks.onLogoutStarted = [](ZelvaneCurrentAppLogoutReason) {};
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
  services.secureStore = secureStore;
  services.vaultKeys = vaultKeys.get();
  // The mounted Key Authority and what the owner-key restore runs over.
  keyAuthorityServer = std::make_shared<TwoInstallationKeyAuthorityServer>(
      keyStore,
      createZ7KeyAuthorityAppServer(
          std::shared_ptr<const ZelvaneApiClient>(std::shared_ptr<const void>(), apiClient.get())),
      base.scheduler.clock());
  // mountServicesOf copies keyAuthorityServer, keyStore and enrollmentJournal out of the device,
  // so all three must be set by now.
  services.keyAuthorityMount = mountServicesOf(*this, keyAuthority);
  ownerKeys = createZ7AuthorizedOwnerKeyStore(*storage);
  services.z7AuthorizedOwnerKeyStore = ownerKeys;
  services.z7OwnerRecoveryTimeLockProvider = &timeLock;
  services.random = &random;
  legacyRehydration = std::make_unique<VaultReleaseRehydrationService>(VaultReleaseContext{
      VaultReleaseServer::of(*apiClient), vaultKeys.get(), &timeLock, &random, &base.scheduler.clock()});
  services.vaultReleaseRehydrationService = legacyRehydration.get();
  // The reader follows a pointer to the device's readback and copies it at each call. A test that
  // assigns a new readback changes the next answer without touching the services.
  ZelvaneZ7RuntimeReadback* answer = &readback;
  services.readZ7RuntimeReadback = [answer](std::string, std::string) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
    const ZelvaneZ7RuntimeReadback current = *answer;
    co_return current;
  };
  base.root->setMessenger(&base.messenger);
  context().admissionPresentable = [] { return true; };

  FakeMethodChannel* channel = &admissionChannel;
  // Created outside the handler so that all calls share it: the event sent on "connect" is what a
  // later call answers. The native handler must be in place before the admission starts and begins
  // to use the channel.
  auto last = std::make_shared<QVariant>();
  admissionChannel.setAsyncNativeHandler(
      [channel, last](QString method, QVariant) { return answerAdmission(channel, last, std::move(method)); });
  root().pairingAdmission().setUnlockedSessionBootstrap([] { return nothing(); });
  root().pairingAdmission().startWindowsPairingAdmission(
      admissionChannel, [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t) {}, 3);
}

// The root goes first, while the services it points to still exist, and the lifecycle follows. The
// scheduler runs after each, so work left queued by their destruction finishes while the stores,
// the runtime and the API client are still alive.
TwoInstallationDevice::~TwoInstallationDevice() {
  base.root.reset();
  base.scheduler.runUntilIdle();
  lifecycle.reset();
  base.scheduler.runUntilIdle();
}

// Reads the key through a current lease. The bytes are copied inside the use callback because the
// span is meant for that call alone, and the copy is what outlives the lease.
std::optional<Bytes> TwoInstallationDevice::storedOwnerKey(const std::string& userId, const std::string& ownerKeyId) {
  auto copy = [](SensitiveBytes& key, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<Bytes> {
    auto take = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> {
      co_return Bytes(bytes.begin(), bytes.end());
    };
    co_return co_await key.use(take);
  };
  // Only a StateError is turned into nullopt. Any other exception reaches the test, so a different
  // kind of failure is not mistaken for an absent key.
  try {
    return runToCompletion(ownerKeys->withCurrentLease(userId, ownerKeyId, 1, copy), std::chrono::milliseconds(15000));
  } catch (const StateError&) {
    return std::nullopt;
  }
}

// Opens the same two files through a fresh key source and store, so the answer shows what was
// really written, not what the device's own store object holds in memory. Its separate random
// source leaves the device's untouched.
std::map<std::string, std::string> TwoInstallationDevice::storedEntries() {
  KeyFileSecureStoreKeySource source(keyFile);
  SystemSecureRandom ownRandom;
  FileSecureStore reader(storeFile, source, ownRandom);
  return runToCompletion(reader.readAll(), std::chrono::milliseconds(15000));
}

TwoInstallationRig::TwoInstallationRig() {
  FakeAppServer* app = &server;
  FakeKeyAuthority* ka = &keyAuthority;
  // Set before any sign-in can happen, so each access token is known to the app server and
  // accepted by the Key Authority from the moment it is issued.
  hostedAuth.onAccessTokenIssued = [app, ka](const std::string& token, const std::string& user,
                                             const std::string& email) {
    app->addAccessToken(token, user, email);
    ka->acceptBearer(token);
  };
  userId = hostedAuth.addUser(kTwoInstallationEmail, kTwoInstallationPassword);
  hydration.readbacks[userId] = FakeRootHydrationRoutes::readbackText("CURRENT");
  // The handler looks at releaseMaterials on each request, so a test can set it after
  // construction: the route answers 404 until then and 200 with the materials afterwards.
  server.route("GET", "/v1/users/([0-9a-f-]{36})/vault-release-materials", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest&) {
                 if (!releaseMaterials) return FakeAppServer::error(404, "vault_release_materials_not_found");
                 return FakeAppServer::json(200, *releaseMaterials);
               });
  const std::filesystem::path root(folder.path().toStdString());
  // Separate folders give each installation its own key file and store file, while the three
  // servers passed in are the same objects for both.
  a = std::make_unique<TwoInstallationDevice>(root / "a", server, hostedAuth, keyAuthority);
  b = std::make_unique<TwoInstallationDevice>(root / "b", server, hostedAuth, keyAuthority);
  // B's CURRENT restore is the root's own, its passwords noted on the way in.
  auto& steps = b->root().vaultUnlock().releaseMaterialRehydration().steps();
  // The root's own step is copied before the slot is overwritten; a wrapper that looked the step
  // up through the slot would call itself.
  std::function<QCoro::Task<void>(RootCurrentPackageKeyRestore)> restoreKeys = steps.restoreCurrentPackageKeys;
  TwoInstallationRig* rig = this;
  steps.restoreCurrentPackageKeys = [rig, restoreKeys](RootCurrentPackageKeyRestore restore) {
    return recordedRestore(rig, restoreKeys, std::move(restore));
  };
  settle();
}

// Both devices are destroyed here, while the servers, the Key Authority and the recording lists
// they point to are still alive.
TwoInstallationRig::~TwoInstallationRig() {
  a.reset();
  b.reset();
}

// Signs in at the hosted server and hands the session to the device's root under its current
// generation. No device-bound session exists yet; signInA adds that step for A.
ZelvaneSupabaseAuthSession TwoInstallationRig::signInHosted(TwoInstallationDevice& device) {
  ZelvaneSupabaseAuthSession session =
      run(device.base.supabaseAuth->signInWithPassword(kTwoInstallationEmail, kTwoInstallationPassword));
  run(device.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(session, device.generation()));
  return session;
}

std::string TwoInstallationRig::hostedAccessToken(TwoInstallationDevice& device) {
  const RootHostedAuthSession::Session held = device.root().hostedAuthSession().supabaseAuthSession();
  return held ? held->accessToken() : std::string();
}

// Makes A known before its session starts: the key and install id resolved by A's runtime are
// registered with the app server's sessions, bound in A's key store and enrolled at the Key
// Authority, all for device generation 1. Only then is the runtime bootstrapped. The generation
// argument is the account's, used for the readback alone.
ZelvaneRuntimeSession TwoInstallationRig::signInA(ZelvaneZ7AccountState state, std::int64_t generation) {
  const ZelvaneSupabaseAuthSession hosted = signInHosted(*a);
  const ZelvaneClientDeviceIdentity identity = run(a->runtime->resolveClientDeviceIdentityForUser(userId));
  sessions.registerDevice(userId, {kTwoInstallationDeviceA, identity.publicKey, identity.clientInstallId, 1, true});
  run(a->keyStore->bindDevice(kTwoInstallationDeviceA, 1, userId));
  authorizerKeyA = identity.publicKey;
  a->clientInstallIdA = identity.clientInstallId;
  // The Key Authority knows A's device, whose signatures vouch for B's enrolment.
  keyAuthority.enrollDevice({userId, kTwoInstallationDeviceA, 1, identity.clientInstallId,
                             *base64UrlDecodeCanonical(identity.publicKey), std::nullopt});
  ZelvaneRuntimeSession session =
      run(a->runtime->bootstrapWithSupabaseAccessToken(kTwoInstallationEmail, hosted.accessToken(), userId));
  a->readback = readbackOf(state, generation);
  return session;
}

// One pass in a fixed order: server, A, B. Work that B's turn creates for the server or A waits
// for the next pass, which is why runUntil repeats this. Both devices must exist.
void TwoInstallationRig::settle() {
  serverTime.settle();
  a->base.scheduler.settle();
  b->base.scheduler.settle();
}

// Settles before the first check, so even a limit of zero allows one pass. The limit is real time,
// because HTTP traffic moves with the Qt event loop, which gets a turn between passes.
bool TwoInstallationRig::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (true) {
    settle();
    if (done()) return true;
    if (elapsed.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
}

void TwoInstallationRig::advanceBy(Duration duration) {
  const Duration step = std::chrono::seconds(1);
  Duration left = duration;
  while (left > Duration(0)) {
    // Steps of at most one second keep the three clocks close together and let requests started by
    // a timer progress before time moves on. For 2.5 seconds the steps are 1, 1 and 0.5; a zero or
    // negative duration does nothing.
    const Duration next = left < step ? left : step;
    serverTime.advanceBy(next);
    a->base.scheduler.advanceBy(next);
    b->base.scheduler.advanceBy(next);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    settle();
    left -= next;
  }
}

// Sets the three clocks straight to the new time without advancing the schedulers or settling,
// unlike advanceBy, which plays the time through in steps.
void TwoInstallationRig::jumpBy(Duration duration) {
  serverTime.clock().set(serverTime.clock().now() + duration);
  a->base.scheduler.clock().set(a->base.scheduler.clock().now() + duration);
  b->base.scheduler.clock().set(b->base.scheduler.clock().now() + duration);
}

// Both installations are served the same wrapped material, and the Key Authority holds its factor
// as live under 1, the authority generation set here. Only B's bridge is given the factor; A's is
// left as it was. It needs the userId from the rig's constructor and uses the server's time.
void TwoInstallationRig::serveOwnerKey() {
  ownerKey = run(wrapTwoInstallationOwnerKey(userId, kTwoInstallationPassword, serverTime.clock().now()));
  a->keyAuthorityServer->material = ownerKey->material;
  b->keyAuthorityServer->material = ownerKey->material;
  keyAuthority.owner(userId).authorityGeneration = 1;
  keyAuthority.owner(userId).liveFactors[1] = {ownerKey->factor, ownerKey->factorReference};
  b->bridge->factor = ownerKey->factor;
}

// Each entry is the method, a space and the path, for example "GET /v1/users", in the order of the
// server's records.
std::vector<std::string> TwoInstallationRig::serverRequests() const {
  std::vector<std::string> requests;
  for (const FakeAppServerRecord& record : server.records()) {
    requests.push_back(record.request.method + " " + record.request.path());
  }
  return requests;
}

// The receipt key and version come from the same signer that mountServicesOf pinned, so the
// readback and the mount agree on which key verifies receipts. Only the account state and
// generation vary; the protocol is reported ready in every case.
ZelvaneZ7RuntimeReadback TwoInstallationRig::readbackOf(ZelvaneZ7AccountState state, std::int64_t generation) const {
  ZelvaneZ7RuntimeReadback readback;
  readback.protocolReady = true;
  readback.runtimeState = ZelvaneZ7RuntimeState::ready;
  readback.accountState = state;
  readback.currentGeneration = generation;
  readback.receiptVerificationPublicJwk = keyAuthority.receiptSigner().publicJwk();
  readback.receiptVerificationKeyVersion = FakeKeyAuthority::kReceiptKeyVersion;
  return readback;
}

}  // namespace zelvane::test
