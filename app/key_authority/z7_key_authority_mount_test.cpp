/*
 * Exercises mounting through a fixture whose defaults meet every precondition; a test changes one
 * part of it, mounts, and then reads the failure text or the fakes' counters. Changes must come
 * before the mount, because the services, readback and session are put together at that call. A
 * virtual scheduler runs the coroutines to their end, so nothing waits on real time. Pin parsing,
 * the endpoint rule and the UUID helpers are tested directly, without the fixture.
 */
#include "app/key_authority/z7_key_authority_mount.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/crypto/p256.h"
#include "app/core/secure_random.h"
#include "app/core/secure_random_fake.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "app/platform/preferences_store_fake.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/key_authority/fake_key_authority_bridge.h"
#include "tests/support/key_authority/key_authority_test_helpers.h"

namespace zelvane {
namespace {

using test::failureTextOf;

using test::FakeKeyAuthorityBridge;
using test::FakeKeyAuthorityBridgeState;

constexpr char kUser[] = "3d000000-0000-4000-8000-000000000001";
constexpr char kDevice[] = "3d000000-0000-4000-8000-000000000002";
constexpr char kInstall[] = "3d000000-0000-4000-8000-000000000003";
constexpr char kSession[] = "3d000000-0000-4000-8000-000000000004";
// Has the same form as the ids above but equals none of them, so a case that uses it fails on the
// comparison and not on the format.
constexpr char kOther[] = "3d000000-0000-4000-8000-0000000000ff";
constexpr std::int64_t kGeneration = 2;
constexpr char kEndpoint[] = "https://ka.zelvane.test/functions/v1/key-authority";

// Carries the public half alone. A thumbprint taken over this object changes with the coordinates,
// so a freshly generated key never matches a pin made for another.
Json receiptJwkOf(const P256PublicKey& key) {
  return Json{{"alg", "ES256"},
              {"crv", "P-256"},
              {"kty", "EC"},
              {"use", "sig"},
              {"x", base64UrlEncodeUnpadded(key.x())},
              {"y", base64UrlEncodeUnpadded(key.y())}};
}

// The constructor body runs after the member initializers below, so `keys` already exists when the
// bound key is installed. The fixture must outlive what it mounts: the services point at its
// scheduler and random source, and the transport factory captures `this`.
struct MountFixture {
  MountFixture() {
    SystemSecureRandom system;
    jwk = receiptJwkOf(P256PrivateKey::generate(system).publicKey());
    // Bound to the same user, device, generation and session that session() reports; the binding
    // check compares these. The returned public key is kept to compare with what the runtime and
    // the purge context later show.
    publicKey = keys->installBoundKey(kUser, Bytes(32, 0x44), kDevice, kGeneration, kSession, kInstall);
    readback.runtimeState = ZelvaneZ7RuntimeState::ready;
    readback.protocolReady = true;
    readback.accountState = ZelvaneZ7AccountState::current;
    // The owner key's generation, unrelated to the device generation kGeneration, which is 2 here.
    readback.currentGeneration = 1;
    readback.receiptVerificationPublicJwk = jwk;
    readback.receiptVerificationKeyVersion = 2;
    // The key is new for each fixture, so its pin has to be computed. The "2:" must agree with
    // receiptVerificationKeyVersion above, or every mount fails on the pin check.
    pinsText = "2:" + api::z7P256PublicJwkThumbprint(jwk);
  }

  ZelvaneRuntimeSession session() const {
    // Both instants lie 3600 s after the scheduler's starting time (1772370000 against
    // 1772366400).
    return ZelvaneRuntimeSession(kUser, kSession, kDevice, kGeneration, "zelvane-api", "token",
                                 UtcInstant::fromSeconds(1772370000), UtcInstant::fromSeconds(1772370000));
  }

