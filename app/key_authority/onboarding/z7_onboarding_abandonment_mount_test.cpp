// The narrow mount of an onboarding abandonment: which runtime readbacks it
// accepts, the checks every mount shares (the receipt pin among them) with
// this mount's own device-key message, what it builds, and the runtime's
// disposal.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/crypto/p256.h"
#include "app/core/secure_random.h"
#include "app/key_authority/onboarding/z7_onboarding_abandonment.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/key_authority/fake_key_authority_bridge.h"
#include "tests/support/key_authority/key_authority_test_helpers.h"

namespace zelvane {
namespace {

using test::failureTextOf;
using test::FakeKeyAuthorityBridge;
using test::FakeKeyAuthorityBridgeState;
using OpState = ZelvaneZ7OwnerKeyOperationState;
using Account = ZelvaneZ7AccountState;

constexpr char kUser[] = "3e000000-0000-4000-8000-000000000001";
constexpr char kDevice[] = "3e000000-0000-4000-8000-000000000002";
constexpr char kInstall[] = "3e000000-0000-4000-8000-000000000003";
constexpr char kSession[] = "3e000000-0000-4000-8000-000000000004";
constexpr char kOperation[] = "3e000000-0000-4000-8000-000000000005";
constexpr char kCandidateKey[] = "3e000000-0000-4000-8000-000000000006";
// Differs from all the ids above, so putting it in place of one of them produces a mismatch.
constexpr char kOther[] = "3e000000-0000-4000-8000-0000000000ff";
// The generation of the device key. It is separate from the owner-key generation in the readback,
// which the cases set to 0, 1 or 2.
constexpr std::int64_t kGeneration = 2;
constexpr char kEndpoint[] = "https://ka.zelvane.test/functions/v1/key-authority";

// The expected texts carry the exception type as well as the message. They are written out instead
// of being built from the header's constants, so a change of wording there makes these tests fail.
constexpr char kUnavailable[] = "ZelvaneApiConfigurationException: Z7 onboarding abandonment authority is unavailable.";
constexpr char kNoPin[] = "ZelvaneApiConfigurationException: Z7 receipt verification pin is unavailable.";
constexpr char kNoKey[] =
    "ZelvaneApiConfigurationException: Z7 onboarding abandonment requires the active session-bound Z2 signing key.";
constexpr char kNoEndpoint[] = "ZelvaneApiConfigurationException: Z7 Key Authority endpoint is unavailable.";

// Generates a new key on every call, so two results differ. The case with an unpinned receipt key
// depends on this: it swaps in a second key while the pin still names the first.
Json receiptJwk() {
  SystemSecureRandom random;
  const P256PublicKey key = P256PrivateKey::generate(random).publicKey();
  return Json{{"alg", "ES256"},
              {"crv", "P-256"},
              {"kty", "EC"},
              {"use", "sig"},
              {"x", base64UrlEncodeUnpadded(key.x())},
              {"y", base64UrlEncodeUnpadded(key.y())}};
}

// Starts from a state the mount accepts, so a test can break one condition and know what caused
// the refusal. Changes must be made before mount(), which reads the fields when it is called.
struct MountFixture {
  MountFixture() {
    // The device, generation and session used here are the ones session() reports, so the bound
    // key passes until a case alters its metadata.
    keys->installBoundKey(kUser, Bytes(32, 0x44), kDevice, kGeneration, kSession, kInstall);
    // A fresh account whose onboarding was interrupted right after the reservation.
    readback.runtimeState = ZelvaneZ7RuntimeState::ready;
    readback.protocolReady = true;
    readback.accountState = Account::operationPending;
    // With currentOwnerKeyId left unset, generation 0 makes the account fresh.
    readback.currentGeneration = 0;
    ZelvaneZ7ActiveOperation operation;
    operation.operationId = kOperation;
    operation.idempotencyKey = kOther;
    operation.purpose = ZelvaneZ7OwnerKeyOperationPurpose::onboarding;
    operation.state = OpState::reserved;
    operation.revision = 3;
    operation.candidateOwnerKeyId = kCandidateKey;
    // The readback takes a copy, so later changes have to go through readback.activeOperation and
    // not through the local variable.
    readback.activeOperation = operation;
    readback.receiptVerificationPublicJwk = jwk;
    readback.receiptVerificationKeyVersion = 2;
    // The pin joins the key version to the key's thumbprint, and its 2 must match the version set
    // just above. Raising the readback's version to 3, or replacing its key, leaves no matching
    // pin and the mount is refused.
    pinsText = "2:" + api::z7P256PublicJwkThumbprint(jwk);
  }
  // Generation 1 is the onboarding candidate, activated.
  void activatedPair(OpState state) {
    // The owner key must equal the operation's candidate for the pair to count as activated. The
    // state is left to the caller because only hetznerActivated and safetyHold are accepted at
    // generation 1. An active operation must be present.
    readback.currentGeneration = 1;
    readback.currentOwnerKeyId = kCandidateKey;
    readback.activeOperation->state = state;
  }

