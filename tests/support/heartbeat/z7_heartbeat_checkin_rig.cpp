/*
 * Builds a whole check-in stack over fake servers and runs check-ins through it to their end. The
 * constructor sets up the owner and the port, stores a key and a pending mark for each package,
 * and then joins the time lock, plan factory and executor. A check-in goes to that one executor,
 * and drive blocks until its coroutine is done. The release generation is read from the fake Key
 * Authority for both the request and the served assignments, so the two agree when a check-in
 * starts.
 */
#include "tests/support/heartbeat/z7_heartbeat_checkin_rig.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "tests/support/heartbeat/z7_check_in_packs.h"

namespace zelvane::test {

namespace {

const Bytes kOwnerKey(32, 0x5a);

class FixedOwnerKeyAccess final : public Z7HeartbeatOwnerKeyAccess {
 public:
  QCoro::Task<void> withCurrentOwnerKey(std::function<QCoro::Task<void>(SensitiveBytes&)> action, std::string,
                                        std::string) override {
    // Each call lends a fresh copy that lives in this coroutine's frame, so the action may use the
    // reference only until it finishes.
    SensitiveBytes key{kOwnerKey};
    co_await action(key);
  }
};

// Runs a coroutine to its end from ordinary code and returns its value or rethrows its failure.
// The limit counts real milliseconds, since virtual time stands still here.
template <typename T>
T drive(QCoro::Task<T> task, VirtualScheduler& scheduler, int limitMs = 120000) {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  struct State {
    std::optional<Stored> value;
    std::exception_ptr error;
    bool done = false;
  };
  // Shared with the watcher, so a task that is still suspended when the time limit throws can
  // later write its outcome to live memory.
  auto state = std::make_shared<State>();
  // The task and the state are parameters, not captures, so they live in the coroutine's frame and
  // not in the lambda object.
  auto watch = [](QCoro::Task<T> inner, std::shared_ptr<State> s) -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(inner);
        s->value.emplace(true);
      } else {
        s->value.emplace(co_await std::move(inner));
      }
    } catch (...) {
      s->error = std::current_exception();
    }
    // Set last, after the value or the error is stored, because the loop below reads both as soon
    // as it sees this.
    s->done = true;
  };
  auto running = watch(std::move(task), state);
  QElapsedTimer timer;
  timer.start();
  while (!state->done && timer.elapsed() < limitMs) {
    // Real sockets and timers need the Qt loop; coroutines waiting on the virtual scheduler need
    // the next line. Without either one, a check-in that waits on both sides would stall until the
    // limit.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    scheduler.advanceBy(Duration::zero());
  }
  if (!state->done) throw StateError("the check-in did not finish in time");
  // Comes before the value is read: with no error and done set, the optional is sure to hold a
  // value.
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

}  // namespace

// Passed on without timing; only Share A locks are recorded.
QCoro::Task<VaultTimeLockMaterials> TimedTimeLock::timeLockVaultKey(std::int64_t frequencyDays,
                                                                    const VaultLocalPackageKey& key) {
  return inner_.timeLockVaultKey(frequencyDays, key);
}

QCoro::Task<Z7TimeLockedShareA> TimedTimeLock::timeLockShareA(ZelvaneAuthFlowFailureObserver& observer,
                                                              std::int64_t frequencyDays, SensitiveBytes& shareA) {
  // The steady clock is used because the virtual one does not move during a lock. The time
  // includes every suspension inside the provider, and a lock that throws adds no entry.
  const auto started = std::chrono::steady_clock::now();
  Z7TimeLockedShareA locked = co_await inner_.timeLockShareA(observer, frequencyDays, shareA);
  shareALocks.push_back(std::chrono::steady_clock::now() - started);
  co_return locked;
}

QCoro::Task<std::unique_ptr<SensitiveBytes>> TimedTimeLock::openTimeLockedShare(std::string ciphertext,
                                                                                std::string scheme,
                                                                                UtcInstant notBefore,
                                                                                std::int64_t round) {
  return inner_.openTimeLockedShare(std::move(ciphertext), std::move(scheme), notBefore, round);
}

