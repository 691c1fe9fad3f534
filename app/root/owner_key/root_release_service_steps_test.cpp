// The vault unlock's release-material rehydration over the release services
// handed to the root: the real legacy re-derivation over a scripted server
// and the real vault key store, the real release router over a scripted
// readback, and the real preferences-backed initialization markers.
#include "app/root/owner_key/root_release_service_steps.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/platform/preferences_store_fake.h"
#include "app/root/owner_key/root_vault_unlock.h"
#include "app/signin/vault_release/zelvane_vault_release_initialization_marker_store.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "app/vault_crypto/release/vault_release_services.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/vault_password_wrap.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/rigs/root_sign_out_rig.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::kSignOutAccount;
using test::kSignOutBearer;
using test::RootSignOutRig;

constexpr char kPassword[] = "Correct-Horse-9!";
// This id and the candidate key id below describe the pending operation in the readback; the
// resume test expects to find both again in the initialization request.
constexpr char kOperation[] = "0f000000-0000-4000-8000-0000000000f1";
constexpr char kCandidate[] = "z7.ownerkey.v1.candidate";
// The marker the sign-in screen reads, for "  Ada@Example.com ".
constexpr char kMarkerKey[] = "zelvane.vaultReleaseInitializationPending.ada@example.com";

std::string recoveryToken() {
  return test::accessTokenWithPayload(std::string(R"({"sub":")") + kSignOutAccount +
                                      R"(","session_id":"77777777-7777-4777-8777-777777777777","aal":"aal2"})");
}

// The e-mail keeps its spaces and capitals, so the stored marker matches kMarkerKey only if the
// address is normalised on the way.
ZelvaneSupabaseAuthSession recoverySession() {
  return ZelvaneSupabaseAuthSession(recoveryToken(), "bearer", std::string("recovery-refresh"),
                                    UtcInstant::fromSeconds(test::RootStateRig::kStartSeconds + 3600),
                                    ZelvaneSupabaseUser{kSignOutAccount, "  Ada@Example.com ", {}});
}

// Yields one page without packages and then ends, so a listing over it finishes after a single
// step and finds nothing to process.
QCoro::AsyncGenerator<EncryptedPackagePage> noPackages() {
  EncryptedPackagePage last;
  last.revision = 1;
  co_yield last;
}

