/*
 * Runs the runtime over a fake bridge, a fake signing key store and a virtual clock, and checks
 * both the results and how far a refused call got. The fixtures keep the fakes' state in shared
 * objects, so a test can change a key or a verdict and read call counters while the runtime owns
 * its bridge. Most refusals are provoked by changing one field of an otherwise matching input and
 * are recognised by their exact error text. Hooks and delays in the fakes place a change or a
 * disposal in the middle of an operation. The last part does the same for signing enrolment
 * tickets, with a fixture of its own.
 */
#include "app/key_authority/native/key_authority_runtime.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/sha256.h"
#include "app/core/secure_random.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/client/key_authority_transport.h"
#include "app/key_authority/enrollment/key_authority_device_enrollment_client.h"
#include "app/vault_crypto/owner_key/key_authority_factor_lease.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_device_enrollment_routes.h"
#include "tests/support/key_authority/fake_key_authority_bridge.h"
#include "tests/support/key_authority/key_authority_test_helpers.h"
#include "tests/support/p256_test_signer.h"

namespace zelvane {
namespace {

using test::failureTextOf;

using test::FakeKeyAuthorityBridge;
using test::FakeKeyAuthorityBridgeState;

constexpr char kUser[] = "3c000000-0000-4000-8000-000000000001";
constexpr char kDevice[] = "3c000000-0000-4000-8000-000000000002";
constexpr char kInstall[] = "3c000000-0000-4000-8000-000000000003";
constexpr char kSession[] = "3c000000-0000-4000-8000-000000000004";
// Has the same form as the ids above but equals none of them, so putting it in one field breaks
// exactly that match.
constexpr char kOther[] = "3c000000-0000-4000-8000-0000000000ff";
constexpr std::int64_t kGeneration = 3;
// Start of the virtual clock in Unix seconds; the expected proof time and lease expiry are counted
// from it.
constexpr std::int64_t kStart = 1772366400;

// The coordinates are placeholders: the runtime passes the JWK on without reading it, and the
// verdict comes from the fake bridge's receiptVerdict.
Json receiptJwk() {
  return Json{{"alg", "ES256"}, {"crv", "P-256"}, {"kty", "EC"}, {"use", "sig"}, {"x", "x"}, {"y", "y"}};
}

// Holds a runtime and a signing key bound to the same user, device, generation and installation,
// so operations pass until a test changes something.
struct RuntimeFixture {
  explicit RuntimeFixture(std::int64_t keyVersion = 1) {
    seed = Bytes(32, 0x61);
    publicKey = keys->installBoundKey(kUser, seed, kDevice, kGeneration, kSession, kInstall);
    runtime = build(keyVersion);
  }

  // Wraps the shared bridge state in a new fake on each call, because the runtime takes ownership
  // of its bridge. The state and the key store remain in the test's hands.
  std::shared_ptr<KeyAuthorityRuntime> build(std::int64_t keyVersion, std::string userId = kUser,
                                             std::string deviceId = kDevice, std::int64_t generation = kGeneration,
                                             std::string installId = kInstall) {
    KeyAuthorityRuntime::Installation installation;
    installation.deviceGeneration = generation;
    installation.deviceId = std::move(deviceId);
    installation.clientInstallId = std::move(installId);
    installation.receiptVerificationKeyVersion = keyVersion;
    // Copies the fixture's JWK, which lets a test alter the fixture afterwards and see whether the
    // runtime is affected.
    installation.receiptVerificationPublicJwk = jwk;
    installation.userId = std::move(userId);
    return KeyAuthorityRuntime::create(std::make_unique<FakeKeyAuthorityBridge>(bridge, scheduler), keys,
                                       std::move(installation), scheduler.clock(), random);
  }

  // Drives the virtual scheduler until the task has finished and nothing is left to do. A failure
  // of the task comes out as an exception, which is what failureTextOf catches.
  template <typename T>
  T run(QCoro::Task<T> task) {
    return scheduler.runTaskUntilIdle(std::move(task));
  }