std::string Z7HeartbeatCheckInRig::uuid(int group, int n) { return z7CheckInUuid(group, n); }

std::string Z7HeartbeatCheckInRig::markReferenceOf(const ZelvaneZ7PackAssignmentPackage& package) {
  return z7CheckInMarkReference(package);
}

Z7HeartbeatCheckInRig::Z7HeartbeatCheckInRig(std::string libraryPath, int beneficiaries, int packagesEach,
                                             bool withMessage, bool overHttp) {
  // The two generations differ, so a mix-up between them can show. The first check-in expects
  // release generation 4.
  h.fake.owner(kKaOwnerId).authorityGeneration = 3;
  h.fake.owner(kKaOwnerId).releaseGeneration = 4;
  // The empty deleter leaves ownership with the harness. It is declared before the callbacks and
  // the port, so it is destroyed after them.
  auto kaClient = std::shared_ptr<KeyAuthorityClient>(h.client.get(), [](KeyAuthorityClient*) {});
  if (overHttp) {
    ApiTestHarness::Options options;
    // The API session uses the same owner, device and install ids as the Key Authority side, so
    // both speak of one device.
    options.userId = kKaOwnerId;
    options.sessionId = uuid(50, 1);
    options.deviceId = kKaDeviceId;
    options.deviceGeneration = kKaDeviceGeneration;
    options.clientInstallId = kKaInstallId;
    options.keySeed = Bytes(32, 0x5a);
    api = std::make_unique<ApiTestHarness>(options);
    routes = std::make_unique<FakeZ7HeartbeatRoutes>(api->server, h.fake, wall);
    // Both sides read the wall clock's time, so the server's challenges are current for both.
    h.scheduler.clock().set(wall.now());
    // Also a pointer that owns nothing: the API harness is declared before the port and the
    // callbacks, and so outlives them.
    auto client = std::shared_ptr<const ZelvaneApiClient>(&api->client, [](const ZelvaneApiClient*) {});
    callbacks = Z7KeyAuthorityCallbacks::create(createZ7KeyAuthorityAppServer(client), kaClient, h.scheduler.clock(),
                                                h.scheduler, h.random);
    port = MountedZ7HeartbeatAuthority::create(client, callbacks);
    sessionToken = api->token;
  } else {
    server = std::make_shared<FakeZ7HeartbeatAppServer>(h.fake, kKaOwnerId, h.scheduler.clock(), h.scheduler);
    callbacks = Z7KeyAuthorityCallbacks::create(server, kaClient, h.scheduler.clock(), h.scheduler, h.random);
    port = std::make_shared<MountedZ7HeartbeatAuthority>(server, callbacks);
  }

  keys = std::make_unique<SecureVaultKeyStore>(storage, preferences, h.random);
  journal = std::make_shared<SecureZ7HeartbeatOperationJournal>(storage);
  durability = std::make_shared<FakeZ7AssetDurabilityStore>();
  // Counting starts at 1 because these numbers go into the ids: beneficiary 2 is uuid(10, 2).
  for (int b = 1; b <= beneficiaries; ++b) {
    std::vector<ZelvaneZ7PackAssignmentPackage> packages;
    for (int p = 1; p <= packagesEach; ++p) {
      ZelvaneZ7PackAssignmentPackage package = z7CheckInPackage(b, p);
      // A message needs at least two beneficiaries; with one, asking for it changes nothing.
      // Clearing the asset reference makes markReferenceOf choose the message's own reference
      // below.
      if (withMessage && b == 2 && p == 1) {
        package.assetRef.clear();
        package.contentIdentity.emplace(BeneficiaryMessageIdentity::Fields{kKaOwnerId, uuid(10, b), uuid(30, 1), 1});
      }
      // The key bytes come from the same seed as the package's key id, so the two belong together.
      VaultLocalPackageKey key = VaultLocalPackageKey::fromBytes(Bytes(32, z7CheckInKeySeed(b, p)), package.keyId);
      drive(keys->writeZ7PackageKeyById(key, kKaOwnerId), h.scheduler);
      // The mark repeats the package's key id, digest and size, by which it is matched. It must be
      // made before the package is moved into the list.
      durability->put(Z7AssetDurabilityReadback::create(
          kKaOwnerId, markReferenceOf(package), package.keyId, package.ciphertextObjectSha256,
          package.ciphertextObjectSizeBytes, Z7AssetDurabilityState::pendingHeartbeat));
      packages.push_back(std::move(package));
    }
    assignments.push_back(z7CheckInAssignment(b, std::move(packages)));
  }
  Z7ProductionHeartbeatPlanFactory::AssignmentsReader reader =
      [this](std::string, std::string) -> QCoro::Task<ZelvaneZ7PackAssignments> {
    ++assignmentReads;
    ZelvaneZ7PackAssignments served;
    // Read at each call, not captured once, so a later check-in is served the generation that
    // holds by then.
    served.ownerReleaseGeneration = h.fake.owner(kKaOwnerId).releaseGeneration;
    served.assignments = assignments;
    co_return served;
  };

  // Must follow the clock change in the HTTP branch, so that the relay's latest round fits the
  // time the check-in runs at.
  relay.setLatestRound(drandQuicknetRoundAt(h.scheduler.clock().now()));
  // This client uses real sockets, so it gets the real scheduler and not the virtual one.
  http = std::make_unique<QtHttpClient>(realScheduler);
  timeLock = std::make_unique<NativeLibraryVaultTimeLockProvider>(
      *http, h.scheduler.clock(), VaultTimeLockProviderSettings{relay.baseUrl(), std::move(libraryPath)});
  // The plan factory is given this wrapper, so each Share A lock it asks for is timed on its way
  // to the library.
  timedTimeLock = std::make_unique<TimedTimeLock>(*timeLock);
  auto plans = std::make_shared<Z7ProductionHeartbeatPlanFactory>(reader, std::make_shared<FixedOwnerKeyAccess>(),
                                                                  *keys, *timedTimeLock, h.random,
                                                                  [this]() { return z7HeartbeatNewUuidV4(h.random); });

  latch = std::make_unique<Z7HeartbeatRestoreLatch>(h.scheduler.clock());
  Z7ProductionHeartbeatExecutor::Environment environment;
  environment.clock = &h.scheduler.clock();
  environment.scheduler = &h.scheduler;
  environment.newUuid = [this]() { return z7HeartbeatNewUuidV4(h.random); };
  environment.restoreLatch = latch.get();
  // Restoring does nothing here and succeeds at once.
  Z7HeartbeatRestoreCallback restore = [](std::string, Z7HeartbeatRunCredentials, std::string,
                                          ZelvaneEmailOtpResolver) -> QCoro::Task<void> { co_return; };
  executor = Z7ProductionHeartbeatExecutor::create(durability, port, journal, plans, restore, environment);
}

// Each serial has its own pair of ids: serial 1 gives uuid(40, 2) and uuid(40, 3), serial 2 gives
// 4 and 5. Using a serial again repeats the same operation id and idempotency key.
Z7HeartbeatExecutionResult Z7HeartbeatCheckInRig::checkIn(int serial) {
  Z7HeartbeatCheckIn in;
  in.userId = kKaOwnerId;
  in.sessionToken = sessionToken;
  in.stepUpAccessToken = kKaBearer;
  in.bearerToken = kKaBearer;
  in.operationId = uuid(40, 2 * serial);
  in.idempotencyKey = uuid(40, 2 * serial + 1);
  in.expectedGeneration = h.fake.owner(kKaOwnerId).releaseGeneration;
  in.frequencyDays = 30;
  return drive(executor->execute(std::move(in)), h.scheduler);
}

}  // namespace zelvane::test