// StateError needs its own handler ahead of std::exception, because the tests compare its text()
// exactly and the general handler would add the "other: " prefix.
std::string messageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const VaultReleaseProtocolException& e) {
    return e.message();
  } catch (const StateError& e) {
    return e.text();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

// The root over a real session, its readback scripted, and the release
// services as the composition root hands them over.
struct ReleaseWorld {
  // Declared first because the key store below is built from the rig's storage, preferences and
  // random source, and members are initialised in the order of their declaration.
  RootSignOutRig rig;
  std::vector<std::string> calls;
  ZelvaneZ7RuntimeReadback readback;
  // The backing is shared with the preferences object, so a test can look at the stored keys
  // directly without going through the marker store it is checking.
  std::shared_ptr<InMemoryPreferencesStore::Backing> markerBacking =
      std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemoryPreferencesStore markerPreferences{markerBacking};
  SecureVaultKeyStore keys{rig.storage, rig.preferences, rig.runtimeRandom};
  // The re-derivation never time-locks.
  test::FakeTimeLockShareProvider timeLock;
  // Empty until serverWraps fills it; a request for materials before that fails with "no
  // materials".
  std::optional<VaultReleaseMaterials> served;
  // The world owns this service and the router. The root's services receive plain pointers from
  // get(), so neither may be replaced while a rehydration is running.
  std::unique_ptr<VaultReleaseRehydrationService> rehydration;
  std::unique_ptr<VaultReleaseProtocolRouter> router;
  std::optional<VaultReleaseInitializationRequest> initialized;
  std::optional<bool> markedDuringInitialize;

  ReleaseWorld() {
    readback.runtimeState = ZelvaneZ7RuntimeState::ready;
    readback.protocolReady = true;
    rig.root().context().services.readZ7RuntimeReadback =
        [this](std::string token, std::string user) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
      calls.push_back("readback " + token + " " + user);
      // The member is read at the time of the call, so a test may set the account state after the
      // services were handed over and both the unlock and the router will see it.
      const ZelvaneZ7RuntimeReadback copy = readback;
      co_return copy;
    };
  }

  // The legacy re-derivation over a server holding `served`.
  void handRehydrationService() {
    VaultReleaseContext context;
    context.server.getMaterials = [this](std::string token, std::string user) -> QCoro::Task<VaultReleaseMaterials> {
      calls.push_back("materials " + token + " " + user);
      if (!served) throw StateError("no materials");
      const VaultReleaseMaterials copy = *served;
      co_return copy;
    };
    context.server.listPackages = [](std::string, std::string) { return noPackages(); };
    // The same store that storedKeyId reads, so a key written by the re-derivation is visible to
    // the test. The context holds addresses of members, which ties the service to this world
    // object.
    context.vaultKeys = &keys;
    context.timeLock = &timeLock;
    context.random = &rig.runtimeRandom;
    context.clock = &rig.scheduler().clock();
    rehydration = std::make_unique<VaultReleaseRehydrationService>(std::move(context));
    rig.root().context().services.vaultReleaseRehydrationService = rehydration.get();
  }

  // The release router whose initialization is scripted: it notes the
  // request and whether the marker was stored while it ran.
  void handRouterAndMarkers() {
    VaultReleaseProtocolRouterParts parts;
    // Hands the router a copy of the scripted reader already installed in the services. A readback
    // made by the router itself is therefore logged in `calls` too and appears as a second,
    // identical entry.
    parts.readRuntime = rig.root().context().services.readZ7RuntimeReadback;
    parts.initialize =
        [this](VaultReleaseInitializationRequest request) -> QCoro::Task<VaultReleaseInitializationResult> {
      calls.push_back("initialize");
      // Looks for the raw preferences key while the initialization is running, which checks both
      // the timing of the marker and the exact name under which it is stored.
      markedDuringInitialize = markerBacking->values.contains(kMarkerKey);
      initialized = request;
      co_return VaultReleaseInitializationResult{};
    };
    router = std::make_unique<VaultReleaseProtocolRouter>(std::move(parts));
    rig.root().context().services.vaultReleaseProtocolRouter = router.get();
    rig.root().context().services.vaultReleaseInitializationMarkers =
        std::make_shared<SharedPreferencesVaultReleaseInitializationMarkerStore>(markerPreferences);
  }

  // The server's materials wrap `key` under `password`.
  void serverWraps(const VaultLocalPackageKey& key, const std::string& password) {
    // Builds the payload with the real wrapping code, so only the same password can unwrap the key
    // later. The call drives the task to its end and allows up to 60 seconds for the password
    // derivation.
    const VaultReleaseMaterialsPayload payload = runToCompletion(
        buildVaultReleaseMaterialsPayload(password, VaultTimeLockMaterials{"armored", 657413, "drand-quicknet"}, key,
                                          rig.runtimeRandom, rig.scheduler().clock()),
        60s);
    VaultReleaseMaterials materials;
    materials.passwordKdfParams = payload.passwordKdfParams;
    materials.passwordWrappedVaultKey = payload.passwordWrappedVaultKey;
    materials.passwordKdfSaltB64 = payload.passwordKdfSaltB64;
    materials.timeLockRound = payload.timeLockRound;
    materials.drandNetwork = payload.drandNetwork;
    served = materials;
  }

  // Reads the key back through the real store and returns its id, or an empty optional when the
  // account has no stored key.
  std::optional<std::string> storedKeyId() {
    std::optional<VaultLocalPackageKey> key = runToCompletion(keys.readPackageKey(kSignOutAccount), 10s);
    return key ? std::optional<std::string>(key->keyId()) : std::nullopt;
  }

  // An operation of `purpose` pending reconciliation.
  void pending(ZelvaneZ7OwnerKeyOperationPurpose purpose) {
    readback.accountState = ZelvaneZ7AccountState::operationPending;
    readback.activeOperation =
        ZelvaneZ7ActiveOperation{kOperation, "0f000000-0000-4000-8000-0000000000f2",
                                 purpose,    ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared,
                                 2,          kCandidate};
  }

  // The rehydration of the rig's session; the password derivation runs on
  // a worker thread, so the event loop turns while virtual time stands.
  std::shared_ptr<const TaskOutcome<void>> rehydrate(std::string password,
                                                     std::optional<ZelvaneSupabaseAuthSession> recovery = {}) {
    RootReleaseMaterialRehydrationRequest request(rig.root().authenticationGeneration(), *rig.initial);
    request.password = std::move(password);
    // The factor flag is set together with the session; without a recovery session both stay
    // unset, as on an ordinary unlock.
    if (recovery) {
      request.onboardingRecoverySession = std::move(recovery);
      request.onboardingRecoveryHasVerifiedMfaFactor = true;
    }
    auto outcome =
        observe(rig.root().vaultUnlock().releaseMaterialRehydration().rehydrateVaultReleaseMaterialsForProtocol(
            std::move(request)));
    QElapsedTimer timer;
    timer.start();
    // Ends on completion or after 60 seconds of real time, measured by the timer because virtual
    // time does not move here. Each turn gives the event loop up to 5 ms to deliver the worker's
    // result, then lets the scheduler run what is already due. After a timeout the outcome comes
    // back unfinished and the tests stop at their `done` check.
    while (!outcome->done && timer.elapsed() < 60000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      rig.scheduler().advanceBy(Duration::zero());
    }
    return outcome;
  }
};