  // Returns equal values on each call, so a test can rebuild the signed transcript from a second
  // one. Owner, device, generation and installation match the runtime.
  KeyAuthorityDeviceProofInput proofInput() const {
    KeyAuthorityDeviceProofInput input;
    input.action = "reserve_factor_lease";
    input.operationId = "3c000000-0000-4000-8000-000000000010";
    input.idempotencyKey = "3c000000-0000-4000-8000-000000000011";
    input.ownerId = kUser;
    input.deviceId = kDevice;
    input.deviceGeneration = kGeneration;
    input.clientInstallId = kInstall;
    input.authorityGeneration = 1;
    input.purpose = KeyAuthorityPurpose::liveFactor;
    input.bodySha256 = base64UrlEncodeUnpadded(sha256(bytesOf("body")));
    input.bearerTokenSha256 = base64UrlEncodeUnpadded(sha256(bytesOf("bearer")));
    return input;
  }

  KeyAuthoritySealedFactorResponse sealedResponse(KeyAuthorityPurpose purpose = KeyAuthorityPurpose::liveFactor) const {
    KeyAuthoritySealedFactorResponse response;
    response.operationId = "3c000000-0000-4000-8000-000000000010";
    response.idempotencyKey = "3c000000-0000-4000-8000-000000000011";
    response.ownerId = kUser;
    response.deviceId = kDevice;
    response.deviceGeneration = kGeneration;
    response.clientInstallId = kInstall;
    // The factor's own generation, 4, differs from the device generation, 3, so a lease that took
    // the wrong one would be noticed.
    response.generation = 4;
    response.purpose = purpose;
    response.factorReference = "3c000000-0000-4000-8000-000000000012";
    response.factorCommitmentSha256 = base64UrlEncodeUnpadded(sha256(Bytes(32, 0x3c)));
    response.expiresAt = UtcInstant::fromSeconds(kStart + 300);
    // The runtime chooses the lease purpose from this inner field; the outer one is set to agree
    // with it.
    response.sealedFactor.purpose = purpose;
    return response;
  }

