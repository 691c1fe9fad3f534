/*
 * Runs two app installations in one process, each with its own folder, storage and scheduler,
 * against the same fake servers, so that one can authorize the other as a new device. The rig's
 * constructor connects the servers and builds both devices; signInA then registers and signs in
 * the authorizing one and records the key that later checks tickets. standInForKeyAuthority
 * replaces the signing, staging and key restore steps with functions of this file, which note what
 * they saw in the rig. Tests move everything forward through settle, runUntil and advanceBy, which
 * serve the server and both devices together.
 */
#include "tests/support/two_installation_rig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <fstream>
#include <utility>

#include "app/auth/hosted/zelvane_supabase_auth_config.h"
#include "app/auth/lifecycle/windows_pairing_admission_controller.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/errors.h"
#include "app/key_authority/device_enrollment_journal.h"
#include "app/key_authority/key_authority_runtime.h"
#include "app/platform/http_client.h"
#include "app/root/owner_key/root_release_material_rehydration.h"
#include "app/root/owner_key/root_vault_unlock.h"
#include "app/root/pairing/root_device_pairing_authorization.h"
#include "app/root/pairing/root_new_device_pairing.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "tests/support/device_enrollment_fixtures.h"
#include "tests/support/fake_key_authority_bridge.h"
#include "tests/support/root_admission_rig.h"

namespace zelvane::test {

namespace {

QCoro::Task<void> nothing() { co_return; }

constexpr char kClientHeader[] = "windows/0.1.0+920";

// The native side of the window admission: "connect" sends one initial,
// covered, visible event first; every call answers the last event sent.
QCoro::Task<QVariant> answerAdmission(FakeMethodChannel* channel, std::shared_ptr<QVariant> last, QString method) {
  // `last` is shared by all calls on the channel. The event is stored and delivered before
  // "connect" gets its reply, so that reply and those of later calls carry the same event; a call
  // before any "connect" gets an invalid QVariant.
  if (method == "connect") {
    *last = admissionEvent(1, "initial").toMap();
    co_await channel->callApp("event", *last);
  }
  QVariant reply = *last;
  co_return reply;
}

// Writes a fresh random master key. The inner block closes the stream, so all bytes are written
// before the permissions are narrowed and before a key source reads the file.
void writeKeyFile(const std::filesystem::path& file) {
  SystemSecureRandom random;
  const Bytes key = random.bytes(secureStoreMasterKeyLength);
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(key.data()), static_cast<std::streamsize>(key.size()));
  }
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
}

// The guard runs on both sides of the signing: a guard that throws after the suspension keeps the
// finished ticket from reaching the caller.
QCoro::Task<DeviceEnrollmentTicket> signTicketAsAuthorizer(std::shared_ptr<KeyAuthorityRuntime> runtime,
                                                           std::int64_t generation, std::function<void()> guard,
                                                           std::string candidateRequestId,
                                                           DeviceEnrollmentContext enrollment,
                                                           ZelvaneDeviceAuthorizationChallenge challenge,
                                                           std::string candidateKey) {
  guard();
  DeviceEnrollmentTicket signedTicket = co_await runtime->signDeviceEnrollmentAuthorization(
      std::move(candidateRequestId), std::move(enrollment), generation, challenge.challengeId(),
      challenge.signingInput(), challenge.clientInstallId(), challenge.generation(), challenge.deviceId(),
      std::move(candidateKey));
  guard();
  co_return signedTicket;
}

// A free coroutine that takes the runtime by value keeps it alive in the coroutine frame. In a
// coroutine lambda the capture would belong to the lambda object and could be gone when the
// coroutine resumes.
QCoro::Task<KeyAuthorityInstallationKey> ensureKeyOf(std::shared_ptr<KeyAuthorityRuntime> runtime) {
  co_return co_await runtime->ensureInstallationKey();
}

QCoro::Task<KeyAuthorityInstallationKey> readKeyOf(std::shared_ptr<KeyAuthorityRuntime> runtime) {
  co_return co_await runtime->readInstallationKey();
}