  // Both instants lie 3600 s after the virtual clock's start, 1772370000 against 1772366400.
  ZelvaneRuntimeSession session() const {
    return ZelvaneRuntimeSession(kUser, kSession, kDevice, kGeneration, "zelvane-api", "token",
                                 UtcInstant::fromSeconds(1772370000), UtcInstant::fromSeconds(1772370000));
  }

  // Built anew from the current fields, so an edited pin text or endpoint takes effect at the next
  // mount. The app server is left unset because mounting makes no call to it.
  Z7KeyAuthorityMountServices services() {
    Z7KeyAuthorityMountServices s;
    s.signingKeyStore = keys;
    auto state = bridge;
    auto* virtualScheduler = &scheduler;
    // The factories capture this in order to count their calls, so the fixture must stay in place
    // for as long as the services are used.
    s.bridgeFactory = [this, state, virtualScheduler] {
      ++bridges;
      return std::make_unique<FakeKeyAuthorityBridge>(state, *virtualScheduler);
    };
    s.transportFactory = [this] {
      ++transports;
      return std::make_shared<test::UnusedKeyAuthorityTransport>();
    };
    s.receiptPins = Z7ReceiptVerificationPins::parse(pinsText);
    s.keyAuthorityEndpoint = endpoint;
    s.clock = &scheduler.clock();
    s.scheduler = &scheduler;
    s.random = &random;
    return s;
  }

  // Runs the coroutine on the virtual scheduler until it is idle, and a failed mount surfaces here
  // as its exception. The abandonment API may be null because the mount only stores it in the
  // callbacks.
  std::shared_ptr<MountedZ7OnboardingAbandonmentAuthority> mount() {
    return scheduler.runTaskUntilIdle(mountZ7OnboardingAbandonmentAuthority(services(), nullptr, readback, session()));
  }