  // Declared before the runtime and therefore destroyed after it, as the runtime keeps references
  // to this clock and to the random source below.
  VirtualScheduler scheduler{UtcInstant::fromSeconds(kStart)};
  SystemSecureRandom random;
  std::shared_ptr<FakeKeyAuthorityBridgeState> bridge = std::make_shared<FakeKeyAuthorityBridgeState>();
  std::shared_ptr<FakeDeviceSigningKeyStore> keys = std::make_shared<FakeDeviceSigningKeyStore>();
  Json jwk = receiptJwk();
  Bytes seed;
  std::string publicKey;
  std::shared_ptr<KeyAuthorityRuntime> runtime;
};

// Tests both sides of the limit: 0 is refused, 1 is accepted.
TEST(KeyAuthorityRuntime, RefusesAKeyVersionBelowOneAndAcceptsOne) {
  RuntimeFixture f;
  EXPECT_EQ(failureTextOf([&] { f.build(0); }),
            "Invalid argument(s) (receiptVerificationKeyVersion): must be positive");
  EXPECT_EQ(failureTextOf([&] { f.build(1); }), "no failure");
}

TEST(KeyAuthorityRuntime, KeepsItsOwnCopyOfTheReceiptKey) {
  RuntimeFixture f;
  // Changes the JWK after the runtime was built; the runtime must still show the earlier value.
  f.jwk["x"] = "changed";
  EXPECT_EQ(f.runtime->receiptVerificationPublicJwk(), receiptJwk());
}

TEST(KeyAuthorityRuntime, EveryOperationAfterDisposeFailsWithTheDisposedError) {
  // Pins the test receipts' own key version, so a version mismatch cannot be what ends the
  // enrolment receipt check.
  RuntimeFixture f(test::kTestReceiptKeyVersion);
  const auto ticket = test::signedDeviceEnrollmentTicket();
  const auto receipt = test::signedDeviceEnrollmentReceipt(ticket, base64UrlEncodeUnpadded(sha256(bytesOf("thumb"))),
                                                           test::P256TestSigner::generate());
  // One success before the disposal shows that the fixture works, and accounts for the single
  // ensure call counted at the end.
  f.run(f.runtime->ensureInstallationKey());
  f.runtime->dispose();
  // The second call must not reach the bridge, which is why the counter below stays at 1.
  f.runtime->dispose();
  EXPECT_EQ(f.bridge->disposeCalls, 1);
  EXPECT_TRUE(f.runtime->isDisposed());

  // Empty receipts and null transports are enough here, because the disposed check comes before
  // any of them is used.
  const std::map<std::string, std::function<void()>> operations = {
      {"sign", [&] { f.run(f.runtime->sign(f.proofInput())); }},
      {"verify", [&] { f.run(f.runtime->verify(KeyAuthorityOperationReceipt{})); }},
      {"verifyLifecycleReceipt", [&] { f.run(f.runtime->verifyLifecycleReceipt(KeyAuthorityLifecycleReceipt{})); }},
      {"verifyDeviceEnrollmentReceipt", [&] { f.run(f.runtime->verifyDeviceEnrollmentReceipt(receipt)); }},
      {"ensureInstallationKey", [&] { f.run(f.runtime->ensureInstallationKey()); }},
      {"readInstallationKey", [&] { f.run(f.runtime->readInstallationKey()); }},
      {"deleteInstallationKey", [&] { f.run(f.runtime->deleteInstallationKey()); }},
      {"openFactorLease", [&] { f.run(f.runtime->openFactorLease(f.sealedResponse(), nullptr)); }},
      {"createClient", [&] { f.runtime->createClient("https://ka.example/functions/v1/key-authority", nullptr); }},
      {"createDeviceEnrollmentClient",
       [&] { f.runtime->createDeviceEnrollmentClient("https://ka.example/functions/v1/key-authority", nullptr); }},
  };
  for (const auto& [name, operation] : operations) {
    EXPECT_EQ(failureTextOf(operation), "Bad state: Key Authority runtime has been disposed.") << name;
  }
  // Unchanged counters show that the error was raised by the runtime itself and not by the
  // disposed bridge.
  EXPECT_EQ(f.bridge->verifyCalls, 0);
  EXPECT_EQ(f.bridge->openCalls, 0);
  EXPECT_EQ(f.bridge->deleteCalls, 0);
  EXPECT_EQ(f.bridge->readCalls, 0);
  EXPECT_EQ(f.bridge->ensureCalls, 1);
}

TEST(KeyAuthorityRuntime, ReceiptOfAnotherKeyVersionIsFalseWithoutAskingTheBridge) {
  const auto ticket = test::signedDeviceEnrollmentTicket();
  const auto enrollmentReceipt = test::signedDeviceEnrollmentReceipt(
      ticket, base64UrlEncodeUnpadded(sha256(bytesOf("thumb"))), test::P256TestSigner::generate());  // version 3
  // The field pinned is a version the receipt does not carry, and receiptVersion is the one it
  // does. Each case is run once with either.
  struct Case {
    const char* name;
    std::int64_t pinned;
    std::function<QCoro::Task<bool>(KeyAuthorityRuntime&)> verify;
    std::int64_t receiptVersion;
  };
  const Case cases[] = {
      {"lifecycle", 1,
       [](KeyAuthorityRuntime& r) {
         KeyAuthorityLifecycleReceipt receipt;
         receipt.receiptSigningKeyVersion = 2;
         return r.verifyLifecycleReceipt(receipt);
       },
       2},
      {"candidate", 1,
       [](KeyAuthorityRuntime& r) {
         KeyAuthorityOperationReceipt receipt;
         receipt.signingKeyVersion = 2;
         return r.verify(receipt);
       },
       2},
      {"enrollment", 1,
       [enrollmentReceipt](KeyAuthorityRuntime& r) { return r.verifyDeviceEnrollmentReceipt(enrollmentReceipt); }, 3},
  };
  for (const auto& c : cases) {
    for (const bool verdict : {true, false}) {
      RuntimeFixture mismatch(c.pinned);
      // The bridge would say yes, so a false result can come only from the version comparison.
      mismatch.bridge->receiptVerdict = true;
      EXPECT_FALSE(mismatch.run(c.verify(*mismatch.runtime))) << c.name;
      EXPECT_EQ(mismatch.bridge->verifyCalls, 0) << c.name;

      // With matching versions the bridge's verdict must pass through unchanged, whether true or
      // false, and be asked for exactly once.
      RuntimeFixture pinned(c.receiptVersion);
      pinned.bridge->receiptVerdict = verdict;
      EXPECT_EQ(pinned.run(c.verify(*pinned.runtime)), verdict) << c.name;
      ASSERT_EQ(pinned.bridge->verifyCalls, 1) << c.name;
      // The bridge must be given the JWK pinned in the installation, since the receipt brings none
      // along.
      EXPECT_EQ(pinned.bridge->verifiedWithJwk.front(), receiptJwk()) << c.name;
    }
  }
}

TEST(KeyAuthorityRuntime, SignsOnlyItsOwnInstallationsRequests) {
  struct Case {
    const char* name;
    std::function<void(KeyAuthorityDeviceProofInput&)> change;
  };
  // The four cases are the four fields that sign compares with its installation, changed one at a
  // time.
  const Case cases[] = {
      {"owner", [](auto& i) { i.ownerId = kOther; }},
      {"device", [](auto& i) { i.deviceId = kOther; }},
      {"generation", [](auto& i) { i.deviceGeneration = kGeneration + 1; }},
      {"installation", [](auto& i) { i.clientInstallId = kOther; }},
  };
  for (const auto& c : cases) {
    RuntimeFixture f;
    // Without a key the store would answer "unavailable": the match comes first.
    f.keys->keyOf(kUser).reset();
    auto input = f.proofInput();
    c.change(input);
    EXPECT_EQ(failureTextOf([&] { f.run(f.runtime->sign(input)); }),
              "KeyAuthorityProtocolException: Key Authority request does not match the active installation.")
        << c.name;
    // The refusal has to come before the key is used, not after a signature was made and thrown
    // away.
    EXPECT_EQ(f.keys->signCount(), 0) << c.name;
  }
}

TEST(KeyAuthorityRuntime, SignsWithTheBoundDeviceKey) {
  RuntimeFixture f;
  const KeyAuthorityDeviceProof proof = f.run(f.runtime->sign(f.proofInput()));
  EXPECT_EQ(proof.keyId, kDevice);
  EXPECT_EQ(proof.generation, kGeneration);
  // The virtual clock does not move during the call, so the proof carries the start time exactly.
  EXPECT_EQ(proof.createdAt, kStart);
  EXPECT_EQ(f.keys->signCount(), 1);
  // Rebuilds the transcript from the same input plus the proof's nonce and time. If the runtime
  // had signed other bytes, the check below would fail.
  const std::string transcript = buildKeyAuthorityRequestProofTranscript(f.proofInput(), proof.nonce, proof.createdAt);
  // Verifies with the public key derived from the seed, which ties the signature to the key
  // installed in the store.
  EXPECT_TRUE(ed25519Verify(ed25519PublicKey(f.seed), bytesOf(transcript), *base64UrlDecodeCanonical(proof.signature)));
}

TEST(KeyAuthorityRuntime, RefusesAKeyThatIsNotBoundToThisInstallation) {
  struct Case {
    const char* name;
    std::function<void(FakeDeviceSigningKeyStore&)> change;
  };
  // One case for each part of the binding check. The one without a device covers metadata whose
  // optional device id is unset, which must be refused before the id is read.
  const Case cases[] = {
      {"no metadata", [](auto& keys) { keys.keyOf(kUser).reset(); }},
      {"other installation", [](auto& keys) { keys.keyOf(kUser)->metadata.clientInstallId = kOther; }},
      {"other device", [](auto& keys) { keys.keyOf(kUser)->metadata.deviceId = kOther; }},
      {"no device", [](auto& keys) { keys.keyOf(kUser)->metadata.deviceId.reset(); }},
      {"other generation", [](auto& keys) { keys.keyOf(kUser)->metadata.generation = kGeneration - 1; }},
  };
  // The three operations share one check, so they must fail with the same message for each broken
  // binding.
  for (const auto& c : cases) {
    for (const char* operation : {"sign", "read", "ensure"}) {
      RuntimeFixture f;
      c.change(*f.keys);
      const std::string failure = failureTextOf([&] {
        if (std::string(operation) == "sign") f.run(f.runtime->sign(f.proofInput()));
        if (std::string(operation) == "read") f.run(f.runtime->readInstallationKey());
        if (std::string(operation) == "ensure") f.run(f.runtime->ensureInstallationKey());
      });
      EXPECT_EQ(failure, "KeyAuthorityProtocolException: The active Z2 device signing key is unavailable.")
          << c.name << " " << operation;
      // The binding is checked before the bridge is called, so a failed ensure creates no
      // recipient key.
      EXPECT_EQ(f.bridge->readCalls + f.bridge->ensureCalls, 0) << c.name << " " << operation;
    }
  }
}

TEST(KeyAuthorityRuntime, GivesTheInstallationKeyRecord) {
  RuntimeFixture f;
  // Nothing has created a recipient key yet, and reading must report that instead of making one.
  EXPECT_EQ(failureTextOf([&] { f.run(f.runtime->readInstallationKey()); }),
            "KeyAuthorityRecipientKeyMissingException: The local recipient key does not exist.");
  const KeyAuthorityInstallationKey created = f.run(f.runtime->ensureInstallationKey());
  const KeyAuthorityInstallationKey read = f.run(f.runtime->readInstallationKey());
  // Reading after creating must find the same key, not a fresh one.
  EXPECT_EQ(created, read);
  EXPECT_EQ(read.signingPublicKey, f.publicKey);
  // The digest covers the 32 raw key bytes; hashing the base64url text would give another value.
  EXPECT_EQ(read.signingKeySha256, base64UrlEncodeUnpadded(sha256(ed25519PublicKey(f.seed))));
  const auto record = FakeKeyAuthorityBridge::recordOf(*f.bridge->recipientKey);
  EXPECT_EQ(read.sealingPublicJwk, record.targetSealingPublicJwk);
  EXPECT_EQ(read.sealingKeySha256, record.thumbprint);
  const std::string identity = std::string(kUser) + "/" + kDevice + "/3/" + kInstall;
  // Three entries, because the first read that failed also reached the bridge. The 3 inside the
  // identity is kGeneration.
  EXPECT_EQ(f.bridge->identities, (std::vector<std::string>{identity, identity, identity}));

  f.run(f.runtime->deleteInstallationKey());
  EXPECT_EQ(f.bridge->deleteCalls, 1);
  // The key is gone from the bridge state, so the deletion was carried out there and not just
  // counted.
  EXPECT_FALSE(f.bridge->recipientKey.has_value());
}

TEST(KeyAuthorityRuntime, NoticesADeviceKeyReboundWhileTheRecipientIsRead) {
  struct Case {
    const char* name;
    std::function<void(DeviceSigningKeyMetadata&)> change;
  };
  // Both changes leave user, device, generation and installation intact. The second binding check
  // therefore still passes, and only the comparison with the first reading can notice them.
  const Case cases[] = {
      {"new session", [](auto& m) { m.sessionId = kOther; }},
      {"new public key", [](auto& m) { m.publicKeyBase64Url = base64UrlEncodeUnpadded(Bytes(32, 0x01)); }},
  };
  for (const auto& c : cases) {
    for (const bool create : {false, true}) {
      RuntimeFixture f;
      // Creates the recipient key before the hook is set, so the reading path has one to find and
      // the setup itself is not disturbed.
      f.run(f.runtime->ensureInstallationKey());
      // Runs during the bridge call, which lies between the runtime's two readings of the
      // metadata.
      f.bridge->onRecipientCall = [&] { c.change(f.keys->keyOf(kUser)->metadata); };
      EXPECT_EQ(
          failureTextOf([&] { f.run(create ? f.runtime->ensureInstallationKey() : f.runtime->readInstallationKey()); }),
          "KeyAuthorityProtocolException: The original Z2 installation changed while reading its recipient.")
          << c.name;
    }
  }
}

TEST(KeyAuthorityRuntime, DisposeWhileTheBridgeIsWorkingStopsTheNextStep) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<void>(KeyAuthorityRuntime&)> start;
  };
  // The lambdas drop the key record so that both operations fit the same task type. They capture
  // nothing, so their coroutines do not depend on the closure's lifetime.
  const Case cases[] = {
      {"read", [](KeyAuthorityRuntime& r) -> QCoro::Task<void> { co_await r.readInstallationKey(); }},
      {"ensure", [](KeyAuthorityRuntime& r) -> QCoro::Task<void> { co_await r.ensureInstallationKey(); }},
  };
  for (const auto& c : cases) {
    RuntimeFixture f;
    f.run(f.runtime->ensureInstallationKey());
    // Keeps the next bridge call pending for one virtual second, which leaves room to dispose in
    // the middle of it.
    f.bridge->delay = std::chrono::seconds(1);
    // Observed instead of run to the end, because the test has to act while the operation is
    // suspended.
    auto outcome = observe(c.start(*f.runtime));
    // Half of the delay has passed, so the operation is still waiting inside the bridge.
    f.scheduler.advanceBy(std::chrono::milliseconds(500));
    EXPECT_FALSE(outcome->done);
    f.runtime->dispose();
    // Lets the bridge call finish. The runtime's check after it must then fail, although the
    // bridge call had begun before the disposal.
    f.scheduler.runUntilIdle();
    ASSERT_TRUE(outcome->done) << c.name;
    EXPECT_EQ(failureTextOf([&] { std::rethrow_exception(outcome->error); }),
              "Bad state: Key Authority runtime has been disposed.")
        << c.name;
  }
}