// Checks in a fixed order: the signature first, then the target, then the journal. A ticket
// reaches stagedTickets only after staging succeeded and the last guard passed, so a test can read
// that list as the completed stagings; only a signature refusal is noted in stagingRefusals.
QCoro::Task<void> stageTicket(TwoInstallationRig* rig, ZelvaneRuntimeSession session, DeviceEnrollmentTicket ticket,
                              std::function<void()> guard) {
  guard();
  // The Key Authority accepts only a ticket its authorizing device signed.
  const Json fields = ticket.toJson();
  const std::optional<Bytes> key = base64UrlDecodeCanonical(rig->authorizerKeyA);
  // A missing signature, one that is not a string and one that does not decode all become nullopt,
  // and are refused below just like a signature that does not match.
  const std::optional<Bytes> signature =
      fields.contains("authorization_signature") && fields["authorization_signature"].is_string()
          ? base64UrlDecodeCanonical(fields["authorization_signature"].get<std::string>())
          : std::nullopt;
  if (!key || !signature || !ed25519Verify(*key, bytesOf(deviceEnrollmentTicketTranscript(fields)), *signature)) {
    rig->stagingRefusals.push_back("the authorizing signature does not verify");
    throw StateError("The enrolment ticket was refused.");
  }
  // B's own installation: the ticket must name it, and its journal stages
  // the ticket with B's recipient key (made on first use).
  TwoInstallationDevice& b = *rig->b;
  const std::optional<DeviceSigningKeyMetadata> metadata = co_await b.keyStore->readMetadata(session.userId());
  if (!metadata) throw StateError("The installation key is missing.");
  ticket.requireTarget(metadata->clientInstallId, session.deviceGeneration(), session.deviceId(), session.userId(),
                       metadata->publicKeyBase64Url);
  // Built from the session of the first ticket and kept for later ones, so its device id and
  // generation stay those of that first session. The bridge works on the rig's recipientKeysB,
  // which tests can reach, while the one for A gets a new state of its own.
  if (!rig->keyAuthorityB) {
    KeyAuthorityRuntime::Installation installation;
    installation.deviceGeneration = session.deviceGeneration();
    installation.deviceId = session.deviceId();
    installation.clientInstallId = metadata->clientInstallId;
    installation.receiptVerificationKeyVersion = 1;
    installation.receiptVerificationPublicJwk = Json::object();
    installation.userId = session.userId();
    rig->keyAuthorityB =
        KeyAuthorityRuntime::create(std::make_unique<FakeKeyAuthorityBridge>(rig->recipientKeysB, b.base.scheduler),
                                    b.keyStore, installation, b.base.scheduler.clock(), b.random);
  }
  std::shared_ptr<KeyAuthorityRuntime> runtime = rig->keyAuthorityB;
  // Both functions capture the shared pointer by value, so the runtime lives as long as the
  // journal may call them.
  DeviceEnrollmentJournal::InstallationKeyResolver ensure = [runtime] { return ensureKeyOf(runtime); };
  DeviceEnrollmentJournal::InstallationKeyReader read = [runtime] { return readKeyOf(runtime); };
  co_await b.enrollmentJournal->stage(ticket, ensure, read, guard);
  guard();
  rig->stagedTickets.push_back(std::move(ticket));
}

// The password is recorded and onRestore runs before the first session check, so a test can end or
// change the session in the hook and watch the restore stop. The second check covers a change
// during the request. The password is compared last, so a wrong one still goes through the request
// before FormatException is thrown.
QCoro::Task<void> restorePackageKeys(TwoInstallationRig* rig, RootCurrentPackageKeyRestore restore) {
  rig->restorePasswords.push_back(restore.password);
  if (rig->onRestore) rig->onRestore();
  restore.requireCurrentSession();
  co_await rig->b->apiClient->getVaultReleaseMaterials(restore.sessionToken, restore.userId);
  restore.requireCurrentSession();
  if (restore.password != kTwoInstallationPassword) throw FormatException("The vault key did not open.");
}

}  // namespace