  // Reads pinsText and endpoint at the time of the call, so a later change to either field does
  // not reach services already handed out.
  Z7KeyAuthorityMountServices services() {
    Z7KeyAuthorityMountServices s;
    // Mounting succeeds without an app server, so a null one is enough for these tests.
    s.appServer = nullptr;
    s.signingKeyStore = keys;
    s.deviceEnrollmentJournal = journal;
    auto state = bridge;
    auto* virtualScheduler = &scheduler;
    // The mount owns the bridge it gets, but the state is shared with the fixture, so the call
    // counts stay readable after the runtime has disposed its bridge.
    s.bridgeFactory = [state, virtualScheduler] {
      return std::make_unique<FakeKeyAuthorityBridge>(state, *virtualScheduler);
    };
    // Counts each transport made, which shows both how many a mount builds and that a refused
    // mount builds none.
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

  std::shared_ptr<MountedZ7KeyAuthorityCallbacks> mount() {
    return scheduler.runTaskUntilIdle(mountZ7KeyAuthorityCallbacks(services(), nullptr, readback, session()));
  }

  VirtualScheduler scheduler{UtcInstant::fromSeconds(1772366400)};
  SystemSecureRandom random;
  std::shared_ptr<FakeKeyAuthorityBridgeState> bridge = std::make_shared<FakeKeyAuthorityBridgeState>();
  std::shared_ptr<FakeDeviceSigningKeyStore> keys = std::make_shared<FakeDeviceSigningKeyStore>();
  InMemoryPreferencesStore preferences;
  // Must stay declared after `preferences`, which it is built from: members are initialized in
  // declaration order and destroyed in reverse.
  std::shared_ptr<const DeviceEnrollmentJournal> journal = std::make_shared<DeviceEnrollmentJournal>(preferences);
  Json jwk;
  std::string publicKey;
  ZelvaneZ7RuntimeReadback readback;
  std::string pinsText;
  std::string endpoint = kEndpoint;
  int transports = 0;
};

// One bad entry empties the whole set instead of being skipped, so a mistyped setting trusts no
// key at all. 32 bytes encode to 43 characters, the one length accepted.
TEST(Z7ReceiptVerificationPins, ParsesVersionThumbprintEntriesAndRefusesAnyMalformedOne) {
  const std::string a = base64UrlEncodeUnpadded(Bytes(32, 0xa1));
  const std::string b = base64UrlEncodeUnpadded(Bytes(32, 0xb2));
  struct Case {
    std::string text;
    std::size_t pins;
  };
  // Two thumbprints under version 1 give size 2, so size counts thumbprints, not versions. A
  // trailing or doubled comma leaves an empty entry, which is malformed. The entry ending in "+"
  // has the right 43 characters but one from outside the base64url alphabet.
  const Case cases[] = {
      {"", 0},
      {"   ", 0},
      {"1:" + a, 1},
      {" 1:" + a + " , 2:" + b + " ", 2},
      {"1:" + a + ",1:" + b, 2},
      {"1:" + a + ",", 0},
      {"1:" + a + ",,2:" + b, 0},
      {"0:" + a, 0},
      {"01:" + a, 0},
      {"-1:" + a, 0},
      {"x:" + a, 0},
      {"1 :" + a, 0},
      {"1:" + a.substr(1), 0},
      {"1:" + a + "=", 0},
      {"1:" + a + ",2:" + b.substr(0, 42) + "+", 0},
      {a, 0},
      {"1:" + a + ":" + b, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Z7ReceiptVerificationPins::parse(c.text).size(), c.pins) << c.text;
  }
  // A thumbprint counts only under its own version: `b` is pinned for 2, so asking for it under 3
  // fails.
  const auto pins = Z7ReceiptVerificationPins::parse("1:" + a + ",2:" + b);
  EXPECT_TRUE(pins.contains(1, a));
  EXPECT_TRUE(pins.contains(2, b));
  EXPECT_FALSE(pins.contains(2, a));
  EXPECT_FALSE(pins.contains(3, b));
}

TEST(Z7KeyAuthorityEndpoint, IsTheOriginWithTheFixedPath) {
  EXPECT_EQ(z7KeyAuthorityEndpointForOrigin(" https://ka.example.com "),
            "https://ka.example.com/functions/v1/key-authority");
  EXPECT_EQ(z7KeyAuthorityEndpointForOrigin("https://ka.example.com/"),
            "https://ka.example.com/functions/v1/key-authority");
  EXPECT_EQ(z7KeyAuthorityEndpointForOrigin("  "), "");
}

// The expected texts include the exception's type name, so the right message thrown as another
// type still fails the test.
constexpr char kNotReady[] = "ZelvaneApiConfigurationException: Z7 Key Authority runtime is not ready.";
constexpr char kNoPin[] = "ZelvaneApiConfigurationException: Z7 receipt verification pin is unavailable.";
constexpr char kNoKey[] = "ZelvaneApiConfigurationException: Z7 requires the active session-bound Z2 signing key.";
constexpr char kNoEndpoint[] = "ZelvaneApiConfigurationException: Z7 Key Authority endpoint is unavailable.";

// Most cases break one condition. The "comes before" cases break two at once, and the message
// shows which check ran first: readiness, then pin, then signing key, then endpoint.
TEST(Z7KeyAuthorityMount, RefusesEachUnmetPreconditionWithItsMessageInOrder) {
  struct Case {
    const char* name;
    std::function<void(MountFixture&)> change;
    const char* failure;
  };
  const Case cases[] = {
      {"ready", [](MountFixture&) {}, "no failure"},
      {"account pre-cutover", [](auto& f) { f.readback.accountState = ZelvaneZ7AccountState::preCutover; }, kNotReady},
      {"account safety hold", [](auto& f) { f.readback.accountState = ZelvaneZ7AccountState::safetyHold; }, kNotReady},
      {"runtime installed", [](auto& f) { f.readback.runtimeState = ZelvaneZ7RuntimeState::installed; }, kNotReady},
      {"runtime safety hold", [](auto& f) { f.readback.runtimeState = ZelvaneZ7RuntimeState::safetyHold; }, kNotReady},
      {"protocol not ready", [](auto& f) { f.readback.protocolReady = false; }, kNotReady},
      {"not ready comes before the key",
       [](auto& f) {
         f.readback.protocolReady = false;
         f.keys->keyOf(kUser).reset();
       },
       kNotReady},
      {"no key version", [](auto& f) { f.readback.receiptVerificationKeyVersion.reset(); }, kNoPin},
      {"no receipt key", [](auto& f) { f.readback.receiptVerificationPublicJwk.reset(); }, kNoPin},
      {"key not pinned",
       [](auto& f) {
         // The readback still names version 2, but the pin for that version belongs to the
         // fixture's own key.
         SystemSecureRandom random;
         f.readback.receiptVerificationPublicJwk = receiptJwkOf(P256PrivateKey::generate(random).publicKey());
       },
       kNoPin},
      {"pinned for another version", [](auto& f) { f.readback.receiptVerificationKeyVersion = 3; }, kNoPin},
      {"no pins at all", [](auto& f) { f.pinsText = ""; }, kNoPin},
      {"malformed pins", [](auto& f) { f.pinsText += ",garbage"; }, kNoPin},
      {"pin comes before the key",
       [](auto& f) {
         f.pinsText = "";
         f.keys->keyOf(kUser).reset();
       },
       kNoPin},
      {"no key metadata", [](auto& f) { f.keys->keyOf(kUser).reset(); }, kNoKey},
      {"empty install id", [](auto& f) { f.keys->keyOf(kUser)->metadata.clientInstallId = ""; }, kNoKey},
      {"other device", [](auto& f) { f.keys->keyOf(kUser)->metadata.deviceId = kOther; }, kNoKey},
      {"generation one behind", [](auto& f) { f.keys->keyOf(kUser)->metadata.generation = kGeneration - 1; }, kNoKey},
      {"other session", [](auto& f) { f.keys->keyOf(kUser)->metadata.sessionId = kOther; }, kNoKey},
      {"no session binding", [](auto& f) { f.keys->keyOf(kUser)->metadata.sessionId.reset(); }, kNoKey},
      {"key comes before the endpoint",
       [](auto& f) {
         // An empty endpoint would fail by itself; the signing key's message must win.
         f.endpoint = "";
         f.keys->keyOf(kUser)->metadata.sessionId = kOther;
       },
       kNoKey},
      {"empty endpoint", [](auto& f) { f.endpoint = "  "; }, kNoEndpoint},
      {"no scheme", [](auto& f) { f.endpoint = "ka.zelvane.test/functions/v1/key-authority"; }, kNoEndpoint},
      {"user info", [](auto& f) { f.endpoint = "https://me@ka.zelvane.test/functions/v1/key-authority"; }, kNoEndpoint},
      {"query", [](auto& f) { f.endpoint = std::string(kEndpoint) + "?a=1"; }, kNoEndpoint},
      {"fragment", [](auto& f) { f.endpoint = std::string(kEndpoint) + "#a"; }, kNoEndpoint},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps one case's changes and counters out of the next.
    MountFixture f;
    c.change(f);
    EXPECT_EQ(failureTextOf([&] { f.mount(); }), c.failure) << c.name;
    // The "ready" case is left out because a successful mount does build transports.
    if (std::string(c.failure) != "no failure") {
      EXPECT_EQ(f.bridge->disposeCalls, 0) << c.name;
      EXPECT_EQ(f.transports, 0) << c.name << ": nothing is built after a failed check";
    }
  }
}

TEST(Z7KeyAuthorityMount, ThePreconditionRoutineGivesWhatItChecked) {
  MountFixture f;
  // The endpoint goes in with a leading space and must come back trimmed, since the clients use
  // the returned value.
  const auto found = f.scheduler.runTaskUntilIdle(requireZ7KeyAuthorityMountPreconditions(
      f.readback, f.session(), f.keys, Z7ReceiptVerificationPins::parse(f.pinsText), std::string(" ") + kEndpoint));
  EXPECT_EQ(found.endpoint, kEndpoint);
  EXPECT_EQ(found.receiptVerificationKeyVersion, 2);
  EXPECT_EQ(found.receiptVerificationPublicJwk, f.jwk);
  EXPECT_EQ(found.signingKey.clientInstallId, kInstall);
}

TEST(Z7KeyAuthorityMount, BuildsTheRuntimeClientsAndOwnerPurgeContext) {
  MountFixture f;
  // Differs from the device generation 2, so mixing up the two generations would show.
  f.readback.currentGeneration = 4;
  const auto mounted = f.mount();
  EXPECT_EQ(mounted->currentGeneration(), 4);
  const auto& runtime = *mounted->runtime();
  EXPECT_EQ(runtime.userId(), kUser);
  EXPECT_EQ(runtime.deviceId(), kDevice);
  EXPECT_EQ(runtime.deviceGeneration(), kGeneration);
  EXPECT_EQ(runtime.clientInstallId(), kInstall);
  EXPECT_EQ(runtime.receiptVerificationKeyVersion(), 2);
  EXPECT_EQ(runtime.receiptVerificationPublicJwk(), f.jwk);
  // One transport for each of the two Key Authority clients; they do not share one.
  EXPECT_EQ(f.transports, 2);
  const auto& callbacks = *mounted->callbacks();
  EXPECT_EQ(callbacks.keyAuthorityClient()->endpoint(), kEndpoint);
  // Stops the test here if the context is absent, because the next line dereferences it.
  ASSERT_TRUE(callbacks.ownerPurgeContext());
  const auto& context = *callbacks.ownerPurgeContext();
  EXPECT_EQ(context.userId, kUser);
  EXPECT_EQ(context.deviceId, kDevice);
  EXPECT_EQ(context.deviceGeneration, kGeneration);
  EXPECT_EQ(context.clientInstallId, kInstall);
  // Compares the written text, so it fixes the exact set of members as well as the installation
  // key in "x".
  EXPECT_EQ(writeJson(context.publicJwk),
            R"({"alg":"EdDSA","crv":"Ed25519","kty":"OKP","use":"sig","x":")" + f.publicKey + R"("})");
  EXPECT_TRUE(callbacks.options().deviceEnrollmentClient);
  EXPECT_TRUE(callbacks.options().installationKeyReader);

  // The resolver and reader go through the runtime to its bridge.
  const auto key = f.scheduler.runTaskUntilIdle(callbacks.options().installationKeyResolver());
  EXPECT_EQ(f.bridge->ensureCalls, 1);
  EXPECT_EQ(key.signingPublicKey, f.publicKey);

  // Disposing twice must reach the bridge once. The callbacks can still be called afterwards, but
  // the disposed runtime refuses them.
  mounted->dispose();
  mounted->dispose();
  EXPECT_EQ(f.bridge->disposeCalls, 1);
  EXPECT_EQ(failureTextOf([&] { f.scheduler.runTaskUntilIdle(callbacks.options().installationKeyReader()); }),
            "Bad state: Key Authority runtime has been disposed.");
}

TEST(Z7KeyAuthorityMount, WithoutAnOwnerKeyGenerationThereIsNoPurgeContextAndNoStaging) {
  MountFixture f;
  // Generation 0 stands for an account with no owner key, so the mount leaves out the purge
  // context. Staging a ticket needs that context and fails without it.
  f.readback.currentGeneration = 0;
  const auto mounted = f.mount();
  EXPECT_FALSE(mounted->callbacks()->ownerPurgeContext());
  EXPECT_EQ(
      failureTextOf([&] {
        f.scheduler.runTaskUntilIdle(mounted->stageDeviceEnrollmentTicket(test::signedDeviceEnrollmentTicket(), [] {}));
      }),
      "ZelvaneApiConfigurationException: The original enrollment installation boundary is unavailable.");
}

TEST(Z7KeyAuthorityMount, AFailureAfterTheRuntimeExistsDisposesIt) {
  MountFixture f;
  // Passes the mount's endpoint check; the Key Authority client refuses plain http.
  f.endpoint = "http://ka.zelvane.test/functions/v1/key-authority";
  // The failure comes while the clients are being built, after the runtime took its bridge. No
  // caller ever receives a handle to dispose, so the mount has to do it, exactly once.
  EXPECT_EQ(failureTextOf([&] { f.mount(); }),
            "KeyAuthorityProtocolException: Key Authority endpoint configuration is invalid.");
  EXPECT_EQ(f.bridge->disposeCalls, 1);
}

TEST(Z7UuidV4, MakesVersionFourIdsAndRefusesOthers) {
  ScriptedSecureRandom scripted;
  // All-one and all-zero bytes expose the forced bits: the version digit is 4 either way, and the
  // variant digit becomes b (ff to bf) or 8 (00 to 80). The other digits pass through unchanged.
  scripted.pushRepeated(0xff, 16);
  EXPECT_EQ(newZ7UuidV4(scripted), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  scripted.pushRepeated(0x00, 16);
  EXPECT_EQ(newZ7UuidV4(scripted), "00000000-0000-4000-8000-000000000000");
  SystemSecureRandom random;
  // Checks that the generator and the validator agree on real random bytes.
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(failureTextOf([&] { requireZ7UuidV4(newZ7UuidV4(random), "operationId"); }), "no failure");
  const char* refused[] = {
      "3d000000-0000-1000-8000-000000000001",  // version 1
      "3d000000-0000-4000-7000-000000000001",  // variant 7
      "3d000000-0000-4000-c000-000000000001",  // variant c
      "3D000000-0000-4000-8000-000000000001",  // upper case
      "3d000000000040008000000000000001",
  };
  // The variant digit must be 8, 9, a or b, so 7 and c fall on either side of the range. The last
  // value has the right digits but no hyphens.
  for (const char* value : refused) {
    EXPECT_EQ(failureTextOf([&] { requireZ7UuidV4(value, "operationId"); }),
              "FormatException: operationId must be a canonical UUID v4.")
        << value;
  }
}

}  // namespace
}  // namespace zelvane