TEST(KeyAuthorityRuntime, OpensFactorsOfThisInstallationOnly) {
  struct Case {
    const char* name;
    std::function<void(KeyAuthoritySealedFactorResponse&)> change;
  };
  // Each case changes one field that openFactorLease compares; the 2 stands against the
  // installation's generation 3.
  const Case cases[] = {
      {"device", [](auto& r) { r.deviceId = kOther; }},
      {"generation 2 for 3", [](auto& r) { r.deviceGeneration = 2; }},
      {"installation", [](auto& r) { r.clientInstallId = kOther; }},
  };
  for (const auto& c : cases) {
    RuntimeFixture f;
    auto response = f.sealedResponse();
    c.change(response);
    EXPECT_EQ(failureTextOf([&] { f.run(f.runtime->openFactorLease(response, nullptr)); }),
              "KeyAuthorityProtocolException: Key Authority factor does not match the active installation.")
        << c.name;
    // The sealed factor must not be opened for a response that is refused.
    EXPECT_EQ(f.bridge->openCalls, 0) << c.name;
  }
}

TEST(KeyAuthorityRuntime, MapsTheSealedFactorsPurposeIntoTheLease) {
  RuntimeFixture f;
  // Passing no observer also exercises the one that the runtime makes for itself.
  auto live = f.run(f.runtime->openFactorLease(f.sealedResponse(KeyAuthorityPurpose::liveFactor), nullptr));
  EXPECT_EQ(live->purpose(), OwnerKeyPurpose::liveUnlock);
  EXPECT_EQ(live->ownerId(), kUser);
  EXPECT_EQ(live->deviceId(), kDevice);
  // This is the factor's generation from the response, not the device generation 3.
  EXPECT_EQ(live->generation(), 4);
  EXPECT_EQ(live->expiresAt(), UtcInstant::fromSeconds(kStart + 300));
  EXPECT_EQ(live->factorReference(), "3c000000-0000-4000-8000-000000000012");
  auto level2 = f.run(f.runtime->openFactorLease(f.sealedResponse(KeyAuthorityPurpose::level2OwnerKey), nullptr));
  EXPECT_EQ(level2->purpose(), OwnerKeyPurpose::level2Recovery);
  // A heartbeat is a known purpose but not one that yields a lease, so it ends in the default
  // branch of the mapping.
  EXPECT_EQ(failureTextOf(
                [&] { f.run(f.runtime->openFactorLease(f.sealedResponse(KeyAuthorityPurpose::heartbeat), nullptr)); }),
            "KeyAuthorityProtocolException: Key Authority factor purpose is unsupported.");
  // Three openings for two leases: the purpose is examined after the bridge has opened the factor,
  // so the refused one counts too.
  EXPECT_EQ(f.bridge->openCalls, 3);
}