// Builds from the bottom up: key file, secure store, signing key store, API client, session
// runtime, app lock, lifecycle. Only then are they entered in the root's services, mostly as raw
// pointers, so the root must be destroyed while these members still exist. The window admission
// starts last, when all it could reach is in place.
TwoInstallationDevice::TwoInstallationDevice(const std::filesystem::path& folder, FakeAppServer& server,
                                             FakeHostedAuthServer& hostedAuth)
    : keyFile(folder / "secure-store.key"),
      storeFile(folder / "secure-store"),
      admissionChannel(kWindowsPairingAdmissionChannel) {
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
  // A shared_ptr with an empty owner: it points to the scheduler's clock without owning it, so
  // nothing deletes the clock and the scheduler has to outlive the client.
  dependencies.clock = std::shared_ptr<const Clock>(std::shared_ptr<void>(), &base.scheduler.clock());
  // Kept as a member too, because stageTicket writes to the same journal the API client is given.
  enrollmentJournal = std::make_shared<DeviceEnrollmentJournal>(preferences);
  dependencies.deviceEnrollmentJournal = enrollmentJournal;
  apiClient = std::make_unique<ZelvaneApiClient>(std::move(dependencies));
  ZelvaneDeviceBoundSessionEnvironment environment{*storage, preferences, base.scheduler.clock(), random, locks};
  runtime = ZelvaneDeviceBoundSessionRuntime::fromEnvironment(*apiClient, keyStore, environment);
  vaultKeys = std::make_unique<SecureVaultKeyStore>(*storage, preferences, random);

  auto scripted = std::make_unique<ScriptedDeviceSecurity>();
  // Taken before the move below. The app lock controller receives the object, and this pointer
  // lets a test go on scripting it.
  deviceSecurity = scripted.get();
  SecureVaultKeyStore* keys = vaultKeys.get();
  appLock = std::make_unique<ZelvaneAppLockController>(
      [keys](std::string user) { return keys->clearPackageKey(std::move(user)); }, *storage, preferences, native,
      base.scheduler.clock(), std::move(scripted),
      std::make_unique<NativeRetiredDeviceSecretCleanup>(*storage, preferences));
  appState = std::make_unique<ZelvaneAppState>(base.scheduler.clock());

  orchestrator = std::make_shared<ZelvaneCurrentAppLogoutOrchestrator>(
      [] { return nothing(); }, [] { return nothing(); }, [] { return nothing(); }, std::chrono::seconds(60),
      base.scheduler);
  ZelvaneSessionLifecycleCallbacks callbacks;
  ZelvaneDeviceBoundSessionRuntime* sessionRuntime = runtime.get();
  // Read from the runtime at each call, so the lifecycle sees a renewed lease at once, and nullopt
  // when there is no session.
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
  // Counts the purges and clears nothing, so a test can tell that a purge was asked for and how
  // often.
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
  // The pointer makes each call copy the readback as it is at that moment; a test changes the
  // account state by assigning to `readback`, with no need to install the function again.
  ZelvaneZ7RuntimeReadback* answer = &readback;
  services.readZ7RuntimeReadback = [answer](std::string, std::string) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
    const ZelvaneZ7RuntimeReadback current = *answer;
    co_return current;
  };
  base.root->setMessenger(&base.messenger);
  context().admissionPresentable = [] { return true; };

  FakeMethodChannel* channel = &admissionChannel;
  // Owned by the handler through its capture, so the last event survives from one call to the
  // next. The handler is set before the admission starts on this channel.
  auto last = std::make_shared<QVariant>();
  admissionChannel.setAsyncNativeHandler(
      [channel, last](QString method, QVariant) { return answerAdmission(channel, last, std::move(method)); });
  root().pairingAdmission().setUnlockedSessionBootstrap([] { return nothing(); });
  root().pairingAdmission().startWindowsPairingAdmission(
      admissionChannel, [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t) {}, 3);
}

// The root goes first because its services point to the lifecycle and the other members. The
// scheduler is drained after each step, so work queued by that teardown runs while the remaining
// members still exist.
TwoInstallationDevice::~TwoInstallationDevice() {
  base.root.reset();
  base.scheduler.runUntilIdle();
  lifecycle.reset();
  base.scheduler.runUntilIdle();
}

// Opens a second store on the same two files, with its own key source and random source. The
// result therefore shows what was written to disk, not what the running store has in memory, and
// uses none of the device's random bytes.
std::map<std::string, std::string> TwoInstallationDevice::storedEntries() {
  KeyFileSecureStoreKeySource source(keyFile);
  SystemSecureRandom ownRandom;
  FileSecureStore reader(storeFile, source, ownRandom);
  return runToCompletion(reader.readAll(), std::chrono::milliseconds(15000));
}