  VirtualScheduler scheduler{UtcInstant::fromSeconds(1772366400)};
  SystemSecureRandom random;
  std::shared_ptr<FakeKeyAuthorityBridgeState> bridge = std::make_shared<FakeKeyAuthorityBridgeState>();
  std::shared_ptr<FakeDeviceSigningKeyStore> keys = std::make_shared<FakeDeviceSigningKeyStore>();
  Json jwk = receiptJwk();
  ZelvaneZ7RuntimeReadback readback;
  std::string pinsText;
  std::string endpoint = kEndpoint;
  // Count the factory calls. Zero in both after a refusal shows that the checks ran before
  // anything was built.
  int transports = 0;
  int bridges = 0;
};

// Covers the accepted states first, then the refused ones, then the order of the shared checks.
TEST(Z7OnboardingAbandonmentMount, AcceptsExactlyTheInterruptedOnboardingStates) {
  struct Case {
    const char* name;
    std::function<void(MountFixture&)> change;
    const char* failure;
  };
  // A fresh account is accepted in every operation state listed except committed, while an
  // activated pair needs one of two states. That is why keyAuthorityActivated passes at generation
  // 0 and fails at generation 1.
  const Case cases[] = {
      {"fresh, reserved", [](MountFixture&) {}, "no failure"},
      {"fresh, safety-hold account", [](auto& f) { f.readback.accountState = Account::safetyHold; }, "no failure"},
      {"fresh, candidate prepared",
       [](auto& f) { f.readback.activeOperation->state = OpState::keyAuthorityCandidatePrepared; }, "no failure"},
      {"fresh, candidate verified",
       [](auto& f) { f.readback.activeOperation->state = OpState::hetznerCandidateVerified; }, "no failure"},
      {"fresh, auth commit required", [](auto& f) { f.readback.activeOperation->state = OpState::authCommitRequired; },
       "no failure"},
      {"fresh, auth committed", [](auto& f) { f.readback.activeOperation->state = OpState::authCommitted; },
       "no failure"},
      {"fresh, KA activated", [](auto& f) { f.readback.activeOperation->state = OpState::keyAuthorityActivated; },
       "no failure"},
      {"fresh, Hetzner activated", [](auto& f) { f.readback.activeOperation->state = OpState::hetznerActivated; },
       "no failure"},
      {"fresh, operation on hold", [](auto& f) { f.readback.activeOperation->state = OpState::safetyHold; },
       "no failure"},
      {"pair, Hetzner activated", [](auto& f) { f.activatedPair(OpState::hetznerActivated); }, "no failure"},
      {"pair, operation on hold", [](auto& f) { f.activatedPair(OpState::safetyHold); }, "no failure"},
      {"committed", [](auto& f) { f.readback.activeOperation->state = OpState::committed; }, kUnavailable},
      {"pair, committed", [](auto& f) { f.activatedPair(OpState::committed); }, kUnavailable},
      {"pair, KA activated", [](auto& f) { f.activatedPair(OpState::keyAuthorityActivated); }, kUnavailable},
      {"pair, auth committed", [](auto& f) { f.activatedPair(OpState::authCommitted); }, kUnavailable},
      {"generation 1 of another owner key",
       [](auto& f) {
         // Begins with an accepted pair and then breaks only the match between the owner key and
         // the candidate.
         f.activatedPair(OpState::hetznerActivated);
         f.readback.currentOwnerKeyId = kOther;
       },
       kUnavailable},
      {"generation 1 without owner key",
       [](auto& f) {
         // The operation still names its candidate, but with no current owner key there is nothing
         // to compare it with, so the pair is refused.
         f.activatedPair(OpState::hetznerActivated);
         f.readback.currentOwnerKeyId.reset();
       },
       kUnavailable},
      {"generation 2",
       [](auto& f) {
         f.activatedPair(OpState::hetznerActivated);
         // Generation 2 is neither fresh nor the first activation, even though the owner key still
         // matches the candidate.
         f.readback.currentGeneration = 2;
       },
       kUnavailable},
      {"generation 0 with an owner key", [](auto& f) { f.readback.currentOwnerKeyId = kCandidateKey; }, kUnavailable},
      {"account current", [](auto& f) { f.readback.accountState = Account::current; }, kUnavailable},
      {"account onboarding required", [](auto& f) { f.readback.accountState = Account::onboardingRequired; },
       kUnavailable},
      {"account pre-cutover", [](auto& f) { f.readback.accountState = Account::preCutover; }, kUnavailable},
      {"legacy crypto material", [](auto& f) { f.readback.legacyCryptoMaterialPresent = true; }, kUnavailable},
      {"legacy release material", [](auto& f) { f.readback.legacyReleaseMaterialPresent = true; }, kUnavailable},
      {"legacy release material, pair",
       [](auto& f) {
         // This pair is accepted without the flag, so the legacy material alone causes the
         // refusal.
         f.activatedPair(OpState::safetyHold);
         f.readback.legacyReleaseMaterialPresent = true;
       },
       kUnavailable},
      {"no active operation", [](auto& f) { f.readback.activeOperation.reset(); }, kUnavailable},
      {"password re-key operation",
       [](auto& f) { f.readback.activeOperation->purpose = ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey; },
       kUnavailable},
      {"level-2 recovery operation",
       [](auto& f) { f.readback.activeOperation->purpose = ZelvaneZ7OwnerKeyOperationPurpose::level2Recovery; },
       kUnavailable},
      {"runtime installed", [](auto& f) { f.readback.runtimeState = ZelvaneZ7RuntimeState::installed; }, kUnavailable},
      {"runtime on hold", [](auto& f) { f.readback.runtimeState = ZelvaneZ7RuntimeState::safetyHold; }, kUnavailable},
      {"protocol not ready", [](auto& f) { f.readback.protocolReady = false; }, kUnavailable},
      // The shared checks, in their order, after the state.
      {"state before the pin",
       [](auto& f) {
         // Two conditions are broken at once, and the message shows which check came first. Here
         // the state is refused before the missing pin is noticed.
         f.readback.accountState = Account::current;
         f.pinsText = "";
       },
       kUnavailable},
      {"no receipt key", [](auto& f) { f.readback.receiptVerificationPublicJwk.reset(); }, kNoPin},
      {"no key version", [](auto& f) { f.readback.receiptVerificationKeyVersion.reset(); }, kNoPin},
      {"receipt key not pinned", [](auto& f) { f.readback.receiptVerificationPublicJwk = receiptJwk(); }, kNoPin},
      {"pinned for another version", [](auto& f) { f.readback.receiptVerificationKeyVersion = 3; }, kNoPin},
      {"pin before the device key",
       [](auto& f) {
         // With neither a pin nor a device key, the pin message must win.
         f.pinsText = "";
         f.keys->keyOf(kUser).reset();
       },
       kNoPin},
      {"no device key", [](auto& f) { f.keys->keyOf(kUser).reset(); }, kNoKey},
      {"empty install id", [](auto& f) { f.keys->keyOf(kUser)->metadata.clientInstallId = ""; }, kNoKey},
      {"other device", [](auto& f) { f.keys->keyOf(kUser)->metadata.deviceId = kOther; }, kNoKey},
      {"other generation", [](auto& f) { f.keys->keyOf(kUser)->metadata.generation = kGeneration + 1; }, kNoKey},
      {"other session", [](auto& f) { f.keys->keyOf(kUser)->metadata.sessionId = kOther; }, kNoKey},
      {"no session binding", [](auto& f) { f.keys->keyOf(kUser)->metadata.sessionId.reset(); }, kNoKey},
      {"device key before the endpoint",
       [](auto& f) {
         // With neither an endpoint nor a device key, the device-key message must win, which puts
         // the endpoint check last.
         f.endpoint = "";
         f.keys->keyOf(kUser).reset();
       },
       kNoKey},
      {"no endpoint", [](auto& f) { f.endpoint = ""; }, kNoEndpoint},
      {"endpoint with a query", [](auto& f) { f.endpoint = std::string(kEndpoint) + "?a=1"; }, kNoEndpoint},
      {"endpoint with user info", [](auto& f) { f.endpoint = "https://me@ka.zelvane.test/functions/v1/key-authority"; },
       kNoEndpoint},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps one case's changes and counters out of the next.
    MountFixture f;
    c.change(f);
    EXPECT_EQ(failureTextOf([&] { f.mount(); }), c.failure) << c.name;
    // The expected text is a char pointer, so it is turned into a string to compare the characters
    // and not the addresses.
    if (std::string(c.failure) != "no failure") {
      // Refused before anything was built.
      EXPECT_EQ(f.bridges, 0) << c.name;
      EXPECT_EQ(f.transports, 0) << c.name;
    }
  }
}

TEST(Z7OnboardingAbandonmentMount, BuildsOneRuntimeAndOneKeyAuthorityClientAndDisposesOnce) {
  MountFixture f;
  const auto mounted = f.mount();
  // The reference stays valid through both dispose calls because the mounted handle keeps its
  // share of the runtime afterwards.
  const auto& runtime = *mounted->runtime();
  EXPECT_EQ(runtime.userId(), kUser);
  EXPECT_EQ(runtime.deviceId(), kDevice);
  EXPECT_EQ(runtime.deviceGeneration(), kGeneration);
  EXPECT_EQ(runtime.clientInstallId(), kInstall);
  // The version and the key below come from the readback, and the device values above from the
  // bound key and the session.
  EXPECT_EQ(runtime.receiptVerificationKeyVersion(), 2);
  EXPECT_EQ(runtime.receiptVerificationPublicJwk(), f.jwk);
  EXPECT_EQ(f.bridges, 1);
  EXPECT_EQ(f.transports, 1);
  EXPECT_EQ(mounted->callbacks()->keyAuthorityClient()->endpoint(), kEndpoint);
  EXPECT_FALSE(runtime.isDisposed());
  mounted->dispose();
  // The second call must do nothing: the bridge counts one disposal, not two.
  mounted->dispose();
  EXPECT_EQ(f.bridge->disposeCalls, 1);
  EXPECT_TRUE(runtime.isDisposed());
}

TEST(Z7OnboardingAbandonmentMount, AFailureAfterTheRuntimeExistsDisposesIt) {
  MountFixture f;
  // Passes the mount's endpoint check; the Key Authority client refuses plain http.
  f.endpoint = "http://ka.zelvane.test/functions/v1/key-authority";
  // The exception type shows where the refusal came from. The mount's own endpoint check would
  // have given kNoEndpoint, so this failure arose in the client, after the runtime had been
  // created.
  EXPECT_EQ(failureTextOf([&] { f.mount(); }),
            "KeyAuthorityProtocolException: Key Authority endpoint configuration is invalid.");
  EXPECT_EQ(f.bridges, 1);
  // The caller never received a handle, so this single disposal must be the mount's own cleanup.
  EXPECT_EQ(f.bridge->disposeCalls, 1);
}

}  // namespace
}  // namespace zelvane