TEST(KeyAuthorityRuntime, ClientsKeepTheRuntimeAliveAndMeetItsDisposal) {
  RuntimeFixture f;
  // Watches the runtime's lifetime without adding to its shares.
  std::weak_ptr<KeyAuthorityRuntime> weak = f.runtime;
  auto client = f.runtime->createClient("https://ka.example/functions/v1/key-authority",
                                        std::make_shared<test::UnusedKeyAuthorityTransport>());
  auto enrollment = f.runtime->createDeviceEnrollmentClient("https://ka.example/functions/v1/key-authority",
                                                            std::make_shared<test::UnusedKeyAuthorityTransport>());
  f.runtime->dispose();
  // Gives up the fixture's share, so from here on the two clients alone keep the runtime alive.
  f.runtime.reset();
  ASSERT_FALSE(weak.expired());
  const auto ticket = test::signedDeviceEnrollmentTicket();
  const auto receipt = test::signedDeviceEnrollmentReceipt(ticket, base64UrlEncodeUnpadded(sha256(bytesOf("thumb"))),
                                                           test::P256TestSigner::generate());
  // The client still reaches a live runtime and gets its disposed error.
  EXPECT_EQ(failureTextOf([&] { f.run(enrollment->verifyDeviceEnrollmentReceipt(receipt)); }),
            "Bad state: Key Authority runtime has been disposed.");
  client.reset();
  enrollment.reset();
  // Once both clients are released the runtime must be gone; a cycle between it and a client would
  // keep it alive.
  EXPECT_TRUE(weak.expired());
}