// The token hook is set before anyone signs in, so each access token the hosted auth server issues
// is known to the app server as well.
TwoInstallationRig::TwoInstallationRig() {
  FakeAppServer* app = &server;
  hostedAuth.onAccessTokenIssued = [app](const std::string& token, const std::string& user, const std::string& email) {
    app->addAccessToken(token, user, email);
  };
  userId = hostedAuth.addUser(kTwoInstallationEmail, kTwoInstallationPassword);
  hydration.readbacks[userId] = FakeRootHydrationRoutes::readbackText("CURRENT");
  // releaseMaterials is looked at on each request: 404 until a test sets it, and from then on its
  // current value. The user id in the path is matched by form only and is not compared with
  // userId.
  server.route("GET", "/v1/users/([0-9a-f-]{36})/vault-release-materials", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest&) {
                 if (!releaseMaterials) return FakeAppServer::error(404, "vault_release_materials_not_found");
                 return FakeAppServer::json(200, *releaseMaterials);
               });
  const std::filesystem::path root(folder.path().toStdString());
  a = std::make_unique<TwoInstallationDevice>(root / "a", server, hostedAuth);
  b = std::make_unique<TwoInstallationDevice>(root / "b", server, hostedAuth);
  settle();
}

// The key authority runtimes were created with the devices' clocks, random sources and key stores,
// so they are disposed and released before the devices. dispose() is called explicitly because
// another shared pointer may still keep the object alive after the reset.
TwoInstallationRig::~TwoInstallationRig() {
  for (std::shared_ptr<KeyAuthorityRuntime>* runtime : {&keyAuthorityA, &keyAuthorityB}) {
    if (*runtime) (*runtime)->dispose();
    runtime->reset();
  }
  a.reset();
  b.reset();
}

// Besides returning the session, this hands it to the device's root under the current generation,
// which is where hostedAccessToken reads it back.
ZelvaneSupabaseAuthSession TwoInstallationRig::signInHosted(TwoInstallationDevice& device) {
  ZelvaneSupabaseAuthSession session =
      run(device.base.supabaseAuth->signInWithPassword(kTwoInstallationEmail, kTwoInstallationPassword));
  run(device.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(session, device.generation()));
  return session;
}

// Gives an empty string when the device holds no hosted session.
std::string TwoInstallationRig::hostedAccessToken(TwoInstallationDevice& device) {
  const RootHostedAuthSession::Session held = device.root().hostedAuthSession().supabaseAuthSession();
  return held ? held->accessToken() : std::string();
}

// The identity comes first, since the server registration needs its public key and install id, and
// the device is registered and bound before the bootstrap. `generation` is the account's and
// separate from the device's own, which is 1: signInA(state, 3) binds the device with 1 and gives
// a readback whose currentGeneration is 3. authorizerKeyA and clientInstallIdA are set here, so
// this has to run before a ticket is signed or staged.
ZelvaneRuntimeSession TwoInstallationRig::signInA(ZelvaneZ7AccountState state, std::int64_t generation) {
  const ZelvaneSupabaseAuthSession hosted = signInHosted(*a);
  const ZelvaneClientDeviceIdentity identity = run(a->runtime->resolveClientDeviceIdentityForUser(userId));
  sessions.registerDevice(userId, {kTwoInstallationDeviceA, identity.publicKey, identity.clientInstallId, 1, true});
  run(a->keyStore->bindDevice(kTwoInstallationDeviceA, 1, userId));
  authorizerKeyA = identity.publicKey;
  a->clientInstallIdA = identity.clientInstallId;
  ZelvaneRuntimeSession session =
      run(a->runtime->bootstrapWithSupabaseAccessToken(kTwoInstallationEmail, hosted.accessToken(), userId));
  a->readback = twoInstallationReadback(state, generation);
  return session;
}

void TwoInstallationRig::settle() {
  serverTime.settle();
  a->base.scheduler.settle();
  b->base.scheduler.settle();
}

// The limit is real time, and this loop advances no clock itself. `done` is tested before the
// limit, so it is asked at least once, and a condition met in the last pass still counts as
// success.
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

// Moves the server and both devices in steps of at most one second: 2500 ms becomes 1 s, 1 s and
// 0.5 s. Their clocks thus stay within a step of each other, and timers and replies of one side
// can reach the other in between; a single large step would run all timers of A before B had
// moved. A duration of zero or less does nothing.
void TwoInstallationRig::advanceBy(Duration duration) {
  const Duration step = std::chrono::seconds(1);
  Duration left = duration;
  while (left > Duration(0)) {
    const Duration next = left < step ? left : step;
    serverTime.advanceBy(next);
    a->base.scheduler.advanceBy(next);
    b->base.scheduler.advanceBy(next);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    settle();
    left -= next;
  }
}

// Sets the three clocks only. Unlike advanceBy it neither advances the schedulers nor processes
// events, so the code that runs next sees the whole gap at once.
void TwoInstallationRig::jumpBy(Duration duration) {
  serverTime.clock().set(serverTime.clock().now() + duration);
  a->base.scheduler.clock().set(a->base.scheduler.clock().now() + duration);
  b->base.scheduler.clock().set(b->base.scheduler.clock().now() + duration);
}