const std::string kReadback = std::string("readback ") + kSignOutBearer + " " + kSignOutAccount;
const std::string kMaterials = std::string("materials ") + kSignOutBearer + " " + kSignOutAccount;

// Runs the real re-derivation against materials wrapped under kPassword. Both rows make the same
// two calls, so the wrong password fails only after the materials have arrived, when the key
// cannot be unwrapped, and nothing is stored.
TEST(RootReleaseServiceSteps, BeforeTheCutoverTheServicesRehydrationStoresTheServersVaultKeyForTheRightPasswordOnly) {
  struct Case {
    std::string name;
    std::string password;
    bool rightKeyStored;
  };
  const std::vector<Case> cases = {
      {"the right password", kPassword, true},
      {"a wrong password", "Wrong-Horse-9!", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseWorld world;
    world.readback.accountState = ZelvaneZ7AccountState::preCutover;
    world.readback.legacyReleaseMaterialPresent = true;
    world.handRehydrationService();
    // Generating the key does not store it: the wrong-password row finds no key afterwards. A key
    // found after the run must therefore have come from the server's materials.
    const VaultLocalPackageKey serverKey = world.keys.generateVaultLocalPackageKey();
    world.serverWraps(serverKey, kPassword);

    auto outcome = world.rehydrate(c.password);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(world.calls, (std::vector<std::string>{kReadback, kMaterials}));
    if (c.rightKeyStored) {
      EXPECT_FALSE(outcome->error) << messageOf(outcome->error);
      // The ids are compared because the key was generated for this run; an equal id shows that
      // the server's key was stored and not a new one.
      EXPECT_EQ(world.storedKeyId(), serverKey.keyId());
    } else {
      ASSERT_TRUE(outcome->error);
      EXPECT_EQ(world.storedKeyId(), std::nullopt);
    }
  }
}

// Takes a pending onboarding through the real resume test, the real router and the real marker
// store. The unlock sets the marker, the router fills in the pending operation, and the marker is
// removed once the scripted initialization has succeeded.
TEST(RootReleaseServiceSteps, AnInterruptedOnboardingIsResumedThroughTheServicesRouterBetweenItsMarkers) {
  ReleaseWorld world;
  world.handRouterAndMarkers();
  // An onboarding operation pending reconciliation: the unlock resumes it
  // instead of refusing the pending operation.
  world.readback.accountState = ZelvaneZ7AccountState::operationPending;
  world.readback.activeOperation =
      ZelvaneZ7ActiveOperation{kOperation,
                               "0f000000-0000-4000-8000-0000000000f2",
                               ZelvaneZ7OwnerKeyOperationPurpose::onboarding,
                               ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared,
                               2,
                               kCandidate};

  auto outcome = world.rehydrate(kPassword, recoverySession());
  ASSERT_TRUE(outcome->done);
  EXPECT_FALSE(outcome->error) << messageOf(outcome->error);
  // The first readback is the unlock's own, deciding what to do with the account; the second is
  // the router's, made before it initializes.
  EXPECT_EQ(world.calls, (std::vector<std::string>{kReadback, kReadback, "initialize"}));
  ASSERT_TRUE(world.initialized);
  // The unlock's request goes through the router, which takes the operation id and the candidate
  // key id from the readback's active operation, so the initialization continues that operation
  // and does not open another.
  EXPECT_EQ(world.initialized->pendingOnboardingOperationId, std::optional<std::string>(kOperation));
  EXPECT_EQ(world.initialized->pendingOnboardingCandidateOwnerKeyId, std::optional<std::string>(kCandidate));
  EXPECT_EQ(world.initialized->keyProtocol, VaultReleaseKeyProtocol::z7);
  EXPECT_EQ(world.initialized->password, kPassword);
  EXPECT_EQ(world.markedDuringInitialize, std::optional<bool>(true));
  EXPECT_FALSE(world.markerBacking->values.contains(kMarkerKey));
}

// Differs from the test above only in the operation's purpose. With passwordRekey the resume test
// says no, and the refusal comes before the router is asked, which is why just one readback is
// logged, even though a recovery session was supplied.
TEST(RootReleaseServiceSteps, APendingOperationOfAnotherPurposeIsStillRefused) {
  ReleaseWorld world;
  world.handRouterAndMarkers();
  world.readback.accountState = ZelvaneZ7AccountState::operationPending;
  world.readback.activeOperation =
      ZelvaneZ7ActiveOperation{kOperation,
                               "0f000000-0000-4000-8000-0000000000f2",
                               ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey,
                               ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared,
                               2,
                               kCandidate};
  auto outcome = world.rehydrate(kPassword, recoverySession());
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(messageOf(outcome->error), "An Z7 owner-key operation is pending reconciliation.");
  EXPECT_EQ(world.calls, std::vector<std::string>{kReadback});
}

// Neither hand-over method is called here, so the root's services hold none of the release
// services. The readback still succeeds, and the first step that needs a service ends the attempt.
TEST(RootReleaseServiceSteps, WithoutTheServicesEachWayFailsBeforeItChangesAnything) {
  // The text() of a StateError puts "Bad state: " before the message it was made with, so the
  // expected text has to include that prefix.
  const std::string unavailable = std::string("Bad state: ") + kRootReleaseServicesUnavailable;
  {
    SCOPED_TRACE("before the cutover, no rehydration service");
    ReleaseWorld world;
    world.readback.accountState = ZelvaneZ7AccountState::preCutover;
    world.readback.legacyReleaseMaterialPresent = true;
    auto outcome = world.rehydrate(kPassword);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(messageOf(outcome->error), unavailable);
    EXPECT_EQ(world.calls, std::vector<std::string>{kReadback});
    // The readback alone was logged and no key is stored, so the attempt ended before it asked for
    // the materials or touched the key store.
    EXPECT_EQ(world.storedKeyId(), std::nullopt);
  }
  {
    SCOPED_TRACE("an onboarding, no marker store");
    ReleaseWorld world;
    world.readback.accountState = ZelvaneZ7AccountState::onboardingRequired;
    auto outcome = world.rehydrate(kPassword, recoverySession());
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(messageOf(outcome->error), unavailable);
    // Marking comes before initializing on the onboarding path, so the attempt already ends at the
    // marker store and no "initialize" entry follows the readback.
    EXPECT_EQ(world.calls, std::vector<std::string>{kReadback});
  }
}

}  // namespace
}  // namespace zelvane