// The authorizing device's runtime signs tickets for a new installation.
struct AuthorizerFixture {
  // The time is a parameter so that tests can place the clock before, inside or after the ticket's
  // validity.
  explicit AuthorizerFixture(std::int64_t now) : scheduler(UtcInstant::fromSeconds(now)) {
    // Installs the authorizing key whose digest the fixture ticket names, bound to the authorizing
    // device and not to the target.
    keys->installBoundKey(std::string(test::kEnrollmentOwnerId), test::enrollmentAuthorizingSeed(),
                          std::string(test::kEnrollmentAuthorizingDeviceId), test::kEnrollmentAuthorizingGeneration,
                          kSession, std::string(test::kEnrollmentAuthorizingInstallId));
    KeyAuthorityRuntime::Installation installation;
    installation.deviceGeneration = test::kEnrollmentAuthorizingGeneration;
    installation.deviceId = test::kEnrollmentAuthorizingDeviceId;
    installation.clientInstallId = test::kEnrollmentAuthorizingInstallId;
    // The receipt version and JWK play no part in signing a ticket; they are set because create
    // requires a version of at least 1.
    installation.receiptVerificationKeyVersion = 1;
    installation.receiptVerificationPublicJwk = receiptJwk();
    installation.userId = test::kEnrollmentOwnerId;
    runtime = KeyAuthorityRuntime::create(std::make_unique<FakeKeyAuthorityBridge>(bridge, scheduler), keys,
                                          std::move(installation), scheduler.clock(), random);
  }