// The functions installed here keep raw pointers to the rig and its device, so the rig must
// outlive each use of them. What they need is read when a step runs, not now, so this may be
// called before signInA as long as signInA has finished by the first signing.
void TwoInstallationRig::standInForKeyAuthority() {
  TwoInstallationDevice* deviceA = a.get();
  std::shared_ptr<KeyAuthorityRuntime>* held = &keyAuthorityA;
  a->root().devicePairingAuthorization().steps().signDeviceEnrollmentAuthorization =
      [deviceA, held](std::string user, std::string, std::function<void()> guard, std::string candidateRequestId,
                      DeviceEnrollmentContext enrollment, ZelvaneDeviceAuthorizationChallenge challenge,
                      std::string candidateKey) {
        // Created at the first signing and reused after that. The pointer leads to the rig's
        // keyAuthorityA, so the rig's destructor disposes of it.
        if (!*held) {
          KeyAuthorityRuntime::Installation installation;
          installation.deviceGeneration = 1;
          installation.deviceId = kTwoInstallationDeviceA;
          installation.clientInstallId = deviceA->clientInstallIdA;
          installation.receiptVerificationKeyVersion = 1;
          installation.receiptVerificationPublicJwk = Json::object();
          installation.userId = user;
          *held = KeyAuthorityRuntime::create(
              std::make_unique<FakeKeyAuthorityBridge>(std::make_shared<FakeKeyAuthorityBridgeState>(),
                                                       deviceA->base.scheduler),
              deviceA->keyStore, installation, deviceA->base.scheduler.clock(), deviceA->random);
        }
        // The account generation is taken from the readback at each signing, so a test that
        // changes the readback also changes the generation of the next ticket.
        return signTicketAsAuthorizer(*held, deviceA->readback.currentGeneration, std::move(guard),
                                      std::move(candidateRequestId), std::move(enrollment), std::move(challenge),
                                      std::move(candidateKey));
      };
  TwoInstallationRig* rig = this;
  b->root().newDevicePairing().steps().stageEnrollmentTicket =
      [rig](ZelvaneRuntimeSession session, DeviceEnrollmentTicket ticket, std::function<void()> guard,
            ZelvaneAuthFlowObservationPtr,
            std::int64_t) { return stageTicket(rig, std::move(session), std::move(ticket), std::move(guard)); };
  b->root().vaultUnlock().releaseMaterialRehydration().steps().restoreCurrentPackageKeys =
      [rig](RootCurrentPackageKeyRestore restore) { return restorePackageKeys(rig, std::move(restore)); };
}

// Only user_id depends on the rig. The body is returned and not stored: the route goes on
// answering 404 until a test assigns it to releaseMaterials.
Json TwoInstallationRig::releaseMaterialsJson() const {
  Json m = Json::object();
  m["password_kdf_params"] = Json::object();
  m["password_kdf_params"]["algorithm"] = "argon2id";
  m["user_id"] = userId;
  m["password_wrapped_vault_key"] = "d3RxnVEpVM03RAVnwF3cZOq";
  m["password_kdf_salt_b64"] = "c2JsnDOngXMyZKg1d5YikY==";
  m["time_lock_ciphertext"] = "dGltZS1sb2NrZWQ";
  m["time_lock_round"] = 1200;
  m["drand_network"] = "quicknet";
  m["created_at"] = "2027-01-01T00:00:00Z";
  m["updated_at"] = "2027-01-01T00:00:00Z";
  return m;
}

// Method and path in the order of the server's records, for example "GET
// /v1/users/<id>/vault-release-materials", so a test can compare whole sequences.
std::vector<std::string> TwoInstallationRig::serverRequests() const {
  std::vector<std::string> requests;
  for (const FakeAppServerRecord& record : server.records()) {
    requests.push_back(record.request.method + " " + record.request.path());
  }
  return requests;
}

// The protocol and runtime state are fixed as ready, so only the account state and generation
// differ between tests.
ZelvaneZ7RuntimeReadback twoInstallationReadback(ZelvaneZ7AccountState state, std::int64_t generation) {
  ZelvaneZ7RuntimeReadback readback;
  readback.protocolReady = true;
  readback.runtimeState = ZelvaneZ7RuntimeState::ready;
  readback.accountState = state;
  readback.currentGeneration = generation;
  return readback;
}

}  // namespace zelvane::test