  // Computes the digest and signing input from the ticket it is given. A ticket altered by a test
  // thus still comes in a context that agrees with itself, and the refusal comes from the
  // runtime's own comparison.
  static DeviceEnrollmentContext context(const Json& ticket = test::deviceEnrollmentTicketJson()) {
    const auto unsignedTicket = DeviceEnrollmentTicket::fromJson(ticket, false);
    const Bytes input = unsignedTicket.signingInput();
    return DeviceEnrollmentContext::fromJson(Json{{"version", kDeviceEnrollmentContextVersion},
                                                  {"ticket", ticket},
                                                  {"ticket_sha256", deviceEnrollmentDigest(input)},
                                                  {"signing_input_base64url", deviceEnrollmentBase64(input)}});
  }

  // Passes the expected candidate, generation, challenge and target as constants, so a test varies
  // just the ticket in the context and the challenge text. The plain 1 is the target device
  // generation.
  DeviceEnrollmentTicket sign(const DeviceEnrollmentContext& context, std::string challengeInput) {
    return scheduler.runTaskUntilIdle(runtime->signDeviceEnrollmentAuthorization(
        std::string(test::kEnrollmentCandidateRequestId), context, test::kEnrollmentGeneration,
        std::string(test::kEnrollmentZ2ChallengeId), bytesOf(challengeInput),
        std::string(test::kEnrollmentTargetInstallId), 1, std::string(test::kEnrollmentTargetDeviceId),
        test::enrollmentTargetSigningPublicKey()));
  }

  // Declared before the runtime, which refers to its clock and must be destroyed first.
  VirtualScheduler scheduler;
  SystemSecureRandom random;
  std::shared_ptr<FakeKeyAuthorityBridgeState> bridge = std::make_shared<FakeKeyAuthorityBridgeState>();
  std::shared_ptr<FakeDeviceSigningKeyStore> keys = std::make_shared<FakeDeviceSigningKeyStore>();
  std::shared_ptr<KeyAuthorityRuntime> runtime;
};

// Shared by the authorizer, source and time checks; a test therefore changes one thing at a time
// to know which check it met.
constexpr char kRefused[] =
    "FormatException: Device enrollment authorization does not match this installation and source.";

TEST(KeyAuthorityRuntimeEnrollment, SignsATicketIssuedAtMostSixtySecondsAhead) {
  struct Case {
    std::int64_t now;
    bool signs;
  };
  // Both edges of the window: 61 seconds early gives issuedAt - 1 after adding 60 and is refused,
  // while 60 seconds early gives issuedAt and signs. The last second before expiry signs, and the
  // expiry second itself is refused.
  const Case cases[] = {
      {test::kEnrollmentIssuedAt - 61, false}, {test::kEnrollmentIssuedAt - 60, true},
      {test::kEnrollmentIssuedAt, true},       {test::kEnrollmentExpiresAt - 1, true},
      {test::kEnrollmentExpiresAt, false},
  };
  for (const auto& c : cases) {
    AuthorizerFixture f(c.now);
    if (c.signs) {
      const DeviceEnrollmentTicket ticket = f.sign(AuthorizerFixture::context(), "z2 challenge transcript");
      // Ed25519 signatures are deterministic, so the same key and signing input must give exactly
      // the prepared signed ticket.
      EXPECT_EQ(ticket, test::signedDeviceEnrollmentTicket()) << c.now;
      EXPECT_EQ(f.keys->signCount(), 1);
    } else {
      EXPECT_EQ(failureTextOf([&] { f.sign(AuthorizerFixture::context(), "z2 challenge transcript"); }), kRefused)
          << c.now;
      // A ticket outside its window is refused before the key is used.
      EXPECT_EQ(f.keys->signCount(), 0);
    }
  }
}

TEST(KeyAuthorityRuntimeEnrollment, RefusesATicketOfAnotherAuthorizerOrSource) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    // The default is the text the fixture ticket's transcript digest was made from; the last case
    // replaces it.
    std::string challengeInput = "z2 challenge transcript";
  };
  // All but the last case alter one ticket field while the runtime and the expected values stay
  // fixed. The last leaves the ticket alone and changes the challenge text, so its SHA-256 no
  // longer equals the digest in the ticket.
  const Case cases[] = {
      {"authorizing installation", [](Json& t) { t["authorizing_client_install_id"] = kOther; }},
      {"authorizing device", [](Json& t) { t["authorizing_device_id"] = kOther; }},
      {"authorizing generation", [](Json& t) { t["authorizing_device_generation"] = 5; }},
      {"authorizing key", [](Json& t) { t["authorizing_signing_key_sha256"] = deviceEnrollmentDigest(bytesOf("k")); }},
      {"historical generation", [](Json& t) { t["expected_current_generation"] = 8; }},
      {"candidate request", [](Json& t) { t["candidate_request_id"] = kOther; }},
      {"source challenge", [](Json& t) { t["source_z2_challenge_id"] = kOther; }},
      {"source digest", [](Json&) {}, "another transcript"},
  };
  for (const auto& c : cases) {
    AuthorizerFixture f(test::kEnrollmentIssuedAt);
    Json ticket = test::deviceEnrollmentTicketJson();
    // Altered before the context is built, so that the context's digest covers the changed ticket.
    c.change(ticket);
    EXPECT_EQ(failureTextOf([&] { f.sign(AuthorizerFixture::context(ticket), c.challengeInput); }), kRefused) << c.name;
    EXPECT_EQ(f.keys->signCount(), 0) << c.name;
  }
}

TEST(KeyAuthorityRuntimeEnrollment, RefusesAnAuthorizerRotatedWhileSigning) {
  AuthorizerFixture f(test::kEnrollmentIssuedAt);
  // Runs while the store is signing, after the runtime's first reading of the key and before its
  // second.
  f.keys->onSign = [&](const std::string& user) {
    // Changes the public key alone. The binding check still passes, and it is the comparison of
    // the two readings that must reject the finished signature.
    f.keys->keyOf(user)->metadata.publicKeyBase64Url = base64UrlEncodeUnpadded(ed25519PublicKey(Bytes(32, 0x23)));
  };
  EXPECT_EQ(failureTextOf([&] { f.sign(AuthorizerFixture::context(), "z2 challenge transcript"); }),
            "FormatException: Device enrollment authorizer changed while signing.");
}

}  // namespace
}  // namespace zelvane
